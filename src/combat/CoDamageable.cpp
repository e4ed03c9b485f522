/*
 * Keeps an entity's health and what hangs on it: regeneration, drowning, reaction states,
 * listeners, the damage-state effect and the gib meshes it holds. OnAttach fills health and puts
 * the state machine in Idle; Tick then runs the living work and moves the effect with its joint;
 * OnDetach gives back what the component held. Heal and the regeneration drain call
 * UpdateDamageState after they change health, while drowning goes through TakeDamage. Delays are
 * compared in simulation steps, not in seconds. Listener and component hold pointers to each
 * other, so the two lists have to change together.
 */
#include "combat/CoDamageable.h"

#include <cmath>

#include "combat/CombatMessages.h"
#include "combat/DamageResponseStates.h"
#include "combat/DamageResponseTable.h"
#include "combat/GibData.h"
#include "gfx/MeshSet.h"
#include "scene/RsUsageTracker.h"
#include "combat/stubs/CoVoice.h"
#include "core/Log.h"
#include "core/math/Random.h"
#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "world/CoLocomotion.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/ReadOnlyAttribute.h"
#include "world/SimWorld.h"

RTTI_DEFINE_CLASS(CoDamageable, CoDamageableBase, kMem_Entity)

namespace {
// One value of each serves all CoDamageable objects in the process. Internal linkage means other
// source files reach them through the static accessors below.
CoDamageable::SoundHook g_soundHook = nullptr;
bool g_goreEnabled = true;
}  // namespace

void CoDamageable::SetSoundHook(SoundHook hook) { g_soundHook = hook; }
CoDamageable::SoundHook CoDamageable::GetSoundHook() { return g_soundHook; }
void CoDamageable::SetGoreEnabled(bool enabled) { g_goreEnabled = enabled; }
bool CoDamageable::IsGoreEnabled() { return g_goreEnabled; }

