/*
 * Holds the table of resource instances and moves an instance from name to handle, queued read,
 * loaded object and unload. A name resolves through the registry or by opening a file; Load queues
 * a read, SetObject stores what it produced, and Release or AdjustRefs leads to RunUnloadStep once
 * the last reference goes. While the manager runs, the object, state and counts words change under
 * the table lock, and readers may load them without it. Code that must delete an object or wait
 * for a read first decides under that lock, then leaves it and acts, so a condition may be checked
 * again on the way.
 */
#include "resources/Rs_InstanceMgr.h"

#include <atomic>
#include <cstring>

#include "core/Log.h"
#include "core/StringHash.h"
#include "resources/RsFile.h"
#include "resources/RsManager.h"
#include "resources/Rs_CacheMgr.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_IoMgr.h"

std::atomic<Rs_InstanceMgr*> Rs_InstanceMgr::s_instance{nullptr};
// Kept apart from s_instance because it covers more time: it is set before the manager is built
// and cleared after its table is zeroed, and in both spans s_instance is null.
std::atomic<bool> Rs_InstanceMgr::s_globalEntriesTaken{false};
// Zero pages until the first global manager touches them.
alignas(64) Rs_InstanceEntry Rs_InstanceMgr::s_globalEntries[kMaxEntries];
alignas(64) std::atomic<void*> Rs_InstanceMgr::s_globalLoaded[kMaxEntries];

bool Rs_InstanceMgr::ClaimGlobalEntries() {
  // Only a manager that will become the global one may take the fixed table, and
  // only one at a time: the global manager owns it from here to its destructor.
  if (s_instance.load(std::memory_order_acquire)) return false;
  // The exchange returns the old value, so of two constructors that both saw no global manager
  // just one gets false and the fixed table. The other falls back to its own reserve.
  return !s_globalEntriesTaken.exchange(true, std::memory_order_acq_rel);
}

// m_globalEntries is declared before m_reserve and so is initialised first, which the size
// expression relies on. A manager without the fixed table reserves 81,920 entries of 16 bytes,
// 1,310,720 bytes, and is not published through Get.
Rs_InstanceMgr::Rs_InstanceMgr()
    : m_globalEntries(ClaimGlobalEntries()),
      m_reserve(m_globalEntries ? 0 : size_t(kMaxEntries) * sizeof(Rs_InstanceEntry),
                kMem_RsrcSystem) {
  if (m_globalEntries) {
    m_entries = s_globalEntries;
  } else {
    // Freshly committed pages read as zero.
    if (!m_reserve.Commit(m_reserve.ReservedSize()))
      FatalError("cannot commit the resource instance table");
    m_entries = static_cast<Rs_InstanceEntry*>(m_reserve.Base());
  }
  m_files.Add(nullptr);  // slot 0: no file
  m_cache = new (kMem_RsrcSystem) Rs_CacheMgr;
  // The IO manager is handed the cache pointer, so the cache has to exist by now; the destructor
  // deletes the two in the reverse order.
  m_io = new (kMem_RsrcSystem) Rs_IoMgr(this, m_cache);
  // Published last, so that a thread that gets the manager through Get sees its table, cache and
  // IO manager in place.
  if (m_globalEntries) s_instance.store(this, std::memory_order_release);
}

Rs_InstanceMgr::~Rs_InstanceMgr() {
  // Withdrawn before anything is torn down, so a later Get returns null instead of a manager that
  // is going away.
  if (m_globalEntries) s_instance.store(nullptr, std::memory_order_release);
  delete m_io;
  delete m_cache;
  // Objects parked for holders that never let go end with the table.
  for (const RsParkedObject& p : m_parked) DeleteObject(p.descriptor, p.object);
  m_parked.Clear();
  // The name store holds raw pointers, so its records and their texts must be freed before the
  // member itself is destroyed.
  ClearNameStore();
  if (m_globalEntries) {
    // The next global manager starts from a zeroed table, as a fresh one would.
    memset(static_cast<void*>(s_globalEntries), 0, sizeof(Rs_InstanceEntry) * kMaxEntries);
    // The mirror has to be emptied with the entries, or the fast get path would still return
    // pointers from the old manager.
    for (std::atomic<void*>& loaded : s_globalLoaded)
      loaded.store(nullptr, std::memory_order_relaxed);
    // Cleared last and with release order: the next claimer's exchange then sees the zeroed
    // entries and mirror.
    s_globalEntriesTaken.store(false, std::memory_order_release);
  }
}

namespace {

const Rs_Descriptor* TypeOf(const Rs_InstanceEntry& entry) {
  return Rs_DescriptorRegistry::Instance().Get(entry.TypeIndex());
}

// Clears first and sets second, so a field can be replaced in one call: clearing kTypeMask and
// setting 5 << 16 turns any old type into 5. The load and the store are two steps, so callers hold
// the table lock; otherwise a change made between them would be lost.
void SetBits(Rs_InstanceEntry& entry, uint32_t set, uint32_t clear) {
  const uint32_t s = entry.state.load(std::memory_order_relaxed);
  entry.state.store((s & ~clear) | set, std::memory_order_release);
}

}  // namespace

// --- names ---

bool Rs_InstanceMgr::RegistryFind(const RsNameKey& key, uint64_t* value) const {
  const auto* e = m_registry.Find(key);
  if (!e) return false;
  *value = e->value;
  return true;
}

void Rs_InstanceMgr::RegistrySet(const RsNameKey& key, uint64_t value) {
  m_registry.Insert(key, value);
}

bool Rs_InstanceMgr::RegistryRemove(const RsNameKey& key) { return m_registry.Remove(key); }

void Rs_InstanceMgr::ClearRegistry() {
  platform::thread::LockGuard lock(m_registryLock);
  m_registry.Clear();
  // Registry values refer to mounted files by position, so both are emptied together. The old
  // pointers stay in the array but are out of reach, since GetMountedFile checks against the
  // count.
  m_mountedCount = 0;
}

