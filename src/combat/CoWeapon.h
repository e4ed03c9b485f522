#pragma once
// CoWeapon: the component of every weapon entity. A weapon is a pickup: its
// holder's inventory attaches, draws, holsters and drops it. The holder's
// controller switches the melee sweep on for a swing (SetActive); each tick the
// weapon then sweeps its rigid body's shape from its last pose to the new one and
// hits each entity it touches once per swing. Every hit becomes a damage
// description for the target's damageable, with the weapon's multipliers, an
// impulse away from the holder, its buff and impact effects. Ranged fire, the
// weapon's own effects and turret aiming read the attributes registered here.
// Simulation thread only.
#include <cstdint>

#include "anim/AnimResource.h"
#include "anim/BlendNode.h"
#include "audio/SoundManager.h"
#include "audio/SoundCue.h"
#include "combat/CombatEnums.h"
#include "combat/DamageRecords.h"
#include "combat/Explosion.h"
#include "combat/MeleeHitListener.h"
#include "combat/WeaponTypes.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Quat.h"
#include "core/math/Range.h"
#include "core/math/Vec.h"
#include "gameplay/inventory/CoPickup.h"
#include "physics/PhysicsHit.h"
#include "player/CoLocomotionCharacter.h"
#include "reflect/RTTIPrototype.h"
#include "resources/RenderResourceTypes.h"
#include "resources/RsRef.h"
#include "world/CoLocomotion.h"
#include "world/EffectServices.h"
#include "world/EntityRef.h"

class btCollisionShape;
class btConvexShape;
class CoWeapon;

// Keeps every hit a sweep reports on an entity that the weapon's exclusion list
// does not name (the first 8 without the heap), and lets the sweep go on past
// each one.
class EntityLinearHitCollector : public physics::KQBulletUtils::AllLinearHitCollector {
 public:
  EntityLinearHitCollector(uint32_t word, Array<EntityRef>* exclusions)
      : AllLinearHitCollector(word), m_exclusions(exclusions) {}
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result,
                           bool normalInWorldSpace) override;
  // Back to no hits and a closest fraction of 1, for the next sub-step.
  void Reset();

 private:
  Array<EntityRef>* m_exclusions;
};

// One hit a sweep gathered, held until the applying step; its handle counts.
struct MeleeHit {
  physics::PhysicsHit hit;
  EntityRef entity;
};

class CoWeapon : public CoPickup, public BlendNode::DeleteListener {
  RTTI_DECLARE_CLASS(CoWeapon)

 public:
  // What a library above keeps on a weapon for its own view of it (the combo
  // code's melee weapon): made by that library on first use, owned by the
  // weapon and deleted with it.
  class View {
   public:
    virtual ~View() = default;
  };

  // Target modes.
  enum TargetMode : int32_t { kTarget_None = 0, kTarget_Point, kTarget_Direction, kTarget_Entity };
  // Sweeps and hits with longer than this many sub-steps a tick are capped.
  static constexpr int32_t kMaxSubdivisions = 64;
  // Hits by the same holder closer together than this do nothing at all.
  static constexpr uint32_t kRepeatSteps = 15;

  CoWeapon();
  ~CoWeapon() override;

  void OnAttach() override;
  void OnDetach() override;
  void Tick(float dt) override;
  void OnDropped(bool keepPersistent) override;
  void OnDrawnChanged(bool drawn) override;

  // ---- the virtual operations, in slot order ----
  // One swing: from true to false. The ignored word is the callers' final-move
  // flag; `extra` is excluded from the swing's hits too.
  virtual void SetActive(bool active, int32_t ignored, Entity* extra);
  virtual float GetTargetBias(Entity* entity);
  virtual void SetTargetPoint(vec3 point, bool isDirection);
  virtual void SetTargetEntity(Entity* entity);
  virtual void PlayWarmupEffect();
  virtual void StartFiring(int32_t shots);
  virtual void StopFiring();
  virtual bool CanFire();
  virtual bool AnswersTrue(Entity* entity) {
    (void)entity;
    return true;
  }
  virtual bool HasLineOfFire();
  virtual bool AnswersFalse() { return false; }
  virtual void StorePreviousPose(float dt);
  virtual void FireWeapon();
  virtual void UpdateTurretAim() {}
  virtual void ApplyMeleeHit(float sweepLength, MeleeHit& hit, DamageResult* result);
  virtual bool GetAttachPoint(vec3& position, quat& rotation);
  virtual CoTransform* GetAttachTransform();
  virtual btCollisionShape* GetRigidBodyShape();
  virtual void OnBeforeMeleeSweep(vec3 position, const quat& rotation) {
    (void)position, (void)rotation;
  }
  virtual void OnSolidMeleeSweep() {}
  virtual float GetMeleeImpulseMagnitude(Entity* hit);
  virtual float GetRangedImpulseMagnitude() { return m_rangedDamageImpulseMag; }

