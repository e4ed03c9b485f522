// The scene graph with its render thread on the recording device: the device
// hand-over, the frame slots at a stop, lost devices, vertical sync and the
// heartbeat of a blocking load.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "camera/CoCamera.h"
#include "core/MemoryManager.h"
#include "gfx/GraphicsManager.h"
#include "gfx/ResourceHeap.h"
#include "gfx/ResourceServices.h"
#include "gfx/Texture.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "scene/AutoSwap.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneFrame.h"
#include "scene/RsUsageTracker.h"
#include "scene/SceneGraph.h"
#include "support/LogCapture.h"
#include "support/RecordingGpu.h"

namespace scene_thread_test {

using test_support::g_recording;
using test_support::MakeRecordingSystem;
using test_support::Recording;

struct SceneThreadTest : ::testing::Test {
  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  SceneGraph* scene = nullptr;
  CoCamera camera;

  void SetUp() override {
    g_recording = &rec;
    rec.trace.SetEnabled(false);
    pgpu::SetSystemFactory(&MakeRecordingSystem, nullptr);
    int w = 320, h = 180;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(manager, nullptr);
    scene = SceneGraph::Create();
  }
  void TearDown() override {
    SceneGraph::Destroy();
    delete manager;
    pgpu::SetSystemFactory(nullptr, nullptr);
    g_recording = nullptr;
  }
  // Each frame the render thread takes waits for `release`; `taken` says it came.
  struct Gate {
    platform::thread::Event taken{true};
    platform::thread::Event release{true};
  };
  void HoldTakenFrames(Gate* gate) {
    scene->SetTakeHook(
        [](SceneFrame*, void* user) {
          auto* g = static_cast<Gate*>(user);
          g->taken.Set();
          g->release.Wait(5000);
        },
        gate);
  }
  // Until the render thread took the last frame; false when it never does. A
  // loaded machine may draw a frame slower than any one budgeted wait.
  bool Drain() {
    for (int i = 0; i < 200; ++i)
      if (scene->WaitForPendingFrame(SceneGraph::kMaxWaitMs)) return true;
    return false;
  }
  // One tick of the game's frame step once the slot is free.
  bool Tick() {
    if (!Drain()) return false;
    scene->BuildFrame(scene->BeginFrame(), &camera);
    return scene->SubmitFrame();
  }
};

TEST_F(SceneThreadTest, LocksBeforeTheRenderThreadAndOnItReturnAtOnce) {
  scene->LockDevice();
  EXPECT_TRUE(scene->UnlockDevice());
  EXPECT_TRUE(manager->IsDeviceOwner());  // the creating thread kept it
  scene->StartRenderThread();
  EXPECT_FALSE(manager->IsDeviceOwner());
  struct OnRenderThread {
    SceneGraph* scene;
    bool unlocked = false;
    platform::thread::Event done{true};
  } work{scene};
  scene->QueueDeviceWork(
      [](void* user) {
        auto* w = static_cast<OnRenderThread*>(user);
        w->scene->LockDevice();
        w->unlocked = w->scene->UnlockDevice();
        w->done.Set();
      },
      &work);
  ASSERT_TRUE(work.done.Wait(2000));
  EXPECT_TRUE(work.unlocked);
  EXPECT_EQ(scene->Stats().borrows.load(), 0u);
  scene->StopRenderThread();
  EXPECT_TRUE(manager->IsDeviceOwner());
}

TEST_F(SceneThreadTest, NestedLocksOnlyCountAndTheOutermostUnlockGivesTheDeviceBack) {
  scene->StartRenderThread();
  scene->LockDevice();
  EXPECT_TRUE(manager->IsDeviceOwner());
  scene->LockDevice();
  EXPECT_TRUE(scene->UnlockDevice());
  EXPECT_TRUE(manager->IsDeviceOwner());
  EXPECT_TRUE(scene->UnlockDevice());
  EXPECT_FALSE(manager->IsDeviceOwner());
  EXPECT_EQ(scene->Stats().borrows.load(), 1u);
  // One unlock too many is refused and hands nothing back.
  LogCapture log;
  EXPECT_FALSE(scene->UnlockDevice());
  EXPECT_TRUE(log.Contains("SceneGraph::UnlockDevice: thread \""));
  EXPECT_TRUE(Tick());
  Drain();
  scene->StopRenderThread();
  EXPECT_EQ(scene->Stats().presented.load(), 1u);
}

TEST_F(SceneThreadTest, BorrowersWaitingTogetherAreServedInTurn) {
  scene->StartRenderThread();
  scene->LockDevice();  // the render thread now waits in its hand-over
  std::atomic<int> served{0};
  std::atomic<bool> together{false};
  auto borrow = [&] {
    scene->LockDevice();
    // Only one holder at a time.
    EXPECT_TRUE(manager->IsDeviceOwner());
    served.fetch_add(1);
    EXPECT_TRUE(scene->UnlockDevice());
  };
  std::thread a(borrow), b(borrow);
  platform::time::SleepMs(20);
  EXPECT_EQ(served.load(), 0);
  together.store(true);
  EXPECT_TRUE(scene->UnlockDevice());
  a.join();
  b.join();
  EXPECT_EQ(served.load(), 2);
  EXPECT_EQ(scene->Stats().borrows.load(), 3u);
  scene->StopRenderThread();
}

TEST_F(SceneThreadTest, AStopDrawsTheTakenFrameAndDeletesThePendingOne) {
  Gate gate;
  HoldTakenFrames(&gate);
  scene->StartRenderThread();
  ASSERT_TRUE(Tick());
  ASSERT_TRUE(gate.taken.Wait(2000));
  // The second frame waits in the slot while the first is drawn.
  scene->BuildFrame(scene->BeginFrame(), &camera);
  ASSERT_TRUE(scene->SubmitFrame());
  EXPECT_FALSE(scene->IsRenderIdle());
  std::thread releaser([&] {
    platform::time::SleepMs(30);
    gate.release.Set();
  });
  scene->StopRenderThread();
  releaser.join();
  const SceneGraph::Counters& c = scene->Stats();
  EXPECT_EQ(c.taken.load(), 1u);
  EXPECT_EQ(c.presented.load(), 1u);
  EXPECT_EQ(c.dropped.load(), 1u);
}

TEST_F(SceneThreadTest, TheBudgetedWaitGivesUpAtItsLimit) {
  // The first frame is held on the render thread, so only the budget ends the wait.
  Gate gate;
  HoldTakenFrames(&gate);
  scene->StartRenderThread();
  ASSERT_TRUE(Tick());
  ASSERT_TRUE(gate.taken.Wait(5000));
  ASSERT_TRUE(Tick());  // the slot holds the second
  const uint32_t skipped = scene->Stats().skipped.load();
  const double start = platform::time::Seconds();
  EXPECT_FALSE(scene->WaitForPendingFrame(3));
  const double waited = platform::time::Seconds() - start;
  EXPECT_GE(waited, 0.003);
  EXPECT_LT(waited, 1.0);  // the budget, not the held frame (a loaded machine is slow)
  EXPECT_EQ(scene->Stats().skipped.load(), skipped + 1);
  // With replacement on the untaken frame goes at once.
  scene->Options().frameReplacement = 1;
  EXPECT_TRUE(scene->WaitForPendingFrame(1));
  gate.release.Set();
  Drain();
  scene->StopRenderThread();
  EXPECT_EQ(scene->Stats().dropped.load() + scene->Stats().taken.load(), 2u);
}

TEST_F(SceneThreadTest, FramesTakenWhileLostAreDroppedUntilTheResetAndPresentingResumes) {
  rec.config.presentLostAt = 3;
  rec.config.lostTests = 1;
  scene->StartRenderThread();
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(Tick());
    platform::time::SleepMs(2);
  }
  Drain();
  scene->StopRenderThread();
  const SceneGraph::Counters& c = scene->Stats();
  EXPECT_EQ(c.resets.load(), 1u);
  EXPECT_GE(c.lost.load(), 1u);
  EXPECT_EQ(c.taken.load(), 12u);
  EXPECT_EQ(c.presented.load(), 12u - 1u - c.lost.load());
  EXPECT_FALSE(manager->IsDeviceLost());
  // The reset made the render targets again, with device objects.
  const Texture* color = scene->TargetSet()->GetTargets().sceneColor;
  ASSERT_NE(color, nullptr);
  EXPECT_NE(color->D3DTexture(), nullptr);
}

