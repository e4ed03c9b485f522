/*
 * Attaching adds one log line to the base behaviour; each tick runs the base update, then has the
 * shake offset written into the camera's view offset.
 */
#include "camera/CoScriptCameraController.h"

#include <atomic>

#include "camera/CoCamera.h"
#include "core/Log.h"
#include "reflect/Attribute.h"

RTTI_DEFINE_CLASS(CoScriptCameraController, CoCameraController, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoScriptCameraController)

void CoScriptCameraController::OnAttach() {
  CoCameraController::OnAttach();
  // Shared by all instances: exchange returns the old value, so the first attach reads false and
  // logs, and later or concurrent ones read true.
  static std::atomic<bool> announced{false};
  if (!announced.exchange(true))
    LOG_INFO(kLogCh_Camera,
             "CoScriptCameraController is a stand-in: script cameras hold still until the "
             "cutscene system steers them");
}

void CoScriptCameraController::Tick(float dt) {
  CoCameraController::Tick(dt);
  // With a null camera the shake offset is not computed that tick.
  if (CoCamera* camera = GetCamera())
    ComputeShakeOffset(camera->m_viewOffsetPosition, camera->m_viewOffsetRotation);
}
