/*
 * Decides in each pass whether a frame is built, turns averaged timings into a bounded wait, and
 * scales volumes by the screen fade. FrameGate and VolumeFade carry state from call to call; the
 * wait budget keeps none.
 */
#include "game/FrameGate.h"

#include <cmath>

bool FrameGate::Decide(bool simulationRunning, bool paused, int64_t worldTick, uint64_t stamp0,
                       uint64_t stamp1) {
  if (killFrame) {
    killFrame = false;
    return false;
  }
  if (!paused && simulationRunning && worldTick >= 0 && killFrameTick == worldTick) return false;
  // Any pass that gets here drops the hold, so a pause at the killed tick ends it for good.
  killFrameTick = -1;
  if (simulationRunning && !paused && stamp0 == lastStamps[0] && stamp1 == lastStamps[1])
    return false;
  lastStamps[0] = stamp0;
  lastStamps[1] = stamp1;
  return true;
}

uint32_t FrameWaitBudgetMs(double stepSeconds, double submitSeconds, double prepareSeconds,
                           double tickSeconds) {
  auto ms = [](double seconds) {
    const double v = seconds * 1000.0;
    // A wild average (NaN, huge) counts as a whole step spent.
    return std::isfinite(v) && v < 1e9 && v > -1e9 ? int64_t(v) : int64_t(1000000000);
  };
  // A step of 0.0333 s with 5, 3 and 10 ms spent gives 33 - 5 - 3 - 10 - 1 = 14.
  const int64_t left =
      ms(stepSeconds) - ms(submitSeconds) - ms(prepareSeconds) - ms(tickSeconds) - 1;
  return left < 1 ? 1u : left > 30 ? 30u : uint32_t(left);
}

VolumeFade::Volumes VolumeFade::Apply(float fade, bool gameActive, Volumes base) {
  if (!gameActive) {
    musicFollowsFade = true;
    fadeSeen = false;
    return base;
  }
  double g = (1.0 - double(fade) - 0.1) / 0.9;
  g = g < 0.0 ? 0.0 : g > 1.0 ? 1.0 : g;
  // A fade of 0.45 makes g 0.5 before this line and about 0.66 after it.
  g = std::pow(g, 0.6);
  Volumes out = base;
  out.voice = float(double(base.voice) * g);
  out.effects = float(double(base.effects) * g);
  if (musicFollowsFade) {
    out.music = float(double(base.music) * g);
  } else if (!fadeSeen) {
    fadeSeen = g < 1.0;
  } else if (g >= 0.99999) {
    musicFollowsFade = true;
    fadeSeen = false;
  }
  return out;
}
