#pragma once
// Expands one stored, zlib or lzf entry at a time into a list of output segments,
// fed chunk by chunk as the stored bytes arrive. Owned and used by one thread; with
// a pool attached each chunk expands on a worker while the owner reads the next.
// Calling order for one entry: Begin, AddOutput for each segment in order, Feed for
// each chunk in order, Finish once. The first failure of an entry is logged on the
// "Rsrc" channel; every later call for that entry returns -1 quietly.
#include <cstdint>

#include "core/ThreadPool.h"

struct z_stream_s;

class Rs_Decompressor : public ThreadPool::Runnable {
 public:
  enum Compression : int32_t { kStored = 1, kZlib = 2, kLzf = 4 };
  static constexpr int kInlineSegments = 8;

  // Without a pool every chunk expands inside Feed; with one, on the pool's workers
  // in task group `group`, which nothing else may use.
  explicit Rs_Decompressor(ThreadPool* pool = nullptr, int group = 0);
  ~Rs_Decompressor() override;
  Rs_Decompressor(const Rs_Decompressor&) = delete;
  Rs_Decompressor& operator=(const Rs_Decompressor&) = delete;

  // Starts an entry of `storedSize` input bytes expanding to `unpackedSize`.
  void Begin(uint32_t storedSize, int32_t compression, uint32_t unpackedSize);
  // Appends an output segment; a size of 0 adds nothing.
  void AddOutput(void* buffer, uint32_t size);
  // 0 when the bytes were taken, -1 on corrupt data, an unknown kind, more input than
  // declared, or input left over with the segments full. With a pool the bytes are
  // only queued: they must stay in place until the next Feed, WaitForJob or Finish,
  // which report a failure of the queued chunk.
  int32_t Feed(const void* data, uint32_t size);
  // Waits for the chunk queued on the pool and returns its result; 0 when none.
  int32_t WaitForJob();
  // The pool's side of Feed.
  void Run(ThreadPool* pool) override;
  // 0 when all expected output came from the expected input, -1 otherwise; idle after.
  int32_t Finish();

  // Stored bytes need no expansion, so a reader may put them straight where they
  // belong: the place of the next output byte and how many stored bytes may go
  // there (0 for other kinds, a failed entry, a full output or a queued chunk).
  uint32_t DirectRoom(uint8_t** at);
  // Counts `n` bytes written at the DirectRoom place as fed and produced; -1 when
  // they exceed that room.
  int32_t CommitDirect(uint32_t n);

  uint32_t Produced() const { return m_produced; }
  uint32_t Consumed() const { return m_consumed; }

 private:
  struct Segment {
    uint8_t* buffer;
    uint32_t filled;
    uint32_t size;
  };
  // The segment being filled: full ones are passed over while another follows.
  // There must be at least one segment.
  Segment& CurrentSegment();
  uint32_t RoomFor(const Segment& segment) const;
  // One expansion step into `space` bytes at `out`; false on failure.
  bool Expand(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t space, uint32_t* used,
              uint32_t* written);
  int32_t FeedNow(const uint8_t* data, uint32_t size);
  // Runs Expand over the segments until the input is used or the output is full.
  int32_t Pump(const uint8_t* data, uint32_t n);
  // Expands a whole lzf block and scatters it over the segments.
  int32_t ExpandLzf(const uint8_t* block, uint32_t n);
  // Lets zlib read past the last output byte to check the stream's own trailer.
  int32_t CheckZlibTrailer(const uint8_t* data, uint32_t n);
  int32_t Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool GrowSegments();
  // Grows `block` to hold `size` bytes, keeping its first `keep`.
  bool Reserve(uint8_t*& block, uint32_t& capacity, uint32_t size, uint32_t keep);

  ThreadPool* m_pool;
  const uint8_t* m_queuedData = nullptr;
  uint32_t m_queuedSize = 0;
  int32_t m_queuedResult = 0;
  bool m_jobPending = false;
  z_stream_s* m_zlib;
  int32_t m_compression = 0;
  uint32_t m_storedSize = 0;
  uint32_t m_unpackedSize = 0;
  uint32_t m_segment = 0;
  uint32_t m_consumed = 0;
  uint32_t m_produced = 0;
  bool m_failed = false;
  bool m_streamEnded = false;
  Segment* m_segments;
  uint32_t m_segmentCount = 0;
  uint32_t m_segmentCapacity = kInlineSegments;
  Segment m_inline[kInlineSegments];
  // lzf input that arrived in pieces, and output that spans segments.
  uint8_t* m_lzfInput = nullptr;
  uint32_t m_lzfInputCapacity = 0;
  uint8_t* m_lzfOutput = nullptr;
  uint32_t m_lzfOutputCapacity = 0;
};
