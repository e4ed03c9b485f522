/*
 * Turns a parsed clump file into named sets of resources and lets game code hold, queue and load a
 * whole set at once. Loading fills one shared handle list; clumps are runs over that list, found
 * by path or by owning resource, and a clump has its names looked up when it is first found.
 * References add handles of their own to a clump's members and pass count changes, preloads and
 * loads on to the instance manager. The clump file must be loaded before lookups can find
 * anything, and all of it lives in one state object until Shutdown.
 */
#include "resources/Rs_Clump.h"

#include <cstring>

#include "core/HashTable.h"
#include "core/Log.h"
#include "core/String.h"
#include "platform/Thread.h"
#include "reflect/TextInputDataStream.h"
#include "resources/Blob.h"
#include "resources/File.h"
#include "resources/RsFile.h"
#include "resources/RsManager.h"
#include "resources/Rs_ClumpFile.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/Rs_Mount.h"

namespace {

// Clump names as paths: any case, either slash.
struct PathKeyHash {
  // Must agree with PathKeyEq: two names that compare equal have to hash alike, or a lookup misses
  // an entry that is there.
  static uint32_t Get(const char* key) { return File::PathHash(key); }
};
struct PathKeyEq {
  static bool Eq(const char* a, const char* b) { return File::PathPrefixEquals(a, b, 0x7FFFFFFF); }
};

// The copy belongs to the caller and goes back through FreeName; a null name stays null.
char* CopyName(const char* name) { return name ? StrDup(name, kMem_RsrcClump) : nullptr; }

// Clears the pointer so that a second call does not free the same memory again; a reference can be
// destroyed explicitly and once more by its destructor.
void FreeName(char*& name) {
  MemoryManager::Instance().Free(name);
  name = nullptr;
}

}  // namespace

// State shared by all clumps and references. The handle list and the pending names run in step,
// one entry per record of the clump file, so a record number indexes both.
struct Rs_ClumpState {
  platform::thread::Mutex lock;  // recursive
  // Guards only the active list. AddRef takes it after the clump lock has been released; Shutdown
  // takes it while holding the clump lock, so never take the clump lock under this one.
  platform::thread::Mutex activeLock;
  Array<Rs_Clump*> clumps{kMem_RsrcClump};
  // Each key is the clump's own name string, so an entry is good only while its clump lives. The
  // value is a position in the clump array, which stays valid because clumps are only added until
  // Shutdown.
  HashTable<const char*, uint32_t, PathKeyHash, PathKeyEq> names{kMem_RsrcClump};
  HashTable<uint32_t, uint32_t> handles{kMem_RsrcClump};  // instance index -> clump
  // An entry is the null handle until its name has been looked up, and stays null when the lookup
  // finds nothing.
  Array<RsHandle> handleList{kMem_RsrcClump};
  // Empty after an eager load, which is how the resolving methods know that there is nothing left
  // to look up.
  Array<RsNameRequest> pending{kMem_RsrcClump};  // names live in the name store
  // Entries below this have had their lookup, found or not. Entries above it may be resolved too,
  // when a clump that uses them was looked up first.
  uint32_t resolvedPrefix = 0;
  // References whose count is above zero; they are not owned by this list.
  Array<Rs_ClumpRef*> active{kMem_RsrcClump};
  // Also receives the standard file's name after a failed read, so it means "do not try again"
  // rather than "loaded".
  Array<char*> loadedFiles{kMem_RsrcClump};

  // Built on first use; the language makes that construction thread-safe.
  static Rs_ClumpState& Get() {
    static Rs_ClumpState state;
    return state;
  }

  // Moves the prefix past every run starting inside it; clump lock held.
  void AdvancePrefix(const Array<uint32_t>& runs) {
    // Runs come in any order, so one pass may not be enough. With the prefix at 10 and runs 20-29
    // and 5-19, the first pass skips the first run and moves to 20 by the second, the next pass
    // moves to 30, and a last one finds nothing to move. The prefix only grows, so the loop ends.
    for (bool moved = true; moved;) {
      moved = false;
      for (uint32_t run : runs) {
        const uint32_t start = Rs_ClumpFile::RunStart(run);
        const uint32_t end = start + Rs_ClumpFile::RunLength(run);
        if (start <= resolvedPrefix && end > resolvedPrefix) {
          resolvedPrefix = end;
          moved = true;
        }
      }
    }
  }
};

