// Decals: the record's matrix and fades, the scene graph's list of at most 256,
// ageing, and the frame's culling of decal boxes.
#include "scene/Decals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "resources/RsInstanceFixture.h"
#include "scene/SceneGraph.h"

namespace decals_test {
namespace {

// The world direction of the decal's depth axis (local -z faces out of the surface).
vec3 Facing(const DecalRecord& r) {
  // The normalise takes out whatever scale the matrix carries on its depth axis, so the tests
  // compare direction alone.
  vec3 d;
  mat4::TransformDirection(d, vec3{0.0f, 0.0f, -1.0f}, r.matrix);
  vec3::Normalize(d);
  return d;
}

// Where the middle of the decal's square lands.
float CentreX(const DecalRecord& r) {
  // Local x and y run from 0 to 1 across the square, so (0.5, 0.5, 0) is its middle. The list
  // tests give each decal its own x, which makes this value its identity.
  vec3 c;
  mat4::TransformPoint(c, vec3{0.5f, 0.5f, 0.0f}, r.matrix);
  return c.x;
}

TEST(DecalRecordTest, TheDecalFacesAlongItsNormalEvenStraightDown) {
  // Both vertical normals and one along z are here because a basis crossed from a fixed axis
  // collapses to zero length, and then to NaN, when the normal is parallel to that axis. The
  // unequal vec2{2, 1} and the 30.0f passed below must neither tilt the facing nor move the
  // centre.
  const vec3 normals[] = {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {0.6f, 0.8f, 0}, {0, -1, 0}};
  for (const vec3 n : normals) {
    DecalRecord r;
    DecalRecord::Build(kRsNullHandle, vec3{3, 4, 5}, &r, n, 2.0f, 0.5f, 0.5f, vec2{2, 1}, 30.0f,
                       1.0f);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) ASSERT_TRUE(std::isfinite(r.matrix.m[i][j])) << n.y;
    const vec3 f = Facing(r);
    EXPECT_NEAR(f.x, n.x, 1e-5f) << n.x << " " << n.y << " " << n.z;
    EXPECT_NEAR(f.y, n.y, 1e-5f) << n.x << " " << n.y << " " << n.z;
    EXPECT_NEAR(f.z, n.z, 1e-5f) << n.x << " " << n.y << " " << n.z;
    // The square's centre sits on the position.
    vec3 centre;
    mat4::TransformPoint(centre, vec3{0.5f, 0.5f, 0.0f}, r.matrix);
    EXPECT_NEAR(centre.x, 3.0f, 1e-5f);
    EXPECT_NEAR(centre.y, 4.0f, 1e-5f);
    EXPECT_NEAR(centre.z, 5.0f, 1e-5f);
  }
}

TEST(DecalRecordTest, OpacityIsTheStrengthTimesTheSmallerFade) {
  const struct {
    float fadeIn, fadeOut, age, strength, opacity;
  } cases[] = {
      {0.5f, 0.5f, 0.25f, 1.0f, 0.5f},      // fading in
      {0.5f, 1.0f, 3.5f, 1.0f, 0.5f},       // fading out: 0.5 s left of 1
      {0.0f, 0.0f, 1.0f, 0.75f, 0.75f},     // no fades
      {0.000001f, 2.0f, 2.0f, 0.5f, 0.5f},  // too short to fade in: none
      {0.5f, 0.5f, 0.0f, 1.0f, 0.0f},       // just born
      {0.0f, 0.0f, 1.0f, 3.0f, 1.0f},       // clamped
  };
  for (const auto& c : cases) {
    DecalRecord r;
    // Each case lives 4 seconds. At age 3.5 with a fade-out of 1 there is 0.5 left, so the factor
    // is 0.5 / 1; at age 0.25 with a fade-in of 0.5 it is 0.25 / 0.5.
    DecalRecord::Build(kRsNullHandle, vec3{0, 0, 0}, &r, vec3{0, 1, 0}, 4.0f, c.fadeIn, c.fadeOut,
                       vec2{1, 1}, 0.0f, c.strength);
    r.age = c.age;
    EXPECT_FLOAT_EQ(r.Opacity(), c.opacity) << c.fadeIn << " " << c.age;
  }
}

// Owns the scene graph from SetUp to TearDown. The base fixture is set up first and torn down
// last, so the graph and its decals come and go while the base fixture is still in place.
class DecalListTest : public RsInstanceFixture {
 protected:
  void SetUp() override {
    RsInstanceFixture::SetUp();
    RegisterGraphicsTypes();
    auto* m = new Material();
    m->SetShaderName(String("RenderDecal"));
    material = Material::RegisterInstance(m);
    scene = SceneGraph::Create();
    ASSERT_NE(scene, nullptr);
  }
  void TearDown() override {
    SceneGraph::Destroy();
    RsInstanceFixture::TearDown();
  }
  // With no fades and full strength a decal's opacity is 1 from birth, so tests vary only place
  // and life.
  bool Add(vec3 at, float life = 10.0f) {
    return scene->AddDecal(material, at, vec3{0, 1, 0}, life, 0.0f, 0.0f, vec2{1, 1}, 0.0f, 1.0f);
  }

