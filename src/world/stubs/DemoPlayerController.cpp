/*
 * Stores the pad when input arrives and uses it in Tick, where it drives the chase camera and then
 * moves the owner's transform. The camera link is made when the first chase camera is added,
 * belongs to this controller and is deleted with it. Without a link the camera calls do nothing,
 * but walking still works.
 */
#include "world/stubs/DemoPlayerController.h"

#include <cmath>

#include "core/math/Quat.h"
#include "reflect/Attribute.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "input/PadState.h"
#include "world/PlayerCameraLink.h"
#include "world/stubs/StubLog.h"

RTTI_DEFINE_CLASS(DemoPlayerController, CoControllerPlayer, kMem_Entity)

void DemoPlayerController::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, DemoPlayerController, m_explorationCamera, "ExplorationCamera")
      ->SetDefault(Any(String(kDefaultExploration)));
}

DemoPlayerController::~DemoPlayerController() { delete m_camera; }

void DemoPlayerController::OnPadInput(const InputState& state) {
  CoControllerPlayer::OnPadInput(state);
  m_pad = state.pad;
  // Scales an axis so that 127 gives 1 and 0 gives exactly 0, the value that Tick tests for a
  // stick at rest.
  for (int axis = 0; axis < 2; ++axis) m_stick[axis] = float(state.pad.axes[axis]) / 127.f;
}

void DemoPlayerController::OnCameraAdded(Entity* camera, int kind) {
  if (kind != 0 || !camera) return;
  // One link serves later cameras too; it is tested again below because Create may give null.
  if (!m_camera) m_camera = PlayerCameraLink::Create();
  if (m_camera) m_camera->OnCameraAdded(camera, GetOwner(), m_explorationCamera.CStr());
}

void DemoPlayerController::OnCameraRemoved(Entity* camera, int kind) {
  if (kind == 0 && m_camera) m_camera->OnCameraRemoved(camera);
}

void DemoPlayerController::ResetView() {
  if (m_camera) m_camera->ResetView();
}

void DemoPlayerController::Tick(float dt) {
  CoControllerPlayer::Tick(dt);
  // The camera is this machine's own: it reads the pad, never the other way.
  if (m_camera) m_camera->Tick(m_pad);
  // Leaving here also keeps the last facing: atan2(0, 0) is 0 and would turn the entity to +z.
  if (m_stick[0] == 0.f && m_stick[1] == 0.f) return;
  auto* transform = GetOwner() ? GetOwner()->GetComponent<CoTransform>() : nullptr;
  if (!transform) return;
  static bool announced = false;
  if (!announced) {
    announced = true;
    StubLog::Record("Player character controller", "DemoPlayerController walks");
  }
  const vec3 step{m_stick[0] * kSpeed * dt, 0.f, m_stick[1] * kSpeed * dt};
  vec3 position = transform->GetWorldPosition();
  position.x += step.x;
  position.z += step.z;
  // Facing: a turn about the up axis that takes +z onto the motion.
  quat facing;
  // With stick (1, 0) and dt 0.1 the step is (0.5, 0, 0); atan2(0.5, 0) is a quarter turn, which
  // takes +z onto +x.
  quat::FromAxisAngle(facing, vec4{0.f, 1.f, 0.f, std::atan2(step.x, step.z)});
  transform->SetWorldRotationAndPosition(facing, position);
}
