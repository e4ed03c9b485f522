// scenedemo: the scene graph's frame hand-off between the main thread and the
// render thread, the device heartbeat of a blocking load, and the "sg" script
// functions, on the recording device (or OpenGL).
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>
#include <memory>

#include "ToolCli.h"
#include "framedemo.h"
#include "passdemo.h"
#include "camera/CoCamera.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Texture.h"
#include "gfx/Mesh.h"
#include "gfx/MeshSet.h"
#include "gfx/ResourceHeap.h"
#include "gfx/ResourceServices.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "platform/gpu/RecordingDevice.h"
#include "resources/File.h"
#include "resources/RenderResourceTypes.h"
#include "resources/RsAssetFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "scene/AutoSwap.h"
#include "scene/CoLight.h"
#include "scene/CoRenderMesh.h"
#include "scene/MeshSnapshot.h"
#include "scene/SnapshotDraw.h"
#include "scene/MaterialList.h"
#include "scene/MeshInstance.h"
#include "scene/RsUsageTracker.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "scene/VisualTypes.h"
#include "reflect/EnumRegistry.h"
#include "script/ScriptCatalogue.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimulationManager.h"
#include "ui/FlashRenderSnapshot.h"

namespace {

// main hands this text to tool::SetUsage. The accepted ranges are enforced by the ReadCount calls
// in the argument parsing, so a new verb or option has to be added in both places.
const char kUsage[] =
    "Usage: scenedemo [--device recording|gl] VERB ...\n"
    "  handoff --frames N [--replace] [--slow-render MS] [--budget MS] [--lose-at K]\n"
    "          [--borrowers B] [--no-world [--overlay]]\n"
    "      N main-thread ticks handing frames to the render thread; one line a tick,\n"
    "      then \"built B taken T dropped D skipped S presented P lost L resets R\".\n"
    "  heartbeat --block-ms M\n"
    "      a blocking load of M ms with the device heartbeat running; prints\n"
    "      \"borrows N constructed after M ms stopped after K ms\".\n"
    "  sg FILE\n"
    "      each line of FILE a script chunk (\"step S\" advances the screen fade S\n"
    "      seconds); prints the view options and fade fields each line changed.\n"
    "  lod [--gate] [--root DIR]\n"
    "      a mesh instance of the three-level demo orb (data under DIR, default \"data\"),\n"
    "      drawn at level 2, then asking for level 0 each frame; with --gate reads of\n"
    "      level 0's mesh are held until frame 10. One line a frame: \"frame F requested R\n"
    "      resident A uses U0 U1 U2 events E unloads N\".\n"
    "  vistypes FILE\n"
    "      reads a visual-type table and prints its 14 rows with their derived\n"
    "      fixed-point thresholds and bands; a refused table exits 1.\n"
    "  meshes N [--lights L] [--root DIR]\n"
    "      N render meshes of the three-level demo orb on a grid running away from the\n"
    "      camera past the visual types' level distances, and L point lights; one\n"
    "      frame of snapshots made inline and drawn on the recording device. Prints\n"
    "      \"visible V culled C casters K\", \"LOD n0 n1 n2 n3 n4\", the first ten\n"
    "      snapshots by sort key and the lights.\n"
    "  frame N [--workers W] [--lights L]\n"
    "      N render meshes, a cache of N statics and L point lights in front of a camera;\n"
    "      one frame built with W pool workers (default 2) and drawn on the recording\n"
    "      device; prints \"batches B snapshots S casters K occluders O lights L faded F\n"
    "      tasks T\".\n"
    "  passes [--no-world]\n"
    "      one frame with a probe snapshot in every list, drawn on the recording device;\n"
    "      prints each pass step in order (viewports, masks, override, clears, frame\n"
    "      constants, lists and the probes drawn).\n"
    "Example: scenedemo handoff --frames 120\n";

pgpu::RecordingConfig g_config;
pgpu::RecordingTrace g_trace;
// The user pointer is ignored and the globals are used instead. Handoff fills g_config before it
// calls Graphics::Open, so the settings are there when the device is created.
pgpu::System* MakeRecording(void*) { return pgpu::CreateRecordingSystem(&g_config, &g_trace); }

int64_t Proc(platform::window::Window* w, uint32_t m, uint64_t wp, int64_t lp) {
  return platform::window::DefWindowProc(w, m, wp, lp);
}

// Open and Close are called by hand, as there is no destructor. Close comes last in a verb, once
// the scene, textures and resource managers that use the device are gone.
struct Graphics {
  platform::window::Window* window = nullptr;
  KQApp::WindowRecord record{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;

  bool Open(bool gl) {
    int w = 320, h = 180;
    if (gl) {
      // The last argument 0 keeps a value already in the environment, so a user can still choose
      // another driver. Both variables must be set before Startup, because the libraries read them
      // when they initialise.
      setenv("SDL_VIDEODRIVER", "offscreen", 0);
      setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
      platform::window::Startup();
      window = platform::window::CreateWindow("scenedemo", w, h, &Proc);
      if (!window) return false;
      record.window = window;
    } else {
      // None of the verbs run through this struct read the recorded lines, so recording them is
      // switched off. The passes verb has its own trace and turns it on.
      g_trace.SetEnabled(false);
      pgpu::SetSystemFactory(&MakeRecording, nullptr);
    }
    // With OpenGL the manager draws to the window stored in the record. On the recording device
    // the record's window stays null and the headless flag takes its place.
    manager = GraphicsManager::Create(&w, &h, gl ? 0u : uint32_t(GraphicsManager::kFlag_Headless),
                                      &record);
    return manager != nullptr;
  }
  void Close() {
    // The manager goes before the window it was created on. Clearing the factory also stops a
    // later device from being made on this recording setup.
    delete manager;
    manager = nullptr;
    pgpu::SetSystemFactory(nullptr, nullptr);
    if (window) platform::window::DestroyWindow(window);
    window = nullptr;
  }
};

struct HandoffOptions {
  long frames = 0;
  bool replace = false;
  uint32_t slowRenderMs = 0;
  // The default is the scene graph's own longest wait; --budget replaces it with 1 to 30 ms.
  uint32_t budgetMs = SceneGraph::kMaxWaitMs;
  // Zero means the option was not given, since the command line accepts 1 and up.
  int loseAt = 0;
  int borrowers = 0;
  bool noWorld = false;
  bool overlay = false;
};

void SlowRender(SceneFrame*, void* user) {
  // The pointer leads to a local of Handoff, which stays alive until the scene is destroyed.
  // Sleeping here delays the render thread as it takes a frame, which is how the main thread's
  // wait can be made to run out.
  const uint32_t ms = *static_cast<uint32_t*>(user);
  if (ms) platform::time::SleepMs(ms);
}

int Handoff(const HandoffOptions& o, bool gl) {
  if (!gl) {
    g_config.presentLostAt = o.loseAt;
    g_config.lostTests = 2;
  }
  Graphics graphics;
  if (!graphics.Open(gl)) return tool::Fail("no graphics device");
  SceneGraph* scene = SceneGraph::Create();
  uint32_t slow = o.slowRenderMs;
  // The hook and the options are set before StartRenderThread, so the render thread sees them from
  // its first frame.
  scene->SetTakeHook(&SlowRender, &slow);
  scene->Options().frameReplacement = o.replace ? 1 : 0;
  // World rendering off: only frames that draw an overlay are presented.
  if (o.noWorld) scene->Options().worldRendering = 0;
  CoCamera* camera = new CoCamera();
  scene->StartRenderThread();

  std::atomic<bool> done{false};
  std::atomic<long> borrows{0};
  std::vector<std::thread> borrowers;
  for (int b = 0; b < o.borrowers; ++b)
    borrowers.emplace_back([&] {
      // Each borrower competes with the render thread for the device. Both locks of a round need
      // their own unlock, as the device is free again only after the outer one, and a round counts
      // as one borrow although it locks twice.
      while (!done.load()) {
        scene->LockDevice();
        scene->LockDevice();  // nested: only counts
        scene->UnlockDevice();
        scene->UnlockDevice();
        borrows.fetch_add(1);
        platform::time::SleepMs(2);
      }
    });

  // Zero stands for no frame yet; the first tick that builds a frame replaces it.
  uint64_t first = 0;
  for (long tick = 0; tick < o.frames; ++tick) {
    // A tick whose wait runs out is used up and not retried, so fewer than N frames may be built.
    // With --slow-render 50 and --budget 5, a tick can give up after 5 ms while the render thread
    // is still asleep in the hook.
    if (!scene->WaitForPendingFrame(o.budgetMs)) {
      printf("tick %ld: wait ran out, no frame\n", tick);
      continue;
    }
    SceneFrame* frame = scene->BeginFrame();
    scene->BuildFrame(frame, camera);
    {
      // The overlay is attached after BuildFrame and before SubmitFrame, under the lock that
      // guards the built frame.
      platform::thread::LockGuard guard(scene->BuiltFrameLock());
      if (o.overlay) frame->SetOverlay(MakeFlashPanelSnapshot());
    }
    // The number is copied before SubmitFrame, because from then on the frame belongs to the
    // hand-off and the render thread may take it.
    const uint64_t number = frame->frameNumber;
    if (!first) first = number;
    scene->SubmitFrame();
    printf("tick %ld: frame %llu\n", tick, static_cast<unsigned long long>(number));
  }
  // The last frame is taken (and so drawn to completion) before the stop.
  for (int i = 0; i < 100 && !scene->WaitForPendingFrame(SceneGraph::kMaxWaitMs); ++i) {
  }
  // The flag must be set before the joins, or the borrower loops would not end. The borrowers are
  // joined before the render thread stops and the scene is destroyed, since they call into the
  // scene on every round.
  done.store(true);
  for (std::thread& t : borrowers) t.join();
  scene->StopRenderThread();
  // This is a reference into the scene, so the counts are printed before SceneGraph::Destroy. They
  // are read after the render thread has stopped and no longer change.
  SceneGraph::Counters& c = scene->Stats();
  printf("first frame %llu\n", static_cast<unsigned long long>(first));
  printf("built %u taken %u dropped %u skipped %u presented %u lost %u resets %u\n", c.built.load(),
         c.taken.load(), c.dropped.load(), c.skipped.load(), c.presented.load(), c.lost.load(),
         c.resets.load());
  printf("vertical sync %s\n", graphics.manager->VerticalSync() ? "on" : "off");
  // The extra line appears only when no frame was lost on the way. 120 built, 120 taken and 118
  // presented would not print it.
  if (c.built.load() == c.taken.load() && c.taken.load() == c.presented.load())
    printf("all taken and presented\n");
  if (o.borrowers) printf("borrowers served %ld times\n", borrows.load());
  delete camera;
  SceneGraph::Destroy();
  graphics.Close();
  return 0;
}

// Shared by the waiting main thread and the device thread. The texture pointer is written before
// the event is set, so a successful wait means the pointer can be read.
struct Construction {
  Texture* texture = nullptr;
  platform::thread::Event built{true};
};

void BuildTexture(void* user) {
  auto* c = static_cast<Construction*>(user);
  // The texture is created on the device thread, while the main thread is blocked in Heartbeat.
  // Setting the event has to stay the last step, because it lets the main thread go on.
  c->texture = new (kMem_Texture) Texture(0, 64, 64, kTEXFMT_8888, 1, kTEXTYPE_Bitmap, true);
  c->built.Set();
}

int Heartbeat(uint32_t blockMs, bool gl) {
  Graphics graphics;
  if (!graphics.Open(gl)) return tool::Fail("no graphics device");
  SceneGraph* scene = SceneGraph::Create();
  scene->StartRenderThread();
  // The clock starts before the heartbeat exists, so the time it takes to start counts towards
  // both the construction time and the requested block.
  const double start = platform::time::Seconds();
  AutoSwap* heartbeat = new (kMem_Thread) AutoSwap();
  // The blocking load: it queues a texture for the device thread and waits for it.
  Construction construction;
  scene->QueueDeviceWork(&BuildTexture, &construction);
  // The wait is limited to 2 seconds so that a device thread that does not respond cannot hang the
  // tool. The outcome is kept and reported only after teardown.
  const bool built = construction.built.Wait(2000);
  const double constructed = platform::time::Seconds() - start;
  // Sleeps for what is left of the block. With --block-ms 500 and a texture built after 20 ms it
  // sleeps about 480 ms; with --block-ms 10 the remainder is negative and the sleep is skipped,
  // which also keeps a negative number out of the unsigned conversion.
  const double left = blockMs * 0.001 - (platform::time::Seconds() - start);
  if (left > 0) platform::time::SleepMs(uint32_t(left * 1000.0));
  const double stopAsked = platform::time::Seconds();
  // The stop is timed separately, because it shows how long the heartbeat takes to notice the
  // request. The borrow count is read after the stop, when it is final, and before the object is
  // deleted.
  heartbeat->Stop();
  const double stopped = platform::time::Seconds() - stopAsked;
  const uint32_t borrows = heartbeat->Borrows();
  delete heartbeat;
  printf("borrows %u constructed after %.0f ms stopped after %.0f ms\n", borrows,
         constructed * 1000.0, stopped * 1000.0);
  // The render thread is stopped before the texture pointer is examined, so a build that finished
  // after the 2 second wait is still found and freed here.
  scene->StopRenderThread();
  if (construction.texture) {
    // The texture is released while the device still exists, so this comes before
    // graphics.Close().
    construction.texture->Release();
    delete construction.texture;
  }
  SceneGraph::Destroy();
  graphics.Close();
  if (!built) return tool::Fail("the texture was not built within 2 s");
  return 0;
}

// ---- sg ----

struct Field {
  // A bare pointer, so names must be literals or static strings; the value is an owned copy.
  const char* name;
  std::string value;
};

// Values are turned into text so that Sg can compare and print them in one form. A change smaller
// than the printed precision goes unnoticed: a displayGamma going from 2.2000 to 2.2004 reads
// 2.200 both times. The fields come out in a fixed order, which lets two snapshots be compared by
// index.
std::vector<Field> Snapshot(SceneGraph* scene) {
  const ViewOptions& v = scene->Options();
  const RenderTargetSet& t = *scene->TargetSet();
  std::vector<Field> out;
  auto add = [&](const char* name, const char* format, double value) {
    char text[64];
    snprintf(text, sizeof text, format, value);
    out.push_back({name, text});
  };
  add("worldRendering", "%g", v.worldRendering);
  add("frameReplacement", "%g", v.frameReplacement);
  add("screenshotIncludesHUD", "%g", v.screenshotIncludesHUD);
  add("detailCulling", "%g", v.detailCulling);
  // Static because Field stores only the pointer. The names are written out by hand for 14 types;
  // if kVisualTypeCount grew, the added entries would be null, so both tables have to grow with
  // it.
  static const char* kScale[kVisualTypeCount] = {
      "visualTypeCullingScale[0]",  "visualTypeCullingScale[1]",  "visualTypeCullingScale[2]",
      "visualTypeCullingScale[3]",  "visualTypeCullingScale[4]",  "visualTypeCullingScale[5]",
      "visualTypeCullingScale[6]",  "visualTypeCullingScale[7]",  "visualTypeCullingScale[8]",
      "visualTypeCullingScale[9]",  "visualTypeCullingScale[10]", "visualTypeCullingScale[11]",
      "visualTypeCullingScale[12]", "visualTypeCullingScale[13]"};
  static const char* kLod[kVisualTypeCount] = {
      "visualTypeLOD[0]",  "visualTypeLOD[1]", "visualTypeLOD[2]",  "visualTypeLOD[3]",
      "visualTypeLOD[4]",  "visualTypeLOD[5]", "visualTypeLOD[6]",  "visualTypeLOD[7]",
      "visualTypeLOD[8]",  "visualTypeLOD[9]", "visualTypeLOD[10]", "visualTypeLOD[11]",
      "visualTypeLOD[12]", "visualTypeLOD[13]"};
  for (int i = 0; i < kVisualTypeCount; ++i) add(kScale[i], "%g", v.visualTypeCullingScale[i]);
  for (int i = 0; i < kVisualTypeCount; ++i) add(kLod[i], "%g", v.visualTypeLOD[i]);
  add("displayGamma", "%.3f", v.displayGamma);
  add("detailCullingScale", "%g", v.detailCullingScale);
  add("shadowScale", "%g", v.shadowScale);
  add("fadeToBlack", "%g", t.fadeToBlack);
  add("fadeLevel", "%.4f", t.fadeLevel);
  add("holdTime", "%.4f", t.holdTime);
  add("fadeRate", "%g", t.fadeRate);
  add("overlayStrength", "%g", t.overlayStrength);
  add("letterboxAmount", "%g", t.letterboxAmount);
  return out;
}

// Holds every read of one mesh's file until opened, so the frame its data
// arrives at is the same in every run.
struct ReadGate {
  // Guards the open flag, which is written by the main thread and read by whichever thread is
  // opening the file.
  std::mutex lock;
  std::condition_variable opened;
  // Set by Lod before the I/O and resource threads start and left alone after that, so it is read
  // without the lock.
  bool armed = false;
  // Goes from false to true once and is not reset, so reads after the opening pass straight
  // through.
  bool open = false;

