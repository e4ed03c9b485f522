#pragma once
// A File whose reads are queued on the IO scheduler's hard-disk thread rather than
// made by the caller, so that large reads outside the resource system (sound,
// video, the interface) do not fight resource reads for the disk. File::Open makes
// one for the open flag kOpen_Scheduled. The request is embedded, so one read is
// in flight at a time: threads sharing the file read one after the other.
#include <atomic>
#include <cstdint>

#include "resources/File.h"
#include "resources/Rs_IoMgr.h"

class ScheduledFile : public File {
 public:
  // Takes ownership of `inner`. An asynchronous file returns 0 from Read and the
  // count from WaitForRead.
  ScheduledFile(File* inner, bool asynchronous);
  ~ScheduledFile() override;

  // Reserves the bytes at the position (which moves on by `count` even when the
  // read fails) and queues the read.
  int32_t Read(void* buffer, uint32_t count) override;
  int32_t Write(const void*, uint32_t) override { return kError; }
  // Origin 0, 1 or 2 (size plus offset); other origins return 0 and change nothing.
  int64_t Seek(int64_t offset, int32_t origin) override;
  int64_t Tell() override { return m_position.load(std::memory_order_acquire); }
  int64_t GetSize() override { return m_inner->GetSize(); }
  void SetSize(int64_t size) override { m_inner->SetSize(size); }
  int64_t GetModifiedTime() override { return m_inner->GetModifiedTime(); }
  void Flush() override {}
  bool IsReady() override { return true; }
  // The bytes of the read in flight, -1 when it failed, 0 when none is in flight.
  int32_t WaitForRead() override;
  int32_t GetSortId() override { return m_inner->GetSortId(); }

  File* Inner() const { return m_inner; }

 private:
  std::atomic<int32_t> m_waiters{0};
  IOR_External m_request;
  File* m_inner;
  std::atomic<int64_t> m_position{0};
  std::atomic<bool> m_inFlight{false};
  bool m_async;
};