// Plain members are exposed as they are. Accessor attributes are used where a write has to do more
// than store a value, such as rescaling health, counting, converting units or deriving a flag, so
// those fields should not be turned into plain members.
void CoDamageable::DeclareAttributes(AttributeList& list) {
  using D = CoDamageable;
  // Receives the attribute after it has joined the list and returns it, so one expression can both
  // add and describe it. A null help text leaves the description untouched.
  auto member = [](Attribute* a, const char* help) {
    if (help) a->SetDescription(help);
    return a;
  };
  // Goes through the setter so that current health is rescaled together with the maximum.
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, D>(
                                "MaxHealth", &D::GetMaxHealth, &D::SetMaxHealth)),
         "The most health this entity can have");
  member(REFLECT_MEMBER(list, D, m_currentHealth, "CurrentHealth"), "The health it has now");
  member(AddAttribute(list, new (kMem_Attribute) ReadOnlyAttribute<float, D>(
                                "DamageResistance", &D::GetDamageResistance)),
         "Damage is multiplied by one minus this");
  member(REFLECT_MEMBER(list, D, m_armorType, "ArmorType"),
         "The armour class weapons and explosions pick their multiplier by");
  // The array has kDIRECTION_Num entries inside the component, and the Directions enum keys them,
  // so the member's size and the enum have to stay in step.
  member(AddAttribute(list, new (kMem_Attribute) ArrayAttribute<float>(
                                "DirectionalDamageMultipliers",
                                REFLECT_OFFSET(D, m_directionalDamageMultipliers), kDIRECTION_Num,
                                EnumRegistry::KeyOf<Directions>())),
         "Damage multiplier for hits from each side");
  // Writes are counted, not stored as a flag: after two writes of true it takes two writes of
  // false to undo them.
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<bool, D>(
                                "Invulnerable", &D::GetInvulnerable, &D::SetInvulnerable)),
         "Invulnerable entities do not respond at all to damage.");
  member(REFLECT_MEMBER(list, D, m_infiniteHealth, "InfiniteHealth"),
         "Entities with Infinite Health respond to damage, but never actually lose health.");
  member(REFLECT_MEMBER(list, D, m_immortal, "Immortal"),
         "Immortal entities can lose health, but never actually die.");
  member(REFLECT_MEMBER(list, D, m_offLimits, "OffLimits"),
         "Should the AI not consider us targets.");
  member(REFLECT_MEMBER(list, D, m_alwaysShowBlockEffects, "AlwaysShowBlockEffects"),
         "This is used by infinite health entities to show that they have infinite health.");
  member(REFLECT_MEMBER(list, D, m_invalidPlayerTarget, "InvalidPlayerTarget"),
         "Should the player not target us?.");
  member(REFLECT_MEMBER(list, D, m_alwaysValidPlayerTarget, "AlwaysValidPlayerTarget"),
         "IF THIS IS SET, InvalidPlayerTarget FLAG WILL BE IGNORED");
  member(REFLECT_MEMBER(list, D, m_flinchDistanceScale, "FlinchDistanceScale"),
         "When set, flinch and stagger anims use their regular translation instead of the one "
         "provided by the attack.");
  member(REFLECT_MEMBER(list, D, m_enableRagdoll, "EnableRagdoll"),
         "Whether death and knock-down may use a ragdoll");
  member(REFLECT_MEMBER(list, D, m_enableDerez, "EnableDerez"),
         "Whether the body is removed after death");
  member(REFLECT_MEMBER(list, D, m_explodeOnDeath, "ExplodeOnDeath"), "Death explodes the entity");
  member(REFLECT_MEMBER(list, D, m_debrisLayerOnDeath, "DebrisLayerOnDeath"),
         "The corpse moves to the debris collision layer");
  member(REFLECT_MEMBER(list, D, m_allowImpactInteractionEnders, "AllowImpactInteractionEnders"),
         "Whether or we allow impacts to end our interactions.");
  member(REFLECT_MEMBER(list, D, m_allowInteractionWhenStunned, "AllowInteractionWhenStunned"),
         "Whether others may interact with this entity while it is stunned");
  member(REFLECT_MEMBER(list, D, m_visibleDistance, "VisibleDistance"),
         "A visibility distance; -1 for unset");
  member(REFLECT_MEMBER(list, D, m_damageResponses, "DamageResponses"),
         "The table of reactions while alive");
  member(REFLECT_MEMBER(list, D, m_deathResponses, "DeathResponses"),
         "The table of death reactions");
  member(REFLECT_MEMBER(list, D, m_gibData, "GibData"),
         "Gibs, dismemberment parts and damage states");
  member(REFLECT_MEMBER(list, D, m_deathEffect, "DeathEffect"), "The effect played at death");
  member(REFLECT_MEMBER(list, D, m_deathEffectLowGore, "DeathEffectLowGore"),
         "A second death effect kept with the entity's data");
  member(REFLECT_MEMBER(list, D, m_deathEffectOffset, "DeathEffectOffset"),
         "Offset of the death effect");
  member(REFLECT_MEMBER(list, D, m_deathImpulse, "DeathImpulse"), "Impulse added at death");
  member(REFLECT_MEMBER(list, D, m_lowGoreDismemberment, "LowGoreDismemberment"),
         "Cut joints even when gore is off");
  member(REFLECT_MEMBER(list, D, m_hasDamageTexture, "HasDamageTexture"),
         "The render mesh shows a damage texture driven by health");
  member(REFLECT_MEMBER(list, D, m_accessoriesShowDamage, "AccessoriesShowDamage"),
         "Carried items show the damage texture too");
  member(REFLECT_MEMBER(list, D, m_damageTextureDisplayRange, "DamageTextureDisplayRange"),
         "Health ratios over which the damage texture fades in");
  member(REFLECT_MEMBER(list, D, m_deadBodyLifetime, "DeadBodyLifetime"),
         "Seconds a corpse stays before it is removed");
  // The setter also derives m_regenerating, the flag TickLiving tests, so storing the rate alone
  // would not start regeneration.
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, D>(
                                "RegenRatePerSec", &D::GetRegenRatePerSec, &D::SetRegenRatePerSec)),
         "Health regained per second");
  // Given in seconds but stored as whole steps, so the value read back can be a little smaller
  // than the one written.
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, D>(
                                "RegenDelayFromDamage", &D::GetRegenDelayFromDamage,
                                &D::SetRegenDelayFromDamage)),
         "Seconds after the last damage before regeneration starts");
  member(REFLECT_MEMBER(list, D, m_imperviousToProto, "ImperviousToProto"),
         "The names of prototypes to which this entity is impervious");
  member(REFLECT_MEMBER(list, D, m_exclusivelyDamagedByProto, "ExclusivelyDamagedByProto"),
         "The names of prototypes to which this entity is only pervious to");
  member(AddAttribute(
             list, new (kMem_Attribute) ReadOnlyAttribute<bool, D>("IsImpaled", &D::GetIsImpaled)),
         "Whether the entity is held by an impaling projectile");
  member(REFLECT_MEMBER(list, D, m_snapToAttacker, "SnapToAttacker"),
         "Response states turn to face the attacker");
  member(REFLECT_MEMBER(list, D, m_canBeOmniImpaled, "CanBeOmniImpaled"),
         "Impalement from any direction");
  member(REFLECT_MEMBER(list, D, m_allowNeutralZTargeting, "AllowNeutralZTargeting"),
         "Target locking by neutral players");
  member(REFLECT_MEMBER(list, D, m_allowHostileZTargeting, "AllowHostileZTargeting"),
         "Target locking by hostile players");
  member(REFLECT_MEMBER(list, D, m_allowCoopZTargeting, "AllowCoopZTargeting"),
         "Target locking by cooperating players");
  member(REFLECT_MEMBER(list, D, m_heartOverride, "HeartOverride"),
         "Add this offset to the default heart position.");
  member(REFLECT_MEMBER(list, D, m_maxDamageResponseTime, "MaxDamageResponseTime"),
         "Seconds of continuous responses after which the entity cannot be interrupted");
  member(REFLECT_MEMBER(list, D, m_autoNoInterruptDuration, "AutoNoInterruptDuration"),
         "Seconds that the automatic no-interrupt lasts");
  member(REFLECT_MEMBER(list, D, m_fansForOtherTeamOnDeath, "FansForOtherTeamOnDeath"),
         "A count for the other team when this entity dies");
  member(REFLECT_MEMBER(list, D, m_maxDistFromJointToProjectile, "MaxDistFromJointToProjectile"),
         "A projectile will never stick further from this from a valid joint");
  member(REFLECT_MEMBER(list, D, m_validProjectileJoints, "ValidProjectileJoints"),
         "These are the joints we allow projectiles to stick to");
  member(REFLECT_MEMBER(list, D, m_blockEffect, "BlockEffect"), "Effect of a blocked hit");
  member(REFLECT_MEMBER(list, D, m_blockSound, "BlockSound"), "Sound of a blocked hit");
  member(REFLECT_MEMBER(list, D, m_getHitSound, "GetHitSound"), "Sound of a hit not blocked");
  member(REFLECT_MEMBER(list, D, m_getHitSoundChance, "GetHitSoundChance"),
         "The chance of the hit sound");
  member(REFLECT_MEMBER(list, D, m_scorcherCameraNode, "ScorcherCameraNode"),
         "The node to lock to for the scorcher camera.");
  member(REFLECT_MEMBER(list, D, m_scorcherAnimPercentage, "ScorcherAnimPercentage"),
         "The percetage of the scorcher animation to play during the kill cam.");
  member(REFLECT_MEMBER(list, D, m_respawnFanRaiseProto, "RespawnFanRaiseProto"),
         "Prototype of the respawn sequence's raising fan");
  member(REFLECT_MEMBER(list, D, m_respawnFanLowerProto, "RespawnFanLowerProto"),
         "Prototype of the respawn sequence's lowering fan");
  member(REFLECT_MEMBER(list, D, m_respawnCorpseRaiseFrontAnim, "RespawnCorpseRaiseFrontAnim"),
         "Respawn: the corpse rises from its front");
  member(REFLECT_MEMBER(list, D, m_respawnCorpseRaiseBackAnim, "RespawnCorpseRaiseBackAnim"),
         "Respawn: the corpse rises from its back");
  member(REFLECT_MEMBER(list, D, m_respawnFanRaiseAnim, "RespawnFanRaiseAnim"),
         "Respawn: the fan rises");
  member(REFLECT_MEMBER(list, D, m_respawnFanLowerAnim, "RespawnFanLowerAnim"),
         "Respawn: the fan lowers");
  member(REFLECT_MEMBER(list, D, m_respawnBirthLowerAnim, "RespawnBirthLowerAnim"),
         "Respawn: the newborn lowers");
  member(REFLECT_MEMBER(list, D, m_unlockId, "UnlockId"), "Unlockable event tied to this entity");
  member(REFLECT_MEMBER(list, D, m_minDrowningDamageDepth, "MinDrowningDamageDepth"),
         "Depth below the water at which drowning damage starts");
  member(REFLECT_MEMBER(list, D, m_maxDrowningDamageDepth, "MaxDrowningDamageDepth"),
         "Depth at which drowning damage is greatest");
  // The setter also derives m_drowning, without which TickLiving skips the water check altogether.
  member(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, D>(
                                "MaxDrowningDamageRate", &D::GetMaxDrowningDamageRate,
                                &D::SetMaxDrowningDamageRate)),
         "Drowning damage per second at the greatest depth");
  member(REFLECT_MEMBER(list, D, m_playAnimalShockedDialog, "PlayAnimalShockedDialog"),
         "When this thing is shocked, should the instigator play dialog about shocking an "
         "animal?");
  member(REFLECT_MEMBER(list, D, m_friendlyPlayerResponse, "FriendlyPlayerResponse"),
         "Do we have a response for when a friendly player hits us?");
  member(REFLECT_MEMBER(list, D, m_snapInFriendlyResponse, "SnapInFriendlyResponse"),
         "Do we snap to face the friendly player when hit?");
}

