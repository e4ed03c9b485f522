/*
 * Fits three shadow cascades to slices of the camera's view, draws the casters' depth into one
 * atlas of three stacked tiles, and turns that atlas into a screen-sized overlay.
 * SetupShadowCascades writes the matrices and planes into the frame and AssignShadowCasters
 * gathers the casters into a tile; RenderShadowMaps needs both, and RenderShadowOverlay then reads
 * the filled atlas. The frame's `shadows.valid` flag joins the steps: while it is false, neither
 * the maps nor the cascade part of the overlay is drawn. Matrices act on row vectors, so a product
 * applies its left factor first.
 */
#include "scene/ShadowCascades.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "core/Log.h"
#include "core/math/Box3.h"
#include "core/math/Sphere.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Mesh.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"
#include "gfx/ShaderParameters.h"
#include "gfx/Texture.h"
#include "gfx/TextureFormat.h"
#include "scene/FrameSkinning.h"
#include "scene/MeshSnapshot.h"
#include "scene/PostProcess.h"
#include "scene/RenderSettings.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneFrame.h"
#include "world/stubs/TerrainShadowTiles.h"

namespace {

// The count must be above zero, since the sum is divided by it.
vec3 Mean(const vec3* points, int count) {
  vec3 sum{0.0f, 0.0f, 0.0f};
  for (int i = 0; i < count; ++i) sum += points[i];
  return sum * (1.0f / float(count));
}

// The distance to the farthest corner is the least radius with which a sphere about this centre
// holds the whole slice.
float SliceRadius(const vec3 corners[8], vec3 centre) {
  float r = 0.0f;
  for (int i = 0; i < 8; ++i) r = std::max(r, vec3::Distance(centre, corners[i]));
  return r;
}

vec3 ShadowDirection(const SceneFrame& frame) {
  vec3 d;
  vec3::GetNormalizedSafe(frame.environment.shadowDirection, d);
  // A normalised vector has length 1, so anything under 0.5 means the environment gave no usable
  // direction. The light then shines straight down, and the look-at matrices still get a real
  // axis.
  if (vec3::LengthSq(d) < 0.5f) d = {0.0f, -1.0f, 0.0f};
  return d;
}

mat4 Orthographic(float width, float height, float depth) {
  mat4 p = mat4::kZero;
  p.m[0][0] = 2.0f / width;
  p.m[1][1] = 2.0f / height;
  // The view looks along negative z, so the factor is negative: with a depth of 200, z = -200
  // becomes 1 and z = 0 stays 0. The limit keeps the factor from fading towards zero at depths
  // above 100000.
  p.m[2][2] = std::min(1.0f / -depth, -0.00001f);
  p.m[3][3] = 1.0f;
  return p;
}

// Clip space to the atlas: the texture bias (rows run down from the top) and the
// cascade's tile, cascade 0 at the bottom.
mat4 ClipToAtlasTile(int cascade) {
  // For cascade 0, clip y = 1 becomes 0 through the bias and then 2/3 through the tile, while y =
  // -1 becomes 1: the bottom third of the atlas. RenderShadowMaps works out the same placing in
  // pixels as `top`, so the two must change together.
  mat4 bias = mat4::kIdentity;
  bias.m[0][0] = 0.5f;
  bias.m[1][1] = -0.5f;
  bias.m[3][0] = 0.5f;
  bias.m[3][1] = 0.5f;
  mat4 tile = mat4::kIdentity;
  tile.m[1][1] = float(kShadowTileSize) / float(kShadowAtlasHeight);
  tile.m[3][1] = float(2 - cascade) / 3.0f;
  return bias * tile;
}

bool FrameUsesExponentialOverlay(const SceneFrame& frame, uint32_t overlayMode) {
  // The simple overlay rules out both the exponential and the wide form. RenderShadowMaps asks
  // this for its depth bias and DrawShadowOverlay for its technique, so the two agree within a
  // frame.
  const bool simple = !frame.renderView.flags[1] && overlayMode == 1 &&
                      !frame.features.Get(shadow_switch::kSimpleOverlay);
  return !simple && frame.features.Get(shadow_switch::kExponential);
}

bool FrameUsesWideOverlay(const SceneFrame& frame, uint32_t overlayMode) {
  // The same test as for the exponential form. The two answers are otherwise independent, which
  // gives the four techniques DrawShadowOverlay picks from.
  const bool simple = !frame.renderView.flags[1] && overlayMode == 1 &&
                      !frame.features.Get(shadow_switch::kSimpleOverlay);
  return !simple && frame.features.Get(shadow_switch::kWide);
}

void DrawShadowTile(RenderContext& rc, const TerrainShadowTile& tile,
                    const ShadowCascadeRecord& cascade) {
  for (uint32_t i = 0; i < tile.casterCount; ++i) {
    const ShadowCasterRecord* caster = tile.casters[i];
    if (!caster || !caster->snapshot) continue;
    // The caster's sphere swept along the shadow to its end point.
    const vec3 mid = (caster->centre + caster->end) * 0.5f;
    // The sphere covers the caster and its whole shadow path, so a caster outside the view whose
    // shadow falls into it is still drawn. With the centre at height 10, the end at 0 and a radius
    // of 2, the sphere sits at 5 with radius 7.
    const float radius = caster->radius + vec3::Distance(caster->centre, caster->end) * 0.5f;
    if (!Frustum::TestSphere(cascade.planes, mid, radius)) continue;
    DrawShadowCaster(rc, *caster->snapshot);
  }
}

}  // namespace

