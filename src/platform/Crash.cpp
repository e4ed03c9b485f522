#include "platform/Crash.h"

#include <cpuid.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <dirent.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

// Everything the handler and the dump writer use is static: no heap, no locks, only
// system calls, so a crash inside the allocator still gets its dump.
namespace platform::crash {
namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<FilterFn> g_filter{nullptr};
std::atomic<int> g_crashingThread{0};
int g_processorCount = 1;

constexpr size_t kAltStackSize = 128 * 1024;
alignas(16) uint8_t g_mainAltStack[kAltStackSize];

struct ThreadAltStack {
  void* base = nullptr;
  ~ThreadAltStack() {
    if (!base) return;
    stack_t none{};
    none.ss_flags = SS_DISABLE;
    sigaltstack(&none, nullptr);
    munmap(base, kAltStackSize);
  }
};
thread_local ThreadAltStack t_altStack;

void UseAltStack(void* base) {
  stack_t ss{};
  ss.ss_sp = base;
  ss.ss_size = kAltStackSize;
  sigaltstack(&ss, nullptr);
}

int ThreadId() { return int(syscall(SYS_gettid)); }

// The other threads of the process, stopped for the dump: each is asked with a
// signal of its own and parks in its handler, so its interrupted context stays on
// its stack while the dump is written, then carries on.
constexpr int kMaxThreads = 256;
struct ThreadSlot {
  int tid;
  std::atomic<const ucontext_t*> context;
};
ThreadSlot g_threadSlots[kMaxThreads];
std::atomic<int> g_threadSlotCount{0};
std::atomic<bool> g_releaseThreads{false};
int g_snapshotSignal = 0;

void SleepBriefly(long ns) {
  timespec t{0, ns};
  nanosleep(&t, nullptr);
}

void OnSnapshotRequest(int, siginfo_t*, void* context) {
  const int self = ThreadId();
  const int count = g_threadSlotCount.load(std::memory_order_acquire);
  ThreadSlot* slot = nullptr;
  for (int i = 0; i < count && !slot; ++i)
    if (g_threadSlots[i].tid == self) slot = &g_threadSlots[i];
  if (!slot) return;
  const int savedErrno = errno;
  slot->context.store(static_cast<const ucontext_t*>(context), std::memory_order_release);
  while (!g_releaseThreads.load(std::memory_order_acquire)) SleepBriefly(1000000);
  errno = savedErrno;
}

// Asks every other thread for its context and waits up to a second for the answers;
// a thread that blocks the signal is left out. Gives the number of slots.
int StopOtherThreads(int self) {
  g_releaseThreads.store(false);
  g_threadSlotCount.store(0);
  if (!g_snapshotSignal) return 0;
  const int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int count = 0;
  alignas(8) static char entries[4096];
  for (;;) {
    const long n = syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(entries + at);
      at += e->d_reclen;
      int tid = 0;
      const char* p = e->d_name;
      if (*p < '0' || *p > '9') continue;
      for (; *p >= '0' && *p <= '9'; ++p) tid = tid * 10 + (*p - '0');
      if (tid == self || count == kMaxThreads) continue;
      g_threadSlots[count].tid = tid;
      g_threadSlots[count].context.store(nullptr);
      ++count;
    }
  }
  close(dir);
  g_threadSlotCount.store(count, std::memory_order_release);
  const pid_t pid = getpid();
  for (int i = 0; i < count; ++i) syscall(SYS_tgkill, pid, g_threadSlots[i].tid, g_snapshotSignal);
  for (int waited = 0; waited < 1000; ++waited) {
    bool all = true;
    for (int i = 0; i < count && all; ++i) all = g_threadSlots[i].context.load() != nullptr;
    if (all) break;
    SleepBriefly(1000000);
  }
  return count;
}

void ReleaseOtherThreads() { g_releaseThreads.store(true, std::memory_order_release); }

