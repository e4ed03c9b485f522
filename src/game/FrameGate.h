#pragma once
// When the application builds a frame, how long it waits for the render thread,
// and how the screen fade turns down the game's volumes. Main thread.
#include <cstdint>

// The frame decision's memory from pass to pass.
struct FrameGate {
  bool killFrame = false;
  int64_t killFrameTick = -1;
  uint64_t lastStamps[2] = {0, 0};

  // Skips the next frame decision, and every one after it while the running
  // world stays at `worldTick` (-1: no world runs, only the next one).
  void KillCurrentFrame(int64_t worldTick) {
    killFrame = true;
    killFrameTick = worldTick;
  }
  // Whether a frame is built now: never right after a kill, nor while the world
  // stands at the killed tick; while the simulation runs unpaused, only when a
  // render stamp moved. `worldTick` is -1 while no world runs.
  bool Decide(bool simulationRunning, bool paused, int64_t worldTick, uint64_t stamp0,
              uint64_t stamp1);
};

// The milliseconds the main thread may wait for the render thread: what is left
// of the step after the averaged submission, preparation and tick times, less 1,
// each in whole milliseconds, within 1 to 30.
uint32_t FrameWaitBudgetMs(double stepSeconds, double submitSeconds, double prepareSeconds,
                           double tickSeconds);

// k * previous + (1 - k) * sample.
inline double SmoothTime(double k, double previous, double sample) {
  return k * previous + (1.0 - k) * sample;
}

// The game's volumes under the screen fade.
struct VolumeFade {
  bool musicFollowsFade = true;
  bool fadeSeen = false;

  struct Volumes {
    float voice, effects, music;
  };
  // g = clamp((1 - fade - 0.1) / 0.9, 0, 1)^0.6 turns voice and effects down
  // while a game is active, music too while it follows the fade. Music that was
  // let go follows again after a fade has been seen and g is back at 0.99999.
  Volumes Apply(float fade, bool gameActive, Volumes base);
  // The script's switch: false lets music play at full volume through fades.
  void EnableMusicFade(bool enable) { musicFollowsFade = enable; }
};
