// Light components: flicker, brightness, the shared radius field, projections in
// parallel and perspective, rebuilds after a move, hide and unhide, and refused
// projection values.
#include "scene/CoLight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/math/Random.h"
#include "resources/RsInstanceFixture.h"
#include "scene/CoRenderMesh.h"
#include "scene/SceneScriptFunctions.h"
#include "support/LogCapture.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/SimulationManager.h"
#include "world/level/ObjectScope.h"
#include "world/sync/SyncExclusion.h"

namespace light_test {
namespace {

// Component types are registered before the simulation creates its worlds. Each test gets new
// worlds and shuts them down again.
class CoLightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterRenderComponents();
    RegisterLightComponents();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
  }
  void TearDown() override { SimulationManager::Instance().Shutdown(); }

  // The transform is added and positioned before the light, and OnComponentsReady is called by
  // hand once both are in place. The entity's name, "Lamp", turns up in the log lines counted
  // below.
  template <class L>
  L* Placed(vec3 at) {
    Entity* e = Entity::Create(Name("Lamp"), SimulationManager::Instance().GetWorld(0));
    auto* transform = new (kMem_Entity) CoTransform();
    e->AddComponent(transform);
    transform->SetWorldPosition(at);
    auto* light = new (kMem_Entity) L();
    e->AddComponent(light);
    light->OnComponentsReady();
    return light;
  }
  static bool Finite(const mat4& m) {
    for (auto& row : m.m)
      for (float v : row)
        if (!std::isfinite(v)) return false;
    return true;
  }
};

TEST_F(CoLightTest, FlickerAndBrightness) {
  CoPointLight* light = Placed<CoPointLight>({1, 2, 3});
  // The rate is left untouched, so even a large scale has nothing to work on.
  light->m_flickerScale = 5.0f;
  light->Update(0.5f);
  EXPECT_EQ(light->m_flickerValue, 0.0f);  // rate 0: no flicker whatever the scale
  EXPECT_EQ(light->m_worldPosition.y, 2.0f);
  // Without subtractive blending the sign is dropped, not clamped: -1 becomes 1, not 0. With it,
  // -1 stays -1.
  const struct {
    float brightness;
    bool subtractive;
    float effective;
  } cases[] = {{-1.0f, false, 1.0f}, {-1.0f, true, -1.0f}, {2.0f, false, 2.0f}};
  for (const auto& c : cases) {
    light->m_brightness = c.brightness;
    light->m_allowSubtractiveBlend = c.subtractive;
    EXPECT_EQ(light->EffectiveBrightness(), c.effective) << c.brightness << c.subtractive;
  }
  // A flickering light moves its value with the phase.
  light->m_allowSubtractiveBlend = false;
  light->m_flickerRate = 1.3f;
  light->Update(0.25f);
  // Only a non-zero value can be asked for, because the phase starts at a random point.
  EXPECT_NE(light->m_flickerValue, 0.0f);
}

TEST_F(CoLightTest, TheFlickerPhaseComesFromThePresentationGenerator) {
  // Peeking shows a generator's next number without using it up, so an unchanged peek means nobody
  // drew from it. A draw from generator 0 or 1 would put peers that show different lights out of
  // step.
  const uint32_t scripts = Random::Global(0).PeekUInt32();
  const uint32_t simulation = Random::Global(1).PeekUInt32();
  const uint32_t presentation = Random::Presentation().PeekUInt32();
  Placed<CoPointLight>({0, 0, 0});
  EXPECT_EQ(Random::Global(0).PeekUInt32(), scripts);
  EXPECT_EQ(Random::Global(1).PeekUInt32(), simulation);
  EXPECT_NE(Random::Presentation().PeekUInt32(), presentation);
}

TEST_F(CoLightTest, RadiusAndOuterRadiusAreOneField) {
  CoPointLight* light = Placed<CoPointLight>({0, 0, 0});
  const AttributeList& list = CoPointLight::StaticType()->Attributes();
  Attribute* radius = FindAttribute("Radius", list);
  Attribute* outer = FindAttribute("OuterRadius", list);
  ASSERT_TRUE(radius && outer);
  // Writing through one name and reading through the other, then the reverse, shows that neither
  // attribute keeps a value of its own.
  ASSERT_TRUE(radius->SetValue(light, Any(7.0f)));
  Any value;
  outer->GetValue(value, light);
  EXPECT_EQ(*static_cast<const float*>(value.GetValuePointer()), 7.0f);
  ASSERT_TRUE(outer->SetValue(light, Any(3.0f)));
  EXPECT_EQ(light->m_outerRadius, 3.0f);
  light->Update(0);
  // The volume is scaled by the diameter, so a radius of 3 gives 6.
  EXPECT_EQ(light->m_volumeMatrix.m[0][0], 6.0f);
}