void OnSignal(int signal, siginfo_t* si, void* context) {
  const int self = ThreadId();
  int expected = 0;
  if (!g_crashingThread.compare_exchange_strong(expected, self) && expected != self) {
    // Another thread is already writing its dump; it ends the process.
    for (;;) pause();
  }
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  CrashInfo info{};
  info.code = ExceptionCodeFor(signal, si ? si->si_code : 0);
  info.signal = signal;
  info.signalCode = si ? si->si_code : 0;
  info.faultAddress = si ? uint64_t(reinterpret_cast<uintptr_t>(si->si_addr)) : 0;
  info.instructionAddress = uc ? uint64_t(uc->uc_mcontext.gregs[REG_RIP]) : 0;
  info.threadId = uint32_t(self);
  info.machineContext = context;
  if (FilterFn filter = g_filter.load()) filter(info);
  // End by the signal itself, so the parent sees how the process died. The signal
  // is blocked while we are here; it arrives as soon as the handler returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signal, &dfl, nullptr);
  raise(signal);
}

// ---- dump writing ----

// Buffered sequential writer over write(2); it remembers the first failure.
struct Writer {
  int fd = -1;
  uint64_t pos = 0;
  size_t used = 0;
  bool ok = true;
  uint8_t buf[8192];

  bool Flush() {
    size_t done = 0;
    while (done < used && ok) {
      const ssize_t n = write(fd, buf + done, used - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else done += size_t(n);
    }
    used = 0;
    return ok;
  }
  void Put(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
      if (used == sizeof buf) Flush();
      size_t take = sizeof buf - used;
      if (take > n) take = n;
      memcpy(buf + used, p, take);
      used += take;
      p += take;
      n -= take;
      pos += take;
    }
  }
  void Zeros(size_t n) {
    static const uint8_t zero[64] = {};
    while (n > 0) {
      const size_t take = n < sizeof zero ? n : sizeof zero;
      Put(zero, take);
      n -= take;
    }
  }
  void Align(size_t a) { Zeros((a - pos % a) % a); }
  // Minidump fields are little-endian, as is this machine.
  void U8(uint8_t v) { Put(&v, 1); }
  void U16(uint16_t v) { Put(&v, 2); }
  void U32(uint32_t v) { Put(&v, 4); }
  void U64(uint64_t v) { Put(&v, 8); }
  uint32_t Rva() const { return uint32_t(pos); }
};

Writer g_writer;

// Reads our own memory through /proc/self/mem, which answers an unmapped address
// with an error instead of a fault.
struct MemoryReader {
  int fd = -1;
  bool Read(uint64_t address, void* out, size_t n) const {
    if (fd < 0) return false;
    const ssize_t got = pread(fd, out, n, off_t(address));
    return got == ssize_t(n);
  }
};

// Line reader over a file descriptor, with a fixed buffer.
struct LineReader {
  int fd;
  char buf[4096];
  size_t len = 0, at = 0;
  // Copies the next line (without its newline, cut to cap-1) into line; false at end.
  bool Next(char* line, size_t cap) {
    size_t n = 0;
    for (;;) {
      if (at == len) {
        ssize_t got;
        do got = read(fd, buf, sizeof buf);
        while (got < 0 && errno == EINTR);
        if (got <= 0) {
          line[n] = 0;
          return n > 0;
        }
        len = size_t(got);
        at = 0;
      }
      const char c = buf[at++];
      if (c == '\n') {
        line[n] = 0;
        return true;
      }
      if (n + 1 < cap) line[n++] = c;
    }
  }
};

struct Mapping {
  uint64_t start, end, offset, inode;
  bool readable;
  const char* path;  // points into the line
};

const char* ParseHex(const char* p, uint64_t* out) {
  uint64_t v = 0;
  for (;; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') v = v * 16 + uint64_t(c - '0');
    else if (c >= 'a' && c <= 'f') v = v * 16 + uint64_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = v * 16 + uint64_t(c - 'A' + 10);
    else break;
  }
  *out = v;
  return p;
}

const char* SkipField(const char* p) {
  while (*p && *p != ' ') ++p;
  while (*p == ' ') ++p;
  return p;
}

// "start-end perms offset dev inode path"
bool ParseMapping(const char* line, Mapping* m) {
  const char* p = ParseHex(line, &m->start);
  if (*p != '-') return false;
  p = ParseHex(p + 1, &m->end);
  if (*p != ' ') return false;
  m->readable = p[1] == 'r';
  p = SkipField(p + 1);
  p = ParseHex(p, &m->offset);
  p = SkipField(SkipField(p));  // offset's blank, then dev
  uint64_t inode = 0;
  for (; *p >= '0' && *p <= '9'; ++p) inode = inode * 10 + uint64_t(*p - '0');
  m->inode = inode;
  while (*p == ' ') ++p;
  m->path = p;
  return true;
}

