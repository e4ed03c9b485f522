/*
 * Keeps the requested pause state apart from the shown one: Request only records the wish, and
 * BringUpToDate later opens or closes the movie to match.
 */
#include "rules/PauseScreen.h"

#include "ui/FlashManager.h"

PauseScreen::~PauseScreen() { Close(); }

void PauseScreen::Request(int32_t state, const Name& name) {
  m_requested = state;
  m_name = name;
}

void PauseScreen::Open() {
  FlashManager* flash = FlashManager::Get();
  if (m_movie || !flash) return;
  m_movie = flash->LoadMovie(FindFlashResource(kMovie, DUIMovieDescriptor()), false,
                             FlashManager::kLayer_Pause);
}

void PauseScreen::Close() {
  if (FlashManager* flash = FlashManager::Get()) flash->ReleaseMovie(m_movie);
  m_movie = nullptr;
}

bool PauseScreen::BringUpToDate() {
  if (m_requested == m_shown) return false;
  // Closing comes first, because Open does nothing while m_movie is still set.
  if (m_shown == 1) Close();
  if (m_requested == 1) Open();
  m_previous = m_shown;
  m_shown = m_requested;
  m_changed = true;
  if (m_soundHeld != m_soundApplied) ApplySound();
  return true;
}
