/*
 * Turns raw keyboard and mouse events into camera motion for debug and viewer cameras. HandleInput
 * just records state (held keys, buttons, pointer, wheel), and a later Tick turns that state into
 * a move. The first-person camera rebuilds its rates from that state on each tick. The model
 * viewer works only after something marked it dirty: it then places the camera on an orbit round
 * the target and turns the target itself. In both, the base Tick comes first so that the shakes
 * are advanced before their offsets are written to the camera at the end.
 */
#include "camera/CoDebugCameraController.h"

#include <algorithm>
#include <cmath>

#include "camera/CoCamera.h"
#include "input/InputCodes.h"
#include "input/InputEvent.h"
#include "reflect/Attribute.h"
#include "world/Entity.h"

RTTI_DEFINE_CLASS(CoDebugCameraController, CoCameraController, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoDebugCameraController)
RTTI_DEFINE_CLASS(CoFirstPersonController, CoDebugCameraController, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoFirstPersonController)
RTTI_DEFINE_CLASS(CoModelViewController, CoDebugCameraController, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoModelViewController)

namespace {

// Keyboard scan codes of the keys the debug cameras read.
enum : int32_t {
  kKeyQ = 16,
  kKeyW = 17,
  kKeyLControl = 29,
  kKeyA = 30,
  kKeyS = 31,
  kKeyD = 32,
  kKeyZ = 44,
  kKeyNumpad8 = 72,
  kKeyNumpad9 = 73,
  kKeyNumpad4 = 75,
  kKeyNumpad6 = 77,
  kKeyNumpad2 = 80,
  kKeyNumpad3 = 81,
  kKeyRControl = 157,
  kKeyPrior = 201,
  kKeyNext = 209,
};

constexpr int32_t kMouseButton1 = kINPUT_MouseButton0 + 1;
constexpr int32_t kMouseButton2 = kINPUT_MouseButton0 + 2;

// The byte and mask bit of a mouse button, or -1 for the buttons not tracked.
int ButtonSlot(int32_t code, uint8_t* bit) {
  // Slots and bits run in the order 0, 2, 1: button 2 takes slot 1 with mask 2, button 1 takes
  // slot 2 with mask 4. For other codes *bit stays unwritten, so test the returned slot before
  // using it.
  switch (code) {
    case kINPUT_MouseButton0:
      *bit = CoDebugCameraController::kButtonBit0;
      return 0;
    case kMouseButton2:
      *bit = CoDebugCameraController::kButtonBit2;
      return 1;
    case kMouseButton1:
      *bit = CoDebugCameraController::kButtonBit1;
      return 2;
    default:
      return -1;
  }
}

// Bit 0 is the held flag. A press writes 0x81 and a release clears bit 0 alone, so a released key
// reads 0x80 and counts as up.
bool Held(uint8_t state) { return (state & 1) != 0; }

vec2 PointerOf(const InputEvent& event) { return {event.value[0], event.value[1]}; }

// Both sizes are written even when the result is false.
bool BackBuffer(float* width, float* height) {
  *width = float(CoCamera::GetBackBufferWidth());
  *height = float(CoCamera::GetBackBufferHeight());
  return *width > 0.0f && *height > 0.0f;
}

}  // namespace

// ---- CoDebugCameraController ------------------------------------------------

int CoDebugCameraController::KeyGroupOf(int32_t code) {
  switch (code) {
    case kKeyA:
    case kKeyNumpad4:
      return kKeyLeft;
    case kKeyD:
    case kKeyNumpad6:
      return kKeyRight;
    case kKeyW:
    case kKeyNumpad8:
      return kKeyForward;
    case kKeyS:
    case kKeyNumpad2:
      return kKeyBack;
    case kKeyQ:
    case kKeyNumpad9:
    case kKeyPrior:
      return kKeyUp;
    case kKeyZ:
    case kKeyNumpad3:
    case kKeyNext:
      return kKeyDown;
    case kKeyLControl:
    case kKeyRControl:
      return kKeyControl;
    default:
      return -1;
  }
}

