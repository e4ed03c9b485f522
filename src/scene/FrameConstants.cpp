/*
 * Computes the values that shaders share for a whole frame and sets them on the render context.
 * The calculations in frame_constants depend on their inputs apart from the sun angle offset and
 * the warning list, and they replace non-finite settings with defaults before using them. The
 * SceneFrame methods gather settings, environment and view, call those calculations and upload the
 * results. Order matters in one place: the camera step stores the camera-world matrix that the
 * albedo projection step reads. Blending the environment maps and lights is a separate entry point
 * that draws, so it restores the render targets it found.
 */
#include "scene/FrameConstants.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "core/Log.h"
#include "core/math/Random.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderParameters.h"
#include "gfx/Texture.h"
#include "resources/RsRef.h"
#include "scene/RenderSettings.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "scene/SceneResources.h"

namespace {

constexpr float kDegrees = 3.14159265358979f / 180.0f;

// Guards the list and its count together.
std::mutex g_warnLock;
// Fixed room, no heap: the list lives to the process's end, past the memory check.
constexpr uint32_t kMostWarned = 64;
// Holds the pointers themselves and compares them by address, so names passed in must outlive the
// list, as string literals do.
const char* g_warned[kMostWarned];
uint32_t g_warnedCount = 0;

// Names a degenerate attribute once; later frames stay quiet.
void WarnOnce(const char* record, const char* attribute, const char* what) {
  {
    // The lock covers just the list and is released before the message is logged.
    std::lock_guard<std::mutex> guard(g_warnLock);
    for (uint32_t i = 0; i < g_warnedCount; ++i)
      if (g_warned[i] == attribute) return;
    // Once the list is full a new name is still logged but no longer remembered.
    if (g_warnedCount < kMostWarned) g_warned[g_warnedCount++] = attribute;
  }
  LOG_WARN(kLogCh_Render, "%s %s %s: the frame uses a safe value instead", record, attribute, what);
}

void Finite(float& v, float fallback, const char* record, const char* attribute) {
  if (std::isfinite(v)) return;
  WarnOnce(record, attribute, "is not finite");
  v = fallback;
}

// One bad component replaces the whole vector: (NaN, 3) becomes the fallback pair, not a mix of
// the two.
void Finite(vec2& v, vec2 fallback, const char* record, const char* attribute) {
  if (std::isfinite(v.x) && std::isfinite(v.y)) return;
  WarnOnce(record, attribute, "is not finite");
  v = fallback;
}

void Finite(vec3& v, vec3 fallback, const char* record, const char* attribute) {
  if (std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) return;
  WarnOnce(record, attribute, "is not finite");
  v = fallback;
}

void Finite(vec4& v, vec4 fallback, const char* record, const char* attribute) {
  if (std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w)) return;
  WarnOnce(record, attribute, "is not finite");
  v = fallback;
}

// NaN fails both comparisons and comes back unchanged, so callers test for finite values first.
float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

mat4 Diagonal(float a, float b, float c, float d) {
  mat4 m = mat4::kIdentity;
  m.m[0][0] = a, m.m[1][1] = b, m.m[2][2] = c, m.m[3][3] = d;
  return m;
}

// The offset sits in the fourth row, because vectors are rows multiplied from the left.
mat4 Translation(float t) {
  mat4 m = mat4::kIdentity;
  m.m[3][0] = m.m[3][1] = m.m[3][2] = t;
  return m;
}

// Rotation of row vectors about a unit axis by an angle (radians).
mat4 Rotation(vec3 a, float angle) {
  const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
  mat4 m = mat4::kIdentity;
  // This is the usual axis-angle matrix for column vectors; the loop below transposes it for rows.
  // A quarter turn about z then takes (1, 0, 0) to (0, 1, 0).
  const float col[3][3] = {{t * a.x * a.x + c, t * a.x * a.y - s * a.z, t * a.x * a.z + s * a.y},
                           {t * a.x * a.y + s * a.z, t * a.y * a.y + c, t * a.y * a.z - s * a.x},
                           {t * a.x * a.z - s * a.y, t * a.y * a.z + s * a.x, t * a.z * a.z + c}};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) m.m[r][k] = col[k][r];
  return m;
}

// For a pure rotation the transpose is also the inverse, which is how ComputePost turns back.
mat4 Transposed(const mat4& a) {
  mat4 m;
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) m.m[r][k] = a.m[k][r];
  return m;
}

void SetVec4(RenderContext* c, const ShaderParameterDescriptor& d, float x, float y, float z,
             float w) {
  const float v[4] = {x, y, z, w};
  c->SetShaderVec4(v, d);
}

void SetMatrix(RenderContext* c, const ShaderParameterDescriptor& d, const mat4& m) {
  c->SetShaderMatrix(d, &m.m[0][0]);
}

// Null unless the texture is loaded and has its device object. It does not start a load; callers
// request or substitute.
Texture* Resident(uint32_t handle) {
  if (!RsHandleIsValid(handle)) return nullptr;
  auto* texture = static_cast<Texture*>(rs_ref::Loaded(handle));
  return texture && texture->internal ? texture : nullptr;
}

