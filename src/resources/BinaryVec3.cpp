/*
 * Moves a vec3 through a binary stream one component at a time.
 */
#include "resources/BinaryVec3.h"

bool WriteVec3(BinaryStreamWriter& stream, vec3 value) {
  int32_t written = 0;
  for (int i = 0; i < 3; ++i) written += stream.WriteFloat(value[i]);
  return written == 3;
}

bool ReadVec3(BinaryStreamReader& stream, vec3& value) {
  bool whole = true;
  // After the first failure the remaining components become 0 without touching the stream.
  for (int i = 0; i < 3; ++i) {
    if (whole && stream.ReadFloat(&value[i]) == 1) continue;
    whole = false;
    value[i] = 0;
  }
  return whole;
}