struct Module {
  uint64_t base, end, inode;
  uint32_t nameOffset, nameLength;
  uint8_t buildId[64];
  uint32_t buildIdLength;
  uint32_t nameRva, cvRva;
};

constexpr int kMaxModules = 512;
Module g_modules[kMaxModules];
int g_moduleCount = 0;
char g_namePool[64 * 1024];
size_t g_namePoolUsed = 0;
char g_line[4352];

void ReadBuildId(const MemoryReader& mem, Module& mod) {
  mod.buildIdLength = 0;
  Elf64_Ehdr eh;
  if (!mem.Read(mod.base, &eh, sizeof eh) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_phentsize != sizeof(Elf64_Phdr))
    return;
  uint64_t loadBias = 0;
  bool haveLoad = false;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < eh.e_phnum && i < 64; ++i) {
      Elf64_Phdr ph;
      if (!mem.Read(mod.base + eh.e_phoff + uint64_t(i) * sizeof ph, &ph, sizeof ph)) return;
      if (pass == 0) {
        if (ph.p_type == PT_LOAD && !haveLoad) {
          loadBias = mod.base - (ph.p_vaddr - ph.p_offset);
          haveLoad = true;
        }
        continue;
      }
      if (ph.p_type != PT_NOTE) continue;
      uint8_t notes[2048];
      const size_t size = ph.p_memsz < sizeof notes ? size_t(ph.p_memsz) : sizeof notes;
      if (!mem.Read(loadBias + ph.p_vaddr, notes, size)) continue;
      size_t at = 0;
      while (at + 12 <= size) {
        uint32_t nameSize, descSize, type;
        memcpy(&nameSize, notes + at, 4);
        memcpy(&descSize, notes + at + 4, 4);
        memcpy(&type, notes + at + 8, 4);
        const size_t nameAt = at + 12;
        const size_t descAt = nameAt + ((nameSize + 3) & ~3u);
        const size_t next = descAt + ((descSize + 3) & ~3u);
        if (next > size) break;
        if (type == NT_GNU_BUILD_ID && nameSize == 4 && memcmp(notes + nameAt, "GNU", 4) == 0 &&
            descSize <= sizeof mod.buildId) {
          memcpy(mod.buildId, notes + descAt, descSize);
          mod.buildIdLength = descSize;
          return;
        }
        at = next;
      }
    }
    if (!haveLoad) return;
  }
}

// The mapping that holds a stack pointer; false when none does.
bool FindStackMapping(uint64_t sp, uint64_t* start, uint64_t* end) {
  static LineReader s_reader;
  LineReader* reader = &s_reader;
  reader->fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  reader->len = reader->at = 0;
  if (reader->fd < 0) return false;
  Mapping m;
  bool found = false;
  while (!found && reader->Next(g_line, sizeof g_line)) {
    if (ParseMapping(g_line, &m) && sp >= m.start && sp < m.end) {
      *start = m.start;
      *end = m.end;
      found = true;
    }
  }
  close(reader->fd);
  return found;
}

// Gathers the file-backed images, each from its offset-0 mapping to the end of its
// last mapping.
void ScanMaps() {
  g_moduleCount = 0;
  g_namePoolUsed = 0;
  static LineReader s_reader;
  LineReader* reader = &s_reader;
  reader->fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  reader->len = reader->at = 0;
  if (reader->fd < 0) return;
  Mapping m;
  while (reader->Next(g_line, sizeof g_line)) {
    if (!ParseMapping(g_line, &m)) continue;
    if (m.path[0] != '/' || m.inode == 0) continue;
    Module* last = g_moduleCount ? &g_modules[g_moduleCount - 1] : nullptr;
    if (last && last->inode == m.inode && strcmp(g_namePool + last->nameOffset, m.path) == 0) {
      if (m.end > last->end) last->end = m.end;
      continue;
    }
    if (m.offset != 0 || g_moduleCount == kMaxModules) continue;
    const size_t len = strlen(m.path);
    if (g_namePoolUsed + len + 1 > sizeof g_namePool) continue;
    Module& mod = g_modules[g_moduleCount++];
    mod = Module{};
    mod.base = m.start;
    mod.end = m.end;
    mod.inode = m.inode;
    mod.nameOffset = uint32_t(g_namePoolUsed);
    mod.nameLength = uint32_t(len);
    memcpy(g_namePool + g_namePoolUsed, m.path, len + 1);
    g_namePoolUsed += len + 1;
  }
  close(reader->fd);
}

