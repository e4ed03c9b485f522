#pragma once
// CoDamageable: health and the rules by which an entity takes damage
// (invulnerability, infinite health, immortality, resistance, armour, directional
// multipliers, prototype filters), the response tables that choose its reactions,
// the bookkeeping of its last attacker, and a state machine whose states are the
// reactions. Simulation thread only, inside its world's tick.
#include <cstdint>

#include "anim/AnimResource.h"
#include "audio/SoundManager.h"
#include "combat/CombatEnums.h"
#include "combat/DamageRecords.h"
#include "combat/GibData.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Range.h"
#include "core/math/Vec.h"
#include "resources/RsRef.h"
#include "world/CoDamageable.h"
#include "world/CoLocomotion.h"
#include "world/EffectServices.h"
#include "world/EntityRef.h"
#include "world/level/LevelPlaceholders.h"
#include "world/WorldEnums.h"

struct DamageResponseTable;
struct DamagePair;
class CoTeam;

class CoDamageable : public CoDamageableBase {
  RTTI_DECLARE_CLASS(CoDamageable)

 public:
  // The reaction states (defined in combat/DamageResponseStates.h).
  class BaseState;
  class Temp;
  class Idle;
  class AnimResponse;
  class Flinch;
  class BlockFlinch;
  class Stagger;
  class BlockStagger;
  class Stun;
  class Shock;
  class FriendlyResponse;
  class Frenzy;
  class AirBrace;
  class DeathIdle;
  class DeathAnim;
  class DeathExplosion;
  class Ragdoll;
  class RunOver;
  class Impale;

  static constexpr const char* kDefaultDeathResponses = "Gameplay/Combat/Standard_Death.DmgRT";
  // Messages of the same attacker and type closer together than this are not repeated.
  static constexpr uint32_t kRepeatSteps = 15;
  // "Never": the repeat filter lets the first hit's messages through.
  static constexpr int64_t kNeverStep = -(int64_t(1) << 40);

  CoDamageable();
  ~CoDamageable() override;

  void OnAttach() override;
  void OnDetach() override;
  void Tick(float dt) override;
  void OnComponentAdded(Component* other) override;
  void Kill(int32_t type, Entity* killer) override;
  bool CanInteract() const override;

  // The one way in: applies the description and reports it in `out` (also the
  // answer). Never changes `info`.
  DamageResult& TakeDamage(DamageResult& out, const DamageInfo& info);
  // The first pair of the table in force that passes, or null; draws from the
  // world's generator once per candidate looked at.
  KQ::State* ChooseResponse(const DamageResult& result, bool blocked);
  // The same walk over a given table, whatever the entity's own tables.
  KQ::State* ChooseFrom(const DamageResponseTable& table, const DamageResult& result, bool blocked);
  // Whether a response now runs.
  bool EnterResponse(const DamageResult& result, KQ::State* response);
  // Once, with the killing hit's result: marks it dead, tells the neighbours,
  // records the kill, sends the killed and killing-blow messages, enters a death
  // response (stripped of movement, given a CoDerez) or else is destroyed at the
  // tick's end.
  void Die(const DamageResult& result);
  // The kill's counters: the victim's player, its team and the killer's.
  static void RecordKillStats(CoDamageable* damageable, Entity* dying, CoTeam* team,
                              Entity* killer);

  void Heal(float amount, bool notify);
  // Appends (duplicates allowed); the listener leaves by itself when destroyed.
  void AddListener(DamageableListener* listener);
  void RemoveListener(DamageableListener* listener);
  void NotifyDamaged(const DamageResult* result);
  void SetBlocking(bool blocking);
  // Out of any response: to Temp (toTemp) or Idle.
  void EndResponse(bool toTemp);
  bool IsImpaled() const;
  bool IsImperviousTo(const Name& prototype) const;
  vec3 GetHeartPosition(vec3& out) const;
  float GetDamageTextureAmount() const;
  void UpdateDamageState();

  // ---- Dismemberment and damage states ----
  // The gib data when it resolves, else null.
  const GibData* ResolveGibData() const;
  // Registers a use of every gib mesh set with the usage tracker (while attached).
  void HoldGibMeshes();
  // Cuts the part off (a dead body, a live-cut part, or forced): hides and
  // records the joint, makes the gib and what the cut leaves; the gib or null.
  Entity* Dismember(const DismembermentInfo& part, vec3 impulse, bool force);
  // A hit's cut: a part with a damaged mesh first hangs on at its parent joint,
  // the next cut makes it fly.
  Entity* DismemberOnHit(const DismembermentInfo& part, vec3 impulse);
  // The first part of that joint, with no impulse; null when none matches.
  Entity* DismemberJoint(const Name& joint, bool force);
  // Parts a death takes (count -1: all; 0 none), drawing one value a part.
  void DismemberOnDeath(const BaseState& state, int32_t count, vec3 impulse);
  void SetDamageState(int32_t index);
  void SetDamageTextureState(int32_t index);
  void GetDamageStateEffectTransform(const DamageState& state, quat& rotation,
                                     vec3& position) const;

