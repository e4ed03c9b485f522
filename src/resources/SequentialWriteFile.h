#pragma once
// Append-only writer: bytes collect in memory and go out in whole sectors on the
// platform's IO threads, one write in flight, while the file grows ahead in 64 KB
// steps; closing trims the file to the bytes written. Several threads may write.
// After a failed write (a full disk) nothing more is taken and closing cuts the file
// to the bytes that reached the disk: it never looks complete. A replacing writer
// writes a file beside its target and puts it in the target's place only once every
// byte is written and flushed; otherwise it removes it and the target stays as it was.
#include <cstdint>
#include "platform/File.h"
#include "platform/Thread.h"
#include "resources/File.h"

class SequentialWriteFile : public File {
 public:
  static constexpr int64_t kGrowStep = 65536;

  // With `replaceTarget`, the handle is a file beside the target that Close renames
  // over it (the path is copied).
  SequentialWriteFile(platform::file::Handle handle, const char* name,
                      const char* replaceTarget = nullptr);
  // Close, when not done yet.
  ~SequentialWriteFile() override;

  // Flushes, trims the file to the bytes written (or to those on the disk after a
  // failure), syncs and closes it, and for a replacing writer renames or removes it.
  // True when every byte written reached the disk (and the target was replaced).
  bool Close();
  // True once a write, flush or sync has failed.
  bool HasFailed();

  int32_t Read(void*, uint32_t) override { return 0; }
  // Appends; the count, or kError once any earlier write failed.
  int32_t Write(const void* buffer, uint32_t count) override;
  int64_t Seek(int64_t, int32_t) override { return 0; }
  // Bytes written so far, whether or not they reached the disk.
  int64_t Tell() override;
  int64_t GetSize() override { return 0; }
  void SetSize(int64_t) override {}
  // Waits for the write in flight, writes every pending byte and syncs the file.
  void Flush() override;

 private:
  struct Bytes {
    uint8_t* data = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
  };
  bool Reserve(Bytes& bytes, uint32_t capacity);
  bool Append(Bytes& bytes, const void* data, uint32_t count);
  // Collects a finished write; with `wait`, waits for it.
  void Collect(bool wait);
  // Starts writing the whole sectors of the pending bytes; false when a write is
  // still in flight or less than a sector is pending. Caller holds the lock.
  bool IssueWrite();
  void Preallocate(int64_t end);
  // Waits for the write in flight and writes every pending byte; caller holds the lock.
  void WriteOut();
  void Fail(int64_t result);

  platform::thread::Mutex m_lock;
  platform::file::Handle m_handle;
  const uint32_t m_sector;
  Bytes m_pending;
  Bytes m_inFlight;
  platform::file::AsyncIo m_io;
  bool m_writing = false;
  bool m_failed = false;
  int64_t m_issued = 0;     // bytes handed to the system, the offset of the pending bytes
  int64_t m_allocated = 0;  // file length set by the growth steps
  int64_t m_stored = 0;     // bytes from the start the system reported written
  bool m_closed = false;
  char* m_replaceTarget = nullptr;  // owned copy
};
