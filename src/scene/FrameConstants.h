#pragma once
// The per-frame shader constants the render thread loads before any scene pass:
// camera, player, sun and sky, tone mapping and colour grading, fog, terrain
// lighting and projection helpers, and the blend of the time of day's environment
// lights. The values are worked out here from the frame's copies (so tests can
// read them without a shader declaring them); SceneFrame's Set...Constants store
// them in the render context. Degenerate settings give finite constants (zero or
// the record's default) and one warning naming the record and attribute.
#include <cstdint>

#include "core/math/Mat4.h"
#include "core/math/Vec.h"

struct EnvironmentBlock;
struct FogSettings;
struct LensSettings;
struct PostSettings;

namespace frame_constants {

struct Post {
  float expOverWhitePoint;
  float bloomCutoff;
  float bloomStrength;
  vec4 bloomColor;
  float directToBloomStrength;
  vec4 colorControls;
  vec3 colorScale;
  vec3 colorBalance;
  mat4 colorMatrix;
  vec2 colorControlsRange;
  vec3 filmic1, filmic2;
  vec2 filmic3;
  vec2 radialBlur;
  vec2 noiseTiling;
  vec4 fxaaRcpFrameOpt, fxaaRcpFrameOpt2, fxaa360RcpFrameOpt2;
};

// E the view's exposure, v the screen fade level (0 scene, 1 black), W x H the back buffer.
Post ComputePost(const PostSettings& post, float exposure, float fadeLevel, bool fadeToBlack,
                 float width, float height);

struct Fog {
  vec3 color;       // the render context's fog colour
  vec3 range;       // start, end, density (0 with fog off)
  vec3 heightFade;  // start, end, least density
};
Fog ComputeFog(const FogSettings& fog, float lightMultiplier, bool fogOn);

// The sun angle across the sky folded into 5..175 degrees.
float TerrainSunAngle(float sunAngle);
// The terrain lighting basis weights of a folded angle, unit length.
vec4 TerrainBasis(float theta);
// Added to every sun angle (a process-wide tuning value; 0 unless changed).
extern float g_sunAngleOffset;

// Which of four weighted maps to use as it is: the first above 0.99999, else -1 (blend).
int SingleMap(const float weights[4]);

// Non-finite lens values back to the record's defaults (named once each).
void SanitizeLens(LensSettings& lens);

// Names a degenerate attribute of a record once (a warning on "Render"); later
// calls for it stay quiet.
void WarnDegenerate(const char* record, const char* attribute, const char* what);

// Forgets which attributes were named (tests).
void ResetWarnings();

}  // namespace frame_constants