// Its world matrix goes to camera world in the draw. A skinned caster casts the
// pose it is drawn in, not its modelled one.
bool DrawShadowCaster(RenderContext& rc, MeshSnapshot& snapshot) {
  const Mesh* mesh = snapshot.mesh.Get();
  if (!mesh) return false;
  MeshDrawParams params;
  // The draw takes the matrix to camera world itself.
  const mat4& model = snapshot.worldMatrix;
  // The same matrix serves as the current and the previous one, so the draw sees no movement.
  std::copy(&model.m[0][0], &model.m[0][0] + 16, params.model);
  std::copy(&model.m[0][0], &model.m[0][0] + 16, params.previousModel);
  for (Material* material : snapshot.materials) params.materials.Add(material);
  const SkinningResult* skin = snapshot.Skinning();
  // A bone value of zero or more marks the mesh as skinned; a negative one means it is drawn
  // rigid.
  const bool skinned = mesh->endValues[1] >= 0;
  // Without this frame's bones its pose is unknown: as in the scene, it is not drawn.
  if (skinned && (!skin || !skin->matrices || !skin->count)) return false;
  // Whatever override the caller set is kept for rigid meshes and put back after the draw. Without
  // that, the next rigid caster in the tile would be drawn with the skinned shader.
  const ShaderNameRecord* rigid = rc.overrideShader;
  if (skinned) {
    params.palette = params.previousPalette = skin->matrices;
    params.paletteSize = skin->count;
    static const ShaderNameRecord* const skinnedCast =
        InternShaderName("RenderShadowCastSkinned", true);
    rc.overrideShader = skinnedCast;
  }
  rc.DrawMeshDepth(mesh, params);
  rc.overrideShader = rigid;
  return true;
}

float ShadowScale(const ViewOptions& options, const PerfSettings& perf) {
  // The lowest scale wins: 1 from the configuration, 2 from a script and 0.5 from the performance
  // settings give 0.5. A zero in one of them switches the cascades off.
  return std::min({options.configShadowRangeScale, options.shadowScale, perf.m_shadowRangeScale});
}

vec3 ShadowUpVector(vec3 direction) {
  // The up vector must not run along the view direction, or the look-at matrix has no sideways
  // axis. Within about 8 degrees of the vertical, z takes the place of y.
  return std::fabs(direction.y) > 0.99f ? vec3{0.0f, 0.0f, 1.0f} : vec3{0.0f, 1.0f, 0.0f};
}

void ShadowSliceSphere(const vec3 corners[8], vec3& centre, float& radius) {
  // The last four corners are the near face and the first four the far face, the order this
  // function expects from its caller.
  const vec3 nearCentre = Mean(corners + 4, 4);
  const vec3 farCentre = Mean(corners, 4);
  // The search runs along the line between the face centres, starting a quarter of the way from
  // the near one. On a line of length 8 it starts at 2 and first tries 1 and 3, then half a unit
  // to each side of the best, and so on.
  vec3 best = nearCentre + (farCentre - nearCentre) * 0.25f;
  float bestRadius = SliceRadius(corners, best);
  vec3 step = nearCentre - best;
  for (int round = 0; round < 10; ++round) {
    step *= 0.5f;
    const vec3 tries[2] = {best + step, best - step};
    // The present centre stays in the contest, so a round in which neither try is better changes
    // nothing and the radius never grows. Since the radius is measured from the chosen centre, the
    // sphere holds all eight corners wherever the search ends.
    vec3 next = best;
    float nextRadius = bestRadius;
    for (const vec3& candidate : tries) {
      const float r = SliceRadius(corners, candidate);
      if (r < nextRadius) {
        next = candidate;
        nextRadius = r;
      }
    }
    best = next;
    bestRadius = nextRadius;
  }
  centre = best;
  radius = bestRadius;
}

