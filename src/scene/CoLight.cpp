/*
 * Computes each frame where a light stands, how bright it is and whether the frame shows it. A
 * light enters the scene graph's list in OnAttach and leaves it in OnDetach. CoLight::Update
 * produces the flicker and the world position, and the two derived Update methods run it first
 * because their matrices are built from that position. A projected light redoes its matrices,
 * frustum and bounds in Rebuild, which runs when a setter has raised m_dirty or the stamp of its
 * transform chain has changed; IsVisible then reads those stored results. RegisterLightComponents
 * must run before flicker shows, as it creates the shared noise, and it also installs the function
 * that turns level records into lights.
 */
#include "scene/CoLight.h"

#include <cmath>
#include <cstdio>

#include "core/Log.h"
#include "core/math/Noise.h"
#include "core/math/Quat.h"
#include "core/math/Random.h"
#include "gfx/ShaderNames.h"
#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "scene/Culling.h"
#include "scene/RsUsageTracker.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/LightPlacement.h"
#include "world/level/ObjectData.h"

namespace {

// Indices into the frame's feature switches. IsVisible reports a light as not shown while the
// switch of its kind is off.
constexpr int kPointLightSwitch = 67;
constexpr int kProjectedLightSwitch = 68;

// Flicker phases draw from the presentation generator: a light one peer shows and
// another does not must not move a sequence that scripts or the simulation draw.
Random& PresentationRandom() { return Random::Presentation(); }

// Null until RegisterLightComponents has run; until then Update gives a flicker of zero.
Noise* g_noise = nullptr;

// Applies the world rotation only, with no translation or scale. Without a transform the vector
// counts as already being in world space.
vec3 Rotated(const CoTransform* t, vec3 v) {
  if (!t) return v;
  vec3 out;
  quat::Rotate(out, v, t->GetWorldRotation());
  return out;
}

}  // namespace

// ---- CoLight

RTTI_DEFINE_ABSTRACT_CLASS(CoLight, Component, kMem_Entity)

void CoLight::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CoLight, m_position, "Position");
  REFLECT_MEMBER(list, CoLight, m_color, "Color");
  REFLECT_MEMBER(list, CoLight, m_brightness, "Brightness")->SetDefault(Any(1.0f));
  REFLECT_MEMBER(list, CoLight, m_flickerRate, "FlickerRate")->SetDefault(Any(0.0f));
  REFLECT_MEMBER(list, CoLight, m_flickerScale, "FlickerScale")->SetDefault(Any(0.0f));
  REFLECT_MEMBER(list, CoLight, m_allowSubtractiveBlend, "AllowSubtractiveBlend")
      ->SetDefault(Any(false));
  REFLECT_MEMBER(list, CoLight, m_affectStaticOnly, "AffectStaticOnly")->SetDefault(Any(false));
  REFLECT_MEMBER(list, CoLight, m_specularIntensity, "SpecularIntensity")->SetDefault(Any(0.0f));
  REFLECT_MEMBER(list, CoLight, m_shadowAttenuation, "ShadowAttenuation")->SetDefault(Any(0.0f));
  REFLECT_MEMBER(list, CoLight, m_lodScale, "LODScale")->SetDefault(Any(1.0f));
}

void CoLight::WarnRefused(const char* attribute, float value) const {
  const Entity* owner = GetOwner();
  LOG_WARN(kLogCh_Render, "%s: %s %g refused", owner ? owner->GetName().CStr() : "(no entity)",
           attribute, double(value));
}

// The offset is drawn anew on each attach, so lights with equal flicker rates do not pulse
// together. The product maps the 32-bit draw to 0 to 1: 2147483648 gives 0.5.
void CoLight::OnAttach() {
  m_flickerOffset = float(PresentationRandom().NextUInt32()) * (1.0f / 4294967296.0f);
  if (SceneGraph* graph = SceneGraph::Get()) graph->AddLight(this);
}

