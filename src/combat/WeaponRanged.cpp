// Ranged fire of CoWeapon: aiming at the target, pacing the shots, and the four
// kinds of shot (a ray, a launched projectile, an explosion at the weapon, an
// instant hit), each told to the holder with a FiredWeaponMessage; and the
// weapon's own fire effects and sounds.
#include <cmath>

#include "anim/BlendNode_Control.h"
#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "anim/Rig.h"
#include "anim/Skeleton.h"
#include "combat/CoDamageable.h"
#include "combat/CoProjectile.h"
#include "combat/CoWeapon.h"
#include "combat/CombatMessages.h"
#include "core/Log.h"
#include "core/math/Angle.h"
#include "core/math/Ballistics.h"
#include "core/math/Mat4.h"
#include "effects/EffectManager.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "world/CoPhysics.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/Prototype.h"
#include "world/SimWorld.h"
#include "world/TeamRelation.h"

namespace {

// The frame of a shot along d: +z along d, +y towards world up.
quat RangedShotFrame(vec3 d) {
  // ApplyRangedHit turns m_rangedDamageImpulseDir by this frame, so an impulse direction of (0, 0,
  // 1) pushes along the shot.
  mat4 m;
  mat4::MakeOrientation(vec3{0.f, 1.f, 0.f}, d, m);
  quat q;
  quat::FromMatrix(m, q);
  quat::Normalize(q);
  return q;
}

vec3 RangedTurnAboutY(vec3 v, float degrees) {
  quat turn;
  quat::FromAxisAngle(turn, vec4{0.f, 1.f, 0.f, degrees});
  vec3 out;
  quat::Rotate(out, v, turn);
  return out;
}

CoTransform* RangedTransformOf(Entity* e) {
  return e ? static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform)) : nullptr;
}

// Without a holder nobody counts as allied, so such a weapon's shots are not held back by team.
bool RangedAllied(const Entity* a, const Entity* b) { return a && b && GetTeamRelation(a, b) == 1; }

// The most hits one piercing ray can take in; FireRay keeps an array of this size on the stack.
constexpr int kPiercingHits = 100;

}  // namespace

// The name is empty once the weapon entity is gone.
Name FiredWeaponMessage::GetSourceName() const {
  Entity* weapon = const_cast<EntityRef&>(m_weapon).Get();
  return weapon ? weapon->GetType()->GetName() : Name();
}

// Without an owner or a world the clock reads 0.
double CoWeapon::CurrentTime() const {
  Entity* owner = GetOwner();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  return world ? world->GetSimulationTime() : 0.0;
}

physics::PhysicsWorld* CoWeapon::RangedPhysicsWorld() const {
  Entity* owner = GetOwner();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  return world ? world->GetPhysicsWorld() : nullptr;
}

// ---- aim ----

void CoWeapon::GetMuzzlePosition(vec3& out) {
  // The offset is given in the weapon's own axes and turned with it. An index outside
  // m_muzzleOffsets puts the muzzle at the attach point.
  vec3 position;
  quat rotation;
  GetAttachPoint(position, rotation);
  const vec3 offset = m_muzzleIndex >= 0 && uint32_t(m_muzzleIndex) < m_muzzleOffsets.Count()
                          ? m_muzzleOffsets[uint32_t(m_muzzleIndex)]
                          : vec3{0.f, 0.f, 0.f};
  vec3 turned;
  quat::Rotate(turned, offset, rotation);
  out = position + turned;
}

// Turns the target mode into a world point. An entity target that no longer exists is treated like
// no target, which aims m_range ahead of the holder or of the weapon. Callers that only ask a
// question pass false for the miss offset, so that they draw no random numbers.
void CoWeapon::GetAimPoint(vec3& out, bool addMissOffset) {
  vec3 position;
  quat rotation;
  GetAttachPoint(position, rotation);
  Entity* target = m_targetMode == kTarget_Entity ? m_target.Get() : nullptr;
  if (m_targetMode == kTarget_Point) {
    out = m_targetVector;
  } else if (m_targetMode == kTarget_Direction) {
    // The vector is not normalised here, so its length scales the distance: only a unit vector
    // aims exactly m_range away.
    out = position + m_targetVector * m_range;
  } else if (target) {
    if (CoDamageable* d = target->GetComponent<CoDamageable>()) {
      d->GetHeartPosition(out);
    } else if (CoTransform* t = RangedTransformOf(target)) {
      out = t->GetWorldPosition();
    } else {
      out = position;
    }
  } else {
    Entity* holder = GetHolder();
    CoTransform* ht = RangedTransformOf(holder);
    if (m_useHolderFacingWhenTargetModeNone && ht) {
      const Transform w = ht->GetWorldTransform();
      vec3 forward = quat::GetZAxis(w.rotation);
      // The flattened direction is not brought back to unit length, so a holder tilted by 60
      // degrees aims at half of m_range.
      forward.y = 0.f;
      out = w.position + forward * m_range;
    } else {
      out = position + quat::GetZAxis(rotation) * m_range;
    }
  }
  // Scatters the aim over a horizontal disc of radius m_targetOffsetDist. The factor is 1 / 2^32
  // and brings a 32-bit number to the range 0 to 1. With a distance of 2, u1 = 0.5 and u2 = 0.25
  // the aim moves 1 unit at a turn of 90 degrees. Without a generator it does not move.
  if (addMissOffset && m_targetOffsetDist > 0.f) {
    Random* random = GetRandom();
    const float u1 = random ? float(random->NextUInt32()) * 2.3283064e-10f : 0.f;
    const float u2 = random ? float(random->NextUInt32()) * 2.3283064e-10f : 0.f;
    out += RangedTurnAboutY(vec3{0.f, 0.f, m_targetOffsetDist * u1}, u2 * 360.f);
  }
}

