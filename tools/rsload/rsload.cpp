// rsload --read-root DIR [--elevator] [--background] [--munged] [--cache DIR [--reload]]
//        Type:name...
// Loads each named resource from loose files under DIR through the IO threads while
// running the game's per-frame pump, then prints per resource its size and MD5
// (Blob, Bytes) or its text, the IO device that read it and the thread that built it.
// Types: Blob; Text (built by the pump), ThreadText (on the "Resource Thread"),
// OwnedText (on its owner thread, "Owner"); Bytes (unloads when unreferenced, so the
// asset cache keeps it); LevelList (a reflected demo type, printed as its text).
// --munged opens names no loose file holds as munged assets ("Win/Munged" under
// DIR, or the source itself for an absolute name). --cache enables the hard-disk
// asset cache under the given folder; --reload then unloads everything and loads it
// again, printing a second round.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Thread.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "resources/Blob.h"
#include "resources/File.h"
#include "resources/Md5Context.h"
#include "resources/MemFile.h"
#include "resources/RsIndieFile.h"
#include "resources/RsRef.h"
#include "resources/Rs_CacheMgr.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_Elevator.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/RsAssetFile.h"
#include "resources/demo/RsDemoTypes.h"
#include "reflect/TextOutputDataStream.h"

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
  if (name == "LevelList") return RegisterRsDemoTypes().levelList;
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

int Usage() {
  fprintf(stderr,
          "usage: rsload --read-root DIR [--elevator] [--background] [--munged]\n"
          "              [--cache DIR [--reload]] Type:name...\n"
          "types: Blob, Text, ThreadText, OwnedText, Bytes, LevelList\n");
  return 2;
}

struct Wanted {
  std::string request;
  Rs_Descriptor* type = nullptr;
  RsHandle handle = kRsNullHandle;
};

}  // namespace

namespace {

// Asks for every wanted resource, serves the per-frame pump until nothing is
// queued and prints what came back; 1 when anything failed.
int LoadRound(Rs_InstanceMgr* instances, std::vector<Wanted>& wanted, bool background,
              const char* label) {
  Rs_CacheMgr* cache = instances->GetCacheMgr();
  std::vector<int> devices;
  for (Wanted& w : wanted) {
    int device = 0;
    if (w.type && !RsHandleIsValid(w.handle))
      rs_ref::FromName(&w.handle, w.request.c_str() + w.request.find(':') + 1, w.type);
    if (RsHandleIsValid(w.handle)) {
      rs_ref::AddRef(w.handle);
      // The scheduler sends entries of the finished cache files to the hard disk.
      RsFile* file = rs_ref::GetFile(w.handle);
      device = cache->Lookup(RsHandleIndex(w.handle)) == Rs_CacheMgr::kCached ? 1
               : file && file->GetDevice() == 1                               ? 1
                                                                              : 0;
      instances->Load(RsHandleIndex(w.handle), w.type, background ? kRsPriority_Background : 500,
                      false, false, false);
    }
    devices.push_back(device);
  }
  while (instances->GetQueuedReadCount() > 0) {
    cache->AddUse();
    instances->AdvanceFrame();
    instances->ProcessCompleted(false, 1, -1);
    instances->ServiceOwnerThread(nullptr, 1, 2, false, -1);
    platform::time::SleepMs(1);
  }
  int status = 0;
  for (size_t i = 0; i < wanted.size(); ++i) {
    const Wanted& w = wanted[i];
    const void* object = nullptr;
    if (RsHandleIsValid(w.handle)) object = instances->GetEntry(RsHandleIndex(w.handle))->Loaded();
    if (!w.type) {
      printf("%s%s: unknown type\n", label, w.request.c_str());
      status = 1;
      continue;
    }
    if (!object) {
      printf("%s%s: not loaded\n", label, w.request.c_str());
      status = 1;
      continue;
    }
    const char* device = kDeviceNames[devices[i]];
    if (w.type == &g_blob) {
      const auto* blob = static_cast<const Blob*>(object);
      printf("%s%s: size %u md5 %s read by %s built on %s\n", label, w.request.c_str(), blob->size,
             Md5Hex(blob->data, blob->size).c_str(), device, BuiltOn(object).c_str());
    } else if (w.type == &g_bytes) {
      const auto* text = static_cast<const std::string*>(object);
      printf("%s%s: size %zu md5 %s read by %s built on %s\n", label, w.request.c_str(),
             text->size(), Md5Hex(text->data(), uint32_t(text->size())).c_str(), device,
             BuiltOn(object).c_str());
    } else if (w.type == RegisterRsDemoTypes().levelList) {
      TextOutputDataStream* stream = TextOutputDataStream::Create();
      w.type->GetWriteFn()(object, *stream);
      printf("%s%s: object %s read by %s\n", label, w.request.c_str(), stream->GetText().CStr(),
             device);
      delete stream;
    } else {
      const auto* text = static_cast<const std::string*>(object);
      printf("%s%s: text \"%s\" read by %s built on %s\n", label, w.request.c_str(), text->c_str(),
             device, BuiltOn(object).c_str());
    }
  }
  for (const Wanted& w : wanted) rs_ref::RemoveRef(w.handle);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  InitMainThread();
  const char* root = nullptr;
  const char* cacheDir = nullptr;
  bool elevator = false;
  bool background = false;
  bool munged = false;
  bool reload = false;
  std::vector<std::string> requests;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--read-root") && i + 1 < argc) root = argv[++i];
    else if (!strcmp(argv[i], "--cache") && i + 1 < argc) cacheDir = argv[++i];
    else if (!strcmp(argv[i], "--elevator")) elevator = true;
    else if (!strcmp(argv[i], "--background")) background = true;
    else if (!strcmp(argv[i], "--munged")) munged = true;
    else if (!strcmp(argv[i], "--reload")) reload = true;
    else if (argv[i][0] == '-') return Usage();
    else requests.push_back(argv[i]);
  }
  if (!root || requests.empty() || (reload && !cacheDir)) return Usage();

