// Mesh snapshots: defaults, the frame arena's factories, the render-kind bit
// mapping and the view depth the render thread recomputes.
#include "scene/MeshSnapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "gfx/Mesh.h"
#include "gfx/MeshSet.h"
#include "resources/RsInstanceFixture.h"
#include "scene/MaterialList.h"
#include "scene/MeshInstance.h"
#include "scene/RsUsageTracker.h"

namespace mesh_snapshot_test {
namespace {

// The pool must exist before a test makes its frame. Frames are locals of the test body, so they
// are gone before TearDown destroys the pool.
struct SnapshotFramePool : ::testing::Test {
  void SetUp() override { FrameArenaPool::Create(); }
  void TearDown() override { FrameArenaPool::Destroy(); }
};

TEST_F(SnapshotFramePool, FactoriesBuildSnapshotsInTheArenaAndTheResetDestroysThem) {
  SceneFrame frame;
  StaticMeshSnapshot* s = frame.NewStaticMeshSnapshot();
  DynamicMeshSnapshot* d = frame.NewDynamicMeshSnapshot();
  TrelenCreatureMeshSnapshot* c = frame.NewTrelenCreatureMeshSnapshot();
  ASSERT_TRUE(s && d && c);
  for (const void* p :
       {static_cast<const void*>(s), static_cast<const void*>(d), static_cast<const void*>(c)})
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  EXPECT_EQ(s->flags, 0x8000400u);
  // The largest 64-bit value is not derived from the default depth: 1e9 x 16384 is about 1.6e13,
  // far below it. A snapshot whose keys were never computed therefore stands apart from one at the
  // default depth.
  EXPECT_EQ(s->sortKey, 0x7FFFFFFFFFFFFFFF);
  EXPECT_EQ(s->detailKey, 0x7FFFFFFFFFFFFFFF);
  EXPECT_EQ(s->viewDepth, 1e9f);
  EXPECT_EQ(s->instance, nullptr);
  EXPECT_EQ(s->foliage, nullptr);
  EXPECT_EQ(s->instanceScale, 100000.0f);
  EXPECT_EQ(s->distance, 1e9f);
  EXPECT_EQ(s->lightIndex, -1);
  EXPECT_EQ(s->mesh.GetHandle(), kRsNullHandle);
  EXPECT_EQ(c->creatureFog.m_fogRange.max, FogSettings().m_fogRange.max);
  // Arrays that outgrow their inline room are freed by the reset (leak check).
  BlendShapeRecord* shapes = d->TakeBlendShapes(frame);
  ASSERT_NE(shapes, nullptr);
  for (int i = 0; i < 40; ++i) shapes->weights.Add(float(i));
  frame.dynamicMeshSnapshots.Add(d);
  // The creature snapshot derives from the dynamic one and shares its list, so the reset has to
  // destroy it as its real type.
  frame.dynamicMeshSnapshots.Add(c);
  frame.staticMeshSnapshots.Add(s);
  frame.Reset();
}

// Each factory answers null when there is no arena, so callers must test the pointer before they
// fill the snapshot.
TEST(MeshSnapshotFactories, AFrameWithoutRoomMakesNoSnapshot) {
  SceneFrame frame;  // no pool: no arena
  EXPECT_EQ(frame.NewStaticMeshSnapshot(), nullptr);
  EXPECT_EQ(frame.NewDynamicMeshSnapshot(), nullptr);
  EXPECT_EQ(frame.NewTrelenCreatureMeshSnapshot(), nullptr);
}

// The source column is a bit number, shifted into a mask below. The mappings differ for single
// bits: bit 11 comes from source 0 of an instance but from source 3 of a material, which sets bit
// 14 as well. Sources 7 and 9 map to nothing.
TEST(RenderKindBits, InstancesAndMaterialsMapToTheSameSnapshotBits) {
  const struct {
    uint32_t source;
    uint32_t fromInstance, fromMaterial;
  } cases[] = {
      {1, 1u << 12, 1u << 12},
      {2, 1u << 13, 1u << 13},
      {3, 1u << 14, (1u << 14) | (1u << 11)},
      {4, 1u << 24, 1u << 24},
      {5, 1u << 25, 1u << 25},
      {6, 1u << 26, 1u << 26},
      {8, 1u << 17, 1u << 17},
      {0, 1u << 11, 0},
      {7, 0, 0},
      {9, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SnapshotFlagsFromInstance(1u << c.source), c.fromInstance) << c.source;
    EXPECT_EQ(SnapshotFlagsFromMaterial(1u << c.source), c.fromMaterial) << c.source;
  }
  // With bits 0 to 9 all set the differences cancel out, since both sides then produce bit 11
  // along with the rest.
  EXPECT_EQ(SnapshotFlagsFromInstance(0x3FF), SnapshotFlagsFromMaterial(0x3FF));
}

// Puts a box of half-size 1 at z = 10 before a viewer at the origin, so it spans z from 9 to 11.
// The nearest depth is then 9, and the far corner lies at the square root of 1 + 1 + 121.
class ViewDepthTest : public RsInstanceFixture {
 protected:
  void SetUp() override {
    RsInstanceFixture::SetUp();
    mesh = new Mesh;
    mesh->box = Box3{{-1, -1, -1}, {1, 1, 1}};
    RsHandle handle = kRsNullHandle;
    rs_ref::SetObject(&handle, MeshDescriptor(), mesh);
    snapshot.mesh.SetHandle(handle);
    meshHandle = handle;
    snapshot.visible = true;
    snapshot.worldMatrix = mat4::kIdentity;
    snapshot.worldMatrix.SetRow3(3, vec3{0, 0, 10});
  }
  void TearDown() override {
    // The snapshot gives up its handle first, then the entry is emptied, and only then is the mesh
    // deleted, so neither still refers to it when the base fixture tears down.
    snapshot.mesh.SetHandle(kRsNullHandle);
    mgr->GetEntry(RsHandleIndex(meshHandle))->object.store(0);
    delete mesh;
    RsInstanceFixture::TearDown();
  }