// --- clumps ---

RsPriority Rs_Clump::LevelPriority(int32_t level) {
  // Levels outside 0 to 3 are clamped: -1 gives 10 and 7 gives 1000.
  static const RsPriority kLevels[4] = {10, 100, 500, 1000};
  return kLevels[level < 0 ? 0 : level > 3 ? 3 : level];
}

Rs_Clump::~Rs_Clump() { FreeName(m_name); }

uint32_t Rs_Clump::Count() {
  Rs_ClumpState& s = Rs_ClumpState::Get();
  platform::thread::LockGuard lock(s.lock);
  return s.clumps.Count();
}

uint32_t Rs_Clump::ResolvedPrefix() {
  Rs_ClumpState& s = Rs_ClumpState::Get();
  platform::thread::LockGuard lock(s.lock);
  return s.resolvedPrefix;
}

// References are not touched, yet those made from a clump still point at it, and releasing them
// reads its runs. Drop them before calling this. Afterwards a clump file can be loaded again, as
// both lists tested by LoadClumpBytes are empty.
void Rs_Clump::Shutdown() {
  Rs_ClumpState& s = Rs_ClumpState::Get();
  platform::thread::LockGuard lock(s.lock);
  for (Rs_Clump* c : s.clumps) delete c;
  s.clumps.Free();
  s.names.Clear();
  s.handles.Clear();
  s.handleList.Free();
  s.pending.Free();
  s.resolvedPrefix = 0;
  for (char*& f : s.loadedFiles) FreeName(f);
  s.loadedFiles.Free();
  platform::thread::LockGuard activeLock(s.activeLock);
  s.active.Free();
}

