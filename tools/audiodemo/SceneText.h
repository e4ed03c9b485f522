#pragma once
// The scene text of audiodemo: "frames N", "play F CUE [at X Y Z]",
// "listener F X Y Z", "music F SET" (a set file beside the scene, or a set
// under the data folder by resource name), "goto F STATE [force]",
// "occlusion F START END MAX" and "reverb F PRESET|off" lines, '#' comments. Read whole before
// anything plays; the first fault names the file and the line.
#include <string>
#include <vector>

#include "core/math/Vec.h"

namespace audio_demo {

struct Action {
  int frame = 0;
  bool listener = false;
  std::string cue;
  bool positioned = false;
  vec3 at{0.f, 0.f, 0.f};
  // "music", "goto", "occlusion" or "reverb"; empty for the others.
  std::string command;
  std::string name;  // the set, state or preset
  bool force = false;
  float values[3] = {0.f, 0.f, 0.f};
};

struct Scene {
  int frames = 0;
  std::vector<Action> actions;
};

// False and `error` ("FILE:LINE: not a scene line: TEXT") at the first fault.
bool ParseScene(const std::string& text, const char* file, Scene& out, std::string& error);

}  // namespace audio_demo
