// Building a frame on the main thread: the time step, the sun's shadow reach, the
// occluders kept for each view, the includer boxes, and which lights a frame
// takes (layers, includers, copies of projected lights, textures not resident).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "camera/CoCamera.h"
#include "core/FrameArena.h"
#include "resources/RsInstanceFixture.h"
#include "scene/CoLight.h"
#include "scene/CoRenderMesh.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimulationManager.h"
#include "world/components/CoIncluder.h"
#include "world/components/CoOccluder.h"

namespace frame_build_test {

class FrameBuildTest : public RsInstanceFixture {
 protected:
  void SetUp() override {
    RsInstanceFixture::SetUp();
    RegisterRenderComponents();
    RegisterLightComponents();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    scene = SceneGraph::Create();
    ASSERT_NE(scene, nullptr);
  }
  void TearDown() override {
    if (frame) {
      scene->SubmitFrame();
      frame = nullptr;
    }
    SimulationManager::Instance().Shutdown();
    SceneGraph::Destroy();
    RsInstanceFixture::TearDown();
  }

  Entity* Placed(vec3 at, int world = 0) {
    Entity* e = Entity::Create(Name("Thing"), SimulationManager::Instance().GetWorld(world));
    auto* transform = new (kMem_Entity) CoTransform();
    e->AddComponent(transform);
    transform->SetWorldPosition(at);
    return e;
  }
  template <class C>
  C* Add(vec3 at, int world = 0) {
    auto* c = new (kMem_Entity) C();
    Placed(at, world)->AddComponent(c);
    c->OnComponentsReady();
    return c;
  }
  CoOccluder* Occluder(vec3 at, float half, bool object = true, bool shadow = false) {
    auto* o = new (kMem_Entity) CoOccluder();
    o->m_obb.halfExtents = {half, half, half};
    o->m_objectOccluder = object;
    o->m_shadowOccluder = shadow;
    Placed(at)->AddComponent(o);
    return o;
  }
  CoProjectedLight* Projector(vec3 at, RsHandle texture) {
    auto* light = Add<CoProjectedLight>(at);
    light->SetTexture(RsRef<Texture>(texture));
    return light;
  }
  // A new frame built from the camera (the previous one handed over first).
  SceneFrame* Build() {
    if (frame) scene->SubmitFrame();
    frame = scene->BeginFrame();
    scene->BuildFrame(frame, &camera);
    return frame;
  }