void SetupShadowCascade(SceneFrame& frame, float nearDistance, float farDistance,
                        const SceneView& view, ShadowCascadeRecord& record) {
  // The slice is given as an offset behind the near plane and a length: with a near plane of 0.5
  // and a near distance of 10 it starts at 9.5. The limits handle a near distance in front of the
  // plane and a range that is empty or reversed.
  const float start = std::max(nearDistance - view.nearPlane, 0.0f);
  const float length = std::max(farDistance - nearDistance, 1.0f);
  Frustum slice;
  // This world-space slice also serves the silhouette planes at the end, so it is needed in the
  // stable case too.
  Frustum::Slice(view.worldFrustum, slice, start, length);
  const vec3 d = ShadowDirection(frame);
  const vec3 up = ShadowUpVector(d);
  const bool stable = frame.features.Get(shadow_switch::kStable) || frame.shadows.timeOfDayPaused;

  vec3 centre;
  float width, height, depth;
  if (stable) {
    // A sphere keeps its size however the camera turns, so the texels keep theirs.
    Frustum cameraSlice;
    // The slice is taken in view space, where turning or moving the camera does not change it.
    // Only the finished centre is then carried into the world.
    Frustum::Slice(view.viewFrustum, cameraSlice, start, length);
    vec3 local;
    float radius;
    ShadowSliceSphere(cameraSlice.corners, local, radius);
    mat4::TransformPoint(centre, local, view.viewToWorld);
    width = height = depth = 2.0f * radius;
  } else {
    centre = Mean(slice.corners, 8);
    mat4 lightView, lightToWorld;
    // This first light view only serves to measure the slice. Its origin does not matter, because
    // the centre of the measured box is taken back to world space below.
    mat4::MakeLookAt(centre, centre + d, up, lightView);
    Box3 bounds;
    vec3 local[8];
    for (int i = 0; i < 8; ++i) mat4::TransformPoint(local[i], slice.corners[i], lightView);
    Box3::FromCorners(local, bounds);
    // The lower limits keep a flat slice from causing a division by zero in the projection and in
    // the stored inverse extent.
    width = std::max(bounds.max.x - bounds.min.x, 0.001f);
    height = std::max(bounds.max.y - bounds.min.y, 0.001f);
    depth = std::max(bounds.max.z - bounds.min.z, 0.001f);
    mat4::InverseRigid(lightToWorld, lightView);
    mat4::TransformPoint(centre, (bounds.min + bounds.max) * 0.5f, lightToWorld);
  }

  // Half the depth back along the light puts the centre at the middle of the depth range: with a
  // depth of 100 the light stands 50 before the centre, and the box runs from 0 to 1.
  const vec3 lightPosition = centre - d * (depth * 0.5f);
  mat4 lightView;
  mat4::MakeLookAt(lightPosition, lightPosition + d, up, lightView);
  mat4 viewProjection = lightView * Orthographic(width, height, depth);
  if (stable) {
    // The world origin lands on a texel corner: 1/512 of clip space is one texel.
    const float x = viewProjection.m[3][0], y = viewProjection.m[3][1];
    // An x of 0.301 is 154.1 texels, which rounds to 154, so the matrix moves by about -0.0002.
    // Without this, shadow edges would crawl as the camera moves. The fitted case gains nothing
    // from it, since its texel size changes with the view.
    viewProjection.m[3][0] += std::floor(x * 512.0f + 0.5f) / 512.0f - x;
    viewProjection.m[3][1] += std::floor(y * 512.0f + 0.5f) / 512.0f - y;
  }

  record.nearDistance = nearDistance;
  record.farDistance = farDistance;
  record.viewProjection = viewProjection;
  mat4 clipToWorld;
  // The inverse takes the clip box back to the world, and the planes built from it are what
  // RenderShadowMaps tests whole tiles against.
  mat4::InverseOrIdentity(viewProjection, clipToWorld);
  Frustum::FromMatrix(clipToWorld, record.frustum);
  record.depth = depth;
  record.invMinExtent = 1.0f / std::min(width, height);
  record.lightPosition = lightPosition;
  Plane volume[Frustum::kMaxSilhouettePlanes];
  // These planes bound the slice swept along the light, and DrawShadowTile tests single casters
  // against them. The record has room for six, and slots left over take the cascade box's planes,
  // so a test that reads six finds no unset one.
  const int count = std::min(Frustum::GetSilhouettePlanes(slice, volume, d), 6);
  record.planeCount = uint32_t(count);
  for (int i = 0; i < 6; ++i) record.planes[i] = i < count ? volume[i] : record.frustum.planes[i];
}

