#pragma once
// An explosion: a one-shot area effect whose parameters live in one plain record
// that weapons, death states and buffs embed, and the free operation that applies
// it at a point: every damageable inside the radius gets the full amount (there
// is no falloff) with an impulse pushed outwards, then the effect plays, the buff
// reaches everything inside and the cameras shake. Simulation thread only.
#include <cstdint>

#include "camera/CameraShakeData.h"
#include "combat/CombatEnums.h"
#include "combat/OwnedRecordCodec.h"
#include "combat/stubs/Buffs.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "reflect/ValueCodec.h"
#include "resources/RsRef.h"
#include "world/level/LevelPlaceholders.h"

class Entity;

struct ExplosionData {
  REFLECT_DECLARE_STRUCT(ExplosionData)

 public:
  ExplosionData() = default;
  ExplosionData(const ExplosionData& other);
  ExplosionData& operator=(const ExplosionData& other);

  static const AttributeList& StaticAttributes() { return GetAttributes(); }

  // The numbers refuse what is not finite and keep the old value; the refusal
  // is noted for the record's owner to report (ReportRefusals), which knows the
  // prototype the record came from.
  float GetRadius() const { return m_radius; }
  void SetRadius(float radius);
  float GetDamageAmount() const { return m_damageAmount; }
  void SetDamageAmount(float amount);
  float GetImpulseMag() const { return m_impulseMag; }
  void SetImpulseMag(float magnitude);
  const vec3& GetImpulseDir() const { return m_impulseDir; }
  // Normalised before it is stored (a vector shorter than 0.00001 as it is).
  void SetImpulseDir(const vec3& direction);

  // One "Game" line per refused value, naming the owner and the attribute that
  // holds the record; the notes are then cleared.
  void ReportRefusals(const char* owner, const char* attribute);
  bool HasRefusals() const { return m_refused != 0; }

  float m_radius = 0.f;
  float m_damageAmount = 0.f;
  DamageTypes m_damageType = kDAMAGE_Explosion;
  vec3 m_impulseDir{0.f, 0.f, 1.f};  // +z away from the centre, +y up, at each target
  float m_impulseMag = 0.f;
  RsRef<Effect> m_effect;
  RsRef<Buff> m_buff;
  bool m_allowFriendlyFire = false;
  float m_damageResponseDistance = -1.f;
  float m_damageResponseTime = -1.f;
  CameraShakeData m_cameraShake;

 private:
  void NoteRefusal(int field, float value);
  // Refused values by field (Radius, DamageAmount, ImpulseMag, ImpulseDir).
  uint8_t m_refused = 0;
  float m_refusedValues[4] = {};
};
DECLARE_CLASS_SPELLING(ExplosionData, "struct ExplosionData");

// The number of hit entities with a controller whose hit dealt damage. `source`
// is never null and never hit; `attacker` and `ignore` may be null; `armour`
// (null for none) is indexed by the target's armour type.
int32_t ApplyExplosion(vec3 position, const ExplosionData& data, Entity* source, Entity* attacker,
                       Entity* ignore, float damageScale, const float* armour);

// What one explosion did, for tools and tests: the last call's counts.
struct ExplosionReport {
  int32_t descriptions = 0;  // damage descriptions handed to an intake
  int32_t effects = 0;       // effects started
  int32_t buffs = 0;         // buff applications asked
  int32_t shakes = 0;        // camera shakes started
};
const ExplosionReport& LastExplosionReport();

template <>
struct ValueCodec<ExplosionData*> : OwnedRecordCodec<ExplosionData> {};
