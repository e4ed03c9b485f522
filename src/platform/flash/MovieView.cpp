// The kit's loader, movie definitions and views: reading a movie through the
// file opener, advancing its frames and script, and drawing it as renderer calls.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/flash/FlashKitInternal.h"

using flashkit::GlyphAtlas;
using flashkit::MovieData;
using flashkit::MovieItem;
using flashkit::MovieScript;
using flashkit::TextRun;

namespace {

// Held without a reference. While it is null, MovieScript::Allocate falls back to the C heap.
GAllocator* g_allocator = nullptr;
GAllocator* g_debugAllocator = nullptr;

constexpr const char* kSystemFontFolder = "/usr/share/fonts/truetype/dejavu/";

// Two triangles over corners given as top left, top right, bottom left, bottom right. They share
// the edge between corners 1 and 2, and quads in DrawItem must keep this corner order.
const uint16_t kQuadIndices[6] = {0, 1, 2, 2, 1, 3};

}  // namespace

// --- small kit objects -----------------------------------------------------

int32_t GMemoryFile::Read(uint8_t* buffer, int32_t bytes) {
  // Returns -1 for a closed file or a negative count, and 0 at the end. With 10 bytes and the
  // position at 8, asking for 4 gives 2.
  if (!m_open || bytes < 0) return -1;
  const int64_t left = int64_t(m_bytes.size()) - m_pos;
  const int32_t n = int32_t(std::min<int64_t>(bytes, std::max<int64_t>(left, 0)));
  if (n > 0) std::memcpy(buffer, m_bytes.data() + m_pos, size_t(n));
  m_pos += n;
  return n;
}

// Moves from the current position (origin 1). A skip past the end fails and leaves the position
// where it was, unlike Read, which shortens.
int32_t GMemoryFile::SkipBytes(int32_t bytes) { return LSeek(bytes, 1) < 0 ? -1 : bytes; }

int64_t GMemoryFile::LSeek(int64_t offset, int32_t origin) {
  // Origin 0 counts from the start, 1 from the current position, and other values from the end.
  const int64_t base = origin == 0 ? 0 : origin == 1 ? m_pos : int64_t(m_bytes.size());
  const int64_t to = base + offset;
  // The end itself is a valid position, so a seek to the size succeeds and the next Read returns
  // 0.
  if (!m_open || to < 0 || to > int64_t(m_bytes.size())) return -1;
  m_pos = to;
  return m_pos;
}

// Set this before the first script state is made and keep it until the last one closes, because
// blocks are freed through whatever allocator is current then.
void GAllocator::SetAllocator(GAllocator* allocator) { g_allocator = allocator; }
void GAllocator::SetDebugAllocator(GAllocator* allocator) { g_debugAllocator = allocator; }
GAllocator* GAllocator::Get() { return g_allocator; }

std::string GFxValue::ToText() const {
  char buf[64];
  switch (type) {
    case Boolean:
      return boolean ? "true" : "false";
    case Number:
      // Whole numbers below 1e15 print in full, so a score of 1234567 shows as "1234567" where %g
      // would give "1.23457e+06". Fractions keep six significant digits: 3.14159265 becomes
      // "3.14159".
      if (number == std::floor(number) && std::fabs(number) < 1e15)
        std::snprintf(buf, sizeof buf, "%.0f", number);
      else std::snprintf(buf, sizeof buf, "%g", number);
      return buf;
    case String:
      return text;
    default:
      return "";
  }
}

double GFxValue::ToNumber() const {
  switch (type) {
    case Boolean:
      return boolean ? 1 : 0;
    case Number:
      return number;
    case String:
      // Takes the longest numeric prefix: "12px" gives 12 and "abc" gives 0. Text such as "nan" or
      // "inf" parses too, which is why DrawItem checks the result before using it.
      return std::strtod(text.c_str(), nullptr);
    default:
      return 0;
  }
}

bool GFxValue::ToBool() const {
  switch (type) {
    case Boolean:
      return boolean;
    case Number:
      return number != 0 && !std::isnan(number);
    case String:
      // The comparison is exact, so "False" and "0.0" count as true.
      return !text.empty() && text != "false" && text != "0";
    default:
      return false;
  }
}

bool GFxFontMap::MapFont(const char* key, const char* fontName, MapFontFlags flags, float scale) {
  if (!key || !fontName) return false;
  // Mapping a key again replaces its earlier entry.
  m_entries[key] = Entry{fontName, flags, scale};
  return true;
}

const GFxFontMap::Entry* GFxFontMap::Find(const char* key) const {
  const auto it = m_entries.find(key ? key : "");
  return it == m_entries.end() ? nullptr : &it->second;
}

// Loads the font files a definition names, keyed by the font's name. A file that does not open is
// skipped here; the missing font shows up later, when DrawText reports it.
void GFxFontLib::AddFontsFrom(GFxMovieDef* def, bool) {
  if (!def) return;
  for (const flashkit::MovieFont& font : def->Data().fonts) {
    const std::string path = std::string(kSystemFontFolder) + font.file;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) continue;
    auto bytes = std::make_shared<std::string>();
    char buf[65536];
    size_t n = 0;
    // Reading stops at about 64 MiB, which bounds the memory one font file can take.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes->size() < (64u << 20))
      bytes->append(buf, n);
    std::fclose(f);
    m_fonts[font.name] = std::move(bytes);
  }
}

// The pointer belongs to the library and stays good until a font of the same name is loaded again
// or the library goes.
const std::string* GFxFontLib::FindFont(const char* name) const {
  const auto it = m_fonts.find(name ? name : "");
  return it == m_fonts.end() ? nullptr : it->second.get();
}

