/*
 * Rasterises font faces, packs their glyphs into one atlas texture per font and draws text as
 * textured quads. Both creation routes end in Finish, which builds the atlas and hands the font
 * the one sprite that all fonts share. DrawText only queues quads in that sprite; Flush copies
 * them to a dynamic vertex buffer and draws them. Queued quads hold a bare atlas pointer, so they
 * must be flushed or dropped before their font is deleted. The manager owns the fonts and the
 * sprite.
 */
#include "gfx/FontManager.h"

#include <algorithm>
#include <cstring>

#include "core/Log.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"
#include "gfx/ShaderParameters.h"
#include "gfx/Texture.h"
#include "gfx/VertexFormat.h"
#include "platform/FontRaster.h"
#include "platform/gpu/Gpu.h"

namespace {

constexpr const char* kSystemFontFolder = "/usr/share/fonts/truetype/dejavu";
constexpr int kMaxAtlasSide = 4096;
constexpr uint32_t kFloatsPerVertex = 20;  // position 4, three texture sets of 4, colour 4

// Smallest power of two not below v, and 1 for anything up to 1: 65 gives 128.
int NextPowerOfTwo(int v) {
  int p = 1;
  while (p < v) p <<= 1;
  return p;
}

}  // namespace

// Places glyphs left to right on shelves, writing x and y into the glyphs in place. On failure the
// two sizes are left untouched, though glyph positions may already have changed. No glyphs at all
// gives 64 x 1.
bool PackAtlas(FontGlyph* glyphs, int count, int* atlasWidth, int* atlasHeight) {
  std::vector<int> order(size_t(std::max(count, 0)));
  int widest = 0;
  long area = 0;
  for (int i = 0; i < count; ++i) {
    order[size_t(i)] = i;
    // Each glyph is counted one texel wider and taller than it is, which leaves a gap between
    // neighbours.
    widest = std::max(widest, glyphs[i].width + 1);
    area += long(glyphs[i].width + 1) * long(glyphs[i].height + 1);
  }
  // Tallest first keeps the shelves full; the index breaks ties so the layout is
  // the same on every run.
  std::sort(order.begin(), order.end(), [glyphs](int a, int b) {
    if (glyphs[a].height != glyphs[b].height) return glyphs[a].height > glyphs[b].height;
    return a < b;
  });
  // Grows until the widest glyph fits and a square of this side covers the total area: an area of
  // 10000 needs 128, since 64 x 64 is only 4096.
  int width = 64;
  while (width < widest || long(width) * long(width) < area) width <<= 1;
  if (width > kMaxAtlasSide) return false;
  int x = 0, y = 0, shelf = 0;
  for (int i : order) {
    FontGlyph& g = glyphs[i];
    // With width 64, a glyph 20 wide at x = 50 would end at 71, so it opens a new shelf. It always
    // fits there, because the width is at least the widest glyph's.
    if (x + g.width + 1 > width) {
      x = 0;
      y += shelf;
      shelf = 0;
    }
    g.x = x;
    g.y = y;
    x += g.width + 1;
    shelf = std::max(shelf, g.height + 1);
  }
  // Space left over at shelf ends can make the height exceed the width, so it needs its own limit
  // check.
  const int height = NextPowerOfTwo(std::max(y + shelf, 1));
  if (height > kMaxAtlasSide) return false;
  *atlasWidth = width;
  *atlasHeight = height;
  return true;
}

// --- Font ------------------------------------------------------------------------

Font::~Font() {
  // The font holds its own reference to the atlas; the sprite is only borrowed and is not released
  // here.
  if (m_atlas) m_atlas->Release();
  m_atlas = nullptr;
}

const FontGlyph& Font::Glyph(unsigned char c) const {
  // Characters outside the table, or absent from the face, show as '?', so callers always get a
  // valid entry.
  int i = int(c) - platform::font::kFirstChar;
  if (i < 0 || i >= kGlyphCount || !m_present[i]) i = '?' - platform::font::kFirstChar;
  return m_glyphs[i];
}

// Sums the same advances DrawText moves its pen by, so the two agree. Null or empty text is 0
// wide.
int Font::TextWidth(const char* text) const {
  int width = 0;
  for (const char* p = text; p && *p; ++p) width += Glyph(static_cast<unsigned char>(*p)).advance;
  return width;
}

