/*
 * Holds the parameters of a blast and applies them to the world around a point. The setters store
 * only finite numbers and note refused ones in a small bit mask, which stays until ReportRefusals
 * logs and clears it. ApplyExplosion first gathers the entities in range, then damages them one by
 * one, and hands the same list to the buff before shaking the cameras. What it did is tallied in
 * one static report that is reset at the start of each call.
 */
#include "combat/Explosion.h"

#include <cmath>

#include "camera/CameraManager.h"
#include "combat/CoDamageable.h"
#include "core/Log.h"
#include "core/math/Mat4.h"
#include "core/math/Quat.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "reflect/CompiledAttributes.h"
#include "reflect/ObjectIO.h"
#include "world/CoPhysics.h"
#include "world/CoTransform.h"
#include "world/EffectServices.h"
#include "world/Entity.h"
#include "world/SimWorld.h"

REFLECT_DEFINE_STRUCT(ExplosionData, "struct ExplosionData")

namespace {
ExplosionReport g_lastExplosion;
// The order is fixed: each position is the field number the setters pass to NoteRefusal and the
// bit tested in ReportRefusals.
const char* const kRefusableFields[4] = {"Radius", "DamageAmount", "ImpulseMag", "ImpulseDir"};
}  // namespace

// Returns a reference to the shared report, so a caller that wants to keep the counts must copy
// them before the next explosion.
const ExplosionReport& LastExplosionReport() { return g_lastExplosion; }

// The four numeric fields that can be refused are bound through their accessors, so values written
// by reflection pass the same finite check as direct calls. The other fields are bound straight to
// their members.
void ExplosionData::DeclareAttributes(AttributeList& list) {
  using X = ExplosionData;
  Describe(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, X>(
                                  "Radius", &X::GetRadius, &X::SetRadius)),
           "The radius of the explosion");
  Describe(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, X>(
                                  "DamageAmount", &X::GetDamageAmount, &X::SetDamageAmount)),
           "How much damage the explosion does");
  Describe(REFLECT_MEMBER(list, X, m_damageType, "DamageType"),
           "What kind of damage the explosion does");
  Describe(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<vec3, X>(
                                  "ImpulseDir", &X::GetImpulseDir, &X::SetImpulseDir)),
           "The direction of the impulse (z forward, y up)");
  Describe(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, X>(
                                  "ImpulseMag", &X::GetImpulseMag, &X::SetImpulseMag)),
           "The magnitude of the explosion impulse");
  Describe(REFLECT_MEMBER(list, X, m_buff, "Buff"),
           "Buff applied to all units hit within the explosion radius");
  Describe(REFLECT_MEMBER(list, X, m_effect, "Effect"), "The effect to play");
  Describe(REFLECT_MEMBER(list, X, m_allowFriendlyFire, "AllowFriendlyFire"),
           "Does this explosion hurt allies or not?")
      ->SetDefault(Any(false));
  Describe(REFLECT_MEMBER(list, X, m_damageResponseTime, "DamageResponseTime"),
           " For flinch and stun type damage, how long the effect lasts ");
  Describe(REFLECT_MEMBER(list, X, m_damageResponseDistance, "DamageResponseDistance"),
           " For flinch damage");
  Describe(REFLECT_MEMBER(list, X, m_cameraShake, "CameraShake"),
           "Camera shake caused by the explosion");
}

ExplosionData::ExplosionData(const ExplosionData& other) {
  // The handles start as none and the shake as its default, then take the copy.
  m_effect = RsRef<::Effect>();
  m_buff = RsRef<::Buff>();
  m_cameraShake = CameraShakeData();
  *this = other;
}

// Copies the parameters but not the refusal notes. A copied record starts with none, and a record
// assigned to keeps its own.
ExplosionData& ExplosionData::operator=(const ExplosionData& other) {
  if (this == &other) return *this;
  m_radius = other.m_radius;
  m_damageAmount = other.m_damageAmount;
  m_damageType = other.m_damageType;
  m_impulseDir = other.m_impulseDir;
  m_impulseMag = other.m_impulseMag;
  m_effect = other.m_effect;
  m_buff = other.m_buff;
  m_allowFriendlyFire = other.m_allowFriendlyFire;
  m_damageResponseDistance = other.m_damageResponseDistance;
  m_damageResponseTime = other.m_damageResponseTime;
  m_cameraShake = other.m_cameraShake;
  return *this;
}