// Ends one unit beyond the aim, so that a ray passes through the point instead of stopping at it,
// but no farther than m_range. With a range of 20, an aim 5 away ends at 6 and one 30 away ends at
// 20. An aim equal to from returns from.
void CoWeapon::ClampToRange(vec3 aim, vec3 from, vec3& out) const {
  vec3 u = aim - from;
  const float d = vec3::Length(u);
  if (d > 0.f) u = u * (1.f / d);
  else u = vec3{0.f, 0.f, 0.f};
  out = from + u * (std::fmin(d, m_range - 1.f) + 1.f);
}

// ---- pacing ----

bool CoWeapon::IsFireIntervalElapsed() const {
  // A rate factor of 0 or less, or an interval of exactly -1, means that the weapon is never
  // ready. Otherwise the factor shortens the wait: an interval of 2 at factor 4 waits 0.5, plus
  // the jitter, which the factor does not scale.
  if (m_attackRateFactor <= 0.f || m_fireInterval == -1.f) return false;
  return m_lastFireTime + double(m_fireJitter) + double(m_fireInterval / m_attackRateFactor) <=
         CurrentTime();
}

// Tests target, range, pacing and cone, and changes nothing on the weapon.
bool CoWeapon::CanFire() {
  bool inRange = m_range > 0.f;
  vec3 aim;
  GetAimPoint(aim, false);
  if (m_rangedWeaponMode == kRWM_Projectile) {
    vec3 muzzle;
    GetMuzzlePosition(muzzle);
    // For projectiles this replaces the m_range test: the aim must lie farther from the muzzle
    // than m_minRange. The other modes ask merely for a positive m_range, without measuring the
    // distance.
    inRange = vec3::LengthSq(aim - muzzle) > m_minRange * m_minRange;
  }
  // These modes need no target, so the target and range tests are skipped; the interval and the
  // cone still apply.
  const bool targetless = m_rangedWeaponMode == kRWM_Explosion || m_rangedWeaponMode == kRWM_None ||
                          (m_rangedWeaponMode == kRWM_Projectile && m_spawnOnGround);
  if (!targetless) {
    if (m_targetMode == kTarget_None) return false;
    if (m_targetMode == kTarget_Entity && !m_target.Get()) return false;
    if (!inRange) return false;
  }
  if (!IsFireIntervalElapsed()) return false;
  Entity* holder = GetHolder();
  // A cosine of -1 or less turns the cone off. Otherwise the aim must lie within that angle of the
  // holder's facing, measured on the ground plane: for a level holder 0.5 allows 60 degrees to
  // either side. A holder without a transform passes.
  if (m_fireConeCosine > -1.f && holder) {
    CoTransform* ht = RangedTransformOf(holder);
    if (ht) {
      const Transform w = ht->GetWorldTransform();
      vec3 d = aim - w.position;
      d.y = 0.f;
      vec3::Normalize(d);
      const vec3 f = quat::GetZAxis(w.rotation);
      return f.x * d.x + f.z * d.z >= m_fireConeCosine;
    }
  }
  return true;
}

// Starts the looping sound and the firing animation and records the number of shots; no shot is
// fired in here. The sound is not started again while it still plays, so repeated calls do not
// stack it.
void CoWeapon::StartFiring(int32_t shots) {
  if (m_fireSoundIsLooping) {
    SoundInstance* playing = m_fireSoundHandle.Resolve();
    if ((!playing || !playing->IsPlaying()) && !m_fireSound.name.IsEmpty() &&
        m_fireSound.Resolve()) {
      vec3 muzzle;
      GetMuzzlePosition(muzzle);
      m_fireSoundHandle = SoundManager::Instance().PlayCueAt(m_fireSound, muzzle, true);
      ++m_fireSoundsPlayed;
    }
  }
  m_pendingShots = shots;
  // The shots are already set at this point, so a call made while a firing node is held renews
  // them without adding a second node.
  if (m_firingAnimation.IsNull() || m_firingNode) return;
  Entity* owner = GetOwner();
  auto* skeleton =
      owner ? static_cast<CoSkeleton*>(owner->GetKnownComponent(kKC_Skeleton)) : nullptr;
  BlendStack* stack = skeleton ? skeleton->GetMasterBlendStack() : nullptr;
  const AnimResource* clip = m_firingAnimation.Get();
  if (!stack || !clip) return;
  auto* node =
      new BlendNode_Control(m_firingAnimation, false, BlendNode_Control::RootMask(), 3u, false);
  if (!node) return;
  // A clip with a loop window keeps looping while the weapon fires.
  if (clip->m_loopRanges.Count() != 0) node->m_loopWindowActive = true;
  // A negative answer means that the stack did not take the node, so it is still ours to free.
  if (stack->AddNode(node, kAP_AIAnim, 0.f, 0.1f, 1.f) < 0) {
    delete node;
    return;
  }
  SetFiringNode(node);
}