// Records the event and moves nothing. A press of a group already held returns false, so key
// repeats are not reported as used.
bool CoDebugCameraController::HandleInput(const InputEvent& event) {
  const bool pressed = event.transition == kTransition_Pressed;
  if (event.deviceKind == kInputDevice_Keyboard) {
    const int group = KeyGroupOf(event.code);
    if (group < 0) return false;
    if (pressed) {
      // A key pressed with a modifier belongs to a shortcut, not to the camera.
      if (event.shift || event.ctrl || event.alt || Held(m_keyState[group])) return false;
      m_keyState[group] = 0x81;
      return true;
    }
    // Releases are taken whatever modifiers are down. Filtering them like presses would leave a
    // key stuck when shift goes down before it is let go.
    m_keyState[group] &= uint8_t(~1u);
    return true;
  }
  if (event.deviceKind != kInputDevice_Mouse) return false;
  const vec2 pointer = PointerOf(event);
  // Rejected before any state changes: a NaN kept in m_pointer would reach the camera's rotation
  // through the turn rates.
  if (!std::isfinite(pointer.x) || !std::isfinite(pointer.y)) return false;
  switch (event.type) {
    case kInputEvent_Button: {
      uint8_t bit = 0;
      const int slot = ButtonSlot(event.code, &bit);
      if (slot < 0) return false;
      if (pressed) {
        m_buttonMask |= bit;
        m_buttons[slot] = 1;
        // Look motion is measured from the press. m_lastPointer is not advanced while no look
        // button is held, so without this the first step would turn by the whole distance moved
        // since the last look.
        m_lastPointer = pointer;
      } else {
        m_buttonMask &= uint8_t(~bit);
        m_buttons[slot] = 0;
      }
      return true;
    }
    case kInputEvent_Axis:
      m_pointer = pointer;
      return true;
    case kInputEvent_Wheel:
      // The wheel keeps a direction, not a count: two notches up before a tick still leave 1.
      if (event.code == kINPUT_MouseWheelUp) m_wheel = 1;
      else if (event.code == kINPUT_MouseWheelDown) m_wheel = -1;
      else return false;
      return true;
    default:
      return false;
  }
}

// Consumes the pointer motion since the last call and stores it as degrees per second. Tick
// multiplies by dt again, so the turn does not depend on the frame time: with both rotation
// factors at 1, 10 pixels give 0.3 * 10 = 3 degrees for any dt from 1 ms up.
void CoDebugCameraController::ApplyPointerLook(float dt) {
  const float dx = m_pointer.x - m_lastPointer.x, dy = m_pointer.y - m_lastPointer.y;
  m_lastPointer = m_pointer;
  const float k = kPointerScale / std::max(dt, 0.001f);
  const float scale = m_rotationScaler * m_rotationSensitivity * k;
  m_turnAccumulator.x += scale * dx;
  m_turnAccumulator.y += scale * dy;
}

void CoDebugCameraController::ApplyKeyMovement() {
  auto axis = [this](int plus, int minus) {
    return (Held(m_keyState[plus]) ? 1.0f : 0.0f) - (Held(m_keyState[minus]) ? 1.0f : 0.0f);
  };
  // Forward is -z, hence back minus forward; opposite keys held together cancel out.
  vec3 d{axis(kKeyRight, kKeyLeft), axis(kKeyUp, kKeyDown), axis(kKeyBack, kKeyForward)};
  // Unit length keeps a diagonal move as fast as a straight one. With the default factors the rate
  // is 1 * 2 * 0.25 = 0.5 units per second.
  vec3::Normalize(d);
  m_moveAccumulator =
      m_moveAccumulator + d * (m_moveScaler * m_movementSensitivity * kKeyMoveScale);
}

void CoDebugCameraController::WriteShakeOffset() {
  if (CoCamera* camera = GetCamera())
    ComputeShakeOffset(camera->m_viewOffsetPosition, camera->m_viewOffsetRotation);
}

// ---- CoFirstPersonController ------------------------------------------------

