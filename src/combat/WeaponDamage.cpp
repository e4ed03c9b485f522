// CoWeapon's two last steps of every hit: the damage handed to the target's
// damageable, and the impact sound and effect chosen by the surface.
#include <cmath>

#include "combat/CoDamageable.h"
#include "combat/CoWeapon.h"
#include "core/math/Random.h"
#include "effects/CoEffect.h"
#include "world/CoPhysics.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/GameSession.h"
#include "world/SessionRules.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {
// One hook shared by all weapons, null until SetImpactHook is called.
CoWeapon::ImpactHook g_weaponImpactHook = nullptr;

// Looks one level up. Once a parent transform with an owner is found, the carrier's answer is
// final, even null: the carried entity's own damageable is then not asked.
CoDamageable* ReceivingDamageable(Entity* target) {
  // An entity carried by another passes its hits to the carrier.
  auto* physics = static_cast<CoPhysics*>(target->GetKnownComponent(kKC_Physics));
  if (physics)
    if (CoTransform* parent = physics->GetParent())
      if (Entity* carrier = parent->GetOwner()) return carrier->GetComponent<CoDamageable>();
  return target->GetComponent<CoDamageable>();
}
}  // namespace

void CoWeapon::SetImpactHook(ImpactHook hook) { g_weaponImpactHook = hook; }

// Scales the damage, hands it to the target's damageable, then plays the blocked effect and heals
// the holder from the result. The result is written to out only when TakeDamage was reached, so an
// early return leaves the caller's values in place.
void CoWeapon::DealDamage(Entity* target, float damage, DamageTypes type, vec3 position,
                          vec3 direction, vec3 impulse, float responseDistance, float responseTime,
                          DamageResult* out) {
  if (!target) return;
  CoDamageable* damageable = ReceivingDamageable(target);
  // A body without a damageable (a wall, a barrel) takes no damage; the out
  // result stays as the caller reset it.
  if (!damageable) return;
  Entity* owner = GetOwner();
  Entity* holder = GetHolder();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  const int64_t now = world ? int64_t(world->GetTotalTicks()) : 0;
  // A second hit by the same holder within kRepeatSteps steps is dropped; another attacker still
  // gets through. The difference is taken as unsigned, so a last step ahead of now does not count
  // as recent: 5 - 10 becomes 4294967291.
  if (uint32_t(now - damageable->m_lastDamageStep) < kRepeatSteps &&
      damageable->m_lastAttacker.Get() == holder)
    return;
  float multiplier = GetDamageMultiplier();
  const int32_t armour = int32_t(damageable->m_armorType);
  // An armour type outside 0 to 3 has no entry in the table and keeps the plain multiplier. With a
  // multiplier of 1.5, a modifier of 0.5 and damage 40, the target is handed 30.
  if (armour >= 0 && armour < 4) multiplier *= m_damageModifiers[armour];
  const DamageInfo info(owner, holder, damage * multiplier, m_stunDamage, type, position, direction,
                        impulse, responseDistance, responseTime, false);
  // Kept apart from out because the healing below needs the figures even when the caller passed no
  // result.
  DamageResult local;
  damageable->TakeDamage(local, info);
  if (damageable->m_blockFlag && !m_blockedEffect.IsNull()) {
    quat facing;
    quat::FromDirection(facing, direction);
    EffectServices::Create(m_blockedEffect, position, 1.f, facing,
                           world ? int32_t(world->GetNumber()) : 0, target, 0xffffffffu, 1.f, true);
  }
  if (out) *out = local;
  if (m_vampiricHealEnabled && holder)
    if (CoDamageable* own = holder->GetComponent<CoDamageable>()) {
      // The heal is a share of the damage TakeDamage reported, not of the damage asked for: a
      // multiplier of 0.25 with 40 dealt heals 10.
      own->Heal(m_vampiricHealMultiplier * local.DamageDealt, true);
      if (!m_vampiricEffect.IsNull() && local.DamageDealt > 0.00001f) {
        auto* t = static_cast<CoTransform*>(holder->GetKnownComponent(kKC_Transform));
        const Transform at =
            t ? t->GetWorldTransform() : Transform{{0.f, 0.f, 0.f}, {0.f, 0.f, 0.f, 1.f}};
        EffectServices::Create(m_vampiricEffect, at.position, 1.f, at.rotation,
                               world ? int32_t(world->GetNumber()) : 0, target, 0xffffffffu, 1.f,
                               true);
      }
    }
}

