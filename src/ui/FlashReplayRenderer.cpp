/*
 * Turns the kit's draw calls into batches of textured triangles in pixel coordinates and sends
 * them to the device. BeginDisplay sets the mapping to pixels, the setters only store state, and
 * the draw calls transform vertices on the CPU and append them to one shared batch. FlushBatch
 * sends that batch whenever the pass, texture or mask changes and at EndDisplay. Masks are
 * approximated by the bounding box of their shapes, applied as a scissor rectangle. A render
 * context must be set for the length of the display, since the device is reached through it.
 */
#include "ui/FlashReplayRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"
#include "gfx/ShaderParameters.h"
#include "gfx/Texture.h"
#include "gfx/VertexFormat.h"
#include "platform/gpu/Gpu.h"

namespace {

// Four floats each for position, three texture sets and colour, 80 bytes a vertex. Emit and
// DrawBitmaps write this layout by index and FlushBatch uses it as the stride, so they must change
// together.
constexpr uint32_t kReplayFloatsPerVertex =
    20;  // the ribbon layout: position, three texture sets, colour

// Input is packed with alpha in the top byte, output is in red, green, blue, alpha order:
// 0x80FF0000 becomes 1, 0, 0 and about 0.5.
void ColorToFloats(GColor color, float out[4]) {
  out[0] = float((color >> 16) & 0xFF) / 255.f;
  out[1] = float((color >> 8) & 0xFF) / 255.f;
  out[2] = float(color & 0xFF) / 255.f;
  out[3] = float(color >> 24) / 255.f;
}

}  // namespace

// The pointer arrives untyped and must really be a pgpu::Texture. Null is stored too and reported
// as false.
bool FlashReplayTexture::InitTextureFromNative(void* native, int32_t width, int32_t height) {
  m_native = static_cast<pgpu::Texture*>(native);
  m_width = width;
  m_height = height;
  return m_native != nullptr;
}

// Returns the batches flushed since the last call and starts again from zero. The triangle count
// is reset as well, so it has to be read before this call.
uint32_t FlashReplayRenderer::TakeDraws() {
  const uint32_t n = m_draws;
  m_draws = 0;
  m_triangles = 0;
  return n;
}

bool FlashReplayRenderer::GetRenderCaps(GRenderCaps* caps) {
  caps->maxTextureSize = 2048;
  return true;
}

void FlashReplayRenderer::BeginDisplay(GColor background, const GViewport& viewport, float x0,
                                       float x1, float y0, float y1) {
  // Vertices left over from a display that was not ended are dropped, not drawn.
  m_used = 0;
  m_masked = m_masking = false;
  m_matrix = m_userMatrix = GMatrix2D();
  m_cxform = GCxform();
  m_fill = Fill::None;
  m_vertices = m_indices = nullptr;
  m_vertexCount = m_indexCount = 0;
  // One by one until a target is found, so that FlushBatch never divides by zero.
  m_targetWidth = m_targetHeight = 1;
  pgpu::Device* device = m_context && m_context->cache ? m_context->cache->device : nullptr;
  if (m_context) {
    // The size comes from the context's first target, then the back buffer, then whatever surface
    // the device has bound.
    const Texture* target = m_context->targets[0];
    if (!target && g_graphicsManager) target = g_graphicsManager->BackBufferTexture();
    if (target) {
      m_targetWidth = std::max<uint32_t>(target->width, 1);
      m_targetHeight = std::max<uint32_t>(target->height, 1);
    } else if (device) {
      pgpu::Surface* surface = nullptr;
      if (!pgpu::Failed(device->GetRenderTarget(0, &surface)) && surface) {
        m_targetWidth = std::max<uint32_t>(surface->Desc().width, 1);
        m_targetHeight = std::max<uint32_t>(surface->Desc().height, 1);
        // GetRenderTarget hands out a reference, which is given back once the size is read.
        surface->Release();
      }
    }
  }
  const float w = x1 - x0, h = y1 - y0;
  // An empty or non-finite range falls back to scale 1. For a viewport at left 100, 1280 wide, and
  // x from -10 to 630, the scale is 2 and the offset 100 + 20 = 120, so x = -10 lands on pixel
  // 100.
  m_scaleX = w != 0 && std::isfinite(w) ? float(viewport.width) / w : 1;
  m_scaleY = h != 0 && std::isfinite(h) ? float(viewport.height) / h : 1;
  m_offsetX = float(viewport.left) - x0 * m_scaleX;
  m_offsetY = float(viewport.top) - y0 * m_scaleY;
  // A background with zero alpha means no clear, which leaves what is already in the target
  // visible behind the movie.
  if (device && (background >> 24) != 0) {
    const pgpu::Rect rect{viewport.left, viewport.top, viewport.left + viewport.width,
                          viewport.top + viewport.height};
    device->Clear(1, &rect, pgpu::kClear_Target, background, 1.0f, 0);
  }
}

