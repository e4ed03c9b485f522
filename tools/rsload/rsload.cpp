// rsload (--read-root DIR | --packs DIR) [--elevator] [--background] [--munged]
//        [--cache CDIR [--reload]] [--lang CODE,CODE...] [--hold Type:name]
//        [--clump NAME --level N] Type:name...
// Loads each named resource through the IO threads while running the game's
// per-frame pump, then prints per resource its size and MD5 (Blob, Bytes), its
// object (DemoRecord) or its text, the IO device that read it, the file it came
// from and the thread that built it.
// Types: Blob; Text (built by the pump), ThreadText (on the "Resource Thread"),
// OwnedText (on its owner thread, "Owner"); Bytes (unloads when unreferenced, so the
// asset cache keeps it); DemoRecord (a reflected demo type, printed as its text);
// NavigationSystemGraph (a level's waypoint graph, text or stored form, printed as
// its counts).
// --packs mounts the packs of DIR/Win/Packs (DIR becomes the read root) and lists
// them in mount order with their disabled instances.
// --munged opens names no loose file holds as munged assets ("Win/Munged" under
// DIR, or the source itself for an absolute name). --cache enables the hard-disk
// asset cache under the given folder; --reload then unloads everything and loads it
// again, printing a second round. --lang switches to each language in turn: the
// localised pack's aliases after the first, then per swap the instances read
// again and what the resources hold afterwards. --hold keeps a holder on a
// resource across the swaps. --clump reads "Data/Main.Clumps", activates the
// named clump, preloads it at the level and reports IsLoaded and IsFullyLoaded.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ToolCli.h"
#include "core/FrameworkConfig.h"
#include "core/Thread.h"
#include "nav/NavigationSystemGraph.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Blob.h"
#include "resources/File.h"
#include "resources/Md5Context.h"
#include "resources/MemFile.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/RsPackFile.h"
#include "resources/RsRef.h"
#include "resources/Rs_CacheMgr.h"
#include "resources/Rs_Clump.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_Elevator.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/Rs_Mount.h"
#include "resources/Rs_System.h"
#include "resources/demo/RsDemoTypes.h"

namespace {

// Which thread built each object.
std::mutex g_builtLock;
std::unordered_map<const void*, std::string> g_builtOn;

void NoteBuilt(const void* object) {
  if (!object) return;
  std::lock_guard<std::mutex> lock(g_builtLock);
  g_builtOn[object] = platform::thread::CurrentName();
}

std::string BuiltOn(const void* object) {
  std::lock_guard<std::mutex> lock(g_builtLock);
  auto it = g_builtOn.find(object);
  return it == g_builtOn.end() ? "?" : it->second;
}

// The blob manager, noting the building thread.
class NotingBlobManager : public BlobRsManager {
 public:
  void* LoadObject(RsCacheHelper* cache, const Rs_Descriptor* d, const uint32_t* info,
                   uint32_t* value, MemFile* data, RsFile* source) override {
    void* object = BlobRsManager::LoadObject(cache, d, info, value, data, source);
    NoteBuilt(object);
    return object;
  }
};

// Text objects: the bytes of the file.
class TextManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor*) override { return new std::string; }
  void DeleteObject(const Rs_Descriptor*, void* object) override {
    delete static_cast<std::string*>(object);
  }
  void* LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*, uint32_t*, MemFile* data,
                   RsFile*) override {
    auto* text = new std::string;
    if (data) text->assign(reinterpret_cast<const char*>(data->Data()), size_t(data->GetSize()));
    NoteBuilt(text);
    return text;
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void*, uint32_t*,
                  File*, File*) override {}
};

NotingBlobManager g_blobManager;
TextManager g_textManager;
Rs_Descriptor g_blob("Blob", "", "Arbitrary bytes", sizeof(Blob), kRsCat_Game,
                     kRsFlag_ManagerBuffers | kRsFlag_KeepExtension, 1, 1, &g_blobManager);
