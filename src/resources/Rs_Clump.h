#pragma once
// Clumps: named sets of resources loaded, kept and released together. The clump
// file ("Data/Main.Clumps") is read once at start-up; each clump is registered
// under its name, or under the resource it belongs to when its name ends in a
// registered type's extension tag. Members are runs over one shared handle list.
// Game code holds clumps through Rs_ClumpRef: while its count is above zero every
// member is referenced.
//
// Locks: the clump lock (clumps, maps, handle list, resolution) is taken before
// the resource registry lock; the active-reference list has a lock of its own.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/Array.h"
#include "resources/RsHandle.h"

class Rs_Clump {
 public:
  static constexpr const char* kFileName = "Data/Main.Clumps";
  static constexpr uint32_t kResolveStep = 200;
  // Priorities of the four preload and request levels.
  static RsPriority LevelPriority(int32_t level);

  // Reads the clump file once, as a Blob; eager resolution when "primeClumps" or
  // "UsePackfiles" is on.
  static void LoadClumpFile();
  // Registers the clumps of a clump file already in memory; false (and nothing
  // registered) when the bytes are refused or a clump file was read already.
  static bool LoadClumpBytes(const uint8_t* data, size_t size, const char* fileName, bool eager);
  // Lazy mode: looks up the next 200 entries of the handle list.
  static void ResolveSome();
  // The clump, resolved on first lookup, or null.
  static Rs_Clump* FindByName(const char* name);
  static Rs_Clump* FindByHandle(RsHandle handle);
  // Frees every clump, map and list (the references stay their owners').
  static void Shutdown();
  static uint32_t Count();
  // Entries of the shared handle list looked up so far.
  static uint32_t ResolvedPrefix();

  // The member at `index`, or the null handle past the end.
  RsHandle GetHandle(uint32_t index) const;
  bool Contains(RsHandle handle) const;
  const char* GetName() const { return m_name; }
  RsHandle GetResourceHandle() const { return m_handle; }
  uint32_t GetMemberCount() const { return m_memberCount; }
  const Array<uint32_t>& GetRuns() const { return m_runs; }
  bool IsResolved() const { return m_resolved != 0; }

  Rs_Clump() = default;
  ~Rs_Clump();
  Rs_Clump(const Rs_Clump&) = delete;
  Rs_Clump& operator=(const Rs_Clump&) = delete;

 private:
  friend class Rs_ClumpRef;
  friend struct Rs_ClumpState;
  void Resolve();

  char* m_name = nullptr;  // null for a clump registered under a resource
  RsHandle m_handle = kRsNullHandle;
  Array<uint32_t> m_runs{kMem_RsrcClump};  // length in bits 0-7, start in 8-31
  uint32_t m_memberCount = 0;
  uint8_t m_resolved = 0;
};

class Rs_ClumpRef {
 public:
  // New references (count 0), or null when no such clump is registered.
  static Rs_ClumpRef* CreateForResource(RsHandle handle);
  static Rs_ClumpRef* CreateByName(const char* clumpName);
  // From a text list of "name:Type" strings; elements starting with "*", without
  // ":" or of an unknown type are ignored. Named "cutscene"; the handles become
  // the extras, kept sorted like every reference's.
  static Rs_ClumpRef* CreateImmediate(const char* text);

  Rs_ClumpRef() = default;
  // Destroy.
  ~Rs_ClumpRef();
  Rs_ClumpRef(const Rs_ClumpRef&) = delete;
  Rs_ClumpRef& operator=(const Rs_ClumpRef&) = delete;

  // In place: count 0, a copy of the name, no resource, no extras, no clump.
  void Init(const char* name);
  // Drops the count to zero (releasing the members) and frees name and extras.
  void Destroy();
  // Adds `delta` to the count; members are referenced when it leaves zero and
  // released when it returns to zero. Returns the instances unloaded.
  int32_t AddRef(int32_t delta);
  // True when the instance was already a member; otherwise adds it to the extras.
  bool AddResource(RsHandle handle);
  bool Contains(RsHandle handle) const;
  // AddResource of every member into `other`.
  void AddAllTo(Rs_ClumpRef* other) const;
  void Preload(int32_t level);
  void Request(int32_t level);
  void LoadNow();
  // Every valid member loaded and requested; IsLoaded ignores the types a clump
  // does not need.
  bool IsLoaded() const;
  bool IsFullyLoaded() const;

  int32_t GetRefCount() const { return m_refCount.load(std::memory_order_acquire); }
  const char* GetName() const { return m_name; }
  RsHandle GetResourceHandle() const { return m_handle; }
  Rs_Clump* GetClump() const { return m_clump; }
  uint32_t GetMemberCount() const { return m_memberCount; }
  const Array<RsHandle>& GetExtras() const { return m_extras; }

 private:
  // Calls fn(handle) for the clump's members in order.
  template <class Fn>
  void ForClumpMembers(Fn fn) const;
  bool AllLoaded(uint32_t ignoredFlags) const;
  int32_t AdjustMembers(int32_t delta);

  std::atomic<int32_t> m_refCount{0};
  char* m_name = nullptr;
  RsHandle m_handle = kRsNullHandle;
  Array<RsHandle> m_extras{kMem_RsrcClump};  // sorted by instance index
  Rs_Clump* m_clump = nullptr;
  uint32_t m_memberCount = 0;
};
