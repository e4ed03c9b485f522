#pragma once
// Replaced by: the cutscene system's camera controller.
// The controller of the script cameras ("ScriptCamera") until cutscenes steer
// them: it holds its camera where it was put, takes shakes and writes their
// offset into the camera's view offset. Says once on the "Camera" log (as information) that it
// is a stand-in. Presentation only. Main thread.
#include "camera/CoCameraController.h"

class CoScriptCameraController : public CoCameraController {
  RTTI_DECLARE_CLASS(CoScriptCameraController)

 public:
  void OnAttach() override;
  void Tick(float dt) override;
  bool AllowsShake() const override { return true; }
};