// MINIDUMP_STRING: byte length, then the UTF-16 text and a terminator.
uint16_t g_utf16[4400];

void PutString(Writer& w, const char* text, size_t length) {
  size_t units = 0;
  size_t i = 0;
  while (i < length && units + 2 < sizeof g_utf16 / 2) {
    const uint8_t c = uint8_t(text[i]);
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (i + n > length) n = 1;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (uint8_t(text[i + k]) & 0x3Fu);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      g_utf16[units++] = uint16_t(0xD800 + (cp >> 10));
      g_utf16[units++] = uint16_t(0xDC00 + (cp & 0x3FF));
    } else {
      g_utf16[units++] = uint16_t(cp);
    }
  }
  w.U32(uint32_t(units * 2));
  w.Put(g_utf16, units * 2);
  w.U16(0);
}

void PutContext(Writer& w, const ucontext_t* uc) {
  const greg_t* g = uc->uc_mcontext.gregs;
  const auto* fp = reinterpret_cast<const uint8_t*>(uc->uc_mcontext.fpregs);
  uint32_t mxcsr = 0;
  if (fp) memcpy(&mxcsr, fp + 24, 4);  // the FXSAVE image keeps MXCSR at byte 24
  w.Zeros(6 * 8);                      // home slots of the first six arguments
  w.U32(0x0010000F);                   // AMD64: control, integer, segments, floating point
  w.U32(mxcsr);
  const uint64_t csgsfs = uint64_t(g[REG_CSGSFS]);
  w.U16(uint16_t(csgsfs));        // cs
  w.U16(0);                       // ds
  w.U16(0);                       // es
  w.U16(uint16_t(csgsfs >> 32));  // fs
  w.U16(uint16_t(csgsfs >> 16));  // gs
  w.U16(0x2B);                    // ss: the user data selector
  w.U32(uint32_t(g[REG_EFL]));
  w.Zeros(6 * 8);  // debug registers
  const int order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
                       REG_RSI, REG_RDI, REG_R8,  REG_R9,  REG_R10, REG_R11,
                       REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
  for (int r : order) w.U64(uint64_t(g[r]));
  if (fp) w.Put(fp, 512);
  else w.Zeros(512);
  w.Zeros(26 * 16 + 6 * 8);  // vector registers and branch records
}

void PutSystemInfo(Writer& w, uint32_t csdRva) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  uint32_t vendor[3] = {0, 0, 0};
  uint32_t version = 0, features = 0, amdFeatures = 0;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    vendor[0] = b;
    vendor[1] = d;
    vendor[2] = c;
  }
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    version = a;
    features = d;
  }
  if (__get_cpuid(0x80000001, &a, &b, &c, &d)) amdFeatures = d;
  uint32_t family = (version >> 8) & 0xF;
  uint32_t model = (version >> 4) & 0xF;
  if (family == 0xF) family += (version >> 20) & 0xFF;
  if (family >= 6) model |= ((version >> 16) & 0xF) << 4;
  uint32_t major = 0, minor = 0, build = 0;
  struct utsname un;
  if (uname(&un) == 0) {
    const char* p = un.release;
    uint32_t* parts[3] = {&major, &minor, &build};
    for (int i = 0; i < 3; ++i) {
      while (*p >= '0' && *p <= '9') *parts[i] = *parts[i] * 10 + uint32_t(*p++ - '0');
      if (*p != '.') break;
      ++p;
    }
  }
  w.U16(9);  // AMD64
  w.U16(uint16_t(family));
  w.U16(uint16_t(model << 8 | (version & 0xF)));
  w.U8(uint8_t(g_processorCount > 255 ? 255 : g_processorCount));
  w.U8(1);  // workstation
  w.U32(major);
  w.U32(minor);
  w.U32(build);
  // The Linux platform id: debuggers then take module names as the paths they are
  // and find the files on disk, and read the exception code as the signal.
  w.U32(0x8201);
  w.U32(csdRva);
  w.U16(0);
  w.U16(0);
  w.U32(vendor[0]);
  w.U32(vendor[1]);
  w.U32(vendor[2]);
  w.U32(version);
  w.U32(features);
  w.U32(amdFeatures);
}

