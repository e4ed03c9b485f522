/*
 * Turns a raw command line into tokens, then picks out the configuration statements and the lobby
 * number the game acts on. Splitting comes first, since option matching compares whole tokens and
 * takes the token after an option as its value. Results are appended to arrays the caller owns,
 * and nothing is kept between calls. The help check is separate and reads an argv-style array
 * directly.
 */
#include "game/GameCommandLine.h"

#include <strings.h>

#include <cstring>

#include "core/Log.h"

// Appends to `tokens` without clearing it; a null line adds nothing. A quote groups text only at
// the start of a token: `a"b c"` splits into `a"b` and `c"`, while `""` gives one empty token.
void SplitCommandLine(const char* line, Array<String>* tokens) {
  const char* p = line ? line : "";
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return;
    const char* start = p;
    if (*p == '"') {
      // Inside quotes a backslash keeps the quote or backslash after it.
      String token;
      for (++p; *p && *p != '"'; ++p) {
        // Other backslashes stay as they are, so `"C:\dir"` keeps its backslash while `"a\"b"`
        // becomes `a"b`.
        if (*p == '\\' && (p[1] == '"' || p[1] == '\\')) ++p;
        token.Append(p, 1);
      }
      tokens->Add(token);
      // An unclosed quote ends at the terminator, which must not be stepped over.
      if (*p) ++p;
      continue;
    }
    while (*p && *p != ' ' && *p != '\t') ++p;
    tokens->Add(String(start, int(p - start)));
  }
}

namespace {

// Leading blanks skipped, digits up to the first other character; a number past
// 64 bits keeps its last whole value rather than wrapping.
bool ReadLobby(const char* text, uint64_t* out) {
  while (*text == ' ' || *text == '\t') ++text;
  uint64_t value = 0;
  bool any = false;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const uint64_t digit = uint64_t(*text - '0');
    // Tests before multiplying: 1844674407370955161 still takes a 5 (UINT64_MAX), but a 6 stops
    // the loop.
    if (value > (UINT64_MAX - digit) / 10) break;
    value = value * 10 + digit;
    any = true;
  }
  *out = value;
  return any;
}

}  // namespace

// With several lobby options the last one decides, and an unreadable one resets the number to 0.
void ParseGameOptions(const Array<String>& tokens, Array<String>* statements, uint64_t* lobby) {
  *lobby = 0;
  for (uint32_t i = 0; i < tokens.Count(); ++i) {
    const char* t = tokens[i].CStr();
    const bool cfg = strcmp(t, "-cfg") == 0;
    if (!cfg && strcmp(t, "+connect_lobby") != 0) continue;
    if (i + 1 >= tokens.Count()) continue;  // nothing follows: ignored
    // The value is consumed whatever it looks like: `-cfg -cfg x` stores `-cfg` and skips `x`.
    const String& value = tokens[++i];
    if (cfg) {
      statements->Add(value);
    } else if (!ReadLobby(value.CStr(), lobby)) {
      LOG_WARN(kLogCh_Net, "\"+connect_lobby %s\": not a lobby number; joining none", value.CStr());
    }
  }
}

// Starts past the program name and also matches words that are another option's value.
bool WantsUsage(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcasecmp(a, "--help") == 0 || strcasecmp(a, "-help") == 0 || strcasecmp(a, "-h") == 0 ||
        strcmp(a, "-?") == 0)
      return true;
  }
  return false;
}

const char* ProgramUsage() {
  return "usage: talvek [options]   (run from a folder with a KQCONFIG above it, e.g. data/)\n"
         "Options are case-blind; anything else is skipped.\n"
         "  -width N            client width of the window (1 to 16384; default 1280)\n"
         "  -height N           client height of the window (1 to 16384; default 720)\n"
         "  -fullscreen         ask the graphics device for full screen\n"
         "  -syncframerate      wait for the display's refresh\n"
         "  -quitafterframes N  close the window after N frames (automatic runs)\n"
         "  -screenshot FILE    write the last frame's back buffer to FILE as PNG\n"
         "  -fixedframetime S   every pass advances the frame clock S seconds (0 < S <= 1)\n"
         "  -script FILE        run FILE in the game's script state after boot.lua and call its\n"
         "                      OnFrame(frame) at the end of every pass\n"
         "  -cfg TEXT           configuration run after User.cfg (repeatable, in order)\n"
         "  -virtualpad FILE    play a timeline of pad and key changes frame by frame\n"
         "  -feature N:V        set feature switch N (0 to 119) to V (0 to 255)\n"
         "  -debugcamera        draw through the free-flying debug camera\n"
         "  -camtrace           log the view camera every pass\n"
         "  +connect_lobby ID   join the lobby of that number\n"
         "  --help              print this and exit\n";
}