// Looks the name up among the movie's own bitmaps and uploads the pixels. It needs a renderer, so
// a request made before one is configured returns null.
GImageInfo* GFxImageCreator::CreateImage(const GFxImageCreateInfo& info) {
  if (info.kind != 2 || !info.movie || !info.renderer) return nullptr;
  for (const flashkit::MovieBitmap& bitmap : info.movie->bitmaps) {
    if (bitmap.name != info.file.fileName) continue;
    GTexture* texture = info.renderer->CreateTexture();
    if (!texture) return nullptr;
    GImageBase image;
    image.format = GImage_ARGB_8888;
    image.width = bitmap.width;
    image.height = bitmap.height;
    // Rows are packed without padding at four bytes a pixel: a bitmap 100 wide has a pitch of 400.
    image.pitch = bitmap.width * 4;
    image.data = reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(bitmap.pixels.data()));
    GImageInfo* result = nullptr;
    if (texture->InitTexture(&image, bitmap.width, bitmap.height))
      result = new GImageInfo(texture, bitmap.width, bitmap.height);
    // Gives up the reference from CreateTexture on both paths, whether or not the upload worked.
    texture->Release();
    return result;
  }
  return nullptr;
}

// --- glyph atlas -----------------------------------------------------------

GlyphAtlas::~GlyphAtlas() {
  // The texture goes before the renderer that made it.
  if (texture) texture->Release();
  if (textureRenderer) textureRenderer->Release();
}

// Returns the face for one font at one pixel size, rasterizing it on first use. The bytes matter
// on that first call; later calls find the face by name and size.
GlyphAtlas::Sized* GlyphAtlas::Get(const std::string& fontName, const std::string& bytes,
                                   int32_t px) {
  Sized& sized = faces[Key{fontName, px}];
  // A line height of 0 means not tried yet. A failure sets it to -1, so a broken font is not
  // rasterized again on each frame.
  if (!sized.ok && sized.face.lineHeight == 0) {
    std::string reason;
    sized.ok = platform::font::RasterizeMemory(reinterpret_cast<const uint8_t*>(bytes.data()),
                                               bytes.size(), px, &sized.face, &reason);
    if (!sized.ok) sized.face.lineHeight = -1;  // tried once
  }
  return sized.ok ? &sized : nullptr;
}

// Gives a glyph its spot in the atlas, filling rows from left to right and top to bottom. Once
// placed, a glyph keeps its position until the atlas starts over. False means the face lacks the
// glyph or it is too large.
bool GlyphAtlas::Place(Sized* sized, int c) {
  if (c < platform::font::kFirstChar || c > platform::font::kLastChar) c = '?';
  Placed& p = sized->placed[c - platform::font::kFirstChar];
  if (p.placed) return true;
  const platform::font::Glyph& g = sized->face.glyphs[c - platform::font::kFirstChar];
  if (!g.present) return false;
  // A glyph of 9 by 12 texels therefore takes a cell of 10 by 13.
  const int32_t w = g.width + 1, h = g.height + 1;  // one texel of gap against bleeding
  if (w > kSide || h > kSide) return false;
  // The next row starts below the tallest cell of this one.
  if (penX + w > kSide) {
    penX = 0;
    penY += rowHeight;
    rowHeight = 0;
  }
  if (penY + h > kSide) {
    // Full: start over; every face places its glyphs again.
    for (auto& [key, other] : faces)
      for (Placed& q : other.placed) q = Placed();
    std::fill(pixels.begin(), pixels.end(), 0);
    dirty.clear();
    dirty.push_back(GTextureUpdateRect{0, 0, 0, 0, kSide, kSide});
    penX = penY = rowHeight = 0;
    // Positions handed out earlier are now wrong. DrawText compares this number to find out that a
    // kept layout must be rebuilt.
    ++generation;
  }
  p.x = penX;
  p.y = penY;
  p.placed = true;
  for (int32_t row = 0; row < g.height; ++row)
    std::memcpy(&pixels[size_t(p.y + row) * kSide + size_t(p.x)],
                &g.coverage[size_t(row) * size_t(g.width)], size_t(g.width));
  if (g.width > 0 && g.height > 0)
    dirty.push_back(GTextureUpdateRect{p.x, p.y, p.x, p.y, p.x + g.width, p.y + g.height});
  penX += w;
  rowHeight = std::max(rowHeight, h);
  return true;
}

// Sends waiting changes to the texture and returns it, or null if none can be made. The atlas
// keeps ownership, so callers do not release it. Call it after the last Place and before drawing.
GTexture* GlyphAtlas::Flush(GRenderer* renderer) {
  // A texture belongs to the renderer that made it, so a change of renderer drops it. The pixels
  // also live in memory, so nothing is rasterized again.
  if (texture && textureRenderer != renderer) {
    texture->Release();
    texture = nullptr;
  }
  if (!texture) {
    texture = renderer->CreateTexture();
    if (!texture) return nullptr;
    if (textureRenderer != renderer) {
      if (textureRenderer) textureRenderer->Release();
      // The atlas holds its own reference, so the renderer outlives the texture made from it.
      renderer->AddRef();
      textureRenderer = renderer;
    }
    texture->InitDynamicTexture(kSide, kSide, GImage_A8, 1, 0, 0);
    // The full rectangle covers the smaller ones still waiting.
    dirty.clear();
    // A new texture starts empty: everything placed so far goes up once.
    dirty.push_back(GTextureUpdateRect{0, 0, 0, 0, kSide, kSide});
  }
  if (!dirty.empty()) {
    GImageBase image;
    image.format = GImage_A8;
    image.width = image.height = kSide;
    image.pitch = kSide;
    image.data = pixels.data();
    texture->Update(0, int32_t(dirty.size()), dirty.data(), &image);
    dirty.clear();
  }
  return texture;
}

// --- text ------------------------------------------------------------------

