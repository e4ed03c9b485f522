#pragma once
// What the world layer asks of cutscenes: whether one that takes over the view
// is playing. Until cutscenes exist nothing plays unless the flag is set (tools,
// tests). Main thread only.
class CutsceneManager {
 public:
  static CutsceneManager& Instance();
  bool IsCutscenePlaying() const { return m_playing; }
  void SetCutscenePlaying(bool playing) { m_playing = playing; }

 private:
  bool m_playing = false;
};
