// Mesh instances: the shown set and its levels' uses, remaps, modifiers, bounds,
// view distances and the resident-level search.
#include "scene/MeshInstance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/math/Mat4.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/MeshSet.h"
#include "resources/RenderResourceTypes.h"
#include "resources/RsInstanceFixture.h"
#include "scene/MaterialList.h"
#include "scene/RsUsageTracker.h"
#include "scene/SceneFrame.h"
#include "world/TextureAttributeModifier.h"

namespace mesh_instance_test {
namespace {

// A handle that names no instance: it loads to nothing and counts nothing.
RsHandle Nowhere(uint32_t k) { return RsHandleOf(Rs_InstanceMgr::kMaxEntries - 100 + k); }

class MeshInstanceTest : public RsInstanceFixture {
 protected:
  void SetUp() override {
    RsInstanceFixture::SetUp();
    if (!MaterialList::IsInitialised()) MaterialList::Init();
    RegisterMeshSetResourceType();
    tracker = RsUsageTracker::Create();
  }
  void TearDown() override {
    instance.reset();
    RsUsageTracker::Destroy();
    for (auto& [handle, set] : sets) {
      mgr->GetEntry(RsHandleIndex(handle))->object.store(0);
      delete set;
    }
    RsInstanceFixture::TearDown();
  }

  // A loaded set of `levels` levels over unloaded demo meshes.
  RsHandle MakeSet(int levels, float radius = 1.0f) {
    RsFakeContainer* meshes = Mount(t->anim, levels, ("m" + std::to_string(sets.size())).c_str());
    auto* set = new MeshSet();
    set->m_levelCount = uint8_t(levels);
    set->m_boundingBox = Box3{{-1, -1, -1}, {1, 1, 1}};
    set->m_boundingSphere = Sphere{{0, 0, 0}, radius};
    for (int n = 0; n < levels; ++n) set->m_levels[n].mesh.SetHandle(meshes->Handle(n));
    RsHandle handle = kRsNullHandle;
    rs_ref::SetObject(&handle, MeshSetDescriptor(), set);
    sets.push_back({handle, set});
    meshFiles.push_back(meshes);
    return handle;
  }
  uint32_t Uses(RsHandle set, int lod) { return tracker->LODUseWord(set, lod); }