// Undoes StartFiring and also ends the fire effect and the warm-up. It can be called when nothing
// is firing; handles that were given up are reset so that later calls do not release them twice.
void CoWeapon::StopFiring() {
  if (m_fireSoundIsLooping) {
    if (SoundInstance* playing = m_fireSoundHandle.Resolve())
      if (playing->IsPlaying()) playing->Stop(false);
    m_fireSoundHandle = SoundHandle();
    SoundInstance* stopping = m_fireStopSoundHandle.Resolve();
    // The stop cue belongs to looping fire sounds alone. It plays whether or not the loop was
    // heard, but does not overlap a stop cue that is still playing.
    if (!m_fireStopSound.name.IsEmpty() && (!stopping || !stopping->IsPlaying()) &&
        m_fireStopSound.Resolve())
      if (CoTransform* t = GetAttachTransform())
        m_fireStopSoundHandle =
            SoundManager::Instance().PlayCueAt(m_fireStopSound, t->GetWorldPosition(), true);
  }
  if (m_fireEffectIsLooping && !m_fireEffectHandle.IsInvalid()) {
    EffectServices::Release(m_fireEffectHandle, true);
    m_fireEffectHandle = EffectHandle();
  }
  m_pendingShots = 0;
  if (m_firingNode) {
    const AnimResource* clip = m_firingAnimation.Get();
    // A looping clip is let out of its loop window, while a clip without one is taken off the
    // stack at once.
    if (clip && clip->m_loopRanges.Count() != 0) {
      // The cycle plays out; only the weapon makes its firing node.
      static_cast<BlendNode_Control*>(m_firingNode)->m_loopWindowActive = false;
    } else {
      Entity* owner = GetOwner();
      auto* skeleton =
          owner ? static_cast<CoSkeleton*>(owner->GetKnownComponent(kKC_Skeleton)) : nullptr;
      if (BlendStack* stack = skeleton ? skeleton->GetMasterBlendStack() : nullptr)
        stack->RemoveNode(m_firingNode);
    }
  }
  if (!m_warmupHandle.IsInvalid()) EffectServices::Release(m_warmupHandle, false);
  m_warmupHandle = EffectHandle();
}

// ---- the shot ----

void CoWeapon::FireWeapon() {
  // Treats each bullet as a full shot: five bullets make five rounds of effects, five new jitters
  // and five messages to the holder. The switch decides what was hit, and everything after it is
  // common to the modes.
  if (m_numBulletsPerShot == 0) return;
  Entity* owner = GetOwner();
  Entity* holder = GetHolder();
  Entity* hitEntity = nullptr;
  vec3 hitPosition{0.f, 0.f, 0.f};
  Entity* projectile = nullptr;
  for (uint32_t i = 0; i < m_numBulletsPerShot; ++i) {
    switch (m_rangedWeaponMode) {
      case kRWM_Ray:
        FireRay(hitEntity, hitPosition);
        break;
      case kRWM_Projectile:
        // SpawnProjectile picks an entry modulo the size of the list, so an empty list must not
        // get there.
        if (m_projectiles.Count() > 0) {
          Entity* spawned = SpawnProjectile(hitPosition, int32_t(i));
          if (spawned) {
            projectile = spawned;
            Entity* target = m_target.Get();
            // Chooses what the fire effect points at: the projectile itself, or the target at its
            // heart position. SpawnProjectile has already set hitPosition to the launch point,
            // which stays when the target has no damageable.
            if (m_fireTargetsProjectile || !target) {
              hitEntity = spawned;
            } else {
              hitEntity = target;
              if (CoDamageable* d = target->GetComponent<CoDamageable>())
                d->GetHeartPosition(hitPosition);
            }
          }
        }
        break;
      case kRWM_Explosion:
        if (!m_rangedAttackExplosion) {
          // The shot still counts: effects, fire time and message.
          if (!m_toldNoExplosion) {
            m_toldNoExplosion = true;
            LOG_WARN(kLogCh_Game,
                     "%s: kRWM_Explosion without a RangedAttackExplosion; no explosion", Label());
          }
        } else if (CoTransform* t = GetAttachTransform()) {
          // The multiplier goes into a copy; scaling the weapon's own data would compound from one
          // shot to the next.
          ExplosionData copy(*m_rangedAttackExplosion);
          copy.m_damageAmount *= GetDamageMultiplier();
          ApplyExplosion(t->GetWorldPosition(), copy, owner, holder, holder, 1.f,
                         m_damageModifiers);
        }
        break;
      case kRWM_Instant: {
        Entity* target = m_target.Get();
        // No ray is cast: whatever stands between, the target is hit unless it is allied. The hit
        // position is the muzzle, so the impact effects appear there and not on the target.
        if (target && !RangedAllied(target, holder)) {
          vec3 muzzle, aim;
          GetMuzzlePosition(muzzle);
          GetAimPoint(aim, true);
          vec3 d = aim - muzzle;
          vec3::Normalize(d);
          ApplyRangedHit(RangedShotFrame(d), muzzle, d * -1.f, target, 0, true);
          hitEntity = target;
          hitPosition = muzzle;
        }
        break;
      }
      default:
        break;
    }
    PlayFireEffects(hitEntity, hitPosition);
    m_lastFireTime = CurrentTime();
    // Draws the delay for the next shot, evenly about 0. An interval of 2 with an offset of 0.1
    // gives a spread of 0.2, and u = 0.75 then gives +0.1. Without a generator u is 0.5 and the
    // jitter 0.
    const float spread = m_fireInterval * m_fireIntervalPercentOffset;
    Random* random = GetRandom();
    const float u = random ? random->NextUnit() : 0.5f;
    m_fireJitter = -spread + 2.f * spread * u;
    if (holder) {
      auto* message = new (kMem_Entity) FiredWeaponMessage;
      message->SetSource(owner);
      message->m_weapon.Set(owner);
      message->m_target.Set(m_target.Get());
      message->m_projectile.Set(projectile);
      GetMuzzlePosition(message->m_firePosition);
      message->m_targetPosition = hitPosition;
      Message* m = message;
      Message::Deliver(m, *holder);
    }
  }
}

