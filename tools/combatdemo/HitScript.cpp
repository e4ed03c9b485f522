/*
 * Turns the script text into a list of commands in one pass, without running them. Each line is
 * measured, stripped of its # comment, split on blanks and then handled by its first word, with
 * Reader converting values and writing the error text. A set of declared unit names is carried
 * from line to line, so a unit line must stand above the lines that use it. The pass stops at the
 * first fault; out then still holds the commands read before it, so callers must go by the return
 * value.
 */
#include "HitScript.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

#include "combat/CombatEnums.h"
#include "reflect/EnumRegistry.h"

namespace combat_demo {

namespace {

struct Reader {
  const char* file;
  int line;
  std::string& error;
  // Returns false so a caller can report and leave in one statement. The error string belongs to
  // the caller of ParseHitScript, and a later Fail replaces the text of an earlier one.
  bool Fail(const char* what, const std::string& value) {
    std::ostringstream s;
    s << file << ":" << line << ": " << what << " '" << value << "'";
    error = s.str();
    return false;
  }
  // errno is cleared first because strtod sets it on a range error but leaves it alone on success.
  // The 3.4e38 limit keeps the cast to float in range: 1e39 is a valid double but is refused.
  bool Number(const std::string& text, float& out) {
    if (text.empty()) return Fail("bad number", text);
    char* end = nullptr;
    errno = 0;
    const double v = strtod(text.c_str(), &end);
    if (*end || errno || !std::isfinite(v) || std::fabs(v) > 3.4e38)
      return Fail("bad number", text);
    out = float(v);
    return true;
  }
  bool Count(const std::string& text, int& out) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || v < 0 || v > 100000) return Fail("bad count", text);
    out = int(v);
    return true;
  }
  // The registered name is tried first, then plain digits. Fewer than four digits keeps atoi from
  // overflowing, and leading zeros pass, so "007" reads as 7.
  bool Type(const std::string& text, int& out) {
    if (EnumRegistry::TryValueOf(EnumRegistry::KeyOf<DamageTypes>(), text.c_str(), &out))
      return true;
    int v = 0;
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
        text.size() < 4) {
      v = atoi(text.c_str());
      if (IsDamageType(v)) {
        out = v;
        return true;
      }
    }
    return Fail("unknown damage type", text);
  }
};

}  // namespace

bool ParseHitScript(const std::string& text, const char* file, std::vector<Command>& out,
                    std::string& error) {
  out.clear();
  if (!text.empty() && text.back() != '\n') {
    int lines = 1;
    for (char c : text) lines += c == '\n';
    std::ostringstream s;
    s << file << ":" << lines << ": the last line is cut (no line end) '"
      << text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1, 40) << "'";
    error = s.str();
    return false;
  }
  std::set<std::string> units;
  size_t at = 0;
  int number = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    Reader r{file, number, error};
    // Measured before the comment is cut, so comment text counts towards the limit.
    if (line.size() > kMaxLine) return r.Fail("line longer than 4096 bytes", line.substr(0, 40));
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    Command c;
    c.line = number;
    const std::string& verb = w[0];
    // The count includes the verb: a unit line needs 6 words, which are the verb, name, prototype
    // and three coordinates.
    auto need = [&](size_t n) {
      return w.size() >= n ? true : r.Fail("missing values after", verb);
    };
    auto known = [&](const std::string& unit) {
      return units.count(unit) ? true : r.Fail("unknown unit", unit);
    };
    if (verb == "unit") {
      if (!need(6)) return false;
      c.verb = Command::kUnit;
      c.name = w[1];
      c.proto = w[2];
      if (!r.Number(w[3], c.x) || !r.Number(w[4], c.y) || !r.Number(w[5], c.z)) return false;
      for (size_t i = 6; i < w.size(); ++i) {
        if (w[i] == "yaw" && i + 1 < w.size()) {
          if (!r.Number(w[++i], c.yaw)) return false;
        } else if (w[i] == "team" && i + 1 < w.size()) {
          // This message replaces the one Count may have just written.
          if (!r.Count(w[++i], c.team) || c.team > 12) return r.Fail("bad team", w[i]);
        } else if (w[i] == "player") {
          c.player = true;
        } else {
          return r.Fail("unknown word", w[i]);
        }
      }
      units.insert(c.name);
    } else if (verb == "set") {
      if (!need(4) || !known(w[1])) return false;
      c.verb = Command::kSet;
      c.name = w[1];
      c.proto = w[2];
      c.value = w[3];
      // The words are joined again with single spaces, so a value typed with wider gaps comes out
      // with one blank between words.
      for (size_t i = 4; i < w.size(); ++i) c.value += " " + w[i];
    } else if (verb == "resist") {
      if (!need(3) || !known(w[1]) || !r.Number(w[2], c.number)) return false;
      c.verb = Command::kResist;
      c.name = w[1];
    } else if (verb == "step") {
      if (!need(2) || !r.Count(w[1], c.steps)) return false;
      c.verb = Command::kStep;
    } else if (verb == "case") {
      if (!need(2)) return false;
      c.verb = Command::kCase;
      c.name = w[1];
    } else if (verb == "show") {
      if (!need(2) || !known(w[1])) return false;
      c.verb = Command::kShow;
      c.name = w[1];
    } else if (verb == "hit") {
      if (!need(2) || !known(w[1])) return false;
      c.verb = Command::kHit;
      c.name = w[1];
      bool typed = false, damaged = false;
      for (size_t i = 2; i < w.size(); ++i) {
        const std::string& key = w[i];
        if (i + 1 >= w.size()) return r.Fail("missing value after", key);
        if (key == "by") {
          if (!known(w[++i])) return false;
          c.by = w[i];
        } else if (key == "type") {
          if (!r.Type(w[++i], c.type)) return false;
          typed = true;
        } else if (key == "damage") {
          if (!r.Number(w[++i], c.damage)) return false;
          damaged = true;
        } else if (key == "impulse") {
          // i stands on the keyword, so with impulse as word 2 the numbers are words 3 to 5 and
          // the line needs at least six words.
          if (i + 3 >= w.size()) return r.Fail("missing values after", key);
          for (float& v : c.impulse)
            if (!r.Number(w[++i], v)) return false;
        } else if (key == "time") {
          if (!r.Number(w[++i], c.time)) return false;
        } else if (key == "distance") {
          if (!r.Number(w[++i], c.distance)) return false;
        } else {
          return r.Fail("unknown word", key);
        }
      }
      // Tracked by flags because 0 is an accepted type and an accepted damage, so the defaults in
      // Command can't show that a word was left out.
      if (!typed) return r.Fail("hit without a type", line);
      if (!damaged) return r.Fail("hit without a damage", line);
    } else {
      return r.Fail("unknown verb", verb);
    }
    out.push_back(c);
  }
  return true;
}

}  // namespace combat_demo
