#include "camera/CoCamera.h"

#include <cmath>

#include "core/Log.h"
#include "core/math/Quat.h"
#include "reflect/Attribute.h"

RTTI_DEFINE_CLASS(CoCamera, CoTransform, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoCamera)

CoCamera::CoCamera() { UpdateMatrices(); }

void CoCamera::UpdateMatrices() {
  const Transform world = GetWorldTransform();
  mat4 placement;
  mat4::FromQuat(world.rotation, placement);
  placement.SetRow3(3, world.position);
  mat4::InverseRigid(m_view, placement);
  mat4::MakePerspective(m_projection, m_fovY, m_aspect, m_nearZ, m_farZ);
  matrix::Multiply(m_viewProjection, m_view, m_projection);
}

void CoCamera::FaceDirection(vec3 direction) {
  vec3 d = direction;
  if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.z) ||
      vec3::Normalize(d) < kMathEpsilon) {
    LOG_WARN(kLogCh_Camera, "CoCamera: cannot face direction (%g, %g, %g)", double(direction.x),
             double(direction.y), double(direction.z));
    return;
  }
  // The look rotation aims +z; the camera views along -z.
  quat rotation;
  quat::MakeLookRotation(-d, rotation, vec3::kUp);
  quat::SafeNormalize(rotation);
  SetWorldRotation(rotation);
}

bool CoCamera::SetLens(float fovYDegrees, float aspect, float nearZ, float farZ) {
  const bool finite = std::isfinite(fovYDegrees) && std::isfinite(aspect) && std::isfinite(nearZ) &&
                      std::isfinite(farZ);
  if (!finite || !(fovYDegrees > 0.0f && fovYDegrees < 180.0f) || !(aspect > 0.0f) ||
      !(nearZ > 0.0f) || !(farZ > nearZ)) {
    LOG_ERROR(kLogCh_Camera, "CoCamera: lens (fov %g, aspect %g, near %g, far %g) refused",
              double(fovYDegrees), double(aspect), double(nearZ), double(farZ));
    return false;
  }
  m_fovY = fovYDegrees;
  m_aspect = aspect;
  m_nearZ = nearZ;
  m_farZ = farZ;
  return true;
}
