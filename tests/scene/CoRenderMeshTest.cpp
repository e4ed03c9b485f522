// Render mesh and foliage components: transform and bounds updates, scale and
// alpha, shadow range and reach, the ground cells and their cache, attributes and
// their refusals, hide and unhide, and the world's render-mesh questions.
#include "scene/CoRenderMesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "camera/CameraManager.h"
#include "core/math/Sphere.h"
#include "gfx/MeshSet.h"
#include "resources/RenderResourceTypes.h"
#include "resources/RsInstanceFixture.h"
#include "scene/MaterialList.h"
#include "scene/MeshSnapshot.h"
#include "scene/VisualTypes.h"
#include "scene/RsUsageTracker.h"
#include "scene/SceneFrame.h"
#include "support/LogCapture.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/RenderMeshQuestions.h"
#include "world/SimulationManager.h"
#include "world/TextureAttributeModifier.h"
#include "world/stubs/StubLog.h"

namespace render_mesh_test {
namespace {

// Mesh sets are built by hand on mounted fake containers instead of being loaded. The fixture owns
// them and frees them once the worlds that use them are gone.
class CoRenderMeshTest : public RsInstanceFixture {
 protected:
  void SetUp() override {
    RsInstanceFixture::SetUp();
    // The material list lasts for the whole process and isn't taken down here, so only the first
    // test initialises it.
    if (!MaterialList::IsInitialised()) MaterialList::Init();
    RegisterMeshSetResourceType();
    RegisterRenderComponents();
    InstallRenderMeshAnswers();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    // The ground cache is shared by all tests. It is emptied at both ends so heights inserted by
    // one can't answer another's lookup.
    ground_height_cache::Reset();
    StubLog::Clear();
  }
  void TearDown() override {
    // Render meshes refer to the sets, so the worlds go before the sets are deleted.
    SimulationManager::Instance().Shutdown();
    ground_height_cache::Reset();
    for (auto& [handle, set] : sets) {
      // The resource entry is cleared before its set is deleted, so the manager is never left
      // pointing at freed memory.
      mgr->GetEntry(RsHandleIndex(handle))->object.store(0);
      delete set;
    }
    RsInstanceFixture::TearDown();
  }

  RsHandle MakeSet(int levels, float radius, VisualType type = kVT_Character) {
    // The number of sets so far makes each container's name unique within a test.
    RsFakeContainer* meshes = Mount(t->anim, levels, ("m" + std::to_string(sets.size())).c_str());
    auto* set = new MeshSet();
    set->m_levelCount = uint8_t(levels);
    set->m_visualType = uint8_t(type);
    set->m_boundingBox = Box3{{-radius, -radius, -radius}, {radius, radius, radius}};
    set->m_boundingSphere = Sphere{{0, 0, 0}, radius};
    for (int n = 0; n < levels; ++n) set->m_levels[n].mesh.SetHandle(meshes->Handle(n));
    RsHandle handle = kRsNullHandle;
    // Puts a set made in memory behind a handle, so components refer to it as they would to a
    // loaded one.
    rs_ref::SetObject(&handle, MeshSetDescriptor(), set);
    sets.push_back({handle, set});
    return handle;
  }

