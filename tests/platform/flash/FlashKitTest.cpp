// The Flash kit: reading movies, advancing them, their scripts' sandbox, and what
// they draw through the renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/flash/FlashKit.h"

namespace {

// Stands in for a texture and reports success without keeping pixels, so the kit goes on drawing.
// It writes into its renderer's trace through a plain pointer, so the renderer must outlive it.
class TraceTexture final : public GTexture {
 public:
  TraceTexture(GRenderer* r, std::vector<std::string>* trace) : m_renderer(r), m_trace(trace) {}
  GRenderer* GetRenderer() const override { return m_renderer; }
  bool IsDataValid() const override { return true; }
  bool InitDynamicTexture(int32_t w, int32_t h, int32_t, int32_t, int32_t, int32_t) override {
    m_trace->push_back("dynamic " + std::to_string(w) + "x" + std::to_string(h));
    return true;
  }
  bool InitTexture(const GImageBase* image, int32_t, int32_t) override {
    m_trace->push_back("image " + std::to_string(image->width) + "x" +
                       std::to_string(image->height));
    return true;
  }
  bool InitTextureFromNative(void*, int32_t, int32_t) override { return false; }
  // Counts rectangles, not pixels: one call with two rectangles gives "update 2".
  void Update(int32_t, int32_t n, const GTextureUpdateRect*, const GImageBase*) override {
    m_trace->push_back("update " + std::to_string(n));
  }
  void* GetUserData() const override { return nullptr; }
  void SetUserData(void*) override {}
  void AddChangeHandler(GTextureChangeHandler*) override {}
  void RemoveChangeHandler(GTextureChangeHandler*) override {}