// One bit per field, so a second refusal of the same field replaces the noted value and still
// yields a single log line.
void ExplosionData::NoteRefusal(int field, float value) {
  m_refused = uint8_t(m_refused | (1u << field));
  m_refusedValues[field] = value;
}

void ExplosionData::ReportRefusals(const char* owner, const char* attribute) {
  // The last entry is only a filler: the direction is a vector and is printed from m_impulseDir in
  // its own branch.
  const float kept[4] = {m_radius, m_damageAmount, m_impulseMag, 0.f};
  for (int field = 0; field < 4; ++field) {
    if (!(m_refused & (1u << field))) continue;
    if (field == 3)
      LOG_WARN(kLogCh_Game, "%s: %s.ImpulseDir with %g refused (not finite); (%g, %g, %g) kept",
               owner, attribute, double(m_refusedValues[field]), double(m_impulseDir.x),
               double(m_impulseDir.y), double(m_impulseDir.z));
    else
      LOG_WARN(kLogCh_Game, "%s: %s.%s %g refused (not a finite number); %g kept", owner, attribute,
               kRefusableFields[field], double(m_refusedValues[field]), double(kept[field]));
  }
  m_refused = 0;
}

void ExplosionData::SetRadius(float radius) {
  // A NaN radius would pass the "0 or less" test into the physics query.
  if (std::isfinite(radius)) m_radius = radius;
  else NoteRefusal(0, radius);
}
void ExplosionData::SetDamageAmount(float amount) {
  if (std::isfinite(amount)) m_damageAmount = amount;
  else NoteRefusal(1, amount);
}
void ExplosionData::SetImpulseMag(float magnitude) {
  if (std::isfinite(magnitude)) m_impulseMag = magnitude;
  else NoteRefusal(2, magnitude);
}
// One bad component refuses the whole vector, and the first bad one in x, y, z order is noted. For
// (1, NaN, 0) the noted value is the NaN of y and the old direction stays.
void ExplosionData::SetImpulseDir(const vec3& direction) {
  if (!std::isfinite(direction.x) || !std::isfinite(direction.y) || !std::isfinite(direction.z)) {
    NoteRefusal(3, !std::isfinite(direction.x)   ? direction.x
                   : !std::isfinite(direction.y) ? direction.y
                                                 : direction.z);
    return;
  }
  vec3 v = direction;
  vec3::Normalize(v);
  m_impulseDir = v;
}

// ---- ApplyExplosion ----

namespace {

// The point of the target nearest to the centre: of its physics box placed by
// its world transform, else its transform's position.
vec3 ExplosionHitPoint(Entity* target, vec3 centre) {
  if (auto* physics = static_cast<CoPhysics*>(target->GetKnownComponent(kKC_Physics))) {
    if (physics->IsDirty()) physics->UpdateWorldTransform();
    mat4 placement;
    mat4::FromQuat(physics->GetWorldRotation(), placement);
    const vec3 at = physics->GetWorldPosition();
    // The translation goes into the fourth row, after the rotation has filled the rest.
    placement.SetRow(3, vec4{at.x, at.y, at.z, 1.f});
    Box3 box = physics->GetBounds();
    Box3::Transform(placement, box);
    // Clamping the centre to the box on each axis gives the nearest point. With a box from 2 to 4
    // on x, a centre at 1 gives 2 and a centre at 3 stays 3. A centre inside the box is returned
    // unchanged. The box is axis-aligned in the world, so for a turned body the point can lie
    // slightly off its shape.
    return {std::fmin(std::fmax(centre.x, box.min.x), box.max.x),
            std::fmin(std::fmax(centre.y, box.min.y), box.max.y),
            std::fmin(std::fmax(centre.z, box.min.z), box.max.z)};
  }
  if (auto* transform = static_cast<CoTransform*>(target->GetKnownComponent(kKC_Transform))) {
    if (transform->IsDirty()) transform->UpdateWorldTransform();
    return transform->GetWorldPosition();
  }
  return centre;
}

}  // namespace