// ---- Construction, attributes ----

CoDamageable::CoDamageable() { m_deathResponses.SetName(kDefaultDeathResponses); }

// Each listener keeps this component in m_joined, and that pointer would dangle once the component
// is gone. The loop changes the listeners' own lists and not m_listeners, so the iteration stays
// valid.
CoDamageable::~CoDamageable() {
  for (DamageableListener* listener : m_listeners) listener->m_joined.Remove(this);
}

// Keeps the health ratio: 50 of 100 becomes 100 of 200 when the maximum is set to 200. Zero,
// negative, infinite and NaN values are refused with both fields left as they were, because this
// function and GetDamageTextureAmount divide by m_maxHealth.
void CoDamageable::SetMaxHealth(float maxHealth) {
  if (!std::isfinite(maxHealth) || !(maxHealth > 0.f)) {
    Entity* owner = GetOwner();
    // The type's name stands in when there is no owner, since the attribute can be set on a
    // component that belongs to no entity.
    LOG_WARN(kLogCh_Game, "%s: MaxHealth %g refused (not a positive number); %g kept",
             owner ? owner->GetName().CStr() : GetType()->GetName().CStr(), double(maxHealth),
             double(m_maxHealth));
    return;
  }
  // Must be taken before m_maxHealth is overwritten, or the old proportion is lost.
  const float ratio = m_currentHealth / m_maxHealth;
  m_maxHealth = maxHealth;
  m_currentHealth = ratio * maxHealth;
}

