/*
 * Sends numbers and text to a File in a chosen byte order and packs small integers into fewer
 * bytes. The order is compared with the machine's once, on construction; after that each 32-bit
 * value is either reversed or passed straight on. The prefix-length encoders work in memory and
 * ignore that setting.
 */
#include "resources/BinaryStreamWriter.h"

#include <bit>
#include <cstring>

#include "core/Array.h"
#include "resources/File.h"

BinaryStreamWriter::BinaryStreamWriter(File* file, ByteOrder order)
    : m_file(file),
      m_swap((order == ByteOrder::kBigEndian) != (std::endian::native == std::endian::big)) {}

bool BinaryStreamWriter::WriteU32(uint32_t value) {
  const uint32_t raw = m_swap ? __builtin_bswap32(value) : value;
  return m_file->Write(&raw, 4) == 4;
}

int32_t BinaryStreamWriter::WriteFloat(float value) {
  return WriteU32(std::bit_cast<uint32_t>(value)) ? 1 : 0;
}

// All twelve go out in one 48-byte write, so the result is the file's own: a short count or a
// negative error.
int32_t BinaryStreamWriter::WriteFloats12(const float (&values)[12]) {
  uint32_t raw[12];
  for (int i = 0; i < 12; ++i) {
    raw[i] = std::bit_cast<uint32_t>(values[i]);
    if (m_swap) raw[i] = __builtin_bswap32(raw[i]);
  }
  return m_file->Write(raw, sizeof raw);
}

int32_t BinaryStreamWriter::WriteString(const char* text) {
  if (!text) return WriteU32(0) ? 0 : File::kError;
  // The terminator counts: "abc" stores 4, and an empty text stores 1, which keeps it distinct
  // from null.
  const uint32_t n = uint32_t(strlen(text)) + 1;
  if (!WriteU32(n)) return File::kError;
  return m_file->Write(text, n);
}

int32_t BinaryStreamWriter::PadTo(uint32_t alignment) {
  int32_t added = 0;
  const uint8_t zero = 0;
  while (uint64_t(m_file->Tell()) & (alignment - 1)) {
    if (m_file->Write(&zero, 1) != 1) break;
    ++added;
  }
  return added;
}

int WriteVarUInt(uint8_t (&out)[kMaxVarUIntBytes], uint32_t value) {
  if (value < 0x80) {
    out[0] = uint8_t(value | 0x80);
    return 1;
  }
  int length;
  uint8_t marker;
  if (value < 0x4000) {
    length = 2;
    marker = 0x40;
  } else if (value < 0x200000) {
    length = 3;
    marker = 0x20;
  } else if (value < 0x10000000) {
    length = 4;
    marker = 0x10;
  } else {
    out[0] = 0x08;
    for (int i = 0; i < 4; ++i) out[1 + i] = uint8_t(value >> (24 - 8 * i));
    return 5;
  }
  // For 300 (0x12C) the length is 2: the bytes are 0x01 0x2C, and the marker turns the first into
  // 0x41.
  for (int i = 0; i < length; ++i) out[i] = uint8_t(value >> (8 * (length - 1 - i)));
  out[0] |= marker;
  return length;
}

void WriteVarUInt(Array<uint8_t>* bytes, uint32_t value) {
  uint8_t encoded[kMaxVarUIntBytes];
  bytes->Append(encoded, uint32_t(WriteVarUInt(encoded, value)));
}
