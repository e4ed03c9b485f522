/*
 * Parses the integer pairs behind tile keys and ranges, and orders table keys by their text so
 * that written tables come out the same each time.
 */
#include "world/level/LevelTables.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace level_tables {

void ReadIntPair(InputDataStream& stream, int& a, int& b) {
  a = b = 0;
  if (stream.ExpectToken(kToken_OpenAngle, true)) {
    if (!stream.ReadInt32(a)) a = 0;
    if (!stream.ReadInt32(b)) b = 0;
    stream.ExpectToken(kToken_CloseAngle);
    return;
  }
  // Bare, the first number is a word of its own: a typed read would look for the
  // enclosing object's separator and skip past the comma.
  String word;
  stream.ReadTokenString(word);
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old error would reject a good number.
  // The range test matters where long is 64 bits wide; *end rejects a word such as "12x".
  errno = 0;
  const long value = strtol(word.CStr(), &end, 10);
  if (!word.Length() || *end || errno || value < INT32_MIN || value > INT32_MAX)
    stream.ReportError(String::Formatted("Invalid integer value '%s'", word.CStr()));
  else a = int(value);
  stream.ExpectToken(kToken_Comma, true);
  if (!stream.ReadInt32(b)) b = 0;
}

// Compares text, not numbers: "<10,0>" sorts before "<2,0>" because '1' precedes '2'.
bool KeyLess(const Pair<int>& a, const Pair<int>& b) {
  char ta[32], tb[32];
  KeyForm<Pair<int>>::Text(a, ta);
  KeyForm<Pair<int>>::Text(b, tb);
  return StrICmp(ta, tb) < 0;
}

bool KeyLess(const Name& a, const Name& b) {
  return StrICmp(KeyForm<Name>::Text(a), KeyForm<Name>::Text(b)) < 0;
}

void SortKeys(SortedKey* keys, uint32_t count) {
  std::sort(keys, keys + count, [](const SortedKey& a, const SortedKey& b) {
    // Null text means the key's own buffer; a stored pointer to it would go stale when the sort
    // moves keys.
    const char* ta = a.text ? a.text : a.own;
    const char* tb = b.text ? b.text : b.own;
    const int blind = StrICmp(ta, tb);
    return blind != 0 ? blind < 0 : strcmp(ta, tb) < 0;
  });
}

}  // namespace level_tables