// Several sources can hold invulnerability at once; each true needs its own false. A surplus false
// at zero is ignored, so it cannot cancel a later true.
void CoDamageable::SetInvulnerable(bool invulnerable) {
  if (invulnerable) ++m_invulnerableCount;
  else if (m_invulnerableCount > 0) --m_invulnerableCount;
}

// A negative rate also counts as regenerating: TickLiving then drains health and can kill.
void CoDamageable::SetRegenRatePerSec(float rate) {
  m_regenRatePerSec = rate;
  m_regenerating = rate != 0.f;
}

float CoDamageable::GetRegenDelayFromDamage() const {
  return float(m_regenDelaySteps) * SimWorld::kStepLength;
}

// The fraction of a step is dropped: a delay worth 2.5 steps is stored as 2. Negative, zero and
// non-finite delays become 0, tested before the cast because converting NaN or a clearly negative
// float to an unsigned integer is undefined.
void CoDamageable::SetRegenDelayFromDamage(float seconds) {
  const float steps = seconds / SimWorld::kStepLength;
  m_regenDelaySteps = std::isfinite(steps) && steps > 0.f ? uint32_t(steps) : 0u;
}

// A zero, negative or NaN rate switches drowning off.
void CoDamageable::SetMaxDrowningDamageRate(float rate) {
  m_maxDrowningDamageRate = rate;
  m_drowning = rate > 0.f;
}

