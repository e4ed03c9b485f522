#pragma once
// Replaced by: the resource usage tracker (mesh instances).
// The render-side use counts of textures, mesh levels and material lists, as a
// stand-in until mesh instances declare uses: the render loop's event processing
// and service passes do nothing but are counted, and the tracker's frame counter
// advances after each frame that drew the world. Render thread, counters any thread.
#include <atomic>
#include <cstdint>

class RsUsageTracker {
 public:
  static RsUsageTracker& Get();
  // The uses that fell to zero would be unloaded here.
  void ProcessEvents();
  // Tracked mesh levels and material lists would be loaded here.
  void Service();
  // After a frame that drew the world.
  void AdvanceFrame() { m_frame.fetch_add(1, std::memory_order_relaxed); }

  // 1 at start.
  uint32_t Frame() const { return m_frame.load(std::memory_order_relaxed); }
  uint64_t EventPasses() const { return m_events.load(std::memory_order_relaxed); }
  uint64_t ServicePasses() const { return m_services.load(std::memory_order_relaxed); }
  void Reset();

 private:
  void Announce();

  std::atomic<uint32_t> m_frame{1};
  std::atomic<uint64_t> m_events{0};
  std::atomic<uint64_t> m_services{0};
  std::atomic<bool> m_announced{false};
};