  // An entity at `at` with a transform and a render mesh of a set of that radius.
  CoRenderMesh* Placed(vec3 at, float radius = 1.0f, CoRenderMesh* mesh = nullptr) {
    Entity* e = Entity::Create(Name("Prop"), SimulationManager::Instance().GetWorld(0));
    auto* transform = new (kMem_Entity) CoTransform();
    e->AddComponent(transform);
    transform->SetWorldPosition(at);
    if (!mesh) mesh = new (kMem_Entity) CoRenderMesh();
    RsRef<MeshSet> set;
    set.SetHandle(MakeSet(3, radius));
    // The set is given before the mesh joins the entity, so the component has its bounds and
    // visual type from the start.
    mesh->SetMeshSet(set);
    e->AddComponent(mesh);
    return mesh;
  }
  static CoTransform* TransformOf(CoRenderMesh* mesh) {
    return mesh->GetOwner()->GetComponent<CoTransform>();
  }
  static SceneView ViewAt(vec3 eye) {
    SceneView view;
    view.eye = eye;
    return view;
  }
  // Kept in order of creation, so index 0 is the set of the first mesh placed.
  std::vector<std::pair<RsHandle, MeshSet*>> sets;
};

TEST_F(CoRenderMeshTest, TransformUpdatesRecomputeOnlyWhenTheChainMoved) {
  CoRenderMesh* mesh = Placed({4, 0, 0});
  // The first update after the transform arrived recomputes.
  ASSERT_TRUE(mesh->UpdateTransform());
  EXPECT_EQ(mesh->worldCentre.x, 4.0f);
  EXPECT_EQ(mesh->worldRadius, 1.0f);
  // The set's sphere grows, but the chain did not move: nothing is recomputed and
  // the previous transform equals the transform.
  sets[0].second->m_boundingSphere.radius = 3.0f;
  EXPECT_TRUE(mesh->UpdateTransform());
  EXPECT_EQ(mesh->worldRadius, 1.0f);
  EXPECT_EQ(0, memcmp(&mesh->transform, &mesh->previousTransform, sizeof(mat4)));
  // A moved parent changes the chain's sum.
  Entity* parent = Entity::Create(Name("Parent"), SimulationManager::Instance().GetWorld(0));
  auto* pt = new (kMem_Entity) CoTransform();
  parent->AddComponent(pt);
  // The new parent stands at the origin, so the mesh doesn't move. The chain's sum changes all the
  // same, and the recompute finally picks up the radius of 3.
  TransformOf(mesh)->SetParent(pt, nullptr);
  EXPECT_TRUE(mesh->UpdateTransform());
  EXPECT_EQ(mesh->worldRadius, 3.0f);
  pt->SetWorldPosition({0, 10, 0});
  EXPECT_TRUE(mesh->UpdateTransform());
  EXPECT_EQ(mesh->worldCentre.y, 10.0f);
  // Row 3 holds the translation, so this is y. The previous transform keeps the place before the
  // move: 0 while the centre is at 10.
  EXPECT_EQ(mesh->previousTransform.m[3][1], 0.0f);
  // Still again: the previous transform catches up and stays; the next move starts
  // from where the mesh stood.
  for (int still = 0; still < 2; ++still) {
    // The first update without a move copies the transform into the previous one. The second shows
    // that they stay equal.
    EXPECT_TRUE(mesh->UpdateTransform());
    EXPECT_EQ(0, memcmp(&mesh->transform, &mesh->previousTransform, sizeof(mat4))) << still;
  }
  pt->SetWorldPosition({0, 20, 0});
  EXPECT_TRUE(mesh->UpdateTransform());
  // Starts from 10, where the mesh last stood, and not from the 0 of the move before.
  EXPECT_EQ(mesh->previousTransform.m[3][1], 10.0f);
  EXPECT_EQ(mesh->worldCentre.y, 20.0f);
  // Inactive or without a transform: false.
  HideMessage hide;
  UnhideMessage unhide;
  mesh->OnMessage(&hide);
  EXPECT_FALSE(mesh->UpdateTransform());
  mesh->OnMessage(&unhide);
  EXPECT_TRUE(mesh->UpdateTransform());
  CoTransform* transform = TransformOf(mesh);
  // Detached before being deleted, so the entity doesn't keep a dangling component. The mesh must
  // then notice that it has no transform.
  mesh->GetOwner()->DetachComponent(transform);
  delete transform;
  EXPECT_FALSE(mesh->UpdateTransform());
}

TEST_F(CoRenderMeshTest, ScaleAndAlphaFlagsAndWhatTheEffectIsGiven) {
  CoRenderMesh* mesh = Placed({0, 0, 0});
  // 1.0001 doesn't count as unit scale, so there is no tolerance. The third case shows that the
  // flag comes back.
  const struct {
    float scale;
    bool unit;
  } cases[] = {{1.0f, true}, {1.0001f, false}, {1.0f, true}};
  for (const auto& c : cases) {
    // Set by hand so it can be seen to go: a new scale changes the world radius, and the old
    // bounds must not be trusted.
    mesh->flags |= kMIF_BoundsValid;
    ASSERT_TRUE(mesh->SetScale(c.scale));
    EXPECT_EQ((mesh->flags & kMIF_UnitScale) != 0, c.unit) << c.scale;
    EXPECT_FALSE(mesh->flags & kMIF_BoundsValid) << c.scale;
  }
  // Refused scales change nothing and say so once each.
  LogCapture log;
  for (float bad : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity()})
    EXPECT_FALSE(mesh->SetScale(bad));
  EXPECT_EQ(mesh->scale, 1.0f);
  EXPECT_EQ(log.Count(": Scale "), 4);

