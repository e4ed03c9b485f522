#pragma once
// CoCamera: the lens of one view on top of its entity's transform (the eye looks
// down its -z axis, +y up). It keeps two families of matrices: the screen family
// (effective field of view, the viewport's aspect) that rendering draws with, and
// the reference family (raw field of view, 16:9) that every gameplay visibility
// test uses so answers never depend on the window. Both are rebuilt lazily: the
// cache is keyed by the sum of the change counters of the transform chain, so a
// moving parent invalidates without telling the camera. Presentation only:
// nothing of the lockstep simulation reads a camera. Main thread.
#include <cstdint>

#include "core/math/Box3.h"
#include "core/math/Frustum.h"
#include "core/math/Mat4.h"
#include "core/math/Quat.h"
#include "core/math/Sphere.h"
#include "world/CoTransform.h"

class CoCamera;
class Entity;

// What gameplay tests visibility against: pointers into the camera's reference
// family, valid until the camera next changes or goes.
struct CameraView {
  const CoCamera* camera = nullptr;
  const Frustum* referenceWorldFrustum = nullptr;
  const mat4* referenceProjection = nullptr;
  const mat4* referenceInverseProjection = nullptr;
  const mat4* referenceViewProjection = nullptr;
  const mat4* referenceInverseViewProjection = nullptr;

  // The box (in the space `world` places it, world space for null) is not wholly
  // outside the frustum.
  static bool IsBoundsVisible(const mat4* world, const CameraView& view, const Box3& box);
  static bool IsSphereVisible(const Sphere& sphere, const CameraView& view);
  // The whole sphere lies inside.
  static bool IsSphereInside(const Sphere& sphere, const CameraView& view);
  // Visible and nothing static stands between the eye and the centre.
  static bool IsSphereVisibleUnobstructed(const Sphere& sphere, const CameraView& view);
};

class CoCamera : public CoTransform {
  RTTI_DECLARE_CLASS(CoCamera)

 public:
  static constexpr float kReferenceAspect = 16.0f / 9.0f;
  static constexpr uint64_t kInvalidStamp = ~uint64_t(0);

  CoCamera();

  // The back buffer's size as the program last reported it (0 x 0 before a
  // device exists); new cameras and ResetToDefaults take it as their viewport.
  static void SetBackBufferSize(uint32_t width, uint32_t height);
  static uint32_t GetBackBufferWidth();
  static uint32_t GetBackBufferHeight();

  // Setters refuse (a "Camera" line naming the camera and value, nothing
  // changed, false) values that are not finite, a field of view outside (0, 180)
  // and near or far planes not above 0.
  float GetFieldOfView() const { return m_fieldOfView; }
  void SetFieldOfViewAttribute(float degrees) { SetFieldOfView(degrees); }
  bool SetFieldOfView(float degrees);
  // Rounded down (near) and up (far) to a power of two.
  bool SetNearPlane(float distance);
  bool SetFarPlane(float distance);
  bool SetDOFNearPlane(float distance);
  bool SetDOFFarPlane(float distance);
  bool SetDOFFocusPlane(float distance);
  bool SetDOFBlurScale(float scale);
  bool SetDOFFocusedRange(float range);
  // Sizes with a zero side are kept too: such a viewport draws as 16:9.
  void SetViewportSize(uint32_t width, uint32_t height);
  void SetFixedFieldOfView(bool fixed);
  // DOFFocusPlane = max(near, distance from the eye to the point).
  void FocusOnPoint(vec3 point);
  // Lens, viewport and depth of field back to their defaults; motion blur,
  // effect scale and view offset stay.
  void ResetToDefaults();

  float GetNearPlane() const { return m_nearPlane; }
  float GetFarPlane() const { return m_farPlane; }
  uint32_t GetViewportWidth() const { return m_viewportWidth; }
  uint32_t GetViewportHeight() const { return m_viewportHeight; }
  bool GetFixedFieldOfView() const { return m_fixedFieldOfView; }
  float GetDOFNearPlane() const { return m_dofNearPlane; }
  float GetDOFFarPlane() const { return m_dofFarPlane; }
  float GetDOFFocusPlane() const { return m_dofFocusPlane; }
  float GetDOFFocusedRange() const { return m_dofFocusedRange; }
  float GetDOFBlurScale() const { return m_dofBlurScale; }
  // The viewport's aspect, 16:9 for a viewport with a zero side.
  float GetAspect() const;
  // Narrower screens than 16:9 widen the vertical field of view to keep the
  // horizontal one of 16:9, unless the field of view is fixed.
  float GetEffectiveFieldOfView() const;

