#pragma once
// Files on the local disk: a synchronous kind and an asynchronous kind whose transfers
// complete on the platform's IO threads. Each object is used by one thread at a time.
#include "platform/File.h"
#include "resources/File.h"

// One large read split in pieces that the platform's IO threads serve beside the
// reader: the reader reads the first itself and, when it waits, every piece no
// thread has started. Reads under kSplitSize stay whole.
class PosixReadPieces {
 public:
  static constexpr int kMaxPieces = 8;
  static constexpr uint32_t kSplitSize = 256 * 1024;
  static constexpr uint32_t kPieceSize = 512 * 1024;

  PosixReadPieces() = default;
  ~PosixReadPieces() { Join(0); }
  PosixReadPieces(const PosixReadPieces&) = delete;
  PosixReadPieces& operator=(const PosixReadPieces&) = delete;

  // Queues the pieces after the first; the first piece's size, for the reader.
  uint32_t Submit(platform::file::Handle handle, void* buffer, uint32_t count, int64_t offset);
  bool IsDone() const;
  // Waits for the queued pieces and joins them to the first piece's result:
  // pieces count while each came back whole; after a short one (the end of the
  // file) the rest count for nothing, and any failure fails the whole read.
  int64_t Join(int64_t first);

 private:
  platform::file::AsyncIo m_more[kMaxPieces - 1];
  int m_queued = 0;
  uint32_t m_firstCount = 0;
};

// Plain synchronous access at the file's own position; large reads still go in
// pieces, since several threads copy from the page cache faster than one.
class PosixFile : public File {
 public:
  PosixFile(platform::file::Handle handle, const char* name);
  ~PosixFile() override;

  int32_t Read(void* buffer, uint32_t count) override;
  int32_t Write(const void* buffer, uint32_t count) override;
  // Origin 0, 1 or 2 (size plus offset); any other counts from the start. -1 for a
  // negative result.
  int64_t Seek(int64_t offset, int32_t origin) override;
  int64_t Tell() override { return m_position; }
  int64_t GetSize() override;
  // Sets the end of the file; the position moves to the new end.
  void SetSize(int64_t size) override;
  int64_t GetModifiedTime() override;
  void Flush() override;

 protected:
  platform::file::Handle m_handle;
  int64_t m_position = 0;
  // Cleared by kinds that read through a handle someone else closes.
  bool m_ownsHandle = true;
};

// One transfer in flight: Read and Write start it and return 0, WaitForRead
// completes it. A read's first piece is read by Read itself; only the pieces of a
// large read after it go to the IO threads. Destroying the file waits for a pending transfer.
class PosixAsyncFile : public PosixFile {
 public:
  PosixAsyncFile(platform::file::Handle handle, const char* name);
  ~PosixAsyncFile() override;

  int32_t Read(void* buffer, uint32_t count) override;
  int32_t Write(const void* buffer, uint32_t count) override;
  // Origin 0, 1 or 2 (size plus offset); other origins give 0; a negative result
  // becomes 0. A pending transfer keeps the position it started at.
  int64_t Seek(int64_t offset, int32_t origin) override;
  bool IsReady() override;
  int32_t WaitForRead() override;

 private:
  int32_t Start(void* buffer, uint32_t count, bool write);

  platform::file::AsyncIo m_io;  // a write, or a read's first piece
  PosixReadPieces m_pieces;
  bool m_firstInline = false;  // the first piece was read by Start itself
  int64_t m_firstResult = 0;
  bool m_pending = false;
};

// Turns open flags into a file of the right kind for an already resolved path; null
// when the flags are contradictory or the file does not open.
File* PosixOpenFile(const char* path, uint32_t flags);
// Appended to a replaced file's path for the file written beside it.
constexpr const char kReplacementSuffix[] = ".partial";