  RsUsageTracker* tracker = nullptr;
  std::unique_ptr<MeshInstance> instance = std::make_unique<MeshInstance>();
  std::vector<std::pair<RsHandle, MeshSet*>> sets;
  std::vector<RsFakeContainer*> meshFiles;
};

TEST_F(MeshInstanceTest, RequestedLevelsHoldUsesAndFollowTheShownSet) {
  const RsHandle three = MakeSet(3), two = MakeSet(2);
  MeshInstance& mi = *instance;
  mi.SetRequestedLOD(2);  // no set yet: ignored
  EXPECT_EQ(mi.requestedLOD, -1);
  mi.SetMeshSet(three);
  EXPECT_EQ(mi.requestedLOD, -1);  // a remembered -1 stays -1
  mi.SetRequestedLOD(2);
  EXPECT_EQ(Uses(three, 2), 1u);
  EXPECT_EQ(mi.requestedMesh.GetHandle(), sets[0].second->m_levels[2].mesh.GetHandle());
  mi.SetMeshSet(three);  // shown already: no uses change
  EXPECT_EQ(Uses(three, 2), 1u);
  // Fewer levels: the remembered request is clamped and moves its use.
  mi.SetMeshSet(two);
  EXPECT_EQ(mi.requestedLOD, 1);
  EXPECT_EQ(Uses(three, 2), 0u);
  EXPECT_EQ(Uses(two, 1), 1u);
  mi.SetRequestedLOD(-1);
  EXPECT_EQ(Uses(two, 1), 0u);
  EXPECT_TRUE(mi.requestedMesh.IsNull());
  // Drawing a level holds its own use; the destructor gives every use back.
  mi.SetRequestedLOD(0);
  mi.SetCurrentLOD(0);
  EXPECT_EQ(Uses(two, 0), 2u);
  instance.reset();
  EXPECT_EQ(Uses(two, 0), 0u);
}

TEST_F(MeshInstanceTest, RemapsMarkTheMaterialsAndKeepRetryingWhatDoesNotLoad) {
  MeshInstance& mi = *instance;
  const RsHandle material = Nowhere(1), replacement = Nowhere(2);
  mi.RemapMaterial(material, replacement);
  ASSERT_EQ(mi.remaps.Count(), 1u);
  EXPECT_EQ(mi.flags & (kMIF_MaterialsDirty | kMIF_MaterialFlagsDirty),
            kMIF_MaterialsDirty | kMIF_MaterialFlagsDirty);
  // The replacement yields nothing when loaded: the flag bits stay to be redone.
  mi.RefreshMaterials();
  EXPECT_FALSE(mi.flags & kMIF_MaterialsDirty);
  EXPECT_TRUE(mi.flags & kMIF_MaterialFlagsDirty);
  mi.flags &= ~(kMIF_MaterialsDirty | kMIF_MaterialFlagsDirty);
  // The same replacement again (flag bits ignored): only the materials are dirty.
  mi.RemapMaterial(material | 0x4, replacement | 0x8);
  EXPECT_EQ(mi.flags & (kMIF_MaterialsDirty | kMIF_MaterialFlagsDirty), kMIF_MaterialsDirty);
  mi.RemapMaterial(material, kRsNullHandle);
  EXPECT_EQ(mi.remaps.Count(), 0u);
}

TEST_F(MeshInstanceTest, ModifiersBindPerMaterialAndTheSameListTwiceDoesNothing) {
  MeshInstance& mi = *instance;
  MaterialModifierList list;
  MaterialModifierEntry& entry = *list.AddDefault();
  entry.material = Nowhere(3);
  auto* texture = new TextureAttributeModifier();
  texture->m_attributeName = Name("DiffuseTexture");
  auto* onFloat = new TextureAttributeModifier();
  onFloat->m_attributeName = Name("DetailTiling");
  entry.modifiers.Add(texture);
  entry.modifiers.Add(onFloat);
  mi.SetMaterialModifiers(&list, true, false);
  ASSERT_NE(mi.modifiers, nullptr);
  ASSERT_EQ(mi.modifiers->bound.Count(), 1u);
  // The float attribute binds nothing.
  EXPECT_EQ(mi.modifiers->bound[0].modifiers.Count(), 1u);
  EXPECT_TRUE(mi.flags & kMIF_ModifyAll);
  AttributeModifier* first = mi.modifiers->bound[0].modifiers[0];
  mi.SetMaterialModifiers(&list, true, false);
  EXPECT_EQ(mi.modifiers->bound[0].modifiers[0], first);
  // Another flag binds again; consume deletes the caller's modifiers, which only a
  // bind does. (The new copy may take the freed one's address, so that proves nothing.)
  mi.SetMaterialModifiers(&list, false, true);
  ASSERT_EQ(mi.modifiers->bound.Count(), 1u);
  EXPECT_EQ(mi.modifiers->bound[0].modifiers.Count(), 1u);
  EXPECT_EQ(list[0].modifiers[0], nullptr);
  EXPECT_EQ(list[0].modifiers[1], nullptr);
  EXPECT_FALSE(mi.flags & kMIF_ModifyAll);
  mi.SetMaterialModifiers(nullptr, false, false);
  EXPECT_EQ(mi.modifiers->bound.Count(), 0u);
}

TEST_F(MeshInstanceTest, SmallInstancesCastNoShadow) {
  struct Case {
    float radius;
    bool caster;
  };
  for (const Case c : {Case{0.03f, false}, Case{0.032f, true}}) {
    SCOPED_TRACE(c.radius);
    MeshInstance mi;
    mi.SetMeshSet(MakeSet(1, c.radius));
    mi.flags |= kMIF_ShadowCaster;
    mi.UpdateBounds();
    EXPECT_TRUE(mi.flags & kMIF_BoundsValid);
    EXPECT_EQ((mi.flags & kMIF_ShadowCaster) != 0, c.caster);
  }
  MeshInstance scaled;
  scaled.SetScale(1.0001f);
  EXPECT_FALSE(scaled.flags & kMIF_UnitScale);
  scaled.SetScale(1.0f);
  EXPECT_TRUE(scaled.flags & kMIF_UnitScale);
}

TEST_F(MeshInstanceTest, ViewDistancesMeasureTheBoxAndItsFarCorner) {
  SceneView view;
  view.eye = {0, 0, -10};
  view.forward = {0, 0, 1};
  MeshInstance mi;
  mi.worldBox = Box3{{-1, -1, -1}, {1, 1, 1}};
  struct Case {
    uint32_t renderFlags;
    vec3 eye;
    float nearDistance, farDistance;
  };
  const float corner = std::sqrt(1.0f + 1.0f + 121.0f);
  const Case cases[] = {
      {0x1, {0, 0, -10}, 9.0f, corner},        {0x8, {0, 0, -10}, 9.0f, corner},
      {0x1 | 0x200, {0, 0, -10}, 9.0f, 9.0f},  {0x0, {0, 0, -10}, 9.0f, 9.0f},
      {0x1 | 0x200, {0.5f, 0, 0}, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    mi.flags = c.renderFlags;
    view.eye = c.eye;
    float n = -1, f = -1;
    mi.GetViewDistances(view, &n, &f);
    EXPECT_FLOAT_EQ(n, c.nearDistance) << c.renderFlags;
    EXPECT_FLOAT_EQ(f, c.farDistance) << c.renderFlags;
  }
}

TEST_F(MeshInstanceTest, TheResidentSearchPrefersCoarserLevels) {
  const RsHandle set = MakeSet(4);
  MeshInstance& mi = *instance;
  mi.SetMeshSet(set);
  EXPECT_EQ(mi.FindResidentLOD(2), -1);
  LoadNow(t->anim, meshFiles.back()->Index(1));
  EXPECT_EQ(mi.FindResidentLOD(2), 1);
  EXPECT_EQ(mi.FindResidentLOD(0), 1);
  LoadNow(t->anim, meshFiles.back()->Index(3));
  EXPECT_EQ(mi.FindResidentLOD(2), 3);
  EXPECT_EQ(mi.FindResidentLOD(-5), 1);
}

}  // namespace
}  // namespace mesh_instance_test

namespace mesh_instance_test {
namespace {

TEST_F(MeshInstanceTest, DetailRequestsKeepTheFinestAskOfAFrameAndListItOnce) {
  MeshInstance& mi = *instance;
  SceneFrame frame;
  SceneView view;
  view.pixelAreaFactor = 0.5f;
  frame.frameNumber = 7;
  mi.RequestDetail(frame, 10.0f, 0, 0, view);  // no set: nothing
  EXPECT_EQ(frame.resourceUses.Count(), 0u);

  mi.SetMeshSet(MakeSet(2));
  sets.back().second->m_mipConstantUV0 = 2.0f;
  sets.back().second->m_mipConstantUV1 = 3.0f;
  const struct {
    float distance;
    int64_t detailKey, overrideKey;
    float a, b;
    bool fullDetail;
  } asks[] = {
      {10.0f, 10, 5, 100.0f, 150.0f, false},  // h = 10² x 0.5
      {5.0f, 10, 5, 25.0f, 37.5f, false},     // nearer: finer
      {20.0f, 10, 20, 25.0f, 37.5f, true},    // further: kept; the override sticks
      {20.0f, 10, 0, 25.0f, 37.5f, true},
  };
  for (const auto& c : asks) {
    mi.RequestDetail(frame, c.distance, c.detailKey, c.overrideKey, view);
    EXPECT_FLOAT_EQ(mi.detailRequest.wanted[0], c.a) << c.distance;
    EXPECT_FLOAT_EQ(mi.detailRequest.wanted[1], c.b) << c.distance;
    EXPECT_EQ((mi.detailRequest.flags & DetailRequest::kOverride) != 0, c.fullDetail);
  }
  ASSERT_EQ(frame.resourceUses.Count(), 1u);
  EXPECT_EQ(frame.resourceUses[0], &mi.detailRequest);

  // The next frame starts over.
  frame.frameNumber = 8;
  mi.RequestDetail(frame, 20.0f, 10, 0, view);
  EXPECT_FLOAT_EQ(mi.detailRequest.wanted[0], 400.0f);
  EXPECT_EQ(mi.detailRequest.flags, 0u);
  EXPECT_EQ(frame.resourceUses.Count(), 2u);
}

}  // namespace
}  // namespace mesh_instance_test

namespace mesh_instance_test {
namespace {

// A frame's detail requests carried to the materials: which textures are stamped as
// wanted at their top levels, and when a request counts as applied.
class DetailApplyTest : public MeshInstanceTest {
 protected:
  void SetUp() override {
    MeshInstanceTest::SetUp();
    RegisterTextureResourceType();
    InstallMaterialResourceType();
  }
  void TearDown() override {
    instance.reset();
    others.clear();
    // The textures were made here; the type's own manager would not free them.
    for (auto& [handle, texture] : textures) {
      mgr->GetEntry(RsHandleIndex(handle))->object.store(0);
      delete texture;
    }
    MeshInstanceTest::TearDown();
  }
  // A loaded material; with `constant`, its diffuse slot holds a new texture whose
  // mip constant is that (upper half of a float).
  RsHandle MakeMaterial(uint16_t constant = 0) {
    auto* m = new (kMem_GameRsrc) Material;
    if (constant) {
      auto* texture = new Texture(0, 4, 4, kTEXFMT_8888, 1, kTEXTYPE_Bitmap, false);
      RsHandle h = kRsNullHandle;
      rs_ref::SetObject(&h, TextureDescriptor(), texture);
      textures.push_back({h, texture});
      m->SetTexture(kMatTex_Diffuse, h);
      m->m_mipConstants[kMatTex_Diffuse] = constant;
    }
    return Material::RegisterInstance(m);
  }
  // An instance showing level 0 of a one-level set drawn with `materials`.
  void Show(MeshInstance& mi, std::initializer_list<RsHandle> materials) {
    const RsHandle set = MakeSet(1);
    for (RsHandle h : materials) {
      RsRef<Material> ref;
      ref.SetHandle(h);
      sets.back().second->m_levels[0].materials.Add(ref);
    }
    sets.back().second->m_mipConstantUV0 = 1.0f;
    sets.back().second->m_mipConstantUV1 = 1.0f;
    mi.SetMeshSet(set);
    mi.SetRequestedLOD(0);
  }
  // Asks for detail (h = distance² with a pixel-area factor of 1) on a new frame and
  // applies the frame's list with the global frame counter at `stamp`.
  void Frame(std::initializer_list<MeshInstance*> asking, float distance, bool fullDetail,
             uint32_t stamp) {
    frame.frameNumber = stamp;
    for (MeshInstance* mi : asking) mi->RequestDetail(frame, distance, 0, fullDetail ? 1 : 0, view);
    FrameNumber.store(stamp);
    tracker->ApplyDetailRequests(frame.resourceUses);
  }

