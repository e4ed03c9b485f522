#pragma once
// Start-up registration. Each library keeps one visible list of the globals it
// builds before the entry function, in the order they must be built, and one
// Init<Library>Globals() that runs the list once. The library's start-up file
// (built apart so the linker always keeps it) calls that function from a static
// initialiser; anything that needs the globals earlier may call it too. The order
// never depends on how files are linked or on initialiser order across files:
// lower libraries' Init functions are called first, explicitly.

struct StartupStep {
  const char* name;
  void (*run)();
};

// Runs the steps in order. Call once per list (the Init functions guard this).
template <int N>
void RunStartupSteps(const StartupStep (&steps)[N]) {
  for (const StartupStep& step : steps) step.run();
}

// The core library's globals: clock calibration, then the log. Runs once;
// thread-safe; later calls return at once.
void InitCoreGlobals();
// True once InitCoreGlobals has finished.
bool CoreGlobalsReady();