// Works in three steps under the clump lock: one handle slot per record, then a table from
// extension to type, then the clumps with their runs. The parse comes before any change to the
// shared state, so refused bytes leave it untouched.
bool Rs_Clump::LoadClumpBytes(const uint8_t* data, size_t size, const char* fileName, bool eager) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr) return false;
  Rs_ClumpState& s = Rs_ClumpState::Get();
  platform::thread::LockGuard lock(s.lock);
  if (s.handleList.Count() != 0 || s.clumps.Count() != 0) {
    LOG_ERROR(kLogCh_Rsrc, "'%s': a clump file was read already", fileName);
    return false;
  }
  Rs_DescriptorRegistry& types = Rs_DescriptorRegistry::Instance();
  Rs_ClumpFile file;
  if (!file.Parse(data, size, types, fileName)) return false;

  // Records of unknown types keep their place with no type and no handle, so the
  // runs of later clumps still count records as written.
  const uint32_t recordCount = file.Records().Count();
  Array<RsNameRequest> pairs{kMem_RsrcClump};
  pairs.SetCapacityExact(recordCount);
  for (const Rs_ClumpRecord& r : file.Records())
    pairs.Add(RsNameRequest{file.GetName(r.nameIndex), r.descriptor});
  s.handleList.SetCapacityExact(recordCount);
  s.handleList.Resize(recordCount);
  // The resolving loops skip handles that are valid, so every slot has to start out null.
  for (RsHandle& h : s.handleList) h = kRsNullHandle;
  if (eager) {
    // Everything is looked up in one call and the pending list stays empty, so later resolving has
    // no work.
    mgr->LookupNames(pairs.Data(), s.handleList.Data(), recordCount);
    s.resolvedPrefix = recordCount;
  } else {
    s.pending.SetCapacityExact(recordCount);
    for (const RsNameRequest& p : pairs) {
      // The names in the pairs come from the parsed file, which ends with this call, while the
      // pending list is read much later. It therefore keeps the interned name instead.
      const RsNameRecord* interned = p.descriptor ? mgr->InternName(p.name, p.descriptor) : nullptr;
      // An empty request still takes a slot, to keep this list in step with the handle list.
      s.pending.Add(interned ? RsNameRequest{interned->name, interned->descriptor}
                             : RsNameRequest{nullptr, nullptr});
    }
    s.resolvedPrefix = 0;
  }

  // Uses the path comparison, so an extension matches in any case.
  HashTable<const char*, const Rs_Descriptor*, PathKeyHash, PathKeyEq> tags{kMem_RsrcClump};
  for (uint32_t i = 0; i < types.Count(); ++i) {
    const Rs_Descriptor* d = types.Get(i);
    if (d && d->GetExtension() && d->GetExtension()[0]) tags.Insert(d->GetExtension(), d);
  }

  s.clumps.SetCapacityExact(file.Clumps().Count() > 2048 ? file.Clumps().Count() : 2048);
  for (const Rs_ClumpEntry& entry : file.Clumps()) {
    const char* name = file.GetName(entry.nameIndex);
    RsHandle owner = kRsNullHandle;
    bool belongs = false;
    // The text after the dot decides how the clump is registered. If a type has the extension
    // "abc", the clump "x/y.abc" belongs to the resource of that type looked up under the whole
    // name; with an unregistered extension, or none, it goes under its name.
    if (const char* dot = File::FindExtension(name)) {
      if (const auto* tag = tags.Find(dot + 1)) {
        belongs = true;
        platform::thread::LockGuard registry(mgr->RegistryLock());
        mgr->LookupNameLocked(tag->value, &owner, name);
      }
    }
    if (belongs && !RsHandleIsValid(owner)) continue;  // its resource does not exist
    auto* clump = new (kMem_RsrcClump) Rs_Clump;
    clump->m_name = belongs ? nullptr : CopyName(name);
    clump->m_handle = owner;
    clump->m_runs.SetCapacityExact(entry.runCount);
    for (uint32_t r = 0; r < entry.runCount; ++r)
      clump->m_runs.Add(file.Runs()[entry.firstRun + r]);
    clump->m_memberCount = entry.memberCount;
    // Zero after an eager load as well; the first lookup then only sets the flag.
    clump->m_resolved = 0;
    // Taken after the skip above, so it counts registered clumps and not file entries: if the
    // second of three entries is skipped, the third gets position 1.
    const uint32_t index = s.clumps.Count();
    s.clumps.Add(clump);
    if (belongs) s.handles.Insert(RsHandleIndex(owner), index);
    else s.names.Insert(clump->m_name, index);
  }
  s.loadedFiles.Add(CopyName(fileName));
  return true;
}

// The clump lock is held for the check only, not while the blob is acquired; LoadClumpBytes takes
// it again and repeats its own test for an earlier load.
void Rs_Clump::LoadClumpFile() {
  Rs_ClumpState& s = Rs_ClumpState::Get();
  {
    platform::thread::LockGuard lock(s.lock);
    for (const char* f : s.loadedFiles)
      if (File::PathPrefixEquals(f, kFileName, 0x7FFFFFFF)) return;
  }
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr) return;
  const Rs_Switches& switches = Rs_GetSwitches();
  const bool eager = switches.primeClumps || switches.usePackfiles;
  const Rs_Descriptor* blobType = Rs_DescriptorRegistry::Instance().FindByName("Blob");
  // The acquired instance is cast to Blob without a check further down, so the type's manager is
  // verified here.
  if (!blobType || !dynamic_cast<BlobRsManager*>(blobType->GetManager())) {
    LOG_ERROR(kLogCh_Rsrc, "'%s' not read: no Blob type", kFileName);
    return;
  }
  const bool warn = switches.warnOnForbiddenPackfiles;
  // Switched off while this file is looked up and read, and put back at the end. A return added in
  // between would have to restore it.
  Rs_SetWarnOnForbiddenPackfiles(false);
  RsHandle handle = kRsNullHandle;
  {
    platform::thread::LockGuard registry(mgr->RegistryLock());
    mgr->LookupNameLocked(blobType, &handle, kFileName);
  }
  const Blob* blob = nullptr;
  if (RsHandleIsValid(handle))
    blob = static_cast<const Blob*>(mgr->Acquire(RsHandleIndex(handle), blobType));
  bool read = false;
  if (blob) {
    read = LoadClumpBytes(blob->data, blob->size, kFileName, eager);
    // The blob can go as soon as the bytes are read: names were interned or copied, and each clump
    // has its own array of runs.
    mgr->Release(RsHandleIndex(handle), blobType);
  } else {
    LOG_WARN(kLogCh_Rsrc, "'%s' cannot be read: no clumps", kFileName);
  }
  if (!read) {
    // Read once, even when it had nothing to give.
    platform::thread::LockGuard lock(s.lock);
    s.loadedFiles.Add(CopyName(kFileName));
  }
  Rs_SetWarnOnForbiddenPackfiles(warn);
}