namespace flashkit {

// Turns text into runs of one character or one inline image, each with its colour. A run with c of
// 0 is an image. Newlines stay as runs, and with html off, tags and entities come out as plain
// characters.
void SplitText(const std::string& text, bool html, GColor color, std::vector<TextRun>* out) {
  out->clear();
  // Stack of colours for nested font tags. The base colour stays at the bottom, so colors.back()
  // is valid even after stray closing tags.
  std::vector<GColor> colors{color};
  size_t i = 0;
  // Reads a quoted attribute value: for font color="#ff8000" it returns #ff8000. A missing name, a
  // bare value or an unclosed quote gives an empty string.
  auto attribute = [](const std::string& tag, const char* name) {
    const size_t at = tag.find(name);
    if (at == std::string::npos) return std::string();
    size_t p = at + std::strlen(name);
    while (p < tag.size() && (tag[p] == ' ' || tag[p] == '=')) ++p;
    if (p >= tag.size()) return std::string();
    const char quote = tag[p];
    if (quote != '"' && quote != '\'') return std::string();
    const size_t end = tag.find(quote, p + 1);
    return end == std::string::npos ? std::string() : tag.substr(p + 1, end - p - 1);
  };
  while (i < text.size()) {
    const char c = text[i];
    if (html && c == '<') {
      const size_t end = text.find('>', i);
      // A tag that is not closed ends the text, so half a tag is not shown. Text cut at the length
      // limit can end this way.
      if (end == std::string::npos) break;
      std::string tag = text.substr(i + 1, end - i - 1);
      // Lowering the case lets <BR> and <Font> match the names below. Tags not listed there are
      // dropped while the text inside them stays.
      for (char& t : tag) t = char(std::tolower(static_cast<unsigned char>(t)));
      i = end + 1;
      if (tag == "br" || tag == "br/" || tag == "br /" || tag == "/p") {
        out->push_back(TextRun{'\n', "", colors.back()});
      } else if (tag.rfind("font", 0) == 0) {
        const std::string value = attribute(tag, "color");
        // Starts from the current colour and is pushed even without a valid new one, so the
        // matching closing tag has an entry of its own to remove. "#ff8000" becomes 0xFFFF8000,
        // fully opaque.
        GColor next = colors.back();
        if (value.size() == 7 && value[0] == '#')
          next = 0xFF000000u | GColor(std::strtoul(value.c_str() + 1, nullptr, 16));
        if (colors.size() < 32) colors.push_back(next);
      } else if (tag == "/font") {
        if (colors.size() > 1) colors.pop_back();
      } else if (tag.rfind("img", 0) == 0) {
        // The name keeps its case: images are looked up as written.
        const std::string original = text.substr(end - tag.size(), tag.size());
        const std::string src = attribute(original, "src");
        if (!src.empty()) out->push_back(TextRun{0, src, colors.back()});
      }
      continue;
    }
    if (html && c == '&') {
      const struct {
        const char* name;
        char c;
      } entities[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
      // An unknown entity stays as written, beginning with its ampersand. Decoding happens once:
      // "&amp;lt;" shows as "&lt;" and does not become "<".
      bool matched = false;
      for (const auto& e : entities)
        if (text.compare(i, std::strlen(e.name), e.name) == 0) {
          out->push_back(TextRun{e.c, "", colors.back()});
          i += std::strlen(e.name);
          matched = true;
          break;
        }
      if (matched) continue;
    }
    // UTF-8 sequences become one '?' each: the atlas holds printable ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) {
      // The lead byte and the continuation bytes after it (10xxxxxx) are consumed together, so
      // "é", stored as C3 A9, yields a single '?'.
      ++i;
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
      out->push_back(TextRun{'?', "", colors.back()});
      continue;
    }
    out->push_back(TextRun{c == '\t' ? ' ' : c, "", colors.back()});
    ++i;
  }
}

}  // namespace flashkit

// --- loader ----------------------------------------------------------------

GFxLoader::GFxLoader() = default;

GFxLoader::~GFxLoader() {
  // The atlas goes first, while the loader still holds the renderer. The setters then release the
  // counted objects by putting null in their place.
  m_atlas.reset();
  SetFileOpener(nullptr);
  SetImageCreator(nullptr);
  SetTranslator(nullptr);
  SetLog(nullptr);
  SetFontMap(nullptr);
  SetFontLib(nullptr);
  SetRenderConfig(GFxRenderConfig());
}

template <typename T>
static void ReplaceCounted(T** slot, T* value) {
  // AddRef comes before Release, so setting the object that is already there cannot destroy it on
  // the way.
  if (value) value->AddRef();
  if (*slot) (*slot)->Release();
  *slot = value;
}

void GFxLoader::SetFileOpener(GFxFileOpener* v) { ReplaceCounted(&m_opener, v); }
void GFxLoader::SetImageCreator(GFxImageCreator* v) { ReplaceCounted(&m_imageCreator, v); }
void GFxLoader::SetTranslator(GFxTranslator* v) { ReplaceCounted(&m_translator, v); }
void GFxLoader::SetLog(GFxLog* v) { ReplaceCounted(&m_log, v); }
void GFxLoader::SetFontMap(GFxFontMap* v) { ReplaceCounted(&m_fontMap, v); }
void GFxLoader::SetFontLib(GFxFontLib* v) { ReplaceCounted(&m_fontLib, v); }
void GFxLoader::SetRenderConfig(const GFxRenderConfig& config) {
  // The counted pointer is exchanged in a local first. Copying the struct straight over the member
  // would lose the old renderer without releasing it.
  GRenderer* renderer = m_renderConfig.renderer;
  ReplaceCounted(&renderer, config.renderer);
  m_renderConfig = config;
  m_renderConfig.renderer = renderer;
}

flashkit::GlyphAtlas* GFxLoader::Atlas() {
  // Made on first use, so a loader that draws no text has no atlas. Views of movies from one
  // loader share it.
  if (!m_atlas) m_atlas = std::make_unique<GlyphAtlas>();
  return m_atlas.get();
}

void GFxLoader::SetLastError(const std::string& text) {
  m_lastError = text;
  if (m_log) m_log->LogMessage(text.c_str());
}