size_t Length(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

struct DirectoryEntry {
  uint32_t type, size, rva;
};

}  // namespace

uint32_t ExceptionCodeFor(int signal, int signalCode) {
  switch (signal) {
    case SIGSEGV:
      return kCode_AccessViolation;
    case SIGBUS:
      return signalCode == BUS_ADRALN ? kCode_DatatypeMisalignment : kCode_InPageError;
    case SIGILL:
      return signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG ? kCode_PrivilegedInstruction
                                                                  : kCode_IllegalInstruction;
    case SIGFPE:
      switch (signalCode) {
        case FPE_INTDIV:
          return kCode_IntDivideByZero;
        case FPE_INTOVF:
          return kCode_IntOverflow;
        case FPE_FLTDIV:
          return kCode_FltDivideByZero;
        case FPE_FLTOVF:
          return kCode_FltOverflow;
        case FPE_FLTUND:
          return kCode_FltUnderflow;
        case FPE_FLTRES:
          return kCode_FltInexactResult;
        case FPE_FLTSUB:
          return kCode_ArrayBoundsExceeded;
        default:
          return kCode_FltInvalidOperation;
      }
    case SIGABRT:
      return kCode_FatalAppExit;
    default:
      return 0;
  }
}

void InstallFilter(FilterFn filter) {
  g_filter.store(filter);
  if (!filter) {
    for (int s : kSignals) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      sigaction(s, &dfl, nullptr);
    }
    if (g_snapshotSignal) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_IGN;
      sigemptyset(&dfl.sa_mask);
      sigaction(g_snapshotSignal, &dfl, nullptr);
    }
    return;
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  g_processorCount = n > 0 ? int(n) : 1;
  UseAltStack(g_mainAltStack);
  struct sigaction sa {};
  sa.sa_sigaction = &OnSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  // A second fault while the dump is written ends the process at once.
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  for (int s : kSignals) sigaction(s, &sa, nullptr);

  // The request that stops the other threads for a dump: a real-time signal nothing
  // else here uses; interrupted system calls carry on afterwards.
  g_snapshotSignal = SIGRTMAX - 3;
  struct sigaction snap {};
  snap.sa_sigaction = &OnSnapshotRequest;
  snap.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&snap.sa_mask);
  sigaction(g_snapshotSignal, &snap, nullptr);
}

void PrepareThread() {
  if (t_altStack.base) return;
  void* base =
      mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return;
  t_altStack.base = base;
  UseAltStack(base);
}

namespace {

// One thread of the dump: its context and the stack above its stack pointer.
struct DumpThread {
  uint32_t tid;
  const ucontext_t* context;
  uint64_t stackStart, stackSize;
  uint32_t contextRva, stackRva;
};
DumpThread g_dumpThreads[kMaxThreads + 1];

void WriteText(const char* text) {
  if (write(2, text, Length(text)) < 0) return;
}

void WriteNumber(long value) {
  char digits[24];
  int n = 0;
  const bool negative = value < 0;
  unsigned long v = negative ? 0ul - (unsigned long)value : (unsigned long)value;
  do {
    digits[sizeof digits - 1 - n++] = char('0' + v % 10);
    v /= 10;
  } while (v && n < 20);
  if (negative) digits[sizeof digits - 1 - n++] = '-';
  if (write(2, digits + sizeof digits - n, size_t(n)) < 0) return;
}

// The stack kept for a thread: from just below its stack pointer (the red zone) up
// to the top of its mapping, at most `limit` bytes.
void StackRange(uint64_t sp, uint64_t limit, uint64_t* start, uint64_t* size) {
  uint64_t mapStart = 0, mapEnd = 0;
  *start = *size = 0;
  if (!FindStackMapping(sp, &mapStart, &mapEnd) || mapEnd <= mapStart) return;
  uint64_t from = sp >= mapStart + 128 ? sp - 128 : mapStart;
  from &= ~uint64_t(15);
  if (from < mapStart) from = mapStart;
  *start = from;
  *size = mapEnd - from < limit ? mapEnd - from : limit;
}

bool WriteMinidumpFile(int fd, const CrashInfo& info, const ucontext_t* uc, int threadCount) {
  Writer& w = g_writer;
  w.fd = fd;
  w.pos = 0;
  w.used = 0;
  w.ok = true;
  MemoryReader mem;
  mem.fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);

