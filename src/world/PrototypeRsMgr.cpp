/*
 * Loads prototype text files into lists of prototypes and keeps one table of what has been read,
 * keyed by path and guarded by a mutex. LoadFile hands a path to the resource system when there is
 * one, which builds the list through LoadObject; otherwise it reads the loose file itself. Both
 * routes end in ParseList, and a Require met there comes back through RequireFile to LoadFile, so
 * loads nest. The table's lock is therefore released before parsing, and also before a list is
 * deleted. Permission to redefine travels through an atomic flag, because neither LoadObject nor
 * RequireFile has a parameter for it.
 */
#include "world/PrototypeRsMgr.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/FrameworkConfig.h"
#include "core/Log.h"
#include "core/LooseFile.h"
#include "core/Thread.h"
#include "platform/File.h"
#include "platform/Thread.h"
#include "reflect/PrototypeParser.h"
#include "reflect/RTTIPrototype.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "world/PrototypeCompiler.h"

namespace {

PrototypeRsMgr g_manager;
Rs_Descriptor g_descriptor("PrototypeResource", "prto",
                           "A .proto file containing multiple prototypes; NOT an individual "
                           "prototype",
                           sizeof(PrototypeFileList), kRsCat_Game,
                           kRsFlag_KeepExtension | kRsFlag_NoAssetCache, 1, 1, &g_manager);

// 64 MiB, 67108864 bytes: the limit for a file read directly, which also keeps its size within the
// 32-bit length ParseList takes.
constexpr size_t kMaxProtoFileSize = size_t(64) << 20;
// Parsing recurses through Requires and nested values.
constexpr uint32_t kLoadStackSize = 1u << 20;

// The files read so far, in load order. A file read directly is entered before it
// is parsed, so a "Require" cycle finds it being read and is answered at once; one
// read through the resource system is entered once loaded (its instance's queued
// state answers the cycle), and the resource system owns its list.
struct LoadedFile {
  // The key, compared exactly as spelled: two spellings of one file would be two entries.
  String path;
  PrototypeFileList* list = nullptr;  // null while being read
  // While this is set LoadFile answers true but IsLoaded still answers false, since there is no
  // list yet.
  bool loading = false;
  // Stays invalid for a file read directly; UnloadAll uses it to decide who deletes the list.
  uint32_t resource = Rs_InstanceMgr::kInvalidIndex;
};
// Built on first use. Callers hold FilesLock, and a reference to an element lasts only until the
// array grows or shrinks.
Array<LoadedFile>& Files() {
  static Array<LoadedFile> files(kMem_Prototype);
  return files;
}
// Lists may be deleted by whichever thread unloads resources.
platform::thread::Mutex& FilesLock() {
  static platform::thread::Mutex lock;
  return lock;
}

// The caller holds FilesLock; the index means nothing once the lock is released, since entries are
// removed as lists are unloaded.
int FindFile(const char* path) {
  Array<LoadedFile>& files = Files();
  for (uint32_t i = 0; i < files.Count(); ++i)
    if (std::strcmp(files[i].path.CStr(), path) == 0) return int(i);
  return -1;
}

int FindList(const PrototypeFileList* list) {
  Array<LoadedFile>& files = Files();
  for (uint32_t i = 0; i < files.Count(); ++i)
    if (files[i].list == list) return int(i);
  return -1;
}

// Read by LoadObject, which runs on whichever thread builds the resource.
std::atomic<bool> g_allowRedefinition{false};

// Loads one "PrototypeResource" instance, blocking; a file already being read
// (a Require cycle) counts as loaded.
bool LoadInstance(Rs_InstanceMgr* resources, uint32_t index, const char* path,
                  bool allowRedefinition) {
  if (resources->GetEntry(index)->Has(Rs_InstanceEntry::kQueued)) return true;
  // LoadObject and any nested RequireFile read the permission from here during the load; the
  // earlier value is put back for the file that required this one.
  const bool saved = g_allowRedefinition.exchange(allowRedefinition);
  void* object = resources->Load(index, &g_descriptor, kRsPriority_Sync, false, true, false);
  g_allowRedefinition.store(saved);
  if (!object) {
    LOG_ERROR(kLogCh_Rsrc, "prototype file '%s' could not be read", path);
    return false;
  }
  // Taken only after Load returns, because parsing can re-enter LoadFile, which takes the same
  // lock.
  platform::thread::LockGuard lock(FilesLock());
  // An instance that was loaded before gives back a list already in the table; a second entry
  // would make UnloadAll unload it twice.
  if (FindList(static_cast<PrototypeFileList*>(object)) < 0) {
    LoadedFile* entry = Files().AddDefault();
    entry->path = path;
    entry->list = static_cast<PrototypeFileList*>(object);
    entry->resource = index;
  }
  return true;
}

// Packs first, then a loose file of that name; false when neither holds it.
bool LoadThroughResources(Rs_InstanceMgr* resources, const char* path, bool allowRedefinition) {
  RsHandle handle = kRsNullHandle;
  {
    // The registry lock covers the lookup alone and is released before the blocking load.
    platform::thread::LockGuard lock(resources->RegistryLock());
    resources->LookupNameLocked(&g_descriptor, &handle, path);
  }
  if (!RsHandleIsValid(handle)) return false;
  return LoadInstance(resources, RsHandleIndex(handle), path, allowRedefinition);
}

bool EndsWithProto(const char* name) {
  const size_t length = std::strlen(name);
  // A shorter name would put the tail before the start of the string. ".proto" alone has exactly 6
  // characters and passes.
  if (length < 6) return false;
  const char* tail = name + length - 6;
  const char* want = ".proto";
  for (int i = 0; i < 6; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

// A data path a prototype file may name: relative, without "..".
bool IsSafeDataPath(const char* name) { return name && *name && IsNameUnderRoot(name); }

// Borrowed pointers for one ListDirectory call: `folder` is the path within the data tree, `real`
// the resolved one on disk.
struct WalkState {
  Array<String>* files;
  Array<String>* queue;
  const char* folder;
  const char* real;
};

void VisitEntry(void* user, const char* name, bool isFolder) {
  auto* walk = static_cast<WalkState*>(user);
  if (!isFolder && !EndsWithProto(name)) return;
  // Results keep the data-tree form, which is what LoadFile expects and what the table is keyed
  // by.
  const String path = String::Formatted("%s/%s", walk->folder, name);
  // Only real files and folders: a link could lead back up the tree or out of it.
  const String real = String::Formatted("%s/%s", walk->real, name);
  if (platform::file::IsSymbolicLink(real.CStr())) {
    LOG_WARN(kLogCh_Rsrc, "prototype files: symbolic link '%s' not followed", path.CStr());
    return;
  }
  (isFolder ? walk->queue : walk->files)->Add(path);
}

}  // namespace

Rs_Descriptor* PrototypeResourceDescriptor() { return &g_descriptor; }

void RegisterPrototypeResourceType() {
  // Makes a repeated call harmless: a descriptor that already has a type index is not registered
  // again.
  if (g_descriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Rs_Descriptor::Register(&g_descriptor, nullptr, nullptr, nullptr);
}

PrototypeRsMgr& PrototypeRsMgr::Instance() { return g_manager; }

void* PrototypeRsMgr::CreateObject(const Rs_Descriptor*) {
  return new (kMem_Prototype) PrototypeFileList(kMem_Prototype);
}

void PrototypeRsMgr::DeleteObject(const Rs_Descriptor*, void* object) {
  auto* list = static_cast<PrototypeFileList*>(object);
  {
    platform::thread::LockGuard lock(FilesLock());
    // Finding nothing is normal here: UnloadAll takes the entry out before it asks the resource
    // system to unload.
    const int at = FindList(list);
    if (at >= 0) Files().RemoveAt(uint32_t(at));
  }
  DeleteList(list);
}

void* PrototypeRsMgr::LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*, uint32_t*,
                                 MemFile* data, RsFile*) {
  // Missing or empty data gives an empty list, not null, because LoadInstance treats null as a
  // failed read.
  if (!data) return CreateObject(nullptr);
  const int64_t position = data->Tell();
  // Only what follows the current position is text: with 1000 bytes and the position at 24, 976
  // bytes are parsed.
  const int64_t size = data->GetSize() - position;
  if (size <= 0) return CreateObject(nullptr);
  return ParseList(reinterpret_cast<const char*>(data->Data() + position), uint32_t(size), nullptr,
                   g_allowRedefinition.load());
}

void PrototypeRsMgr::SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*,
                                void* object, uint32_t*, File*, File* main) {
  if (!object || !main) return;
  String text;
  WriteList(*static_cast<PrototypeFileList*>(object), text);
  main->Write(text.CStr(), uint32_t(text.Length()));
}

// Compiled records were built from the prototypes as they stood, so they are dropped and made
// again on next use.
bool PrototypeRsMgr::Reload(const Rs_Descriptor*, uint32_t) {
  DestroyCompiledPrototypes();
  return true;
}

PrototypeFileList* PrototypeRsMgr::ParseList(const char* text, uint32_t length,
                                             const char* fileName, bool allowRedefinition) {
  auto* list = new (kMem_Prototype) PrototypeFileList(kMem_Prototype);
  ParsePrototypeFile(length, *list, text, allowRedefinition, fileName, &RequireFile);
  // The list holds one reference on each prototype it names; DeleteList gives them back.
  for (RTTIPrototype* prototype : *list) prototype->AddRef();
  return list;
}

void PrototypeRsMgr::DeleteList(PrototypeFileList* list) {
  if (!list) return;
  for (RTTIPrototype* prototype : *list) {
    // A redefined prototype is listed by two files; only the first release
    // withdraws it.
    const Name name = prototype->GetClassName();
    if (prototype->ClassRecord() && RTTIPrototype::Find(name) == prototype)
      RTTIPrototype::Unregister(prototype);
  }
  // A separate pass, so every name is withdrawn while the list still holds all its prototypes.
  for (RTTIPrototype* prototype : *list) prototype->Release();
  delete list;
}

// Appends to `out` without clearing it. Only the parent's name is written, so its definition has
// to come from elsewhere when the text is read back.
void PrototypeRsMgr::WriteList(const PrototypeFileList& list, String& out) {
  String body;
  for (const RTTIPrototype* prototype : list) {
    out.Append(String::Formatted("Prototype %s ", prototype->GetClassName().CStr()));
    if (prototype->Parent())
      out.Append(String::Formatted(" : %s", prototype->Parent()->GetClassName().CStr()));
    prototype->GetBodyText(body);
    out.Append(body);
    out += "\n";
  }
}

bool PrototypeRsMgr::IsLoaded(const char* path) {
  platform::thread::LockGuard lock(FilesLock());
  const int at = FindFile(path);
  return at >= 0 && Files()[uint32_t(at)].list != nullptr;
}

bool PrototypeRsMgr::LoadFile(const char* path, bool allowRedefinition) {
  {
    platform::thread::LockGuard lock(FilesLock());
    const int at = FindFile(path);
    if (at >= 0) {
      const LoadedFile& file = Files()[uint32_t(at)];
      // A known file is never parsed again, so `allowRedefinition` has no effect on it.
      return file.loading || file.list;
    }
  }
  if (Rs_InstanceMgr* resources = Rs_InstanceMgr::Get())
    return LoadThroughResources(resources, path, allowRedefinition);
  // Without a resource system (tools, early start-up) the loose file is read here.
  FrameworkPath full;
  LooseFileBytes bytes;
  // A path that does not resolve fails without a log line, as does a missing file below;
  // LoadAllPrototypes tries optional files this way.
  if (!ResolveUnderReadRoot(full, path)) return false;
  const LooseFileBytes::Result read = bytes.Read(full, kMaxProtoFileSize, kMem_Prototype);
  if (read != LooseFileBytes::kOk) {
    if (platform::file::Exists(full))
      LOG_ERROR(kLogCh_Rsrc, "prototype file '%s' could not be read", path);
    return false;
  }
  {
    platform::thread::LockGuard lock(FilesLock());
    LoadedFile* entry = Files().AddDefault();
    entry->path = path;
    entry->loading = true;
  }
  // ParseList gets the permission as an argument; the flag is set for the files this one requires.
  const bool saved = g_allowRedefinition.exchange(allowRedefinition);
  PrototypeFileList* list =
      ParseList(bytes.Data(), uint32_t(bytes.Size()), path, allowRedefinition);
  g_allowRedefinition.store(saved);
  // The parse may have loaded other files: the entry is found again.
  platform::thread::LockGuard lock(FilesLock());
  LoadedFile& done = Files()[uint32_t(FindFile(path))];
  done.list = list;
  done.loading = false;
  return true;
}

// The callback the parser is given for Require. Names are relative to the data folder:
// "Weapons/Gun.proto" becomes "Data/Weapons/Gun.proto".
bool PrototypeRsMgr::RequireFile(const char* name) {
  if (!IsSafeDataPath(name)) {
    LOG_ERROR(kLogCh_Rsrc, "Require of '%s' refused: not a relative path in the data tree",
              name ? name : "");
    return false;
  }
  char path[kMaxRequirePath + 1];
  const int length = snprintf(path, sizeof path, "Data/%s", name);
  // snprintf returns the length the whole path needs, so a larger value means it was cut. A path
  // of exactly kMaxRequirePath characters fits, the extra byte being the terminator.
  if (length < 0 || uint32_t(length) > kMaxRequirePath) {
    LOG_ERROR(kLogCh_Rsrc, "Require of '%.64s...' refused: name too long", name);
    return false;
  }
  return LoadFile(path, g_allowRedefinition.load());
}

void PrototypeRsMgr::FindPrototypeFiles(Array<String>& out) {
  Array<String> queue(kMem_Prototype);
  queue.Add(String("Data/Prototypes"));
  // Breadth first, by index, because VisitEntry adds subfolders to the queue while it is being
  // walked.
  for (uint32_t next = 0; next < queue.Count(); ++next) {
    // A copy: the queue may move its storage during the listing, and `walk.folder` points into
    // this string.
    const String folder = queue[next];
    FrameworkPath real;
    if (!ResolveUnderReadRoot(real, folder.CStr())) continue;
    WalkState walk{&out, &queue, folder.CStr(), real};
    // The root is the entry at 0, and its absence is not reported; only folders found on the way
    // are.
    if (!platform::file::ListDirectory(real, nullptr, true, &VisitEntry, &walk) && next > 0)
      LOG_WARN(kLogCh_Rsrc, "prototype files: folder '%s' could not be listed", folder.CStr());
  }
}

void PrototypeRsMgr::LoadAllPrototypes() {
  // When this file loads, it decides what else is read: the folder is not searched, and
  // Update.proto, if present, may redefine what came before.
  if (LoadFile("Data/All.proto")) {
    LoadFile("Data/Update.proto", true);
    return;
  }
  // Files the resource system knows already (those of the mounted packs) come
  // before the folder's.
  if (Rs_InstanceMgr* resources = Rs_InstanceMgr::Get()) {
    Array<RsHandle> known(kMem_Prototype);
    resources->ListHandles(&known, &g_descriptor);
    for (const RsHandle handle : known) {
      const uint32_t index = RsHandleIndex(handle);
      const char* name = resources->GetInstanceName(index);
      // An instance without a name is entered under a made-up one, such as "prototype file 12" for
      // index 12.
      const String path = name ? String(name) : String::Formatted("prototype file %u", index);
      {
        platform::thread::LockGuard lock(FilesLock());
        if (FindFile(path.CStr()) >= 0) continue;
      }
      LoadInstance(resources, index, path.CStr(), false);
    }
  }
  Array<String> files(kMem_Prototype);
  FindPrototypeFiles(files);
  // Files already entered, by a pack or a Require, return at once here.
  for (const String& file : files) LoadFile(file.CStr());
}

void PrototypeRsMgr::ForEachLoaded(void (*visit)(RTTIPrototype* prototype, void* user),
                                   void* user) {
  // Held during the visits, so `visit` must not load or unload files. A prototype listed by two
  // files is visited twice.
  platform::thread::LockGuard lock(FilesLock());
  for (const LoadedFile& file : Files())
    if (file.list)
      for (RTTIPrototype* prototype : *file.list) visit(prototype, user);
}

void PrototypeRsMgr::UnloadAll() {
  DestroyCompiledPrototypes();
  for (;;) {
    LoadedFile last;
    {
      platform::thread::LockGuard lock(FilesLock());
      Array<LoadedFile>& files = Files();
      if (files.IsEmpty()) {
        // The static array lives until the program ends, so its storage is given back explicitly.
        files.Free();
        return;
      }
      // The entry is copied and removed under the lock, then unloaded without it, because
      // DeleteObject takes the same lock.
      last = files.Last();
      files.RemoveAt(files.Count() - 1);
    }
    Rs_InstanceMgr* resources = Rs_InstanceMgr::Get();
    // The resource system deletes what it loaded, through DeleteObject.
    if (last.resource != Rs_InstanceMgr::kInvalidIndex && resources) {
      if (!resources->UnloadInstance(last.resource, &g_descriptor, false, false, false))
        LOG_WARN(kLogCh_Rsrc, "prototype file '%s' stays loaded: its resource is held",
                 last.path.CStr());
    } else {
      // Also reached for a file that came from the resource system when that system no longer
      // exists.
      DeleteList(last.list);
    }
  }
}

void PrototypeRsMgr::DestroyCompiledPrototypes() { DestroyCompiledPrototypeCache(); }

Thread* PrototypeRsMgr::StartLoadThread() {
  auto* thread = new (kMem_Prototype) Thread(
      [](Thread*, void*) {
        LoadAllPrototypes();
        return 0;
      },
      nullptr, "Prototype Init", kLoadStackSize);
  // Without a thread the load runs on the caller and null is returned, which JoinLoadThread
  // accepts, so callers need not tell the cases apart.
  if (!thread->IsCreated()) {
    delete thread;
    LoadAllPrototypes();
    return nullptr;
  }
  thread->Resume();
  return thread;
}

void PrototypeRsMgr::JoinLoadThread(Thread* thread) {
  if (!thread) return;
  thread->SetPriority(5);
  // Waits in steps of 1000 for as long as -1 comes back, with no overall limit; the thread object
  // is deleted only after that.
  while (thread->Wait(1000) == -1) {
  }
  delete thread;
}
