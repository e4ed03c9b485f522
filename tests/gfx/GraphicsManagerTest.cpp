// The graphics manager on the recording device: creation, the card check, resets,
// fullscreen, ownership and the frame counter, read from the device's trace.
#include "gfx/GraphicsManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gfx/ResourceServices.h"
#include "gfx/Texture.h"
#include "platform/gpu/RecordingDevice.h"
#include "support/RecordingGpu.h"
#include "support/LogCapture.h"

// A namespace of the file's own, so pgpu's names stay out of the files compiled
// with it in one unit.
namespace graphics_manager_test {

using namespace pgpu;

namespace {

// What the last fatal report said and how many there were, so a test can tell one report from none
// or several.
struct Fatal {
  std::string text, caption;
  int code = 0;
  int calls = 0;
};
// Global because the handler is a plain function without a user pointer.
Fatal g_fatal;
// Copies the strings, then returns to the caller. Creation therefore carries on past the report
// and has to come back with null.
void CatchFatal(const char* text, const char* caption, int code) {
  g_fatal.text = text;
  g_fatal.caption = caption;
  g_fatal.code = code;
  ++g_fatal.calls;
}

// Notes the requested waits instead of sleeping, so the retry tests check the delays without
// spending them.
struct Sleeps {
  std::vector<uint32_t> ms;
} g_sleeps;
void RecordSleep(uint32_t ms) { g_sleeps.ms.push_back(ms); }

// The answer given to the manager's quit query; a test sets it before a call that would otherwise
// go on waiting.
bool g_quitting = false;
bool Quitting() { return g_quitting; }

using test_support::g_recording;
using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;
using test_support::Recording;

// Creates the manager on a device that only records its calls. Tests adjust rec.config first, call
// Make, then read the trace. The globals above carry over between tests, so SetUp resets them.
struct GraphicsManagerTest : ::testing::Test {
  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;

  void SetUp() override {
    g_recording = &rec;
    g_fatal = Fatal();
    g_sleeps.ms.clear();
    g_quitting = false;
    // Has to be in the configuration before a device is made from it or reset.
    rec.config.sleep = &RecordSleep;
    SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&CatchFatal);
    GraphicsManager::SetQuitQuery(&Quitting);
  }
  void TearDown() override {
    // Deleted first, because the manager still uses the device and the hooks that the following
    // lines take away.
    delete manager;
    SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    GraphicsManager::SetQuitQuery(nullptr);
    g_recording = nullptr;
  }
  // Overwrites the pointer without deleting the old manager, so a test that creates several must
  // delete each one before calling again.
  GraphicsManager* Make(int width = 1280, int height = 720, uint32_t flags = 0) {
    int w = width, h = height;
    manager = GraphicsManager::Create(&w, &h, flags, &window);
    return manager;
  }
  std::vector<std::string> Trace(const std::string& prefix) { return rec.trace.Matching(prefix); }
  // Position of the first traced call that starts with the prefix, or -1 when there is none. Tests
  // compare positions to check the order of calls.
  int IndexOf(const std::string& prefix) {
    const std::vector<std::string> lines = rec.trace.Lines();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].compare(0, prefix.size(), prefix) == 0) return int(i);
    return -1;
  }
};

