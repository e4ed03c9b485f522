#pragma once
// The engine's log: 29 numbered channels with thresholds, and up to four
// listeners that decide where lines go (the log itself writes nowhere).
// Printf may run on any thread; listeners must accept calls from any thread.
// Thresholds, listeners and the report handler are set at start-up or by the
// main thread.
#include "core/Atomic.h"
#include <cstdarg>
#include <cstddef>

#include "core/PrintfFormat.h"

enum LogChannel : int {
  kLogCh_Default = 0,
  kLogCh_All = 1,  // passes every level
  kLogCh_Debug = 2,
  kLogCh_Game = 3,
  kLogCh_SAI = 4,
  kLogCh_AIAvatar = 5,
  kLogCh_Camera = 6,
  kLogCh_Phys = 7,
  kLogCh_Anim = 8,
  kLogCh_Net = 9,
  kLogCh_Voice = 10,
  kLogCh_Render = 11,
  kLogCh_Sound = 12,
  kLogCh_VoiceEvent = 13,
  kLogCh_Lua = 14,
  kLogCh_Sim = 15,
  kLogCh_Rsrc = 16,
  kLogCh_Stream = 17,
  kLogCh_Msging = 18,
  kLogCh_Particle = 19,
  kLogCh_Collada = 20,
  kLogCh_Verlet = 21,
  kLogCh_Gui = 22,
  kLogCh_Munge = 23,
  kLogCh_Input = 24,
  kLogCh_SPU = 25,
  kLogCh_Tile = 26,
  kLogCh_Edit = 27,
  kLogCh_Console = 28,  // passes every level
  kLogChannelCount = 29,
  // SetThreshold on this index sets every channel from 2 to 28.
  kLogCh_AllSettable = 29,
};

enum LogLevel : int { kLogLevel_Error = 0, kLogLevel_Warn = 1, kLogLevel_Info = 2 };

// Button masks and answers of report handlers.
enum : unsigned { kReport_Ok = 1, kReport_Cancel = 16 };

using LogListenerFn = void (*)(void* user, int channel, int level, const char* text);
using ReportHandlerFn = int (*)(void* context, const char* text, const char* caption,
                                unsigned buttons);

class Log {
 public:
  static constexpr int kMaxListeners = 4;
  static constexpr size_t kLineSize = 512;

  // Resets the global log to its start-up state and returns it. Runs before any
  // other code logs (first use of Get()).
  static Log& Init();
  static Log& Get();

  void Printf(int channel, int level, const char* format, ...) KQ_PRINTF(4, 5);
  void VPrintf(int channel, int level, const char* format, va_list args);
  // Hands a finished line to every listener in registration order.
  void Broadcast(int channel, int level, const char* text);

  bool Passes(int channel, int level) const;
  void SetThreshold(int channel, int threshold);
  int Threshold(int channel) const;
  const char* ChannelName(int channel) const;

  // False when all four places are taken.
  bool AddListener(LogListenerFn callback, void* user);
  // False when no listener has both the callback and the user data.
  bool RemoveListener(void* user, LogListenerFn callback);
  int ListenerCount() const { return m_listenerCount.load(core::MemoryOrder::kAcquire); }

  // The replaceable function that shows a message and returns the chosen button.
  ReportHandlerFn GetReportHandler() const { return m_reportHandler.load(); }
  void SetReportHandler(ReportHandlerFn handler);
  // Calls the report handler with the in-progress flag set around the call.
  int Report(const char* text, const char* caption, unsigned buttons, void* context = nullptr);
  bool ReportInProgress() const { return m_reportInProgress.load(); }

 private:
  void Reset();

  struct Listener {
    core::Atomic<LogListenerFn> callback{nullptr};
    core::Atomic<void*> user{nullptr};
  };
  core::Atomic<bool> m_reportInProgress{false};
  const char* m_names[kLogChannelCount] = {};
  core::Atomic<int> m_thresholds[kLogChannelCount] = {};
  core::Atomic<ReportHandlerFn> m_reportHandler{nullptr};
  Listener m_listeners[kMaxListeners];
  core::Atomic<int> m_listenerCount{0};
};

// A short stack of texts saying what this thread is doing, for crash reports.
// Each thread has its own; at most four entries are kept.
class CrashContextStack {
 public:
  static constexpr int kDepth = 4;
  // False (and nothing kept) when four entries are already there.
  static bool Push(const char* text);
  static void Pop();  // never below empty
  static int Depth();
  static const char* Entry(int index);  // 0 is the oldest
  static void Clear();
};

// Formats into a 128-character buffer (longer results are cut) and pushes it on
// this thread's crash context stack; the caller pops it when the work is done.
char* FormatTemp(char (&buffer)[128], const char* format, ...) KQ_PRINTF(2, 3);

// A debug print that goes nowhere in this build.
void DebugPrintf(const char* format, ...) KQ_PRINTF(1, 2);

// Corruption or a missing resource the program cannot run without: the message goes
// to the log, the error stream and the report handler, then the process ends.
[[noreturn]] void FatalError(const char* format, ...) KQ_PRINTF(1, 2);

#define LOG_ERROR(channel, ...) Log::Get().Printf((channel), kLogLevel_Error, __VA_ARGS__)
#define LOG_WARN(channel, ...) Log::Get().Printf((channel), kLogLevel_Warn, __VA_ARGS__)
#define LOG_INFO(channel, ...) Log::Get().Printf((channel), kLogLevel_Info, __VA_ARGS__)

// Check, log once where the error is found, return.
#define FAIL_IF(cond, channel, ...)    \
  do {                                 \
    if (cond) {                        \
      LOG_ERROR(channel, __VA_ARGS__); \
      return;                          \
    }                                  \
  } while (0)
#define FAIL_IF_V(cond, retval, channel, ...) \
  do {                                        \
    if (cond) {                               \
      LOG_ERROR(channel, __VA_ARGS__);        \
      return (retval);                        \
    }                                         \
  } while (0)
