/*
 * Turns a PNG, DDS or .texgen source into the header and data streams of a munged texture.
 * MungeTextureSource is the centre: it decodes the source, resolves its settings by name and size,
 * shrinks it, builds the mip chain, encodes the texels and wraps them as a DDS image. Decoding,
 * filtering and encoding work in memory, while the extension loader at the end also reads the file
 * and creates a Texture from the streams. That texture lives on a recording device held in
 * file-level globals, which MungeTextureList makes on demand and ReleaseMungeTextureList must free
 * after the textures are gone.
 */
#include "TextureSource.h"

#include <png.h>
#include <squish.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/Log.h"
#include "gfx/DdsImage.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Texture.h"
#include "gfx/TextureRsMgr.h"
#include "platform/gpu/RecordingDevice.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "resources/File.h"
#include "resources/TextureType.h"

namespace {

// --- PNG ---

struct PngReadState {
  // Passed to libpng as both its error pointer and, for reading, its I/O pointer. The offset at
  // never exceeds size. Writing uses just the error field.
  const uint8_t* bytes;
  size_t size;
  size_t at;
  std::string* error;
};

// libpng requires that an error handler does not return, so this stores the message and jumps to
// the setjmp of the running ReadPng or WritePng, which cleans up and returns false.
void PngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngReadState*>(png_get_error_ptr(png));
  if (state && state->error) *state->error = message;
  png_longjmp(png, 1);
}

// Warnings are dropped: an image with harmless oddities still loads, and nothing reaches stderr.
void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, png_size_t count) {
  auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
  // Written as a subtraction because at + count could overflow. png_error does not return, so the
  // copy below is never reached with too few bytes.
  if (count > state->size - state->at) png_error(png, "read past the end of the file");
  memcpy(out, state->bytes + state->at, count);
  state->at += count;
}

// An edge limit alone would still permit 16384 x 16384 x 4 bytes, which is 1 GiB, so ReadPng also
// checks the texel count against its caller's limit.
constexpr uint32_t kMaxPngEdge = 16384;

}  // namespace

// Brings the PNG colour types to 8-bit RGBA. out is written at the very end, so a failure leaves
// it as it was. The error string should come in empty, because the fallback message is set just
// when it still is.
bool ReadPng(const uint8_t* bytes, size_t size, RgbaImage* out, std::string* error,
             uint64_t maxTexels) {
  PngReadState state{bytes, size, 0, error};
  // The length is tested first so that the signature check never reads past a short buffer.
  if (size < 8 || png_sig_cmp(bytes, 0, 8) != 0) {
    *error = "not a PNG file (signature)";
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, &PngError, &PngWarning);
  if (!png) {
    *error = "libpng could not start";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // Both live outside the jump so a failure frees what was made.
  std::vector<uint8_t> texels;
  std::vector<png_bytep> rows;
  // setjmp returns 0 when first reached and nonzero when PngError jumps back, so any libpng
  // failure further down arrives in this block. A null info skips setjmp and takes the same way
  // out.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (error->empty()) *error = "libpng failed";
    return false;
  }
  png_set_read_fn(png, &state, &PngRead);
  png_set_user_limits(png, kMaxPngEdge, kMaxPngEdge);
  png_read_info(png, info);
  const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int colour = png_get_color_type(png, info);
  // These requests make every input four 8-bit channels: 16-bit samples lose their low byte,
  // palettes and greys become RGB, and a transparency chunk becomes alpha. The filler then adds an
  // alpha of 255 to images that still have none.
  if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // Lets png_read_image run all the passes of an interlaced file into the same rows.
  png_set_interlace_handling(png);
  // Must follow the requests above and precede the row size check: only after it does
  // png_get_rowbytes describe the converted rows.
  png_read_update_info(png, info);
  // The row pointers below are spaced w * 4 bytes apart, so a wider row would write into the next
  // one and, at the end, past the buffer.
  if (png_get_rowbytes(png, info) != size_t(w) * 4) png_error(png, "unexpected row layout");
  // Multiplied in 64 bits and tested before the allocation, so a small file claiming a huge size
  // costs no memory.
  if (uint64_t(w) * h > maxTexels) png_error(png, "image too large");
  texels.resize(size_t(w) * h * 4);
  rows.resize(h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = texels.data() + size_t(y) * w * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  out->width = w;
  out->height = h;
  out->texels.swap(texels);
  return true;
}

// Writes to a temporary file beside the target and renames it when complete, so a failed write
// leaves an earlier file at that path intact. The image must hold width * height * 4 bytes.
bool WritePng(const char* path, const RgbaImage& image, std::string* error) {
  const std::string temporary = std::string(path) + ".tmp";
  FILE* file = fopen(temporary.c_str(), "wb");
  if (!file) {
    *error = std::string("cannot write ") + temporary;
    return false;
  }
  PngReadState state{nullptr, 0, 0, error};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, &PngError, &PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Sized before setjmp: a jump out of libpng must not skip the construction or destruction of a
  // C++ object.
  std::vector<png_bytep> rows(image.height);
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    fclose(file);
    remove(temporary.c_str());
    if (error->empty()) *error = "libpng failed";
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.texels.data() + size_t(y) * image.width * 4);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The data is pushed to disk before the rename, so the final name does not come to stand for a
  // half-written file.
  const bool flushed = fflush(file) == 0 && fsync(fileno(file)) == 0;
  // fclose stands first so that the file is closed even when the flush failed. The rename is
  // reached when both succeeded.
  if (fclose(file) != 0 || !flushed || rename(temporary.c_str(), path) != 0) {
    remove(temporary.c_str());
    *error = std::string("cannot write ") + path;
    return false;
  }
  return true;
}