  // Brings every cached matrix and frustum up to date; nothing when neither the
  // lens nor any transform of the chain changed since the last build.
  void UpdateMatrices();
  // Updates, then points the view at the reference family.
  void GetView(CameraView& out);
  // The stamp the cache was built for; kInvalidStamp when it must rebuild.
  uint64_t GetChangeStamp() const { return m_changeStamp; }
  // How many times the cache was built: tests and benchmarks.
  uint64_t GetRebuildCount() const { return m_rebuildCount; }

  const mat4& GetProjection() const { return m_projection; }
  const mat4& GetInverseProjection() const { return m_inverseProjection; }
  const mat4& GetViewMatrix() const { return m_view; }
  const mat4& GetViewProjection() const { return m_viewProjection; }
  const mat4& GetInverseViewProjection() const { return m_inverseViewProjection; }
  const mat4& GetReferenceProjection() const { return m_referenceProjection; }
  const mat4& GetReferenceViewProjection() const { return m_referenceViewProjection; }
  const Frustum& GetWorldFrustum() const { return m_worldFrustum; }
  const Frustum& GetViewFrustum() const { return m_viewFrustum; }
  const Frustum& GetReferenceWorldFrustum() const { return m_referenceWorldFrustum; }

  // One closest-hit ray through the static camera query of the camera's world,
  // from the eye to the point; blocked by any hit that is not the target's.
  static bool IsLineOfSightBlocked(const CoCamera* camera, vec3 point, const Entity* target);

  // The camera's yaw alone: +z turned onto its horizontal view direction.
  static void GetHeadingRotation(const CoTransform* camera, quat& out);
  // A stick pushed up runs along the camera's horizontal view, right to its right.
  static void StickToWorldDirection(vec2 stick, const CoTransform* camera, vec3& out);
  static void WorldToStick(const CoTransform* camera, vec2& out, vec3 direction);
  // Turns the camera to look along the direction with its up towards world up.
  // A zero direction looks down -z; a (nearly) vertical one keeps the current
  // yaw and only pitches.
  static void SetViewDirection(CoTransform* camera, vec3 direction);

  // Written by the controllers every tick; rendering adds it in the camera's
  // own frame, the gameplay matrices do not.
  vec3 m_viewOffsetPosition{0.0f, 0.0f, 0.0f};
  quat m_viewOffsetRotation = quat::kIdentity;
  // Handed to the renderer's post passes; controllers write 1 every tick.
  float m_effectScale = 1.0f;
  float m_dofFocusedRange = 0.75f;
  float m_motionBlurFilterScale = 40.0f;
  float m_motionBlurCameraVelocityScale = 1.0f;

 private:
  void Invalidate() { m_changeStamp = kInvalidStamp; }
  uint64_t SumChangeCounters() const;
  bool Refuse(const char* what, float value) const;

  float m_fieldOfView = 45.0f;
  uint32_t m_viewportWidth = 0;
  uint32_t m_viewportHeight = 0;
  float m_nearPlane = 0.25f;
  float m_farPlane = 4096.0f;
  float m_dofNearPlane = 2.5f;
  float m_dofFarPlane = 800.0f;
  float m_dofFocusPlane = 8.5f;
  float m_dofBlurScale = 0.4f;
  bool m_fixedFieldOfView = true;
  uint64_t m_changeStamp = kInvalidStamp;
  uint64_t m_rebuildCount = 0;
  mat4 m_projection = mat4::kIdentity;
  mat4 m_inverseProjection = mat4::kIdentity;
  mat4 m_referenceProjection = mat4::kIdentity;
  mat4 m_referenceInverseProjection = mat4::kIdentity;
  mat4 m_view = mat4::kIdentity;
  mat4 m_viewProjection = mat4::kIdentity;
  mat4 m_inverseViewProjection = mat4::kIdentity;
  mat4 m_referenceViewProjection = mat4::kIdentity;
  mat4 m_referenceInverseViewProjection = mat4::kIdentity;
  Frustum m_worldFrustum{};
  Frustum m_viewFrustum{};
  Frustum m_referenceWorldFrustum{};
};

// The projection scale of a vertical field of view: 1 / tan(fov / 2).
float FocalScale(float fieldOfViewDegrees);
