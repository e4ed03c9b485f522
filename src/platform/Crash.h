#pragma once
// The process's last words: a filter called when a thread faults (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT), and a minidump writer for it. The filter runs inside the
// signal handler, on an alternate stack: it may only do async-signal-safe work.
#include <cstdint>

namespace platform::crash {

// Exception codes in the desktop numbering, which crash tools know.
enum : uint32_t {
  kCode_AccessViolation = 0xC0000005,
  kCode_InPageError = 0xC0000006,
  kCode_DatatypeMisalignment = 0x80000002,
  kCode_IllegalInstruction = 0xC000001D,
  kCode_PrivilegedInstruction = 0xC0000096,
  kCode_IntDivideByZero = 0xC0000094,
  kCode_IntOverflow = 0xC0000095,
  kCode_FltDenormalOperand = 0xC000008D,
  kCode_FltDivideByZero = 0xC000008E,
  kCode_FltInexactResult = 0xC000008F,
  kCode_FltInvalidOperation = 0xC0000090,
  kCode_FltOverflow = 0xC0000091,
  kCode_FltUnderflow = 0xC0000093,
  kCode_ArrayBoundsExceeded = 0xC000008C,
  kCode_FatalAppExit = 0x40000015,  // abort()
};

struct CrashInfo {
  uint32_t code;  // exception code (above)
  int signal;
  int signalCode;  // si_code
  uint64_t faultAddress;
  uint64_t instructionAddress;
  uint32_t threadId;
  const void* machineContext;  // the crashing thread's ucontext_t
};

// Whatever the filter returns, the process then ends by the signal.
using FilterFn = int (*)(const CrashInfo& info);

// Installs the handlers and gives the calling thread an alternate stack; null
// restores the default actions. Call from the main thread at start-up.
void InstallFilter(FilterFn filter);
// Gives the calling thread its own alternate stack, so a stack overflow there still
// reaches the filter. Threads without one crash silently on overflow.
void PrepareThread();

uint32_t ExceptionCodeFor(int signal, int signalCode);

// Writes a minidump of the process: system info, exception, every thread with its
// registers and stack memory (the others are stopped meanwhile by a real-time
// signal the filter installs), the memory list, the module list and the process
// maps. Async-signal-safe. The file is written beside `path` and renamed into place
// once complete; false, with a line on stderr and no file left, when it cannot be.
bool WriteMinidump(const char* path, const CrashInfo& info);

// True when a debugger traces the process (a tracer named in /proc/self/status).
bool DebuggerAttached();
// The tracer's process id from the text of /proc/self/status; 0 for none.
int TracerPidFromStatus(const char* status);

}  // namespace platform::crash
