/*
 * Decides which packs get mounted, and in what order, and swaps the localised pack when the
 * language changes. Start-up runs through Rs_MountPacks, which collects and sorts the pack folder
 * and hands each path on to be opened and have its names registered; the switches must be set by
 * then. Mount order matters because the first file to register a name keeps it. A language swap
 * keeps the mounted pack object and its index range, and requeues reads around the exchange of
 * contents.
 */
#include "resources/Rs_Mount.h"

#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "core/Sort.h"
#include "core/String.h"
#include "platform/File.h"
#include "resources/File.h"
#include "resources/RsManager.h"
#include "resources/RsPackFile.h"
#include "resources/Rs_CacheMgr.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/Rs_System.h"

namespace {

Rs_Switches g_switches;
String g_patchDirectory;

constexpr RsPriority kRelocalisePriority = kRsPriority_Relocalise;

struct PackRecord {
  String path;
  int32_t sortId;
};

// A null on either side never matches, so a file without a path cannot count as a duplicate.
bool SamePath(const char* a, const char* b) {
  return a && b && File::PathPrefixEquals(a, b, 0x7FFFFFFF);
}

bool IsMounted(Rs_InstanceMgr& mgr, const char* resolved) {
  platform::thread::LockGuard lock(mgr.RegistryLock());
  for (uint32_t i = 0; i < mgr.GetMountedFileCount(); ++i)
    if (SamePath(mgr.GetMountedFile(i)->GetPath(), resolved)) return true;
  return false;
}

// Opens, checks, registers and names a pack (the pack resolves the path itself).
RsPackFile* MountPath(const char* path, int32_t language) {
  RsPackFile* pack = RsPackFile::Open(path);
  // On either failure the pack is still owned here and is destroyed; the caller sees only null.
  if (!pack->IsValid() || !pack->EnsureRegistered()) {
    delete pack;
    return nullptr;
  }
  // Registered files belong to the instance table from here on.
  Rs_RegisterFileNames(language, pack);
  return pack;
}

}  // namespace

void Rs_SetSwitches(const Rs_Switches& switches) {
  g_switches = switches;
  if (!g_switches.useIntermediateData && !g_switches.useMungedData && !g_switches.usePackfiles)
    g_switches.useMungedData = true;
}

const Rs_Switches& Rs_GetSwitches() { return g_switches; }

void Rs_SetWarnOnForbiddenPackfiles(bool warn) { g_switches.warnOnForbiddenPackfiles = warn; }

void Rs_CopySwitches(Rs_SwitchLookup lookup, void* user) {
  // The lookups fill a copy, so the rule in Rs_SetSwitches runs once, after all ten keys are read,
  // and does not depend on their order.
  Rs_Switches s = g_switches;
  struct Key {
    const char* name;
    bool Rs_Switches::*field;
  };
  static const Key kKeys[] = {
      {"UsePackfiles", &Rs_Switches::usePackfiles},
      {"DiscardAssetNames", &Rs_Switches::discardAssetNames},
      {"WarnOnForbiddenPackfiles", &Rs_Switches::warnOnForbiddenPackfiles},
      {"UseHdCache", &Rs_Switches::useHdCache},
      {"UseMungedData", &Rs_Switches::useMungedData},
      {"UseIntermediateData", &Rs_Switches::useIntermediateData},
      {"primeClumps", &Rs_Switches::primeClumps},
      {"UseElevatorIo", &Rs_Switches::useElevatorIo},
      {"UseInstall", &Rs_Switches::useInstall},
      {"demoMode", &Rs_Switches::demoMode},
  };
  for (const Key& k : kKeys) s.*k.field = lookup(k.name, s.*k.field, user);
  Rs_SetSwitches(s);
}

void Rs_SetPatchDirectory(const char* folder) { g_patchDirectory.Assign(folder ? folder : ""); }

bool Rs_IsLocalizedPath(const char* path) {
  if (!path) return false;
  static const char kNeedle[] = "/loc_";
  // Tries the needle at each position: "Packs\Loc_frFR.~p" matches at index 5, while a bare
  // "loc_frFR" has no leading slash and does not match.
  for (const char* p = path; *p; ++p) {
    size_t i = 0;
    for (; kNeedle[i]; ++i) {
      char c = p[i];
      // The path ended inside a partial match. Later starts have even fewer characters left, so
      // none of them can match.
      if (!c) return false;
      if (c == '\\') c = '/';
      else if (c >= 'A' && c <= 'Z') c = char(c + 32);
      if (c != kNeedle[i]) break;
    }
    if (!kNeedle[i]) return true;
  }
  return false;
}

