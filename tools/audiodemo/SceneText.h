#pragma once
// The scene text of audiodemo: "frames N", "play F CUE [at X Y Z]" and
// "listener F X Y Z" lines, '#' comments. Read whole before anything plays;
// the first fault names the file and the line.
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
};

struct Scene {
  int frames = 0;
  std::vector<Action> actions;
};

// False and `error` ("FILE:LINE: not a scene line: TEXT") at the first fault.
bool ParseScene(const std::string& text, const char* file, Scene& out, std::string& error);

}  // namespace audio_demo