  ScanMaps();
  for (int i = 0; i < g_moduleCount; ++i) ReadBuildId(mem, g_modules[i]);

  // The crashing thread first, then every other one that answered.
  int dumped = 0;
  g_dumpThreads[dumped++] = DumpThread{info.threadId, uc, 0, 0, 0, 0};
  for (int i = 0; i < threadCount; ++i)
    if (const ucontext_t* c = g_threadSlots[i].context.load(std::memory_order_acquire))
      g_dumpThreads[dumped++] = DumpThread{uint32_t(g_threadSlots[i].tid), c, 0, 0, 0, 0};

  constexpr int kStreams = 7;
  DirectoryEntry dir[kStreams] = {};
  // Header; the directory follows and is written last.
  w.U32(0x504D444D);  // "MDMP"
  w.U32(0xA793);
  w.U32(kStreams);
  w.U32(32);
  w.U32(0);
  w.U32(uint32_t(::time(nullptr)));
  w.U64(0);
  w.Zeros(kStreams * 12);

  struct utsname un;
  const uint32_t csdRva = w.Rva();
  if (uname(&un) == 0) PutString(w, un.release, Length(un.release));
  else PutString(w, "", 0);
  w.Align(4);

  dir[0] = {7, 56, w.Rva()};
  PutSystemInfo(w, csdRva);

  for (int t = 0; t < dumped; ++t) {
    w.Align(16);
    g_dumpThreads[t].contextRva = w.Rva();
    PutContext(w, g_dumpThreads[t].context);
  }

  // The signal as the code, as Linux dumps have it; the desktop code in the flags.
  dir[1] = {6, 168, w.Rva()};
  w.U32(info.threadId);
  w.U32(0);
  w.U32(uint32_t(info.signal));
  w.U32(info.code);
  w.U64(0);  // no nested record
  w.U64(info.instructionAddress);
  if (info.code == kCode_AccessViolation) {
    // Read (0) or write (1), then the address touched.
    const uint64_t err = uint64_t(uc->uc_mcontext.gregs[REG_ERR]);
    w.U32(2);
    w.U32(0);
    w.U64((err & 2) ? 1 : 0);
    w.U64(info.faultAddress);
    w.Zeros(13 * 8);
  } else {
    w.U32(0);
    w.U32(0);
    w.Zeros(15 * 8);
  }
  w.U32(1232);
  w.U32(g_dumpThreads[0].contextRva);

  // The crashing thread's stack up to 512 KB, the others' up to 256 KB.
  for (int t = 0; t < dumped; ++t) {
    DumpThread& th = g_dumpThreads[t];
    StackRange(uint64_t(th.context->uc_mcontext.gregs[REG_RSP]), t == 0 ? 512 * 1024 : 256 * 1024,
               &th.stackStart, &th.stackSize);
    w.Align(16);
    th.stackRva = w.Rva();
    uint8_t chunk[4096];
    for (uint64_t done = 0; done < th.stackSize;) {
      const size_t take =
          size_t(th.stackSize - done < sizeof chunk ? th.stackSize - done : sizeof chunk);
      if (!mem.Read(th.stackStart + done, chunk, take)) memset(chunk, 0, take);
      w.Put(chunk, take);
      done += take;
    }
  }

  w.Align(4);
  dir[2] = {3, uint32_t(4 + 48 * dumped), w.Rva()};
  w.U32(uint32_t(dumped));
  for (int t = 0; t < dumped; ++t) {
    const DumpThread& th = g_dumpThreads[t];
    w.U32(th.tid);
    w.U32(0);  // suspend count
    w.U32(0);  // priority class
    w.U32(0);  // priority
    w.U64(0);  // thread environment block
    w.U64(th.stackStart);
    w.U32(uint32_t(th.stackSize));
    w.U32(th.stackRva);
    w.U32(1232);
    w.U32(th.contextRva);
  }

  dir[3] = {5, uint32_t(4 + 16 * dumped), w.Rva()};
  w.U32(uint32_t(dumped));
  for (int t = 0; t < dumped; ++t) {
    w.U64(g_dumpThreads[t].stackStart);
    w.U32(uint32_t(g_dumpThreads[t].stackSize));
    w.U32(g_dumpThreads[t].stackRva);
  }