// Meant to be called repeatedly until the prefix reaches the end of the list; a call after that,
// or after an eager load, changes nothing.
void Rs_Clump::ResolveSome() {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  Rs_ClumpState& s = Rs_ClumpState::Get();
  platform::thread::LockGuard lock(s.lock);
  if (!mgr || s.pending.Count() == 0) return;
  // The last step is cut to the list's length: with 450 entries, and no clump looked up in
  // between, the prefix goes 200, 400, 450.
  const uint32_t end = s.resolvedPrefix + kResolveStep < s.pending.Count()
                           ? s.resolvedPrefix + kResolveStep
                           : s.pending.Count();
  platform::thread::LockGuard registry(mgr->RegistryLock());
  for (uint32_t i = s.resolvedPrefix; i < end; ++i)
    if (!RsHandleIsValid(s.handleList[i]))
      mgr->LookupNameLocked(s.pending[i].descriptor, &s.handleList[i], s.pending[i].name);
  // Moves past names that were not found too, so this method does not try them again. Resolve
  // does, when a clump that uses them is first looked up.
  if (end > s.resolvedPrefix) s.resolvedPrefix = end;
}

// The caller holds the clump lock, as both Find methods do; the registry lock is taken inside it,
// in the documented order.
void Rs_Clump::Resolve() {
  if (m_resolved) return;
  Rs_ClumpState& s = Rs_ClumpState::Get();
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (mgr && s.pending.Count() != 0) {
    platform::thread::LockGuard registry(mgr->RegistryLock());
    for (uint32_t run : m_runs) {
      // A run packs both numbers: 0x0A03 has length 3 and start 10, so it covers entries 10, 11
      // and 12.
      const uint32_t start = Rs_ClumpFile::RunStart(run);
      for (uint32_t i = start; i < start + Rs_ClumpFile::RunLength(run); ++i)
        if (!RsHandleIsValid(s.handleList[i]))
          mgr->LookupNameLocked(s.pending[i].descriptor, &s.handleList[i], s.pending[i].name);
    }
    // Counts these entries as done when they touch the prefix, which spares ResolveSome from
    // visiting them again.
    s.AdvancePrefix(m_runs);
  }
  m_resolved = 1;
}

Rs_Clump* Rs_Clump::FindByName(const char* name) {
  if (!name) return nullptr;
  Rs_ClumpState& s = Rs_ClumpState::Get();
  platform::thread::LockGuard lock(s.lock);
  const auto* e = s.names.Find(name);
  if (!e) return nullptr;
  Rs_Clump* clump = s.clumps[e->value];
  clump->Resolve();
  return clump;
}

Rs_Clump* Rs_Clump::FindByHandle(RsHandle handle) {
  if (!RsHandleIsValid(handle)) return nullptr;
  Rs_ClumpState& s = Rs_ClumpState::Get();
  platform::thread::LockGuard lock(s.lock);
  const auto* e = s.handles.Find(RsHandleIndex(handle));
  if (!e) return nullptr;
  Rs_Clump* clump = s.clumps[e->value];
  clump->Resolve();
  return clump;
}

