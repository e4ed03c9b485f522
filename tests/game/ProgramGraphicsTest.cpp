// The program and gfxprobe as a user runs them, headless on the software rasterizer:
// the start-up picture, the capability report, and the way both end on a driver below
// what the device needs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/GameGraphics.h"
#include "support/BuiltPath.h"
#include "support/LogCapture.h"

namespace {

const std::string kTalvek = BuiltPath(TALVEK_PATH);
const std::string kProbe = BuiltPath(GFXPROBE_PATH);

struct ProgramRun {
  int exitCode;
  std::string output;
};

// Runs a command line with the headless drivers and extra environment settings.
ProgramRun RunProgram(const std::string& command, const std::string& environment = "") {
  const std::string line = "cd '" + BuiltPath(TALVEK_DATA_DIR) +
                           "' && SDL_VIDEODRIVER=offscreen "
                           "LIBGL_ALWAYS_SOFTWARE=1 " +
                           environment + " " + command + " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  ProgramRun run{-1, ""};
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// An 8-bit RGB PNG as rows of bytes; empty on anything else.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(uint32_t x, uint32_t y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

uint32_t BigEndian(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

Image ReadPng(const std::string& path) {
  Image image;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return image;
  std::vector<uint8_t> file;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) file.insert(file.end(), chunk, chunk + n);
  fclose(f);
  if (file.size() < 33 || file[24] != 8 || file[25] != 2) return image;
  const uint32_t w = BigEndian(&file[16]), h = BigEndian(&file[20]);
  std::vector<uint8_t> compressed;
  for (size_t pos = 8; pos + 12 <= file.size();) {
    const uint32_t length = BigEndian(&file[pos]);
    if (pos + 12 + length > file.size()) return image;
    if (std::string(reinterpret_cast<char*>(&file[pos + 4]), 4) == "IDAT")
      compressed.insert(compressed.end(), &file[pos + 8], &file[pos + 8] + length);
    pos += 12 + length;
  }
  const size_t stride = size_t(w) * 3;
  std::vector<uint8_t> raw((stride + 1) * h);
  uLongf rawSize = raw.size();
  if (uncompress(raw.data(), &rawSize, compressed.data(), compressed.size()) != Z_OK ||
      rawSize != raw.size())
    return image;
  image.rgb.resize(stride * h);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t filter = raw[y * (stride + 1)];
    const uint8_t* in = &raw[y * (stride + 1) + 1];
    uint8_t* out = &image.rgb[y * stride];
    const uint8_t* up = y ? out - stride : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      const int a = i >= 3 ? out[i - 3] : 0, b = up ? up[i] : 0, c = up && i >= 3 ? up[i - 3] : 0;
      int predictor = 0;
      if (filter == 1) predictor = a;
      if (filter == 2) predictor = b;
      if (filter == 3) predictor = (a + b) / 2;
      if (filter == 4) {
        const int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[i] = uint8_t(in[i] + predictor);
    }
  }
  image.width = w;
  image.height = h;
  return image;
}

TEST(ProgramGraphicsTest, DrawsTheDemoLevelAndWritesTheScreenshot) {
  const std::string shot = BuiltPath("program_screenshot.png");
  remove(shot.c_str());
  const ProgramRun run = RunProgram(
      "'" + kTalvek + "' -fixedframetime 0.0333334 -quitafterframes 60 -screenshot '" + shot + "'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
  // Shutdown gives back every block: script states, devices, graphics, the level.
  EXPECT_EQ(run.output.find("blocks at exit"), std::string::npos) << run.output;
  const Image image = ReadPng(shot);
  ASSERT_EQ(image.width, 1280u);
  ASSERT_EQ(image.height, 720u);
  // Against the picture made on llvmpipe (its 4 x 4 box average): a flipped image,
  // swapped channels, a missing prop, shadow or light all fail here.
  const Image golden =
      ReadPng(BuiltPath(TALVEK_DATA_DIR) + "/../tests/tools/trelen_demo_320x180.png");
  ASSERT_EQ(golden.width * 4, image.width);
  ASSERT_EQ(golden.height * 4, image.height);
  size_t differing = 0;
  for (uint32_t y = 0; y < golden.height; ++y)
    for (uint32_t x = 0; x < golden.width; ++x) {
      int worst = 0;
      for (size_t c = 0; c < 3; ++c) {
        int sum = 0;
        for (uint32_t j = 0; j < 4; ++j)
          for (uint32_t i = 0; i < 4; ++i) sum += image.At(x * 4 + i, y * 4 + j)[c];
        worst = std::max(worst, std::abs((sum + 8) / 16 - golden.At(x, y)[c]));
      }
      differing += worst > 8;
    }
  EXPECT_LE(differing, size_t(golden.width) * golden.height / 200)
      << "more than 0.5% of the pixels differ";
  remove(shot.c_str());
}

// A screenshot that cannot be written fails the run: an automatic run must not
// report success for output that does not exist.
TEST(ProgramGraphicsTest, AScreenshotThatCannotBeWrittenFailsTheRun) {
  const std::string shot = BuiltPath("no_such_folder/shot.png");
  // The front end draws the demo picture; a game started on its own would cover it
  // with whatever frame its start reached, which depends on the machine's speed.
  const ProgramRun run =
      RunProgram("'" + kTalvek + "' -cfg 'autoStartGame = false' -quitafterframes 3 -screenshot '" +
                 shot + "'");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("not written"), std::string::npos) << run.output;
  FILE* f = fopen(shot.c_str(), "rb");
  EXPECT_EQ(f, nullptr);
  if (f) fclose(f);
}

// The demo level's run: its global objects' cache logged as built, then a take-down
// in which the level goes before the scene graph and the device (its meshes once
// outlived the device's buffers) with every block given back, run after run.
TEST(ProgramGraphicsTest, TheDemoLevelsCacheIsLoggedAndItsExitGivesBackEveryBlock) {
  const std::string shot = BuiltPath("program_level_screenshot.png");
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    remove(shot.c_str());
    const ProgramRun r =
        RunProgram("'" + kTalvek + "' -fixedframetime 0.0333334 -quitafterframes 20 -screenshot '" +
                   shot + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("blocks at exit"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("global objects cache built: 41 meshes, 0 foliage in 2 chunks, "),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("no settled frame"), std::string::npos) << r.output;
    EXPECT_EQ(ReadPng(shot).width, 1280u);
  }
  remove(shot.c_str());
}

// -screenshot from the last frame on: the first settled frame, or once both 300
// frames and a minute went by the next one, with a warning naming what still settled.
TEST(ProgramGraphicsTest, TheScreenshotTakesTheFirstSettledFrameOrGivesUpWithAWarning) {
  const uint32_t frames = kScreenshotWaitFrames;
  const double seconds = kScreenshotWaitSeconds;
  const struct {
    bool armed;
    uint32_t waited;
    double waitedSeconds;
    uint32_t caches, instances;
    bool fading, taken, warned;
  } cases[] = {
      {false, 0, 0, 0, 0, false, false, false},  // not asked for (yet)
      {true, 0, 0, 0, 0, false, true, false},    // the last frame itself is settled
      {true, 5, 1, 1, 0, false, false, false},   // a cache still builds
      {true, 5, 1, 0, 2, false, false, false},   // instances wait for or fade in a level
      {true, 5, 1, 0, 0, true, false, false},    // the screen still fades
      {true, frames - 1, seconds, 0, 1, false, false, false},
      // Frames run ahead of a level loading on a slow machine: the wait goes on.
      {true, frames * 4, seconds - 1, 0, 1, false, false, false},
      {true, frames, seconds, 1, 3, false, true, true},
      {true, frames, seconds, 1, 3, true, true, true},
      {true, 42, 1, 0, 0, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.waited);
    GameGraphics graphics;
    graphics.screenshotArmed = c.armed;
    graphics.screenshotWaited = c.waited;
    graphics.screenshotWaitedSeconds = c.waitedSeconds;
    FrameSettling settling;
    settling.cachesBuilding = c.caches;
    settling.instancesSettling = c.instances;
    settling.screenFading = c.fading;
    LogCapture log;
    EXPECT_EQ(ScreenshotTakesFrame(&graphics, settling), c.taken);
    EXPECT_EQ(graphics.screenshotArmed, c.armed && !c.taken);  // taken once
    // Only frames prepared while it waits count towards giving up, not simulation ticks.
    EXPECT_EQ(graphics.screenshotWaited, c.waited + (c.armed && !c.taken ? 1u : 0u));
    EXPECT_EQ(log.Contains("1 caches building, 3 instances waiting"), c.warned);
    EXPECT_EQ(log.Contains("no settled frame"), c.warned);
    EXPECT_EQ(log.Contains("the screen fading"), c.warned && c.fading);
  }
}

TEST(ProgramGraphicsTest, ProbeReportsTheSoftwareRasterizerWithEverything) {
  const ProgramRun run = RunProgram("'" + kProbe + "'");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("llvmpipe"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("missing"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Capability check: passed"), std::string::npos) << run.output;
}

TEST(ProgramGraphicsTest, DriverBelowWhatTheDeviceNeedsEndsBothWithTheReason) {
  struct Case {
    const char* name;
    const char* command;
    const char* environment;
    std::vector<const char*> named;
  } cases[] = {
      {"probe without clip control",
       kProbe.c_str(),
       "MESA_EXTENSION_OVERRIDE=-GL_ARB_clip_control",
       {"GL_ARB_clip_control: missing", "Video Card Below Minimum Spec",
        "Missing:\nGL_ARB_clip_control"}},
      {"program without clip control",
       kTalvek.c_str(),
       "MESA_EXTENSION_OVERRIDE=-GL_ARB_clip_control",
       {"Video Card Below Minimum Spec", "shader model 3.0", "GL_ARB_clip_control"}},
      {"program on OpenGL 3.0",
       kTalvek.c_str(),
       "MESA_GL_VERSION_OVERRIDE=3.0",
       {"Video Card Below Minimum Spec", "OpenGL 3.3 core context"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The probe takes no options; the program closes itself after a few frames.
    const bool probe = c.command == kProbe;
    const ProgramRun run = RunProgram(
        std::string("'") + c.command + (probe ? "'" : "' -quitafterframes 3"), c.environment);
    EXPECT_EQ(run.exitCode, 255) << run.output;
    for (const char* text : c.named)
      EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
  }
}

}  // namespace
