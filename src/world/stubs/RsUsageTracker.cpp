#include "world/stubs/RsUsageTracker.h"

#include "core/Log.h"

RsUsageTracker& RsUsageTracker::Get() {
  static RsUsageTracker tracker;
  return tracker;
}

void RsUsageTracker::Announce() {
  // The stub log belongs to the main thread; this runs on the render thread.
  if (!m_announced.exchange(true))
    LOG_WARN(kLogCh_Default,
             "RsUsageTracker is a stand-in: use counts are replaced by the resource usage "
             "tracker with mesh instances");
}

void RsUsageTracker::ProcessEvents() {
  Announce();
  m_events.fetch_add(1, std::memory_order_relaxed);
}

void RsUsageTracker::Service() {
  Announce();
  m_services.fetch_add(1, std::memory_order_relaxed);
}

void RsUsageTracker::Reset() {
  m_frame.store(1);
  m_events.store(0);
  m_services.store(0);
}
