#pragma once
// The music player: one current music set, the state playing and at most one
// requested state. It plays the current state's cue, replays it or moves on
// through the set when it has run out, and switches to a requested state when
// the playing state's rule allows: at once, or near the start of a beat or a
// measure once the lead-in and the set's least time in a state have passed.
// Beats come from the music's sync points, or from the state's tempo (beats a
// minute) when it carries fewer than three. Part of the audio manager; stepped
// by its update. Main thread.
#include <cstdint>

#include "audio/MusicData.h"
#include "audio/SoundCue.h"
#include "audio/SoundManager.h"
#include "core/Name.h"

class MusicPlayer {
 public:
  // Told of every switch: the state left (empty for none), the state entered,
  // and the music's position (seconds) when it happened.
  using SwitchListener = void (*)(const Name& from, const Name& to, float position, void* user);

  // The audio manager's one player.
  static MusicPlayer& Instance();

  // Nothing when the set is already current (the ambient flag included).
  // Otherwise stops the music, clears both states and requests "Normal" when
  // the set has it.
  void SetCurrent(const RsRef<MusicSet>& set, bool ambient);
  // Nothing for the current state or one the set lacks; force meets the set's
  // least time in a state at once.
  void GotoState(const Name& name, bool force);
  // The loaded set (loaded now when it is not); null for no set.
  static MusicSet* GetSet(const RsRef<MusicSet>& set);
  // Plays the current state's cue.
  void StartState();
  void Update(float step);
  // Where the music is in its beat or measure, 0..1; 0 without music.
  float BeatPhase() const;
  float MeasurePhase() const;

  // The music sound lives, or a state is requested.
  bool IsPlaying() const;
  bool HasSound() const;
  // Seconds into the music; 0 without it.
  float GetTime() const;
  // Whole seconds of each, on the music sound.
  void SetLoopPoints(float start, float end);
  // The music event's parameter of that name.
  void SetParameter(const Name& name, float value);
  bool IsAmbient() const { return m_ambient; }
  const RsRef<MusicSet>& Set() const { return m_set; }
  const Name& CurrentState() const { return m_currentState; }
  const Name& PendingState() const { return m_pendingState; }
  float TimeInState() const { return m_timeInState; }
  float Remaining() const { return m_remaining; }
  const SoundHandle& Sound() const { return m_sound; }
  void SetSwitchListener(SwitchListener listener, void* user) {
    m_listener = listener;
    m_listenerUser = user;
  }
  // Back to idle without touching the kit (the manager's shutdown).
  void Reset();

 private:
  const MusicState* Current() const;
  float Position() const;
  // The beat or measure grid's boundaries crossed in (from, to]: a step longer
  // than the window still meets a boundary it passed.
  bool CrossedBoundary(float from, float to, bool measure) const;
  float Phase(bool measure) const;

  RsRef<MusicSet> m_set;
  Name m_pendingState;
  Name m_currentState;
  SoundCue m_cue;
  SoundHandle m_sound;
  float m_timeInState = 0.f;
  float m_remaining = 0.f;
  float m_lastPosition = -1.f;  // the music's position at the previous step; -1 for none
  bool m_ambient = false;
  SwitchListener m_listener = nullptr;
  void* m_listenerUser = nullptr;
};