// Casts from the muzzle towards the aim, either to the first hit or through everything on the way,
// applies what it meets and then draws the tracer. The out values are written on a hit and left
// alone on a miss.
void CoWeapon::FireRay(Entity*& hitEntity, vec3& hitPosition) {
  Entity* holder = GetHolder();
  vec3 muzzle, aim, end;
  GetMuzzlePosition(muzzle);
  GetAimPoint(aim, true);
  ClampToRange(aim, muzzle, end);
  vec3 d = end - muzzle;
  vec3::Normalize(d);
  const quat frame = RangedShotFrame(d);
  // Stays at the far end of the ray on a miss, so the tracer then covers the whole range.
  vec3 tracerEnd = end;
  physics::PhysicsWorld* physics = RangedPhysicsWorld();
  // Leaves the holder's own body out of the casts; -1 stands for no holder.
  const int32_t ignored = holder ? holder->GetHandleIndex() : -1;
  EntityHandleTable& handles = EntityHandleTable::Instance();
  if (physics && m_stopAtFirstHit) {
    uint32_t word = kQUERY_Obstruction;
    if (m_rangedAttackHitsHostileOnly) {
      // Without a holder the word names no team.
      uint32_t team = 0;
      if (holder)
        if (CoTeam* t = holder->GetComponent<CoTeam>()) team = uint32_t(t->GetTeam());
      word = physics::MakeRegionFilter(kQUERY_Obstruction, kTCM_Opponent, team);
    }
    physics::PhysicsHit first, wall;
    const bool hasFirst = physics->RayCast(word, muzzle, end, &first, 1, ignored) > 0;
    // The first ray is narrowed to opponents, so a second one looks for static bodies in front of
    // them. A wall at fraction 0.4 stops a shot whose opponent is at 0.6; at equal fractions the
    // opponent is hit.
    const bool hasWall = m_rangedAttackHitsHostileOnly &&
                         physics->RayCast(kQUERY_Static, muzzle, end, &wall, 1, ignored) > 0;
    if (hasFirst && (!hasWall || !(wall.fraction < first.fraction))) {
      Entity* e = first.entity >= 0 ? handles.Resolve(first.entity) : nullptr;
      hitEntity = e;
      hitPosition = first.point;
      // The entity is checked once more against the holder's team. An ally found here takes no
      // direct damage, though the explosion and the impact effects still happen.
      const bool deal = e && !(m_rangedAttackHitsHostileOnly && RangedAllied(e, holder));
      ApplyRangedHit(frame, first.point, first.normal, e, first.surfaceType, deal);
      tracerEnd = first.point;
    } else if (hasWall) {
      Entity* e = wall.entity >= 0 ? handles.Resolve(wall.entity) : nullptr;
      hitEntity = e;
      hitPosition = wall.point;
      // The wall is passed with no damage to deal, so it gets the explosion and the impact effects
      // alone.
      ApplyRangedHit(frame, wall.point, wall.normal, e, wall.surfaceType, false);
      tracerEnd = wall.point;
    }
  } else if (physics) {
    physics::PhysicsHit hits[kPiercingHits];
    const int count =
        physics->RayCast(kQUERY_Obstruction, muzzle, end, hits, kPiercingHits, ignored);
    bool first = true;
    // Bodies without a live entity, and allies when m_rangedAttackHitsHostileOnly is set, are
    // passed over. In the order RayCast returns them, the first accepted hit is reported to the
    // caller and the last one ends the tracer.
    for (int i = 0; i < count; ++i) {
      Entity* e = hits[i].entity >= 0 ? handles.Resolve(hits[i].entity) : nullptr;
      if (!e) continue;
      if (m_rangedAttackHitsHostileOnly && RangedAllied(e, holder)) continue;
      if (first) {
        hitEntity = e;
        hitPosition = hits[i].point;
        first = false;
      }
      ApplyRangedHit(frame, hits[i].point, hits[i].normal, e, hits[i].surfaceType, true);
      tracerEnd = hits[i].point;
    }
  }
  m_lastRayEnd = tracerEnd;
  m_lastRayLength = vec3::Length(tracerEnd - muzzle);
  if (m_tracerEffect.IsNull()) return;
  Entity* owner = GetOwner();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  const int32_t worldIndex = world ? int32_t(world->GetNumber()) : 0;
  if (m_tracerEffectIsTargeted) {
    // Without a holder a targeted tracer starts at the muzzle.
    CoTransform* ht = RangedTransformOf(holder);
    const Transform at = ht ? ht->GetWorldTransform() : Transform{muzzle, quat{0.f, 0.f, 0.f, 1.f}};
    // This handle is not stored, so UpdateWeaponEffects does not move a targeted tracer. It
    // follows m_target rather than the point where the ray ended.
    const EffectHandle h = EffectServices::Create(m_tracerEffect, at.position, 1.f, at.rotation,
                                                  worldIndex, nullptr, 0xffffffffu, 1.f, true);
    if (!h.IsInvalid()) EffectServices::SetTarget(h, EntityRef(m_target.Get()), {0.f, 0.f, 0.f});
    return;
  }
  // Kept so that UpdateWeaponEffects can stretch the tracer again from a moving muzzle to the same
  // end.
  m_tracerEnd = tracerEnd;
  vec3 along = tracerEnd - muzzle;
  const float length = vec3::Length(along);
  vec3::GetNormalizedSafe(along, along);
  quat orientation;
  quat::FromDirection(orientation, along);
  // The effect sits at the middle of the ray and gets half the length as its z value: a ray of 10
  // is centred 5 from the muzzle with z = 5.
  m_tracerHandle = EffectServices::Create(m_tracerEffect, (muzzle + tracerEnd) * 0.5f, 1.f,
                                          orientation, worldIndex, nullptr, 0xffffffffu, 1.f, true);
  m_tracerVector = vec3{1.f, 1.f, length * 0.5f};
  if (EffectInstance* instance = m_tracerHandle.Resolve()) instance->SetEventVector(m_tracerVector);
}

