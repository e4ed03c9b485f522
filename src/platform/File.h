#pragma once
// Files on disk: open, positioned reads and writes, sizes, times, folders, and
// transfers that complete on the platform's own IO threads. Paths may separate with
// "\" or "/"; a path that does not exist as spelled is looked up without regard to
// case, since the game's data was named on a case-blind file system.
// Every function is thread-safe; one handle may be used by several threads as long
// as their transfers do not overlap.
#include <atomic>
#include <cstdint>

namespace platform::file {

using Handle = int;
constexpr Handle kInvalidHandle = -1;

// Results below zero, shared with the engine's file layer.
enum : int64_t { kErrFailed = -1, kErrDiskCorrupt = -2, kErrFileCorrupt = -3 };

enum Disposition : int {
  kOpenExisting = 0,
  kOpenAlways = 1,  // creates a missing file
  kTruncateExisting = 2,
  kCreateAlways = 3,
};

enum Access : int { kAccessRead = 1, kAccessWrite = 2 };

// Longest path the system accepts, terminator included.
int MaxPath();

// kInvalidHandle on failure; `error` (may be null) receives the system's reason
// in the engine's terms (kErrFailed when the path or access is refused). Opens
// regular files only (a device also for writing alone) and never blocks.
Handle Open(const char* path, Disposition disposition, int access, int64_t* error = nullptr);
void Close(Handle handle);
// A second handle on the same open file, closed on its own; kInvalidHandle on failure.
Handle Duplicate(Handle handle);

// Bytes moved (fewer at the end of the file) or a kErr value.
int64_t ReadAt(Handle handle, void* buffer, uint64_t count, int64_t offset);
int64_t WriteAt(Handle handle, const void* buffer, uint64_t count, int64_t offset);
// -1 on failure.
int64_t Size(Handle handle);
bool SetSize(Handle handle, int64_t size);
bool Flush(Handle handle);
// Last write as a Windows file time (100 ns units since 1601); 0 on failure.
int64_t ModifiedTime(Handle handle);

// Windows file time of a path's last write; false when it does not exist.
bool PathModifiedTime(const char* path, int64_t* time);
// True when the path names a file or a folder.
bool Exists(const char* path);
bool IsDirectory(const char* path);
// A regular file (never a FIFO, a device or a folder).
bool IsRegularFile(const char* path);
// True when the path itself is a symbolic link (whatever it points to).
bool IsSymbolicLink(const char* path);
// Creates one folder; an existing folder counts as success.
bool MakeDirectory(const char* path);
bool RemoveFile(const char* path);
// Puts `from` in the place of `to` in one step (an existing `to` is replaced).
bool RenameFile(const char* from, const char* to);
bool RemoveDirectory(const char* path);

// Calls `visit` for each entry of `folder` whose name matches `pattern` (shell
// wildcards, case-blind; null means all), in byte order of the names. Hidden
// entries (leading "."), "." and ".." are skipped, folders unless `withFolders`.
// False when the folder cannot be read.
using DirVisitor = void (*)(void* user, const char* name, bool isFolder);
bool ListDirectory(const char* folder, const char* pattern, bool withFolders, DirVisitor visit,
                   void* user);

// Bytes a transfer should be a multiple of to be cheap (the root file system's block).
int SectorSize();

// One transfer handed to the platform's IO threads; the caller owns the record and
// must not touch the buffer or free the record until Wait has returned.
struct AsyncIo {
  Handle handle = kInvalidHandle;
  void* buffer = nullptr;
  uint64_t count = 0;
  int64_t offset = 0;
  bool write = false;
  // Filled by the IO thread: bytes moved or a kErr value.
  int64_t result = 0;
  std::atomic<int> state{0};
  AsyncIo* next = nullptr;
};

// Queues the transfer; it completes on an IO thread. The record must be idle.
void Submit(AsyncIo* io);
// True once a submitted transfer has finished (or none was submitted).
bool IsDone(const AsyncIo* io);
// Blocks until the transfer has finished and returns its result; the record is idle after.
int64_t Wait(AsyncIo* io);

// Test hook: while held, the IO threads start no queued transfer (a waiter still
// does its own).
void HoldTransfers(bool hold);
// Test hook: the next `count` reads anywhere fail as the system would with `errnoValue`.
void InjectReadFailure(int errnoValue, int count = 1);
// Test hook: a disk with room for `room` more bytes: writes and syncs past it fail
// with ENOSPC, the write that reaches it after storing what fits. A negative room
// lifts the limit.
void InjectDiskFull(int64_t room);

}  // namespace platform::file
