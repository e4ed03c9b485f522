// Death: the one way a damageable becomes a dead entity, the counters a kill
// adds to, and the kill without a hit.
#include "combat/CombatMessages.h"
#include "combat/CoDamageable.h"
#include "combat/DamageResponseStates.h"
#include "combat/FadeOut.h"
#include "combat/stubs/CoVoice.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "rules/StatTable.h"
#include "world/CoControllerAgent.h"
#include "world/CoLocomotion.h"
#include "world/CoPhysics.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/EntityMessages.h"
#include "world/GameSession.h"
#include "world/SessionRules.h"
#include "world/SimWorld.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/CoObstacleAvoidance.h"

namespace {

// Callers use the position: 0 for deaths, 1 for deaths in the mission, 2 for kills of player
// characters.
const Name& DeathStatName(int which) {
  static const Name kNames[] = {Name("Deaths"), Name("MissionTimesDied"), Name("HumanAvatarKills")};
  return kNames[which];
}

// Only teams 1 and 2 keep kill counters.
StatTable* CountedTeamTable(int team) {
  return team == 1 || team == 2 ? StatTable::Team(team) : nullptr;
}

// The player slot of an entity a player controls, else -1.
int PlayerIndexOf(const Entity* entity) {
  // Also -1 when no rules are active or the rules do not know the entity, so an index of 0 or more
  // means a slot was found.
  if (!entity || !GetControllerPlayer(entity)) return -1;
  SessionRules* rules = SessionManager::Instance().GetActiveRules();
  int index = -1;
  if (!rules || !rules->FindPlayerIndex(&index, entity)) return -1;
  return index;
}

// The neighbours hear of the death through everything the world's physics finds
// around the body, the body itself among them.
void TellNeighbours(Entity* owner) {
  auto* physics = static_cast<CoPhysics*>(owner->GetKnownComponent(kKC_Physics));
  SimWorld* world = owner->GetWorld();
  physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
  if (!physics || !physicsWorld) return;
  // Widened by the body's own radius, so the distance is measured from its edge rather than its
  // centre.
  const float radius = physics->GetHorizontalRadius() + CoVoice::kSeeEventDistance;
  Array<physics::EntityInfo> found(kMem_Temp1);
  physicsWorld->QuerySphere(found, physics->GetWorldPosition(), radius, kQUERY_All);
  // Receivers are gathered as references before anything is delivered, because handling the
  // message may remove entities. Each reference is resolved again just before its turn, and one
  // that no longer resolves is skipped.
  Array<EntityRef> receivers(kMem_Temp1);
  for (const physics::EntityInfo& info : found)
    if (Entity* e = EntityHandleTable::Instance().Resolve(info.entity)) receivers.Add(EntityRef(e));
  Message* message = new (kMem_Entity) UnitDied();
  message->SetSource(owner);
  // One message serves all receivers, so this extra reference keeps it alive between deliveries;
  // the Release at the end gives it up.
  message->AddRef();
  for (EntityRef& ref : receivers)
    if (Entity* e = ref.Get()) Message::Deliver(message, *e);
  Message::Release(message);
}

// Stops the component's running state and actions, detaches it and queues it.
void StripComponent(Entity* owner, Component* component) {
  // Null is accepted, so callers can pass the result of GetComponent directly.
  if (component) owner->DestroyComponent(component);
}

}  // namespace

void CoDamageable::RecordKillStats(CoDamageable* damageable, Entity* dying, CoTeam* team,
                                   Entity* killer) {
  (void)damageable;
  // Just the deaths of player-controlled entities are counted. If a killer on team 2 that no
  // player controls kills slot 0, team 2 gains a kill and no player does, while the global, slot 0
  // and victim's team counters gain the death.
  const int victimIndex = PlayerIndexOf(dying);
  CoTeam* killerTeam = killer ? killer->GetComponent<CoTeam>() : nullptr;
  if (killerTeam && victimIndex >= 0) {
    if (StatTable* table = CountedTeamTable(int(killerTeam->GetTeam())))
      table->IncrementCounter(DeathStatName(2));
    const int killerIndex = PlayerIndexOf(killer);
    // Reached only for a killer with a team component, though that team need not be one that keeps
    // counters.
    if (killerIndex >= 0) StatTable::IncrementPlayerCounter(killerIndex, DeathStatName(2));
  }
  if (victimIndex < 0) return;
  StatTable::Global().IncrementCounter(DeathStatName(0));
  StatTable::Global().IncrementCounter(DeathStatName(1));
  StatTable::IncrementPlayerCounter(victimIndex, DeathStatName(0));
  if (team)
    if (StatTable* table = CountedTeamTable(int(team->GetTeam())))
      table->IncrementCounter(DeathStatName(0));
}