 private:
  GRenderer* m_renderer;
  std::vector<std::string>* m_trace;
};

// Names each call; enough to see what a display draws.
class TraceRenderer final : public GRenderer {
 public:
  std::vector<std::string> trace;
  int32_t glyphs = 0;
  bool GetRenderCaps(GRenderCaps*) override { return true; }
  // The textures share this trace, so uploads and draws appear in one sequence. Clearing the
  // vector between steps keeps their pointer to it valid.
  GTexture* CreateTexture() override { return new TraceTexture(this, &trace); }
  void BeginFrame() override {}
  void EndFrame() override {}
  // The line holds the background as eight hex digits, then left, right, top and bottom in that
  // order, not as two corners. %g leaves off trailing zeros, so whole numbers print without a
  // decimal point.
  void BeginDisplay(GColor bg, const GViewport&, float x0, float x1, float y0, float y1) override {
    char buf[128];
    std::snprintf(buf, sizeof buf, "begin %08x %g %g %g %g", bg, x0, x1, y0, y1);
    trace.push_back(buf);
  }
  void EndDisplay() override { trace.push_back("end"); }
  // Prints horizontal scale, vertical scale and the two offsets. The other two terms are left out,
  // so a rotation would not show fully.
  void SetMatrix(const GMatrix2D& m) override {
    char buf[96];
    std::snprintf(buf, sizeof buf, "matrix %g %g %g %g", m.m[0][0], m.m[1][1], m.m[0][2],
                  m.m[1][2]);
    trace.push_back(buf);
  }
  void SetUserMatrix(const GMatrix2D&) override {}
  void SetCxform(const GCxform&) override {}
  void PushBlendMode(int32_t m) override { trace.push_back("push " + std::to_string(m)); }
  void PopBlendMode() override { trace.push_back("pop"); }
  void SetVertexData(const void*, int32_t n, int32_t f, GRendererCacheSlot*) override {
    trace.push_back("vertices " + std::to_string(n) + " " + std::to_string(f));
  }
  void SetIndexData(const void*, int32_t, int32_t, GRendererCacheSlot*) override {}
  // Vertex and index data are not cached here, so there is nothing to free; the node is just
  // detached from the renderer.
  void ReleaseCachedData(GRendererCacheNode* node, int32_t) override { node->renderer = nullptr; }
  // Traces the triangle count alone; a rectangle shows as "tris 2".
  void DrawIndexedTriList(int32_t, int32_t, int32_t, int32_t, int32_t t) override {
    trace.push_back("tris " + std::to_string(t));
  }
  void DrawLineStrip(int32_t, int32_t) override {}
  void LineStyleDisable() override {}
  void LineStyleColor(GColor) override {}
  void FillStyleDisable() override {}
  void FillStyleColor(GColor c) override {
    char buf[32];
    std::snprintf(buf, sizeof buf, "color %08x", c);
    trace.push_back(buf);
  }
  void FillStyleBitmap(const GFillTexture*) override { trace.push_back("bitmap fill"); }
  void FillStyleGouraud(int32_t k, const GFillTexture*, const GFillTexture*,
                        const GFillTexture*) override {
    trace.push_back("gouraud " + std::to_string(k));
  }
  void DrawBitmaps(const GBitmapDesc*, int32_t, int32_t, int32_t count, const GTexture*,
                   const GMatrix2D&, GRendererCacheSlot*) override {
    // Adds up across calls until a test resets it, so a test can count glyphs without knowing how
    // they are split into batches.
    glyphs += count;
    trace.push_back("bitmaps " + std::to_string(count));
  }
  void BeginSubmitMask(int32_t) override { trace.push_back("mask"); }
  void EndSubmitMask() override { trace.push_back("mask end"); }
  void DisableMask() override { trace.push_back("mask off"); }
  void GetRenderStats(GRenderStats*, bool) override {}
  void ReleaseResources() override {}
  // Matches a whole line, not a part of one.
  bool Has(const std::string& line) const {
    return std::find(trace.begin(), trace.end(), line) != trace.end();
  }
};

// Serves movies from memory. A test fills the map before it asks the loader for a name; a name
// that is not in the map gives null. Replacing an entry changes what the next open reads.
class MapOpener final : public GFxFileOpener {
 public:
  std::map<std::string, std::string> files;
  GFile* OpenFile(const char* path) override {
    const auto it = files.find(path);
    return it == files.end() ? nullptr : new GMemoryFile(it->second);
  }
};

class CommandTrace final : public GFxFSCommandHandler {
 public:
  std::vector<std::string> calls;
  void Callback(GFxMovieView*, const char* command, const char* args) override {
    // Joined into one string, such as "Key(13)", so that a test compares command and arguments
    // together. Both pointers must be non-null.
    calls.push_back(std::string(command) + "(" + args + ")");
  }
};

// Sets up a loader with in-memory files, the tracing renderer and one font, for tests that open
// movies from text. The loader holds the references that keep the opener and renderer alive, so
// the plain pointers to them are good as long as it is. The command handler is a member rather
// than a heap object, so a test must release its view before the fixture ends.
class FlashKit : public ::testing::Test {
 protected:
  void SetUp() override {
    opener = new MapOpener;
    loader.SetFileOpener(opener);
    // Gives up the creator's reference once the loader has its own; the renderer, font map and
    // font library below follow the same pattern.
    opener->Release();
    renderer = new TraceRenderer;
    loader.SetRenderConfig(GFxRenderConfig{renderer, 0});
    renderer->Release();
    auto* map = new GFxFontMap;
    map->MapFont("$Menu", "DejaVu Sans", GFxFontMap::MFF_Normal, 1.0f);
    loader.SetFontMap(map);
    map->Release();
    auto* lib = new GFxFontLib;
    loader.SetFontLib(lib);
    lib->Release();
    // The font comes in through a small movie of its own, so this step needs the file opener to be
    // set already.
    opener->files["fonts.gfx"] =
        "Movie{Stage=<1,1>;Fonts=[Font{Name=\"DejaVu Sans\";File=\"DejaVuSans.ttf\";}];}";
    GFxMovieDef* fonts = loader.CreateMovie("fonts.gfx");
    EXPECT_NE(fonts, nullptr) << loader.LastError();
    lib->AddFontsFrom(fonts, false);
    if (fonts) fonts->Release();
  }
  // The view of a movie text, run to its first frame; null when it does not open.
  GFxMovieView* Open(const std::string& text) {
    // The same name is used for every movie opened this way, so messages from its view start with
    // "m.gfx: ".
    opener->files["m.gfx"] = text;
    GFxMovieDef* def = loader.CreateMovie("m.gfx");
    if (!def) return nullptr;
    // Set on the definition before the view is created from it; this is how the view's commands
    // reach the trace.
    def->SetFSCommandHandler(&commands);
    GFxMovieView* view = def->CreateInstance(false);
    // The view goes on working without this reference, so the caller has just the view to release.
    def->Release();
    if (!view) return nullptr;
    GViewport vp;
    // 640x360 has the shape of a 16:9 stage, so such a stage fills it without borders.
    vp.bufferWidth = vp.width = 640;
    vp.bufferHeight = vp.height = 360;
    view->SetViewport(vp);
    // A step of zero seconds runs the first frame and leaves the movie at frame 0.
    view->Advance(0, false);
    return view;
  }
  GFxLoader loader;
  MapOpener* opener = nullptr;
  TraceRenderer* renderer = nullptr;
  CommandTrace commands;
};

TEST_F(FlashKit, BadMoviesAreRefusedNamingTheValue) {
  // Twenty nested lists against a limit of 16.
  const std::string deep = std::string(20, '[') + std::string(20, ']');
  std::string items = "Movie{Stage=<8,8>;Items=[";
  // One item more than the limit; the value list below likewise holds one more than 200000.
  for (int i = 0; i < 10001; ++i) items += "Rect{}";
  items += "];}";
  std::string values = "Movie{Stage=<8,8>;Items=[Rect{Pos=<0,0>;}];Labels=[";
  for (int i = 0; i < 200001; ++i) values += "0,";
  values += "];}";
  // The error is a part of the expected message, not all of it. In the last case frames count from
  // 0, so with two frames the last is 1 and a label at 2 lies past it.
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"Movie{Stage=<8,8>;Items=[Rect{Pos=<1,", "the text ends"},
      {"Movie{Stage=<8,8>;Items=[Circle{}];}", "unknown item 'Circle'"},
      {"Movie{Stage=<8,8>;Frames=4;Labels=[Label{Name=\"A\";Frame=0;},Label{Name=\"A\";Frame=1;}];"
       "}",
       "label 'A' twice"},
      {"Movie{Stage=<0,8>;}", "Stage: out of range: 0"},
      {"Movie{Stage=<16385,8>;}", "Stage: out of range: 16385"},
      {items, "more than 10000"},
      {values, "more than 200000 values"},
      {"Movie{Stage=<8,8>;Items=[Text{Text=\"" + std::string(70000, 'x') + "\";}];}",
       "a text over 64 KiB"},
      {"Movie{Stage=<8,8>;Items=[Rect{Pos=<1e999,0>;}];}", "a number out of range: '1e999'"},
      {"Movie{Stage=<8,8>;Items=[Rect{Pos=<nan,0>;}];}", "a value expected"},
      {"Movie{Stage=<8,8>;Items=" + deep + ";}", "nesting deeper than 16"},
      {"Movie{Stage=<8,8>;Items=[Image{Src=\"nowhere\";Size=<4,4>;}];}", "unknown image 'nowhere'"},
      {"Movie{Stage=<8,8>;Fonts=[Font{Name=\"x\";File=\"../etc/passwd\";}];}", "a bad file name"},
      {"Movie{Stage=<8,8>;Frames=2;Labels=[Label{Name=\"B\";Frame=2;}];}", "past the last frame"},
  };
  for (const auto& c : cases) {
    opener->files["bad.gfx"] = c.text;
    GFxMovieDef* def = loader.CreateMovie("bad.gfx");
    EXPECT_EQ(def, nullptr) << c.error;
    if (def) def->Release();
    EXPECT_NE(loader.LastError().find(c.error), std::string::npos) << loader.LastError();
    // Searching backwards from position 0 can match there alone, so this tests that the message
    // begins with the file's name.
    EXPECT_EQ(loader.LastError().rfind("bad.gfx: ", 0), 0u) << loader.LastError();
  }
}

