#pragma once
// The heartbeat of the blocking start-up load: every 16 ms it borrows the device
// from the render thread and gives it straight back, so the render thread passes
// through its hand-over (and serves device-thread work) while the main thread is
// blocked. It draws and presents nothing. Without a render thread it leaves the
// device's ownership alone: the loading thread keeps it.
#include <atomic>
#include <cstdint>

#include "core/Thread.h"
#include "platform/Thread.h"

class AutoSwap : public Thread {
 public:
  static constexpr uint32_t kPeriodMs = 16;

  // Starts at once.
  AutoSwap();
  // Stops first.
  ~AutoSwap() override;

  // Ends the loop (within one period) and waits for the thread. Creating thread.
  void Stop();
  int Run() override;
  uint32_t Borrows() const { return m_borrows.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> m_stop{false};
  platform::thread::Event m_stopEvent{true};
  std::atomic<uint32_t> m_borrows{0};
  bool m_stopped = false;
};