namespace {

// --- .texgen ---

// A small generator of our own, so every machine draws the same noise.
struct Xorshift {
  uint32_t state;
  // The product wraps modulo 2^32, which is intended. A state of zero would produce zeros for
  // ever, so it is replaced by 1. Changing either constant changes the output of every noise and
  // bumps source.
  explicit Xorshift(uint32_t seed) : state(seed * 2654435761u + 0x9E3779B9u) {
    if (!state) state = 1;
  }
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

// Channels in R, G, B, A order, the same as RgbaImage texels, so a colour can be copied in whole.
struct Colour {
  uint8_t c[4];
};

RgbaImage Filled(uint32_t w, uint32_t h, Colour colour) {
  RgbaImage image;
  image.width = w;
  image.height = h;
  image.texels.resize(size_t(w) * h * 4);
  for (size_t k = 0; k < size_t(w) * h; ++k) memcpy(&image.texels[k * 4], colour.c, 4);
  return image;
}

// Has no bounds check: x and y must lie inside the image.
void Put(RgbaImage* image, uint32_t x, uint32_t y, Colour colour) {
  memcpy(&image->texels[(size_t(y) * image->width + x) * 4], colour.c, 4);
}

// Normals from a height field that wraps at the edges, encoded as 0.5 + n / 2.
RgbaImage NormalsFromHeights(uint32_t w, uint32_t h, const std::vector<float>& height) {
  RgbaImage image = Filled(w, h, Colour{{128, 128, 255, 255}});
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // The slope is the difference between the two neighbours, wrapped at the edges so the result
      // tiles. Adding w - 1 rather than subtracting 1 keeps the unsigned index from going below
      // zero: with w = 8 and x = 0 the neighbours are 1 and 7.
      const float dx = height[y * w + (x + 1) % w] - height[y * w + (x + w - 1) % w];
      const float dy = height[((y + 1) % h) * w + x] - height[((y + h - 1) % h) * w + x];
      // The fixed z of 1 sets how steep a height step looks. On flat ground n is (0, 0, 1), which
      // encodes to 127.5, 127.5 and 255 and rounds to 128, 128, 255, the colour that flatnormal
      // fills with.
      float n[3] = {-dx, -dy, 1.0f};
      const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      Colour c{{0, 0, 0, 255}};
      for (int k = 0; k < 3; ++k)
        c.c[k] = uint8_t(std::lround((n[k] / length * 0.5f + 0.5f) * 255.0f));
      Put(&image, x, y, c);
    }
  return image;
}

struct TexgenLine {
  std::vector<std::string> words;
  uint32_t line = 0;
};

}  // namespace

