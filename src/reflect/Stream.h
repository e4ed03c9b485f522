#pragma once
// Byte streams for binary data that is not a resource (network message bodies,
// saves, recorded input). A stream moves bytes in one direction, which it states,
// so one serialising function per type both writes and reads. Values go in the
// machine's byte order (little-endian), never swapped. A stream belongs to one
// thread at a time.
#include <cstdint>
#include <type_traits>

#include "core/Array.h"

class String;
class WString;

class Stream {
 public:
  explicit Stream(bool writing) : m_writing(writing ? 1 : 0) {}
  virtual ~Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The underlying file's name for file streams, null for the others.
  virtual const char* GetName() const { return nullptr; }
  // Moves count bytes in the stream's direction and returns how many moved; a
  // short transfer sets the error flag. A null buffer skips where the kind allows.
  virtual uint32_t Transfer(void* buffer, uint32_t count) = 0;

  bool IsWriting() const { return m_writing != 0; }
  // Set by any short transfer; never cleared.
  bool HasError() const { return m_error != 0; }

 protected:
  int32_t m_writing;
  uint8_t m_error = 0;
};

// Appends to (or overwrites from `offset` in) a byte array; the array ends after
// the last byte written.
class ArrayWriter : public Stream {
 public:
  explicit ArrayWriter(Array<uint8_t>* target, uint32_t offset = 0)
      : Stream(true), m_offset(offset), m_target(target) {}
  uint32_t Transfer(void* buffer, uint32_t count) override;
  uint32_t Offset() const { return m_offset; }

 private:
  uint32_t m_offset;
  Array<uint8_t>* m_target;
};

// Reads a block of memory; never past its size.
class MemReader : public Stream {
 public:
  // With ownsData the block (from MemoryManager) is freed with the reader.
  MemReader(const void* data, uint32_t size, bool ownsData = false)
      : Stream(false),
        m_data(static_cast<const uint8_t*>(data)),
        m_size(size),
        m_ownsData(ownsData) {}
  ~MemReader() override;
  uint32_t Transfer(void* buffer, uint32_t count) override;
  uint32_t Position() const { return m_position; }

 private:
  const uint8_t* m_data;
  uint32_t m_size;
  uint32_t m_position = 0;
  bool m_ownsData;
};

// A plain value (integer, float, plain struct) as its bytes.
template <class T>
void SerializeValue(T& value, Stream& stream) {
  static_assert(std::is_trivially_copyable_v<T>, "only plain values travel as bytes");
  stream.Transfer(&value, sizeof(T));
}

// A uint32 count (length + 1, 0 for the empty string), then the characters and the
// terminator. Reading keeps what arrived when the stream runs short.
void SerializeString(String& text, Stream& stream);
// The same with 16-bit characters.
void SerializeWString(WString& text, Stream& stream);
// A uint32 element count, then the bytes.
void SerializeByteArray(Array<uint8_t>& bytes, Stream& stream);
