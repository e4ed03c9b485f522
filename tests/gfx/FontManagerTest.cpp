// Debug fonts on the recording device: atlas packing, glyph metrics of the DejaVu
// faces, the sprite's ring overflowing, bad faces, and device loss.
#include "gfx/FontManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/EffectWriter.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderParameters.h"
#include "platform/gpu/ShaderPayload.h"
#include "support/LogCapture.h"
#include "support/RecordingGpu.h"

namespace font_manager_test {
namespace {

using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;
using test_support::Recording;

// Runs a headless graphics manager on a recording device and judges the fonts by the calls left in
// the trace. SetUp must install the device factory before it creates the manager, and the font
// manager and render context then come from that manager. Tests lay text out with DrawText, which
// gathers quads, and Flush turns what is held into DrawPrimitive lines. Draws and Triangles read
// those lines back, so a test clears the trace first when earlier lines would spoil its count.
struct FontManagerTest : ::testing::Test {
  void SetUp() override {
    RegisterGraphicsTypes();
    test_support::g_recording = &rec;
    pgpu::SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&IgnoreFatal);
    int w = 64, h = 64;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(manager, nullptr);
    context = manager->CreateRenderContext();
    fonts = manager->CreateFontManager();
    ASSERT_NE(fonts, nullptr);
  }
  // The context goes back to its manager before the manager is deleted. The factory and
  // g_recording are cleared last, so the recording is still in place while the manager destroys
  // its device objects.
  void TearDown() override {
    manager->DestroyRenderContext(context);
    delete manager;
    pgpu::SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    test_support::g_recording = nullptr;
  }
  std::vector<std::string> Draws() { return rec.trace.Matching("DrawPrimitive("); }
  // Triangles over every traced sprite draw.
  uint32_t Triangles() {
    uint32_t n = 0;
    for (const std::string& l : Draws()) {
      unsigned type = 0, start = 0, count = 0;
      // The third number is the primitive count. A line counts only when all three numbers parse,
      // so "DrawPrimitive(4, 0, 14)" adds 14.
      if (std::sscanf(l.c_str(), "DrawPrimitive(%u, %u, %u)", &type, &start, &count) == 3)
        n += count;
    }
    return n;
  }

  Recording rec;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  FontManager* fonts = nullptr;
};

TEST(FontAtlas, PackedGlyphsStayInsideAndApart) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> sizes;
    bool fits;
  };
  const Case cases[] = {
      {"mixed heights", {{5, 9}, {12, 3}, {0, 0}, {7, 14}, {30, 2}, {1, 1}}, true},
      {"many equal", std::vector<std::pair<int, int>>(95, {9, 14}), true},
      {"one wide glyph", {{300, 20}, {4, 4}}, true},
      {"nothing to place", {}, true},
      {"larger than any atlas", {{5000, 10}}, false},
  };
  for (const Case& c : cases) {
    std::vector<FontGlyph> g(c.sizes.size());
    for (size_t i = 0; i < g.size(); ++i) {
      g[i].width = c.sizes[i].first;
      g[i].height = c.sizes[i].second;
    }
    int w = 0, h = 0;
    // The return value has to match before anything else is looked at. For the 5000-wide glyph the
    // refusal is the whole test, since there is no layout to check.
    ASSERT_EQ(PackAtlas(g.data(), int(g.size()), &w, &h), c.fits) << c.what;
    if (!c.fits) continue;
    // n & (n - 1) is zero for a power of two: 64 & 63 is 0, while 96 & 95 is 64. It is also zero
    // for n = 0, so the empty case passes whether or not it is given a size.
    EXPECT_EQ(w & (w - 1), 0) << c.what;
    EXPECT_EQ(h & (h - 1), 0) << c.what;
    for (size_t i = 0; i < g.size(); ++i) {
      EXPECT_LE(g[i].x + g[i].width, w) << c.what << " glyph " << i;
      EXPECT_LE(g[i].y + g[i].height, h) << c.what << " glyph " << i;
      for (size_t j = i + 1; j < g.size(); ++j) {
        // A glyph without width covers no pixels, so it may share its place with another one.
        if (!g[i].width || !g[j].width) continue;
        // For whole numbers a < b + 1 means a <= b, so glyphs may touch but not overlap. A glyph
        // at x 0 of width 5 is apart from one at x 5 (5 < 6) but not from one at x 4 (5 < 5
        // fails). Being clear on one axis is enough.
        const bool apart = g[i].x + g[i].width < g[j].x + 1 || g[j].x + g[j].width < g[i].x + 1 ||
                           g[i].y + g[i].height < g[j].y + 1 || g[j].y + g[j].height < g[i].y + 1;
        EXPECT_TRUE(apart) << c.what << " glyphs " << i << " and " << j;
      }
    }
  }
}

