/*
 * Renders a font's printable ASCII characters into 8-bit coverage bitmaps through FreeType. Both
 * public entry points pass a small opener to Rasterize, which checks the height, owns the library
 * and face, and lets Fill do the measuring and drawing. A character that cannot be drawn is left
 * marked absent and the rest go on; only '?' is required. After a failure in Fill, the output may
 * already be partly written.
 */
#include "platform/FontRaster.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>

namespace platform::font {
namespace {

// Glyph outlines from outside bytes can ask for huge bitmaps; a debug font never
// needs more than this per glyph side.
constexpr int kMaxGlyphSide = 512;
constexpr int kMaxPixelHeight = 256;

bool Fill(FT_Library library, FT_Face face, int pixelHeight, Face* out, std::string* reason) {
  (void)library;
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelHeight)) != 0) {
    *reason = "the face cannot be sized to " + std::to_string(pixelHeight) + " pixels";
    return false;
  }
  // Checks only that '?' is mapped, before any drawing; whether it also rendered is tested after
  // the loop.
  if (FT_Get_Char_Index(face, '?') == 0) {
    *reason = "the face has no '?'";
    return false;
  }
  const FT_Size_Metrics& m = face->size->metrics;
  // FreeType metrics are in 1/64 pixel, so an ascender of 832 becomes 13.
  out->ascender = int(m.ascender >> 6);
  out->lineHeight = int(m.height >> 6);
  if (out->lineHeight <= 0 || out->lineHeight > 4 * kMaxPixelHeight) out->lineHeight = pixelHeight;
  if (out->ascender < 0 || out->ascender > out->lineHeight) out->ascender = pixelHeight;
  for (int c = kFirstChar; c <= kLastChar; ++c) {
    Glyph& g = out->glyphs[c - kFirstChar];
    // Clears what an earlier use of the same Face left, so each early continue below leaves the
    // glyph absent.
    g = Glyph();
    const FT_UInt index = FT_Get_Char_Index(face, FT_ULong(c));
    if (index == 0 && c != ' ') continue;
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) continue;
    const FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
      continue;
    const FT_Bitmap& b = slot->bitmap;
    // Coverage holds one byte per pixel, so a strike embedded in the font with another pixel
    // layout is skipped.
    if (b.pixel_mode != FT_PIXEL_MODE_GRAY || int(b.width) > kMaxGlyphSide ||
        int(b.rows) > kMaxGlyphSide)
      continue;
    const long advance = slot->advance.x >> 6;
    g.present = true;
    g.width = int(b.width);
    g.height = int(b.rows);
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    if (g.left < -kMaxGlyphSide || g.left > kMaxGlyphSide) g.left = 0;
    if (g.top < -kMaxGlyphSide || g.top > kMaxGlyphSide) g.top = 0;
    g.advance = advance >= 0 && advance <= kMaxGlyphSide ? int(advance) : g.width;
    g.coverage.resize(size_t(g.width) * size_t(g.height));
    for (int y = 0; y < g.height; ++y) {
      // Rows may be padded, so they are copied singly. A negative pitch stores the bottom row
      // first: with height 10 and pitch -16, row 0 starts at byte 144.
      const unsigned char* row = b.pitch >= 0 ? b.buffer + ptrdiff_t(y) * b.pitch
                                              : b.buffer + ptrdiff_t(g.height - 1 - y) * -b.pitch;
      std::memcpy(g.coverage.data() + size_t(y) * size_t(g.width), row, size_t(g.width));
    }
  }
  if (!out->glyphs['?' - kFirstChar].present) {
    *reason = "the face's '?' cannot be drawn";
    return false;
  }
  return true;
}

template <class OpenFn>
bool Rasterize(int pixelHeight, Face* out, std::string* reason, OpenFn open) {
  if (pixelHeight <= 0 || pixelHeight > kMaxPixelHeight) {
    *reason = "height " + std::to_string(pixelHeight) + " is outside 1-256";
    return false;
  }
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    *reason = "FreeType did not start";
    return false;
  }
  FT_Face face = nullptr;
  const FT_Error error = open(library, &face);
  bool ok = false;
  if (error != 0) {
    *reason = error == FT_Err_Cannot_Open_Resource ? "the file cannot be opened"
                                                   : "FreeType cannot read it as a font";
  } else {
    ok = Fill(library, face, pixelHeight, out, reason);
  }
  // The face goes first, because closing the library also destroys its faces. It is still null
  // when opening failed.
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return ok;
}

}  // namespace

bool RasterizeFile(const char* path, int pixelHeight, Face* out, std::string* reason) {
  return Rasterize(pixelHeight, out, reason, [path](FT_Library library, FT_Face* face) {
    return FT_New_Face(library, path, 0, face);
  });
}

bool RasterizeMemory(const uint8_t* data, size_t size, int pixelHeight, Face* out,
                     std::string* reason) {
  // FreeType reads from the caller's bytes without copying them; they need to last only for this
  // call, since the face is closed before it returns.
  return Rasterize(pixelHeight, out, reason, [data, size](FT_Library library, FT_Face* face) {
    return FT_New_Memory_Face(library, data, FT_Long(size), 0, face);
  });
}

}  // namespace platform::font
