#pragma once
// The Flash kit's renderer as the engine gives it: it draws nothing, it records
// every call of a display into the current recording (a FlashRenderSnapshotImpl)
// with copies of the data, for the render thread to play through the wrapped
// renderer. It also keeps the slot table of the wrapped renderer's textures.
// Threading: recording runs under the Flash lock on the game thread; the slot
// table is shared with the render thread under the renderer's own lock.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/Array.h"
#include "platform/Thread.h"
#include "platform/flash/FlashKit.h"
#include "ui/FlashRenderSnapshot.h"

// Writes an operand into a recording's bytes, which keep no alignment.
template <typename T>
inline void PutOperand(uint8_t* at, const T& value) {
  std::memcpy(at, &value, sizeof(T));
}

// One heap block of copied vertex, index or bitmap data shared by the kit's cache
// and the recordings that use it; whoever drops the count to zero frees it.
struct FlashSharedBlock {
  std::atomic<int32_t> refs;
  uint32_t size;  // data bytes
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this) + kHeader; }
  static constexpr size_t kHeader = 8;  // the count and the size; the data stays 8-aligned
  static FlashSharedBlock* Create(const void* data, size_t bytes);
  void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  void Release();
};

static_assert(sizeof(FlashSharedBlock) <= FlashSharedBlock::kHeader,
              "the block's header fits before its data");

// Command codes of a recording, and their operands. Pointers take eight bytes;
// every operand record is read and written whole with memcpy.
enum FlashCommand : uint8_t {
  kFlashCmd_BeginFrame = 1,
  kFlashCmd_EndFrame = 2,
  kFlashCmd_BeginDisplay = 3,
  kFlashCmd_EndDisplay = 4,
  kFlashCmd_SetMatrix = 5,
  kFlashCmd_SetUserMatrix = 6,
  kFlashCmd_SetCxform = 7,
  kFlashCmd_PushBlend = 8,
  kFlashCmd_PopBlend = 9,
  kFlashCmd_LineOff = 10,
  kFlashCmd_LineColor = 11,
  kFlashCmd_FillOff = 12,
  kFlashCmd_FillColor = 13,
  kFlashCmd_FillBitmap = 14,
  kFlashCmd_GouraudOff = 15,
  kFlashCmd_Gouraud1 = 16,
  kFlashCmd_Gouraud2 = 17,
  kFlashCmd_VertexData = 18,
  kFlashCmd_IndexData = 19,
  kFlashCmd_LineStrip = 20,
  kFlashCmd_TriList = 21,
  kFlashCmd_Bitmaps = 22,
  kFlashCmd_BeginMask = 23,
  kFlashCmd_EndMask = 24,
  kFlashCmd_DisableMask = 25,
  kFlashCmd_TextureBind = 26,
  kFlashCmd_Unused27 = 27,
  kFlashCmd_TextureUpdate = 28,
  kFlashCmd_TextureRelease = 29,
  kFlashCmd_AddHandler = 30,
  kFlashCmd_RemoveHandler = 31,
  kFlashCmd_End = 32,
};

