#pragma once
// The instance table: one entry per named asset the game can load, in a region
// reserved up front so entries never move and a handle is a plain index. Also the
// name registry (name key -> container and position), the name store (texts of
// names asked for outside packs), the mounted-file table, reference and holder
// counting, loading, unloading and the lists the completion side works on.
//
// Locks: the registry lock (names, name store, mounted files) may be held while
// taking the table lock (entries, file list, counters), never the reverse. Both
// are recursive. Object words and state words are atomics, read without the lock
// by Get and IsLoaded. Objects are deleted and managers called outside the table
// lock, except RsManager::CreateProxy.
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/MemoryManager.h"
#include "platform/Thread.h"
#include "resources/RsHandle.h"

class IOR_Asset;
class RsFile;
class Rs_CacheMgr;
class Rs_Descriptor;
class Rs_IoMgr;
class Thread;

// One instance: the object word, the state word and the counts word.
struct Rs_InstanceEntry {
  // state
  static constexpr uint32_t kFileSlotMask = 0xFFFF;
  static constexpr uint32_t kTypeShift = 16;
  static constexpr uint32_t kTypeMask = 0xFF0000;
  static constexpr uint32_t kQueued = 1u << 27;
  static constexpr uint32_t kBackground = 1u << 28;
  static constexpr uint32_t kRequested = 1u << 29;
  static constexpr uint32_t kUnloadDeferred = 1u << 30;
  static constexpr uint32_t kDisabled = 1u << 31;
  // counts
  static constexpr uint32_t kRefMask = 0x1FFF;
  static constexpr uint32_t kMaxRefs = 0x1FFF;
  static constexpr uint32_t kHolderShift = 13;
  static constexpr uint32_t kHolderMask = 0x7FF << kHolderShift;
  static constexpr uint32_t kMaxHolders = 0x7FF;

  // 0 nothing; even: the loaded object; odd: a proxy with bit 0 set.
  std::atomic<uint64_t> object;
  std::atomic<uint32_t> state;
  std::atomic<uint32_t> counts;

  void* Loaded() const {
    const uint64_t w = object.load(std::memory_order_acquire);
    return (w & 1) ? nullptr : reinterpret_cast<void*>(w);
  }
  uint32_t FileSlot() const { return state.load(std::memory_order_acquire) & kFileSlotMask; }
  uint32_t TypeIndex() const {
    return (state.load(std::memory_order_acquire) & kTypeMask) >> kTypeShift;
  }
  uint32_t Refs() const { return counts.load(std::memory_order_acquire) & kRefMask; }
  uint32_t Holders() const {
    return (counts.load(std::memory_order_acquire) & kHolderMask) >> kHolderShift;
  }
  bool Has(uint32_t bits) const { return (state.load(std::memory_order_acquire) & bits) != 0; }
};
static_assert(sizeof(Rs_InstanceEntry) == 16, "entries are 16 bytes");

// A name kept as text, for the containers that need it.
struct RsNameRecord {
  char* name = nullptr;  // normalised heap copy ("Rsrc Paths")
  const Rs_Descriptor* descriptor = nullptr;
};

// An object replaced or unloaded while held; freed when the instance's last holder
// lets go, or with the table.
struct RsParkedObject {
  const Rs_Descriptor* descriptor;
  void* object;
  uint32_t index;
  uint32_t holders;
};

class Rs_InstanceMgr {
 public:
  static constexpr uint32_t kMaxEntries = 0xF0000 / 12;  // 81,920
  static constexpr uint32_t kMaxMountedFiles = 96;
  static constexpr uint32_t kInvalidIndex = 0xFFFFFFFFu;
  // Registry values with bit 0 set: mounted file in bits 24-31, position in 1-23.
  static constexpr uint64_t RegistryValue(uint32_t mounted, uint32_t position) {
    return (uint64_t(mounted) << 24) | (uint64_t(position & 0x7FFFFF) << 1) | 1;
  }

  using InstanceCallback = void (*)(const Rs_Descriptor* descriptor, void* object, RsFile* file,
                                    uint32_t index, void* user);
  // Opens a name that no registered file holds (loose files, munged assets).
  using OpenFileFn = RsFile* (*)(const char* name, const Rs_Descriptor* descriptor);

  // Becomes the global manager when there is none yet.
  Rs_InstanceMgr();
  ~Rs_InstanceMgr();
  Rs_InstanceMgr(const Rs_InstanceMgr&) = delete;
  Rs_InstanceMgr& operator=(const Rs_InstanceMgr&) = delete;