// Rises linearly between the two depths. With depths 1 and 3 and a top rate of 10, depth 1 gives
// 0, depth 2 gives 5, and depth 3 or more gives 10. The negated comparison also sends a NaN depth
// to 0.
float CoDamageable::DrowningRateAt(float depth) const {
  if (!(depth > m_minDrowningDamageDepth)) return 0.f;
  const float span = m_maxDrowningDamageDepth - m_minDrowningDamageDepth;
  // When the two depths are equal or reversed there is no ramp to divide by, so the full rate
  // applies as soon as the minimum is passed.
  float share = span > 0.f ? (depth - m_minDrowningDamageDepth) / span : 1.f;
  if (share > 1.f) share = 1.f;
  return m_maxDrowningDamageRate * share;
}

// Yields 0 while there is no owner or the owner is in no world, so callers need no check of their
// own.
float CoDamageable::Now() const {
  Entity* owner = GetOwner();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  return world ? float(world->GetSimulationTime()) : 0.f;
}

// An integer tick count stays exact in a long session, whereas the float from Now gets coarser as
// it grows. Without a world it is 0.
int64_t CoDamageable::CurrentStep() const {
  Entity* owner = GetOwner();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  return world ? int64_t(world->GetTotalTicks()) : 0;
}

// Null both when there is no state machine and when the machine has no current state; callers have
// to test it.
KQ::State* CoDamageable::GetCurrentResponse() const {
  StateMachine* machine = GetStateMachine();
  return machine ? machine->GetCurrent() : nullptr;
}

// ---- Lifecycle ----

void CoDamageable::OnAttach() {
  // Overwrites whatever current health was set before attaching, so an entity starts full.
  m_currentHealth = m_maxHealth;
  if (StateMachine* machine = EnsureStateMachine()) {
    // The lookup by type name avoids adding a second Idle or Temp when the machine already has
    // one. Both must be present before the transitions here and in EndResponse ask for them.
    if (!machine->FindState(Idle::StaticType()->GetName()))
      machine->AddState(new (kMem_Entity) Idle());
    if (!machine->FindState(Temp::StaticType()->GetName()))
      machine->AddState(new (kMem_Entity) Temp());
    machine->GotoState<Idle>();
  }
  HoldGibMeshes();
  UpdateDamageState();
  if (StateMachine* machine = GetStateMachine()) machine->SetPeriodicSelection(0.5f);
}

// Registers a use of each mesh set that dismemberment may need and records it in m_gibMeshUses,
// the list OnDetach works from. Without gib data there is nothing to hold.
void CoDamageable::HoldGibMeshes() {
  const GibData* data = ResolveGibData();
  if (!data) return;
  RsUsageTracker* tracker = RsUsageTracker::Get();
  for (const DismembermentInfo& part : data->m_dismembermentParts)
    for (const RsRef<MeshSet>* set :
         {&part.m_meshSet, &part.m_damagedMeshSet, &part.m_stumpCapMeshSet}) {
      if (set->IsNull()) continue;
      const MeshSet* loaded = set->IsLoaded() ? set->Get() : nullptr;
      // Level 1 is picked only for a set that is loaded and has more than one level; a set not yet
      // loaded gets level 0. The choice is stored with the use, because working it out again at
      // release could give another answer once the set has loaded.
      const int32_t lod = loaded && loaded->GetLODs().Count() > 1 ? 1 : 0;
      // The last field notes whether a tracker existed at this moment, so that OnDetach does not
      // release a use that was never added.
      m_gibMeshUses.Add(GibMeshUse{set->GetHandle(), lod, tracker != nullptr});
      if (tracker) tracker->AddLODUses(set->GetHandle(), lod);
    }
}