// The render thread's own generator: the main thread's is not touched from here.
thread_local Random t_noise(0x5eed);

}  // namespace

namespace frame_constants {

// Degrees added to the environment's sun angle for terrain lighting alone.
float g_sunAngleOffset = 0.0f;

void WarnDegenerate(const char* record, const char* attribute, const char* what) {
  WarnOnce(record, attribute, what);
}

void ResetWarnings() {
  std::lock_guard<std::mutex> guard(g_warnLock);
  // Resetting the count is enough, since entries past it are never read.
  g_warnedCount = 0;
}

Post ComputePost(const PostSettings& settings, float exposure, float fadeLevel, bool fadeToBlack,
                 float width, float height) {
  // A default-constructed record supplies the fallbacks, and the work is done on a copy, so the
  // caller's settings stay as they were.
  const PostSettings d;
  PostSettings p = settings;
  const char* r = "PostSettings";
  Finite(p.m_exposure, d.m_exposure, r, "Exposure");
  Finite(p.m_whitePoint, d.m_whitePoint, r, "WhitePoint");
  Finite(p.m_bloomRangeDelta, d.m_bloomRangeDelta, r, "BloomRangeDelta");
  Finite(p.m_bloomStrengthDelta, d.m_bloomStrengthDelta, r, "BloomStrengthDelta");
  Finite(p.m_bloomColorMask, d.m_bloomColorMask, r, "BloomColorMask");
  Finite(p.m_saturation, d.m_saturation, r, "Saturation");
  Finite(p.m_brightness, d.m_brightness, r, "Brightness");
  Finite(p.m_contrast, d.m_contrast, r, "Contrast");
  Finite(p.m_postColor, d.m_postColor, r, "PostColor");
  Finite(p.m_postIntensity, d.m_postIntensity, r, "PostIntensity");
  Finite(p.m_postColorBalance, d.m_postColorBalance, r, "PostColorBalance");
  Finite(p.m_postNoiseIntensity, d.m_postNoiseIntensity, r, "PostNoiseIntensity");
  Finite(p.m_postNoiseTiling, d.m_postNoiseTiling, r, "PostNoiseTiling");
  Finite(p.m_radialBlurRadius, d.m_radialBlurRadius, r, "RadialBlurRadius");
  Finite(p.m_radialBlurStretch, d.m_radialBlurStretch, r, "RadialBlurStretch");
  Finite(p.m_filmicShoulderStrength, d.m_filmicShoulderStrength, r, "FilmicShoulderStrength");
  Finite(p.m_filmicLinearStrength, d.m_filmicLinearStrength, r, "FilmicLinearStrength");
  Finite(p.m_filmicLinearAngle, d.m_filmicLinearAngle, r, "FilmicLinearAngle");
  Finite(p.m_filmicToeStrength, d.m_filmicToeStrength, r, "FilmicToeStrength");
  Finite(p.m_filmicToeNumerator, d.m_filmicToeNumerator, r, "FilmicToeNumerator");
  Finite(p.m_filmicToeDenominator, d.m_filmicToeDenominator, r, "FilmicToeDenominator");
  Finite(p.m_filmicWhitePoint, d.m_filmicWhitePoint, r, "FilmicWhitePoint");
  if (!std::isfinite(exposure)) exposure = 1.0f;
  if (!std::isfinite(fadeLevel)) fadeLevel = 0.0f;
  // Must come before pow below, which gives NaN for a negative base with a fractional exponent.
  fadeLevel = Clamp(fadeLevel, 0.0f, 1.0f);

  Post out;
  // Exposure is split in two factors: e never goes below 0.7, and f makes up the rest (1.4285715
  // is 1 / 0.7). At exposure 0.35, e is 0.7 and f is 0.5, whose product is 0.35 again; from 0.7
  // upwards f stays at 1.
  const float e = exposure > 0.7f ? exposure : 0.7f;
  const float f = Clamp(exposure * 1.4285715f, 0.0f, 1.0f);
  // The exponent shapes the fade: at level 0.25 a fade to black is already at k = 0.5, the other
  // kind at about 0.165. Both meet at 0 and 1, and at 1 the colour scale and the direct-to-bloom
  // strength are both 0.
  const float k = std::pow(fadeLevel, fadeToBlack ? 0.5f : 1.3f);
  // Keeps the division below away from zero.
  const float w = p.m_whitePoint > 0.00001f ? p.m_whitePoint : 0.00001f;
  out.expOverWhitePoint = p.m_exposure * e / w;
  out.bloomCutoff = w * p.m_bloomRangeDelta.x;
  out.bloomStrength = p.m_bloomStrengthDelta;
  out.bloomColor = p.m_bloomColorMask;
  out.directToBloomStrength = 1.0f - k;
  out.colorControls = {p.m_postNoiseIntensity, p.m_saturation, p.m_brightness, p.m_contrast};
  out.colorScale = p.m_postColor * ((1.0f - k) * p.m_postIntensity * f);
  out.colorBalance = p.m_postColorBalance;

  // Saturation turns the luminance axis onto z, scales x and y, and turns back.
  vec3 l, axis;
  vec3::GetNormalizedSafe({0.3f, 0.59f, 0.11f}, l);
  const vec3 z{0.0f, 0.0f, 1.0f};
  vec3::GetNormalizedSafe(vec3::Cross(l, z), axis);
  const mat4 rotation = Rotation(axis, std::acos(Clamp(vec3::Dot(l, z), -1.0f, 1.0f)));
  // A setting of 0 gives s = 1, where the rotations cancel and colours are unchanged. At -1 or
  // lower s is 0 and every colour becomes grey.
  const float s = p.m_saturation + 1.0f > 0.0f ? p.m_saturation + 1.0f : 0.0f;
  // Weighting takes grey (1, 1, 1) to (0.3, 0.59, 0.11), which the rotation lays on z. Scaling x
  // and y does not touch it, so greys keep their level at any saturation. The last diagonal holds
  // the reciprocals of the weights and undoes the first.
  const mat4 saturation = Diagonal(0.3f, 0.59f, 0.11f, 1.0f) * rotation *
                          Diagonal(s, s, 1.0f, 1.0f) * Transposed(rotation) *
                          Diagonal(3.3333333f, 1.6949153f, 9.090909f, 1.0f);
  // Scales about mid-grey: with contrast 2, 0.75 becomes 1.0 and 0.5 stays 0.5.
  mat4 contrast = Translation(-0.5f) * Diagonal(p.m_contrast, p.m_contrast, p.m_contrast, 1.0f) *
                  Translation(0.5f);
  // Acts from left to right, so brightness is added last and is not scaled by contrast.
  out.colorMatrix = saturation * contrast * Translation(p.m_brightness);
  // Where black and white land under the brightness shift, held within 0 to 1: brightness 0.2
  // gives (0.2, 1), and -0.3 gives (0, 0.7).
  out.colorControlsRange = {p.m_brightness > 0.0f ? p.m_brightness : 0.0f,
                            p.m_brightness + 1.0f < 1.0f ? p.m_brightness + 1.0f : 1.0f};

  const float A = p.m_filmicShoulderStrength, B = p.m_filmicLinearStrength,
              C = p.m_filmicLinearAngle, Dt = p.m_filmicToeStrength, Ne = p.m_filmicToeNumerator,
              Wp = p.m_filmicWhitePoint;
  float Nd = p.m_filmicToeDenominator;
  // The toe ratio Ne / Nd below divides by this.
  if (Nd == 0.0f) {
    WarnOnce(r, "FilmicToeDenominator", "is 0");
    Nd = d.m_filmicToeDenominator;
  }
  out.filmic1 = {A, C * B, Dt * Ne};
  out.filmic2 = {A, B, Dt * Nd};
  // Value of the filmic curve at the white point, less its value at zero, which is Ne / Nd. With A
  // 0.22, B 0.3, C 0.1, Dt 0.2, Ne 0.01, Nd 0.3 and Wp 11.2 this is about 0.9006 - 0.0333 =
  // 0.8673.
  const float F = (Wp * (A * Wp + C * B) + Dt * Ne) / (Wp * (A * Wp + B) + Dt * Nd) - Ne / Nd;
  // The reciprocal is tested as well, because a tiny nonzero F can overflow it to infinity.
  if (F == 0.0f || !std::isfinite(F) || !std::isfinite(1.0f / F)) {
    WarnOnce(r, "FilmicWhitePoint", "leaves the filmic curve no white point");
    out.filmic3 = {0.0f, 0.0f};
  } else {
    // Scale and offset that bring the raw curve to 0 at input 0 and to 1 at the white point. For
    // the values above they are about 1.153 and -0.0384.
    out.filmic3 = {1.0f / F, -(Ne / Nd) / F};
  }
  out.radialBlur = {p.m_radialBlurRadius, p.m_radialBlurStretch};
  out.noiseTiling = p.m_postNoiseTiling;
  // A missing size counts as one pixel, so the divisions below stay finite.
  const float W = width > 0.0f ? width : 1.0f, H = height > 0.0f ? height : 1.0f;
  // Offsets are fractions of the target size: at width 1280, 0.5 / W is 0.000390625, half a pixel.
  out.fxaaRcpFrameOpt = {-0.5f / W, -0.5f / H, 0.5f / W, 0.5f / H};
  out.fxaaRcpFrameOpt2 = {-2.0f / W, -2.0f / H, 2.0f / W, 2.0f / H};
  out.fxaa360RcpFrameOpt2 = {8.0f / W, 8.0f / H, -4.0f / W, -4.0f / H};
  return out;
}

// Follows ComputePost in replacing bad values on a copy. A range is checked as a pair, so a bad
// minimum also replaces the maximum.
Fog ComputeFog(const FogSettings& settings, float lightMultiplier, bool fogOn) {
  const FogSettings d;
  FogSettings fog = settings;
  const char* r = "FogSettings";
  Finite(fog.m_fogColor, d.m_fogColor, r, "FogColor");
  Finite(fog.m_fogBrightness, d.m_fogBrightness, r, "FogBrightness");
  Finite(fog.m_fogDensity, d.m_fogDensity, r, "FogDensity");
  Finite(fog.m_fogHeightMinDensity, d.m_fogHeightMinDensity, r, "FogHeightMinDensity");
  vec2 range{fog.m_fogRange.min, fog.m_fogRange.max};
  Finite(range, {d.m_fogRange.min, d.m_fogRange.max}, r, "FogRange");
  vec2 fade{fog.m_fogHeightFade.min, fog.m_fogHeightFade.max};
  Finite(fade, {d.m_fogHeightFade.min, d.m_fogHeightFade.max}, r, "FogHeightFade");
  if (!std::isfinite(lightMultiplier)) lightMultiplier = 1.0f;
  Fog out;
  out.color = fog.m_fogColor * (fog.m_fogBrightness * lightMultiplier);
  // Switching fog off zeroes the density alone; colour, range and height fade are still passed on.
  out.range = {range.x, range.y, fogOn ? fog.m_fogDensity : 0.0f};
  out.heightFade = {fade.x, fade.y, fog.m_fogHeightMinDensity};
  return out;
}

float TerrainSunAngle(float sunAngle) {
  // The added 360 keeps angles from -360 upwards non-negative, as fmod keeps the sign of its
  // input.
  float theta = sunAngle + g_sunAngleOffset + 360.0f;
  if (!std::isfinite(theta)) theta = 90.0f;
  theta = std::fmod(theta, 360.0f);
  // Folds the lower half of the circle onto the upper: 200 becomes 160 and 270 becomes 90. An
  // angle of -30 arrives here as 330 and becomes 30.
  if (theta > 180.0f) theta = 180.0f - std::fmod(theta, 180.0f);
  // The ends are cut off, so an angle of 0 or 180 gives 5 or 175.
  return Clamp(theta, 5.0f, 175.0f);
}

// Weighs four lobes by the angle's distance from their centres, then scales the result to unit
// length. Each pair is a centre and a width in degrees, and a lobe reaches zero at four widths. At
// 90 the middle two are 25 away, a quarter of their reach, and weigh about 0.84 each; the outer
// two are past their reach of 60. The result is about (0, 0.707, 0.707, 0).
vec4 TerrainBasis(float theta) {
  static const float kPairs[4][2] = {{20, 15}, {65, 25}, {115, 25}, {160, 15}};
  float w[4];
  for (int k = 0; k < 4; ++k) {
    float t = std::fabs(kPairs[k][0] - theta) / (4.0f * kPairs[k][1]);
    if (t > 1.0f) t = 1.0f;
    const float c = std::cos(t * 90.0f * kDegrees);
    // Rounding can make the cosine at 90 degrees slightly negative, which pow would turn into NaN.
    w[k] = std::pow(c > 0.0f ? c : 0.0f, 2.2f);
  }
  vec4 basis{w[0], w[1], w[2], w[3]};
  const float length = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2] + w[3] * w[3]);
  if (length >= 0.00001f) basis = {w[0] / length, w[1] / length, w[2] / length, w[3] / length};
  return basis;
}