// Reads one line of the form KIND WIDTH HEIGHT followed by the kind's own arguments. On success
// out has at least one level, which MungeTextureSource relies on. On failure out may already hold
// some levels and should not be used.
bool ParseTexgen(const char* text, size_t size, TextureSourceImage* out, std::string* error,
                 uint64_t maxTexels) {
  TexgenLine parsed;
  uint32_t lineNumber = 0;
  // Works by index, so the text needs no terminating zero. Carriage returns count as blanks, which
  // lets files with Windows line ends parse the same.
  for (size_t at = 0; at < size;) {
    size_t end = at;
    while (end < size && text[end] != '\n') ++end;
    ++lineNumber;
    std::vector<std::string> words;
    for (size_t k = at; k < end;) {
      while (k < end && (text[k] == ' ' || text[k] == '\t' || text[k] == '\r')) ++k;
      size_t start = k;
      while (k < end && text[k] != ' ' && text[k] != '\t' && text[k] != '\r') ++k;
      if (k > start) words.emplace_back(text + start, k - start);
    }
    at = end + 1;
    // A '#' starts a comment just when it begins the first word; later in a line it is part of an
    // ordinary word.
    if (words.empty() || words[0][0] == '#') continue;
    if (!parsed.words.empty()) {
      *error = "line " + std::to_string(lineNumber) + ": only one description a file";
      return false;
    }
    parsed.words = words;
    parsed.line = lineNumber;
  }
  if (parsed.words.empty()) {
    *error = "no description";
    return false;
  }
  const std::vector<std::string>& w = parsed.words;
  // Takes a zero-based word index and reports it counted from 1. An index past the last word is
  // allowed and shows as ''. It returns false so that callers can return its result directly.
  auto fail = [&](size_t word, const char* why) {
    *error = "line " + std::to_string(parsed.line) + ", word " + std::to_string(word + 1) + " '" +
             (word < w.size() ? w[word] : std::string()) + "': " + why;
    return false;
  };
  // Both bounds are included. The minus sign needs its own test because strtoul accepts "-1" and
  // wraps it to a huge value.
  auto number = [&](size_t word, uint32_t low, uint32_t high, uint32_t* value) {
    if (word >= w.size()) return fail(word, "missing number");
    char* end = nullptr;
    const unsigned long v = strtoul(w[word].c_str(), &end, 10);
    if (*end || w[word][0] == '-' || v < low || v > high)
      return fail(word, "not a number in range");
    *value = uint32_t(v);
    return true;
  };
  auto colour = [&](size_t word, Colour* value) {
    if (word >= w.size()) return fail(word, "missing colour");
    const std::string& s = w[word];
    if (s.size() != 6 && s.size() != 8) return fail(word, "a colour is RRGGBB or RRGGBBAA");
    // Six digits leave alpha at 255: "FF8000" gives 255, 128, 0, 255.
    uint8_t c[4] = {0, 0, 0, 255};
    for (size_t k = 0; k < s.size(); k += 2) {
      char* end = nullptr;
      const std::string pair = s.substr(k, 2);
      const unsigned long v = strtoul(pair.c_str(), &end, 16);
      // strtoul alone would accept a sign or a space in front, as in "+F", so the first character
      // must be a hex digit. The second is covered by *end.
      if (*end || !isxdigit(uint8_t(pair[0]))) return fail(word, "a colour is RRGGBB or RRGGBBAA");
      c[k / 2] = uint8_t(v);
    }
    memcpy(value->c, c, 4);
    return true;
  };
  uint32_t width = 0, height = 0;
  if (!number(1, 1, 4096, &width) || !number(2, 1, 4096, &height)) return false;
  if (uint64_t(width) * height > maxTexels) return fail(2, "too many texels");
  const std::string& kind = w[0];
  // The number of words the kind uses, starting from kind, width and height. Branches with more
  // arguments raise it, and the check at the end refuses whatever is left over.
  size_t expected = 3;
  out->levels.clear();
  out->givenChain = false;
  if (kind == "solid") {
    Colour c;
    if (!colour(3, &c)) return false;
    out->levels.push_back(Filled(width, height, c));
    expected = 4;
  } else if (kind == "checker" || kind == "grid") {
    uint32_t cell = 0;
    Colour a, b;
    if (!number(3, 1, 4096, &cell) || !colour(4, &a) || !colour(5, &b)) return false;
    RgbaImage image = Filled(width, height, a);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        // Checker adds the cell column and row and takes the odd sums: with cell 4, texel (5, 1)
        // is 1 + 0 = 1 and gets colour b. Grid draws lines one texel wide at multiples of cell,
        // including row and column 0, so a cell of 1 fills the image with b.
        const bool second =
            kind == "checker" ? ((x / cell) + (y / cell)) % 2 == 1 : x % cell == 0 || y % cell == 0;
        if (second) Put(&image, x, y, b);
      }
    out->levels.push_back(image);
    expected = 6;
  } else if (kind == "noise") {
    uint32_t seed = 0;
    if (!number(3, 0, 0xFFFFFFFFu, &seed)) return false;
    Xorshift random(seed);
    RgbaImage image = Filled(width, height, Colour{{0, 0, 0, 255}});
    for (uint32_t k = 0; k < width * height; ++k) {
      // The top byte of each draw becomes a grey value. Texels take their draws in row order, so
      // the pattern depends on the width as well as the seed.
      const uint8_t v = uint8_t(random.Next() >> 24);
      image.texels[size_t(k) * 4] = image.texels[size_t(k) * 4 + 1] =
          image.texels[size_t(k) * 4 + 2] = v;
    }
    out->levels.push_back(image);
    expected = 4;
  } else if (kind == "mips") {
    if (w.size() < 4) return fail(3, "missing colour");
    uint32_t lw = width, lh = height;
    // Each colour fills one mip level, halving each edge down to 1. For a 4 x 2 image three
    // colours make 4 x 2, 2 x 1 and 1 x 1, and a fourth is refused. Fewer colours are fine and
    // give a shorter chain.
    for (size_t k = 3; k < w.size(); ++k) {
      Colour c;
      if (!colour(k, &c)) return false;
      out->levels.push_back(Filled(lw, lh, c));
      if (lw == 1 && lh == 1) {
        if (k + 1 < w.size()) return fail(k + 1, "more colours than levels");
        break;
      }
      lw = lw > 1 ? lw / 2 : 1;
      lh = lh > 1 ? lh / 2 : 1;
    }
    // Tells MungeTextureSource to use these levels as they are instead of filtering its own from
    // the first.
    out->givenChain = true;
    expected = w.size();
  } else if (kind == "flatnormal") {
    out->levels.push_back(Filled(width, height, Colour{{128, 128, 255, 255}}));
  } else if (kind == "bumps") {
    uint32_t seed = 0;
    if (!number(3, 0, 0xFFFFFFFFu, &seed)) return false;
    Xorshift random(seed);
    // Round bumps at random places on a field that wraps.
    std::vector<float> field(size_t(width) * height, 0.0f);
    for (int bump = 0; bump < 12; ++bump) {
      // The order of the draws, centre x, centre y, then radius, is part of the result: reordering
      // them changes every bumps texture. The radius runs from 2 to 9.
      const float cx = float(random.Next() % width), cy = float(random.Next() % height);
      const float radius = 2.0f + float(random.Next() % 8);
      for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
          float dx = std::fabs(float(x) - cx), dy = std::fabs(float(y) - cy);
          // Takes the shorter way round the wrapped edge: in a width of 64, a centre at 2 and a
          // texel at 62 are 60 apart directly but 4 across the edge.
          dx = std::fmin(dx, float(width) - dx);
          dy = std::fmin(dy, float(height) - dy);
          const float d2 = (dx * dx + dy * dy) / (radius * radius);
          // A parabolic dome, highest at the centre with half the radius and zero at the rim;
          // overlapping bumps add up. For radius 4 halfway out, d2 is 0.25 and the height is 4 *
          // 0.5 * 0.75 = 1.5.
          if (d2 < 1.0f) field[y * width + x] += radius * 0.5f * (1.0f - d2);
        }
    }
    out->levels.push_back(NormalsFromHeights(width, height, field));
    expected = 4;
  } else {
    return fail(0, "unknown kind (solid, checker, grid, noise, mips, flatnormal, bumps)");
  }
  if (w.size() > expected) return fail(expected, "unexpected word");
  return true;
}