  RsHandle material = kRsNullHandle;
  SceneGraph* scene = nullptr;
};

TEST_F(DecalListTest, TheListKeepsTheNewest256) {
  // The 257th add succeeds too: a full list drops its oldest entry instead of refusing. Index 0
  // then holds x = 1 and index 255 holds x = 256.
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(Add(vec3{float(i), 0, 0}));
  ASSERT_EQ(scene->Decals().Count(), 256u);
  EXPECT_FLOAT_EQ(CentreX(*scene->Decals()[0]), 1.0f) << "the first went";
  EXPECT_FLOAT_EQ(CentreX(*scene->Decals()[255]), 256.0f);
  // A material not in memory places nothing.
  RsHandle missing = RsHandleOf(Rs_InstanceMgr::kMaxEntries - 50);
  // The list is still full here, so the unchanged count goes with the false result: nothing was
  // appended.
  EXPECT_FALSE(scene->AddDecal(missing, vec3{0, 0, 0}, vec3{0, 1, 0}, 1, 0, 0, vec2{1, 1}, 0, 1));
  EXPECT_EQ(scene->Decals().Count(), 256u);
}

TEST_F(DecalListTest, AgeingFreesTheExpiredAndKeepsTheOrder) {
  Add(vec3{1, 0, 0}, 1.0f);
  Add(vec3{2, 0, 0}, 3.0f);
  Add(vec3{3, 0, 0}, 0.5f);
  Add(vec3{4, 0, 0}, 2.0f);
  // A step of 1 brings the first decal exactly to its life, which already counts as expired, and
  // takes the third past its 0.5. The two removed entries are not neighbours, so the survivors
  // must close up twice without changing order.
  scene->AgeDecals(1.0f);
  ASSERT_EQ(scene->Decals().Count(), 2u);
  EXPECT_FLOAT_EQ(CentreX(*scene->Decals()[0]), 2.0f);
  EXPECT_FLOAT_EQ(CentreX(*scene->Decals()[1]), 4.0f);
  EXPECT_FLOAT_EQ(scene->Decals()[1]->age, 1.0f);
}

TEST_F(DecalListTest, OnlyDecalsInTheCullViewMakeSnapshots) {
  // The pool has to outlive the frame; the inner braces end the frame's life before the pool is
  // destroyed.
  FrameArenaPool::Create();
  {
    SceneFrame frame;
    // The cull view looks down -z from the origin.
    mat4 view, projection, clipToWorld;
    mat4::MakeLookAt({0, 0, 0}, {0, 0, -1}, {0, 1, 0}, view);
    mat4::MakePerspective(projection, 90.0f, 1.0f, 1.0f, 100.0f);
    // The frustum is built from the clip-to-world matrix, hence the inverse. Vectors are rows, so
    // view comes before projection in the product.
    ASSERT_TRUE(mat4::Inverse(view * projection, nullptr, clipToWorld));
    Frustum::FromMatrix(clipToWorld, frame.cullView.worldFrustum);
    Add(vec3{0, 0, -5});
    // At depth 5 a 90 degree view reaches only 5 units to each side, so x = 100 is far outside it.
    Add(vec3{100, 0, -5});
    DecalSnapshot* in = frame.AddDecal(*scene->Decals()[0]);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(frame.AddDecal(*scene->Decals()[1]), nullptr);
    // A culled decal returns null and leaves no entry behind either.
    ASSERT_EQ(frame.otherSnapshots.Count(), 1u);
    EXPECT_EQ(in->flags, 0x880u);
    EXPECT_EQ(in->sortKey, 0);
    EXPECT_EQ(in->detailKey, 0);
    EXPECT_EQ(in->viewDepth, 0.0f);
    EXPECT_EQ(in->opacity, 1.0f);
    in->Submit(frame, frame.renderView, nullptr, nullptr);
    ASSERT_EQ(frame.visibleList.Count(), 1u);
    frame.Reset();
  }
  FrameArenaPool::Destroy();
}

}  // namespace
}  // namespace decals_test