int32_t ApplyExplosion(vec3 position, const ExplosionData& data, Entity* source, Entity* attacker,
                       Entity* ignore, float damageScale, const float* armour) {
  g_lastExplosion = ExplosionReport();
  // Written as a negated test so that a NaN written straight to the public field is rejected along
  // with zero and negative radii. The report has already been cleared by then.
  if (!(data.m_radius > 0.f) || !source) return 0;
  SimWorld* world = source->GetWorld();
  physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
  // Most explosions meet a few dozen bodies: no heap for them.
  InlineArray<physics::EntityInfo, 64> found(kMem_Temp1);
  // Without a physics world nothing is hit, but the effect and the camera shake still go ahead.
  if (physicsWorld) {
    btSphereShape sphere(data.m_radius);
    physicsWorld->QueryRegion(&sphere, position, quat{0.f, 0.f, 0.f, 1.f}, found,
                              kQUERY_Damageable);
  }
  // Holds references instead of pointers because taking damage may remove entities. Each later use
  // resolves the reference again and skips what is gone.
  InlineArray<EntityRef, 64> hits(kMem_Temp1);
  hits.Reserve(found.Count());
  for (const physics::EntityInfo& info : found) {
    Entity* e = EntityHandleTable::Instance().Resolve(info.entity);
    // Entities dropped here are spared the buff as well as the damage, since both work from the
    // same list.
    if (!e || e == source || e == ignore) continue;
    hits.Add(EntityRef(e));
  }

  int32_t count = 0;
  // Sonic damage goes through even with an amount of 0, and so does a blast that only pushes.
  // Otherwise the damage step is skipped while the buff can still apply.
  if (data.m_damageAmount > 0.f || data.m_damageType == kDAMAGE_Sonic || data.m_impulseMag > 0.f) {
    const vec3 localImpulse = data.m_impulseDir * data.m_impulseMag;
    for (EntityRef& ref : hits) {
      Entity* target = ref.Get();
      CoDamageable* damageable = target ? target->GetComponent<CoDamageable>() : nullptr;
      if (!damageable) continue;
      const vec3 point = ExplosionHitPoint(target, position);
      vec3 direction;
      // The safe form is needed because a centre inside the target's box makes the difference
      // zero.
      vec3::GetNormalizedSafe(point - position, direction);
      quat turn;
      quat::FromDirection(turn, direction);
      vec3 impulse;
      // Turns the authored impulse so that its +z points from the centre to the target. Direction
      // (0, 0, 1) with magnitude 10 pushes a target lying along +x by (10, 0, 0).
      quat::Rotate(impulse, localImpulse, turn);
      float amount = data.m_damageAmount * damageScale;
      if (armour) {
        const int32_t type = int32_t(damageable->m_armorType);
        // The table must hold four factors; an armour type outside 0 to 3 leaves the amount
        // unscaled. An amount of 100 with a scale of 0.5 and a factor of 0.8 deals 40.
        if (type >= 0 && type < 4) amount *= armour[type];
      }
      const DamageInfo info(source, attacker, amount, 0.f, data.m_damageType, point, direction,
                            impulse, data.m_damageResponseDistance, data.m_damageResponseTime,
                            data.m_allowFriendlyFire);
      DamageResult result;
      damageable->TakeDamage(result, info);
      ++g_lastExplosion.descriptions;
      if (target->GetController() && result.DamageDealt > 0.f) ++count;
    }
  }

  if (!data.m_effect.IsNull()) {
    const EffectHandle handle = EffectServices::Create(
        data.m_effect, position, 1.f, quat{0.f, 0.f, 0.f, 1.f},
        world ? int32_t(world->GetNumber()) : 0, nullptr, 0xffffffffu, 1.f, true);
    (void)handle;
    ++g_lastExplosion.effects;
  }
  if (!data.m_buff.IsNull()) {
    // Tallied after the damage, so only entities that still resolve are counted. The buff receives
    // the whole list, including entities without a CoDamageable.
    for (EntityRef& ref : hits)
      if (Entity* e = ref.Get(); e && e != source) ++g_lastExplosion.buffs;
    ApplyBuffToEntities(data.m_buff, hits, source, attacker, damageScale, 1.f);
  }
  if (data.m_cameraShake.m_strength > 0.f) {
    CameraManager::Instance().ShakeCamerasAt(position, data.m_cameraShake);
    ++g_lastExplosion.shakes;
  }
  return count;
}
