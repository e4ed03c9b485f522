// Any text as another player's "session_info" lobby data: refused past its
// bounds, otherwise read attribute by attribute (unknown ones skipped) and
// trimmed. Whatever was read writes a text that reads again. Must stay inside
// its buffers, never end the program and leak nothing.
#include <cstdint>
#include <cstdlib>

#include "net/NetSessionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2 * kNetSessionInfoMaxText) return 0;
  NetSessionInfo info;
  info.ReadTextChecked(reinterpret_cast<const char*>(data), uint32_t(size));
  String text;
  info.ToText(text);
  NetSessionInfo again;
  // What this side writes is within every bound when the name and tables are.
  if (text.Length() <= kNetSessionInfoMaxText && !again.ReadTextChecked(text.CStr(), text.Length()))
    abort();
  return 0;
}