TEST_F(FlashKit, DrawsShapesImagesAndTextThroughTheRenderer) {
  GFxMovieView* view = Open(R"(Movie{Name="Demo";Stage=<320,180>;
    Bitmaps=[Bitmap{Name="dot";Size=<1,1>;Pixels="ff00ff00";}];
    Items=[Rect{Pos=<0,0>;Size=<320,180>;Gradient=[0xff000000,0xff202040];},
           Rect{Pos=<10,20>;Size=<100,10>;Color=0xffff0000;Shift=["g_iSelection",<0,24>];Blend=3;},
           Image{Src="dot";Pos=<5,5>;Size=<8,8>;},
           Bar{Var="hp";Max=100;Pos=<0,170>;Size=<200,4>;Color=0xff00ff00;},
           Text{Text="Play";Pos=<20,20>;Size=16;Mask=<0,0,100,100>;},
           Rect{Size=<4,4>;Visible="g_bShown";}];})");
  ASSERT_NE(view, nullptr) << loader.LastError();
  view->SetVariable("g_iSelection", GFxValue::Num(2), GFxMovieView::SV_Normal);
  view->SetVariable("hp", GFxValue::Num(50), GFxMovieView::SV_Normal);
  // Opening the movie has already run a frame; clearing here leaves the lines of this display
  // alone.
  renderer->trace.clear();
  view->Display();
  // A reference, so after the trace is cleared and refilled it shows the second display.
  const auto& t = renderer->trace;
  EXPECT_EQ(t.front(), "begin ff000000 0 320 0 180");  // 640x360 shows the whole 16:9 stage
  EXPECT_TRUE(renderer->Has("gouraud 0"));
  EXPECT_TRUE(renderer->Has("matrix 1 1 10 68"));  // moved by two steps of 24
  EXPECT_TRUE(renderer->Has("push 3"));
  EXPECT_TRUE(renderer->Has("bitmap fill"));
  EXPECT_TRUE(renderer->Has("matrix 100 4 0 170"));  // the bar at half of 200
  EXPECT_TRUE(renderer->Has("dynamic 512x512"));     // the glyph atlas
  EXPECT_TRUE(renderer->Has("update 1"));            // the whole new atlas
  // One quad for each letter of "Play".
  EXPECT_TRUE(renderer->Has("bitmaps 4"));
  EXPECT_TRUE(renderer->Has("mask"));
  // The two visible rectangles, the image and the bar make four; the text's mask accounts for the
  // fifth, since glyphs go through DrawBitmaps.
  EXPECT_EQ(std::count(t.begin(), t.end(), "tris 2"), 5);  // the hidden rectangle is not drawn
  EXPECT_EQ(t.back(), "end");
  // The glyphs are in the atlas now: a second display uploads nothing.
  renderer->trace.clear();
  view->Display();
  EXPECT_EQ(std::count_if(t.begin(), t.end(),
                          [](const std::string& l) { return l.rfind("update", 0) == 0; }),
            0);
  // The last rectangle was hidden while its variable was unset; setting it to true adds one draw.
  view->SetVariable("g_bShown", GFxValue::Bool(true), GFxMovieView::SV_Normal);
  renderer->trace.clear();
  view->Display();
  EXPECT_EQ(std::count(renderer->trace.begin(), renderer->trace.end(), "tris 2"), 6);
  view->Release();
}