// y is the top of the line, not the baseline. With y = 10, an ascender of 12 and a glyph top of 9,
// the baseline is at 22 and the quad starts at 13.
void Font::DrawText(float x, float y, uint32_t colour, const char* text) {
  if (!text || !m_atlas || !m_sprite) return;
  float pen = x;
  const float baseline = y + float(m_ascender);
  for (const char* p = text; *p; ++p) {
    const FontGlyph& g = Glyph(static_cast<unsigned char>(*p));
    // Glyphs without pixels add no quad but still move the pen.
    if (g.width > 0 && g.height > 0) {
      const float rect[4] = {pen + float(g.left), baseline - float(g.top),
                             pen + float(g.left + g.width),
                             baseline - float(g.top) + float(g.height)};
      const float uv[4] = {float(g.x), float(g.y), float(g.x + g.width), float(g.y + g.height)};
      m_sprite->AddQuad(m_atlas, m_atlasWidth, m_atlasHeight, rect, uv, colour);
    }
    pen += float(g.advance);
  }
}

// --- FontManager -----------------------------------------------------------------

const char* FontManager::StyleFile(int style) {
  static const char* const kFiles[kFontStyle_Count] = {"DejaVuSans.ttf", "DejaVuSansMono.ttf"};
  return style >= 0 && style < kFontStyle_Count ? kFiles[style] : nullptr;
}

FontManager::FontManager(GraphicsManager* manager)
    : m_manager(manager), m_folder(kSystemFontFolder) {}

FontManager::~FontManager() {
  // Queued quads go with the sprite, and the null pointer makes DestroyFonts skip its Drop.
  delete m_sprite;
  m_sprite = nullptr;
  // The fonts normally went earlier with DestroyFonts; none outlives the device.
  DestroyFonts();
}

void FontManager::CreateSprite() {
  // Made on first need and then kept; further calls do nothing.
  if (!m_sprite) m_sprite = new (kMem_Graphics) FontSprite(m_manager);
}

Font* FontManager::CreateFont(int style, const char* name, int height) {
  const char* file = StyleFile(style);
  if (!file) {
    LOG_ERROR(kLogCh_Render, "Font \"%s\": style %d is not Sans (0) or Mono (1)", name ? name : "",
              style);
    return nullptr;
  }
  std::string path = m_folder;
  // The folder may be given with or without a final slash; an empty one leaves the bare file name.
  if (!path.empty() && path.back() != '/') path += '/';
  path += file;
  platform::font::Face face;
  std::string reason;
  if (!platform::font::RasterizeFile(path.c_str(), height, &face, &reason)) {
    LOG_ERROR(kLogCh_Render, "Font \"%s\" from %s not made: %s", name ? name : "", path.c_str(),
              reason.c_str());
    return nullptr;
  }
  return Finish(new (kMem_Graphics) Font(), &face, name, height);
}

Font* FontManager::CreateFontFromMemory(const uint8_t* data, size_t size, const char* name,
                                        int height) {
  platform::font::Face face;
  std::string reason;
  if (!platform::font::RasterizeMemory(data, size, height, &face, &reason)) {
    LOG_ERROR(kLogCh_Render, "Font \"%s\" from memory not made: %s", name ? name : "",
              reason.c_str());
    return nullptr;
  }
  return Finish(new (kMem_Graphics) Font(), &face, name, height);
}

// Takes over the font: on success it joins m_fonts, on failure it is deleted and null is returned.
// facePointer must point to a platform::font::Face.
Font* FontManager::Finish(Font* font, const void* facePointer, const char* name, int height) {
  const auto& face = *static_cast<const platform::font::Face*>(facePointer);
  font->m_name = name ? name : "";
  font->m_height = height;
  font->m_ascender = face.ascender;
  font->m_lineHeight = face.lineHeight;
  for (int i = 0; i < Font::kGlyphCount; ++i) {
    const platform::font::Glyph& g = face.glyphs[i];
    font->m_present[i] = g.present;
    // Positions start at 0, 0 and are filled in by PackAtlas.
    font->m_glyphs[i] = FontGlyph{0, 0, g.width, g.height, g.left, g.top, g.advance};
  }
  pgpu::Device* device = m_manager ? m_manager->GetDevice() : nullptr;
  const char* failure = nullptr;
  // The chain stops at the first failure, so the texture is only created once the atlas size is
  // known and a device exists.
  if (!PackAtlas(font->m_glyphs, Font::kGlyphCount, &font->m_atlasWidth, &font->m_atlasHeight))
    failure = "the glyphs do not fit a 4096 x 4096 atlas";
  else if (!device) failure = "there is no device";
  else if (pgpu::Failed(
               device->CreateTexture(uint32_t(font->m_atlasWidth), uint32_t(font->m_atlasHeight), 1,
                                     0, pgpu::kFmt_A8R8G8B8, pgpu::kPool_Managed, &font->m_atlas)))
    failure = "the device refused the atlas texture";
  pgpu::LockedRect locked{};
  if (!failure && pgpu::Failed(font->m_atlas->LockRect(0, 0, &locked, 0)))
    failure = "the atlas texture cannot be locked";
  if (failure) {
    LOG_ERROR(kLogCh_Render, "Font \"%s\" %d high not made: %s", font->m_name.c_str(), height,
              failure);
    // The destructor also releases the atlas if it was created before the failure.
    delete font;
    return nullptr;
  }
  // White texels whose alpha is the glyph's coverage: the vertex colour tints them.
  auto* bits = static_cast<uint8_t*>(locked.bits);
  // Cleared row by row because the pitch may exceed four bytes a texel; gaps between glyphs end up
  // fully transparent.
  for (int row = 0; row < font->m_atlasHeight; ++row)
    std::memset(bits + ptrdiff_t(row) * locked.pitch, 0, size_t(font->m_atlasWidth) * 4);
  for (int i = 0; i < Font::kGlyphCount; ++i) {
    const FontGlyph& g = font->m_glyphs[i];
    const std::vector<uint8_t>& coverage = face.glyphs[i].coverage;
    for (int y = 0; y < g.height; ++y) {
      // The pitch is in bytes, so the row is found on the byte pointer before g.x is added in
      // texels.
      auto* texel = reinterpret_cast<uint32_t*>(bits + ptrdiff_t(g.y + y) * locked.pitch) + g.x;
      // Coverage is stored row by row without padding; a value of 0x80 becomes the texel
      // 0x80FFFFFF.
      for (int x = 0; x < g.width; ++x)
        texel[x] = (uint32_t(coverage[size_t(y) * size_t(g.width) + size_t(x)]) << 24) | 0xFFFFFFu;
    }
  }
  font->m_atlas->UnlockRect(0, 0);
  font->m_flags |= 1;
  CreateSprite();
  font->m_sprite = m_sprite;
  m_fonts.push_back(font);
  return font;
}

