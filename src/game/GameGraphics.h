#pragma once
// The game's graphics: the manager, the scene graph whose render thread draws and
// presents, the demo props with debug text as each frame's picture until the render
// passes exist, and the optional screenshot of the last frame. Main thread, except where
// a function says the render thread.
#include <atomic>

#include "scene/RenderDemo.h"

class CoCamera;
class GraphicsManager;
class KQApp;
class SceneFrame;
class SceneGraph;

struct GameGraphics {
  GraphicsManager* manager = nullptr;
  SceneGraph* scene = nullptr;
  RenderDemo picture;
  // The view when no player camera exists.
  CoCamera* defaultCamera = nullptr;
  char screenshotPath[512] = "";
  // Set by the main thread for the last frame; the render thread writes the file
  // just before presenting it.
  std::atomic<bool> screenshotDue{false};
  // The settled frame the screenshot takes: it becomes due when the render thread
  // takes that frame.
  std::atomic<const SceneFrame*> screenshotFrame{nullptr};
  std::atomic<bool> screenshotWritten{false};
  std::atomic<bool> screenshotTried{false};  // written or failed
  bool screenshotFailed = false;             // asked for and not written: the run fails
  // Armed at the last frame: the first settled frame from then on is taken (no
  // cache building, no instance waiting for or fading in a level); once both
  // kScreenshotWaitFrames and kScreenshotWaitSeconds went by, the next one with a
  // warning. Main thread.
  bool screenshotArmed = false;
  uint32_t screenshotWaited = 0;         // frames prepared since the last one
  double screenshotArmedAt = 0.0;        // platform seconds at the last frame
  double screenshotWaitedSeconds = 0.0;  // since then, as of this frame
  // When a frame was last prepared for it (seconds): a loaded machine draws far
  // fewer frames than the simulation ticks, so only a long stall with no frame at
  // all gives up without one.
  double screenshotLastFrameAt = 0.0;
  // Frames (from 1) since the chosen frame went to be drawn; 0 when none waits.
  uint32_t screenshotClosing = 0;
};

inline constexpr uint32_t kScreenshotWaitFrames = 300;
// Levels load at the speed of the disk and the machine, not of the frames: a slow or
// loaded machine prepares many frames before the level is in.
inline constexpr double kScreenshotWaitSeconds = 60.0;
inline constexpr double kScreenshotStallSeconds = 60.0;

// Whether a frame is settled: what the screenshot waits for.
struct FrameSettling {
  uint32_t cachesBuilding = 0;
  uint32_t instancesSettling = 0;
  // A screen fade between its ends: the game's start fades in over real frames, so a
  // picture taken during it depends on when the start came.
  bool screenFading = false;
  bool Settled() const { return cachesBuilding == 0 && instancesSettling == 0 && !screenFading; }
};
// True when the armed screenshot takes this frame: settled, or the wait is over
// (then one warning naming what was still settling). Disarms it when taken.
bool ScreenshotTakesFrame(GameGraphics* graphics, const FrameSettling& settling);

// The game closes its uber shaders without the performance branches.
inline constexpr uint32_t kGraphicsOptimizedShaders = 0x10;

// The device for the application's window; false when it cannot be made.
bool CreateGraphicsDevice(KQApp* app, uint32_t displayFlags, GameGraphics* graphics);
// The scene graph after the device, drawing the start-up picture; false when it
// cannot be made.
bool CreateSceneGraph(GameGraphics* graphics);
// Takes the last frame, stops the render thread, writes a screenshot still owed,
// then frees the scene graph, the picture and the device. Nothing when none.
// Takes the last frame (so it is drawn), then stops the render thread; nothing when
// none runs. The device is the calling thread's again.
void StopRendering(GameGraphics* graphics);
void DestroyGraphics(GameGraphics* graphics);
// The graphics driver keeps blocks of its own once it has drawn; its probe draws
// before the program counts its blocks.
void WarmUpGraphicsDriver();