// Common end of rays and instant hits: the explosion first, then direct damage with buff and hook,
// then the impact effects. The hit may be null, and dealDamage holds back the direct damage but
// not the explosion.
void CoWeapon::ApplyRangedHit(const quat& frame, vec3 position, vec3 normal, Entity* hit,
                              int32_t material, bool dealDamage) {
  Entity* owner = GetOwner();
  Entity* holder = GetHolder();
  const bool explodes = m_rangedAttackExplosion && m_rangedAttackExplosion->m_radius > 0.f;
  if (explodes) {
    ExplosionData copy(*m_rangedAttackExplosion);
    copy.m_damageAmount *= GetDamageMultiplier();
    ApplyExplosion(position, copy, owner, holder, hit, 1.f, m_damageModifiers);
  }
  DamageResult result;
  result.ShowHitEffects = true;
  vec3 impulse{0.f, 0.f, 0.f};
  // The weapon and its holder take no direct damage from their own shot.
  if (dealDamage && hit && hit != owner && hit != holder) {
    quat::Rotate(impulse, m_rangedDamageImpulseDir * m_rangedDamageImpulseMag, frame);
    DealDamage(hit, m_rangedDamage, m_rangedDamageType, position, normal, impulse, -1.f, -1.f,
               &result);
    // As in the melee path, the buff and the hook follow whatever the damage came to.
    if (!m_buff.IsNull())
      ApplyBuff(m_buff, nullptr, hit, holder, false, GetDamageMultiplier(), 1.f);
    if (HitHook hook = GetHitHook()) hook(this, hit, result, impulse);
  }
  // With nothing hit there is an impact to show only if the shot exploded.
  if (!hit && !explodes) return;
  ImpactHit impact;
  impact.entity = hit;
  impact.position = position;
  impact.normal = normal;
  impact.ranged = true;
  PlayImpactEffects(impact, &result, material);
}

