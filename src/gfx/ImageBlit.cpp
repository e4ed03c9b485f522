// Image blits: one screen-aligned quad from a source texture into a destination
// through an image pass.
#include <cstring>

#include "core/Log.h"
#include "gfx/GpuBuffer.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"
#include "gfx/ShaderParameters.h"
#include "gfx/Texture.h"
#include "platform/gpu/Gpu.h"

namespace {

const ShaderParameterDescriptor& Param(const char* name) { return *FindShaderParameter(name); }

}  // namespace

bool ComputeBlitRect(const float* rect, float pixelToTexel[4], float pixelRect[4], uint32_t width,
                     uint32_t height) {
  if (!width || !height) return false;
  const float w = float(width), h = float(height);
  if (rect) {
    pixelRect[0] = rect[0] * w;
    pixelRect[1] = rect[1] * h;
    pixelRect[2] = (rect[2] - rect[0]) * w;
    pixelRect[3] = (rect[3] - rect[1]) * h;
  } else {
    pixelRect[0] = pixelRect[1] = 0;
    pixelRect[2] = w;
    pixelRect[3] = h;
  }
  pixelToTexel[0] = 1.f / w;
  pixelToTexel[1] = 1.f / h;
  pixelToTexel[2] = pixelToTexel[3] = 0;
  return true;
}

void RenderContext::PrepareBlit(Texture* destination, Texture* source, const float* sourceRect,
                                const float* destRect, const float blendColour[4]) {
  // A depth-format destination is bound as the depth target only: GL refuses it as a
  // colour target.
  if (IsDepthFormat(destination->format)) {
    if (destination != depthTarget || targets[0] || targetCount)
      SetRenderTargets(nullptr, nullptr, nullptr, nullptr, destination, false);
  } else if (destination != targets[0] || depthTarget || targets[1]) {
    SetRenderTargets(destination, nullptr, nullptr, nullptr, nullptr, false);
  }
  m_blitPending = true;
  float toTexel[4], rect[4];
  ComputeBlitRect(sourceRect, toTexel, rect, source->width, source->height);
  SetShaderVec4(rect, Param("g_vSourceAPixelRect"));
  SetShaderVec4(toTexel, Param("g_vSourceAPixelToTexel"));
  ComputeBlitRect(destRect, toTexel, rect, destination->width, destination->height);
  SetShaderVec4(rect, Param("g_vDestPixelRect"));
  SetShaderVec4(toTexel, Param("g_vDestPixelToTexel"));
  SetMeshBuffers(quadVertices, quadDeclaration, quadIndices);
  static const float kWhite[4] = {1, 1, 1, 1};
  SetShaderVec4(blendColour ? blendColour : kWhite, Param("g_vImageBlendColor"));
}

bool RenderContext::Blit(Texture* source, Texture* destination, const char* shader,
                         const float* sourceRect, const float* destRect,
                         const float blendColour[4]) {
  if (!destination || !source) return false;
  const char* why = nullptr;
  const Texture* refused = source;
  if (!source->width || !source->height || !source->internal)
    why = "a zero-sized or released source";
  else if (source->type != kTEXTYPE_Bitmap) why = "a source that is no 2D texture";
  else if (!destination->width || !destination->height || !destination->internal) {
    why = "a zero-sized or released destination";
    refused = destination;
  }
  if (why) {
    if (m_refusedBlits.Find(refused) < 0) {
      LOG_WARN(kLogCh_Render, "Blit \"%s\" refused: %s (%ux%u)", shader ? shader : "", why,
               refused->width, refused->height);
      m_refusedBlits.Add(refused);
    }
    return false;
  }
  PrepareBlit(destination, source, sourceRect, destRect, blendColour);
  // By name through the effect name table, with the pass's render states.
  SetShaderName(InternShaderName(shader ? shader : "", false));
  SelectShader();
  SetShaderTexture(source, Param("g_samSourceA"));
  SetShaderTexture(source, Param("g_samSourceAPoint"));
  CommitShader();
  Flush();
  if (cache->device) cache->device->DrawIndexedPrimitive(pgpu::kPrim_TriangleStrip, 0, 0, 4, 0, 2);
  SetShaderTexture(nullptr, Param("g_samSourceA"));
  SetShaderTexture(nullptr, Param("g_samSourceAPoint"));
  ClearShaderStateChanged();
  m_blitPending = false;
  return true;
}
