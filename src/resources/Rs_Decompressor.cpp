/*
 * Turns the stored bytes of one entry at a time into output spread over a list of segments that
 * the caller provides. Feed either runs FeedNow itself or queues the chunk on the pool, where Run
 * calls the same FeedNow; at most one chunk is queued at a time. Stored and zlib bytes go through
 * Pump and Expand piece by piece, while an lzf block is gathered until complete and then goes to
 * ExpandLzf. The job and the owner share the counters without a lock, so Begin, Feed and Finish
 * wait for the job before touching them.
 */
#include "resources/Rs_Decompressor.h"

#include <lzf.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"

namespace {

voidpf ZlibAlloc(voidpf, uInt items, uInt size) {
  return MemoryManager::Instance().Alloc(size_t(items) * size, 16, kMem_ZLib);
}

void ZlibFree(voidpf, voidpf block) { MemoryManager::Instance().Free(block); }

// inflate wants somewhere to point even when there is no room left.
uint8_t g_noRoom;

}  // namespace

Rs_Decompressor::Rs_Decompressor(ThreadPool* pool, int group) : m_pool(pool), m_segments(m_inline) {
  m_group = uint8_t(group);
  m_zlib = static_cast<z_stream*>(AllocOrDie(sizeof(z_stream), 16, kMem_ZLib));
  // inflateInit reads the allocator and input fields, so they must hold defined values before the
  // call.
  memset(m_zlib, 0, sizeof(z_stream));
  m_zlib->zalloc = &ZlibAlloc;
  m_zlib->zfree = &ZlibFree;
  // A failure here is kept as a null m_zlib. Stored and lzf entries still work; a zlib entry fails
  // in Expand.
  if (inflateInit(m_zlib) != Z_OK) {
    MemoryManager::Instance().Free(m_zlib);
    m_zlib = nullptr;
  }
}

Rs_Decompressor::~Rs_Decompressor() {
  // A worker may still be using the stream and the buffers, so the wait must come before they are
  // freed.
  WaitForJob();
  if (m_zlib) {
    inflateEnd(m_zlib);
    MemoryManager::Instance().Free(m_zlib);
  }
  // The inline array is part of this object and must not be handed to Free.
  if (m_segments != m_inline) MemoryManager::Instance().Free(m_segments);
  MemoryManager::Instance().Free(m_lzfInput);
  MemoryManager::Instance().Free(m_lzfOutput);
}

// Returns -1 whether or not it logs, so callers can return its result directly. m_failed silences
// later failures until Begin clears it.
int32_t Rs_Decompressor::Fail(const char* format, ...) {
  if (!m_failed) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LOG_ERROR(kLogCh_Rsrc, "Decompressor: %s", text);
    m_failed = true;
  }
  return -1;
}

void Rs_Decompressor::Begin(uint32_t storedSize, int32_t compression, uint32_t unpackedSize) {
  WaitForJob();  // a chunk of an abandoned entry may still be expanding
  m_storedSize = storedSize;
  m_compression = compression;
  m_unpackedSize = unpackedSize;
  m_segment = 0;
  m_consumed = 0;
  m_produced = 0;
  // Resets the count but not the capacity: a grown list and the lzf blocks are reused by the next
  // entry.
  m_segmentCount = 0;
  m_failed = false;
  m_streamEnded = false;
  // The stream is set up once in the constructor; a reset makes it ready for a new entry without
  // allocating its state again.
  if (compression == kZlib && m_zlib) inflateReset(m_zlib);
}

// The ninth segment moves the list from the inline array to a block of 16. If the allocation
// fails, the old list stays as it was. References from CurrentSegment do not survive a move.
bool Rs_Decompressor::GrowSegments() {
  const uint32_t capacity = m_segmentCapacity * 2;
  auto* grown = static_cast<Segment*>(
      MemoryManager::Instance().Alloc(capacity * sizeof(Segment), 16, kMem_RsrcSystem));
  if (!grown) return false;
  memcpy(grown, m_segments, m_segmentCount * sizeof(Segment));
  if (m_segments != m_inline) MemoryManager::Instance().Free(m_segments);
  m_segments = grown;
  m_segmentCapacity = capacity;
  return true;
}