  // The entity's effect hears a fade below 1 and the return to 1 once; a rescale
  // each time the scale changes.
  static std::vector<float> alphas;
  static int rescales;
  // Lambdas without captures can only write to statics. Those keep their values if the test is
  // repeated in one process, so they are reset here.
  alphas.clear();
  rescales = 0;
  CoRenderMesh::EffectHooks hooks;
  hooks.setMaxAlpha = [](Entity*, float alpha) {
    alphas.push_back(alpha);
    // True tells the mesh that an effect took the value, so it keeps reporting changes.
    return true;
  };
  hooks.scaleChanged = [](Entity*) { ++rescales; };
  CoRenderMesh::SetEffectHooks(hooks);
  mesh->SetAlpha(0.5f);
  mesh->SetAlpha(1.0f);
  mesh->SetAlpha(1.0f);
  // Three calls but two reports, because the second 1.0 changes nothing.
  EXPECT_EQ(alphas, (std::vector<float>{0.5f, 1.0f}));
  ASSERT_TRUE(mesh->SetScale(2.0f));
  ASSERT_TRUE(mesh->SetScale(2.0f));
  // The second call repeats the same scale and is not reported.
  EXPECT_EQ(rescales, 1);

  // An entity without an effect is asked once; a component change asks again.
  static int asked;
  asked = 0;
  hooks.setMaxAlpha = [](Entity*, float) {
    ++asked;
    // False means there is no effect to tell. The mesh remembers this, so the next alpha costs no
    // further question.
    return false;
  };
  CoRenderMesh::SetEffectHooks(hooks);
  mesh->SetAlpha(0.5f);
  mesh->SetAlpha(0.4f);
  EXPECT_EQ(asked, 1);
  CoTransform* transform = TransformOf(mesh);
  // Taking the transform off and putting it back changes the entity's components. An effect could
  // have arrived the same way, so the mesh forgets its earlier answer.
  mesh->GetOwner()->DetachComponent(transform);
  mesh->GetOwner()->AddComponent(transform);
  mesh->SetAlpha(0.3f);
  EXPECT_EQ(asked, 2);
  // The hooks belong to the class, not to this mesh, so leaving them in would affect later tests.
  CoRenderMesh::SetEffectHooks(CoRenderMesh::EffectHooks{});
}

TEST_F(CoRenderMeshTest, ShadowRangeIsTheMarginFromTheSpheresSurface) {
  CoRenderMesh* mesh = Placed({0, 0, 0}, 2.0f);
  ASSERT_TRUE(mesh->UpdateTransform());
  SceneFrame frame;
  // A known ground height for the mesh's cell, so the answers below depend on range alone.
  ground_height_cache::Insert(0, 0, 0.0f);
  EXPECT_FALSE(mesh->UpdateShadowReach(ViewAt({477, 0, 0}), frame));  // not a caster yet
  mesh->SetShadowCaster(true);
  // Turning the caster flag on clears the valid bounds, so they are recomputed before the reach is
  // asked for.
  ASSERT_TRUE(mesh->UpdateTransform());
  EXPECT_TRUE(mesh->BoundsContainPoint({477, 0, 0}));
  // The distance counts from the sphere's surface: 477 - 2 = 475 is in range, while 478 - 2 = 476
  // is out.
  EXPECT_TRUE(mesh->UpdateShadowReach(ViewAt({477, 0, 0}), frame));
  EXPECT_TRUE(mesh->flags & kMIF_ShadowReachValid);
  EXPECT_FALSE(mesh->UpdateShadowReach(ViewAt({478, 0, 0}), frame));
  // Going out of range also takes away the bit the call before had set, so an old reach can't be
  // used.
  EXPECT_FALSE(mesh->flags & kMIF_ShadowReachValid);
}

TEST_F(CoRenderMeshTest, ReachGrowsWithHeightAboveTheCellsGround) {
  CoRenderMesh* mesh = Placed({2.9f, 5, 0}, 1.0f);
  mesh->SetShadowCaster(true);
  ASSERT_TRUE(mesh->UpdateTransform());
  SceneFrame frame;
  frame.shadowLengthFactor = 2.0f;
  ground_height_cache::Insert(0, 0, 0.0f);
  ground_height_cache::Insert(1, 0, 4.0f);
  ASSERT_TRUE(mesh->UpdateShadowReach(ViewAt({0, 0, 0}), frame));
  // Reach is the length factor times the height of the sphere's top above the ground: 2 x (5 + 1 -
  // 0) = 12.
  EXPECT_FLOAT_EQ(mesh->shadowReach, 12.0f);
  // x = -2.9 lies in the same cell 0; 3.0 crosses into cell 1 and asks again.
  const struct {
    // -2.9 and 2.9 share cell 0, so the cell number isn't found by plain rounding down.
    float x;
    int32_t cell;
    float ground;
  } cases[] = {{-2.9f, 0, 0.0f}, {2.9f, 0, 0.0f}, {3.0f, 1, 4.0f}};
  for (const auto& c : cases) {
    TransformOf(mesh)->SetWorldPosition({c.x, 5, 0});
    ASSERT_TRUE(mesh->UpdateTransform());
    ASSERT_TRUE(mesh->UpdateShadowReach(ViewAt({0, 0, 0}), frame));
    EXPECT_EQ(mesh->m_cell[0], c.cell) << c.x;
    EXPECT_EQ(mesh->m_groundHeight, c.ground) << c.x;
  }
  // The last case left the mesh over ground at height 4, so the top is 5 + 1 - 4 = 2 above it and
  // the reach is 4.
  EXPECT_FLOAT_EQ(mesh->shadowReach, 2.0f * (1.0f + 1.0f));
  // A shadow scale multiplies the reach; refused values keep it.
  mesh->SetShadowScale(0.5f);
  mesh->SetShadowScale(-1.0f);
  mesh->SetShadowScale(std::numeric_limits<float>::quiet_NaN());
  ASSERT_TRUE(mesh->UpdateShadowReach(ViewAt({0, 0, 0}), frame));
  // 4 x 0.5. The negative scale and the NaN that followed left the 0.5 in place.
  EXPECT_FLOAT_EQ(mesh->shadowReach, 2.0f);
}

TEST_F(CoRenderMeshTest, AFullGroundCacheTakesNothingUntilMaintenanceEvicts) {
  for (int32_t i = 0; i < int32_t(ground_height_cache::kCapacity); ++i)
    ASSERT_TRUE(ground_height_cache::Insert(i, -i, float(i)));
  // A cell that isn't in the cache yet: the loop used only x values from 0 up. When full, the
  // cache refuses newcomers instead of replacing an entry.
  EXPECT_FALSE(ground_height_cache::Insert(-5, 5, 1.0f));
  float h = 0;
  // The refused cell must not be found later with a height that was never stored.
  EXPECT_FALSE(ground_height_cache::Find(-5, 5, &h));
  EXPECT_TRUE(ground_height_cache::Find(17, -17, &h));
  EXPECT_EQ(h, 17.0f);
  // Maintenance evicts a run of entries, some number below 2730.
  uint32_t before = ground_height_cache::Count();
  while (ground_height_cache::Count() == before) ground_height_cache::Maintain();
  // One maintenance call may evict nothing, which is why the loop above repeats it until the count
  // moves.
  EXPECT_LT(ground_height_cache::Count(), before);
  EXPECT_GT(ground_height_cache::Count(), before - 2730);
  EXPECT_TRUE(ground_height_cache::Insert(-5, 5, 1.0f));
  // Below capacity maintenance does nothing.
  before = ground_height_cache::Count();
  ground_height_cache::Maintain();
  EXPECT_EQ(ground_height_cache::Count(), before);
  ground_height_cache::Reset();
  EXPECT_EQ(ground_height_cache::Count(), 0u);
}

TEST_F(CoRenderMeshTest, AttributesInTheirOrderWithOverridesAndRefusals) {
  const AttributeList& list = CoRenderMesh::StaticType()->Attributes();
  const char* const names[] = {"Active",
                               "MeshSet",
                               "ShadowCaster",
                               "VisualType",
                               "MaterialModifiers",
                               "MaterialModifierAlpha",
                               "MaterialRemapSet",
                               "TrelenCreatureWeather",
                               "MaxLOD",
                               "ShadowScale",
                               "CameraAlpha",
                               "LitByStaticOnlyLights",
                               "TerrainOccluder"};
  // Each name is looked up on its own, so this pins that the attributes are present.
  for (const char* name : names) EXPECT_NE(FindAttribute(name, list), nullptr) << name;

  CoRenderMesh* mesh = Placed({0, 0, 0});
  // Without an override the visual type comes from the mesh set.
  EXPECT_EQ(mesh->visualType, uint8_t(kVT_Character));
  // An override survives a later mesh set; -1 changes nothing until the next set.
  mesh->SetVisualTypeOverride(VisualType(3));
  RsRef<MeshSet> other;
  other.SetHandle(MakeSet(2, 1.0f, kVT_Character));
  mesh->SetMeshSet(other);
  EXPECT_EQ(mesh->visualType, 3);
  mesh->SetVisualTypeOverride(VisualType(-1));
  // Dropping the override doesn't bring the set's type back at once. The type is worked out only
  // when a set is assigned.
  EXPECT_EQ(mesh->visualType, 3);
  RsRef<MeshSet> third;
  third.SetHandle(MakeSet(2, 1.0f, kVT_Character));
  mesh->SetMeshSet(third);
  EXPECT_EQ(mesh->visualType, uint8_t(kVT_Character));

  LogCapture log;
  mesh->SetMaxLOD(9);
  // Too high a level is brought down to 4 and logged once. The valid 2 after it logs nothing.
  EXPECT_EQ(mesh->m_maxLOD, 4);
  mesh->SetMaxLOD(2);
  EXPECT_EQ(mesh->m_maxLOD, 2);
  EXPECT_EQ(log.Count("MaxLOD 9"), 1);

  // "ShadowCaster" set clears the bounds bit; the modifier alpha needs a record.
  mesh->flags |= kMIF_BoundsValid;
  mesh->SetShadowCaster(true);
  // Both bits are masked in, so this demands that one is set and the other clear.
  EXPECT_EQ(mesh->flags & (kMIF_ShadowCaster | kMIF_BoundsValid), kMIF_ShadowCaster);
  EXPECT_FALSE(mesh->BoundsContainPoint({0, 0, 0}));  // both bits needed
  mesh->SetMaterialModifierAlpha(0.25f);
  // Without modifiers there is nowhere to keep an alpha, so the call is dropped and the getter
  // answers 1.
  EXPECT_EQ(mesh->GetMaterialModifierAlpha(), 1.0f);
  EXPECT_TRUE(mesh->GetMaterialModifiers().IsEmpty());
}

TEST_F(CoRenderMeshTest, ItsOwnModifiersHandedBackAreRefusedAndKeptBound) {
  CoRenderMesh* mesh = Placed({0, 0, 0});
  {
    // The list lives only in this block. What the mesh still holds afterwards must be its own.
    Array<MaterialModifierSpec> list(kMem_SceneGraph);
    auto* given = new TextureAttributeModifier();
    given->m_attributeName = Name("DiffuseTexture");
    list.AddDefault()->modifiers.Add(given);
    mesh->SetMaterialModifiers(list);  // consumed: a bound copy is kept
  }
  ASSERT_NE(mesh->modifiers, nullptr);
  ASSERT_EQ(mesh->modifiers->bound.Count(), 1u);
  ASSERT_EQ(mesh->modifiers->bound[0].modifiers.Count(), 1u);
  // Kept to show below that the refused set left this very object in place and didn't bind a copy.
  AttributeModifier* bound = mesh->modifiers->bound[0].modifiers[0];
  // A get, then a set of what it gave: freeing before binding again would leave
  // the mesh with deleted modifiers.
  LogCapture log;
  // Source and target are the same array here, which is the case the mesh has to recognise.
  mesh->SetMaterialModifiers(mesh->GetMaterialModifiers());
  EXPECT_EQ(log.Count("MaterialModifiers"), 1);
  ASSERT_EQ(mesh->modifiers->bound.Count(), 1u);
  EXPECT_EQ(mesh->modifiers->bound[0].modifiers[0], bound);
  EXPECT_EQ(bound->m_attributeName, Name("DiffuseTexture"));
}

TEST_F(CoRenderMeshTest, TheWorldFindsTheMeshAndItsMaterials) {
  CoRenderMesh* mesh = Placed({0, 0, 0});
  Entity* e = mesh->GetOwner();
  EXPECT_EQ(RenderMeshQuestions::Find(e), mesh);
  EXPECT_TRUE(RenderMeshQuestions::Is(mesh));
  EXPECT_FALSE(RenderMeshQuestions::Is(TransformOf(mesh)));
  // The set starts without materials. One entry, even an empty reference, gives the question
  // something to collect.
  sets[0].second->m_levels[0].materials.Add(RsRef<Material>());
  Array<RsRef<Material>> materials(kMem_Temp1);
  EXPECT_TRUE(RenderMeshQuestions::Materials(mesh, materials));
  EXPECT_FALSE(RenderMeshQuestions::Materials(TransformOf(mesh), materials));
  // A placement's scale reaches the mesh through the world's question.
  EXPECT_TRUE(RenderMeshQuestions::Scale(mesh, 2.0f));
  EXPECT_EQ(mesh->scale, 2.0f);
  // The refusal of SetScale comes back through the question, so a placement can tell that its
  // scale was not taken.
  EXPECT_FALSE(RenderMeshQuestions::Scale(mesh, 0.0f));
}

TEST_F(CoRenderMeshTest, CamerasSeeAnEntityByTheSphereItsMeshWasLastPlacedWith) {
  CoRenderMesh* mesh = Placed({4, 0, 0}, 2.0f);
  Entity* e = mesh->GetOwner();
  Sphere sphere{{0, 0, 0}, 0.0f};
  ASSERT_TRUE(mesh->UpdateTransform());
  ASSERT_TRUE(CameraManager::GetEntitySphere(e, &sphere));
  EXPECT_EQ(sphere.centre.x, 4.0f);
  EXPECT_EQ(sphere.radius, 2.0f);
  // It follows the mesh's own updates, not the transform between them.
  TransformOf(mesh)->SetWorldPosition({0, 6, 0});
  ASSERT_TRUE(CameraManager::GetEntitySphere(e, &sphere));
  // The transform already stands at x = 0, but the mesh has not been updated, so cameras still get
  // the old centre.
  EXPECT_EQ(sphere.centre.x, 4.0f);
  ASSERT_TRUE(mesh->UpdateTransform());
  ASSERT_TRUE(CameraManager::GetEntitySphere(e, &sphere));
  EXPECT_EQ(sphere.centre.y, 6.0f);
  // A hidden mesh, an entity without one and no entity have none.
  HideMessage hide;
  mesh->OnMessage(&hide);
  // The sphere computed before hiding is still stored, but it must not be given out for a mesh
  // nobody sees.
  EXPECT_FALSE(CameraManager::GetEntitySphere(e, &sphere));
  Entity* bare = Entity::Create(Name("Bare"), SimulationManager::Instance().GetWorld(0));
  EXPECT_FALSE(CameraManager::GetEntitySphere(bare, &sphere));
  EXPECT_FALSE(CameraManager::GetEntitySphere(nullptr, &sphere));
}

TEST(FoliageWind, OffsetWithTheDefaults) {
  const FoliageInstance::SimParams params;
  const vec3 v = params.ComputeWindOffset(0.0f, vec3{0, 0, 0});
  // With both arguments zero the offset has length 1 and points along x. The foliage test below
  // scales this same result.
  EXPECT_FLOAT_EQ(v.x, 1.0f);
  EXPECT_EQ(v.y, 0.0f);
  EXPECT_EQ(v.z, 0.0f);
}

TEST_F(CoRenderMeshTest, FoliageAttributesNameTheParamsStorage) {
  auto* foliage = new (kMem_Entity) CoRenderFoliage();
  Placed({0, 0, 0}, 1.0f, foliage);
  const AttributeList& list = CoRenderFoliage::StaticType()->Attributes();
  Attribute* mag = FindAttribute("WindResponseMag", list);
  ASSERT_NE(mag, nullptr);
  ASSERT_NE(FindAttribute("Params", list), nullptr);
  // This attribute belongs to the base class and has to be found through the derived type's list.
  ASSERT_NE(FindAttribute("MeshSet", list), nullptr);
  EXPECT_TRUE(mag->SetValue(foliage, Any(2.5f)));
  EXPECT_EQ(foliage->m_params.windResponseMag, 2.5f);
  // The attribute writes into the parameters themselves, so the wind offset follows at once: 2.5
  // times the default 1.
  EXPECT_FLOAT_EQ(foliage->m_params.ComputeWindOffset(0.0f, vec3{0, 0, 0}).x, 2.5f);
}

}  // namespace
}  // namespace render_mesh_test