  SceneGraph* scene = nullptr;
  SceneFrame* frame = nullptr;
  CoCamera camera;  // at the origin, looking down -z
};

TEST_F(FrameBuildTest, TheFirstFrameOfAWorldAtTimeZeroGetsStepZero) {
  ASSERT_NE(SimulationManager::Instance().GetWorld(0), nullptr);
  EXPECT_EQ(Build()->frameStep, 0.0f);
  EXPECT_EQ(frame->gameTime, 0.0f);
  EXPECT_EQ(Build()->frameStep, 0.0f);  // the clock has not moved
}

TEST_F(FrameBuildTest, TheSunsShadowReachStaysFiniteAtAndBelowTheHorizon) {
  struct Case {
    vec3 sun;
    float factor;
  } cases[] = {
      {{0.0f, -1.0f, 0.0f}, (0.0f + 1.0f + 1.0f) * 1.75f},
      {{0.6f, -0.8f, 0.0f}, (0.75f + 1.25f + 1.0f) * 1.75f},
      // At and below the horizon the sun counts as 0.01 high.
      {{1.0f, 0.0f, 0.0f}, (100.0f + 100.0f + 1.0f) * 1.75f},
      {{0.0f, 1.0f, 0.0f}, (0.0f + 100.0f + 1.0f) * 1.75f},
  };
  for (const Case& c : cases) {
    scene->Environment().sunDirection = c.sun;
    const float factor = Build()->sunElevationFactor;
    EXPECT_TRUE(std::isfinite(factor));
    EXPECT_NEAR(factor, c.factor, c.factor * 1e-5f) << c.sun.x << " " << c.sun.y;
  }
}

TEST_F(FrameBuildTest, TwelveOccludersAreKeptAndA13thReplacesTheSmallestOnlyWhenAsLarge) {
  for (int i = 0; i < 12; ++i) Occluder({0, 0, -20}, 1.0f);
  Build();
  ASSERT_EQ(frame->occluderRecords.Count(), 12u);
  EXPECT_EQ(frame->occluderVolumes.Count(), 12u * 9u);
  const float size = frame->occluderRecords[0].size;
  EXPECT_GT(size, 0.05f);
  // Smaller than every kept one (but above the floor): ignored.
  Occluder({0, 0, -20}, 0.8f);
  Build();
  ASSERT_EQ(frame->occluderRecords.Count(), 12u);
  for (const OccluderFrameRecord& r : frame->occluderRecords) EXPECT_EQ(r.size, size);
  // As large as the smallest: it takes the first smallest's place. Turned a
  // quarter about the view axis, its box covers the same screen.
  CoOccluder* turned = Occluder({0, 0, -20}, 1.0f);
  turned->m_obb.frame = mat4::kIdentity;
  turned->m_obb.frame.m[0][0] = 0.0f;
  turned->m_obb.frame.m[0][1] = 1.0f;
  turned->m_obb.frame.m[1][0] = -1.0f;
  turned->m_obb.frame.m[1][1] = 0.0f;
  Build();
  ASSERT_EQ(frame->occluderRecords.Count(), 12u);
  EXPECT_EQ(frame->occluderRecords[0].matrix.m[0][1], 1.0f);
  for (uint32_t i = 1; i < 12; ++i) EXPECT_EQ(frame->occluderRecords[i].matrix.m[0][1], 0.0f);
  // Switch 19 gathers none.
  scene->Features().Set(19, 1);
  EXPECT_TRUE(Build()->occluderRecords.IsEmpty());
}

TEST_F(FrameBuildTest, EachViewTakesTheOccludersItsFlagsAllow) {
  scene->Features().Set(72, 1);
  scene->Features().Set(8, 0);
  // The sun's view, as the shadow set-up writes it: from high above, looking down.
  scene->SetCascadeSetupStep([](SceneFrame* f, const SceneView& view) {
    SunShadowView& sun = f->sunShadowView;
    sun.valid = true;
    sun.eye = {0.0f, 1000.0f, -20.0f};
    sun.viewProjection = view.worldToProject;
    sun.frustum = view.worldFrustum;
  });
  struct Case {
    bool object, shadow;
    bool inView, inSun;
  } cases[] = {
      {true, false, true, false},
      {false, true, false, true},
      {true, true, true, true},
      {false, false, true, true},  // both flags off: both views
  };
  for (const Case& c : cases) {
    CoOccluder* o = Occluder({0, 0, -20}, 2.0f, c.object, c.shadow);
    Build();
    EXPECT_EQ(frame->occluderRecords.Count(), c.inView ? 1u : 0u) << c.object << c.shadow;
    EXPECT_EQ(frame->shadowOccluderRecords.Count(), c.inSun ? 1u : 0u) << c.object << c.shadow;
    EXPECT_EQ(frame->shadowOccluderVolumes.Count(), c.inSun ? 9u : 0u);
    o->GetOwner()->DestroyComponent(o);
  }
}

TEST_F(FrameBuildTest, IncludersArePaddedToFourWithTheFirst) {
  for (int i = 0; i < 5; ++i) {
    auto* includer = new (kMem_Entity) CoIncluder();
    includer->m_obb.halfExtents = {1.0f + i, 1.0f, 1.0f};
    Placed({10.0f * i, 0, 0})->AddComponent(includer);
  }
  Build();
  ASSERT_EQ(frame->includerCount, 5u);
  ASSERT_NE(frame->includerBoxes, nullptr);
  EXPECT_EQ(frame->includerBoxes[4].min.x, 40.0f - 5.0f);
  for (int i = 5; i < 8; ++i) {
    EXPECT_EQ(frame->includerBoxes[i].min.x, frame->includerBoxes[0].min.x) << i;
    EXPECT_EQ(frame->includerBoxes[i].max.z, frame->includerBoxes[0].max.z) << i;
  }
  scene->Features().Set(20, 1);
  EXPECT_EQ(Build()->includerCount, 0u);
  // A frame without an arena has no room for them: it keeps no includers and
  // still takes its lights.
  scene->Features().Set(20, 0);
  Add<CoPointLight>({0, 0, -20});
  EXPECT_TRUE(Build()->pointLights.IsEmpty());  // outside every includer
  scene->SubmitFrame();                         // rendered and deleted here: its arena goes back
  frame = nullptr;
  SceneFrame* holders[3] = {new SceneFrame, new SceneFrame, new SceneFrame};
  Build();
  EXPECT_EQ(frame->arena, nullptr);
  EXPECT_EQ(frame->includerBoxes, nullptr);
  EXPECT_EQ(frame->includerCount, 0u);
  EXPECT_EQ(frame->pointLights.Count(), 1u);
  for (SceneFrame* f : holders) delete f;
}

TEST_F(FrameBuildTest, SwitchEightHoldsItsSwitchesOffInBuiltFrames) {
  scene->Features().Set(8, 1);
  for (int n : {9, 72, 81, 85, 89, 91, 92, 113}) scene->Features().Set(n, 1);
  scene->Options().drawAmbientMeshes = 1;
  for (int round = 0; round < 2; ++round) {
    Build();
    for (int n : {9, 72, 81, 85, 89, 91, 92, 113}) EXPECT_EQ(frame->features.Get(n), 0) << n;
    EXPECT_EQ(frame->viewOptions.drawAmbientMeshes, 0);
  }
  EXPECT_EQ(scene->Features().Get(9), 1);  // the graph's own switches stay
}

TEST_F(FrameBuildTest, LightsAreAddedInRegistrationOrderUnlessTheirLayerOrIncludersSayNo) {
  ASSERT_NE(SimulationManager::Instance().GetWorld(1), nullptr);
  CoPointLight* a = Add<CoPointLight>({0, 0, -20});
  CoPointLight* b = Add<CoPointLight>({2, 0, -20}, 1);
  CoPointLight* c = Add<CoPointLight>({-2, 0, -20});
  CoPointLight* hidden = Add<CoPointLight>({0, 0, 50});  // behind the eye
  (void)hidden;
  for (CoPointLight* l : {a, b, c}) l->m_outerRadius = 1.0f + (l == b);
  Build();
  ASSERT_EQ(frame->pointLights.Count(), 3u);
  EXPECT_EQ(frame->pointLights.Capacity(), 4u);  // every registered one
  EXPECT_EQ(frame->pointLights[0].position.x, 0.0f);
  EXPECT_EQ(frame->pointLights[1].outerRadius, 2.0f);
  EXPECT_EQ(frame->pointLights[2].position.x, -2.0f);
  // Removing the first keeps the others in their order.
  a->GetOwner()->DestroyComponent(a);
  Build();
  ASSERT_EQ(frame->pointLights.Count(), 2u);
  EXPECT_EQ(frame->pointLights[0].outerRadius, 2.0f);
  // Layer 1 switched off: the light of world 1 is left out though it is seen.
  scene->Options().layerSwitches[1] = 0;
  Build();
  ASSERT_EQ(frame->pointLights.Count(), 1u);
  EXPECT_EQ(frame->pointLights[0].position.x, -2.0f);
  // An includer far away: no light overlaps it.
  auto* includer = new (kMem_Entity) CoIncluder();
  Placed({500, 0, 500})->AddComponent(includer);
  EXPECT_TRUE(Build()->pointLights.IsEmpty());
  // Without world rendering no light is taken.
  includer->GetOwner()->DestroyComponent(includer);
  scene->Options().worldRendering = 0;
  EXPECT_TRUE(Build()->pointLights.IsEmpty());
}

TEST_F(FrameBuildTest, IdenticalProjectedLightsGiveOneRecordAndAWiderOneItsOwn) {
  RsFakeContainer* textures = Mount(t->anim, 2, "tex");
  LoadNow(t->anim, textures->Index(0));
  const RsHandle texture = textures->Handle(0);
  Projector({0, 5, -20}, texture);
  Projector({0, 5, -20}, texture);
  Build();
  EXPECT_EQ(frame->projectedLights.Count(), 1u);
  EXPECT_EQ(frame->projectedLights[0].texture, texture);
  Projector({1, 5, -20}, texture);  // one unit away
  Build();
  EXPECT_EQ(frame->projectedLights.Count(), 2u);
  // Wider but otherwise the first: not a copy of it.
  CoProjectedLight* wide = Projector({0, 5, -20}, texture);
  wide->SetDiameter(1.5f);
  Build();
  ASSERT_EQ(frame->projectedLights.Count(), 3u);
  EXPECT_EQ(frame->projectedLights[2].diameter, 1.5f);
  // And a narrower one after it is not a copy of the wide one either.
  CoProjectedLight* narrow = Projector({0, 5, -20}, texture);
  narrow->SetDiameter(1.2f);
  EXPECT_EQ(Build()->projectedLights.Count(), 4u);
}

TEST_F(FrameBuildTest, AProjectedLightWaitsForItsTextureToBeResident) {
  RsFakeContainer* textures = Mount(t->anim, 1, "tex");
  const uint32_t index = textures->Index(0);
  Projector({0, 5, -20}, textures->Handle(0));
  Build();
  EXPECT_TRUE(frame->projectedLights.IsEmpty());
  EXPECT_TRUE(mgr->GetEntry(index)->Has(Rs_InstanceEntry::kRequested));
  Build();
  EXPECT_TRUE(frame->projectedLights.IsEmpty());
  for (int device = 0; device < 2; ++device)
    while (IOR_Base* r = mgr->GetIoMgr()->TakeNext(device)) delete r;
  Complete(t->anim, index);
  Build();
  EXPECT_EQ(frame->projectedLights.Count(), 1u);
  // A disabled light is left out.
  static_cast<CoProjectedLight*>(scene->Lights()[0])->m_enabled = 0;
  EXPECT_TRUE(Build()->projectedLights.IsEmpty());
}

TEST_F(FrameBuildTest, PreparingTheFrameDropsTheLightsThatFadedOut) {
  CoPointLight* near = Add<CoPointLight>({0, 0, -20});
  CoPointLight* far = Add<CoPointLight>({0, 0, -400});
  CoPointLight* middle = Add<CoPointLight>({0, 0, -137});  // surface 136: half faded
  for (CoPointLight* l : {near, far, middle}) l->m_outerRadius = 1.0f;
  Build();
  ASSERT_EQ(frame->pointLights.Count(), 3u);
  frame->PrepareSnapshots(nullptr);
  ASSERT_EQ(frame->pointLights.Count(), 2u);
  EXPECT_EQ(frame->pointLights[0].position.z, -20.0f);
  EXPECT_EQ(frame->pointLights[0].fade, 1.0f);
  EXPECT_EQ(frame->pointLights[1].position.z, -137.0f);  // moved into the gap
  EXPECT_NEAR(frame->pointLights[1].fade, 0.56f, 1e-3f);
}

}  // namespace frame_build_test
