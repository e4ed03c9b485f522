#include "scene/AutoSwap.h"

#include "platform/Fpu.h"
#include "platform/Time.h"
#include "scene/SceneGraph.h"

namespace {
int NoClosure(Thread*, void*) { return 0; }
}  // namespace

AutoSwap::AutoSwap() : Thread(&NoClosure, nullptr, "AutoSwap", 0x20000) {
  SetPriority(3);
  Resume();
}

AutoSwap::~AutoSwap() { Stop(); }

void AutoSwap::Stop() {
  if (m_stopped) return;
  m_stopped = true;
  m_stop.store(true);
  m_stopEvent.Set();
  Wait(platform::thread::kInfinite);
}

int AutoSwap::Run() {
  platform::fpu::SetGameMode();
  // Passes keep to a 16 ms beat: the time a borrow takes is not added to the wait.
  double next = platform::time::Seconds();
  while (!m_stop.load()) {
    SceneGraph* scene = SceneGraph::Get();
    if (scene && scene->HasRenderThread() &&
        platform::thread::CurrentId() != scene->RenderThreadId()) {
      // The render thread hands the device over and takes it back at once.
      scene->LockDevice();
      scene->UnlockDevice();
      m_borrows.fetch_add(1, std::memory_order_relaxed);
    }
    next += kPeriodMs * 0.001;
    const double left = next - platform::time::Seconds();
    if (left > 0.0) m_stopEvent.Wait(uint32_t(left * 1000.0 + 0.5));
    else next = platform::time::Seconds();  // behind: start a new beat, do not race
  }
  return 0;
}
