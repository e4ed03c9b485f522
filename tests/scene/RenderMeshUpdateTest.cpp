// The frame's render-mesh pass: batches of 32 run on a worker pool or inline,
// meshes outside every includer handed over hidden, the pass without a frame and
// the warning of a frame whose arena cannot hold the batches.
#include "scene/RenderMeshUpdate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SceneGatherFixture.h"
#include "core/ThreadPool.h"
#include "scene/CoRenderMesh.h"
#include "scene/MeshSnapshot.h"
#include "support/LogCapture.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/RenderMeshQuestions.h"
#include "world/SimulationManager.h"

namespace render_mesh_update_test {
namespace {

class RenderMeshUpdateTest : public SceneGatherFixture {
 protected:
  void SetUp() override {
    SceneGatherFixture::SetUp();
    RegisterRenderComponents();
    InstallRenderMeshAnswers();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    ground_height_cache::Reset();
    scene = SceneGraph::Create();
    set = MakeSet();
    frame->layerMask = 0xFF;
    frame->frameNumber = 500;
    ResetRenderMeshArenaWarning();
  }
  void TearDown() override {
    frame->Reset();
    SimulationManager::Instance().Shutdown();
    SceneGraph::Destroy();
    ground_height_cache::Reset();
    SceneGatherFixture::TearDown();
  }
  CoRenderMesh* Placed(vec3 at) {
    Entity* e = Entity::Create(Name("Prop"), SimulationManager::Instance().GetWorld(0));
    auto* transform = new (kMem_Entity) CoTransform();
    e->AddComponent(transform);
    transform->SetWorldPosition(at);
    auto* mesh = new (kMem_Entity) CoRenderMesh();
    RsRef<MeshSet> ref;
    ref.SetHandle(set);
    mesh->SetMeshSet(ref);
    e->AddComponent(mesh);
    return mesh;
  }
  static const RenderMeshUpdateTask* Batches(uint32_t expected) {
    uint32_t count = 0;
    const RenderMeshUpdateTask* batches = LastRenderMeshBatches(&count);
    EXPECT_EQ(count, expected);
    return batches;
  }