// Finds a weight that makes blending needless: (0, 1, 0, 0) gives 1, while (0.5, 0.5, 0, 0) gives
// -1.
int SingleMap(const float weights[4]) {
  for (int i = 0; i < 4; ++i)
    if (weights[i] > 0.99999f) return i;
  return -1;
}

void SanitizeLens(LensSettings& lens) {
  // Runs parallel to the lens values by index. The names serve the warning text and the once-only
  // check, so they must differ from each other.
  static const char* const kNames[13] = {"DOFNearPlane",
                                         "DOFFarPlane",
                                         "DOFFocusPlane",
                                         "DOFBlurScale",
                                         "DOFFocusedRange",
                                         "Value5",
                                         "Value6",
                                         "Value7",
                                         "Value8",
                                         "Value9",
                                         "Value10",
                                         "MotionBlurFilterScale",
                                         "MotionBlurCameraVelocityScale"};
  const LensSettings d;
  for (int i = 0; i < 13; ++i) Finite(lens.values[i], d.values[i], "LensSettings", kNames[i]);
}

}  // namespace frame_constants

// ---- SceneFrame ----

void SceneFrame::SetFrameConstants(RenderContext* c) {
  if (!c) return;
  // Repairs the frame's own lens record in place, so later readers in this frame see the cleaned
  // values.
  frame_constants::SanitizeLens(lens);
  SetPlayerConstants(c);
  // Must run before SetAlbedoProjectionConstants, which uses the cameraWorldToWorld stored here.
  SetCameraConstants(c);
  SetLightingConstants(c);
  SetPostConstants(c);
  SetFogConstants(c);
  c->SetShaderVec3(1.0f, 1.0f, 1.0f, SHADER_PARAMETER("g_vOcclusionStrength"));
  SetTerrainLightingConstants(c);
  SetAlbedoProjectionConstants(c);
  c->SetShaderBool(true, SHADER_PARAMETER("g_bShadowRec"));
  SceneGraph* scene = SceneGraph::Get();
  RenderTargetSet* targets = scene ? scene->TargetSet() : nullptr;
  c->SetShaderTexture(targets ? targets->GetTargets().shadowOverlay : nullptr,
                      SHADER_PARAMETER("g_samShadowOverlay"));
  c->SetShaderTexture(scene ? scene->Resources().shadowAtlas : nullptr,
                      SHADER_PARAMETER("g_samShadowMapAtlas"));
  // Without a scene colour target this parameter is not set here at all.
  if (targets && targets->GetTargets().sceneColor)
    c->SetShaderVec2(1.0f, 1.0f, SHADER_PARAMETER("g_vScreenTargetExpand"));
  c->SetShaderFloat(SHADER_PARAMETER("g_fWorldTime"), gameTime);
  c->SetShaderBool(false, SHADER_PARAMETER("g_bBloomBranch"));
}

