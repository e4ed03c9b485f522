// Frames are presentation: world 0 of the demo level stepped 300 ticks gives the
// same full world check, tick for tick, whether frames are built from one camera,
// from another (elsewhere, another viewport, half the culling scale, a forced
// level) or not at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "camera/CoCamera.h"
#include "resources/File.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "scene/CoRenderMesh.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/GameSession.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/level/LevelData.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/SyncManager.h"

namespace scene_determinism_test {
namespace {

enum class Frames { kNone, kCameraA, kCameraB };

using Words = std::vector<std::vector<uint32_t>>;

// Loads the demo level, steps world 0 and returns the check words of every tick.
Words StepDemoLevel(const std::string& data, Frames frames) {
  Words out;
  File::SetReadRoot(data.c_str());
  auto* instances = new Rs_InstanceMgr;
  // Reading is set up before the prototypes and the level load, since both need the file openers,
  // the I/O manager and the resource thread.
  instances->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
  instances->GetIoMgr()->Start();
  instances->StartResourceThread();
  PrototypeRsMgr::LoadAllPrototypes();
  SimulationManager& sim = SimulationManager::Instance();
  sim.Init();
  // Created even for the run without frames, so that its statistics can show that nothing was
  // built.
  SceneGraph* scene = SceneGraph::Create();
  {
    // The level reference, camera, session and gateway live in this block so that they are gone
    // before the level is unloaded and the managers shut down.
    RsRef<LevelData> level;
    level.SetName("Worlds/Trelen/Trelen.LevelData");
    EXPECT_TRUE(sim.LoadLevel(level, nullptr));
    SimWorld* world = sim.GetWorld(0);
    // Render meshes in the world: the frames update and gather them.
    for (int i = 0; i < 40; ++i) {
      Entity* e = Entity::Create(Name("Prop"), world);
      auto* transform = new (kMem_Entity) CoTransform();
      e->AddComponent(transform);
      // A grid of eight columns and five rows, 3 apart: x runs from 140 to 161 and z from 110 to
      // 122. Each run places the same props, since they are part of the world being compared.
      transform->SetWorldPosition(
          {140.0f + float(i % 8) * 3.0f, 0.0f, 110.0f + float(i / 8) * 3.0f});
      auto* mesh = new (kMem_Entity) CoRenderMesh();
      mesh->SetShadowCaster(i % 2 == 0);
      e->AddComponent(mesh);
    }
    CoCamera camera;
    if (frames == Frames::kCameraA) {
      camera.SetWorldPosition({140.0f, 4.0f, 140.0f});
      camera.SetViewportSize(1280, 720);
    } else if (frames == Frames::kCameraB) {
      camera.SetWorldPosition({300.0f, 30.0f, 260.0f});
      camera.SetViewportSize(640, 640);
      // These settings belong to the scene graph, which is destroyed at the end of the run, so the
      // next run starts without them.
      scene->Options().detailCullingScale = 0.5f;
      scene->Features().SetForcedLOD(3);
    }
    GameSession session(nullptr);
    DeterministicGateway gateway(session, SyncEnvironment::Process());
    for (int tick = 0; tick < 300 && world; ++tick) {
      world->Step();
      // The frame is built between the step and the checksum, so anything it changed in the world
      // would show in this very tick's words.
      if (frames != Frames::kNone) {
        EXPECT_TRUE(scene->WaitForPendingFrame(5));
        SceneFrame* frame = scene->BeginFrame();
        scene->BuildFrame(frame, &camera);
        EXPECT_TRUE(scene->SubmitFrame());
      }
      Array<uint32_t> words(kMem_Temp1);
      gateway.GetSyncManager().ComputeWorldChecksums(words);
      // Copied out because the array lasts for one tick only.
      out.emplace_back(words.Data(), words.Data() + words.Count());
    }
    // Guards against an empty comparison: the camera runs must really have built a frame for each
    // of the 300 ticks.
    EXPECT_EQ(scene->Stats().built.load(), frames == Frames::kNone ? 0u : 300u);
    EXPECT_EQ(scene->RenderMeshes().Count(), 40u);
  }
  sim.UnloadLevel();
  Domain::ShutdownDomains();
  SceneGraph::Destroy();
  sim.Shutdown();
  instances->Shutdown();
  delete instances;
  PrototypeRsMgr::UnloadAll();
  File::SetReadRoot("");
  return out;
}

TEST(SceneDeterminism, FramesFromEitherCameraOrNoneLeaveTheWorldCheckAlone) {
  const char* source = getenv("TALVEK_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "TALVEK_SOURCE_DIR names no source tree";
  const std::string data = std::string(source) + "/data";
  const Words none = StepDemoLevel(data, Frames::kNone);
  ASSERT_EQ(none.size(), 300u);
  // A check of only a few words could match without covering much of the world, so more than four
  // are required.
  ASSERT_GT(none[0].size(), 4u);
  EXPECT_NE(none[0], none[299]);  // the world moves
  const struct {
    const char* name;
    Frames frames;
  } runs[] = {{"camera A", Frames::kCameraA}, {"camera B", Frames::kCameraB}};
  for (const auto& r : runs) {
    // Each run repeats the whole load and shutdown, so the results also depend on nothing being
    // left over from the run before.
    const Words seen = StepDemoLevel(data, r.frames);
    ASSERT_EQ(seen.size(), none.size()) << r.name;
    // Stops at the first tick that differs, which is where the runs parted; later ticks would only
    // carry the difference on.
    for (size_t tick = 0; tick < none.size(); ++tick)
      ASSERT_EQ(seen[tick], none[tick]) << r.name << " tick " << tick;
  }
}

}  // namespace
}  // namespace scene_determinism_test
