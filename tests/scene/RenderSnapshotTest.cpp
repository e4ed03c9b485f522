// Render snapshots: the mesh submit (levels, fade-in and the frame's count of settling
// instances, opacity, lists, material copies), the blend-shape ring, the wind block and the draws
// on the recording device.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "core/MemoryManager.h"
#include "scene/RenderSnapshotFixture.h"
#include "scene/ShadowCascades.h"

namespace render_snapshot_test {
namespace {

// A handle that names no instance: never loaded.
RsHandle Nowhere(uint32_t k) { return RsHandleOf(Rs_InstanceMgr::kMaxEntries - 100 + k); }

float Cached(const RenderContext& c, const char* name, uint32_t component) {
  float f;
  memcpy(&f, c.cachedValues + FindShaderParameter(name)->cachedOffset + 4 * component, 4);
  return f;
}

TEST_F(RenderSnapshotTest, AFadeInThatReachesOneEndsThePendingFade) {
  const struct {
    float time;
    float opacity;
    bool pending, fading;
  } cases[] = {
      {0.1f, 0.4f, true, true},  // rate 4 after 0.1 s
      {0.3f, 1.0f, false, false},
  };
  for (const auto& c : cases) {
    MeshInstance& mi = Instance();
    mi.flags |= kMIF_Waiting;
    mi.waitStart = 0.0f;
    frame->gameTime = c.time;
    StaticMeshSnapshot* s = Static(mi);
    s->Submit(*frame, view, nullptr, nullptr);
    EXPECT_FLOAT_EQ(s->opacity, c.opacity) << c.time;
    EXPECT_EQ((mi.flags & kMIF_Waiting) != 0, c.pending) << c.time;
    EXPECT_EQ((s->flags & kRSF_Fading) != 0, c.fading) << c.time;
    // A frame still fading one in is not settled (the program's screenshot waits).
    EXPECT_EQ(frame->settlingInstances.load(), c.fading ? 1u : 0u) << c.time;
    EXPECT_EQ(s->mesh.GetHandle(), mesh.handle);
    frame->Reset();
    EXPECT_EQ(frame->settlingInstances.load(), 0u);
  }
}

// The frame counts each mesh its snapshots draw once, and keeps it until its reset
// even when the instance that chose it is gone; a snapshot whose slot another
// mesh holds counts its own.
TEST_F(RenderSnapshotTest, AFrameHoldsTheMeshesItDrawsUntilItsReset) {
  auto refs = [&](RsHandle h) { return mgr->GetEntry(RsHandleIndex(h))->Refs(); };
  Registered other = MakeMesh(3, false);
  for (const bool slotTaken : {false, true}) {
    MeshInstance& mi = Instance();
    const uint32_t withInstance = refs(mesh.handle);
    std::atomic<uint32_t>& slot =
        frame->heldMeshes[RsHandleIndex(mesh.handle) % SceneFrame::kHeldMeshSlots];
    if (slotTaken) {
      rs_ref::AddRef(other.handle);  // what the frame would have taken for it
      slot.store(other.handle);
    }
    const uint32_t otherRefs = refs(other.handle);
    StaticMeshSnapshot* a = Static(mi);
    StaticMeshSnapshot* b = Static(mi);
    a->Submit(*frame, view, nullptr, nullptr);
    b->Submit(*frame, view, nullptr, nullptr);
    EXPECT_EQ(a->mesh.GetHandle(), mesh.handle);
    EXPECT_EQ(refs(mesh.handle), withInstance + (slotTaken ? 2u : 1u)) << slotTaken;
    instance.reset();  // the component dies while its frame is drawn
    const uint32_t withoutInstance = refs(mesh.handle);
    EXPECT_GE(withoutInstance, slotTaken ? 2u : 1u);
    frame->Reset();
    EXPECT_EQ(refs(mesh.handle), withoutInstance - (slotTaken ? 2u : 1u)) << slotTaken;
    EXPECT_EQ(refs(other.handle), otherRefs - (slotTaken ? 1u : 0u)) << slotTaken;
    EXPECT_EQ(slot.load(), 0u);
  }
}

// The reset skips the destructor of a submitted snapshot that holds nothing; one
// whose material list outgrew its inline room still gives the list back.
TEST_F(RenderSnapshotTest, TheResetFreesTheListsSubmittedSnapshotsGrew) {
  for (const uint32_t count : {1u, 8u, 9u, 20u}) {
    while (set->m_levels[0].materials.Count() < count) {
      RsRef<Material> m;
      m.SetHandle(materialHandle);
      set->m_levels[0].materials.Add(m);
    }
    MeshInstance& mi = Instance();
    const int64_t live = MemoryManager::Instance().Stats(kMem_SceneGraph).count;
    StaticMeshSnapshot* s = Static(mi);
    s->Submit(*frame, view, nullptr, nullptr);
    ASSERT_EQ(s->materials.Count(), count);
    frame->Reset();
    EXPECT_EQ(MemoryManager::Instance().Stats(kMem_SceneGraph).count, live) << count;
  }
}

TEST_F(RenderSnapshotTest, AlmostInvisibleFadingMeshesAreLeftOut) {
  const struct {
    float opacity;
    bool listed;
  } cases[] = {{0.0005f, false}, {0.002f, true}, {1.0f, true}};
  for (const auto& c : cases) {
    StaticMeshSnapshot* s = Static(Instance(), c.opacity);
    s->Submit(*frame, view, nullptr, nullptr);
    EXPECT_EQ(s->visible, c.listed) << c.opacity;
    EXPECT_EQ(frame->visibleList.Count(), c.listed ? 1u : 0u) << c.opacity;
    EXPECT_EQ(frame->depthList.Count(), c.listed ? 1u : 0u) << c.opacity;
    EXPECT_EQ((s->flags & kRSF_Fading) != 0, c.opacity < 1.0f);
    EXPECT_EQ(s->flags & kRSF_StaticMesh, 8u) << "an unskinned mesh takes the second bit";
    frame->Reset();
  }
}

TEST_F(RenderSnapshotTest, ALevelNotInMemoryWaitsAndStartsItsFadeWhenDrawn) {
  MeshInstance& mi = Instance();
  mi.drawnOnce = 0;
  set->m_levels[0].mesh.SetHandle(Nowhere(1));
  mi.flags |= kMIF_RefreshDrawn;
  mi.SetCurrentLOD(0);
  frame->gameTime = 7.0f;
  StaticMeshSnapshot* s = Static(mi);
  s->Submit(*frame, view, nullptr, nullptr);
  EXPECT_EQ(frame->visibleList.Count(), 0u);
  EXPECT_TRUE(mi.flags & kMIF_Waiting);
  EXPECT_EQ(mi.waitStart, 7.0f);
  EXPECT_EQ(frame->settlingInstances.load(), 1u);  // waiting for its level
  // Drawn before: the resident level 1 stands in, and the fade begins.
  mi.drawnOnce = 1;
  frame->gameTime = 7.125f;
  s->Submit(*frame, view, nullptr, nullptr);
  EXPECT_EQ(mi.drawnLOD, 1);
  EXPECT_EQ(mi.requestedLOD, 0) << "the wanted level stays asked for";
  EXPECT_EQ(s->lod, 1);
  EXPECT_FLOAT_EQ(s->opacity, 0.5f);
  EXPECT_EQ(frame->visibleList.Count(), 1u);
  EXPECT_EQ(frame->settlingInstances.load(), 2u);  // then fading it in
  frame->Reset();
}

TEST_F(RenderSnapshotTest, AStandInLevelKeepsTheFrameUnsettledUntilTheAskedOneDraws) {
  MeshInstance& mi = Instance();
  mi.flags &= ~uint32_t(kMIF_FadeIn);
  mi.drawnOnce = 1;
  const RsHandle level0 = set->m_levels[0].mesh.GetHandle();
  set->m_levels[0].mesh.SetHandle(Nowhere(1));
  mi.flags |= kMIF_RefreshDrawn;
  mi.SetCurrentLOD(0);
  StaticMeshSnapshot* s = Static(mi);
  s->Submit(*frame, view, nullptr, nullptr);
  ASSERT_EQ(frame->visibleList.Count(), 1u);
  EXPECT_EQ(mi.drawnLOD, 1);
  EXPECT_EQ(frame->settlingInstances.load(), 1u) << "drawn at a stand-in level, not faded";
  frame->Reset();
  // Once the asked level is in memory and drawn (the cache's flush moves a static
  // instance's level), nothing is left to settle.
  set->m_levels[0].mesh.SetHandle(level0);
  mi.SetCurrentLOD(0);
  s = Static(mi);
  s->Submit(*frame, view, nullptr, nullptr);
  EXPECT_EQ(mi.drawnLOD, 0);
  EXPECT_EQ(frame->settlingInstances.load(), 0u);
  frame->Reset();
}

TEST_F(RenderSnapshotTest, ModifiedMaterialsDrawPerFrameCopiesAndLeaveTheSharedOneAlone) {
  MeshInstance& mi = Instance();
  mi.modifiers = new (kMem_SceneGraph) MeshInstance::ModifierRecord();
  auto* transparency = new FloatAttributeModifier();
  transparency->m_attributeName = Name("Transparency");
  transparency->m_value = 0.25f;
  transparency->m_scale = 1.0f;
  MaterialModifierEntry entry;
  entry.material = materialHandle;
  entry.modifiers.Add(transparency->Bind(Material::GetAttributes()));
  ASSERT_NE(entry.modifiers[0], nullptr);
  mi.modifiers->bound.Add(entry);
  delete transparency;
  StaticMeshSnapshot* s = Static(mi);
  s->Submit(*frame, view, nullptr, nullptr);
  ASSERT_EQ(s->materials.Count(), 1u);
  ASSERT_NE(s->materials[0], material);
  EXPECT_NE(s->materials[0]->GetTransparency(), 1.0f);
  EXPECT_EQ(material->GetTransparency(), 1.0f);
  EXPECT_EQ(frame->frameMaterials.Count(), 1u);
  // The reset destroys the copies (their texture references go with them).
  frame->Reset();
  EXPECT_EQ(frame->frameMaterials.Count(), 0u);
  // Without modifiers the shared material is drawn.
  mi.ClearMaterialModifiers();
  s = Static(mi);
  s->Submit(*frame, view, nullptr, nullptr);
  EXPECT_EQ(s->materials[0], material);
  frame->Reset();
}

TEST_F(RenderSnapshotTest, BlendShapesFillTheRingAndSkipWhatThePreviousFrameStillReads) {
  Registered shaped = MakeMesh(10, false);
  SubMesh& sub = *shaped.mesh->subMeshes[0];
  sub.morphTargets.AddDefault();
  sub.morphTargetValues.Add(1);
  ringBuffer = manager->CreateVertexBufferFromData(
      BufferDescription{nullptr, 25, 0, kVERTTYPE_Position}, kVBKind_Dynamic, kMem_Mesh);
  ASSERT_NE(ringBuffer, nullptr);
  frame->blendShapeBuffer = ringBuffer;
  const struct {
    float weight;
    uint32_t offset, stillRead;
    int32_t placedAt;  // -1: not placed
    uint32_t offsetAfter;
  } cases[] = {
      {0.001f, 0, 99, -1, 0},  // too light to matter
      {-0.5f, 0, 99, 0, 10},
      {0.5f, 20, 99, 0, 10},  // past the end: wraps
      {0.5f, 4, 9, -1, 4},    // the previous frame still reads vertex 9
  };
  for (const auto& c : cases) {
    DynamicMeshSnapshot* d = frame->NewDynamicMeshSnapshot();
    ASSERT_NE(d, nullptr);
    frame->dynamicMeshSnapshots.Add(d);
    d->mesh.SetHandle(shaped.handle);
    BlendShapeRecord* shapes = d->TakeBlendShapes(*frame);
    ASSERT_NE(shapes, nullptr);
    shapes->weights.Add(0.0f);
    shapes->weights.Add(c.weight);
    frame->blendShapeOffset = c.offset;
    frame->previousBlendShapeOffset = c.stillRead;
    d->RunFrameJob(*frame, nullptr);
    if (c.placedAt < 0) {
      EXPECT_TRUE(shapes->placed.IsEmpty()) << c.weight << " " << c.offset;
      EXPECT_EQ(shapes->buffer, nullptr);
    } else {
      ASSERT_EQ(shapes->placed.Count(), 1u);
      EXPECT_EQ(shapes->placed[0].first, 0);
      EXPECT_EQ(shapes->placed[0].second, uint32_t(c.placedAt));
      EXPECT_EQ(shapes->buffer, ringBuffer);
    }
    EXPECT_EQ(frame->blendShapeOffset, c.offsetAfter);
  }
  frame->Reset();
}

TEST_F(RenderSnapshotTest, FoliageGetsAWindBlockFadedBySize) {
  auto foliage = std::make_unique<FoliageInstance>();
  foliage->SetMeshSet(setHandle);
  foliage->SetRequestedLOD(0);
  foliage->SetCurrentLOD(0);
  foliage->drawnOnce = 1;
  StaticMeshSnapshot* s = Static(*foliage);
  s->foliage = foliage.get();
  s->worldMatrix = mat4::kIdentity;
  s->projectedSize = 0.075f;  // halfway up the branch ramp, below the leaf ramp
  frame->gameTime = 0.0f;
  s->Submit(*frame, view, nullptr, nullptr);
  ASSERT_NE(s->windBlock, nullptr);
  // At time 0 at the origin the default wind offset is (1, 0, 0).
  EXPECT_FLOAT_EQ(s->windBlock[wind_block::kWind], 1.0f);
  EXPECT_FLOAT_EQ(s->windBlock[wind_block::kBranchParams + 1], 1.0f) << "flutter at least 1";
  EXPECT_FLOAT_EQ(s->windBlock[wind_block::kBranchBendRange + 1], 2.0f);
  SnapshotDraw draw;
  s->Draw(*context, *frame, draw);
  EXPECT_EQ(draw.windBlock, s->windBlock);
  EXPECT_FLOAT_EQ(Cached(*context, "g_vFoliageMotionStrength", 0), 0.5f);
  EXPECT_FLOAT_EQ(Cached(*context, "g_vFoliageMotionStrength", 1), 0.0f);
  // A plain mesh has none.
  StaticMeshSnapshot* plain = Static(Instance());
  plain->Submit(*frame, view, nullptr, nullptr);
  EXPECT_EQ(plain->windBlock, nullptr);
  frame->Reset();
  foliage.reset();
}

TEST_F(RenderSnapshotTest, TheCombinedPassDrawsFadingMeshesDepthFirst) {
  const struct {
    float opacity;
    uint32_t pass;
    uint32_t draws;
  } cases[] = {
      {1.0f, 0xFFFFFFFFu, 1},
      {1.0f, 14, 1},
      {0.5f, 14, 2},  // depth first, then the colour
      {0.5f, 0xFFFFFFFFu, 1},
  };
  // Translucent: drawn in pass 8, inside the combined mask 14.
  material->SetStateFlag<kMatState_Transparent>(true);
  material->Recompute();
  for (const auto& c : cases) {
    StaticMeshSnapshot* s = Static(Instance(), c.opacity);
    s->Submit(*frame, view, nullptr, nullptr);
    context->passMask = c.pass;
    rec.trace.Clear();
    SnapshotDraw draw;
    s->Draw(*context, *frame, draw);
    EXPECT_EQ(Draws(), c.draws) << c.opacity << " " << c.pass;
    EXPECT_EQ(context->passMask, c.pass) << "the pass is restored";
    EXPECT_EQ(context->overrideShader, nullptr);
    EXPECT_TRUE(draw.inDepthList);
    // The opaque-only depth list leaves fading meshes out.
    draw.opaqueOnly = true;
    s->DrawDepth(*context, *frame, draw);
    EXPECT_EQ(Draws(), c.opacity < 1.0f ? 0u : 1u) << c.opacity;
    frame->Reset();
  }
  context->passMask = 0xFFFFFFFFu;
}

TEST_F(RenderSnapshotTest, ASkinnedLevelWithoutMatricesIsNotDrawn) {
  Registered skinned = MakeMesh(12, true);
  DynamicMeshSnapshot* d = frame->NewDynamicMeshSnapshot();
  ASSERT_NE(d, nullptr);
  frame->dynamicMeshSnapshots.Add(d);
  d->mesh.SetHandle(skinned.handle);
  d->visible = true;
  d->materials.Add(material);
  SnapshotDraw draw;
  rec.trace.Clear();
  d->Draw(*context, *frame, draw);
  d->DrawDepth(*context, *frame, draw);
  EXPECT_EQ(Draws(), 0u);
  // With a result that covers its skin index it draws, palette handed on.
  SkinningResult result;
  float matrices[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  result.matrices = matrices;
  result.count = 1;
  d->skinning = &result;
  d->Draw(*context, *frame, draw);
  EXPECT_EQ(Draws(), 1u);
  EXPECT_EQ(draw.params.palette, matrices);
  EXPECT_EQ(draw.params.stencilSalt, 1) << "lit by every light";
  frame->Reset();
}

// A skinned caster casts the pose it is drawn in: its depth goes through the skinned
// caster pass with its bones; without bones this frame it casts nothing; a rigid
// one draws through the pass the shadow maps set.
TEST_F(RenderSnapshotTest, ASkinnedShadowCasterCastsItsPose) {
  Registered skinned = MakeMesh(12, true);
  DynamicMeshSnapshot* d = frame->NewDynamicMeshSnapshot();
  ASSERT_NE(d, nullptr);
  frame->dynamicMeshSnapshots.Add(d);
  d->visible = true;
  d->materials.Add(material);
  SkinningResult result;
  alignas(16) float matrices[12] = {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0};
  result.matrices = matrices;
  result.count = 1;
  const ShaderNameRecord* caster = InternShaderName("RenderShadowCast", true);
  // Whether the draw's vertices are skinned, as the shader selection reads it.
  const uint32_t skinningFlag = FindShaderParameter("g_bSkinning")->cachedOffset;
  ASSERT_LT(skinningFlag, kCachedValuesSize);
  context->overrideShader = caster;
  struct Drawn {
    uint32_t draws = 0;
    std::string technique;
    bool skinning = false;
  };
  auto cast = [&](RsHandle meshHandle, SkinningResult* skinning) {
    d->mesh.SetHandle(meshHandle);
    d->skinning = skinning;
    context->SetShaderName(nullptr);
    rec.trace.Clear();
    Drawn out;
    DrawShadowCaster(*context, *d);
    out.draws = Draws();
    if (context->shaderName) out.technique = context->shaderName->name;
    out.skinning = context->cachedValues[skinningFlag] != 0;
    return out;
  };
  const Drawn rigid = cast(mesh.handle, nullptr);
  EXPECT_EQ(rigid.draws, 1u);
  EXPECT_EQ(rigid.technique, "RenderShadowCast");
  EXPECT_FALSE(rigid.skinning);
  const Drawn unposed = cast(skinned.handle, nullptr);
  EXPECT_EQ(unposed.draws, 0u);
  const Drawn posed = cast(skinned.handle, &result);
  EXPECT_EQ(posed.draws, 1u);
  EXPECT_EQ(posed.technique, "RenderShadowCastSkinned");
  EXPECT_TRUE(posed.skinning);
  EXPECT_EQ(context->overrideShader, caster);
  context->overrideShader = nullptr;
  frame->Reset();
}

}  // namespace
}  // namespace render_snapshot_test

namespace render_snapshot_test {
namespace {

TEST_F(RenderSnapshotTest, ADecalOfAnotherTechniqueDrawsAPerFrameDecalCopy) {
  mat4 look, projection, clipToWorld;
  mat4::MakeLookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, look);
  mat4::MakePerspective(projection, 90.0f, 1.0f, 1.0f, 100.0f);
  ASSERT_TRUE(mat4::Inverse(look * projection, nullptr, clipToWorld));
  Frustum::FromMatrix(clipToWorld, frame->cullView.worldFrustum);
  DecalRecord record;
  DecalRecord::Build(materialHandle, vec3{0, 0, -5}, &record, vec3{0, 1, 0}, 4.0f, 0.0f, 0.0f,
                     vec2{1, 1}, 0.0f, 0.5f);
  DecalSnapshot* d = frame->AddDecal(record);
  ASSERT_NE(d, nullptr);
  SnapshotDraw draw;
  draw.decalMesh = mesh.mesh;
  rec.trace.Clear();
  d->Draw(*context, *frame, draw);
  ASSERT_EQ(draw.params.materials.Count(), 1u);
  const Material* drawn = draw.params.materials[0];
  ASSERT_NE(drawn, material);
  EXPECT_EQ(drawn->Shader()->id, 42u);
  EXPECT_STREQ(material->Shader()->name, "RenderMesh");
  EXPECT_EQ(draw.params.materialFade, 0.5f);
  EXPECT_EQ(draw.fadeMask, 0xFFFFFFFFu);
  // A decal technique draws the shared material itself.
  material->SetShaderName(String("RenderDecalWet"));
  d->Draw(*context, *frame, draw);
  EXPECT_EQ(draw.params.materials[0], material);
  EXPECT_EQ(frame->frameMaterials.Count(), 1u);
  frame->Reset();
}

}  // namespace
}  // namespace render_snapshot_test

