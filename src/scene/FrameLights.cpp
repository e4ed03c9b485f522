/*
 * Copies scene lights into per-frame records, fades them by distance, picks the lights for each
 * snapshot, loads their shader constants and draws deferred light volumes. The fill step resets a
 * record's fade and sort key, so the fade step has to follow it and come before light choice,
 * which sorts by that key. Local light lists and the deferred draws go through the same constant
 * setters, which take null-terminated pointer lists. Colours reach the shader with the brightness
 * sign removed; the deferred draws use that sign to choose between additive and subtractive
 * blending.
 */
#include "scene/FrameLights.h"

#include <atomic>
#include <cmath>

#include "core/math/FixedQuadTree.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"
#include "gfx/Texture.h"
#include "resources/RsRef.h"
#include "scene/CoLight.h"
#include "scene/Culling.h"
#include "scene/SceneFrame.h"
#include "world/Entity.h"

namespace {

// Steps per world unit in a distance key, so distances closer together than 1/16384 can share a
// key.
constexpr float kFixedScale = 16384.0f;
// Range widths below this count as empty in Ratio, which keeps the division finite.
constexpr float kTiny = 1.1920929e-7f;
// Snapshot bits that take a projected light, and the one that takes point lights only.
constexpr uint32_t kProjectedPasses = 0xC800u;
// A snapshot with this bit and none of the projected ones still gets its point lights, but its
// projectedLight stays null.
constexpr uint32_t kPointLightsOnly = 1u << 17;

// The shader parameters, looked up once.
struct LightParams {
  // Indexed by light slot: entry n of each array belongs to the nth light of the list being set.
  const ShaderParameterDescriptor *on[4], *colour[4], *inner[4], *pos[4];
  const ShaderParameterDescriptor *innerRadius, *invInnerRadius, *outerRadius, *invDelta,
      *shadowing, *specular;
  const ShaderParameterDescriptor *projectedOn, *projectedSampler, *projectedColour, *projectedDir,
      *projectedMatrix, *projectedPos, *projectedAttenuation, *projectedSpecular;
  const ShaderParameterDescriptor *deferredShadow, *deferredSpecular;

