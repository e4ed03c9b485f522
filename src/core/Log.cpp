/*
 * Filters, formats and hands out log lines, and ends the process on a fatal error. VPrintf drops a
 * line that fails its channel's threshold, builds the rest in stack buffers and passes them to
 * Broadcast, which calls the listeners on the logging thread. Thresholds, listeners and the report
 * handler are atomics shared by the threads, while the crash context stack is thread-local and
 * holds pointers to texts its callers own.
 */
#include "core/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct ChannelDefault {
  int index;
  const char* name;
  int threshold;
};

const ChannelDefault kChannelDefaults[] = {
    {2, nullptr, 2},   {3, "Game", 1},      {4, "SAI", 1},      {5, "AIAvatar", 1},
    {6, "Camera", 1},  {7, "Phys", 1},      {8, "Anim", 1},     {9, "Net", 1},
    {10, "Voice", 1},  {11, "Render", 1},   {12, "Sound", 1},   {13, "VoiceEvent", 1},
    {14, "Lua", 1},    {15, "Sim", 1},      {16, "Rsrc", 1},    {17, "Stream", 1},
    {18, "Msging", 1}, {19, "Particle", 1}, {20, "Collada", 1}, {21, "Verlet", 1},
    {22, "Gui", 1},    {23, "Munge", 1},    {24, "Input", 1},   {25, "SPU", 1},
    {26, "Tile", 1},   {27, "Edit", 1},
};

// Stands in when no handler is set, so Report can call without a null check; its 0 is neither
// kReport_Ok nor kReport_Cancel.
int SilentReport(void*, const char*, const char*, unsigned) { return 0; }

bool ValidChannel(int channel) { return channel >= 0 && channel < kLogChannelCount; }

struct ThreadCrashContext {
  const char* entries[CrashContextStack::kDepth];
  int depth;
};
// Thread-local storage starts zeroed, so a new thread begins at depth 0.
thread_local ThreadCrashContext t_crashContext;

}  // namespace

Log& Log::Get() {
  // Built on first use, so code running in static initialisers can log.
  static Log* log = [] {
    static Log instance;
    instance.Reset();
    return &instance;
  }();
  return *log;
}

Log& Log::Init() {
  Log& log = Get();
  log.Reset();
  return log;
}

// Every channel first gets threshold 1 and no name, then the table overrides its rows; 0, 1 and 28
// have no row and stay unnamed. Only the calling thread's crash context is cleared.
void Log::Reset() {
  m_reportInProgress = false;
  m_reportHandler = &SilentReport;
  m_listenerCount = 0;
  for (Listener& l : m_listeners) {
    l.callback = nullptr;
    l.user = nullptr;
  }
  for (int i = 0; i < kLogChannelCount; ++i) {
    m_names[i] = nullptr;
    m_thresholds[i] = 1;
  }
  for (const ChannelDefault& d : kChannelDefaults) {
    m_names[d.index] = d.name;
    m_thresholds[d.index] = d.threshold;
  }
  CrashContextStack::Clear();
}

// Lower levels are more severe: threshold 1 passes Error (0) and Warn (1) but stops Info (2).
bool Log::Passes(int channel, int level) const {
  if (!ValidChannel(channel)) return false;
  if (channel == kLogCh_All || channel == kLogCh_Console) return true;
  return level <= m_thresholds[channel].load(std::memory_order_relaxed);
}

void Log::SetThreshold(int channel, int threshold) {
  // This index equals kLogChannelCount, so ValidChannel would reject it; it has to be tested
  // first.
  if (channel == kLogCh_AllSettable) {
    for (int i = 2; i < kLogChannelCount; ++i) m_thresholds[i] = threshold;
  } else if (ValidChannel(channel)) {
    m_thresholds[channel] = threshold;
  }
}

int Log::Threshold(int channel) const {
  return ValidChannel(channel) ? m_thresholds[channel].load(std::memory_order_relaxed) : 0;
}

const char* Log::ChannelName(int channel) const {
  return ValidChannel(channel) ? m_names[channel] : nullptr;
}

void Log::Printf(int channel, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintf(channel, level, format, args);
  va_end(args);
}