namespace render_snapshot_test {
namespace {

TEST_F(RenderSnapshotTest, TheViewsLevelReachesSkinningButNotTheSimulatedPose) {
  RegisterRenderComponents();
  RegisterSkeletonComponentClasses();
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  {
    auto rig = blend_test::MakeRig(40, {40, 30});
    Entity* e = Entity::Create(Name("Creature"), SimulationManager::Instance().GetWorld(0));
    e->AddComponent(new (kMem_Entity) CoTransform());
    auto* skeleton = new (kMem_Entity) CoSkeleton();
    e->AddComponent(skeleton);
    skeleton->Init(rig.get());
    auto* renderMesh = new (kMem_Entity) CoRenderMesh();
    RsRef<MeshSet> shown;
    shown.SetHandle(setHandle);
    renderMesh->SetMeshSet(shown);
    e->AddComponent(renderMesh);
    ASSERT_NE(skeleton->GetSkeleton(), nullptr);
    // Seen from afar: level 1 on this machine.
    DynamicMeshSnapshot* d = frame->NewDynamicMeshSnapshot();
    ASSERT_NE(d, nullptr);
    frame->dynamicMeshSnapshots.Add(d);
    d->owner = renderMesh;
    d->visible = true;
    d->lod = 1;
    d->Submit(*frame, view, nullptr, nullptr);
    EXPECT_EQ(renderMesh->drawnLOD, 1);
    EXPECT_EQ(skeleton->GetSkeleton()->m_drawLevel, 1);
    EXPECT_EQ(skeleton->GetSkeleton()->m_requestedLevel, 0) << "peers would drift apart";
    skeleton->GetSkeleton()->Evaluate();
    EXPECT_EQ(skeleton->GetSkeleton()->CurrentLevelJointCount(), 40u);
    frame->Reset();
    SimulationManager::Instance().Shutdown();
  }
}

}  // namespace
}  // namespace render_snapshot_test