void SceneFrame::SetPlayerConstants(RenderContext* c) {
  // Applies just the translation row of the matrix, taking the focus point into the
  // camera-relative space.
  const vec3 offset = renderView.worldToCameraWorld.Row3(3);
  const vec3 p = focusPosition + offset;
  SetVec4(c, SHADER_PARAMETER("g_vPlayerPos"), p.x, p.y, p.z, 1.0f);
  c->SetShaderFloat(SHADER_PARAMETER("g_fPlayerRadius"), focusValue);
}

// The offset multiplies on the right of the projection, so it acts on projected coordinates: x and
// y are scaled by sx and sy, then moved by x * sx and y * sy after the divide by w. The inverse
// and both combined matrices are rebuilt to match, while the previous frame's matrix is left
// alone. The change builds on the present projection, so repeated calls add up.
void SceneView::ApplyScreenOffset(float x, float y, float sx, float sy) {
  mat4 offset = mat4::kIdentity;
  offset.m[0][0] = sx;
  offset.m[1][1] = sy;
  offset.m[3][0] = x * sx;
  offset.m[3][1] = y * sy;
  viewToProject = viewToProject * offset;
  mat4::InverseOrIdentity(viewToProject, projectToView);
  worldToProject = worldToView * viewToProject;
  cameraWorldToProject = cameraWorldToView * viewToProject;
}