// Takes off the length of each run passed. With runs of 3 and 5 members, index 4 becomes 1 in the
// second run. A member whose resource was not found gives the null handle as well, so null alone
// does not mean the end.
RsHandle Rs_Clump::GetHandle(uint32_t index) const {
  const Array<RsHandle>& list = Rs_ClumpState::Get().handleList;
  for (uint32_t run : m_runs) {
    const uint32_t length = Rs_ClumpFile::RunLength(run);
    if (index < length) return list[Rs_ClumpFile::RunStart(run) + index];
    index -= length;
  }
  return kRsNullHandle;
}

// A linear walk over the members, comparing instance indices only; null entries never match.
bool Rs_Clump::Contains(RsHandle handle) const {
  if (!RsHandleIsValid(handle)) return false;
  const Array<RsHandle>& list = Rs_ClumpState::Get().handleList;
  for (uint32_t run : m_runs) {
    const uint32_t start = Rs_ClumpFile::RunStart(run);
    for (uint32_t i = start; i < start + Rs_ClumpFile::RunLength(run); ++i)
      if (RsHandleIsValid(list[i]) && RsHandleIndex(list[i]) == RsHandleIndex(handle)) return true;
  }
  return false;
}

// --- references ---

namespace {

// Binary search for the first extra whose index is not below the key; that is also where the key
// has to be inserted. For 10, 20, 30 and key 25 it returns 2 with found false, and inserting there
// keeps the order.
uint32_t FindExtra(const Array<RsHandle>& extras, RsHandle handle, bool* found) {
  uint32_t lo = 0, hi = extras.Count();
  const uint32_t key = RsHandleIndex(handle);
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (RsHandleIndex(extras[mid]) < key) lo = mid + 1;
    else hi = mid;
  }
  *found = lo < extras.Count() && RsHandleIsValid(extras[lo]) && RsHandleIndex(extras[lo]) == key;
  return lo;
}

// One member's preload step at priority `priority`; `level` -1 skips no
// requested instance.
void PreloadMember(Rs_InstanceMgr& mgr, RsHandle handle, int32_t level, RsPriority priority) {
  if (!RsHandleIsValid(handle)) return;
  const uint32_t index = RsHandleIndex(handle);
  if (!mgr.IsValidIndex(index)) return;
  const Rs_Descriptor* d = mgr.GetDescriptorOf(index);
  if (!d) return;
  Rs_InstanceEntry* e = mgr.GetEntry(index);
  // Level 0 leaves alone whatever was requested before, and level 1 whatever was requested outside
  // the background. Higher levels and -1 go on, so that a queued load can still be moved to a
  // higher priority.
  if (e->Has(Rs_InstanceEntry::kRequested) &&
      (level == 0 || (level == 1 && !e->Has(Rs_InstanceEntry::kBackground))))
    return;
  // Instances of a gated type wait for their manager. Once it reports ready, this is noted on the
  // type and later calls skip the question.
  if (d->IsManagerGated() && !d->IsManagerReady()) {
    if (!d->GetManager() || !d->GetManager()->IsReady()) return;
    const_cast<Rs_Descriptor*>(d)->SetManagerReady();
  }
  // A separate load and store, not one atomic step: two writers at once could lose a bit, so call
  // it only with the table lock held, as below.
  auto mark = [e](uint32_t set, uint32_t clear) {
    const uint32_t s = e->state.load(std::memory_order_relaxed);
    e->state.store((s & ~clear) | set, std::memory_order_release);
  };
  IOR_Asset* request = nullptr;
  {
    platform::thread::LockGuard lock(mgr.TableLock());
    if (e->Loaded()) {
      // Clearing the deferred unload keeps an instance that was about to go.
      mark(Rs_InstanceEntry::kRequested, Rs_InstanceEntry::kUnloadDeferred);
      return;
    }
    const uint32_t slot = e->FileSlot();
    if (slot == 0) return;
    if (e->Has(Rs_InstanceEntry::kQueued)) {
      if (priority > kRsPriority_Background) {
        mark(Rs_InstanceEntry::kRequested, 0);
        // An entry queued as background is also taken out and marked again under the new priority,
        // so that its flags follow the queue.
        if (mgr.GetIoMgr()->Reprioritize(index, priority) &&
            e->Has(Rs_InstanceEntry::kBackground)) {
          mgr.ClearQueuedLocked(*e);
          mgr.MarkQueuedLocked(*e, priority);
        }
      }
      return;
    }
    RsFile* file = mgr.GetFileBySlot(slot);
    if (!file || file->CannotLoad()) return;
    mark(Rs_InstanceEntry::kRequested, 0);
    request = mgr.MakeAssetRequest(index, d, priority, file);
    // Marked before the lock is released, so another thread finds the entry queued and does not
    // make a second request.
    mgr.MarkQueuedLocked(*e, priority);
  }
  // Submitted outside the table lock. Each path above that made no request has returned.
  mgr.GetIoMgr()->Submit(request, false, false);
}