void SetupShadowCascades(SceneFrame& frame, const SceneView& view) {
  ShadowCascadeSet& set = frame.shadows;
  // A frame made again keeps no cascades of its last use.
  set.valid = false;
  // A view without a field of view has no slices to fit. The set stays invalid, and the
  // whole-range record is not rebuilt either.
  if (view.fieldOfView == 0.0f) return;
  const float s = ShadowScale(frame.viewOptions, frame.perf);
  set.scale = s;
  set.valid = s > 0.0f && std::isfinite(s);
  if (set.valid) {
    for (int i = 0; i < 3; ++i) {
      // A small scale can put the cascade's start in front of the camera's near plane, where
      // nothing is visible, so the start is moved up to the plane.
      const float nearDistance = std::max(view.nearPlane, s * kShadowCascadeNear[i]);
      SetupShadowCascade(frame, nearDistance, s * kShadowCascadeFar[i], view, set.cascades[i]);
    }
  }
  // The whole range ignores the scale and is built even when the three cascades are not valid.
  SetupShadowCascade(frame, 0.0f, kShadowCascadeFar[2], view, set.wholeRange);
  // Only the stored position moves 1000 units towards the light; the matrix and the planes were
  // made before this and stay as they are.
  set.wholeRange.lightPosition += ShadowDirection(frame) * -1000.0f;
}

bool ShadowCascadeConstants(float s, float nearDist[4], float farDist[4], float fade[4]) {
  // Written as a negated comparison so that NaN is refused too. On false the output arrays are
  // left untouched.
  if (!(s > 0.0f) || !std::isfinite(s)) return false;
  const float h = s * (kShadowCascadeFar[2] - kShadowCascadeNear[2]) * 0.5f;
  for (int i = 0; i < 3; ++i) {
    nearDist[i] = s * kShadowCascadeNear[i];
    farDist[i] = s * kShadowCascadeFar[i];
  }
  nearDist[3] = farDist[3] = 0.0f;
  // h is half the scaled length of the last cascade, and z * fade[0] - fade[1] runs from 0 at its
  // middle to 1 at its far end. If it ran from 40 to 120, h would be 40 and the pair 0.025 and 2,
  // which gives 0 at z = 80 and 1 at z = 120.
  fade[0] = 1.0f / h;
  fade[1] = (s * kShadowCascadeFar[2] - h) / h;
  fade[2] = fade[3] = 0.0f;
  return true;
}

bool CreateShadowAtlas(TextureList* list, ShadowResources& out) {
  if (!list) return false;
  out.atlas =
      list->Create(kTEXFMT_R32F, kShadowTileSize, kShadowAtlasHeight, 1, kTEXFLAG_RenderTarget);
  out.atlasDepth = list->CreateDepthStencil(kShadowTileSize, kShadowAtlasHeight,
                                            kTEXFLAG_RenderTarget | kTEXFLAG_DepthUsage);
  // If just one of the two textures was made, the result is false but that texture stays in `out`,
  // where ReleaseShadowAtlas can reach it.
  return out.atlas && out.atlasDepth;
}

void ReleaseShadowAtlas(GraphicsManager* graphics, ShadowResources& resources) {
  if (!graphics) return;
  graphics->ReleaseTexture(resources.atlas);
  graphics->ReleaseTexture(resources.atlasDepth);
}

bool CreateOcclusionTargets(TextureList* list, uint32_t width, uint32_t height,
                            ShadowResources& out) {
  if (!list || !width || !height) return false;
  // Two equal targets are needed because the occlusion passes read one while they write the other.
  for (Texture*& target : out.occlusion)
    target = list->Create(kTEXFMT_8888, width, height, 1, kTEXFLAG_RenderTarget);
  out.occlusionTurn = 0;
  return out.occlusion[0] && out.occlusion[1];
}

void ReleaseOcclusionTargets(GraphicsManager* graphics, ShadowResources& resources) {
  if (!graphics) return;
  for (Texture*& target : resources.occlusion) graphics->ReleaseTexture(target);
}

