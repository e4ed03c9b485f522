#pragma once
// The Flash kit: our own movie runtime behind the interfaces the engine's Flash
// layer drives. A movie is reflected text (stage, frames, labels, rectangles,
// images, text fields, bars, one sandboxed Lua chunk); a view advances it at 30
// frames a second and draws it through a GRenderer the host supplies. Files,
// images, text, commands and the log come from the host through the hooks below.
// Threading: a loader and its views are used by one thread at a time (the host
// holds its own lock around every call); GRefCounted counts are atomic.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace flashkit {
struct MovieData;
struct GlyphAtlas;
class MovieScript;
}  // namespace flashkit

// Reference-counted kit object; the last Release deletes it.
class GRefCounted {
 public:
  virtual ~GRefCounted() = default;
  void AddRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t RefCount() const { return m_refCount.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> m_refCount{1};
};

using GColor = uint32_t;  // 0xAARRGGBB

struct GMatrix2D {
  // x' = m[0][0] x + m[0][1] y + m[0][2]; y' = m[1][0] x + m[1][1] y + m[1][2]
  float m[2][3] = {{1, 0, 0}, {0, 1, 0}};
  static GMatrix2D Translation(float x, float y) {
    GMatrix2D r;
    r.m[0][2] = x;
    r.m[1][2] = y;
    return r;
  }
};
static_assert(sizeof(GMatrix2D) == 24, "a matrix is six floats");

struct GCxform {
  float mul[4] = {1, 1, 1, 1};  // r, g, b, a
  float add[4] = {0, 0, 0, 0};
};
static_assert(sizeof(GCxform) == 32, "a colour transform is eight floats");

struct GViewport {
  int32_t bufferWidth = 0, bufferHeight = 0;
  int32_t left = 0, top = 0, width = 0, height = 0;
  int32_t scissorLeft = 0, scissorTop = 0, scissorWidth = 0, scissorHeight = 0;
  float scale = 1.0f, aspectRatio = 1.0f;
  uint32_t flags = 0;
};
static_assert(sizeof(GViewport) == 52, "a viewport is thirteen words");

struct GRectF {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// One quad of a bitmap list: where it goes, where it samples, its colour.
struct GBitmapDesc {
  GRectF coords;
  GRectF texCoords;
  GColor color = 0xFFFFFFFFu;
};
static_assert(sizeof(GBitmapDesc) == 36, "a bitmap description is 36 bytes");

// Image pixels handed to a texture: format 1 is 32-bit ARGB, 9 one-byte alpha.
enum GImageFormat : int32_t { GImage_None = 0, GImage_ARGB_8888 = 1, GImage_A8 = 9 };
struct GImageBase {
  int32_t format = GImage_None;
  int32_t width = 0, height = 0;
  int32_t pitch = 0;
  uint8_t* data = nullptr;
  int32_t BytesPerPixel() const { return format == GImage_ARGB_8888 ? 4 : 1; }
};

class GRenderer;
class GTexture;

// The renderer's per-shape cache: the kit keeps one node per cached array and
// hands its slot to the renderer, which may keep a block in it.
struct GRendererCacheNode {
  GRenderer* renderer = nullptr;
  void* block = nullptr;
};
struct GRendererCacheSlot {
  GRendererCacheNode* node = nullptr;
  uint8_t flags = 0;
};
enum GCachedDataType : int32_t { GCached_Vertex = 1, GCached_Index = 2, GCached_BitmapList = 3 };

// Vertex formats: 0 none, 1 two int16, 2 the kit's 28-byte textured form, 3 two
// floats, 4 two floats and an ARGB colour. Index format 1 is 16-bit, 2 is 32-bit.
enum GVertexFormat : int32_t {
  GVertex_None = 0,
  GVertex_XY16i = 1,
  GVertex_XY32fCF32 = 2,
  GVertex_XY32f = 3,
  GVertex_XY32fC32 = 4
};
struct GVertexXY32fC32 {
  float x, y;
  GColor color;
};
enum GIndexFormat : int32_t { GIndex_None = 0, GIndex_16 = 1, GIndex_32 = 2 };

// A texture and how it is mapped onto a fill: the matrix maps shape coordinates
// to texture coordinates 0..1.
struct GFillTexture {
  GTexture* texture = nullptr;
  GMatrix2D matrix;
  uint8_t wrapMode = 0;    // 0 repeat, 1 clamp
  uint8_t sampleMode = 0;  // 0 point, 1 linear
};

// Gouraud fills: 0 vertex colours only; 1, 2 one texture (with, without colour);
// 3, 4 two textures.
enum GGouraudKind : int32_t { GGouraud_Color = 0 };

struct GRenderCaps {
  uint32_t capBits = 0, vertexFormats = 0, blendModes = 0, maxTextureSize = 0;
};
struct GRenderStats {
  int32_t triangles = 0, lines = 0, primitives = 0, masks = 0;
};

// A rectangle of a texture update: destination point and source rectangle in the image.
struct GTextureUpdateRect {
  int32_t destX = 0, destY = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Told when a texture's device object goes (device reset); the kit re-uploads.
class GTextureChangeHandler {
 public:
  virtual ~GTextureChangeHandler() = default;
  virtual void OnChange(GRenderer* renderer, int32_t event) = 0;
};

class GTexture : public GRefCounted {
 public:
  virtual GRenderer* GetRenderer() const = 0;
  virtual bool IsDataValid() const = 0;
  // A texture of one-byte alpha the kit fills with Update.
  virtual bool InitDynamicTexture(int32_t width, int32_t height, int32_t format, int32_t mipmaps,
                                  int32_t usage, int32_t flags) = 0;
  virtual bool InitTexture(const GImageBase* image, int32_t targetWidth, int32_t targetHeight) = 0;
  virtual bool InitTextureFromNative(void* native, int32_t width, int32_t height) = 0;
  virtual void Update(int32_t level, int32_t rectCount, const GTextureUpdateRect* rects,
                      const GImageBase* image) = 0;
  virtual void* GetUserData() const = 0;
  virtual void SetUserData(void* data) = 0;
  virtual void AddChangeHandler(GTextureChangeHandler* handler) = 0;
  virtual void RemoveChangeHandler(GTextureChangeHandler* handler) = 0;
};

// What the kit draws through. Coordinates are the stage's; BeginDisplay says which
// stage rectangle (x0..x1, y0..y1) fills the viewport.
class GRenderer : public GRefCounted {
 public:
  virtual bool GetRenderCaps(GRenderCaps* caps) = 0;
  virtual GTexture* CreateTexture() = 0;
  virtual void BeginFrame() = 0;
  virtual void EndFrame() = 0;
  virtual void BeginDisplay(GColor background, const GViewport& viewport, float x0, float x1,
                            float y0, float y1) = 0;
  virtual void EndDisplay() = 0;
  virtual void SetMatrix(const GMatrix2D& matrix) = 0;
  virtual void SetUserMatrix(const GMatrix2D& matrix) = 0;
  virtual void SetCxform(const GCxform& cxform) = 0;
  virtual void PushBlendMode(int32_t mode) = 0;
  virtual void PopBlendMode() = 0;
  virtual void SetVertexData(const void* vertices, int32_t count, int32_t format,
                             GRendererCacheSlot* cache) = 0;
  virtual void SetIndexData(const void* indices, int32_t count, int32_t format,
                            GRendererCacheSlot* cache) = 0;
  virtual void ReleaseCachedData(GRendererCacheNode* node, int32_t type) = 0;
  virtual void DrawIndexedTriList(int32_t baseVertex, int32_t minVertex, int32_t vertexCount,
                                  int32_t startIndex, int32_t triangleCount) = 0;
  virtual void DrawLineStrip(int32_t baseVertex, int32_t lineCount) = 0;
  virtual void LineStyleDisable() = 0;
  virtual void LineStyleColor(GColor color) = 0;
  virtual void FillStyleDisable() = 0;
  virtual void FillStyleColor(GColor color) = 0;
  virtual void FillStyleBitmap(const GFillTexture* fill) = 0;
  virtual void FillStyleGouraud(int32_t kind, const GFillTexture* fill0, const GFillTexture* fill1,
                                const GFillTexture* fill2) = 0;
  virtual void DrawBitmaps(const GBitmapDesc* list, int32_t listSize, int32_t startIndex,
                           int32_t count, const GTexture* texture, const GMatrix2D& matrix,
                           GRendererCacheSlot* cache) = 0;
  virtual void BeginSubmitMask(int32_t kind) = 0;
  virtual void EndSubmitMask() = 0;
  virtual void DisableMask() = 0;
  virtual void GetRenderStats(GRenderStats* stats, bool reset) = 0;
  virtual void ReleaseResources() = 0;
  virtual bool SetDependentVideoMode() { return false; }
  virtual void ResetVideoMode() {}
};

// The kit's file: bytes the opener serves.
class GFile : public GRefCounted {
 public:
  virtual const char* GetFilePath() = 0;
  virtual bool IsValid() = 0;
  virtual bool IsWritable() = 0;
  virtual int32_t Tell() = 0;
  virtual int64_t LTell() = 0;
  virtual int32_t GetLength() = 0;
  virtual int64_t LGetLength() = 0;
  virtual int32_t GetErrorCode() = 0;
  virtual int32_t Write(const uint8_t* buffer, int32_t bytes) = 0;
  virtual int32_t Read(uint8_t* buffer, int32_t bytes) = 0;
  virtual int32_t SkipBytes(int32_t bytes) = 0;
  virtual int32_t BytesAvailable() = 0;
  virtual bool Flush() = 0;
  virtual int32_t Seek(int32_t offset, int32_t origin) = 0;  // 0 set, 1 current, 2 end
  virtual int64_t LSeek(int64_t offset, int32_t origin) = 0;
  virtual bool ChangeSize(int32_t size) = 0;
  virtual int32_t CopyFromStream(GFile* source, int32_t bytes) = 0;
  virtual bool Close() = 0;
};

// A file held in memory: the kit's own, and what tests and the fuzzer feed it.
class GMemoryFile final : public GFile {
 public:
  explicit GMemoryFile(std::string bytes) : m_bytes(std::move(bytes)) {}
  const char* GetFilePath() override { return nullptr; }
  bool IsValid() override { return m_open; }
  bool IsWritable() override { return false; }
  int32_t Tell() override { return int32_t(m_pos); }
  int64_t LTell() override { return m_pos; }
  int32_t GetLength() override { return int32_t(m_bytes.size()); }
  int64_t LGetLength() override { return int64_t(m_bytes.size()); }
  int32_t GetErrorCode() override { return 0; }
  int32_t Write(const uint8_t*, int32_t) override { return -1; }
  int32_t Read(uint8_t* buffer, int32_t bytes) override;
  int32_t SkipBytes(int32_t bytes) override;
  int32_t BytesAvailable() override { return int32_t(int64_t(m_bytes.size()) - m_pos); }
  bool Flush() override { return true; }
  int32_t Seek(int32_t offset, int32_t origin) override { return int32_t(LSeek(offset, origin)); }
  int64_t LSeek(int64_t offset, int32_t origin) override;
  bool ChangeSize(int32_t) override { return false; }
  int32_t CopyFromStream(GFile*, int32_t) override { return -1; }
  bool Close() override {
    m_open = false;
    return true;
  }