TEST_F(CoLightTest, ParallelAndPerspectiveProjections) {
  CoProjectedLight* light = Placed<CoProjectedLight>({0, 10, 0});
  light->SetDiameter(4.0f);
  light->SetFarDistance(20.0f);
  light->Update(0);
  EXPECT_EQ(light->m_backOff, 0.0f);  // field of view 0: parallel
  // The length of the whole row is measured because the light's orientation may spread the
  // diameter of 4 over all three components.
  EXPECT_FLOAT_EQ(vec3::Length(vec3{light->m_volumeMatrix.m[0][0], light->m_volumeMatrix.m[0][1],
                                    light->m_volumeMatrix.m[0][2]}),
                  4.0f);
  EXPECT_EQ(light->m_dirty, 0);

  light->SetFieldOfView(45.0f);
  light->Update(0);
  // The projection starts behind the light, where a 45 degree cone is as wide as the diameter:
  // radius 2 / tan(22.5 degrees) is about 4.83.
  EXPECT_FLOAT_EQ(light->m_backOff, 2.0f / std::tan(22.5f * 0.017453292f));
  EXPECT_TRUE(Finite(light->m_viewProjection));
  // A tiny diameter backs off less than the near plane's floor of 0.1.
  light->SetDiameter(0.01f);
  // Here the back-off is only 0.005 / 0.414, about 0.012, so the near plane stays at its floor
  // instead of moving closer.
  light->Update(0);
  const vec3 eye = light->m_worldPosition - light->m_worldDirection * light->m_backOff;
  // The sign depends on which way the plane faces, so only the size of the distance is compared.
  EXPECT_NEAR(std::fabs(light->m_frustum.planes[Frustum::kNear].Distance(eye)), 0.1f, 1e-3f);

  // Moving the parent rebuilds at the next update.
  Entity* parent = Entity::Create(Name("Pole"), SimulationManager::Instance().GetWorld(0));
  auto* pt = new (kMem_Entity) CoTransform();
  parent->AddComponent(pt);
  light->GetOwner()->GetComponent<CoTransform>()->SetParent(pt, nullptr);
  // Parenting may itself cause a rebuild, so it is settled before the centre is noted.
  light->Update(0);
  const vec3 before = light->m_volumeCentre;
  pt->SetWorldPosition({5, 0, 0});
  light->Update(0);
  // No setter of the light was called, so the light has to notice the move through its transform
  // chain.
  EXPECT_FLOAT_EQ(light->m_volumeCentre.x, before.x + 5.0f);
}

TEST_F(CoLightTest, RefusedProjectionValuesKeepAUsableVolume) {
  CoProjectedLight* light = Placed<CoProjectedLight>({0, 0, 0});
  LogCapture log;
  // 180 is refused as well as 200, since the tangent of half of it has no finite value. 90 passes
  // unchanged.
  const struct {
    float fov, expected;
  } fovs[] = {{200.0f, 179.0f}, {180.0f, 179.0f}, {-5.0f, 0.0f}, {90.0f, 90.0f}};
  for (const auto& c : fovs) {
    light->SetFieldOfView(c.fov);
    EXPECT_EQ(light->m_fieldOfView, c.expected) << c.fov;
  }
  light->SetFieldOfView(std::numeric_limits<float>::quiet_NaN());
  // The last good angle was 90, so a value that is no number gives a parallel projection and
  // doesn't keep the old angle.
  EXPECT_EQ(light->m_fieldOfView, 0.0f);
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::infinity()}) {
    light->SetDiameter(bad);
    light->SetFarDistance(bad);
  }
  // Both stay positive after three refusals, so the volume keeps a real size.
  EXPECT_EQ(light->m_diameter, 1.0f);
  EXPECT_EQ(light->m_farDistance, 1000.0f);
  // One line per refused diameter: three values, three lines. The field of view has four: 200,
  // 180, -5 and the NaN.
  EXPECT_EQ(log.Count("Lamp_0000: Diameter"), 3);
  EXPECT_EQ(log.Count("FieldOfView"), 4);

  // Up along the projection: another axis, and the matrices stay finite.
  light->SetFieldOfView(60.0f);
  light->SetUpVector({0, 2, 0});
  light->Update(0);
  EXPECT_EQ(log.Count("UpVector"), 1);
  EXPECT_TRUE(Finite(light->m_volumeMatrix));
  EXPECT_TRUE(Finite(light->m_textureMatrix));
  // The replacement axis must stand square to the projection, or the matrices built from the two
  // would be skewed.
  EXPECT_NEAR(vec3::Dot(light->m_worldUp, light->m_worldDirection), 0.0f, 1e-5f);
}