  // Attribute accessors.
  float GetMaxHealth() const { return m_maxHealth; }
  // Keeps the health's share of the maximum; a maximum that is not a positive
  // finite number is refused (a "Game" line) and the old one kept.
  void SetMaxHealth(float maxHealth);
  float GetDamageResistance() const { return m_resistance.value; }
  bool GetInvulnerable() const { return m_invulnerableCount > 0; }
  void SetInvulnerable(bool invulnerable);
  float GetRegenRatePerSec() const { return m_regenRatePerSec; }
  void SetRegenRatePerSec(float rate);
  float GetRegenDelayFromDamage() const;
  void SetRegenDelayFromDamage(float seconds);
  uint32_t GetRegenDelaySteps() const { return m_regenDelaySteps; }
  float GetMaxDrowningDamageRate() const { return m_maxDrowningDamageRate; }
  void SetMaxDrowningDamageRate(float rate);
  bool GetIsImpaled() const { return IsImpaled(); }

  float GetCurrentHealth() const { return m_currentHealth; }
  void SetCurrentHealth(float health) { m_currentHealth = health; }
  ClampedAccumulator& Resistance() { return m_resistance; }
  ClampedAccumulator& HealRate() { return m_healRate; }
  const Array<DamageableListener*>& GetListeners() const { return m_listeners; }
  KQ::State* GetCurrentResponse() const;
  // The drowning damage per second at that depth below the water plane.
  float DrowningRateAt(float depth) const;

  // The table a living entity answers from, and its override.
  RsRef<DamageResponseTable>& DamageResponses() { return m_damageResponses; }
  RsRef<DamageResponseTable>& DeathResponses() { return m_deathResponses; }
  RsRef<DamageResponseTable>& DamageResponsesOverride() { return m_damageResponsesOverride; }

  // Hears each block and hit sound the intake plays (tools, tests); null for none.
  using SoundHook = void (*)(const CoDamageable* damageable, const SoundCue& cue, bool block);
  static void SetSoundHook(SoundHook hook);
  static SoundHook GetSoundHook();
  // The player's gore option as the damage texture reads it (on until the
  // profile's options say otherwise).
  static void SetGoreEnabled(bool enabled);
  static bool IsGoreEnabled();

