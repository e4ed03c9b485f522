// A program that crashes on purpose, for the crash filter tests. Run in a scratch
// folder: "crash_child segv" faults on a bad address, "crash_child abort" aborts,
// "crash_child overflow" runs out of stack, "crash_child early" faults before the
// application makes its window, "crash_child full" faults with room for
// only a few kilobytes of file. "crash_child sleep" starts a second thread, runs the
// frame loop and writes "ready" once it ticks; it waits there for a signal.
// The report handler leaves "report.txt": the caption, the text and the newest crash
// context entry, one a line.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "core/KQApp.h"
#include "core/Log.h"

namespace {

const char* g_mode = "segv";

void WriteText(int fd, const char* text) {
  if (text && write(fd, text, strlen(text)) < 0) return;
  if (write(fd, "\n", 1) < 0) return;
}

int RecordingReport(void*, const char* text, const char* caption, unsigned buttons) {
  const int fd = open("report.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 0;
  WriteText(fd, caption);
  WriteText(fd, text);
  const int depth = CrashContextStack::Depth();
  WriteText(fd, depth > 0 ? CrashContextStack::Entry(depth - 1) : "(empty)");
  WriteText(fd, buttons == kReport_Ok ? "buttons 1" : "buttons other");
  close(fd);
  return 0;
}

volatile uintptr_t g_badAddress = 16;  // not null: the sanitizers leave it to the fault

}  // namespace

extern "C" __attribute__((noinline)) int CrashChildRecurse(int depth) {
  if (depth < 0) return 0;  // never: the stack runs out first
  volatile char pad[1024];
  pad[depth % 1024] = char(depth);
  return CrashChildRecurse(depth + 1) + pad[0];
}

// Waits for the end of the process; the faults are left to the main thread.
extern "C" __attribute__((noinline)) void* CrashChildHelperThread(void*) {
  for (;;) pause();
  return nullptr;
}

void StartHelperThread() {
  sigset_t faults, old;
  sigemptyset(&faults);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaddset(&faults, s);
  pthread_sigmask(SIG_BLOCK, &faults, &old);  // the new thread inherits the mask
  pthread_t thread;
  pthread_create(&thread, nullptr, &CrashChildHelperThread, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

extern "C" __attribute__((noinline)) void CrashChildFaultingFunction() {
  if (strcmp(g_mode, "abort") == 0) abort();
  if (strcmp(g_mode, "overflow") == 0) CrashChildRecurse(0);
  *reinterpret_cast<volatile int*>(g_badAddress) = 42;
}

class CrashChildApp : public KQApp {
 public:
  bool Init() override {
    if (strcmp(g_mode, "sleep") == 0) {
      StartHelperThread();
      return true;
    }
    CrashChildFaultingFunction();
    return false;
  }
  void Shutdown() override {}
  void Tick(float) override {
    if (m_ready) return;
    m_ready = true;
    const int fd = open("ready", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) close(fd);
  }

 private:
  bool m_ready = false;
};

int main(int argc, char** argv) {
  // As the program does: first of all.
  KQApp::InstallCrashFilter();
  if (argc > 1) g_mode = argv[1];
  if (strcmp(g_mode, "full") == 0) {
    // A disk that takes 4 KB more: the dump cannot be written whole.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  Log::Init().SetReportHandler(&RecordingReport);
  // A fault before any window exists, as in reading the roots or the command line.
  if (strcmp(g_mode, "early") == 0) CrashChildFaultingFunction();
  CrashContextStack::Push("child running");
  CrashChildApp app;
  app.Run();
  return 3;  // not reached: Init crashes
}