  // Keeps the addresses of what ShaderParam returns, so those descriptors must live as long as the
  // process uses this table.
  LightParams() {
    static const char* const kOn[4] = {"g_bPointLightA", "g_bPointLightB", "g_bPointLightC",
                                       "g_bPointLightD"};
    static const char* const kColour[4] = {"g_vPointLightColorA", "g_vPointLightColorB",
                                           "g_vPointLightColorC", "g_vPointLightColorD"};
    static const char* const kInner[4] = {"g_vPointLightInnerColorA", "g_vPointLightInnerColorB",
                                          "g_vPointLightInnerColorC", "g_vPointLightInnerColorD"};
    static const char* const kPos[4] = {"g_vPointLightPosA", "g_vPointLightPosB",
                                        "g_vPointLightPosC", "g_vPointLightPosD"};
    for (int i = 0; i < 4; ++i) {
      on[i] = &ShaderParam(kOn[i]);
      colour[i] = &ShaderParam(kColour[i]);
      inner[i] = &ShaderParam(kInner[i]);
      pos[i] = &ShaderParam(kPos[i]);
    }
    innerRadius = &ShaderParam("g_vPointLightInnerRadius");
    invInnerRadius = &ShaderParam("g_vPointLightInvInnerRadius");
    outerRadius = &ShaderParam("g_vPointLightOuterRadius");
    invDelta = &ShaderParam("g_vPointLightInvRadiusDelta");
    shadowing = &ShaderParam("g_vPointLightShadowing");
    specular = &ShaderParam("g_vPointLightSpecularIntensity");
    projectedOn = &ShaderParam("g_bProjectedLight");
    projectedSampler = &ShaderParam("g_samProjectedLight");
    projectedColour = &ShaderParam("g_vProjectedLightColor");
    projectedDir = &ShaderParam("g_vProjectedLightDir");
    projectedMatrix = &ShaderParam("g_mCamWorldToProjectedLight");
    projectedPos = &ShaderParam("g_vProjectedLightPos");
    projectedAttenuation = &ShaderParam("g_vProjectedLightAttenuation");
    projectedSpecular = &ShaderParam("g_fProjectedLightSpecularIntensity");
    deferredShadow = &ShaderParam("g_fDeferredLightShadowAttenuation");
    deferredSpecular = &ShaderParam("g_fDeferredLightSpecularIntensity");
  }
};

const LightParams& Params() {
  // Built on the first call, and C++ makes that initialisation thread-safe; later calls only
  // return the table.
  static const LightParams params;
  return params;
}

vec3 Times(vec3 a, vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

float Clamp01OrZero(float v) {
  if (!(v > 0.0f)) return 0.0f;  // NaN too
  return v < 1.0f ? v : 1.0f;
}

// (x - r0) / (r1 - r0), or +-1e9 by the numerator's sign when the range is empty.
float Ratio(float x, float r0, float r1) {
  // The range may run backwards, which turns a rising ramp into a falling one: Ratio(140, 150,
  // 125) is -10 / -25 = 0.4.
  const float d = r1 - r0;
  if (std::fabs(d) < kTiny) return x - r0 < 0.0f ? -1e9f : 1e9f;
  return (x - r0) / d;
}

// Integer keys give the light sort an exact order. The cast truncates: 1.5 becomes 24576.
int64_t Key(float v) { return int64_t(v * kFixedScale); }

// The camera offset the context keeps: world to camera-world is a translation.
vec3 CameraOffset(const RenderContext& context) {
  // Elements 12 to 14 are the fourth row of the matrix, where the translation sits under the
  // row-vector layout used here.
  return {context.worldToCamWorld[12], context.worldToCamWorld[13], context.worldToCamWorld[14]};
}

void FillHead(FrameLightHead& head, const CoLight& light) {
  head.colour = Times(light.m_color, light.m_tint);
  head.brightness = light.EffectiveBrightness();
  head.specularIntensity = light.m_specularIntensity;
  head.shadowAttenuation = light.m_shadowAttenuation;
  head.lodScale = light.m_lodScale;
  // Distance and key are placeholders until a fade function measures them. A key of -1 would sort
  // ahead of every measured light, since real distances give keys of zero or more.
  head.viewDistance = FrameLightHead::kUnmeasured;
  head.distanceKey = -1;
  head.subtractive = light.m_allowSubtractiveBlend ? 1 : 0;
  head.staticOnly = light.m_affectStaticOnly ? 1 : 0;
  head.entityName = Name();
  if (const Entity* owner = light.GetOwner()) {
    Name base;
    uint32_t number = 0;
    // The owner's name is recorded only when it doesn't split into automatic name parts; otherwise
    // the entity name stays empty.
    if (!owner->GetAutomaticNameParts(&base, &number)) head.entityName = owner->GetName();
  }
}

void SetVec4(RenderContext& context, const ShaderParameterDescriptor& d, float x, float y, float z,
             float w) {
  const float v[4] = {x, y, z, w};
  context.SetShaderVec4(v, d);
}

void SetColour(RenderContext& context, const ShaderParameterDescriptor& d, vec3 c) {
  context.SetShaderVec3(c.x, c.y, c.z, d);
}

Texture* DefaultProjectedTexture(const RenderContext& context) {
  return context.defaultTextures[kDefTex_White];
}

// The volume matrix with its translation taken into camera-world space.
void CameraWorldModel(const mat4& volume, vec3 offset, float out[16]) {
  // Works on a copy, so the light's own matrix stays in world space and can be drawn again with
  // another offset.
  mat4 m = volume;
  m.m[3][0] += offset.x;
  m.m[3][1] += offset.y;
  m.m[3][2] += offset.z;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[r * 4 + c] = m.m[r][c];
}

// The stencil mark then the light, both from the back faces when the eye may be
// inside the volume (the front faces are then behind the near plane).
void DrawVolume(RenderContext& context, const Mesh* mesh, const float model[16], bool eyeInside,
                bool staticOnly, const ShaderNameRecord* light, bool subtractive,
                const FrameLightHead& head) {
  // Without a mesh neither pass is drawn and no constants are touched.
  if (!mesh) return;
  static const ShaderNameRecord* const stencil =
      InternShaderName("RenderDeferredLightStencil", true);
  static const ShaderNameRecord* const stencilStatic =
      InternShaderName("RenderDeferredLightStencilStaticOnly", true);
  // The stencil pass has to come first because the light pass relies on its mark. Both use the
  // same model matrix and face choice, so they cover the same pixels.
  context.DrawMeshSimple(mesh, staticOnly ? stencilStatic : stencil, model, false, eyeInside, false,
                         0);
  const LightParams& p = Params();
  context.SetShaderFloat(*p.deferredShadow, head.shadowAttenuation);
  context.SetShaderFloat(*p.deferredSpecular, head.specularIntensity);
  // The colours were loaded without their sign, so the blend mode alone makes a negative light
  // darken the scene.
  context.DrawMeshSimple(mesh, light, model, false, eyeInside, false,
                         subtractive ? kBLEND_Subtractive : kBLEND_Additive);
}

}  // namespace

// ---- Filling and fading ----

void FrameLight::FillPoint(FramePointLight& r, const CoPointLight& light) {
  FillHead(r, light);
  const bool inner = light.m_innerRadius > 0.0f;
  // Without an inner radius the inner colour and brightness copy the outer ones, so the
  // inner-minus-outer difference loaded later comes to zero and the light has one even colour.
  r.innerColour = inner ? light.m_innerColor : r.colour;
  if (inner) {
    const float b = (light.m_innerBrightness + light.m_flickerValue) * light.m_intensityScale;
    // Only lights allowed to subtract keep a negative value; for the others the sign is dropped.
    r.innerBrightness = light.m_allowSubtractiveBlend ? b : std::fabs(b);
  } else {
    r.innerBrightness = r.brightness;
  }
  r.innerRadius = light.m_innerRadius;
  r.outerRadius = light.m_outerRadius;
  r.fresnel = light.m_fresnel;
  r.position = light.m_worldPosition;
  const vec3 extent{light.m_outerRadius, light.m_outerRadius, light.m_outerRadius};
  // The box encloses the outer sphere: radius 5 at the origin gives -5 to 5 on each axis.
  r.bounds = {r.position - extent, r.position + extent};
  r.volumeMatrix = light.m_volumeMatrix;
  r.fade = 1.0f;
}

void FrameLight::FillProjected(FrameProjectedLight& r, const CoProjectedLight& light) {
  FillHead(r, light);
  r.fade = 1.0f;
  // Stores the handle only; the texture behind it is looked up when the constants are set.
  r.texture = light.m_texture.GetHandle();
  r.projectionVector = light.m_projectionVector;
  r.upVector = light.m_upVector;
  r.diameter = light.m_diameter;
  r.farDistance = light.m_farDistance;
  r.nearDistance = light.m_nearDistance;
  r.fadeInDistance = light.m_fadeInDistance;
  r.fieldOfView = light.m_fieldOfView;
  r.shader = light.m_shader;
  r.position = light.m_worldPosition;
  r.direction = light.m_worldDirection;
  r.textureMatrix = light.m_textureMatrix;
  r.volumeMatrix = light.m_volumeMatrix;
  r.frustum = light.m_frustum;
  r.frustumBounds = light.m_frustumBounds;
  r.worldUp = light.m_worldUp;
}

bool FrameLight::FadePoint(FramePointLight& r, const SceneFrame& frame, const SceneView& view) {
  const float d = vec3::Distance(view.eye, r.position);
  r.viewDistance = d;
  r.distanceKey = Key(d);
  // Measured to the light's centre, while the distance term below uses the sphere's surface.
  const float size = ProjectedSizeRatio(r.outerRadius, d, frame.cullView.sizeFactor);
  // Zero when the eye is within the outer radius, so the distance term can't dim a light the
  // viewer stands in.
  const float surface = d - r.outerRadius > 0.0f ? d - r.outerRadius : 0.0f;
  // Fully on from size 0.02 and within 125 (both scaled), gone below 0.01 or past 150.
  const float sizeTerm = Ratio(r.lodScale * size, 0.01f, 0.02f);
  // A larger lodScale keeps a light on further out and at smaller sizes. With a scale of 1, a
  // surface 140 away gives 0.4 and a size of 0.015 gives 0.5; the smaller, 0.4, becomes the fade.
  const float distanceTerm = Ratio(surface / r.lodScale, 150.0f, 125.0f);
  r.fade = Clamp01OrZero(sizeTerm < distanceTerm ? sizeTerm : distanceTerm);
  // Scales the record in place, so this must run once per fill: a second call would multiply the
  // fade in again.
  r.brightness *= r.fade;
  r.innerBrightness *= r.fade;
  return r.fade > 0.0f;
}

bool FrameLight::FadeProjected(const SceneView& view, FrameProjectedLight& r) {
  // Distance to the nearest point of the frustum's bounding box, not to the light's position, so a
  // long beam stays lit while its far end is near the eye.
  const float d = std::sqrt(Box3::DistanceSquared(view.eye, r.frustumBounds));
  r.viewDistance = d;
  r.distanceKey = Key(d);
  // Full up to 200 and gone from 220; at 210 the fade is 0.5. Brightness is left alone here, and
  // SetProjectedLightConstants multiplies the fade in.
  r.fade = Clamp01OrZero(1.0f - (d - 200.0f) / (220.0f - 200.0f));
  return r.fade > 0.0f;
}

// ---- Local light choice ----

bool AssignLocalLights(RenderSnapshot& s, const FramePointLight* points, uint32_t pointCount,
                       uint32_t projectedCount, const FrameProjectedLight* projected,
                       const FixedQuadTree* grid) {
  const bool wanted =
      (s.flags & kRSF_WantsLights) && (s.flags & (kProjectedPasses | kPointLightsOnly));
  // The request is cleared whether or not it is served, so a repeated call skips the search, keeps
  // the slots and returns the earlier result.
  s.flags &= ~uint32_t(kRSF_WantsLights);
  if (!wanted) return (s.flags & kRSF_HasLights) != 0;
  const bool isStatic = (s.flags & kRSF_StaticMesh) != 0;
  for (FramePointLight*& slot : s.localLights) slot = nullptr;
  s.projectedLight = nullptr;
  uint32_t held = 0;
  auto consider = [&](const FramePointLight& light) {
    // Static-only lights are skipped for snapshots that aren't static meshes.
    if (light.staticOnly && !isStatic) return;
    // Compares squares to avoid a root; a light whose radius just touches the box is kept.
    if (Box3::DistanceSquared(light.position, s.bounds) > light.outerRadius * light.outerRadius)
      return;
    // Finds the insertion point that keeps the slots sorted nearest first. The strict comparison
    // puts a light with an equal key ahead of the one already held.
    uint32_t at = 0;
    while (at < held && s.localLights[at]->distanceKey < light.distanceKey) ++at;
    if (at >= 4) return;
    // Shifts from the end so nothing is overwritten early, and with four held the furthest drops
    // out. With keys 10, 20, 30, 40 and a new 25, the slots become 10, 20, 25, 30.
    for (uint32_t k = held < 4 ? held : 3; k > at; --k) s.localLights[k] = s.localLights[k - 1];
    // The slot points into the caller's array, which must stay in place for as long as the
    // snapshot's lights are used.
    s.localLights[at] = const_cast<FramePointLight*>(&light);
    if (held < 4) ++held;
  };
  if (grid) {
    InlineArray<void*, 32> found(kMem_SceneGraph);
    // The grid covers x and z only, so its results are candidates; consider then tests the full
    // box against the sphere.
    grid->QueryRect(FixedQuadTree::ToFixed(s.bounds.min.x), FixedQuadTree::ToFixed(s.bounds.min.z),
                    FixedQuadTree::ToFixed(s.bounds.max.x), FixedQuadTree::ToFixed(s.bounds.max.z),
                    found);
    for (void* entry : found) {
      const uintptr_t index = reinterpret_cast<uintptr_t>(entry);
      // Grid entries are light indices stored as pointers, so a null entry means light 0. The
      // bound check drops indices beyond the current array.
      if (index < pointCount) consider(points[index]);
    }
  } else {
    for (uint32_t i = 0; i < pointCount; ++i) consider(points[i]);
  }
  if (s.flags & kProjectedPasses) {
    for (uint32_t i = 0; i < projectedCount; ++i) {
      const FrameProjectedLight& light = projected[i];
      if (light.staticOnly && !isStatic) continue;
      if (!Frustum::TestBox(s.bounds, light.frustum.planes)) continue;
      s.projectedLight = const_cast<FrameProjectedLight*>(&light);
      // The first match in array order wins, whatever its distance, as there is one projected
      // slot.
      break;
    }
  }
  if (held || s.projectedLight) s.flags |= kRSF_HasLights;
  else s.flags &= ~uint32_t(kRSF_HasLights);
  return (s.flags & kRSF_HasLights) != 0;
}

// ---- Shader constants ----

uint32_t SetPointLightConstants(RenderContext& context, const FramePointLight* const* list) {
  const LightParams& p = Params();
  const vec3 offset = CameraOffset(context);
  float inner[4] = {}, invInner[4] = {}, outer[4] = {}, invDelta[4] = {}, shadow[4] = {},
        specular[4] = {};
  uint32_t n = 0;
  // Stops at the first null or after four lights, so a list shorter than four must end in null.
  for (; n < 4 && list && list[n]; ++n) {
    const FramePointLight& l = *list[n];
    const vec3 at = l.position + offset;
    context.SetShaderVec3(at.x, at.y, at.z, *p.pos[n]);
    const vec3 o = l.colour * std::fabs(l.brightness);
    SetColour(context, *p.colour[n], o);
    // Loads the inner colour as a difference from the outer one; components may be negative. An
    // inner value of 3 over an outer value of 2 is sent as 1.
    SetColour(context, *p.inner[n], l.innerColour * std::fabs(l.innerBrightness) - o);
    context.SetShaderBoolCached(true, *p.on[n]);
    const float r = l.innerRadius > 0.0f ? l.innerRadius : 0.0f;
    const float R = l.outerRadius > 0.0f ? l.outerRadius : 0.0f;
    inner[n] = r;
    outer[n] = R;
    // The floors keep both reciprocals finite. Radii 4 and 10 give 1/4 and 1/6; equal radii give
    // an inverse delta of 100000.
    invInner[n] = 1.0f / (r < 0.00001f ? 0.00001f : r);
    invDelta[n] = 1.0f / (R - r < 0.00001f ? 0.00001f : R - r);
    shadow[n] = l.shadowAttenuation;
    specular[n] = l.specularIntensity;
  }
  // Switches off only the first unused slot; slots after it keep whatever they held before.
  if (n < 4) context.SetShaderBoolCached(false, *p.on[n]);
  // With no lights, slot 0 is also blackened and the packed vectors are left as they were.
  if (n == 0) {
    SetColour(context, *p.colour[0], {0.0f, 0.0f, 0.0f});
    SetColour(context, *p.inner[0], {0.0f, 0.0f, 0.0f});
    return 0;
  }
  // Each vector packs one value for up to four lights, component n for slot n; unused components
  // are zero.
  context.SetShaderVec4(inner, *p.innerRadius);
  context.SetShaderVec4(invInner, *p.invInnerRadius);
  context.SetShaderVec4(outer, *p.outerRadius);
  context.SetShaderVec4(invDelta, *p.invDelta);
  context.SetShaderVec4(shadow, *p.shadowing);
  context.SetShaderVec4(specular, *p.specular);
  return n;
}

uint32_t SetProjectedLightConstants(RenderContext& context,
                                    const FrameProjectedLight* const* list) {
  const LightParams& p = Params();
  const FrameProjectedLight* l = list ? list[0] : nullptr;
  if (!l) {
    // An empty list still binds the white default texture, so the sampler doesn't keep the
    // previous light's.
    context.SetShaderTexture(DefaultProjectedTexture(context), *p.projectedSampler);
    SetColour(context, *p.projectedColour, {0.0f, 0.0f, 0.0f});
    context.SetShaderBoolCached(false, *p.projectedOn);
    return 0;
  }
  auto* texture = static_cast<Texture*>(rs_ref::Loaded(l->texture));
  if (!texture) return 0;
  // Stamps the texture with the current frame number as its latest use. The atomic store lets
  // several threads stamp one texture without a data race.
  std::atomic_ref<uint32_t>(texture->usage[0].stamp)
      .store(FrameNumber.load(std::memory_order_relaxed), std::memory_order_relaxed);
  // The field of view is in degrees; the factor is pi / 180, and the half angle gives the cone's
  // slope.
  const float t = std::tan(l->fieldOfView * 0.5f * 0.017453292f);
  float cone = 0.0f;
  if (l->fieldOfView > 0.0f) {
    // Distance from the cone's apex to where it is as wide as the light's diameter. With 90
    // degrees, diameter 2 and far distance 10, w is 1 and the half-width at the far end is 11. The
    // guard avoids dividing by a zero slope.
    const float w = l->diameter * 0.5f / t;
    cone = t * (l->farDistance + w);
  }
  // Keeps near at least 0.1 short of far so the reciprocal below stays finite: near 20 with far 10
  // becomes 9.9, giving about 10.
  const float nearDistance =
      l->nearDistance < l->farDistance - 0.1f ? l->nearDistance : l->farDistance - 0.1f;
  SetVec4(context, *p.projectedAttenuation, nearDistance, 1.0f / (l->farDistance - nearDistance),
          l->fadeInDistance > 0.0001f ? 1.0f / l->fadeInDistance : 10000.0f, cone);
  context.SetShaderTexture(texture, *p.projectedSampler);
  // Camera-world to world is the translation back by the offset.
  const vec3 offset = CameraOffset(context);
  mat4 toWorld = mat4::kIdentity;
  toWorld.SetRow3(3, offset * -1.0f);
  // Under the row-vector order the translation applies first, so the light's world-space matrix
  // can take camera-world positions.
  const mat4 m = toWorld * l->textureMatrix;
  context.SetShaderMatrix(*p.projectedMatrix, &m.m[0][0]);
  const vec3 at = l->position + offset;
  context.SetShaderVec3(at.x, at.y, at.z, *p.projectedPos);
  SetColour(context, *p.projectedColour, l->colour * (std::fabs(l->brightness) * l->fade));
  context.SetShaderVec3(l->direction.x, l->direction.y, l->direction.z, *p.projectedDir);
  context.SetShaderBoolCached(true, *p.projectedOn);
  context.SetShaderFloat(*p.projectedSpecular, l->specularIntensity);
  return 1;
}

// ---- Deferred volumes ----

void DrawDeferredPointLight(const FramePointLight& r, RenderContext& context,
                            const SceneFrame& frame, bool staticOnly, const Mesh* sphere) {
  // Both brightnesses must be negligible to skip the draw; a light with a dark outer part and a
  // bright inner one is still drawn.
  if (std::fabs(r.brightness) < 0.001f && std::fabs(r.innerBrightness) < 0.001f) return;
  const FramePointLight* list[2] = {&r, nullptr};
  SetPointLightConstants(context, list);
  // Clears the attenuation left by any projected light set earlier, since the point light setter
  // doesn't touch it.
  SetVec4(context, *Params().projectedAttenuation, 0.0f, 0.0f, 0.0f, 0.0f);
  float model[16];
  CameraWorldModel(r.volumeMatrix, frame.renderView.eye * -1.0f, model);
  // A sphere reaching across the near plane may hold the eye.
  const Plane& nearPlane = frame.cullView.worldFrustum.planes[Frustum::kNear];
  // Needs the sphere to touch the view frustum and to straddle the near plane. At radius 5, a
  // centre 3 from the plane passes and one 8 away doesn't.
  const bool eyeInside =
      Frustum::TestSphere(frame.cullView.worldFrustum.planes, r.position, r.outerRadius) &&
      std::fabs(nearPlane.Distance(r.position)) < r.outerRadius;
  static const ShaderNameRecord* const light = InternShaderName("RenderDeferredPointLight", true);
  DrawVolume(context, sphere, model, eyeInside, staticOnly, light, r.brightness < 0.0f, r);
}

void DrawDeferredProjectedLight(const FrameProjectedLight& r, RenderContext& context,
                                const SceneFrame& frame, bool staticOnly, const Mesh* cube) {
  if (std::fabs(r.brightness) < 0.001f) return;
  const FrameProjectedLight* list[2] = {&r, nullptr};
  SetProjectedLightConstants(context, list);
  float model[16];
  CameraWorldModel(r.volumeMatrix, frame.renderView.eye * -1.0f, model);
  // The eye is inside when no plane of the light's frustum has it outside.
  bool eyeInside = Frustum::TestFrustum(r.frustum, frame.cullView.worldFrustum);
  // Positive plane distances lie outside, so one is enough to clear the flag; an eye exactly on a
  // plane counts as inside.
  for (const Plane& plane : r.frustum.planes)
    eyeInside = eyeInside && plane.Distance(frame.cullView.eye) <= 0.0f;
  static const ShaderNameRecord* const fallback =
      InternShaderName("RenderDeferredProjectedLight", true);
  // A light's own shader replaces the standard one in the light pass only; the stencil pass is the
  // same for both.
  DrawVolume(context, cube, model, eyeInside, staticOnly, r.shader ? r.shader : fallback,
             r.brightness < 0.0f, r);
}
