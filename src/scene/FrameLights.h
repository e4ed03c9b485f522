#pragma once
// Frame lights: the copies of visible light components a frame carries to the
// render thread. The game side fills them (SceneFrame::AddLight) and fades them
// by distance and size (SceneFrame::PrepareSnapshots); the render thread gives
// each mesh snapshot up to four point lights and one projected light
// (AssignLocalLights, on the local-light tasks), sets their shader constants for
// its draw and draws every light once more as a deferred volume.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Box3.h"
#include "core/math/Frustum.h"
#include "core/math/Mat4.h"
#include "core/math/Vec.h"
#include "resources/RsHandle.h"

class CoLight;
class CoPointLight;
class CoProjectedLight;
class FixedQuadTree;
class Mesh;
class RenderContext;
class RenderSnapshot;
class SceneFrame;
struct SceneView;
struct ShaderNameRecord;

// What point and projected records share, first in both.
struct FrameLightHead {
  // Until a fade has measured the light.
  static constexpr float kUnmeasured = 3.4028235e38f;

  vec3 colour{1.0f, 1.0f, 1.0f};  // colour x tint
  float brightness = 0.0f;        // effective brightness, faded for point lights
  float specularIntensity = 0.0f;
  float shadowAttenuation = 0.0f;
  float lodScale = 1.0f;
  float viewDistance = kUnmeasured;
  int64_t distanceKey = -1;  // view distance x 16384, truncated
  uint8_t subtractive = 0;
  uint8_t staticOnly = 0;  // lights static meshes only, drawn in the static-only round
  Name entityName;         // the light entity's explicit name, empty otherwise
};

struct FramePointLight : FrameLightHead {
  vec3 innerColour{1.0f, 1.0f, 1.0f};
  float innerBrightness = 0.0f;
  float innerRadius = 0.0f;
  float outerRadius = 0.0f;
  float fresnel = 0.0f;
  vec3 position{0.0f, 0.0f, 0.0f};
  Box3 bounds{};  // position +- outer radius
  mat4 volumeMatrix = mat4::kIdentity;
  float fade = 1.0f;
};

struct FrameProjectedLight : FrameLightHead {
  float fade = 1.0f;
  // The component's projection block, copied as it stands.
  RsHandle texture = kRsNullHandle;
  vec3 projectionVector{0.0f, -1.0f, 0.0f};
  vec3 upVector{0.0f, 0.0f, -1.0f};
  float diameter = 1.0f;
  float farDistance = 1000.0f;
  float nearDistance = 1000.0f;
  float fadeInDistance = 1.0f;
  float fieldOfView = 0.0f;
  const ShaderNameRecord* shader = nullptr;
  vec3 position{0.0f, 0.0f, 0.0f};
  vec3 direction{0.0f, -1.0f, 0.0f};  // world projection direction
  mat4 textureMatrix = mat4::kIdentity;
  mat4 volumeMatrix = mat4::kIdentity;
  Frustum frustum{};
  Box3 frustumBounds{};
  vec3 worldUp{0.0f, 0.0f, -1.0f};
};

namespace FrameLight {
// Copies of the component as it was last updated (main thread).
void FillPoint(FramePointLight& record, const CoPointLight& light);
void FillProjected(FrameProjectedLight& record, const CoProjectedLight& light);
// Distance, key and fade against the view (sizes with the frame's cull view);
// false when the light has faded to nothing and leaves the frame.
bool FadePoint(FramePointLight& record, const SceneFrame& frame, const SceneView& view);
bool FadeProjected(const SceneView& view, FrameProjectedLight& record);
}  // namespace FrameLight

// Chooses the snapshot's local lights (up to four point lights nearest first by
// distance key, and one projected light) when it wants them; clears its
// lights-wanted bit either way and answers its has-lights bit. Reads only the
// light arrays and the grid, writes only the snapshot: any worker thread.
bool AssignLocalLights(RenderSnapshot& snapshot, const FramePointLight* points, uint32_t pointCount,
                       uint32_t projectedCount, const FrameProjectedLight* projected,
                       const FixedQuadTree* grid);

// Shader constants of up to four point lights (the list ends at a null or after
// four) and of the first projected light of a list; each answers how many it set.
// Render thread.
uint32_t SetPointLightConstants(RenderContext& context, const FramePointLight* const* list);
uint32_t SetProjectedLightConstants(RenderContext& context, const FrameProjectedLight* const* list);

// Deferred light volumes: the stencil mark, then the light, over the scene graph's
// unit sphere or cube volume mesh (nothing is drawn without one). Render thread.
void DrawDeferredPointLight(const FramePointLight& record, RenderContext& context,
                            const SceneFrame& frame, bool staticOnly, const Mesh* sphere);
void DrawDeferredProjectedLight(const FrameProjectedLight& record, RenderContext& context,
                                const SceneFrame& frame, bool staticOnly, const Mesh* cube);