Rs_Descriptor g_text("Text", "", "Text built by the pump", 16, kRsCat_Game, kRsFlag_KeepExtension,
                     0, 0, &g_textManager);
Rs_Descriptor g_threadText("ThreadText", "", "Text built on the resource thread", 16, kRsCat_Game,
                           kRsFlag_KeepExtension | kRsFlag_ResourceThread, 0, 0, &g_textManager);
Rs_Descriptor g_ownedText("OwnedText", "", "Text built on its owner thread", 16, kRsCat_Game,
                          kRsFlag_KeepExtension | kRsFlag_OwnerThread, 0, 0, &g_textManager);
Rs_Descriptor g_bytes("Bytes", "", "Bytes that unload when unreferenced", 16, kRsCat_Game,
                      kRsFlag_KeepExtension | kRsFlag_UnloadUnreferenced, 0, 0, &g_textManager);

// Types by the names the command line uses (the demo set has a Blob of its own).
Rs_Descriptor* FindType(const std::string& name) {
  for (Rs_Descriptor* d : {&g_blob, &g_text, &g_threadText, &g_ownedText, &g_bytes})
    if (name == d->GetName()) return d;
  if (name == "DemoRecord") return RegisterRsDemoTypes().record;
  if (name == "NavigationSystemGraph") return NavigationSystemGraphDescriptor();
  return nullptr;
}