void SceneFrame::SetCameraConstants(RenderContext* c) {
  if (c->subPixelOffset && g_graphicsManager && g_graphicsManager->DeviceRecord()) {
    const pgpu::PresentParameters& present = g_graphicsManager->DeviceRecord()->settings.present;
    const float W = float(present.backBufferWidth), H = float(present.backBufferHeight);
    const SceneGraph* scene = SceneGraph::Get();
    const RenderTargetSet* targets = scene ? scene->TargetSet() : nullptr;
    // A divisor of 0 or 1 counts as 1, which also keeps the division by n valid.
    const float n = float(targets && targets->subPixelDivisor > 1 ? targets->subPixelDivisor : 1);
    // A pixel is 2 / W wide in projected space, which spans -1 to 1: an offset of 0.5 at width
    // 1280 moves x by 0.00078125. For y the offset is subtracted, so with n = 2 the offsets 0 and
    // 0.5 give half a pixel and none.
    if (W > 0.0f && H > 0.0f)
      renderView.ApplyScreenOffset(2.0f * c->subPixelOffsets[0] / W,
                                   ((n - 1.0f) / n - c->subPixelOffsets[1]) * 2.0f / H, 1.0f, 1.0f);
  }
  const SceneView& v = renderView;
  SetVec4(c, SHADER_PARAMETER("g_vCameraPosition"), v.eye.x, v.eye.y, v.eye.z, 1.0f);
  SetVec4(c, SHADER_PARAMETER("g_vCameraView"), v.forward.x, v.forward.y, v.forward.z, 0.0f);
  SetVec4(c, SHADER_PARAMETER("g_vCameraUp"), v.up.x, v.up.y, v.up.z, 0.0f);
  SetVec4(c, SHADER_PARAMETER("g_vCameraRight"), v.right.x, v.right.y, v.right.z, 0.0f);
  const float n = v.nearPlane, f = v.farPlane;
  // Equal planes would divide by zero. With n = 1 and f = 5 the span is -4, and the last two
  // components are both -1.25.
  const float span = n - f != 0.0f ? n - f : -1.0f;
  SetVec4(c, SHADER_PARAMETER("g_vCameraZPlanes"), n, f, f / span, n * f / span);
  // Half extents first, then full extents of opposite sign, so xy + t * zw runs from one edge to
  // the other as t goes from 0 to 1: for width 2, x goes from 1 to -1.
  SetVec4(c, SHADER_PARAMETER("g_vCameraUnitScreen"), v.unitScreenWidth * 0.5f,
          v.unitScreenHeight * -0.5f, -v.unitScreenWidth, v.unitScreenHeight);
  SetMatrix(c, SHADER_PARAMETER("g_mCamWorldToView"), v.cameraWorldToView);
  SetMatrix(c, SHADER_PARAMETER("g_mViewToCamWorld"), v.viewToCameraWorld);
  SetMatrix(c, SHADER_PARAMETER("g_mViewToProject"), v.viewToProject);
  SetMatrix(c, SHADER_PARAMETER("g_mCamWorldToProject"), v.cameraWorldToProject);
  SetMatrix(c, SHADER_PARAMETER("g_mPrevCamWorldToProject"), v.previousCameraWorldToProject);
  // The context keeps its own copy of this matrix besides the shader parameters.
  memcpy(c->worldToCamWorld, &v.worldToCameraWorld.m[0][0], sizeof c->worldToCamWorld);
  cameraWorldToWorld = v.cameraWorldToWorld;
}

