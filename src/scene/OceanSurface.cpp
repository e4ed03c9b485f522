/*
 * Works out which part of the sea plane the camera sees and draws it as one grid in up to two
 * index ranges. Draw copies the frame's ocean record, repairs non-finite values in that copy and
 * passes it to PlanSurface, which uses CrossFrustum to find the plane's outline and returns four
 * homogeneous corners and a split row. Only when the plan says draw, and the grid and context
 * exist, are the shader constants, material and lights set. They must all be in place before the
 * two DrawMesh calls, which differ in index range and shader override.
 */
#include "scene/OceanSurface.h"

#include <cmath>

#include "core/Log.h"
#include "core/math/Mat4.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderParameters.h"
#include "resources/RsRef.h"
#include "scene/FrameConstants.h"
#include "scene/RenderSettings.h"
#include "scene/SceneFrame.h"
#include "scene/SceneGraph.h"
#include "scene/SceneResources.h"

namespace {

constexpr float kDegrees = 3.14159265358979f / 180.0f;

void Set4(RenderContext* c, const ShaderParameterDescriptor& d, float x, float y, float z,
          float w) {
  const float v[4] = {x, y, z, w};
  c->SetShaderVec4(v, d);
}
void Set4(RenderContext* c, const ShaderParameterDescriptor& d, vec4 v) {
  Set4(c, d, v.x, v.y, v.z, v.w);
}
void Set3(RenderContext* c, const ShaderParameterDescriptor& d, vec3 v) {
  c->SetShaderVec3(v.x, v.y, v.z, d);
}
void Set2(RenderContext* c, const ShaderParameterDescriptor& d, vec2 v) {
  c->SetShaderVec2(v.x, v.y, d);
}

// Edges searched for the crossing: near to far first, then the near and far rectangles.
constexpr uint8_t kEdges[12][2] = {{4, 0}, {5, 1}, {6, 2}, {7, 3}, {4, 5}, {5, 7},
                                   {7, 6}, {6, 4}, {0, 1}, {1, 3}, {3, 2}, {2, 0}};

// Does not clamp t: PlanSurface passes depths below 0 as well. All four components are blended, so
// homogeneous points stay undivided.
vec4 Lerp(vec4 a, vec4 b, float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
          a.w + (b.w - a.w) * t};
}

}  // namespace

// Fills out in the order of kEdges. On false, out may be partly written and must not be read.
bool OceanSurface::CrossFrustum(const vec3 corners[8], float y, vec3 out[4]) {
  int found = 0;
  for (const auto& edge : kEdges) {
    // The search ends at the fourth point; later edges are not looked at.
    if (found >= 4) break;
    const vec3 a = corners[edge[0]], b = corners[edge[1]];
    const float dy = b.y - a.y;
    // An edge level with the plane has no single crossing, and dividing by its dy would fail.
    if (dy == 0.0f) continue;
    const float t = (y - a.y) / dy;
    // Crossings exactly at an edge's end do not count, and the negated test also drops NaN. For an
    // edge from y 10 to y -30 and a plane at 0, t is -10 / -40 = 0.25.
    if (!(t > 0.0f && t < 1.0f)) continue;
    out[found++] = a + (b - a) * t;
  }
  // The near-to-far edges alone decide most views; any other count is no crossing.
  if (found < 4) return false;
  return true;
}

