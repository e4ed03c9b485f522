#pragma once
// CoCamera: the placement and lens of one view. Its world transform is the eye
// (looking down its -z axis, +y up); UpdateMatrices turns it into view,
// projection and view-projection matrices for row vectors (p × M), clip depth 0
// at the near plane and 1 at the far one. Presentation only: nothing of the
// lockstep simulation reads a camera. Main thread.
#include "core/math/Mat4.h"
#include "world/CoTransform.h"

class CoCamera : public CoTransform {
  RTTI_DECLARE_CLASS(CoCamera)

 public:
  CoCamera();

  // Recomputes the three matrices from the current world placement and lens.
  void UpdateMatrices();
  // Turns the camera so its view (-z) runs along `direction`, keeping its up
  // towards world +y. Nothing (logged) for a zero or non-finite direction.
  void FaceDirection(vec3 direction);
  // Refused (logged, nothing changed) unless every value is finite, the field
  // of view lies in (0, 180) degrees, the aspect is positive and 0 < near < far.
  bool SetLens(float fovYDegrees, float aspect, float nearZ, float farZ);

  const mat4& GetView() const { return m_view; }
  const mat4& GetProjection() const { return m_projection; }
  const mat4& GetViewProjection() const { return m_viewProjection; }
  float GetFieldOfView() const { return m_fovY; }
  float GetAspect() const { return m_aspect; }
  float GetNearZ() const { return m_nearZ; }
  float GetFarZ() const { return m_farZ; }

  // A per-step scale that camera controllers bring back to 1 every tick.
  float m_stepMultiplier = 1.0f;

 private:
  float m_fovY = 60.0f;
  float m_aspect = 16.0f / 9.0f;
  float m_nearZ = 0.1f;
  float m_farZ = 1000.0f;
  mat4 m_view;
  mat4 m_projection;
  mat4 m_viewProjection;
};