 private:
  std::string m_bytes;
  int64_t m_pos = 0;
  bool m_open = true;
};

class GFxFileOpener : public GRefCounted {
 public:
  // A new file (one reference for the caller) or null.
  virtual GFile* OpenFile(const char* path) = 0;
};

// An image as the kit draws it: a texture and its size in pixels.
class GImageInfo : public GRefCounted {
 public:
  GImageInfo(GTexture* texture, int32_t width, int32_t height)
      : m_texture(texture), m_width(width), m_height(height) {
    if (m_texture) m_texture->AddRef();
  }
  ~GImageInfo() override {
    if (m_texture) m_texture->Release();
  }
  GTexture* GetTexture() const { return m_texture; }
  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }

 private:
  GTexture* m_texture;
  int32_t m_width, m_height;
};

class GFxLoader;
struct GFxImageFileInfo {
  const char* fileName = "";      // as the movie names it
  const char* exporterName = "";  // the movie's exported name
};
struct GFxImageCreateInfo {
  int32_t kind = 0;  // 1 pixels in memory, 2 an image from a file
  GFxImageFileInfo file;
  GRenderer* renderer = nullptr;
  const flashkit::MovieData* movie = nullptr;  // the asking movie, for the kit's own lookup
};

class GFxImageCreator : public GRefCounted {
 public:
  // An image (one reference for the caller) or null. The base is the kit's own
  // creation: the bitmaps embedded in the asking movie.
  virtual GImageInfo* CreateImage(const GFxImageCreateInfo& info);
};

// Text keys starting with '$' in static texts are passed here.
class GFxTranslator : public GRefCounted {
 public:
  virtual bool Translate(const char* key, std::string* out) = 0;
};

class GFxMovieView;
class GFxFSCommandHandler : public GRefCounted {
 public:
  virtual void Callback(GFxMovieView* view, const char* command, const char* args) = 0;
};

class GFxLog : public GRefCounted {
 public:
  virtual void LogMessage(const char* text) = 0;
};

// Kit allocations (the movie scripts' memory) go through the installed allocator.
class GAllocator {
 public:
  virtual ~GAllocator() = default;
  virtual void* Alloc(size_t size) = 0;
  virtual void* Realloc(void* p, size_t size) = 0;
  virtual void Free(void* p) = 0;
  static void SetAllocator(GAllocator* allocator);  // null: the C heap
  static void SetDebugAllocator(GAllocator* allocator);
  static GAllocator* Get();
};

class GFxFontMap : public GRefCounted {
 public:
  enum MapFontFlags : int32_t {
    MFF_Normal = 0,
    MFF_Italic = 1,
    MFF_Bold = 2,
    MFF_BoldItalic = 3,
    MFF_Original = 4
  };
  struct Entry {
    std::string fontName;
    MapFontFlags flags = MFF_Normal;
    float scale = 1.0f;
  };
  bool MapFont(const char* key, const char* fontName, MapFontFlags flags, float scale);
  const Entry* Find(const char* key) const;