// Launches one projectile, or sets it on the ground, and passes the weapon's damage figures,
// target and team on to it. firePosition is written even when null is returned, which happens
// without ground below in ground mode, without a prototype or owner, or when spawning fails.
Entity* CoWeapon::SpawnProjectile(vec3& firePosition, int32_t shotIndex) {
  Entity* owner = GetOwner();
  Entity* holder = GetHolder();
  GetMuzzlePosition(firePosition);
  vec3 velocity{0.f, 0.f, 0.f};
  vec3 aim{0.f, 0.f, 0.f};
  quat rotation{0.f, 0.f, 0.f, 1.f};
  if (m_spawnOnGround) {
    physics::PhysicsWorld* physics = RangedPhysicsWorld();
    vec3 normal{0.f, 1.f, 0.f};
    float height = 0.f;
    if (!physics || !physics->GetGroundHeightAndNormal(firePosition, &normal, &height))
      return nullptr;
    // The muzzle gives the place and the ground gives the height. The velocity stays 0 in this
    // mode.
    firePosition.y = height;
    CoTransform* ht = RangedTransformOf(holder);
    const vec3 forward =
        ht ? quat::GetZAxis(ht->GetWorldTransform().rotation) : vec3{0.f, 0.f, 1.f};
    mat4 m;
    mat4::MakeOrientation(normal, forward, m);
    // Swapping rows 1 and 2 on its own would mirror the frame. Negating row 0 as well keeps it a
    // rotation, which a quaternion can hold.
    const vec3 row0 = m.Row3(0) * -1.f, row1 = m.Row3(1), row2 = m.Row3(2);
    m.SetRow3(0, row0);
    m.SetRow3(1, row2);
    m.SetRow3(2, row1);
    quat::FromMatrix(m, rotation);
    quat::Normalize(rotation);
  } else {
    ComputeLaunchVelocity(velocity, firePosition, aim);
    const uint32_t n = m_numBulletsPerShot;
    // Fans the bullets evenly about the launch direction. Five bullets over 40 degrees leave at
    // -20, -10, 0, 10 and 20. A single bullet must skip this, as n - 1 would be 0.
    if (n >= 2)
      velocity = RangedTurnAboutY(
          velocity, float(shotIndex) * m_spreadAngle / float(n - 1) - m_spreadAngle * 0.5f);
    // A velocity of about 0 has no direction to face, so the projectile keeps the identity
    // rotation.
    if (vec3::Length(velocity) > 0.00001f) {
      vec3 d = velocity;
      vec3::Normalize(d);
      quat::FromDirection(rotation, d);
    }
  }
  m_lastLaunchVelocity = velocity;
  Random* random = GetRandom();
  // Without a generator the first entry is taken.
  const uint32_t pick = (random ? random->NextUInt32() : 0u) % m_projectiles.Count();
  RTTIPrototype* prototype = m_projectiles[pick];
  if (!prototype || !owner) return nullptr;
  Entity* spawned =
      Prototype::SpawnEntity(prototype, owner->GetDomain(), true, firePosition, rotation, 1.f);
  if (!spawned) return nullptr;
  // The velocity is handed over through the physics component, so a projectile without one gets no
  // launch speed from here.
  if (auto* physics = static_cast<CoPhysics*>(spawned->GetKnownComponent(kKC_Physics))) {
    physics->SetVelocity(velocity);
    if (vec3::LengthSq(m_projectileAngularImpulse) > 0.00001f)
      physics->AddAngularImpulse(m_projectileAngularImpulse);
  }
  m_lastAimPoint = aim;
  if (auto* p = spawned->GetComponent<CoProjectile>()) {
    p->SetShooter(holder);
    // Scale and armour modifiers are copied at launch, so later changes to the weapon do not reach
    // a projectile in flight.
    p->m_damageScale = GetDamageMultiplier();
    for (int k = 0; k < 4; ++k) p->m_armorMultipliers[k] = m_damageModifiers[k];
    p->m_targetPosition = aim;
    if (Entity* indicator = p->GetSummonIndicator())
      if (CoTransform* t = RangedTransformOf(indicator)) t->SetWorldPosition(aim);
    p->SetTargetEntity(m_target.Get());
  }
  // Without a holder the projectile gets no team.
  if (holder)
    if (CoTeam* team = holder->GetComponent<CoTeam>()) {
      CoTeam* own = spawned->GetComponent<CoTeam>();
      // A prototype without a team component is given one, so that the projectile can carry the
      // holder's team.
      if (!own) {
        own = new (kMem_Entity) CoTeam;
        spawned->AddComponent(own);
      }
      own->SetTeam(team->GetTeam(), true);
    }
  return spawned;
}

// Leads the aim by the target's motion, limits it to the range and turns it into a velocity as the
// trajectory mode asks. The aim handed back is the led and limited point, which SpawnProjectile
// passes to the projectile.
void CoWeapon::ComputeLaunchVelocity(vec3& velocity, vec3 from, vec3& aim) {
  GetAimPoint(aim, true);
  if (m_muzzleVelocity > 0.00001f) {
    vec3 targetVelocity{0.f, 0.f, 0.f};
    if (Entity* target = m_target.Get())
      if (auto* p = static_cast<CoPhysics*>(target->GetKnownComponent(kKC_Physics)))
        targetVelocity = p->GetVelocity();
    // Flight time is estimated once, from the distance to where the target is now: 20 away at
    // speed 10 is 2 seconds, so a target moving at 3 is led by 6. The speed test above keeps the
    // division away from 0.
    const vec3 lead = targetVelocity * (vec3::Length(aim - from) / m_muzzleVelocity);
    m_lastLead = vec3::Length(lead);
    aim += lead;
  } else {
    m_lastLead = 0.f;
  }
  ClampToRange(aim, from, aim);
  // The fallback: straight at the aim with the full muzzle speed, used when a solver finds no
  // answer and for modes not listed in the switch.
  vec3 straight = aim - from;
  vec3::Normalize(straight);
  straight = straight * m_muzzleVelocity;
  float angle = m_muzzleAngle * kDegToRad;
  float speed = m_muzzleVelocity;
  physics::PhysicsWorld* physics = RangedPhysicsWorld();
  // Gravity points down along y, so the sign is turned to give the solvers a positive number.
  const float g = physics ? -physics->GetGravity().y : 9.81f;
  // A level unit direction raised by the tangent of the angle: at 45 degrees y is 1. The length is
  // put right by the normalising after the switch.
  auto arc = [&](float radians) {
    vec3 d = aim - from;
    d.y = 0.f;
    vec3::Normalize(d);
    d.y = std::tan(radians);
    return d;
  };
  vec3 direction;
  switch (m_trajectoryAffinity) {
    // The two solving modes share angle and speed: arc takes its slope from the one, and the last
    // line scales by the other.
    case kTA_AdjustAngle:
      if (!SolveLaunchAngle(aim, from, angle, speed, g)) {
        velocity = straight;
        return;
      }
      direction = arc(angle);
      break;
    case kTA_AdjustVelocity:
      if (!SolveLaunchSpeed(aim, from, angle, speed, g)) {
        velocity = straight;
        return;
      }
      direction = arc(angle);
      break;
    case kTA_StraightFire:
      if (m_targetMode == kTarget_Entity) {
        // An entity target is shot at directly, with its lead included. In the other target modes
        // the aim is not used for the direction, which is the weapon's own facing pitched by
        // m_muzzleAngle.
        direction = aim - from;
      } else {
        CoTransform* t = RangedTransformOf(GetOwner());
        const quat world = t ? t->GetWorldTransform().rotation : quat{0.f, 0.f, 0.f, 1.f};
        quat pitch;
        quat::FromAxisAngle(pitch, vec4{1.f, 0.f, 0.f, -m_muzzleAngle});
        quat turned;
        quat::Multiply(turned, pitch, world);
        direction = quat::GetZAxis(turned);
      }
      break;
    default:
      velocity = straight;
      return;
  }
  vec3::Normalize(direction);
  velocity = direction * speed;
}

