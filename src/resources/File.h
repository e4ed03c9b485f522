#pragma once
// An open stream of bytes on some medium. A File is used by one thread at a time
// unless its kind says more. Opening and paths are resources/FileSystem.h.
#include <cstddef>
#include <cstdint>

#include "resources/FileSystem.h"

class File : public FileSystem {
 public:
  // Results of Read, Write and WaitForRead below zero.
  enum : int32_t { kError = -1, kErrorDiskCorrupt = -2, kErrorFileCorrupt = -3 };
  enum Kind : uint32_t { kKind_Plain = 0, kKind_HdInstalled = 1 };
  enum SeekOrigin : int32_t { kSeek_Start = 0, kSeek_Current = 1, kSeek_End = 2 };

  explicit File(const char* name = nullptr, Kind kind = kKind_Plain);
  virtual ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Bytes read, 0 when the read was started asynchronously (see WaitForRead), or kError*.
  virtual int32_t Read(void* buffer, uint32_t count) = 0;
  // Bytes written or kError*.
  virtual int32_t Write(const void* buffer, uint32_t count) = 0;
  // New position, -1 on failure.
  virtual int64_t Seek(int64_t offset, int32_t origin) = 0;
  virtual int64_t Tell() = 0;
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t size) = 0;
  // Last write as a Windows file time (100 ns units since 1601); 0 when unknown.
  virtual int64_t GetModifiedTime() { return 0; }
  virtual void Flush() = 0;
  // Granularity of efficient transfers in bytes.
  virtual int32_t GetAlignment();
  // True when no asynchronous transfer is pending.
  virtual bool IsReady() { return true; }
  // Completes the pending transfer: its byte count or kError*; 0 when none is pending.
  virtual int32_t WaitForRead() { return 0; }
  // Place of the file on its medium for ordering requests; -1 when it has none.
  virtual int32_t GetSortId() { return -1; }

  Kind GetKind() const { return m_kind; }
  // The path the file was opened with, or null.
  const char* GetName() const { return m_name; }
  bool IsQuiet() const { return m_quiet; }
  // A quiet file logs its read errors but does not show them to the user.
  void SetQuiet(bool quiet) { m_quiet = quiet; }

 protected:
  // Logs a failed transfer once and, for reads of files that are not quiet, shows the
  // user the disk error; returns `result`.
  int32_t ReportFailure(int32_t result, bool isRead, const char* what);

  Kind m_kind;
  char* m_name;
  bool m_quiet = false;
};

// Shows "Disk cannot be read." through the report handler.
void ReportDiskError();
// Reads `file` from its position into `bytes`, sized exactly to the file; the count
// is the bytes read (0 after an error). Returns the read's result.
int32_t ReadWholeFile(Array<uint8_t>* bytes, File* file);