 private:
  std::map<std::string, Entry> m_entries;
};

class GFxMovieDef;
// Installed fonts by name: the fonts of font movies.
class GFxFontLib : public GRefCounted {
 public:
  void AddFontsFrom(GFxMovieDef* def, bool pin);
  // The face bytes of a font name, or null.
  const std::string* FindFont(const char* name) const;

 private:
  std::map<std::string, std::shared_ptr<const std::string>> m_fonts;
};

struct GFxRenderConfig {
  GRenderer* renderer = nullptr;
  uint32_t flags = 0;
};

struct GFxMovieInfo {
  int32_t width = 0, height = 0;
  int32_t frameCount = 0;
  float frameRate = 30.0f;
};

class GFxMovieDef : public GRefCounted {
 public:
  ~GFxMovieDef() override;
  // A view (one reference for the caller); frame 0 runs at the first Advance
  // unless initFirstFrame.
  GFxMovieView* CreateInstance(bool initFirstFrame);
  void SetFSCommandHandler(GFxFSCommandHandler* handler);
  GFxFSCommandHandler* GetFSCommandHandler() const { return m_handler; }
  const GFxMovieInfo& Info() const { return m_info; }
  const flashkit::MovieData& Data() const { return *m_data; }
  // The image of that name as the image creator makes it (kept for the
  // definition's life), or null when it knows none.
  GImageInfo* FindImage(const std::string& name);