bool SkippedByRequest(const Rs_Descriptor* d) {
  return d && d->HasFlags(kRsFlag_NotRequired | kRsFlag_UnloadUnreferenced);
}

}  // namespace

// Null handles are passed on too, for members not found, so each callback has to check them.
template <class Fn>
void Rs_ClumpRef::ForClumpMembers(Fn fn) const {
  if (!m_clump) return;
  const Array<RsHandle>& list = Rs_ClumpState::Get().handleList;
  for (uint32_t run : m_clump->m_runs) {
    const uint32_t start = Rs_ClumpFile::RunStart(run);
    for (uint32_t i = start; i < start + Rs_ClumpFile::RunLength(run); ++i) fn(list[i]);
  }
}

Rs_ClumpRef* Rs_ClumpRef::CreateForResource(RsHandle handle) {
  Rs_Clump* clump = Rs_Clump::FindByHandle(handle);
  if (!clump) return nullptr;
  auto* ref = new (kMem_RsrcClump) Rs_ClumpRef;
  ref->m_handle = handle;
  ref->m_clump = clump;
  ref->m_memberCount = clump->GetMemberCount();
  return ref;
}

Rs_ClumpRef* Rs_ClumpRef::CreateByName(const char* clumpName) {
  Rs_Clump* clump = Rs_Clump::FindByName(clumpName);
  if (!clump) return nullptr;
  auto* ref = new (kMem_RsrcClump) Rs_ClumpRef;
  ref->m_name = CopyName(clumpName);
  ref->m_clump = clump;
  ref->m_memberCount = clump->GetMemberCount();
  return ref;
}

// Text that does not open with a bracket, or an empty list, still gives a reference, just without
// members.
Rs_ClumpRef* Rs_ClumpRef::CreateImmediate(const char* text) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!text || !mgr) return nullptr;
  Array<String> names{kMem_RsrcClump};
  Array<RsNameRequest> requests{kMem_RsrcClump};
  TextInputDataStream stream(text, 0);
  if (stream.PeekOpenBracket()) {
    stream.ExpectOpenBracket();
    while (!stream.ExpectToken(kToken_CloseBracket, true) && !stream.AtEnd()) {
      const uint32_t before = stream.GetPosition();
      String element;
      stream.ReadString(element);
      // Stops when the reader did not advance, which would otherwise repeat forever on the same
      // text.
      if (stream.GetPosition() == before) break;
      stream.ExpectToken(kToken_Comma, true);
      if (element.IsEmpty() || element.CStr()[0] == '*') continue;
      const char* colon = strchr(element.CStr(), ':');
      if (!colon) continue;
      const Rs_Descriptor* d = Rs_DescriptorRegistry::Instance().FindByName(colon + 1);
      if (!d) continue;
      // Splits at the first colon: "props/crate:Model" asks for "props/crate" of type "Model".
      names.Add(String(element.CStr(), int(colon - element.CStr())));
      requests.Add(RsNameRequest{nullptr, d});
    }
  }
  // Filled in only now, because adding to the array can move its strings and leave earlier
  // pointers dangling.
  for (uint32_t i = 0; i < names.Count(); ++i) requests[i].name = names[i].CStr();
  auto* ref = new (kMem_RsrcClump) Rs_ClumpRef;
  ref->m_name = CopyName("cutscene");
  ref->m_extras.SetCapacityExact(requests.Count());
  ref->m_extras.Resize(requests.Count());
  mgr->LookupNames(requests.Data(), ref->m_extras.Data(), requests.Count());
  // Kept sorted, as AddResource and Contains search them.
  for (uint32_t i = 1; i < ref->m_extras.Count(); ++i) {
    const RsHandle h = ref->m_extras[i];
    uint32_t j = i;
    // Equal indices are not swapped or merged: an instance listed twice stays twice, and is
    // referenced and released twice.
    for (; j > 0 && RsHandleIndex(ref->m_extras[j - 1]) > RsHandleIndex(h); --j)
      ref->m_extras[j] = ref->m_extras[j - 1];
    ref->m_extras[j] = h;
  }
  ref->m_memberCount = ref->m_extras.Count();
  return ref;
}