void CoLight::OnDetach() {
  if (SceneGraph* graph = SceneGraph::Get()) graph->RemoveLight(this);
}

// The pointer is not owned, so it is dropped as soon as its component goes. Update then falls back
// to the local position.
void CoLight::OnComponentRemoved(Component* other) {
  if (other && other == m_transform) m_transform = nullptr;
}

void CoLight::OnComponentsReady() {
  m_transform = GetOwner() ? GetOwner()->GetComponent<CoTransform>() : nullptr;
}

// The phase grows by rate times dt, so rate 2 over 0.016 s moves it by 0.032. A rate of zero or
// less clears the flicker value but keeps the phase, and flicker resumes from there when the rate
// is raised again.
void CoLight::Update(float dt) {
  if (m_flickerRate > 0.0f) {
    m_flickerPhase += m_flickerRate * dt;
    m_flickerValue =
        g_noise ? g_noise->Sample1D(m_flickerPhase + m_flickerOffset) * m_flickerScale : 0.0f;
  } else {
    m_flickerValue = 0.0f;
  }
  if (m_transform) {
    // The clean position read below is only current once a dirty transform has been brought up to
    // date.
    if (m_transform->IsDirty()) m_transform->UpdateWorldTransform();
    m_worldPosition = Rotated(m_transform, m_position) + m_transform->GetCleanWorldPosition();
  } else {
    m_worldPosition = m_position;
  }
}

// With brightness 1, flicker -1.5 and intensity scale 1 the sum is -0.5: a subtractive light
// returns -0.5, any other 0.5. IsVisible hides a light only when this is exactly zero, so negative
// light still counts as shown.
float CoLight::EffectiveBrightness() const {
  const float b = (m_brightness + m_flickerValue) * m_intensityScale;
  return m_allowSubtractiveBlend ? b : std::fabs(b);
}

// Copies the values as they stand, with no range check. What only one kind of light has is copied
// by CopyPointParameters or CopyProjectedParameters, which MakeLightFor calls next.
void CoLight::CopyParameters(const LightRecord& r) {
  m_position = r.lightPosition;
  m_color = r.color;
  m_brightness = r.brightness;
  m_flickerRate = r.flickerRate;
  m_flickerScale = r.flickerScale;
  m_shadowAttenuation = r.shadowAttenuation;
  m_lodScale = r.lodScale;
  m_allowSubtractiveBlend = r.allowSubtractiveBlend;
  m_affectStaticOnly = r.affectStaticOnly;
}

// ---- CoPointLight

RTTI_DEFINE_CLASS(CoPointLight, CoLight, kMem_Entity)

void CoPointLight::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CoPointLight, m_innerColor, "InnerColor");
  REFLECT_MEMBER(list, CoPointLight, m_innerBrightness, "InnerBrightness")->SetDefault(Any(1.0f));
  REFLECT_MEMBER(list, CoPointLight, m_innerRadius, "InnerRadius")->SetDefault(Any(0.0f));
  REFLECT_MEMBER(list, CoPointLight, m_outerRadius, "OuterRadius")->SetDefault(Any(1.0f));
  // A second name for the same member as OuterRadius. If both are given, the one written last
  // wins.
  REFLECT_MEMBER(list, CoPointLight, m_outerRadius, "Radius")->SetDefault(Any(1.0f));
  REFLECT_MEMBER(list, CoPointLight, m_fresnel, "Fresnel")->SetDefault(Any(0.0f));
}

// The base call comes first because it sets m_worldPosition. The diagonal holds the diameter, so
// an outer radius of 3 gives a scale of 6; elements not written here keep their identity values.
void CoPointLight::Update(float dt) {
  CoLight::Update(dt);
  const float size = 2.0f * m_outerRadius;
  m_volumeMatrix.m[0][0] = m_volumeMatrix.m[1][1] = m_volumeMatrix.m[2][2] = size;
  m_volumeMatrix.m[3][0] = m_worldPosition.x;
  m_volumeMatrix.m[3][1] = m_worldPosition.y;
  m_volumeMatrix.m[3][2] = m_worldPosition.z;
}