int32_t Rs_InstanceMgr::AddMountedFile(RsFile* file) {
  if (m_mountedCount >= kMaxMountedFiles) {
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error,
                      "'%s' not mounted: %u files are mounted already",
                      file->GetPath() ? file->GetPath() : "", kMaxMountedFiles);
    return -1;
  }
  // The position returned here is what RegistryValue packs into bits 24-31, so a mounted file must
  // keep its position while registry values name it.
  m_mounted[m_mountedCount] = file;
  return int32_t(m_mountedCount++);
}

// Splits the two forms of a registry value. RegistryValue(2, 5) is 0x0200000B: bit 0 is set, the
// shift by 1 and the mask give position 5, and the shift by 24 gives mounted file 2. With bit 0
// clear the value is the file pointer itself, which works because such pointers are even, and the
// position is 0.
RsFile* Rs_InstanceMgr::ResolveRegistryValue(uint64_t value, uint32_t* position) const {
  if (value & 1) {
    *position = uint32_t(value >> 1) & 0x7FFFFF;
    return GetMountedFile(uint32_t(value >> 24) & 0xFF);
  }
  *position = 0;
  return reinterpret_cast<RsFile*>(value);
}

void Rs_InstanceMgr::LookupNameLocked(const Rs_Descriptor* descriptor, RsHandle* out,
                                      const char* name) {
  *out = kRsNullHandle;
  if (!name || !*name || !descriptor) return;
  LookupKeyLocked(descriptor, out, name, RsNameKey::Make(name, descriptor));
}

// Tries the registry first and the file openers second, and stores a handle at the very end. The
// caller must have set *out to the null handle beforehand, as the early return and a position out
// of range leave it untouched.
void Rs_InstanceMgr::LookupKeyLocked(const Rs_Descriptor* descriptor, RsHandle* out,
                                     const char* name, const RsNameKey& key) {
  RsFile* file = nullptr;
  uint32_t position = 0;
  uint64_t value;
  // A mounted position that is no longer in use resolves to null, and the name is then treated
  // like one the registry does not know.
  if (RegistryFind(key, &value)) file = ResolveRegistryValue(value, &position);
  if (!file) {
    const uint32_t flags = descriptor->GetFlags();
    if (flags & kRsFlag_KeepExtension) {
      if (m_openLoose) file = m_openLoose(name, descriptor);
      // A type read from its text by path may be munged too (a level's waypoint
      // graph): with munging on, a path no loose file holds opens its munged form.
      if (!file && m_mungingEnabled && m_openMunged && !(flags & kRsFlag_NeverMunged) &&
          descriptor->GetExtension()[0])
        file = m_openMunged(name, descriptor);
    } else if (m_mungingEnabled && m_openMunged) {
      file = m_openMunged(name, descriptor);
    }
    if (!file) return;
    // A registry value that resolved to no file may have left its own position here; in a file
    // just opened by name the asset is the first resource.
    position = 0;
  }
  // Guards against a position past the file's end and against a file with no resources. A file's
  // instances are contiguous, so with base index 1000 and position 5 the handle is for index 1005.
  if (int32_t(position) < file->GetResourceCount())
    *out = RsHandleOf(file->GetBaseIndex() + position);
}

// Works through the names in groups of kLanes with two key buffers: while one group's slots are
// being fetched into the cache, the keys of the next are computed. The results are the same as
// from one LookupNameLocked call per name.
void Rs_InstanceMgr::LookupNames(const RsNameRequest* names, RsHandle* out, uint32_t count) {
  platform::thread::LockGuard lock(m_registryLock);
  // A registry probe is a miss into a big table, and one probe after another
  // would wait for each in turn: a group's home slots are asked for as soon as
  // its keys are known and probed only after the next group's keys are made.
  constexpr uint32_t kLanes = RsNameKey::kBatch;
  RsNameKey keys[2][kLanes];
  bool named[2][kLanes];
  const uint32_t buckets = m_registry.BucketCount();
  // Makes one group's keys and prefetches their slots. Groups alternate between the two buffers,
  // so groups 0 and 2 share one, and group 0 must be probed before group 2 is made. The mask by
  // buckets - 1 relies on a power-of-two bucket count; with no buckets the prefetch is skipped.
  auto make = [&](uint32_t first) {
    const uint32_t lanes = count - first < kLanes ? count - first : kLanes;
    RsNameKey* k = keys[(first / kLanes) & 1];
    bool* n = named[(first / kLanes) & 1];
    RsNameKey::MakeBatch(names + first, lanes, k, n);
    for (uint32_t l = 0; buckets && l < lanes; ++l)
      if (n[l]) __builtin_prefetch(&m_registry.EntryAt(Hash<RsNameKey>::Get(k[l]) & (buckets - 1)));
  };
  auto probe = [&](uint32_t first) {
    const uint32_t lanes = count - first < kLanes ? count - first : kLanes;
    const RsNameKey* k = keys[(first / kLanes) & 1];
    const bool* n = named[(first / kLanes) & 1];
    for (uint32_t l = 0; l < lanes; ++l) {
      // Written before the key is tested, so a request without a usable name still gets the null
      // handle and no output is left unset.
      out[first + l] = kRsNullHandle;
      if (n[l])
        LookupKeyLocked(names[first + l].descriptor, out + first + l, names[first + l].name, k[l]);
    }
  };
  // Needed for the last probe below, where count - 1 would wrap to a huge start index.
  if (count == 0) return;
  make(0);
  for (uint32_t first = kLanes; first < count; first += kLanes) {
    make(first);
    probe(first - kLanes);
  }
  // The loop probes a group after making its successor, so the last group is still open. With 20
  // names in groups of 8 it starts at 19 / 8 * 8 = 16; with 8 names or fewer the loop does not run
  // and this probes group 0.
  probe((count - 1) / kLanes * kLanes);
}

