// The scene frame: arenas shared by three frames at most, the reset that empties
// everything, and the unit-screen values of a view.
#include <gtest/gtest.h>

#include <cmath>

#include "camera/CoCamera.h"
#include "core/FrameArena.h"
#include "core/math/Quat.h"
#include "scene/SceneFrame.h"

namespace scene_frame_test {

struct FramePool : ::testing::Test {
  void SetUp() override { FrameArenaPool::Create(); }
  void TearDown() override { FrameArenaPool::Destroy(); }
};

TEST_F(FramePool, AFourthFrameHasNoArenaAndGivesNoneBack) {
  auto* a = new SceneFrame;
  auto* b = new SceneFrame;
  auto* c = new SceneFrame;
  EXPECT_EQ(FrameArenaPool::FreeCount(), 0);
  auto* d = new SceneFrame;
  EXPECT_NE(c->arena, nullptr);
  EXPECT_EQ(d->arena, nullptr);
  // Every allocation of the fourth fails: it draws nothing.
  EXPECT_EQ(d->Allocate(16), nullptr);
  EXPECT_NE(a->Allocate(16), nullptr);
  delete d;
  EXPECT_EQ(FrameArenaPool::FreeCount(), 0);
  delete b;
  EXPECT_EQ(FrameArenaPool::FreeCount(), 1);
  // The next frame takes the arena the deleted one held.
  auto* e = new SceneFrame;
  EXPECT_NE(e->arena, nullptr);
  delete a;
  delete c;
  delete e;
  EXPECT_EQ(FrameArenaPool::FreeCount(), 3);
}

TEST_F(FramePool, ResetEmptiesTheListsTheArenaAndTheBoundLights) {
  SceneFrame frame;
  EXPECT_EQ(frame.staticMeshSnapshots.Capacity(), 1024u);
  EXPECT_EQ(frame.dynamicMeshSnapshots.Capacity(), 512u);
  EXPECT_EQ(frame.nearStaticTiles.Capacity(), 20u);
  EXPECT_EQ(frame.farStaticTiles.Capacity(), 8u);
  auto* box = static_cast<Box3*>(frame.Allocate(sizeof(Box3) * 4));
  ASSERT_NE(box, nullptr);
  frame.includerBoxes = box;
  frame.includerCount = 4;
  frame.visibleList.Add(nullptr);
  frame.depthList.Add(nullptr);
  frame.resourceUses.Add(nullptr);
  frame.nearStaticTiles.Add(nullptr);
  frame.ReserveLights(3, 2);
  frame.pointLights.Add({});
  frame.projectedLights.Add({});
  frame.boundLights[2] = 0x1234;
  const int resource = 7;
  auto copyInt = [](void* to, const void* from) {
    *static_cast<int*>(to) = *static_cast<const int*>(from);
  };
  const void* copy = frame.GetParticleSystemData(&resource, sizeof resource, copyInt);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(*static_cast<const int*>(copy), 7);
  EXPECT_EQ(frame.GetParticleSystemData(&resource, sizeof resource, copyInt), copy);
  frame.Reset();
  EXPECT_TRUE(frame.visibleList.IsEmpty());
  EXPECT_TRUE(frame.depthList.IsEmpty());
  EXPECT_TRUE(frame.resourceUses.IsEmpty());
  EXPECT_TRUE(frame.nearStaticTiles.IsEmpty());
  EXPECT_TRUE(frame.pointLights.IsEmpty());
  EXPECT_TRUE(frame.projectedLights.IsEmpty());
  EXPECT_EQ(frame.pointLights.Capacity(), 3u);  // storage kept
  EXPECT_EQ(frame.includerBoxes, nullptr);
  EXPECT_EQ(frame.arena->UsedSize(), 0u);
  for (intptr_t word : frame.boundLights) EXPECT_EQ(word, -1);
  // The next frame copies the resource again.
  EXPECT_TRUE(frame.particleData.IsEmpty());
}

TEST_F(FramePool, AFrameTakesTheStorageOfAResetOneWithItsListsEmpty) {
  FrameListStorage storage;
  uint32_t grown = 0;
  RenderSnapshot* const* visible = nullptr;
  {
    SceneFrame first;
    for (int i = 0; i < 3000; ++i) first.visibleList.Add(nullptr);
    first.staticOpaque.Add(nullptr);
    first.shadowTiles.Add(nullptr);
    first.resourceUses.Add(nullptr);
    grown = first.visibleList.Capacity();
    visible = first.visibleList.Data();
    first.Reset();
    first.GiveListStorage(storage);
    EXPECT_EQ(first.visibleList.Capacity(), 0u);
  }
  // Larger than the lengths ask for: kept, not cut back.
  SceneFrame next(FrameListSizes{}, &storage);
  EXPECT_EQ(next.visibleList.Data(), visible);
  EXPECT_EQ(next.visibleList.Capacity(), grown);
  for (const Array<RenderSnapshot*>* list : {&next.visibleList, &next.staticOpaque})
    EXPECT_TRUE(list->IsEmpty());
  EXPECT_TRUE(next.shadowTiles.IsEmpty());
  EXPECT_TRUE(next.resourceUses.IsEmpty());
  // Smaller than asked: grown to the asked room.
  EXPECT_EQ(next.staticMeshSnapshots.Capacity(), 1024u);
  EXPECT_EQ(next.shadowTiles.Capacity(), 512u);
  for (const Array<RenderSnapshot*>& list : storage.snapshots) EXPECT_EQ(list.Capacity(), 0u);
  EXPECT_EQ(storage.resourceUses.Capacity(), 0u);
}

TEST(SceneViewTest, UnitScreenValues) {
  struct Case {
    float fov, aspect;
    uint32_t width, height;
    float sizeFactor;
  };
  const float h60 = 2.0f * std::tan(30.0f * 0.017453292f);
  const Case cases[] = {
      {0.0f, 16.0f / 9.0f, 1280, 720, 1e9f},  // a zero field of view
      {60.0f, 1.0f, 100, 100, 2.0f / std::sqrt(2.0f * h60 * h60)},
      {60.0f, 2.0f, 200, 100, 2.0f / std::sqrt(5.0f * h60 * h60)},
  };
  for (const Case& c : cases) {
    SceneView view;
    view.SetUnitScreen(c.fov, c.aspect, c.width, c.height);
    EXPECT_FLOAT_EQ(view.sizeFactor, c.sizeFactor) << c.fov << " " << c.aspect;
    EXPECT_FLOAT_EQ(view.unitScreenWidth, view.unitScreenHeight * c.aspect);
  }
  SceneView fresh;
  EXPECT_EQ(fresh.sizeFactor, 1e9f);
  EXPECT_EQ(fresh.right.x, -1.0f);
}

// The drawn eye is the camera's placement composed with its view offset, in the
// camera's own frame; the view matrix agrees with that eye.
TEST(SceneViewTest, TheEyeCarriesTheViewOffset) {
  CoCamera camera;
  quat yaw;
  quat::FromAxisAngle(yaw, vec4{0.0f, 1.0f, 0.0f, 90.0f});
  camera.SetWorldPosition({1.0f, 2.0f, 3.0f});
  camera.SetWorldRotation(yaw);
  SceneView plain;
  plain.FromCamera(&camera, 1280, 720);

  quat roll;
  quat::FromAxisAngle(roll, vec4{0.0f, 0.0f, 1.0f, 30.0f});
  camera.m_viewOffsetPosition = {0.0f, 0.0f, 2.0f};  // two metres back
  camera.m_viewOffsetRotation = roll;                // about the view axis: forward stays
  SceneView shaken;
  shaken.FromCamera(&camera, 1280, 720);
  const vec3 back = plain.eye - plain.forward * 2.0f;
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(shaken.eye[a], back[a], 1e-5f) << a;
    EXPECT_NEAR(shaken.forward[a], plain.forward[a], 1e-5f) << a;
  }
  EXPECT_GT(std::fabs(shaken.up.x - plain.up.x) + std::fabs(shaken.up.z - plain.up.z), 0.1f);
  vec3 eye, ahead;
  mat4::TransformPoint(eye, shaken.eye, shaken.worldToView);
  mat4::TransformPoint(ahead, shaken.eye + shaken.forward * 5.0f, shaken.worldToView);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(eye[a], 0.0f, 1e-4f) << a;
  EXPECT_NEAR(ahead.z, -5.0f, 1e-4f);
  // The camera's own (gameplay) matrix is untouched by the offset.
  vec3 plainEye;
  mat4::TransformPoint(plainEye, plain.eye, camera.GetViewMatrix());
  EXPECT_NEAR(plainEye.z, 0.0f, 1e-4f);
}

}  // namespace scene_frame_test