void Rs_Decompressor::AddOutput(void* buffer, uint32_t size) {
  if (size == 0) return;
  // There is no result to return, so a failure reaches the caller through m_failed at the next
  // Feed or Finish.
  if (m_segmentCount == m_segmentCapacity && !GrowSegments()) {
    Fail("no memory for output segment %u", m_segmentCount);
    return;
  }
  m_segments[m_segmentCount++] = {static_cast<uint8_t*>(buffer), 0, size};
}

// From a capacity of 2000, a size of 3000 gives 4000 and a size of 9000 gives 9000. On failure the
// old block and its capacity are left alone.
bool Rs_Decompressor::Reserve(uint8_t*& block, uint32_t& capacity, uint32_t size, uint32_t keep) {
  if (size <= capacity) return true;
  // Doubling, so a block that arrives in many pieces is copied a few times only.
  uint64_t grown = uint64_t(capacity) * 2;
  if (grown < size) grown = size;
  // The capacity is kept in 32 bits, so a doubled value beyond them falls back to the exact size.
  if (grown > 0xFFFFFFFFu) grown = size;
  auto* fresh = static_cast<uint8_t*>(MemoryManager::Instance().Alloc(grown, 16, kMem_RsrcSystem));
  if (!fresh) return false;
  if (keep) memcpy(fresh, block, keep);
  MemoryManager::Instance().Free(block);
  block = fresh;
  capacity = uint32_t(grown);
  return true;
}

// A step may take less than n and write less than space; used and written tell the caller how far
// to advance on both sides.
bool Rs_Decompressor::Expand(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t space,
                             uint32_t* used, uint32_t* written) {
  switch (m_compression) {
    case kStored: {
      const uint32_t count = n < space ? n : space;
      memcpy(out, in, count);
      *used = *written = count;
      return true;
    }
    case kZlib: {
      if (!m_zlib) {
        Fail("zlib could not start");
        return false;
      }
      m_zlib->next_in = const_cast<Bytef*>(n ? in : &g_noRoom);
      m_zlib->avail_in = n;
      // inflate refuses a null next_out even when avail_out is 0, as it is in the calls that look
      // for the stream's end.
      m_zlib->next_out = space ? out : &g_noRoom;
      m_zlib->avail_out = space;
      const int r = inflate(m_zlib, Z_NO_FLUSH);
      *used = n - m_zlib->avail_in;
      *written = space - m_zlib->avail_out;
      if (r == Z_STREAM_END) m_streamEnded = true;
      // Z_BUF_ERROR is left out on purpose of this list: it means no progress was possible, and
      // callers see that from the two counts.
      if (r == Z_DATA_ERROR || r == Z_MEM_ERROR || r == Z_NEED_DICT || r == Z_STREAM_ERROR) {
        Fail("zlib data corrupt after %u input bytes (%s)", m_consumed + *used,
             m_zlib->msg ? m_zlib->msg : "no detail");
        return false;
      }
      return true;
    }
    default:
      Fail("unknown compression kind %d", m_compression);
      return false;
  }
}

// With segments of 4 and 6 bytes and the first one full, the index moves to the second. The last
// segment is returned even when full, and RoomFor then gives 0.
Rs_Decompressor::Segment& Rs_Decompressor::CurrentSegment() {
  while (m_segments[m_segment].filled == m_segments[m_segment].size &&
         m_segment + 1 < m_segmentCount)
    ++m_segment;
  return m_segments[m_segment];
}

// Output room in the segment, never past the declared size: a stream that would
// expand further must fail, not spill into the rest of the caller's buffer.
uint32_t Rs_Decompressor::RoomFor(const Segment& segment) const {
  // With 60 bytes free in the segment but 20 left of the declared size, the room is 20.
  const uint32_t room = segment.size - segment.filled;
  const uint32_t left = m_unpackedSize - m_produced;
  return room < left ? room : left;
}

int32_t Rs_Decompressor::Pump(const uint8_t* data, uint32_t n) {
  // An entry that expands to 0 bytes needs no segment, so this applies just while output is still
  // due.
  if (m_segmentCount == 0 && m_produced < m_unpackedSize)
    return Fail("no output segments for %u bytes", m_unpackedSize);
  // A chunk may cross segments: 10 stored bytes into segments of 4 and 6 take two passes.
  while (n > 0 && m_produced < m_unpackedSize) {
    Segment& segment = CurrentSegment();
    uint32_t used, written;
    if (!Expand(data, n, segment.buffer + segment.filled, RoomFor(segment), &used, &written))
      return -1;
    // Without progress the loop would never end. This happens when the segments are full before
    // the declared size is reached.
    if (used == 0 && written == 0) return Fail("%u input bytes left over with the output full", n);
    m_produced += written;
    segment.filled += written;
    m_consumed += used;
    data += used;
    n -= used;
  }
  if (n > 0 && m_compression == kZlib) return CheckZlibTrailer(data, n);
  m_consumed += n;  // a stored entry's bytes past its expanded size are padding
  return 0;
}

