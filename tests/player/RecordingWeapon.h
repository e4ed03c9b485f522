/*
 * Lets a combo test see what a move does to its weapon without a real one. Setters overwrite
 * public fields, so those show the last value, while activation, warm-up, trail and hit effect
 * calls append a word to one list that keeps their order. Getters return fields that a test can
 * fill in beforehand. FindRecording leads from an entity to this weapon through its CoPickup
 * component.
 */
#pragma once
// A weapon for the combo tests: a pickup that records what a move asks of it,
// found through the melee weapon finder by FindRecording.
#include <string>
#include <vector>

#include "gameplay/inventory/CoPickup.h"
#include "player/combo/ComboData.h"
#include "player/combo/MeleeWeapon.h"
#include "world/Entity.h"

namespace player_test {

// A pickup that records what a move asks of it.
class RecordingWeapon : public CoPickup, public MeleeWeapon {
 public:
  float GetDamageMultiplier() override { return multiplier; }
  float GetAttackRateMultiplier() override { return 1.f; }
  // Logs "open" or "close", with " final" added for any nonzero finalMove: (true, 1) gives "open
  // final" and (false, 0) gives "close". The entity is ignored.
  void SetActive(bool on, uint32_t finalMove, Entity*) override {
    active = on;
    calls.push_back(std::string(on ? "open" : "close") + (finalMove ? " final" : ""));
  }
  void SetSweepFractions(float start, float end) override {
    sweep[0] = start;
    sweep[1] = end;
  }
  void SetMeleeDamageType(DamageTypes type) override { damageType = type; }
  void SetMeleeDamageImpulse(vec3 direction, float magnitude) override {
    impulseDir = direction;
    impulseMag = magnitude;
  }
  float GetMeleeFlinchTime() override { return flinchTime; }
  float GetMeleeFlinchDistance() override { return flinchDistance; }
  // Writes the same fields the two flinch getters read, so a caller that reads them first can put
  // the old values back, and a test can check for 7 and 8 afterwards.
  void SetMeleeFlinch(float time, float distance) override {
    flinchTime = time;
    flinchDistance = distance;
  }
  // Adds up instead of replacing: from 1, adding 0.5 and then -0.5 ends at 1 again.
  void AddDamageScale(float amount) override { scale += amount; }
  void PlayWarmupEffect() override { calls.push_back("warmup"); }
  void StopWarmupEffect() override { calls.push_back("warmup off"); }
  void StartTrail() override { calls.push_back("trail"); }
  void SetTrailEffect(const RsRef<Effect>&, const Name&) override { calls.push_back("trail set"); }
  void ClearTrailEffect() override { calls.push_back("trail cleared"); }
  // Only sets the flag; it leaves no entry in calls.
  void SetTrailPlaying(bool playing) override { trailPlaying = playing; }
  void EndTrail() override { calls.push_back("trail end"); }
  void SetMeleeHitEffect(const RsRef<Effect>&) override { calls.push_back("hit effect"); }
  void AddMeleeHitListener(MeleeHitListener* l) override { listeners.push_back(l); }
  void RemoveMeleeHitListener(MeleeHitListener*) override { listeners.clear(); }
  RsRef<ComboPose> GetBasePose() override { return basePose; }
  bool GrantsUpgrade(const Name& upgrade) override {
    for (const Name& n : upgrades)
      if (n == upgrade) return true;
    return false;
  }
  float GetParryAnimTime() override { return 0.f; }
  float GetParryFlinchTime() override { return 0.f; }
  float GetParryFlinchDistance() override { return parryFlinch; }

  float multiplier = 1.f;
  float parryFlinch = 0.f;
  bool active = false;
  // Starts at -1, outside the range of a fraction, so a sweep that was never set can be told from
  // one starting at 0.
  float sweep[2] = {-1.f, -1.f};
  DamageTypes damageType = kDAMAGE_None;
  vec3 impulseDir{0.f, 0.f, 0.f};
  float impulseMag = 0.f;
  float flinchTime = 7.f;
  float flinchDistance = 8.f;
  float scale = 1.f;
  bool trailPlaying = false;
  std::vector<std::string> calls;
  // Borrowed pointers: the weapon never deletes them.
  std::vector<MeleeHitListener*> listeners;
  RsRef<ComboPose> basePose;
  std::vector<Name> upgrades;
};

// The cast goes down to RecordingWeapon and then up to its other base, MeleeWeapon. It yields null
// when the entity has no pickup or a different kind of one; the entity itself must not be null.
inline MeleeWeapon* FindRecording(Entity* e) {
  return dynamic_cast<RecordingWeapon*>(e->GetComponent<CoPickup>());
}

}  // namespace player_test
