/*
 * Reads and writes the binary blocks of mesh files, with a bounds-checked cursor on one side and
 * an appender on the other. StartTag has to come first, since it settles the byte order that later
 * numeric reads follow; raw vertex and index bytes are never swapped. Refusals end in Fail, which
 * keeps only the first message, so callers can simply return on false or null. The buffer readers
 * check tag, header fields and size before the data reaches the graphics manager, and the index
 * reader also needs the vertex count as its limit. The block writers emit the same layouts from
 * locked device buffers.
 */
#include "gfx/MeshFile.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <emmintrin.h>

#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "core/MemoryManager.h"
#include "platform/gpu/Gpu.h"
#include "resources/RsManager.h"

namespace {

uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }

// Copies the bytes because a cursor position need not be aligned to four.
uint32_t Load32(const uint8_t* p) {
  uint32_t v = 0;
  memcpy(&v, p, 4);
  return v;
}

// True when every index lies below `limit`. No branch per index: a load checks
// hundreds of thousands, and the offender is looked for only when there is one.
bool IndicesBelow(const uint8_t* data, uint32_t count, bool wide, uint32_t limit) {
  // This test comes before the zero-limit test, so an empty index block is accepted even for a
  // mesh without vertices.
  if (count == 0) return true;
  // With a limit of 0, limit - 1 below would wrap to the largest value and every index would pass.
  if (limit == 0) return false;
  // A 16-bit index is at most 65535, so a limit of 65536 or more needs no scan.
  if (!wide && limit > 0xFFFF) return true;
  uint32_t i = 0;
  __m128i bad = _mm_setzero_si128();
  if (wide) {
    // Unsigned order through signed compares: both sides shifted by the sign bit.
    const __m128i bias = _mm_set1_epi32(int32_t(0x80000000u));
    // The compare is "greater than", hence limit - 1. With limit 3 this holds 0x80000002: index 3
    // becomes 0x80000003 and is caught, and index 0xFFFFFFFF becomes 0x7FFFFFFF and is caught too.
    const __m128i last = _mm_set1_epi32(int32_t((limit - 1) ^ 0x80000000u));
    for (; i + 4 <= count; i += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size_t(i) * 4));
      bad = _mm_or_si128(bad, _mm_cmpgt_epi32(_mm_xor_si128(v, bias), last));
    }
  } else {
    // Without the bias, index 0x8000 would count as negative in the signed compare and slip under
    // a small limit.
    const __m128i bias = _mm_set1_epi16(int16_t(0x8000));
    const __m128i last = _mm_set1_epi16(int16_t(uint16_t((limit - 1) ^ 0x8000u)));
    for (; i + 8 <= count; i += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size_t(i) * 2));
      bad = _mm_or_si128(bad, _mm_cmpgt_epi16(_mm_xor_si128(v, bias), last));
    }
  }
  // Takes the up to three wide or seven narrow indices that fill no whole vector. Of ten narrow
  // indices, the loop above tests 0 to 7 and this one 8 and 9.
  uint32_t tail = 0;
  for (; i < count; ++i) {
    uint32_t index = 0;
    if (wide) {
      memcpy(&index, data + size_t(i) * 4, 4);
    } else {
      uint16_t narrow = 0;
      memcpy(&narrow, data + size_t(i) * 2, 2);
      index = narrow;
    }
    tail |= uint32_t(index >= limit);
  }
  // A failed compare fills its lane with ones, so one bad lane anywhere makes the byte mask
  // non-zero.
  return tail == 0 && _mm_movemask_epi8(bad) == 0;
}

}  // namespace

// Bytes 68 73 65 6D load as 0x6D657368 and match kTagMesh unswapped; 6D 65 73 68 load as
// 0x6873656D and turn swapping on. The cursor moves past the tag only on a match.
bool MeshReader::StartTag(uint32_t tag, const char* what) {
  if (Remaining() < 4) return Fail("no %s tag", what);
  const uint32_t raw = Load32(m_data + m_position);
  if (raw == tag) m_swap = false;
  else if (raw == Swap32(tag)) m_swap = true;
  else return Fail("%s tag missing (0x%08X)", what, raw);
  m_position += 4;
  return true;
}