void CoFirstPersonController::Tick(float dt) {
  CoCameraController::Tick(dt);
  CoCamera* camera = GetCamera();
  if (!camera || !std::isfinite(dt)) return;
  // The accumulators hold the rates of this step alone; left uncleared they would speed the camera
  // up from tick to tick.
  m_moveAccumulator = {0.0f, 0.0f, 0.0f};
  m_turnAccumulator = {0.0f, 0.0f};
  if (m_buttonMask & m_lookButtonMask) ApplyPointerLook(dt);
  ApplyKeyMovement();
  const vec3 move = m_moveAccumulator * dt;
  const float yawStep = -m_turnAccumulator.x * dt, pitchStep = -m_turnAccumulator.y * dt;
  quat rotation = camera->GetWorldRotation();
  if (std::fabs(yawStep) > kMathEpsilon || std::fabs(pitchStep) > kMathEpsilon) {
    // Yaw and pitch of the view as it stands; roll is dropped.
    vec3 forward;
    quat::Rotate(forward, {0.0f, 0.0f, -1.0f}, rotation);
    float pitch = std::asin(std::clamp(forward.y, -1.0f, 1.0f)) * kRadToDeg;
    float yaw = std::atan2(-forward.x, -forward.z) * kRadToDeg;
    // Stopping at 89 degrees keeps forward.x and forward.z from both vanishing, which would leave
    // the yaw read back next time undefined.
    pitch = std::clamp(pitch + pitchStep, -kPitchLimit, kPitchLimit);
    yaw += yawStep;
    quat pitchTurn, yawTurn;
    quat::FromAxisAngle(pitchTurn, {1.0f, 0.0f, 0.0f, pitch});
    quat::FromAxisAngle(yawTurn, {0.0f, 1.0f, 0.0f, yaw});
    quat::Multiply(rotation, pitchTurn, yawTurn);
    quat::SafeNormalize(rotation);
    camera->SetWorldRotation(rotation);
  }
  if (std::fabs(move.x) + std::fabs(move.y) + std::fabs(move.z) != 0.0f) {
    vec3 worldMove;
    // Uses the rotation after this step's look, so the move follows the new view direction.
    quat::Rotate(worldMove, move, rotation);
    camera->SetWorldPosition(camera->GetWorldPosition() + worldMove);
  }
  WriteShakeOffset();
}

// ---- CoModelViewController --------------------------------------------------

void CoModelViewController::SetDistance(float distance) {
  if (!std::isfinite(distance)) return;
  // Stored unclamped; Tick applies the minimum and maximum distance.
  m_distance = distance;
  m_dirty = true;
}

void CoModelViewController::LookAt(vec3 eye, vec3 target, bool flag, vec3 up) {
  // The base places the camera now. The orbit and distance must take over the same pose, or the
  // next Tick would put the camera back on its former orbit.
  CoCameraController::LookAt(eye, target, flag, up);
  // The orbit holds the camera's own orientation: the look-at matrix's inverse
  // rotation. Its rotation (the view's) would put the eye on the mirrored side.
  mat4 view, world;
  mat4::MakeLookAt(eye, target, up, view);
  mat4::InverseRigid(world, view);
  quat orbit;
  quat::FromMatrix(world, orbit);
  quat::SafeNormalize(orbit);
  m_orbitTrackball.rotation = orbit;
  SetDistance(vec3::Distance(eye, target));
  m_dirty = true;
}