  Mesh* mesh = nullptr;
  RsHandle meshHandle = kRsNullHandle;
  DynamicMeshSnapshot snapshot;
  SceneView view;  // at the origin, looking along +z
};

TEST_F(ViewDepthTest, AttachedMeshesSitBehindTheirParentUnlessFading) {
  // This is 2/16384, so it moves the sort key by exactly two steps: depth 9 gives key 147456, an
  // opaque attached mesh 147458 and a fading one 147454.
  constexpr float kBias = 0.0001220703125f;
  const struct {
    uint32_t flags;
    float opacity, depth;
  } cases[] = {
      {0, 1.0f, 9.0f},
      {kRSF_Attached, 1.0f, 9.0f + kBias},
      {kRSF_Attached, 0.5f, 9.0f - kBias},
      {kRSF_ExtraPass, 1.0f, std::sqrt(123.0f)},  // far corner (1, 1, 11)
  };
  for (const auto& c : cases) {
    snapshot.flags = c.flags;
    snapshot.opacity = c.opacity;
    snapshot.ComputeViewDepth(view);
    EXPECT_FLOAT_EQ(snapshot.viewDepth, c.depth) << c.flags << " " << c.opacity;
    EXPECT_EQ(snapshot.sortKey, int64_t(snapshot.viewDepth * 16384.0f));
  }
  // Hidden snapshots keep what they had.
  snapshot.visible = false;
  // Recomputing at z = 50 would give a depth of about 51, so the old value below proves that the
  // call left a hidden snapshot alone.
  snapshot.worldMatrix.SetRow3(3, vec3{0, 0, 50});
  snapshot.ComputeViewDepth(view);
  EXPECT_FLOAT_EQ(snapshot.viewDepth, std::sqrt(123.0f));
}

}  // namespace
}  // namespace mesh_snapshot_test