// Reads a whole file into bytes. Every failure sets the last error, and the file is released on
// all paths once it has been opened.
bool GFxLoader::ReadFile(const char* path, std::string* bytes) {
  if (!m_opener) {
    SetLastError(std::string(path) + ": no file opener");
    return false;
  }
  GFile* file = m_opener->OpenFile(path);
  if (!file || !file->IsValid()) {
    if (file) file->Release();
    SetLastError(std::string(path) + ": the file cannot be opened");
    return false;
  }
  const int64_t length = file->LGetLength();
  // Checked before the buffer is sized, so a bad length cannot cause a huge allocation.
  if (length < 0 || uint64_t(length) > flashkit::kMaxFileBytes) {
    file->Release();
    SetLastError(std::string(path) + ": a file of " + std::to_string(length) + " bytes");
    return false;
  }
  bytes->resize(size_t(length));
  int64_t got = 0;
  // Read may return fewer bytes than asked, so the loop goes on until the length is reached or
  // nothing more comes. An empty file skips it.
  while (got < length) {
    const int32_t n =
        file->Read(reinterpret_cast<uint8_t*>(&(*bytes)[size_t(got)]), int32_t(length - got));
    if (n <= 0) break;
    got += n;
  }
  file->Release();
  if (got != length) {
    SetLastError(std::string(path) + ": the file is truncated at " + std::to_string(got) +
                 " bytes");
    return false;
  }
  return true;
}

// Parses the whole movie just to report its size and timing; no definition is made. The info is
// written on success alone.
bool GFxLoader::GetMovieInfo(const char* path, GFxMovieInfo* info) {
  std::string bytes, error;
  if (!path || !ReadFile(path, &bytes)) return false;
  MovieData data;
  if (!flashkit::ReadMovie(bytes, &data, &error)) {
    SetLastError(std::string(path) + ": " + error);
    return false;
  }
  info->width = data.width;
  info->height = data.height;
  info->frameCount = data.frames;
  info->frameRate = data.rate;
  return true;
}

// Loads a movie and returns its definition, whose reference belongs to the caller, or null with
// the reason in the last error. A null path returns null with that error empty.
GFxMovieDef* GFxLoader::CreateMovie(const char* path) {
  m_lastError.clear();
  std::string bytes, error;
  if (!path || !ReadFile(path, &bytes)) return nullptr;
  auto data = std::make_unique<MovieData>();
  if (!flashkit::ReadMovie(bytes, data.get(), &error)) {
    SetLastError(std::string(path) + ": " + error);
    return nullptr;
  }
  GFxMovieDef* def = new GFxMovieDef;
  // Stored without a reference: the loader must outlive the definition and its views, which ask it
  // for the renderer, fonts and log.
  def->m_loader = this;
  def->m_path = path;
  // Copied before the next line moves the data away.
  def->m_info = GFxMovieInfo{data->width, data->height, data->frames, data->rate};
  def->m_data = std::move(data);
  // Looking up image items now makes a wrong name fail the load instead of leaving a hole on
  // screen, and fills the image cache before the first draw. A renderer and, if used, an image
  // creator must be set by then. Images named inside text are not checked.
  for (const MovieItem& item : def->m_data->items) {
    if (item.kind != MovieItem::Image) continue;
    if (!def->FindImage(item.src)) {
      SetLastError(std::string(path) + ": unknown image '" + item.src + "'");
      def->Release();
      return nullptr;
    }
  }
  return def;
}

// --- definition ------------------------------------------------------------

GFxMovieDef::~GFxMovieDef() {
  // Names that were looked up without success are stored as null, hence the test.
  for (auto& [name, image] : m_images)
    if (image) image->Release();
  if (m_handler) m_handler->Release();
}

void GFxMovieDef::SetFSCommandHandler(GFxFSCommandHandler* handler) {
  ReplaceCounted(&m_handler, handler);
}

// Returns the image for a name, creating it on first request. Callers borrow the pointer and do
// not release it. A remembered null stays for the life of the definition, even if a renderer is
// set later.
GImageInfo* GFxMovieDef::FindImage(const std::string& name) {
  const auto it = m_images.find(name);
  if (it != m_images.end()) return it->second;
  GFxImageCreateInfo info;
  info.kind = 2;
  // Points into the caller's string, so it is good for the length of the CreateImage call.
  info.file.fileName = name.c_str();
  info.file.exporterName = m_data->name.c_str();
  info.renderer = m_loader->GetRenderConfig().renderer;
  info.movie = m_data.get();
  GImageInfo* image = nullptr;
  if (GFxImageCreator* creator = m_loader->GetImageCreator()) {
    image = creator->CreateImage(info);
  } else {
    GFxImageCreator own;
    image = own.CreateImage(info);
  }
  // Unknown names are remembered too, so a field showing one asks once.
  if (m_images.size() < 1024) m_images[name] = image;
  return image;
}

// Makes a view and runs the movie's script once. The caller owns the returned reference; a script
// that fails to load gives null and sets the loader's last error.
GFxMovieView* GFxMovieDef::CreateInstance(bool initFirstFrame) {
  GFxMovieView* view = new GFxMovieView(this);
  // Assigned before Load, because the chunk's top level may already read and set variables through
  // the view.
  view->m_script = std::make_unique<MovieScript>(view);
  std::string error;
  if (!view->m_script->Load(m_data->script, &error)) {
    m_loader->SetLastError(m_path + ": " + error);
    view->Release();
    return nullptr;
  }
  // The first Advance runs onLoad and the first onFrame without moving time. Otherwise they wait
  // for the caller's own first Advance.
  if (initFirstFrame) view->Advance(0, false);
  return view;
}

// --- view ------------------------------------------------------------------

GFxMovieView::GFxMovieView(GFxMovieDef* def) : m_def(def) {
  // The reference keeps the movie data and its images alive for as long as the view points at
  // them.
  m_def->AddRef();
  // One cache per item under the same index. The item list must not change while a view exists.
  m_cache.resize(def->Data().items.size());
}