OceanSurface::Plan OceanSurface::PlanSurface(const SceneView& cull, float seaLevel,
                                             const OceanInputs& ocean, const float rows[80]) {
  Plan plan;
  const float wave = ocean.waveHeight;
  const float weights =
      ocean.waveData[0].z + ocean.waveData[1].z + ocean.waveData[2].z + ocean.waveData[3].z;
  // The small addend keeps the division finite when all four weights are 0. A wave height of 4
  // with weights summing to 1.999 gives a scale of 2.
  plan.waveScale = wave / (weights + 0.001f);
  plan.inverseNormalIntensity =
      ocean.waveNormalIntensity != 0.0f && std::isfinite(ocean.waveNormalIntensity)
          ? 1.0f / ocean.waveNormalIntensity
          : 0.0f;
  // The scale and inverse intensity are already set here, so a plan that does not draw still
  // carries them.
  if (!ocean.enabled || !std::isfinite(seaLevel) || !std::isfinite(wave)) return plan;
  // The eye must clear the wave crests by more than the near plane: with sea 0, wave 2 and near
  // plane 0.1 it must be above 2.1. Written negated so that a NaN eye height is refused too.
  if (!(cull.eye.y > seaLevel + wave + cull.nearPlane)) return plan;
  const vec3* corners = cull.worldFrustum.corners;
  vec3 sea[4];
  if (!CrossFrustum(corners, seaLevel, sea)) return plan;

  // Widened by the waves: each corner takes the farthest of its three candidates.
  vec3 high[4], low[4];
  // Either of these may miss the frustum without stopping the draw; its points are then left out
  // of the widening.
  const bool hasHigh = CrossFrustum(corners, seaLevel + wave, high);
  const bool hasLow = CrossFrustum(corners, seaLevel - wave, low);
  vec3 centre{0.0f, 0.0f, 0.0f};
  for (const vec3& p : sea) centre = centre + p * 0.25f;
  vec3 widened[4];
  for (int i = 0; i < 4; ++i) {
    widened[i] = sea[i];
    // x and z are widened independently, so a corner can take x from one plane and z from another.
    // With centre x 0 and candidates 10 (sea), 8 (high) and 12 (low), 12 wins.
    for (int axis : {0, 2}) {
      float best = sea[i][axis];
      for (int k = 0; k < 2; ++k) {
        if (k == 0 && !hasHigh) continue;
        if (k == 1 && !hasLow) continue;
        const float v = (k == 0 ? high : low)[i][axis];
        if (std::fabs(v - centre[axis]) > std::fabs(best - centre[axis])) best = v;
      }
      widened[i][axis] = best;
    }
    widened[i].y = seaLevel;
  }

  // The screen rectangle they cover, clamped to the screen.
  float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
  for (const vec3& p : widened) {
    vec4 h;
    mat4::Transform(h, {p.x, p.y, p.z, 1.0f}, cull.worldToProject);
    // Keeps the division away from zero while leaving larger negative w values their sign.
    const float w = std::fabs(h.w) > 1e-6f ? h.w : 1e-6f;
    const float x = h.x / w, y = h.y / w;
    minX = std::fmin(minX, x), maxX = std::fmax(maxX, x);
    minY = std::fmin(minY, y), maxY = std::fmax(maxY, y);
  }
  auto clamp1 = [](float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); };
  minX = clamp1(minX), maxX = clamp1(maxX), minY = clamp1(minY), maxY = clamp1(maxY);
  mat4 projectToWorld;
  mat4::InverseOrIdentity(cull.worldToProject, projectToWorld);
  // Near edge at the bottom of the screen, far edge at the top.
  const float screen[4][2] = {{minX, minY}, {maxX, minY}, {minX, maxY}, {maxX, maxY}};
  for (int i = 0; i < 4; ++i) {
    vec4 a, b;
    mat4::Transform(a, {screen[i][0], screen[i][1], 0.0f, 1.0f}, projectToWorld);
    // The transform is linear, so a + d b is the unprojected screen point at depth d, and b is the
    // same for all four corners.
    mat4::Transform(b, {0.0f, 0.0f, 1.0f, 0.0f}, projectToWorld);
    // The depth whose point lies on the sea: (a + d b).y = sea (a + d b).w.
    const float denominator = b.y - seaLevel * b.w;
    // With sea 0, a.y 2 and b.y -4 the depth is -2 / -4 = 0.5. A zero denominator means no single
    // depth meets the plane, and depth 1 is used.
    float depth = denominator != 0.0f ? (seaLevel * a.w - a.y) / denominator : 1.0f;
    if (!std::isfinite(depth) || depth > 1.0f) depth = 1.0f;
    vec4 p = Lerp(a, a + b, depth);
    // Steps the depth back until w is no longer negative. The bound at -1 ends the loop even if w
    // never recovers, after about 200 steps from depth 1.
    while (p.w < 0.0f && depth > -1.0f) {
      depth -= 0.01f;
      p = Lerp(a, a + b, depth);
    }
    plan.corners[i] = p;
  }

  // The first row beyond the second attenuation distance, found by halving steps.
  const float limit = ocean.attenuationDistance.y;
  // Measures along the left side only, from corner 0 to corner 2. A w of 0 is a point at infinity
  // and counts as beyond the limit.
  auto farther = [&](int row) {
    const vec4 h = Lerp(plan.corners[0], plan.corners[2], rows[row]);
    if (h.w == 0.0f) return true;
    const vec3 p{h.x / h.w, h.y / h.w, h.z / h.w};
    return vec3::Distance(p, cull.eye) > limit;
  };
  // Relies on rows staying beyond the limit once one is. If that starts at row 50, the search
  // visits 40, 60, 50, 45, 47 and 48, giving split 49. The steps sum to 38, so row ends between 2
  // and 78 and the split between 3 and 79; the rows read stay inside the table.
  int row = 40;
  for (int step : {20, 10, 5, 2, 1}) row += farther(row) ? -step : step;
  plan.split = uint32_t(row + 1 > 79 ? 79 : row + 1);
  plan.draw = true;
  return plan;
}

