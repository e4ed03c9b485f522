#include "platform/File.h"

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Thread.h"

namespace platform::file {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kWindowsEpochOffset = 11644473600LL;

int64_t ToWindowsTime(const struct timespec& t) {
  return (int64_t(t.tv_sec) + kWindowsEpochOffset) * 10000000LL + t.tv_nsec / 100;
}

int64_t ErrnoResult(int error) {
  switch (error) {
    case 0:
      return 0;
    case EUCLEAN:
      return kErrDiskCorrupt;  // the file system's own structures are damaged
    case EBADMSG:
      return kErrFileCorrupt;  // a data block failed its checksum
    default:
      return kErrFailed;
  }
}

// Copies `path` with "\" turned to "/"; false when it does not fit.
bool CopySlashed(const char* path, char* out, size_t outSize) {
  size_t i = 0;
  for (; path[i]; ++i) {
    if (i + 1 >= outSize) return false;
    out[i] = path[i] == '\\' ? '/' : path[i];
  }
  out[i] = 0;
  return true;
}

// The entry of `folder` equal to `name` without regard to case; the smallest in
// byte order when several are, so every machine picks the same one.
bool FindCaseBlind(const char* folder, const char* name, std::string* found) {
  DIR* dir = opendir(folder[0] ? folder : ".");
  if (!dir) return false;
  bool any = false;
  while (dirent* e = readdir(dir)) {
    if (strcasecmp(e->d_name, name) != 0) continue;
    if (!any || strcmp(e->d_name, found->c_str()) < 0) *found = e->d_name;
    any = true;
  }
  closedir(dir);
  return any;
}

// Spells `path` as it exists on disk: each component that does not exist as given is
// matched case-blind; from the first missing component on the rest is kept as given
// (so files can be created). False when the result does not fit.
bool Locate(const char* path, char* out, size_t outSize) {
  if (!path || !CopySlashed(path, out, outSize)) {
    errno = ENAMETOOLONG;
    return false;
  }
  struct stat st;
  if (out[0] == 0 || lstat(out, &st) == 0) return true;

  std::string given(out);
  std::string built;
  size_t pos = 0;
  if (given[0] == '/') {
    built = "/";
    pos = 1;
  }
  bool missing = false;
  while (pos <= given.size()) {
    size_t end = given.find('/', pos);
    if (end == std::string::npos) end = given.size();
    std::string part = given.substr(pos, end - pos);
    const bool last = end == given.size();
    if (!part.empty()) {
      std::string candidate = built + part;
      if (!missing && part != "." && part != ".." && lstat(candidate.c_str(), &st) != 0) {
        std::string match;
        if (FindCaseBlind(built.c_str(), part.c_str(), &match)) candidate = built + match;
        else missing = true;
      }
      built = candidate;
    }
    if (!last) built += '/';
    pos = end + 1;
  }
  if (built.size() + 1 > outSize) {
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(out, built.c_str(), built.size() + 1);
  return true;
}

std::atomic<int> g_injectErrno{0};
std::atomic<int> g_injectCount{0};

// Bytes writes may still store before the injected disk is full; negative: no limit.
std::atomic<int64_t> g_diskRoom{-1};

// How much of a write of `count` bytes the injected disk takes.
uint64_t DiskRoomFor(uint64_t count) {
  int64_t room = g_diskRoom.load();
  while (room >= 0) {
    const int64_t taken = int64_t(count) < room ? int64_t(count) : room;
    if (g_diskRoom.compare_exchange_weak(room, room - taken)) return uint64_t(taken);
  }
  return count;
}

bool TakeInjectedFailure(int* error) {
  int n = g_injectCount.load(std::memory_order_relaxed);
  while (n > 0) {
    if (g_injectCount.compare_exchange_weak(n, n - 1)) {
      *error = g_injectErrno.load();
      return true;
    }
  }
  return false;
}

// Spins for up to `limitNs` while `busy()` holds; true when it stopped holding.
template <typename Busy>
bool SpinWhile(Busy busy, int64_t limitNs) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int i = 1;; ++i) {
    if (!busy()) return true;
    __builtin_ia32_pause();
    if ((i & 63) == 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if ((now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec) > limitNs)
        return false;
    }
  }
}

// Set by the test hook: the IO threads take nothing from the queue while it holds.
std::atomic<bool> g_holdTransfers{false};

// Streaming readers issue the next transfer within microseconds of the last one
// finishing, so both sides spin this long before paying for a sleep and a wake-up.
constexpr int64_t kSpinNs = 50000;