  // The firing animation's node going away: the weapon forgets it.
  bool OnDelete(BlendNode* node) override {
    if (node == m_firingNode) m_firingNode = nullptr;
    return true;
  }
  // The node that plays the firing animation: a BlendNode_Control that
  // StartFiring makes.
  void SetFiringNode(BlendNode* node) {
    m_firingNode = node;
    if (node) node->m_deleteListener = this;
  }
  BlendNode* GetFiringNode() const { return m_firingNode; }
  const SoundHandle& GetEquippedSound() const { return m_equippedSoundHandle; }

  // ---- ranged fire ----
  void GetMuzzlePosition(vec3& out);
  void GetAimPoint(vec3& out, bool addMissOffset);
  // One metre beyond the aim point, never beyond Range.
  void ClampToRange(vec3 aim, vec3 from, vec3& out) const;
  bool IsFireIntervalElapsed() const;
  void FireRay(Entity*& hitEntity, vec3& hitPosition);
  void ApplyRangedHit(const quat& frame, vec3 position, vec3 normal, Entity* hit, int32_t material,
                      bool dealDamage);
  Entity* SpawnProjectile(vec3& firePosition, int32_t shotIndex);
  void ComputeLaunchVelocity(vec3& velocity, vec3 from, vec3& aim);
  bool IsValidRangedTarget(Entity* entity);
  void PlayFireEffects(Entity* hitEntity, vec3 hitPosition);
  // The joint the trail follows on the holder's skeleton, else the weapon itself.
  void GetTrailTransform(vec3& position, quat& rotation, vec3& scale);
  // Each tick: the blood trail shown for three steps after a fleshy hit, and the
  // running effects and the looping fire sound kept on the muzzle or joint.
  void UpdateWeaponEffects();
  const EffectHandle& GetBloodTrailHandle() const { return m_bloodTrailHandle; }
  void SetLastFleshyHitStep(uint32_t step) { m_lastFleshyHitStep = step; }
  bool IsBloodTrailPaused() const { return m_bloodTrailPaused; }
  // What the last shot worked out (tools, tests): the ray's end and its length
  // from the muzzle, how far the aim led the target, the launch velocity and
  // aim point, and the one-shot and looping fire sounds started.
  vec3 GetLastRayEnd() const { return m_lastRayEnd; }
  float GetLastRayLength() const { return m_lastRayLength; }
  float GetLastLead() const { return m_lastLead; }
  vec3 GetLastLaunchVelocity() const { return m_lastLaunchVelocity; }
  vec3 GetLastAimPoint() const { return m_lastAimPoint; }
  uint32_t GetFireSoundsPlayed() const { return m_fireSoundsPlayed; }
  double GetLastFireTime() const { return m_lastFireTime; }
  const EffectHandle& GetTracerHandle() const { return m_tracerHandle; }
  vec3 GetTracerEnd() const { return m_tracerEnd; }
  // The event vector last given to the tracer.
  vec3 GetTracerVector() const { return m_tracerVector; }

  // ---- the melee sweep ----
  void RunMeleeSweep();
  void FinishMeleeSweep();
  int32_t GetSubdivisionCount(const quat& startRotation, const quat& endRotation,
                              vec3 startPosition, vec3 endPosition);
  // The part of this tick's motion the next sweep covers (the combo's damage window).
  void SetSweepWindow(float start, float end) {
    m_sweepStart = start;
    m_sweepEnd = end;
  }
  Array<MeleeHitListener*>& GetMeleeHitListeners() { return m_meleeHitListeners; }
  const Array<EntityRef>& GetSweepExclusions() const { return m_sweepExclusions; }
  // Hits the last sweep gathered that are not applied yet.
  uint32_t GetPendingHitCount() const { return m_pendingHits.Count(); }