TEST(FontHeights, DebugFontFollowsTheBackBuffer) {
  // The three heights are a fortieth of the back buffer's: 720 / 40 = 18, 1080 / 40 = 27 and 600 /
  // 40 = 15.
  EXPECT_EQ(FontManager::DebugFontHeight(720), 18);
  EXPECT_EQ(FontManager::DebugFontHeight(1080), 27);
  EXPECT_EQ(FontManager::DebugFontHeight(600), 15);
}

TEST_F(FontManagerTest, GlyphMetricsOfTheDejaVuFaces) {
  Font* mono = fonts->CreateFont(kFontStyle_Mono, "MonoFont", 12);
  Font* sans = fonts->CreateFont(kFontStyle_Sans, "DebugFont", 18);
  ASSERT_NE(mono, nullptr);
  ASSERT_NE(sans, nullptr);
  EXPECT_EQ(fonts->FontCount(), 2);
  EXPECT_EQ(fonts->FindFont("MonoFont"), mono);

  // A fixed pitch: every character advances alike, so a string is that many cells.
  const int cell = mono->Glyph('M').advance;
  EXPECT_GT(cell, 4);
  for (unsigned char c : {'i', 'W', ' ', 'g', '~'}) EXPECT_EQ(mono->Glyph(c).advance, cell) << c;
  EXPECT_EQ(mono->TextWidth("Hg"), 2 * cell);

  // 'g' hangs below the baseline and 'H' stands on it; space has no bitmap.
  for (Font* f : {mono, sans}) {
    const FontGlyph& H = f->Glyph('H');
    const FontGlyph& g = f->Glyph('g');
    // top counts rows from the baseline up to the bitmap's first row. Equal to the height, it puts
    // the last row on the baseline; a height above top, as for 'g', leaves rows below it.
    EXPECT_EQ(H.top, H.height) << f->Name();
    EXPECT_GT(g.height, g.top) << f->Name();
    EXPECT_EQ(f->Glyph(' ').width, 0) << f->Name();
    // The space still moves the pen although it has nothing to draw, otherwise words would run
    // together.
    EXPECT_GT(f->Glyph(' ').advance, 0) << f->Name();
    EXPECT_GE(f->LineHeight(), f->Height()) << f->Name();
  }
  EXPECT_LT(sans->Glyph('i').advance, sans->Glyph('W').advance);

  // Bytes outside 32-126 stand as '?'.
  EXPECT_EQ(&sans->Glyph(1), &sans->Glyph('?'));
  // The addresses are compared, not the metrics: both bytes must give the very entry of '?', not a
  // copy of it.
  EXPECT_EQ(&sans->Glyph(0xE9), &sans->Glyph('?'));
  // In a string 0xFF is a negative number where char is signed. The width comes out right only if
  // the byte is treated as unsigned before the range check or lookup.
  EXPECT_EQ(sans->TextWidth("\x01\xff"), 2 * sans->Glyph('?').advance);
}

