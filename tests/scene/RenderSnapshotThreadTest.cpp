// Render meshes destroyed on the main thread while the render thread draws the
// frame that holds their snapshots: the draw reads only the snapshots, the frame
// and resources, so neither sanitizer has anything to report.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "scene/RenderSnapshotFixture.h"

namespace render_snapshot_thread_test {
namespace {

using render_snapshot_test::RenderSnapshotTest;

TEST_F(RenderSnapshotTest, MeshesDestroyedWhileTheirFrameIsDrawn) {
  RegisterRenderComponents();
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  view.sizeFactor = 1.0f;
  std::vector<Entity*> entities;
  for (int i = 0; i < 24; ++i) {
    Entity* e = Entity::Create(Name("Prop"), world);
    auto* transform = new (kMem_Entity) CoTransform();
    e->AddComponent(transform);
    transform->SetWorldPosition(vec3{float(i % 6) - 3.0f, 0.0f, 10.0f + float(i)});
    // Indices 0, 3, 6 and so on become foliage, which gives 8 foliage meshes and 16 plain ones in
    // the same frame.
    auto* renderMesh =
        i % 3 == 0 ? new (kMem_Entity) CoRenderFoliage() : new (kMem_Entity) CoRenderMesh();
    RsRef<MeshSet> shown;
    shown.SetHandle(setHandle);
    renderMesh->SetMeshSet(shown);
    e->AddComponent(renderMesh);
    ASSERT_TRUE(renderMesh->UpdateTransform());
    DynamicMeshSnapshot* s = frame->CreateMeshSnapshot(*renderMesh, false, true, false, 0, view);
    ASSERT_NE(s, nullptr);
    entities.push_back(e);
  }
  // Submitting happens here, while the components are still alive; the render thread just draws
  // what this left in the visible list.
  for (RenderSnapshot* s : frame->dynamicMeshSnapshots) s->Submit(*frame, view, nullptr, nullptr);
  ASSERT_EQ(frame->visibleList.Count(), 24u);

  std::atomic<bool> started{false};
  std::atomic<uint32_t> drawn{0};
  // From here to the join no ASSERT may be added: its early return would destroy a joinable
  // std::thread, which terminates the process.
  std::thread render([&] {
    SnapshotDraw draw;
    started.store(true);
    for (int pass = 0; pass < 20; ++pass)
      for (RenderSnapshot* s : frame->visibleList) {
        s->Draw(*context, *frame, draw);
        s->DrawDepth(*context, *frame, draw);
        drawn.fetch_add(1);
      }
  });
  while (!started.load()) std::this_thread::yield();
  // The entities are destroyed and flushed before the join, so that their memory can go while the
  // 20 passes are still running. Waiting for `started` makes that overlap likely.
  for (Entity* e : entities) e->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  render.join();
  EXPECT_EQ(drawn.load(), 20u * 24u);
  // The reset has to follow the join, because the render thread walks the frame's visible list
  // until it ends.
  frame->Reset();
  SimulationManager::Instance().Shutdown();
}

}  // namespace
}  // namespace render_snapshot_thread_test
