#include "rules/PauseScreen.h"

#include "world/level/LevelPlaceholders.h"
#include "world/stubs/FlashManager.h"

PauseScreen::~PauseScreen() { Close(); }

void PauseScreen::Request(int32_t state, const Name& name) {
  m_requested = state;
  m_name = name;
}

void PauseScreen::Open() {
  if (m_movie) return;
  RsHandle handle = kRsNullHandle;
  LookupDUIMovie(&handle, kMovie);
  const RsRef<DUIMovie> resource(handle);
  m_movie = FlashManager::Get().CreateMovie(resource);
  if (m_movie && m_movie->Open()) m_movie->m_state = 1;
}

void PauseScreen::Close() { FlashManager::Get().ReleaseMovie(m_movie); }

bool PauseScreen::BringUpToDate() {
  if (m_requested == m_shown) return false;
  if (m_shown == 1) Close();
  if (m_requested == 1) Open();
  m_previous = m_shown;
  m_shown = m_requested;
  m_changed = true;
  if (m_soundHeld != m_soundApplied) ApplySound();
  return true;
}