void FlashReplayRenderer::EndDisplay() {
  // Needed besides DisableMask, which returns early without flushing when no mask is on.
  FlushBatch();
  DisableMask();
}

void FlashReplayRenderer::SetVertexData(const void* vertices, int32_t count, int32_t format,
                                        GRendererCacheSlot*) {
  // Only the pointer is kept. The data must stay in place until the last draw that uses it; the
  // draws copy what they need into the batch.
  m_vertices = static_cast<const uint8_t*>(vertices);
  m_vertexCount = vertices ? count : 0;
  m_vertexFormat = format;
}

void FlashReplayRenderer::SetIndexData(const void* indices, int32_t count, int32_t format,
                                       GRendererCacheSlot*) {
  m_indices = static_cast<const uint8_t*>(indices);
  m_indexCount = indices ? count : 0;
  m_indexFormat = format;
}

void FlashReplayRenderer::FillStyleColor(GColor color) {
  m_fill = Fill::Color;
  m_color = color;
}

void FlashReplayRenderer::FillStyleBitmap(const GFillTexture* fill) {
  // A fill without a texture turns into no fill, and triangle lists then draw nothing.
  m_fill = fill && fill->texture ? Fill::Bitmap : Fill::None;
  if (fill) m_bitmap = *fill;
}

void FlashReplayRenderer::FillStyleGouraud(int32_t kind, const GFillTexture* fill0,
                                           const GFillTexture*, const GFillTexture*) {
  // Textured gouraud fills draw their first texture with the vertex colours.
  m_fill = Fill::Gouraud;
  // Cleared first so that an untextured gouraud fill, kind 0, does not pick up the texture of an
  // earlier bitmap fill.
  m_bitmap = GFillTexture();
  if (kind != 0 && fill0) m_bitmap = *fill0;
}

void FlashReplayRenderer::ToPixels(const GMatrix2D& m, float x, float y, float* px,
                                   float* py) const {
  // The matrix takes the point to stage coordinates, and the display mapping takes it on to
  // pixels. With an identity matrix shifted by 5, scale 2 and offset 100, x = 10 gives 15 * 2 +
  // 100 = 130.
  const float sx = m.m[0][0] * x + m.m[0][1] * y + m.m[0][2];
  const float sy = m.m[1][0] * x + m.m[1][1] * y + m.m[1][2];
  *px = sx * m_scaleX + m_offsetX;
  *py = sy * m_scaleY + m_offsetY;
}

GColor FlashReplayRenderer::Transform(GColor color) const {
  const GCxform& x = m_cxform;
  // The identity transform is common enough to return the colour untouched, without the round trip
  // through floats.
  if (x.mul[0] == 1 && x.mul[1] == 1 && x.mul[2] == 1 && x.mul[3] == 1 && x.add[0] == 0 &&
      x.add[1] == 0 && x.add[2] == 0 && x.add[3] == 0)
    return color;
  const float in[4] = {float((color >> 16) & 0xFF), float((color >> 8) & 0xFF), float(color & 0xFF),
                       float(color >> 24)};
  uint32_t out[4];
  for (int i = 0; i < 4; ++i) {
    // The added part is on the 0 to 255 scale: red 200 with factor 0.5 and 20 added gives 120. The
    // clamp keeps a channel from spilling into its neighbour when packed, and a value that is not
    // finite becomes 0.
    const float v = in[i] * m_cxform.mul[i] + m_cxform.add[i];
    out[i] = uint32_t(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 255.0f) + 0.5f);
  }
  return (out[3] << 24) | (out[0] << 16) | (out[1] << 8) | out[2];
}

// Must be called before vertices are appended: those already waiting belong to the old pass and
// texture and have to be sent with them.
void FlashReplayRenderer::Use(Pass pass, pgpu::Texture* texture) {
  if (pass != m_pass || texture != m_texture) FlushBatch();
  m_pass = pass;
  m_texture = texture;
}

