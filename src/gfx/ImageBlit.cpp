// Image blits: one screen-aligned quad from a source texture into a destination
// through an image pass.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"
#include "gfx/ShaderParameters.h"
#include "gfx/Texture.h"
#include "platform/gpu/Gpu.h"

// Turns a rectangle given as fractions of a texture (left, top, right, bottom) into pixels as x,
// y, width, height. For 256x128 and a rect of {0.25, 0.5, 0.75, 1}, pixelRect becomes {64, 64,
// 128, 64} and pixelToTexel {1/256, 1/128, 0, 0}. A null rect means the whole texture. A zero side
// returns false before the divisions and leaves both outputs as they were.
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

// Sets up a one-source blit except for the shader and its textures, which Blit adds afterwards.
// Both textures are used unchecked, so Blit must refuse null and zero-sized ones first; the
// results of ComputeBlitRect can then be ignored.
void RenderContext::PrepareBlit(Texture* destination, Texture* source, const float* sourceRect,
                                const float* destRect, const float blendColour[4]) {
  // A depth-format destination is bound as the depth target only: GL refuses it as a
  // colour target.
  if (IsDepthFormat(destination->format)) {
    // Targets are set only when the bound ones differ. A colour target left from earlier work also
    // forces the change.
    if (destination != depthTarget || targets[0] || targetCount)
      SetRenderTargets(nullptr, nullptr, nullptr, nullptr, destination, false);
  } else if (destination != targets[0] || depthTarget != blitDepth || targets[1]) {
    SetRenderTargets(destination, nullptr, nullptr, nullptr, blitDepth, false);
  }
  // Stays set until Blit has drawn and unbound its textures.
  m_blitPending = true;
  float toTexel[4], rect[4];
  ComputeBlitRect(sourceRect, toTexel, rect, source->width, source->height);
  SetShaderVec4(rect, SHADER_PARAMETER("g_vSourceAPixelRect"));
  SetShaderVec4(toTexel, SHADER_PARAMETER("g_vSourceAPixelToTexel"));
  ComputeBlitRect(destRect, toTexel, rect, destination->width, destination->height);
  SetShaderVec4(rect, SHADER_PARAMETER("g_vDestPixelRect"));
  SetShaderVec4(toTexel, SHADER_PARAMETER("g_vDestPixelToTexel"));
  SetMeshBuffers(quadVertices, quadDeclaration, quadIndices);
  static const float kWhite[4] = {1, 1, 1, 1};
  // Written on each call, so a colour given to an earlier blit does not carry over when
  // blendColour is null.
  SetShaderVec4(blendColour ? blendColour : kWhite, SHADER_PARAMETER("g_vImageBlendColor"));
}

const char* RenderContext::BlitSourceFault(const Texture* t) const {
  if (!t->width || !t->height || !t->internal) return "a zero-sized or released texture";
  if (t->type != kTEXTYPE_Bitmap) return "a texture that is no 2D texture";
  return nullptr;
}

// The result is always false, so callers can refuse and return in one statement. The warning comes
// once per texture: a blit repeated every frame logs one line, and a later refusal of the same
// texture for another reason is silent.
bool RenderContext::RefuseBlit(const char* operation, const Texture* texture, const char* why) {
  if (m_refusedBlits.Find(texture) < 0) {
    LOG_WARN(kLogCh_Render, "%s refused: %s (%ux%u)", operation, why, texture->width,
             texture->height);
    m_refusedBlits.Add(texture);
  }
  return false;
}

bool RenderContext::RefuseShaderBlit(const char* shader, const Texture* texture, const char* why) {
  char operation[96];
  // The buffer has room for a name of 88 characters; snprintf cuts a longer one and still
  // terminates the string.
  snprintf(operation, sizeof operation, "Blit \"%s\"", shader ? shader : "");
  return RefuseBlit(operation, texture, why);
}