TEST_F(FlashKit, HtmlTextShowsInlineImagesAndColours) {
  GFxMovieView* view = Open(R"(Movie{Stage=<100,100>;
    Bitmaps=[Bitmap{Name="A";Size=<1,1>;Pixels="ffffffff";}];
    Items=[Text{Var="msg";Html=1;Size=12;}];})");
  ASSERT_NE(view, nullptr) << loader.LastError();
  // The entity turns into one character, while tags and spaces draw no glyph.
  view->SetVariable("msg",
                    GFxValue::Str("<font color='#ff0000'>Go</font> <img src='A'> &amp;<br>x"),
                    GFxMovieView::SV_Normal);
  renderer->glyphs = 0;
  view->Display();
  EXPECT_EQ(renderer->glyphs, 4 + 1);  // G, o, &, x and the image
  // New characters go up as one rectangle each.
  view->SetVariable("msg", GFxValue::Str("Gqz"), GFxMovieView::SV_Normal);
  renderer->trace.clear();
  view->Display();
  // G is still in the atlas from the text before, so q and z are the two uploaded.
  EXPECT_TRUE(renderer->Has("update 2"));
  view->Release();
}

TEST_F(FlashKit, FramesAdvanceOnceACallWithoutCatchUp) {
  GFxMovieView* view = Open(R"(Movie{Stage=<8,8>;Frames=10;Labels=[Label{Name="Out";Frame=7;}];
    Script="frames = 0 function onFrame(f) frames = frames + 1 set('seen', f) end";})");
  ASSERT_NE(view, nullptr) << loader.LastError();
  EXPECT_EQ(view->CurrentFrame(), 0);
  // One thirtieth of a second is one frame here.
  view->Advance(1.0f / 30, false);
  EXPECT_EQ(view->CurrentFrame(), 1);
  view->Advance(0.5f, false);  // many frames' worth: one frame
  EXPECT_EQ(view->CurrentFrame(), 2);
  // Shorter than a frame, so nothing moves. It also shows that the rest of the half second was not
  // saved up: it would have covered this step.
  view->Advance(0.01f, false);
  EXPECT_EQ(view->CurrentFrame(), 2);
  EXPECT_TRUE(view->GotoLabeledFrame("Out", 1));
  // The label's frame 7 plus the offset 1.
  EXPECT_EQ(view->CurrentFrame(), 8);
  // 7 + 5 = 12 is past the last frame, 9. A refused jump leaves the movie at frame 8, which the
  // two steps below rely on.
  EXPECT_FALSE(view->GotoLabeledFrame("Out", 5));
  EXPECT_FALSE(view->GotoLabeledFrame("None", 0));
  view->Advance(1.0f / 30, false);
  view->Advance(1.0f / 30, false);
  // From 8 to 9 and round to 0.
  EXPECT_EQ(view->CurrentFrame(), 0);  // frames loop
  // The script's callback was handed the frame number after the wrap.
  EXPECT_EQ(view->GetVariable("seen").ToNumber(), 0);
  view->Release();
}