  // ---- Attributes, in registration order ----
  float m_maxHealth = 100.f;
  float m_currentHealth = 100.f;
  ArmorTypes m_armorType = kARMOR_Infantry;
  float m_directionalDamageMultipliers[kDIRECTION_Num] = {1.f, 1.f, 1.f, 1.f, 1.f};
  bool m_infiniteHealth = false;
  bool m_immortal = false;
  bool m_offLimits = false;
  bool m_alwaysShowBlockEffects = false;
  bool m_regenerating = false;
  bool m_damageResponsesEnabled = true;
  bool m_blockFlag = false;
  bool m_noInterrupt = false;
  float m_blockArc = 180.f;
  float m_noInterruptTimer = 0.f;
  bool m_drowning = true;
  bool m_hasCharacterPhysics = false;
  bool m_invalidPlayerTarget = false;
  bool m_alwaysValidPlayerTarget = false;
  float m_flinchDistanceScale = 1.f;
  bool m_enableRagdoll = true;
  bool m_enableDerez = true;
  bool m_explodeOnDeath = false;
  bool m_debrisLayerOnDeath = true;
  bool m_allowImpactInteractionEnders = true;
  bool m_allowInteractionWhenStunned = false;
  float m_visibleDistance = -1.f;
  RsRef<DamageResponseTable> m_damageResponses;
  RsRef<DamageResponseTable> m_deathResponses;
  RsRef<GibData> m_gibData;
  RsRef<Effect> m_deathEffect;
  RsRef<Effect> m_deathEffectLowGore;
  vec3 m_deathEffectOffset{0.f, 0.f, 0.f};
  vec3 m_deathImpulse{0.f, 0.f, 0.f};
  bool m_lowGoreDismemberment = false;
  bool m_hasDamageTexture = false;
  bool m_accessoriesShowDamage = false;
  Range<float> m_damageTextureDisplayRange{0.f, 1.f};
  Range<float> m_deadBodyLifetime{10.f, 15.f};
  Array<Name> m_imperviousToProto{kMem_Entity};
  Array<Name> m_exclusivelyDamagedByProto{kMem_Entity};
  bool m_snapToAttacker = true;
  bool m_canBeOmniImpaled = false;
  bool m_allowNeutralZTargeting = false;
  bool m_allowHostileZTargeting = true;
  bool m_allowCoopZTargeting = true;
  vec3 m_heartOverride{0.f, 0.f, 0.f};
  float m_maxDamageResponseTime = 3.402823466e38f;
  float m_autoNoInterruptDuration = 0.f;
  int32_t m_fansForOtherTeamOnDeath = 0;
  float m_maxDistFromJointToProjectile = 0.5f;
  Array<Name> m_validProjectileJoints{kMem_Entity};
  RsRef<Effect> m_blockEffect;
  SoundCue m_blockSound;
  SoundCue m_getHitSound;
  float m_getHitSoundChance = -1.f;
  Name m_scorcherCameraNode;
  float m_scorcherAnimPercentage = 0.75f;
  Name m_respawnFanRaiseProto;
  Name m_respawnFanLowerProto;
  RsRef<AnimResource> m_respawnCorpseRaiseFrontAnim;
  RsRef<AnimResource> m_respawnCorpseRaiseBackAnim;
  RsRef<AnimResource> m_respawnFanRaiseAnim;
  RsRef<AnimResource> m_respawnFanLowerAnim;
  RsRef<AnimResource> m_respawnBirthLowerAnim;
  UnlockableEventType m_unlockId = UnlockableEventType(0);
  float m_minDrowningDamageDepth = 0.5f;
  float m_maxDrowningDamageDepth = 8.f;
  bool m_playAnimalShockedDialog = false;
  bool m_friendlyPlayerResponse = false;
  bool m_snapInFriendlyResponse = true;

  // A damaged part hanging at a cut joint.
  struct DismemberedPart {
    Name joint;
    EntityRef entity;
  };

  // ---- Run-time fields ----
  // Joints cut so far, hanging parts and stump caps, each in cut order.
  Array<Name> m_dismemberedJoints{kMem_Entity};
  Array<DismemberedPart> m_dismemberedParts{kMem_Entity};
  Array<EntityRef> m_spawnedEntities{kMem_Entity};
  // The gib mesh sets held in the usage tracker while attached, with their level.
  struct GibMeshUse {
    RsHandle meshSet;
    int32_t lod;
    bool tracked;  // the tracker existed and took the use
  };
  Array<GibMeshUse> m_gibMeshUses{kMem_Entity};
  float m_idleEnteredTime = 0.f;
  float m_idleLeftTime = 0.f;
  RsRef<DamageResponseTable> m_damageResponsesOverride;
  int32_t m_impactReflexSlot = -1;
  float m_deathExplosionScale = 1.f;
  int32_t m_currentDamageState = -1;
  EffectHandle m_damageStateEffect;
  int32_t m_damageTextureState = -1;
  int64_t m_lastDamageStep = 0;
  int64_t m_lastMessageStep = kNeverStep;
  EntityRef m_lastAttacker;
  DamageTypes m_lastDamageType = kDAMAGE_None;

 private:
  friend class DamageableListener;
  void AddResponseState(KQ::State* state);
  // The tick's health steps: regeneration, drowning, the low-health line.
  void TickLiving(float dt);
  float Now() const;
  int64_t CurrentStep() const;

  int32_t m_invulnerableCount = 0;
  float m_regenRatePerSec = 0.f;
  uint32_t m_regenDelaySteps = 0;
  float m_maxDrowningDamageRate = 300.f;
  ClampedAccumulator m_resistance{-2.f, 0.75f, 0.f, 0.f};
  ClampedAccumulator m_healRate{0.f, 3.402823466e38f, 1.f, 1.f};
  Array<DamageableListener*> m_listeners{kMem_Entity};
};

class CoSkeleton;
class CoTransform;
struct Transform;
// Attaches the transform to the parent of the named joint of the master
// skeleton (null local: keeping its world placement); false without one.
bool AttachToParentJoint(CoSkeleton* skeleton, CoTransform* transform, const Name& joint,
                         const Transform* local);

// Start-up: the component, its states, the table type, the messages.
void RegisterCombatClasses();
