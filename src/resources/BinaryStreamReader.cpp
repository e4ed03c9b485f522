/*
 * Reads 32-bit values, strings and byte blocks from a File, swapping the 32-bit values when the
 * stored order differs from the machine's. Strings and blocks start with a length read through
 * ReadU32, so calls must follow the stored order. The fixed-size reads answer 1 or 0, the sized
 * ones a byte count or a File error code. ReadVarUInt stands apart: it decodes from a memory range
 * and touches no file.
 */
#include "resources/BinaryStreamReader.h"

#include <bit>
#include <cstring>

#include "core/Array.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "resources/File.h"

namespace {

bool NeedsSwap(ByteOrder order) {
  // Big-endian data on a little-endian machine gives true != false, so it swaps; matching orders
  // compare equal and do not.
  return (order == ByteOrder::kBigEndian) != (std::endian::native == std::endian::big);
}

}  // namespace

BinaryStreamReader::BinaryStreamReader(File* file, ByteOrder order)
    : m_file(file), m_swap(NeedsSwap(order)) {}

int32_t BinaryStreamReader::ReadU32(uint32_t* value) {
  uint32_t raw;
  if (m_file->Read(&raw, 4) != 4) return 0;
  *value = m_swap ? __builtin_bswap32(raw) : raw;
  return 1;
}

int32_t BinaryStreamReader::ReadFloat(float* value) {
  uint32_t bits;
  // Swapped as an integer first, so a byte-reversed pattern is never handled as a float.
  if (!ReadU32(&bits)) return 0;
  *value = std::bit_cast<float>(bits);
  return 1;
}

int32_t BinaryStreamReader::ExpectU32(uint32_t expected) {
  uint32_t value;
  // A short read and a wrong value both give 0; after a mismatch the four bytes stay consumed.
  return ReadU32(&value) && value == expected ? 1 : 0;
}

int32_t BinaryStreamReader::ReadString(uint32_t bufferSize, char* buffer) {
  if (bufferSize == 0) return File::kError;
  // Set early so that later error returns leave a valid empty string.
  buffer[0] = 0;
  uint32_t n;
  if (!ReadU32(&n)) {
    LOG_ERROR(kLogCh_Rsrc, "String length missing in \"%s\"",
              m_file->GetName() ? m_file->GetName() : "");
    return File::kError;
  }
  if (n == 0) return 0;
  // The result could not tell such a length from a read error.
  if (n > 0x7FFFFFFFu) {
    LOG_ERROR(kLogCh_Rsrc, "String length %u is corrupt in \"%s\"", n,
              m_file->GetName() ? m_file->GetName() : "");
    return File::kErrorFileCorrupt;
  }
  // With n = 10 and bufferSize = 8, 8 bytes are read, the last is overwritten by the zero, 2 are
  // skipped and 10 is returned. A result above bufferSize therefore means the text was cut.
  const uint32_t kept = n < bufferSize ? n : bufferSize;
  const int32_t r = m_file->Read(buffer, kept);
  if (r != int32_t(kept)) {
    buffer[0] = 0;
    if (r >= 0) {
      LOG_ERROR(kLogCh_Rsrc, "String of %u bytes cut short in \"%s\"", n,
                m_file->GetName() ? m_file->GetName() : "");
      return File::kError;
    }
    return r;
  }
  // Terminated even when the stored text lacks its zero.
  buffer[kept < bufferSize ? kept : bufferSize - 1] = 0;
  if (n > bufferSize) m_file->Seek(int64_t(n) - bufferSize, File::kSeek_Current);
  return int32_t(n);
}

int32_t BinaryStreamReader::ReadBlock(uint8_t** block) {
  *block = nullptr;
  uint32_t n;
  if (!ReadU32(&n)) return File::kError;
  if (n == 0) return 0;
  // Checked before allocating, so a corrupt length does not ask for a huge block when the file
  // size is known.
  if (!LengthFits(n)) return File::kError;
  auto* data = static_cast<uint8_t*>(MemoryManager::Instance().Alloc(n, 16, kMem_String));
  if (!data) {
    LOG_ERROR(kLogCh_Rsrc, "No memory for a block of %u bytes", n);
    return File::kError;
  }
  // The caller receives the block even if this read fails or falls short, and has to free it.
  const int32_t r = m_file->Read(data, n);
  *block = data;
  return r;
}

int32_t BinaryStreamReader::ReadByteArray(Array<uint8_t>* bytes) {
  bytes->Clear();
  uint32_t n;
  if (!ReadU32(&n)) return File::kError;
  if (n == 0) return 0;
  if (n > Array<uint8_t>::kMaxCount) {
    LOG_ERROR(kLogCh_Rsrc, "Byte array of %u bytes is too long", n);
    return File::kError;
  }
  if (!LengthFits(n)) return File::kError;
  bytes->Resize(n);
  const int32_t r = m_file->Read(bytes->Data(), n);
  // Unlike ReadBlock, a partial read leaves nothing behind.
  if (r != int32_t(n)) bytes->Clear();
  return r;
}

bool BinaryStreamReader::LengthFits(uint32_t n) {
  const int64_t size = m_file->GetSize();
  // A size of zero or less counts as unknown and passes. With size 100 and position 40, 60 bytes
  // fit and 61 do not.
  if (size <= 0 || int64_t(n) <= size - m_file->Tell()) return true;
  LOG_ERROR(kLogCh_Rsrc, "Block of %u bytes at byte %lld runs past the end of \"%s\" (%lld bytes)",
            n, (long long)m_file->Tell(), m_file->GetName() ? m_file->GetName() : "",
            (long long)size);
  return false;
}

// The leading bits of the first byte give the length, its remaining bits the top of the value:
// 0x41 0x02 is two bytes, 1 then 2, giving 258.
bool ReadVarUInt(const uint8_t*& p, const uint8_t* end, uint32_t* value) {
  if (p >= end) return false;
  const uint8_t first = p[0];
  int length;
  uint32_t v;
  if (first >= 0x80) {
    length = 1;
    v = first & 0x7f;
  } else if (first >= 0x40) {
    length = 2;
    v = first & 0x3f;
  } else if (first >= 0x20) {
    length = 3;
    v = first & 0x1f;
  } else if (first >= 0x10) {
    length = 4;
    v = first & 0x0f;
  } else {
    length = 5;
    // The four bytes that follow carry all 32 bits; the low bits of the first are ignored.
    v = 0;
  }
  // On failure neither `p` nor `*value` has changed.
  if (end - p < length) return false;
  for (int i = 1; i < length; ++i) v = (v << 8) | p[i];
  *value = v;
  p += length;
  return true;
}