TEST_F(FlashKit, StickyValuesOutliveTheFirstFrame) {
  opener->files["s.gfx"] =
      R"(Movie{Stage=<8,8>;Script="function onLoad() set('a', 1) set('b', 1) end";})";
  GFxMovieDef* def = loader.CreateMovie("s.gfx");
  ASSERT_NE(def, nullptr);
  // Created by hand because Open would already run the first frame. The values must be set between
  // creation and the first Advance, which is when onLoad overwrites them.
  GFxMovieView* view = def->CreateInstance(false);
  def->Release();
  view->SetVariable("a", GFxValue::Num(5), GFxMovieView::SV_Normal);
  view->SetVariable("b", GFxValue::Num(5), GFxMovieView::SV_Sticky);
  view->Advance(0, false);
  // The script's 1 replaces the normal value, while the sticky 5 stays.
  EXPECT_EQ(view->GetVariable("a").ToNumber(), 1);
  EXPECT_EQ(view->GetVariable("b").ToNumber(), 5);
  // A value stored at index 3 is separate from the plain name, which stays undefined.
  view->SetVariable("names", GFxValue::Str("c"), GFxMovieView::SV_Normal, 3);
  EXPECT_EQ(view->GetVariable("names", 3).ToText(), "c");
  EXPECT_EQ(view->GetVariable("names").type, GFxValue::Undefined);
  view->Release();
}

TEST_F(FlashKit, ScriptsSeeNoFilesProcessOrLoaders) {
  // The script looks for each forbidden name as it loads and collects those it finds, so the empty
  // string below means that none is reachable. It also checks that the metatable shared by all
  // strings is hidden. The callbacks defined after that are used for the event checks.
  GFxMovieView* view = Open(R"(Movie{Stage=<8,8>;Script="
    local names = {'io','os','debug','package','require','load','loadstring','loadfile','dofile'}
    local found = ''
    for _, n in ipairs(names) do if _G[n] ~= nil then found = found .. n .. ' ' end end
    if string.dump ~= nil then found = found .. 'dump ' end
    if getmetatable('') ~= nil then found = found .. 'metatable ' end
    set('found', found)
    function onKey(code, down) set('key', code * 10 + down) fscommand('Key', tostring(code)) end
    function onMouse(x, y, b, kind) set('mouse', x + y) end
    function onFrame(f) if f == 1 then gotoLabel('End') end end
    ";Frames=5;Labels=[Label{Name="End";Frame=4;}];})");
  ASSERT_NE(view, nullptr) << loader.LastError();
  EXPECT_EQ(view->GetVariable("found").ToText(), "");
  view->HandleEvent(GFxEvent{GFxEvent::KeyDown, 13, 0, 0, 0});
  // 13 * 10 + 1: one number shows both the key code and that a press arrives as 1.
  EXPECT_EQ(view->GetVariable("key").ToNumber(), 131);
  ASSERT_EQ(commands.calls.size(), 1u);
  EXPECT_EQ(commands.calls[0], "Key(13)");
  view->HandleEvent(GFxEvent{GFxEvent::MouseMove, 0, 3, 4, 0});
  // 3 + 4, the event's two coordinates.
  EXPECT_EQ(view->GetVariable("mouse").ToNumber(), 7);
  view->Advance(1.0f / 30, false);
  // The step enters frame 1, whose callback jumps to the label; the jump takes effect within the
  // same Advance.
  EXPECT_EQ(view->CurrentFrame(), 4);
  view->Release();
}