  // The global manager, or null.
  static Rs_InstanceMgr* Get() { return s_instance.load(std::memory_order_acquire); }
  // The global manager's entries, at a fixed address so that a get of a loaded
  // object is one load; all zero while there is no global manager.
  static Rs_InstanceEntry* GlobalEntries() { return s_globalEntries; }
  // Beside the global entries: each one's loaded object (null for none or a
  // proxy), packed a word an entry so that a run of gets touches half the lines.
  // Written under the table lock right after the entry's own word changes.
  static std::atomic<void*>* GlobalLoaded() { return s_globalLoaded; }

  platform::thread::Mutex& TableLock() { return m_tableLock; }
  platform::thread::Mutex& RegistryLock() { return m_registryLock; }
  Rs_InstanceEntry* GetEntry(uint32_t index) { return m_entries + index; }
  uint32_t GetEntryCount() const { return m_entryCount.load(std::memory_order_acquire); }
  bool IsValidIndex(uint32_t index) const { return index < GetEntryCount(); }
  Rs_IoMgr* GetIoMgr() const { return m_io; }
  Rs_CacheMgr* GetCacheMgr() const { return m_cache; }

  // --- names ---
  // The caller holds the registry lock. The null handle when nothing holds the name.
  void LookupNameLocked(const Rs_Descriptor* descriptor, RsHandle* out, const char* name);
  // The same for many names under one registry lock.
  void LookupNames(const RsNameRequest* names, RsHandle* out, uint32_t count);
  // LookupNameLocked with the name's key already made.
  void LookupKeyLocked(const Rs_Descriptor* descriptor, RsHandle* out, const char* name,
                       const RsNameKey& key);
  // The record of the normalised name, added when absent.
  const RsNameRecord* InternName(const char* name, const Rs_Descriptor* descriptor);
  // The stored text of a name key, or null.
  const RsNameRecord* FindNameRecord(const RsNameKey& key);
  void ClearNameStore();
  // The name the holding file reports, or null.
  const char* GetInstanceName(uint32_t index);

  // Registry and mounted files; the caller holds the registry lock.
  bool RegistryFind(const RsNameKey& key, uint64_t* value) const;
  void RegistrySet(const RsNameKey& key, uint64_t value);
  bool RegistryRemove(const RsNameKey& key);
  uint32_t RegistryCount() const { return m_registry.Count(); }
  void ClearRegistry();
  // The new file's position, or -1 (logged) when 96 are mounted.
  int32_t AddMountedFile(RsFile* file);
  RsFile* GetMountedFile(uint32_t position) const {
    return position < m_mountedCount ? m_mounted[position] : nullptr;
  }
  uint32_t GetMountedFileCount() const { return m_mountedCount; }
  // The file and position a registry value names.
  RsFile* ResolveRegistryValue(uint64_t value, uint32_t* position) const;

  // Step 3 of a lookup: what opens names no registered file holds.
  void SetFileOpeners(OpenFileFn loose, OpenFileFn munged) {
    m_openLoose = loose;
    m_openMunged = munged;
  }
  void SetMungingEnabled(bool enabled) { m_mungingEnabled = enabled; }
  bool IsMungingEnabled() const { return m_mungingEnabled; }
  // Whether packs drop their name tables once registered (on by default).
  void SetDiscardAssetNames(bool discard) { m_discardAssetNames = discard; }
  bool GetDiscardAssetNames() const { return m_discardAssetNames; }

  // --- loading and getting ---
  // Why instance `index` holds no object, in a few words for a tool's message
  // ("no file of that name under the read roots", ...); null when it holds one.
  const char* NotLoadedReason(uint32_t index, const Rs_Descriptor* descriptor);
  // The loaded object or null; see the source for the steps.
  void* Load(uint32_t index, const Rs_Descriptor* descriptor, RsPriority priority, bool skipIfHeld,
             bool wait, bool noQueue);
  void* Acquire(uint32_t index, const Rs_Descriptor* descriptor);
  void* TryAcquire(uint32_t index);
  void Release(uint32_t index, const Rs_Descriptor* descriptor);
  void* GetObjectOrProxy(const Rs_Descriptor* descriptor, bool force, uint32_t index);
  // A new read request for the instance; the caller holds the table lock and has
  // checked that the instance has a file. Used by Load, clumps and re-localisation.
  IOR_Asset* MakeAssetRequest(uint32_t index, const Rs_Descriptor* descriptor, RsPriority priority,
                              RsFile* file);
  // Marks the entry queued (with the background bit for priorities of 50 and
  // below) and counts it; table lock held.
  void MarkQueuedLocked(Rs_InstanceEntry& entry, RsPriority priority);
  // Clears the queued and background bits and uncounts them; table lock held.
  void ClearQueuedLocked(Rs_InstanceEntry& entry);