int32_t Rs_Decompressor::CheckZlibTrailer(const uint8_t* data, uint32_t n) {
  if (!m_streamEnded) {
    uint32_t used, written;
    if (!Expand(data, n, nullptr, 0, &used, &written)) return -1;
    // With no output room inflate can still read the end code and checksum. If it stops with input
    // left, it has more to write than was declared. If it used everything, the trailer may go on
    // in the next chunk.
    if (!m_streamEnded && used < n)
      return Fail("zlib stream holds more than its %u bytes", m_unpackedSize);
  }
  m_consumed += n;  // bytes after the end of the stream are padding
  return 0;
}

int32_t Rs_Decompressor::ExpandLzf(const uint8_t* block, uint32_t n) {
  const uint32_t want = m_unpackedSize - m_produced;
  if (want == 0) return n ? Fail("lzf block of %u bytes for no output", n) : 0;
  // The sum is taken first so the scatter loop cannot run out of segments. With no segments it is
  // 0, and the function leaves before CurrentSegment needs one.
  uint32_t room = 0;
  for (uint32_t i = m_segment; i < m_segmentCount; ++i)
    room += m_segments[i].size - m_segments[i].filled;
  if (room < want) return Fail("lzf output of %u bytes does not fit its segments", want);
  // Straight into the segment when it holds the whole block; else expand aside and scatter.
  Segment* segment = &CurrentSegment();
  // For 100 bytes into segments of 60 and 40 this is false: the block expands into m_lzfOutput and
  // is copied out as 60 and then 40.
  const bool direct = segment->size - segment->filled >= want;
  uint8_t* out = segment->buffer + segment->filled;
  if (!direct) {
    if (!Reserve(m_lzfOutput, m_lzfOutputCapacity, want, 0))
      return Fail("no memory for %u lzf bytes", want);
    out = m_lzfOutput;
  }
  const unsigned got = want ? lzf_decompress(block, n, out, want) : 0;
  // lzf_decompress returns 0 on an error, so this one test covers both bad data and a short
  // result.
  if (got != want) return Fail("lzf block of %u bytes does not expand to %u bytes", n, want);
  if (!direct) {
    for (uint32_t copied = 0; copied < want;) {
      Segment& s = CurrentSegment();
      uint32_t count = s.size - s.filled;
      if (count > want - copied) count = want - copied;
      memcpy(s.buffer + s.filled, out + copied, count);
      s.filled += count;
      copied += count;
    }
  } else {
    segment->filled += want;
  }
  m_produced += want;
  return 0;
}

int32_t Rs_Decompressor::Feed(const void* data, uint32_t size) {
  // A failure of the chunk before is returned here, and the new chunk is not taken.
  if (const int32_t previous = WaitForJob()) return previous;
  // A stored chunk is one copy, cheaper than the hand-over to a worker and back.
  if (!m_pool || m_compression == kStored) return FeedNow(static_cast<const uint8_t*>(data), size);
  if (m_failed) return -1;
  // The data and size must be in place before Submit, since a worker may start at once.
  m_queuedData = static_cast<const uint8_t*>(data);
  m_queuedSize = size;
  m_jobPending = true;
  m_pool->Submit(this);
  return 0;
}

void Rs_Decompressor::Run(ThreadPool*) { m_queuedResult = FeedNow(m_queuedData, m_queuedSize); }

int32_t Rs_Decompressor::WaitForJob() {
  if (!m_jobPending) return 0;
  m_pool->WaitGroup(m_group);
  m_jobPending = false;
  // The result is handed out once and then cleared; m_failed is what keeps the entry failed.
  const int32_t result = m_queuedResult;
  m_queuedResult = 0;
  return result;
}