// Returns a record that stays at its address until ClearNameStore. The type hash is part of the
// key, so the same text under two types gives two records.
const RsNameRecord* Rs_InstanceMgr::InternName(const char* name, const Rs_Descriptor* descriptor) {
  if (!name || !descriptor) return nullptr;
  char normalized[RsNameKey::kBufferSize];
  const size_t length =
      RsNameKey::Normalize(name, (descriptor->GetFlags() & kRsFlag_KeepExtension) != 0, normalized);
  const RsNameKey key = RsNameKey::FromNormalized(normalized, length, descriptor->GetTypeHash());
  // One lock spans the search and the insert, so two threads that intern the same name end up with
  // one record. The key is made before it, as that touches no shared state.
  platform::thread::LockGuard lock(m_registryLock);
  if (const auto* e = m_nameStore.Find(key)) return e->value;
  auto* record = new (kMem_RsrcPaths) RsNameRecord;
  // The normalised text sits in a stack buffer, so the record needs its own heap copy, which
  // ClearNameStore frees.
  record->name = StrDup(normalized, kMem_RsrcPaths);
  record->descriptor = descriptor;
  m_nameStore.Insert(key, record);
  return record;
}

const RsNameRecord* Rs_InstanceMgr::FindNameRecord(const RsNameKey& key) {
  platform::thread::LockGuard lock(m_registryLock);
  const auto* e = m_nameStore.Find(key);
  return e ? e->value : nullptr;
}

// Frees text and record by hand before emptying the table, which holds bare pointers. Pointers
// returned earlier by InternName or FindNameRecord are dangling afterwards.
void Rs_InstanceMgr::ClearNameStore() {
  platform::thread::LockGuard lock(m_registryLock);
  for (int32_t i = m_nameStore.NextIndex(-1); i >= 0; i = m_nameStore.NextIndex(i)) {
    RsNameRecord* record = m_nameStore.EntryAt(uint32_t(i)).value;
    MemoryManager::Instance().Free(record->name);
    delete record;
  }
  m_nameStore.Clear();
}

const char* Rs_InstanceMgr::GetInstanceName(uint32_t index) {
  RsFile* file = GetFile(index);
  if (!file) return nullptr;
  // A file counts its resources from 0, so its base index is taken off: index 1007 in a file with
  // base 1000 is resource 7.
  return file->GetResourceName(int32_t(index - file->GetBaseIndex()));
}

// --- table maintenance ---

RsFile* Rs_InstanceMgr::GetFileBySlot(uint32_t slot) {
  // The lock is needed even for one read, because RegisterFile may grow the array and move its
  // storage.
  platform::thread::LockGuard lock(m_tableLock);
  return slot < m_files.Count() ? m_files[slot] : nullptr;
}

RsFile* Rs_InstanceMgr::GetFile(uint32_t index) {
  if (!IsValidIndex(index)) return nullptr;
  return GetFileBySlot(m_entries[index].FileSlot());
}

const Rs_Descriptor* Rs_InstanceMgr::GetDescriptorOf(uint32_t index) {
  if (!IsValidIndex(index)) return nullptr;
  return TypeOf(m_entries[index]);
}

// Hands out a contiguous run of indices, which lets a file's handle be computed as base plus
// position. A count of 0 succeeds and returns the next free index without using it.
uint32_t Rs_InstanceMgr::AllocInstances(uint32_t count, const Rs_Descriptor* descriptor,
                                        uint32_t fileSlot) {
  platform::thread::LockGuard lock(m_tableLock);
  const uint32_t first = m_entryCount.load(std::memory_order_relaxed);
  // Compares against the room left instead of adding, so a huge count cannot wrap around. With
  // 81,900 entries in use, 20 more are accepted and 21 are refused as a whole.
  if (count > kMaxEntries - first) {
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error,
                      "%u resource instances refused: the table holds %u of %u", count, first,
                      kMaxEntries);
    return kInvalidIndex;
  }
  const uint32_t type = descriptor ? descriptor->GetTypeIndex() : Rs_Descriptor::kNoTypeIndex;
  for (uint32_t i = first; i < first + count; ++i) {
    m_entries[i].object.store(0, std::memory_order_relaxed);
    Publish(m_entries[i]);
    m_entries[i].counts.store(0, std::memory_order_relaxed);
    m_entries[i].state.store(
        (fileSlot & Rs_InstanceEntry::kFileSlotMask) | (type << Rs_InstanceEntry::kTypeShift),
        std::memory_order_relaxed);
  }
  // The release store comes after the entries are filled in: a thread for which IsValidIndex
  // succeeds also sees their initial words, which is why the stores above can be relaxed.
  m_entryCount.store(first + count, std::memory_order_release);
  return first;
}

uint32_t Rs_InstanceMgr::RegisterFile(uint32_t count, RsFile* file) {
  // Held across both steps, so the slot number written into the entries is still the one
  // m_files.Add fills. AllocInstances takes the same lock again, which works because it is
  // recursive.
  platform::thread::LockGuard lock(m_tableLock);
  const uint32_t slot = m_files.Count();
  // The slot must fit the low 16 bits of the state word. Slot 0 means no file, so files use 1 to
  // 65,535.
  if (slot > Rs_InstanceEntry::kFileSlotMask) {
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error, "'%s' refused: %u files are registered",
                      file && file->GetPath() ? file->GetPath() : "", slot - 1);
    return kInvalidIndex;
  }
  const uint32_t first = AllocInstances(count, nullptr, slot);
  // Added after the instances were granted, so a refused file takes up no slot.
  if (first != kInvalidIndex) m_files.Add(file);
  return first;
}

