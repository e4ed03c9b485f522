#pragma once
// Replaced by: the audio, dialogue and video playback.
// Video playback as a stand-in until videos play: the render thread's per-frame
// update and its "a frame was shown" notice are only counted, for tools and tests
// to read. Any thread.
#include <atomic>
#include <cstdint>

class VideoManager {
 public:
  static VideoManager& Get();
  // Start-up and take-down, main thread: recorded on the stub log ("Create
  // sound on|off", "Destroy" when created).
  static void Create(bool sound);
  static void Destroy();
  // Render side, once a frame: finished videos would be removed, playing ones advanced.
  void RenderUpdate();
  // After each rendered frame.
  void FrameShown();

  // The movie sound track of the audio language, set through the hook Create
  // gives the language manager; main thread.
  static void SetSoundIndex(uint32_t index);
  uint32_t SoundIndex() const { return m_soundIndex; }

  uint64_t RenderUpdates() const { return m_updates.load(std::memory_order_relaxed); }
  uint64_t FramesShown() const { return m_shown.load(std::memory_order_relaxed); }
  void Reset();

 private:
  std::atomic<uint64_t> m_updates{0};
  std::atomic<uint64_t> m_shown{0};
  std::atomic<bool> m_announced{false};
  uint32_t m_soundIndex = 0;
};