void FlashReplayRenderer::Emit(float x, float y, float u, float v, const float c[4]) {
  if (m_masking) {
    // Left greater than right marks an empty box, so the first vertex sets both corners. Vertices
    // (10, 20) and (5, 40) then give the box 5, 20 to 10, 40.
    if (m_maskBox[0] > m_maskBox[2])
      m_maskBox[0] = m_maskBox[2] = x, m_maskBox[1] = m_maskBox[3] = y;
    m_maskBox[0] = std::min(m_maskBox[0], x), m_maskBox[1] = std::min(m_maskBox[1], y);
    m_maskBox[2] = std::max(m_maskBox[2], x), m_maskBox[3] = std::max(m_maskBox[3], y);
    // Mask shapes only grow the box and never reach the batch.
    return;
  }
  float* out = Append(1);
  out[0] = x, out[1] = y, out[2] = 0, out[3] = 1, out[4] = u, out[5] = v;
  for (int z = 6; z < 16; ++z) out[z] = 0;
  out[16] = c[0], out[17] = c[1], out[18] = c[2], out[19] = c[3];
}

void FlashReplayRenderer::DrawIndexedTriList(int32_t baseVertex, int32_t, int32_t,
                                             int32_t startIndex, int32_t triangleCount) {
  static constexpr int32_t kStride[5] = {0, 4, 28, 8, 12};
  if (!m_vertices || !m_indices || m_vertexFormat < 1 || m_vertexFormat > 4 || m_fill == Fill::None)
    return;
  pgpu::Texture* texture = nullptr;
  if (m_fill == Fill::Bitmap || (m_fill == Fill::Gouraud && m_bitmap.texture)) {
    // The kit texture is taken to be a FlashReplayTexture; the cast does not check it.
    texture = static_cast<const FlashReplayTexture*>(m_bitmap.texture)->Native();
    if (!texture) return;
  } else if (m_context && m_context->defaultTextures[kDefTex_White]) {
    // Plain colours go through the same textured pass, with white leaving the vertex colour
    // unchanged.
    texture = m_context->defaultTextures[kDefTex_White]->D3DTexture();
  }
  Use(Pass::Sprite, texture);
  const int32_t stride = kStride[m_vertexFormat];
  // Worked out once, since an untextured fill has the same colour at each vertex.
  const GColor flat = Transform(m_color);
  for (int32_t t = 0; t < triangleCount; ++t)
    for (int k = 0; k < 3; ++k) {
      // In 64 bits, because the start index plus three times the triangle number could overflow
      // 32.
      const int64_t slot = int64_t(startIndex) + int64_t(t) * 3 + k;
      if (slot < 0 || slot >= m_indexCount) return;
      uint32_t index = 0;
      if (m_indexFormat == GIndex_32) std::memcpy(&index, m_indices + slot * 4, 4);
      else {
        uint16_t i16 = 0;
        std::memcpy(&i16, m_indices + slot * 2, 2);
        index = i16;
      }
      const int64_t vertex = int64_t(baseVertex) + index;
      if (vertex < 0 || vertex >= m_vertexCount) return;
      const uint8_t* p = m_vertices + vertex * stride;
      float x = 0, y = 0;
      if (m_vertexFormat == GVertex_XY16i) {
        int16_t xy[2];
        std::memcpy(xy, p, 4);
        x = xy[0], y = xy[1];
      } else {
        std::memcpy(&x, p, 4);
        std::memcpy(&y, p + 4, 4);
      }
      GColor color = flat;
      // Only these two vertex formats are read for a colour of their own; a gouraud fill with
      // another format uses the flat colour.
      if (m_fill == Fill::Gouraud &&
          (m_vertexFormat == GVertex_XY32fC32 || m_vertexFormat == GVertex_XY32fCF32)) {
        std::memcpy(&color, p + 8, 4);
        color = Transform(color);
      }
      float u = 0, v = 0;
      if (texture && m_bitmap.texture && m_fill != Fill::Color) {
        const GMatrix2D& b = m_bitmap.matrix;
        // Texture coordinates come from the vertex position before the movie matrix is applied.
        // With a factor of 1/64 and no shift, x = 32 gives u = 0.5.
        u = b.m[0][0] * x + b.m[0][1] * y + b.m[0][2];
        v = b.m[1][0] * x + b.m[1][1] * y + b.m[1][2];
        // White, so the bitmap shows its own colours with only the colour transform applied.
        if (m_fill == Fill::Bitmap) color = Transform(0xFFFFFFFFu);
      }
      float px = 0, py = 0, c[4];
      ToPixels(m_matrix, x, y, &px, &py);
      ColorToFloats(color, c);
      Emit(px, py, u, v, c);
    }
}

