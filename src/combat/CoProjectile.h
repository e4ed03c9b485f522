#pragma once
// CoProjectile: the component of a physical projectile (an arrow, a bolt, a
// thrown spear, a summoned missile). The physics world moves its body; each
// step the projectile sweeps its own shape from its last position to the new
// one and reacts to each entity met: one contact each (buff, damage with
// ramming), then it passes through, is destroyed, or sticks (parented to the
// joint or body it hit, turned towards the surface, faded out after StuckTime).
// It is destroyed at its range, can turn its nose along its velocity, drags a
// trail, and keeps a summoning indicator at its target point that grows as it
// nears. Simulation thread only.
#include <cstdint>

#include "combat/CombatEnums.h"
#include "combat/Impalement.h"
#include "combat/stubs/Buffs.h"
#include "core/Array.h"
#include "core/math/Range.h"
#include "core/math/Vec.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsHit.h"
#include "resources/RenderResourceTypes.h"
#include "resources/RsRef.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/EffectServices.h"
#include "world/EntityRef.h"

class Skeleton;

class CoProjectile : public CoPhysicsRigidBody {
  RTTI_DECLARE_CLASS(CoProjectile)

 public:
  // A sweep reports at most this many hits.
  static constexpr int kMaxSweepHits = 8;

  // A ghost body (layer kLAYER_Ghost) unless its prototype gives another layer.
  CoProjectile();
  ~CoProjectile() override;

  void OnAttach() override;
  void OnDetach() override;
  void Tick(float dt) override;

  // ---- the virtual operations, in slot order ----
  // The launcher's target after launch; nothing here.
  virtual void SetTargetEntity(Entity* entity) { (void)entity; }
  // The sweep of this step and the handling of its hits.
  virtual void UpdateFlight(float dt);
  virtual void OnFlightHook(int32_t a, int32_t b) { (void)a, (void)b; }
  // One contact per entity: the hit buff and the damage.
  virtual void OnContact(Entity* hit, vec3 point, vec3 normal, int32_t material);

  void SetShooter(Entity* shooter) { m_shooter.Set(shooter); }
  Entity* GetShooter() { return m_shooter.Get(); }
  bool IsStuck() const { return m_isStuck; }
  const Array<EntityRef>& GetContactedEntities() const { return m_contactedEntities; }
  Entity* GetSummonIndicator() { return m_summonIndicator.Get(); }
  vec3 GetStartPosition() const { return m_startPosition; }
  vec3 GetLastPosition() const { return m_lastPosition; }
  // Where the last sweep ended (tools, tests).
  vec3 GetLastSweepEnd() const { return m_lastSweepEnd; }
  uint32_t GetSweepCount() const { return m_sweepCount; }
  const EffectHandle& GetStuckEffectHandle() const { return m_stuckEffectHandle; }
  // Carries an impaled victim from its hit until the projectile sticks.
  ImpalementHandler& GetImpaler() { return m_impaler; }

  // Hears each projectile event (tools, tests): what happened and on what.
  enum Event : int32_t {
    kEvent_Stuck,
    kEvent_Destroyed,
    kEvent_Range,
    kEvent_Passed,
    kEvent_Carried
  };
  using EventHook = void (*)(CoProjectile* projectile, Event event, Entity* on);
  static void SetEventHook(EventHook hook);

  // ---- accessors of the attributes with setters ----
  float GetRange() const { return m_range; }
  void SetRange(float metres);
  float GetImpulseMagnitude() const { return m_impulseMagnitude; }
  void SetImpulseMagnitude(float magnitude);
  const Range<float>& GetStuckTime() const { return m_stuckTime; }
  void SetStuckTime(const Range<float>& seconds);
  float GetMinRammingDamageSpeed() const { return m_minRammingDamageSpeed; }
  void SetMinRammingDamageSpeed(float speed);
  float GetMaxRammingDamageSpeed() const { return m_maxRammingDamageSpeed; }
  void SetMaxRammingDamageSpeed(float speed);

  // ---- attributes ----
  bool m_destroyOnContact = true;
  bool m_explodeOnRange = true;
  bool m_ignoreAllies = false;
  bool m_stickOnImpact = true;
  bool m_alignWithVelocity = false;
  CollisionQuery m_castShapeCollisionQuery = kQUERY_Obstruction;
  bool m_impale = false;
  float m_minStuckAngle = -180.f;
  float m_minStuckAngleWhileImpaling = -180.f;
  vec3 m_attachPosition{0.f, 0.f, 0.f};
  vec3 m_attachOrientation{0.f, 0.f, 1.f};
  float m_damageAmount = 0.f;
  float m_stunDamage = 0.f;
  DamageTypes m_damageType = kDAMAGE_Normal;
  float m_characterRammingDamage = 0.f;
  float m_obstructionRammingDamage = 0.f;
  RsRef<Effect> m_trailEffect;
  RsRef<Effect> m_stuckEffect;
  float m_maxEstimatedImpactVelocity = 1.f;
  RsRef<Buff> m_hitBuff;
  RsRef<Texture> m_summonTexture;
  Range<float> m_summonIndicatorSize{1.f, 1.f};
  Range<float> m_summonIndicatorBrightness{1.f, 1.f};

  // ---- what the launcher writes before the first tick ----
  float m_damageScale = 1.f;
  float m_armorMultipliers[4] = {1.f, 1.f, 1.f, 1.f};
  vec3 m_targetPosition{0.f, 0.f, 0.f};

 private:
  void ReportRefusal(const char* attribute, float value, float kept);
  // The hits of one sweep, nearest first.
  void HandleHits(const physics::PhysicsHit* hits, int count);
  bool Skips(Entity* hit);
  // The contact's handling ends: a KilledMessage to the projectile's entity,
  // which is queued for destruction.
  void DestroyFromContact(Entity* on);
  void Stick(Entity* hit, CoTransform* hitTransform, Skeleton* skeleton, uint8_t joint, vec3 point,
             vec3 normal);
  void TellEvent(Event event, Entity* on);
  void MoveTo(vec3 point);

  struct PendingRefusal {
    const char* attribute;
    float value;
    float kept;
  };
  Array<PendingRefusal> m_pendingRefusals{kMem_Entity};
  float m_range = -1.f;
  float m_impulseMagnitude = 0.f;
  Range<float> m_stuckTime{1.f, 2.f};
  float m_minRammingDamageSpeed = 0.f;
  float m_maxRammingDamageSpeed = 0.f;

  Array<EntityRef> m_contactedEntities{kMem_Entity};
  EntityRef m_shooter;
  bool m_isStuck = false;
  bool m_destroyed = false;
  EffectHandle m_trailEffectHandle;
  EffectHandle m_stuckEffectHandle;
  EntityRef m_summonIndicator;
  uint32_t m_castWord = 0;
  vec3 m_lastPosition{0.f, 0.f, 0.f};
  vec3 m_startPosition{0.f, 0.f, 0.f};
  vec3 m_lastSweepEnd{0.f, 0.f, 0.f};
  uint32_t m_sweepCount = 0;
  bool m_toldConcave = false;
  ImpalementHandler m_impaler;
};

// Start-up: the projectile's class.
void RegisterProjectileClasses();