  SceneGraph* scene = nullptr;
  RsHandle set = kRsNullHandle;
};

TEST_F(RenderMeshUpdateTest, ThirtyThreeMeshesMakeBatchesOf32And1OnTheWorkers) {
  for (int i = 0; i < 33; ++i) Placed({float(i % 5), 0, -10.0f - float(i)});
  ASSERT_EQ(scene->RenderMeshes().Count(), 33u);
  ThreadPool pool(2, nullptr, nullptr, nullptr, "MeshTest");
  TaskDispatcher dispatcher(&pool, 1, ThreadPool::kPriorityNormal, 8);
  frame->prepareDispatcher = &dispatcher;
  scene->UpdateRenderMeshes(1.0f / 30.0f, frame.get());
  EXPECT_EQ(dispatcher.TaskCount(), 2);
  ASSERT_TRUE(dispatcher.Wait(true));
  const RenderMeshUpdateTask* batches = Batches(2);
  EXPECT_EQ(batches[0].count, 32u);
  EXPECT_EQ(batches[1].count, 1u);
  EXPECT_EQ(batches[1].first, scene->RenderMeshes().Data() + 32);
  EXPECT_EQ(frame->dynamicMeshSnapshots.Count(), 33u);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(batches[0].codes[i] & 1, 1) << i;
  frame->prepareDispatcher = nullptr;
}

TEST_F(RenderMeshUpdateTest, AMeshOutsideEveryIncluderIsHandedOverHidden) {
  CoRenderMesh* inside = Placed({0, 0, -10});
  CoRenderMesh* outside = Placed({0, 0, -50});
  Box3 includers[4];
  for (Box3& b : includers) b = Box3{{-5, -5, -15}, {5, 5, -5}};
  frame->includerBoxes = includers;
  frame->includerCount = 4;
  // Without a dispatcher the batches run inline.
  scene->UpdateRenderMeshes(1.0f / 30.0f, frame.get());
  const RenderMeshUpdateTask* batch = Batches(1);
  const uint32_t at = scene->RenderMeshes()[0] == outside ? 0 : 1;
  EXPECT_EQ(batch->codes[at], kCodeOutsideIncluders);
  EXPECT_EQ(batch->codes[1 - at] & 1, 1);
  ASSERT_EQ(frame->dynamicMeshSnapshots.Count(), 1u);
  EXPECT_EQ(static_cast<DynamicMeshSnapshot*>(frame->dynamicMeshSnapshots[0])->owner, inside);
  EXPECT_EQ(outside->requestedLOD, -1);  // hidden: its level let go
}

TEST_F(RenderMeshUpdateTest, OnlyMeshesOfSwitchedOnLayersAreHandedOver) {
  // Two of world 0 (their layer becomes the world's) around one of layer 3, past a
  // batch boundary so that the second batch's bits count from its own start.
  std::vector<CoRenderMesh*> meshes;
  for (int i = 0; i < 35; ++i) meshes.push_back(Placed({float(i % 5), 0, -10.0f - float(i)}));
  CoRenderMesh* third = scene->RenderMeshes()[33];
  third->m_layer = 3;
  ThreadPool pool(2, nullptr, nullptr, nullptr, "MeshTest");
  TaskDispatcher dispatcher(&pool, 1, ThreadPool::kPriorityNormal, 8);
  const struct {
    uint32_t mask;
    uint32_t snapshots;
    bool thirdDrawn;
  } cases[] = {{0xFF, 35, true}, {0x01, 34, false}, {0x08, 1, true}, {0x00, 0, false}};
  for (bool pooled : {false, true}) {
    for (const auto& c : cases) {
      frame->Reset();
      frame->layerMask = c.mask;
      frame->prepareDispatcher = pooled ? &dispatcher : nullptr;
      scene->UpdateRenderMeshes(1.0f / 30.0f, frame.get());
      if (pooled) {
        ASSERT_TRUE(dispatcher.Wait(true));
      }
      EXPECT_EQ(frame->dynamicMeshSnapshots.Count(), c.snapshots) << c.mask << " " << pooled;
      bool thirdDrawn = false;
      for (RenderSnapshot* s : frame->dynamicMeshSnapshots)
        thirdDrawn = thirdDrawn || static_cast<DynamicMeshSnapshot*>(s)->owner == third;
      EXPECT_EQ(thirdDrawn, c.thirdDrawn) << c.mask << " " << pooled;
    }
  }
  frame->prepareDispatcher = nullptr;
}

TEST_F(RenderMeshUpdateTest, WithoutAFrameOnlyTransformsMove) {
  CoRenderMesh* mesh = Placed({0, 0, -10});
  scene->UpdateRenderMeshes(1.0f / 30.0f, nullptr);
  EXPECT_TRUE(mesh->flags & kMIF_BoundsValid);
  EXPECT_EQ(mesh->worldCentre.z, -10.0f);
  mesh->GetOwner()->GetComponent<CoTransform>()->SetWorldPosition({0, 0, -20});
  scene->UpdateRenderMeshes(1.0f / 30.0f, nullptr);
  EXPECT_EQ(mesh->worldCentre.z, -20.0f);
  EXPECT_TRUE(frame->dynamicMeshSnapshots.IsEmpty());
}

TEST_F(RenderMeshUpdateTest, AFrameWithoutRoomWarnsAtMostOnceInAHundredFrames) {
  Placed({0, 0, -10});
  SceneFrame second, third;
  SceneFrame full;  // the pool's three arenas are taken
  ASSERT_EQ(full.arena, nullptr);
  full.layerMask = 0xFF;
  LogCapture log;
  const struct {
    uint64_t number;
    int lines;
  } frames[] = {{1000, 1}, {1001, 1}, {1099, 1}, {1100, 2}, {1150, 2}, {1200, 3}};
  for (const auto& f : frames) {
    full.frameNumber = f.number;
    scene->UpdateRenderMeshes(1.0f / 30.0f, &full);
    EXPECT_EQ(log.Count("no room in the frame's arena"), f.lines) << f.number;
  }
  EXPECT_TRUE(log.Contains("Frame 1100:"));
  EXPECT_TRUE(full.dynamicMeshSnapshots.IsEmpty());
}

}  // namespace
}  // namespace render_mesh_update_test