  InitPlatformFileSystem();
  File::SetReadRoot(root);
  Rs_SetElevatorIo(elevator);
  RegisterRsDemoTypes();
  RegisterResourceClasses();
  for (Rs_Descriptor* d : {&g_blob, &g_text, &g_threadText, &g_ownedText, &g_bytes})
    Rs_Descriptor::Register(d, nullptr, nullptr, nullptr);
  Rs_DescriptorRegistry::Instance().FinalizeSchemas();

  auto* instances = new Rs_InstanceMgr;
  Rs_CreateAssetFilePool(false);
  instances->SetFileOpeners(&Rs_OpenLooseFile, munged ? &Rs_OpenAssetFile : nullptr);
  instances->SetMungingEnabled(munged);
  if (cacheDir) {
    Rs_CacheMgr* cache = instances->GetCacheMgr();
    if (!cache->Enable(cacheDir)) {
      fprintf(stderr, "rsload: cache folder '%s' is not usable\n", cacheDir);
      return 1;
    }
    cache->StartInit();
    if (!cache->WaitReady(10000)) {
      fprintf(stderr, "rsload: the asset cache did not become ready\n");
      return 1;
    }
  }
  instances->GetIoMgr()->Start();
  instances->StartResourceThread();
  OwnerState owner;
  owner.instances = instances;
  Thread ownerThread(&OwnerMain, &owner, "Owner");
  ownerThread.Resume();

  std::vector<Wanted> wanted;
  for (const std::string& request : requests) {
    Wanted w;
    w.request = request;
    const size_t colon = request.find(':');
    if (colon != std::string::npos) w.type = FindType(request.substr(0, colon));
    wanted.push_back(w);
  }
  int status = LoadRound(instances, wanted, background, "");
  if (reload) {
    instances->UnloadTypes(kRsCat_All, false);
    status |= LoadRound(instances, wanted, background, "again ");
  }

  owner.stop = true;
  owner.work.Release();
  ownerThread.Wait(platform::thread::kInfinite);
  instances->Shutdown();
  delete instances;
  Rs_FreeAssetFilePool();
  return status;
}
