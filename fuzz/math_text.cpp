// Math values and times of day read from arbitrary text: no crash, every output a
// defined value, a time of day always on the clock.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/math/TimeOfDay.h"
#include "reflect/MathText.h"
#include "reflect/TextInputDataStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');

  TimeOfDay t;
  TimeOfDay::Parse(text.data(), t);
  if (t.hours >= 24 || t.minutes >= 60 || !(t.seconds >= 0 && t.seconds < 60)) abort();

  TextInputDataStream in(text.data(), uint32_t(size));
  Box3 box;
  Capsule capsule;
  OrientedBox3 oriented;
  Range<float> range;
  ReadText(in, box);
  ReadText(in, capsule);
  ReadText(in, oriented);
  ReadText(in, range);
  ReadText(in, t);
  if (t.hours >= 24 || t.minutes >= 60) abort();
  return 0;
}