void AssignShadowCasters(const SceneView& view, SceneFrame& frame) {
  if (!frame.features.Get(shadow_switch::kShadows) || view.fieldOfView == 0.0f) return;
  // The casters are counted first so that the pointer array can be taken from the frame in one
  // piece. The filling loop below must walk the same lists with the same test, or it would write
  // past the end.
  uint32_t count = 0;
  for (const Array<RenderSnapshot*>* list :
       {&frame.dynamicMeshSnapshots, &frame.staticMeshSnapshots})
    for (RenderSnapshot* s : *list) count += static_cast<MeshSnapshot*>(s)->shadowCaster != nullptr;
  if (count == 0) return;
  void* block = frame.Allocate(sizeof(TerrainShadowTile));
  auto** casters = static_cast<ShadowCasterRecord**>(frame.Allocate(count * sizeof(void*)));
  // When the frame has no room left, no tile is added and these casters throw no shadow in this
  // frame.
  if (!block || !casters) return;
  AnnounceTerrainShadowTileStandIn();
  // The tile is built in the frame's memory, so it must not be deleted.
  TerrainShadowTile* tile = new (block) TerrainShadowTile;
  tile->casters = casters;
  bool first = true;
  for (const Array<RenderSnapshot*>* list :
       {&frame.dynamicMeshSnapshots, &frame.staticMeshSnapshots})
    for (RenderSnapshot* s : *list) {
      ShadowCasterRecord* caster = static_cast<MeshSnapshot*>(s)->shadowCaster;
      if (!caster) continue;
      casters[tile->casterCount++] = caster;
      const vec3 r{caster->radius, caster->radius, caster->radius};
      for (const vec3& p : {caster->centre, caster->end}) {
        // The first point replaces the bounds, so whatever they held before cannot stretch the
        // box. A caster at height 10 with its end at 0 and a radius of 2 covers the heights from
        // -2 to 12.
        if (first) tile->bounds = {p - r, p + r};
        first = false;
        Box3::AddPoint(tile->bounds, p - r);
        Box3::AddPoint(tile->bounds, p + r);
      }
    }
  frame.shadowTiles.Add(tile);
}

void SetShadowCascadeConstants(RenderContext& rc, const SceneFrame& frame) {
  float nearDist[4], farDist[4], fade[4];
  // A refused scale leaves the shader's earlier values in place.
  if (!ShadowCascadeConstants(frame.shadows.scale, nearDist, farDist, fade)) return;
  rc.SetShaderVec4(nearDist, SHADER_PARAMETER("g_vShadowNearDist"));
  rc.SetShaderVec4(farDist, SHADER_PARAMETER("g_vShadowFarDist"));
  rc.SetShaderVec4(fade, SHADER_PARAMETER("g_vShadowFade"));
}

