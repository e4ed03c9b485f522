#pragma once
// The event kinds that play without the renderer: camera shakes, sounds and
// child effects, each with its running instance. Main thread.
#include <cstdint>

#include "audio/SoundCue.h"
#include "audio/SoundManager.h"
#include "camera/CameraShakeData.h"
#include "core/Array.h"
#include "effects/Effect.h"
#include "world/EffectServices.h"
#include "world/SoundHandle.h"

// ---- camera shake

class CameraShakeEvent : public Event {
  RTTI_DECLARE_CLASS(CameraShakeEvent)

 public:
  EventInstance* CreateInstance(EffectInstance& owner, int32_t eventIndex, uint32_t kindMask,
                                const Transform& transform, float scale, int32_t worldIndex,
                                Entity* parent) override;

  CameraShakeData m_cameraShake;

  // Told of every shake an instance hands to the cameras (tools and tests).
  using Observer = void (*)(vec3 position, const CameraShakeData& shake);
  static void SetObserver(Observer observer);
  static Observer GetObserver();
};

class CameraShakeEventInstance : public EventInstance {
  RTTI_DECLARE_CLASS(CameraShakeEventInstance)

 public:
  CameraShakeEventInstance(const CameraShakeEvent& event, const Transform& transform,
                           Entity* parent, EffectInstance& owner, int32_t eventIndex,
                           int32_t worldIndex);
  void Start() override;
  void Pause() override {}
  void Stop() override {}
  void ReleaseResources() override {}
  void SetTransform(const Transform& transform) override { m_transform = transform; }
  bool IsActive() override { return true; }
  int32_t Update(float) override { return m_state; }

  CameraShakeData m_shake;  // durations scaled by the effect's duration scale
};

// ---- sound

class SoundEvent : public Event {
  RTTI_DECLARE_CLASS(SoundEvent)

 public:
  EventInstance* CreateInstance(EffectInstance& owner, int32_t eventIndex, uint32_t kindMask,
                                const Transform& transform, float scale, int32_t worldIndex,
                                Entity* parent) override;

  SoundCue m_soundCue;
};

class SoundEventInstance : public EventInstance {
  RTTI_DECLARE_CLASS(SoundEventInstance)

 public:
  SoundEventInstance(const Transform& transform, Entity* parent, EffectInstance& owner,
                     int32_t eventIndex, int32_t worldIndex);
  // Stops the sound as Pause does, leaving the state.
  ~SoundEventInstance() override;
  void Start() override;
  void Pause() override;
  void Stop() override;
  void ReleaseResources() override {}
  void SetTransform(const Transform& transform) override;
  bool IsActive() override;
  int32_t Update(float dt) override;
  void SetSpline(const SplinePath* spline) override { m_spline = spline; }
  // Ends as it starts: a sound's end is the mixer's to tell, and mixers differ.
  bool HasTimelineEnded(float elapsed, bool stopping) const override;

  // The sound while it plays; null once it ended or was stopped.
  SoundInstance* Sound() const;
  const SoundHandle& GetSoundHandle() const { return m_sound; }

 private:
  void StopSound();
  bool CueResolves();

  SoundHandle m_sound;
  const SplinePath* m_spline = nullptr;
};

// ---- child effects

class EffectEvent : public Event {
  RTTI_DECLARE_CLASS(EffectEvent)

 public:
  EventInstance* CreateInstance(EffectInstance& owner, int32_t eventIndex, uint32_t kindMask,
                                const Transform& transform, float scale, int32_t worldIndex,
                                Entity* parent) override;
  // A non-finite DurationScale becomes 1.
  void OnRead(InputDataStream& stream) override;

  Array<RsRef<Effect>> m_effects{kMem_Effect};
  float m_durationScale = 1.f;
  bool m_chooseOne = false;
};

class EffectEventInstance : public EventInstance {
  RTTI_DECLARE_CLASS(EffectEventInstance)

 public:
  // Creates the children, not started.
  EffectEventInstance(const EffectEvent& event, const Transform& transform, Entity* parent,
                      EffectInstance& owner, int32_t eventIndex, uint32_t kindMask, float scale,
                      int32_t worldIndex);
  // Stops the children, which end by themselves.
  ~EffectEventInstance() override;
  void Start() override;
  void Pause() override;
  void Stop() override;
  void ReleaseResources() override {}
  void SetTransform(const Transform& transform) override;
  bool IsActive() override { return !m_children.IsEmpty(); }
  int32_t Update(float dt) override;
  int32_t UpdateWithTransform(float dt, const Transform& transform) override;
  // Started, and every live child's timeline ended.
  bool HasTimelineEnded(float elapsed, bool stopping) const override;
  void SetTarget(const EntityRef& target, vec3 offset) override;
  void SetEventVector(vec3 vector) override;
  void SetSpline(const SplinePath* spline) override;
  void SetColor(const Color& color) override;
  void SetAlpha(float alpha) override;
  void SetDistanceCull(float nearDistance, float farDistance) override;
  void SetSortBias(float bias) override;

  const Array<EffectHandle>& Children() const { return m_children; }

 private:
  // The instance transform from the effect's, and each live child placed there;
  // handles that no longer resolve go.
  void PlaceChildren(const Transform* effectTransform);
  void DropEnded();

  Transform m_local;
  Array<EffectHandle> m_children{kMem_Effect};
};

// The kinds above enter the class registry.
void RegisterEventKinds();