RsPackFile* Rs_MountPack(const char* path, bool allowLocalized, int32_t language) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr || !path) return nullptr;
  if (!allowLocalized && Rs_IsLocalizedPath(path)) return nullptr;
  char resolved[4096];
  // The resolved form serves the duplicate check, since mounted files are compared by their full
  // path. A path that does not resolve mounts nothing.
  if (!File::ResolvePath(path, resolved, sizeof resolved, File::kRoot_Read)) return nullptr;
  if (IsMounted(*mgr, resolved)) return nullptr;
  return MountPath(path, language);
}

RsPackFile* Rs_RegisterPackFile(const char* path) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr || !path) return nullptr;
  // Held across both the duplicate check and the mount, so they act as one step. Rs_MountPack
  // takes the same lock again further down, so the lock has to be re-entrant.
  platform::thread::LockGuard lock(mgr->RegistryLock());
  return Rs_MountPack(path, true, 0);
}

void Rs_MountPacks() {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr) return;
  if (g_switches.usePackfiles) {
    const char* folder = Rs_GetDataFolder(kRsFolder_Packs);
    Array<String> names{kMem_RsrcSystem};
    File::ListDirectoryUnderRoot(folder, File::kRoot_Read, &names, nullptr, false);
    Array<PackRecord> records{kMem_RsrcSystem};
    for (const String& name : names) {
      const uint32_t n = name.Length();
      // Keeps names ending in "~p"; the length test comes first because n - 2 would wrap round for
      // shorter names.
      if (n < 2 || name.CStr()[n - 2] != '~' || name.CStr()[n - 1] != 'p') continue;
      PackRecord r;
      r.path.Format("%s/%s", folder, name.CStr());
      // Opened just to read the sort id. A file that cannot be opened is left out of the mount
      // list.
      File* f = File::Open(r.path.CStr(), File::kRoot_Read, File::kOpen_Read);
      if (!f) continue;
      r.sortId = f->GetSortId();
      delete f;
      records.Add(r);
    }
    // Files keep no place on their medium (every sort id is the same), so the
    // file name decides, in byte order: the same pack wins on every machine.
    StableSort(records.Data(), records.Count(), [](const PackRecord& a, const PackRecord& b) {
      if (a.sortId != b.sortId) return a.sortId < b.sortId;
      return strcmp(a.path.CStr(), b.path.CStr()) < 0;
    });

    // The patch pack goes first because Rs_RegisterFileNames disables a later file's entry when
    // its name is already taken, so patched entries win over those of the packs below.
    if (!g_patchDirectory.IsEmpty()) {
      String patch;
      patch.Format("%s/Patch.~p", g_patchDirectory.CStr());
      char resolved[4096];
      if (File::ResolvePath(patch.CStr(), resolved, sizeof resolved, File::kRoot_Absolute) &&
          platform::file::Exists(resolved) && !Rs_IsLocalizedPath(resolved) &&
          !IsMounted(*mgr, resolved))
        MountPath(resolved, 0);
    }
    for (const PackRecord& r : records) {
      // Localised packs of every language may lie in this folder; one of them at most is mounted,
      // by the call after the loop.
      if (Rs_IsLocalizedPath(r.path.CStr())) continue;
      Rs_MountPack(r.path.CStr(), false, 0);
    }
    Rs_LoadLocalizedPack(0);
  }
  Rs_CacheMgr* cache = mgr->GetCacheMgr();
  if (g_switches.useHdCache && cache->IsEnabled()) cache->StartInit();
}

