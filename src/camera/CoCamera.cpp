/*
 * Checks and stores a camera's lens values, and turns them and the entity's transform into
 * matrices and frustums on demand. Setters whose value feeds a projection just mark the cache
 * stale; UpdateMatrices rebuilds it, so the matrix getters return the last build until
 * UpdateMatrices or GetView has run. The visibility tests read the reference frustum that GetView
 * points at, and the unobstructed test adds a physics ray. The static helpers near the end take a
 * plain CoTransform and convert between stick input, heading and view direction without using the
 * cached matrices.
 */
#include "camera/CoCamera.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/Log.h"
#include "core/math/Trig.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "reflect/Attribute.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "camera/CameraMath.h"

RTTI_DEFINE_CLASS(CoCamera, CoTransform, kMem_Entity)

void CoCamera::DeclareAttributes(AttributeList& list) {
  using C = CoCamera;
  // Field of view is the one attribute here that feeds the matrices, so it goes through its
  // setter, which checks the range and invalidates the cache. The members below are bound
  // directly; no matrix depends on them.
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, CoCamera>(
                         "FieldOfView", &C::GetFieldOfView, &C::SetFieldOfViewAttribute))
      ->SetDefault(Any(45.0f));
  REFLECT_MEMBER(list, C, m_dofNearPlane, "DOFNearPlane")->SetDefault(Any(2.5f));
  REFLECT_MEMBER(list, C, m_dofFarPlane, "DOFFarPlane")->SetDefault(Any(800.0f));
  REFLECT_MEMBER(list, C, m_dofFocusPlane, "DOFFocusPlane")->SetDefault(Any(8.5f));
  REFLECT_MEMBER(list, C, m_dofFocusedRange, "DOFFocusedRange")->SetDefault(Any(0.75f));
  REFLECT_MEMBER(list, C, m_dofBlurScale, "DOFBlurScale")->SetDefault(Any(0.4f));
  REFLECT_MEMBER(list, C, m_motionBlurFilterScale, "MotionBlurFilterScale")->SetDefault(Any(40.0f));
  REFLECT_MEMBER(list, C, m_motionBlurCameraVelocityScale, "MotionBlurCameraVelocityScale")
      ->SetDefault(Any(1.0f));
}

namespace {

std::atomic<uint32_t> g_backBufferWidth{0};
std::atomic<uint32_t> g_backBufferHeight{0};

// Floor for the divisors in Perspective and for the length of a direction that SetViewDirection
// still normalises.
constexpr float kMinDifference = 0.00001f;

// Right-handed, depth 0 at the near plane and 1 at the far one; the inverse is
// built directly rather than by a general inverse.
void Perspective(float fov, float aspect, float n, float f, mat4& projection, mat4& inverse) {
  // Half the view's height at distance 1: a field of view of 90 degrees gives 1.
  const float t = std::tan(fov * 0.5f * kDegToRad);
  const float a = std::max(aspect, kMinDifference);
  // Near minus far is negative for ordered planes; the cap keeps the divisor below zero even when
  // the planes are equal or swapped. Planes of 0.25 and 4096 give q of about -1.00006.
  const float q = f / std::min(n - f, -kMinDifference);
  projection = mat4::kZero;
  projection.m[0][0] = 1.0f / (t * a);
  projection.m[1][1] = 1.0f / t;
  projection.m[2][2] = q;
  // Vectors are rows, so this puts -z, the distance in front of the eye, into w. A point at z = -n
  // then gets depth n * q - n * q = 0, and one at z = -f gets f / f = 1.
  projection.m[2][3] = -1.0f;
  projection.m[3][2] = n * q;
  inverse = mat4::kZero;
  inverse.m[0][0] = a * t;
  inverse.m[1][1] = t;
  // Undoes the depth row: clip z / (n * q) + w / n comes back to 1 for a view-space point, and -w
  // below restores its z.
  inverse.m[2][3] = 1.0f / (n * q);
  inverse.m[3][2] = -1.0f;
  inverse.m[3][3] = 1.0f / n;
}

const char* NameOf(const CoCamera* camera) {
  const Entity* owner = camera->GetOwner();
  return owner ? owner->GetName().CStr() : "(no entity)";
}

}  // namespace