namespace mesh_snapshot_test {
namespace {

// Order matters at both ends. The tracker and the arena pool are created before the instance and
// the frame that use them. On the way down the frame goes first, letting go of its snapshots and
// listed requests, then the instance, which returns its level uses to the tracker; only after that
// may the pool and the tracker go.
class StaticSnapshotTest : public RsInstanceFixture {
 protected:
  void SetUp() override {
    RsInstanceFixture::SetUp();
    if (!MaterialList::IsInitialised()) MaterialList::Init();
    RegisterMeshSetResourceType();
    RsUsageTracker::Create();
    FrameArenaPool::Create();
    frame = std::make_unique<SceneFrame>();
    frame->environment.shadowDirection = vec3{0, -1, 0};
    RsFakeContainer* meshes = Mount(t->anim, 2, "static");
    set = new MeshSet();
    set->m_levelCount = 2;
    for (int n = 0; n < 2; ++n) set->m_levels[n].mesh.SetHandle(meshes->Handle(n));
    rs_ref::SetObject(&setHandle, MeshSetDescriptor(), set);
    instance = std::make_unique<MeshInstance>();
    instance->SetMeshSet(setHandle);
    // Bounds are written directly instead of being computed from the set, which gives the shadow
    // test fixed numbers to work with.
    instance->worldCentre = vec3{1, 5, 2};
    instance->worldRadius = 1.5f;
    instance->shadowReach = 12.0f;
  }
  void TearDown() override {
    frame.reset();
    instance.reset();
    FrameArenaPool::Destroy();
    RsUsageTracker::Destroy();
    mgr->GetEntry(RsHandleIndex(setHandle))->object.store(0);
    delete set;
    RsInstanceFixture::TearDown();
  }
  // The two distances differ on purpose, so a test can tell which of them a key was made from.
  static InstanceGatherRecord Record(uint8_t flags, int8_t lod, float size) {
    InstanceGatherRecord r;
    r.flags = flags;
    r.lod = lod;
    r.projectedSize = size;
    r.nearDistance = 40.0f;
    r.farCornerDistance = 42.0f;
    r.alpha = 0.75f;
    return r;
  }

  std::unique_ptr<SceneFrame> frame;
  std::unique_ptr<MeshInstance> instance;
  MeshSet* set = nullptr;
  RsHandle setHandle = kRsNullHandle;
};

TEST_F(StaticSnapshotTest, AVisibleInstanceIsDrawnAtALevelItsSetHas) {
  // A level beyond the set's two draws the coarsest it has.
  StaticMeshSnapshot* s = frame->CreateStaticMeshSnapshot(
      Record(InstanceGatherRecord::kVisible | InstanceGatherRecord::kNear, 2, 0.5f), *instance);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->lod, 1);
  EXPECT_EQ(s->lodCount, 2);
  EXPECT_EQ(instance->requestedLOD, 1);
  EXPECT_TRUE(s->visible);
  EXPECT_TRUE(s->near);
  EXPECT_TRUE(s->flags & kRSF_WantsLights);
  // Sorting uses the far corner, 42 x 16384 = 688128, while the detail key uses the near distance,
  // 40 x 16384 = 655360. The size key has the same scale: 0.5 gives 8192.
  EXPECT_EQ(s->sortKey, int64_t(42.0f * 16384.0f));
  EXPECT_EQ(s->detailKey, int64_t(40.0f * 16384.0f));
  EXPECT_EQ(s->sizeKey, 8192);
  EXPECT_EQ(s->opacity, 0.75f);
  EXPECT_EQ(s->shadowCaster, nullptr) << "not in shadow view";
  ASSERT_EQ(frame->staticMeshSnapshots.Count(), 1u);
  EXPECT_EQ(frame->staticMeshSnapshots[0], s);
  EXPECT_EQ(frame->resourceUses.Count(), 1u);
  frame->Reset();
}

TEST_F(StaticSnapshotTest, ShadowOnlyInstancesCastWhenLargeEnough) {
  const struct {
    float size;
    bool casts;
  } cases[] = {{0.028f, true}, {0.0279f, false}};  // keys 458 and 457
  // Keys are truncated: 0.028 x 16384 = 458.75 becomes 458 and casts, while 0.0279 gives 457.1,
  // hence 457, and does not.
  for (const auto& c : cases) {
    StaticMeshSnapshot* s = frame->CreateStaticMeshSnapshot(
        Record(InstanceGatherRecord::kShadowVisible, 0, c.size), *instance);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->visible);
    EXPECT_FALSE(s->flags & kRSF_WantsLights);
    ASSERT_EQ(s->shadowCaster != nullptr, c.casts) << c.size;
    if (!c.casts) continue;
    EXPECT_EQ(s->shadowCaster->snapshot, s);
    // The sweep starts at the instance's centre, y = 5, and follows the downward shadow direction
    // for the reach of 12, ending at y = -7.
    EXPECT_FLOAT_EQ(s->shadowCaster->end.y, 5.0f - 12.0f);
    EXPECT_EQ(s->shadowCaster->radius, 1.5f);
  }
  frame->Reset();
}