void Rs_LoadLocalizedPack(int32_t language) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (!mgr) return;
  const char* folder = Rs_GetDataFolder(kRsFolder_Packs);
  char name[64];
  char resolved[4096];
  snprintf(name, sizeof name, "%s/Loc_%s.~p", folder, Rs_LanguageCode(language));
  // When the language has no pack, name is rewritten to the language 0 one. The code below opens
  // name, so it must always be the path that resolved.
  if (!File::ResolvePath(name, resolved, sizeof resolved, File::kRoot_Read)) {
    snprintf(name, sizeof name, "%s/Loc_%s.~p", folder, Rs_LanguageCode(0));
    if (!File::ResolvePath(name, resolved, sizeof resolved, File::kRoot_Read)) return;
  }

  RsPackFile* mounted = nullptr;
  {
    platform::thread::LockGuard lock(mgr->RegistryLock());
    for (uint32_t i = mgr->GetMountedFileCount(); i-- > 0;) {
      RsFile* f = mgr->GetMountedFile(i);
      if (Rs_IsLocalizedPath(f->GetPath())) {
        mounted = static_cast<RsPackFile*>(f);
        break;
      }
    }
  }
  if (!mounted) {
    // Named for the language it opens with, so its aliases exist from the start.
    if (RsPackFile* pack = Rs_MountPack(name, true, language)) pack->SetCacheable(false);
    return;
  }
  // The wanted pack is already in place, as when two languages both fall back to the same file.
  if (SamePath(mounted->GetPath(), resolved)) return;
  RsPackFile* fresh = RsPackFile::Open(name);
  if (!fresh->IsValid()) {
    delete fresh;
    return;
  }
  Rs_IoMgr* io = mgr->GetIoMgr();
  // The swap works on this index range: base 1200 and count 3 cover entries 1200 to 1202. Handles
  // hold such indices, so they stay usable across it.
  const uint32_t base = mounted->GetBaseIndex();
  const int32_t count = mounted->GetResourceCount();
  // Reads queued against the old data are taken back before the swap (their queue
  // keys still match) and asked again afterwards at the priority they had; a read
  // that cannot be taken back takes its range again when it reaches the file.
  struct Withdrawn {
    uint32_t index;
    int32_t priority;
  };
  Array<Withdrawn> withdrawn(kMem_RsrcSystem);
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t k = base + uint32_t(i);
    Rs_InstanceEntry* e = mgr->GetEntry(k);
    platform::thread::LockGuard lock(mgr->TableLock());
    int32_t priority = 0;
    // Only a request that Cancel really took back is recorded; the others stay marked as queued
    // and are not asked for twice.
    if (!e->Has(Rs_InstanceEntry::kQueued) || !io->Cancel(k, &priority)) continue;
    // The mark has to go, or submit would take the entry for one still queued and return without a
    // request.
    mgr->ClearQueuedLocked(*e);
    withdrawn.Add(Withdrawn{k, priority});
  }
  bool adopted = false;
  {
    platform::thread::LockGuard lock(mgr->RegistryLock());
    adopted = RsPackFile::AdoptLocalized(mounted, &fresh);
  }
  delete fresh;
  // Builds the request and marks the entry under one hold of the table lock, then hands it to the
  // queue after the lock is released. The state is tested again inside because another thread may
  // have queued the entry meanwhile.
  auto submit = [&](uint32_t k, const Rs_Descriptor* d, RsPriority priority) {
    IOR_Asset* request = nullptr;
    {
      platform::thread::LockGuard lock(mgr->TableLock());
      Rs_InstanceEntry* e = mgr->GetEntry(k);
      if (e->Has(Rs_InstanceEntry::kQueued) || e->FileSlot() == 0 || mounted->CannotLoad()) return;
      request = mgr->MakeAssetRequest(k, d, priority, mounted);
      mgr->MarkQueuedLocked(*e, priority);
    }
    io->Submit(request, false, false);
  };
  // Runs whether or not the swap was adopted, since these reads were taken out of the queue either
  // way and would otherwise be lost.
  for (const Withdrawn& w : withdrawn) {
    if (const Rs_Descriptor* d = mgr->GetDescriptorOf(w.index))
      submit(w.index, d, RsPriority(w.priority));
  }
  if (!adopted) return;

  // Loaded, requested instances are read again from the new language's data.
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t k = base + uint32_t(i);
    Rs_InstanceEntry* e = mgr->GetEntry(k);
    if (!e->Loaded() || !e->Has(Rs_InstanceEntry::kRequested)) continue;
    const Rs_Descriptor* d = mgr->GetDescriptorOf(k);
    if (!d) continue;
    // The descriptor remembers that its manager is ready, so the manager is asked only until it
    // first says yes. Types whose manager is not ready are skipped.
    if (!d->IsManagerReady()) {
      if (!d->GetManager() || !d->GetManager()->IsReady()) continue;
      const_cast<Rs_Descriptor*>(d)->SetManagerReady();
    }
    {
      platform::thread::LockGuard lock(mgr->TableLock());
      if (e->FileSlot() == 0) continue;
      // An instance that somebody holds keeps its present data unless its type allows reloading
      // while held.
      if (!(d->GetFlags() & kRsFlag_ReloadWhileHeld) && e->Holders() != 0) continue;
      const uint32_t st = e->state.load(std::memory_order_relaxed);
      e->state.store(st | Rs_InstanceEntry::kRequested, std::memory_order_release);
      if (e->Has(Rs_InstanceEntry::kQueued)) {
        // Already asked for against the new data: moved up, never down.
        if (io->Reprioritize(k, kRelocalisePriority) && e->Has(Rs_InstanceEntry::kBackground)) {
          // Clearing and marking again records the raised priority in the entry, to agree with the
          // one the queue now uses.
          mgr->ClearQueuedLocked(*e);
          mgr->MarkQueuedLocked(*e, kRelocalisePriority);
        }
        continue;
      }
    }
    // Called after the block above has released the table lock, because submit takes that lock
    // itself.
    submit(k, d, kRelocalisePriority);
  }
}