namespace render_mesh_test {
namespace {

// Adds a frame to the mesh fixture. The arena pool is created before the frame, which takes an
// arena from it, and destroyed after it.
class MeshSnapshotFactoryTest : public CoRenderMeshTest {
 protected:
  void SetUp() override {
    CoRenderMeshTest::SetUp();
    FrameArenaPool::Create();
    frame = std::make_unique<SceneFrame>();
    view.sizeFactor = 1.0f;
  }
  void TearDown() override {
    frame.reset();
    FrameArenaPool::Destroy();
    // One test installs a table that lives on its own stack, so the pointer is taken out before
    // another test could look at it.
    VisualTypeDefinitions::Install(nullptr);
    CoRenderMeshTest::TearDown();
  }
  // Never asks for a hidden mesh. The test of hidden meshes calls the factory directly for that.
  DynamicMeshSnapshot* Snap(CoRenderMesh* mesh, bool visible = true, bool shadow = false,
                            uint8_t maxLOD = 0) {
    return frame->CreateMeshSnapshot(*mesh, false, visible, shadow, maxLOD, view);
  }

  std::unique_ptr<SceneFrame> frame;
  SceneView view;  // at the origin, looking along +z
};

TEST_F(MeshSnapshotFactoryTest, AForcedLevelBeyondTheSetDrawsItsCoarsest) {
  CoRenderMesh* mesh = Placed({0, 0, 10});
  RsRef<MeshSet> two;
  two.SetHandle(MakeSet(2, 1.0f));
  mesh->SetMeshSet(two);
  ASSERT_TRUE(mesh->UpdateTransform());
  // The set has levels 0 and 1, so a forced 2 is beyond the last one and has to come down to 1.
  frame->features.SetForcedLOD(2);
  DynamicMeshSnapshot* s = Snap(mesh);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->lod, 1);
  EXPECT_EQ(s->lodCount, 2);
  EXPECT_EQ(s->owner, mesh);
  EXPECT_TRUE(s->visible);
  EXPECT_TRUE(s->near);
  // Measured to the sphere's surface: 10 - 1 = 9.
  EXPECT_FLOAT_EQ(s->distance, 9.0f);
  EXPECT_EQ(s->sortKey, int64_t(s->viewDepth * 16384.0f));
  EXPECT_FALSE(s->flags & kRSF_Attached);
  ASSERT_EQ(frame->dynamicMeshSnapshots.Count(), 1u);
  EXPECT_EQ(frame->dynamicMeshSnapshots[0], s);
  frame->Reset();
}

TEST_F(MeshSnapshotFactoryTest, AnUndrawnMeshKeepsACoarseLevelRequested) {
  CoRenderMesh* mesh = Placed({0, 0, 10});  // three levels
  ASSERT_TRUE(mesh->UpdateTransform());
  EXPECT_EQ(Snap(mesh, false, false, 0), nullptr);
  // Not drawn and casting no shadow, the mesh gets no snapshot, yet it keeps asking for level 1
  // and not -1. Something is then ready to draw when it comes into view.
  EXPECT_EQ(mesh->requestedLOD, 1);
  EXPECT_EQ(frame->dynamicMeshSnapshots.Count(), 0u);
}

TEST_F(MeshSnapshotFactoryTest, EqualFadeEndsCutHard) {
  VisualTypeDefinitions table;
  table.rows[kVT_Character].diagonalCullingRange = vec2{0.001f, 0.0005f};
  // Fade start and end are both 50. A ratio over the width of the fade would divide by zero, so
  // the range has to act as a plain cut.
  table.rows[kVT_Character].distanceCullingRange = vec2{50.0f, 50.0f};
  for (float& threshold : table.rows[kVT_Character].diagonalLODThresholds) threshold = 0.001f;
  // Values derived from the rows are worked out before the table is installed, so the factory
  // never reads a half-filled one.
  table.DeriveAll();
  VisualTypeDefinitions::Install(&table);
  CoRenderMesh* in = Placed({0, 0, 40});
  CoRenderMesh* out = Placed({0, 0, 60});
  ASSERT_TRUE(in->UpdateTransform());
  ASSERT_TRUE(out->UpdateTransform());
  DynamicMeshSnapshot* s = Snap(in);
  ASSERT_NE(s, nullptr);
  // With a radius of 1, this mesh is 39 away and the other 59. They fall on either side of 50, so
  // one is fully opaque and the other isn't drawn.
  EXPECT_EQ(s->opacity, 1.0f);
  EXPECT_EQ(Snap(out), nullptr);
  // Beyond its culling range a mesh gives up its levels altogether, unlike one that is merely out
  // of view.
  EXPECT_EQ(out->requestedLOD, -1);
  frame->Reset();
}

TEST_F(MeshSnapshotFactoryTest, AnAttachedMeshSitsJustBehindItsParent) {
  CoRenderMesh* parent = Placed({0, 0, 20});
  CoRenderMesh* child = Placed({0, 0, 10});
  TransformOf(child)->SetParent(TransformOf(parent), nullptr);
  // The parent is updated first, since the child's snapshot takes its distances from the parent's
  // bounds.
  ASSERT_TRUE(parent->UpdateTransform());
  ASSERT_TRUE(child->UpdateTransform());
  // Unmarked, the child measures itself.
  DynamicMeshSnapshot* own = Snap(child);
  ASSERT_NE(own, nullptr);
  EXPECT_FALSE(own->flags & kRSF_Attached);
  // Marked to follow its ancestor (as worn items are), it sits just behind it.
  child->flags |= kMIF_FromAncestor;
  DynamicMeshSnapshot* s = Snap(child);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->flags & kRSF_Attached);
  float nearDistance = 0.0f, depth = 0.0f;
  parent->GetViewDistances(view, &nearDistance, &depth);
  // The offset is 1/8192, which is two steps of the sort key at 16384 per unit. The child thus
  // sorts right behind its parent and not level with it.
  EXPECT_EQ(s->viewDepth, depth + 0.0001220703125f);
  EXPECT_EQ(s->distance, nearDistance);
  frame->Reset();
}