  SceneFrame frame;
  SceneView view;
  std::vector<std::pair<RsHandle, Texture*>> textures;
  std::vector<std::unique_ptr<MeshInstance>> others;
};

TEST_F(DetailApplyTest, FinerRequestsReachTheTexturesAndSettledOnesAreApplied) {
  view.pixelAreaFactor = 1.0f;
  MeshInstance& mi = *instance;
  // Diffuse mip constant 0x4080 is 4.0: a metric below it wants the top levels.
  const RsHandle material = MakeMaterial(0x4080);
  Show(mi, {material});
  Texture* texture = textures[0].second;
  const struct {
    const char* what;
    float distance;  // metric = distance²
    bool fullDetail;
    bool stamped;
    float applied;
  } rows[] = {
      {"metric 1 is below the constant: stamped, so not yet applied", 1.0f, false, true, INFINITY},
      {"metric 9 is not: nothing asked, every material loaded: applied", 3.0f, false, false, 9.0f},
      {"metric 16 is coarser than what was applied: skipped", 4.0f, false, false, 9.0f},
      {"metric 4 is finer, still not below the constant: applied", 2.0f, false, false, 4.0f},
      {"full detail stamps every texture whatever was applied", 4.0f, true, true, 4.0f},
  };
  uint32_t stamp = 5000;
  for (const auto& row : rows) {
    texture->usage[1].stamp = 0;
    Frame({&mi}, row.distance, row.fullDetail, ++stamp);
    EXPECT_EQ(texture->usage[1].stamp == stamp, row.stamped) << row.what;
    EXPECT_FLOAT_EQ(mi.detailRequest.applied[0], row.applied) << row.what;
    EXPECT_TRUE(frame.resourceUses.IsEmpty()) << row.what;
    EXPECT_EQ(mi.detailRequest.list, nullptr) << row.what;
  }
}

TEST_F(DetailApplyTest, AMaterialNotLoadedKeepsTheRequestOpen) {
  view.pixelAreaFactor = 1.0f;
  MeshInstance& mi = *instance;
  Show(mi, {MakeMaterial(), Nowhere(3)});
  Frame({&mi}, 3.0f, false, 6000);
  EXPECT_EQ(mi.detailRequest.applied[0], INFINITY);
  // Without the missing one the same request is applied.
  others.push_back(std::make_unique<MeshInstance>());
  Show(*others.back(), {MakeMaterial()});
  Frame({others.back().get()}, 3.0f, false, 6001);
  EXPECT_FLOAT_EQ(others.back()->detailRequest.applied[0], 9.0f);
}

TEST_F(DetailApplyTest, AnInstanceThatLeavesIsTakenOffTheListFirst) {
  view.pixelAreaFactor = 1.0f;
  others.push_back(std::make_unique<MeshInstance>());
  others.push_back(std::make_unique<MeshInstance>());
  MeshInstance& stays = *instance;
  Show(stays, {MakeMaterial()});
  Show(*others[0], {MakeMaterial()});
  Show(*others[1], {MakeMaterial()});
  frame.frameNumber = 7000;
  for (MeshInstance* mi : {&stays, others[0].get(), others[1].get()})
    mi->RequestDetail(frame, 3.0f, 0, 0, view);
  ASSERT_EQ(frame.resourceUses.Count(), 3u);
  others[0].reset();  // left while listed: its slot is emptied, never read
  EXPECT_EQ(frame.resourceUses[1], nullptr);
  tracker->ApplyDetailRequests(frame.resourceUses);
  EXPECT_FLOAT_EQ(stays.detailRequest.applied[0], 9.0f);
  EXPECT_FLOAT_EQ(others[1]->detailRequest.applied[0], 9.0f);
  EXPECT_TRUE(frame.resourceUses.IsEmpty());

  // A frame dropped unapplied lets go of its requests; they list again next frame.
  frame.frameNumber = 7001;
  stays.RequestDetail(frame, 1.0f, 0, 0, view);
  frame.Reset();
  EXPECT_EQ(stays.detailRequest.list, nullptr);
  frame.frameNumber = 7002;
  stays.RequestDetail(frame, 1.0f, 0, 0, view);
  EXPECT_EQ(frame.resourceUses.Count(), 1u);
  // Listed again on another list, it leaves the first one.
  SceneFrame later;
  later.frameNumber = 7003;
  stays.RequestDetail(later, 1.0f, 0, 0, view);
  EXPECT_EQ(frame.resourceUses[0], nullptr);
  EXPECT_EQ(stays.detailRequest.list, &later.resourceUses);
  instance.reset();
  EXPECT_EQ(later.resourceUses[0], nullptr);
  frame.Reset();
}

}  // namespace
}  // namespace mesh_instance_test