// Transfers of every file go through a small fixed set of threads, first started
// by the first submission and never stopped (the queue outlives static destructors).
class IoQueue {
 public:
  static constexpr int kThreads = 2;
  enum : int { kIdle = 0, kQueued = 1, kDone = 2 };

  static IoQueue& Get() {
    static IoQueue* queue = new IoQueue;
    return *queue;
  }

  void Push(AsyncIo* io) {
    std::call_once(m_started, [this] {
      for (int i = 0; i < kThreads; ++i) {
        pthread_t thread;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_create(&thread, &attr, &IoQueue::ThreadMain, this);
        pthread_attr_destroy(&attr);
      }
    });
    bool wake;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      io->next = nullptr;
      if (m_tail) m_tail->next = io;
      else m_head = io;
      m_tail = io;
      m_queued.fetch_add(1, std::memory_order_release);
      wake = m_sleepers > 0 && !m_spinning.load();
      if (wake) m_wakeSeq.fetch_add(1, std::memory_order_relaxed);
    }
    // A futex wake never blocks the submitter; a condition variable's signal can
    // wait for a woken thread to be scheduled.
    if (wake) thread::WakeByAddress(m_wakeSeq, 1);
  }

  // Takes a transfer back out of the queue if no thread has started it yet.
  bool Withdraw(AsyncIo* io) {
    std::lock_guard<std::mutex> lock(m_mutex);
    AsyncIo* before = nullptr;
    for (AsyncIo* at = m_head; at; before = at, at = at->next) {
      if (at != io) continue;
      if (before) before->next = io->next;
      else m_head = io->next;
      if (m_tail == io) m_tail = before;
      io->next = nullptr;
      m_queued.fetch_sub(1, std::memory_order_relaxed);
      return true;
    }
    return false;
  }

  void WaitDone(AsyncIo* io) {
    for (;;) {
      const uint32_t seq = m_doneSeq.load(std::memory_order_acquire);
      if (io->state.load(std::memory_order_acquire) != kQueued) return;
      m_doneWaiters.fetch_add(1, std::memory_order_seq_cst);
      if (io->state.load(std::memory_order_seq_cst) == kQueued)
        thread::WaitOnAddress(m_doneSeq, seq);
      m_doneWaiters.fetch_sub(1, std::memory_order_relaxed);
    }
  }

 private:
  static void* ThreadMain(void* self) {
    pthread_setname_np(pthread_self(), "File IO");
    static_cast<IoQueue*>(self)->Serve();
    return nullptr;
  }

  void Serve() {
    for (;;) {
      // One thread at a time spins; the others sleep until there is more than it takes.
      bool idle = false;
      if (m_spinning.compare_exchange_strong(idle, true)) {
        SpinWhile([this] { return m_queued.load(std::memory_order_acquire) == 0; }, kSpinNs);
        m_spinning.store(false);
      }
      AsyncIo* io = nullptr;
      bool more = false;
      uint32_t seq = 0;
      bool held = false;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Looked at under the lock: a thread that passed the look before the hold
        // was set must still not take what is submitted after it.
        if (g_holdTransfers.load(std::memory_order_relaxed)) {
          held = true;
        } else if (m_head) {
          io = m_head;
          m_head = io->next;
          if (!m_head) m_tail = nullptr;
          m_queued.fetch_sub(1, std::memory_order_relaxed);
          more = m_head != nullptr && m_sleepers > 0;
          if (more) m_wakeSeq.fetch_add(1, std::memory_order_relaxed);
        } else {
          ++m_sleepers;
          seq = m_wakeSeq.load(std::memory_order_relaxed);
        }
      }
      if (held) {
        usleep(1000);
        continue;
      }
      if (!io) {
        // A push after the look above has moved the word on, so this returns at once.
        thread::WaitOnAddress(m_wakeSeq, seq);
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_sleepers;
        continue;
      }
      if (more) thread::WakeByAddress(m_wakeSeq, 1);
      io->result = io->write ? WriteAt(io->handle, io->buffer, io->count, io->offset)
                             : ReadAt(io->handle, io->buffer, io->count, io->offset);
      // The waiter may free the record as soon as it sees it done, so the wake-up
      // goes through a word that is not part of the record.
      io->state.store(kDone, std::memory_order_seq_cst);
      m_doneSeq.fetch_add(1, std::memory_order_seq_cst);
      if (m_doneWaiters.load(std::memory_order_seq_cst) > 0)
        thread::WakeByAddress(m_doneSeq, INT32_MAX);
    }
  }

  std::once_flag m_started;
  std::mutex m_mutex;
  std::atomic<uint32_t> m_wakeSeq{0};  // moved on, under the mutex, for each wake
  int m_sleepers = 0;
  std::atomic<int> m_queued{0};
  std::atomic<bool> m_spinning{false};
  std::atomic<uint32_t> m_doneSeq{0};  // moved on with every finished transfer
  std::atomic<int> m_doneWaiters{0};
  AsyncIo* m_head = nullptr;
  AsyncIo* m_tail = nullptr;
};

}  // namespace

