/*
 * Registers a static callback with the log, passing the object itself as user data, and stores
 * each line it is handed until Clear or destruction. A mutex guards the stored lines, so they can
 * be read while another thread logs.
 */
#pragma once
// Collects the lines the log broadcasts while it lives, for tests of error paths.
#include <mutex>
#include <string>
#include <vector>

#include "core/Log.h"

class LogCapture {
 public:
  struct Line {
    int channel;
    int level;
    std::string text;
  };

  LogCapture() { Log::Get().AddListener(&LogCapture::OnLine, this); }
  ~LogCapture() { Log::Get().RemoveListener(this, &LogCapture::OnLine); }
  // The log holds this object's address, so a copy would not be registered and its destructor
  // would remove a listener it never added.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> Lines() const {
    // Returns a copy made under the lock, so the caller can walk it while new lines arrive.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  // True when some line contains `fragment`.
  bool Contains(const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Line& l : m_lines)
      if (l.text.find(fragment) != std::string::npos) return true;
    return false;
  }
  // How many lines contain `fragment`.
  int Count(const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    // A line counts once however often the fragment occurs in it; an empty fragment matches every
    // line.
    for (const Line& l : m_lines) n += l.text.find(fragment) != std::string::npos;
    return n;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
  }

 private:
  static void OnLine(void* user, int channel, int level, const char* text) {
    auto* self = static_cast<LogCapture*>(user);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_lines.push_back({channel, level, text});
  }
  mutable std::mutex m_mutex;
  std::vector<Line> m_lines;
};