TEST_F(GraphicsManagerTest, CreationChecksTheCardThenCreatesThePublishedDevice) {
  ASSERT_NE(Make(), nullptr);
  // The check reads capabilities and both formats before the device is made.
  const int caps = IndexOf("GetDeviceCaps("),
            blend = IndexOf("CheckDeviceFormat(0, 1, 22, 0x80000, 3, 22)"),
            cube = IndexOf("CheckDeviceFormat(0, 1, 22, 0x1, 5, 21)"),
            adapters = IndexOf("GetAdapterIdentifier(0"), create = IndexOf("CreateDevice(");
  // A call that is not found has position -1, which would pass a less-than check. Requiring the
  // first position to be 0 or more, and each later one to be greater, proves that all five were
  // made.
  ASSERT_GE(caps, 0);
  EXPECT_LT(caps, blend);
  EXPECT_LT(blend, cube);
  EXPECT_LT(cube, adapters);
  EXPECT_LT(adapters, create);
  // Hardware device, pure and multithreaded, windowed and immediate.
  EXPECT_EQ(Trace("CreateDevice(")[0],
            "CreateDevice(0, 1, 0x54, 1280x720, windowed 1, interval 0x80000000)");
  EXPECT_EQ(window.device, manager->GetDevice());
  // Compares addresses: the window record points at the manager's live settings and not at a copy,
  // so it sees later changes to them.
  EXPECT_EQ(window.presentParameters, &manager->DeviceRecord()->settings.present);
  EXPECT_EQ(manager->DeviceRecord()->ownsDevice, 1);
  EXPECT_EQ(g_graphicsManager, manager);
  ASSERT_NE(manager->BackBufferTexture(), nullptr);
  EXPECT_EQ(manager->BackBufferTexture()->width, 1280);
  // No depth texture without the flag that asks for one, which DepthTextureOnlyWithItsFlag covers.
  EXPECT_EQ(manager->DepthTexture(), nullptr);
  EXPECT_STREQ(manager->AdapterDescription(), "Recording Adapter");
  // The lighting declaration: the mesh stream with the lighting stream after it.
  ASSERT_NE(manager->LightingDeclaration(), nullptr);
  EXPECT_EQ(manager->LightingDeclaration()->Streams().Count(), 2u);
  // Deleted here to check that the destructor takes back the published pointers. Setting it to
  // null keeps TearDown from deleting it a second time.
  delete manager;
  manager = nullptr;
  EXPECT_EQ(window.device, nullptr);
  EXPECT_EQ(g_graphicsManager, nullptr);
}

// The device-manager edge cases of creation, one row each.
struct CreationCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits only.
  const char* name;
  int width, height;
  uint32_t flags;
  // Handed to the device as it is; an empty list means an adapter that offers no modes.
  std::vector<DisplayMode> modes;
  // An empty list leaves the recording device's default adapters in place.
  std::vector<std::string> adapters;
  const char* createLine;  // the traced CreateDevice call
  // The size kept for windowed use. It stays at the request even when fullscreen picks another
  // mode: 1000x700 is kept while the device gets 1024x768.
  uint32_t windowedWidth, windowedHeight;
  int backBufferWidth;  // the back-buffer texture (0: none)
};

// Runs the fixture once for each row, with a fresh recording and manager every time.
class CreationTable : public GraphicsManagerTest,
                      public ::testing::WithParamInterface<CreationCase> {};

TEST_P(CreationTable, Creates) {
  const CreationCase& c = GetParam();
  // The modes and adapters must be in place before Make, which reads them while it chooses the
  // device.
  rec.config.modes = c.modes;
  if (!c.adapters.empty()) rec.config.adapters = c.adapters;
  ASSERT_NE(Make(c.width, c.height, c.flags), nullptr);
  EXPECT_EQ(Trace("CreateDevice(")[0], c.createLine);
  const DeviceSettings& windowed = manager->DeviceRecord()->windowedSettings;
  EXPECT_EQ(windowed.present.backBufferWidth, c.windowedWidth);
  EXPECT_EQ(windowed.present.backBufferHeight, c.windowedHeight);
  EXPECT_EQ(windowed.present.windowed, 1);
  // A missing texture counts as width 0, so the headless row can share this check.
  EXPECT_EQ(manager->BackBufferTexture() ? manager->BackBufferTexture()->width : 0,
            c.backBufferWidth);
}

// Deliberately unsorted, so neither the first nor the last entry answers the 1000x700 request.
// 1024x768 is off by 24 and 68, 800x600 by 200 and 100, so the former is closest.
const std::vector<DisplayMode> kModes = {
    {800, 600, 60, kFmt_X8R8G8B8}, {1024, 768, 60, kFmt_X8R8G8B8}, {640, 480, 60, kFmt_X8R8G8B8}};