 private:
  friend class GFxLoader;
  friend class GFxMovieView;
  GFxMovieDef() = default;
  GFxMovieInfo m_info;
  std::unique_ptr<flashkit::MovieData> m_data;
  GFxLoader* m_loader = nullptr;
  std::string m_path;
  std::map<std::string, GImageInfo*> m_images;  // one reference each
  GFxFSCommandHandler* m_handler = nullptr;
};

struct GFxValue {
  enum Type : int32_t { Undefined = 0, Boolean, Number, String };
  Type type = Undefined;
  bool boolean = false;
  double number = 0;
  std::string text;
  static GFxValue Bool(bool b) {
    GFxValue v;
    v.type = Boolean;
    v.boolean = b;
    return v;
  }
  static GFxValue Num(double n) {
    GFxValue v;
    v.type = Number;
    v.number = n;
    return v;
  }
  static GFxValue Str(std::string s) {
    GFxValue v;
    v.type = String;
    v.text = std::move(s);
    return v;
  }
  std::string ToText() const;
  double ToNumber() const;
  bool ToBool() const;
};

struct GFxEvent {
  enum Type : int32_t { KeyDown = 1, KeyUp, MouseMove, MouseDown, MouseUp };
  Type type = KeyDown;
  int32_t keyCode = 0;
  float x = 0, y = 0;
  int32_t button = 0;
};

class GFxMovieView : public GRefCounted {
 public:
  enum ScaleMode : int32_t { NoScale = 0, ShowAll = 1, ExactFit = 2, NoBorder = 3 };
  enum AlignMode : int32_t { Align_Center = 0 };
  enum SetVarType : int32_t { SV_Normal = 0, SV_Sticky = 1 };
  ~GFxMovieView() override;
  void SetViewport(const GViewport& viewport) { m_viewport = viewport; }
  const GViewport& GetViewport() const { return m_viewport; }
  void SetBackgroundAlpha(float alpha) { m_backgroundAlpha = alpha; }
  void SetBackgroundColor(GColor color) { m_backgroundColor = color; }
  void SetViewScaleMode(int32_t mode) { m_scaleMode = mode; }
  void SetViewAlignment(int32_t align) { m_align = align; }
  // Moves time on; one frame at most a call without catch-up.
  void Advance(float seconds, bool frameCatchUp);
  void Display();
  void HandleEvent(const GFxEvent& event);
  bool GotoLabeledFrame(const char* label, int32_t offset);
  // Variables of the root; index -1 the variable itself, else element index of
  // the array it holds. Sticky values outlive the first frame's own setting.
  bool SetVariable(const char* name, const GFxValue& value, SetVarType type, int32_t index = -1);
  GFxValue GetVariable(const char* name, int32_t index = -1) const;
  int32_t CurrentFrame() const { return m_frame; }
  GFxMovieDef* GetMovieDef() const { return m_def; }
  void SetUserData(void* data) { m_userData = data; }
  void* GetUserData() const { return m_userData; }
  // Lines the movie's scripts or drawing reported since the last call.
  std::vector<std::string> TakeMessages();

