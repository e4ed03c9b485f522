/*
 * Runs the steps once, then publishes completion with release order.
 */
#include "core/Startup.h"

#include <atomic>

void StartupList::Run() {
  std::call_once(m_once, [this] {
    for (int i = 0; i < m_count; ++i) m_steps[i].run();
    m_ready.store(true, std::memory_order_release);
  });
}
