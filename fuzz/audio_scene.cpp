// Any bytes as an audiodemo scene: nothing is read outside the bytes, and a scene
// that reads holds only frames, cues and finite places it can play.
#include <cmath>
#include <cstdint>
#include <string>

#include "SceneText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  audio_demo::Scene scene;
  std::string error;
  if (!audio_demo::ParseScene(text, "fuzz.scene", scene, error)) {
    if (error.rfind("fuzz.scene", 0) != 0) __builtin_trap();
    return 0;
  }
  if (scene.frames <= 0 || scene.frames > 100000) __builtin_trap();
  for (const audio_demo::Action& a : scene.actions) {
    if (a.frame < 0 || !std::isfinite(a.at.x) || !std::isfinite(a.at.y) || !std::isfinite(a.at.z))
      __builtin_trap();
    // Commands (music, reverb, goto, occlusion) carry no cue; the others their name.
    if (a.listener) continue;
    if (a.command.empty() && (a.cue.empty() || a.cue.size() > 127)) __builtin_trap();
    if (!a.command.empty() && a.command != "occlusion" && (a.name.empty() || a.name.size() > 127))
      __builtin_trap();
  }
  return 0;
}