void RenderShadowMaps(SceneFrame& frame, RenderContext& rc, const ShadowResources& resources) {
  ShadowCascadeSet& set = frame.shadows;
  // A scale of 0 leaves the cascades no range: that frame has no shadows.
  if (!set.valid || !resources.atlas) return;
  pgpu::Device* device = rc.cache->device;
  const SceneView& view = frame.renderView;
  const float s = set.scale;
  // Both values are put back at the end, as is the cast flag. The early return stands above this
  // line, and a cascade that fails is skipped with `continue`, so no path leaves the context in
  // shadow mode.
  const uint8_t savedPass = rc.shadowPass, savedFlag = rc.shadowFlag;
  rc.shadowPass = 1;
  rc.shadowFlag = 1;
  rc.SetShaderBoolCached(true, SHADER_PARAMETER("g_bShadowCast"));

  static const ShaderParameterDescriptor* const kTextures[3] = {
      &ShaderParam("g_mViewToShadowTexture0"), &ShaderParam("g_mViewToShadowTexture1"),
      &ShaderParam("g_mViewToShadowTexture2")};
  for (int i = 0; i < 3; ++i) {
    ShadowCascadeRecord& cascade = set.cascades[i];
    // View space goes to the world, to the light's clip space and then to the cascade's tile. All
    // three matrices are set before the first cascade is drawn.
    cascade.viewToShadowTexture = view.viewToWorld * cascade.viewProjection * ClipToAtlasTile(i);
    rc.SetShaderMatrix(*kTextures[i], &cascade.viewToShadowTexture.m[0][0]);
  }
  const vec3 d = ShadowDirection(frame);
  rc.SetShaderVec3(d.x, d.y, d.z, SHADER_PARAMETER("g_vShadowDirection"));
  rc.SetShaderTexture(resources.atlas, SHADER_PARAMETER("g_samShadowMapAtlas"));
  SetShadowCascadeConstants(rc, frame);

  // With the floating-point depth format the far end is 0 instead of 1. The viewport's depth range
  // and the clear value below both follow this flag and must stay in step.
  const bool reversed = resources.atlasDepth && resources.atlasDepth->format == kTEXFMT_D24FS8;
  const bool exponential = FrameUsesExponentialOverlay(frame, resources.overlayMode);
  const float biasFactor = exponential ? 0.1f : (view.flags[1] ? 0.26f : 0.22f);
  for (int i = 0; i < 3; ++i) {
    ShadowCascadeRecord& cascade = set.cascades[i];
    // Distances behind the near plane are compared as whole numbers in steps of 1/16384: 10 with a
    // near plane of 0.5 becomes 155648. In 32 bits this would overflow from 131072 units on.
    const int64_t nearKey = int64_t((s * kShadowCascadeNear[i] - view.nearPlane) * 16384.0f);
    const int64_t farKey = int64_t((s * kShadowCascadeFar[i] - view.nearPlane) * 16384.0f);
    const uint32_t top = uint32_t(2 - i) * kShadowTileSize;
    // Reset before the target check, so a cascade that is skipped reports no tiles instead of an
    // old count.
    cascade.drawnTiles = 0;
    rc.SetRenderTargets(resources.atlas, nullptr, nullptr, nullptr, resources.atlasDepth, false);
    static const char* const kCascadeNames[3] = {"shadow cascade 0", "shadow cascade 1",
                                                 "shadow cascade 2"};
    if (!RenderTargetsComplete(rc, kCascadeNames[i], "shadow atlas")) continue;

    // The tile's colour to the far value (1) through the clear pass.
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    rc.SetShaderVec4(white, SHADER_PARAMETER("g_vImageClearColor"));
    // The cascades share one texture, so the clear is a blit limited to this tile's part of it:
    // from 2/3 to 1 for cascade 0.
    const float tileRect[4] = {0.0f, float(top) / float(kShadowAtlasHeight), 1.0f,
                               float(top + kShadowTileSize) / float(kShadowAtlasHeight)};
    Texture* source =
        rc.defaultTextures[kDefTex_White] ? rc.defaultTextures[kDefTex_White] : resources.atlas;
    rc.Blit(source, resources.atlas, "ImageClear", nullptr, tileRect, white);

    rc.SetRenderTargets(resources.atlas, nullptr, nullptr, nullptr, resources.atlasDepth, false);
    if (device) {
      // The viewport and scissor are set to the tile before the depth clear, which names no
      // rectangle of its own.
      device->SetViewport(pgpu::Viewport{0, top, kShadowTileSize, kShadowTileSize,
                                         reversed ? 1.0f : 0.0f, reversed ? 0.0f : 1.0f});
      device->SetScissorRect(
          pgpu::Rect{0, int32_t(top), int32_t(kShadowTileSize), int32_t(top + kShadowTileSize)});
      device->SetRenderState(pgpu::kRS_ScissorTestEnable, 1);
      if (resources.atlasDepth)
        device->Clear(0, nullptr, pgpu::kClear_ZBuffer | pgpu::kClear_Stencil, 0,
                      reversed ? 0.0f : 1.0f, 0);
    }
    // The bias is divided by the cascade's depth to bring it into the 0 to 1 range, and it triples
    // with each cascade. With a scale of 1, a factor of 0.22 and a depth of 200, cascade 1 gets 3
    // * 0.22 / 200 = 0.0033.
    rc.SetDepthBias(std::pow(3.0f, float(i)) * (biasFactor * s) / cascade.depth);
    // The draws deliver positions in camera world, so the step to the true world goes in front of
    // the cascade's own matrix.
    const mat4 camWorldToProject = view.cameraWorldToWorld * cascade.viewProjection;
    rc.SetShaderMatrix(SHADER_PARAMETER("g_mCamWorldToProject"), &camWorldToProject.m[0][0]);

    uint32_t drawn = 0;
    // With this switch off the tile still holds the far value from the clear.
    if (frame.features.Get(shadow_switch::kTerrainShadows)) {
      // Casters draw their depth through the caster pass, whatever their materials.
      const ShaderNameRecord* savedOverride = rc.overrideShader;
      static const ShaderNameRecord* const cast = InternShaderName("RenderShadowCast", true);
      rc.overrideShader = cast;
      for (void* entry : frame.shadowTiles) {
        const TerrainShadowTile& tile = *static_cast<const TerrainShadowTile*>(entry);
        // The tile must overlap the cascade's distance range; one that merely touches an end is
        // left out. The tests run from cheap to costly, and a tile rejected here can still be
        // drawn in another cascade.
        if (tile.farKey <= nearKey || tile.nearKey >= farKey) continue;
        if (tile.cascadeKey[i] < kShadowCascadeMinTileKey[i]) continue;
        if (!Frustum::TestBox(tile.bounds, cascade.frustum.planes)) continue;
        DrawShadowTile(rc, tile, cascade);
        ++drawn;
      }
      rc.overrideShader = savedOverride;
    }
    cascade.drawnTiles = drawn;
    // The bias and the scissor belong to this tile alone; left on, they would act on whatever is
    // drawn after the last cascade.
    rc.SetDepthBias(0.0f);
    if (device) device->SetRenderState(pgpu::kRS_ScissorTestEnable, 0);
  }

  rc.SetShaderBoolCached(false, SHADER_PARAMETER("g_bShadowCast"));
  rc.shadowFlag = savedFlag;
  rc.shadowPass = savedPass;
}