// Enters a finished object under file slot 0, so Load has nothing to read it from again once it is
// unloaded. It starts with no holder and no reference: a sweep by UnloadTypes may take it unless
// keepRequested is set.
void Rs_InstanceMgr::CreateAnonymous(RsHandle* out, const Rs_Descriptor* descriptor, void* object) {
  platform::thread::LockGuard lock(m_tableLock);
  const uint32_t index = AllocInstances(1, descriptor, 0);
  if (index == kInvalidIndex) {
    *out = kRsNullHandle;
    return;
  }
  m_entries[index].object.store(reinterpret_cast<uint64_t>(object), std::memory_order_release);
  Publish(m_entries[index]);
  SetBits(m_entries[index], Rs_InstanceEntry::kRequested, 0);
  *out = RsHandleOf(index);
}

RsHandle Rs_InstanceMgr::EnterOwnedObject(const Rs_Descriptor* descriptor, void* object) {
  if (!object) return kRsNullHandle;
  platform::thread::LockGuard lock(m_tableLock);
  const uint32_t index = AllocInstances(1, descriptor, 0);
  if (index == kInvalidIndex) return kRsNullHandle;
  Rs_InstanceEntry& e = m_entries[index];
  e.object.store(reinterpret_cast<uint64_t>(object), std::memory_order_release);
  Publish(e);
  SetBits(e, Rs_InstanceEntry::kRequested, 0);
  // The hold stops unforced unloads, and the reference makes GetObjectOrProxy return the object
  // without force.
  AddHoldersLocked(index, e, +1);
  AddRefsLocked(e, +1);
  return RsHandleOf(index);
}

bool Rs_InstanceMgr::ReleaseOwnedObject(RsHandle handle, const void* object) {
  if (!object || !RsHandleIsValid(handle) || !IsValidIndex(RsHandleIndex(handle))) return false;
  const uint32_t index = RsHandleIndex(handle);
  Rs_InstanceEntry& e = m_entries[index];
  {
    platform::thread::LockGuard lock(m_tableLock);
    // A mismatch means the table no longer has the object under this entry: a forced unload leaves
    // 0 or a tagged proxy in the word and parks the object.
    if (e.object.load(std::memory_order_acquire) == reinterpret_cast<uint64_t>(object)) {
      e.object.store(0, std::memory_order_release);
      Publish(e);
      ClearQueuedLocked(e);
      // No type any more: a reference a frame still drops later starts no unload.
      SetBits(e, Rs_InstanceEntry::kTypeMask | Rs_InstanceEntry::kDisabled,
              Rs_InstanceEntry::kRequested | Rs_InstanceEntry::kUnloadDeferred);
      // The counts are lowered directly instead of through Release, which could start an unload;
      // here the object goes back to its maker.
      AddHoldersLocked(index, e, -1);
      AddRefsLocked(e, -1);
      return true;
    }
  }
  // Called after the lock scope has ended, because dropping the last hold deletes the parked
  // object. With a null descriptor Release looks up the type itself.
  Release(index, nullptr);
  return false;
}

void Rs_InstanceMgr::DisableInstance(uint32_t index) {
  if (!IsValidIndex(index)) return;
  platform::thread::LockGuard lock(m_tableLock);
  // Drops the type and blocks later loads and listings, but leaves the object word and the counts
  // as they are.
  SetBits(m_entries[index], Rs_InstanceEntry::kTypeMask | Rs_InstanceEntry::kDisabled, 0);
}

void Rs_InstanceMgr::SetInstanceType(uint32_t index, const Rs_Descriptor* descriptor) {
  if (!IsValidIndex(index)) return;
  platform::thread::LockGuard lock(m_tableLock);
  const uint32_t type = descriptor ? descriptor->GetTypeIndex() : Rs_Descriptor::kNoTypeIndex;
  SetBits(m_entries[index], type << Rs_InstanceEntry::kTypeShift, Rs_InstanceEntry::kTypeMask);
}

// Visits the instances that existed at the start, without holding the table lock during callbacks.
// Entries added meanwhile are not visited, and an object passed in is not protected from being
// unloaded by another thread.
void Rs_InstanceMgr::ForEachInstance(const Rs_Descriptor* descriptor, InstanceCallback callback,
                                     void* user, bool loadedOnly) {
  const uint32_t count = GetEntryCount();
  for (uint32_t i = 0; i < count; ++i) {
    const Rs_InstanceEntry& e = m_entries[i];
    if (e.Has(Rs_InstanceEntry::kDisabled)) continue;
    if (descriptor && e.TypeIndex() != descriptor->GetTypeIndex()) continue;
    void* object;
    if (loadedOnly) {
      object = e.Loaded();
      if (!object) continue;
    } else {
      // Without loadedOnly the callback also gets instances with nothing loaded, as null, and
      // proxies, whose tag bit is removed here.
      object = reinterpret_cast<void*>(e.object.load(std::memory_order_acquire) & ~uint64_t(1));
    }
    callback(TypeOf(e), object, GetFile(i), i, user);
  }
}

// Replaces the contents of the list. Instances that are not loaded are included; a null descriptor
// matches all types.
uint32_t Rs_InstanceMgr::ListHandles(Array<RsHandle>* out, const Rs_Descriptor* descriptor) {
  out->Clear();
  const uint32_t count = GetEntryCount();
  for (uint32_t i = 0; i < count; ++i) {
    const Rs_InstanceEntry& e = m_entries[i];
    if (e.Has(Rs_InstanceEntry::kDisabled)) continue;
    if (descriptor && e.TypeIndex() != descriptor->GetTypeIndex()) continue;
    out->Add(RsHandleOf(i));
  }
  return out->Count();
}

// --- counting ---