TEST_F(CoLightTest, ProjectedLightsHideAndUnhide) {
  CoProjectedLight* light = Placed<CoProjectedLight>({0, 0, 0});
  HideMessage hide;
  UnhideMessage unhide;
  // The message goes straight to the component, so the result doesn't depend on the entity passing
  // it on.
  light->OnMessage(&hide);
  EXPECT_EQ(light->m_enabled, 0);
  light->OnMessage(&unhide);
  EXPECT_EQ(light->m_enabled, 1);
  light->SetShaderName(String("Decal"));
  EXPECT_STREQ(light->GetShaderName().CStr(), "Decal");
  light->SetShaderName(String(""));
  EXPECT_STREQ(light->GetShaderName().CStr(), "");
}

// Light records can name textures, so these tests need the resource system beneath the simulation.
// It comes up first and goes down last.
class LightPlacementTest : public RsInstanceFixture {
 protected:
  void SetUp() override {
    RsInstanceFixture::SetUp();
    RegisterObjectDataType();
    RegisterLightComponents();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
  }
  void TearDown() override {
    SimulationManager::Instance().Shutdown();
    RsInstanceFixture::TearDown();
  }
};

TEST_F(LightPlacementTest, LightRecordsBecomeNamedLightEntitiesAndBadOnesAreSkipped) {
  auto* data = new (kMem_Level) ObjectData;
  LightRecord point;
  point.objectId = 7;
  point.position = {1, 2, 3};
  point.outerRadius = 4.0f;
  data->m_lights.Add(point);
  // A copy of the good record with only the brightness spoilt, so nothing else can be the reason
  // it is skipped.
  LightRecord broken = point;
  broken.objectId = 8;
  broken.brightness = std::numeric_limits<float>::quiet_NaN();
  data->m_lights.Add(broken);
  LightRecord projected = point;
  projected.objectId = 9;
  // The texture decides the kind of light: this record becomes a projected one, while the first,
  // without a texture, becomes a point light.
  projected.texture.SetHandle(RsHandleOf(3));
  // An angle that is too wide is clamped and the light still made, unlike the NaN brightness,
  // which costs the record its light.
  projected.fieldOfView = 400.0f;
  data->m_lights.Add(projected);
  RsRef<ObjectData> ref;
  ref.SetObject(data);

  LogCapture log;
  {
    ObjectScope scope(ref, Name("Tile"));
    // Record positions are relative to the scope's origin: 100 + 1 gives the 101 expected below.
    scope.m_origin = {100, 0, 0};
    scope.LoadPlacements("Tile", nullptr);
    // Three records give two lights. The skipped one leaves no gap, so index 1 holds the projected
    // light of the third record.
    ASSERT_EQ(scope.Lights().Count(), 2u);
    Entity* first = scope.Lights()[0].Get();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetBaseName().CStr(), "Light7_Tile");
    auto* light = first->GetComponent<CoPointLight>();
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->m_outerRadius, 4.0f);
    EXPECT_EQ(first->GetComponent<CoTransform>()->GetWorldPosition().x, 101.0f);
    Entity* second = scope.Lights()[1].Get();
    ASSERT_NE(second, nullptr);
    auto* pl = second->GetComponent<CoProjectedLight>();
    ASSERT_NE(pl, nullptr);
    EXPECT_EQ(pl->m_fieldOfView, CoProjectedLight::kMaxFieldOfView);
    EXPECT_EQ(log.Count("light record 1"), 1);
    scope.UnloadPlacements();
    // Unloading only marks the entity. Its memory remains until the flush after the scope has
    // ended, so this pointer can still be read.
    EXPECT_TRUE(first->IsPendingDestruction());
  }
  SimulationManager::Instance().FlushDeletedEntities();
}

}  // namespace
}  // namespace light_test

namespace light_test {
namespace {

// Peers may show different render meshes and lights: the lockstep checks leave
// the five presentation classes out.
TEST(RenderComponentsSync, ThePresentationClassesAreLeftOutOfTheChecks) {
  // Run first so that the exclusions are in place before they are asked about.
  InitSceneGlobals();
  for (const RTTIType* type :
       {CoRenderMesh::StaticType(), CoRenderFoliage::StaticType(), CoLight::StaticType(),
        CoPointLight::StaticType(), CoProjectedLight::StaticType()})
    EXPECT_TRUE(IsSyncExcluded(type)) << type->GetName().CStr();
  // The counter-check: a class that matters to lockstep must stay in, or a test answering true to
  // everything would pass.
  EXPECT_FALSE(IsSyncExcluded(CoTransform::StaticType()));
}

}  // namespace
}  // namespace light_test