struct FlashOpBeginDisplay {
  GColor background;
  GViewport viewport;
  float x0, x1, y0, y1;
};
struct FlashOpFillBitmap {
  int32_t handle;
  GMatrix2D matrix;
  uint8_t wrap, sample, reserved[2];
};
struct FlashOpGouraud1 {
  int32_t kind, handle;
  GMatrix2D matrix;
  uint8_t wrap, sample, reserved[2];
};
struct FlashOpGouraud2 {
  int32_t kind, handleA, handleB;
  GMatrix2D matrixA, matrixB;
  uint8_t wrapA, wrapB, sampleA, sampleB;
};
struct FlashOpData {  // vertex and index data
  int32_t format, count, offset, reserved;
  uint64_t shared;  // the shared block's data, or 0: bulk at offset
};
struct FlashOpLineStrip {
  int32_t baseVertex, lineCount, reserved;
};
struct FlashOpTriList {
  int32_t baseVertex, minVertex, vertexCount, startIndex, triangleCount, reserved;
};
struct FlashOpBitmaps {
  int32_t count, reserved, offset, handle;
  uint64_t shared;
  GMatrix2D matrix;
};
struct FlashOpTextureBind {
  int32_t handle, reserved;
  uint64_t texture;  // the engine Texture
};
struct FlashOpTextureUpdate {
  int32_t handle;
  int16_t x, y, width, height;
  int32_t offset;
};
struct FlashOpTextureRelease {
  int32_t handle;
  uint32_t resource;  // RsHandle of the Texture resource; valid when bit 0 is set
  uint64_t texture;   // the engine Texture, or 0
};
struct FlashOpHandler {
  int32_t handle, reserved;
  uint64_t handler;
};
static_assert(sizeof(FlashOpBeginDisplay) == 72, "display begin operands");
static_assert(sizeof(FlashOpFillBitmap) == 32, "bitmap fill operands");
static_assert(sizeof(FlashOpGouraud1) == 36, "one-texture gouraud operands");
static_assert(sizeof(FlashOpGouraud2) == 64, "two-texture gouraud operands");
static_assert(sizeof(FlashOpData) == 24, "vertex and index data operands");
static_assert(sizeof(FlashOpLineStrip) == 12, "line strip operands");
static_assert(sizeof(FlashOpTriList) == 24, "triangle list operands");
static_assert(sizeof(FlashOpBitmaps) == 48, "bitmap list operands");
static_assert(sizeof(FlashOpTextureBind) == 16, "texture bind operands");
static_assert(sizeof(FlashOpTextureUpdate) == 16, "texture update operands");
static_assert(sizeof(FlashOpTextureRelease) == 16, "texture release operands");
static_assert(sizeof(FlashOpHandler) == 16, "change handler operands");

// Operand bytes of each code; 0 for codes without operands and unknown codes.
uint32_t FlashOperandSize(uint32_t code);

// What a playback passed over: commands whose operands, data ranges or slots were
// not inside what the recording holds.
struct FlashReplayFaults {
  uint32_t operands = 0, bulk = 0, slots = 0, clipped = 0;
  uint32_t Total() const { return operands + bulk + slots + clipped; }
};

class GTextureKQ;
class FlashReplayRenderer;

class GFxRendererKQ final : public GRenderer {
 public:
  // Takes the caller's reference to the wrapped renderer (what playback draws through);
  // `replay` is the same object when it draws through a render context.
  explicit GFxRendererKQ(GRenderer* wrapped, FlashReplayRenderer* replay = nullptr);
  ~GFxRendererKQ() override;

  // --- the kit's interface: recorded
  bool GetRenderCaps(GRenderCaps* caps) override;
  GTexture* CreateTexture() override;
  void BeginFrame() override;
  void EndFrame() override;
  void BeginDisplay(GColor background, const GViewport& viewport, float x0, float x1, float y0,
                    float y1) override;
  void EndDisplay() override;
  void SetMatrix(const GMatrix2D& matrix) override;
  void SetUserMatrix(const GMatrix2D& matrix) override;
  void SetCxform(const GCxform& cxform) override;
  void PushBlendMode(int32_t mode) override;
  void PopBlendMode() override;
  void SetVertexData(const void* vertices, int32_t count, int32_t format,
                     GRendererCacheSlot* cache) override;
  void SetIndexData(const void* indices, int32_t count, int32_t format,
                    GRendererCacheSlot* cache) override;
  void ReleaseCachedData(GRendererCacheNode* node, int32_t type) override;
  void DrawIndexedTriList(int32_t baseVertex, int32_t minVertex, int32_t vertexCount,
                          int32_t startIndex, int32_t triangleCount) override;
  void DrawLineStrip(int32_t baseVertex, int32_t lineCount) override;
  void LineStyleDisable() override;
  void LineStyleColor(GColor color) override;
  void FillStyleDisable() override;
  void FillStyleColor(GColor color) override;
  void FillStyleBitmap(const GFillTexture* fill) override;
  void FillStyleGouraud(int32_t kind, const GFillTexture* fill0, const GFillTexture* fill1,
                        const GFillTexture* fill2) override;
  void DrawBitmaps(const GBitmapDesc* list, int32_t listSize, int32_t startIndex, int32_t count,
                   const GTexture* texture, const GMatrix2D& matrix,
                   GRendererCacheSlot* cache) override;
  void BeginSubmitMask(int32_t kind) override;
  void EndSubmitMask() override;
  void DisableMask() override;
  void GetRenderStats(GRenderStats* stats, bool reset) override;
  void ReleaseResources() override;

