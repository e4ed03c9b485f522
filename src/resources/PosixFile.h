#pragma once
// Files on the local disk: a synchronous kind and an asynchronous kind whose transfers
// complete on the platform's IO threads. Each object is used by one thread at a time.
#include "platform/File.h"
#include "resources/File.h"

// Plain synchronous access at the file's own position.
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

  // A large read is split in pieces of about kPieceSize that the IO threads serve
  // at once; the pieces after the first are only used by reads of kSplitSize or more.
  static constexpr int kMaxPieces = 8;
  static constexpr uint32_t kSplitSize = 256 * 1024;
  static constexpr uint32_t kPieceSize = 512 * 1024;
  platform::file::AsyncIo m_io;
  platform::file::AsyncIo m_more[kMaxPieces - 1];
  int m_pieces = 0;            // records submitted for the transfer in flight
  bool m_firstInline = false;  // the first piece was read by Start itself
  int64_t m_firstResult = 0;
  bool m_pending = false;
};

// Turns open flags into a file of the right kind for an already resolved path; null
// when the flags are contradictory or the file does not open.
File* PosixOpenFile(const char* path, uint32_t flags);
// Appended to a replaced file's path for the file written beside it.
constexpr const char kReplacementSuffix[] = ".partial";