// The cheap tests run first, then the sphere against the view frustum, and the occluder test last,
// and only if the frame has occluder volumes.
bool CoPointLight::IsVisible(const SceneFrame& frame) const {
  if (!m_enabled || EffectiveBrightness() == 0.0f || !frame.features.Get(kPointLightSwitch))
    return false;
  if (!Frustum::TestSphere(frame.cullView.worldFrustum.planes, m_worldPosition, m_outerRadius))
    return false;
  return frame.occluderVolumes.IsEmpty() ||
         !AnySphereInOccluders(frame, Sphere{m_worldPosition, m_outerRadius});
}

void CoPointLight::CopyPointParameters(const LightRecord& r) {
  m_innerColor = r.innerColor;
  m_innerBrightness = r.innerBrightness;
  m_innerRadius = r.innerRadius;
  m_outerRadius = r.outerRadius;
}

// ---- CoProjectedLight

RTTI_DEFINE_CLASS(CoProjectedLight, CoLight, kMem_Entity)

void CoProjectedLight::DeclareAttributes(AttributeList& list) {
  using C = CoProjectedLight;
  REFLECT_MEMBER(list, C, m_texture, "Texture");
  // These go through setters so that a value written as an attribute also raises m_dirty. A plain
  // member write would leave the old matrices in use until something else caused a rebuild.
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<vec3, C>(
                         "ProjectionVector", &C::GetProjectionVector, &C::SetProjectionVector));
  AddAttribute(list, new (kMem_Attribute)
                         AccessorAttribute<vec3, C>("UpVector", &C::GetUpVector, &C::SetUpVector));
  AddAttribute(list, new (kMem_Attribute)
                         AccessorAttribute<float, C>("Diameter", &C::GetDiameter, &C::SetDiameter))
      ->SetDefault(Any(1.0f));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, C>(
                         "FarDistance", &C::GetFarDistance, &C::SetFarDistance))
      ->SetDefault(Any(1000.0f));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, C>(
                         "NearDistance", &C::GetNearDistance, &C::SetNearDistance))
      ->SetDefault(Any(1000.0f));
  REFLECT_MEMBER(list, C, m_fadeInDistance, "FadeInDistance")->SetDefault(Any(1.0f));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, C>(
                         "FieldOfView", &C::GetFieldOfView, &C::SetFieldOfView))
      ->SetDefault(Any(0.0f));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<String, C>(
                         "ShaderName", &C::GetShaderName, &C::SetShaderName));
}

// Gives back the uses taken in SetTexture. The tracker may already be gone at this point, so it is
// tested first.
CoProjectedLight::~CoProjectedLight() {
  if (RsUsageTracker* tracker = RsUsageTracker::Get(); tracker && m_textureUses.Count())
    tracker->ReleaseUses(m_textureUses.Data(), int32_t(m_textureUses.Count()));
}

void CoProjectedLight::OnMessage(Message* message) {
  if (!message) return;
  if (message->GetType()->IsA(HideMessage::StaticType())) m_enabled = 0;
  else if (message->GetType()->IsA(UnhideMessage::StaticType())) m_enabled = 1;
}

// The base class decides whether the transform was lost; comparing the pointer before and after
// limits the rebuild to that case.
void CoProjectedLight::OnComponentRemoved(Component* other) {
  const CoTransform* before = m_transform;
  CoLight::OnComponentRemoved(other);
  if (m_transform != before) m_dirty = 1;
}

void CoProjectedLight::OnComponentsReady() {
  const CoTransform* before = m_transform;
  CoLight::OnComponentsReady();
  // The flag is needed here because the stamp is refreshed on the next line: Update would compare
  // equal stamps and miss the new transform.
  if (m_transform != before) m_dirty = 1;
  m_transformStamp = TransformChainStamp(m_transform);
}

