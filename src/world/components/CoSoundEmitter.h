#pragma once
// CoSoundEmitter: plays one cue from its entity and keeps the sound where the
// entity is, or at the point of the entity's trigger volume nearest to the
// listener. An enabled emitter keeps its cue playing: a sound that ended is
// started again on the next tick. Simulation thread only.
#include <cstdint>

#include "audio/SoundManager.h"
#include "world/Component.h"
#include "world/SoundHandle.h"

struct lua_State;
struct ScriptMethod;

class CoSoundEmitter : public Component {
  RTTI_DECLARE_CLASS(CoSoundEmitter)

 public:
  void OnDetach() override;
  void Tick(float dt) override;
  void OnComponentAdded(Component* other) override;

  // Stops the playing sound, if any; the handle stays until the sound manager
  // retires the instance.
  void StopSound(bool immediate);
  void SetMute(bool mute);
  // Sets an event parameter of the playing sound by name.
  void SetParameter(const Name& parameter, float value);
  // A playing sound of another cue is let to end; one of the same cue plays on.
  void SetSoundCue(const Name& cue);
  vec3 GetEmitterPosition() const;

  // The "Enable" attribute: disabling stops the sound at once.
  bool GetEnabled() const { return m_enabled; }
  void SetEnabledAttribute(bool enabled);
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  bool IsMuted() const { return m_muted; }
  bool FollowsVolume() const { return m_followsVolume; }
  const SoundHandle& GetHandle() const { return m_handle; }
  SoundCue& GetSound() { return m_sound; }

  // The script layer's methods of emitter objects ("Enable", "SetParameter",
  // "SetSoundCue", "SetMute"); until bound the class has none.
  static void BindScriptMethods(const ScriptMethod* methods, int count);
  static void AddScriptMethods(Array<ScriptMethod>& methods);

 private:
  friend class CoSoundEmitterAttributes;
  // Sum of the change counters of the entity's transform and all its parents.
  uint64_t ComputeTransformStamp() const;

  SoundCue m_sound;
  SoundHandle m_handle;
  bool m_enabled = true;
  bool m_muted = false;
  bool m_followsVolume = false;
  bool m_followsSpline = false;
  uint64_t m_transformStamp = 0;
};