bool RenderContext::Blit(Texture* source, Texture* destination, const char* shader,
                         const float* sourceRect, const float* destRect,
                         const float blendColour[4]) {
  if (!destination || !source) return false;
  // Refusals come before PrepareBlit, so a refused blit leaves targets, constants and mesh buffers
  // untouched.
  if (const char* why = BlitSourceFault(source)) return RefuseShaderBlit(shader, source, why);
  if (!destination->width || !destination->height || !destination->internal)
    return RefuseShaderBlit(shader, destination, "a zero-sized or released destination");
  PrepareBlit(destination, source, sourceRect, destRect, blendColour);
  // By name through the effect name table, with the pass's render states.
  SetShaderName(InternShaderNameRemembered(shader));
  SelectShader();
  SetShaderTexture(source, SHADER_PARAMETER("g_samSourceA"));
  SetShaderTexture(source, SHADER_PARAMETER("g_samSourceAPoint"));
  CommitShader();
  Flush();
  // Four vertices and two triangles, which a strip draws from four indices. Without a device the
  // draw is skipped and the blit still returns true.
  if (cache->device) cache->device->DrawIndexedPrimitive(pgpu::kPrim_TriangleStrip, 0, 0, 4, 0, 2);
  // The source leaves the samplers at once, since a later pass may render into it and a texture
  // should not be sampled while it is the target.
  SetShaderTexture(nullptr, SHADER_PARAMETER("g_samSourceA"));
  SetShaderTexture(nullptr, SHADER_PARAMETER("g_samSourceAPoint"));
  ClearShaderStateChanged();
  m_blitPending = false;
  return true;
}

void RenderContext::PrepareBlit2(Texture* sourceA, Texture* sourceB, Texture* destination,
                                 const float* sourceARect) {
  Texture* target = destination ? destination : m_manager->BackBufferTexture();
  // Unlike PrepareBlit, this uses no depth target, so one left bound by a one-source blit forces a
  // rebind.
  if (target != targets[0] || depthTarget || targets[1])
    SetRenderTargets(target, nullptr, nullptr, nullptr, nullptr, false);
  m_blitPending = true;
  float toTexel[4], rect[4];
  ComputeBlitRect(sourceARect, toTexel, rect, sourceA->width, sourceA->height);
  SetShaderVec4(rect, SHADER_PARAMETER("g_vSourceAPixelRect"));
  SetShaderVec4(toTexel, SHADER_PARAMETER("g_vSourceAPixelToTexel"));
  // Source B has no rectangle parameter and is mapped whole.
  ComputeBlitRect(nullptr, toTexel, rect, sourceB->width, sourceB->height);
  SetShaderVec4(rect, SHADER_PARAMETER("g_vSourceBPixelRect"));
  SetShaderVec4(toTexel, SHADER_PARAMETER("g_vSourceBPixelToTexel"));
  if (target && ComputeBlitRect(nullptr, toTexel, rect, target->width, target->height)) {
    SetShaderVec4(rect, SHADER_PARAMETER("g_vDestPixelRect"));
    SetShaderVec4(toTexel, SHADER_PARAMETER("g_vDestPixelToTexel"));
  }
  SetMeshBuffers(quadVertices, quadDeclaration, quadIndices);
}

bool RenderContext::Blit2(Texture* sourceA, Texture* sourceB, Texture* destination,
                          const char* shader, const float* sourceARect) {
  if (!sourceA || !sourceB) return false;
  for (Texture* source : {sourceA, sourceB})
    if (const char* why = BlitSourceFault(source)) return RefuseShaderBlit(shader, source, why);
  // The same choice as in PrepareBlit2, made here too so that the back buffer is checked before
  // any state changes.
  Texture* target = destination ? destination : m_manager->BackBufferTexture();
  if (!target) return false;
  if (!target->width || !target->height || !target->internal)
    return RefuseShaderBlit(shader, target, "a zero-sized or released destination");
  PrepareBlit2(sourceA, sourceB, destination, sourceARect);
  SetShaderName(InternShaderNameRemembered(shader));
  SelectShader();
  SetShaderTexture(sourceA, SHADER_PARAMETER("g_samSourceA"));
  SetShaderTexture(sourceA, SHADER_PARAMETER("g_samSourceAPoint"));
  SetShaderTexture(sourceB, SHADER_PARAMETER("g_samSourceB"));
  CommitShader();
  Flush();
  if (cache->device) cache->device->DrawIndexedPrimitive(pgpu::kPrim_TriangleStrip, 0, 0, 4, 0, 2);
  SetShaderTexture(nullptr, SHADER_PARAMETER("g_samSourceA"));
  SetShaderTexture(nullptr, SHADER_PARAMETER("g_samSourceAPoint"));
  SetShaderTexture(nullptr, SHADER_PARAMETER("g_samSourceB"));
  ClearShaderStateChanged();
  m_blitPending = false;
  return true;
}