int MaxPath() { return PATH_MAX; }

Handle Open(const char* path, Disposition disposition, int access, int64_t* error) {
  int64_t ignored;
  if (!error) error = &ignored;
  *error = kErrFailed;
  char real[PATH_MAX];
  if (!Locate(path, real, sizeof real)) return kInvalidHandle;
  // Never blocks in open: a FIFO with no writer would hold the caller forever.
  int flags = O_CLOEXEC | O_NONBLOCK;
  if ((access & kAccessRead) && (access & kAccessWrite)) flags |= O_RDWR;
  else if (access & kAccessWrite) flags |= O_WRONLY;
  else if (access & kAccessRead) flags |= O_RDONLY;
  else return kInvalidHandle;
  switch (disposition) {
    case kOpenExisting:
      break;
    case kOpenAlways:
      flags |= O_CREAT;
      break;
    case kTruncateExisting:
      flags |= O_TRUNC;
      break;
    case kCreateAlways:
      flags |= O_CREAT | O_TRUNC;
      break;
  }
  // Truncation needs write access on POSIX; a read-only truncating open keeps the data.
  if ((flags & O_TRUNC) && !(access & kAccessWrite)) flags &= ~O_TRUNC;
  int fd;
  do {
    fd = open(real, flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = ErrnoResult(errno);
    if (*error == 0) *error = kErrFailed;
    return kInvalidHandle;
  }
  // Only regular files hold data; a device may take writes (a sink such as
  // /dev/full), never be read as a file.
  struct stat st;
  const bool usable = fstat(fd, &st) == 0 &&
                      (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && !(access & kAccessRead)));
  if (!usable || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return kInvalidHandle;
  }
  *error = 0;
  return fd;
}

void Close(Handle handle) {
  if (handle >= 0) close(handle);
}

Handle Duplicate(Handle handle) {
  return handle >= 0 ? fcntl(handle, F_DUPFD_CLOEXEC, 0) : kInvalidHandle;
}

int64_t ReadAt(Handle handle, void* buffer, uint64_t count, int64_t offset) {
  int injected;
  if (TakeInjectedFailure(&injected)) return ErrnoResult(injected);
  uint64_t done = 0;
  while (done < count) {
    ssize_t n = pread(handle, static_cast<char*>(buffer) + done, count - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoResult(errno);
    }
    if (n == 0) break;  // end of file
    done += uint64_t(n);
  }
  return int64_t(done);
}

int64_t WriteAt(Handle handle, const void* buffer, uint64_t count, int64_t offset) {
  const uint64_t room = DiskRoomFor(count);
  const bool full = room < count;
  count = room;
  uint64_t done = 0;
  while (done < count) {
    ssize_t n =
        pwrite(handle, static_cast<const char*>(buffer) + done, count - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int64_t r = ErrnoResult(errno);
      return r ? r : kErrFailed;
    }
    done += uint64_t(n);
  }
  if (full) return ErrnoResult(ENOSPC);
  return int64_t(done);
}

int64_t Size(Handle handle) {
  struct stat st;
  return fstat(handle, &st) == 0 ? int64_t(st.st_size) : -1;
}

bool SetSize(Handle handle, int64_t size) { return size >= 0 && ftruncate(handle, size) == 0; }

bool Flush(Handle handle) { return g_diskRoom.load() != 0 && fsync(handle) == 0; }

int64_t ModifiedTime(Handle handle) {
  struct stat st;
  return fstat(handle, &st) == 0 ? ToWindowsTime(st.st_mtim) : 0;
}

bool PathModifiedTime(const char* path, int64_t* time) {
  char real[PATH_MAX];
  struct stat st;
  if (!Locate(path, real, sizeof real) || stat(real, &st) != 0) return false;
  *time = ToWindowsTime(st.st_mtim);
  return true;
}

bool Exists(const char* path) {
  char real[PATH_MAX];
  struct stat st;
  return Locate(path, real, sizeof real) && stat(real, &st) == 0;
}

