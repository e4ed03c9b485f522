// Local-light choice spread over tasks of 64 snapshots on a worker pool, against
// the same choice made inline.
#include "scene/LocalLights.h"
#include "scene/PlainSnapshot.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/FrameArena.h"
#include "core/TaskDispatcher.h"
#include "core/ThreadPool.h"

namespace local_lights_thread_test {
namespace {

// The frame's list holds raw pointers into the snapshots vector, so that vector must keep its size
// once the constructor has run.
struct Lit {
  std::vector<PlainSnapshot> snapshots = std::vector<PlainSnapshot>(130);
  SceneFrame frame;

  Lit() {
    frame.features.Set(67, 1);
    frame.ReserveLights(3, 0);
    for (int i = 0; i < 3; ++i) {
      FramePointLight* l = frame.pointLights.AddDefault();
      l->position = {float(i * 10), 0.0f, 0.0f};
      l->outerRadius = 6.0f;
      // Keys run 100, 99, 98, against the order of adding, so a choice that followed array order
      // instead of the key would show up in the results.
      l->distanceKey = 100 - i;
    }
    for (uint32_t i = 0; i < snapshots.size(); ++i) {
      // Positions repeat every 25 snapshots. With lights at 0, 10 and 20 reaching 6 units, a box
      // starting at 5 is within reach of the first two, while one starting at 20 is reached by the
      // third alone.
      const float x = float(i % 25);
      snapshots[i].flags = kRSF_WantsLights | kRSF_ExtraPass | 4u;
      snapshots[i].bounds = {{x, 0, 0}, {x + 0.5f, 1, 1}};
      frame.staticMeshSnapshots.Add(&snapshots[i]);
    }
    frame.BuildPointLightGrid();
  }
  // Empties the list before the frame is destroyed, because the vector owns the listed snapshots.
  ~Lit() { frame.staticMeshSnapshots.Clear(); }
};

}  // namespace

TEST(LocalLightsThreadTest, OneHundredThirtySnapshotsMakeTasksOf64And64And2WithTheInlineResult) {
  FrameArenaPool::Create();
  ThreadPool pool(2, nullptr, nullptr, nullptr, "Render");
  TaskDispatcher dispatcher(&pool, 0, ThreadPool::kPriorityNormal, 3);
  for (int round = 0; round < 3; ++round) {
    Lit tasks, inline_;
    // Only this frame gets a dispatcher; the other one does the work inside the call and reports
    // no tasks.
    tasks.frame.renderDispatcher = &dispatcher;
    tasks.frame.DispatchLocalLights();
    ASSERT_EQ(tasks.frame.LocalLightsTaskCount(), 3u);
    const uint32_t counts[3] = {64, 64, 2};
    for (uint32_t t = 0; t < 3; ++t) {
      EXPECT_EQ(tasks.frame.LocalLightsTaskAt(t)->count, counts[t]);
      EXPECT_EQ(tasks.frame.LocalLightsTaskAt(t)->first,
                tasks.frame.staticMeshSnapshots.Data() + 64 * t);
    }
    // The workers write flags and lights into the snapshots, so nothing below may read them until
    // the wait returns.
    EXPECT_TRUE(dispatcher.Wait(true));
    inline_.frame.DispatchLocalLights();
    EXPECT_EQ(inline_.frame.LocalLightsTaskCount(), 0u);
    for (uint32_t i = 0; i < 130; ++i) {
      const RenderSnapshot& a = tasks.snapshots[i];
      const RenderSnapshot& b = inline_.snapshots[i];
      EXPECT_EQ(a.flags, b.flags) << i;
      for (int k = 0; k < 4; ++k) {
        // Each frame has its own light array, so pointers are turned into indices before they are
        // compared, with -1 for an empty slot.
        const ptrdiff_t ia =
            a.localLights[k] ? a.localLights[k] - tasks.frame.pointLights.Data() : -1;
        const ptrdiff_t ib =
            b.localLights[k] ? b.localLights[k] - inline_.frame.pointLights.Data() : -1;
        EXPECT_EQ(ia, ib) << i << " " << k;
      }
    }
    // Nearest first: the light of key 98 leads wherever it reaches.
    EXPECT_EQ(tasks.snapshots[20].localLights[0], &tasks.frame.pointLights[2]);
    // Reset ends the tasks; the snapshots are the test's own.
    tasks.frame.staticMeshSnapshots.Clear();
    tasks.frame.Reset();
    EXPECT_EQ(tasks.frame.LocalLightsTaskCount(), 0u);
  }
  FrameArenaPool::Destroy();
}

}  // namespace local_lights_thread_test