bool OceanSurface::Draw(SceneFrame& frame, RenderContext* c, Plan* planOut) {
  SceneGraph* scene = SceneGraph::Get();
  const SceneResources* own = scene ? &scene->Resources() : nullptr;
  OceanInputs ocean = ReadOceanInputs(frame);
  if (ocean.enabled) {
    // Only a warning: PlanSurface turns a zero intensity into an inverse of 0 instead of dividing
    // by it.
    if (ocean.waveNormalIntensity == 0.0f)
      frame_constants::WarnDegenerate("OceanData", "WaveNormalIntensity", "is 0");
    struct Value {
      float* value;
      const char* attribute;
    };
    // Pointers into the local copy, so the loop below can replace values in place. This must
    // precede PlanSurface, which would refuse a non-finite wave height; replaced by 0, it yields a
    // flat sea.
    const Value values[] = {{&ocean.waveHeight, "WaveHeight"},
                            {&ocean.waveNormalIntensity, "WaveNormalIntensity"},
                            {&ocean.attenuationDistance.x, "AttenuationDistance"},
                            {&ocean.attenuationDistance.y, "AttenuationDistance"},
                            {&ocean.waveData[0].z, "WaveData0"},
                            {&ocean.waveData[1].z, "WaveData1"},
                            {&ocean.waveData[2].z, "WaveData2"},
                            {&ocean.waveData[3].z, "WaveData3"}};
    // A new record's values are 0: a value that is not finite goes back to that.
    for (const Value& v : values)
      if (!std::isfinite(*v.value)) {
        frame_constants::WarnDegenerate("OceanData", v.attribute, "is not finite");
        *v.value = 0.0f;
      }
  }
  const float rowsFallback[80] = {};
  const Plan plan = PlanSurface(frame.cullView, frame.viewOptions.seaLevel, ocean,
                                own ? own->oceanRows : rowsFallback);
  // Stored before the checks below, so the caller gets the plan even when nothing is drawn.
  if (planOut) *planOut = plan;
  if (!plan.draw || !own || !own->oceanGrid || !c) return false;

  static const char* const kCorners[4] = {"g_vOceanCorner0", "g_vOceanCorner1", "g_vOceanCorner2",
                                          "g_vOceanCorner3"};
  // The corners go out undivided, with their w.
  for (int i = 0; i < 4; ++i) Set4(c, *FindShaderParameter(kCorners[i]), plan.corners[i]);
  const vec4* w = ocean.waveData;
  // Directions are packed two waves to a vector; weights and speeds are regrouped with one
  // component per wave.
  Set4(c, SHADER_PARAMETER("g_vOceanWaveDir0"), w[0].x, w[0].y, w[1].x, w[1].y);
  Set4(c, SHADER_PARAMETER("g_vOceanWaveDir1"), w[2].x, w[2].y, w[3].x, w[3].y);
  Set4(c, SHADER_PARAMETER("g_vOceanWaveWeight"), w[0].z, w[1].z, w[2].z, w[3].z);
  Set4(c, SHADER_PARAMETER("g_vOceanWaveSpeed"), w[0].w, w[1].w, w[2].w, w[3].w);
  Set3(c, SHADER_PARAMETER("g_vOceanWaveCenter"), ocean.waveCenter);
  c->SetShaderFloat(SHADER_PARAMETER("g_fOceanWaveScale"), plan.waveScale);
  Set2(c, SHADER_PARAMETER("g_vOceanNormalMapIntensity"), ocean.normalMapIntensity);
  Set2(c, SHADER_PARAMETER("g_vOceanNormalMapTile"), ocean.normalMapTile);
  Set2(c, SHADER_PARAMETER("g_vOceanNormalMapScroll"), ocean.normalMapScroll);
  Set2(c, SHADER_PARAMETER("g_vOceanNormalMapTurbulenceRate"), ocean.normalMapTurbulenceRate);
  Set2(c, SHADER_PARAMETER("g_vOceanNormalMapTurbulenceIntensity"),
       ocean.normalMapTurbulenceIntensity);
  Set3(c, SHADER_PARAMETER("g_vOceanFoamIntensity"), ocean.foamIntensity);
  Set3(c, SHADER_PARAMETER("g_vOceanFoamTile"), ocean.foamTile);
  Set3(c, SHADER_PARAMETER("g_vOceanFoamScroll"), ocean.foamScroll);
  Set3(c, SHADER_PARAMETER("g_vOceanFoamTurbulenceRate"), ocean.foamTurbulenceRate);
  Set3(c, SHADER_PARAMETER("g_vOceanFoamTurbulenceIntensity"), ocean.foamTurbulenceIntensity);
  Set4(c, SHADER_PARAMETER("g_vOceanConstants"), ocean.waveHeight, plan.inverseNormalIntensity,
       ocean.parallaxIntensity, 0.0f);
  Set4(c, SHADER_PARAMETER("g_vOceanLightingConstants"), ocean.refractionIntensity,
       ocean.specularIntensity, ocean.fresnel, ocean.softScale);
  // The shader's distances are 5% shorter than the record's, while the split uses the full one:
  // for a y of 1000 the shader gets 950 and the split is measured at 1000. An angle of 60 degrees
  // becomes 0.5.
  Set4(c, SHADER_PARAMETER("g_vOceanAttenuationConstants"), 0.95f * ocean.attenuationDistance.x,
       0.95f * ocean.attenuationDistance.y, std::cos(ocean.attenuationAngle.x * kDegrees),
       std::cos(ocean.attenuationAngle.y * kDegrees));
  Set4(c, SHADER_PARAMETER("g_vOceanWaveConstants"), ocean.waveHeightModPower,
       ocean.waveHeightBoost, ocean.shoreFoamIntensity, ocean.macroFoamIntensity);
  Set4(c, SHADER_PARAMETER("g_vOceanSoftnessConstants"), ocean.shoreFoamSoftMult,
       ocean.leadingEdgeFoamSoftMult, ocean.transparencySoftMult, ocean.refractionSoftMult);
  Set3(c, SHADER_PARAMETER("g_vOceanDeepColor"), ocean.deepColor);
  Set3(c, SHADER_PARAMETER("g_vOceanShallowColor"), ocean.shallowColor);

  // This material belongs to the scene's resources and keeps these values after the draw, so each
  // draw writes them anew. Recompute comes after the changes.
  Material* material = own->oceanMaterial;
  if (material) {
    material->m_environmentMapIntensity = ocean.environmentMapIntensity;
    material->SetTexture(kMatTex_Normal1, ocean.normalMapTexture);
    material->SetTexture(kMatTex_Detail, ocean.depthTexture);
    material->SetTexture(kMatTex_Layer1, ocean.foamTexture);
    material->Recompute();
  }
  c->passMask = 0xFFFFFFFFu;
  // The grid draws through its own technique, past the material's lighting: the sky
  // cube it reflects and the lights it is lit by are bound here.
  const LightingEnvironment& light = c->lighting;
  const float intensity = ocean.environmentMapIntensity;
  // The reflection colour is scaled by the ocean's intensity and the sky light by its own; the
  // sun's specular colour is passed unscaled.
  Set3(c, SHADER_PARAMETER("g_vEnvironmentMapColor"),
       vec3{light.defaultCubeMapColor[0], light.defaultCubeMapColor[1],
            light.defaultCubeMapColor[2]} *
           intensity);
  Set3(c, SHADER_PARAMETER("g_vSkyLightDiffuseColor"),
       vec3{light.sky[0], light.sky[1], light.sky[2]} * light.skyIntensity);
  Set3(c, SHADER_PARAMETER("g_vSunLightSpecularColor"),
       vec3{light.sunSpecular[0], light.sunSpecular[1], light.sunSpecular[2]});
  c->SetShaderTexture(c->defaultCubeMap, SHADER_PARAMETER("g_samEnvironmentCubemap"));

  MeshDrawParams params;
  if (material) params.materials.Add(material);
  // Put back after the draws, so later meshes on this context do not inherit the ocean's shader.
  const ShaderNameRecord* savedOverride = c->overrideShader;
  const bool simple = frame.features.Get(FeatureSwitches::kSimpleOcean) != 0;
  // Split 49 starts the far range at index 23226 and leaves 14220 indices. Split 79 gives 37446,
  // the whole grid, so the far draw is skipped. All these values fit the 16-bit fields.
  const uint32_t first = plan.split * kIndicesPerRow;
  if (first < kIndexCount) {
    // The switch affects only the far rows; with it off, both ranges use the detailed technique.
    c->overrideShader = InternShaderName(simple ? "RenderOceanSimple" : "RenderOcean", true);
    params.firstIndex = uint16_t(first);
    params.indexCount = uint16_t(kIndexCount - first);
    c->DrawMesh(own->oceanGrid, params);
  }
  // Reuses params with its material; only the index range changes, ending where the far range
  // began so that no row is drawn twice.
  if (plan.split > 0) {
    c->overrideShader = InternShaderName("RenderOcean", true);
    params.firstIndex = 0;
    params.indexCount = uint16_t(first);
    c->DrawMesh(own->oceanGrid, params);
  }
  c->overrideShader = savedOverride;
  return true;
}