void SetShadowReceiving(RenderContext& rc, bool on, const ShadowResources& resources,
                        const RenderTargetSet* targets) {
  // Set before every draw: the names are looked up once.
  static const ShaderParameterDescriptor& receive = ShaderParam("g_bShadowRec");
  static const ShaderParameterDescriptor& overlaySampler = ShaderParam("g_samShadowOverlay");
  static const ShaderParameterDescriptor& atlasSampler = ShaderParam("g_samShadowMapAtlas");
  rc.SetShaderBoolCached(on, receive);
  rc.shadowReceiving = on ? 1 : 0;
  // White stands for fully lit. With receiving off, or with a texture not made, both samplers get
  // it instead of keeping what an earlier draw bound.
  Texture* fallback = rc.defaultTextures[kDefTex_White];
  Texture* overlay = targets ? targets->GetTargets().shadowOverlay : nullptr;
  rc.SetShaderTexture(on && overlay ? overlay : fallback, overlaySampler);
  rc.SetShaderTexture(on && resources.atlas ? resources.atlas : fallback, atlasSampler);
}

OcclusionValues CheckedOcclusionValues(const EnvironmentBlock& env) {
  OcclusionValues v{env.ssaoSampleWidth, env.ssaoSampleDepth, env.ssaoSampleCutoff,
                    env.ssaoSampleCutoffSlope};
  // A zero radius or depth divides; a negative one turns the test inside out.
  const bool usable = std::isfinite(v.radius) && v.radius > 0.0f && std::isfinite(v.depth) &&
                      v.depth > 0.0f && std::isfinite(v.cutoff) && v.cutoff >= 0.0f &&
                      std::isfinite(v.cutoffSlope) && v.cutoffSlope >= 0.0f;
  if (usable) return v;
  static std::atomic<bool> warned{false};
  // The exchange lets a single caller through even when threads arrive together, so the warning
  // appears once per run and not in every frame.
  if (!warned.exchange(true))
    LOG_WARN(kLogCh_Render,
             "ambient occlusion values refused (radius %g, depth %g, cutoff %g, slope %g): "
             "the defaults are used",
             double(v.radius), double(v.depth), double(v.cutoff), double(v.cutoffSlope));
  EnvironmentBlock defaults;
  defaults.SetDefaults();
  // One bad value replaces all four, so the result never mixes environment values with defaults.
  return {defaults.ssaoSampleWidth, defaults.ssaoSampleDepth, defaults.ssaoSampleCutoff,
          defaults.ssaoSampleCutoffSlope};
}

void RenderShadowOverlay(RenderContext& rc, SceneFrame& frame, ShadowResources& resources,
                         RenderTargetSet& targets) {
  const RenderTargetSet::Targets& t = targets.GetTargets();
  if (!t.shadowOverlay) return;
  pgpu::Device* device = rc.cache->device;
  Texture* depthSource = t.gbuffer;  // the screen depth
  static constexpr const char* kShadowFile = "Win/Shaders/Shadow.fxo";
  bool occlusionLoaded = true;
  for (const char* technique :
       {"RenderSSAODepth", "RenderSSAO", "ImageBilateralFilterWide", "ImageBilateralUpscale"})
    occlusionLoaded &= TechniqueLoaded(rc, technique, kShadowFile);
  if (frame.features.Get(shadow_switch::kAmbientOcclusion) && resources.occlusion[0] &&
      resources.occlusion[1] && depthSource && occlusionLoaded) {
    const OcclusionValues env = CheckedOcclusionValues(frame.environment);
    const float w = float(targets.Width()), h = float(targets.Height());
    // The radius becomes a fraction of the screen in each direction: 19.2 on a width of 1920 gives
    // 0.01.
    rc.SetShaderVec2(env.radius / w, env.radius / h, SHADER_PARAMETER("g_vSSAOSampleToTexture"));
    rc.SetShaderFloat(SHADER_PARAMETER("g_fSSAOInvSampleDepth"), 1.0f / env.depth);
    rc.SetShaderFloat(SHADER_PARAMETER("g_fSSAOSampleCutoff"), env.cutoff);
    rc.SetShaderFloat(SHADER_PARAMETER("g_fSSAOSampleCutoffDepthSlope"), env.cutoffSlope);
    rc.SetShaderFloat(SHADER_PARAMETER("g_fSSAOPixelOffset"), 0.25f);
    // The two targets swap roles from one frame to the next. Within a frame the data goes from the
    // depth to b, to a, back to b and then to the overlay, so no pass reads the target it writes.
    Texture* a = resources.occlusion[resources.occlusionTurn];
    Texture* b = resources.occlusion[resources.occlusionTurn ^ 1];
    resources.occlusionTurn ^= 1;
    frame.TracePass("shadow overlay RenderSSAODepth");
    rc.Blit(depthSource, b, "RenderSSAODepth", nullptr, nullptr, nullptr);
    rc.SetShaderTexture(resources.rotation, SHADER_PARAMETER("g_samSSAOSampleRotations"));
    frame.TracePass("shadow overlay RenderSSAO");
    rc.Blit(b, a, "RenderSSAO", nullptr, nullptr, nullptr);
    frame.TracePass("shadow overlay ImageBilateralFilterWide");
    rc.Blit(a, b, "ImageBilateralFilterWide", nullptr, nullptr, nullptr);
    frame.TracePass("shadow overlay ImageBilateralUpscale");
    rc.Blit(b, t.shadowOverlay, "ImageBilateralUpscale", nullptr, nullptr, nullptr);
  } else {
    rc.SetRenderTargets(t.shadowOverlay, nullptr, nullptr, nullptr, t.sceneDepth, false);
    if (!RenderTargetsComplete(rc, "shadow overlay", "shadow overlay")) return;
    // White means no darkening, so the cascades drawn next start from a neutral overlay, just as
    // they otherwise start from the occlusion result.
    if (device) device->Clear(0, nullptr, pgpu::kClear_Target, 0xFFFFFFFFu, 1.0f, 0);
  }

  DrawShadowOverlay(rc, frame, resources, targets);
}

