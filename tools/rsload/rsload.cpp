// rsload --read-root DIR [--elevator] [--background] Type:name...
// Loads each named resource from loose files under DIR through the IO threads while
// running the game's per-frame pump, then prints per resource its size and MD5
// (Blob) or its text, the IO device that read it and the thread that built it.
// Types: Blob; Text (built by the pump), ThreadText (on the "Resource Thread"),
// OwnedText (on its owner thread, "Owner").
#include <atomic>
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
          "usage: rsload --read-root DIR [--elevator] [--background] Type:name...\n"
          "types: Blob, Text, ThreadText, OwnedText\n");
  return 2;
}

struct Wanted {
  std::string request;
  Rs_Descriptor* type = nullptr;
  RsHandle handle = kRsNullHandle;
};

}  // namespace

int main(int argc, char** argv) {
  InitMainThread();
  const char* root = nullptr;
  bool elevator = false;
  bool background = false;
  std::vector<std::string> requests;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--read-root") && i + 1 < argc) root = argv[++i];
    else if (!strcmp(argv[i], "--elevator")) elevator = true;
    else if (!strcmp(argv[i], "--background")) background = true;
    else if (argv[i][0] == '-') return Usage();
    else requests.push_back(argv[i]);
  }
  if (!root || requests.empty()) return Usage();

  InitPlatformFileSystem();
  File::SetReadRoot(root);
  Rs_SetElevatorIo(elevator);
  for (Rs_Descriptor* d : {&g_blob, &g_text, &g_threadText, &g_ownedText})
    Rs_Descriptor::Register(d, nullptr, nullptr, nullptr);
  Rs_DescriptorRegistry::Instance().FinalizeSchemas();

  auto* instances = new Rs_InstanceMgr;
  instances->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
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
    if (colon != std::string::npos)
      w.type = Rs_DescriptorRegistry::Instance().FindByName(request.substr(0, colon).c_str());
    if (w.type) {
      rs_ref::FromName(&w.handle, request.c_str() + colon + 1, w.type);
      if (RsHandleIsValid(w.handle)) {
        rs_ref::AddRef(w.handle);
        instances->Load(RsHandleIndex(w.handle), w.type, background ? kRsPriority_Background : 500,
                        false, false, false);
      }
    }
    wanted.push_back(w);
  }

  // The game's per-frame service until nothing is queued.
  while (instances->GetQueuedReadCount() > 0) {
    instances->GetCacheMgr()->AddUse();
    instances->AdvanceFrame();
    instances->ProcessCompleted(false, 1, -1);
    instances->ServiceOwnerThread(nullptr, 1, 2, false, -1);
    platform::time::SleepMs(1);
  }

  int status = 0;
  for (const Wanted& w : wanted) {
    const void* object = nullptr;
    if (RsHandleIsValid(w.handle)) object = instances->GetEntry(RsHandleIndex(w.handle))->Loaded();
    if (!w.type) {
      printf("%s: unknown type\n", w.request.c_str());
      status = 1;
      continue;
    }
    if (!object) {
      printf("%s: not loaded\n", w.request.c_str());
      status = 1;
      continue;
    }
    RsFile* file = rs_ref::GetFile(w.handle);
    const char* device = kDeviceNames[file && file->GetDevice() == 1 ? 1 : 0];
    if (w.type == &g_blob) {
      const auto* blob = static_cast<const Blob*>(object);
      Md5Context md5;
      md5.Init();
      md5.Update(blob->data, blob->size);
      uint8_t digest[16];
      md5.Final(digest);
      char hex[33];
      for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
      printf("%s: size %u md5 %s read by %s built on %s\n", w.request.c_str(), blob->size, hex,
             device, BuiltOn(object).c_str());
    } else {
      const auto* text = static_cast<const std::string*>(object);
      printf("%s: text \"%s\" read by %s built on %s\n", w.request.c_str(), text->c_str(), device,
             BuiltOn(object).c_str());
    }
  }
  for (const Wanted& w : wanted) rs_ref::RemoveRef(w.handle);

  owner.stop = true;
  owner.work.Release();
  ownerThread.Wait(platform::thread::kInfinite);
  instances->Shutdown();
  delete instances;
  return status;
}