int32_t Rs_Decompressor::FeedNow(const uint8_t* data, uint32_t size) {
  if (m_failed) return -1;
  if (m_compression == 0) return Fail("feed without an entry");
  if (size == 0) return 0;
  // Added in 64 bits so a huge size cannot wrap past the check. After it, m_consumed + size fits
  // 32 bits.
  if (uint64_t(m_consumed) + size > m_storedSize)
    return Fail("%u input bytes beyond the stored size of %u", m_consumed + size - m_storedSize,
                m_storedSize);
  const uint8_t* bytes = data;
  switch (m_compression) {
    case kStored:
    case kZlib:
      return Pump(bytes, size);
    case kLzf: {
      // A block is expanded once all of it is here; one that comes whole is not copied.
      if (m_consumed == 0 && size == m_storedSize) {
        m_consumed = size;
        return ExpandLzf(bytes, size);
      }
      // Room for what has arrived, not for the declared size, which may be corrupt.
      if (!Reserve(m_lzfInput, m_lzfInputCapacity, m_consumed + size, m_consumed))
        return Fail("no memory for an lzf block of %u bytes", m_consumed + size);
      memcpy(m_lzfInput + m_consumed, bytes, size);
      m_consumed += size;
      // A block of 10 bytes fed as 6 and 4 returns 0 after the first piece and is expanded with
      // the second.
      return m_consumed == m_storedSize ? ExpandLzf(m_lzfInput, m_storedSize) : 0;
    }
    default:
      return Fail("unknown compression kind %d", m_compression);
  }
}

uint32_t Rs_Decompressor::DirectRoom(uint8_t** at) {
  *at = nullptr;
  if (m_compression != kStored || m_failed || m_jobPending || m_segmentCount == 0) return 0;
  Segment& segment = CurrentSegment();
  uint32_t room = RoomFor(segment);
  // Also limited by the input still due, so a commit cannot push m_consumed past the stored size.
  // The room covers one segment; the reader asks again for the next.
  if (room > m_storedSize - m_consumed) room = m_storedSize - m_consumed;
  if (room > 0) *at = segment.buffer + segment.filled;
  return room;
}

int32_t Rs_Decompressor::CommitDirect(uint32_t n) {
  if (n == 0) return 0;
  uint8_t* at;
  // Asks for the room again, which names the same segment as before as long as nothing was fed or
  // added in between.
  if (n > DirectRoom(&at)) return Fail("%u direct bytes beyond the output's room", n);
  Segment& segment = CurrentSegment();
  segment.filled += n;
  m_produced += n;
  m_consumed += n;
  return 0;
}

int32_t Rs_Decompressor::Finish() {
  int32_t result = WaitForJob();
  // A failure outside the queued chunk, such as in AddOutput, counts here too.
  if (m_failed) result = -1;
  if (result == 0 && m_compression == 0) result = Fail("finish without an entry");
  // An entry to which no bytes were fed never reached the kind check in FeedNow, so the kind is
  // checked here as well.
  if (result == 0 && m_compression != kStored && m_compression != kZlib && m_compression != kLzf)
    result = Fail("unknown compression kind %d", m_compression);
  if (result == 0 && m_produced != m_unpackedSize) {
    // Missing input is looked at first, because it explains missing output.
    if (m_consumed != m_storedSize) {
      result = Fail("stream ended early: %u of %u input bytes", m_consumed, m_storedSize);
    } else if (m_compression != kZlib || m_segmentCount == 0) {
      result = Fail("%u of %u bytes produced", m_produced, m_unpackedSize);
    } else {
      // inflate may still hold output that had no room before.
      while (result == 0 && m_produced < m_unpackedSize) {
        Segment& segment = CurrentSegment();
        uint32_t used, written;
        if (!Expand(nullptr, 0, segment.buffer + segment.filled, RoomFor(segment), &used, &written))
          result = -1;
        else if (written == 0)
          result = Fail("zlib stream ended after %u of %u bytes", m_produced, m_unpackedSize);
        m_produced += written;
        segment.filled += written;
      }
    }
  }
  // The output is complete but the end was not seen. One more step without input or room lets
  // inflate finish on what it already holds; if it cannot, the stream was cut off.
  if (result == 0 && m_compression == kZlib && !m_streamEnded) {
    uint32_t used, written;
    if (!Expand(nullptr, 0, nullptr, 0, &used, &written)) result = -1;
    else if (!m_streamEnded)
      result = Fail("zlib stream is missing its end after %u input bytes", m_consumed);
  }
  // Kind 0 means idle: until the next Begin, feeding bytes or finishing again fails.
  m_compression = 0;
  return result;
}
