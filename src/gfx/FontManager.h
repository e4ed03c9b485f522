#pragma once
// Debug text: TrueType faces rasterised into one atlas texture per font, drawn as
// quads that a sprite batches into a dynamic vertex ring. Other subsystems call
// Font::DrawText during the frame and FontManager::Flush once at its end. Owned by
// the graphics manager; device-owner thread only.
#include <cstdint>
#include <string>
#include <vector>

namespace pgpu {
class Texture;
}
class GraphicsManager;
class RenderContext;
class VertexBuffer;

enum FontStyle : int { kFontStyle_Sans = 0, kFontStyle_Mono = 1, kFontStyle_Count };

// Where a glyph sits in the atlas and how it stands on the baseline.
struct FontGlyph {
  int x = 0, y = 0, width = 0, height = 0;
  int left = 0, top = 0, advance = 0;
};

// Places rectangles on shelves, tallest first, one pixel apart. Widths and heights
// in, positions and the atlas size (powers of two, the width at least 64) out;
// false when they do not fit in 4096 x 4096.
bool PackAtlas(FontGlyph* glyphs, int count, int* atlasWidth, int* atlasHeight);

class FontSprite;

class Font {
 public:
  static constexpr int kGlyphCount = 95;  // characters 32-126

  ~Font();
  // Lays out the text from (x, y), the line's top left in pixels; colour is
  // A8R8G8B8. Bytes outside 32-126, and characters the face lacks, draw '?'.
  void DrawText(float x, float y, uint32_t colour, const char* text);
  // The pen's advance over the text.
  int TextWidth(const char* text) const;
  const FontGlyph& Glyph(unsigned char c) const;
  const std::string& Name() const { return m_name; }
  int Height() const { return m_height; }
  int LineHeight() const { return m_lineHeight; }
  // From a line's top to its baseline, in pixels.
  int Ascender() const { return m_ascender; }
  int AtlasWidth() const { return m_atlasWidth; }
  int AtlasHeight() const { return m_atlasHeight; }
  pgpu::Texture* Atlas() const { return m_atlas; }

 private:
  friend class FontManager;
  Font() = default;

  std::string m_name;
  uint32_t m_flags = 0;  // bit 0: the atlas was made
  int m_height = 0;
  int m_ascender = 0;
  int m_lineHeight = 0;
  int m_atlasWidth = 0;
  int m_atlasHeight = 0;
  FontGlyph m_glyphs[kGlyphCount];
  bool m_present[kGlyphCount] = {};
  pgpu::Texture* m_atlas = nullptr;
  FontSprite* m_sprite = nullptr;
};

class FontManager {
 public:
  // The "DebugFont" height for a back buffer of that many lines: 18 at 720.
  static int DebugFontHeight(int backBufferHeight) { return backBufferHeight * 18 / 720; }
  // The file a style reads: "DejaVuSans.ttf" or "DejaVuSansMono.ttf" in the font folder.
  static const char* StyleFile(int style);

  explicit FontManager(GraphicsManager* manager);
  virtual ~FontManager();
  FontManager(const FontManager&) = delete;
  FontManager& operator=(const FontManager&) = delete;

  // Makes the sprite and its vertex ring.
  void CreateSprite();
  // None, with an error naming the file and the reason, when the face cannot be read
  // or lacks '?', or the device refuses the atlas.
  Font* CreateFont(int style, const char* name, int height);
  // The same from a face in memory (tests and fuzzing).
  Font* CreateFontFromMemory(const uint8_t* data, size_t size, const char* name, int height);
  void DestroyFonts();
  // Draws what the sprite holds; the context forgets the device state it cached.
  void Flush(RenderContext* context);
  void OnLostDevice();
  void OnResetDevice();

  // The folder the styles' files are read from: the game's own copy when it has
  // one, otherwise the system's DejaVu fonts.
  void SetFontFolder(const char* folder) { m_folder = folder ? folder : ""; }
  const std::string& FontFolder() const { return m_folder; }
  int FontCount() const { return int(m_fonts.size()); }
  Font* FindFont(const char* name) const;
  FontSprite* Sprite() const { return m_sprite; }

 private:
  Font* Finish(Font* font, const void* face, const char* name, int height);

  FontSprite* m_sprite = nullptr;
  std::vector<Font*> m_fonts;
  GraphicsManager* m_manager = nullptr;
  std::string m_folder;
};

// The quads of a frame, drawn from a dynamic vertex ring in as few draws as the
// atlases and the ring allow: a full ring, or another atlas, draws what is held.
class FontSprite {
 public:
  static constexpr uint32_t kRingGlyphs = 512;
  static constexpr uint32_t kVerticesPerGlyph = 6;

  explicit FontSprite(GraphicsManager* manager);
  ~FontSprite();
  // x0, y0, x1, y1 in pixels; u and v likewise in texels of the atlas.
  void AddQuad(pgpu::Texture* atlas, int atlasWidth, int atlasHeight, const float rect[4],
               const float uv[4], uint32_t colour);
  // Draws with "ImageDebugFontCopy" through the context (the manager's current one when
  // none is given) into its render target 0; the context forgets what the sprite bound.
  void Flush(RenderContext* context = nullptr);
  // Forgets the held quads without drawing them.
  void Drop();
  // Held quads are dropped on a loss: the ring they would go to is gone.
  void OnLostDevice();
  void OnResetDevice();

  uint32_t HeldGlyphs() const { return uint32_t(m_vertices.size() / (kVerticesPerGlyph * 20u)); }
  uint64_t Draws() const { return m_draws; }
  bool Lost() const { return m_lost; }

 private:
  GraphicsManager* m_manager;
  VertexBuffer* m_ring = nullptr;
  pgpu::Texture* m_texture = nullptr;
  std::vector<float> m_vertices;  // 20 floats a vertex
  uint64_t m_draws = 0;
  bool m_lost = false;
};
