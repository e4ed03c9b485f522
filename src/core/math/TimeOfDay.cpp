/*
 * Parses and normalises clock times. Parse splits the text, ParseField reads each field or leaves
 * 0 on failure, and FromSeconds does all the wrapping, so out is filled even when errors are
 * counted.
 */
#include "core/math/TimeOfDay.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/String.h"

namespace {

constexpr int64_t kMinutesPerDay = 24 * 60;

int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// An integer field must start with a digit because strtoull would accept a minus sign and wrap the
// value to a huge one.
bool ParseField(const String& field, bool isFloat, double& out) {
  out = 0;
  const char* text = field.CStr();
  while (*text == ' ' || *text == '\t') ++text;
  if (*text == 0) return true;  // an empty field is 0
  char* end = nullptr;
  errno = 0;
  if (isFloat) {
    const char* parsed = text;
    out = StrToFloat(text, &parsed);
    end = const_cast<char*>(parsed);
  } else {
    // Always decimal: a leading 0 is no octal prefix.
    if (*text < '0' || *text > '9') return false;
    out = double(std::strtoull(text, &end, 10));
    // Parse narrows the value to uint32_t, so anything larger has to fail through the ERANGE test
    // below.
    if (out > 4294967295.0) errno = ERANGE;
  }
  while (end && (*end == ' ' || *end == '\t')) ++end;
  if (errno == ERANGE || end == text || (end && *end) || !std::isfinite(out)) {
    out = 0;
    return false;
  }
  return true;
}

}  // namespace

void TimeOfDay::FromSeconds(uint32_t baseMinutes, uint32_t baseHours, TimeOfDay& out,
                            float seconds) {
  const double s = std::isfinite(seconds) ? seconds : 0.0;
  double rest = std::fmod(s, 60.0);
  double wholeMinutes = (s - rest) / 60.0;
  // For -30 seconds from 0:00, rest goes from -30 to 30 and wholeMinutes from 0 to -1, which wraps
  // to minute 1439: 23:59:30.
  if (rest < 0) {  // borrow a minute so the seconds stay in [0, 60)
    rest += 60.0;
    wholeMinutes -= 1;
  }
  // Only the minutes within a day matter, which keeps huge inputs in range.
  const int64_t dayMinutes = int64_t(std::fmod(wholeMinutes, double(kMinutesPerDay)));
  const int64_t total = int64_t(baseMinutes) + FloorMod(int64_t(baseHours), 24) * 60 + dayMinutes;
  const int64_t wrapped = FloorMod(total, kMinutesPerDay);
  out.hours = uint32_t(wrapped / 60);
  out.minutes = uint32_t(wrapped % 60);
  out.seconds = float(rest);
  if (out.seconds >= 60.0f) out.seconds = 0;  // rest just below 60 rounded up as a float
}

int TimeOfDay::Parse(const char* text, TimeOfDay& out) {
  Array<String> fields;
  Split(fields, text ? text : "", ':');
  double values[3] = {0, 0, 0};
  // Surplus fields add one error however many there are, and their text is ignored.
  int errors = fields.Count() > 3 ? 1 : 0;
  for (uint32_t i = 0; i < fields.Count() && i < 3; ++i)
    if (!ParseField(fields[i], i == 2, values[i])) ++errors;
  FromSeconds(uint32_t(values[1]), uint32_t(values[0]), out, float(values[2]));
  return errors;
}