  // ---- damage and impact ----
  // A weapon hit on `target` through its (or its carrier's) damageable; a target
  // without one takes no damage and `out` stays reset.
  void DealDamage(Entity* target, float damage, DamageTypes type, vec3 position, vec3 direction,
                  vec3 impulse, float responseDistance, float responseTime, DamageResult* out);
  struct ImpactHit {
    Entity* entity = nullptr;  // null for world geometry
    vec3 position{0.f, 0.f, 0.f};
    vec3 normal{0.f, 0.f, 1.f};
    bool ranged = false;
  };
  void PlayImpactEffects(const ImpactHit& hit, const DamageResult* result, int32_t material);

  // The two factors and the skirmish multiplier; the first factor is the damage
  // scaler, which hot weapons add to.
  float GetDamageMultiplier() const;
  ClampedAccumulator& DamageScaler() { return m_damageScaler; }
  float GetAttackRateMultiplier() const { return m_attackRateFactor; }
  // Whether a skirmish mission runs (the rules say; off until they do).
  static void SetSkirmishMissionActive(bool active);

  // ---- trails and hit effects the combo action sets ----
  void SetTrailEffect(const RsRef<Effect>& effect, const Name& joint);
  void ClearTrailEffect();
  void StartTrail() { m_trailOn = true; }
  void SetTrailPlaying(bool playing) { m_trailOn = playing; }
  void SetMeleeHitEffect(const RsRef<Effect>& effect) { m_meleeHitEffect = effect; }
  // The trail is switched off; an override set by SetTrailEffect is cleared and
  // its running trail released.
  void EndTrail();
  // The running warm-up is released (left to finish).
  void StopWarmupEffect();
  // The remap table's value for the effect, else the effect.
  RsRef<Effect> RemapTrailEffect(const RsRef<Effect>& effect) const;

  // The joint the weapon moves to after its next shot (the activation event).
  void SetReparentJoint(const Name& joint) { m_reparentJoint = joint; }
  const Name& GetReparentJoint() const { return m_reparentJoint; }
  bool IsActive() const { return m_active; }
  int32_t GetMuzzleIndex() const { return m_muzzleIndex; }
  int32_t GetPendingShots() const { return m_pendingShots; }
  int32_t GetTargetMode() const { return m_targetMode; }
  Entity* GetTargetEntity() { return m_target.Get(); }
  uint32_t GetLastFleshyHitStep() const { return m_lastFleshyHitStep; }
  bool StruckSolid() const { return m_struckSolid; }
  // Counters for tools and tests: sweeps cast and hits applied since attach.
  uint32_t GetSweepCount() const { return m_sweepCount; }
  uint32_t GetAppliedHitCount() const { return m_appliedHitCount; }
  // Hears each hit's result after it is applied (tools, tests); null for none.
  using HitHook = void (*)(CoWeapon* weapon, Entity* hit, const DamageResult& result, vec3 impulse);
  static void SetHitHook(HitHook hook);
  static HitHook GetHitHook();
  // Hears each impact that shows, with the effect and cue it chose (tools, tests).
  using ImpactHook = void (*)(CoWeapon* weapon, const ImpactHit& hit, const RsRef<Effect>& effect,
                              const SoundCue& cue);
  static void SetImpactHook(ImpactHook hook);

  // A record its owner keeps alive, swept instead of the RigidBody resource
  // (tools and tests build bodies without the resource system).
  void UseRigidBodyRecord(const PhysicsRigidBody* record) { m_borrowedBody = record; }
  View* GetView() const { return m_view; }
  // Takes the view (the one before is deleted).
  void SetView(View* view);
  // How many mesh sets the weapon keeps in use now.
  int32_t GetMeshUsesHeld() const { return m_meshUsesHeld; }

