#pragma once
// The particle event: one particle system played as part of an effect's
// timeline. Its instance holds the playback the particle library gives (the
// system, its placement, its commands) and reports the system's state, so an
// effect waits for its particles to die out. Main thread.
#include <cstdint>

#include "core/Name.h"
#include "effects/Effect.h"
#include "particles/ParticleEventPlayback.h"
#include "particles/ParticleSystemData.h"

class ParticleEvent : public Event {
  RTTI_DECLARE_CLASS(ParticleEvent)

 public:
  EventInstance* CreateInstance(EffectInstance& owner, int32_t eventIndex, uint32_t kindMask,
                                const Transform& transform, float scale, int32_t worldIndex,
                                Entity* parent) override;

  RsRef<ParticleSystemData> m_particleSystem;
  Name m_attachJoint;
  int32_t m_sortOrder = 0;
};

class ParticleEventInstance : public EventInstance {
  RTTI_DECLARE_CLASS(ParticleEventInstance)

 public:
  // Makes the system (none when gore rules the event out or the resource is
  // missing), not started.
  ParticleEventInstance(const ParticleEvent& event, const Transform& transform, Entity* parent,
                        EffectInstance& owner, int32_t eventIndex, float scale, int32_t worldIndex);
  // Orders the system's release unless it finished by itself.
  ~ParticleEventInstance() override = default;
  void Start() override;
  void Pause() override;
  void Stop() override;
  void ReleaseResources() override;
  void SetTransform(const Transform& transform) override;
  bool IsActive() override { return m_playback.IsActive(); }
  int32_t Update(float dt) override;
  int32_t UpdateWithTransform(float dt, const Transform& transform) override;
  // Particles are presentation and die out at a pace peers need not share: on
  // the timeline the event lasts as its system emits (a burst not at all, an
  // endless system until the effect stops).
  bool HasTimelineEnded(float elapsed, bool stopping) const override;
  void SetTarget(const EntityRef& target, vec3 offset) override;
  void SetEventVector(vec3 vector) override;
  void SetSpline(const SplinePath* spline) override;
  void SetColor(const Color& color) override;
  void SetAlpha(float alpha) override;
  void SetDistanceCull(float nearDistance, float farDistance) override;
  void SetSortBias(float bias) override;

  const ParticleEventPlayback& Playback() const { return m_playback; }
  ParticleSystemInstance* System() const { return m_playback.System(); }

 private:
  ParticleEventPlayback m_playback;
};

// Links the systems of the array's active particle event instances, in
// timeline order, for drawing as one; other kinds and inactive ones are passed
// over. Answers the array.
Array<EventInstance*>& ChainParticleSystemsForSorting(Array<EventInstance*>& instances);