bool MeshReader::U32(uint32_t* v) {
  if (Remaining() < 4) return Fail("ends after %zu bytes", m_size);
  const uint32_t raw = Load32(m_data + m_position);
  *v = m_swap ? Swap32(raw) : raw;
  m_position += 4;
  return true;
}

bool MeshReader::U16(uint16_t* v) {
  if (Remaining() < 2) return Fail("ends after %zu bytes", m_size);
  uint16_t raw = 0;
  memcpy(&raw, m_data + m_position, 2);
  *v = m_swap ? __builtin_bswap16(raw) : raw;
  m_position += 2;
  return true;
}

bool MeshReader::U8(uint8_t* v) {
  if (Remaining() < 1) return Fail("ends after %zu bytes", m_size);
  *v = m_data[m_position++];
  return true;
}

// The swap is done on the integer bits, before they are ever treated as a float.
bool MeshReader::F32(float* v) {
  uint32_t bits = 0;
  if (!U32(&bits)) return false;
  memcpy(v, &bits, 4);
  return true;
}

bool MeshReader::FiniteVec3(float* v, const char* what) {
  for (int k = 0; k < 3; ++k)
    if (!F32(&v[k])) return false;
  // Tested only after all three are read, so the message can show the whole vector. On failure v
  // already holds the refused values.
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(v[k]))
      return Fail("%s (%g, %g, %g) is not finite", what, double(v[0]), double(v[1]), double(v[2]));
  return true;
}

// The pointer leads into the reader's own data, so it lives only as long as that data does.
// Comparing n with what remains, instead of adding it to the position, keeps a huge n from
// wrapping.
const uint8_t* MeshReader::Bytes(size_t n) {
  if (Remaining() < n) {
    Fail("%zu bytes wanted, %zu left", n, Remaining());
    return nullptr;
  }
  const uint8_t* p = m_data + m_position;
  m_position += n;
  return p;
}

bool MeshReader::ReadString(char (&buffer)[256]) {
  buffer[0] = 0;
  uint32_t length = 0;
  if (!U32(&length)) return false;
  // The full stored length is consumed even when the text is cut, so the cursor lands on the next
  // field. Length 300 moves it 300 bytes and keeps 255 characters.
  const uint8_t* bytes = Bytes(length);
  if (!bytes) return false;
  // The length counts the terminator; what the text holds stops at its first zero.
  size_t keep = length ? length - 1 : 0;
  if (keep > 255) keep = 255;
  memcpy(buffer, bytes, keep);
  buffer[keep] = 0;
  return true;
}

// The product is taken in 64 bits: 0x40000000 records of 8 bytes would wrap to 0 in 32. A minBytes
// of 0 turns the check off.
bool MeshReader::Count(uint32_t* n, uint32_t minBytes, const char* what) {
  if (!U32(n)) return false;
  if (minBytes && uint64_t(*n) * minBytes > Remaining())
    return Fail("%s count %u is more than the %zu bytes left can hold", what, *n, Remaining());
  return true;
}

// Later failures usually follow from the first, so they leave the stored text alone. Text beyond
// 319 characters is cut. The place is held as a bare pointer: it must not be null and must still
// be valid when this runs.
bool MeshReader::Fail(const char* format, ...) {
  if (m_error.Length() != 0) return false;
  char text[320];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  m_error = *m_place ? String::Formatted("%s: %s", m_place, text) : String(text);
  return false;
}

// The constructor's bigEndian flag acts as a plain swap, which holds because the SSE2 hosts this
// file builds for are little-endian.
void MeshWriter::U32(uint32_t v) {
  if (m_swap) v = Swap32(v);
  m_out->Append(reinterpret_cast<const uint8_t*>(&v), 4);
}

void MeshWriter::U16(uint16_t v) {
  if (m_swap) v = __builtin_bswap16(v);
  m_out->Append(reinterpret_cast<const uint8_t*>(&v), 2);
}

