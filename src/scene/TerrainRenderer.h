#pragma once
// The level's height-field terrain as a stack of nested quad levels around a focus
// point: its set-up from the terrain size, the per-frame focus update and tile
// emission, the stitch index buffers every level shares, the rings of free tile
// buffers per level, the table of which level holds a tile key, and its release.
// Built and destroyed on the main thread under the scene graph's device lock;
// updated on the render thread.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "world/stubs/QuadLevels.h"

class GraphicsManager;
class IndexBuffer;
class RenderContext;
class SceneFrame;
class FrameArena;
class VertexBuffer;

// The vertex data of one tile, made for one level and kept in that level's ring
// while no tile uses it.
struct TerrainTileBuffer {
  int32_t level = 0;
  VertexBuffer* vertices = nullptr;
};

// A ring of free tile buffers; the capacity doubles from 32.
class TileBufferRing {
 public:
  TileBufferRing() = default;
  ~TileBufferRing();
  TileBufferRing(const TileBufferRing&) = delete;
  TileBufferRing& operator=(const TileBufferRing&) = delete;

  void Push(TerrainTileBuffer* buffer);
  // The most recently pushed, or null.
  TerrainTileBuffer* PopNewest();
  // The oldest, or null.
  TerrainTileBuffer* PopOldest();
  uint32_t Count() const { return m_count; }
  uint32_t Capacity() const { return m_slots.Count(); }

 private:
  Array<TerrainTileBuffer*> m_slots{kMem_Terrain};
  uint32_t m_first = 0;
  uint32_t m_count = 0;
};

class TerrainRenderer {
 public:
  static constexpr int kLevelCount = 6;
  static constexpr int kGridSizes = 6;
  static constexpr int kStitchMasks = 16;
  static constexpr uint32_t kTrimPeriod = 300;
  static constexpr uint32_t kScratchBytes = 49152;
  // Vertices per side of the stitch grids: 2^r + 1 for r = 6 down to 1.
  static constexpr uint32_t kGridSide[kGridSizes] = {65, 33, 17, 9, 5, 3};
  // The order the sixteen masks of each grid are built in.
  static constexpr uint8_t kMaskOrder[kStitchMasks] = {0, 1, 2, 4,  8, 12, 5,  13,
                                                       9, 3, 7, 11, 6, 14, 10, 15};
  // A process-wide switch: while on, no level follows the focus.
  static bool s_streamingFrozen;

  struct BuildArguments {
    float originX = 0.0f;
    float originZ = 0.0f;
    int32_t size = 0;
    int32_t extra[2] = {0, 0};
  };

  explicit TerrainRenderer(GraphicsManager* graphics);
  ~TerrainRenderer();
  TerrainRenderer(const TerrainRenderer&) = delete;
  TerrainRenderer& operator=(const TerrainRenderer&) = delete;

  // Makes the levels, the stitch buffers and the tile-key table, and registers for
  // device resets. With a streaming tile size T in extra[0], one dynamic level of
  // cell T and static pairs above it; without, by the size (dynamic levels where
  // the size doubles up to it, up to level 5; static pairs above). Always true.
  bool Build(const BuildArguments& arguments);
  // A power of two from 512 to 4096.
  static bool IsStreamingTileSize(int32_t size) {
    return size >= 512 && size <= 4096 && (size & (size - 1)) == 0;
  }
  // Render thread: the focus from the frame's cull view unless locked or frozen,
  // every level moved when none refuses; every 300 frames one ring trimmed.
  void UpdateFocus(const SceneFrame& frame);
  // Render thread: each level emits its visible tiles, skipping the area of the
  // level before it (halved).
  void EmitTiles(RenderContext* context, SceneFrame& frame, FrameArena* arena);
  // A tile asks for a buffer of `level`: its own when it is of that level already,
  // else the newest of that level's ring or a new one; its old buffer goes back to
  // the ring of its level and the key is recorded under the level.
  void AcquireTileBuffer(int32_t level, int32_t keyX, int32_t keyZ, TerrainTileBuffer** buffer);
  // A released tile's buffer back into its level's ring (null ignored).
  void ReturnTileBuffer(TerrainTileBuffer* buffer);
  void RemoveTileKey(int32_t keyX, int32_t keyZ);
  // The level a key is recorded under, or -1.
  int32_t LevelOfKey(int32_t keyX, int32_t keyZ) const;
  // Every level rebuilds its device resources.
  void OnDeviceReset();
  // Destroys the levels, the shared buffers and the rings' buffers, and leaves the
  // reset callbacks. Leaves the device lock alone: its holder releases it.
  void ReleaseBuffers();

  void LockFocus(bool locked) { m_focusLocked = locked; }
  const Array<QuadLevel*>& Levels() const { return m_levels; }
  int32_t FirstLevel() const { return m_firstLevel; }
  const BuildArguments& Arguments() const { return m_arguments; }
  IndexBuffer* StitchBuffer(int grid, uint32_t mask) const { return m_stitch[grid][mask & 15]; }
  const TileBufferRing& Ring(int level) const { return m_rings[level]; }
  uint32_t TileKeyCapacity() const { return m_keys.Count(); }
  int32_t FocusCellX() const { return m_focusCell[0]; }
  int32_t FocusCellZ() const { return m_focusCell[1]; }
  uint32_t TrimmedRing() const { return m_trimmedRing; }
  uint32_t FrameCounter() const { return m_frameCounter; }

 private:
  struct KeyEntry {
    int32_t x = 0, z = 0;
    int32_t level = -1;  // -1: free
  };
  uint32_t Hash(int32_t x, int32_t z) const;
  void GrowKeys(uint32_t entries);
  TerrainTileBuffer* NewTileBuffer(int32_t level);
  void FreeTileBuffer(TerrainTileBuffer* buffer);
  static void ResetCallback(void* user);

  GraphicsManager* m_graphics;
  Array<QuadLevel*> m_levels{kMem_Terrain};
  int32_t m_firstLevel = 0;
  VertexBuffer* m_vertices[2] = {};
  IndexBuffer* m_stitch[kGridSizes][kStitchMasks] = {};
  TileBufferRing m_rings[kLevelCount];
  Array<KeyEntry> m_keys{kMem_Terrain};
  uint32_t m_keyCount = 0;
  int32_t m_focusCell[2] = {INT32_MIN, INT32_MIN};
  vec3 m_focus{0.0f, 0.0f, 0.0f};
  bool m_focusLocked = false;
  BuildArguments m_arguments;
  uint32_t m_frameCounter = 0;
  uint32_t m_trimmedRing = 0;
  bool m_registered = false;
};