void CoDamageable::Die(const DamageResult& result) {
  if (m_dead) return;
  // Set before any message goes out, so a handler that leads back here finds the death already
  // under way and returns.
  m_dead = true;
  Entity* owner = GetOwner();
  if (!owner) return;
  TellNeighbours(owner);
  // Credit goes to the last recorded attacker, which may be null; then no kill is counted and no
  // killing blow is sent.
  Entity* killer = m_lastAttacker.Get();
  RecordKillStats(this, owner, owner->GetComponent<CoTeam>(), killer);

  auto* killed = new (kMem_Entity) KilledMessage();
  killed->SetSource(owner);
  killed->m_killer.Set(killer);
  killed->m_victim.Set(owner);
  Message* sent = killed;
  Message::Deliver(sent, *owner);
  // The agent's impact reflex ends with the life.
  Message* end = new (kMem_Entity) EndImpactReflexMessage();
  Message::Deliver(end, *owner);

  if (killer) {
    auto* blow = new (kMem_Entity) KillingBlowMessage();
    blow->SetSource(owner);
    blow->m_killer.Set(killer);
    blow->m_victim.Set(owner);
    Message* delivered = blow;
    Message::Deliver(delivered, *killer);
    if (auto* voice = killer->GetComponent<CoVoice>())
      (void)voice->TriggerDialog(Name("DT_KillingBlow"));
  }

  if (!m_damageStateEffect.IsInvalid()) {
    EffectServices::Release(m_damageStateEffect, true);
    // Clearing the handle keeps a later release from acting on an effect that is already gone.
    m_damageStateEffect = EffectHandle();
  }

  // A block counts only if it let no damage through; a blocked hit that still dealt damage is
  // answered as an ordinary one.
  const bool blocked = m_blockFlag && result.DamageDealt == 0.f;
  KQ::State* response = ChooseResponse(result, blocked);
  // With a response state the body stays in the world and loses the components that moved it.
  // Without one there is nothing to play, and the entity is destroyed at once.
  if (EnterResponse(result, response)) {
    // Whoever holds a slot of the locomotion looks it up again on release.
    StripComponent(owner, owner->GetComponent<CoObstacleAvoidance>());
    StripComponent(owner, owner->GetComponent<CoNavigation>());
    StripComponent(owner, owner->GetComponent<CoLocomotion>());
    if (m_enableDerez && !owner->GetComponent<CoDerez>()) {
      // The fade takes at most 2 and no longer than the shortest lifetime: a minimum of 10 gives
      // 2, a minimum of 0.5 gives 0.5.
      const float fade = m_deadBodyLifetime.min < 2.f ? m_deadBodyLifetime.min : 2.f;
      owner->AddComponent(new (kMem_Entity) CoDerez(fade, m_deadBodyLifetime));
    }
    return;
  }
  owner->Destroy();
}

// Goes straight to Die instead of through the damage intake. The killer replaces the last attacker
// first, since Die reads its credit from there; a null killer therefore leaves the death
// uncredited.
void CoDamageable::Kill(int32_t type, Entity* killer) {
  Entity* owner = GetOwner();
  if (IsPendingDeletion() || (owner && owner->IsPendingDestruction())) return;
  m_lastAttacker.Set(killer);
  m_currentHealth = 0.f;
  // With the block flag down, Die cannot take this death for a blocked hit when it chooses the
  // response.
  m_blockFlag = false;
  m_infiniteHealth = false;
  m_immortal = false;
  UpdateDamageState();
  DamageResult result;
  // Stays at the origin when there is no owner or no transform.
  vec3 position{0.f, 0.f, 0.f};
  if (owner)
    if (auto* t = static_cast<CoTransform*>(owner->GetKnownComponent(kKC_Transform)))
      position = t->GetWorldPosition();
  result.Info = DamageInfo(nullptr, nullptr, 0.f, 0.f, DamageTypes(type), position,
                           vec3{0.f, 1.f, 0.f}, vec3{0.f, 0.f, 0.f}, -1.f, -1.f, false);
  result.ShowHitEffects = true;
  Die(result);
}
