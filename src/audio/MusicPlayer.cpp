/*
 * Runs one music set as a small state machine driven by Update. SetCurrent and GotoState only file
 * a request in the pending state; the switch itself happens in a later Update, once the playing
 * state's rule lets it through. StartState then plays the new cue and sets the countdown that
 * decides when the music has run out. Phase and CrossedBoundary share one beat grid, taken from
 * the sync points or else from the tempo.
 */
#include "audio/MusicPlayer.h"

#include <cmath>

namespace {

// The largest finite float, stored as the time in state. It exceeds any smaller least time, and
// adding a step rounds back to the same value, so a forced request stays forced until the switch.
constexpr float kMusicForced = 3.4028235e38f;
// The share of a beat or measure that counts as its start. At tempo 120 a beat lasts 0.5 s, so the
// window is its first 0.05 s.
constexpr float kMusicWindow = 0.1f;

}  // namespace

MusicPlayer& MusicPlayer::Instance() {
  static MusicPlayer player;
  return player;
}

MusicSet* MusicPlayer::GetSet(const RsRef<MusicSet>& set) {
  return set.IsNull() ? nullptr : set.Get();
}

const MusicState* MusicPlayer::Current() const {
  if (m_currentState.IsEmpty()) return nullptr;
  return MusicSet::FindState(m_set, m_currentState);
}

void MusicPlayer::SetCurrent(const RsRef<MusicSet>& set, bool ambient) {
  if (set.GetHandle() == m_set.GetHandle()) return;
  m_ambient = ambient;
  // Both state names belong to the old set, so the sound and the names go before the set is
  // replaced.
  m_sound.Stop(false);
  m_currentState = Name();
  m_pendingState = Name();
  m_remaining = 0.f;
  m_lastPosition = -1.f;
  m_set = set;
  const Name normal = Name::Static("Normal");
  // Only a request: the next Update starts it, and with no current state the beat and time rules
  // do not hold it back.
  if (MusicSet::FindState(m_set, normal)) m_pendingState = normal;
}

void MusicPlayer::GotoState(const Name& name, bool force) {
  if (name == m_currentState || !MusicSet::FindState(m_set, name)) return;
  // Only the least time is met by this; the lead-in and the beat or measure rule still apply.
  if (force) m_timeInState = kMusicForced;
  m_pendingState = name;
}

// Also used by Update to replay a looping state, so it leaves the time in state running.
void MusicPlayer::StartState() {
  if (m_set.IsNull() || m_currentState.IsEmpty()) return;
  m_sound.Stop(false);
  m_lastPosition = -1.f;
  const MusicState* state = Current();
  if (!state) {
    m_remaining = 0.f;
    return;
  }
  SoundManager& manager = SoundManager::Instance();
  m_cue = state->musicCue;
  m_sound = manager.PlayCueAt(m_cue, vec3{0.f, 0.f, 0.f}, false);
  if (SoundInstance* record = m_sound.Resolve()) {
    record->flags |= SoundInstance::kFlag_UnloadOnSilence;
    if (state->loopPoints.max - state->loopPoints.min > 0.f)
      record->SetLoopPoints(state->loopPoints.min, state->loopPoints.max);
  }
  // The audio manager's generator: never the world's.
  const float unit = float(manager.RecheckRandom().NextUInt32()) * 2.3283064e-10f;
  const Range<float>& interval = state->loopInterval;
  // The draw scales to 0..1, so a 60 s cue with an interval of 5 to 15 and a draw of 0.5 gives 70
  // s. The part beyond the cue's length is silence before the replay.
  m_remaining = m_cue.GetLength() + interval.min + (interval.max - interval.min) * unit;
}

bool MusicPlayer::HasSound() const {
  const SoundInstance* record = m_sound.Resolve();
  return record && record->sound != 0;
}

bool MusicPlayer::IsPlaying() const { return HasSound() || !m_pendingState.IsEmpty(); }

float MusicPlayer::Position() const {
  const SoundInstance* record = m_sound.Resolve();
  return record ? float(record->GetPositionMs()) * 0.001f : 0.f;
}

float MusicPlayer::GetTime() const { return HasSound() ? Position() : 0.f; }

void MusicPlayer::SetLoopPoints(float start, float end) {
  if (SoundInstance* record = m_sound.Resolve())
    record->SetLoopPoints(std::trunc(start), std::trunc(end));
}

void MusicPlayer::SetParameter(const Name& name, float value) {
  SoundInstance* record = m_sound.Resolve();
  if (!record || !record->sound || m_cue.flag != 0 || !m_cue.Resolve()) return;
  const int32_t index = m_cue.FindParameter(name);
  if (index != -1) record->SetParameterValue(index, value);
}

