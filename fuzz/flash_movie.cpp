// Any bytes as a movie file: read, and when it opens, advanced, sent a key and a
// click, displayed into the recording renderer and the recording played back.
// Reading refuses what it cannot take; nothing it accepts may crash the view.
#include <cstdint>
#include <string>

#include "platform/flash/FlashKit.h"
#include "ui/FlashRenderSnapshot.h"
#include "ui/GFxRendererKQ.h"

namespace {

// One loader, opener and renderer serve all runs. Each run swaps in new bytes, which the opener
// hands out for every path but the built-in font movie, so a movie that names another file gets
// its own bytes back. The movie is opened, stepped and displayed, then what the renderer recorded
// is played back.
class OneFileOpener final : public GFxFileOpener {
 public:
  std::string bytes;
  GFile* OpenFile(const char* path) override {
    if (std::string(path) == "fonts.gfx")
      return new GMemoryFile(
          "Movie{Stage=<1,1>;Fonts=[Font{Name=\"DejaVu Sans\";File=\"DejaVuSans.ttf\";}];}");
    return new GMemoryFile(bytes);
  }
};

struct Kit {
  GFxLoader loader;
  OneFileOpener* opener = new OneFileOpener;
  GFxRendererKQ* renderer = CreateFlashRenderer();
  Kit() {
    loader.SetFileOpener(opener);
    loader.SetRenderConfig(GFxRenderConfig{renderer, 0x10});
    auto* map = new GFxFontMap;
    map->MapFont("$Menu", "DejaVu Sans", GFxFontMap::MFF_Normal, 1.0f);
    loader.SetFontMap(map);
    map->Release();
    auto* lib = new GFxFontLib;
    // Needs the opener set above, which supplies this movie. If it fails to open, the font library
    // is still installed, without these fonts.
    if (GFxMovieDef* fonts = loader.CreateMovie("fonts.gfx")) {
      lib->AddFontsFrom(fonts, false);
      fonts->Release();
    }
    loader.SetFontLib(lib);
    lib->Release();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Kit* kit = new Kit;
  kit->opener->bytes.assign(reinterpret_cast<const char*>(data), size);
  GFxMovieInfo info;
  const bool informed = kit->loader.GetMovieInfo("m.gfx", &info);
  GFxMovieDef* def = kit->loader.CreateMovie("m.gfx");
  if (!def) {
    if (kit->loader.LastError().rfind("m.gfx: ", 0) != 0) __builtin_trap();
  } else {
    // GetMovieInfo may accept a file that CreateMovie refuses, but not the reverse.
    if (!informed) __builtin_trap();
    if (GFxMovieView* view = def->CreateInstance(false)) {
      GViewport vp;
      vp.bufferWidth = vp.width = 320;
      vp.bufferHeight = vp.height = 180;
      view->SetViewport(vp);
      for (int i = 0; i < 3; ++i) view->Advance(1.0f / 30, false);
      view->HandleEvent(GFxEvent{GFxEvent::KeyDown, 13, 0, 0, 0});
      view->HandleEvent(GFxEvent{GFxEvent::MouseDown, 0, 10, 10, 1});
      view->Display();
      view->Release();
    }
    def->Release();
  }
  // Taken for refused movies too, and after this run's references to the view and definition are
  // dropped, so playback must not rely on them.
  FlashRenderSnapshotImpl* snapshot = kit->renderer->TakeSnapshot();
  snapshot->Render(nullptr);
  snapshot->Release();
  return 0;
}