Rs_ClumpRef::~Rs_ClumpRef() { Destroy(); }

// Overwrites the name without freeing it and resets the count without releasing members, so use it
// only on a new or destroyed reference.
void Rs_ClumpRef::Init(const char* name) {
  m_refCount.store(0, std::memory_order_release);
  m_name = CopyName(name);
  m_handle = kRsNullHandle;
  m_extras.Free();
  m_clump = nullptr;
  m_memberCount = 0;
}

void Rs_ClumpRef::Destroy() {
  const int32_t count = GetRefCount();
  // Drops the whole count in one step, landing on exactly zero. It has to come before the extras
  // are freed, since releasing walks them.
  if (count > 0) AddRef(-count);
  FreeName(m_name);
  m_extras.Free();
}

int32_t Rs_ClumpRef::AdjustMembers(int32_t delta) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr) return 0;
  int32_t unloaded = 0;
  if (m_clump) {
    Rs_ClumpState& s = Rs_ClumpState::Get();
    platform::thread::LockGuard lock(s.lock);
    unloaded += mgr->AdjustRunRefs(m_clump->m_runs.Data(), m_clump->m_runs.Count(),
                                   s.handleList.Data(), delta);
  }
  unloaded += mgr->AdjustRefs(m_extras.Data(), m_extras.Count(), delta);
  return unloaded;
}

// The atomic add hands each crossing of zero to one caller. From 0, +2 references the members
// once, the first -1 does nothing and the second releases them.
int32_t Rs_ClumpRef::AddRef(int32_t delta) {
  const int32_t before = m_refCount.fetch_add(delta, std::memory_order_acq_rel);
  const int32_t after = before + delta;
  Rs_ClumpState& s = Rs_ClumpState::Get();
  if (before <= 0 && after > 0) {
    AdjustMembers(+1);
    platform::thread::LockGuard lock(s.activeLock);
    s.active.Add(this);
    return 0;
  }
  // Only landing on exactly zero releases, so a caller must not give back more than is held: -2
  // from a count of 1 would leave -1 and release nothing.
  if (before > 0 && after == 0) {
    const int32_t unloaded = AdjustMembers(-1);
    platform::thread::LockGuard lock(s.activeLock);
    const int at = s.active.Find(this);
    if (at >= 0) s.active.RemoveAtSwap(uint32_t(at));
    return unloaded;
  }
  return 0;
}

bool Rs_ClumpRef::AddResource(RsHandle handle) {
  if (!RsHandleIsValid(handle)) return false;
  // Clump members are kept out of the extras, or they would be referenced twice.
  if (m_clump && m_clump->Contains(handle)) return true;
  bool found;
  const uint32_t at = FindExtra(m_extras, handle, &found);
  if (found) return true;
  m_extras.InsertAt(at, handle);
  ++m_memberCount;
  // The others were referenced when the count left zero, so a member that joins later needs its
  // reference now; the release at zero then covers it too.
  if (GetRefCount() > 0)
    if (Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get()) mgr->AdjustRefs(&handle, 1, +1);
  return false;
}

bool Rs_ClumpRef::Contains(RsHandle handle) const {
  if (!RsHandleIsValid(handle)) return false;
  if (m_clump && m_clump->Contains(handle)) return true;
  bool found;
  FindExtra(m_extras, handle, &found);
  return found;
}

