#include "game/GameCommandLine.h"

#include <cstring>

#include "core/Log.h"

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
        if (*p == '\\' && (p[1] == '"' || p[1] == '\\')) ++p;
        token.Append(p, 1);
      }
      tokens->Add(token);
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
    if (value > (UINT64_MAX - digit) / 10) break;
    value = value * 10 + digit;
    any = true;
  }
  *out = value;
  return any;
}

}  // namespace

void ParseGameOptions(const Array<String>& tokens, Array<String>* statements, uint64_t* lobby) {
  *lobby = 0;
  for (uint32_t i = 0; i < tokens.Count(); ++i) {
    const char* t = tokens[i].CStr();
    const bool cfg = strcmp(t, "-cfg") == 0;
    if (!cfg && strcmp(t, "+connect_lobby") != 0) continue;
    if (i + 1 >= tokens.Count()) continue;  // nothing follows: ignored
    const String& value = tokens[++i];
    if (cfg) {
      statements->Add(value);
    } else if (!ReadLobby(value.CStr(), lobby)) {
      LOG_WARN(kLogCh_Net, "\"+connect_lobby %s\": not a lobby number; joining none", value.CStr());
    }
  }
}