std::string Md5Hex(const void* data, uint32_t size) {
  Md5Context md5;
  md5.Init();
  md5.Update(data, size);
  uint8_t digest[16];
  md5.Final(digest);
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

const char* const kDeviceNames[2] = {"IO (DVD)", "IO (HD)"};

struct OwnerState {
  Rs_InstanceMgr* instances;
  platform::thread::Semaphore work{0, 0x7FFFFFFF};
  std::atomic<bool> stop{false};
};

int OwnerMain(Thread*, void* user) {
  auto* s = static_cast<OwnerState*>(user);
  Rs_Descriptor::SetOwnerThread(&g_ownedText, platform::thread::CurrentId(), &s->work);
  while (!s->stop.load()) {
    s->instances->ServiceOwnerThread(&g_ownedText, 4, 4, false, -1);
    s->work.Wait(5);
  }
  s->instances->ServiceOwnerThread(&g_ownedText, 0x7FFFFFFF, 0x7FFFFFFF, false, -1);
  Rs_Descriptor::SetOwnerThread(&g_ownedText, Rs_Descriptor::kNoOwner, nullptr);
  return 0;
}

const char kUsage[] =
    "Usage: rsload (--read-root DIR | --packs DIR) [--elevator] [--background] [--munged]\n"
    "              [--cache CDIR [--reload]] [--lang CODE,CODE...] [--hold Type:name]\n"
    "              [--clump NAME --level N] Type:name...\n"
    "Loads resources by name through the IO threads and the frame pump and prints each\n"
    "one's size and MD5 or text, the device and file that read it and the thread that\n"
    "built it. Types: Blob, Text, ThreadText, OwnedText, Bytes, DemoRecord,\n"
    "NavigationSystemGraph.\n"
    "  --read-root DIR    loose files under DIR\n"
    "  --packs DIR        mounts the packs of DIR/Win/Packs first and lists them\n"
    "  --elevator         the elevator IO order\n"
    "  --background       loads at background priority\n"
    "  --munged           also opens munged files under DIR/Win/Munged\n"
    "  --cache CDIR       keeps copies in the hard-disk asset cache under CDIR\n"
    "  --reload           loads everything a second time (with --cache)\n"
    "  --lang A,B         switches language in turn\n"
    "  --hold Type:name   holds a resource across the language swaps\n"
    "  --clump NAME --level N   preloads a clump of DIR/Data/Main.Clumps (level 0 to 3)\n"
    "Example: rsload --read-root data Blob:Data/Config/boot.lua\n";

int Usage() { return tool::BadUsage(); }

struct Wanted {
  std::string request;
  Rs_Descriptor* type = nullptr;
  RsHandle handle = kRsNullHandle;
  bool hold = false;      // asked for with --hold
  bool acquired = false;  // holding it now
  int device = 0;         // where the last round sent its read
};

int32_t LanguageIndex(const std::string& code) {
  for (int32_t i = 0; i < 6; ++i)
    if (code == Rs_LanguageCode(i)) return i;
  return -1;
}

// The game's per-frame service until nothing is queued. While foreground reads
// are queued the frames run as the game's loading mode does, waiting for them all
// instead of building one a frame and sleeping between frames; background reads
// then trickle in one a frame as during play.
void Pump(Rs_InstanceMgr* instances) {
  while (instances->GetQueuedReadCount() > 0) {
    instances->GetCacheMgr()->AddUse();
    instances->AdvanceFrame();
    instances->ProcessCompleted(false, 1, -1);
    if (instances->GetQueuedReadCount() > instances->GetBackgroundReadCount()) {
      instances->WaitForAllPending(false);
    } else {
      instances->ServiceOwnerThread(nullptr, 1, 2, false, -1);
      platform::time::SleepMs(1);
    }
  }
}

// One line for a resource: "not loaded", "unknown type" or what it holds, the
// device that read it (`device` < 0: the device of its file) and where it came from.
std::string Describe(Rs_InstanceMgr* instances, const Wanted& w, int device) {
  const void* object = nullptr;
  if (RsHandleIsValid(w.handle)) object = instances->GetEntry(RsHandleIndex(w.handle))->Loaded();
  if (!w.type) return "unknown type";
  if (!object) return "not loaded";
  RsFile* file = rs_ref::GetFile(w.handle);
  if (device < 0) device = file && file->GetDevice() == 1 ? 1 : 0;
  const char* by = kDeviceNames[device];
  const char* from = file && file->GetPath() ? File::FileName(file->GetPath()) : "?";
  std::string line;
  char buffer[512];
  if (w.type == &g_blob) {
    const auto* blob = static_cast<const Blob*>(object);
    snprintf(buffer, sizeof buffer, "size %u md5 %s", blob->size,
             Md5Hex(blob->data, blob->size).c_str());
    line = buffer;
  } else if (w.type == &g_bytes) {
    const auto* text = static_cast<const std::string*>(object);
    snprintf(buffer, sizeof buffer, "size %zu md5 %s", text->size(),
             Md5Hex(text->data(), uint32_t(text->size())).c_str());
    line = buffer;
  } else if (w.type == RegisterRsDemoTypes().record) {
    TextOutputDataStream* stream = TextOutputDataStream::Create();
    w.type->GetWriteFn()(object, *stream);
    line = std::string("object ") + stream->GetText().CStr();
    delete stream;
  } else if (w.type == NavigationSystemGraphDescriptor()) {
    const auto* graph = static_cast<const NavigationSystemGraph*>(object);
    snprintf(buffer, sizeof buffer, "lines %u points %u junctions %u stride %u",
             graph->m_polylines.Count(), graph->WaypointCount(), graph->CountJunctions(),
             graph->LineStride());
    line = buffer;
  } else {
    line = "text \"" + *static_cast<const std::string*>(object) + "\"";
  }
  line += std::string(" read by ") + by + " from " + from;
  if (w.type != RegisterRsDemoTypes().record && w.type != NavigationSystemGraphDescriptor())
    line += " built on " + BuiltOn(object);
  return line;
}

// Asks for every wanted resource (each keeps a reference until ReleaseAll), serves
// the per-frame pump until nothing is queued, takes the holders and prints what
// came back, each line led by `label`; 1 when anything failed.
int LoadRound(Rs_InstanceMgr* instances, std::vector<Wanted>& wanted, bool background,
              const char* label) {
  Rs_CacheMgr* cache = instances->GetCacheMgr();
  for (Wanted& w : wanted) {
    w.device = 0;
    if (w.type && !RsHandleIsValid(w.handle))
      rs_ref::FromName(&w.handle, w.request.c_str() + w.request.find(':') + 1, w.type);
    if (!RsHandleIsValid(w.handle)) continue;
    rs_ref::AddRef(w.handle);
    // The scheduler sends entries of the finished cache files to the hard disk.
    RsFile* file = rs_ref::GetFile(w.handle);
    w.device = cache->Lookup(RsHandleIndex(w.handle)) == Rs_CacheMgr::kCached ? 1
               : file && file->GetDevice() == 1                               ? 1
                                                                              : 0;
    instances->Load(RsHandleIndex(w.handle), w.type, background ? kRsPriority_Background : 500,
                    false, false, false);
  }
  Pump(instances);
  for (Wanted& w : wanted)
    if (w.hold && RsHandleIsValid(w.handle))
      w.acquired = instances->TryAcquire(RsHandleIndex(w.handle)) != nullptr;

  int status = 0;
  for (const Wanted& w : wanted) {
    const std::string line = Describe(instances, w, w.device);
    printf("%s%s: %s%s\n", label, w.request.c_str(), line.c_str(), w.acquired ? " (held)" : "");
    if (!w.type || line == "not loaded") status = 1;
    if (w.type && line == "not loaded") {
      const char* why = RsHandleIsValid(w.handle)
                            ? instances->NotLoadedReason(RsHandleIndex(w.handle), w.type)
                            : "no file of that name under the read roots";
      tool::Fail("%s: not loaded: %s", w.request.c_str(), why ? why : "unloaded again");
    }
  }
  return status;
}

// Lets go of every holder and reference the rounds took.
void ReleaseAll(Rs_InstanceMgr* instances, std::vector<Wanted>& wanted) {
  for (Wanted& w : wanted) {
    if (w.acquired) instances->Release(RsHandleIndex(w.handle), w.type);
    w.acquired = false;
    rs_ref::RemoveRef(w.handle);
  }
}

RsPackFile* LocalisedPack(Rs_InstanceMgr* instances) {
  for (uint32_t i = instances->GetMountedFileCount(); i-- > 0;)
    if (Rs_IsLocalizedPath(instances->GetMountedFile(i)->GetPath()))
      return static_cast<RsPackFile*>(instances->GetMountedFile(i));
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("rsload", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  InitMainThread();
  const char* root = nullptr;
  const char* packs = nullptr;
  const char* cacheDir = nullptr;
  bool elevator = false;
  bool background = false;
  bool munged = false;
  bool reload = false;
  std::vector<std::string> languages;
  std::vector<std::string> requests;
  std::vector<std::string> holds;
  const char* clumpName = nullptr;
  int32_t clumpLevel = -1;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--read-root") && i + 1 < argc) {
      root = argv[++i];
    } else if (!strcmp(argv[i], "--packs") && i + 1 < argc) {
      packs = argv[++i];
    } else if (!strcmp(argv[i], "--cache") && i + 1 < argc) {
      cacheDir = argv[++i];
    } else if (!strcmp(argv[i], "--elevator")) {
      elevator = true;
    } else if (!strcmp(argv[i], "--background")) {
      background = true;
    } else if (!strcmp(argv[i], "--munged")) {
      munged = true;
    } else if (!strcmp(argv[i], "--reload")) {
      reload = true;
    } else if (!strcmp(argv[i], "--lang") && i + 1 < argc) {
      std::string list = argv[++i];
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = list.find(',', at);
        const size_t end = comma == std::string::npos ? list.size() : comma;
        if (LanguageIndex(list.substr(at, end - at)) < 0) return Usage();
        languages.push_back(list.substr(at, end - at));
        at = end + 1;
      }
    } else if (!strcmp(argv[i], "--hold") && i + 1 < argc) {
      holds.push_back(argv[++i]);
    } else if (!strcmp(argv[i], "--clump") && i + 1 < argc) {
      clumpName = argv[++i];
    } else if (!strcmp(argv[i], "--level") && i + 1 < argc) {
      clumpLevel = atoi(argv[++i]);
    } else if (argv[i][0] == '-') {
      return Usage();
    } else {
      requests.push_back(argv[i]);
    }
  }
  if (!root) root = packs;
  if (!root || (requests.empty() && holds.empty() && !clumpName)) return Usage();
  if (clumpName && (clumpLevel < 0 || clumpLevel > 3)) return Usage();
  if (reload && !cacheDir) return Usage();
  if (!tool::CheckFolder(root)) return 1;
  // A pack refused at mount says why only in the log.
  tool::LogToStderr();

  InitPlatformFileSystem();
  File::SetReadRoot(root);
  RegisterRsDemoTypes();
  RegisterNavigationSystemGraphType();
  RegisterResourceClasses();
  for (Rs_Descriptor* d : {&g_blob, &g_text, &g_threadText, &g_ownedText, &g_bytes})
    Rs_Descriptor::Register(d, nullptr, nullptr, nullptr);
  Rs_Switches switches;
  switches.usePackfiles = packs != nullptr;
  switches.discardAssetNames = languages.empty();  // the aliases are shown by name
  switches.useElevatorIo = elevator;
  switches.useHdCache = cacheDir != nullptr;
  switches.useMungedData = munged;
  switches.useIntermediateData = munged;
  Rs_SetSwitches(switches);
  Rs_InitResourceSystem();
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  // The switches turn munged data on when everything else is off; without
  // --munged only loose files answer the names the packs lack.
  instances->SetFileOpeners(&Rs_OpenLooseFile, munged ? &Rs_OpenAssetFile : nullptr);
  instances->SetMungingEnabled(munged);
  if (cacheDir) {
    // The packs are mounted by now, so earlier runs' entries can be checked.
    Rs_CacheMgr* cache = instances->GetCacheMgr();
    if (!cache->Enable(cacheDir)) {
      fprintf(stderr, "rsload: cache folder '%s' is not usable\n", cacheDir);
      Rs_ShutdownResourceSystem();
      return 1;
    }
    cache->StartInit();
    if (!cache->WaitReady(10000)) {
      fprintf(stderr, "rsload: the asset cache did not become ready\n");
      Rs_ShutdownResourceSystem();
      return 1;
    }
  }

  instances->GetIoMgr()->Start();
  instances->StartResourceThread();
  OwnerState owner;
  owner.instances = instances;
  Thread ownerThread(&OwnerMain, &owner, "Owner");
  ownerThread.Resume();

  if (packs) {
    platform::thread::LockGuard lock(instances->RegistryLock());
    for (uint32_t i = 0; i < instances->GetMountedFileCount(); ++i) {
      RsFile* f = instances->GetMountedFile(i);
      uint32_t disabled = 0;
      for (int32_t e = 0; e < f->GetResourceCount(); ++e)
        disabled +=
            instances->GetEntry(f->GetBaseIndex() + uint32_t(e))->Has(Rs_InstanceEntry::kDisabled);
      printf("mounted %u: %s, %d entries, %u disabled\n", i, File::FileName(f->GetPath()),
             f->GetResourceCount(), disabled);
    }
  }
  if (!languages.empty()) {
    Rs_LoadLocalizedPack(LanguageIndex(languages[0]));
    if (RsPackFile* loc = LocalisedPack(instances)) {
      printf("language %s: %s\n", languages[0].c_str(), File::FileName(loc->GetPath()));
      const std::string prefix = "Localized/" + languages[0] + "/";
      for (int32_t e = 0; e < loc->GetResourceCount(); ++e) {
        const char* name = loc->GetResourceName(e);
        if (name && !strncmp(name, prefix.c_str(), prefix.size()))
          printf("  alias %s -> %s (instance %u)\n", name + prefix.size(), name,
                 loc->GetBaseIndex() + uint32_t(e));
      }
    } else {
      printf("language %s: no localised pack\n", languages[0].c_str());
    }
  }

  std::vector<Wanted> wanted;
  auto ask = [&](const std::string& request, bool held) {
    Wanted w;
    w.request = request;
    w.hold = held;
    const size_t colon = request.find(':');
    if (colon != std::string::npos) w.type = FindType(request.substr(0, colon));
    // Names are files under the read root, as a game's data names them.
    if (w.type && !IsNameUnderRoot(request.c_str() + colon + 1)) {
      fprintf(stderr, "rsload: %s refused: a name is relative to the read root, without \"..\"\n",
              request.c_str());
      w.type = nullptr;
    }
    wanted.push_back(w);
  };
  for (const std::string& request : requests) ask(request, false);
  for (const std::string& request : holds) ask(request, true);
  int status = LoadRound(instances, wanted, background, "");
  if (reload) {
    ReleaseAll(instances, wanted);
    instances->UnloadTypes(kRsCat_All, false);
    status |= LoadRound(instances, wanted, background, "again ");
  }

  for (size_t l = 1; l < languages.size(); ++l) {
    std::vector<const void*> before;
    for (const Wanted& w : wanted)
      before.push_back(RsHandleIsValid(w.handle)
                           ? instances->GetEntry(RsHandleIndex(w.handle))->Loaded()
                           : nullptr);
    Rs_LoadLocalizedPack(LanguageIndex(languages[l]));
    RsPackFile* loc = LocalisedPack(instances);
    printf("language %s: %s\n", languages[l].c_str(),
           loc ? File::FileName(loc->GetPath()) : "no localised pack");
    for (int32_t e = 0; loc && e < loc->GetResourceCount(); ++e) {
      const uint32_t index = loc->GetBaseIndex() + uint32_t(e);
      if (instances->GetEntry(index)->Has(Rs_InstanceEntry::kQueued))
        printf("  instance %u (%s) reads again at %u\n", index, loc->GetResourceName(e),
               unsigned(kRsPriority_Relocalise));
    }
    Pump(instances);
    for (size_t i = 0; i < wanted.size(); ++i) {
      const Wanted& w = wanted[i];
      const void* now = RsHandleIsValid(w.handle)
                            ? instances->GetEntry(RsHandleIndex(w.handle))->Loaded()
                            : nullptr;
      printf("%s: %s%s\n", w.request.c_str(), Describe(instances, w, -1).c_str(),
             now && now == before[i] ? " (kept its object)" : "");
    }
  }

  if (clumpName) {
    Rs_Clump::LoadClumpFile();
    Rs_ClumpRef* ref = Rs_ClumpRef::CreateByName(clumpName);
    if (!ref) {
      printf("clump %s: not found\n", clumpName);
      status = 1;
    } else {
      ref->AddRef(1);
      ref->Preload(clumpLevel);
      printf("clump %s: %u members, preloaded at level %d (priority %u)\n", clumpName,
             ref->GetMemberCount(), clumpLevel, unsigned(Rs_Clump::LevelPriority(clumpLevel)));
      Pump(instances);
      printf("clump %s: IsLoaded %s, IsFullyLoaded %s\n", clumpName,
             ref->IsLoaded() ? "true" : "false", ref->IsFullyLoaded() ? "true" : "false");
      for (uint32_t m = 0; m < ref->GetClump()->GetMemberCount(); ++m) {
        const RsHandle h = ref->GetClump()->GetHandle(m);
        const uint32_t index = RsHandleIndex(h);
        const bool valid = RsHandleIsValid(h) && instances->IsValidIndex(index);
        const Rs_Descriptor* d = valid ? instances->GetDescriptorOf(index) : nullptr;
        printf("  member %u: %s %s\n", m, d ? d->GetName() : "-",
               !valid                                 ? "no such resource"
               : instances->GetEntry(index)->Loaded() ? "loaded"
                                                      : "not loaded");
      }
      delete ref;
    }
  }

  ReleaseAll(instances, wanted);
  owner.stop = true;
  owner.work.Release();
  ownerThread.Wait(platform::thread::kInfinite);
  Rs_ShutdownResourceSystem();
  return status;
}