CoCamera::CoCamera()
    : m_viewportWidth(g_backBufferWidth.load(std::memory_order_relaxed)),
      m_viewportHeight(g_backBufferHeight.load(std::memory_order_relaxed)) {}

// Cameras that already exist keep their viewport; they need SetViewportSize or ResetToDefaults to
// take up the new size.
void CoCamera::SetBackBufferSize(uint32_t width, uint32_t height) {
  g_backBufferWidth.store(width, std::memory_order_relaxed);
  g_backBufferHeight.store(height, std::memory_order_relaxed);
}
uint32_t CoCamera::GetBackBufferWidth() {
  return g_backBufferWidth.load(std::memory_order_relaxed);
}
uint32_t CoCamera::GetBackBufferHeight() {
  return g_backBufferHeight.load(std::memory_order_relaxed);
}

// Returns false so that a setter can log and fail in one statement, before it has written
// anything.
bool CoCamera::Refuse(const char* what, float value) const {
  LOG_ERROR(kLogCh_Camera, "Camera %s: %s %g refused", NameOf(this), what, double(value));
  return false;
}

bool CoCamera::SetFieldOfView(float degrees) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
  if (!(degrees > 0.0f && degrees < 180.0f)) return Refuse("field of view", degrees);
  m_fieldOfView = degrees;
  Invalidate();
  return true;
}

// log2 of a value not above 0 would store 0 or NaN: refused.
bool CoCamera::SetNearPlane(float distance) {
  if (!(distance > 0.0f) || !std::isfinite(distance)) return Refuse("near plane", distance);
  // Rounding down keeps everything from the requested distance onwards in view: 0.3 has a log2 of
  // about -1.74, floored to -2, which stores 0.25.
  m_nearPlane = std::exp2(std::floor(std::log2(distance)));
  Invalidate();
  return true;
}

bool CoCamera::SetFarPlane(float distance) {
  if (!(distance > 0.0f) || !std::isfinite(distance)) return Refuse("far plane", distance);
  const float rounded = std::exp2(std::ceil(std::log2(distance)));
  // A finite distance above 2^127 rounds up to 2^128, which a float cannot hold, so the result is
  // checked again. An ordinary 1000 becomes 1024.
  if (!std::isfinite(rounded)) return Refuse("far plane", distance);
  m_farPlane = rounded;
  Invalidate();
  return true;
}

bool CoCamera::SetDOFNearPlane(float distance) {
  if (!std::isfinite(distance)) return Refuse("depth of field near plane", distance);
  // Clamped against the near plane as it stands now, so set the near plane first. The cache stays
  // valid because depth of field enters no matrix.
  m_dofNearPlane = std::max(distance, m_nearPlane);
  return true;
}

bool CoCamera::SetDOFFarPlane(float distance) {
  if (!std::isfinite(distance)) return Refuse("depth of field far plane", distance);
  m_dofFarPlane = std::max(distance, m_nearPlane);
  return true;
}

// Holds the focus at least 0.5 inside the two depth-of-field planes as they are at the call, so
// set those first. With planes at 2.5 and 800, a request of 1 stores 3 and one of 900 stores
// 799.5.
bool CoCamera::SetDOFFocusPlane(float distance) {
  if (!std::isfinite(distance)) return Refuse("depth of field focus plane", distance);
  // The upper bound last: it wins when the two bounds cross.
  m_dofFocusPlane =
      std::min(m_dofFarPlane - 0.5f, std::max(m_dofNearPlane + 0.5f, std::max(distance, 0.5f)));
  return true;
}

