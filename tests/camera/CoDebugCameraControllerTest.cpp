/*
 * Drives the first-person and model-viewer debug cameras with hand-built input events and checks
 * where the camera ends up. The controller and a CoCamera sit on one entity, and CameraManager
 * finds the camera again from the controller's owner. Input and motion are separate steps:
 * HandleInput takes an event and returns whether the controller accepted it, and the camera moves
 * or turns when Tick runs with a time step. The tests call Tick themselves instead of stepping a
 * world, so without a Tick there is just the stored key, button or drag state to check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "camera/CameraFixture.h"
#include "camera/CoDebugCameraController.h"
#include "input/InputCodes.h"
#include "input/InputEvent.h"

namespace {

constexpr int32_t kKeyW = 17, kKeyS = 31, kKeyA = 30, kKeyQ = 16;

InputEvent Key(int32_t code, bool down, bool shift = false) {
  InputEvent e{};
  e.deviceKind = kInputDevice_Keyboard;
  e.type = kInputEvent_Button;
  e.code = code;
  e.transition = down ? kTransition_Pressed : kTransition_Released;
  e.shift = shift;
  return e;
}

// The pointer travels in value[0] and value[1] as an absolute position, not as a delta. A move
// passes down as false, so its transition reads Released.
InputEvent Mouse(int32_t type, int32_t code, bool down, float x, float y) {
  InputEvent e{};
  e.deviceKind = kInputDevice_Mouse;
  e.type = type;
  e.code = code;
  e.transition = down ? kTransition_Pressed : kTransition_Released;
  e.value[0] = x;
  e.value[1] = y;
  return e;
}

InputEvent Move(float x, float y) { return Mouse(kInputEvent_Axis, kINPUT_MouseMove, false, x, y); }
// Adding n relies on the mouse button codes being consecutive from kINPUT_MouseButton0.
InputEvent Button(int n, bool down, float x = 0, float y = 0) {
  return Mouse(kInputEvent_Button, kINPUT_MouseButton0 + n, down, x, y);
}
// The code alone carries the direction; both ways are sent as a press with zero values.
InputEvent Wheel(bool up) {
  return Mouse(kInputEvent_Wheel, up ? kINPUT_MouseWheelUp : kINPUT_MouseWheelDown, true, 0, 0);
}

// The controller must already be on an entity that has a camera, since the result of FindCamera is
// dereferenced unchecked.
void ExpectEye(Component* controller, vec3 eye) {
  const vec3 at = CameraManager::FindCamera(controller->GetOwner())->GetWorldPosition();
  EXPECT_NEAR(at.x, eye.x, 1e-3f);
  EXPECT_NEAR(at.y, eye.y, 1e-3f);
  EXPECT_NEAR(at.z, eye.z, 1e-3f);
}

class DebugCameraTest : public CameraTest {
 protected:
  // Returns the controller, because the tests drive that; CameraOf leads from it to the camera.
  // The start position is set once both components are attached, and the entity is handed out only
  // if asked for.
  template <class C>
  C* MakeCamera(Entity** entity = nullptr, vec3 at = {0, 0, 0}) {
    Entity* e = Entity::Create(Name("Debug"), World(2));
    auto* camera = new (kMem_Entity) CoCamera();
    auto* controller = new (kMem_Entity) C();
    e->AddComponent(camera);
    e->AddComponent(controller);
    camera->SetWorldPosition(at);
    if (entity) *entity = e;
    return controller;
  }
  static CoCamera* CameraOf(Component* controller) {
    return CameraManager::FindCamera(controller->GetOwner());
  }
};

TEST_F(DebugCameraTest, KeysMoveTheFirstPersonCameraAlongItsView) {
  auto* fp = MakeCamera<CoFirstPersonController>();
  CoCamera* camera = CameraOf(fp);
  CoCamera::SetViewDirection(camera, {1, 0, 0});
  // W with S: opposite keys cancel.
  EXPECT_TRUE(fp->HandleInput(Key(kKeyW, true)));
  EXPECT_TRUE(fp->HandleInput(Key(kKeyS, true)));
  // Thirty ticks of 1/30 s make one second, in which a single uncancelled key would have moved the
  // camera by 0.5.
  for (int i = 0; i < 30; ++i) fp->Tick(1.0f / 30);
  EXPECT_NEAR(vec3::Length(camera->GetWorldPosition()), 0.0f, 1e-6f);
  // W alone: MoveScaler 1 × MovementSensitivity 2 × 0.25 = 0.5 m/s along the view.
  EXPECT_TRUE(fp->HandleInput(Key(kKeyS, false)));
  // Two seconds at 0.5 m/s give 1.0, all of it on x because the view was turned to +x.
  for (int i = 0; i < 60; ++i) fp->Tick(1.0f / 30);
  const vec3 at = camera->GetWorldPosition();
  EXPECT_NEAR(at.x, 1.0f, 1e-4f);
  EXPECT_NEAR(at.y, 0.0f, 1e-5f);
  EXPECT_NEAR(at.z, 0.0f, 1e-5f);
  EXPECT_FLOAT_EQ(camera->m_effectScale, 1.0f);
}

TEST_F(DebugCameraTest, AModifiedPressIsIgnoredButItsReleaseClears) {
  auto* fp = MakeCamera<CoFirstPersonController>();
  EXPECT_FALSE(fp->HandleInput(Key(kKeyA, true, true)));
  EXPECT_EQ(fp->GetKeyState(CoDebugCameraController::kKeyLeft), 0);
  EXPECT_TRUE(fp->HandleInput(Key(kKeyA, true)));
  // The low bit 0x01 is the held state: the release below takes 0x81 to 0x80. The 0x80 bit set by
  // the press outlives the release here, as no Tick runs in between.
  EXPECT_EQ(fp->GetKeyState(CoDebugCameraController::kKeyLeft), 0x81);
  EXPECT_FALSE(fp->HandleInput(Key(kKeyA, true)));  // already held
  // The release must count even with shift down; otherwise pressing shift while A is held would
  // leave the key stuck and the camera moving.
  EXPECT_TRUE(fp->HandleInput(Key(kKeyA, false, true)));
  EXPECT_EQ(fp->GetKeyState(CoDebugCameraController::kKeyLeft), 0x80);
  // Unknown codes, pads and pointers that are not finite are not the camera's.
  EXPECT_FALSE(fp->HandleInput(Key(kINPUT_KeySpace, true)));
  InputEvent pad = Key(kKeyQ, true);
  pad.deviceKind = kInputDevice_Gamepad;
  EXPECT_FALSE(fp->HandleInput(pad));
  EXPECT_FALSE(fp->HandleInput(Move(std::numeric_limits<float>::quiet_NaN(), 0)));
  EXPECT_FALSE(fp->HandleInput(Button(4, true)));
}

TEST_F(DebugCameraTest, LookingUpStopsAt89Degrees) {
  auto* fp = MakeCamera<CoFirstPersonController>();
  CoCamera* camera = CameraOf(fp);
  EXPECT_TRUE(fp->HandleInput(Button(0, true, 100, 500)));
  EXPECT_EQ(fp->GetButtonMask(), CoDebugCameraController::kButtonBit0);
  // The pointer runs far up the screen: the view tips up, and no further than 89.
  for (int i = 0; i < 20; ++i) {
    // Screen y grows downward, so going from 500 to -3500 in steps of 200 looks up, far past what
    // the limit allows.
    EXPECT_TRUE(fp->HandleInput(Move(100, 500.0f - 200.0f * float(i + 1))));
    fp->Tick(1.0f / 30);
  }
  // The forward vector has unit length, so its y is the sine of the pitch and asin gives the angle
  // back. At a full 90 degrees it would be parallel to the vertical and the heading would be lost.
  const vec3 forward = camera->GetWorldForward();
  EXPECT_NEAR(std::asin(forward.y) * kRadToDeg, 89.0f, 1e-2f);
  EXPECT_TRUE(fp->HandleInput(Button(0, false)));
  EXPECT_EQ(fp->GetButtonMask(), 0);
  // Without a button the pointer turns nothing.
  const quat before = camera->GetWorldRotation();
  fp->HandleInput(Move(900, 900));
  fp->Tick(1.0f / 30);
  EXPECT_EQ(camera->GetWorldRotation(), before);
}

TEST_F(DebugCameraTest, TheModelViewerZoomsTenPercentANotchDownToItsMinimum) {
  Entity* target = Entity::Create(Name("Model"), World(2));
  target->AddComponent(new (kMem_Entity) CoTransform());
  auto* mv = MakeCamera<CoModelViewController>();
  mv->SetTarget(target);
  mv->HandleInput(Wheel(true));
  mv->Tick(1.0f / 30);
  // Each notch scales the current distance: 10 × 0.9 = 9, then 9 × 1.1 = 9.9, so one notch in and
  // one out do not return to 10.
  EXPECT_FLOAT_EQ(mv->GetDistance(), 9.0f);
  mv->HandleInput(Wheel(false));
  mv->Tick(1.0f / 30);
  EXPECT_FLOAT_EQ(mv->GetDistance(), 9.9f);
  ExpectEye(mv, {0, 0, 9.9f});
  // A notch from here would give 0.105 × 0.9 = 0.0945, which the minimum raises to 0.1.
  mv->SetDistance(0.105f);
  mv->HandleInput(Wheel(true));
  mv->Tick(1.0f / 30);
  EXPECT_FLOAT_EQ(mv->GetDistance(), 0.1f);
}

TEST_F(DebugCameraTest, WithoutItsTargetTheModelViewerOnlyAdvancesShakes) {
  auto* mv = MakeCamera<CoModelViewController>(nullptr, {3, 4, 5});
  CoCamera* camera = CameraOf(mv);
  // With no SetTarget call, neither this point nor the wheel may have an effect: the eye keeps its
  // place and the distance its starting 10.
  mv->m_targetPoint = {50, 50, 50};
  mv->HandleInput(Wheel(true));
  mv->Tick(1.0f / 30);
  const vec3 at = camera->GetWorldPosition();
  EXPECT_EQ(at.x, 3.0f);
  EXPECT_EQ(at.z, 5.0f);
  EXPECT_FLOAT_EQ(mv->GetDistance(), 10.0f);
  EXPECT_FLOAT_EQ(camera->m_effectScale, 1.0f);
}

TEST_F(DebugCameraTest, TrackballsDragOnlyFromInsideTheViewport) {
  // The size is static, so it holds for all cameras until the reset to 0, 0 further down. With a
  // width of 640, a press at x = 700 is outside: the event is still accepted, but no drag starts.
  CoCamera::SetBackBufferSize(640, 480);
  Entity* target = Entity::Create(Name("Model"), World(2));
  target->AddComponent(new (kMem_Entity) CoTransform());
  auto* mv = MakeCamera<CoModelViewController>();
  mv->SetTarget(target);
  EXPECT_TRUE(mv->HandleInput(Button(0, true, 700, 100)));  // outside: no drag
  EXPECT_FALSE(mv->GetModelTrackball().dragging);
  mv->HandleInput(Button(0, false, 700, 100));
  EXPECT_TRUE(mv->HandleInput(Button(0, true, 320, 240)));
  EXPECT_TRUE(mv->GetModelTrackball().dragging);
  EXPECT_FALSE(mv->GetOrbitTrackball().dragging);
  // A purely horizontal drag of 80 pixels must give a turn about y alone, hence the check that x
  // stays near 0. The sign of the turn is left open.
  mv->HandleInput(Move(400, 240));
  mv->Tick(1.0f / 30);
  // The model turned about the vertical; the camera stayed where it was.
  auto* model = static_cast<CoTransform*>(target->GetKnownComponent(kKC_Transform));
  const quat turn = model->GetLocalRotation();
  EXPECT_GT(std::fabs(turn.y), 0.05f);
  EXPECT_NEAR(turn.x, 0.0f, 1e-4f);
  ExpectEye(mv, {0, 0, 10});
  mv->HandleInput(Button(0, false, 400, 240));
  EXPECT_FALSE(mv->GetModelTrackball().dragging);
  CoCamera::SetBackBufferSize(0, 0);
  // An empty viewport takes no drag at all.
  EXPECT_TRUE(mv->HandleInput(Button(1, true, 0, 0)));
  EXPECT_FALSE(mv->GetOrbitTrackball().dragging);
}

TEST_F(DebugCameraTest, TheModelViewerOrbitsFromWhereItWasPointed) {
  Entity* target = Entity::Create(Name("Model"), World(2));
  target->AddComponent(new (kMem_Entity) CoTransform());
  auto* mv = MakeCamera<CoModelViewController>();
  mv->SetTarget(target);
  // From the side: the next tick keeps the eye there, not on the mirrored side.
  mv->LookAt({10, 0, 0}, {0, 0, 0}, true, vec3::kUp);
  // Ten is also the starting distance, so this check alone proves little; the eye position after
  // the tick shows that the direction was taken over.
  EXPECT_FLOAT_EQ(mv->GetDistance(), 10.0f);
  mv->Tick(1.0f / 30);
  ExpectEye(mv, {10, 0, 0});
}

}  // namespace
