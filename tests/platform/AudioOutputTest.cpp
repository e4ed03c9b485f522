/*
 * Drives the event kit from Init through LoadProject to EventStart twice, with one SDL driver that
 * has an output device and one that has none. With the device, the test polls Update until the
 * finished callback arrives, releases the kit and measures the raw file. Without it, the test
 * pulls samples through RenderOffline and measures those. The media path is set before LoadProject
 * in both, and both work on files in a temporary folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/audio/AudioKit.h"
#include "support/AudioTestData.h"

namespace paudio {
namespace {

// The SDL backend: the mixer thread feeds SDL's disk driver, whose file then
// holds the mix; SDL's dummy driver has no device, so the kit mixes offline.
TEST(AudioOutputTest, TheDiskDriverWritesWhatTheMixerThreadRenders) {
  TempDir dir;
  const std::string media = audiotest::WriteTestData(dir);
  KitOptions options;
  options.backend = Backend::Sdl;
  options.sdlDriver = "disk";
  options.diskFile = dir / "out.raw";
  EventSystem* kit = nullptr;
  ASSERT_EQ(EventSystem::Create(options, &kit), kOk);
  int drivers = 0;
  ASSERT_EQ(kit->GetDriverCount(&drivers), kOk);
  EXPECT_EQ(drivers, 1);
  ASSERT_EQ(kit->Init(64, kInit_RightHanded, 6), kOk);
  ASSERT_EQ(kit->SetMediaPath(media.c_str()), kOk);
  ProjectLoadInfo info;
  info.key = audiotest::kKey;
  ProjectId project = 0;
  ASSERT_EQ(kit->LoadProject("Test/Test.fev", info, &project), kOk) << kit->LastError();
  int finished = 0;
  EventId e = 0;
  ASSERT_EQ(kit->GetProjectEvent(project, 1, kMode_NonBlocking, &e), kOk);
  // The lambda captures nothing, so the counter travels through the user pointer. A plain int is
  // enough because the callback runs inside Update, on this thread.
  kit->EventSetCallback(
      e,
      [](EventId, int kind, SoundId*, void* user) -> Result {
        if (kind == kCallback_Finished) ++*static_cast<int*>(user);
        return kOk;
      },
      &finished);
  ASSERT_EQ(kit->EventStart(e), kOk);
  std::vector<float> none;
  EXPECT_EQ(kit->RenderOffline(16, &none), kErr_Failed);  // the device mixes
  // The one-second beep ends on the mixer thread; its callback comes through Update.
  for (int i = 0; i < 400 && !finished; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kit->Update();
  }
  EXPECT_EQ(finished, 1);
  kit->Release();
  const std::string raw = TempDir::ReadAll(dir / "out.raw");
  // 48000 * 8 / 2 is 192000 bytes, or 48000 floats.
  ASSERT_GT(raw.size(), 48000u * 8u / 2u);
  const float* samples = reinterpret_cast<const float*>(raw.data());
  double peak = 0.0;
  for (size_t i = 0; i < raw.size() / sizeof(float); ++i)
    peak = std::max(peak, double(std::fabs(samples[i])));
  EXPECT_NEAR(peak, 0.5, 0.01);
}

TEST(AudioOutputTest, TheDummyDriverHasNoDeviceAndMixesOffline) {
  TempDir dir;
  const std::string media = audiotest::WriteTestData(dir);
  KitOptions options;
  options.backend = Backend::Sdl;
  options.sdlDriver = "dummy";
  EventSystem* kit = nullptr;
  ASSERT_EQ(EventSystem::Create(options, &kit), kOk);
  // Starts at -1 so that the 0 below must have been written by the call.
  int drivers = -1;
  ASSERT_EQ(kit->GetDriverCount(&drivers), kOk);
  EXPECT_EQ(drivers, 0);
  ASSERT_EQ(kit->SetNoSoundOutput(), kOk);
  ASSERT_EQ(kit->Init(64, kInit_RightHanded, 6), kOk);
  ASSERT_EQ(kit->SetMediaPath(media.c_str()), kOk);
  ProjectLoadInfo info;
  info.key = audiotest::kKey;
  ProjectId project = 0;
  ASSERT_EQ(kit->LoadProject("Test/Test.fev", info, &project), kOk);
  EventId e = 0;
  kit->GetProjectEvent(project, 1, kMode_NonBlocking, &e);
  kit->EventStart(e);
  std::vector<float> out;
  ASSERT_EQ(kit->RenderOffline(24000, &out), kOk);
  // A sine with peak 0.5 has an RMS of 0.5 / sqrt(2) = 0.3536.
  EXPECT_NEAR(audiotest::RmsOf(out).left, 0.3536, 0.004);
  kit->Release();
}

}  // namespace
}  // namespace paudio