bool CoCamera::SetDOFBlurScale(float scale) {
  // Infinities are not refused here: the clamp below turns the positive one into 8 and the
  // negative one into 0.
  if (std::isnan(scale)) return Refuse("depth of field blur scale", scale);
  m_dofBlurScale = scale > 0.0f ? std::min(scale, 8.0f) : 0.0f;
  return true;
}

bool CoCamera::SetDOFFocusedRange(float range) {
  if (!std::isfinite(range)) return Refuse("depth of field focused range", range);
  m_dofFocusedRange = range;
  return true;
}

void CoCamera::SetViewportSize(uint32_t width, uint32_t height) {
  m_viewportWidth = width;
  m_viewportHeight = height;
  Invalidate();
}

void CoCamera::SetFixedFieldOfView(bool fixed) {
  m_fixedFieldOfView = fixed;
  Invalidate();
}

void CoCamera::FocusOnPoint(vec3 point) {
  const float d = vec3::Distance(GetWorldPosition(), point);
  if (!std::isfinite(d)) {
    Refuse("focus distance", d);
    return;
  }
  // Bounded by the lens near plane alone, not by the depth-of-field planes as in SetDOFFocusPlane:
  // a point 1000 away stores 1000 even with a far plane of 800.
  m_dofFocusPlane = std::max(m_nearPlane, d);
}

// Repeats the member initialisers and the attribute defaults, so a changed default must be changed
// in all of them. The lens planes are written without the setters' rounding, which is why they
// must be powers of two here.
void CoCamera::ResetToDefaults() {
  m_fieldOfView = 45.0f;
  m_viewportWidth = GetBackBufferWidth();
  m_viewportHeight = GetBackBufferHeight();
  m_nearPlane = 0.25f;
  m_fixedFieldOfView = true;
  m_farPlane = 4096.0f;
  m_dofNearPlane = 2.5f;
  m_dofFarPlane = 800.0f;
  m_dofFocusPlane = 8.5f;
  m_dofFocusedRange = 0.75f;
  m_dofBlurScale = 0.4f;
  Invalidate();
}

float CoCamera::GetAspect() const {
  // No device yet, or a minimised window: the reference shape stands in.
  if (m_viewportWidth == 0 || m_viewportHeight == 0) return kReferenceAspect;
  return float(m_viewportWidth) / float(m_viewportHeight);
}

float CoCamera::GetEffectiveFieldOfView() const {
  const float aspect = GetAspect();
  // The 1% margin lets a screen just short of 16:9, such as 1360 x 768, count as 16:9.
  if (m_fixedFieldOfView || !(aspect < 0.99f * kReferenceAspect)) return m_fieldOfView;
  const float halfTan = std::tan(m_fieldOfView * 0.5f * kDegToRad);
  // Keeps tan(half angle) * aspect equal to its 16:9 value. At 4:3, 45 degrees becomes about 57.8:
  // 0.414 * 1.333 = 0.552, whose arctangent is about 28.9 degrees.
  return 2.0f * std::atan(halfTan * kReferenceAspect / aspect) * kRadToDeg;
}

// Walks up to the root because the world transform depends on all the ancestors, not just on the
// camera's own placement.
uint64_t CoCamera::SumChangeCounters() const {
  uint64_t sum = 0;
  for (const CoTransform* t = this; t; t = t->GetParent()) sum += t->GetChangeCounter();
  return sum;
}