bool CoModelViewController::HandleInput(const InputEvent& event) {
  const bool handled = CoDebugCameraController::HandleInput(event);
  if (event.deviceKind == kInputDevice_Mouse) {
    const vec2 pointer = PointerOf(event);
    if (!std::isfinite(pointer.x) || !std::isfinite(pointer.y)) return false;
    float w, h;
    BackBuffer(&w, &h);
    if (event.type == kInputEvent_Button) {
      uint8_t bit = 0;
      if (ButtonSlot(event.code, &bit) >= 0) {
        const bool pressed = event.transition == kTransition_Pressed;
        if (bit & m_modelButtonMask) {
          if (pressed) m_modelTrackball.BeginDrag(pointer, w, h);
          else m_modelTrackball.EndDrag();
        }
        if (bit & m_orbitButtonMask) {
          if (pressed) m_orbitTrackball.BeginDrag(pointer, w, h);
          else m_orbitTrackball.EndDrag();
        }
      }
    } else if (event.type == kInputEvent_Axis) {
      m_modelTrackball.Drag(pointer, w, h);
      m_orbitTrackball.Drag(pointer, w, h);
    }
  }
  // Set for unhandled events too, so the next Tick recomputes the placement.
  m_dirty = true;
  return handled;
}

void CoModelViewController::Tick(float dt) {
  CoCameraController::Tick(dt);
  Entity* target = m_target.Get();
  CoCamera* camera = GetCamera();
  // The dirty flag survives a missing target or camera, so a pending change is applied once both
  // exist.
  if (!target || !camera || !m_dirty) return;
  m_dirty = false;
  if (m_wheel != 0 && m_zoomMode == kZoomByWheel) {
    // A notch changes the distance by a tenth: from 10, wheel up gives 9 and wheel down 11.
    m_distance -= m_distance * float(m_wheel) * 0.1f;
    m_wheel = 0;
  }
  m_distance = std::clamp(m_distance, m_minDistance, m_maxDistance);

  auto* targetTransform = static_cast<CoTransform*>(target->GetKnownComponent(kKC_Transform));
  const vec3 targetPosition =
      targetTransform ? targetTransform->GetWorldPosition() : vec3{0.0f, 0.0f, 0.0f};
  const quat orientation = m_orbitTrackball.rotation;
  vec3 forward, up;
  quat::Rotate(forward, {0.0f, 0.0f, -1.0f}, orientation);
  quat::Rotate(up, vec3::kUp, orientation);
  const vec3 eye = targetPosition - forward * m_distance;
  mat4 L, cameraWorld;
  mat4::MakeLookAt(eye, targetPosition, up, L);
  mat4::InverseRigid(cameraWorld, L);
  camera->SetWorldMatrix(cameraWorld);

  // The model turns by its trackball's change, seen from the camera.
  mat4 Rc = cameraWorld;
  // Without its translation Rc turns directions from camera space to world space.
  Rc.SetRow3(3, {0.0f, 0.0f, 0.0f});
  mat4 Mold, Mnew;
  mat4::InverseOrIdentity(m_modelMatrix, Mold);
  quat modelRotation = m_modelTrackball.rotation;
  quat::SafeNormalize(modelRotation);
  mat4::FromQuat(modelRotation, Mnew);
  mat4 product;
  // Takes the model's orientation into camera space, swaps the old trackball turn for the new one
  // and goes back to world space. With an untouched trackball the turns cancel, so orbiting alone
  // leaves the model as it was.
  matrix::Multiply(product, m_viewMatrix, L);
  matrix::Multiply(product, product, Mold);
  matrix::Multiply(product, product, Mnew);
  matrix::Multiply(m_viewMatrix, product, Rc);
  m_modelMatrix = Mnew;
  // The matrix is built on its own last value, so rounding would add up; the axes are made
  // perpendicular and of unit length again.
  vec3 r0 = m_viewMatrix.Row3(0), r2 = m_viewMatrix.Row3(2);
  vec3::Normalize(r0);
  vec3 r1 = vec3::Cross(r2, r0);
  vec3::Normalize(r1);
  r2 = vec3::Cross(r0, r1);
  m_viewMatrix.SetRow3(0, r0);
  m_viewMatrix.SetRow3(1, r1);
  m_viewMatrix.SetRow3(2, r2);
  if (targetTransform) {
    quat turned;
    quat::FromMatrix(m_viewMatrix, turned);
    quat::SafeNormalize(turned);
    targetTransform->SetLocalRotation(turned);
  }
  m_targetPosition = targetPosition;
  WriteShakeOffset();
}
