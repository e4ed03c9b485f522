// The recording renderer, its snapshots and their playback, and the kit's textures,
// files and images over the engine, on the recording device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/KQApp.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/Texture.h"
#include "resources/MemFile.h"
#include "support/LogCapture.h"
#include "support/RecordingGpu.h"
#include "ui/FlashFileOpener.h"
#include "ui/FlashRenderSnapshot.h"
#include "ui/GFxRendererKQ.h"
#include "ui/GTextureKQ.h"

namespace flash_recording_test {
namespace {

// Where the wrapped renderer and its textures write their lines. SetUp points it at the fixture's
// trace, and TearDown clears it last, because texture destructors write to it too.
std::vector<std::string>* g_trace = nullptr;

// Stands in for the texture behind a recorded one. Its number follows the order of creation, from
// 1, so a trace line tells which texture was reached.
class WrappedTexture final : public GTexture {
 public:
  explicit WrappedTexture(int id) : m_id(id) {}
  GRenderer* GetRenderer() const override { return nullptr; }
  bool IsDataValid() const override { return true; }
  bool InitDynamicTexture(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {
    return false;
  }
  bool InitTexture(const GImageBase*, int32_t, int32_t) override { return false; }
  // The one way to initialise that succeeds. The native pointer is ignored and only the size is
  // traced, as in "native 1 8x8".
  bool InitTextureFromNative(void*, int32_t w, int32_t h) override {
    g_trace->push_back("native " + std::to_string(m_id) + " " + std::to_string(w) + "x" +
                       std::to_string(h));
    return true;
  }
  void Update(int32_t, int32_t, const GTextureUpdateRect*, const GImageBase*) override {}
  void* GetUserData() const override { return m_user; }
  void SetUserData(void* d) override { m_user = d; }
  void AddChangeHandler(GTextureChangeHandler*) override {
    g_trace->push_back("handler " + std::to_string(m_id));
  }
  void RemoveChangeHandler(GTextureChangeHandler*) override {}
  ~WrappedTexture() override { g_trace->push_back("gone " + std::to_string(m_id)); }

 private:
  int m_id;
  void* m_user = nullptr;
};

// What playback reaches: a line a call.
class WrappedRenderer final : public GRenderer {
 public:
  int textures = 0;
  bool GetRenderCaps(GRenderCaps*) override { return false; }
  GTexture* CreateTexture() override { return new WrappedTexture(++textures); }
  void BeginFrame() override { g_trace->push_back("frame"); }
  void EndFrame() override {}
  void BeginDisplay(GColor, const GViewport&, float, float, float, float) override {
    g_trace->push_back("begin");
  }
  void EndDisplay() override { g_trace->push_back("end"); }
  void SetMatrix(const GMatrix2D&) override {}
  void SetUserMatrix(const GMatrix2D&) override {}
  void SetCxform(const GCxform&) override {}
  void PushBlendMode(int32_t m) override { g_trace->push_back("push " + std::to_string(m)); }
  void PopBlendMode() override {}
  // A call with null data leaves no line, so the trace shows only vertices that were really
  // supplied.
  void SetVertexData(const void* v, int32_t n, int32_t, GRendererCacheSlot*) override {
    if (v) g_trace->push_back("vertices " + std::to_string(n));
  }
  void SetIndexData(const void*, int32_t, int32_t, GRendererCacheSlot*) override {}
  void ReleaseCachedData(GRendererCacheNode*, int32_t) override {}
  void DrawIndexedTriList(int32_t, int32_t, int32_t, int32_t, int32_t t) override {
    g_trace->push_back("tris " + std::to_string(t));
  }
  void DrawLineStrip(int32_t, int32_t) override {}
  void LineStyleDisable() override {}
  void LineStyleColor(GColor) override {}
  void FillStyleDisable() override {}
  // Eight hex digits with leading zeros, so 0xff123456 reads "color ff123456".
  void FillStyleColor(GColor c) override {
    char b[32];
    std::snprintf(b, sizeof b, "color %08x", c);
    g_trace->push_back(b);
  }
  void FillStyleBitmap(const GFillTexture*) override {}
  void FillStyleGouraud(int32_t, const GFillTexture*, const GFillTexture*,
                        const GFillTexture*) override {}
  void DrawBitmaps(const GBitmapDesc*, int32_t, int32_t, int32_t n, const GTexture*,
                   const GMatrix2D&, GRendererCacheSlot*) override {
    g_trace->push_back("bitmaps " + std::to_string(n));
  }
  void BeginSubmitMask(int32_t) override {}
  void EndSubmitMask() override {}
  void DisableMask() override {}
  void GetRenderStats(GRenderStats*, bool) override {}
  void ReleaseResources() override {}
};

// Sets up a graphics manager on the recording device and a Flash renderer around WrappedRenderer.
// Tests call the renderer, look at the codes and operands it recorded, then play them and compare
// the trace.
struct FlashRecording : ::testing::Test {
  void SetUp() override {
    g_trace = &trace;
    RegisterGraphicsTypes();
    test_support::g_recording = &rec;
    // The factory must be in place before GraphicsManager::Create, which would otherwise not get
    // the recording device.
    pgpu::SetSystemFactory(&test_support::MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&test_support::IgnoreFatal);
    int w = 64, h = 64;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(manager, nullptr);
    context = manager->CreateRenderContext();
    renderer = CreateFlashRenderer(new WrappedRenderer);
  }
  // The order matters: what is still recorded is played while the device exists, then the renderer
  // goes, then the context and the manager. The globals are reset after that, since the earlier
  // steps still reach them.
  void TearDown() override {
    renderer->FlushRecording();
    renderer->Release();
    manager->DestroyRenderContext(context);
    delete manager;
    pgpu::SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    test_support::g_recording = nullptr;
    g_trace = nullptr;
  }
  // The command codes of the current recording.
  std::vector<int> Codes() const {
    const Array<uint8_t>& c = renderer->Current()->m_commands;
    return std::vector<int>(c.begin(), c.end());
  }
  // The operands of the last command with that code.
  template <typename T>
  T LastOperands(int code) const {
    const FlashRenderSnapshotImpl* r = renderer->Current();
    uint32_t at = 0, found = 0;
    bool seen = false;
    for (uint8_t c : r->m_commands) {
      // Taken before this command's own size is added, so it marks the start of its operands; a
      // later match replaces an earlier one.
      if (c == code) found = at, seen = true;
      at += FlashOperandSize(c);
    }
    EXPECT_TRUE(seen) << code;
    T value{};
    std::memcpy(&value, r->m_operands.Data() + found, sizeof(T));
    return value;
  }
  void Display() { renderer->BeginDisplay(0, GViewport(), 0, 1, 0, 1); }
  // Two triangles, (0,1,2) and (2,1,3), over four corners. Once played, the draw shows up in the
  // trace as "tris 2".
  void Quad(GRendererCacheSlot* slot) {
    static const float v[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    static const uint16_t i[6] = {0, 1, 2, 2, 1, 3};
    renderer->FillStyleColor(0xff00ff00u);
    renderer->SetVertexData(v, 4, GVertex_XY32f, slot);
    renderer->SetIndexData(i, 6, GIndex_16, slot);
    renderer->DrawIndexedTriList(0, 0, 4, 0, 2);
  }

  std::vector<std::string> trace;
  test_support::Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  GFxRendererKQ* renderer = nullptr;
};

using V = std::vector<int>;

TEST_F(FlashRecording, BlendModesRecordOnlyRealChanges) {
  Display();
  // Modes 1 and 2 change nothing against the display's base mode, so neither the pushes nor their
  // pops are recorded and only the display's own code 3 is there.
  renderer->PushBlendMode(1);
  renderer->PushBlendMode(2);
  renderer->PopBlendMode();
  renderer->PopBlendMode();
  EXPECT_EQ(Codes(), (V{3}));
  renderer->PushBlendMode(3);
  // The equal push records nothing but still takes a stack entry. The first pop removes that entry
  // silently; the second goes back from mode 3 to the base and records code 9.
  renderer->PushBlendMode(3);
  EXPECT_EQ(Codes(), (V{3, 8}));
  renderer->PopBlendMode();
  EXPECT_EQ(Codes(), (V{3, 8}));
  renderer->PopBlendMode();
  EXPECT_EQ(Codes(), (V{3, 8, 9}));
  renderer->PopBlendMode();  // the display's base entry stays
  EXPECT_EQ(Codes(), (V{3, 8, 9}));
}

// Large data with a cache slot goes into a shared block that the command refers to by address. The
// slot remembers that it was recorded, so a repeat in the same display adds no command.
TEST_F(FlashRecording, CachedDataIsSharedAndNotRepeatedWithinADisplay) {
  float vertices[2 * 12] = {};
  GRendererCacheNode node;
  GRendererCacheSlot slot{&node, 0};
  Display();
  renderer->SetVertexData(vertices, 12, GVertex_XY32f, &slot);
  renderer->SetVertexData(vertices, 12, GVertex_XY32f, &slot);
  EXPECT_EQ(Codes(), (V{3, 18}));
  EXPECT_EQ(slot.flags, 1);
  EXPECT_EQ(LastOperands<FlashOpData>(18).shared,
            uint64_t(uintptr_t(static_cast<FlashSharedBlock*>(node.block)->Data())));
  // A new display starts afresh: the same data must be recorded again, though it was set in the
  // display before.
  Display();
  renderer->SetVertexData(vertices, 12, GVertex_XY32f, &slot);
  EXPECT_EQ(Codes(), (V{3, 18, 3, 18}));
  renderer->SetVertexData(vertices, 0, GVertex_XY32f, &slot);  // nothing to record
  // Four vertices are 32 bytes, against 96 for the twelve above. Such small data is copied into
  // the recording even with a slot, which the zero shared address shows.
  renderer->SetVertexData(vertices, 4, GVertex_XY32f, &slot);  // small: copied
  EXPECT_EQ(Codes(), (V{3, 18, 3, 18, 18}));
  EXPECT_EQ(LastOperands<FlashOpData>(18).shared, 0u);
  // Drops the node's block before the node, a local of the test, goes out of scope.
  renderer->ReleaseCachedData(&node, GCached_Vertex);
  EXPECT_EQ(node.block, nullptr);
}

TEST_F(FlashRecording, BitmapListsShareOrCopyFromTheirStart) {
  GBitmapDesc list[9];
  GRendererCacheNode node;
  GRendererCacheSlot slot{&node, 0};
  Display();
  // Draws 5 of the 9 entries from index 4. An entry takes 36 bytes, so the shared address lies 4 *
  // 36 = 144 bytes into the block.
  renderer->DrawBitmaps(list, 9, 4, 5, nullptr, GMatrix2D(), &slot);
  const auto shared = LastOperands<FlashOpBitmaps>(22);
  EXPECT_EQ(shared.shared - uint64_t(uintptr_t(static_cast<FlashSharedBlock*>(node.block)->Data())),
            144u);
  const uint32_t bulkBefore = renderer->Current()->m_bulk.Count();
  // Without a slot only the five drawn entries are copied into the bulk data: 5 * 36 = 180 bytes,
  // not the whole list.
  renderer->DrawBitmaps(list, 9, 4, 5, nullptr, GMatrix2D(), nullptr);
  EXPECT_EQ(renderer->Current()->m_bulk.Count() - bulkBefore, 5u * 36u);
  renderer->ReleaseCachedData(&node, GCached_BitmapList);
}

// The command follows the textures that were really given: code 17 for two, 16 for one, 15 for
// none. With one texture the recorded kind is 2 if it came first and 1 if it came second.
TEST_F(FlashRecording, GouraudFillsFallBackToTheRecordsGiven) {
  GFillTexture fill;
  Display();
  renderer->FillStyleGouraud(4, &fill, nullptr, nullptr);
  EXPECT_EQ(LastOperands<FlashOpGouraud1>(16).kind, 2);
  renderer->FillStyleGouraud(3, nullptr, &fill, nullptr);
  EXPECT_EQ(LastOperands<FlashOpGouraud1>(16).kind, 1);
  renderer->FillStyleGouraud(4, &fill, &fill, nullptr);
  renderer->FillStyleGouraud(2, nullptr, nullptr, nullptr);
  // An unknown kind is recorded as a fill without textures, even though one was passed.
  renderer->FillStyleGouraud(7, &fill, nullptr, nullptr);
  EXPECT_EQ(Codes(), (V{3, 16, 16, 17, 15, 15}));
  // The recording renderer leaves the caller's numbers alone, also when asked to reset: masks
  // keeps its 4.
  GRenderStats stats{1, 2, 3, 4};
  renderer->GetRenderStats(&stats, true);
  EXPECT_EQ(stats.masks, 4);
}

// Slots count from 1, and freed ones are handed out before a new number is taken. Had the second
// free of 3 been listed, two textures would later get slot 3.
TEST_F(FlashRecording, FreedSlotsAreReusedLastFirst) {
  EXPECT_EQ(renderer->AllocTextureSlot(), 1);
  EXPECT_EQ(renderer->AllocTextureSlot(), 2);
  EXPECT_EQ(renderer->AllocTextureSlot(), 3);
  renderer->FreeTextureSlot(2);
  renderer->FreeTextureSlot(3);
  renderer->FreeTextureSlot(3);  // twice: listed once
  EXPECT_EQ(renderer->AllocTextureSlot(), 3);
  EXPECT_EQ(renderer->AllocTextureSlot(), 2);
  EXPECT_EQ(renderer->AllocTextureSlot(), 4);
}

// Render returns whether something was drawn, not whether commands ran. A snapshot is used up by
// its first Render, so the second call gives false.
TEST_F(FlashRecording, ASnapshotDrawsOnceAndOnlyWhenItDraws) {
  Display();
  Quad(nullptr);
  renderer->EndDisplay();
  FlashRenderSnapshotImpl* a = renderer->TakeSnapshot();
  EXPECT_TRUE(a->Render(context));
  EXPECT_FALSE(a->Render(context));
  a->Release();
  Display();
  renderer->EndDisplay();
  FlashRenderSnapshotImpl* b = renderer->TakeSnapshot();
  trace.clear();
  EXPECT_FALSE(b->Render(context));  // commands ran, nothing was drawn
  EXPECT_EQ(trace, (std::vector<std::string>{"begin", "end"}));
  b->Release();
}

// Texture work is recorded in whichever snapshot is current, so a later snapshot can depend on
// earlier ones that were never drawn. Rendering the last one first applies the texture commands of
// those before it, oldest first.
TEST_F(FlashRecording, SkippedSnapshotsApplyTheirTexturesInOrderFirst) {
  auto* ta = static_cast<GTextureKQ*>(renderer->CreateTexture());
  ta->InitDynamicTexture(8, 8, GImage_A8, 1, 0, 0);
  FlashRenderSnapshotImpl* a = renderer->TakeSnapshot();
  auto* tb = static_cast<GTextureKQ*>(renderer->CreateTexture());
  tb->InitDynamicTexture(16, 16, GImage_A8, 1, 0, 0);
  FlashRenderSnapshotImpl* b = renderer->TakeSnapshot();
  Display();
  Quad(nullptr);
  renderer->EndDisplay();
  FlashRenderSnapshotImpl* c = renderer->TakeSnapshot();
  trace.clear();
  EXPECT_TRUE(c->Render(context));
  // Stops the test before the indexing below if the trace is too short.
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(trace[0], "native 1 8x8");
  EXPECT_EQ(trace[1], "native 2 16x16");
  EXPECT_EQ(trace[2], "begin");
  EXPECT_TRUE(std::find(trace.begin(), trace.end(), "tris 2") != trace.end());
  trace.clear();
  // The earlier snapshots have given up their texture commands and count as passed, so rendering
  // them now draws nothing and leaves no trace.
  EXPECT_FALSE(a->Render(context));
  EXPECT_FALSE(b->Render(context));
  EXPECT_TRUE(trace.empty());
  a->Release();
  b->Release();
  c->Release();
  ta->Release();
  tb->Release();
}

TEST_F(FlashRecording, AFlushPlaysTexturesOfUndrawnSnapshots) {
  auto* t = static_cast<GTextureKQ*>(renderer->CreateTexture());
  t->InitDynamicTexture(8, 8, GImage_A8, 1, 0, 0);
  Display();
  Quad(nullptr);
  FlashRenderSnapshotImpl* a = renderer->TakeSnapshot();
  trace.clear();
  // The flush keeps the texture work of the waiting snapshot and drops its drawing: there is no
  // "begin" and no "tris" line. The snapshot is spent afterwards.
  renderer->FlushRecording();
  EXPECT_EQ(trace, (std::vector<std::string>{"native 1 8x8"}));
  EXPECT_FALSE(a->Render(context));
  a->Release();
  t->Release();
}

// Builds a command stream by hand to show that playback checks each command and skips a bad one
// without losing its place in the operands.
TEST_F(FlashRecording, PlaybackPassesOverWhatIsNotInTheRecording) {
  LogCapture log;
  FlashRenderSnapshotImpl* s = renderer->Current();
  // Unknown codes consume nothing: the colour after them is read right.
  const uint8_t codes[] = {0, 33, 13, 22, 21, 32};
  for (uint8_t c : codes) s->m_commands.Add(c);
  const GColor color = 0xff123456u;
  // The operands are appended in the order of their commands, since playback finds them by
  // position alone.
  s->m_operands.Append(reinterpret_cast<const uint8_t*>(&color), 4);
  FlashOpBitmaps bitmaps{3, 0, 1 << 20, 7, 0, GMatrix2D()};  // past the bulk, an unknown slot
  s->m_operands.Append(reinterpret_cast<const uint8_t*>(&bitmaps), sizeof bitmaps);
  FlashOpTriList tris{0, 0, 4, 0, 2, 0};  // no vertices given
  s->m_operands.Append(reinterpret_cast<const uint8_t*>(&tris), sizeof tris);
  trace.clear();
  EXPECT_FALSE(GFxRendererKQ::Replay(renderer, s, true));
  EXPECT_EQ(trace, (std::vector<std::string>{"color ff123456"}));
  // One fault for the bitmap list beyond the bulk data, one for the triangles without vertices.
  // The unknown slot is not counted, as the bitmap command was already skipped for its data.
  EXPECT_EQ(renderer->LastFaults().bulk, 2u);
  EXPECT_TRUE(
      log.Contains("Flash snapshot: 0 operand, 2 data, 0 slot faults skipped, 0 updates clipped"));
  // The hand-made commands sit in the renderer's current recording. They are cleared here, and
  // again at the end, so that the flush in TearDown does not play them.
  s->m_commands.Clear();
  s->m_operands.Clear();
  // A stream cut short ends the playback; nothing is read past it.
  s->m_commands.Add(uint8_t(kFlashCmd_SetMatrix));
  // Ten bytes are fewer than a matrix needs, so the command is counted as an operand fault and not
  // run.
  s->m_operands.Resize(10);
  EXPECT_FALSE(GFxRendererKQ::Replay(renderer, s, true));
  EXPECT_EQ(renderer->LastFaults().operands, 1u);
  s->m_commands.Clear();
  s->m_operands.Clear();
}

// An update is recorded first and reaches the engine texture at the flush, so the pixels are read
// back only after that.
TEST_F(FlashRecording, UpdatesWriteTheirRectangleOnlyAndAreClipped) {
  Texture* texture = manager->GetTextureList()->Create(kTEXFMT_A8, 16, 16, 1, 0x8040u);
  ASSERT_NE(texture, nullptr);
  auto* t = static_cast<GTextureKQ*>(renderer->CreateTexture());
  t->BindEngineTexture(texture);
  std::vector<uint8_t> pixels(16 * 16, 0xAB);
  GImageBase image;
  image.format = GImage_A8;
  image.width = image.height = 16;
  image.pitch = 16;
  image.data = pixels.data();
  // Each rectangle gives the target x and y, the source x and y, then width and height. The second
  // asks for 4x4 at (14,14) of a 16x16 texture, so only 2x2 pixels fit.
  const GTextureUpdateRect rects[2] = {{2, 3, 0, 0, 4, 2}, {14, 14, 0, 0, 4, 4}};
  t->Update(0, 2, rects, &image);
  renderer->FlushRecording();
  void* bits = nullptr;
  int32_t pitch = 0;
  ASSERT_FALSE(pgpu::Failed(texture->Lock(0, &bits, &pitch, 0)));
  const auto* p = static_cast<const uint8_t*>(bits);
  int written = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool inFirst = x >= 2 && x < 6 && y >= 3 && y < 5;
      const bool inSecond = x >= 14 && y >= 14;
      // Rows are stepped by the pitch that Lock returned, which need not be the width of 16.
      written += p[y * pitch + x] == 0xAB;
      EXPECT_EQ(p[y * pitch + x] == 0xAB, inFirst || inSecond) << x << "," << y;
    }
  texture->Unlock(0);
  // Eight pixels from the 4x2 rectangle and four from the clipped one; the clipped count goes up
  // by one for the rectangle, not per pixel.
  EXPECT_EQ(written, 8 + 4);
  EXPECT_EQ(renderer->LastFaults().clipped, 1u);
  t->Release();
  // Releasing the texture only records a command, so another flush plays it.
  renderer->FlushRecording();
}

TEST_F(FlashRecording, TexturesRecordBindsReleasesAndHandlers) {
  auto* t = static_cast<GTextureKQ*>(renderer->CreateTexture());
  // Made-up addresses that serve only as identities to compare; they must never be followed.
  auto* handler = reinterpret_cast<GTextureChangeHandler*>(uintptr_t(0x10));
  t->AddChangeHandler(handler);
  t->RemoveChangeHandler(reinterpret_cast<GTextureChangeHandler*>(uintptr_t(0x20)));  // never added
  t->BindEngineTexture(nullptr);
  // The handler was added before the texture had a slot, so it is recorded right after the bind
  // that gives it one. Removing a handler that was never added records nothing.
  EXPECT_EQ(Codes(), (V{26, 30}));
  EXPECT_EQ(LastOperands<FlashOpHandler>(30).handler, 0x10u);
  t->BindEngineTexture(nullptr);
  // Binding again releases the old slot and takes a new one. The new handle is 2, not 1, although
  // the release comes earlier in the stream, and the handler is not recorded a second time.
  EXPECT_EQ(Codes(), (V{26, 30, 29, 26}));
  EXPECT_EQ(LastOperands<FlashOpTextureRelease>(29).handle, 1);
  EXPECT_EQ(LastOperands<FlashOpTextureBind>(26).handle, 2);
  std::vector<uint8_t> pixels(8 * 8, 1);
  GImageBase image;
  image.format = GImage_A8;
  image.width = image.height = 8;
  image.pitch = 8;
  image.data = pixels.data();
  // At one byte a pixel these are 9 and 10 bytes. Each is padded to 12 in the bulk data, which
  // keeps every offset a multiple of 4 as long as the start is one.
  const GTextureUpdateRect rects[2] = {{0, 0, 0, 0, 3, 3}, {4, 0, 0, 0, 5, 2}};
  const uint32_t bulk = renderer->Current()->m_bulk.Count();
  t->Update(0, 2, rects, &image);
  const FlashRenderSnapshotImpl* r = renderer->Current();
  FlashOpTextureUpdate first{}, second{};
  // The two update commands are the last in the stream with 16 operand bytes each, so they are
  // read from its end. LastOperands would find only the second.
  std::memcpy(&second, r->m_operands.Data() + r->m_operands.Count() - 16, 16);
  std::memcpy(&first, r->m_operands.Data() + r->m_operands.Count() - 32, 16);
  EXPECT_EQ(first.offset, int32_t(bulk));
  EXPECT_EQ(second.offset, int32_t(bulk + 12));  // 9 bytes padded to 12
  EXPECT_EQ(second.offset % 4, 0);
  EXPECT_EQ(r->m_bulk.Count(), bulk + 12 + 12);
  t->Release();
  EXPECT_EQ(Codes().back(), 29);
}

// The name is built from the exporter's name and the last part of the file name, with either slash
// as separator. A file name without a folder, or another kind of image, is refused.
TEST(FlashFiles, ImagesAreTexturesNamedAfterTheMovie) {
  GFxImageCreateInfo info;
  info.kind = 2;
  info.file.exporterName = "HUD";
  String name;
  info.file.fileName = "img/Logo";
  ASSERT_TRUE(FlashImageCreator::ResourceNameFor(info, &name));
  EXPECT_STREQ(name.CStr(), "UI/Flash/HUD/Logo");
  info.file.fileName = "a\\b\\Icon";
  ASSERT_TRUE(FlashImageCreator::ResourceNameFor(info, &name));
  EXPECT_STREQ(name.CStr(), "UI/Flash/HUD/Icon");
  info.file.fileName = "Logo";
  EXPECT_FALSE(FlashImageCreator::ResourceNameFor(info, &name));  // the kit's own
  info.kind = 1;
  info.file.fileName = "img/Logo";
  EXPECT_FALSE(FlashImageCreator::ResourceNameFor(info, &name));
}

// For a path with a Shared folder, the target folder is the file name up to its first dot, while
// the file keeps its full name: Font_Menu.en.gfx goes under Font_Menu. ControllerIcons also gets a
// prefix in both places. Other paths pass through unchanged.
TEST(FlashFiles, SharedPathsGoToTheSharedMoviesFiles) {
  const struct {
    const char* path;
    const char* mapped;
  } cases[] = {
      {"UI/Flash/HUD/Shared/HUDIcons.gfx", "Data/UI/HUDIcons/Opt/HUDIcons.gfx"},
      {"a/Shared/Font_Menu.en.gfx", "Data/UI/Font_Menu/Opt/Font_Menu.en.gfx"},
      {"UI/Flash/Menu/Shared/ControllerIcons.gfx",
       "Data/UI/Xbox360_ControllerIcons/Opt/Xbox360_ControllerIcons.gfx"},
      {"UI/Flash/FrontEnd/FrontEnd.gfx", "UI/Flash/FrontEnd/FrontEnd.gfx"},
  };
  char out[260];
  for (const auto& c : cases) {
    ASSERT_TRUE(MapFlashFilePath(c.path, out)) << c.path;
    EXPECT_STREQ(out, c.mapped);
  }
  // The buffer holds 260 characters including the terminator, so 259 is the longest path that
  // fits. A longer one is refused and leaves an empty string, not a cut one.
  const std::string longPath(260, 'x');
  EXPECT_FALSE(MapFlashFilePath(longPath.c_str(), out));
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(MapFlashFilePath(longPath.substr(0, 259).c_str(), out));
}

TEST(FlashFiles, DelegatedFilesReadSeekAndRefuseToSkipPastTheEnd) {
  static const char bytes[] = "0123456789";
  // The length is given as 10, so the literal's terminator is not part of the file.
  GDelegatedFile_KQ file(new MemFile("m", bytes, 10, true));
  uint8_t buf[4];
  EXPECT_TRUE(file.IsValid());
  EXPECT_EQ(file.GetLength(), 10);
  EXPECT_EQ(file.Read(buf, 4), 4);
  EXPECT_EQ(file.BytesAvailable(), 6);
  // Only 6 bytes are left, so the skip fails and the position stays at 4. That is why the skip of
  // 2 that follows ends at 6.
  EXPECT_EQ(file.SkipBytes(20), -1);
  EXPECT_EQ(file.SkipBytes(2), 2);
  EXPECT_EQ(file.Tell(), 6);
  // Seek returns the new position, counted from the start for origin 0, whereas SkipBytes returns
  // the number of bytes skipped.
  EXPECT_EQ(file.Seek(1, 0), 1);
  EXPECT_EQ(file.GetErrorCode(), 0);
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.IsValid());
  // After Close a read reports -1 instead of reaching for the file.
  EXPECT_EQ(file.Read(buf, 1), -1);
}

}  // namespace
}  // namespace flash_recording_test
