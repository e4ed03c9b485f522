/*
 * Turns script text into a list of commands, one line at a time. ParseFollowScript cuts out each
 * line, drops its comment and passes the rest to ParseLine, which picks a command by its first
 * word and lets Numbers read the values of the table-driven ones. A failure travels up as a
 * pointer to a literal message, null meaning success, and the first one ends the parse.
 */
#include "FollowScript.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

struct Verb {
  const char* name;
  FollowCommand::Kind kind;
  int minNumbers, maxNumbers;
};

const Verb kVerbs[] = {
    {"box", FollowCommand::kBox, 6, 6},         {"ramp", FollowCommand::kRamp, 7, 7},
    {"water", FollowCommand::kWater, 1, 1},     {"at", FollowCommand::kAt, 3, 3},
    {"walk", FollowCommand::kWalk, 2, 2},       {"stick", FollowCommand::kStick, 2, 2},
    {"pointer", FollowCommand::kPointer, 2, 2}, {"pop", FollowCommand::kPop, 1, 1},
    {"snap", FollowCommand::kSnap, 0, 0},       {"run", FollowCommand::kRun, 1, 1},
};

// Only "to" has a range, 3 to 4, as its field of view may be left out; count tells later code
// which form was given.
const Verb kHints[] = {
    {"to", FollowCommand::kHintTo, 3, 4},
    {"from", FollowCommand::kHintFrom, 3, 3},
    {"fromto", FollowCommand::kHintFromTo, 6, 6},
    {"camera", FollowCommand::kHintCamera, 6, 6},
    {"secondary", FollowCommand::kHintSecondary, 3, 3},
    {"clear", FollowCommand::kHintClear, 0, 0},
};

// Reads up to 7 finite numbers; the reason on a bad word.
const char* Numbers(std::istringstream& words, const Verb& verb, FollowCommand* c) {
  std::string word;
  while (words >> word) {
    // Checked before the store, so v's 7 slots are enough even for ramp, the longest row with 7
    // numbers.
    if (c->count == verb.maxNumbers) return "too many words";
    char* end = nullptr;
    const float value = strtof(word.c_str(), &end);
    if (*end || end == word.c_str()) return "expected a number";
    // strtof accepts "nan" and "inf" and turns 1e99 into infinity; this line refuses them.
    if (!std::isfinite(value)) return "expected a finite number";
    c->v[c->count++] = value;
  }
  return c->count < verb.minNumbers ? "too few numbers" : nullptr;
}

const char* ParseLine(const std::string& line, FollowCommand* c) {
  std::istringstream words(line);
  std::string verb;
  words >> verb;
  if (verb == "push") {
    c->kind = FollowCommand::kPush;
    std::string priority, extra;
    if (!(words >> c->text >> priority)) return "expected FILE PRIORITY";
    if (words >> extra) return "too many words";
    char* end = nullptr;
    const long p = strtol(priority.c_str(), &end, 10);
    if (*end || p < 0 || p > 21) return "expected a priority 0 to 21";
    c->v[0] = float(p);
    c->count = 1;
    return nullptr;
  }
  if (verb == "state") {
    c->kind = FollowCommand::kState;
    std::string extra;
    if (!(words >> c->text)) return "expected chase or hover";
    if (c->text != "chase" && c->text != "hover") return "expected chase or hover";
    return words >> extra ? "too many words" : nullptr;
  }
  const Verb* table = kVerbs;
  size_t n = sizeof kVerbs / sizeof *kVerbs;
  // A hint's second word replaces the first, so the loop below serves both tables: "hint to 1 2 3"
  // looks up "to" in kHints.
  if (verb == "hint") {
    if (!(words >> verb)) return "expected to, from, fromto, camera, secondary or clear";
    table = kHints;
    n = sizeof kHints / sizeof *kHints;
  }
  for (size_t i = 0; i < n; ++i) {
    if (verb != table[i].name) continue;
    c->kind = table[i].kind;
    if (const char* reason = Numbers(words, table[i], c)) return reason;
    if (c->kind == FollowCommand::kRun && !(c->v[0] >= 0.0f && c->v[0] <= 600.0f))
      return "expected 0 to 600 seconds";
    // Numbers yields floats, so wholeness is checked here: 3.0 passes, 2.5 does not.
    if (c->kind == FollowCommand::kPop &&
        (c->v[0] < 0.0f || c->v[0] > 21.0f || c->v[0] != std::floor(c->v[0])))
      return "expected a priority 0 to 21";
    if (c->kind == FollowCommand::kHintTo && c->count == 4 &&
        !(c->v[3] >= 0.0f && c->v[3] < 180.0f))
      return "expected a field of view 0 to 179";
    return nullptr;
  }
  return table == kHints ? "unknown hint" : "unknown command";
}

}  // namespace

bool ParseFollowScript(const std::string& text, std::vector<FollowCommand>* out, int* badLine,
                       std::string* reason) {
  size_t at = 0;
  int number = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // Blank and comment lines count too, so a reported number matches the line in the file.
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    FollowCommand c;
    c.line = number;
    if (const char* why = ParseLine(line, &c)) {
      *badLine = number;
      *reason = why;
      return false;
    }
    // Commands before a bad line stay in *out when the parse fails.
    out->push_back(c);
  }
  return true;
}