  // ---- accessors of the attributes with setters ----
  float GetAutoHolsterTime() const { return m_autoHolsterTime; }
  void SetAutoHolsterTime(float seconds);
  const Array<RsRef<MeshSet>>& GetMeshReferences() const { return m_meshReferences; }
  void SetMeshReferences(const Array<RsRef<MeshSet>>& meshes);
  const vec3& GetMeleeDamageImpulseDir() const { return m_meleeDamageImpulseDir; }
  void SetMeleeDamageImpulseDir(const vec3& direction);
  float GetMeleeAttackAngle() const { return m_meleeAttackAngle; }
  void SetMeleeAttackAngle(float degrees);
  float GetSubdivide() const { return m_subdivide; }
  void SetSubdivide(float degrees);
  ExplosionData* GetMeleeAttackExplosion() const { return m_meleeAttackExplosion; }
  void SetMeleeAttackExplosion(ExplosionData* explosion);
  ExplosionData* GetRangedAttackExplosion() const { return m_rangedAttackExplosion; }
  void SetRangedAttackExplosion(ExplosionData* explosion);
  const vec3& GetRangedDamageImpulseDir() const { return m_rangedDamageImpulseDir; }
  void SetRangedDamageImpulseDir(const vec3& direction);
  float GetFireConeAngle() const;
  void SetFireConeAngle(float degrees);
  Euler GetBloodTrailRotationOffset() const;
  void SetBloodTrailRotationOffset(const Euler& angles);
  float GetVampiricHealMultiplier() const { return m_vampiricHealMultiplier; }
  void SetVampiricHealMultiplier(float multiplier);
  const Array<EffectRemapPair>& GetMeleeTrailEffectRemapTable() const { return m_trailRemap; }
  void SetMeleeTrailEffectRemapTable(const Array<EffectRemapPair>& table);
  CoreStanceSet* GetCoreStances() const { return m_coreStances; }
  void SetCoreStances(CoreStanceSet* stances);
  // Ranged numbers that are not finite are refused, the value before kept; so
  // is a shot of more than kMaxBulletsPerShot bullets.
  static constexpr uint32_t kMaxBulletsPerShot = 256;
  float GetRange() const { return m_range; }
  void SetRange(float metres);
  float GetMinRange() const { return m_minRange; }
  void SetMinRange(float metres);
  float GetFireInterval() const { return m_fireInterval; }
  void SetFireInterval(float seconds);
  float GetMuzzleVelocity() const { return m_muzzleVelocity; }
  void SetMuzzleVelocity(float speed);
  float GetMuzzleAngle() const { return m_muzzleAngle; }
  void SetMuzzleAngle(float degrees);
  float GetSpreadAngle() const { return m_spreadAngle; }
  void SetSpreadAngle(float degrees);
  float GetTargetOffsetDist() const { return m_targetOffsetDist; }
  void SetTargetOffsetDist(float metres);
  uint32_t GetNumBulletsPerShot() const { return m_numBulletsPerShot; }
  void SetNumBulletsPerShot(uint32_t count);

