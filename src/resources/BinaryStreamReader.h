#pragma once
// Reads 32-bit values, floats, length-prefixed strings and blocks from a File in
// either byte order, and decodes prefix-length unsigned integers from memory.
// Binary resource formats are big-endian; byte streams of saves and messages are
// little-endian. One thread at a time, like the file it reads.
#include <cstdint>

class File;
template <class T>
class Array;

enum class ByteOrder : uint8_t { kLittleEndian, kBigEndian };

class BinaryStreamReader {
 public:
  BinaryStreamReader(File* file, ByteOrder order);

  // 1 when a whole value was read, 0 when the file gave fewer than 4 bytes.
  int32_t ReadU32(uint32_t* value);
  int32_t ReadFloat(float* value);
  // 1 when a whole value was read and equals `expected`, else 0.
  int32_t ExpectU32(uint32_t expected);
  // Reads a length n and min(n, size) bytes; the text is always terminated inside
  // the buffer and the bytes that do not fit are skipped. Returns n, 0 for an empty
  // string, or a negative read error (then the buffer holds ""); a length of 2^31
  // or more is kErrorFileCorrupt.
  int32_t ReadString(uint32_t bufferSize, char* buffer);
  // Reads a length n and n bytes into a new block (category String, null for n = 0)
  // that the caller frees. Returns the read's result; kError and null when the file
  // is shorter than n.
  int32_t ReadBlock(uint8_t** block);

  // Reads a length n and n bytes into `bytes`. Returns the read's result; kError,
  // and an empty array, when the file is shorter than n.
  int32_t ReadByteArray(Array<uint8_t>* bytes);

  File* GetFile() const { return m_file; }
  // True when multi-byte values are reversed as they are read.
  bool SwapsBytes() const { return m_swap; }

 private:
  // A length that claims more bytes than the file still holds is corrupt.
  bool LengthFits(uint32_t n);

  File* m_file;
  bool m_swap;
};

// Decodes one prefix-length integer at `p` (a first byte below 0x08 reads as the
// five-byte form) and advances `p` past it; false, with `p` unchanged, when the
// encoding runs past `end`.
bool ReadVarUInt(const uint8_t*& p, const uint8_t* end, uint32_t* value);
