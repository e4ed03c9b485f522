#pragma once
// The cutscene command that blends the script camera's depth of field over a
// number of frames, from the player's chase camera (or the script camera's
// own values) toward the command's targets, or back; while it runs it also
// fades out the climate's depth-of-field adjustments. The cutscene timeline
// runs it: Start once, then Update every tick until IsFinished. Main thread.
#include <cstdint>

#include "core/math/Vec.h"
#include "reflect/Attribute.h"

class CameraManager;
class CoCamera;

struct CcCameraDOF {
  REFLECT_DECLARE_STRUCT(CcCameraDOF)

 public:
  // The order of the five lens values the command blends.
  enum Value { kNear, kFar, kFocus, kFocusedRange, kBlurScale, kValueCount };
  static constexpr uint32_t kOrderKey = 0x8020;

  // A target below 0 leaves that value alone.
  float m_dofNearPlane = -1.0f;
  float m_dofFarPlane = -1.0f;
  float m_dofFocusPlane = -1.0f;
  float m_dofFocusRange = -1.0f;
  float m_dofBlurScale = -1.0f;
  int32_t m_duration = 30;  // frames of 1/30 s
  bool m_fadeIn = true;     // false: from the targets back to the source camera's values
  bool m_usePlayerCamera = true;
  bool m_discardClimateDOF = true;

  // Takes the start values from the source camera, sets the rate and applies
  // the first (zero) step to the manager's script camera.
  void Start(CameraManager& manager);
  // Advances by dt seconds and writes the blend into the script camera (nothing
  // when it is gone).
  void Update(float dt);
  bool IsFinished() const { return m_elapsed * m_rate >= 1.0f; }
  // The climate hook: fades the climate's depth-of-field adjustments toward
  // none as the command fades in (back as it fades out).
  void AdjustClimateDOF(float* blurMultiplier, vec2* planeOffsets, float* focusRangeOffset) const;

  // The blend position, 0 to 1.
  float GetProgress() const;
  float GetTarget(int value) const { return m_target[value]; }
  float GetStart(int value) const { return m_start[value]; }

 private:
  CameraManager* m_manager = nullptr;
  float m_start[kValueCount] = {2.5f, 800.0f, 8.5f, 0.75f, 0.4f};
  float m_target[kValueCount] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
  float m_rate = 30.0f;  // per second
  float m_elapsed = 0.0f;
};
DECLARE_CLASS_SPELLING(CcCameraDOF, "struct CcCameraDOF");

// The five depth-of-field values of a camera, in the command's order.
void ReadCameraDOF(const CoCamera& camera, float out[CcCameraDOF::kValueCount]);
