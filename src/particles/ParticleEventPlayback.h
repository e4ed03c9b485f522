#pragma once
// The particle side of an effect's particle event: the one particle system an event
// instance plays, made through the manager, placed every frame at the effect's
// transform or on a joint of the parent entity's skeleton, and told the effect-wide
// controls. The effect's event instance holds one and forwards its operations; its
// reported state is the system's, so an effect waits for its particles to die out.
// Main thread.
#include <cstdint>

#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "particles/ParticleSystemInstance.h"
#include "core/Name.h"
#include "resources/RsRef.h"
#include "world/EntityRef.h"

class Entity;
class ParticleSystemData;
class SplinePath;

// What the event and its effect give a new playback.
struct ParticleEventSetup {
  RsRef<ParticleSystemData> system;
  Name attachJoint;  // empty: follows the effect's transform
  int32_t sortOrder = 0;
  vec3 eventPosition{0.f, 0.f, 0.f};  // the event's offset from the effect origin
  quat eventOrientation = quat::kIdentity;
  bool goreOnly = false;
  bool noGoreOnly = false;
  bool goreOption = true;  // the game options' Gore
  Transform transform{{0.f, 0.f, 0.f}, quat::kIdentity};
  vec3 scale{1.f, 1.f, 1.f};
  int32_t worldIndex = 0;
  Entity* parent = nullptr;
  float sortBias = 0.f;       // the effect's
  float durationScale = 1.f;  // the effect's, times the factor it was made with
  bool simTicking = false;    // the effect's SimTicking
};

class ParticleEventPlayback {
 public:
  static constexpr uint8_t kNotAttached = 255;

  ParticleEventPlayback() = default;
  // Orders the system's release unless it finished by itself.
  ~ParticleEventPlayback();
  ParticleEventPlayback(const ParticleEventPlayback&) = delete;
  ParticleEventPlayback& operator=(const ParticleEventPlayback&) = delete;

  // The gore filter, the joint, then the manager's system. A filtered event, an
  // empty or unloadable reference or no manager leave the playback without a
  // system: inactive, reporting finished.
  void Create(const ParticleEventSetup& setup);
  // Placed at the instance transform; running again unless stopping or finished.
  void Start();
  void Pause();
  void Stop();
  void SetTransform(const Transform& transform);
  bool IsActive() const { return System() != nullptr; }
  // The system's state; finished without one. An attached playback follows its
  // joint while the system runs.
  int32_t Update(float dt);
  int32_t UpdateWithTransform(float dt, const Transform& transform);
  void SetTarget(const EntityRef& target, vec3 offset);
  void SetEventVector(vec3 v);
  // Spline emitters only.
  void SetSpline(const SplinePath* path);
  void SetColor(vec4 colour);
  void SetAlpha(float alpha);
  // A negative value keeps the system's own.
  void SetDistanceCull(float nearDistance, float farDistance);
  void SetSortBias(float bias);

  ParticleSystemInstance* System() const;
  const ParticleSystemHandle& Handle() const { return m_handle; }
  const Transform& InstanceTransform() const { return m_transform; }
  uint8_t AttachJoint() const { return m_attachJoint; }

 private:
  void Place(const Transform& given);
  // The joint's world transform; false without a parent skeleton.
  bool JointTransform(Transform& out);

  Transform m_transform{{0.f, 0.f, 0.f}, quat::kIdentity};
  EntityRef m_parent;
  EntityRef m_target;
  vec3 m_targetOffset{0.f, 0.f, 0.f};
  uint8_t m_attachJoint = kNotAttached;
  ParticleSystemHandle m_handle;
};

// Links each active playback's system after the previous active one's for sorting
// (an effect with atomic sorting and two events or more, in timeline order); null
// and inactive entries are passed over.
void ChainParticlePlaybacksForSorting(ParticleEventPlayback* const* playbacks, uint32_t count);