void CoCamera::UpdateMatrices() {
  // Lens setters force a rebuild by storing kInvalidStamp, a value the sum is not expected to
  // reach.
  if (SumChangeCounters() == m_changeStamp) return;
  ++m_rebuildCount;
  Perspective(GetEffectiveFieldOfView(), GetAspect(), m_nearPlane, m_farPlane, m_projection,
              m_inverseProjection);

  // Built from rotation and position alone, leaving out any scale, because the rigid inverse that
  // yields the view matrix holds just for such a matrix.
  const Transform world = GetWorldTransform();
  mat4 W;
  mat4::FromQuat(world.rotation, W);
  W.SetRow3(3, world.position);
  mat4::InverseRigid(m_view, W);

  // With row vectors the view comes first. The inverse takes the opposite order, inverse
  // projection and then W, since W is the inverse of the view.
  matrix::Multiply(m_viewProjection, m_view, m_projection);
  matrix::Multiply(m_inverseViewProjection, m_inverseProjection, W);
  // The space a frustum ends up in is the one its inverse matrix leads to: world space here, view
  // space on the next line.
  Frustum::FromMatrix(m_inverseViewProjection, m_worldFrustum);
  Frustum::FromMatrix(m_inverseProjection, m_viewFrustum);

  // Same view and planes as above, but with the raw field of view and a fixed 16:9, so the
  // window's shape cannot change a gameplay answer.
  Perspective(m_fieldOfView, kReferenceAspect, m_nearPlane, m_farPlane, m_referenceProjection,
              m_referenceInverseProjection);
  matrix::Multiply(m_referenceViewProjection, m_view, m_referenceProjection);
  matrix::Multiply(m_referenceInverseViewProjection, m_referenceInverseProjection, W);
  Frustum::FromMatrix(m_referenceInverseViewProjection, m_referenceWorldFrustum);

  // Taken again: bringing the chain's caches up to date may have counted.
  m_changeStamp = SumChangeCounters();
}

void CoCamera::GetView(CameraView& out) {
  // The pointers address the camera's own members and the tests that take a view do not rebuild
  // them, so call GetView again after moving the camera.
  UpdateMatrices();
  out.camera = this;
  out.referenceWorldFrustum = &m_referenceWorldFrustum;
  out.referenceProjection = &m_referenceProjection;
  out.referenceInverseProjection = &m_referenceInverseProjection;
  out.referenceViewProjection = &m_referenceViewProjection;
  out.referenceInverseViewProjection = &m_referenceInverseViewProjection;
}

bool CameraView::IsBoundsVisible(const mat4* world, const CameraView& view, const Box3& box) {
  if (!world) return Frustum::TestBox(box, view.referenceWorldFrustum->planes);
  mat4 inverse;
  mat4::InverseOrIdentity(*world, inverse);
  Frustum local;
  // The frustum is brought into the box's space, rather than the box into the world, so that the
  // box stays axis-aligned for the test.
  Frustum::Transform(inverse, *view.referenceWorldFrustum, local);
  return Frustum::TestBox(box, local.planes);
}

bool CameraView::IsSphereVisible(const Sphere& sphere, const CameraView& view) {
  return Frustum::TestSphere(view.referenceWorldFrustum->planes, sphere.centre, sphere.radius);
}

bool CameraView::IsSphereInside(const Sphere& sphere, const CameraView& view) {
  // The negated radius turns "at most a radius outside a plane" into "at least a radius inside
  // it": a sphere of radius 2 with its centre 1.5 inside a plane fails.
  return Frustum::TestSphere(view.referenceWorldFrustum->planes, sphere.centre, -sphere.radius);
}

bool CameraView::IsSphereVisibleUnobstructed(const Sphere& sphere, const CameraView& view) {
  // The frustum test goes first and spares the ray cast for spheres out of view. The ray goes to
  // the centre, so a sphere with a hidden centre counts as obstructed even if its rim shows.
  return IsSphereVisible(sphere, view) &&
         !CoCamera::IsLineOfSightBlocked(view.camera, sphere.centre, nullptr);
}

// A missing camera, owner, world or physics world, or a non-finite end point, gives false, so the
// caller sees the point as unobstructed.
bool CoCamera::IsLineOfSightBlocked(const CoCamera* camera, vec3 point, const Entity* target) {
  if (!camera || !camera->GetOwner()) return false;
  SimWorld* world = camera->GetOwner()->GetWorld();
  physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
  if (!physicsWorld) return false;
  const vec3 eye = camera->GetWorldPosition();
  if (!IsFinite(eye) || !IsFinite(point)) return false;
  physics::PhysicsHit hit;
  if (physicsWorld->RayCast(kQUERY_StaticCamera, eye, point, &hit, 1) < 1) return false;
  // Something without an entity (level geometry) blocks whatever was asked for.
  return !(target && hit.entity >= 0 && hit.entity == target->GetHandleIndex());
}

