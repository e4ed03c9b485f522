#pragma once
// Writes 32-bit values, floats, length-prefixed strings and alignment padding to a
// File in either byte order, and encodes prefix-length unsigned integers.
// One thread at a time, like the file it writes.
#include <cstdint>

#include "resources/BinaryStreamReader.h"

class File;

class BinaryStreamWriter {
 public:
  BinaryStreamWriter(File* file, ByteOrder order);

  // True when 4 bytes were written.
  bool WriteU32(uint32_t value);
  // Whole 4-byte units written (1 or 0).
  int32_t WriteFloat(float value);
  // Twelve floats in memory order; 48 when all were written.
  int32_t WriteFloats12(const float (&values)[12]);
  // Length with the terminator, then the text and its zero; a null text writes
  // only the length 0. Returns the bytes of text written.
  int32_t WriteString(const char* text);
  // Zero bytes until the position is a multiple of `alignment` (a power of two);
  // returns how many were added.
  int32_t PadTo(uint32_t alignment);

  File* GetFile() const { return m_file; }
  // True when multi-byte values are reversed as they are written.
  bool SwapsBytes() const { return m_swap; }

 private:
  File* m_file;
  bool m_swap;
};

// Longest prefix-length encoding.
constexpr int kMaxVarUIntBytes = 5;
// Writes the prefix-length form of `value` (1 to 5 bytes, most significant first)
// to `out` and returns its length.
int WriteVarUInt(uint8_t (&out)[kMaxVarUIntBytes], uint32_t value);
// Appends the prefix-length form of `value` to `bytes`.
void WriteVarUInt(Array<uint8_t>* bytes, uint32_t value);