  void Wait() {
    std::unique_lock<std::mutex> guard(lock);
    // The condition is checked before sleeping and after each wake-up, so a gate that is already
    // open does not block and a spurious wake-up does not let a read through early.
    opened.wait(guard, [this] { return open; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> guard(lock);
      // The flag changes under the lock so that a waiter cannot test it, miss the notification and
      // then sleep for good. Notifying after the lock is released lets woken threads take it at
      // once.
      open = true;
    }
    opened.notify_all();
  }
};
ReadGate g_gate;

// The munged file of the gated mesh: opening it for a read waits for the gate.
class GatedAssetFile : public RsAssetFile {
 public:
  using RsAssetFile::RsAssetFile;
  // This blocks the calling thread until the gate opens, so the main thread must not be the one
  // that opens this file: it is also the one that opens the gate.
  File* OpenFile(bool asynchronous, int32_t device, String* error) override {
    g_gate.Wait();
    return RsAssetFile::OpenFile(asynchronous, device, error);
  }
};
// The subclass must not gain data members, since it is allocated from the same pool as its base.
// Its only state is the global gate.
static_assert(sizeof(GatedAssetFile) == sizeof(RsAssetFile), "asset files come from one pool");

// Compares the last 8 characters without regard to case, so Demo/Props/Orb_LOD0 matches and
// Orb_LOD1 does not. The length test comes first because size() - 8 would wrap around for a
// shorter name. The cast to uint8_t matters because tolower is undefined for negative values.
bool IsGatedName(const char* name) {
  std::string lower(name);
  for (char& c : lower) c = char(tolower(uint8_t(c)));
  return lower.size() >= 8 && lower.compare(lower.size() - 8, 8, "orb_lod0") == 0;
}

// Wraps the munged-file opener: level 0's mesh of the orb gets the gated file.
RsFile* OpenGated(const char* name, const Rs_Descriptor* descriptor) {
  // Other files take the normal opener, as does everything when the gate is not armed. Only mesh
  // files are gated, so another resource type with the same name ending loads freely.
  if (!g_gate.armed || descriptor != MeshDescriptor() || !name || !IsGatedName(name))
    return Rs_OpenAssetFile(name, descriptor);
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  // The registry lock is held from construction until the file names are registered, so another
  // thread does not meet a half-registered file.
  platform::thread::LockGuard lock(instances->RegistryLock());
  auto* file = new GatedAssetFile(name, descriptor);
  // A file that is not valid or cannot be registered is deleted here and null is returned; its
  // names are registered only after both checks pass.
  if (!file->IsValid() || !file->EnsureRegistered()) {
    delete file;
    return nullptr;
  }
  Rs_RegisterFileNames(0, file);
  return file;
}

// One pass of the render loop's resource steps.
void ResourcePass(RsUsageTracker* tracker, Rs_InstanceMgr* instances) {
  // Finished reads are handed over first, so that the tracker's events and the owner thread's work
  // in this same pass can act on them. Swapping these steps would delay results by a pass.
  instances->ProcessCompleted(false, 64, -1);
  tracker->ProcessEvents();
  instances->ServiceOwnerThread(nullptr, 0, 100, false, -1);
  tracker->Service();
  // Requests the heap collected are issued at its frame end.
  if (g_resourceHeap) g_resourceHeap->EndFrame();
  // A second round of owner work follows the heap's frame end, so that the requests just issued
  // there can move on within this pass instead of waiting for the next.
  instances->ServiceOwnerThread(nullptr, 6, 0, false, -1);
  tracker->Service();
}

// Passes until `done` holds, for at most ten seconds.
template <class F>
bool PassUntil(RsUsageTracker* tracker, Rs_InstanceMgr* instances, F done) {
  // The limit counts passes, with a 1 ms sleep after each, so time spent inside the passes comes
  // on top. The condition is tested after a pass, so at least one runs even if it already held.
  for (int i = 0; i < 10000; ++i) {
    ResourcePass(tracker, instances);
    if (done()) return true;
    platform::time::SleepMs(1);
  }
  return false;
}

// Brings level 2 in first, then asks for level 0 over 14 frames and prints which level can be
// drawn in each. Failures inside the run set the status instead of returning, so the common
// teardown at the end still happens.
int Lod(bool gate, const char* root) {
  // The device's thread becomes the mesh and texture owner as the device is made.
  RegisterGraphicsTypes();
  SetGfxResourceServices(ResourceSystemGfxServices());
  Graphics graphics;
  if (!graphics.Open(false)) return tool::Fail("no graphics device");
  File::SetReadRoot(root);
  Rs_CreateAssetFilePool(true);
  auto* instances = new Rs_InstanceMgr;
  // The gate is armed before the openers are installed and the threads started, so level 0 cannot
  // slip through ungated.
  g_gate.armed = gate;
  instances->SetFileOpeners(&Rs_OpenLooseFile, &OpenGated);
  instances->SetMungingEnabled(true);
  instances->GetIoMgr()->Start();
  instances->StartResourceThread();
  if (!MaterialList::IsInitialised()) MaterialList::Init();
  RsUsageTracker* tracker = RsUsageTracker::Create();
  int status = 0;
  {
    // The instance lives in its own block, so that it lets go of its mesh set before the usage
    // tracker and the instance manager are torn down.
    RsHandle setHandle = kRsNullHandle;
    rs_ref::FromName(&setHandle, "Demo/Props/Orb", MeshSetDescriptor());
    MeshInstance instance;
    instance.SetMeshSet(setHandle);
    const MeshSet* set = instance.loadedSet;
    if (!set || set->m_levelCount != 3) {
      status = tool::Fail("%s: no three-level Demo/Props/Orb", root);
    } else if (instance.SetRequestedLOD(2),
               !PassUntil(tracker, instances, [&] { return instance.FindResidentLOD(2) == 2; })) {
      status = tool::Fail("level 2 of the orb never became resident");
    } else {
      // Seen from afar first: level 2 is drawn.
      instance.SetCurrentLOD(2);
      // With the gate on, level 0 cannot arrive in frames 1 to 9. Without it, the frame in which
      // level 0 first shows depends on how fast the read completes.
      for (int frame = 1; frame <= 14 && status == 0; ++frame) {
        if (gate && frame == 10) {
          // Opening the gate only lets the read begin, so passes run until the mesh is loaded.
          // That ties its arrival to frame 10 however slow the disk is.
          g_gate.Open();
          const RsHandle mesh = set->m_levels[0].mesh.GetHandle();
          if (!PassUntil(tracker, instances, [&] { return rs_ref::IsLoaded(mesh); }))
            status = tool::Fail("level 0 of the orb never loaded");
        }
        // The request is made again each frame, before the resource pass, so the pass works with
        // this frame's wish.
        instance.SetRequestedLOD(0);
        ResourcePass(tracker, instances);
        const int32_t resident = instance.FindResidentLOD(0);
        // A negative result means no level can be drawn, and the current one is then kept.
        // Otherwise the resident level becomes current even if it is not the one asked for.
        if (resident >= 0) instance.SetCurrentLOD(int8_t(resident));
        // What nobody has used for three frames goes: level 2 once level 0 is drawn.
        tracker->UnloadUnused(3);
        std::string uses;
        for (int n = 0; n < 3; ++n) {
          const uint32_t word = tracker->LODUseWord(setHandle, n);
          // A level with this bit set has no use count to show, so a dash is printed in place of
          // the number.
          if (word & RsUsageTracker::kNeverCounted) {
            uses += " -";
          } else {
            uses += ' ';
            uses += std::to_string(word);
          }
        }
        printf("frame %d requested %d resident %d uses%s events %llu unloads %llu\n", frame,
               int(instance.requestedLOD), int(resident), uses.c_str(),
               (unsigned long long)tracker->EventsProcessed(),
               (unsigned long long)tracker->Unloads());
        // The tracker's frame and the global frame number advance together, after the line is
        // printed, so the line describes the frame that has just been worked through.
        tracker->AdvanceFrame();
        FrameNumber.fetch_add(1);
      }
    }
  }
  // Opened again for the runs that failed before frame 10. A thread still waiting in the gate
  // would otherwise keep the shutdown below from finishing.
  g_gate.Open();
  // The order of teardown matters: the tracker, then the loaded resources, then their manager,
  // then the pool its files came from, and last the device the meshes and textures were made on.
  RsUsageTracker::Destroy();
  instances->UnloadTypes(kRsCat_All, false);
  instances->Shutdown();
  delete instances;
  Rs_FreeAssetFilePool();
  graphics.Close();
  return status;
}

// Needs neither a device nor a scene: the text is parsed into a local table that is not installed.
// A file that cannot be read or parsed returns 1 before any row is printed.
int VisTypes(const char* path) {
  std::string text;
  if (!tool::ReadInputFile(path, &text)) return 1;
  VisualTypeDefinitions table;
  if (!ReadVisualTypesText(text.data(), uint32_t(text.size()), path, table)) return 1;
  for (uint32_t r = 0; r < kVisualTypeRows; ++r) {
    // The row index doubles as the VisualType value, which is how the row's name is looked up in
    // the enum registry.
    const VisualTypeDefinition& d = table.rows[r];
    printf("%s cull diag <%g %g> dist <%g %g> shader diag <%g %g> dist <%g %g>\n",
           EnumRegistry::NameOf(EnumRegistry::KeyOf<VisualType>(), int(r)),
           double(d.diagonalCullingRange.x), double(d.diagonalCullingRange.y),
           double(d.distanceCullingRange.x), double(d.distanceCullingRange.y),
           double(d.diagonalShaderLODRange.x), double(d.diagonalShaderLODRange.y),
           double(d.distanceShaderLODRange.x), double(d.distanceShaderLODRange.y));
    // Pairs each kind's label with pointers into the row, so one loop prints both the diagonal and
    // the distance levels.
    const struct {
      const char* name;
      const float* values;
      const int64_t* fixed;
      const int64_t* bands;
    } kinds[] = {
        {"diag", d.diagonalLODThresholds, d.diagonalThresholdsFixed, d.diagonalBandsFixed},
        {"dist", d.distanceLODThresholds, d.distanceThresholdsFixed, d.distanceBandsFixed}};
    for (const auto& k : kinds) {
      printf("  lod %s", k.name);
      // Each entry reads value=threshold~band: the level distance as given in floating point, then
      // its derived fixed-point threshold and band.
      for (int i = 0; i < 4; ++i)
        printf(" %g=%lld~%lld", double(k.values[i]), (long long)k.fixed[i], (long long)k.bands[i]);
      printf("\n");
    }
  }
  return 0;
}

// Runs on a scene graph without a graphics device or render thread. Each line is run between two
// snapshots of the fields, and the differences are what gets printed.
int Sg(const char* path) {
  std::string text;
  if (!tool::ReadInputFile(path, &text)) return 1;
  SceneGraph* scene = SceneGraph::Create();
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  OpenScriptLibrary(L, "sg");
  size_t at = 0;
  int lineNumber = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a newline ends at the end of the text; the next start then lies past the
    // end and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    // Files with Windows line endings leave a carriage return here, which would otherwise make the
    // number after "step " look malformed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines and comments are skipped but still counted, so printed numbers match the file.
    if (line.empty() || line[0] == '#') continue;
    printf("%d: %s\n", lineNumber, line.c_str());
    const std::vector<Field> before = Snapshot(scene);
    if (line.compare(0, 5, "step ") == 0) {
      char* stop = nullptr;
      const double seconds = strtod(line.c_str() + 5, &stop);
      // Trailing text, infinity, NaN and negative times are refused: "step 0.5" advances half a
      // second, while "step 0.5x" is reported as bad. Nothing has run at that point, so the
      // comparison is skipped as well.
      if (*stop || !std::isfinite(seconds) || seconds < 0) {
        printf("  bad step \"%s\"\n", line.c_str() + 5);
        continue;
      }
      scene->TargetSet()->UpdateScreenFade(float(seconds));
    } else if (luaL_loadbuffer(L, line.data(), line.size(), "=line") != 0 ||
               lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
      // A chunk that fails part of the way may already have changed something, so the comparison
      // below still runs after the error. The stack is emptied so the message is not taken for a
      // result of the next line.
      printf("  error: %s\n", lua_tostring(L, -1));
      lua_settop(L, 0);
    } else {
      // The stack is empty before each chunk, so whatever it holds now is what the chunk returned.
      // Booleans are printed by value, the rest by type name only.
      for (int i = 1; i <= lua_gettop(L); ++i) {
        if (lua_isboolean(L, i)) printf("  returned %s\n", lua_toboolean(L, i) ? "true" : "false");
        else printf("  returned %s\n", luaL_typename(L, i));
      }
      lua_settop(L, 0);
    }
    const std::vector<Field> after = Snapshot(scene);
    bool changed = false;
    for (size_t i = 0; i < after.size(); ++i)
      if (after[i].value != before[i].value) {
        printf("  %s: %s -> %s\n", after[i].name, before[i].value.c_str(), after[i].value.c_str());
        changed = true;
      }
    if (!changed) printf("  nothing changed\n");
  }
  // Lua is closed before the scene graph goes, since the script functions act on that scene.
  lua_close(L);
  SceneGraph::Destroy();
  return 0;
}

// ---- meshes: one frame of render mesh snapshots

void CountDraw(void* user, const SubMeshDrawInfo&) { ++*static_cast<uint32_t*>(user); }

// Loads the orb's levels, builds a grid of meshes and lights, and carries one frame through
// culling, snapshots and drawing on this thread. Setup failures set the status and skip the frame,
// but still reach the shared teardown.
int Meshes(long count, long lights, const char* root) {
  RegisterGraphicsTypes();
  SetGfxResourceServices(ResourceSystemGfxServices());
  Graphics graphics;
  if (!graphics.Open(false)) return tool::Fail("no graphics device");
  File::SetReadRoot(root);
  Rs_CreateAssetFilePool(true);
  auto* instances = new Rs_InstanceMgr;
  instances->SetFileOpeners(&Rs_OpenLooseFile, &Rs_OpenAssetFile);
  instances->SetMungingEnabled(true);
  instances->GetIoMgr()->Start();
  instances->StartResourceThread();
  if (!MaterialList::IsInitialised()) MaterialList::Init();
  RsUsageTracker* tracker = RsUsageTracker::Create();
  RegisterRenderComponents();
  RegisterLightComponents();
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  // The arena pool is created before the SceneFrame and destroyed after it, because the frame's
  // snapshots are made in arena memory.
  FrameArenaPool::Create();
  int status = 0;
  VisualTypeDefinitions table;
  std::string text;
  const std::string tablePath = std::string(root) + "/Renderer/VisualTypes.VsTyp";
  if (!tool::ReadInputFile(tablePath.c_str(), &text) ||
      !ReadVisualTypesText(text.data(), uint32_t(text.size()), tablePath.c_str(), table)) {
    status = 1;
  } else {
    // The installed table is a local, so it is uninstalled below before this function returns.
    VisualTypeDefinitions::Install(&table);
  }
  RsHandle setHandle = kRsNullHandle;
  rs_ref::FromName(&setHandle, "Demo/Props/Orb", MeshSetDescriptor());
  // Holds every level in memory, so the frame never waits for one.
  auto holder = std::make_unique<MeshInstance>();
  if (status == 0) {
    holder->SetMeshSet(setHandle);
    const MeshSet* set = holder->loadedSet;
    if (!set || set->m_levelCount != 3)
      status = tool::Fail("%s: no three-level Demo/Props/Orb", root);
    // Levels come in from the coarsest to the finest, each waited for and then made current. This
    // verb does not call UnloadUnused, so a level brought in earlier is not thrown out while the
    // next one loads.
    for (int lod = 2; lod >= 0 && status == 0; --lod) {
      holder->SetRequestedLOD(int8_t(lod));
      if (!PassUntil(tracker, instances, [&] { return holder->FindResidentLOD(lod) == lod; }))
        status = tool::Fail("level %d of the orb never became resident", lod);
      holder->SetCurrentLOD(int8_t(lod));
    }
  }
  if (status == 0) {
    SimWorld* world = SimulationManager::Instance().GetWorld(0);
    auto frame = std::make_unique<SceneFrame>();
    // The camera stands behind the grid's near edge, looking down +z.
    SceneView& view = frame->cullView;
    // The eye, the direction and the lens are given twice, here and to the matrices below. They
    // have to agree, or the frustum test and the snapshots' screen measures would describe
    // different cameras.
    view.eye = vec3{0.0f, 3.0f, -4.0f};
    view.forward = vec3{0.0f, 0.0f, 1.0f};
    view.nearPlane = 0.5f;
    view.farPlane = 1000.0f;
    view.SetUnitScreen(60.0f, 16.0f / 9.0f, 1280, 720);
    mat4 look, projection, clipToWorld;
    mat4::MakeLookAt(view.eye, vec3{0.0f, 3.0f, 1.0f}, vec3{0.0f, 1.0f, 0.0f}, look);
    mat4::MakePerspective(projection, 60.0f, 16.0f / 9.0f, 0.5f, 1000.0f);
    // The frustum is built from the inverse, clip space to world space. The product applies the
    // look matrix first and the projection second; reversing it would give wrong planes.
    mat4::Inverse(look * projection, nullptr, clipToWorld);
    Frustum::FromMatrix(clipToWorld, view.worldFrustum);
    // Copied only now, so that the render view includes the finished frustum.
    frame->renderView = view;
    frame->environment.shadowDirection = vec3{-0.45f, -0.8f, -0.4f};

    // A square grid 10 units apart: its far rows lie past every level distance
    // of the orb's visual type and past its culling range.
    const long columns = long(std::ceil(std::sqrt(double(count))));
    std::vector<CoRenderMesh*> meshes;
    RsRef<MeshSet> shown;
    shown.SetHandle(setHandle);
    for (long i = 0; i < count; ++i) {
      Entity* e = Entity::Create(Name("Orb"), world);
      auto* transform = new (kMem_Entity) CoTransform();
      e->AddComponent(transform);
      const float x = float(i % columns - columns / 2) * 10.0f;
      const float z = 6.0f + float(i / columns) * 10.0f;
      transform->SetWorldPosition(vec3{x, 1.0f, z});
      auto* mesh = new (kMem_Entity) CoRenderMesh();
      mesh->SetMeshSet(shown);
      mesh->SetShadowCaster(true);
      e->AddComponent(mesh);
      // Four times the orb's size: its levels then change within the first rows.
      mesh->SetScale(4.0f);
      meshes.push_back(mesh);
    }
    std::vector<CoPointLight*> pointLights;
    for (long i = 0; i < lights; ++i) {
      Entity* e = Entity::Create(Name("Lamp"), world);
      auto* transform = new (kMem_Entity) CoTransform();
      e->AddComponent(transform);
      // The lamps cycle through x -45, -15, 15 and 45 while z grows by 40 each time, so lamp 5
      // stands at x -15, z 210. Many lamps therefore reach far down the view.
      transform->SetWorldPosition(
          vec3{float(i % 4) * 30.0f - 45.0f, 4.0f, 10.0f + float(i) * 40.0f});
      auto* light = new (kMem_Entity) CoPointLight();
      light->m_outerRadius = 12.0f;
      // Brightness rises by 0.25 per lamp, which makes the printed lines easy to tell apart.
      light->m_brightness = 1.0f + 0.25f * float(i);
      e->AddComponent(light);
      pointLights.push_back(light);
    }

    // The render-mesh pass, made inline: transform, shadow reach, visibility, snapshot.
    uint32_t culled = 0;
    for (CoRenderMesh* mesh : meshes) {
      // A mesh whose transform update fails is left out altogether and counts neither as visible
      // nor as culled.
      if (!mesh->UpdateTransform()) continue;
      // Shadow reach is worked out before the snapshot, which takes it as an argument along with
      // the visibility result.
      const bool shadow = mesh->UpdateShadowReach(view, *frame);
      const bool visible =
          Frustum::TestSphere(view.worldFrustum.planes, mesh->worldCentre, mesh->worldRadius);
      DynamicMeshSnapshot* s =
          frame->CreateMeshSnapshot(*mesh, false, visible, shadow, mesh->GetMaxLOD(), view);
      // A missing snapshot and one that is not visible both count as culled. A mesh outside the
      // view can still have a snapshot for its shadow, so culled meshes may also appear among the
      // casters.
      if (!s || !s->visible) ++culled;
    }
    // No task dispatcher is passed, so this work is done inline. It comes before the counting and
    // drawing loops, which read the snapshots afterwards.
    for (RenderSnapshot* s : frame->dynamicMeshSnapshots)
      s->Submit(*frame, frame->renderView, nullptr, frame->arena);
    uint32_t casters = 0;
    uint32_t levels[5] = {};
    for (RenderSnapshot* r : frame->dynamicMeshSnapshots) {
      auto* s = static_cast<DynamicMeshSnapshot*>(r);
      // The comparison adds 0 or 1. Casters are counted whether or not the snapshot is visible,
      // unlike the levels on the next line.
      casters += s->shadowCaster != nullptr;
      // The bound keeps a level number of 5 or more from writing past the array.
      if (s->visible && s->lod < 5) ++levels[s->lod];
    }
    printf("visible %u culled %u casters %u\n", frame->visibleList.Count(), culled, casters);
    printf("LOD %u %u %u %u %u\n", levels[0], levels[1], levels[2], levels[3], levels[4]);

    // One frame's draws on the recording device.
    RenderContext* context = graphics.manager->CreateRenderContext();
    uint32_t draws = 0;
    if (context) {
      // The observer adds to a local counter, so it is removed again before the context is
      // destroyed. If no context could be made, the count printed is 0.
      context->SetSubMeshDrawObserver(&CountDraw, &draws);
      SnapshotDraw draw;
      for (RenderSnapshot* s : frame->visibleList) s->Draw(*context, *frame, draw);
      context->SetSubMeshDrawObserver(nullptr, nullptr);
      graphics.manager->DestroyRenderContext(context);
    }
    printf("sub-mesh draws %u\n", draws);

    // A copy is sorted, so the frame's own list keeps its order. The sort is stable: snapshots
    // with equal keys stay in list order, which keeps the printed ten the same from run to run.
    std::vector<RenderSnapshot*> sorted(frame->visibleList.begin(), frame->visibleList.end());
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const RenderSnapshot* a, const RenderSnapshot* b) { return a->sortKey < b->sortKey; });
    for (size_t i = 0; i < sorted.size() && i < 10; ++i) {
      // The cast relies on this verb putting nothing but mesh snapshots in the frame. Another kind
      // of snapshot in visibleList would make it invalid.
      const auto* s = static_cast<const DynamicMeshSnapshot*>(sorted[i]);
      printf("snapshot key %lld flags 0x%08x lod %u opacity %.3f\n", (long long)s->sortKey,
             s->flags, unsigned(s->lod), double(s->opacity));
    }
    for (size_t i = 0; i < pointLights.size(); ++i) {
      CoPointLight* light = pointLights[i];
      // The light is updated before its world position, effective brightness and visibility are
      // read, as no simulation step has run to do so.
      light->Update(0.0f);
      const vec3 p = light->m_worldPosition;
      printf("light %zu at (%g %g %g) radius %g brightness %g %s\n", i, double(p.x), double(p.y),
             double(p.z), double(light->m_outerRadius), double(light->EffectiveBrightness()),
             light->IsVisible(*frame) ? "visible" : "culled");
    }
    // The frame goes before the worlds, since its snapshots were made from components that live
    // there.
    frame->Reset();
    frame.reset();
    SimulationManager::Instance().Shutdown();
  } else {
    SimulationManager::Instance().Shutdown();
  }
  // The holder gives up its mesh set while the tracker and the instance manager still exist.
  holder.reset();
  VisualTypeDefinitions::Install(nullptr);
  FrameArenaPool::Destroy();
  RsUsageTracker::Destroy();
  instances->UnloadTypes(kRsCat_All, false);
  instances->Shutdown();
  delete instances;
  Rs_FreeAssetFilePool();
  graphics.Close();
  return status;
}

