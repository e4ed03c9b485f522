#pragma once
// The open sea: a horizontal plane at the frame's sea level drawn as one
// screen-filling quad of the scene graph's 80 x 80 ocean grid, bounded by where the
// view frustum meets the sea (widened by the wave height); near rows use the
// detailed technique and far rows the simple one. Render thread.
#include <cstdint>

#include "core/math/Vec.h"

class RenderContext;
class SceneFrame;
struct SceneView;

// The frame's ocean record as the draw reads it (the level's record names its
// textures by the level's type, so it is copied out where that type is known).
struct OceanInputs {
  bool enabled = false;
  float height = 0.0f;
  float waveHeight = 0.0f;
  float waveNormalIntensity = 0.0f;
  vec4 waveData[4] = {};
  vec3 waveCenter{0.0f, 0.0f, 0.0f};
  float environmentMapIntensity = 0.0f;
  float refractionIntensity = 0.0f, specularIntensity = 0.0f, fresnel = 0.0f, softScale = 0.0f;
  uint32_t normalMapTexture = 0, foamTexture = 0, depthTexture = 0;
  vec2 normalMapIntensity{0, 0}, normalMapTile{0, 0}, normalMapScroll{0, 0},
      normalMapTurbulenceRate{0, 0}, normalMapTurbulenceIntensity{0, 0};
  vec3 foamIntensity{0, 0, 0}, foamTile{0, 0, 0}, foamScroll{0, 0, 0}, foamTurbulenceRate{0, 0, 0},
      foamTurbulenceIntensity{0, 0, 0};
  float parallaxIntensity = 0.0f;
  vec2 attenuationDistance{0, 0}, attenuationAngle{0, 0};
  float shoreFoamSoftMult = 0.0f, leadingEdgeFoamSoftMult = 0.0f, transparencySoftMult = 0.0f,
        refractionSoftMult = 0.0f;
  float waveHeightModPower = 0.0f, waveHeightBoost = 0.0f, shoreFoamIntensity = 0.0f,
        macroFoamIntensity = 0.0f;
  vec3 deepColor{0, 0, 0}, shallowColor{0, 0, 0};
};

// The frame's ocean copy, disabled when the frame carries none.
OceanInputs ReadOceanInputs(const SceneFrame& frame);

class OceanSurface {
 public:
  static constexpr uint32_t kIndicesPerRow = 474;
  static constexpr uint32_t kIndexCount = 37446;

  // What a frame's sea came to.
  struct Plan {
    bool draw = false;
    vec4 corners[4] =
        {};  // homogeneous points on the sea: near left, near right, far left, far right
    uint32_t split = 0;  // the first row drawn with the simple technique
    float waveScale = 0.0f;
    float inverseNormalIntensity = 0.0f;
  };

  // The frustum's crossing of the plane at height y: true with exactly four points.
  static bool CrossFrustum(const vec3 corners[8], float y, vec3 out[4]);
  // The corners, the split row and the wave scale of a frame's sea, or no draw.
  static Plan PlanSurface(const SceneView& cull, float seaLevel, const OceanInputs& ocean,
                          const float rows[80]);
  // Sets the constants and draws the grid; false when the frame has no sea to draw.
  static bool Draw(SceneFrame& frame, RenderContext* context, Plan* planOut = nullptr);
};
