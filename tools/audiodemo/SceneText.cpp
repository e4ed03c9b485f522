/*
 * Turns scene text into a list of timed actions, or into one error that names the file and the
 * line. A single pass cuts the text at newlines, and the first word of a line picks the format its
 * remaining words must match. Each line fills a fresh Action, which joins the scene only after a
 * shared check of frame and position. The actions keep the order of the text, not of their frames,
 * so the caller has to pick out those due at a given frame.
 */
#include "SceneText.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace audio_demo {

namespace {

// A line past this is refused rather than quoted whole in the error.
constexpr size_t kMaxLine = 1024;

}  // namespace

// `out` is cleared first. After a false return it may still hold the actions read before the
// fault.
bool ParseScene(const std::string& text, const char* file, Scene& out, std::string& error) {
  out = Scene{};
  size_t start = 0;
  int number = 0;
  char where[64];
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    std::snprintf(where, sizeof where, ":%d: ", number);
    // sscanf below stops at a NUL, so text after one would go unread without a word; such a line
    // is refused instead.
    if (line.size() > kMaxLine || line.find('\0') != std::string::npos) {
      error = std::string(file) + where + "line too long or not text";
      return false;
    }
    if (line.empty() || line[0] == '#') continue;
    char word[32] = {}, cue[128] = {}, at[8] = {};
    Action a;
    int used = 0;
    // A line of blanks alone yields no word and is skipped. `used` counts leading blanks too, so
    // `rest` starts right behind the word.
    if (std::sscanf(line.c_str(), "%31s%n", word, &used) != 1) continue;
    const char* rest = line.c_str() + used;
    bool ok = false;
    if (!std::strcmp(word, "frames")) {
      ok = std::sscanf(rest, "%d", &out.frames) == 1 && out.frames > 0 && out.frames <= 100000;
    } else if (!std::strcmp(word, "listener")) {
      a.listener = true;
      ok = std::sscanf(rest, "%d %f %f %f", &a.frame, &a.at.x, &a.at.y, &a.at.z) == 4;
    } else if (!std::strcmp(word, "play")) {
      // "play 3 Hum" converts 2 fields and "play 3 Hum at 1 0 2" converts 6; "play 3 Hum at 1 0"
      // stops at 5 and is refused.
      const int n =
          std::sscanf(rest, "%d %127s %7s %f %f %f", &a.frame, cue, at, &a.at.x, &a.at.y, &a.at.z);
      a.cue = cue;
      a.positioned = n == 6 && !std::strcmp(at, "at");
      ok = n == 2 || a.positioned;
    } else if (!std::strcmp(word, "music") || !std::strcmp(word, "reverb")) {
      a.command = word;
      // Catches a trailing word: it would raise the count to 3 and fail the line.
      char extra[8] = {};
      ok = std::sscanf(rest, "%d %127s %7s", &a.frame, cue, extra) == 2;
      a.name = cue;
    } else if (!std::strcmp(word, "goto")) {
      a.command = word;
      char force[8] = {};
      const int n = std::sscanf(rest, "%d %127s %7s", &a.frame, cue, force);
      a.name = cue;
      a.force = n == 3 && !std::strcmp(force, "force");
      ok = n == 2 || a.force;
    } else if (!std::strcmp(word, "occlusion")) {
      a.command = word;
      ok = std::sscanf(rest, "%d %f %f %f", &a.frame, &a.values[0], &a.values[1], &a.values[2]) ==
               4 &&
           std::isfinite(a.values[0]) && std::isfinite(a.values[1]) && std::isfinite(a.values[2]);
    }
    // An unknown word arrives here with `ok` still false. %f also accepts "nan" and "inf", hence
    // the finite checks.
    ok = ok && a.frame >= 0 && std::isfinite(a.at.x) && std::isfinite(a.at.y) &&
         std::isfinite(a.at.z);
    if (!ok) {
      error = std::string(file) + where + "not a scene line: " + line;
      return false;
    }
    if (std::strcmp(word, "frames")) out.actions.push_back(a);
  }
  if (out.frames <= 0) {
    error = std::string(file) + ": no \"frames\" line";
    return false;
  }
  return true;
}

}  // namespace audio_demo