  // --- the engine's side
  // Ends the current recording and hands it over (one reference for the caller);
  // a new recording becomes current, linked to it.
  FlashRenderSnapshotImpl* TakeSnapshot();
  // Ends the current recording and applies every texture command recorded so far,
  // drawing nothing; a new recording becomes current.
  void FlushRecording();
  // After a device reset: flushes, and dynamic textures take their device objects again.
  void ReattachDevice();
  // Appends n bytes to the bulk stream at a multiple of 4; the offset they start at.
  uint32_t AppendBulk(const void* data, size_t n);
  FlashSharedBlock* ShareBlock(GRendererCacheSlot* cache, int32_t type, const void* data, size_t n);
  // Appends a command and returns its operand bytes to fill.
  uint8_t* AppendCommand(FlashCommand code);
  // Records one texture update command a rectangle, with the rows of the image.
  void RecordTextureUpdate(int32_t handle, int32_t rectCount, const GTextureUpdateRect* rects,
                           const GImageBase* image);

  // Texture slots, under the renderer's lock; handles are 1-based, 0 none.
  int32_t AllocTextureSlot();
  void FreeTextureSlot(int32_t handle);
  GTexture* GetTextureSlot(int32_t handle);
  GTexture* GetOrCreateTextureSlot(int32_t handle);

  // Plays a recording: texture commands always, drawing commands with `draw`.
  // True when a draw command ran. Every operand, range and slot is checked; the
  // engine pointers of bind, release and handler commands are the recorder's own.
  static bool Replay(GFxRendererKQ* renderer, FlashRenderSnapshotImpl* recording, bool draw);
  GRenderer* Wrapped() const { return m_wrapped; }
  FlashReplayRenderer* Replayer() const { return m_replay; }
  FlashRenderSnapshotImpl* Current() const { return m_current; }
  // What the last playback passed over.
  FlashReplayFaults LastFaults() const { return m_faults; }

 private:
  struct BlendEntry {
    int32_t mode;
    int32_t count;
  };
  static int32_t HandleOf(const GTexture* texture);
  void StartRecording(FlashRenderSnapshotImpl* previous);
  bool RecordData(FlashCommand code, const void* data, size_t bytes, int32_t count, int32_t format,
                  GRendererCacheSlot* cache, int32_t threshold, int32_t type,
                  FlashSharedBlock** last);

  GRenderer* m_wrapped;
  FlashReplayRenderer* m_replay;
  FlashRenderSnapshotImpl* m_current = nullptr;
  Array<BlendEntry> m_blendStack{kMem_Container};
  FlashSharedBlock* m_lastVertexBlock = nullptr;
  FlashSharedBlock* m_lastIndexBlock = nullptr;
  platform::thread::Mutex m_lock{false};
  Array<GTexture*> m_slots{kMem_Flash};
  Array<int32_t> m_freeSlots{kMem_Flash};
  FlashReplayFaults m_faults;
};

// The renderer of the kit's recording, made once with the Flash kit: wraps the
// renderer playback draws through, by default one over the render context.
GFxRendererKQ* CreateFlashRenderer(GRenderer* wrapped = nullptr);