TEST_F(FlashKit, LoopsHoardsAndRaisingCallbacksStopAndAreSaidOnce) {
  // One callback loops without end, one keeps building strings until memory runs out, and one
  // raises an error.
  GFxMovieView* view = Open(R"(Movie{Stage=<8,8>;Script="
    function onFrame(f) while true do end end
    function onKey(c) local t = {} for i = 1, 1e7 do t[i] = string.rep('x', 100) .. i end end
    function onMouse() error('broken') end
    function big() fscommand('x', string.rep('y', 70000)) end
    ";})");
  ASSERT_NE(view, nullptr) << loader.LastError();
  // The frame and mouse callbacks each fail twice and the key callback once, yet three messages
  // are expected: a repeated failure is not reported again.
  view->Advance(1.0f / 30, false);
  view->Advance(1.0f / 30, false);
  view->HandleEvent(GFxEvent{GFxEvent::KeyDown, 1, 0, 0, 0});
  view->HandleEvent(GFxEvent{GFxEvent::MouseDown, 0, 1, 1, 1});
  view->HandleEvent(GFxEvent{GFxEvent::MouseUp, 0, 1, 1, 1});
  const std::vector<std::string> messages = view->TakeMessages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_NE(messages[0].find("onFrame fails: instruction limit of 200000"), std::string::npos)
      << messages[0];
  EXPECT_NE(messages[1].find("onKey fails: not enough memory"), std::string::npos) << messages[1];
  EXPECT_NE(messages[2].find("onMouse fails: movie:4: broken"), std::string::npos) << messages[2];
  EXPECT_EQ(messages[2].rfind("m.gfx: ", 0), 0u);
  view->Release();
  // A chunk that does not compile or raises while it loads fails the view.
  opener->files["x.gfx"] = R"(Movie{Stage=<8,8>;Script="this is not lua";})";
  GFxMovieDef* def = loader.CreateMovie("x.gfx");
  // The movie text itself is well formed, so the definition loads; the script is compiled when an
  // instance is created, and that is where it fails.
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->CreateInstance(false), nullptr);
  EXPECT_NE(loader.LastError().find("x.gfx: the script fails"), std::string::npos)
      << loader.LastError();
  def->Release();
}

TEST_F(FlashKit, FscommandArgumentsOver64KiBAreRefused) {
  // 65537 is one byte over 64 KiB.
  GFxMovieView* view = Open(R"(Movie{Stage=<8,8>;Script="
    function onKey(c) fscommand('Big', string.rep('y', 65537)) end";})");
  ASSERT_NE(view, nullptr);
  view->HandleEvent(GFxEvent{GFxEvent::KeyDown, 1, 0, 0, 0});
  // The refused command does not reach the handler; a message on the view is its only trace.
  EXPECT_TRUE(commands.calls.empty());
  const std::vector<std::string> messages = view->TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("fscommand arguments over 64 KiB refused"), std::string::npos);
  view->Release();
}

TEST(GMemoryFileTest, ReadsSeeksAndRefusesToSkipPastTheEnd) {
  GMemoryFile file("abcdef");
  uint8_t buf[4] = {};
  EXPECT_EQ(file.Read(buf, 4), 4);
  EXPECT_EQ(file.BytesAvailable(), 2);
  // Two bytes are left, so skipping five is refused and the position stays put, which the next
  // skip of two confirms.
  EXPECT_EQ(file.SkipBytes(5), -1);
  EXPECT_EQ(file.SkipBytes(2), 2);
  EXPECT_EQ(file.Read(buf, 4), 0);
  // Origin 2 counts from the end, as SEEK_END does: 6 - 1 = 5.
  EXPECT_EQ(file.Seek(-1, 2), 5);
  EXPECT_EQ(file.Write(buf, 1), -1);
}

}  // namespace