void CoCamera::GetHeadingRotation(const CoTransform* camera, quat& out) {
  const quat world = camera->GetParent() ? camera->GetWorldRotation() : camera->GetLocalRotation();
  // Half a turn about up: +z then maps onto the view direction (-z).
  quat turned;
  quat::Multiply(turned, quat{0.0f, 1.0f, 0.0f, 0.0f}, world);
  vec3 up;
  quat::Rotate(up, vec3::kUp, turned);
  quat level;
  // The turn that brings the camera's up back to world up takes out pitch and roll: a camera
  // pitched down 30 degrees is turned back by 30, which leaves its yaw.
  quat::FromTo(up, vec3::kUp, level, vec3::kUp);
  quat::Multiply(out, turned, level);
}

void CoCamera::StickToWorldDirection(vec2 stick, const CoTransform* camera, vec3& out) {
  quat heading;
  GetHeadingRotation(camera, heading);
  // In the heading's frame +z is ahead and +y up, which puts right at -x, hence the sign. For an
  // unrotated camera, stick (1, 0) becomes (-1, 0, 0) and the half turn makes it world +x.
  quat::Rotate(out, {-stick.x, 0.0f, stick.y}, heading);
}

void CoCamera::WorldToStick(const CoTransform* camera, vec2& out, vec3 direction) {
  quat heading;
  GetHeadingRotation(camera, heading);
  vec3 v;
  quat::InverseRotate(v, direction, heading);
  // Height is dropped without rescaling, so a steep direction gives a short stick.
  out = {-v.x, v.z};
}

void CoCamera::SetViewDirection(CoTransform* camera, vec3 direction) {
  vec3 d = direction;
  // A non-finite direction takes the same fallback as a zero one.
  if (!IsFinite(d) || !(vec3::Length(d) >= kMinDifference)) d = {0.0f, 0.0f, -1.0f};
  vec3::Normalize(d);
  // The eye looks down -z, so the camera's local z axis, row 2 of the matrix below, points
  // backwards.
  const vec3 back = -d;
  vec3 up;
  if (!OrthogonalizeTo(back, vec3::kUp, up)) {
    // Straight up or down: keep the current yaw by taking up from the camera's
    // present forward, levelled, on the side the view tips towards.
    vec3 forward = camera->GetWorldForward();
    forward.y = 0.0f;
    if (!(vec3::Length(forward) >= kMinDifference)) forward = {0.0f, 0.0f, -1.0f};
    vec3::Normalize(forward);
    // Tipping down brings the top of the camera forward, tipping up brings it back. Looking down
    // from a forward of (0, 0, -1) gives that same vector as up, and right stays +x.
    up = d.y > 0.0f ? -forward : forward;
  }
  vec3 right;
  // The order matters: up x back gives right in a right-handed frame, while the reverse would
  // point left and make the matrix a reflection.
  vec3::Cross(right, up, back);
  mat4 M = mat4::kIdentity;
  M.SetRow3(0, right);
  M.SetRow3(1, up);
  M.SetRow3(2, back);
  quat rotation;
  quat::FromMatrix(M, rotation);
  quat::SafeNormalize(rotation);
  camera->SetWorldRotation(rotation);
}

float FocalScale(float fieldOfViewDegrees) {
  // The same value as projection.m[1][1] in Perspective: 1 for 90 degrees, about 2.414 for 45. The
  // angle must lie between 0 and 180, as SetFieldOfView demands.
  return 1.0f / std::tan(fieldOfViewDegrees * 0.5f * kDegToRad);
}