void CoDamageable::OnDetach() {
  RsUsageTracker* tracker = RsUsageTracker::Get();
  // Both tests are needed: the use must have been registered, and a tracker must still exist to
  // take it back.
  for (const GibMeshUse& use : m_gibMeshUses)
    if (use.tracked && tracker) tracker->ReleaseLODUses(use.meshSet, use.lod);
  // An emptied list keeps a second detach from releasing the same uses again.
  m_gibMeshUses.Clear();
  // The handle is reset after the release so that neither Tick nor another detach works with an
  // effect already given up.
  if (!m_damageStateEffect.IsInvalid()) {
    EffectServices::Release(m_damageStateEffect, true);
    m_damageStateEffect = EffectHandle();
  }
  // The references are resolved first, since a severed part or a cap may have gone before its
  // owner detaches.
  for (DismemberedPart& part : m_dismemberedParts)
    if (Entity* e = part.entity.Get()) e->Destroy();
  for (EntityRef& cap : m_spawnedEntities)
    if (Entity* e = cap.Get()) e->Destroy();
}

// The flag spares TickLiving a component lookup each tick. IsA also accepts types derived from
// CoPhysicsCharacter.
void CoDamageable::OnComponentAdded(Component* other) {
  if (other && other->GetType()->IsA(CoPhysicsCharacter::StaticType()))
    m_hasCharacterPhysics = true;
}

// The living work comes first, so the effect is placed after any change that work makes. The
// damage-state index is tested against both ends, negative meaning none, before it picks an entry.
void CoDamageable::Tick(float dt) {
  TickLiving(dt);
  // The damage state's effect follows its joint, dead or alive.
  if (m_currentDamageState >= 0 && !m_damageStateEffect.IsInvalid())
    if (const GibData* data = ResolveGibData())
      if (uint32_t(m_currentDamageState) < data->m_damageStates.Count()) {
        quat rotation;
        vec3 position;
        GetDamageStateEffectTransform(data->m_damageStates[uint32_t(m_currentDamageState)],
                                      rotation, position);
        EffectServices::SetTransform(m_damageStateEffect, rotation, position);
      }
}

// Regeneration, drowning and the low-health voice line run in that order. The first two can end in
// death, so m_dead is tested again after each of them.
void CoDamageable::TickLiving(float dt) {
  if (m_dead) return;
  Entity* owner = GetOwner();
  // The wait counts from the last damage: hit at step 100 with a delay of 30 steps, health starts
  // to move again at step 130.
  if (m_regenerating && CurrentStep() >= m_lastDamageStep + int64_t(m_regenDelaySteps)) {
    const float amount = m_regenRatePerSec * dt;
    if (amount > 0.f) {
      // Passes false so that listeners are not called for each small amount regained per tick.
      Heal(amount, false);
    } else if (amount < 0.f) {
      // The drain bypasses Heal, so m_healRate does not scale it, and no upper clamp is needed
      // because health can only fall here.
      m_currentHealth += amount;
      UpdateDamageState();
      // Exactly zero counts as dead. There is no instigator to name, hence the null.
      if (m_currentHealth <= 0.f) Kill(kDAMAGE_Ranged, nullptr);
    }
  }
  // Kill above may have ended the entity's life. The owner is tested only here because the
  // regeneration arithmetic can do without one.
  if (m_dead || !owner) return;
  auto* transform = static_cast<CoTransform*>(owner->GetKnownComponent(kKC_Transform));
  // Only entities with character physics drown; the transform and the world are needed to compare
  // heights.
  if (m_drowning && m_hasCharacterPhysics && transform && owner->GetWorld()) {
    const float surface = owner->GetWorld()->GetWaterPlaneHeight();
    // Positive below the surface: with the water at 10 and the entity at 7.5, depth is 2.5. Above
    // the water it is negative and DrowningRateAt returns 0.
    const float depth = surface - transform->GetWorldPosition().y;
    const float rate = DrowningRateAt(depth);
    if (rate > 0.f) {
      // The rate is per second, so multiplying by dt keeps the total damage independent of the
      // tick length.
      DamageInfo info(owner, nullptr, rate * dt, 0.f, kDAMAGE_Drown, vec3{0, 0, 0}, vec3{0, 1, 0},
                      vec3{0, 0, 0}, -1.f, -1.f, true);
      DamageResult result;
      TakeDamage(result, info);
    }
  }
  // The comparison is strict: with a maximum of 100, health 24 asks for the line and 25 does not.
  // The request is repeated each tick while health stays low; no spacing is kept here.
  if (!m_dead && m_currentHealth < 0.25f * m_maxHealth)
    if (auto* voice = owner->GetComponent<CoVoiceBase>())
      voice->PlayTrigger(Name("DT_LowHealthComplaint"));
}