bool Rs_InstanceMgr::AddRefsLocked(Rs_InstanceEntry& entry, int32_t delta) {
  const uint32_t c = entry.counts.load(std::memory_order_relaxed);
  const uint32_t refs = c & Rs_InstanceEntry::kRefMask;
  // A saturated count has lost track: it stays, so the instance never unloads early.
  if (refs == Rs_InstanceEntry::kMaxRefs || delta == 0) return false;
  // Computed in 64 bits so that a large delta cannot overflow before it is clamped. From 3
  // references, a delta of -5 gives 0.
  int64_t next = int64_t(refs) + delta;
  if (next < 0) next = 0;
  // At 8,191 the count sticks. Later calls return at the test above, so the message appears once
  // for an entry and its references can no longer start an unload.
  if (next >= Rs_InstanceEntry::kMaxRefs) {
    next = Rs_InstanceEntry::kMaxRefs;
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error,
                      "instance %u: reference count reached %u and stays there",
                      uint32_t(&entry - m_entries), Rs_InstanceEntry::kMaxRefs);
  }
  entry.counts.store((c & ~Rs_InstanceEntry::kRefMask) | uint32_t(next), std::memory_order_release);
  // True just on the step from above zero to zero. Lowering a count that is already 0 gives false,
  // so one drop starts one unload.
  return delta < 0 && next == 0 && refs > 0;
}

bool Rs_InstanceMgr::AddHoldersLocked(uint32_t index, Rs_InstanceEntry& entry, int32_t delta) {
  // Moves the holder count by one in the direction of delta's sign. It shares a word with the
  // references: 2 holders and 5 references are (2 << 13) | 5 = 0x4005, so the other field is
  // masked and kept.
  const uint32_t c = entry.counts.load(std::memory_order_relaxed);
  const uint32_t holders = (c & Rs_InstanceEntry::kHolderMask) >> Rs_InstanceEntry::kHolderShift;
  // At 2,047 a new holder is refused instead of letting the count stick, so it stays exact and its
  // return to 0 can be trusted to free parked objects.
  if (delta > 0 && holders >= Rs_InstanceEntry::kMaxHolders) {
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error,
                      "instance %u: holder refused, %u hold it already", index, holders);
    return false;
  }
  if (delta < 0 && holders == 0) {
    Log::Get().Printf(kLogCh_Rsrc, kLogLevel_Error, "instance %u: released without a holder",
                      index);
    return false;
  }
  const uint32_t next = delta > 0 ? holders + 1 : holders - 1;
  entry.counts.store(
      (c & ~Rs_InstanceEntry::kHolderMask) | (next << Rs_InstanceEntry::kHolderShift),
      std::memory_order_release);
  return true;
}

int32_t Rs_InstanceMgr::AdjustRefs(const RsHandle* handles, uint32_t count, int32_t delta) {
  // Instances that reached zero are unloaded after the table lock is left, so no
  // object is deleted under it.
  InlineArray<uint32_t, 16> unreferenced{kMem_RsrcSystem};
  {
    platform::thread::LockGuard lock(m_tableLock);
    for (uint32_t i = 0; i < count; ++i) {
      const RsHandle h = handles[i];
      if (!RsHandleIsValid(h) || !IsValidIndex(RsHandleIndex(h))) continue;
      const uint32_t index = RsHandleIndex(h);
      // Passes on just the instances this call brought to zero. A handle listed twice is adjusted
      // twice, but with a negative delta it can enter the list once at most.
      if (!AddRefsLocked(m_entries[index], delta)) continue;
      const Rs_Descriptor* d = TypeOf(m_entries[index]);
      if (d && (d->GetFlags() & kRsFlag_UnloadUnreferenced)) unreferenced.Add(index);
    }
  }
  // The lock was released in between, so another thread may have taken a reference again; the last
  // argument makes the step check for that. The returned number counts instances that reached
  // zero, including those the step then kept.
  for (uint32_t index : unreferenced)
    RunUnloadStep(index, TypeOf(m_entries[index]), false, false, true);
  return int32_t(unreferenced.Count());
}

int32_t Rs_InstanceMgr::AdjustRunRefs(const uint32_t* runs, uint32_t runCount,
                                      const RsHandle* handles, int32_t delta) {
  int32_t unloaded = 0;
  for (uint32_t i = 0; i < runCount; ++i) {
    // A clump file may give an empty run any start, past the list or with no list
    // at all: it names no handle, and no address is formed from it.
    if ((runs[i] & 0xFF) == 0) continue;
    // A run of 0x0C03 has start 12 and length 3, so it covers handles[12] to handles[14]. The
    // table lock is taken for each run, not for the whole list.
    unloaded += AdjustRefs(handles + (runs[i] >> 8), runs[i] & 0xFF, delta);
  }
  return unloaded;
}

// --- loading ---

void Rs_InstanceMgr::MarkQueuedLocked(Rs_InstanceEntry& entry, RsPriority priority) {
  // The caller must have seen that the entry is not queued yet, since marking it twice would count
  // one read twice. A foreground mark also clears a background bit.
  const bool background = priority <= kRsPriority_Background;
  SetBits(entry, Rs_InstanceEntry::kQueued | (background ? Rs_InstanceEntry::kBackground : 0),
          background ? 0 : Rs_InstanceEntry::kBackground);
  m_queuedReads.fetch_add(1, std::memory_order_acq_rel);
  if (background) m_backgroundReads.fetch_add(1, std::memory_order_acq_rel);
}

// Lowers a counter only where the matching bit is set, so calling it on an entry that is not
// queued changes nothing and the counters cannot wrap below 0.
void Rs_InstanceMgr::ClearQueuedLocked(Rs_InstanceEntry& entry) {
  const uint32_t s = entry.state.load(std::memory_order_relaxed);
  if (s & Rs_InstanceEntry::kQueued) m_queuedReads.fetch_sub(1, std::memory_order_acq_rel);
  if (s & Rs_InstanceEntry::kBackground) m_backgroundReads.fetch_sub(1, std::memory_order_acq_rel);
  SetBits(entry, 0, Rs_InstanceEntry::kQueued | Rs_InstanceEntry::kBackground);
}