void SceneFrame::SetLightingConstants(RenderContext* c) {
  const EnvironmentBlock& e = environment;
  // Replaced without a warning, unlike the settings that go through Finite.
  const float L = std::isfinite(e.lightMultiplier) ? e.lightMultiplier : 1.0f;
  LightingEnvironment& block = c->lighting;
  // Sun and sky take both the light multiplier and their post multiplier: intensity 2, L 0.5 and
  // multiplier 1.5 scale the colour by 1.5. Specular starts from this scaled sun and so follows
  // it; the environment map, average and rim colours ignore L.
  const vec3 sun = e.sunColor * (e.sunIntensity * L * post.m_sunStrengthMultiplier);
  const vec3 sky =
      e.skyColorZenith * (e.skyColorZenithIntensity * L * post.m_skyStrengthMultiplier);
  const vec3 specular = sun * e.sunSpecularFactor;
  const vec3 environmentMap = e.environmentMapColor * e.environmentMapIntensity;
  const vec3 average = e.averageEnvironmentColor * e.averageEnvironmentIntensity;
  const vec3 rim = e.rimLightColor * e.rimLightColorIntensity;
  auto put = [](float* to, vec3 v) { to[0] = v.x, to[1] = v.y, to[2] = v.z; };
  put(block.sunDiffuse, sun);
  put(block.sunSpecular, specular);
  put(block.sky, sky);
  block.skyIntensity = 1.0f;
  put(block.defaultCubeMapColor, environmentMap);
  put(block.materialCubeMapColor, average);
  put(block.rimLight, rim);
  block.rimWidthScale = e.rimLightWidth;
  c->SetShaderVec2(0.001953125f, 0.0625f, SHADER_PARAMETER("g_vRSALightOffset"));
  // The sun's placement looks along the light: its z row points at the ground.
  const vec3 toSun = vec3{0.0f, 0.0f, 0.0f} - e.sunDirection;
  SetVec4(c, SHADER_PARAMETER("g_vSunLightDir"), toSun.x, toSun.y, toSun.z, e.sunDirectionW);
  const vec3 light = e.averageLightColor * e.averageLightIntensity;
  SetVec4(c, SHADER_PARAMETER("g_vAverageLightColor"), light.x, light.y, light.z, 0.0f);
  c->SetShaderFloat(SHADER_PARAMETER("g_fEnvironmentMapShadowFactor"),
                    e.environmentMapShadowFactor);
  c->SetShaderFloat(SHADER_PARAMETER("g_fRimLightShadowFactor"), e.rimLightShadowFactor);
}