void FontManager::DestroyFonts() {
  // Quads still held point at the atlases about to go.
  if (m_sprite) m_sprite->Drop();
  for (Font* f : m_fonts) delete f;
  m_fonts.clear();
}

// When names repeat, the font made first is found; a null name finds nothing.
Font* FontManager::FindFont(const char* name) const {
  for (Font* f : m_fonts)
    if (name && f->m_name == name) return f;
  return nullptr;
}

void FontManager::Flush(RenderContext* context) {
  if (m_sprite) m_sprite->Flush(context);
}

void FontManager::OnLostDevice() {
  // The atlases live in the managed pool and survive; only the sprite's ring goes.
  if (m_sprite) m_sprite->OnLostDevice();
}

void FontManager::OnResetDevice() {
  if (m_sprite) m_sprite->OnResetDevice();
}

// --- FontSprite ------------------------------------------------------------------

FontSprite::FontSprite(GraphicsManager* manager) : m_manager(manager) {
  // Twenty floats make 80 bytes. On any other stride no ring is made, and AddQuad then ignores
  // every quad.
  if (GetVertexStride(kVERTTYPE_Ribbon) != kFloatsPerVertex * sizeof(float)) {
    LOG_ERROR(kLogCh_Render, "Font sprite: the quad vertex is %u bytes, not %zu",
              GetVertexStride(kVERTTYPE_Ribbon), size_t(kFloatsPerVertex * sizeof(float)));
    return;
  }
  BufferDescription d;
  // Same capacity as the limit in AddQuad, so a full batch still fits the ring.
  d.count = kRingGlyphs * kVerticesPerGlyph;
  d.type = kVERTTYPE_Ribbon;
  if (m_manager) m_ring = m_manager->CreateVertexBufferFromData(d, kVBKind_Dynamic, kMem_Graphics);
}

FontSprite::~FontSprite() {
  if (m_manager && m_ring) m_manager->ReleaseVertexBuffer(m_ring);
}

void FontSprite::AddQuad(pgpu::Texture* atlas, int atlasWidth, int atlasHeight, const float r[4],
                         const float t[4], uint32_t colour) {
  if (m_lost || !m_ring || atlasWidth <= 0 || atlasHeight <= 0) return;
  // A draw binds a single texture, so quads of another atlas must be drawn before this one is
  // queued.
  if (atlas != m_texture && !m_vertices.empty()) Flush();
  if (m_vertices.size() >= size_t(kRingGlyphs) * kVerticesPerGlyph * kFloatsPerVertex) Flush();
  m_texture = atlas;
  // The colour is 0xAARRGGBB, reordered to red, green, blue, alpha: 0x80FF0000 becomes 1, 0, 0 and
  // about 0.5.
  const float c[4] = {float((colour >> 16) & 0xFF) / 255.f, float((colour >> 8) & 0xFF) / 255.f,
                      float(colour & 0xFF) / 255.f, float(colour >> 24) / 255.f};
  // Texels become fractions of the atlas: 32 in a width of 128 is 0.25.
  const float u0 = t[0] / float(atlasWidth), u1 = t[2] / float(atlasWidth);
  const float v0 = t[1] / float(atlasHeight), v1 = t[3] / float(atlasHeight);
  // Two triangles, as the draw uses a plain triangle list with no index buffer.
  const float corners[6][4] = {{r[0], r[1], u0, v0}, {r[2], r[1], u1, v0}, {r[0], r[3], u0, v1},
                               {r[0], r[3], u0, v1}, {r[2], r[1], u1, v0}, {r[2], r[3], u1, v1}};
  for (const auto& k : corners) {
    // Position stays in pixels, with z 0 and w 1; only the first two floats of the first texture
    // set are used.
    const float v[kFloatsPerVertex] = {k[0], k[1], 0, 1, k[2], k[3], 0,    0,    0,    0,
                                       0,    0,    0, 0, 0,    0,    c[0], c[1], c[2], c[3]};
    m_vertices.insert(m_vertices.end(), v, v + kFloatsPerVertex);
  }
}