void DrawShadowOverlay(RenderContext& rc, SceneFrame& frame, ShadowResources& resources,
                       RenderTargetSet& targets) {
  const RenderTargetSet::Targets& t = targets.GetTargets();
  Texture* depthSource = t.gbuffer;
  // Leaving here keeps the overlay as the caller filled it, with the occlusion or plain white.
  if (!t.shadowOverlay || !frame.features.Get(shadow_switch::kShadows) || !frame.shadows.valid ||
      !depthSource)
    return;
  pgpu::Device* device = rc.cache->device;
  const bool reversed = t.sceneDepth && t.sceneDepth->format == kTEXFMT_D24FS8;
  const bool exponential = FrameUsesExponentialOverlay(frame, resources.overlayMode);
  const bool wide = FrameUsesWideOverlay(frame, resources.overlayMode);
  if (exponential) {
    const ShadowCascadeRecord* c = frame.shadows.cascades;
    // Each cascade has its own depth range, so the factor is scaled by it: a depth of 100 gives
    // 4000.
    const float scale[4] = {40.0f * c[0].depth, 40.0f * c[1].depth, 40.0f * c[2].depth, 0.0f};
    rc.SetShaderVec4(scale, SHADER_PARAMETER("g_vExpDepthScale"));
  }
  if (resources.atlas)
    rc.SetShaderTexture(resources.atlas, SHADER_PARAMETER("g_samShadowMapAtlas"));
  const char* technique = exponential && wide ? "ImageShadowOverlayExpWide"
                          : exponential       ? "ImageShadowOverlayExp"
                          : wide              ? "ImageShadowOverlayWide"
                                              : "ImageShadowOverlay";
  // Both techniques are checked before any state changes. With only one of them, the overlay would
  // be shaded without its mask or the mask made for nothing.
  if (!TechniqueLoaded(rc, "ImageShadowGenerateStencil", "Win/Shaders/Shadow.fxo") ||
      !TechniqueLoaded(rc, technique, "Win/Shaders/Shadow.fxo"))
    return;
  // The stencil pass marks what the cascades reach in the scene depth's stencil; the
  // overlay pass shades only the marked pixels.
  Texture* savedDepth = rc.blitDepth;
  // Both blits need the scene depth attached, since its stencil carries the marks from the first
  // to the second. The earlier attachment is put back afterwards.
  rc.blitDepth = t.sceneDepth;
  // The stencil pass runs with index 2, the farthest cascade in this file's order, and the shading
  // pass then starts from 0.
  rc.SetShaderInt(SHADER_PARAMETER("g_iCurrentShadowMapIndex"), 2);
  frame.TracePass("shadow overlay ImageShadowGenerateStencil");
  rc.Blit(depthSource, t.shadowOverlay, "ImageShadowGenerateStencil", nullptr, nullptr, nullptr);
  rc.SetShaderInt(SHADER_PARAMETER("g_iCurrentShadowMapIndex"), 0);
  frame.TracePass("shadow overlay %s", technique);
  rc.Blit(depthSource, t.shadowOverlay, technique, nullptr, nullptr, nullptr);
  rc.blitDepth = savedDepth;
  // The scene depth is bound without a colour target so that its stencil can be cleared. The flag
  // names the stencil alone, so the scene's depth values survive, while leftover marks cannot mask
  // later passes.
  rc.SetRenderTargets(nullptr, nullptr, nullptr, nullptr, t.sceneDepth, false);
  if (device && t.sceneDepth)
    device->Clear(0, nullptr, pgpu::kClear_Stencil, 0, reversed ? 0.0f : 1.0f, 0);
}