IOR_Asset* Rs_InstanceMgr::MakeAssetRequest(uint32_t index, const Rs_Descriptor* descriptor,
                                            RsPriority priority, RsFile* file) {
  auto* request = new (kMem_RsrcSystem) IOR_Asset;
  request->m_index = index;
  request->m_requestedPriority = int32_t(priority);
  request->m_priority = priority;
  request->m_frame = GetFrame();
  request->m_descriptor = descriptor;
  request->m_file = file;
  request->m_generation = file->GetDataGeneration();
  const int32_t local = int32_t(index - file->GetBaseIndex());
  int64_t offset = 0;
  // A stored size of -1 stands for an unknown range, and the read size below keeps that mark. With
  // 5,000 bytes stored and a header of 200 the read size is 4,800.
  int32_t stored = -1, header = 0, unpacked = 0;
  file->GetReadRange(local, &offset, &stored, &header, &unpacked);
  request->m_offset = offset;
  request->m_storedSize = stored;
  request->m_headerSize = header;
  request->m_readSize = stored >= 0 ? stored - header : -1;
  request->m_objectSize = unpacked;
  // Entry details are asked for when the range is known, and copied when the file could supply
  // them; otherwise m_readInfo keeps what the request was constructed with.
  if (stored >= 0) {
    RsEntryInfo info;
    if (file->GetEntryInfo(nullptr, descriptor, local, &info, stored, header, 0, nullptr))
      memcpy(request->m_readInfo, info.readInfo, sizeof request->m_readInfo);
  }
  return request;
}

// Tests run from the general to the particular and the first match is the answer. The order also
// protects the later ones: the descriptor, the index and the file slot are checked before they are
// used.
const char* Rs_InstanceMgr::NotLoadedReason(uint32_t index, const Rs_Descriptor* descriptor) {
  if (!descriptor) return "its type is not registered";
  if (!IsValidIndex(index)) return "no such resource";
  if (!descriptor->GetManager() || !descriptor->GetManager()->IsReady())
    return "its type has no manager ready";
  platform::thread::LockGuard lock(m_tableLock);
  const Rs_InstanceEntry& e = m_entries[index];
  // A proxy counts as not loaded here, because Loaded returns null for a tagged word.
  if (e.Loaded()) return nullptr;
  if (e.Has(Rs_InstanceEntry::kDisabled)) return "its entry is disabled";
  const uint32_t slot = e.FileSlot();
  if (slot == 0 || slot >= m_files.Count() || !m_files[slot])
    return "no file of that name under the read roots";
  if (m_files[slot]->CannotLoad()) return "its file failed to build and cannot be loaded";
  if (e.Has(Rs_InstanceEntry::kQueued)) return "its read is still queued";
  return "its file was read but gave no object (see the errors above)";
}

// Settles one outcome under the table lock: return the object, refuse, queue a new read or raise a
// queued one. Submitting and waiting come after it. skipIfHeld asks for a reload, so an object
// already loaded does not end the call; noQueue prevents a new read but still lets a queued one be
// raised.
void* Rs_InstanceMgr::Load(uint32_t index, const Rs_Descriptor* descriptor, RsPriority priority,
                           bool skipIfHeld, bool wait, bool noQueue) {
  if (!descriptor || !IsValidIndex(index)) return nullptr;
  if (!descriptor->IsManagerReady()) {
    if (!descriptor->GetManager() || !descriptor->GetManager()->IsReady()) return nullptr;
    // Remembers on the descriptor that the manager is ready, so later loads of this type skip the
    // two checks above.
    const_cast<Rs_Descriptor*>(descriptor)->SetManagerReady();
  }
  Rs_InstanceEntry& e = m_entries[index];
  IOR_Asset* request = nullptr;
  bool waitNow;
  {
    platform::thread::LockGuard lock(m_tableLock);
    // A disabled entry has no type left, so nothing would ever unload what it read.
    if (e.Has(Rs_InstanceEntry::kDisabled)) return nullptr;
    const bool queued = e.Has(Rs_InstanceEntry::kQueued);
    // A loaded object is enough unless a reload is asked for, or the caller wants to wait while
    // another read is queued and may replace it.
    if (void* object = e.Loaded(); object && !skipIfHeld && (!queued || !wait)) {
      // The object is wanted again, so the mark left by an unload put off for the owner thread is
      // taken back.
      SetBits(e, Rs_InstanceEntry::kRequested, Rs_InstanceEntry::kUnloadDeferred);
      return object;
    }
    const uint32_t slot = e.FileSlot();
    if (slot == 0 || slot >= m_files.Count()) return nullptr;
    // A reload would replace an object that somebody is using, so a held instance is refused
    // unless its type allows that.
    if (skipIfHeld && !(descriptor->GetFlags() & kRsFlag_ReloadWhileHeld) && e.Holders() != 0)
      return nullptr;
    if (!queued && !noQueue) {
      RsFile* file = m_files[slot];
      if (!file || file->CannotLoad()) return nullptr;
      SetBits(e, Rs_InstanceEntry::kRequested, 0);
      request = MakeAssetRequest(index, descriptor, priority, file);
      // Marked under the same lock that found it not queued, so a second thread sees the bit and
      // does not create another request.
      MarkQueuedLocked(e, priority);
    } else if (queued && priority > kRsPriority_Background) {
      SetBits(e, Rs_InstanceEntry::kRequested, 0);
      // A queued read only ever moves up out of the background.
      if (m_io->Reprioritize(index, priority) && e.Has(Rs_InstanceEntry::kBackground)) {
        // The read stays in m_queuedReads and leaves the background count alone. The bit must go
        // too, or ClearQueuedLocked would subtract it a second time.
        m_backgroundReads.fetch_sub(1, std::memory_order_acq_rel);
        SetBits(e, 0, Rs_InstanceEntry::kBackground);
      }
    }
    waitNow = wait && e.Has(Rs_InstanceEntry::kQueued);
  }
  if (request) m_io->Submit(request, false, false);
  if (waitNow) WaitForLoad(descriptor, index);
  // Read again because the wait may have brought the object in. Null means the read is still under
  // way or gave nothing.
  return e.Loaded();
}

