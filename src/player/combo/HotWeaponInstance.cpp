/*
 * Carries one weapon through a melee move: activation finds the weapon and readies it, updates
 * switch its damage, trail and swing sound as playback advances, and deactivation undoes the
 * damage state and drops the references. The owner supplies the holder, the target and the hit
 * listener, while the move's data supplies windows and strengths. Weapons are looked up through a
 * finder function installed at start-up, and without one every fresh lookup gives null. Damage
 * begin and end are paired by a flag, because values saved or applied at the start are needed
 * again at the end.
 */
#include "player/combo/HotWeaponInstance.h"

#include "gameplay/inventory/CoInventory.h"
#include "gameplay/inventory/CoPickup.h"
#include "rules/GameRules.h"
#include "world/CoPhysics.h"
#include "world/CoTransform.h"
#include "world/Entity.h"

namespace {
// Zero-length and inverted ranges both count as no window, so the default 0 to 0 disables whatever
// it controls.
bool HasLength(const Range<float>& w) { return w.max - w.min > 0.f; }
}  // namespace

void SetMeleeWeaponFinder(MeleeWeaponFinder finder) { melee_detail::g_finder = finder; }
MeleeWeaponFinder GetMeleeWeaponFinder() { return melee_detail::g_finder; }

MeleeWeapon* FindMeleeWeapon(Entity* weapon) {
  return weapon && melee_detail::g_finder ? melee_detail::g_finder(weapon) : nullptr;
}

// Stores the entity, epoch and finder the lookup was made with beside its result. A null result is
// stored as well.
MeleeWeapon* MeleeWeaponCache::Refill(Entity* weapon) {
  m_entity = weapon;
  m_epoch = weapon ? weapon->GetComponentEpoch() : 0;
  m_finder = melee_detail::g_finder;
  m_weapon = FindMeleeWeapon(weapon);
  return m_weapon;
}

MeleeWeapon* HotWeaponInstance::GetWeapon() const {
  return m_cache.Find(const_cast<EntityRef&>(m_weapon).Get());
}

void HotWeaponInstance::Activate() {
  Entity* holder = m_owner ? m_owner->GetHotWeaponHolder() : nullptr;
  float scale = 1.f;
  if (CoInventory* inventory = GetInventory(holder)) {
    // Slot -1 means whichever weapon slot is current. If the result is still negative, no weapon
    // is taken.
    const int32_t slot =
        m_data.m_slot == -1 ? inventory->GetCurrentWeaponSlot() : int32_t(m_data.m_slot);
    Entity* hot = slot >= 0 ? inventory->GetWeaponInSlot(slot) : nullptr;
    m_weapon = EntityRef(hot);
    Entity* current = inventory->GetCurrentWeaponEntity();
    if (current && current != hot)
      if (MeleeWeapon* weapon = FindMeleeWeapon(current)) scale = weapon->GetDamageMultiplier();
  }
  // Kept as an offset from 1: multiplier 1.5 with scale 1.2 gives 0.8. It must be set before
  // BeginDamage, which applies it.
  m_damageBonus = m_data.m_damageMultiplier * scale - 1.f;
  // A window opening at 0 starts damage here, without waiting for the first Update.
  if (HasLength(m_data.m_damageWindow) && m_data.m_damageWindow.min == 0.f) BeginDamage();
  if (MeleeWeapon* weapon = GetWeapon()) {
    weapon->PlayWarmupEffect();
    weapon->StartTrail();
    weapon->SetMeleeHitEffect(m_data.m_chargedImpactEffect);
    if (MeleeHitListener* listener = m_owner->GetHitListener())
      weapon->AddMeleeHitListener(listener);
  }
}