void SceneFrame::SetPostConstants(RenderContext* c) {
  // Without a device the size-based values are worked out for a 1 x 1 target.
  float W = 1.0f, H = 1.0f;
  if (g_graphicsManager && g_graphicsManager->DeviceRecord()) {
    W = float(g_graphicsManager->DeviceRecord()->settings.present.backBufferWidth);
    H = float(g_graphicsManager->DeviceRecord()->settings.present.backBufferHeight);
  }
  const frame_constants::Post p =
      frame_constants::ComputePost(post, renderView.exposure, fadeLevel, fadeToBlack, W, H);
  c->SetShaderFloat(SHADER_PARAMETER("g_fExpOverWhitePoint"), p.expOverWhitePoint);
  c->SetShaderFloat(SHADER_PARAMETER("g_fBloomCutoff"), p.bloomCutoff);
  c->SetShaderFloat(SHADER_PARAMETER("g_fBloomStrength"), p.bloomStrength);
  SetVec4(c, SHADER_PARAMETER("g_vBloomColor"), p.bloomColor.x, p.bloomColor.y, p.bloomColor.z,
          p.bloomColor.w);
  c->SetShaderFloat(SHADER_PARAMETER("g_fDirectToBloomStrength"), p.directToBloomStrength);
  SetVec4(c, SHADER_PARAMETER("g_vColorControls"), p.colorControls.x, p.colorControls.y,
          p.colorControls.z, p.colorControls.w);
  c->SetShaderVec3(p.colorScale.x, p.colorScale.y, p.colorScale.z,
                   SHADER_PARAMETER("g_vColorScale"));
  c->SetShaderVec3(p.colorBalance.x, p.colorBalance.y, p.colorBalance.z,
                   SHADER_PARAMETER("g_vColorBalance"));
  SetMatrix(c, SHADER_PARAMETER("g_mColorControls"), p.colorMatrix);
  c->SetShaderVec2(p.colorControlsRange.x, p.colorControlsRange.y,
                   SHADER_PARAMETER("g_vColorControlsRange"));
  c->SetShaderVec3(p.filmic1.x, p.filmic1.y, p.filmic1.z, SHADER_PARAMETER("g_vFilmicParams1"));
  c->SetShaderVec3(p.filmic2.x, p.filmic2.y, p.filmic2.z, SHADER_PARAMETER("g_vFilmicParams2"));
  c->SetShaderVec2(p.filmic3.x, p.filmic3.y, SHADER_PARAMETER("g_vFilmicParams3"));
  c->SetShaderVec2(p.radialBlur.x, p.radialBlur.y, SHADER_PARAMETER("g_vRadialBlurParams"));
  GraphicsManager* g = g_graphicsManager;
  const uint32_t handles[2] = {post.m_postNoiseTexture.GetHandle(),
                               post.m_postVignetteTexture.GetHandle()};
  // A texture that is not resident is requested, and the default below stands in until a later
  // frame finds it loaded.
  for (uint32_t h : handles)
    if (RsHandleIsValid(h) && !Resident(h)) rs_ref::Request(h, RsRef<Texture>::Descriptor(), 0);
  Texture* noise = Resident(handles[0]);
  Texture* vignette = Resident(handles[1]);
  if (!noise && g) noise = g->DefaultTexture(kDefTex_Noise);
  if (!vignette && g) vignette = g->DefaultTexture(kDefTex_White);
  c->SetShaderTexture(noise, SHADER_PARAMETER("g_samPostNoise"));
  c->SetShaderTexture(vignette, SHADER_PARAMETER("g_samPostVignette"));
  // Gives the noise a new random offset on each call. A draw of exactly 1 wraps to 0, keeping the
  // offset below 1.
  const float u = t_noise.NextUnit(), v = t_noise.NextUnit();
  SetVec4(c, SHADER_PARAMETER("g_vPostNoiseTiling"), p.noiseTiling.x, p.noiseTiling.y,
          u >= 1.0f ? 0.0f : u, v >= 1.0f ? 0.0f : v);
  SetVec4(c, SHADER_PARAMETER("g_vFXAAConsoleRcpFrameOpt"), p.fxaaRcpFrameOpt.x,
          p.fxaaRcpFrameOpt.y, p.fxaaRcpFrameOpt.z, p.fxaaRcpFrameOpt.w);
  SetVec4(c, SHADER_PARAMETER("g_vFXAAConsoleRcpFrameOpt2"), p.fxaaRcpFrameOpt2.x,
          p.fxaaRcpFrameOpt2.y, p.fxaaRcpFrameOpt2.z, p.fxaaRcpFrameOpt2.w);
  SetVec4(c, SHADER_PARAMETER("g_vFXAAConsole360RcpFrameOpt2"), p.fxaa360RcpFrameOpt2.x,
          p.fxaa360RcpFrameOpt2.y, p.fxaa360RcpFrameOpt2.z, p.fxaa360RcpFrameOpt2.w);
  c->SetShaderFloat(SHADER_PARAMETER("g_fFXAAQualitySubpix"), 0.75f);
  c->SetShaderFloat(SHADER_PARAMETER("g_fFXAAQualityEdgeThreshold"), 0.166f);
  c->SetShaderFloat(SHADER_PARAMETER("g_fFXAAQualityEdgeThresholdMin"), 0.0833f);
  c->SetShaderFloat(SHADER_PARAMETER("g_fFXAAConsoleEdgeSharpness"), 8.0f);
  c->SetShaderFloat(SHADER_PARAMETER("g_fFXAAConsoleEdgeThreshold"), 0.125f);
  c->SetShaderFloat(SHADER_PARAMETER("g_fFXAAConsoleEdgeThresholdMin"), 0.05f);
}

void SceneFrame::SetFogConstants(RenderContext* c) {
  const frame_constants::Fog fog = frame_constants::ComputeFog(
      this->fog, environment.lightMultiplier, features.Get(FeatureSwitches::kFog) != 0);
  // Stored on the context as well as in the shader parameter, so the two must be set together.
  c->fogColor[0] = fog.color.x, c->fogColor[1] = fog.color.y, c->fogColor[2] = fog.color.z;
  c->SetShaderVec3(fog.color.x, fog.color.y, fog.color.z, SHADER_PARAMETER("g_vFogColor"));
  c->SetShaderVec3(fog.range.x, fog.range.y, fog.range.z, SHADER_PARAMETER("g_vFogRange"));
  c->SetShaderVec3(fog.heightFade.x, fog.heightFade.y, fog.heightFade.z,
                   SHADER_PARAMETER("g_vFogHeightFade"));
}

void SceneFrame::SetTerrainLightingConstants(RenderContext* c) {
  const vec4 basis =
      frame_constants::TerrainBasis(frame_constants::TerrainSunAngle(environment.sunAngle));
  SetVec4(c, SHADER_PARAMETER("g_vTerrainDOBasis"), basis.x, basis.y, basis.z, basis.w);
  // Four halves have unit length, like the basis TerrainBasis returns.
  SetVec4(c, SHADER_PARAMETER("g_vTerrainAOBasis"), 0.5f, 0.5f, 0.5f, 0.5f);
  const float s = environment.terrainAOStrength;
  // The two parts sum to 1, so a strength of 0.3 is passed as (0.3, 0.7).
  c->SetShaderVec2(s, 1.0f - s, SHADER_PARAMETER("g_vTerrainAOStrength"));
}