void* Rs_InstanceMgr::Acquire(uint32_t index, const Rs_Descriptor* descriptor) {
  if (!IsValidIndex(index)) return nullptr;
  Rs_InstanceEntry& e = m_entries[index];
  void* object;
  {
    platform::thread::LockGuard lock(m_tableLock);
    // The hold is taken before the object is looked at, so an unforced unload cannot remove it
    // between this call and its return.
    if (!AddHoldersLocked(index, e, +1)) return nullptr;
    AddRefsLocked(e, +1);
    SetBits(e, Rs_InstanceEntry::kRequested, 0);
    object = e.Loaded();
  }
  // Blocks until the read is done, so this must not run under the table lock. The hold and the
  // reference taken above stay even when the load gives null.
  if (!object) object = Load(index, descriptor, kRsPriority_Sync, false, true, false);
  return object;
}

// Takes a hold just when an object is already there and starts no read. A null result means no
// hold was taken, so there is nothing to release.
void* Rs_InstanceMgr::TryAcquire(uint32_t index) {
  if (!IsValidIndex(index)) return nullptr;
  Rs_InstanceEntry& e = m_entries[index];
  platform::thread::LockGuard lock(m_tableLock);
  void* object = e.Loaded();
  if (!object || !AddHoldersLocked(index, e, +1)) return nullptr;
  AddRefsLocked(e, +1);
  SetBits(e, Rs_InstanceEntry::kRequested, 0);
  return object;
}

void Rs_InstanceMgr::Release(uint32_t index, const Rs_Descriptor* descriptor) {
  if (!IsValidIndex(index)) return;
  Rs_InstanceEntry& e = m_entries[index];
  InlineArray<RsParkedObject, 2> freed{kMem_RsrcSystem};
  bool unload = false;
  const Rs_Descriptor* d = descriptor;
  {
    platform::thread::LockGuard lock(m_tableLock);
    // Without a holder to remove, the reference is left alone too, so one release too many does
    // not take away somebody else's reference.
    if (!AddHoldersLocked(index, e, -1)) return;
    // The last holder is gone: objects parked for this instance's holders go too.
    if (e.Holders() == 0 && m_parked.Count() != 0) {
      // Runs from the end, so removing an element does not disturb the ones still to be visited.
      for (uint32_t i = m_parked.Count(); i-- > 0;) {
        if (m_parked[i].index != index) continue;
        freed.Add(m_parked[i]);
        m_parked.RemoveAt(i);
      }
    }
    // References can outlast the last holder, since AdjustRefs adds them on their own; in that
    // case the object stays loaded.
    if (AddRefsLocked(e, -1)) {
      if (!d) d = TypeOf(e);
      unload = d && (d->GetFlags() & kRsFlag_UnloadUnreferenced);
    }
  }
  for (const RsParkedObject& p : freed) DeleteObject(p.descriptor, p.object);
  // Runs after the lock is left and checks the references once more, because another thread may
  // have acquired the instance by now.
  if (unload) RunUnloadStep(index, d, false, false, true);
}

void* Rs_InstanceMgr::GetObjectOrProxy(const Rs_Descriptor* descriptor, bool force,
                                       uint32_t index) {
  if (!IsValidIndex(index)) return nullptr;
  Rs_InstanceEntry& e = m_entries[index];
  platform::thread::LockGuard lock(m_tableLock);
  // Without force an instance that nobody references gives null, even when its object is loaded.
  if (!force && e.Refs() == 0) return nullptr;
  const uint64_t w = e.object.load(std::memory_order_acquire);
  if (w) return reinterpret_cast<void*>(w & ~uint64_t(1));
  if (!descriptor || !descriptor->GetManager()) return nullptr;
  const RsHandle handle = RsHandleOf(index);
  // Called under the table lock, so two callers that find the word empty cannot both create a
  // proxy.
  void* proxy = descriptor->GetManager()->CreateProxy(&handle, descriptor);
  if (proxy) {
    // Bit 0 marks the proxy, so a proxy at 0x6000 is stored as 0x6001. Proxies must therefore have
    // even addresses, and a pointer must be masked before use.
    e.object.store(reinterpret_cast<uint64_t>(proxy) | 1, std::memory_order_release);
    Publish(e);
  }
  return proxy;
}

// --- unloading ---

void Rs_InstanceMgr::DeleteObject(const Rs_Descriptor* descriptor, void* object) {
  if (object && descriptor && descriptor->GetManager())
    descriptor->GetManager()->DeleteObject(descriptor, object);
}

// True means the unload was put off and the caller must stop. A type with no owner thread recorded
// yet is put off on whatever thread asks.
bool Rs_InstanceMgr::DeferToOwner(uint32_t index, const Rs_Descriptor* descriptor) {
  if (!(descriptor->GetFlags() & kRsFlag_OwnerThread)) return false;
  const uint64_t owner = descriptor->GetOwnerThread();
  if (owner != Rs_Descriptor::kNoOwner && owner == uint64_t(platform::thread::CurrentId()))
    return false;
  {
    platform::thread::LockGuard lock(m_tableLock);
    // Dropping kRequested records that the object is unwanted; a Load that finds it still there
    // sets the bit again and clears the deferred mark.
    SetBits(m_entries[index], Rs_InstanceEntry::kUnloadDeferred, Rs_InstanceEntry::kRequested);
  }
  // Taken after the table lock has been left, so the two locks are not nested here.
  platform::thread::LockGuard lock(m_deferredLock);
  m_deferredUnloads.Add(index);
  return true;
}