  // --- counting and unloading ---
  // Adds delta to every valid handle's reference count (clamped at 0 and at the
  // field's top); returns how many reached zero under an unloading type.
  int32_t AdjustRefs(const RsHandle* handles, uint32_t count, int32_t delta);
  // Runs: start position in bits 8-31, length in bits 0-7.
  int32_t AdjustRunRefs(const uint32_t* runs, uint32_t runCount, const RsHandle* handles,
                        int32_t delta);
  int32_t UnloadInstance(uint32_t index, const Rs_Descriptor* descriptor, bool force,
                         bool keepIfRequested, bool onlyIfUnloadable);
  // Unloads every instance without holders whose type's category is in the mask;
  // with `keepRequested` requested instances stay.
  void UnloadTypes(uint32_t categoryMask, bool onlyIfUnloadable, bool keepRequested = false);
  // The shared unload step; true when an object was removed. With
  // `onlyIfUnreferenced` an instance referenced again meanwhile stays. Never call
  // with the table lock held: the object is deleted after the step leaves it.
  bool RunUnloadStep(uint32_t index, const Rs_Descriptor* descriptor, bool force,
                     bool keepIfRequested, bool onlyIfUnreferenced = false);

  // --- table maintenance ---
  // First index, or kInvalidIndex (logged) when the table would pass 81,920.
  uint32_t AllocInstances(uint32_t count, const Rs_Descriptor* descriptor, uint32_t fileSlot);
  uint32_t RegisterFile(uint32_t count, RsFile* file);
  void CreateAnonymous(RsHandle* out, const Rs_Descriptor* descriptor, void* object);
  // An anonymous instance for an object its maker keeps and frees itself: requested and
  // held once, so that no unload of unused instances reaches it (a type's manager may
  // not know how the object was made). The null handle when the table is full.
  RsHandle EnterOwnedObject(const Rs_Descriptor* descriptor, void* object);
  // Ends that hold. While the entry still has `object` it forgets it and is disabled,
  // so that no unload, lookup or late reference reaches it again, and true: the maker
  // frees the object. False when a forced unload took it meanwhile; the table then
  // frees it as the hold ends.
  bool ReleaseOwnedObject(RsHandle handle, const void* object);
  void SetObject(uint32_t index, void* object);
  void DisableInstance(uint32_t index);
  // Records the entry's type; used by files as they register.
  void SetInstanceType(uint32_t index, const Rs_Descriptor* descriptor);
  void ForEachInstance(const Rs_Descriptor* descriptor, InstanceCallback callback, void* user,
                       bool loadedOnly);
  uint32_t ListHandles(Array<RsHandle>* out, const Rs_Descriptor* descriptor);
  // Under the table lock.
  RsFile* GetFile(uint32_t index);
  const Rs_Descriptor* GetDescriptorOf(uint32_t index);
  RsFile* GetFileBySlot(uint32_t slot);
  uint32_t GetFileCount() const { return m_files.Count(); }
  const Array<RsParkedObject>& GetParked() const { return m_parked; }

  // --- counters ---
  uint32_t GetQueuedReadCount() const { return m_queuedReads.load(std::memory_order_acquire); }
  uint32_t GetBackgroundReadCount() const {
    return m_backgroundReads.load(std::memory_order_acquire);
  }
  uint64_t GetFrame() const { return m_frame.load(std::memory_order_acquire); }
  void AdvanceFrame() { m_frame.fetch_add(1, std::memory_order_acq_rel); }
  bool IsShuttingDown() const { return m_shuttingDown.load(std::memory_order_acquire); }

  // --- completion and construction (the read-completion side) ---
  // With `moreComing` the device thread has another read in hand and calls
  // SignalCompletions before it waits: a finished read that nobody waits for in
  // particular is then counted without waking the pump, which wakes once a batch.
  void OnReadComplete(IOR_Asset* request, bool moreComing = false);
  // Hands the pump the finished reads counted without a wake.
  void SignalCompletions();
  int32_t ProcessCompleted(bool block, int32_t maxCount, int32_t index);
  int32_t FinishRead(IOR_Asset* request, bool onPump);
  int32_t ConstructFromRead(IOR_Asset* request);
  int32_t ServiceOwnerThread(const Rs_Descriptor* descriptor, int32_t maxConstructions,
                             int32_t maxUnloads, bool wait, int32_t index);
  // Returns when the instance has no read queued any more.
  void WaitForLoad(const Rs_Descriptor* descriptor, uint32_t index);
  int32_t WaitForAllPending(bool includeBackground);
  void StartResourceThread();
  void StopResourceThread();
  void Shutdown();

