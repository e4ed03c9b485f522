#pragma once
// Glyph bitmaps of a TrueType face at one pixel height, for the debug text. The face
// comes from a file or from bytes in memory (never trusted). Thread-safe: each call
// has its own library instance.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::font {

constexpr int kFirstChar = 32;
constexpr int kLastChar = 126;
constexpr int kCharCount = kLastChar - kFirstChar + 1;

struct Glyph {
  int width = 0;  // bitmap size in pixels
  int height = 0;
  int left = 0;                   // pen to the bitmap's left edge
  int top = 0;                    // baseline up to the bitmap's top edge
  int advance = 0;                // whole pixels
  bool present = false;           // false: the face has no glyph for this character
  std::vector<uint8_t> coverage;  // width * height, rows top down
};

struct Face {
  int ascender = 0;  // baseline up to the line's top, pixels
  int lineHeight = 0;
  Glyph glyphs[kCharCount];
};

// Rasterises characters 32-126 at the pixel height. False with *reason set when the
// face cannot be opened, sized or lacks '?', which stands in for the others.
bool RasterizeFile(const char* path, int pixelHeight, Face* out, std::string* reason);
bool RasterizeMemory(const uint8_t* data, size_t size, int pixelHeight, Face* out,
                     std::string* reason);

}  // namespace platform::font