 private:
  friend class GFxMovieDef;
  friend class flashkit::MovieScript;
  explicit GFxMovieView(GFxMovieDef* def);
  void RunCallback(const char* name, const double* args, int count);
  void Report(const std::string& line);
  void DrawItem(GRenderer* renderer, size_t index, float scale);
  void DrawText(GRenderer* renderer, size_t index, float x, float y, float scale);
  bool m_inCallback = false;
  GFxMovieDef* m_def;
  GViewport m_viewport;
  float m_backgroundAlpha = 1.0f;
  GColor m_backgroundColor = 0;
  int32_t m_scaleMode = NoBorder;
  int32_t m_align = Align_Center;
  int32_t m_frame = 0;
  float m_time = 0;
  bool m_started = false;
  std::map<std::string, GFxValue> m_vars;
  std::map<std::string, GFxValue> m_sticky;
  struct ItemCache {
    GRendererCacheNode vertices, indices, bitmaps;
    std::string shown;                // the text the bitmap list was built for
    std::vector<GBitmapDesc> glyphs;  // its layout, while the text and the atlas stay
    std::vector<std::pair<GImageInfo*, GRectF>> images;
  };
  std::vector<ItemCache> m_cache;  // one an item  // per item: vertices, then indices
  std::unique_ptr<flashkit::MovieScript> m_script;
  std::vector<std::string> m_messages;
  void* m_userData = nullptr;
};

class GFxLoader {
 public:
  GFxLoader();
  ~GFxLoader();
  GFxLoader(const GFxLoader&) = delete;
  GFxLoader& operator=(const GFxLoader&) = delete;
  void SetFileOpener(GFxFileOpener* opener);
  void SetImageCreator(GFxImageCreator* creator);
  void SetTranslator(GFxTranslator* translator);
  void SetLog(GFxLog* log);
  void SetFontMap(GFxFontMap* map);
  void SetFontLib(GFxFontLib* lib);
  void SetRenderConfig(const GFxRenderConfig& config);
  GFxFileOpener* GetFileOpener() const { return m_opener; }
  GFxImageCreator* GetImageCreator() const { return m_imageCreator; }
  GFxTranslator* GetTranslator() const { return m_translator; }
  GFxFontMap* GetFontMap() const { return m_fontMap; }
  GFxFontLib* GetFontLib() const { return m_fontLib; }
  GFxLog* GetLog() const { return m_log; }
  const GFxRenderConfig& GetRenderConfig() const { return m_renderConfig; }
  // Reads the file's stage and frames; false when it cannot be opened or read.
  bool GetMovieInfo(const char* path, GFxMovieInfo* info);
  // A definition (one reference) or null with LastError() saying why.
  GFxMovieDef* CreateMovie(const char* path);
  const std::string& LastError() const { return m_lastError; }
  flashkit::GlyphAtlas* Atlas();

 private:
  friend class GFxMovieDef;
  bool ReadFile(const char* path, std::string* bytes);
  void SetLastError(const std::string& text);
  GFxFileOpener* m_opener = nullptr;
  GFxImageCreator* m_imageCreator = nullptr;
  GFxTranslator* m_translator = nullptr;
  GFxLog* m_log = nullptr;
  GFxFontMap* m_fontMap = nullptr;
  GFxFontLib* m_fontLib = nullptr;
  GFxRenderConfig m_renderConfig;
  std::string m_lastError;
  std::unique_ptr<flashkit::GlyphAtlas> m_atlas;
};