TEST_F(SceneThreadTest, AWindowResizeBorrowsTheDeviceAndFramesGoOn) {
  scene->StartRenderThread();
  ASSERT_TRUE(Tick());
  Drain();
  const uint32_t borrows = scene->Stats().borrows.load();
  manager->DeviceRecord()->settings.present.windowed = 1;
  EXPECT_TRUE(scene->TargetSet()->Resize(160, 90));
  EXPECT_EQ(scene->Stats().borrows.load(), borrows + 1);
  EXPECT_FALSE(manager->IsDeviceOwner());  // handed back
  EXPECT_EQ(scene->TargetSet()->GetTargets().sceneColor->width, 160u);
  ASSERT_TRUE(Tick());
  Drain();
  scene->StopRenderThread();
  EXPECT_EQ(scene->Stats().presented.load(), 2u);
  EXPECT_EQ(manager->DeviceRecord()->settings.present.backBufferWidth, 160u);
}

TEST_F(SceneThreadTest, TheLoopServesTheUsageTrackerAndTheResourceHeap) {
  static std::atomic<int> flushedBucket{-1};
  GfxResourceServices services = GetGfxResourceServices();
  services.flushBucket = [](uint8_t bucket) { flushedBucket.store(bucket); };
  SetGfxResourceServices(services);
  RsUsageTracker& tracker = *RsUsageTracker::Create();
  // A request collected for a frame is issued at the frame's end; a block freed
  // while the frame is drawn goes with the loop's flushes.
  g_resourceHeap->AddFrameRequest(ResourceHeap::Request{7, {}, {0, 0}});
  g_resourceHeap->Free(MemoryManager::Instance().Alloc(64, 16, kMem_Mesh));
  scene->StartRenderThread();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Tick());
  Drain();
  platform::time::SleepMs(30);  // a few more passes without frames
  scene->StopRenderThread();
  EXPECT_EQ(flushedBucket.load(), 7);
  EXPECT_GE(g_resourceHeap->FrameCount(), 1u);
  EXPECT_FALSE(g_resourceHeap->HasOutstandingRequests());
  EXPECT_EQ(g_resourceHeap->PendingCount(), 0u);
  // Each world frame advances the tracker's frame; each pass processes its
  // events once and serves it twice, and a world frame processes them again.
  EXPECT_EQ(tracker.Frame(), 1u + 3u);
  EXPECT_GE(tracker.EventPasses(), 3u + 3u);
  EXPECT_GE(tracker.ServicePasses(), 2u * 3u);
  services.flushBucket = nullptr;
  SetGfxResourceServices(services);
  RsUsageTracker::Destroy();
}