// Null and "" differ in the file: null is the length 0 alone, "" is the length 1 and a zero byte.
// ReadString returns an empty text for both.
void MeshWriter::WriteString(const char* text) {
  if (!text) {
    U32(0);
    return;
  }
  const uint32_t n = uint32_t(strlen(text)) + 1;
  U32(n);
  Bytes(text, n);
}

// --- buffer blocks

VertexBuffer* VertexBuffer::ReadBlock(MeshReader& reader) {
  // Here count first receives the tag, then the real vertex count. The tag must be in the order
  // StartTag found, as no second order is tried.
  uint32_t count = 0;
  uint8_t kind = 0, type = 0;
  if (!reader.U32(&count)) return nullptr;
  if (count != kTagVertexBlock) {
    reader.Fail("DXVB tag missing (0x%08X)", count);
    return nullptr;
  }
  if (!reader.U32(&count) || !reader.U8(&kind) || !reader.U8(&type)) return nullptr;
  if (kind > kVBKind_SystemMemory) {
    reader.Fail("DXVB block kind %u above 3", kind);
    return nullptr;
  }
  if (type >= kVERTTYPE_Count) {
    reader.Fail("DXVB vertex type %u outside 0-20", type);
    return nullptr;
  }
  const uint32_t stride = GetVertexStride(VertexFormatType(type));
  // Multiplied in 64 bits, so a large count cannot wrap to a size that seems to fit.
  if (uint64_t(count) * stride > reader.Remaining()) {
    reader.Fail("DXVB vertex count %u (stride %u) is more than the %zu bytes left", count, stride,
                reader.Remaining());
    return nullptr;
  }
  const uint8_t* data = reader.Bytes(size_t(count) * stride);
  // When data is null, Bytes has already recorded why; only the absent device needs its own
  // message.
  if (!data || !g_graphicsManager) {
    if (data) reader.Fail("DXVB block without a graphics device");
    return nullptr;
  }
  // Whatever kind the block records, a loaded buffer is static in the managed pool.
  VertexBuffer* buffer = nullptr;
  // An empty block takes the creation path without data, so no description carries the vertex type
  // and it is set by hand.
  if (count == 0) {
    buffer = g_graphicsManager->CreateVertexBuffer(kMem_Mesh);
    buffer->type = VertexFormatType(type);
  } else {
    buffer = g_graphicsManager->CreateVertexBufferFromData(
        BufferDescription{data, count, 0, int32_t(type)}, kVBKind_Static, kMem_Mesh);
  }
  if (!buffer) reader.Fail("DXVB buffer of %u vertices refused by the device", count);
  return buffer;
}

// The header goes out before the device buffer is checked, so after a false return the output
// holds a header without its vertices. A null buffer gives a valid empty block of the munge type.
bool VertexBuffer::WriteBlock(MeshWriter& writer, const VertexBuffer* buffer) {
  writer.U32(kTagVertexBlock);
  const uint32_t count = buffer ? buffer->count : 0;
  writer.U32(count);
  writer.U8(uint8_t(buffer ? buffer->kind : 0));
  writer.U8(uint8_t(buffer ? buffer->type : kVERTTYPE_Munge));
  if (!count) return true;
  const uint32_t size = count * buffer->Stride();
  if (!buffer->gpu || !buffer->gpu->buffer) return false;
  uint32_t flags = pgpu::kLock_ReadOnly;
  if (buffer->kind == kVBKind_Dynamic && buffer->lockedLast + 1 < count)
    flags |= pgpu::kLock_NoOverwrite;
  void* bits = nullptr;
  if (pgpu::Failed(buffer->gpu->buffer->Lock(0, size, &bits, flags)) || !bits) return false;
  // Copied as they lie in memory, even when the header is swapped, which is what ReadBlock
  // expects.
  writer.Bytes(bits, size);
  buffer->gpu->buffer->Unlock();
  return true;
}