// The flags combine as bits: 0x1 asks for sync, 0x2 for the reference device, 0x4 for fullscreen
// and 0x8 for no back-buffer texture, so 0x5 is fullscreen with sync. Sync changes the interval
// only together with fullscreen; alone it leaves 0x80000000.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, CreationTable,
    ::testing::Values(
        CreationCase{"FullscreenTakesTheClosestMode",
                     1000,
                     700,
                     0x4,
                     kModes,
                     {},
                     "CreateDevice(0, 1, 0x54, 1024x768, windowed 0, interval 0x80000000)",
                     1000,
                     700,
                     1024},
        CreationCase{"FullscreenWithSyncWaitsForTheRetrace",
                     800,
                     600,
                     0x5,
                     kModes,
                     {},
                     "CreateDevice(0, 1, 0x54, 800x600, windowed 0, interval 0x1)",
                     800,
                     600,
                     800},
        CreationCase{"SyncWithoutFullscreenPresentsAtOnce",
                     1280,
                     720,
                     0x1,
                     kModes,
                     {},
                     "CreateDevice(0, 1, 0x54, 1280x720, windowed 1, interval 0x80000000)",
                     1280,
                     720,
                     1280},
        CreationCase{"FullscreenWithoutModesKeepsTheRequest",
                     1000,
                     700,
                     0x4,
                     {},
                     {},
                     "CreateDevice(0, 1, 0x54, 1000x700, windowed 0, interval 0x80000000)",
                     1000,
                     700,
                     1000},
        CreationCase{"PerfHudAdapterUsesTheReferenceDevice",
                     640,
                     480,
                     0,
                     {},
                     {"Some Card", "NVIDIA NVPerfHUD"},
                     "CreateDevice(1, 2, 0x34, 640x480, windowed 1, interval 0x80000000)",
                     640,
                     480,
                     640},
        CreationCase{"ReferenceFlagUsesSoftwareVertexProcessing",
                     640,
                     480,
                     0x2,
                     {},
                     {},
                     "CreateDevice(0, 2, 0x20, 640x480, windowed 1, interval 0x80000000)",
                     640,
                     480,
                     640},
        CreationCase{"HeadlessHasNoBackBufferTexture",
                     640,
                     480,
                     0x8,
                     {},
                     {},
                     "CreateDevice(0, 1, 0x54, 640x480, windowed 1, interval 0x80000000)",
                     640,
                     480,
                     0}),
    [](const ::testing::TestParamInfo<CreationCase>& info) { return info.param.name; });

TEST_F(GraphicsManagerTest, DepthTextureOnlyWithItsFlag) {
  // 0x40 is the flag that asks for a depth texture; it follows the back buffer's size.
  ASSERT_NE(Make(640, 480, 0x40), nullptr);
  ASSERT_NE(manager->DepthTexture(), nullptr);
  EXPECT_EQ(manager->DepthTexture()->width, 640);
  EXPECT_EQ(manager->DepthTexture()->format, kTEXFMT_D24S8);
  // The 75 in the trace is the device's number for the D24S8 format.
  EXPECT_EQ(Trace("CreateDepthStencilSurface(640, 480, 75").size(), 1u);
}

TEST_F(GraphicsManagerTest, DeviceFromTheWindowRecordSkipsTheCheck) {
  // A second system on the same configuration and trace makes a device the manager knows nothing
  // about, as an application that brings its own would.
  System* other = CreateRecordingSystem(&rec.config, &rec.trace);
  PresentParameters pp{};
  pp.backBufferWidth = 320;
  pp.backBufferHeight = 200;
  Device* external = nullptr;
  ASSERT_EQ(other->CreateDevice(0, kDevType_Hal, nullptr, 0, &pp, &external), kOk);
  // The device outlives the system that created it, so only the device reference is left to look
  // after.
  other->Release();
  window.externalDevice = external;
  // Forgets the test's own creation calls. Without this the check that the manager created no
  // device would find this one.
  rec.trace.Clear();
  rec.config.caps.pixelShaderVersion = 0;  // would fail the check
  ASSERT_NE(Make(), nullptr);
  EXPECT_EQ(manager->DeviceRecord()->ownsDevice, 0);
  EXPECT_EQ(manager->GetDevice(), external);
  EXPECT_TRUE(Trace("GetDeviceCaps").empty());
  EXPECT_TRUE(Trace("CreateDevice").empty());
  EXPECT_EQ(g_fatal.calls, 0);
  delete manager;
  manager = nullptr;
  // The manager gave back only its own reference.
  EXPECT_TRUE(Trace("Device::Release").empty());
  // The test's own reference is the last one, and giving it up writes the single release line.
  external->Release();
  EXPECT_EQ(Trace("Device::Release").size(), 1u);
}