// The context may be null: the manager's current one is tried, then its first. With none at all
// the quads are still drawn, but no shader is selected here.
void FontSprite::Flush(RenderContext* given) {
  if (m_vertices.empty()) return;
  const uint32_t n = uint32_t(m_vertices.size() / kFloatsPerVertex);
  pgpu::Device* device = m_manager ? m_manager->GetDevice() : nullptr;
  void* bits = !m_lost && m_ring && device ? m_ring->LockRange(n) : nullptr;
  if (bits) {
    std::memcpy(bits, m_vertices.data(), m_vertices.size() * sizeof(float));
    m_ring->Unlock();
    RenderContext* context = given;
    if (!context) context = m_manager->CurrentRenderContext();
    if (!context && !m_manager->RenderContexts().IsEmpty())
      context = m_manager->RenderContexts()[0];
    if (context) {
      // Pixels of the bound target map to clip space: the context's, else the device's.
      const ::Texture* target =
          context->targets[0] ? context->targets[0] : m_manager->BackBufferTexture();
      uint32_t width = target ? target->width : 0, height = target ? target->height : 0;
      pgpu::Surface* surface = nullptr;
      // The size must be read before Release, which gives back the reference the call handed out.
      if (!target && !pgpu::Failed(device->GetRenderTarget(0, &surface)) && surface) {
        width = surface->Desc().width;
        height = surface->Desc().height;
        surface->Release();
      }
      float toTexel[4], rect[4];
      if (ComputeBlitRect(nullptr, toTexel, rect, width, height))
        context->SetShaderVec4(toTexel, *FindShaderParameter("g_vDestPixelToTexel"));
      // The context's work comes before the direct device calls below, so theirs are the last
      // settings made before the draw.
      context->SetShaderName(InternShaderName("ImageDebugFontCopy", false));
      context->SelectShader();
      context->CommitShader();
      context->Flush();
    }
    const VertexFormatType type = kVERTTYPE_Ribbon;
    VertexDeclaration* declaration = m_manager->GetVertexDeclarationForTypes(&type, 1, nullptr);
    // The pass's first sampler, g_samSourceA, is stage 0: glyphs are sampled texel for
    // texel.
    device->SetTexture(0, m_texture);
    device->SetSamplerState(0, pgpu::kSamp_MagFilter, 1);
    device->SetSamplerState(0, pgpu::kSamp_MinFilter, 1);
    device->SetSamplerState(0, pgpu::kSamp_MipFilter, 0);
    device->SetSamplerState(0, pgpu::kSamp_AddressU, 3);
    device->SetSamplerState(0, pgpu::kSamp_AddressV, 3);
    if (declaration) device->SetVertexDeclaration(declaration->Declaration());
    device->SetStreamSource(0, m_ring->gpu->buffer, 0, kFloatsPerVertex * sizeof(float));
    // lockedFirst is where this batch was placed in the ring. Two glyphs give 12 vertices and so 4
    // triangles.
    device->DrawPrimitive(pgpu::kPrim_TriangleList, m_ring->lockedFirst, n / 3);
    ++m_draws;
    if (context) {
      // The sprite bound its own texture, declaration and stream behind the context.
      context->ClearShaderStateChanged();
      context->InvalidateShaderState();
      context->lastMaterial = nullptr;
    }
  }
  // Runs even when nothing could be drawn: a batch that fails to lock is discarded, not retried,
  // so the queue cannot pile up.
  m_vertices.clear();
}

// Discards the queue undrawn and forgets the atlas, which the caller may be about to delete.
void FontSprite::Drop() {
  m_vertices.clear();
  m_texture = nullptr;
}

void FontSprite::OnLostDevice() {
  // Until OnResetDevice, AddQuad ignores new quads and Flush does not touch the ring.
  m_lost = true;
  Drop();
}

void FontSprite::OnResetDevice() { m_lost = false; }
