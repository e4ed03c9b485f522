// Number parsing, UTF-8 decoding and splitting of arbitrary text: no crash, no
// overrun, and decimal floats agree with the C library.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/String.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  const char* s = text.data();

  const char* end = nullptr;
  const float value = StrToFloat(s, &end);
  if (end < s || end > s + strlen(s)) abort();
  // The C library also reads hex, infinities and NaNs, which the engine's text does not use.
  if (!strpbrk(s, "xXiInN")) {
    char* theirs;
    const float expect = strtof(s, &theirs);
    if (theirs != end || !(value == expect || (value != value && expect != expect))) abort();
  }
  StrToUInt64(s, &end);

  WString w;
  w.FromUtf8(reinterpret_cast<const char*>(data), int(size));
  String back;
  w.ToString(back);

  Array<String> parts;
  Split(parts, s, ',');
  SplitAny(parts, s, " ;=", 3);
  SplitCommandLine(parts, s);

  char buffer[32];
  StrCopyTruncate(s, buffer, sizeof buffer);
  StrReplaceAll(buffer, sizeof buffer, "a", "bab");
  return 0;
}