TEST_F(GraphicsManagerTest, CardBelowTheMinimumEndsWithTheMessage) {
  // Each case spoils one requirement and leaves the others met, so every check has to refuse the
  // card by itself.
  struct Case {
    const char* name;
    std::function<void(RecordingConfig&)> spoil;
  } cases[] = {
      {"vertex shaders",
       [](RecordingConfig& c) { c.caps.vertexShaderVersion = VertexShaderVersion(2, 0); }},
      {"pixel shaders",
       [](RecordingConfig& c) { c.caps.pixelShaderVersion = PixelShaderVersion(2, 0); }},
      {"write masks", [](RecordingConfig& c) { c.caps.primitiveMiscCaps = 0; }},
      {"two-sided stencil", [](RecordingConfig& c) { c.caps.stencilCaps = 0; }},
      {"blending",
       [](RecordingConfig& c) {
         c.refusedFormats.push_back(
             {kUsage_QueryPostPixelShaderBlending, kRType_Texture, kFmt_X8R8G8B8});
       }},
      {"cube targets",
       [](RecordingConfig& c) {
         // Keep this case last: after the loop the remaining message is searched for format 21,
         // which is this format's number.
         c.refusedFormats.push_back({kUsage_RenderTarget, kRType_CubeTexture, kFmt_A8R8G8B8});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a good configuration again, so that one case's fault does not carry into the
    // next. The sleep hook goes too, which has no effect here because no device is made that could
    // be reset.
    rec.config = RecordingConfig();
    rec.trace.Clear();
    g_fatal = Fatal();
    c.spoil(rec.config);
    EXPECT_EQ(Make(), nullptr);
    EXPECT_EQ(g_fatal.calls, 1);
    EXPECT_EQ(g_fatal.caption, "Video Card Below Minimum Spec");
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // text begins with the fixed message. Details may follow it.
    EXPECT_EQ(g_fatal.text.rfind(GraphicsManager::kBelowMinSpecText, 0), 0u);
    EXPECT_EQ(g_fatal.code, -1);
    EXPECT_TRUE(Trace("CreateDevice").empty());
    EXPECT_EQ(g_graphicsManager, nullptr);
  }
  // A refused format is named in the message.
  EXPECT_NE(g_fatal.text.find("format 21"), std::string::npos) << g_fatal.text;
}

TEST_F(GraphicsManagerTest, DeviceCreationFailureIsReportedNotIgnored) {
  // Failures are chosen by the name of the call. The card check still passes, so this reaches the
  // report for a device that could not be made.
  rec.config.failures["CreateDevice"] = kErr_NotAvailable;
  EXPECT_EQ(Make(), nullptr);
  EXPECT_EQ(g_fatal.calls, 1);
  EXPECT_EQ(g_fatal.code, -1);
  // The device's own reason must be carried into the message and not replaced by a general text.
  EXPECT_NE(g_fatal.text.find("the recording switch refused the device"), std::string::npos);
  EXPECT_EQ(window.device, nullptr);
}

TEST_F(GraphicsManagerTest, ResetRetriesWhileTheDeviceIsLost) {
  ASSERT_NE(Make(), nullptr);
  LogCapture log;
  // The first two resets answer that the device is lost and the third works: three Reset calls
  // with a wait of 200 ms after each of the two failures.
  rec.config.resetDeviceLost = 2;
  rec.trace.Clear();
  // A copy, so the live settings stay untouched until ResetDevice takes the new ones over.
  DeviceSettings next = manager->DeviceRecord()->settings;
  next.present.backBufferWidth = 800;
  next.present.backBufferHeight = 600;
  ASSERT_TRUE(manager->ResetDevice(next));
  EXPECT_EQ(Trace("Reset(").size(), 3u);
  EXPECT_EQ(g_sleeps.ms, (std::vector<uint32_t>{200, 200}));
  EXPECT_FALSE(manager->DeviceRecord()->lost);
  EXPECT_EQ(manager->DeviceRecord()->settings.present.backBufferWidth, 800u);
  // The new settings are windowed, so they also become the ones kept for returning from
  // fullscreen.
  EXPECT_EQ(manager->DeviceRecord()->windowedSettings.present.backBufferWidth, 800u);
  ASSERT_NE(manager->BackBufferTexture(), nullptr);
  EXPECT_EQ(manager->BackBufferTexture()->width, 800);
  // The lost device is logged once, not once a retry.
  int lostLines = 0;
  // Each match adds one to the count, so a message repeated on every retry would give more than 1.
  for (const LogCapture::Line& l : log.Lines())
    lostLines += l.text.find("lost") != std::string::npos;
  EXPECT_EQ(lostLines, 1);
}

TEST_F(GraphicsManagerTest, LostDeviceStopsWaitingWhenTheApplicationQuits) {
  ASSERT_NE(Make(), nullptr);
  // Far more failures than a test could wait through, so only the quit query can end the loop.
  rec.config.resetDeviceLost = 1000000;
  // Set before the call, because ResetDevice does not return to this thread while it is waiting.
  g_quitting = true;
  EXPECT_FALSE(manager->ResetDevice(manager->DeviceRecord()->settings));
  EXPECT_TRUE(manager->DeviceRecord()->lost);
  // No frame may begin while the device is lost, so the caller has to heed the result.
  EXPECT_FALSE(manager->BeginFrame());
}

TEST_F(GraphicsManagerTest, OtherResetFailureLeavesTheDeviceLost) {
  ASSERT_NE(Make(), nullptr);
  LogCapture log;
  // Stays in force for every attempt. An error other than a lost device must end the call, since
  // retrying it would never finish.
  rec.config.resetResult = kErr_InvalidCall;
  EXPECT_FALSE(manager->ResetDevice(manager->DeviceRecord()->settings));
  EXPECT_TRUE(manager->DeviceRecord()->lost);
  EXPECT_FALSE(manager->BeginFrame());
  EXPECT_TRUE(log.Contains("reset failed"));
  // A later reset that works brings it back.
  rec.config.resetResult = kOk;
  // A failed reset must not block the next one: success clears the lost state and frames can begin
  // again.
  EXPECT_TRUE(manager->ResetDevice(manager->DeviceRecord()->settings));
  EXPECT_TRUE(manager->BeginFrame());
}

// Counters for the two callbacks. SetUp does not touch them, so the test that uses them sets them
// to zero itself.
int g_before = 0, g_after = 0;
void Before(void*) { ++g_before; }
void After(void*) { ++g_after; }

TEST_F(GraphicsManagerTest, ReleasingTwiceWorksOnceAndRestoringNeedsARelease) {
  ASSERT_NE(Make(), nullptr);
  g_before = g_after = 0;
  manager->AddResetCallback({&Before, &After, nullptr});
  // Nothing has been released yet, so restoring must not run the callback.
  manager->RestoreDeviceObjects();
  EXPECT_EQ(g_after, 0);
  manager->ReleaseDeviceObjects();
  // The second release finds the objects already gone. Running the callback again would have it
  // give up its resources twice.
  manager->ReleaseDeviceObjects();
  EXPECT_EQ(g_before, 1);
  manager->RestoreDeviceObjects();
  manager->RestoreDeviceObjects();
  EXPECT_EQ(g_after, 1);
  // The callback is removed with the same two functions and user pointer it was added with.
  manager->RemoveResetCallback(&Before, &After, nullptr);
  manager->ReleaseDeviceObjects();
  EXPECT_EQ(g_before, 1);
  // Restores what the last release took away, so the manager is whole again when TearDown deletes
  // it.
  manager->RestoreDeviceObjects();
}

TEST_F(GraphicsManagerTest, FullscreenToggleGoesThereAndBack) {
  // The desktop differs from the window in size and has its own refresh rate, so the trace shows
  // that fullscreen takes over the desktop's mode.
  rec.config.displayMode = DisplayMode{1920, 1080, 75, kFmt_X8R8G8B8};
  // Created windowed with the sync flag, which changes nothing yet. It shows in the interval only
  // once the toggle goes fullscreen.
  ASSERT_NE(Make(1280, 720, 0x1), nullptr);
  rec.trace.Clear();
  ASSERT_TRUE(manager->ToggleFullscreen());
  EXPECT_TRUE(manager->Flags() & GraphicsManager::kFlag_Fullscreen);
  EXPECT_EQ(Trace("Reset(")[0], "Reset(1920x1080, windowed 0, interval 0x1)");
  EXPECT_EQ(manager->DeviceRecord()->settings.present.fullScreenRefreshRate, 75u);
  ASSERT_TRUE(manager->ToggleFullscreen());
  // Going back uses the windowed settings kept since creation, so the window returns to 1280x720
  // and presents at once.
  EXPECT_EQ(Trace("Reset(")[1], "Reset(1280x720, windowed 1, interval 0x80000000)");
  EXPECT_FALSE(manager->Flags() & GraphicsManager::kFlag_Fullscreen);
}

TEST_F(GraphicsManagerTest, IsWidescreenFromTheBackBuffer) {
  struct Case {
    int width, height;
    bool wide;
  } cases[] = {{1280, 720, true}, {1680, 1200, true}, {1280, 1024, false}};
  // The ratios are 1.78, 1.4 and 1.25, so the limit for widescreen lies somewhere between 1.25 and
  // 1.4.
  for (const Case& c : cases) {
    // Make would overwrite the pointer. On the first round it is still null and the delete does
    // nothing.
    delete manager;
    ASSERT_NE(Make(c.width, c.height), nullptr);
    EXPECT_EQ(manager->IsWidescreen(), c.wide) << c.width << "x" << c.height;
  }
  delete manager;
  ASSERT_NE(Make(1280, 720, 0x8), nullptr);
  EXPECT_FALSE(manager->IsWidescreen());  // no back-buffer texture counts as 0 x 0
}

TEST_F(GraphicsManagerTest, FrameCounterMeasuresOverASecond) {
  ASSERT_NE(Make(), nullptr);
  double now = 0.0;
  // The function has no captures and reads the time through the user pointer, so the test moves
  // the clock by changing now. It is 0 at this point, and the first rate is measured from there.
  manager->SetTimeSource([](void* user) { return *static_cast<double*>(user); }, &now);
  // Each step counts frames at one time; the rate is measured only once more than a
  // second has passed since the last measurement, over the frames counted before.
  struct Step {
    double time;
    int frames;
    uint64_t count;
    // The two values are reciprocal, with ms being 1000 / fps: 2.4 frames a second make 1000 /
    // 2.4, which is 1250 / 3 or about 416.7 ms.
    float fps, ms;
  };
  const Step steps[] = {
      {1.5, 1, 1, 0.f, 0.f},           // past a second, but nothing counted before it
      {2.0, 1, 2, 0.5f, 2000.f},       // 1 frame over the 2 s since creation
      {3.0, 2, 4, 0.5f, 2000.f},       // exactly a second is not more than one
      {3.25, 1, 5, 2.4f, 1250.f / 3},  // 3 frames over 1.25 s
      {4.0, 3, 8, 2.4f, 1250.f / 3},   // the last rate holds until the next second
      {13.25, 1, 9, 0.4f, 2500.f},     // a stall: 4 frames over 10 s
  };

  for (const Step& step : steps) {
    SCOPED_TRACE(step.time);
    now = step.time;
    // All frames of a step share one time, so a measurement can happen only on the first. That
    // frame counts towards the next rate: the 3 frames measured at 3.25 are the one at 2.0 and the
    // two at 3.0.
    for (int i = 0; i < step.frames; ++i) manager->CountFrame();
    EXPECT_EQ(manager->FrameCount(), step.count);
    EXPECT_FLOAT_EQ(manager->FramesPerSecond(), step.fps);
    EXPECT_FLOAT_EQ(manager->MillisecondsPerFrame(), step.ms);
  }
  // The source points at a local variable, and the manager lives on until TearDown, so it has to
  // be unhooked here.
  manager->SetTimeSource(nullptr, nullptr);
}

// The ownership changes reported to the resource services, in order. There is no lock: the main
// thread only waits in join while the worker adds to the list.
struct OwnerLog {
  std::vector<std::pair<GfxResourceType, platform::thread::ThreadId>> calls;
} g_owners;
void RecordOwner(GfxResourceType type, platform::thread::ThreadId thread,
                 platform::thread::Semaphore*) {
  g_owners.calls.push_back({type, thread});
}

TEST_F(GraphicsManagerTest, OwnershipPassesBetweenThreads) {
  g_owners.calls.clear();
  // These services are shared by the whole process, so the test puts them back to null when it is
  // done.
  SetGfxResourceServices({&RecordOwner, nullptr, nullptr});
  ASSERT_NE(Make(), nullptr);
  EXPECT_TRUE(manager->IsDeviceOwner());
  manager->ReleaseDeviceOwnership();
  // All bits set stands for no owner at all, which is what lets another thread acquire the device.
  EXPECT_EQ(manager->DeviceOwner(), ~0ull);
  platform::thread::ThreadId worker = 0;
  std::thread t([&] {
    // Written on the worker and read here only after join, which makes the value visible to this
    // thread.
    worker = platform::thread::CurrentId();
    manager->AcquireDeviceOwnership(nullptr);
    manager->AcquireDeviceOwnership(nullptr);  // already the owner: nothing more
    EXPECT_TRUE(manager->IsDeviceOwner());
    manager->ReleaseDeviceOwnership();
  });
  t.join();
  manager->AcquireDeviceOwnership(nullptr);
  EXPECT_TRUE(manager->IsDeviceOwner());
  // One acquisition by the worker and one by this thread. The worker's repeated call adds none.
  EXPECT_EQ(Trace("AcquireThread").size(), 2u);
  int workerTexture = 0;
  // Counts only the texture reports, so reports for other resource types do not matter. The
  // repeated acquire must not produce a second one.
  for (const auto& c : g_owners.calls)
    workerTexture += c.first == kGfxRs_Texture && c.second == worker;
  EXPECT_EQ(workerTexture, 1);
  SetGfxResourceServices({nullptr, nullptr, nullptr});
}

TEST_F(GraphicsManagerTest, DeclarationCacheSharesEqualLayouts) {
  ASSERT_NE(Make(), nullptr);
  ::VertexDeclaration* a = manager->GetVertexDeclaration(kVERTTYPE_DebugTri);
  EXPECT_EQ(manager->GetVertexDeclaration(kVERTTYPE_DebugTri), a);
  EXPECT_NE(manager->GetVertexDeclaration(kVERTTYPE_Position), a);
  const VertexFormatType lighting[2] = {kVERTTYPE_Mesh_Expand, kVERTTYPE_Lighting};
  // The same list of types leads to the declaration the manager already made at creation, so the
  // pointers are equal.
  EXPECT_EQ(manager->GetVertexDeclarationForTypes(lighting, 2, nullptr),
            manager->LightingDeclaration());
  VertexLayout extra;
  const ::VertexElement instance[] = {{kVSem_TexCoord, 5, kVComp_Float, 4}};
  // An extra layout is part of what the cache compares, so the same two types with it need a
  // declaration of their own, which is then shared in turn.
  extra.Build(1, instance);
  ::VertexDeclaration* withExtra = manager->GetVertexDeclarationForTypes(lighting, 2, &extra);
  EXPECT_NE(withExtra, manager->LightingDeclaration());
  EXPECT_EQ(manager->GetVertexDeclarationForTypes(lighting, 2, &extra), withExtra);
  // One for the lighting pair at creation, one each for the debug triangle and the position type,
  // and one with the extra element. The repeated requests add none.
  EXPECT_EQ(Trace("CreateVertexDeclaration").size(), 4u);
}

TEST_F(GraphicsManagerTest, RemovedTextureLivesUntilTheSecondFlush) {
  ASSERT_NE(Make(), nullptr);
  ::Texture* t = manager->GetTextureList()->Create(kTEXFMT_8888, 32, 32, 1, 0);
  ASSERT_NE(t, nullptr);
  // Bound on the device directly, so the release has to find it there and not only in a context.
  manager->GetDevice()->SetTexture(2, t->D3DTexture());
  // Takes the pointer by reference and sets it to null, so the caller cannot go on using a texture
  // that is about to be freed.
  manager->ReleaseTexture(t);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(Trace("SetTexture(2, null)").size(), 1u);  // unbound at once
  // The first flush leaves the texture waiting and the second frees it, which gives work already
  // under way one more round to finish with it.
  manager->GetTextureList()->FlushDeletions();
  EXPECT_EQ(manager->GetTextureList()->PendingDeletions(), 1u);
  manager->GetTextureList()->FlushDeletions();
  EXPECT_EQ(manager->GetTextureList()->PendingDeletions(), 0u);
  // A block format needs sizes in whole blocks.
  EXPECT_EQ(manager->GetTextureList()->Create(kTEXFMT_DXT1, 30, 32, 1, 0), nullptr);
  EXPECT_NE(manager->GetTextureList()->Create(kTEXFMT_DXT1, 32, 32, 1, 0), nullptr);
}

}  // namespace

}  // namespace graphics_manager_test