bool IsDirectory(const char* path) {
  char real[PATH_MAX];
  struct stat st;
  return Locate(path, real, sizeof real) && stat(real, &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const char* path) {
  char real[PATH_MAX];
  struct stat st;
  return Locate(path, real, sizeof real) && stat(real, &st) == 0 && S_ISREG(st.st_mode);
}

bool IsSymbolicLink(const char* path) {
  char real[PATH_MAX];
  struct stat st;
  return Locate(path, real, sizeof real) && lstat(real, &st) == 0 && S_ISLNK(st.st_mode);
}

bool MakeDirectory(const char* path) {
  char real[PATH_MAX];
  if (!Locate(path, real, sizeof real)) return false;
  if (mkdir(real, 0755) == 0) return true;
  struct stat st;
  return errno == EEXIST && stat(real, &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const char* path) {
  char real[PATH_MAX];
  return Locate(path, real, sizeof real) && unlink(real) == 0;
}

bool RenameFile(const char* from, const char* to) {
  char realFrom[PATH_MAX], realTo[PATH_MAX];
  return Locate(from, realFrom, sizeof realFrom) && Locate(to, realTo, sizeof realTo) &&
         rename(realFrom, realTo) == 0;
}

bool RemoveDirectory(const char* path) {
  char real[PATH_MAX];
  return Locate(path, real, sizeof real) && rmdir(real) == 0;
}

bool ListDirectory(const char* folder, const char* pattern, bool withFolders, DirVisitor visit,
                   void* user) {
  char real[PATH_MAX];
  if (!Locate(folder, real, sizeof real)) return false;
  DIR* dir = opendir(real[0] ? real : ".");
  if (!dir) return false;
  struct Entry {
    std::string name;
    bool folder;
  };
  std::vector<Entry> entries;
  const size_t folderLength = strlen(real);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;  // hidden, "." and ".."
    if (pattern && strcmp(pattern, "*") != 0 && fnmatch(pattern, e->d_name, FNM_CASEFOLD) != 0)
      continue;
    bool isFolder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      std::string full(real, folderLength);
      full += '/';
      full += e->d_name;
      struct stat st;
      isFolder = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isFolder && !withFolders) continue;
    entries.push_back({e->d_name, isFolder});
  }
  closedir(dir);
  // Directory order differs between machines; callers get one order everywhere.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (const Entry& e : entries) visit(user, e.name.c_str(), e.folder);
  return true;
}

int SectorSize() {
  static const int size = [] {
    struct statvfs vfs;
    if (statvfs("/", &vfs) == 0 && vfs.f_bsize >= 512 && vfs.f_bsize <= 65536 &&
        (vfs.f_bsize & (vfs.f_bsize - 1)) == 0)
      return int(vfs.f_bsize);
    return 4096;
  }();
  return size;
}

void Submit(AsyncIo* io) {
  io->result = 0;
  io->state.store(IoQueue::kQueued, std::memory_order_relaxed);
  IoQueue::Get().Push(io);
}

bool IsDone(const AsyncIo* io) {
  return io->state.load(std::memory_order_acquire) != IoQueue::kQueued;
}

int64_t Wait(AsyncIo* io) {
  // A transfer still queued is done here: the caller would only wait for it, and
  // an IO thread that has gone to sleep takes far longer to wake than to copy.
  if (io->state.load(std::memory_order_acquire) == IoQueue::kQueued &&
      IoQueue::Get().Withdraw(io)) {
    io->result = io->write ? WriteAt(io->handle, io->buffer, io->count, io->offset)
                           : ReadAt(io->handle, io->buffer, io->count, io->offset);
    io->state.store(IoQueue::kIdle, std::memory_order_relaxed);
    return io->result;
  }
  SpinWhile([io] { return io->state.load(std::memory_order_acquire) == IoQueue::kQueued; },
            kSpinNs);
  int s = io->state.load(std::memory_order_acquire);
  if (s == IoQueue::kQueued) {
    IoQueue::Get().WaitDone(io);
    s = io->state.load(std::memory_order_acquire);
  }
  if (s == IoQueue::kIdle) return 0;
  io->state.store(IoQueue::kIdle, std::memory_order_relaxed);
  return io->result;
}

void HoldTransfers(bool hold) { g_holdTransfers.store(hold); }

void InjectDiskFull(int64_t room) { g_diskRoom.store(room < 0 ? -1 : room); }

void InjectReadFailure(int errnoValue, int count) {
  g_injectErrno.store(errnoValue);
  g_injectCount.store(count);
}

}  // namespace platform::file