void FlashReplayRenderer::DrawBitmaps(const GBitmapDesc* list, int32_t, int32_t startIndex,
                                      int32_t count, const GTexture* texture,
                                      const GMatrix2D& matrix, GRendererCacheSlot*) {
  const auto* replay = static_cast<const FlashReplayTexture*>(texture);
  if (!list || !replay || !replay->Native()) return;
  const auto* engine = static_cast<const Texture*>(replay->GetUserData());
  // The engine texture was stored as user data when the slot was bound. An A8 texture holds
  // coverage and no colour, so it needs the glyph shader.
  Use(engine && engine->format == kTEXFMT_A8 ? Pass::Glyphs : Pass::Sprite, replay->Native());
  // The short path writes to the batch directly and would bypass the mask box that Emit keeps, so
  // it is ruled out while a mask is being submitted.
  const bool axisAligned = matrix.m[0][1] == 0 && matrix.m[1][0] == 0 && !m_masking;
  for (int32_t i = startIndex; i < startIndex + count; ++i) {
    const GBitmapDesc& d = list[i];
    float c[4];
    ColorToFloats(Transform(d.color), c);
    float x[4], y[4];
    if (axisAligned) {
      // Text and images: two corners give the quad, written in place.
      ToPixels(matrix, d.coords.left, d.coords.top, &x[0], &y[0]);
      ToPixels(matrix, d.coords.right, d.coords.bottom, &x[3], &y[3]);
      float* out = Append(6);
      const float corners[6][4] = {{x[0], y[0], d.texCoords.left, d.texCoords.top},
                                   {x[3], y[0], d.texCoords.right, d.texCoords.top},
                                   {x[0], y[3], d.texCoords.left, d.texCoords.bottom},
                                   {x[0], y[3], d.texCoords.left, d.texCoords.bottom},
                                   {x[3], y[0], d.texCoords.right, d.texCoords.top},
                                   {x[3], y[3], d.texCoords.right, d.texCoords.bottom}};
      // Written field by field: a whole-vertex copy of a fresh local stalls on its stores.
      for (const auto& k : corners) {
        out[0] = k[0], out[1] = k[1], out[2] = 0, out[3] = 1, out[4] = k[2], out[5] = k[3];
        for (int z = 6; z < 16; ++z) out[z] = 0;
        out[16] = c[0], out[17] = c[1], out[18] = c[2], out[19] = c[3];
        out += kReplayFloatsPerVertex;
      }
      continue;
    }
    ToPixels(matrix, d.coords.left, d.coords.top, &x[0], &y[0]);
    ToPixels(matrix, d.coords.right, d.coords.top, &x[1], &y[1]);
    ToPixels(matrix, d.coords.left, d.coords.bottom, &x[2], &y[2]);
    ToPixels(matrix, d.coords.right, d.coords.bottom, &x[3], &y[3]);
    const float u[4] = {d.texCoords.left, d.texCoords.right, d.texCoords.left, d.texCoords.right};
    const float v[4] = {d.texCoords.top, d.texCoords.top, d.texCoords.bottom, d.texCoords.bottom};
    // Corners are numbered top left, top right, bottom left, bottom right; the two triangles share
    // the diagonal 1 to 2, in the same order as the short path.
    for (int k : {0, 1, 2, 2, 1, 3}) Emit(x[k], y[k], u[k], v[k], c);
  }
}

void FlashReplayRenderer::BeginSubmitMask(int32_t) {
  // Waiting vertices come before the mask and must be drawn under the old scissor state.
  FlushBatch();
  m_masking = true;
  m_maskBox[0] = 1, m_maskBox[2] = 0;  // empty until the first vertex
}