// Death and impalement refuse interaction even when m_allowInteractionWhenStunned is set; that
// flag lifts only the stun rule. States derived from Stun count as stunned, and having no current
// state counts as free.
bool CoDamageable::CanInteract() const {
  if (m_dead || IsImpaled()) return false;
  if (m_allowInteractionWhenStunned) return true;
  KQ::State* current = GetCurrentResponse();
  return !(current && current->GetType()->IsA(Stun::StaticType()));
}

// ---- Small operations ----

void CoDamageable::Heal(float amount, bool notify) {
  // An amount of 10 at a heal rate of 1.5 adds 15. Listeners receive this scaled amount as it was
  // before the clamp to the maximum.
  const float healed = amount * m_healRate.value;
  m_currentHealth += healed;
  if (m_currentHealth > m_maxHealth) m_currentHealth = m_maxHealth;
  if (notify) {
    Array<DamageableListener*> listeners(kMem_Temp1);
    for (DamageableListener* l : m_listeners) listeners.Add(l);
    for (DamageableListener* l : listeners) l->OnHealed(healed);
  }
  UpdateDamageState();
}

// Writes both sides of the link, which the destructor and RemoveListener rely on. There is no
// duplicate check, and a null listener is ignored.
void CoDamageable::AddListener(DamageableListener* listener) {
  if (!listener) return;
  m_listeners.Add(listener);
  listener->m_joined.Add(this);
}

// Loops until no entry is left, so a listener added more than once leaves completely, with one
// back link dropped for each entry. A listener not in the list is never dereferenced.
void CoDamageable::RemoveListener(DamageableListener* listener) {
  while (m_listeners.Remove(listener)) listener->m_joined.Remove(this);
}

void CoDamageable::NotifyDamaged(const DamageResult* result) {
  // A listener may leave (or be destroyed) while it is told: walk a copy, and
  // skip those that have left.
  Array<DamageableListener*> listeners(kMem_Temp1);
  for (DamageableListener* l : m_listeners) listeners.Add(l);
  // The search compares pointer values only, so it does not touch a listener that has been
  // destroyed after leaving.
  for (DamageableListener* l : listeners)
    if (m_listeners.Find(l) >= 0) l->OnDamaged(result, GetOwner());
}

void CoDamageable::SetBlocking(bool blocking) {
  if (m_blockFlag == blocking) return;
  m_blockFlag = blocking;
}

// The clean-up is for a living entity that is not already idle: it frees the impact reflex slot
// and delivers the end message before the transition. The transition itself happens in every case
// where a machine exists, dead or idle included.
void CoDamageable::EndResponse(bool toTemp) {
  StateMachine* machine = GetStateMachine();
  if (!machine) return;
  KQ::State* current = machine->GetCurrent();
  const bool idle = current && current->GetType()->IsA(Idle::StaticType());
  if (!m_dead && !idle) {
    Entity* owner = GetOwner();
    // A slot of -1 means none is held. The index is checked against the current slot count before
    // use, and is reset even when the locomotion component is missing, so a stale slot is not
    // switched off later.
    if (m_impactReflexSlot >= 0) {
      auto* locomotion = owner ? owner->GetComponent<CoLocomotion>() : nullptr;
      if (locomotion && uint32_t(m_impactReflexSlot) < locomotion->GetFocusSlotCount())
        locomotion->GetFocusSlot(uint32_t(m_impactReflexSlot)).active = false;
      m_impactReflexSlot = -1;
    }
    if (owner) {
      Message* end = new (kMem_Entity) EndImpactReflexMessage();
      Message::Deliver(end, *owner);
    }
  }
  if (toTemp) machine->GotoState<Temp>();
  else machine->GotoState<Idle>();
}