// The two-argument call has to find out for itself whether the instance is foliage. The
// three-argument call is told, with null meaning a plain instance, so the expected pointer doubles
// as the argument.
TEST_F(StaticSnapshotTest, OnlyFoliageHandsItsWindToTheSnapshot) {
  FoliageInstance foliage;
  foliage.SetMeshSet(setHandle);
  const InstanceGatherRecord record = Record(InstanceGatherRecord::kVisible, 0, 0.5f);
  const struct {
    MeshInstance* instance;
    bool kindKnown;  // the caller names the kind
    FoliageInstance* expected;
  } cases[] = {
      {instance.get(), false, nullptr},
      {&foliage, false, &foliage},
      {instance.get(), true, nullptr},
      {&foliage, true, &foliage},
  };
  for (const auto& c : cases) {
    StaticMeshSnapshot* s = c.kindKnown
                                ? frame->CreateStaticMeshSnapshot(record, *c.instance, c.expected)
                                : frame->CreateStaticMeshSnapshot(record, *c.instance);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->foliage, c.expected) << (c.instance == &foliage) << " " << c.kindKnown;
    // Drops the snapshot and the listed detail request on every pass, before the local foliage
    // they refer to goes out of scope.
    frame->Reset();
  }
}

TEST_F(StaticSnapshotTest, TheDetailAskIsListedOnceAFrameAtItsFinest) {
  set->m_mipConstantUV0 = 2.0f;
  set->m_mipConstantUV1 = 3.0f;
  frame->cullView.pixelAreaFactor = 0.001f;
  SceneView view;
  // The expected values need the same pixel-area factor as the frame's cull view, otherwise they
  // could not match what snapshot creation asks for.
  view.pixelAreaFactor = frame->cullView.pixelAreaFactor;
  float far[2] = {}, near[2] = {};
  ASSERT_TRUE(instance->DetailWanted(40.0f, view, far));
  ASSERT_TRUE(instance->DetailWanted(10.0f, view, near));
  InstanceGatherRecord record = Record(InstanceGatherRecord::kVisible, 0, 0.5f);
  frame->CreateStaticMeshSnapshot(record, *instance, nullptr);
  ASSERT_EQ(frame->resourceUses.Count(), 1u);
  // A reference to the live request, so the checks after the second call read its updated values.
  const DetailRequest& r = instance->detailRequest;
  EXPECT_EQ(frame->resourceUses[0], &r);
  EXPECT_EQ(r.wanted[0], far[0]);
  EXPECT_EQ(r.wanted[1], far[1]);
  EXPECT_EQ(r.frameNumber, frame->frameNumber);
  // A nearer ask in the same frame keeps the finer detail on the one entry.
  record.nearDistance = 10.0f;
  frame->CreateStaticMeshSnapshot(record, *instance, nullptr);
  ASSERT_EQ(frame->resourceUses.Count(), 1u);
  // A smaller value is the finer detail, so the request keeps the minimum for each UV set
  // separately.
  EXPECT_EQ(r.wanted[0], near[0] < far[0] ? near[0] : far[0]);
  EXPECT_EQ(r.wanted[1], near[1] < far[1] ? near[1] : far[1]);
  frame->Reset();
}

TEST_F(StaticSnapshotTest, UnseenOrReleasedInstancesMakeNoSnapshot) {
  // With no flags set the instance is neither seen nor casting, yet its level and detail request
  // are still brought up to date before null is returned.
  EXPECT_EQ(frame->CreateStaticMeshSnapshot(Record(0, 1, 0.5f), *instance), nullptr);
  EXPECT_EQ(instance->requestedLOD, 1) << "the level is still settled";
  EXPECT_EQ(frame->resourceUses.Count(), 1u);
  // Level -1 releases the instance: even a visible record then makes no snapshot, and both the
  // requested and the drawn level are cleared.
  EXPECT_EQ(
      frame->CreateStaticMeshSnapshot(Record(InstanceGatherRecord::kVisible, -1, 0.5f), *instance),
      nullptr);
  EXPECT_EQ(instance->requestedLOD, -1);
  EXPECT_EQ(instance->drawnLOD, -1);
  EXPECT_EQ(frame->staticMeshSnapshots.Count(), 0u);
}

}  // namespace
}  // namespace mesh_snapshot_test