TEST_F(FontManagerTest, TextDrawsOneQuadAGlyphAtFlush) {
  Font* font = fonts->CreateFont(kFontStyle_Mono, "MonoFont", 12);
  ASSERT_NE(font, nullptr);
  rec.trace.Clear();
  font->DrawText(16, 16, 0xFFFFFFFF, "frame 12");
  EXPECT_TRUE(Draws().empty()) << "nothing is drawn before the flush";
  fonts->Flush(context);
  EXPECT_EQ(Draws().size(), 1u);
  // "frame 12" has eight characters and one is a space, so 7 quads of 2 triangles make 14.
  EXPECT_EQ(Triangles(), 2u * 7u) << "seven glyphs with bitmaps, the space has none";
  fonts->Flush(context);
  EXPECT_EQ(Draws().size(), 1u) << "a second flush has nothing left";
}

// The font pass with the one value its vertex stage reads, so it is kept.
std::string FontPassEffect() {
  using namespace pgpu;
  EffectDescription d;
  d.parameters = {{"g_vDestPixelToTexel", kEffectParam_Float, 1}};
  EffectDescription::Shader vs;
  vs.payload = MakeShaderPayload(kStage_Vertex, 330, "void main() {}");
  vs.constants = {{0, 0}};
  EffectDescription::Shader ps;
  ps.payload = MakeShaderPayload(kStage_Pixel, 330, "void main() {}");
  d.vertexShaders = {vs};
  d.pixelShaders = {ps};
  EffectDescription::Pass font;
  // The test below expects the selected shader to carry this exact name, so the two strings have
  // to change together.
  font.name = "ImageDebugFontCopy";
  d.passes = {font};
  return WriteEffectFile(d);
}

TEST_F(FontManagerTest, GlyphsDrawThroughTheFontPassInPixelsOfTheTarget) {
  const std::string file = FontPassEffect();
  ASSERT_TRUE(manager->AddEffectFile("Font.fxo", file.data(), file.size()));
  // This context is made after the effect file is added; the fixture's own one dates from before
  // it. TearDown does not know of it, so the test destroys it at the end, once the slot values
  // have been read.
  RenderContext* drawing = manager->CreateRenderContext();
  Font* font = fonts->CreateFont(kFontStyle_Mono, "MonoFont", 12);
  ASSERT_NE(font, nullptr);
  font->DrawText(16, 16, 0xFFFFFFFF, "Hg");
  fonts->Flush(drawing);
  ASSERT_EQ(Draws().size(), 1u);
  const EffectRegistry* effects = manager->Effects();
  ASSERT_NE(effects, nullptr);
  // selectedShader is used as an index into the registry's entries, so its range is asserted
  // before the lookup on the next line.
  ASSERT_LT(drawing->selectedShader, effects->Entries().size());
  EXPECT_STREQ(effects->Entries()[drawing->selectedShader].name, "ImageDebugFontCopy");
  // The 64 x 64 back buffer: one over its size.
  const auto* toTexel = reinterpret_cast<const float*>(
      drawing->Slot(*FindShaderParameter("g_vDestPixelToTexel")).values);
  ASSERT_NE(toTexel, nullptr);
  EXPECT_FLOAT_EQ(toTexel[0], 1.f / 64.f);
  EXPECT_FLOAT_EQ(toTexel[1], 1.f / 64.f);
  // The atlas sits at stage 0, where the pass's first sampler reads.
  EXPECT_FALSE(rec.trace.Matching("SetTexture(0, ").empty());
  manager->DestroyRenderContext(drawing);
}

TEST_F(FontManagerTest, TextPastTheRingFlushesAndGoesOn) {
  Font* font = fonts->CreateFont(kFontStyle_Mono, "MonoFont", 12);
  ASSERT_NE(font, nullptr);
  rec.trace.Clear();
  // Two full rings and 100 glyphs more. DrawText has to draw each time the ring is full, and the
  // last 100 stay held until Flush makes the third draw.
  const uint32_t glyphs = FontSprite::kRingGlyphs * 2 + 100;
  const std::string text(glyphs, 'X');
  font->DrawText(0, 0, 0xFFFFFFFF, text.c_str());
  EXPECT_EQ(Draws().size(), 2u) << "two full rings drawn while laying out";
  fonts->Flush(context);
  EXPECT_EQ(Draws().size(), 3u);
  // Two triangles for each glyph over the three draws: nothing is dropped or drawn twice where one
  // ring ends and the next begins.
  EXPECT_EQ(Triangles(), 2 * glyphs);
}

