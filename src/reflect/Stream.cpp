#include "reflect/Stream.h"

#include <cstring>

#include "core/String.h"

uint32_t ArrayWriter::Transfer(void* buffer, uint32_t count) {
  const uint64_t end = uint64_t(m_offset) + count;
  if (end > Array<uint8_t>::kMaxCount) {
    m_error = 1;
    return 0;
  }
  m_target->Resize(uint32_t(end));
  if (buffer && count) memcpy(m_target->Data() + m_offset, buffer, count);
  m_offset = uint32_t(end);
  return count;
}

MemReader::~MemReader() {
  if (m_ownsData) MemoryManager::Instance().Free(const_cast<uint8_t*>(m_data));
}

uint32_t MemReader::Transfer(void* buffer, uint32_t count) {
  const uint32_t left = m_size - m_position;
  const uint32_t moved = count < left ? count : left;
  if (buffer && moved) memcpy(buffer, m_data + m_position, moved);
  m_position += moved;
  if (moved != count) m_error = 1;
  return moved;
}

namespace {

// Reads `count` elements in pieces, so a hostile count costs memory only for the
// bytes that really arrive. Returns the elements read.
template <class C>
uint32_t ReadPieces(Array<C>& out, uint32_t count, Stream& stream) {
  C piece[2048 / sizeof(C)];
  constexpr uint32_t kPiece = sizeof piece / sizeof(C);
  while (count) {
    const uint32_t want = count < kPiece ? count : kPiece;
    const uint32_t moved = stream.Transfer(piece, want * uint32_t(sizeof(C))) / uint32_t(sizeof(C));
    out.Append(piece, moved);
    if (moved != want) break;
    count -= want;
  }
  return out.Count();
}

// Writing: count (length + 1, or 0) and the terminated characters. Reading: the
// characters before the terminator go to `assign`.
template <class Text, class C>
void SerializeText(Text& text, Stream& stream) {
  if (stream.IsWriting()) {
    uint32_t count = text.IsEmpty() ? 0 : text.Length() + 1;
    stream.Transfer(&count, 4);
    if (count) stream.Transfer(const_cast<C*>(text.CStr()), count * uint32_t(sizeof(C)));
    return;
  }
  uint32_t count = 0;
  if (stream.Transfer(&count, 4) != 4 || count == 0) {
    text.Free();
    return;
  }
  Array<C> read(kMem_String);
  const uint32_t got = ReadPieces(read, count, stream);
  // The terminator is not text; a short read keeps every character that came.
  const uint32_t length = got == count ? got - 1 : got;
  if (length == 0) {
    text.Free();
    return;
  }
  text.Assign(read.Data(), int(length));
  text.SetCapacityExact(length + 1);
}

}  // namespace

void SerializeString(String& text, Stream& stream) { SerializeText<String, char>(text, stream); }

void SerializeWString(WString& text, Stream& stream) {
  SerializeText<WString, char16_t>(text, stream);
}

void SerializeByteArray(Array<uint8_t>& bytes, Stream& stream) {
  if (stream.IsWriting()) {
    uint32_t count = bytes.Count();
    stream.Transfer(&count, 4);
    if (count) stream.Transfer(bytes.Data(), count);
    return;
  }
  uint32_t count = 0;
  bytes.Free();
  if (stream.Transfer(&count, 4) != 4 || count == 0) return;
  if (count > Array<uint8_t>::kMaxCount) {
    stream.Transfer(nullptr, count);  // too long to hold: skipped, and an error
    return;
  }
  ReadPieces(bytes, count, stream);
  bytes.SetCapacityExact(bytes.Count());
}
