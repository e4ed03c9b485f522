// uidemo: Flash movies headless. `movie` reads a movie file of the data folder,
// advances it, records its display and plays the recording on the recording or the
// OpenGL device; the other commands run the recording renderer's, the snapshots' and
// the textures' cases and print what they found.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ToolCli.h"
#include "core/KQApp.h"
#include "core/Thread.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/Texture.h"
#include "platform/Window.h"
#include "platform/flash/FlashKit.h"
#include "platform/gpu/RecordingDevice.h"
#include "resources/Blob.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/TextureType.h"
#include "ui/FlashResources.h"
#include "ui/FlashFileOpener.h"
#include "ui/FlashManager.h"
#include "ui/FlashRenderSnapshot.h"
#include "ui/FlashReplayRenderer.h"
#include "ui/GFxRendererKQ.h"
#include "ui/GTextureKQ.h"

namespace {

// Runs the Flash layer without a visible window and prints what each command finds. The movie
// command needs the whole stack: Device brings up graphics, FlashWorld brings up the resources and
// the Flash manager, and a captured snapshot carries the frame from the recording renderer to the
// device. The record, snapshots and textures cases need neither and drive a GFxRendererKQ
// directly, with QuietRenderer as the renderer it plays into. The channels cases use a FlashWorld
// over a temporary folder with no device, and paths calls a single mapping function.
const char kUsage[] =
    "Usage: uidemo movie NAME [--root DIR] [--frames N] [--set VAR=VALUE]... [--device "
    "recording|gl]\n"
    "                         [--png FILE]\n"
    "       uidemo channels|paths|record|snapshots|textures\n"
    "movie: opens the DUIMovie NAME of ROOT (\"data\" by default) through the Flash\n"
    "  manager at layer 32768 on update channel 1, updates the channel N times (1 by\n"
    "  default) at 1/30 s, setting the variables after the first, captures the frame\n"
    "  and plays the snapshot on a 1280 x 720 device; prints the open line, the\n"
    "  snapshot's commands, draws and bulk bytes, and its texture commands. --png\n"
    "  writes the GL picture.\n"
    "channels: the update channels' timing. paths: where shared movie paths go.\n"
    "record: the recording renderer's cases. snapshots: the snapshots' playback\n"
    "cases. textures: the kit textures' cases.\n"
    "Example: uidemo movie UI/Flash/FrontEnd/FrontEnd --frames 2 --set g_iSelection=2\n";

int64_t Proc(platform::window::Window* w, uint32_t m, uint64_t wp, int64_t lp) {
  return platform::window::DefWindowProc(w, m, wp, lp);
}

// The factory is registered with a null user pointer, so MakeRecording reaches the configuration
// and the trace as globals. Their addresses go to the recording system, so both must outlive it.
pgpu::RecordingConfig g_config;
pgpu::RecordingTrace g_trace;
pgpu::System* MakeRecording(void*) { return pgpu::CreateRecordingSystem(&g_config, &g_trace); }

// The graphics side of the movie command. Close must also be called after Open has returned false,
// because the window or the system factory may already be set by then; a null manager tells it
// that there is no context or texture to give back.
struct Device {
  platform::window::Window* window = nullptr;
  KQApp::WindowRecord record{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  Texture* white = nullptr;

  bool Open(bool gl, const std::string& root) {
    int w = 1280, h = 720;
    if (gl) {
      // The last argument 0 keeps a value already in the environment, so a caller can still choose
      // another driver. Both are set before the window system starts, since SDL looks for its
      // video driver at that point.
      setenv("SDL_VIDEODRIVER", "offscreen", 0);
      setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
      platform::window::Startup();
      window = platform::window::CreateWindow("uidemo", w, h, &Proc);
      if (!window) return false;
      record.window = window;
    } else {
      // The movie command takes its figures from the snapshot and the replayer, so the device's
      // own trace is switched off. The factory is set before the graphics manager is created
      // below, so that the recording system is the one in place.
      g_trace.SetEnabled(false);
      pgpu::SetSystemFactory(&MakeRecording, nullptr);
    }
    RegisterGraphicsTypes();
    manager = GraphicsManager::Create(&w, &h, gl ? 0u : uint32_t(GraphicsManager::kFlag_Headless),
                                      &record);
    if (!manager) return false;
    std::string effect;
    // A root without this file does not make Open fail; the effect is just not added. The file is
    // read from under the root but registered under its name without the root.
    if (tool::ReadInputFile((root + "/Win/Shaders/Image.fxo").c_str(), &effect))
      manager->AddEffectFile("Win/Shaders/Image.fxo", effect.data(), effect.size());
    context = manager->CreateRenderContext();
    white = manager->GetTextureList()->Create(kTEXFMT_8888, 4, 4, 1, 0);
    if (white) {
      void* bits = nullptr;
      int32_t pitch = 0;
      if (!pgpu::Failed(white->Lock(0, &bits, &pitch, 0)) && bits) {
        // One row is 4 texels of 4 bytes, hence 16 bytes of 0xFF. Rows are stepped by the pitch
        // the lock returned, which may be wider than 16.
        for (int y = 0; y < 4; ++y) std::memset(static_cast<uint8_t*>(bits) + y * pitch, 0xFF, 16);
        white->Unlock(0);
      }
    }
    context->defaultTextures[kDefTex_White] = white;
    return true;
  }
  void Close() {
    if (manager) {
      // The context lets go of the white texture before that is released, and is itself destroyed
      // while the manager that made it still exists.
      context->defaultTextures[kDefTex_White] = nullptr;
      manager->ReleaseTexture(white);
      manager->DestroyRenderContext(context);
      delete manager;
    }
    // Runs with or without a manager, so a failed Open does not leave the recording factory
    // installed. The window goes last because the manager was created over it.
    pgpu::SetSystemFactory(nullptr, nullptr);
    if (window) platform::window::DestroyWindow(window);
  }
};

// The movies of a folder served as loose resources, and the Flash manager over them.
struct FlashWorld {
  Rs_InstanceMgr* resources = nullptr;
  FlashManager* manager = nullptr;
  explicit FlashWorld(const std::string& root) {
    // Guarded so that a second world in the same process does not set the main thread again.
    if (MainThreadId() == 0) InitMainThread();
    RegisterBlobType();
    RegisterTextureResourceType();
    RegisterDUIMovieType();
    RegisterFlashConfigType();
    RegisterMapFontFlagsEnum();
    File::SetReadRoot(root.c_str());
    resources = new Rs_InstanceMgr;
    // The openers are set before the I/O manager and the resource thread start, so no load can run
    // without them. The types and the read root are in place by then too.
    resources->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
    resources->GetIoMgr()->Start();
    resources->StartResourceThread();
    manager = FlashManager::Startup(nullptr);
    manager->StartKit();
  }
  // Undoes the constructor from the top down: the Flash manager goes first, because its movies
  // come from resources that the instance manager holds.
  ~FlashWorld() {
    FlashManager::Shutdown();
    resources->Shutdown();
    delete resources;
    File::SetReadRoot("");
  }
  // The destructor shuts down the process-wide Flash manager and deletes the resources; a copy
  // would do both a second time.
  FlashWorld(const FlashWorld&) = delete;
  FlashWorld& operator=(const FlashWorld&) = delete;
};

// The texture commands of a recording, one line each.
void PrintTextureCommands(const FlashRenderSnapshotImpl* s) {
  // Codes and operands are two separate streams, and only the code tells how many operand bytes
  // belong to it. The offset therefore advances for commands that print nothing as well, or every
  // later handle would be read from the wrong place.
  uint32_t at = 0;
  for (uint8_t code : s->m_commands) {
    const uint8_t* op = s->m_operands.Data() + at;
    int32_t handle = 0;
    // In these three commands the handle is the first 4 operand bytes. It is copied out because
    // nothing here promises that the operand is aligned for an int32_t.
    if (code == kFlashCmd_TextureBind || code == kFlashCmd_TextureUpdate ||
        code == kFlashCmd_TextureRelease)
      std::memcpy(&handle, op, 4);
    if (code == kFlashCmd_TextureBind) printf("texture bind %d\n", handle);
    if (code == kFlashCmd_TextureUpdate) printf("texture update %d\n", handle);
    if (code == kFlashCmd_TextureRelease) printf("texture release %d\n", handle);
    at += FlashOperandSize(code);
  }
}

int Movie(int argc, char** argv) {
  const char* name = argc > 2 ? argv[2] : nullptr;
  if (!name || name[0] == '-') return tool::BadUsage("movie needs a NAME");
  std::string root = "data";
  int frames = 1;
  bool gl = false;
  const char* png = nullptr;
  std::vector<std::pair<std::string, std::string>> sets;
  for (int i = 3; i < argc; ++i) {
    const bool value = i + 1 < argc;
    if (!strcmp(argv[i], "--root") && value) root = argv[++i];
    else if (!strcmp(argv[i], "--frames") && value) frames = std::atoi(argv[++i]);
    else if (!strcmp(argv[i], "--png") && value) png = argv[++i];
    else if (!strcmp(argv[i], "--device") && value) {
      const char* d = argv[++i];
      if (!strcmp(d, "gl")) gl = true;
      else if (strcmp(d, "recording")) return tool::BadUsage("--device is recording or gl");
    } else if (!strcmp(argv[i], "--set") && value) {
      const std::string s = argv[++i];
      // Splits at the first '=', so `a=b=c` sets a to `b=c`. `a=` is accepted with an empty text,
      // while `=5` is refused for lacking a name.
      const size_t eq = s.find('=');
      if (eq == std::string::npos || eq == 0) return tool::BadUsage("--set takes VAR=VALUE");
      sets.emplace_back(s.substr(0, eq), s.substr(eq + 1));
    } else {
      return tool::BadUsage(argv[i]);
    }
  }
  // atoi gives 0 for a word that is no number, so `--frames x` is refused here as well.
  if (frames < 1 || frames > 100000) return tool::BadUsage("--frames is 1 to 100000");
  if (png && !gl) return tool::BadUsage("--png needs --device gl");
  Device device;
  if (!device.Open(gl, root)) {
    device.Close();
    return tool::Fail("no %s device", gl ? "OpenGL" : "recording");
  }
  int status = 0;
  {
    // The enclosing block ends the world before device.Close() runs, so the Flash side is shut
    // down while the graphics manager still exists.
    FlashWorld world(root);
    FlashManager* flash = world.manager;
    FlashMovie* movie = flash->LoadMovie(FindFlashResource(name, DUIMovieDescriptor()), false,
                                         FlashManager::kLayer_Screen);
    if (!movie) {
      status = tool::Fail("movie \"%s\" did not open", name);
    } else {
      printf("open %s layer %u\n", name, movie->m_layer);
      // The updates below go to channel 1, so the movie is put on the real-time channel to receive
      // them.
      movie->m_channel = FlashMovie::kChannel_RealTime;
      for (int i = 0; i < frames; ++i) {
        // The first update is forced, so it does not depend on the time gathered on the channel;
        // the later ones go by the 1/30 s each of them adds.
        flash->Update(1, 1.0f / 30, i == 0);
        // With `--frames 1` no update follows the settings, so the capture then shows only what
        // setting the variables changes by itself.
        if (i != 0) continue;
        // After the first advance, which runs the movie's own load.
        for (const auto& [var, text] : sets) {
          char* end = nullptr;
          const double number = std::strtod(text.c_str(), &end);
          // Text that strtod reads to its last character is set as a number, anything else as a
          // string: `2`, `1e3` and `0x10` are numbers, `2px` is a string. Empty text needs its own
          // test, because strtod then stops right at the terminator, which looks the same as a
          // number read to its end.
          if (end && *end == 0 && !text.empty()) movie->SetNumber(var.c_str(), float(number));
          else movie->SetString(var.c_str(), text.c_str());
        }
      }
      for (const std::string& line : movie->KitView()->TakeMessages())
        fprintf(stderr, "%s\n", line.c_str());
      // Cleared before the replay, since the snapshot is drawn over whatever the target holds.
      if (pgpu::Device* d = device.manager->GetDevice())
        d->Clear(0, nullptr, pgpu::kClear_Target, 0xFF000000u, 1.f, 0);
      FlashRenderSnapshotImpl* snapshot = flash->CaptureRenderSnapshot(0, nullptr);
      uint32_t draws = 0;
      // Adds a bool for each command: a triangle list, a bitmap list or a line strip counts as one
      // draw, all other commands as none.
      for (uint8_t code : snapshot->m_commands)
        draws +=
            code == kFlashCmd_TriList || code == kFlashCmd_Bitmaps || code == kFlashCmd_LineStrip;
      printf("snapshot commands %u draws %u bulk %u\n", snapshot->m_commands.Count(), draws,
             snapshot->m_bulk.Count());
      PrintTextureCommands(snapshot);
      FlashReplayRenderer* replay = flash->KitState()->renderer->Replayer();
      const bool drawn = snapshot->Render(device.context);
      // Read into a local before the printf, because the order in which function arguments are
      // evaluated is not fixed and this call could otherwise run after TakeDraws.
      const uint32_t triangles = replay->Triangles();
      printf("replayed %s: device draws %u triangles %u\n", drawn ? "true" : "false",
             replay->TakeDraws(), triangles);
      snapshot->Release();
      // The picture comes from the back buffer, so the snapshot can be released first. A failed
      // save only sets the status, and the movie and the device are still closed.
      if (png && !device.manager->SaveBackBufferPng(png))
        status = tool::Fail("cannot write \"%s\"", png);
      flash->ReleaseMovie(movie);
    }
  }
  device.Close();
  return status;
}

// --- the cases --------------------------------------------------------------

class QuietRenderer final : public GRenderer {
 public:
  // Gains one entry for each DrawIndexedTriList that reaches this renderer. The other drawing and
  // state calls are accepted and leave no trace.
  std::vector<std::string> lines;
  // Reports success without writing to the caps, so the caller goes on with what it had put there.
  bool GetRenderCaps(GRenderCaps*) override { return true; }
  GTexture* CreateTexture() override { return new FlashReplayTexture(this); }
  void BeginFrame() override {}
  void EndFrame() override {}
  void BeginDisplay(GColor, const GViewport&, float, float, float, float) override {}
  void EndDisplay() override {}
  void SetMatrix(const GMatrix2D&) override {}
  void SetUserMatrix(const GMatrix2D&) override {}
  void SetCxform(const GCxform&) override {}
  void PushBlendMode(int32_t) override {}
  void PopBlendMode() override {}
  void SetVertexData(const void*, int32_t, int32_t, GRendererCacheSlot*) override {}
  void SetIndexData(const void*, int32_t, int32_t, GRendererCacheSlot*) override {}
  void ReleaseCachedData(GRendererCacheNode*, int32_t) override {}
  void DrawIndexedTriList(int32_t, int32_t, int32_t, int32_t, int32_t) override {
    lines.push_back("draws");
  }
  void DrawLineStrip(int32_t, int32_t) override {}
  void LineStyleDisable() override {}
  void LineStyleColor(GColor) override {}
  void FillStyleDisable() override {}
  void FillStyleColor(GColor) override {}
  void FillStyleBitmap(const GFillTexture*) override {}
  void FillStyleGouraud(int32_t, const GFillTexture*, const GFillTexture*,
                        const GFillTexture*) override {}
  void DrawBitmaps(const GBitmapDesc*, int32_t, int32_t, int32_t, const GTexture*, const GMatrix2D&,
                   GRendererCacheSlot*) override {}
  void BeginSubmitMask(int32_t) override {}
  void EndSubmitMask() override {}
  void DisableMask() override {}
  void GetRenderStats(GRenderStats*, bool) override {}
  void ReleaseResources() override {}
};

// Looks at the recording in progress, so the text depends on what was flushed or taken as a
// snapshot before. Codes 3 and 9 give "3 9".
std::string Codes(const GFxRendererKQ* r) {
  std::string s;
  for (uint8_t c : r->Current()->m_commands) s += (s.empty() ? "" : " ") + std::to_string(c);
  return s.empty() ? "nothing" : s;
}

// Returns the operands of the latest command with the given code, found by walking both streams
// from the start. The command must have been recorded already, because the offset starts at 0 and
// would otherwise point at the first command's operands. T must match that code's operand layout.
template <typename T>
T Last(const GFxRendererKQ* r, int code) {
  uint32_t at = 0, found = 0;
  for (uint8_t c : r->Current()->m_commands) {
    if (c == code) found = at;
    at += FlashOperandSize(c);
  }
  T value{};
  std::memcpy(&value, r->Current()->m_operands.Data() + found, sizeof(T));
  return value;
}

// Records the unit square as two triangles, 0-1-2 and 2-1-3, which share the edge between corners
// 1 and 2. The last arguments of the draw stand for 4 vertices and 2 triangles, matching the 6
// indices. Null cache slots leave the data uncached.
void Quad(GFxRendererKQ* r) {
  static const float v[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  static const uint16_t i[6] = {0, 1, 2, 2, 1, 3};
  r->SetVertexData(v, 4, GVertex_XY32f, nullptr);
  r->SetIndexData(i, 6, GIndex_16, nullptr);
  r->DrawIndexedTriList(0, 0, 4, 0, 2);
}

// The cases share one renderer and its recording, so they depend on their order; a display begin
// or a flush between them sets the state the next one starts from.
int Record() {
  GFxRendererKQ* r = CreateFlashRenderer(new QuietRenderer);
  r->BeginDisplay(0, GViewport(), 0, 1, 0, 1);
  // Starting a display may record commands of its own, so the first blend case compares with the
  // count after it and not with zero.
  const uint32_t base = r->Current()->m_commands.Count();
  r->PushBlendMode(1);
  r->PushBlendMode(2);
  printf("blend 1, 2: %s\n",
         r->Current()->m_commands.Count() == base ? "nothing" : Codes(r).c_str());
  r->PushBlendMode(3);
  r->PushBlendMode(3);
  const std::string pushed = Codes(r);
  r->PopBlendMode();
  // The text is taken after each step, so a pop that records nothing shows as two equal strings.
  const std::string firstPop = Codes(r);
  r->PopBlendMode();
  printf("blend 3 twice: codes %s; first pop %s; second pop %s\n", pushed.c_str(),
         firstPop == pushed ? "nothing" : "code 9", Codes(r) == firstPop ? "nothing" : "code 9");
  r->FlushRecording();
  // 24 floats make 12 vertices of x and y, the count passed with GVertex_XY32f below.
  float vertices[24] = {};
  GRendererCacheNode node;
  GRendererCacheSlot slot{&node, 0};
  r->BeginDisplay(0, GViewport(), 0, 1, 0, 1);
  r->SetVertexData(vertices, 12, GVertex_XY32f, &slot);
  // The same data and slot a second time: the codes printed show whether cached vertices are
  // recorded again within one display, and the next display begin asks the same across displays.
  r->SetVertexData(vertices, 12, GVertex_XY32f, &slot);
  const std::string once = Codes(r);
  r->BeginDisplay(0, GViewport(), 0, 1, 0, 1);
  r->SetVertexData(vertices, 12, GVertex_XY32f, &slot);
  printf("cached vertices twice: %s; after display begin: %s\n", once.c_str(), Codes(r).c_str());
  // The node is a local variable, so its cached data is given back before the function ends.
  r->ReleaseCachedData(&node, GCached_Vertex);
  GBitmapDesc list[9];
  GRendererCacheNode listNode;
  GRendererCacheSlot listSlot{&listNode, 0};
  // Draws 5 bitmaps from index 4 of a list of 9, so 4 + 5 ends exactly at the end of the list.
  r->DrawBitmaps(list, 9, 4, 5, nullptr, GMatrix2D(), &listSlot);
  const uint64_t pointer = Last<FlashOpBitmaps>(r, kFlashCmd_Bitmaps).shared;
  // The address of the shared block differs from run to run; the recorded pointer less this
  // address is a plain offset into the cached list and can be printed. It has to be worked out
  // before the list is released, because it reads the node's block.
  const uint64_t block =
      uint64_t(uintptr_t(static_cast<FlashSharedBlock*>(listNode.block)->Data()));
  printf("9 cached bitmaps from 4: pointer %llu bytes in\n",
         static_cast<unsigned long long>(pointer - block));
  r->ReleaseCachedData(&listNode, GCached_BitmapList);
  GFillTexture fill;
  r->FillStyleGouraud(4, &fill, nullptr, nullptr);
  // Prints the kind as it was recorded, next to the code, so a kind altered for the missing fill
  // would show here.
  printf("kind 4 lacking record 1: code %d kind %d\n", int(r->Current()->m_commands.Last()),
         Last<FlashOpGouraud1>(r, kFlashCmd_Gouraud1).kind);
  for (int i = 0; i < 3; ++i) r->AllocTextureSlot();
  // Slot 3 is given back and a slot is asked for again; the line prints 3 when freed slots are
  // handed out before new ones.
  r->FreeTextureSlot(3);
  printf("free slot 3, allocate: %d\n", r->AllocTextureSlot());
  r->FlushRecording();
  r->Release();
  return 0;
}

int Snapshots() {
  auto* wrapped = new QuietRenderer;
  // The flash renderer takes over the first reference, as the other cases rely on when they pass a
  // new QuietRenderer and keep no pointer. This second one keeps the object alive until the
  // Release at the end.
  wrapped->AddRef();
  GFxRendererKQ* r = CreateFlashRenderer(wrapped);
  r->BeginDisplay(0, GViewport(), 0, 1, 0, 1);
  Quad(r);
  r->EndDisplay();
  FlashRenderSnapshotImpl* s = r->TakeSnapshot();
  // The two calls run from left to right, so the second one asks whether a snapshot that has been
  // played will play again.
  const bool first = s->Render(nullptr), second = s->Render(nullptr);
  printf("render twice: %s, %s\n", first ? "true" : "false", second ? "true" : "false");
  s->Release();
  auto* ta = static_cast<GTextureKQ*>(r->CreateTexture());
  ta->BindEngineTexture(nullptr);
  FlashRenderSnapshotImpl* a = r->TakeSnapshot();
  auto* tb = static_cast<GTextureKQ*>(r->CreateTexture());
  tb->BindEngineTexture(nullptr);
  FlashRenderSnapshotImpl* b = r->TakeSnapshot();
  r->BeginDisplay(0, GViewport(), 0, 1, 0, 1);
  Quad(r);
  r->EndDisplay();
  FlashRenderSnapshotImpl* c = r->TakeSnapshot();
  // Only C is rendered, though the two texture binds sit in A and B. The slots printed below show
  // whether rendering C played the older snapshots first, and false from both A and B then means
  // that they had been used up on the way.
  const bool drawn = c->Render(nullptr);
  printf("A, B, C, render C: slot %s then %s bound, C %s; A and B played %s\n",
         r->GetTextureSlot(1) ? "1" : "-", r->GetTextureSlot(2) ? "2" : "-",
         drawn ? "draws" : "draws nothing",
         !a->Render(nullptr) && !b->Render(nullptr) ? "already" : "again");
  a->Release();
  b->Release();
  c->Release();
  // A display without any draw in it, to see what Render reports when there is nothing to show.
  r->BeginDisplay(0, GViewport(), 0, 1, 0, 1);
  r->EndDisplay();
  s = r->TakeSnapshot();
  printf("begin and end only: %s\n", s->Render(nullptr) ? "true" : "false");
  s->Release();
  auto* tc = static_cast<GTextureKQ*>(r->CreateTexture());
  tc->BindEngineTexture(nullptr);
  r->BeginDisplay(0, GViewport(), 0, 1, 0, 1);
  Quad(r);
  s = r->TakeSnapshot();
  // The flush comes between taking the snapshot and rendering it. The line tells two things apart:
  // whether the snapshot can still be drawn, and whether its texture bind took effect all the
  // same.
  r->FlushRecording();
  printf("flushed undrawn: %s, textures applied: slot %d %s\n",
         s->Render(nullptr) ? "true" : "false", tc->Handle(),
         r->GetTextureSlot(tc->Handle()) ? "bound" : "unbound");
  s->Release();
  FlashRenderSnapshotImpl* raw = r->Current();
  // Writes codes straight into the recording, past the recorder's own methods. All four share a
  // single 4-byte operand, so the fault total shows whether the player stayed in step with the
  // operand stream.
  const uint8_t codes[] = {0, 33, 13, 32};
  for (uint8_t code : codes) raw->m_commands.Add(code);
  const GColor color = 0xff00ff00u;
  raw->m_operands.Append(reinterpret_cast<const uint8_t*>(&color), 4);
  GFxRendererKQ::Replay(r, raw, true);
  printf("codes 0, 33 consume nothing: operands %u, faults %u\n", raw->m_operands.Count(),
         r->LastFaults().Total());
  // Emptied by hand so that the flush below does not play these codes again.
  raw->m_commands.Clear();
  raw->m_operands.Clear();
  ta->Release();
  tb->Release();
  tc->Release();
  // Comes after the textures are released, because a release can record a command that still has
  // to be played, and before the renderer goes.
  r->FlushRecording();
  r->Release();
  wrapped->Release();
  return 0;
}

int Textures() {
  GFxRendererKQ* r = CreateFlashRenderer(new QuietRenderer);
  auto* t = static_cast<GTextureKQ*>(r->CreateTexture());
  t->BindEngineTexture(nullptr);
  // The second bind of the same texture shows in the list below if it is recorded as another
  // command.
  t->BindEngineTexture(nullptr);
  PrintTextureCommands(r->Current());
  t->Release();
  r->FlushRecording();
  auto* h = static_cast<GTextureKQ*>(r->CreateTexture());
  h->AddChangeHandler(reinterpret_cast<GTextureChangeHandler*>(uintptr_t(0x10)));
  h->BindEngineTexture(nullptr);
  printf("a handler before binding: %s\n", Codes(r).c_str());
  // 64 bytes hold 8 x 8 texels of one byte each, which is why the pitch is 8.
  std::vector<uint8_t> pixels(64, 1);
  GImageBase image;
  image.format = GImage_A8;
  image.width = image.height = 8;
  image.pitch = 8;
  image.data = pixels.data();
  const GTextureUpdateRect rects[2] = {{0, 0, 0, 0, 3, 3}, {4, 0, 0, 0, 5, 2}};
  h->Update(0, 2, rects, &image);
  const FlashRenderSnapshotImpl* c = r->Current();
  FlashOpTextureUpdate first{}, second{};
  // The two rectangles become two update commands with 16 operand bytes each, so the first starts
  // 32 bytes before the end and the second 16. Counting back from the end saves walking the
  // commands recorded earlier.
  std::memcpy(&first, c->m_operands.Data() + c->m_operands.Count() - 32, 16);
  std::memcpy(&second, c->m_operands.Data() + c->m_operands.Count() - 16, 16);
  printf("two update rectangles: offsets %d and %d, bulk %u\n", first.offset, second.offset,
         c->m_bulk.Count());
  h->Release();
  r->FlushRecording();
  r->Release();
  GFxImageCreateInfo info;
  info.kind = 2;
  info.file.fileName = "img/Logo";
  info.file.exporterName = "HUD";
  String name;
  FlashImageCreator::ResourceNameFor(info, &name);
  printf("\"img/Logo\" of movie \"HUD\": \"%s\"\n", name.CStr());
  static const char bytes[] = "0123456789";
  // The length 10 leaves out the string's terminator, so a skip of 20 runs 10 bytes past the end;
  // the line shows what SkipBytes reports for that.
  GDelegatedFile_KQ file(new MemFile("m", bytes, 10, true));
  printf("SkipBytes past the end: %d\n", file.SkipBytes(20));
  return 0;
}

// A movie of one rectangle, written into a folder of its own for the cases.
struct ProbeFolder {
  std::string path;
  ProbeFolder() {
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/uidemo-XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made ? made : "";
    std::filesystem::create_directories(path + "/UI/Flash/Probe");
    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // before a FlashWorld opens it.
    std::ofstream(path + "/UI/Flash/Probe/Probe.gfx")
        << "Movie{Name=\"Probe\";Stage=<64,64>;Frames=30;"
           "Items=[Rect{Name=\"r\";Pos=<0,0>;Size=<8,8>;Color=0xff00ff00;}];}";
    // The resource names its movie file by a path relative to this folder, which becomes the read
    // root of the world.
    std::ofstream(path + "/UI/Flash/Probe/Probe.dui")
        << "DUIMovie{FlashFile=\"UI/Flash/Probe/Probe.gfx\";Textures=[];}";
  }
  ~ProbeFolder() {
    // Passing an error code selects the overload that reports failure without throwing, so a
    // folder that cannot be removed does not end the program from a destructor.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

int Channels() {
  // Declared before the world and so destroyed after it: the files stay in place until the
  // resource threads have been shut down.
  ProbeFolder folder;
  FlashWorld world(folder.path);
  FlashManager* flash = world.manager;
  const RsHandle probe = FindFlashResource("UI/Flash/Probe/Probe", DUIMovieDescriptor());
  auto open = [&] {
    FlashMovie* movie = flash->LoadMovie(probe, false, FlashManager::kLayer_Screen);
    if (movie) movie->m_channel = FlashMovie::kChannel_RealTime;
    return movie;
  };
  FlashMovie* movie = open();
  if (!movie) return tool::Fail("the probe movie did not open");
  flash->Update(1, 0.01f, true);
  printf("forced, then Update(1, 0.01) x4:\n");
  for (int i = 0; i < 4; ++i) {
    // The counter is compared before and after the call, so each line gives the advances of that
    // one update.
    const int before = movie->m_advances;
    flash->Update(1, 0.01f, false);
    printf("timer %.4f advanced %d\n", flash->ChannelTimer(1), movie->m_advances - before);
  }
  flash->ReleaseMovie(movie);
  movie = open();  // an open sets the timers to 0
  flash->Update(1, 0.5f, false);
  printf("dt 0.5 from 0: timer %.4f\n", flash->ChannelTimer(1));
  flash->ReleaseMovie(movie);
  // Opened again so that the next figure starts from an empty timer and not from what the 0.5 s
  // update left.
  movie = open();
  // Puts in 10/15 s, about 0.667 s, in steps of 1/15 s; the timer printed is what the advances
  // have not used.
  for (int i = 0; i < 10; ++i) flash->Update(1, 1.0f / 15, false);
  printf("ten of 1/15 s: timer %.4f\n", flash->ChannelTimer(1));
  int run = 0;
  // Counts how many short updates in a row still advance the movie on the time left over, and
  // stops at the first that does not. The limit of 16 ends the loop in any case.
  for (int i = 0; i < 16; ++i) {
    const int before = movie->m_advances;
    flash->Update(1, 0.01f, false);
    if (movie->m_advances == before) break;
    ++run;
  }
  printf("then 0.01 s each: %d advance in a row, the next does not\n", run);
  // A world step forces both channels: channel 1 advances with time left.
  movie->m_channel = FlashMovie::kChannel_Sim;
  int before = movie->m_advances;
  flash->Update(0, FlashManager::kStep, true);
  printf("world step: channel 0 advanced %d\n", movie->m_advances - before);
  // Back on channel 1, a forced update and then a plain one of 0.01 s set up the timer for the
  // case that follows.
  movie->m_channel = FlashMovie::kChannel_RealTime;
  flash->Update(1, 0.01f, true);
  flash->Update(1, 0.01f, false);
  // Read before the forced update, so the line shows how much time was on the timer when the movie
  // was made to advance.
  const float left = flash->ChannelTimer(1);
  before = movie->m_advances;
  flash->Update(1, 0.01f, true);
  printf("world step: channel 1 with %.4f left advanced %d\n", left, movie->m_advances - before);
  // Equal layers keep their open order.
  FlashMovie* second = flash->LoadMovie(probe, false, FlashManager::kLayer_Screen);
  // The lowest layer is opened last, so a list kept in plain opening order would print "out of
  // order". The count is tested before the entries are read, because a movie that failed to open
  // would leave fewer than three.
  FlashMovie* low = flash->LoadMovie(probe, false, FlashManager::kLayer_Texture);
  const Array<FlashMovie*>& active = flash->ActiveMovies();
  printf("opened at 32768, 32768, 0: listed %s\n",
         active.Count() == 3 && active[0] == low && active[1] == movie && active[2] == second
             ? "0, first 32768, second 32768"
             : "out of order");
  flash->ReleaseMovie(second);
  flash->ReleaseMovie(low);
  flash->ReleaseMovie(movie);
  return 0;
}

int Paths() {
  const char* paths[] = {"UI/Flash/HUD/Shared/HUDIcons.gfx", "a/Shared/Font_Menu.en.gfx",
                         "UI/Flash/Menu/Shared/ControllerIcons.gfx",
                         "UI/Flash/FrontEnd/FrontEnd.gfx"};
  char out[260];
  for (const char* p : paths) {
    MapFlashFilePath(p, out);
    printf("%s -> %s\n", p, out);
  }
  // 3 + 257 makes 260 characters, one more than a 260-byte buffer can hold along with its
  // terminator; 259 is the longest text that fits there.
  const std::string longPath = "UI/" + std::string(257, 'x');
  printf("a path of %zu characters: %s\n", longPath.size(),
         MapFlashFilePath(longPath.c_str(), out) ? "kept" : "refused");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("uidemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  if (argc < 2) return tool::BadUsage();
  const char* command = argv[1];
  if (!strcmp(command, "movie")) return Movie(argc, argv);
  // movie has been dealt with above because it is the one command that takes further arguments.
  // For the others argc is at least 2 here, so any other value means argv[2] exists and can be
  // named: `uidemo paths x` is refused for x.
  if (argc != 2) return tool::BadUsage(argv[2]);
  if (!strcmp(command, "channels")) return Channels();
  if (!strcmp(command, "paths")) return Paths();
  if (!strcmp(command, "record")) return Record();
  if (!strcmp(command, "snapshots")) return Snapshots();
  if (!strcmp(command, "textures")) return Textures();
  return tool::BadUsage(command);
}
