// Cube maps drawn face by face: the manager's cube mesh around the origin into a
// scratch target of the level's size, then copied into the face.
#include "core/Log.h"
#include "core/math/Mat4.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Mesh.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"
#include "gfx/ShaderParameters.h"
#include "gfx/Texture.h"
#include "platform/gpu/Gpu.h"

namespace {

// The name must be a known parameter, because the lookup result is dereferenced straight away.
const ShaderParameterDescriptor& Param(const char* name) { return *FindShaderParameter(name); }

struct FaceView {
  vec3 direction, up;
};
// Indexed by the same face number that CopyToCubeFace passes on as the surface's side, so the
// order matters. The two faces along y take their up vector from z: an up vector parallel to the
// view direction would leave the look-at matrix without a sideways axis.
const FaceView kFaces[6] = {
    {{-1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, -1}},
    {{0, -1, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}},
};

}  // namespace

// Draws each face of each mip level and stops with false when a scratch target is missing. The
// targets bound before the call are not restored, so the caller has to bind its own again.
bool RenderContext::RenderCubeMap(Texture* cube) {
  if (!cube) return false;
  if (!cube->internal || !cube->width)
    return RefuseBlit("Cube-map rendering", cube, "a zero-sized or released texture");
  if (cube->type != kTEXTYPE_Cubemap)
    return RefuseBlit("Cube-map rendering", cube, "a texture that is no cube map");
  // Faces draw into scratch targets: no depth target may stay bound beside them.
  SetRenderTargets(targets[0], nullptr, nullptr, nullptr, nullptr, false);
  const pgpu::Texture* object = cube->D3DTexture();
  const uint32_t levels = object ? object->LevelCount() : 0;
  for (uint32_t level = 0; level < levels; ++level)
    for (uint32_t face = 0; face < 6; ++face) {
      Texture* scratch = m_manager->GetScratchRenderTarget(cube, level);
      if (!scratch) return false;
      // Must come before RenderCubeFace, whose final copy takes whatever is bound as render target
      // 0.
      SetRenderTargets(scratch, nullptr, nullptr, nullptr, nullptr, false);
      RenderCubeFace(cube, level, face);
    }
  return true;
}

void RenderContext::RenderCubeFace(Texture* cube, uint32_t level, uint32_t face) {
  if (face >= 6) return;
  mat4 look;
  mat4::MakeLookAt(vec3{0, 0, 0}, kFaces[face].direction, kFaces[face].up, look);
  SetShaderMatrix(Param("g_mCamWorldToProject"), &look.m[0][0]);
  if (const Mesh* mesh = m_manager->CubeMesh()) {
    MeshDrawParams params;
    params.materialFade = 1.f;
    params.stencilEnable = 1;
    params.stencilSalt = 1;
    params.useMaterials = 1;
    params.materials.Add(m_manager->CubeMaterial());
    DrawMesh(mesh, params);
  }
  CopyToCubeFace(level, face, cube);
}

// Copies render target 0 into one face and level of the destination. A failed or impossible copy
// is reported through RefuseBlit, except when the device, destination or target is missing, which
// returns false silently.
bool RenderContext::CopyToCubeFace(uint32_t level, uint32_t face, Texture* destination) {
  pgpu::Device* device = cache->device;
  if (!device || !destination) return false;
  pgpu::Surface* target = nullptr;
  if (pgpu::Failed(device->GetRenderTarget(0, &target)) || !target) return false;
  pgpu::Surface* surface = destination->D3DSurface();
  if (surface) {
    // The extra reference balances the Release below, which also serves the surface fetched from a
    // texture level.
    surface->AddRef();
  } else if (pgpu::Texture* texture = destination->D3DTexture()) {
    // A texture that is no cube map has a single side, so the face number is ignored for it.
    const uint32_t side = destination->type == kTEXTYPE_Cubemap ? face : 0;
    if (level >= texture->LevelCount() ||
        pgpu::Failed(texture->GetSurfaceLevel(side, level, &surface)))
      surface = nullptr;
  }
  bool copied = false;
  if (surface) {
    copied = !pgpu::Failed(device->StretchRect(target, surface, pgpu::kFilter_None));
    surface->Release();
  }
  target->Release();
  if (!copied) RefuseBlit("A copy into a cube face", destination, "a level or face it lacks");
  return copied;
}

// Draws a mix of four source cubes into the destination by running RenderCubeMap with the shader
// overridden. A source may be null, but its rotation is still read, so all four matrices must be
// present.
bool RenderContext::BlendCubeMaps(Texture* const cubes[4], const float colours[4][3],
                                  const float rotations[4][16], Texture* destination) {
  static const char* const kSamplers[4] = {"g_samSourceACubemap", "g_samSourceBCubemap",
                                           "g_samSourceCCubemap", "g_samSourceDCubemap"};
  static const char* const kColours[4] = {"g_vSourceACubemapColor", "g_vSourceBCubemapColor",
                                          "g_vSourceCCubemapColor", "g_vSourceDCubemapColor"};
  static const char* const kRotations[4] = {
      "g_mSourceACubemapRotation", "g_mSourceBCubemapRotation", "g_mSourceCCubemapRotation",
      "g_mSourceDCubemapRotation"};
  for (int i = 0; i < 4; ++i) {
    Texture* cube = cubes[i];
    SetShaderTexture(cube, Param(kSamplers[i]));
    const float zero[4] = {0, 0, 0, 0};
    const float colour[4] = {colours[i][0], colours[i][1], colours[i][2], 0};
    // A missing source gets a zero colour, whatever the caller passed for it.
    SetShaderVec4(cube ? colour : zero, Param(kColours[i]));
    SetShaderMatrix(Param(kRotations[i]), rotations[i]);
  }
  overrideShader = InternShaderName("ImageCubeMapBlend", true);
  const bool done = RenderCubeMap(destination);
  // The override and the samplers are reset before returning, on failure too; otherwise later
  // draws would keep using the blend shader.
  overrideShader = nullptr;
  for (const char* sampler : kSamplers) SetShaderTexture(nullptr, Param(sampler));
  return done;
}
