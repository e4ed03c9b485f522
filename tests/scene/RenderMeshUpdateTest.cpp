// The frame's render-mesh pass: batches of 32 run on a worker pool or inline (the
// same frames either way, whether or not the render and cull views measure alike),
// meshes outside every includer handed over hidden, a level drawn the frame it
// arrives, the pass without a frame and the warning of a frame whose arena cannot
// hold the batches.
#include "scene/RenderMeshUpdate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SceneGatherFixture.h"
#include "core/ThreadPool.h"
#include "gfx/Mesh.h"
#include "gfx/MeshSet.h"
#include "scene/CoRenderMesh.h"
#include "scene/Culling.h"
#include "scene/MeshSnapshot.h"
#include "support/LogCapture.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/RenderMeshQuestions.h"
#include "world/SimulationManager.h"

namespace render_mesh_update_test {
namespace {

// Levels by distance alone, 10 units apart, the last at 1000; every size passes
// the size thresholds; culled from `cullFrom` to twice it.
void InstallLevelsByDistance(VisualTypeDefinitions& rows, float cullFrom) {
  for (VisualTypeDefinition& row : rows.rows) {
    row.diagonalCullingRange = {0.00001f, 0.000005f};
    row.distanceCullingRange = {cullFrom, 2.0f * cullFrom};
    for (int l = 0; l < 4; ++l) {
      row.diagonalLODThresholds[l] = 0.00002f;
      row.distanceLODThresholds[l] = l < 3 ? 10.0f * float(l + 1) : 1000.0f;
    }
  }
  rows.DeriveAll();
  VisualTypeDefinitions::Install(&rows);
}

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
  // Three frames over meshes of every kind the workers leave to the owner or log
  // steps for: moved between frames (their chains dirty), measured by an ancestor,
  // faded by the camera, hidden after being drawn (levels to let go), outside the
  // includers, behind the eye, shadow casters within and past their shadow margin
  // of the eye. What each frame leaves, by the meshes' places.
  std::vector<std::string> RunFrames(TaskDispatcher* dispatcher) {
    // First: a child measured by the mesh of its parent, which comes in a later
    // batch and moves between frames.
    CoRenderMesh* child = Placed({0, 0, -12});
    child->flags |= kMIF_FromAncestor;
    std::vector<CoRenderMesh*> meshes{child};
    for (int i = 1; i < 90; ++i) {
      const float x = float(i % 9) * 2.0f - 8.0f;
      vec3 at{x, 0, -10.0f - float(i)};
      if (i % 10 == 4) at.z = 20.0f;   // behind the eye
      if (i % 13 == 6) at.x = 300.0f;  // outside the includers
      meshes.push_back(Placed(at));
      if (i % 11 == 2) meshes.back()->m_cameraAlpha = true;
      if (i % 3 == 1) meshes.back()->SetShadowCaster(true);
    }
    // Past the shadow margin: a still caster there needs no ground.
    for (int i = 0; i < 6; ++i) {
      meshes.push_back(Placed({float(i) * 3.0f - 8.0f, 0, -600.0f - float(i) * 20.0f}));
      if (i % 2 == 0) meshes.back()->SetShadowCaster(true);
    }
    const Transform onTop{{0.0f, 1.0f, 0.0f}, quat::kIdentity};
    child->GetOwner()->GetComponent<CoTransform>()->SetParent(
        meshes[71]->GetOwner()->GetComponent<CoTransform>(), &onTop);
    std::map<const MeshInstance*, int> place;
    for (uint32_t i = 0; i < scene->RenderMeshes().Count(); ++i)
      place[scene->RenderMeshes()[i]] = int(i);
    Box3 includers[4];
    for (Box3& b : includers) b = Box3{{-100, -100, -200}, {100, 100, 100}};
    std::vector<std::string> lines;
    char line[256];
    for (int f = 0; f < 3; ++f) {
      frame->Reset();
      frame->layerMask = 0xFF;
      frame->frameNumber = 600 + uint64_t(f);
      frame->includerBoxes = includers;
      frame->includerCount = 4;
      frame->prepareDispatcher = dispatcher;
      // The last frame's eye leaves the near casters past their shadow margin.
      frame->cullView.eye = f == 2 ? vec3{0, 0, 480} : vec3{0, 0, 0};
      if (f > 0) {
        // Moved: a few nearer, a few out of the includers (drawn before: hidden
        // now, their levels let go).
        for (int i = f + 7; i < 90; i += 7) {
          const vec3 at =
              i % 2 ? vec3{float(i % 5), 0, -4.0f - float(i) * 0.5f} : vec3{300.0f, 0, -20.0f};
          meshes[size_t(i)]->GetOwner()->GetComponent<CoTransform>()->SetWorldPosition(at);
        }
      }
      scene->UpdateRenderMeshes(1.0f / 30.0f, frame.get());
      if (dispatcher) {
        EXPECT_TRUE(dispatcher->Wait(true));
      }
      frame->EndSharedAllocation();
      for (RenderSnapshot* r : frame->dynamicMeshSnapshots) {
        auto* s = static_cast<DynamicMeshSnapshot*>(r);
        std::snprintf(line, sizeof line, "f%d s%d lod %d sort %lld opacity %g flags %x caster %d",
                      f, place[s->owner], s->lod, static_cast<long long>(s->sortKey),
                      double(s->opacity), s->flags, s->shadowCaster ? 1 : 0);
        lines.push_back(line);
      }
      for (DetailRequest* d : frame->resourceUses) {
        std::snprintf(line, sizeof line, "f%d d%d %g %g %x", f, place[d->owner],
                      double(d->wanted[0]), double(d->wanted[1]), d->flags);
        lines.push_back(line);
      }
      for (CoRenderMesh* m : meshes) {
        std::snprintf(line, sizeof line, "f%d m%d lod %d/%d flags %x alpha %g at %g", f, place[m],
                      m->requestedLOD, m->drawnLOD, m->flags, double(m->m_alpha),
                      double(m->worldCentre.z));
        lines.push_back(line);
      }
    }
    frame->prepareDispatcher = nullptr;
    frame->cullView.eye = {0, 0, 0};
    return lines;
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

// Between frames one mesh's transform is destroyed (and freed) and another put in
// its place, one's is destroyed with none to follow and one's is re-parented: the
// batches' record of where each transform was must not be read as the transform.
TEST_F(RenderMeshUpdateTest, AMeshFollowsATransformReplacedOrReparentedBetweenFrames) {
  const auto run = [&](TaskDispatcher* dispatcher) {
    std::vector<CoRenderMesh*> meshes;
    for (int i = 0; i < 40; ++i) meshes.push_back(Placed({float(i % 5), 0, -10.0f - float(i)}));
    std::vector<std::string> lines;
    char line[160];
    for (int f = 0; f < 3; ++f) {
      frame->Reset();
      frame->layerMask = 0xFF;
      frame->frameNumber = 700 + uint64_t(f);
      frame->prepareDispatcher = dispatcher;
      scene->UpdateRenderMeshes(1.0f / 30.0f, frame.get());
      if (dispatcher) {
        EXPECT_TRUE(dispatcher->Wait(true));
      }
      frame->EndSharedAllocation();
      frame->prepareDispatcher = nullptr;
      for (CoRenderMesh* m : meshes) {
        std::snprintf(line, sizeof line, "f%d m%d at %g %g flags %x", f, m->m_listIndex,
                      double(m->worldCentre.y), double(m->worldCentre.z), m->flags);
        lines.push_back(line);
      }
      std::snprintf(line, sizeof line, "f%d snapshots %u", f, frame->dynamicMeshSnapshots.Count());
      lines.push_back(line);
      if (f > 0) continue;
      Entity* replaced = meshes[3]->GetOwner();
      replaced->DestroyComponent(replaced->GetComponent<CoTransform>());
      Entity* bare = meshes[36]->GetOwner();
      bare->DestroyComponent(bare->GetComponent<CoTransform>());
      SimulationManager::Instance().FlushDeletedEntities();
      auto* fresh = new (kMem_Entity) CoTransform();
      replaced->AddComponent(fresh);
      fresh->SetWorldPosition({0, 0, -70});
      const Transform above{{0.0f, 5.0f, 0.0f}, quat::kIdentity};
      meshes[34]->GetOwner()->GetComponent<CoTransform>()->SetParent(
          meshes[9]->GetOwner()->GetComponent<CoTransform>(), &above);
    }
    for (CoRenderMesh* m : meshes) m->GetOwner()->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
    return lines;
  };
  const std::vector<std::string> inline_ = run(nullptr);
  ThreadPool pool(3, nullptr, nullptr, nullptr, "MeshTest");
  TaskDispatcher dispatcher(&pool, 1, ThreadPool::kPriorityNormal, 8);
  const std::vector<std::string> pooled = run(&dispatcher);
  ASSERT_EQ(pooled.size(), inline_.size());
  for (size_t i = 0; i < pooled.size(); ++i) EXPECT_EQ(pooled[i], inline_[i]);
  const auto has = [&](const char* text) {
    return std::find(pooled.begin(), pooled.end(), std::string(text)) != pooled.end();
  };
  EXPECT_TRUE(has("f1 m3 at 0 -70 flags 5d0000")) << "the new transform's place";
  EXPECT_TRUE(has("f1 m34 at 5 -19 flags 5d0000")) << "above its new parent";
}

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

TEST_F(RenderMeshUpdateTest, PooledBatchesLeaveTheFramesTheInlinePassLeaves) {
  const std::vector<std::string> inline_ = RunFrames(nullptr);
  // A fresh world and scene for the pooled run.
  TearDown();
  sets.clear();
  SetUp();
  ThreadPool pool(3, nullptr, nullptr, nullptr, "MeshTest");
  TaskDispatcher dispatcher(&pool, 1, ThreadPool::kPriorityNormal, 8);
  const std::vector<std::string> pooled = RunFrames(&dispatcher);
  ASSERT_EQ(pooled.size(), inline_.size());
  for (size_t i = 0; i < pooled.size(); ++i) EXPECT_EQ(pooled[i], inline_[i]);
  // The frames held every kind of mesh the test means to show.
  const auto any = [&](const char* text) {
    for (const std::string& l : inline_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(any("f1 s0 ")) << "the child drawn after its parent moved";
  EXPECT_TRUE(any(" d")) << "detail requests";
}

TEST_F(RenderMeshUpdateTest, SnapshotsMeasureFromTheCullViewWhicheverViewTheCodesCameFrom) {
  // The code pass measures from the render view; a snapshot takes those figures
  // only while the cull view measures alike, on the workers as inline.
  for (int i = 0; i < 40; ++i) Placed({float(i % 7) - 3.0f, 0, -6.0f - float(i) * 4.0f});
  ThreadPool pool(2, nullptr, nullptr, nullptr, "MeshTest");
  TaskDispatcher dispatcher(&pool, 1, ThreadPool::kPriorityNormal, 8);
  const SceneView cull = frame->cullView;
  const struct {
    const char* name;
    vec3 renderEye;
    float renderSizeFactor;
  } cases[] = {{"alike", cull.eye, cull.sizeFactor},
               {"render eye elsewhere", {4.0f, 0.0f, 30.0f}, cull.sizeFactor},
               {"render size factor apart", cull.eye, cull.sizeFactor * 0.25f}};
  for (const auto& c : cases) {
    std::vector<std::string> runs[2];
    for (bool pooled : {false, true}) {
      frame->Reset();
      frame->layerMask = 0xFF;
      frame->renderView = cull;
      frame->renderView.eye = c.renderEye;
      frame->renderView.sizeFactor = c.renderSizeFactor;
      frame->prepareDispatcher = pooled ? &dispatcher : nullptr;
      scene->UpdateRenderMeshes(1.0f / 30.0f, frame.get());
      if (pooled) {
        ASSERT_TRUE(dispatcher.Wait(true));
      }
      frame->EndSharedAllocation();
      EXPECT_EQ(frame->dynamicMeshSnapshots.Count(), 40u) << c.name;
      for (RenderSnapshot* r : frame->dynamicMeshSnapshots) {
        auto* s = static_cast<DynamicMeshSnapshot*>(r);
        const CoRenderMesh& m = *s->owner;
        const float d = vec3::Distance(cull.eye, m.worldCentre);
        EXPECT_EQ(s->projectedSize, ProjectedSizeRatio(m.worldRadius, d, cull.sizeFactor))
            << c.name << " " << pooled;
        EXPECT_EQ(s->sizeKey, int64_t(s->projectedSize * 16384.0f)) << c.name << " " << pooled;
        char line[160];
        std::snprintf(line, sizeof line, "%p lod %d size %a detail %lld opacity %a blend %a",
                      static_cast<const void*>(&m), s->lod, double(s->projectedSize),
                      static_cast<long long>(s->detailKey), double(s->opacity),
                      double(s->shaderLODFactor));
        runs[pooled].push_back(line);
      }
    }
    EXPECT_EQ(runs[0], runs[1]) << c.name;
  }
  frame->prepareDispatcher = nullptr;
}

TEST_F(RenderMeshUpdateTest, SnapshotsSubmittedOnTheWorkersMatchThoseSubmittedOnTheOwner) {
  // Drawable levels: the workers settle a mesh whose drawn level is the one asked
  // for, fade out by distance the meshes past the culling range, and leave the rest
  // to the owner's submit; the lists and every mesh come out as the inline pass.
  VisualTypeDefinitions rows;
  InstallLevelsByDistance(rows, 40.0f);
  std::vector<::Mesh*> levels;
  auto* drawable = new MeshSet();
  drawable->m_levelCount = 3;
  drawable->m_boundingBox = Box3{{-1, -1, -1}, {1, 1, 1}};
  drawable->m_boundingSphere = Sphere{{0, 0, 0}, 1.0f};
  for (int n = 0; n < 3; ++n) {
    auto* mesh = new ::Mesh;
    mesh->box = drawable->m_boundingBox;
    RsHandle h = kRsNullHandle;
    rs_ref::SetObject(&h, MeshDescriptor(), mesh);
    drawable->m_levels[n].mesh.SetHandle(h);
    drawable->m_levels[n].flags = n == 1 ? 0x10u : 0x30u;  // the visible list, some glow
    levels.push_back(mesh);
  }
  RsHandle drawableHandle = kRsNullHandle;
  rs_ref::SetObject(&drawableHandle, MeshSetDescriptor(), drawable);
  sets.push_back({drawableHandle, drawable});

  auto run = [&](TaskDispatcher* dispatcher, uint32_t* early) {
    std::vector<CoRenderMesh*> meshes;
    for (int i = 0; i < 70; ++i) {
      meshes.push_back(Placed({float(i % 5) - 2.0f, 0, -5.0f - float(i) * 1.4f}));
      if (i % 9 != 4) {
        RsRef<MeshSet> ref;
        ref.SetHandle(drawableHandle);
        meshes.back()->SetMeshSet(ref);  // the others keep levels never in memory
      }
      if (i % 11 == 3) meshes.back()->m_cameraAlpha = true;  // made on the owner
    }
    std::map<const MeshInstance*, int> place;
    for (uint32_t i = 0; i < scene->RenderMeshes().Count(); ++i)
      place[scene->RenderMeshes()[i]] = int(i);
    std::vector<std::string> lines;
    char line[256];
    for (int f = 0; f < 4; ++f) {
      frame->Reset();
      frame->layerMask = 0xFF;
      frame->frameNumber = 700 + uint64_t(f);
      frame->prepareDispatcher = dispatcher;
      // The third frame's eye moves on: levels change and are drawn at once.
      frame->cullView.eye = f >= 2 ? vec3{0, 0, -12.0f} : vec3{0, 0, 0};
      frame->renderView = frame->cullView;
      scene->UpdateRenderMeshes(1.0f / 30.0f, frame.get());
      if (dispatcher) {
        EXPECT_TRUE(dispatcher->Wait(true));
      }
      frame->EndSharedAllocation();
      frame->SubmitMeshSnapshots(nullptr);
      for (RenderSnapshot* r : frame->dynamicMeshSnapshots) {
        auto* s = static_cast<DynamicMeshSnapshot*>(r);
        if (s->submittedEarly) ++*early;
        std::snprintf(line, sizeof line,
                      "f%d s%d lod %d opacity %a flags %x visible %d constants %a %x mesh %x", f,
                      place[s->owner], s->lod, double(s->opacity), s->flags, s->visible ? 1 : 0,
                      double(s->constants.opacity), s->constants.fadeMask, s->mesh.GetHandle());
        lines.push_back(line);
      }
      for (const Array<RenderSnapshot*>* list :
           {&frame->visibleList, &frame->depthList, &frame->glowList}) {
        std::string order = "f" + std::to_string(f) + " list";
        for (RenderSnapshot* r : *list)
          order += " " + std::to_string(place[static_cast<DynamicMeshSnapshot*>(r)->owner]);
        lines.push_back(order);
      }
      for (CoRenderMesh* m : meshes) {
        std::snprintf(line, sizeof line, "f%d m%d lod %d/%d once %d flags %x", f, place[m],
                      m->requestedLOD, m->drawnLOD, m->drawnOnce, m->flags);
        lines.push_back(line);
      }
      lines.push_back("settling " + std::to_string(frame->settlingInstances.load()));
    }
    frame->Reset();
    frame->prepareDispatcher = nullptr;
    frame->cullView.eye = {0, 0, 0};
    for (CoRenderMesh* m : meshes) m->GetOwner()->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
    return lines;
  };
  uint32_t inlineEarly = 0, pooledEarly = 0;
  const std::vector<std::string> inline_ = run(nullptr, &inlineEarly);
  ThreadPool pool(3, nullptr, nullptr, nullptr, "MeshTest");
  TaskDispatcher dispatcher(&pool, 1, ThreadPool::kPriorityNormal, 8);
  const std::vector<std::string> pooled = run(&dispatcher, &pooledEarly);
  ASSERT_EQ(pooled.size(), inline_.size());
  for (size_t i = 0; i < pooled.size(); ++i) EXPECT_EQ(pooled[i], inline_[i]);
  EXPECT_EQ(inlineEarly, 0u);
  EXPECT_GT(pooledEarly, 0u) << "no snapshot was submitted on a worker";
  // The frames held drawn, fading and faded meshes.
  const auto any = [&](const char* text) {
    for (const std::string& l : inline_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(any("visible 1 constants 0x1p+0 0")) << "drawn";
  EXPECT_TRUE(any(" ffffffff mesh")) << "fading";
  VisualTypeDefinitions::Install(nullptr);
  for (::Mesh* mesh : levels) {
    for (int n = 0; n < 3; ++n)
      if (drawable->m_levels[n].mesh.Get() == mesh)
        mgr->GetEntry(RsHandleIndex(drawable->m_levels[n].mesh.GetHandle()))->object.store(0);
    delete mesh;
  }
}

TEST_F(RenderMeshUpdateTest, AMeshIsDrawnAtItsAskedForLevelTheFrameThatLevelArrives) {
  // Near enough for the finest level, which is not in memory at first: the mesh is
  // drawn at the next one while it waits, and at the finest from the frame it
  // arrives, whether the workers or the owner submit it.
  VisualTypeDefinitions rows;
  InstallLevelsByDistance(rows, 400.0f);
  ThreadPool pool(2, nullptr, nullptr, nullptr, "MeshTest");
  TaskDispatcher dispatcher(&pool, 1, ThreadPool::kPriorityNormal, 8);
  constexpr int kArrives = 3;
  for (bool pooled : {false, true}) {
    ::Mesh* meshes[3] = {};
    auto* drawable = new MeshSet();
    drawable->m_levelCount = 3;
    drawable->m_boundingBox = Box3{{-1, -1, -1}, {1, 1, 1}};
    drawable->m_boundingSphere = Sphere{{0, 0, 0}, 1.0f};
    for (int n = 0; n < 3; ++n) {
      meshes[n] = new ::Mesh;
      meshes[n]->box = drawable->m_boundingBox;
      RsHandle h = kRsNullHandle;
      rs_ref::SetObject(&h, MeshDescriptor(), n == 0 ? nullptr : meshes[n]);
      drawable->m_levels[n].mesh.SetHandle(h);
      drawable->m_levels[n].flags = 0x10u;  // the visible list
    }
    RsHandle drawableHandle = kRsNullHandle;
    rs_ref::SetObject(&drawableHandle, MeshSetDescriptor(), drawable);
    sets.push_back({drawableHandle, drawable});
    CoRenderMesh* mesh = Placed({0, 0, -5});
    RsRef<MeshSet> ref;
    ref.SetHandle(drawableHandle);
    mesh->SetMeshSet(ref);
    RsHandle finest = drawable->m_levels[0].mesh.GetHandle();
    for (int f = 0; f <= kArrives + 1; ++f) {
      if (f == kArrives) rs_ref::SetObject(&finest, MeshDescriptor(), meshes[0]);
      frame->Reset();
      frame->layerMask = 0xFF;
      frame->frameNumber = 800 + uint64_t(f);
      frame->prepareDispatcher = pooled ? &dispatcher : nullptr;
      frame->renderView = frame->cullView;
      scene->UpdateRenderMeshes(1.0f / 30.0f, frame.get());
      if (pooled) {
        ASSERT_TRUE(dispatcher.Wait(true));
      }
      frame->EndSharedAllocation();
      frame->SubmitMeshSnapshots(nullptr);
      ASSERT_EQ(frame->dynamicMeshSnapshots.Count(), 1u) << f << " " << pooled;
      const auto* s = static_cast<DynamicMeshSnapshot*>(frame->dynamicMeshSnapshots[0]);
      const int drawn = f < kArrives ? 1 : 0;
      EXPECT_EQ(s->lod, drawn) << f << " " << pooled;
      EXPECT_EQ(s->mesh.GetHandle(), drawable->m_levels[drawn].mesh.GetHandle())
          << f << " " << pooled;
      EXPECT_EQ(mesh->drawnLOD, drawn) << f << " " << pooled;
      if (f > 0) {
        EXPECT_EQ(mesh->requestedLOD, 0) << f << " " << pooled;
      }
    }
    frame->Reset();
    frame->prepareDispatcher = nullptr;
    mesh->GetOwner()->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
    for (int n = 0; n < 3; ++n) {
      mgr->GetEntry(RsHandleIndex(drawable->m_levels[n].mesh.GetHandle()))->object.store(0);
      delete meshes[n];
    }
  }
  VisualTypeDefinitions::Install(nullptr);
}

TEST_F(RenderMeshUpdateTest, BatchesThatOnlyListAreReplayedInOrderAsTheyFinish) {
  // Four batches of still meshes in view: from the second frame their logs only
  // list snapshots and ask for detail, and each is replayed in its own finish once
  // every earlier batch was. A mesh made on the owner (a camera fade) holds its
  // batch and every later one back for the merge; the last always waits for it.
  // The lists come out as the inline pass makes them.
  const struct {
    int ownerMade;  // the mesh made on the owner, -1 none
    bool replayed[4];
  } cases[] = {{-1, {true, true, true, false}},
               {70, {true, true, false, false}},
               {40, {true, false, false, false}},
               {5, {false, false, false, false}}};
  ThreadPool pool(3, nullptr, nullptr, nullptr, "MeshTest");
  TaskDispatcher dispatcher(&pool, 1, ThreadPool::kPriorityNormal, 8);
  for (const auto& c : cases) {
    std::vector<std::string> runs[2];
    for (bool pooled : {false, true}) {
      std::vector<CoRenderMesh*> meshes;
      for (int i = 0; i < 128; ++i) {
        meshes.push_back(Placed({float(i % 8) - 4.0f, 0, -10.0f - float(i) * 0.5f}));
        if (i == c.ownerMade) meshes.back()->m_cameraAlpha = true;
      }
      std::map<const MeshInstance*, int> place;
      for (uint32_t i = 0; i < scene->RenderMeshes().Count(); ++i)
        place[scene->RenderMeshes()[i]] = int(i);
      for (int f = 0; f < 2; ++f) {
        frame->Reset();
        frame->layerMask = 0xFF;
        frame->frameNumber = 900 + uint64_t(f);
        frame->prepareDispatcher = pooled ? &dispatcher : nullptr;
        scene->UpdateRenderMeshes(1.0f / 30.0f, frame.get());
        if (pooled) {
          ASSERT_TRUE(dispatcher.Wait(true));
        }
        frame->EndSharedAllocation();
      }
      std::string order = "snapshots";
      for (RenderSnapshot* r : frame->dynamicMeshSnapshots)
        order += " " + std::to_string(place[static_cast<DynamicMeshSnapshot*>(r)->owner]);
      runs[pooled].push_back(order);
      order = "detail";
      for (DetailRequest* d : frame->resourceUses) order += " " + std::to_string(place[d->owner]);
      runs[pooled].push_back(order);
      if (pooled) {
        const RenderMeshUpdateTask* batches = Batches(4);
        for (int b = 0; b < 4; ++b)
          EXPECT_EQ(batches[b].replayed, c.replayed[b]) << c.ownerMade << " batch " << b;
      }
      frame->Reset();
      frame->prepareDispatcher = nullptr;
      for (CoRenderMesh* m : meshes) m->GetOwner()->Destroy();
      SimulationManager::Instance().FlushDeletedEntities();
    }
    EXPECT_GT(runs[0][0].size(), std::string("snapshots").size()) << "nothing drawn";
    EXPECT_EQ(runs[1], runs[0]) << c.ownerMade;
  }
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
