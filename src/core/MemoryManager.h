#pragma once
// Every engine allocation goes through MemoryManager: blocks are aligned, tagged
// with a MemoryCategory, and counted live per category. All operations are
// thread-safe; the counters are kept per thread so allocating threads never
// share a cache line.
#include <cstddef>
#include <cstdint>
#include <new>

// clang-format off
#define MEMORY_CATEGORY_LIST(X)          \
  X(Misc, "Misc")                        \
  X(Lua, "Lua")                          \
  X(Pool, "Pool")                        \
  X(TitleMisc, "Title Misc")             \
  X(App, "App")                          \
  X(ResourcePool, "ResourcePool")        \
  X(Mesh, "Mesh")                        \
  X(Texture, "Texture")                  \
  X(RenderTarget, "RenderTarget")        \
  X(Blendshapes, "Blendshapes")          \
  X(Graphics, "Graphics")                \
  X(SceneGraph, "SceneGraph")            \
  X(Particle, "Particle")                \
  X(Effect, "Effect")                    \
  X(Terrain, "Terrain")                  \
  X(TerrainVB, "Terrain VB")             \
  X(AmbMesh, "AmbMesh")                  \
  X(Postprocess, "Postprocess")          \
  X(Material, "Material")                \
  X(CommandBuffer, "CommandBuffer")      \
  X(Sound, "Sound")                      \
  X(Voice, "Voice")                      \
  X(AnimRuntime, "Anim Runtime")         \
  X(AnimData, "Anim Data")               \
  X(PhysicsRuntime, "Physics Runtime")   \
  X(PhysicsData, "Physics Data")         \
  X(StaticCollision, "Static Collision") \
  X(Bullet, "Bullet")                    \
  X(VerletSim, "VerletSim")              \
  X(HLG, "HLG")                          \
  X(TerrainGraph, "TerrainGraph")        \
  X(GraphSearch, "GraphSearch")          \
  X(NavMesh, "NavMesh")                  \
  X(Navigation, "Navigation")            \
  X(RsrcSystem, "Rsrc System")           \
  X(RsrcPaths, "Rsrc Paths")             \
  X(RsrcClump, "Rsrc Clump")             \
  X(GameRsrc, "Game Rsrc")               \
  X(Prototype, "Prototype")              \
  X(Entity, "Entity")                    \
  X(Object, "Object")                    \
  X(Level, "Level")                      \
  X(Attribute, "Attribute")              \
  X(Thread, "Thread")                    \
  X(Malloc, "Malloc")                    \
  X(String, "String")                    \
  X(Name, "Name")                        \
  X(Localization, "Localization")        \
  X(Network, "Network")                  \
  X(SyncTrace, "SyncTrace")              \
  X(Input, "Input")                      \
  X(Flash, "Flash")                      \
  X(Video, "Video")                      \
  X(Stats, "Stats")                      \
  X(Gameplay, "Gameplay")                \
  X(AI, "AI")                            \
  X(Cutscene, "Cutscene")                \
  X(DebugUI, "Debug UI")                 \
  X(File, "File")                        \
  X(Debug, "Debug")                      \
  X(Container, "Container")              \
  X(ZLib, "ZLib")                        \
  X(Temp1, "Temp 1")                     \
  X(Unknown, "Unknown")
// clang-format on

enum MemoryCategory : uint8_t {
#define X(id, text) kMem_##id,
  MEMORY_CATEGORY_LIST(X)
#undef X
      kMemoryCategoryCount
};
static_assert(kMemoryCategoryCount == 64, "arrays keep the category in 6 bits");

// Live totals of one category, summed over every thread.
struct MemoryCategoryStats {
  const char* name;
  int64_t count;     // live blocks
  int64_t bytes;     // live requested bytes
  int64_t overhead;  // live alignment and header bytes
};

class MemoryManager {
 public:
  static constexpr size_t kMaxAlignment = 128;
  static constexpr size_t kDefaultAlignment = 16;

  static MemoryManager& Instance();

  // alignment below 2 means byte alignment; anything else must be a power of two
  // up to kMaxAlignment. Null when the heap has no room or the request is refused.
  void* Alloc(size_t size, size_t alignment, MemoryCategory category);
  // Null is accepted and ignored.
  void Free(void* block);
  // Size 0 frees and returns null. On failure returns null and leaves the old
  // block untouched. A null block allocates (alignment 16, category Misc).
  void* Realloc(size_t newSize, void* block);

  // Facts of a live block from its header.
  static size_t BlockSize(const void* block);
  static size_t BlockAlignment(const void* block);
  static MemoryCategory BlockCategory(const void* block);

  static const char* CategoryName(MemoryCategory category);
  MemoryCategoryStats Stats(MemoryCategory category) const;

  // Counts memory a subsystem takes from the system itself (memory spaces), so
  // category totals stay whole: count blocks and bytes are added (negative to
  // take away), with no overhead. Thread-safe.
  void CountExternal(MemoryCategory category, int64_t count, int64_t bytes);

  // Blocks of 32 KB and more have pages of their own; freed ones are kept for
  // reuse up to a bound (1 GB, none idle longer than 10 s). These answer the bytes kept idle and
  // give them all back to the system. Thread-safe.
  size_t IdleSpanBytes() const;
  void ReleaseIdleSpans();
};

// Called when an allocation that must not fail returned null; null at start.
extern void (*OutOfMemoryHandler)();

// Alloc for callers that cannot go on without the block: calls OutOfMemoryHandler,
// tries once more, then ends the program with a fatal message.
void* AllocOrDie(size_t size, size_t alignment, MemoryCategory category);

// Heap copy of a zero-terminated text, terminator included; null for null.
char* StrDup(const char* text, MemoryCategory category);

// new (kMem_Entity) T(...): a new-expression tagged with a category.
void* operator new(size_t size, MemoryCategory category);
void* operator new[](size_t size, MemoryCategory category);
// Only reached when a constructor throws, which engine code never does.
void operator delete(void* block, MemoryCategory category) noexcept;
void operator delete[](void* block, MemoryCategory category) noexcept;

// A reserved address range whose committed part grows and shrinks on demand.
// Not synchronised: one owner. Not counted in the category statistics.
class PageReserve {
 public:
  static constexpr size_t kPageSize = 4096;
  // Shrinks of this much or less keep their pages, so a size that wobbles
  // does not commit and decommit every frame.
  static constexpr size_t kShrinkSlack = 8192;

  PageReserve(size_t size, MemoryCategory category);
  ~PageReserve();
  PageReserve(const PageReserve&) = delete;
  PageReserve& operator=(const PageReserve&) = delete;

  // Commits or decommits so that at least `size` bytes are usable; false when
  // size exceeds the reservation or the system refuses (nothing changes then).
  bool Commit(size_t size);

  void* Base() const { return m_base; }
  size_t ReservedSize() const { return m_reserved; }
  size_t CommittedSize() const { return m_committed; }
  MemoryCategory Category() const { return m_category; }

 private:
  size_t m_reserved;
  size_t m_committed = 0;
  void* m_base = nullptr;
  MemoryCategory m_category;
};