GFxMovieView::~GFxMovieView() {
  // The script goes first, while the view it points to is still whole.
  m_script.reset();
  for (ItemCache& cache : m_cache) {
    GRendererCacheNode* nodes[3] = {&cache.vertices, &cache.indices, &cache.bitmaps};
    const int32_t types[3] = {GCached_Vertex, GCached_Index, GCached_BitmapList};
    for (int i = 0; i < 3; ++i)
      if (nodes[i]->renderer) nodes[i]->renderer->ReleaseCachedData(nodes[i], types[i]);
  }
  m_def->Release();
}

void GFxMovieView::Report(const std::string& line) {
  const std::string text = m_def->m_path + ": " + line;
  // Keeps at most 256 lines for TakeMessages, so a view nobody polls does not grow without end.
  // The log still gets the rest.
  if (m_messages.size() < 256) m_messages.push_back(text);
  if (GFxLog* log = m_def->m_loader->GetLog()) log->LogMessage(text.c_str());
}

std::vector<std::string> GFxMovieView::TakeMessages() {
  std::vector<std::string> out;
  // The swap empties the queue, so there is room for new lines again.
  out.swap(m_messages);
  return out;
}

void GFxMovieView::RunCallback(const char* name, const double* args, int count) {
  // A callback that moves frames or sets variables does not start another.
  if (m_inCallback) return;
  m_inCallback = true;
  m_script->Call(name, args, count);
  m_inCallback = false;
}

// Moves the movie by a time step and calls onFrame for each frame entered. The first call is
// special: it starts the movie and ignores its seconds.
void GFxMovieView::Advance(float seconds, bool frameCatchUp) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  if (!m_started) {
    // Set before onLoad runs, so a sticky value set during it is treated as a normal one.
    m_started = true;
    RunCallback("onLoad", nullptr, 0);
    // Sticky values set before the start are written again here, so they win over defaults that
    // onLoad assigned.
    for (const auto& [name, value] : m_sticky) m_vars[name] = value;
    m_sticky.clear();
    // Read after onLoad, which may have jumped to a label.
    const double frame = m_frame;
    RunCallback("onFrame", &frame, 1);
    return;
  }
  // Divides by the frame rate, and the step below takes a remainder by the frame count, so the
  // movie data must hold neither as zero.
  const float frameTime = 1.0f / m_def->m_info.frameRate;
  m_time += seconds;
  int steps = 0;
  // The small slack lets a 1/30 s step advance one frame despite rounding.
  while (m_time + 1e-4f >= frameTime && steps < (frameCatchUp ? 8 : 1)) {
    // At 30 frames a second, a step of 0.1 s runs three frames with catch-up and one without. The
    // limit of 8 keeps a long stall from running hundreds of callbacks. A jump to a label inside
    // onFrame zeroes m_time and so ends the loop.
    m_time -= frameTime;
    ++steps;
    // After the last frame the movie wraps to frame 0.
    m_frame = (m_frame + 1) % m_def->m_info.frameCount;
    const double frame = m_frame;
    RunCallback("onFrame", &frame, 1);
  }
  // Time beyond one frame that was not played is dropped instead of being owed to later calls. The
  // slack above can also leave a tiny negative rest, which becomes zero.
  if (m_time > frameTime || m_time < 0) m_time = 0;
}

// Passes input on to the script: onKey gets the key code and 1 for down or 0 for up; onMouse gets
// x, y, the button and 0 for move, 1 for down or 2 for up.
void GFxMovieView::HandleEvent(const GFxEvent& event) {
  double args[4] = {0, 0, 0, 0};
  switch (event.type) {
    case GFxEvent::KeyDown:
    case GFxEvent::KeyUp:
      args[0] = event.keyCode;
      args[1] = event.type == GFxEvent::KeyDown ? 1 : 0;
      RunCallback("onKey", args, 2);
      break;
    case GFxEvent::MouseMove:
    case GFxEvent::MouseDown:
    case GFxEvent::MouseUp:
      // NaN or infinite coordinates become 0 before the script sees them.
      args[0] = std::isfinite(event.x) ? event.x : 0;
      args[1] = std::isfinite(event.y) ? event.y : 0;
      args[2] = event.button;
      args[3] = event.type == GFxEvent::MouseMove ? 0 : event.type == GFxEvent::MouseDown ? 1 : 2;
      RunCallback("onMouse", args, 4);
      break;
  }
}

// Jumps to a label plus an offset. An unknown label or a target outside the movie returns false
// and leaves the position alone. onFrame is not called for the new frame here.
bool GFxMovieView::GotoLabeledFrame(const char* label, int32_t offset) {
  const auto& labels = m_def->Data().labels;
  const auto it = labels.find(label ? label : "");
  if (it == labels.end()) return false;
  // Summed in 64 bits, so a large offset cannot wrap round into the valid range.
  const int64_t frame = int64_t(it->second) + offset;
  if (frame < 0 || frame >= m_def->m_info.frameCount) return false;
  m_frame = int32_t(frame);
  // The target frame gets its full duration.
  m_time = 0;
  return true;
}

bool GFxMovieView::SetVariable(const char* name, const GFxValue& value, SetVarType type,
                               int32_t index) {
  if (!name || !name[0]) return false;
  std::string key(name);
  // An indexed variable is a plain entry with the index in its name: "score" with index 3 is
  // stored as "score[3]", and a script can read it under that name. A negative index means none.
  if (index >= 0) key += "[" + std::to_string(index) + "]";
  // At the limit new names are refused, but existing variables can still change.
  if (m_vars.size() >= 65536 && !m_vars.count(key)) return false;
  m_vars[key] = value;
  if (type == SV_Sticky && !m_started) m_sticky[key] = value;
  return true;
}