TEST_F(FontManagerTest, EachAtlasDrawsItsOwnBatch) {
  Font* mono = fonts->CreateFont(kFontStyle_Mono, "MonoFont", 12);
  Font* sans = fonts->CreateFont(kFontStyle_Sans, "DebugFont", 18);
  ASSERT_TRUE(mono && sans);
  rec.trace.Clear();
  sans->DrawText(16, 16, 0xFFFFFFFF, "Talvek");
  mono->DrawText(16, 40, 0xFFFFFFFF, "frame 1");
  fonts->Flush(context);
  EXPECT_EQ(Draws().size(), 2u);
  // Each atlas is bound once (the context may also unbind the stage between them).
  size_t bound = 0;
  // Lines that bind null are unbinds and add 0; the others add 1. Two fonts with an atlas each
  // must therefore give exactly 2, even when unbinds stand between them.
  for (const std::string& l : rec.trace.Matching("SetTexture(0, "))
    bound += l.find("null") == std::string::npos;
  EXPECT_EQ(bound, 2u);
}

TEST_F(FontManagerTest, BadFacesAreRefusedAndLogged) {
  LogCapture log;
  // Sends the face lookup to a folder that does not exist. The path in the log is this folder
  // joined with the file name that belongs to the sans style.
  fonts->SetFontFolder("/nonexistent/fonts");
  EXPECT_EQ(fonts->CreateFont(kFontStyle_Sans, "DebugFont", 18), nullptr);
  EXPECT_TRUE(log.Contains("/nonexistent/fonts/DejaVuSans.ttf")) << "names the file";
  EXPECT_TRUE(log.Contains("cannot be opened"));

  const char junk[] = "this is not a TrueType face at all";
  EXPECT_EQ(
      fonts->CreateFontFromMemory(reinterpret_cast<const uint8_t*>(junk), sizeof junk, "Junk", 12),
      nullptr);
  EXPECT_TRUE(log.Contains("cannot read it as a font"));
  EXPECT_EQ(fonts->CreateFont(7, "Odd", 12), nullptr);
  EXPECT_EQ(fonts->CreateFont(kFontStyle_Mono, "Zero", 0), nullptr);
  // A refused face leaves no entry behind, so the count is still zero and the flush that follows
  // has nothing to draw.
  EXPECT_EQ(fonts->FontCount(), 0);
  fonts->Flush(context);
  EXPECT_TRUE(Draws().empty());
}

TEST_F(FontManagerTest, LostDeviceDropsHeldTextAndResetDrawsAgain) {
  Font* font = fonts->CreateFont(kFontStyle_Mono, "MonoFont", 12);
  ASSERT_NE(font, nullptr);
  rec.trace.Clear();
  font->DrawText(0, 0, 0xFFFFFFFF, "lost");
  // "lost" is already laid out at this point and "while lost" comes after it, so text on both
  // sides of the loss is covered.
  manager->ReleaseDeviceObjects();
  EXPECT_TRUE(fonts->Sprite()->Lost());
  font->DrawText(0, 0, 0xFFFFFFFF, "while lost");
  fonts->Flush(context);
  EXPECT_TRUE(Draws().empty()) << "text held or laid out while lost is not drawn";
  manager->RestoreDeviceObjects();
  EXPECT_FALSE(fonts->Sprite()->Lost());
  font->DrawText(0, 0, 0xFFFFFFFF, "back");
  fonts->Flush(context);
  ASSERT_EQ(Draws().size(), 1u);
  // "back" is four glyphs, hence 8 triangles. Had the held "lost" come through as well, there
  // would be 16.
  EXPECT_EQ(Triangles(), 2u * 4u);
  // The atlas is managed and survives: the font draws without being made again.
  EXPECT_EQ(fonts->FindFont("MonoFont"), font);
}

}  // namespace
}  // namespace font_manager_test