IndexBuffer* IndexBuffer::ReadBlock(MeshReader& reader, uint32_t vertexCount) {
  uint32_t tag = 0, wide = 0, count = 0, primitive = 0;
  if (!reader.U32(&tag)) return nullptr;
  if (tag != kTagIndexBlock) {
    reader.Fail("DXIB tag missing (0x%08X)", tag);
    return nullptr;
  }
  if (!reader.U32(&wide) || !reader.U32(&count) || !reader.U32(&primitive)) return nullptr;
  if (wide > 1) {
    reader.Fail("DXIB index flag %u not 0 or 1", wide);
    return nullptr;
  }
  if (primitive > kPRIM_TriangleFan) {
    reader.Fail("DXIB primitive kind %u above 4", primitive);
    return nullptr;
  }
  const uint32_t size = wide ? 4 : 2;
  if (uint64_t(count) * size > reader.Remaining()) {
    reader.Fail("DXIB index count %u is more than the %zu bytes left", count, reader.Remaining());
    return nullptr;
  }
  const uint8_t* data = reader.Bytes(size_t(count) * size);
  if (!data) return nullptr;
  // Indices past the streams would have the device read outside the buffers. Like
  // vertices, they are kept in the device's order whatever the file's header order.
  const bool inRange = IndicesBelow(data, count, wide != 0, vertexCount);
  // Runs only when the fast check failed, and then returns at the first offender. With 4 vertices
  // and indices 0, 1, 7 it reports index 7 at 2.
  for (uint32_t i = 0; !inRange && i < count; ++i) {
    uint32_t index = 0;
    if (wide) {
      memcpy(&index, data + size_t(i) * 4, 4);
    } else {
      uint16_t narrow = 0;
      memcpy(&narrow, data + size_t(i) * 2, 2);
      index = narrow;
    }
    if (index >= vertexCount) {
      reader.Fail("DXIB index %u (at %u) at or past the vertex count %u", index, i, vertexCount);
      return nullptr;
    }
  }
  // Tested after the indices, so a bad file is reported as such even without a device.
  if (!g_graphicsManager) {
    reader.Fail("DXIB block without a graphics device");
    return nullptr;
  }
  IndexBuffer* buffer = nullptr;
  if (count == 0) {
    buffer = g_graphicsManager->CreateIndexBuffer();
    buffer->wide = wide;
    buffer->primitive = int32_t(primitive);
  } else {
    buffer = g_graphicsManager->CreateIndexBufferFromData(
        BufferDescription{data, count, wide, int32_t(primitive)});
  }
  if (!buffer) reader.Fail("DXIB buffer of %u indices refused by the device", count);
  return buffer;
}

// As with vertices, a false return leaves the header already written. A null buffer becomes an
// empty 16-bit triangle list.
bool IndexBuffer::WriteBlock(MeshWriter& writer, const IndexBuffer* buffer) {
  writer.U32(kTagIndexBlock);
  const uint32_t count = buffer ? buffer->count : 0;
  writer.U32(buffer ? buffer->wide : 0);
  writer.U32(count);
  writer.U32(uint32_t(buffer ? buffer->primitive : kPRIM_TriangleList));
  if (!count) return true;
  if (!buffer->gpu || !buffer->gpu->buffer) return false;
  const uint32_t size = count * (buffer->wide ? 4 : 2);
  void* bits = nullptr;
  if (pgpu::Failed(buffer->gpu->buffer->Lock(0, size, &bits, pgpu::kLock_ReadOnly)) || !bits)
    return false;
  writer.Bytes(bits, size);
  buffer->gpu->buffer->Unlock();
  return true;
}

// With -1, a full list or a failed allocation, out stays unchanged, so callers must look at its
// count. Size 0 allocates one byte but records 0, which keeps the data pointer non-null.
void AllocMeshReadBuffer(int32_t objectSize, RsReadBuffers* out) {
  if (objectSize == -1 || out->count >= RsReadBuffers::kMax) return;
  const uint32_t size = objectSize > 0 ? uint32_t(objectSize) : 0;
  void* block = MemoryManager::Instance().Alloc(size ? size : 1, 16, kMem_Mesh);
  if (!block) return;
  out->buffers[out->count++] = {block, size};
}

// The reset drops the freed pointers, so they cannot be released again through the same list.
void FreeMeshReadBuffers(RsReadBuffers* buffers) {
  for (int32_t i = 0; i < buffers->count; ++i)
    MemoryManager::Instance().Free(buffers->buffers[i].data);
  *buffers = RsReadBuffers{};
}