void FlashReplayRenderer::EndSubmitMask() {
  m_masking = false;
  pgpu::Device* device = m_context && m_context->cache ? m_context->cache->device : nullptr;
  if (!device) return;
  pgpu::Rect rect{0, 0, 0, 0};
  // A mask without vertices keeps the zero rectangle, which hides what follows until DisableMask.
  if (m_maskBox[0] <= m_maskBox[2]) {
    // Edges are rounded outwards so that no partly covered pixel is lost: 10.3 to 20.2 becomes 10
    // to 21. The clamp comes first, so the conversion to integer stays in range.
    rect.left = int32_t(std::floor(std::clamp(m_maskBox[0], 0.0f, float(m_targetWidth))));
    rect.top = int32_t(std::floor(std::clamp(m_maskBox[1], 0.0f, float(m_targetHeight))));
    rect.right = int32_t(std::ceil(std::clamp(m_maskBox[2], 0.0f, float(m_targetWidth))));
    rect.bottom = int32_t(std::ceil(std::clamp(m_maskBox[3], 0.0f, float(m_targetHeight))));
  }
  device->SetScissorRect(rect);
  device->SetRenderState(pgpu::kRS_ScissorTestEnable, 1);
  m_masked = true;
}

void FlashReplayRenderer::DisableMask() {
  if (!m_masked) return;
  // Before the scissor test is switched off, since the waiting vertices are meant to be clipped by
  // it.
  FlushBatch();
  if (pgpu::Device* device = m_context && m_context->cache ? m_context->cache->device : nullptr)
    device->SetRenderState(pgpu::kRS_ScissorTestEnable, 0);
  m_masked = false;
}

// Returns room for the given number of vertices, to be filled in full by the caller. The pointer
// holds only until the next Append, which may move the buffer; six vertices take 120 floats.
float* FlashReplayRenderer::Append(uint32_t vertices) {
  const size_t need = m_used + size_t(vertices) * kReplayFloatsPerVertex;
  if (need > m_batch.size()) m_batch.resize(std::max(need, m_batch.size() * 2));
  float* at = m_batch.data() + m_used;
  m_used = need;
  return at;
}

void FlashReplayRenderer::FlushBatch() {
  if (m_used == 0) return;
  pgpu::Device* device = m_context && m_context->cache ? m_context->cache->device : nullptr;
  const uint32_t vertices = uint32_t(m_used / kReplayFloatsPerVertex);
  // Without a device, graphics manager or texture the batch is dropped, but it still counts as a
  // draw below.
  if (device && g_graphicsManager && m_texture) {
    // The vertices are in pixels, so the shader gets the size of one pixel as a fraction of the
    // target, for example 1 / 1280. It must be set before the shader is committed.
    const float toTexel[4] = {1.0f / float(m_targetWidth), 1.0f / float(m_targetHeight), 0, 0};
    m_context->SetShaderVec4(toTexel, *FindShaderParameter("g_vDestPixelToTexel"));
    m_context->SetShaderName(
        InternShaderName(m_pass == Pass::Glyphs ? "ImageDebugFontCopy" : "ImageSpriteCopy", false));
    m_context->SelectShader();
    m_context->CommitShader();
    // The context sends its own state first; what follows is set straight on the device and would
    // otherwise be overwritten.
    m_context->Flush();
    const VertexFormatType type = kVERTTYPE_Ribbon;
    if (VertexDeclaration* declaration =
            g_graphicsManager->GetVertexDeclarationForTypes(&type, 1, nullptr))
      device->SetVertexDeclaration(declaration->Declaration());
    device->SetTexture(0, m_texture);
    device->SetSamplerState(0, pgpu::kSamp_MagFilter, 2);
    device->SetSamplerState(0, pgpu::kSamp_MinFilter, 2);
    device->SetSamplerState(0, pgpu::kSamp_MipFilter, 0);
    device->SetSamplerState(0, pgpu::kSamp_AddressU, 3);
    device->SetSamplerState(0, pgpu::kSamp_AddressV, 3);
    device->DrawPrimitiveUP(pgpu::kPrim_TriangleList, vertices / 3, m_batch.data(),
                            kReplayFloatsPerVertex * sizeof(float));
    m_context->ClearShaderStateChanged();
    // The device now differs from what the context remembers, so its records of shader, material
    // and declaration are dropped.
    m_context->InvalidateShaderState();
    m_context->lastMaterial = nullptr;
    m_context->currentDeclaration = nullptr;
  }
  ++m_draws;
  m_triangles += vertices / 3;
  // The buffer keeps its size, so later batches reuse the memory.
  m_used = 0;
}
