#pragma once
// The weapons' component as the melee weapon a combo move swings: each CoWeapon
// gets one adapter, made on first use and owned by the weapon (its view), so a
// pointer the finder gave stays good for the weapon's life. Installed as the
// melee weapon finder at this library's start-up. Simulation thread.
#include "combat/CoWeapon.h"
#include "player/combo/MeleeWeapon.h"

class WeaponMeleeAdapter final : public CoWeapon::View, public MeleeWeapon {
 public:
  explicit WeaponMeleeAdapter(CoWeapon* weapon) : m_weapon(weapon) {}

  float GetDamageMultiplier() override { return m_weapon->GetDamageMultiplier(); }
  float GetAttackRateMultiplier() override { return m_weapon->GetAttackRateMultiplier(); }
  void SetActive(bool active, uint32_t finalMove, Entity* extra) override {
    m_weapon->SetActive(active, int32_t(finalMove), extra);
  }
  void SetSweepFractions(float start, float end) override { m_weapon->SetSweepWindow(start, end); }
  void SetMeleeDamageType(DamageTypes type) override { m_weapon->m_meleeDamageType = type; }
  void SetMeleeDamageImpulse(vec3 direction, float magnitude) override;
  float GetMeleeFlinchTime() override { return m_weapon->m_meleeFlinchTime; }
  float GetMeleeFlinchDistance() override { return m_weapon->m_meleeFlinchDistance; }
  void SetMeleeFlinch(float time, float distance) override {
    m_weapon->m_meleeFlinchTime = time;
    m_weapon->m_meleeFlinchDistance = distance;
  }
  void AddDamageScale(float amount) override { m_weapon->DamageScaler().Add(amount); }
  void PlayWarmupEffect() override { m_weapon->PlayWarmupEffect(); }
  void StopWarmupEffect() override { m_weapon->StopWarmupEffect(); }
  void StartTrail() override { m_weapon->StartTrail(); }
  void SetTrailEffect(const RsRef<Effect>& effect, const Name& joint) override {
    m_weapon->SetTrailEffect(effect, joint);
  }
  void ClearTrailEffect() override { m_weapon->ClearTrailEffect(); }
  void SetTrailPlaying(bool playing) override { m_weapon->SetTrailPlaying(playing); }
  void EndTrail() override { m_weapon->EndTrail(); }
  void SetMeleeHitEffect(const RsRef<Effect>& effect) override {
    m_weapon->SetMeleeHitEffect(effect);
  }
  // A listener already on the list is not added twice.
  void AddMeleeHitListener(MeleeHitListener* listener) override;
  void RemoveMeleeHitListener(MeleeHitListener* listener) override;
  RsRef<ComboPose> GetBasePose() override { return m_weapon->m_basePose; }
  bool GrantsUpgrade(const Name& upgrade) override;
  float GetParryAnimTime() override { return m_weapon->m_parryAnimTime; }
  float GetParryFlinchTime() override { return m_weapon->m_parryFlinchTime; }
  float GetParryFlinchDistance() override { return m_weapon->m_parryFlinchDistance; }

  CoWeapon* GetCoWeapon() const { return m_weapon; }

 private:
  CoWeapon* m_weapon;
};

// The finder: the entity's CoWeapon as a melee weapon, null without one.
MeleeWeapon* FindWeaponMelee(Entity* weapon);
