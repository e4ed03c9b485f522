#pragma once
// What Flash playback draws through on the render thread: the kit's renderer calls
// turned into sprite triangles of the render context's image passes, in pixels of
// the bound target. Textures are the slot table's, over engine textures; masks are
// the scissor rectangle around what the mask submits (the kit's masks are
// rectangles); blend modes keep normal alpha blending. Render thread only.
#include <cstdint>
#include <vector>

#include "platform/flash/FlashKit.h"

class RenderContext;
class Texture;
namespace pgpu {
class Texture;
}

// The wrapped renderer's texture: the device texture playback binds.
class FlashReplayTexture final : public GTexture {
 public:
  explicit FlashReplayTexture(GRenderer* renderer) : m_renderer(renderer) {}
  GRenderer* GetRenderer() const override { return m_renderer; }
  bool IsDataValid() const override { return m_native != nullptr; }
  bool InitDynamicTexture(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {
    return false;
  }
  bool InitTexture(const GImageBase*, int32_t, int32_t) override { return false; }
  bool InitTextureFromNative(void* native, int32_t width, int32_t height) override;
  void Update(int32_t, int32_t, const GTextureUpdateRect*, const GImageBase*) override {}
  void* GetUserData() const override { return m_userData; }
  void SetUserData(void* data) override { m_userData = data; }
  void AddChangeHandler(GTextureChangeHandler*) override {}
  void RemoveChangeHandler(GTextureChangeHandler*) override {}
  pgpu::Texture* Native() const { return m_native; }
  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }

 private:
  GRenderer* m_renderer;
  pgpu::Texture* m_native = nullptr;  // the engine texture's; not counted
  void* m_userData = nullptr;         // the engine Texture
  int32_t m_width = 0, m_height = 0;
};

class FlashReplayRenderer final : public GRenderer {
 public:
  // The context playback draws with; set before each playback.
  void SetRenderContext(RenderContext* context) { m_context = context; }
  // Draw calls sent to the device since the last call, and the triangles in them.
  uint32_t TakeDraws();
  uint32_t Triangles() const { return m_triangles; }

  bool GetRenderCaps(GRenderCaps* caps) override;
  GTexture* CreateTexture() override { return new FlashReplayTexture(this); }
  void BeginFrame() override {}
  void EndFrame() override {}
  void BeginDisplay(GColor background, const GViewport& viewport, float x0, float x1, float y0,
                    float y1) override;
  void EndDisplay() override;
  void SetMatrix(const GMatrix2D& matrix) override { m_matrix = matrix; }
  void SetUserMatrix(const GMatrix2D& matrix) override { m_userMatrix = matrix; }
  void SetCxform(const GCxform& cxform) override { m_cxform = cxform; }
  void PushBlendMode(int32_t) override {}
  void PopBlendMode() override {}
  void SetVertexData(const void* vertices, int32_t count, int32_t format,
                     GRendererCacheSlot*) override;
  void SetIndexData(const void* indices, int32_t count, int32_t format,
                    GRendererCacheSlot*) override;
  void ReleaseCachedData(GRendererCacheNode* node, int32_t) override { node->renderer = nullptr; }
  void DrawIndexedTriList(int32_t baseVertex, int32_t minVertex, int32_t vertexCount,
                          int32_t startIndex, int32_t triangleCount) override;
  void DrawLineStrip(int32_t, int32_t) override {}
  void LineStyleDisable() override {}
  void LineStyleColor(GColor) override {}
  void FillStyleDisable() override { m_fill = Fill::None; }
  void FillStyleColor(GColor color) override;
  void FillStyleBitmap(const GFillTexture* fill) override;
  void FillStyleGouraud(int32_t kind, const GFillTexture* fill0, const GFillTexture*,
                        const GFillTexture*) override;
  void DrawBitmaps(const GBitmapDesc* list, int32_t listSize, int32_t startIndex, int32_t count,
                   const GTexture* texture, const GMatrix2D& matrix, GRendererCacheSlot*) override;
  void BeginSubmitMask(int32_t) override;
  void EndSubmitMask() override;
  void DisableMask() override;
  void GetRenderStats(GRenderStats*, bool) override {}
  void ReleaseResources() override {}

 private:
  enum class Fill { None, Color, Gouraud, Bitmap };
  enum class Pass { Sprite, Glyphs };
  void Emit(float x, float y, float u, float v, const float color[4]);
  void Use(Pass pass, pgpu::Texture* texture);
  void FlushBatch();
  // Room for that many vertices at the batch's end.
  float* Append(uint32_t vertices);
  void ToPixels(const GMatrix2D& m, float x, float y, float* px, float* py) const;
  GColor Transform(GColor color) const;

  RenderContext* m_context = nullptr;
  GMatrix2D m_matrix, m_userMatrix;
  GCxform m_cxform;
  // Stage to target pixels.
  float m_scaleX = 1, m_scaleY = 1, m_offsetX = 0, m_offsetY = 0;
  Fill m_fill = Fill::None;
  GColor m_color = 0;
  GFillTexture m_bitmap;
  const uint8_t* m_vertices = nullptr;
  int32_t m_vertexCount = 0, m_vertexFormat = 0;
  const uint8_t* m_indices = nullptr;
  int32_t m_indexCount = 0, m_indexFormat = 0;
  bool m_masking = false, m_masked = false;
  float m_maskBox[4] = {0, 0, 0, 0};
  std::vector<float> m_batch;  // grows, never shrinks; m_used floats are this batch's
  size_t m_used = 0;
  Pass m_pass = Pass::Sprite;
  pgpu::Texture* m_texture = nullptr;
  uint32_t m_draws = 0, m_triangles = 0;
  uint32_t m_targetWidth = 1, m_targetHeight = 1;
};