// Matches the whole text, ignoring case. '*' stands for any run of characters, including none and
// including '/'; nothing else is special. An empty pattern matches just an empty text.
bool MatchesWildcard(const char* pattern, const char* text) {
  // Iterative match with one backtrack point: linear enough for names.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text) {
    if (*pattern == '*') {
      // The star first takes nothing. Its place and the text position are remembered so that a
      // later mismatch can return here.
      star = pattern++;
      resume = text;
    } else if (tolower(uint8_t(*pattern)) == tolower(uint8_t(*text))) {
      ++pattern;
      ++text;
    } else if (star) {
      // On a mismatch the latest star takes one more character and matching restarts behind it.
      // For "*ab" on "aab", the 'b' fails against the second 'a', the star takes the first 'a',
      // and "ab" then matches the rest.
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

// Starts from the defaults and applies each tweak that matches, in list order, so a later tweak
// overrides an earlier one field by field. The width and height are those of the source before any
// shrinking.
TextureRsMgr::TextureParams ResolveTextureParams(const TextureRsMgr::MungeParams& params,
                                                 const char* name, uint32_t width,
                                                 uint32_t height) {
  TextureRsMgr::TextureParams p = params.defaults;
  const std::string path(name);
  const size_t slash = path.rfind('/');
  // "Demo/Textures/Checker" splits into the folder "Demo/Textures" and the base "Checker". A name
  // without a slash has an empty folder.
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (const TextureRsMgr::Tweak& t : params.tweakParams) {
    // An empty pattern places no condition, and every condition that is set must hold for the
    // tweak to apply.
    if (t.matchDir.Length() && !MatchesWildcard(t.matchDir.CStr(), dir.c_str())) continue;
    if (t.matchName.Length() && !MatchesWildcard(t.matchName.CStr(), base.c_str())) continue;
    if (t.matchPath.Length() && !MatchesWildcard(t.matchPath.CStr(), path.c_str())) continue;
    // A negative size matches any; width and height are tested separately, so a tweak can fix just
    // one.
    if (t.matchSize.first >= 0 && uint32_t(t.matchSize.first) != width) continue;
    if (t.matchSize.second >= 0 && uint32_t(t.matchSize.second) != height) continue;
    // Negative means that the tweak leaves the setting alone. Zero is therefore a real value that
    // can switch off something the defaults turn on.
    if (int32_t(t.compressedFormat) >= 0) p.compressedFormat = t.compressedFormat;
    if (t.maxSize >= 0) p.maxSize = uint32_t(t.maxSize);
    if (t.maxMips >= 0) p.maxMips = uint32_t(t.maxMips);
    if (t.splitHighMips >= 0) p.splitHighMips = t.splitHighMips != 0;
    if (t.mipMapSharpen >= 0.0f) p.mipMapSharpen = t.mipMapSharpen;
    if (t.autoReduceTolerance >= 0.0f) p.autoReduceTolerance = t.autoReduceTolerance;
    if (t.autoReduceMaxLevels >= 0) p.autoReduceMaxLevels = uint32_t(t.autoReduceMaxLevels);
    if (t.smoothBinaryAlpha >= 0) p.smoothBinaryAlpha = t.smoothBinaryAlpha != 0;
    if (t.enableGamma >= 0) p.enableGamma = t.enableGamma != 0;
    if (t.convertGammaToPWL >= 0) p.convertGammaToPWL = t.convertGammaToPWL != 0;
    if (t.reduceLevels >= 0) p.reduceLevels = uint32_t(t.reduceLevels);
  }
  return p;
}

// Looks at the text after the last dot, ignoring case. A dot that belongs to a folder, as in
// "a.b/file", is not an extension. On false, *kind is not set.
bool TextureSourceKindOf(const char* path, TextureSourceKind* kind) {
  const char* dot = strrchr(path, '.');
  if (!dot || strchr(dot, '/')) return false;
  if (!strcasecmp(dot, ".png")) *kind = TextureSourceKind::kPng;
  else if (!strcasecmp(dot, ".dds")) *kind = TextureSourceKind::kDds;
  else if (!strcasecmp(dot, ".texgen")) *kind = TextureSourceKind::kTexgen;
  else return false;
  return true;
}

namespace {

// The sRGB decoding curve, from a stored byte to linear light in 0 to 1. FromLinear is its
// inverse.
float ToLinear(uint8_t v) {
  const float c = float(v) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

uint8_t FromLinear(float c) {
  c = c < 0.0f ? 0.0f : c > 1.0f ? 1.0f : c;
  const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
  return uint8_t(std::lround(s * 255.0f));
}

// Halves each edge (an edge of 1 stays) with a box filter; colour in linear light
// when asked, alpha always as stored.
RgbaImage Half(const RgbaImage& in, bool linear) {
  // An odd edge rounds down and its last row or column is not sampled: a width of 5 becomes 2,
  // built from columns 0 to 3.
  RgbaImage out;
  out.width = in.width > 1 ? in.width / 2 : 1;
  out.height = in.height > 1 ? in.height / 2 : 1;
  out.texels.resize(size_t(out.width) * out.height * 4);
  // An edge already at 1 is sampled once, so a 4 x 1 image averages pairs rather than reading a
  // second row that does not exist.
  const uint32_t sx = in.width > 1 ? 2 : 1, sy = in.height > 1 ? 2 : 1;
  for (uint32_t y = 0; y < out.height; ++y)
    for (uint32_t x = 0; x < out.width; ++x)
      for (int c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (uint32_t j = 0; j < sy; ++j)
          for (uint32_t i = 0; i < sx; ++i) {
            const uint8_t v = in.texels[((size_t(y) * sy + j) * in.width + x * sx + i) * 4 + c];
            // Averaging light rather than stored values keeps smaller levels from darkening: black
            // and white average to 0.5, stored as 188, where the plain mean of the bytes would
            // give 128.
            sum += linear && c < 3 ? ToLinear(v) : float(v);
          }
        const float mean = sum / float(sx * sy);
        out.texels[(size_t(y) * out.width + x) * 4 + c] =
            linear && c < 3 ? FromLinear(mean) : uint8_t(std::lround(mean));
      }
  return out;
}

void Put32(Array<uint8_t>* out, uint32_t v) {
  // Least significant byte first whatever the machine, so 0x01020304 is written as 04 03 02 01.
  for (int k = 0; k < 4; ++k) out->Add(uint8_t(v >> (8 * k)));
}

// The two streams around a DDS image.
void WriteStreams(const DdsImage& image, uint32_t flags, const Array<uint8_t>& dds,
                  Array<uint8_t>* header, Array<uint8_t>* data) {
  // The header is nine 32-bit words, 36 bytes in all, and their order is the file layout. The data
  // stream is the DDS size followed by the DDS bytes.
  for (uint32_t word : {0u, uint32_t(image.type), uint32_t(image.format), flags, image.width,
                        image.height, image.depth, image.levels, 0x54787472u})
    Put32(header, word);
  Put32(data, dds.Count());
  data->Append(dds.Data(), dds.Count());
}

// Settings no code here applies: said once a process each.
void NoteUnapplied(const TextureRsMgr::TextureParams& p) {
  // One flag for each row of the table below, matched by position. A new setting needs both this
  // size and the loop's bound raised.
  static bool said[7] = {};
  const struct {
    bool set;
    const char* name;
  } settings[] = {{p.splitHighMips, "SplitHighMips"},
                  {p.useMempool, "UseMempool"},
                  {p.smoothBinaryAlpha, "SmoothBinaryAlpha"},
                  {p.convertGammaToPWL, "ConvertGammaToPWL"},
                  {p.mipMapSharpen != 0.0f, "MipMapSharpen"},
                  {p.autoReduceTolerance != 0.0f || p.autoReduceMaxLevels != 0, "AutoReduce"},
                  {p.gammaToLinearThreshold != 1.0f, "GammaToLinearThreshold"}};
  for (size_t k = 0; k < 7; ++k)
    if (settings[k].set && !said[k]) {
      said[k] = true;
      LOG_WARN(kLogCh_Render, "texmunge: %s is set but not applied", settings[k].name);
    }
}

}  // namespace

// Produces both streams or returns false with the path in front of the reason. They are appended
// to near the end, after every check that can fail, so a refused source adds nothing to them.
bool MungeTextureSource(const char* path, TextureSourceKind kind, const uint8_t* bytes, size_t size,
                        const char* name, const TextureRsMgr::MungeParams& params,
                        Array<uint8_t>* header, Array<uint8_t>* data, std::string* error,
                        uint64_t maxTexels) {
  auto fail = [&](const std::string& why) {
    *error = std::string(path) + ": " + why;
    return false;
  };
  if (kind == TextureSourceKind::kDds) {
    // A DDS source is already munged texels: it passes through, taking only the sRGB flag.
    DdsImage image;
    String why;
    if (!ReadDdsImage(bytes, size, &image, &why)) return fail(why.CStr());
    const TextureRsMgr::TextureParams p =
        ResolveTextureParams(params, name, image.width, image.height);
    NoteUnapplied(p);
    Array<uint8_t> dds(kMem_Texture);
    // The file's bytes are kept exactly. Size, mip and compression settings have no effect on a
    // DDS source; its header fields come from the image itself.
    dds.Append(bytes, uint32_t(size));
    WriteStreams(image, p.enableGamma ? uint32_t(kTEXFLAG_SRGB) : 0u, dds, header, data);
    return true;
  }
  TextureSourceImage source;
  std::string why;
  if (kind == TextureSourceKind::kPng) {
    source.levels.emplace_back();
    if (!ReadPng(bytes, size, &source.levels[0], &why, maxTexels)) return fail("libpng: " + why);
  } else if (!ParseTexgen(reinterpret_cast<const char*>(bytes), size, &source, &why, maxTexels)) {
    return fail(why);
  }
  // Tweaks that match by size see the source's full size here, so shrinking the texture later does
  // not change which of them apply.
  const TextureRsMgr::TextureParams p =
      ResolveTextureParams(params, name, source.levels[0].width, source.levels[0].height);
  NoteUnapplied(p);
  const bool linear = p.enableGamma;
  std::vector<RgbaImage>& levels = source.levels;
  // Smaller first: ReduceLevels, then MaxSize, dropping given levels or filtering down.
  auto shrink = [&] {
    if (source.givenChain && levels.size() > 1) levels.erase(levels.begin());
    else levels[0] = Half(levels[0], linear), levels.resize(1);
  };
  // Stops at 1 x 1, so a large ReduceLevels cannot run on without effect. A MaxSize of 0 in the
  // next loop means no limit.
  for (uint32_t k = 0; k < p.reduceLevels && (levels[0].width > 1 || levels[0].height > 1); ++k)
    shrink();
  while (p.maxSize && (levels[0].width > p.maxSize || levels[0].height > p.maxSize)) shrink();
  const uint32_t full = FullMipChain(levels[0].width, levels[0].height, 0);
  // A MaxMips of 0 means the full chain. With a full chain of 7 levels and MaxMips 4 the count is
  // 4; if the source gave just 3 levels it drops to 3, because a given chain is never extended by
  // filtering.
  uint32_t count = p.maxMips ? (p.maxMips < full ? p.maxMips : full) : full;
  if (source.givenChain) count = count < levels.size() ? count : uint32_t(levels.size());
  while (levels.size() < count) levels.push_back(Half(levels.back(), linear));
  // Drops given levels beyond the count; for a filtered chain the sizes already agree.
  levels.resize(count);

  TextureFormat format = kTEXFMT_8888;
  // A negative compressed format means uncompressed, and DontCompress overrides any format.
  if (int32_t(p.compressedFormat) >= 0 && !p.dontCompress) {
    format = p.compressedFormat;
    if (format != kTEXFMT_DXT1 && format != kTEXFMT_DXT3 && format != kTEXFMT_DXT5)
      return fail("compressed format " + std::to_string(int32_t(format)) +
                  " is not one of DXT1, DXT3, DXT5");
    // Tested on the largest level alone. Smaller levels may fall below 4 texels, and squish
    // encodes those as partial blocks.
    if (levels[0].width % 4 || levels[0].height % 4)
      return fail("DXT size " + std::to_string(levels[0].width) + " x " +
                  std::to_string(levels[0].height) + " is not a multiple of 4");
  }
  DdsImage image;
  // These fields must be set before TotalSize and SurfaceOffset are called, since the buffer's
  // size and each level's place in it are worked out from them.
  image.type = kTEXTYPE_Bitmap;
  image.format = format;
  image.width = levels[0].width;
  image.height = levels[0].height;
  image.levels = count;
  image.faces = 1;
  std::vector<uint8_t> texels(image.TotalSize());
  for (uint32_t level = 0; level < count; ++level) {
    const RgbaImage& l = levels[level];
    uint8_t* at = texels.data() + image.SurfaceOffset(0, level);
    if (format == kTEXFMT_8888) {
      // The device's 8888 is B, G, R, A in memory.
      for (size_t k = 0; k < size_t(l.width) * l.height; ++k) {
        at[k * 4 + 0] = l.texels[k * 4 + 2];
        at[k * 4 + 1] = l.texels[k * 4 + 1];
        at[k * 4 + 2] = l.texels[k * 4 + 0];
        at[k * 4 + 3] = l.texels[k * 4 + 3];
      }
    } else {
      // squish takes R, G, B, A input, so this branch needs no channel swap. Cluster fit is its
      // slower, higher quality colour search.
      const int flags = (format == kTEXFMT_DXT1   ? squish::kDxt1
                         : format == kTEXFMT_DXT3 ? squish::kDxt3
                                                  : squish::kDxt5) |
                        squish::kColourClusterFit;
      squish::CompressImage(l.texels.data(), int(l.width), int(l.height), at, flags);
    }
  }
  // The image borrows this pointer, so texels has to outlive the WriteDdsImage call.
  image.data = texels.data();
  image.dataSize = texels.size();
  Array<uint8_t> dds(kMem_Texture);
  String ddsError;
  if (!WriteDdsImage(image, &dds, &ddsError)) return fail(ddsError.CStr());
  WriteStreams(image, linear ? uint32_t(kTEXFLAG_SRGB) : 0u, dds, header, data);
  return true;
}

namespace {

// A log listener that keeps the first error and ignores later ones, which tend to follow from it.
void CatchParamsError(void* user, int, int level, const char* text) {
  auto* out = static_cast<std::string*>(user);
  if (level >= kLogLevel_Error && out->empty()) *out = text;
}

}  // namespace

// Reads a text object file into out. On failure out is unchanged and the error carries the
// reader's first logged error, or a general message if it logged none.
bool ReadTextureMungeParams(const char* path, TextureRsMgr::MungeParams* out, std::string* error) {
  FILE* file = fopen(path, "rb");
  if (!file) {
    *error = std::string(path) + ": cannot be read";
    return false;
  }
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  fclose(file);
  std::string message;
  // The listener writes into a local string, so it must be removed before this function returns.
  // It is taken off straight after the read, which also keeps unrelated errors out.
  Log::Get().AddListener(&CatchParamsError, &message);
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  RTTIObject* object = nullptr;
  const bool read = ReadObject(in, object) && !in.HasError();
  Log::Get().RemoveListener(&message, &CatchParamsError);
  // The file may describe an object of another type, so the type is checked before the cast. The
  // object is owned here and deleted on both paths.
  auto* params = object && object->GetType()->IsA(TextureRsMgr::MungeParams::StaticType())
                     ? static_cast<TextureRsMgr::MungeParams*>(object)
                     : nullptr;
  if (!read || !params) {
    *error = std::string(path) + ": " +
             (message.empty() ? std::string("not a TextureRsMgr::MungeParams") : message);
    delete object;
    return false;
  }
  out->defaults = params->defaults;
  out->tweakParams = params->tweakParams;
  out->m_compression = params->m_compression;
  delete object;
  return true;
}

namespace {

// A private copy made by RegisterTextureSourceLoaders, so the caller's settings need not stay
// alive. Null means the loader uses default settings.
TextureRsMgr::MungeParams* g_loaderParams = nullptr;
// Besides configuring the device, a non-null value marks that the graphics manager was made here,
// which ReleaseMungeTextureList uses to decide whether to delete it.
pgpu::RecordingConfig* g_config = nullptr;
pgpu::RecordingTrace* g_trace = nullptr;
KQApp::WindowRecord g_window{nullptr, {0, 0}, nullptr, nullptr, nullptr};

// Reads the two globals when called, so both must be set before a GraphicsManager is created.
pgpu::System* MakeSystem(void*) { return pgpu::CreateRecordingSystem(g_config, g_trace); }

}  // namespace

// Uses a graphics manager that already exists and otherwise makes a headless one on a recording
// device, which needs no GPU or window. Later calls return the same list. Null means that no
// manager could be made.
TextureList* MungeTextureList() {
  if (!g_graphicsManager) {
    g_config = new pgpu::RecordingConfig();
    g_trace = new pgpu::RecordingTrace();
    g_trace->SetEnabled(false);
    // The factory has to be installed before Create, which asks it for the system the device comes
    // from.
    pgpu::SetSystemFactory(&MakeSystem, nullptr);
    int w = 64, h = 64;
    GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &g_window);
  }
  return g_graphicsManager ? g_graphicsManager->GetTextureList() : nullptr;
}

void ReleaseMungeTextureList() {
  // Nothing was made here, so a manager that belongs to someone else is left alone. This also
  // makes a second call harmless.
  if (!g_config) return;
  // The manager goes first because its device system was built on the trace and the config.
  // Textures from its list must not be used after this.
  delete g_graphicsManager;
  pgpu::SetSystemFactory(nullptr, nullptr);
  delete g_trace;
  delete g_config;
  g_trace = nullptr;
  g_config = nullptr;
}

namespace {

// The resource system's way in for a source file. Failures give null: an unknown extension
// silently, an unreadable or refused file with a logged error.
void* LoadTextureSource(const char* path, const Rs_Descriptor*) {
  TextureSourceKind kind;
  if (!TextureSourceKindOf(path, &kind)) return nullptr;
  FILE* file = fopen(path, "rb");
  if (!file) {
    LOG_ERROR(kLogCh_Render, "%s: cannot be read", path);
    return nullptr;
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(file);
  // The resource name is the path below the source folder, without its extension.
  std::string name(path);
  // "/data/Unmunged/Demo/Checker.png" becomes "Demo/Checker"; the 10 is the length of
  // "/Unmunged/". Tweak patterns match against this name. A path without that folder keeps its
  // full length, less the extension.
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  const size_t unmunged = name.find("/Unmunged/");
  if (unmunged != std::string::npos) name = name.substr(unmunged + 10);
  TextureRsMgr::MungeParams defaults;
  const TextureRsMgr::MungeParams& params = g_loaderParams ? *g_loaderParams : defaults;
  Array<uint8_t> header(kMem_Texture), data(kMem_Texture);
  std::string error;
  if (!MungeTextureSource(path, kind, bytes.data(), bytes.size(), name.c_str(), params, &header,
                          &data, &error)) {
    LOG_ERROR(kLogCh_Render, "%s", error.c_str());
    return nullptr;
  }
  TextureList* list = MungeTextureList();
  if (!list) return nullptr;
  return list->LoadTexture(header.Data(), header.Count(), data.Data(), data.Count(), name.c_str());
}

}  // namespace

// May be called again with new settings: they are copied every time and affect later loads, while
// the loaders are registered once. Null leaves the current settings in place.
void RegisterTextureSourceLoaders(const TextureRsMgr::MungeParams* params) {
  static bool done = false;
  if (params) {
    if (!g_loaderParams) g_loaderParams = new TextureRsMgr::MungeParams();
    g_loaderParams->defaults = params->defaults;
    g_loaderParams->tweakParams = params->tweakParams;
  }
  if (done) return;
  done = true;
  RegisterGraphicsTypes();
  Rs_Descriptor* type = InstallTextureResourceType();
  if (!type) return;
  for (const char* extension : {"texgen", "dds", "png"}) {
    Rs_Descriptor::AddExtensionLoaders(extension, type);
    // AddExtensionLoaders supplies an entry without this loader, so it is filled in here. That
    // relies on the newest entry standing at the head of the list.
    const_cast<RsExtensionEntry*>(type->GetExtensionLoaders())->loader = &LoadTextureSource;
  }
}