  for (int i = 0; i < g_moduleCount; ++i) {
    Module& mod = g_modules[i];
    w.Align(4);
    mod.nameRva = w.Rva();
    PutString(w, g_namePool + mod.nameOffset, mod.nameLength);
    mod.cvRva = 0;
    if (mod.buildIdLength) {
      w.Align(4);
      mod.cvRva = w.Rva();
      w.U32(0x4270454C);  // ELF build id record
      w.Put(mod.buildId, mod.buildIdLength);
    }
  }
  w.Align(4);
  dir[4] = {4, uint32_t(4 + 108 * g_moduleCount), w.Rva()};
  w.U32(uint32_t(g_moduleCount));
  for (int i = 0; i < g_moduleCount; ++i) {
    const Module& mod = g_modules[i];
    w.U64(mod.base);
    w.U32(uint32_t(mod.end - mod.base));
    w.U32(0);  // checksum
    w.U32(0);  // time stamp
    w.U32(mod.nameRva);
    w.Zeros(13 * 4);  // version information
    w.U32(mod.buildIdLength ? 4 + mod.buildIdLength : 0);
    w.U32(mod.cvRva);
    w.U64(0);  // misc record
    w.U64(0);
    w.U64(0);
  }

  // The process maps as text, for tools that read memory regions from them.
  const uint32_t mapsRva = w.Rva();
  const int mapsFd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (mapsFd >= 0) {
    uint8_t chunk[4096];
    for (;;) {
      const ssize_t n = read(mapsFd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      w.Put(chunk, size_t(n));
    }
    close(mapsFd);
  }
  dir[5] = {0x47670009, w.Rva() - mapsRva, mapsRva};

  // Misc info: the process id.
  dir[6] = {15, 24, w.Rva()};
  w.U32(24);
  w.U32(1);  // process id present
  w.U32(uint32_t(getpid()));
  w.Zeros(12);

  bool ok = w.Flush();
  uint8_t directory[kStreams * 12];
  for (int i = 0; i < kStreams; ++i) {
    memcpy(directory + i * 12, &dir[i].type, 4);
    memcpy(directory + i * 12 + 4, &dir[i].size, 4);
    memcpy(directory + i * 12 + 8, &dir[i].rva, 4);
  }
  ok = ok && pwrite(fd, directory, sizeof directory, 32) == ssize_t(sizeof directory);
  ok = ok && fsync(fd) == 0;
  if (mem.fd >= 0) close(mem.fd);
  return ok;
}

}  // namespace

bool WriteMinidump(const char* path, const CrashInfo& info) {
  const ucontext_t* uc = static_cast<const ucontext_t*>(info.machineContext);
  if (!uc || !path) return false;
  // Written beside its place and renamed when complete: a dump that could not be
  // written whole is never left looking like one.
  static char partial[4096 + 16];
  const size_t length = Length(path);
  if (length + 9 > sizeof partial) return false;
  memcpy(partial, path, length);
  memcpy(partial + length, ".partial", 9);
  const int fd = open(partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int error = fd < 0 ? errno : 0;
  bool ok = false;
  if (fd >= 0) {
    const int threads = StopOtherThreads(int(info.threadId));
    ok = WriteMinidumpFile(fd, info, uc, threads);
    ReleaseOtherThreads();
    if (!ok) error = errno;
    close(fd);
    if (ok && rename(partial, path) != 0) {
      error = errno;
      ok = false;
    }
    if (!ok) unlink(partial);
  }
  if (!ok) {
    WriteText("Crash dump \"");
    WriteText(path);
    WriteText("\" could not be written (error ");
    WriteNumber(error);
    WriteText(")\n");
  }
  return ok;
}

int TracerPidFromStatus(const char* status) {
  const char* line = status ? strstr(status, "TracerPid:") : nullptr;
  if (!line) return 0;
  line += strlen("TracerPid:");
  while (*line == ' ' || *line == '\t') ++line;
  int pid = 0;
  for (; *line >= '0' && *line <= '9' && pid < 100000000; ++line) pid = pid * 10 + (*line - '0');
  return pid;
}

bool DebuggerAttached() {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = 0;
  return TracerPidFromStatus(text) != 0;
}

}  // namespace platform::crash
