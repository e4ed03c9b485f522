#pragma once
// The game rules' pause screen: what is asked for (by "app" ShowPauseUI) and
// what is shown, brought level once a pass by the application. The pause movie
// plays through the Flash manager. Main thread.
#include <cstdint>

#include "core/Name.h"

class FlashMovie;

class PauseScreen {
 public:
  static constexpr const char* kMovie = "UI/Flash/Pause/Pause";

  PauseScreen() = default;
  // Closes the movie.
  ~PauseScreen();
  PauseScreen(const PauseScreen&) = delete;
  PauseScreen& operator=(const PauseScreen&) = delete;

  // Asks for state `state` (0 none, 1 the pause menu) under `name`.
  void Request(int32_t state, const Name& name);
  // Opens the pause movie; nothing when one is open or the name finds no movie.
  void Open();
  // Closes the pause movie; nothing when none is open.
  void Close();
  // The pass's update: when the request differs from what is shown, the movie
  // closes (shown 1) or opens (requested 1), the shown state follows and the
  // change is flagged; then a changed sound flag is applied. True on a change.
  bool BringUpToDate();

  int32_t GetRequested() const { return m_requested; }
  int32_t GetShown() const { return m_shown; }
  int32_t GetPrevious() const { return m_previous; }
  const Name& GetRequestedName() const { return m_name; }
  bool HasChanged() const { return m_changed; }
  void ClearChanged() { m_changed = false; }
  // Whether the pause screen holds the game's sound; applied on the next change.
  void SetSoundHeld(bool held) { m_soundHeld = held; }
  bool IsSoundApplied() const { return m_soundApplied; }
  const FlashMovie* GetMovie() const { return m_movie; }

 private:
  // No audio system yet: the held sound is only remembered as applied.
  void ApplySound() { m_soundApplied = m_soundHeld; }

  int32_t m_requested = 0;
  int32_t m_shown = 0;
  int32_t m_previous = 0;
  Name m_name;
  bool m_changed = false;
  bool m_soundHeld = false;
  bool m_soundApplied = false;
  FlashMovie* m_movie = nullptr;
};
