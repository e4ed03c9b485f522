/*
 * Keeps movie variables as text, logs their changes, and counts the movies made and released
 * through the one manager. The typed setters of a movie format their value and pass it to Write,
 * the one place where variables change. Separately, the manager hands out overlay snapshots that
 * clear a grey rectangle on the device when rendered; the receiver owns one reference and must
 * release it.
 */
#include "world/stubs/FlashManager.h"

#include "gfx/RenderContext.h"
#include "platform/gpu/Gpu.h"
#include "world/stubs/StubLog.h"

bool FlashMovie::Open() {
  const bool ok = !FlashManager::Get().m_openFails;
  StubLog::Record("FlashManager", "FlashMovie::Open %s", ok ? "opened" : "failed");
  return ok;
}

// Compares the formatted text, so writing the same value again logs nothing. A name not seen
// before is added and logged, even with an empty value.
void FlashMovie::Write(const String& variable, const String& value) {
  for (Variable& v : m_variables)
    if (v.name == variable) {
      if (v.value == value) return;
      v.value = value;
      Log::Get().Printf(kLogCh_All, kLogLevel_Info, "movie %s set %s = %s", m_name.CStr(),
                        variable.CStr(), value.CStr());
      return;
    }
  Variable* added = m_variables.AddDefault();
  added->name = variable;
  added->value = value;
  Log::Get().Printf(kLogCh_All, kLogLevel_Info, "movie %s set %s = %s", m_name.CStr(),
                    variable.CStr(), value.CStr());
}

void FlashMovie::SetNumber(const char* variable, double value) {
  // %g drops trailing zeros: 3.0 is stored as 3 and 0.5 as 0.5. Numbers that differ only beyond
  // six significant digits give the same text and count as unchanged.
  Write(String(variable), String::Formatted("%g", value));
}

void FlashMovie::SetNumberAt(const char* variable, int index, double value) {
  // The element's name is an ordinary variable name: "score" with index 2 is stored as score[2],
  // and GetVariable finds it under that text.
  Write(String::Formatted("%s[%d]", variable, index), String::Formatted("%g", value));
}

void FlashMovie::SetString(const char* variable, const char* text) {
  // The quotes are part of the stored value, so GetVariable returns them as well and the text "3"
  // stays distinct from the number 3. Null text is stored as an empty pair of quotes.
  Write(String(variable), String::Formatted("\"%s\"", text ? text : ""));
}

void FlashMovie::SetStringAt(const char* variable, int index, const char* text) {
  Write(String::Formatted("%s[%d]", variable, index),
        String::Formatted("\"%s\"", text ? text : ""));
}

void FlashMovie::SetWideString(const char* variable, const WString& text) {
  String narrow;
  text.ToString(narrow);
  SetString(variable, narrow.CStr());
}

void FlashMovie::SetWideStringAt(const char* variable, int index, const WString& text) {
  String narrow;
  text.ToString(narrow);
  SetStringAt(variable, index, narrow.CStr());
}

void FlashMovie::GotoLabel(const char* label) {
  Log::Get().Printf(kLogCh_All, kLogLevel_Info, "movie %s plays %s", m_name.CStr(),
                    label ? label : "");
}

const char* FlashMovie::GetVariable(const char* variable) const {
  // The result points into the stored value, so it should be used before the next write to this
  // movie.
  for (const Variable& v : m_variables)
    if (v.name == variable) return v.value.CStr();
  return nullptr;
}

FlashManager& FlashManager::Get() {
  static FlashManager manager;
  return manager;
}

FlashMovie* FlashManager::CreateMovie(const RsRef<DUIMovie>& resource) {
  if (resource.IsNull()) return nullptr;
  StubLog::Record("FlashManager", "FlashManager::CreateMovie");
  // Both creating methods count up and ReleaseMovie counts down, so a movie must be released there
  // and not deleted directly, or LiveMovies stays too high.
  ++m_live;
  return new (kMem_Flash) FlashMovie(resource);
}

FlashMovie* FlashManager::CreateMovieNamed(const char* name) {
  if (!name || !name[0]) return nullptr;
  // Starts as the null handle, and the lookup's result is not tested: a name without a resource
  // still gets a movie.
  RsHandle handle = kRsNullHandle;
  LookupDUIMovie(&handle, name);
  StubLog::Record("FlashManager", "FlashManager::CreateMovie \"%s\"", name);
  ++m_live;
  auto* movie = new (kMem_Flash) FlashMovie(RsRef<DUIMovie>(handle));
  movie->m_name.Assign(name);
  return movie;
}

void FlashManager::ReleaseMovie(FlashMovie*& slot) {
  if (!slot) return;
  StubLog::Record("FlashManager", "FlashManager::ReleaseMovie");
  delete slot;
  // Clearing the caller's pointer makes a second release of the same slot return at once, without
  // lowering the count again.
  slot = nullptr;
  --m_live;
}

namespace {

class StubOverlaySnapshot final : public FlashRenderSnapshot {
 public:
  void AddRef() override { ++m_refs; }
  void Release() override {
    // The object deletes itself with its last reference, so nothing may touch it after that call.
    if (--m_refs == 0) delete this;
  }
  bool Render(RenderContext* context) override;

 private:
  int32_t m_refs = 1;  // the frame's only: made, handed over and released on one side at a time
};

}  // namespace

FlashRenderSnapshot* FlashManager::MakeOverlay() { return new (kMem_Flash) StubOverlaySnapshot; }

FlashRenderSnapshot* FlashManager::CaptureRenderSnapshot() {
  if (!m_loadingScreen) return nullptr;
  StubLog::Record("FlashManager", "FlashManager::CaptureRenderSnapshot");
  return MakeOverlay();
}

FlashRenderSnapshot* FlashManager::CaptureRenderSnapshot(const FlashMovie* movie) {
  // A movie gives a snapshot only in state 1; otherwise the caller gets null and has nothing to
  // release.
  if (!movie || movie->m_state != 1) return nullptr;
  return MakeOverlay();
}

bool StubOverlaySnapshot::Render(RenderContext* context) {
  // A missing context, cache or device makes Render return false before anything is drawn.
  pgpu::Device* device = context && context->cache ? context->cache->device : nullptr;
  if (!device) return false;
  pgpu::Viewport viewport{};
  if (pgpu::Failed(device->GetViewport(&viewport))) return false;
  const int32_t w = int32_t(viewport.width), h = int32_t(viewport.height);
  // The rectangle is given as left, top, right and bottom. A 1280 by 720 viewport gives 320, 180,
  // 960, 540; subtracting w / 4 keeps both margins equal when the width does not divide by four.
  const pgpu::Rect rect{w / 4, h / 4, w - w / 4, h - h / 4};
  return !pgpu::Failed(device->Clear(1, &rect, pgpu::kClear_Target, 0xFF808080u, 1.0f, 0));
}
