// fxo-build SOURCE -o OUT [--uber-flags N]
// Compiles an effect source (see gfx/EffectSource.h) into a compiled effect file:
// registers and stages assigned, every stage compiled on a headless OpenGL device.
// OUT is written whole or not at all. Exit status 1 when a file cannot be read,
// a stage does not compile or OUT cannot be written; 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "ToolCli.h"
#include "gfx/EffectSource.h"
#include "platform/Window.h"
#include "platform/gpu/Gpu.h"
#include "platform/gpu/ShaderPayload.h"

namespace {

const char kUsage[] =
    "Usage: fxo-build SOURCE -o OUT [--uber-flags N]\n"
    "Compiles an effect source (stages named relative to its folder) into a compiled\n"
    "effect file, checking every stage on a headless OpenGL device.\n"
    "  -o OUT            the compiled file, replaced only when complete\n"
    "  --uber-flags N    closing flags of the built-in uber shaders for \"variant\" lines\n"
    "                    (0 by default; 16 leaves performance branches out)\n"
    "Example: fxo-build data/Win/Shaders/Debug.fxs -o /tmp/Debug.fxo\n";

// Refuses folders, FIFOs and unreadable files by their kind, with the reason.
bool ReadText(const std::string& path, std::string* out) {
  return tool::ReadInputFile(path.c_str(), out);
}

// Stage files are named relative to the source's folder.
bool ReadStage(const std::string& path, std::string* text, void* user) {
  const std::string& folder = *static_cast<const std::string*>(user);
  return ReadText(path[0] == '/' ? path : folder + path, text);
}

int64_t Proc(platform::window::Window* w, uint32_t m, uint64_t wp, int64_t lp) {
  return platform::window::DefWindowProc(w, m, wp, lp);
}

// Compiles every shader of the result; false after printing the first failure.
bool CompileAll(const char* source, const EffectSourceResult& result) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  platform::window::Window* window = platform::window::CreateWindow("fxo-build", 16, 16, &Proc);
  if (!window) {
    fprintf(stderr, "fxo-build: no window for the compiler: %s\n", platform::window::LastError());
    return false;
  }
  pgpu::System* system = pgpu::CreateSystem();
  pgpu::PresentParameters pp{};
  pp.backBufferWidth = pp.backBufferHeight = 16;
  pp.backBufferFormat = pgpu::kFmt_X8R8G8B8;
  pp.backBufferCount = 1;
  pp.swapEffect = pgpu::kSwap_Discard;
  pp.deviceWindow = window;
  pp.windowed = 1;
  pp.presentationInterval = pgpu::kPresentInterval_Immediate;
  pgpu::Device* device = nullptr;
  bool ok =
      !pgpu::Failed(system->CreateDevice(0, pgpu::kDevType_Hal, window,
                                         pgpu::kCreate_HardwareVertexProcessing, &pp, &device)) &&
      device;
  if (!ok) fprintf(stderr, "fxo-build: no OpenGL device: %s\n", system->LastError());
  const EffectDescription& d = result.description;
  const size_t vertexCount = d.vertexShaders.size();
  for (size_t i = 0; ok && i < result.stages.size(); ++i) {
    const EffectSourceStage& stage = result.stages[i];
    const std::string& payload =
        stage.pixel ? d.pixelShaders[i - vertexCount].payload : d.vertexShaders[i].payload;
    pgpu::Shader* shader = nullptr;
    pgpu::ErrorCapture capture;
    if (stage.pixel) device->CreatePixelShader(payload.data(), payload.size(), &shader);
    else device->CreateVertexShader(payload.data(), payload.size(), &shader);
    if (shader) {
      shader->Release();
      continue;
    }
    fprintf(stderr, "%s: %s stage \"%s\" (passes %s) does not compile:\n%s\n", source,
            stage.pixel ? "pixel" : "vertex", stage.file.c_str(), stage.passes.c_str(),
            capture.Text().c_str());
    ok = false;
  }
  if (device) device->Release();
  system->Release();
  platform::window::DestroyWindow(window);
  platform::window::Shutdown();
  return ok;
}

// Written beside OUT, flushed, then put in its place.
bool WriteWhole(const std::string& path, const std::string& bytes) {
  const std::string temp = path + ".partial";
  FILE* f = fopen(temp.c_str(), "wb");
  if (!f) return false;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && fflush(f) == 0 &&
                       fsync(fileno(f)) == 0;
  if (fclose(f) != 0 || !written || rename(temp.c_str(), path.c_str()) != 0) {
    remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("fxo-build", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  uint32_t uberFlags = 0;
  if (argc == 6 && !strcmp(argv[4], "--uber-flags")) {
    char* end = nullptr;
    const unsigned long v = strtoul(argv[5], &end, 0);
    if (!*argv[5] || *end || argv[5][0] == '-' || v > 0xFFFFFFFFul)
      return tool::BadUsage("--uber-flags takes a number");
    uberFlags = uint32_t(v);
    argc = 4;
  }
  if (argc != 4 || strcmp(argv[2], "-o") != 0 || argv[1][0] == '-') return tool::BadUsage();
  tool::LogToStderr();
  const std::string source = argv[1];
  std::string text;
  if (!ReadText(source, &text)) return 1;
  const size_t slash = source.rfind('/');
  std::string folder = slash == std::string::npos ? "" : source.substr(0, slash + 1);
  EffectSourceResult result;
  std::string error;
  if (!ReadEffectSource(source.c_str(), text, &ReadStage, &folder, uberFlags, &result, &error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!CompileAll(source.c_str(), result)) return 1;
  if (!WriteWhole(argv[3], WriteEffectFile(result.description)))
    return tool::Fail("cannot write \"%s\"", argv[3]);
  return 0;
}