// Removes the object, or swaps it for a proxy, if the conditions still hold under the lock. False
// covers refusals, deferrals to the owner thread and entries that had nothing to remove.
bool Rs_InstanceMgr::RunUnloadStep(uint32_t index, const Rs_Descriptor* descriptor, bool force,
                                   bool keepIfRequested, bool onlyIfUnreferenced) {
  if (!IsValidIndex(index) || !descriptor) return false;
  if (DeferToOwner(index, descriptor)) return false;
  Rs_InstanceEntry& e = m_entries[index];
  void* removed = nullptr;
  uint32_t holders = 0;
  {
    platform::thread::LockGuard lock(m_tableLock);
    if (keepIfRequested && e.Has(Rs_InstanceEntry::kRequested)) return false;
    // Referenced again since the count reached zero: it stays.
    if (onlyIfUnreferenced && e.Refs() != 0) return false;
    // If the read can no longer be cancelled it stays queued. When it finishes, SetObject finds
    // kRequested cleared below and, for types that unload unreferenced, drops the new object at
    // once.
    if (e.Has(Rs_InstanceEntry::kQueued) && m_io->Cancel(index)) ClearQueuedLocked(e);
    holders = e.Holders();
    if (holders != 0 && !force) return false;
    SetBits(e, 0, Rs_InstanceEntry::kRequested);
    const uint64_t w = e.object.load(std::memory_order_acquire);
    // Above 1 means the word holds a real pointer, either an object or a tagged proxy; an empty
    // word leaves nothing to remove.
    if (w > 1) {
      uint64_t next = 0;
      void* old = reinterpret_cast<void*>(w & ~uint64_t(1));
      removed = old;
      // Remaining references still expect something to point at, so a type with proxies gets one
      // in place of the object.
      if (e.Refs() != 0 && (descriptor->GetFlags() & kRsFlag_Proxy) && descriptor->GetManager()) {
        const RsHandle handle = RsHandleOf(index);
        if (void* proxy = descriptor->GetManager()->CreateProxy(&handle, descriptor)) {
          next = reinterpret_cast<uint64_t>(proxy) | 1;
          // The entry may already have held this very proxy, in which case deleting the old
          // pointer would destroy what was just stored.
          if (proxy == old) removed = nullptr;
        }
      }
      e.object.store(next, std::memory_order_release);
      Publish(e);
    }
    SetBits(e, 0, Rs_InstanceEntry::kUnloadDeferred);
    if (removed && force) {
      // Somebody still holds the pointer: keep the object alive for the rest of the run.
      m_parked.Add(RsParkedObject{descriptor, removed, index, holders});
      return true;
    }
  }
  if (!removed) return false;
  // Reached without force, when no holder was left, so the object can be deleted directly now that
  // the lock is released.
  DeleteObject(descriptor, removed);
  return true;
}

// Leaves onlyIfUnreferenced at false, so references alone do not keep the object; holders do
// unless force is set. A deferred unload returns 0.
int32_t Rs_InstanceMgr::UnloadInstance(uint32_t index, const Rs_Descriptor* descriptor, bool force,
                                       bool keepIfRequested, bool onlyIfUnloadable) {
  if (!descriptor) return 0;
  if (onlyIfUnloadable && !(descriptor->GetFlags() & kRsFlag_UnloadUnreferenced)) return 0;
  return RunUnloadStep(index, descriptor, force, keepIfRequested) ? 1 : 0;
}

void Rs_InstanceMgr::UnloadTypes(uint32_t categoryMask, bool onlyIfUnloadable, bool keepRequested) {
  // Each instance is unloaded on its own (the unload step takes the table lock per
  // instance), so objects are deleted outside it.
  const uint32_t count = GetEntryCount();
  for (uint32_t i = 0; i < count; ++i) {
    const Rs_InstanceEntry& e = m_entries[i];
    // Read without the lock as a quick way past held instances. RunUnloadStep checks the holders
    // again under it.
    if (e.Holders() != 0) continue;
    const Rs_Descriptor* d = TypeOf(e);
    if (d && (d->GetCategoryMask() & categoryMask))
      UnloadInstance(i, d, false, keepRequested, onlyIfUnloadable);
  }
}

// Stores a finished object and ends the queued state. A null object stores nothing: it asks for an
// unload when the type unloads unreferenced, and otherwise changes nothing.
void Rs_InstanceMgr::SetObject(uint32_t index, void* object) {
  if (!IsValidIndex(index)) return;
  Rs_InstanceEntry& e = m_entries[index];
  const Rs_Descriptor* d = TypeOf(e);
  const bool unloads = d && (d->GetFlags() & kRsFlag_UnloadUnreferenced);
  void* previous = nullptr;
  bool unload = false;
  {
    platform::thread::LockGuard lock(m_tableLock);
    if (object) {
      // The exchange stores the new pointer and yields the old word in one step. That word may be
      // a tagged proxy, so bit 0 is removed before the pointer is compared or deleted.
      const uint64_t w =
          e.object.exchange(reinterpret_cast<uint64_t>(object), std::memory_order_acq_rel);
      Publish(e);
      previous = reinterpret_cast<void*>(w & ~uint64_t(1));
      ClearQueuedLocked(e);
      // Nobody wants it any more: the finished read goes at once.
      unload = unloads && !e.Has(Rs_InstanceEntry::kRequested);
      if (previous && previous != object && e.Holders() != 0) {
        // A holder still reads the replaced object: it waits for the last of them.
        m_parked.Add(RsParkedObject{d, previous, index, e.Holders()});
        previous = nullptr;
      }
    } else {
      unload = unloads;
    }
  }
  // Outside the lock, so objects are deleted without it; a request that came in
  // meanwhile keeps the new object.
  if (unload) RunUnloadStep(index, d, false, object != nullptr);
  // Storing the same pointer again must not delete it. A replaced object that had holders was
  // parked above and is null here.
  if (previous && previous != object) DeleteObject(d, previous);
}