// Picks sound and effect by hit.ranged and by material, plays the sound, tells the hook, then
// places the effect either on an entity of its own or as a free effect aimed at the target or
// holder. A null result means that no damage was dealt out at all, as for a melee hit on bare
// world.
void CoWeapon::PlayImpactEffects(const ImpactHit& hit, const DamageResult* result,
                                 int32_t material) {
  // With Intake set, both the flag and damage above 0 are needed, so a hit reduced to 0 stays
  // silent. Without a result, or with Intake unset, the effects play.
  const bool shows =
      !result || !result->Intake || (result->ShowHitEffects && result->DamageDealt > 0.f);
  if (!shows) return;
  SoundCue& cue = hit.ranged ? m_rangedImpactSound : m_meleeImpactSound;
  const RsRef<EffectTable>& tableRef =
      hit.ranged ? m_rangedImpactEffectTable : m_meleeImpactEffectTable;
  RsRef<Effect> effect;
  if (!tableRef.IsNull())
    if (const EffectTable* table = tableRef.Get()) {
      const RsRef<Effect>* entry = table->Find(material);
      // A material with no entry, or a null one, falls back to the dirt entry. If that is missing
      // too the effect stays null, and the sound and the hook still get their turn.
      if (entry && !entry->IsNull()) effect = *entry;
      else if (const RsRef<Effect>* dirt = table->Find(kPMT_Dirt)) effect = *dirt;
    }
  Entity* owner = GetOwner();
  Entity* holder = GetHolder();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  if (!cue.name.IsEmpty() && cue.Resolve()) {
    SoundHandle sound = SoundManager::Instance().PlayCueAt(cue, hit.position, false);
    if (!cue.flag)
      if (SoundInstance* playing = sound.Resolve()) {
        // The cue's "player" parameter becomes 1 for a melee hit by the local player's entity and
        // 0 for other hits, ranged ones included. It is set on the running instance, so the cue
        // has to be started first.
        const int32_t index = cue.FindParameter(Name("player"));
        if (index >= 0) {
          bool local = false;
          if (!hit.ranged && holder)
            if (GameSession* session = SessionManager::Instance().GetActiveSession())
              if (SessionRules* rules = session->GetRules())
                local = rules->GetLocalPlayerEntity() == holder;
          playing->SetParameterValue(index, local ? 1.f : 0.f);
        }
      }
  }
  // Called ahead of the null check, so the hook also hears of impacts that have no effect.
  if (g_weaponImpactHook) g_weaponImpactHook(this, hit, effect, cue);
  if (effect.IsNull()) return;
  if (m_attachImpactFXToTarget && hit.entity) {
    SimWorld* second = SimulationManager::Instance().GetWorld(1);
    Entity* attachment = Entity::Create(Name("AttachImpactFX"), second ? second : world,
                                        owner ? owner->GetDomain() : nullptr);
    if (!attachment) return;
    auto* transform = new (kMem_Entity) CoTransform;
    attachment->AddComponent(transform);
    quat facing;
    quat::FromDirection(facing, hit.normal);
    // The world pose is set first and stands if the hit entity has no transform. Otherwise it is
    // re-expressed in the parent's space: a parent at (10, 0, 0) without rotation and a hit at
    // (11, 2, 0) give a local position of (1, 2, 0).
    transform->SetWorldRotationAndPosition(facing, hit.position);
    if (auto* parent = static_cast<CoTransform*>(hit.entity->GetKnownComponent(kKC_Transform))) {
      Transform local;
      Transform::InverseMultiply(parent->GetWorldTransform(), local,
                                 Transform{hit.position, facing});
      transform->SetParent(parent, &local);
    }
    attachment->AddComponent(new (kMem_Entity) CoEffect(effect, kEB_DestroyOnComplete, 1.f));
    return;
  }
  quat orientation;
  if (m_randomizeImpactEffectOrientation) {
    Random* random = GetRandom();
    const float yaw = random ? random->NextUnit() * 360.f : 0.f;
    quat::FromAxisAngle(orientation, vec4{0.f, 1.f, 0.f, yaw});
  } else {
    quat::FromDirection(orientation, hit.normal);
  }
  const EffectHandle handle = EffectServices::Create(effect, hit.position, 1.f, orientation,
                                                     world ? int32_t(world->GetNumber()) : 0,
                                                     hit.entity, 0xffffffffu, 1.f, true);
  if (handle.IsInvalid() || !hit.entity) return;
  auto* t = static_cast<CoTransform*>(hit.entity->GetKnownComponent(kKC_Transform));
  if (!t) return;
  if (m_targetImpactFXToHolder) {
    EffectServices::SetTarget(handle, EntityRef(holder), {0.f, 0.f, 0.f});
  } else {
    EffectServices::SetTarget(handle, EntityRef(hit.entity), hit.position - t->GetWorldPosition());
  }
}