  // Lists of the completion side; each with its own lock.
  struct RequestRing {
    platform::thread::Mutex lock{false};
    platform::thread::Semaphore semaphore{0, 0x7FFFFFFF};
    Array<IOR_Asset*> items{kMem_RsrcSystem};  // a null entry stops the resource thread
    uint32_t read = 0;
  };
  platform::thread::Mutex m_completedLock{false};
  Array<IOR_Asset*> m_completed{kMem_RsrcSystem};
  platform::thread::Semaphore m_completionSemaphore{0, 0x7FFFFFFF};
  std::atomic<int32_t> m_unsignalledCompletions{0};
  platform::thread::Mutex m_waiterLock{false};
  InlineArray<uint64_t, 4> m_waiters{kMem_RsrcSystem};
  platform::thread::Mutex m_ownerLock{false};
  Array<IOR_Asset*> m_ownerConstruction{kMem_RsrcSystem};
  platform::thread::Semaphore m_ownerWorkSemaphore{0, 0x7FFFFFFF};
  platform::thread::Mutex m_deferredLock{false};
  Array<uint32_t> m_deferredUnloads{kMem_RsrcSystem};
  RequestRing m_resourceQueue;
  Thread* m_resourceThread = nullptr;
  void (*m_resourceStartHook)() = nullptr;
  void (*m_resourceEndHook)() = nullptr;

 private:
  // Unload step 1: defers to the owner thread when the caller is not the owner.
  bool DeferToOwner(uint32_t index, const Rs_Descriptor* descriptor);
  // Adds to one entry's reference count; table lock held. True when it reached zero.
  bool AddRefsLocked(Rs_InstanceEntry& entry, int32_t delta);
  bool AddHoldersLocked(uint32_t index, Rs_InstanceEntry& entry, int32_t delta);
  void DeleteObject(const Rs_Descriptor* descriptor, void* object);

  // Claims the fixed table for a manager that becomes the global one.
  static bool ClaimGlobalEntries();

  static std::atomic<Rs_InstanceMgr*> s_instance;
  static std::atomic<bool> s_globalEntriesTaken;
  static Rs_InstanceEntry s_globalEntries[];
  static std::atomic<void*> s_globalLoaded[];

  // After an entry's object word changed (table lock held): its mirror follows.
  void Publish(const Rs_InstanceEntry& e) {
    if (m_globalEntries)
      s_globalLoaded[&e - s_globalEntries].store(e.Loaded(), std::memory_order_release);
  }

  platform::thread::Mutex m_tableLock{true};
  platform::thread::Mutex m_registryLock{true};
  const bool m_globalEntries;  // the fixed table is this manager's
  PageReserve m_reserve;
  Rs_InstanceEntry* m_entries = nullptr;
  std::atomic<uint32_t> m_entryCount{0};
  std::atomic<uint32_t> m_queuedReads{0};
  std::atomic<uint32_t> m_backgroundReads{0};
  std::atomic<uint64_t> m_frame{0};
  std::atomic<bool> m_shuttingDown{false};
  Array<RsFile*> m_files{kMem_RsrcSystem};
  Array<RsParkedObject> m_parked{kMem_RsrcSystem};
  HashTable<RsNameKey, uint64_t> m_registry{kMem_RsrcSystem};
  HashTable<RsNameKey, RsNameRecord*> m_nameStore{kMem_RsrcSystem};  // records never move
  RsFile* m_mounted[kMaxMountedFiles] = {};
  uint32_t m_mountedCount = 0;
  OpenFileFn m_openLoose = nullptr;
  OpenFileFn m_openMunged = nullptr;
  bool m_mungingEnabled = false;
  bool m_discardAssetNames = true;
  Rs_CacheMgr* m_cache = nullptr;
  Rs_IoMgr* m_io = nullptr;
};

// Enters a file's names into the registry (called under the registry lock or
// during start-up); aliases for languages other than 0.
void Rs_RegisterFileNames(int32_t language, RsFile* file);
// Removes every name of the file whose registry value still points at it.
void Rs_UnregisterFileNames(RsFile* file);
// The code of a language index ("enUS" for unknown indices).
const char* Rs_LanguageCode(int32_t language);

// The resource log: created under the write root; no event is recorded into it.
bool Rs_StartLog(const char* path);
void Rs_StopLog();
bool Rs_IsLogActive();