void HotWeaponInstance::Update(float p, float c) {
  Entity* entity = m_weapon.Get();
  MeleeWeapon* weapon = m_cache.Find(entity);
  if (!weapon) return;
  const Range<float>& damage = m_data.m_damageWindow;
  if (HasLength(damage)) {
    // Playback that wrapped is unrolled so the sweep runs forward: 0.9 to 0.1 becomes -0.1 to 0.1.
    if (p > c) p -= 1.f;
    const Range<float> swept{p, c};
    Range<float> overlap{0.f, 0.f};
    // Testing the whole step rather than just c catches a window shorter than one update: 0.30 to
    // 0.32 is still met by a step from 0.25 to 0.40.
    const bool meets = Range<float>::Intersect(swept, damage, &overlap);
    if (!m_damageActive && meets) BeginDamage(weapon);
    else if (m_damageActive && !meets) EndDamage(weapon);
    // Passes on which part of this step was damaging. A step from 0.2 to 0.4 against a window from
    // 0.3 to 0.6 gives 0.5 to 1. The length check avoids dividing by zero when playback stands
    // still.
    if (m_damageActive && meets && c - p > 0.f)
      weapon->SetSweepFractions((overlap.min - p) / (c - p), (overlap.max - p) / (c - p));
  }
  // An effect window left at -1 to -1 follows the damage window.
  const Range<float>& effect =
      m_data.m_effectWindow.min == -1.f && m_data.m_effectWindow.max == -1.f
          ? damage
          : m_data.m_effectWindow;
  if (HasLength(effect)) SetEffectActive(weapon, Range<float>::Contains(effect, c));
  // A cue without a name never plays: it is not tried.
  if (m_data.m_swingSound.name.IsEmpty()) return;
  auto* transform = entity->GetComponent<CoTransform>();
  if (m_swingSoundStarted) {
    if (transform) {
      const vec3 at = transform->GetWorldPosition();
      m_swingSound.SetPosition(at.x, at.y, at.z);
    }
  } else if (c >= m_data.m_swingSoundStartFraction && transform) {
    m_swingSound = SoundManager::Instance().PlayCueAt(m_data.m_swingSound,
                                                      transform->GetWorldPosition(), false);
    SoundInstance* playing = m_swingSound.Resolve();
    // Stays false if the cue did not start, so the next Update tries again.
    m_swingSoundStarted = playing && playing->IsPlaying();
    if (playing) {
      GameRules* rules = GameRules::Active();
      const bool local =
          rules && m_owner && rules->GetLocalPlayerEntity() == m_owner->GetHotWeaponHolder();
      playing->SetParameterValue(m_data.m_swingSound.FindParameter(Name("player")),
                                 local ? 1.f : 0.f);
    }
  }
}

void HotWeaponInstance::SetEffectActive(bool on) { SetEffectActive(GetWeapon(), on); }

void HotWeaponInstance::SetEffectActive(MeleeWeapon* weapon, bool on) {
  if (!weapon) return;
  if (on) {
    if (!m_data.m_trailEffect.IsNull())
      weapon->SetTrailEffect(m_data.m_trailEffect, m_data.m_effectJoint);
    else weapon->ClearTrailEffect();
  }
  weapon->SetTrailPlaying(on);
}

void HotWeaponInstance::BeginDamage() { BeginDamage(GetWeapon()); }

void HotWeaponInstance::BeginDamage(MeleeWeapon* weapon) {
  // A repeated begin must not add the bonus twice or overwrite the saved flinch values with the
  // move's own.
  if (m_damageActive) return;
  m_damageActive = true;
  if (!weapon) return;
  weapon->SetMeleeDamageType(m_data.m_damageType);
  float magnitude = m_data.m_impulseMag;
  Entity* target = m_owner ? m_owner->GetHotWeaponTarget() : nullptr;
  if (target && m_data.m_impulseToMassRatio != -1.f)
    if (auto* physics = static_cast<CoPhysics*>(target->GetKnownComponent(kKC_Physics))) {
      // The mass-based value can only lower the impulse: with ratio 0.5 and magnitude 2, mass 2
      // gives 1, while mass 10 leaves 2. Ratio -1 turns this off.
      const float byMass = physics->GetMass() * m_data.m_impulseToMassRatio;
      if (byMass < magnitude) magnitude = byMass;
    }
  weapon->SetMeleeDamageImpulse(m_data.m_impulseDir, magnitude);
  // Read before SetMeleeFlinch replaces them; EndDamage puts them back.
  m_savedFlinchTime = weapon->GetMeleeFlinchTime();
  m_savedFlinchDistance = weapon->GetMeleeFlinchDistance();
  weapon->SetMeleeFlinch(m_data.m_flinchTime, m_data.m_flinchDistance);
  weapon->AddDamageScale(m_damageBonus);
  weapon->SetActive(true, m_owner && m_owner->IsFinalMove() ? 1u : 0u, nullptr);
}

void HotWeaponInstance::EndDamage() { EndDamage(GetWeapon()); }

void HotWeaponInstance::EndDamage(MeleeWeapon* weapon) {
  if (!m_damageActive) return;
  m_damageActive = false;
  if (!weapon) return;
  weapon->SetMeleeFlinch(m_savedFlinchTime, m_savedFlinchDistance);
  // Negates exactly what BeginDamage added, so m_damageBonus must not change while damage is
  // active.
  weapon->AddDamageScale(-m_damageBonus);
  weapon->SetActive(false, 0u, nullptr);
}

void HotWeaponInstance::Deactivate() {
  if (MeleeWeapon* weapon = GetWeapon()) {
    weapon->EndTrail();
    weapon->StopWarmupEffect();
    weapon->SetMeleeHitEffect(RsRef<Effect>());
  }
  // Must come before m_weapon is cleared, since it finds the weapon through that reference.
  EndDamage();
  m_weapon = EntityRef();
  m_cache.Clear();
  if (m_swingSound.IsValid()) m_swingSound.Stop(false);
  m_swingSound = SoundHandle();
}
