#pragma once
// Reading one entry of a container on an IO device thread: sector-rounded chunks
// into two alternating 64 KB buffers, the entry's header parsed by its container,
// the stored bytes streamed through the decompressor into the object's read
// buffers while the next chunk is in flight. A context belongs to one device
// thread and is used only by it.
#include <cstdint>

#include "core/MemoryManager.h"
#include "resources/RsFile.h"
#include "resources/Rs_CacheMgr.h"
#include "resources/Rs_Decompressor.h"

class File;
class Rs_Descriptor;
class String;

// The buffers an object is built from: up to two data buffers and an optional
// buffer for the entry's leading header stream.
struct Rs_ReadBuffers {
  static constexpr int kMaxBuffers = 2;
  uint8_t* data[kMaxBuffers] = {};
  uint32_t size[kMaxBuffers] = {};
  int32_t count = 0;
  uint8_t* header = nullptr;
  uint32_t headerSize = 0;
};

// One entry to read: the first block is what the submitter knows, the second what
// the read leaves for the builder.
struct Rs_EntryRead {
  RsFile* file = nullptr;
  const Rs_Descriptor* descriptor = nullptr;
  int32_t localIndex = 0;
  int32_t device = RsFile::kDevice_OpticalDisc;
  int64_t offset = 0;
  int32_t headerSize = 0;   // entry header bytes in front of the stored bytes
  int32_t byteCount = -1;   // stored bytes after the header; -1 reads to the stream's end
  uint32_t entryFlags = 0;  // RsFile::kEntry_*
  String* message = nullptr;
  uint32_t index = 0;       // the instance, for the asset cache
  int32_t source = 0;       // what the asset cache said of the instance (0: no copy)
  uint32_t generation = 0;  // the file's data generation offset and sizes belong to

  uint32_t objectSize = 0;
  uint32_t readInfo[4] = {};
  Rs_ReadBuffers buffers;
};

// Where the object's read buffers come from. Called on the device thread.
class Rs_ReadBufferSource {
 public:
  virtual ~Rs_ReadBufferSource() = default;
  // Fills read->buffers for an entry described by `info` and returns the usable
  // data size (0 when nothing could be had); the header buffer is the context's.
  virtual uint32_t AllocReadBuffers(Rs_EntryRead* read, const RsEntryInfo& info) = 0;
  // Gives the data buffers back (after use, or unread).
  virtual void ReleaseReadBuffers(Rs_EntryRead* read, bool afterUse) = 0;
};

// Takes an entry's read range from its file again: offset, entry header bytes and
// the stored bytes after them (-1: to the end). Call with the data file held.
void Rs_RefreshReadRange(RsFile* file, int32_t localIndex, int64_t* offset, int32_t* headerSize,
                         int32_t* byteCount);

class Rs_ReadContext {
 public:
  static constexpr uint32_t kBufferSize = 65536;
  // Transfer granularity of the disc and the hard disk; an entry at an offset that
  // is not a multiple of its device's is read in 4-byte steps.
  static constexpr uint32_t kDiscAlignment = 2048;
  static constexpr uint32_t kHardDiskAlignment = 512;
  static constexpr uint32_t kUnalignedAlignment = 4;
  // Largest transfer straight into an object's buffer; a multiple of every alignment.
  static constexpr uint32_t kDirectMax = 8u << 20;
  // Smallest headerless stored entry read straight into its object when no chunk of
  // it was read ahead. A smaller one is read whole into a staging chunk in one
  // transfer; straight into its object, a partial sector at its end takes a second.
  static constexpr uint32_t kDirectMin = 16u << 10;
  // Most a deflate stream or an lzf block can expand one stored byte into.
  static constexpr uint64_t kMaxZlibRatio = 1032;
  static constexpr uint64_t kMaxLzfRatio = 88;

  // Called once the last chunk of the current entry is issued, with the buffer no
  // read or expansion uses any more; may start the next entry's first chunk in it.
  using ReadAheadFn = void (*)(void* user, uint8_t* freeBuffer);

  // Result codes of the current read beside the transfer's own negative counts.
  enum : int32_t { kErrorExpand = -1, kErrorExpandEnd = -2 };

  Rs_ReadContext();
  ~Rs_ReadContext();
  Rs_ReadContext(const Rs_ReadContext&) = delete;
  Rs_ReadContext& operator=(const Rs_ReadContext&) = delete;

  static uint32_t AlignmentFor(int32_t device, int64_t offset);
  // Bytes to ask for: up to one buffer of what is left, rounded up to the alignment.
  static uint32_t ChunkSize(int64_t remaining, uint32_t alignment);
  // Whether an entry's expanded size (header stream included) can come from its
  // stored bytes; an entry that cannot is refused before anything is allocated.
  static bool IsReachable(const RsEntryInfo& info);

  // The whole read of one entry; the outcome is in the result fields. The header
  // buffer comes from the heap, data buffers from `source`; on failure they stay in
  // `read` for the caller to release.
  void ReadEntry(Rs_EntryRead* read, Rs_ReadBufferSource* source);
  // Frees the header buffer and hands the data buffers back to `source`.
  static void ReleaseBuffers(Rs_EntryRead* read, Rs_ReadBufferSource* source, bool afterUse);

  // A first chunk another step already read: the next ReadEntry skips that many
  // bytes of its stream and takes them from `buffer` (one of A and B). A negative
  // count reads normally.
  void SetFirstChunk(uint8_t* buffer, int32_t bytes);
  void SetReadAhead(ReadAheadFn fn, void* user) {
    m_readAhead = fn;
    m_readAheadUser = user;
  }
  void SetCache(Rs_CacheMgr* cache) { m_cache = cache; }

  uint8_t* BufferA() const { return m_bufferA; }
  uint8_t* BufferB() const { return m_bufferB; }
  Rs_Decompressor& Decompressor() { return m_decompressor; }
  Rs_CacheMgr* Cache() const { return m_cache; }

  int32_t error = 0;
  bool ok = false;
  bool cacheComplete = true;
  bool cacheFull = false;

 private:
  // Starts a read of `count` bytes into `buffer`; its result (or bytes delivered by a
  // synchronous file) is kept for Wait.
  bool Start(File* stream, uint8_t* buffer, uint32_t count);
  // Completes the started read: bytes delivered or a negative count.
  int32_t Wait(File* stream);
  // Reads whole sectors of stored bytes straight into the output while it has room;
  // the bytes delivered (fewer than asked when the file ends) or a negative count.
  int64_t ReadDirect(File* stream, uint32_t alignment, uint32_t* storedLeft,
                     Rs_CacheMgr::CacheWriteCtx** cacheWrite, uint32_t index);
  void Fail(int32_t code);

  Rs_Decompressor m_decompressor;
  PageReserve m_pages;
  Rs_CacheMgr* m_cache = nullptr;
  uint8_t* m_bufferA;
  uint8_t* m_bufferB;
  uint8_t* m_firstChunk = nullptr;
  int32_t m_firstChunkBytes = -1;
  int32_t m_started = 0;
  bool m_pending = false;
  ReadAheadFn m_readAhead = nullptr;
  void* m_readAheadUser = nullptr;
};