// Being in an Impale state is not enough; m_held must be set too. The cast is valid only because
// IsA is tested before it.
bool CoDamageable::IsImpaled() const {
  KQ::State* state = GetCurrentResponse();
  return state && state->GetType()->IsA(Impale::StaticType()) &&
         static_cast<const Impale*>(state)->m_held;
}

// The first list wins if a name is in both. The second works as an allow list when it has entries:
// with only A in it, A can do harm and B cannot. Left empty, it restricts nothing.
bool CoDamageable::IsImperviousTo(const Name& prototype) const {
  if (m_imperviousToProto.Find(prototype) >= 0) return true;
  return !m_exclusivelyDamagedByProto.IsEmpty() && m_exclusivelyDamagedByProto.Find(prototype) < 0;
}

// The result is written to out and returned as well. Without an owner or a transform both are the
// origin, which a caller cannot tell from a real position there.
vec3 CoDamageable::GetHeartPosition(vec3& out) const {
  Entity* owner = GetOwner();
  out = vec3{0.f, 0.f, 0.f};
  if (!owner) return out;
  auto* physics = static_cast<CoPhysics*>(owner->GetKnownComponent(kKC_Physics));
  // A physics component is itself a transform, so it serves as one when present; the separate
  // transform component is the fallback, and then no height is added.
  auto* transform = physics ? static_cast<CoTransform*>(physics)
                            : static_cast<CoTransform*>(owner->GetKnownComponent(kKC_Transform));
  if (!transform) return out;
  float height = 0.f;
  if (physics) {
    const Box3 box = physics->GetLocalBounds();
    // For a box 2 units high the heart sits 0.375 above the position of a rigid body and 1.5 above
    // that of other physics types. Only the box's height matters, not where its bottom lies.
    const float factor =
        physics->GetType()->IsA(CoPhysicsRigidBody::StaticType()) ? 0.1875f : 0.75f;
    height = (box.max.y - box.min.y) * factor;
  }
  vec3 offset;
  // The override turns with the entity, while the height is added along the world's vertical
  // whatever the rotation.
  quat::Rotate(offset, m_heartOverride, transform->GetWorldRotation());
  out = transform->GetWorldPosition() + vec3{0.f, height, 0.f} + offset;
  return out;
}

// Runs opposite to health: with a range of 0.25 to 0.75, a health ratio of 0.75 or more gives 0,
// 0.5 gives 0.5, and 0.25 or less gives 1. Turning gore off forces 0 for every entity.
float CoDamageable::GetDamageTextureAmount() const {
  if (!m_hasDamageTexture || !g_goreEnabled) return 0.f;
  const Range<float>& r = m_damageTextureDisplayRange;
  const float share = 1.f - (m_currentHealth / m_maxHealth - r.min) / (r.max - r.min);
  return share < 0.f ? 0.f : share > 1.f ? 1.f : share;
}

// ---- Registration ----

bool RegisterCombatClassList() {
  // A combat class left out of this table is not registered by this call. The table is static, so
  // its entries outlive the call.
  static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(CoDamageable),
                                            RTTI_CLASS_ENTRY(CoVoice),
                                            RTTI_CLASS_ENTRY(DamageMessage),
                                            RTTI_CLASS_ENTRY(DidDamageMessage),
                                            RTTI_CLASS_ENTRY(KillingBlowMessage),
                                            RTTI_CLASS_ENTRY(UnitDied),
                                            RTTI_CLASS_ENTRY(AvatarTookDamage),
                                            RTTI_CLASS_ENTRY(FiredWeaponMessage),
                                            RTTI_CLASS_ENTRY(AvatarCompletedMeleeComboMsg)};
  return RegisterClasses("combat", kClasses);
}

// For callers that have no use for the result; the cast to void marks the discard as intended.
void RegisterCombatClasses() { (void)RegisterCombatClassList(); }
