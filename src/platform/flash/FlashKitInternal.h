#pragma once
// What the kit's own files share: the parsed movie, the movie reader, the glyph
// atlas and the script sandbox.
#include <map>
#include <string>
#include <vector>

#include "platform/FontRaster.h"
#include "platform/flash/FlashKit.h"

struct lua_State;
struct lua_Debug;

namespace flashkit {

// Bounds of a movie file: what the reader refuses beyond them.
constexpr int32_t kMaxStageSide = 16384;
constexpr size_t kMaxItems = 10000;
constexpr size_t kMaxValues = 200000;
constexpr size_t kMaxText = 64 * 1024;
constexpr size_t kMaxScript = 256 * 1024;
constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;
constexpr int kMaxNesting = 16;
constexpr int32_t kMaxFrames = 100000;
constexpr int32_t kMaxBitmapSide = 1024;

struct MovieItem {
  enum Kind { Rect, Image, Text, Bar };
  Kind kind = Rect;
  std::string name;
  float x = 0, y = 0, w = 0, h = 0;
  GColor color = 0xFFFFFFFFu;
  GColor color2 = 0xFFFFFFFFu;  // a gradient's bottom colour
  bool gradient = false;
  std::string var;      // text: the shown variable; bar: the number it follows
  std::string visible;  // a boolean variable; empty: always shown
  std::string shift;    // a number variable moving the item by shiftStep each unit
  float shiftX = 0, shiftY = 0;
  int32_t firstFrame = 0, lastFrame = -1;  // -1: to the end
  int32_t blend = 0;
  bool masked = false;
  GRectF mask;
  // text
  std::string text, font = "$Menu";
  float size = 16;
  bool html = false;
  int32_t align = 0;  // 0 left, 1 centre, 2 right
  // image
  std::string src;
  // bar
  float maxValue = 1;
};

struct MovieBitmap {
  std::string name;
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;  // ARGB, rows top down
};

struct MovieFont {
  std::string name;  // the installed font name movies map to
  std::string file;  // a file name in the system's DejaVu folder
};

struct MovieData {
  std::string name;  // the exported movie name images are looked up under
  int32_t width = 0, height = 0;
  int32_t frames = 1;
  float rate = 30.0f;
  std::map<std::string, int32_t> labels;
  std::vector<MovieItem> items;
  std::vector<MovieBitmap> bitmaps;
  std::vector<MovieFont> fonts;
  std::string script;
};

// Reads a movie's text; false with *error naming the place and the value.
bool ReadMovie(const std::string& bytes, MovieData* out, std::string* error);

// Glyphs of every face and size drawn so far, packed into one A8 texture.
struct GlyphAtlas {
  static constexpr int32_t kSide = 512;
  struct Key {
    std::string face;
    int32_t pixels;
    bool operator<(const Key& o) const {
      return pixels != o.pixels ? pixels < o.pixels : face < o.face;
    }
  };
  struct Placed {
    int32_t x = 0, y = 0;  // in the atlas
    bool placed = false;
  };
  struct Sized {
    platform::font::Face face;
    bool ok = false;
    Placed placed[platform::font::kCharCount];
  };
  ~GlyphAtlas();
  // The face of that font name rasterised at the pixel height, or null when its
  // bytes do not load.
  Sized* Get(const std::string& fontName, const std::string& faceBytes, int32_t pixels);
  // Places glyph c of the face in the atlas (uploading it with the next Flush);
  // false when it does not fit even after starting the atlas over.
  bool Place(Sized* sized, int c);
  // Uploads the glyphs placed since the last flush to the texture, creating it.
  GTexture* Flush(GRenderer* renderer);
  std::map<Key, Sized> faces;
  std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(kSide) * kSide, 0);
  std::vector<GTextureUpdateRect> dirty;
  int32_t penX = 0, penY = 0, rowHeight = 0;
  GTexture* texture = nullptr;
  GRenderer* textureRenderer = nullptr;
  int64_t generation = 0;  // grows when the atlas starts over
};

// One movie's Lua state: base, string, table and math only, an instruction
// budget a call and a memory cap.
class MovieScript {
 public:
  static constexpr int32_t kInstructionBudget = 200000;
  static constexpr size_t kMemoryCap = 1024 * 1024;
  static constexpr size_t kMaxCommandArgs = 64 * 1024;
  explicit MovieScript(GFxMovieView* view);
  ~MovieScript();
  // Loads and runs the chunk; false with *error when it does not compile or run.
  bool Load(const std::string& chunk, std::string* error);
  // Calls a global function when the chunk defined it.
  void Call(const char* callback, const double* args, int count);
  size_t MemoryUsed() const { return m_used; }

 private:
  static void* Allocate(void* ud, void* ptr, size_t oldSize, size_t newSize);
  static void Hook(lua_State* L, lua_Debug* ar);
  GFxMovieView* m_view;
  lua_State* m_state = nullptr;
  size_t m_used = 0;
  int32_t m_spent = 0;
  std::map<std::string, bool> m_reported;  // callbacks that raised, said once each
 public:
  GFxMovieView* View() const { return m_view; }
  int32_t* Spent() { return &m_spent; }
};

// One piece of a text field: a character or an inline image, with its colour.
struct TextRun {
  int c = 0;          // 0 for an image, '\n' for a line break
  std::string image;  // the image's name
  GColor color = 0;
};
// Splits a field's text into runs; html reads <br>, <font color>, <img src> and
// the common entities, and drops other tags.
void SplitText(const std::string& text, bool html, GColor color, std::vector<TextRun>* out);

}  // namespace flashkit