void Rs_ClumpRef::AddAllTo(Rs_ClumpRef* other) const {
  // Adding to itself would insert into the list being walked.
  if (!other || other == this) return;
  ForClumpMembers([other](RsHandle h) { other->AddResource(h); });
  for (RsHandle h : m_extras) other->AddResource(h);
}

void Rs_ClumpRef::Preload(int32_t level) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr) return;
  const RsPriority p = Rs_Clump::LevelPriority(level);
  ForClumpMembers([&](RsHandle h) { PreloadMember(*mgr, h, level, p); });
  for (uint32_t i = m_extras.Count(); i-- > 0;) PreloadMember(*mgr, m_extras[i], level, p);
}

// Like Preload, but leaves out the types SkippedByRequest names and hands the extras to the
// manager's Load.
void Rs_ClumpRef::Request(int32_t level) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr) return;
  const RsPriority p = Rs_Clump::LevelPriority(level);
  ForClumpMembers([&](RsHandle h) {
    if (RsHandleIsValid(h) && SkippedByRequest(mgr->GetDescriptorOf(RsHandleIndex(h)))) return;
    PreloadMember(*mgr, h, level, p);
  });
  for (uint32_t i = m_extras.Count(); i-- > 0;) {
    const RsHandle h = m_extras[i];
    if (!RsHandleIsValid(h) || !mgr->IsValidIndex(RsHandleIndex(h))) continue;
    const uint32_t index = RsHandleIndex(h);
    const Rs_Descriptor* d = mgr->GetDescriptorOf(index);
    if (!d || SkippedByRequest(d)) continue;
    const Rs_InstanceEntry* e = mgr->GetEntry(index);
    // The same test as in PreloadMember, repeated because this path does not go through it.
    if (e->Has(Rs_InstanceEntry::kRequested) &&
        (level == 0 || (level == 1 && !e->Has(Rs_InstanceEntry::kBackground))))
      continue;
    mgr->Load(index, d, p, false, false, false);
  }
}

void Rs_ClumpRef::LoadNow() {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr) return;
  // Queues every member first, so that reads are already under way while the loop below deals with
  // them one at a time.
  Preload(3);
  auto loadOne = [mgr](RsHandle h) {
    // Level -1 skips no requested instance, so a load queued a moment ago is raised to the
    // synchronous priority.
    PreloadMember(*mgr, h, -1, kRsPriority_Sync);
    if (!RsHandleIsValid(h) || !mgr->IsValidIndex(RsHandleIndex(h))) return;
    const uint32_t index = RsHandleIndex(h);
    const Rs_Descriptor* d = mgr->GetDescriptorOf(index);
    if (d && !mgr->GetEntry(index)->Loaded())
      mgr->Load(index, d, kRsPriority_Sync, false, true, false);
  };
  ForClumpMembers(loadOne);
  for (uint32_t i = m_extras.Count(); i-- > 0;) loadOne(m_extras[i]);
}

// Null and invalid handles are passed over, so a missing resource does not hold up the answer and
// a reference without members counts as loaded. Without a manager the answer is false.
bool Rs_ClumpRef::AllLoaded(uint32_t ignoredFlags) const {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr) return false;
  bool all = true;
  auto check = [&](RsHandle h) {
    if (!all || !RsHandleIsValid(h) || !mgr->IsValidIndex(RsHandleIndex(h))) return;
    const uint32_t index = RsHandleIndex(h);
    const Rs_Descriptor* d = mgr->GetDescriptorOf(index);
    // One matching flag is enough to leave the member out; zero leaves none out.
    if (ignoredFlags && d && (d->GetFlags() & ignoredFlags)) return;
    const Rs_InstanceEntry* e = mgr->GetEntry(index);
    // Data in memory is not enough: the instance must also be marked as requested.
    if (!e->Loaded() || !e->Has(Rs_InstanceEntry::kRequested)) all = false;
  };
  ForClumpMembers(check);
  for (RsHandle h : m_extras) check(h);
  return all;
}

bool Rs_ClumpRef::IsLoaded() const { return AllLoaded(kRsFlag_NotRequired); }
bool Rs_ClumpRef::IsFullyLoaded() const { return AllLoaded(0); }
