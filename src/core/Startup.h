#pragma once
// Start-up registration. Each library keeps one visible list of the globals it
// builds before the entry function, in the order they must be built, and one
// Init<Library>Globals() that runs the list once. The library's start-up file
// (built apart so the linker always keeps it) calls that function from a static
// initialiser; anything that needs the globals earlier may call it too. The order
// never depends on how files are linked or on initialiser order across files:
// lower libraries' Init functions are called first, explicitly.
#include "core/Atomic.h"
#include <mutex>

struct StartupStep {
  const char* name;
  void (*run)();
};

// One library's list. Constant-initialised, so it can run before any dynamic
// initialiser of its own file.
class StartupList {
 public:
  template <int N>
  constexpr explicit StartupList(const StartupStep (&steps)[N]) : m_steps(steps), m_count(N) {}
  StartupList(const StartupList&) = delete;
  StartupList& operator=(const StartupList&) = delete;

  // Runs every step in order the first time; later calls wait for that run to
  // finish and return. Thread-safe.
  void Run();
  bool Ready() const { return m_ready.load(core::MemoryOrder::kAcquire); }

 private:
  const StartupStep* m_steps;
  int m_count;
  std::once_flag m_once;
  core::Atomic<bool> m_ready{false};
};

// The core library's globals: the joint name constants, clock calibration, the log.
void InitCoreGlobals();
// True once InitCoreGlobals has finished.
bool CoreGlobalsReady();