TEST_F(SceneThreadTest, TheRenderThreadCountsTheFramesItDraws) {
  const uint32_t before = FrameNumber.load();
  scene->StartRenderThread();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Tick());
  Drain();
  scene->StopRenderThread();
  EXPECT_EQ(FrameNumber.load(), before + 3);
}

TEST_F(SceneThreadTest, WithoutWorldRenderingOnlyOverlaidFramesArePresented) {
  const uint32_t before = FrameNumber.load();
  scene->Options().worldRendering = 0;
  manager->SetVerticalSync(false);
  scene->StartRenderThread();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Tick());
  Drain();
  scene->StopRenderThread();
  EXPECT_EQ(scene->Stats().presented.load(), 0u);
  EXPECT_TRUE(manager->VerticalSync());
  EXPECT_EQ(FrameNumber.load(), before);
}

TEST_F(SceneThreadTest, VerticalSyncFollowsTheMeasuredFrameTimes) {
  struct Case {
    const char* what;
    bool startOn;
    float ms;
    int frames;
    float fade;
    bool on;
  };
  const Case cases[] = {
      {"200 ms of fast frames", false, 33.0f, 7, 0.0f, true},
      {"not yet 200 ms", false, 33.0f, 6, 0.0f, false},
      {"2 s of slow frames", true, 37.0f, 55, 0.0f, false},
      {"not yet 2 s", true, 37.0f, 54, 0.0f, true},
      {"between the limits", true, 35.0f, 100, 0.0f, true},
      {"a fade", false, 50.0f, 1, 0.5f, true},
  };
  for (const Case& c : cases) {
    manager->SetVerticalSync(c.startOn);
    scene->UpdateSyncInterval(10.0f, 0.5f, true);  // clears both sums, sync on
    manager->SetVerticalSync(c.startOn);
    for (int i = 0; i < c.frames; ++i) scene->UpdateSyncInterval(c.ms, c.fade, true);
    EXPECT_EQ(manager->VerticalSync(), c.on) << c.what;
  }
  // With adaptive sync switched off it is always on.
  manager->SetVerticalSync(false);
  scene->UpdateSyncInterval(50.0f, 0.0f, false);
  EXPECT_TRUE(manager->VerticalSync());
}

TEST_F(SceneThreadTest, TheHeartbeatBorrowsWhileTheLoadBlocksAndStopsWithinAPeriod) {
  scene->StartRenderThread();
  auto* heartbeat = new AutoSwap();
  platform::time::SleepMs(120);
  const double start = platform::time::Seconds();
  heartbeat->Stop();
  EXPECT_LT(platform::time::Seconds() - start, 0.5);
  EXPECT_GE(heartbeat->Borrows(), 3u);
  EXPECT_GE(scene->Stats().borrows.load(), heartbeat->Borrows());
  delete heartbeat;
  scene->StopRenderThread();
}

TEST_F(SceneThreadTest, WithoutARenderThreadTheHeartbeatLeavesTheDeviceAlone) {
  auto* heartbeat = new AutoSwap();
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(manager->IsDeviceOwner());
    platform::time::SleepMs(10);
  }
  heartbeat->Stop();
  EXPECT_EQ(heartbeat->Borrows(), 0u);
  delete heartbeat;
  EXPECT_TRUE(manager->IsDeviceOwner());
}

}  // namespace scene_thread_test