// The whole text must be a decimal number within lo and hi. An empty string, "12x" and a value out
// of range are refused, and out is then left untouched, so callers keep their defaults. A number
// too large for long is clamped by strtol and fails the range test.
bool ReadCount(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  if (!*text || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

int FrameVerb(int argc, char** argv, int i, bool gl) {
  long n = 0, workers = 2, lights = 0;
  if (i >= argc || !ReadCount(argv[i], 0, 100000, &n)) return tool::BadUsage("frame takes N");
  // Options come in pairs, so the loop steps by two. The matching branches are empty because
  // ReadCount has already stored the value; a missing or bad value falls through to the usage
  // error.
  for (++i; i < argc; i += 2) {
    const bool more = i + 1 < argc;
    if (strcmp(argv[i], "--workers") == 0 && more && ReadCount(argv[i + 1], 0, 16, &workers)) {
    } else if (strcmp(argv[i], "--lights") == 0 && more &&
               ReadCount(argv[i + 1], 0, 1000, &lights)) {
    } else {
      return tool::BadUsage("bad frame option");
    }
  }
  // Checked after the options, so a malformed command line is reported first.
  if (gl) return tool::BadUsage("frame runs on the recording device");
  return framedemo::Run(n, int(workers), int(lights));
}

int PassesVerb(int argc, char** argv, int i, bool gl) {
  bool world = true;
  // Takes flags without values, so it steps by one and any other argument is an error.
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "--no-world") == 0) world = false;
    else return tool::BadUsage("bad passes option");
  }
  if (gl) return tool::BadUsage("passes runs on the recording device");
  return passdemo::Run(world);
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("scenedemo", kUsage);
  // Help is answered before the main thread and logging are set up, so it has no side effects.
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  InitMainThread();
  tool::LogToStderr();
  int i = 1;
  bool gl = false;
  // The device choice is recognised only before the verb; after it, --device is an unknown option.
  // Left out, the recording device is used.
  if (i + 1 < argc && strcmp(argv[i], "--device") == 0) {
    if (strcmp(argv[i + 1], "gl") == 0) gl = true;
    else if (strcmp(argv[i + 1], "recording") != 0) return tool::BadUsage("unknown device");
    i += 2;
  }
  if (i >= argc) return tool::BadUsage("no verb");
  // From here i points at the verb's first argument, so i + 1 equal to argc below means exactly
  // one argument.
  const char* verb = argv[i++];
  if (strcmp(verb, "sg") == 0) {
    if (i + 1 != argc) return tool::BadUsage("sg takes one file");
    return Sg(argv[i]);
  }
  if (strcmp(verb, "lod") == 0) {
    bool gate = false;
    const char* root = "data";
    // An option that needs a value is matched only if one follows, so a trailing --root ends in
    // the usage error instead of reading past the arguments.
    for (; i < argc; ++i) {
      if (strcmp(argv[i], "--gate") == 0) gate = true;
      else if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) root = argv[++i];
      else return tool::BadUsage("unknown lod option");
    }
    if (gl) return tool::BadUsage("lod runs on the recording device");
    if (!tool::CheckFolder(root)) return 1;
    return Lod(gate, root);
  }
  if (strcmp(verb, "meshes") == 0) {
    long count = 0, lights = 0;
    const char* root = "data";
    if (i >= argc || !ReadCount(argv[i], 1, 100000, &count))
      return tool::BadUsage("meshes takes a count");
    // Options with a value move i forward once more themselves, so the loop can also step by one.
    for (++i; i < argc; ++i) {
      if (strcmp(argv[i], "--lights") == 0 && i + 1 < argc &&
          ReadCount(argv[i + 1], 0, 64, &lights))
        ++i;
      else if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) root = argv[++i];
      else return tool::BadUsage("unknown meshes option");
    }
    if (gl) return tool::BadUsage("meshes runs on the recording device");
    if (!tool::CheckFolder(root)) return 1;
    return Meshes(count, lights, root);
  }
  if (strcmp(verb, "vistypes") == 0) {
    if (i + 1 != argc) return tool::BadUsage("vistypes takes one file");
    return VisTypes(argv[i]);
  }
  if (strcmp(verb, "heartbeat") == 0) {
    long block = -1;
    if (i + 2 != argc || strcmp(argv[i], "--block-ms") != 0 ||
        !ReadCount(argv[i + 1], 0, 60000, &block))
      return tool::BadUsage("heartbeat takes --block-ms M");
    return Heartbeat(uint32_t(block), gl);
  }
  if (strcmp(verb, "frame") == 0) return FrameVerb(argc, argv, i, gl);
  if (strcmp(verb, "passes") == 0) return PassesVerb(argc, argv, i, gl);
  // The remaining verb is handoff, and its options are parsed in the rest of main.
  if (strcmp(verb, "handoff") != 0) return tool::BadUsage("unknown verb");
  HandoffOptions o;
  bool framesGiven = false;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    const bool more = i + 1 < argc;
    // A scratch value for ReadCount. An option is stored only after its number has passed the
    // range check, and an invalid number falls through to the usage error.
    long v = 0;
    if (strcmp(a, "--frames") == 0 && more && ReadCount(argv[i + 1], 1, 100000, &v)) {
      o.frames = v;
      framesGiven = true;
      ++i;
    } else if (strcmp(a, "--replace") == 0) {
      o.replace = true;
    } else if (strcmp(a, "--slow-render") == 0 && more && ReadCount(argv[i + 1], 0, 1000, &v)) {
      o.slowRenderMs = uint32_t(v);
      ++i;
    } else if (strcmp(a, "--budget") == 0 && more && ReadCount(argv[i + 1], 1, 30, &v)) {
      o.budgetMs = uint32_t(v);
      ++i;
    } else if (strcmp(a, "--lose-at") == 0 && more && ReadCount(argv[i + 1], 1, 100000, &v)) {
      o.loseAt = int(v);
      ++i;
    } else if (strcmp(a, "--borrowers") == 0 && more && ReadCount(argv[i + 1], 0, 8, &v)) {
      o.borrowers = int(v);
      ++i;
    } else if (strcmp(a, "--no-world") == 0) {
      o.noWorld = true;
    } else if (strcmp(a, "--overlay") == 0) {
      o.overlay = true;
    } else {
      return tool::BadUsage("bad handoff option");
    }
  }
  // There is no default frame count, so leaving out --frames is an error and not a run of zero
  // ticks.
  if (!framesGiven) return tool::BadUsage("handoff needs --frames N");
  // These combinations are checked after the loop, so the order of the options does not matter.
  if (o.overlay && !o.noWorld) return tool::BadUsage("--overlay goes with --no-world");
  // The loss is staged through the recording device's configuration, which Handoff fills in only
  // when OpenGL is not used.
  if (gl && o.loseAt) return tool::BadUsage("--lose-at needs the recording device");
  return Handoff(o, gl);
}
