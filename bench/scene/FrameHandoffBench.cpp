// The frame hand-off: 10,000 empty frames through BeginFrame, SubmitFrame, the
// render thread's take, Reset and delete (recording device, trace off), against
// a std::thread consumer on std::mutex and std::condition_variable handing over
// frames with the same reservations.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/KQApp.h"
#include "gfx/GraphicsManager.h"
#include "platform/gpu/RecordingDevice.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"

namespace {

constexpr int kFrames = 10000;

// Both live at file scope because MakeRecording passes their addresses into the recording system,
// which must find them valid for as long as it exists.
pgpu::RecordingConfig g_config;
pgpu::RecordingTrace g_trace;
pgpu::System* MakeRecording(void*) { return pgpu::CreateRecordingSystem(&g_config, &g_trace); }

// One iteration is kFrames hand-offs, so a reported 1 ms means 100 ns a frame. Setup and teardown
// stay outside the timed loop.
void FrameHandoff_Ours(benchmark::State& state) {
  g_trace.SetEnabled(false);
  pgpu::SetSystemFactory(&MakeRecording, nullptr);
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  int w = 64, h = 64;
  GraphicsManager* manager =
      GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
  SceneGraph* scene = manager ? SceneGraph::Create() : nullptr;
  if (!scene) {
    state.SkipWithError("no scene graph");
    delete manager;
    return;
  }
  scene->StartRenderThread();
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) {
      // A false return only means asking again, so BeginFrame is not reached until the wait has
      // succeeded.
      while (!scene->WaitForPendingFrame(SceneGraph::kMaxWaitMs)) {
      }
      scene->BeginFrame();
      scene->SubmitFrame();
    }
    // Waits out the last submitted frame too, so its hand-off is timed in the iteration that
    // submitted it.
    while (!scene->WaitForPendingFrame(SceneGraph::kMaxWaitMs)) {
    }
  }
  // The render thread stops before the graph it works on is destroyed, and the manager goes after
  // both.
  scene->StopRenderThread();
  SceneGraph::Destroy();
  delete manager;
  pgpu::SetSystemFactory(nullptr, nullptr);
}

// The peer's frame: the scene frame's list reservations, nothing else.
struct PeerFrame {
  // Ten separate allocations for 5,168 pointers in all, about 41 KB with 8-byte pointers, paid
  // again for every frame.
  PeerFrame() {
    for (auto [list, size] : {std::pair{&other, 256},
                              {&dynamic, 512},
                              {&statics, 1024},
                              {&particles, 256},
                              {&visible, 1024},
                              {&depth, 1024},
                              {&tiles, 256},
                              {&ambient, 48},
                              {&shadow, 512},
                              {&uses, 256}})
      list->reserve(size_t(size));
  }
  void Reset() {
    for (auto* list : {&other, &dynamic, &statics, &particles, &visible, &depth, &tiles, &ambient,
                       &shadow, &uses})
      list->clear();
  }
  std::vector<void*> other, dynamic, statics, particles, visible, depth, tiles, ambient, shadow,
      uses;
};

void FrameHandoff_Peer(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable wake, freed;
  // A one-frame mailbox guarded by lock. Non-null means a frame waits for the consumer, which owns
  // it and deletes it once taken.
  PeerFrame* pending = nullptr;
  bool stop = false;
  std::thread consumer([&] {
    for (;;) {
      PeerFrame* frame;
      {
        std::unique_lock<std::mutex> guard(lock);
        wake.wait(guard, [&] { return pending || stop; });
        // Leaves only when the mailbox is empty, so a frame published before stop is still
        // consumed.
        if (!pending) return;
        frame = pending;
        pending = nullptr;
      }
      // Signalled before Reset and delete, so the producer can build its next frame while this one
      // is torn down.
      freed.notify_one();
      frame->Reset();
      delete frame;
    }
  });
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) {
      {
        std::unique_lock<std::mutex> guard(lock);
        freed.wait(guard, [&] { return pending == nullptr; });
      }
      // Built outside the lock. The slot stays empty meanwhile, since this thread is the only one
      // that fills it.
      auto* frame = new PeerFrame;
      {
        std::lock_guard<std::mutex> guard(lock);
        pending = frame;
      }
      wake.notify_one();
    }
    std::unique_lock<std::mutex> guard(lock);
    freed.wait(guard, [&] { return pending == nullptr; });
  }
  {
    // Set under the lock so the consumer cannot test its condition, miss the change and then sleep
    // through the notify.
    std::lock_guard<std::mutex> guard(lock);
    stop = true;
  }
  wake.notify_one();
  consumer.join();
}

}  // namespace

BENCHMARK(FrameHandoff_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(FrameHandoff_Peer)->Unit(benchmark::kMillisecond);
