#pragma once
// A pause that holds the disc's IO thread while its user does exclusive work:
// queue it (Rs_IoMgr::QueuePause), wait for WaitReached, do the work, then call
// Release once. The device thread destroys it afterwards: after Release the user
// must not touch it again.
#include <atomic>

#include "platform/Thread.h"
#include "resources/Rs_IoMgr.h"

class IOR_WaitablePause : public IOR_ExternalPause {
 public:
  static constexpr uint32_t kPollWaitMs = 2;

  IOR_WaitablePause();

  // 0 once released; else all ones, keeping the device.
  uint32_t Poll() override;
  void OnReached() override { m_reached.Release(); }

  // Blocks until the device thread holds the pause (or timeoutMs passes).
  bool WaitReached(uint32_t timeoutMs = platform::thread::kInfinite) {
    return m_reached.Wait(timeoutMs);
  }
  // Lets the device go; the last thing the user does with the pause.
  void Release();

 private:
  platform::thread::Semaphore m_reached{0, 0x7FFFFFFF};
  platform::thread::Semaphore m_released{0, 0x7FFFFFFF};
  // Set after Release has returned from the semaphore, so the device thread never
  // destroys the semaphore while the user is still inside it.
  std::atomic<bool> m_left{false};
};