void Log::VPrintf(int channel, int level, const char* format, va_list args) {
  // Also guards the m_names lookup below, since an invalid channel never passes.
  if (!Passes(channel, level)) return;
  char line[kLineSize];
  line[0] = 0;
  const char* word = level == kLogLevel_Error ? "ERROR" : level == kLogLevel_Warn ? "WARN" : "";
  const char* name = m_names[channel];
  size_t prefix = 0;
  // An error on channel 3 starts "ERROR Game: "; an info line on an unnamed channel gets no
  // prefix.
  if (*word || name) {
    int n =
        snprintf(line, sizeof line, "%s%s%s: ", word, (*word && name) ? " " : "", name ? name : "");
    prefix = n < 0 ? 0 : size_t(n);
  }
  char message[kLineSize];
  vsnprintf(message, sizeof message, format, args);
  // Listeners get the line without its trailing line break: "done\r\n" becomes "done".
  size_t len = strlen(message);
  while (len > 0 && (message[len - 1] == '\n' || message[len - 1] == '\r')) message[--len] = 0;
  snprintf(line + prefix, sizeof line - prefix, "%s", message);
  Broadcast(channel, level, line);
}

void Log::Broadcast(int channel, int level, const char* text) {
  const int count = m_listenerCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    LogListenerFn fn = m_listeners[i].callback.load(std::memory_order_acquire);
    if (fn) fn(m_listeners[i].user.load(std::memory_order_relaxed), channel, level, text);
  }
}

bool Log::AddListener(LogListenerFn callback, void* user) {
  const int count = m_listenerCount.load();
  if (count >= kMaxListeners || !callback) return false;
  // The entry is filled before the count grows, so a Broadcast that sees the new count also finds
  // the callback and its user data.
  m_listeners[count].user.store(user);
  m_listeners[count].callback.store(callback, std::memory_order_release);
  m_listenerCount.store(count + 1, std::memory_order_release);
  return true;
}

bool Log::RemoveListener(void* user, LogListenerFn callback) {
  const int count = m_listenerCount.load();
  for (int i = 0; i < count; ++i) {
    if (m_listeners[i].callback.load() == callback && m_listeners[i].user.load() == user) {
      // The last listener fills the gap: removing A from A, B, C leaves C, B.
      m_listeners[i].user.store(m_listeners[count - 1].user.load());
      m_listeners[i].callback.store(m_listeners[count - 1].callback.load());
      m_listenerCount.store(count - 1, std::memory_order_release);
      return true;
    }
  }
  return false;
}

void Log::SetReportHandler(ReportHandlerFn handler) {
  m_reportHandler = handler ? handler : &SilentReport;
}

int Log::Report(const char* text, const char* caption, unsigned buttons, void* context) {
  // Restoring the earlier value keeps the flag set when a report made inside a handler returns
  // before the outer one.
  const bool previous = m_reportInProgress.exchange(true);
  const int answer = m_reportHandler.load()(context, text, caption, buttons);
  m_reportInProgress = previous;
  return answer;
}

// Keeps the pointer, not a copy: the text must stay alive until it is popped or cleared.
bool CrashContextStack::Push(const char* text) {
  ThreadCrashContext& c = t_crashContext;
  if (c.depth >= kDepth) return false;
  c.entries[c.depth++] = text;
  return true;
}

void CrashContextStack::Pop() {
  ThreadCrashContext& c = t_crashContext;
  if (c.depth > 0) --c.depth;
}

int CrashContextStack::Depth() { return t_crashContext.depth; }

const char* CrashContextStack::Entry(int index) {
  const ThreadCrashContext& c = t_crashContext;
  return index >= 0 && index < c.depth ? c.entries[index] : nullptr;
}

void CrashContextStack::Clear() { t_crashContext.depth = 0; }

char* FormatTemp(char (&buffer)[128], const char* format, ...) {
  buffer[0] = 0;
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  CrashContextStack::Push(buffer);
  return buffer;
}

void DebugPrintf(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
}

void FatalError(const char* format, ...) {
  char text[Log::kLineSize];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The error stream comes first, so the message gets out even with no listener registered.
  fprintf(stderr, "FATAL: %s\n", text);
  fflush(stderr);
  Log& log = Log::Get();
  // Passed through "%s" so percent signs in the finished text are not read as a format again.
  log.Printf(kLogCh_Default, kLogLevel_Error, "%s", text);
  // A fatal error raised while a report is showing does not open a second one.
  if (!log.ReportInProgress()) log.Report(text, "Fatal Error", kReport_Ok);
  // Ends at once, without running static destructors or atexit handlers.
  std::_Exit(1);
}