GFxValue GFxMovieView::GetVariable(const char* name, int32_t index) const {
  std::string key(name ? name : "");
  if (index >= 0) key += "[" + std::to_string(index) + "]";
  const auto it = m_vars.find(key);
  // A name that was not set gives a default GFxValue, the same as a Lua nil gives in ValueAt.
  return it == m_vars.end() ? GFxValue() : it->second;
}

// Works out which part of the stage the viewport shows, then draws the items in list order, so
// later ones land on top.
void GFxMovieView::Display() {
  GRenderer* renderer = m_def->m_loader->GetRenderConfig().renderer;
  if (!renderer) return;
  const MovieData& data = m_def->Data();
  const float sw = float(data.width), sh = float(data.height);
  // At least one pixel, so an empty viewport does not lead to a division by zero below.
  const float vw = float(std::max(m_viewport.width, 1)), vh = float(std::max(m_viewport.height, 1));
  float sx = vw / sw, sy = vh / sh;
  switch (m_scaleMode) {
    case NoScale:
      sx = sy = 1;
      break;
    case ShowAll:
      // The smaller scale fits the whole stage. For a 1280 by 720 movie in 1920 by 1200, the
      // scales are 1.5 and 1.667; taking 1.5 shows 1280 by 800 units, with y starting at -40, so
      // 40 extra units show above and below.
      sx = sy = std::min(sx, sy);
      break;
    case ExactFit:
      break;
    default:
      // The larger scale fills the viewport and crops. In the same example 1.667 shows 1152 units
      // across, starting at x 64.
      sx = sy = std::max(sx, sy);
      break;
  }
  const float visW = vw / sx, visH = vh / sy;
  const float x0 = (sw - visW) * 0.5f, y0 = (sh - visH) * 0.5f;
  // Replaces the alpha byte of the colour: 0.5 gives 0.5 * 255 + 0.5 = 128.
  const float alpha = std::clamp(m_backgroundAlpha, 0.0f, 1.0f);
  const GColor background =
      (m_backgroundColor & 0x00FFFFFFu) | (GColor(alpha * 255.0f + 0.5f) << 24);
  renderer->BeginDisplay(background, m_viewport, x0, x0 + visW, y0, y0 + visH);
  renderer->SetCxform(GCxform());
  // Under ExactFit the two scales differ; the smaller one sets the pixel size of text.
  for (size_t i = 0; i < data.items.size(); ++i) DrawItem(renderer, i, std::min(sx, sy));
  renderer->EndDisplay();
}

void GFxMovieView::DrawItem(GRenderer* renderer, size_t index, float scale) {
  const MovieItem& item = m_def->Data().items[index];
  ItemCache& cache = m_cache[index];
  // Both ends of the frame range are included, and a negative last frame means no end. These tests
  // return before a mask or blend mode is set, so nothing has to be undone.
  if (m_frame < item.firstFrame || (item.lastFrame >= 0 && m_frame > item.lastFrame)) return;
  if (!item.visible.empty() && !GetVariable(item.visible.c_str()).ToBool()) return;
  float x = item.x, y = item.y;
  if (!item.shift.empty()) {
    double units = GetVariable(item.shift.c_str()).ToNumber();
    // Scripts can store NaN or huge values, so the amount is made finite and kept within 10000
    // either way. With shiftX 2 and a variable of 15, the item moves 30 units right.
    if (!std::isfinite(units)) units = 0;
    units = std::clamp(units, -1e4, 1e4);
    x += float(units) * item.shiftX;
    y += float(units) * item.shiftY;
  }
  GRendererCacheSlot vertexSlot{&cache.vertices, 0}, indexSlot{&cache.indices, 0};
  if (item.masked) {
    const GRectF& m = item.mask;
    const float quad[8] = {m.left, m.top, m.right, m.top, m.left, m.bottom, m.right, m.bottom};
    renderer->BeginSubmitMask(1);
    // The mask is given in stage units with no translation, so it stays in place while the shift
    // moves the content beneath it.
    renderer->SetMatrix(GMatrix2D());
    renderer->FillStyleColor(0xFFFFFFFFu);
    renderer->SetVertexData(quad, 4, GVertex_XY32f, nullptr);
    renderer->SetIndexData(kQuadIndices, 6, GIndex_16, nullptr);
    renderer->DrawIndexedTriList(0, 0, 4, 0, 2);
    renderer->EndSubmitMask();
  }
  if (item.blend) renderer->PushBlendMode(item.blend);
  // Cases leave with break, not return: the blend mode and the mask set above must be undone after
  // the switch, or they would affect the items that follow.
  switch (item.kind) {
    case MovieItem::Rect: {
      // Corners are relative to the item and the position is in the matrix, so a shifted item
      // sends the same vertices.
      renderer->SetMatrix(GMatrix2D::Translation(x, y));
      if (item.gradient) {
        // The first colour is on the two top corners and the second on the bottom ones, so the
        // gradient runs downwards.
        const GVertexXY32fC32 quad[4] = {{0, 0, item.color},
                                         {item.w, 0, item.color},
                                         {0, item.h, item.color2},
                                         {item.w, item.h, item.color2}};
        renderer->FillStyleGouraud(GGouraud_Color, nullptr, nullptr, nullptr);
        renderer->SetVertexData(quad, 4, GVertex_XY32fC32, &vertexSlot);
      } else {
        const float quad[8] = {0, 0, item.w, 0, 0, item.h, item.w, item.h};
        renderer->FillStyleColor(item.color);
        renderer->SetVertexData(quad, 4, GVertex_XY32f, &vertexSlot);
      }
      renderer->SetIndexData(kQuadIndices, 6, GIndex_16, &indexSlot);
      renderer->DrawIndexedTriList(0, 0, 4, 0, 2);
      break;
    }
    case MovieItem::Bar: {
      double fraction = GetVariable(item.var.c_str()).ToNumber() / item.maxValue;
      // Written as a negated test so that NaN, from 0 / 0 for example, is skipped along with zero
      // and negative values.
      if (!(fraction > 0)) break;
      fraction = std::min(fraction, 1.0);
      GMatrix2D m = GMatrix2D::Translation(x, y);
      // Scales a unit square, so a changing value alters the matrix and not the cached vertices.
      // With a value of 30, a maximum of 120 and a width of 200, the bar is 50 wide.
      m.m[0][0] = item.w * float(fraction);
      m.m[1][1] = item.h;
      const float unit[8] = {0, 0, 1, 0, 0, 1, 1, 1};
      renderer->SetMatrix(m);
      renderer->FillStyleColor(item.color);
      renderer->SetVertexData(unit, 4, GVertex_XY32f, &vertexSlot);
      renderer->SetIndexData(kQuadIndices, 6, GIndex_16, &indexSlot);
      renderer->DrawIndexedTriList(0, 0, 4, 0, 2);
      break;
    }
    case MovieItem::Image: {
      GImageInfo* image = m_def->FindImage(item.src);
      if (!image || item.w <= 0 || item.h <= 0) break;
      GFillTexture fill;
      fill.texture = image->GetTexture();
      // Maps item units to the 0 to 1 texture range: on an item 128 wide, x 64 samples at 0.5. The
      // size test above keeps this from dividing by zero.
      fill.matrix.m[0][0] = 1.0f / item.w;
      fill.matrix.m[1][1] = 1.0f / item.h;
      fill.wrapMode = 1;
      fill.sampleMode = 1;
      const float quad[8] = {0, 0, item.w, 0, 0, item.h, item.w, item.h};
      renderer->SetMatrix(GMatrix2D::Translation(x, y));
      renderer->FillStyleBitmap(&fill);
      renderer->SetVertexData(quad, 4, GVertex_XY32f, &vertexSlot);
      renderer->SetIndexData(kQuadIndices, 6, GIndex_16, &indexSlot);
      renderer->DrawIndexedTriList(0, 0, 4, 0, 2);
      break;
    }
    case MovieItem::Text:
      DrawText(renderer, index, x, y, scale);
      break;
  }
  if (item.blend) renderer->PopBlendMode();
  if (item.masked) renderer->DisableMask();
}