// True when the first obstruction on the way to the aim is a target worth shooting, not
// necessarily m_target itself. Meeting nothing counts as false, and so does having no physics
// world.
bool CoWeapon::HasLineOfFire() {
  physics::PhysicsWorld* physics = RangedPhysicsWorld();
  if (!physics) return false;
  vec3 muzzle, aim, end;
  GetMuzzlePosition(muzzle);
  GetAimPoint(aim, false);
  ClampToRange(aim, muzzle, end);
  Entity* holder = GetHolder();
  physics::PhysicsHit hit;
  if (physics->RayCast(kQUERY_Obstruction, muzzle, end, &hit, 1,
                       holder ? holder->GetHandleIndex() : -1) <= 0)
    return false;
  return IsValidRangedTarget(hit.entity >= 0 ? EntityHandleTable::Instance().Resolve(hit.entity)
                                             : nullptr);
}

// Accepts a living damageable whose armour this weapon can hurt: the type must be 0 to 3 with a
// modifier above 0. Allies of the holder are refused; without a holder the team is not asked.
bool CoWeapon::IsValidRangedTarget(Entity* entity) {
  if (!entity) return false;
  CoDamageable* d = entity->GetComponent<CoDamageable>();
  if (!d || d->IsDead()) return false;
  const int32_t armour = int32_t(d->m_armorType);
  if (armour < 0 || armour >= 4 || !(m_damageModifiers[armour] > 0.f)) return false;
  Entity* holder = GetHolder();
  return !(holder && GetTeamRelation(entity, holder) == 1);
}

// ---- the weapon's own effects ----

void CoWeapon::PlayWarmupEffect() {
  if (m_warmupEffect.IsNull()) return;
  // The old effect is let go before its handle is overwritten, since nothing else could release it
  // afterwards.
  if (!m_warmupHandle.IsInvalid()) EffectServices::Release(m_warmupHandle, true);
  vec3 muzzle, position;
  quat rotation;
  GetMuzzlePosition(muzzle);
  GetAttachPoint(position, rotation);
  Entity* owner = GetOwner();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  m_warmupHandle = EffectServices::Create(m_warmupEffect, muzzle, 1.f, rotation,
                                          world ? int32_t(world->GetNumber()) : 0, GetHolder(),
                                          0xffffffffu, 1.f, true);
  if (m_warmupHandle.IsInvalid() || !m_warmupHandle.Resolve()) return;
  Entity* target = m_target.Get();
  CoTransform* tt = RangedTransformOf(target);
  // SetTarget takes an entity and an offset from it, so the aim point is given relative to the
  // target's position. With m_warmupTargetsWeapon set, or no target transform, the effect points
  // at the muzzle of the weapon itself.
  if (!m_warmupTargetsWeapon && tt) {
    vec3 aim;
    GetAimPoint(aim, false);
    EffectServices::SetTarget(m_warmupHandle, EntityRef(target), aim - tt->GetWorldPosition());
  } else {
    EffectServices::SetTarget(m_warmupHandle, EntityRef(owner), muzzle - position);
  }
}

// Plays what belongs to a single shot. FireWeapon calls it for each bullet, with a null hitEntity
// when nothing was met.
void CoWeapon::PlayFireEffects(Entity* hitEntity, vec3 hitPosition) {
  vec3 muzzle, position;
  quat rotation;
  GetMuzzlePosition(muzzle);
  GetAttachPoint(position, rotation);
  Entity* owner = GetOwner();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  if (!m_fireEffect.IsNull()) {
    m_fireEffectHandle = EffectServices::Create(m_fireEffect, muzzle, 1.f, rotation,
                                                world ? int32_t(world->GetNumber()) : 0, nullptr,
                                                0xffffffffu, 1.f, true);
    CoTransform* ht = RangedTransformOf(hitEntity);
    if (m_fireEffectHandle.Resolve() && ht) {
      const vec3 offset = hitPosition - ht->GetWorldPosition();
      EffectServices::SetTarget(m_fireEffectHandle, EntityRef(hitEntity), offset);
      // A warm-up still running is pointed at the same spot as the fire effect.
      if (m_warmupHandle.Resolve())
        EffectServices::SetTarget(m_warmupHandle, EntityRef(hitEntity), offset);
    }
  }
  // A looping fire sound is started by StartFiring instead, so it must not be started again with
  // each bullet.
  if (!m_fireSoundIsLooping && !m_fireSound.name.IsEmpty() && m_fireSound.Resolve()) {
    SoundManager::Instance().PlayCueAt(m_fireSound, muzzle, false);
    ++m_fireSoundsPlayed;
  }
}