void SceneFrame::SetAlbedoProjectionConstants(RenderContext* c) {
  mat4 front = mat4::kIdentity, side = mat4::kIdentity;
  // As a row-vector product this takes (x, y, z) to (x, z, -y), and the side matrix below takes it
  // to (-z, x, -y). Both act after the return from camera-relative to world space, so the
  // projection stays fixed in the world as the camera moves.
  front.m[1][1] = 0.0f, front.m[1][2] = -1.0f, front.m[2][1] = 1.0f, front.m[2][2] = 0.0f;
  side.m[0][0] = 0.0f, side.m[0][1] = 1.0f, side.m[1][1] = 0.0f, side.m[1][2] = -1.0f;
  side.m[2][0] = -1.0f, side.m[2][2] = 0.0f;
  SetMatrix(c, SHADER_PARAMETER("g_mCamWorldToAlbedoFront"), cameraWorldToWorld * front);
  SetMatrix(c, SHADER_PARAMETER("g_mCamWorldToAlbedoSide"), cameraWorldToWorld * side);
}

// Picks or blends the environment cube map first, then blends the light images into every level of
// their target. environmentMapChoice records the outcome for the cube: -2 while a map is awaited,
// 0 to 3 for a single map used directly, -1 for a blend. Without a cube to blend into, the earlier
// choice stands.
void SceneFrame::BlendEnvironmentLights(RenderContext* c) {
  if (!c) return;
  // The blends below draw into other targets; these are bound again at the end.
  Texture* saved[4] = {c->targets[0], c->targets[1], c->targets[2], c->targets[3]};
  Texture* savedDepth = c->depthTarget;
  GraphicsManager* g = g_graphicsManager;
  SceneGraph* scene = SceneGraph::Get();
  const SceneResources* own = scene ? &scene->Resources() : nullptr;

  const EnvironmentBlock::TextureSet& maps = environment.sets[2];
  Texture* cubes[4] = {};
  bool waiting = false;
  for (int i = 0; i < 4; ++i) {
    cubes[i] = Resident(maps.textures[i]);
    // A map with weight 0 is not needed and never holds up the others.
    if (maps.weights[i] != 0.0f && !cubes[i]) waiting = true;
  }
  if (waiting) {
    // Kept until every weighted map is in; a current map that went away falls back.
    if (!c->defaultCubeMap || !c->defaultCubeMap->internal)
      c->defaultCubeMap = g ? g->DefaultCubeMap() : nullptr;
    environmentMapChoice = -2;
  } else if (const int one = frame_constants::SingleMap(maps.weights); one >= 0) {
    // Cannot be null: its weight is not 0, and nothing is being waited for.
    c->defaultCubeMap = cubes[one];
    environmentMapChoice = one;
  } else if (own && own->environmentCube) {
    float colours[4][3];
    float rotations[4][16];
    for (int i = 0; i < 4; ++i) {
      // Weights are passed as grey colours, so 0.75 scales a map's red, green and blue alike.
      colours[i][0] = colours[i][1] = colours[i][2] = maps.weights[i];
      memcpy(rotations[i], &mat4::kIdentity.m[0][0], sizeof rotations[i]);
    }
    c->BlendCubeMaps(cubes, colours, rotations, own->environmentCube);
    c->defaultCubeMap = own->environmentCube;
    environmentMapChoice = -1;
  }

  const EnvironmentBlock::TextureSet& lights = environment.sets[0];
  Texture* sources[4];
  bool ready = true;
  for (int i = 0; i < 4; ++i) {
    sources[i] = Resident(lights.textures[i]);
    // While a weighted source is missing nothing is drawn, and the target keeps what it held.
    if (lights.weights[i] != 0.0f && !sources[i]) ready = false;
    // Gives an unweighted slot something to bind; a weighted one has already cleared `ready`.
    if (!sources[i] && g) sources[i] = g->DefaultTexture(kDefTex_White);
  }
  Texture* target = own ? own->environmentLights : nullptr;
  if (ready && target && sources[0]) {
    // Level by level: the first drawn in place, the smaller ones drawn into a
    // scratch target of their size and copied into their level.
    for (uint32_t level = 0; level < target->levels; ++level) {
      Texture* drawn =
          level == 0 ? target : (g ? g->GetScratchRenderTarget(target, level) : nullptr);
      if (!drawn) break;
      c->SetShaderVec4(lights.weights, SHADER_PARAMETER("g_vImageBlendWeight"));
      c->SetShaderTexture(sources[1], SHADER_PARAMETER("g_samSourceB"));
      c->SetShaderTexture(sources[2], SHADER_PARAMETER("g_samSourceC"));
      c->SetShaderTexture(sources[3], SHADER_PARAMETER("g_samSourceD"));
      if (!c->Blit(sources[0], drawn, "ImageBlend", nullptr, nullptr, nullptr)) break;
      if (level > 0) c->CopyToCubeFace(level, 0, target);
    }
    environmentLightsBlended = true;
  }
  // Bound whether or not it was redrawn, so an earlier blend stays in use while sources load.
  c->SetShaderTexture(target, SHADER_PARAMETER("g_samRSALight"));
  c->SetRenderTargets(saved[0], saved[1], saved[2], saved[3], savedDepth, false);
}