  // ---- general attributes ----
  Array<Name> m_comboMoveUpgrades{kMem_Entity};
  float m_damageModifiers[4] = {1.f, 1.f, 1.f, 1.f};
  float m_targetBias[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  RsRef<Buff> m_buff;
  float m_autoHolsterTime = -1.f;
  bool m_startsDrawn = true;
  RsRef<ComboPose> m_basePose;
  float m_skirmishDamageMultiplier = 1.f;
  SoundCue m_equippedSound;
  SoundCue m_arrowSwapSound;
  // ---- melee ----
  bool m_meleeHitsWorld = false;
  float m_meleeDamage = 50.f;
  float m_stunDamage = 0.f;
  float m_meleeRange = 0.f;
  float m_meleeDamageImpulseMag = 2.f;
  float m_meleeDamageVehicleImpulseMag = 0.f;
  vec3 m_meleeDamageImpulseDir{0.f, 0.f, 1.f};
  float m_meleeFlinchDistance = -1.f;
  float m_meleeFlinchTime = -1.f;
  float m_parryAnimTime = -1.f;
  float m_parryFlinchTime = -1.f;
  float m_parryFlinchDistance = -1.f;
  DamageTypes m_meleeDamageType = kDAMAGE_Normal;
  float m_meleeInterval = 1.f;
  float m_unboundMeleeRadius = 0.f;
  float m_meleeAttackAngle = 90.f;
  vec3 m_meleeSweptShapeOffset{0.f, 0.f, 0.f};
  bool m_onlyHitsBreakables = false;
  float m_subdivide = 0.f;
  // ---- ranged ----
  RangedWeaponMode m_rangedWeaponMode = kRWM_Ray;
  float m_range = 0.f;
  float m_minRange = 0.f;
  float m_attackRangeBuffer = 2.f;
  float m_rangedDamage = 0.f;
  float m_rangedDamageImpulseMag = 0.f;
  vec3 m_rangedDamageImpulseDir{0.f, 0.f, 1.f};
  DamageTypes m_rangedDamageType = kDAMAGE_Ranged;
  float m_fireInterval = -1.f;
  float m_fireIntervalPercentOffset = 0.f;
  float m_firingAnimReleaseFraction = 0.5f;
  float m_firingAnimResetFraction = 0.98f;
  RsRef<AnimResource> m_firingAnimation;
  bool m_noInterruptDuringAttackAnim = false;
  bool m_canFireAtPlayersWhenOffScreen = true;
  bool m_rangedAttackHitsHostileOnly = false;
  uint32_t m_numBulletsPerShot = 1;
  float m_spreadAngle = 0.f;
  float m_targetOffsetDist = 0.f;
  float m_muzzleVelocity = 0.f;
  float m_muzzleAngle = 25.f;
  Array<vec3> m_muzzleOffsets{kMem_Entity};
  vec3 m_projectileAngularImpulse{0.f, 0.f, 0.f};
  Array<RTTIPrototype*> m_projectiles{kMem_Entity};
  bool m_spawnOnGround = false;
  bool m_stopAtFirstHit = true;
  TrajectoryAffinity m_trajectoryAffinity = kTA_None;
  bool m_useHolderFacingWhenTargetModeNone = false;
  float m_aiMaxEndFireDelay = -1.f;
  Range<float> m_autoFireDuration{0.f, 0.f};
  Range<float> m_autoFireCoolDown{0.f, 0.f};
  bool m_useAutomaticFiring = false;
  bool m_shouldUseAutoAim = false;
  vec3 m_autoAimOrientedBoxDimensions{0.f, 0.f, 0.f};
  vec3 m_autoAimOrientedBoxCenterOffset{0.f, 0.f, 0.f};
  Range<float> m_autoAimAngleRange{0.f, 0.f};
  // ---- the weapon's own effects and sounds ----
  RsRef<Effect> m_warmupEffect;
  bool m_warmupTargetsWeapon = true;
  RsRef<Effect> m_fireEffect;
  bool m_fireEffectIsLooping = false;
  bool m_fireTargetsProjectile = false;
  SoundCue m_fireSound;
  bool m_fireSoundIsLooping = false;
  SoundCue m_fireStopSound;
  RsRef<Effect> m_chargeEffect;
  RsRef<Effect> m_chargeEffect2;
  RsRef<Effect> m_tracerEffect;
  bool m_tracerEffectIsTargeted = false;
  RsRef<Effect> m_trailEffect;
  RsRef<Effect> m_bloodTrail;
  vec3 m_bloodTrailPositionOffset{0.f, 0.f, 0.f};
  // ---- impact and damage ----
  SoundCue m_meleeImpactSound;
  RsRef<EffectTable> m_meleeImpactEffectTable;
  SoundCue m_rangedImpactSound;
  RsRef<EffectTable> m_rangedImpactEffectTable;
  RsRef<Effect> m_blockedEffect;
  bool m_randomizeImpactEffectOrientation = false;
  bool m_attachImpactFXToTarget = false;
  bool m_targetImpactFXToHolder = false;
  RsRef<Effect> m_vampiricEffect;
  // ---- turret ----
  bool m_turnToTarget = true;
  bool m_yawOnlyTurret = false;
  vec3 m_turretForwardAxis{0.f, 0.f, 1.f};
  vec3 m_turretUpAxis{0.f, 1.f, 0.f};
  float m_turningSpeed = 50.f;
  Name m_turretJoint;
  Name m_turretPitchJoint;
  float m_turretPitchJointWeaponOffset = 0.f;
  float m_turretAngleLimit = -1.f;
  SoundCue m_turretTrackingSound;
  SoundCue m_turretStoppedTrackingSound;

 private:
  // The owner's name (or the class's) for refusal lines.
  const char* Label() const;
  bool RefusesNumber(const char* attribute, float value, float kept);
  // Firing fractions that are not fractions, or a reset before the release, go
  // back to their defaults with a line naming the attribute.
  void RefuseUnsoundFiringFractions();
  void ReportRefusal(const char* attribute, float value, float kept, const char* why);
  // The explosion records' refusals, once the entity (the prototype's name) is known.
  void ReportRecordRefusals();
  struct PendingRefusal {
    const char* attribute;
    float value;
    float kept;
    const char* why;
  };
  Array<PendingRefusal> m_pendingRefusals{kMem_Entity};
  void ExcludeFromSweep(Entity* entity);
  bool IsExcluded(const EntityRef& entity) const;
  void AddMeshUses(const Array<RsRef<MeshSet>>& meshes, bool add);
  double CurrentTime() const;
  void StartBloodTrail();
  physics::PhysicsWorld* RangedPhysicsWorld() const;

  // ---- run-time state ----
  ClampedAccumulator m_damageScaler{0.f, 3.402823466e38f, 1.f, 1.f};
  float m_damageFactor = 1.f;
  float m_attackRateFactor = 1.f;
  BlendNode* m_firingNode = nullptr;
  float m_fireConeCosine = -1.f;
  float m_meleeAttackCosine = 0.70710677f;
  int32_t m_focusSlot = -1;
  int32_t m_pendingShots = 0;
  Name m_reparentJoint;
  bool m_autoHolsterEnabled = false;
  float m_vampiricHealMultiplier = 0.f;
  bool m_vampiricHealEnabled = false;
  int32_t m_muzzleIndex = 0;
  RsRef<Effect> m_currentTrailEffect;
  RsRef<Effect> m_meleeHitEffect;
  Name m_trailJoint;
  bool m_trailOn = false;
  EffectHandle m_trailHandle;
  EffectHandle m_warmupHandle;
  EffectHandle m_fireEffectHandle;
  EffectHandle m_tracerHandle;
  EffectHandle m_bloodTrailHandle;
  vec3 m_tracerEnd{0.f, 0.f, 0.f};
  SoundHandle m_equippedSoundHandle;
  SoundHandle m_fireSoundHandle;
  SoundHandle m_fireStopSoundHandle;
  uint32_t m_fireSoundsPlayed = 0;
  bool m_toldNoExplosion = false;
  bool m_bloodTrailPaused = false;
  vec3 m_tracerVector{0.f, 0.f, 0.f};
  vec3 m_lastRayEnd{0.f, 0.f, 0.f};
  float m_lastRayLength = 0.f;
  float m_lastLead = 0.f;
  vec3 m_lastLaunchVelocity{0.f, 0.f, 0.f};
  vec3 m_lastAimPoint{0.f, 0.f, 0.f};
  int32_t m_activityParameter = -1;
  uint32_t m_lastFleshyHitStep = 0;
  quat m_bloodTrailRotation{0.f, 0.f, 0.f, 1.f};
  bool m_active = false;
  float m_sweepStart = 0.f;
  float m_sweepEnd = 1.f;
  vec3 m_previousPosition{0.f, 0.f, 0.f};
  quat m_previousRotation{0.f, 0.f, 0.f, 1.f};
  bool m_hasPreviousPose = false;
  Array<EntityRef> m_sweepExclusions{kMem_Entity};
  Array<MeleeHit> m_pendingHits{kMem_Entity};
  Array<float> m_pendingLengths{kMem_Entity};
  Array<physics::PhysicsHit> m_subSweepHits{kMem_Entity};
  double m_lastFireTime = -3.402823466e38;
  float m_fireJitter = 0.f;
  EntityRef m_target;
  vec3 m_targetVector{0.f, 0.f, 0.f};
  int32_t m_targetMode = kTarget_None;
  Array<MeleeHitListener*> m_meleeHitListeners{kMem_Entity};
  bool m_struckSolid = false;
  bool m_toldUnresolvedBody = false;
  bool m_toldSubdivisionCap = false;
  const PhysicsRigidBody* m_borrowedBody = nullptr;
  int32_t m_meshUsesHeld = 0;
  uint32_t m_sweepCount = 0;
  uint32_t m_appliedHitCount = 0;
  // Owned records and attributes with setters.
  ExplosionData* m_meleeAttackExplosion = nullptr;
  ExplosionData* m_rangedAttackExplosion = nullptr;
  CoreStanceSet* m_coreStances = nullptr;
  Array<RsRef<MeshSet>> m_meshReferences{kMem_Entity};
  Array<EffectRemapPair> m_trailRemap{kMem_Entity};
  View* m_view = nullptr;
};

// The entity's physics component when it is a CoPhysicsVehicle or derives from
// one (the class is looked up once by name), else null.
CoPhysics* GetVehiclePhysics(Entity* entity);
// The weapon of the entity, or null.
CoWeapon* GetWeapon(const Entity* entity);

// Start-up: the weapon's class, its enumerations (TrajectoryAffinity before
// RangedWeaponMode), the resource types it refers to and "SetWeaponActive".
void RegisterWeaponClasses();
void RegisterTrajectoryAffinity();
void RegisterRangedWeaponMode();
void BindWeaponScriptFunctions();