// Takes the holder's joint, m_trailJoint or if that is empty the attach joint, and falls back to
// the weapon's own transform when the rig has no such joint. The scale comes out as 1.
void CoWeapon::GetTrailTransform(vec3& position, quat& rotation, vec3& scale) {
  scale = vec3{1.f, 1.f, 1.f};
  Entity* holder = GetHolder();
  auto* co = holder ? static_cast<CoSkeleton*>(holder->GetKnownComponent(kKC_Skeleton)) : nullptr;
  Skeleton* skeleton = co ? co->GetSkeleton() : nullptr;
  if (skeleton && skeleton->GetRig()) {
    const Name& joint = m_trailJoint.IsEmpty() ? m_attachJoint : m_trailJoint;
    const uint8_t index = skeleton->GetRig()->FindJoint(joint, 0);
    // 255 is the index that means no joint, and the second test keeps the index within the joints
    // of level 0.
    if (index != 255 && index < skeleton->GetRig()->LevelCount(0)) {
      Transform world;
      skeleton->GetJointWorldTransform(index, world);
      position = world.position;
      rotation = world.rotation;
      return;
    }
  }
  CoTransform* t = RangedTransformOf(GetOwner());
  const Transform world = t ? t->GetWorldTransform() : Transform{{0.f, 0.f, 0.f}, quat::kIdentity};
  position = world.position;
  rotation = world.rotation;
}

void CoWeapon::StartBloodTrail() {
  if (m_bloodTrail.IsNull()) return;
  Entity* owner = GetOwner();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  // Created at the bare offset, not at the weapon; UpdateWeaponEffects gives it its true pose.
  m_bloodTrailHandle = EffectServices::Create(
      m_bloodTrail, m_bloodTrailPositionOffset, 1.f, m_bloodTrailRotation,
      world ? int32_t(world->GetNumber()) : 0, nullptr, 0xffffffffu, 1.f, true);
  m_bloodTrailPaused = false;
}

// Moves the running effects and the fire sound along with the weapon. Handles are resolved anew on
// each call, so an effect that has ended gives null and is passed over.
void CoWeapon::UpdateWeaponEffects() {
  EffectInstance* blood = m_bloodTrailHandle.Resolve();
  EffectInstance* warmup = m_warmupHandle.Resolve();
  EffectInstance* trail = m_trailHandle.Resolve();
  SoundInstance* fireSound = m_fireSoundHandle.Resolve();
  EffectInstance* fire = m_fireEffectHandle.Resolve();
  EffectInstance* tracer = m_tracerHandle.Resolve();
  if (blood) {
    Entity* owner = GetOwner();
    SimWorld* world = owner ? owner->GetWorld() : nullptr;
    const uint32_t now = world ? world->GetTotalTicks() : 0;
    // The trail runs for three steps after the last flesh hit: a hit at step 100 counts up to step
    // 103, and at 104 the trail is paused.
    const bool recent = now <= m_lastFleshyHitStep + 3;
    // While paused and without a new hit, blood is set to null, which skips the move below and
    // lets the early return apply if nothing else is running.
    if (m_bloodTrailPaused) {
      if (recent) {
        blood->Start();
        m_bloodTrailPaused = false;
      } else {
        blood = nullptr;  // left paused where it was
      }
    } else if (recent) {
      blood->Start();
    } else {
      blood->Pause();
      m_bloodTrailPaused = true;
    }
  }
  // Saves working out the attach point and muzzle when there is nothing to move.
  if (!blood && !warmup && !trail && !fireSound && !fire && !tracer) return;
  vec3 position, muzzle;
  quat rotation;
  GetAttachPoint(position, rotation);
  GetMuzzlePosition(muzzle);
  if (blood) {
    vec3 offset;
    // Offset and rotation are kept relative to the weapon, so both are carried into world space by
    // its current rotation.
    quat::Rotate(offset, m_bloodTrailPositionOffset, rotation);
    quat turned;
    quat::Multiply(turned, rotation, m_bloodTrailRotation);
    blood->SetTransform(turned, position + offset);
  }
  if (warmup) warmup->SetTransform(rotation, muzzle);
  if (trail) {
    // Turning m_trailOn off is enough to end a trail: its effect is released here on the next
    // update.
    if (m_trailOn) {
      vec3 at, scale;
      quat facing;
      GetTrailTransform(at, facing, scale);
      trail->SetTransform(facing, at);
      trail->SetEventVector(scale);
    } else {
      EffectServices::Release(m_trailHandle, true);
      m_trailHandle = EffectHandle();
    }
  }
  if (fireSound) fireSound->SetPosition(muzzle);
  if (fire) fire->SetTransform(rotation, muzzle);
  if (tracer) {
    // The far end stays where the shot ended while the near end follows the muzzle. With the end
    // at 10, a muzzle that moved from 0 to 2 gives a centre of 6 and a z value of 4.
    vec3 along = m_tracerEnd - muzzle;
    const float length = vec3::Length(along);
    vec3::GetNormalizedSafe(along, along);
    quat facing;
    quat::FromDirection(facing, along);
    tracer->SetTransform(facing, (muzzle + m_tracerEnd) * 0.5f);
    m_tracerVector = vec3{0.5f, 0.5f, length * 0.5f};
    tracer->SetEventVector(m_tracerVector);
  }
}