float MusicPlayer::Phase(bool measure) const {
  const SoundInstance* record = m_sound.Resolve();
  if (!record || !record->sound) return 0.f;
  const float t = Position();
  Array<float> times(kMem_Temp1);
  record->GetSyncPointTimes(times);
  const int32_t count = int32_t(times.Count());
  if (count >= 3) {
    if (!measure) {
      // The times must ascend. With points at 0, 0.5 and 1.0, a position of 0.75 gives 0.5; a
      // position exactly on a point, or outside them all, gives 0.
      for (int32_t i = 0; i + 1 < count; ++i)
        if (times[i] < t && t < times[i + 1]) return (t - times[i]) / (times[i + 1] - times[i]);
      return 0.f;
    }
    if (count == 3) return 0.f;
    // Each fourth point starts a measure, so five points are needed to enclose one.
    for (int32_t i = 0; i < count - 4; i += 4)
      if (times[i] < t && t < times[i + 4]) return (t - times[i]) / (times[i + 4] - times[i]);
    return 0.f;
  }
  const MusicState* state = Current();
  if (!state || state->tempo == 0) return 0.f;
  // Tempo in beats a minute: a beat of 60/T s, a measure of four beats.
  const float period = (measure ? 240.f : 60.f) / float(state->tempo);
  // fmod keeps the sign of its first argument, so a position before the lead-in comes out negative
  // and is wrapped: 0.1 s early on a 0.5 s beat gives -0.2, then 0.8.
  const float phase = std::fmod(t - state->leadInTime, period) / period;
  return phase < 0.f ? phase + 1.f : phase;
}

float MusicPlayer::BeatPhase() const { return Phase(false); }
float MusicPlayer::MeasurePhase() const { return Phase(true); }

bool MusicPlayer::CrossedBoundary(float from, float to, bool measure) const {
  // No earlier position, or one that jumped back at a loop, gives no span to test.
  if (from < 0.f || !(to > from)) return false;
  const SoundInstance* record = m_sound.Resolve();
  if (!record) return false;
  Array<float> times(kMem_Temp1);
  record->GetSyncPointTimes(times);
  const int32_t count = int32_t(times.Count());
  if (count >= 3) {
    if (measure && count == 3) return false;
    const int32_t stride = measure ? 4 : 1;
    for (int32_t i = 0; i < count; i += stride)
      if (from < times[i] && times[i] <= to) return true;
    return false;
  }
  const MusicState* state = Current();
  if (!state || state->tempo == 0) return false;
  const float period = (measure ? 240.f : 60.f) / float(state->tempo);
  // With a 0.5 s beat and no lead-in, a step from 0.48 to 0.62 goes from beat 0 to beat 1. The
  // phase alone would be 0.24 and miss the window.
  return std::floor((to - state->leadInTime) / period) >
         std::floor((from - state->leadInTime) / period);
}

void MusicPlayer::Update(float step) {
  m_timeInState += step;
  m_remaining -= step;
  const bool lives = HasSound();
  // Both must hold, so the loop interval's silence is waited out after the sound ends.
  if (!lives && m_remaining <= 0.f) {
    const MusicState* state = Current();
    if (state && state->loops) {
      StartState();
    } else if (m_pendingState.IsEmpty()) {
      MusicSet* set = GetSet(m_set);
      if (set && set->sequenceMusicStates && set->musicStates.Count() > 0) {
        const MusicStateTable& table = set->musicStates;
        int32_t at = -1;
        for (int32_t s = table.NextIndex(-1); s >= 0; s = table.NextIndex(s))
          if (table.EntryAt(uint32_t(s)).key == m_currentState) at = s;
        // The sequence follows the table's slot order and wraps to the first entry, which is also
        // the start when the current state is not found.
        int32_t next = at >= 0 ? table.NextIndex(at) : -1;
        if (next < 0) next = table.NextIndex(-1);
        m_pendingState = table.EntryAt(uint32_t(next)).key;
      }
    }
  }
  // Asked again because StartState may have just begun a new sound.
  const float position = HasSound() ? Position() : -1.f;
  const float previous = m_lastPosition;
  m_lastPosition = position;
  if (m_pendingState.IsEmpty()) return;
  const MusicState* state = Current();
  if (state && state->transitionRule != kMTR_Anytime && state->tempo > 0 && HasSound()) {
    if (!(position > state->leadInTime)) return;
    MusicSet* set = GetSet(m_set);
    if (set && !(m_timeInState > set->minTimeBetweenStates)) return;
    if (state->transitionRule == kMTR_OnBeat || state->transitionRule == kMTR_OnMeasure) {
      const bool measure = state->transitionRule == kMTR_OnMeasure;
      // A boundary passed since the previous step counts as inside the window.
      const float from = previous > state->leadInTime ? previous : state->leadInTime;
      if (!(Phase(measure) < kMusicWindow) && !CrossedBoundary(from, position, measure)) return;
    }
  }
  const Name from = m_currentState;
  const float at = position < 0.f ? 0.f : position;
  m_currentState = m_pendingState;
  m_pendingState = Name();
  m_timeInState = 0.f;
  // Called after the request is cleared and before the new sound starts, so a GotoState made by
  // the listener is kept for a later step.
  if (m_listener) m_listener(from, m_currentState, at, m_listenerUser);
  StartState();
}

// The sound handle is dropped without a Stop, and the switch listener stays registered.
void MusicPlayer::Reset() {
  m_sound = SoundHandle{};
  m_set = RsRef<MusicSet>();
  m_pendingState = m_currentState = Name();
  m_cue = SoundCue{};
  m_timeInState = m_remaining = 0.f;
  m_lastPosition = -1.f;
  m_ambient = false;
}