void CoProjectedLight::SetTexture(const RsRef<Texture>& texture) {
  m_texture = texture;
  RsUsageTracker* tracker = RsUsageTracker::Get();
  Array<RsHandle> uses(kMem_SceneGraph);
  if (!texture.IsNull()) uses.Add(texture.GetHandle());
  // The new use is added before the old ones are released. Setting the same texture again
  // therefore takes this light's uses from 1 to 2 and back to 1, not through 0.
  if (tracker && uses.Count()) tracker->AddUses(1, uses.Data());
  if (tracker && m_textureUses.Count())
    tracker->ReleaseUses(m_textureUses.Data(), int32_t(m_textureUses.Count()));
  m_textureUses = uses;
}

void CoProjectedLight::SetProjectionVector(vec3 v) {
  m_projectionVector = v;
  m_dirty = 1;
}

void CoProjectedLight::SetUpVector(vec3 v) {
  m_upVector = v;
  m_dirty = 1;
}

void CoProjectedLight::SetDiameter(float d) {
  // Written as a negated comparison so that NaN is refused along with zero and negative values. A
  // refused value leaves the old diameter and the dirty flag untouched. SetFarDistance works the
  // same way.
  if (!(d > 0.0f) || !std::isfinite(d)) return WarnRefused("Diameter", d);
  m_diameter = d;
  m_dirty = 1;
}

void CoProjectedLight::SetFarDistance(float d) {
  if (!(d > 0.0f) || !std::isfinite(d)) return WarnRefused("FarDistance", d);
  m_farDistance = d;
  m_dirty = 1;
}

void CoProjectedLight::SetNearDistance(float d) {
  m_nearDistance = d;
  m_dirty = 1;
}

// Unlike the distance setters, this one corrects a bad value instead of keeping the old one: 200
// becomes 179, while -5 and NaN become 0, which means a parallel projection.
void CoProjectedLight::SetFieldOfView(float degrees) {
  // 180 and beyond would back the eye off by a negative distance.
  if (!(degrees >= 0.0f && degrees <= kMaxFieldOfView)) {
    WarnRefused("FieldOfView", degrees);
    degrees = degrees > kMaxFieldOfView ? kMaxFieldOfView : 0.0f;
  }
  m_fieldOfView = degrees;
  m_dirty = 1;
}

String CoProjectedLight::GetShaderName() const {
  return String(m_shader && m_shader->name ? m_shader->name : "");
}

// An empty name clears the shader. GetShaderName turns that null back into an empty string.
void CoProjectedLight::SetShaderName(const String& name) {
  m_shader = name.IsEmpty() ? nullptr : InternShaderName(name.CStr(), false);
  m_dirty = 1;
}

// Returns a vector that can span a view basis together with p. The cross product's length is the
// product of both lengths and the sine of the angle between them, so dividing out the lengths
// makes this a test of the angle, whatever the vectors' sizes.
vec3 CoProjectedLight::UsableUp(vec3 p, vec3 up) const {
  const vec3 side = vec3::Cross(up, p);
  const float scale = vec3::Length(up) * vec3::Length(p);
  if (vec3::Length(side) > 1e-6f * scale && scale > 0.0f) return up;
  // Parallel (or zero): the world axis least along the projection.
  const float ax = std::fabs(p.x), ay = std::fabs(p.y), az = std::fabs(p.z);
  // Ties go to y, then z, then x. For p = (0, -1, 0) the y axis is out, x and z tie at 0, and (0,
  // 0, 1) is chosen.
  const vec3 axis = ay <= ax && ay <= az ? vec3{0, 1, 0} : az <= ax ? vec3{0, 0, 1} : vec3{1, 0, 0};
  const Entity* owner = GetOwner();
  LOG_WARN(kLogCh_Render, "%s: UpVector (%g %g %g) along ProjectionVector; using (%g %g %g)",
           owner ? owner->GetName().CStr() : "(no entity)", double(up.x), double(up.y),
           double(up.z), double(axis.x), double(axis.y), double(axis.z));
  return axis;
}