// Draws one text field: picks the string, finds the font, rasterizes it at its on-screen size,
// then lays it out or reuses the last layout. Missing text or fonts draw nothing.
void GFxMovieView::DrawText(GRenderer* renderer, size_t index, float x, float y, float scale) {
  const MovieItem& item = m_def->Data().items[index];
  ItemCache& cache = m_cache[index];
  GFxLoader* loader = m_def->m_loader;
  std::string shown;
  // A field bound to a variable ignores its fixed text and is not translated. Fixed text starting
  // with '$' is a translation key, and the key itself shows if no translation is found.
  if (!item.var.empty()) {
    shown = GetVariable(item.var.c_str()).ToText();
  } else {
    shown = item.text;
    std::string translated;
    if (!shown.empty() && shown[0] == '$' && loader->GetTranslator() &&
        loader->GetTranslator()->Translate(shown.c_str(), &translated))
      shown = translated;
  }
  // The limit counts bytes and applies before tags are read, so markup uses part of it.
  if (shown.size() > flashkit::kMaxText) shown.resize(flashkit::kMaxText);
  if (shown.empty()) return;
  const GFxFontMap::Entry* mapped =
      loader->GetFontMap() ? loader->GetFontMap()->Find(item.font.c_str()) : nullptr;
  const std::string fontName = mapped ? mapped->fontName : item.font;
  const std::string* bytes =
      loader->GetFontLib() ? loader->GetFontLib()->FindFont(fontName.c_str()) : nullptr;
  if (!bytes) {
    // The marker cannot match a real signature, which contains '#' and two numbers.
    if (cache.shown != "\x01") Report("no font '" + fontName + "' for " + item.font);
    cache.shown = "\x01";  // said once until the field draws again
    return;
  }
  const float mappedScale = mapped && mapped->scale > 0 ? mapped->scale : 1.0f;
  // Size 24 at a view scale of 1.5 is rasterized at 36 pixels, so text stays sharp when the window
  // grows. The clamp bounds the atlas space a glyph can take.
  const int32_t px = std::clamp(int32_t(std::lround(item.size * mappedScale * scale)), 4, 256);
  GlyphAtlas* atlas = loader->Atlas();
  GlyphAtlas::Sized* face = atlas->Get(fontName, *bytes, px);
  if (!face) return;
  // Identifies a finished layout. The generation is part of it because texture coordinates lose
  // their meaning when the atlas starts over.
  const std::string signature =
      shown + "#" + std::to_string(px) + "#" + std::to_string(atlas->generation);
  const GMatrix2D at = GMatrix2D::Translation(x, y);
  if (cache.shown == signature) {
    // Unchanged text on an unchanged atlas: the last layout draws again.
    GTexture* texture = atlas->Flush(renderer);
    if (texture && !cache.glyphs.empty()) {
      GRendererCacheSlot slot{&cache.bitmaps, 0};
      renderer->DrawBitmaps(cache.glyphs.data(), int32_t(cache.glyphs.size()), 0,
                            int32_t(cache.glyphs.size()), texture, at, &slot);
    }
    for (const auto& [image, rect] : cache.images) {
      GBitmapDesc d;
      d.coords = rect;
      d.texCoords = GRectF{0, 0, 1, 1};
      renderer->DrawBitmaps(&d, 1, 0, 1, image->GetTexture(), at, nullptr);
    }
    return;
  }
  std::vector<TextRun> runs;
  flashkit::SplitText(shown, item.html, item.color, &runs);
  // Lay out glyphs in stage units: glyph pixels over the view's scale.
  const float unit = 1.0f / (px / (item.size * mappedScale));
  // For size 24 drawn at 36 pixels, unit is 0.667, so an advance of 18 pixels is 12 stage units.
  // It also undoes the pixel clamp: size 2 drawn at 4 pixels has unit 0.5 and keeps its stage
  // size.
  const float lineHeight = float(face->face.lineHeight) * unit;
  std::vector<GBitmapDesc> glyphs;
  struct Inline {
    GImageInfo* image;
    GRectF rect;
  };
  std::vector<Inline> images;
  // Together with imageLineStarts, this records where each line begins and how wide it is.
  // Alignment needs both afterwards, so endLine must extend the two lists together.
  std::vector<std::pair<size_t, float>> lineStarts{{0, 0}};  // glyph index, width
  std::vector<size_t> imageLineStarts{0};
  float penX = 0, baseline = float(face->face.ascender) * unit;
  // Compared after the loop to see whether a Place call restarted the atlas part way through.
  const int64_t generation = atlas->generation;
  auto endLine = [&]() {
    lineStarts.back().second = penX;
    lineStarts.push_back({glyphs.size(), 0});
    imageLineStarts.push_back(images.size());
    penX = 0;
    baseline += lineHeight;
  };
  for (const TextRun& run : runs) {
    if (run.c == '\n') {
      endLine();
      continue;
    }
    if (run.c == 0) {
      GImageInfo* image = m_def->FindImage(run.image);
      // An unknown image is left out, and a height of zero would break the ratio below.
      if (!image || image->Height() <= 0) continue;
      // Inline images are as tall as a line and keep their proportions: 64 by 32 at a line height
      // of 20 becomes 40 wide. They do not start a new line when they pass the field's edge.
      const float h = lineHeight, w = h * float(image->Width()) / float(image->Height());
      images.push_back(
          Inline{image, GRectF{penX, baseline - float(face->face.ascender) * unit, penX + w,
                               baseline - float(face->face.ascender) * unit + h}});
      penX += w;
      continue;
    }
    const int c =
        run.c < platform::font::kFirstChar || run.c > platform::font::kLastChar ? '?' : run.c;
    const platform::font::Glyph& g = face->face.glyphs[c - platform::font::kFirstChar];
    if (!g.present) continue;
    // Wraps at the character that would cross the edge, even inside a word. A space may hang over
    // the edge, and the first glyph on a line stays there even if it is too wide, so each line
    // makes progress.
    if (item.w > 0 && penX + float(g.advance) * unit > item.w && penX > 0 && c != ' ') endLine();
    // Blank glyphs such as the space take no atlas room and just move the pen.
    if (g.width > 0 && atlas->Place(face, c)) {
      const GlyphAtlas::Placed& p = face->placed[c - platform::font::kFirstChar];
      GBitmapDesc d;
      // g.top counts pixels upwards from the baseline while y grows downwards. A glyph with top 10
      // and height 12 reaches 2 pixels below the baseline.
      d.coords =
          GRectF{penX + float(g.left) * unit, baseline - float(g.top) * unit,
                 penX + float(g.left + g.width) * unit, baseline - float(g.top - g.height) * unit};
      const float s = 1.0f / float(GlyphAtlas::kSide);
      // Covers the glyph's own texels and leaves out the gap beside them.
      d.texCoords = GRectF{float(p.x) * s, float(p.y) * s, float(p.x + g.width) * s,
                           float(p.y + g.height) * s};
      d.color = run.color;
      glyphs.push_back(d);
    }
    penX += float(g.advance) * unit;
  }
  // endLine records widths at breaks, so the last line is closed here.
  lineStarts.back().second = penX;
  if (atlas->generation != generation) {
    // The atlas started over while this text was laid out: lay it out again next frame.
    cache.shown.clear();
    // Glyphs laid out before the restart point at cleared texels, so the field skips one frame,
    // while the new atlas content is uploaded already.
    atlas->Flush(renderer);
    return;
  }
  if (item.align != 0 && item.w > 0) {
    for (size_t l = 0; l < lineStarts.size(); ++l) {
      const float width = lineStarts[l].second;
      const float shift = item.align == 1 ? (item.w - width) * 0.5f : item.w - width;
      const size_t end = l + 1 < lineStarts.size() ? lineStarts[l + 1].first : glyphs.size();
      for (size_t g = lineStarts[l].first; g < end; ++g) {
        glyphs[g].coords.left += shift;
        glyphs[g].coords.right += shift;
      }
      const size_t imageEnd =
          l + 1 < imageLineStarts.size() ? imageLineStarts[l + 1] : images.size();
      for (size_t k = imageLineStarts[l]; k < imageEnd; ++k) {
        images[k].rect.left += shift;
        images[k].rect.right += shift;
      }
    }
  }
  // Uploads the glyphs placed above, which must reach the texture before they are drawn.
  GTexture* texture = atlas->Flush(renderer);
  if (cache.bitmaps.renderer) {
    // The renderer may hold the old list: let it go before the new one.
    cache.bitmaps.renderer->ReleaseCachedData(&cache.bitmaps, GCached_BitmapList);
  }
  // Stored even when no texture could be made; the reuse path above then calls Flush again on the
  // next frame.
  cache.shown = signature;
  cache.glyphs = glyphs;
  cache.images.clear();
  // Plain pointers, valid because the view holds the definition that owns the images.
  for (const Inline& image : images) cache.images.emplace_back(image.image, image.rect);
  if (texture && !glyphs.empty()) {
    GRendererCacheSlot slot{&cache.bitmaps, 0};
    renderer->DrawBitmaps(glyphs.data(), int32_t(glyphs.size()), 0, int32_t(glyphs.size()), texture,
                          at, &slot);
  }
  for (const Inline& image : images) {
    GBitmapDesc d;
    d.coords = image.rect;
    d.texCoords = GRectF{0, 0, 1, 1};
    // White, so the text colour does not tint the image. Images are drawn after the glyphs and lie
    // on top of them.
    d.color = 0xFFFFFFFFu;
    renderer->DrawBitmaps(&d, 1, 0, 1, image.image->GetTexture(), at, nullptr);
  }
}
