#pragma once
// Sun shadows: three cascades in one 1024 x 3072 atlas (tiles stacked, cascade 0
// at the bottom) plus a whole-range sun view for shadow occluders. The main thread
// sets the cascades up while it builds a frame; the render thread hands the casters
// to the terrain's shadow tiles, draws them into the atlas and turns the cascades
// and the screen depth into the screen-space shadow overlay.
#include <cstdint>

#include "core/math/Frustum.h"
#include "core/math/Mat4.h"
#include "core/math/Vec.h"

class GraphicsManager;
class MeshSnapshot;
class RenderContext;
class RenderTargetSet;
class SceneFrame;
class Texture;
class TextureList;
struct EnvironmentBlock;
struct PerfSettings;
struct SceneView;
struct ViewOptions;

// Cascade i covers [s x near_i, s x far_i] in world units, s the shadow scale.
inline constexpr float kShadowCascadeNear[3] = {0.0f, 14.0f, 33.6f};
inline constexpr float kShadowCascadeFar[3] = {14.0f, 33.6f, 126.0f};
// Terrain detail each cascade draws its tiles with.
inline constexpr float kShadowCascadeDetail[3] = {1.0f, 0.9f, 0.65f};
// The size key a terrain shadow tile must reach to be drawn in a cascade.
inline constexpr int64_t kShadowCascadeMinTileKey[3] = {409, 360, 262};
inline constexpr uint32_t kShadowTileSize = 1024;
inline constexpr uint32_t kShadowAtlasHeight = 3 * kShadowTileSize;

// The frame's feature switches the shadow code reads.
namespace shadow_switch {
inline constexpr int kTerrainShadows = 72;
inline constexpr int kShadows = 73;
inline constexpr int kStable = 76;
inline constexpr int kSimpleOverlay = 77;
inline constexpr int kExponential = 78;
inline constexpr int kWide = 79;
inline constexpr int kAmbientOcclusion = 80;
}  // namespace shadow_switch

struct ShadowCascadeRecord {
  float nearDistance = 0.0f;  // the view distances the cascade covers
  float farDistance = 0.0f;
  mat4 viewProjection = mat4::kIdentity;
  Frustum frustum{};
  float depth = 1.0f;
  float invMinExtent = 1.0f;  // 1 / min(width, height)
  vec3 lightPosition{0.0f, 0.0f, 0.0f};
  // Culling planes, outside positive (clip planes are their negation): the shadow
  // volume of the view slice seen along the shadow direction, then the cascade
  // frustum's planes in the slots left free.
  Plane planes[6]{};
  uint32_t planeCount = 0;
  mat4 viewToShadowTexture = mat4::kIdentity;  // written by the shadow pass
  uint32_t drawnTiles = 0;                     // written by the shadow pass
};

// What a frame carries of its shadows.
struct ShadowCascadeSet {
  ShadowCascadeRecord cascades[3];
  ShadowCascadeRecord wholeRange;
  float scale = 1.0f;
  // False until the cascades are set up, and for a frame whose scale leaves no
  // range (0 or not finite): such a frame draws no shadows.
  bool valid = false;
  // The climate's time of day is paused: the cascades snap to texels.
  bool timeOfDayPaused = false;
};

// s = min(config scale, script scale, performance scale).
float ShadowScale(const ViewOptions& options, const PerfSettings& perf);
// The up vector of the sun's view: y, or z when the sun is near the vertical.
vec3 ShadowUpVector(vec3 direction);

// The smallest sphere (ten halving rounds along the axis) around a frustum slice's
// corners (0-3 far, 4-7 near).
void ShadowSliceSphere(const vec3 corners[8], vec3& centre, float& radius);

// Main thread, from frame building: nothing when the view's field of view is 0.
void SetupShadowCascades(SceneFrame& frame, const SceneView& view);
void SetupShadowCascade(SceneFrame& frame, float nearDistance, float farDistance,
                        const SceneView& view, ShadowCascadeRecord& record);

// The cascade constants for scale s: near ends, far ends and the fade of the last
// cascade over its second half (x, y). False, with nothing written, when s leaves
// no range.
bool ShadowCascadeConstants(float s, float nearDist[4], float farDist[4], float fade[4]);

// The shadow atlas, its depth buffer, the rotation texture of ambient occlusion and
// the two occlusion targets, wherever they were made: the shadow passes draw with
// whatever this points at.
struct ShadowResources {
  Texture* atlas = nullptr;
  Texture* atlasDepth = nullptr;
  Texture* rotation = nullptr;
  Texture* occlusion[2] = {};
  uint32_t occlusionTurn = 0;  // flips every frame that draws occlusion
  // 1 picks the plain overlay while the view's second flag is clear.
  uint32_t overlayMode = 0;
};
// Makes the atlas (R32F) and its depth (D24S8) in `list`; false when refused.
bool CreateShadowAtlas(TextureList* list, ShadowResources& out);
void ReleaseShadowAtlas(GraphicsManager* graphics, ShadowResources& resources);
// The two screen-sized occlusion targets (made again with the screen targets); false
// when refused or for a zero size.
bool CreateOcclusionTargets(TextureList* list, uint32_t width, uint32_t height,
                            ShadowResources& out);
void ReleaseOcclusionTargets(GraphicsManager* graphics, ShadowResources& resources);

// Render thread, from the frame's lighting preparation: every caster of the frame's
// mesh lists to the terrain's shadow tiles (the stand-in tile), when shadows are on
// and the view has a field of view.
void AssignShadowCasters(const SceneView& view, SceneFrame& frame);
void SetShadowCascadeConstants(RenderContext& rc, const SceneFrame& frame);
// Draws the frame's shadow tiles into the three atlas tiles.
// One caster's depth through the context's technique, or, skinned, through the
// skinned caster pass with the bones it is drawn with; false when nothing is drawn
// (no mesh, or a skinned one without this frame's bones).
bool DrawShadowCaster(RenderContext& rc, MeshSnapshot& snapshot);
void RenderShadowMaps(SceneFrame& frame, RenderContext& rc, const ShadowResources& resources);
// Binds the overlay and the atlas for receivers, or the default texture when off.
void SetShadowReceiving(RenderContext& rc, bool on, const ShadowResources& resources,
                        const RenderTargetSet* targets);
// The environment's four occlusion values (sample radius, sample depth, cutoff and its
// slope with distance), or, when one is not finite, a radius or depth is not above 0
// or a cutoff is negative, the defaults, with one warning.
struct OcclusionValues {
  float radius, depth, cutoff, cutoffSlope;
};
OcclusionValues CheckedOcclusionValues(const EnvironmentBlock& env);
// After the depth pass: ambient occlusion (or white), then the cascades' shadows
// into the render target set's shadow overlay.
void RenderShadowOverlay(RenderContext& rc, SceneFrame& frame, ShadowResources& resources,
                         RenderTargetSet& targets);
// The shadows part alone: the stencil of what the cascades reach, then the overlay
// pass over the marked pixels (shadow switch on and cascades set up), the stencil
// cleared after.
void DrawShadowOverlay(RenderContext& rc, SceneFrame& frame, ShadowResources& resources,
                       RenderTargetSet& targets);