// Derives everything that depends on the projection in one go: matrices, frustum, bounds, axes and
// volume. It reads m_worldPosition, so CoLight::Update must have run before it.
void CoProjectedLight::Rebuild() {
  vec3 p = Rotated(m_transform, m_projectionVector);
  // A zero vector has no direction to look along; straight down takes its place.
  if (vec3::Length(p) <= 0.0f) p = vec3{0, -1, 0};
  const vec3 u = UsableUp(p, Rotated(m_transform, m_upVector));
  const bool parallel = m_fieldOfView < kParallelBelow;
  // Moves the eye back until the cone is exactly one diameter wide at the light's position. With
  // diameter 2 and 90 degrees this is 1 / tan(45) = 1. The parallel case has no such point and
  // would divide by a tangent of about zero.
  m_backOff = parallel ? 0.0f : (m_diameter * 0.5f) / std::tan(m_fieldOfView * 0.5f * 0.017453292f);
  const vec3 eye = m_worldPosition - p * m_backOff;
  mat4 view;
  mat4::MakeLookAt(eye, eye + p, u, view);
  mat4 projection = mat4::kIdentity;
  if (parallel) {
    // Half a diameter to either side lands on the edge of clip space: with diameter 4 the scale is
    // 0.5, and an offset of 2 maps to 1.
    projection.m[0][0] = 2.0f / m_diameter;
    projection.m[1][1] = 2.0f / m_diameter;
    // Depth is negative along the view, so with a far distance of 1000 a view z of -1000 maps to
    // 1. The small limit keeps the division below away from zero.
    const float depth = -m_farDistance < -0.00001f ? -m_farDistance : -0.00001f;
    projection.m[2][2] = 1.0f / depth;
  } else {
    // The near plane normally passes through the light's position. A wide angle shrinks the
    // back-off (diameter 1 at 179 degrees gives about 0.004), and the floor of 0.1 then applies.
    // The far plane is measured from the eye, hence the added back-off.
    const float nearZ = m_backOff > 0.1f ? m_backOff : 0.1f;
    mat4::MakePerspective(projection, m_fieldOfView, 1.0f, nearZ, m_backOff + m_farDistance);
  }
  m_viewProjection = view * projection;
  // Turns clip coordinates into texture coordinates: x from -1..1 to 0..1, and y flipped, so that
  // y = 1 gives 0. The halves sit in the translation row and scale with w, so this holds for
  // perspective too.
  mat4 bias = mat4::kIdentity;
  bias.m[0][0] = 0.5f;
  bias.m[1][1] = -0.5f;
  bias.m[3][0] = 0.5f;
  bias.m[3][1] = 0.5f;
  m_textureMatrix = m_viewProjection * bias;
  mat4 inverse;
  // The inverse takes the corners of clip space back to the world, which yields the frustum and
  // the box that IsVisible tests.
  mat4::InverseOrIdentity(m_viewProjection, inverse);
  Frustum::FromMatrix(inverse, m_frustum);
  Box3::FromCorners(m_frustum.corners, m_frustumBounds);

  // Crossing twice gives an up vector square to the direction even if u leans towards it. It must
  // follow UsableUp, since parallel vectors would make side zero and leave nothing to normalize.
  vec3 side = vec3::Cross(u, p);
  vec3 dir = p;
  vec3 up = vec3::Cross(dir, side);
  vec3::Normalize(side);
  vec3::Normalize(up);
  vec3::Normalize(dir);
  m_worldUp = up;
  m_worldDirection = dir;
  // Halfway along the full depth from the eye. With a unit projection vector, far distance 10 and
  // back-off 2, that is 6 from the eye and 4 past the light.
  m_volumeCentre = eye + dir * ((m_farDistance + m_backOff) * 0.5f);
  const vec3 rows[3] = {side * (parallel ? m_diameter : 2.0f), up * (parallel ? m_diameter : 2.0f),
                        dir * (parallel ? m_farDistance : m_farDistance + m_backOff)};
  m_volumeMatrix = mat4::kIdentity;
  for (int r = 0; r < 3; ++r) {
    m_volumeMatrix.m[r][0] = rows[r].x;
    m_volumeMatrix.m[r][1] = rows[r].y;
    m_volumeMatrix.m[r][2] = rows[r].z;
  }
  m_volumeMatrix.m[3][0] = m_volumeCentre.x;
  m_volumeMatrix.m[3][1] = m_volumeCentre.y;
  m_volumeMatrix.m[3][2] = m_volumeCentre.z;
  // Recording the stamp and clearing the flag keep Update from rebuilding again until a setter
  // runs or the transform chain changes.
  m_transformStamp = TransformChainStamp(m_transform);
  m_dirty = 0;
}