TEST_F(MeshSnapshotFactoryTest, OnlyAMovedMeshKeepsItsLastMatrixBesideTheSnapshot) {
  CoRenderMesh* mesh = Placed({0, 0, 10});
  ASSERT_TRUE(mesh->UpdateTransform());
  ASSERT_TRUE(mesh->UpdateTransform());  // still: the previous matrix has caught up
  DynamicMeshSnapshot* still = Snap(mesh);
  ASSERT_NE(still, nullptr);
  // A mesh at rest stores no second matrix. The accessor falls back to the current one, so callers
  // needn't check for null.
  EXPECT_EQ(still->previousWorldMatrix, nullptr);
  EXPECT_EQ(still->PreviousWorldMatrix().m[3][2], 10.0f);
  TransformOf(mesh)->SetWorldPosition({0, 0, 12});
  ASSERT_TRUE(mesh->UpdateTransform());
  DynamicMeshSnapshot* moved = Snap(mesh);
  ASSERT_NE(moved, nullptr);
  ASSERT_NE(moved->previousWorldMatrix, nullptr);
  EXPECT_EQ(moved->worldMatrix.m[3][2], 12.0f);
  EXPECT_EQ(moved->PreviousWorldMatrix().m[3][2], 10.0f);
  // The previous matrix lives in the frame, not in the mesh that moves on.
  TransformOf(mesh)->SetWorldPosition({0, 0, 14});
  ASSERT_TRUE(mesh->UpdateTransform());
  // By now the mesh's own previous matrix says 12. The snapshot still says 10, because it points
  // at a copy made for its frame.
  EXPECT_EQ(moved->PreviousWorldMatrix().m[3][2], 10.0f);
  frame->Reset();
}

TEST_F(MeshSnapshotFactoryTest, HiddenMeshesGiveUpTheirLevels) {
  CoRenderMesh* mesh = Placed({0, 0, 10});
  ASSERT_TRUE(mesh->UpdateTransform());
  // A level is requested first, so the -1 below can only come from the call.
  mesh->SetRequestedLOD(0);
  // Hidden outranks the visible and shadow arguments, which are both true here. The mesh also
  // records no resource use in the frame.
  EXPECT_EQ(frame->CreateMeshSnapshot(*mesh, true, true, true, 0, view), nullptr);
  EXPECT_EQ(mesh->requestedLOD, -1);
  EXPECT_EQ(frame->resourceUses.Count(), 0u);
}

}  // namespace
}  // namespace render_mesh_test