void CoProjectedLight::Update(float dt) {
  CoLight::Update(dt);
  if (m_dirty || (m_transform && TransformChainStamp(m_transform) != m_transformStamp)) Rebuild();
}

// Distance is measured from the eye to the nearest point of the bounds, not to the light, so a
// long beam still shows when its far end is close to the viewer.
bool CoProjectedLight::IsVisible(const SceneFrame& frame) const {
  if (!m_enabled || EffectiveBrightness() == 0.0f || !frame.features.Get(kProjectedLightSwitch))
    return false;
  if (std::sqrt(Box3::DistanceSquared(frame.cullView.eye, m_frustumBounds)) >= kVisibleDistance)
    return false;
  if (!Frustum::TestFrustum(m_frustum, frame.cullView.worldFrustum)) return false;
  // The occluder planes lie in one flat array with a fixed number per volume; the division gives
  // the number of volumes.
  const uint32_t volumes = frame.occluderVolumes.Count() / kOccluderVolumePlanes;
  return !AnyBoxPasses(frame.occluderVolumes.Data(), m_frustumBounds, volumes);
}

void CoProjectedLight::CopyProjectedParameters(const LightRecord& r) {
  SetTexture(r.texture);
  m_projectionVector = r.projectionVector;
  m_upVector = r.upVector;
  // A record's size or far distance that is not positive leaves the current value in place,
  // without the warning the setters log. The field of view does go through its setter and is
  // limited there.
  m_diameter = r.diameter > 0.0f ? r.diameter : m_diameter;
  m_farDistance = r.farDistance > 0.0f ? r.farDistance : m_farDistance;
  m_nearDistance = r.nearDistance;
  SetFieldOfView(r.fieldOfView);
  m_dirty = 1;
}

namespace {

// A record with a texture projects it; any other is a point light.
Component* MakeLightFor(const LightRecord& record) {
  if (!record.texture.IsNull()) {
    auto* light = new (kMem_Entity) CoProjectedLight();
    light->CopyParameters(record);
    light->CopyProjectedParameters(record);
    return light;
  }
  auto* light = new (kMem_Entity) CoPointLight();
  light->CopyParameters(record);
  light->CopyPointParameters(record);
  return light;
}

const RTTIClassEntry kLightClasses[] = {RTTI_CLASS_ENTRY(CoLight), RTTI_CLASS_ENTRY(CoPointLight),
                                        RTTI_CLASS_ENTRY(CoProjectedLight)};
}  // namespace

// The local static runs the body once, so further calls do nothing. The noise is a static too,
// which keeps g_noise valid for every later Update.
void RegisterLightComponents() {
  static const bool done = [] {
    RegisterClasses("scene lights", kLightClasses);
    // The flicker noise, made inside the program's start counts.
    static Noise noise(kMem_SceneGraph);
    g_noise = &noise;
    SetLightMaker(&MakeLightFor);
    return true;
  }();
  (void)done;
}
