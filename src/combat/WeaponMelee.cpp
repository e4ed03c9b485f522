// The melee sweep of CoWeapon: gathering the hits of this tick's motion of the
// rigid body's shape, then applying them.
#include <cmath>

#include "camera/CameraManager.h"
#include "combat/CoDamageable.h"
#include "combat/CoWeapon.h"
#include "core/Log.h"
#include "core/math/Angle.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/SimWorld.h"

// ---- the collector ----

btScalar EntityLinearHitCollector::addSingleResult(btCollisionWorld::LocalConvexResult& result,
                                                   bool normalInWorldSpace) {
  // Skipped bodies leave m_closestHitFraction untouched: those without a live owning entity, and
  // those on the exclusion list, which are matched by handle index.
  const btCollisionObject* object = result.m_hitCollisionObject;
  if (!object) return 1;
  const int32_t owner = physics::GetCollisionObjectOwner(object);
  if (owner < 0 || !EntityHandleTable::Instance().Resolve(owner)) return 1;
  if (m_exclusions)
    for (const EntityRef& e : *m_exclusions)
      if (e.Index() == owner) return 1;
  m_hits.Add(MakeHit(result, normalInWorldSpace));
  if (result.m_hitFraction < m_closestHitFraction) m_closestHitFraction = result.m_hitFraction;
  return 1;
}

// RunMeleeSweep uses one collector for all pieces of a tick, so the hits and the closest fraction
// of one piece must not reach the next.
void EntityLinearHitCollector::Reset() {
  m_hits.Clear();
  m_closestHitFraction = 1.f;
}

// ---- the sweep ----

int32_t CoWeapon::GetSubdivisionCount(const quat& startRotation, const quat& endRotation,
                                      vec3 startPosition, vec3 endPosition) {
  // Returns how many cuts to make in the tick's motion; the caller casts one piece more than that.
  // It is 0 when subdividing is off or the move is at most 0.4 long (0.16 is that length squared),
  // however far the weapon turned.
  if (m_subdivide <= 0.00001f) return 0;
  if (vec3::LengthSq(endPosition - startPosition) <= 0.16f) return 0;
  // The dot product can pass 1 by rounding; AcosDegrees clamps it.
  const float dot = startRotation.x * endRotation.x + startRotation.y * endRotation.y +
                    startRotation.z * endRotation.z + startRotation.w * endRotation.w;
  // The angle between two unit quaternions is twice the arc cosine of their dot product. As q and
  // -q are the same turn, the shorter of the angle and 360 minus it is taken: a dot of -0.7071
  // gives 270 and so 90. With m_subdivide at 30 that makes 3 cuts.
  const float angle = std::fabs(2.f * AcosDegrees(dot));
  const float a = std::fmin(std::fabs(angle), std::fabs(360.f - angle));
  const float steps = std::floor(a / m_subdivide);
  // Written as a negated test so that a NaN also lands here instead of reaching the integer cast
  // below. The flag keeps the warning to one per weapon.
  if (!(steps <= float(kMaxSubdivisions))) {
    if (!m_toldSubdivisionCap) {
      m_toldSubdivisionCap = true;
      LOG_WARN(kLogCh_Game, "%s: Subdivide %g asks %g sweeps a tick; %d used", Label(),
               double(m_subdivide), double(steps), kMaxSubdivisions);
    }
    return kMaxSubdivisions;
  }
  return int32_t(steps);
}

namespace {
vec3 LerpPoint(vec3 a, vec3 b, float t) { return a + (b - a) * t; }
}  // namespace

// Gathers hits without applying them: it builds the start and end pose of the tick, moves both to
// the shape really cast, casts in one or more pieces and leaves the results in m_pendingHits for
// FinishMeleeSweep.
void CoWeapon::RunMeleeSweep() {
  if (!m_active) return;
  btCollisionShape* shape = GetRigidBodyShape();
  if (!shape) return;
  vec3 p1;
  quat r1;
  GetAttachPoint(p1, r1);
  // The two arrays run in parallel, one length for each hit. They are emptied ahead of the later
  // returns, so a shape that cannot be cast leaves no old hits for FinishMeleeSweep.
  m_pendingHits.Clear();
  m_pendingLengths.Clear();
  // Without a previous pose the sweep starts and ends at the current one, so it has no length.
  const vec3 p0 = m_hasPreviousPose ? m_previousPosition : p1;
  const quat r0 = m_hasPreviousPose ? m_previousRotation : r1;
  Transform start{p0, r0};
  Transform end{p1, r1};
  // m_sweepStart and m_sweepEnd cut the motion to a part of the tick. Moving from x = 0 to x = 2
  // with a start of 0.25 sweeps from 0.5. Both go back to the full range once the sweep has run.
  if (m_sweepStart > 0.f || m_sweepEnd < 1.f) {
    start.position = LerpPoint(p0, p1, m_sweepStart);
    quat::Slerp(start.rotation, r0, r1, m_sweepStart);
    end.position = LerpPoint(p0, p1, m_sweepEnd);
    quat::Slerp(end.rotation, r0, r1, m_sweepEnd);
  }
  OnBeforeMeleeSweep(end.position, r1);
  if (shape->getShapeType() == COMPOUND_SHAPE_PROXYTYPE) {
    auto* compound = static_cast<btCompoundShape*>(shape);
    // A compound is cast through its single child; with none or several there is no one convex
    // shape to cast, and the tick gathers nothing.
    if (compound->getNumChildShapes() != 1) return;
    shape = compound->getChildShape(0);
    const btTransform& local = compound->getChildTransform(0);
    const btVector3 o = local.getOrigin();
    const btQuaternion q = local.getRotation();
    const Transform child{{float(o.x()), float(o.y()), float(o.z())},
                          {float(q.x()), float(q.y()), float(q.z()), float(q.w())}};
    Transform t;
    Transform::Multiply(start, t, child);
    start = t;
    Transform::Multiply(end, t, child);
    end = t;
  }
  {
    // Applied after the child's pose, so the offset lies in the axes of the cast shape and turns
    // with it.
    const Transform offset{m_meleeSweptShapeOffset, {0.f, 0.f, 0.f, 1.f}};
    Transform t;
    Transform::Multiply(start, t, offset);
    start = t;
    Transform::Multiply(end, t, offset);
    end = t;
  }
  if (!shape->isConvex()) return;
  auto* convex = static_cast<btConvexShape*>(shape);
  const int32_t n = GetSubdivisionCount(start.rotation, end.rotation, start.position, end.position);
  // m_onlyHitsBreakables wins over m_meleeHitsWorld when both are set.
  const uint32_t layer = m_onlyHitsBreakables ? 30u
                         : m_meleeHitsWorld   ? uint32_t(kQUERY_Obstruction)
                                              : uint32_t(kQUERY_Damageable);
  EntityLinearHitCollector collector(layer, &m_sweepExclusions);
  Entity* owner = GetOwner();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  physics::PhysicsWorld* physicsWorld = world ? world->GetPhysicsWorld() : nullptr;
  // Casts one piece with the same rotation at both ends, so a piece slides and does not turn. The
  // turning of a swing is covered by giving successive pieces their own rotation.
  auto sweep = [&](vec3 from, vec3 to, const quat& rotation) {
    collector.Reset();
    ++m_sweepCount;
    if (physicsWorld)
      physicsWorld->LinearCastWithCollector(convex, from, rotation, to, rotation, collector,
                                            m_subSweepHits);
    else m_subSweepHits.Clear();
    // Stored beside each hit because a hit's fraction is relative to its own piece, not to the
    // whole tick.
    const float length = vec3::Distance(from, to);
    for (const physics::PhysicsHit& h : m_subSweepHits) {
      MeleeHit hit;
      hit.hit = h;
      hit.entity = EntityRef(EntityHandleTable::Instance().Resolve(h.entity));
      m_pendingHits.Add(static_cast<MeleeHit&&>(hit));
      m_pendingLengths.Add(length);
    }
  };
  if (n > 0) {
    vec3 previous = start.position;
    for (int32_t i = 1; i <= n + 1; ++i) {
      // Three cuts give four pieces ending at t = 0.25, 0.5, 0.75 and 1, each cast with the
      // rotation reached at its end.
      const float t = float(i) / float(n + 1);
      const vec3 at = LerpPoint(start.position, end.position, t);
      quat turn;
      quat::Slerp(turn, start.rotation, end.rotation, t);
      sweep(previous, at, turn);
      previous = at;
    }
  } else {
    sweep(start.position, end.position, r1);
  }
  m_sweepStart = 0.f;
  m_sweepEnd = 1.f;
  // ApplyMeleeHit sets m_struckSolid, and the hits just gathered have not been applied yet, so
  // this answers to hits applied earlier.
  if (m_active && m_struckSolid) OnSolidMeleeSweep();
}

// Second half of the tick, to be run after RunMeleeSweep. The pose is stored even when nothing was
// hit.
void CoWeapon::FinishMeleeSweep() {
  for (uint32_t i = 0; i < m_pendingHits.Count(); ++i) {
    // One target met by two sub-steps of a tick takes only the first: a swing
    // hits each entity once.
    if (IsExcluded(m_pendingHits[i].entity)) continue;
    ApplyMeleeHit(m_pendingLengths[i], m_pendingHits[i], nullptr);
  }
  m_pendingHits.Clear();
  m_pendingLengths.Clear();
  StorePreviousPose(0.f);
}

// The type is looked up by name once and kept, a null answer included, so CoPhysicsVehicle must be
// registered before the first call.
CoPhysics* GetVehiclePhysics(Entity* entity) {
  static const RTTIType* vehicle = RTTITypeRegistry::FindByName("CoPhysicsVehicle");
  auto* physics =
      entity ? static_cast<CoPhysics*>(entity->GetKnownComponent(kKC_Physics)) : nullptr;
  if (!physics || !vehicle) return nullptr;
  return physics->GetType()->IsA(vehicle) ? physics : nullptr;
}

// Vehicles take their own push only when one is set; otherwise they get the general magnitude.
float CoWeapon::GetMeleeImpulseMagnitude(Entity* hit) {
  if (m_meleeDamageVehicleImpulseMag >= 0.00001f && GetVehiclePhysics(hit))
    return m_meleeDamageVehicleImpulseMag;
  return m_meleeDamageImpulseMag;
}

namespace {
vec3 WorldPositionOf(Entity* e) {
  auto* t = e ? static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform)) : nullptr;
  return t ? t->GetWorldPosition() : vec3{0.f, 0.f, 0.f};
}
}  // namespace

// Applies one gathered hit: damage, buff, effects, the hit hook and the listeners. The target is
// excluded before anything else, so even a hit that deals no damage uses up that entity for the
// swing.
void CoWeapon::ApplyMeleeHit(float sweepLength, MeleeHit& hit, DamageResult* result) {
  Entity* target = hit.entity.Get();
  if (!target) return;
  ExcludeFromSweep(target);
  ++m_appliedHitCount;
  vec3 position = hit.hit.point;
  // A negative fraction is taken as a cast that began inside the target, and the point is moved
  // out along the normal by that share of the piece: -0.1 over a length of 2 moves it 0.2.
  if (hit.hit.fraction < 0.f)
    position = position + hit.hit.normal * (-hit.hit.fraction * sweepLength);
  auto* physics = static_cast<CoPhysics*>(target->GetKnownComponent(kKC_Physics));
  const int32_t material = physics ? int32_t(physics->m_physicalMaterial) : int32_t(kPMT_Dirt);
  Entity* owner = GetOwner();
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  if (!m_meleeHitEffect.IsNull()) {
    quat facing;
    quat::FromDirection(facing, hit.hit.normal);
    EffectServices::Create(m_meleeHitEffect, position, 1.f, facing,
                           world ? int32_t(world->GetNumber()) : 0, nullptr, 0xffffffffu, 1.f,
                           true);
  }
  // A target without physics gets no damage, buff, hook or listener call, at most the impact
  // effects.
  if (!physics) {
    if (m_meleeHitsWorld) {
      ImpactHit impact;
      impact.position = position;
      impact.normal = hit.hit.normal;
      PlayImpactEffects(impact, nullptr, kPMT_Dirt);
    }
    return;
  }
  // With the holder gone the push is worked out from the weapon itself.
  Entity* holder = GetHolder();
  const vec3 from = holder ? WorldPositionOf(holder) : WorldPositionOf(owner);
  vec3 towards = WorldPositionOf(target) - from;
  // Height is dropped so that the push turns about the vertical axis alone; an upward part of
  // m_meleeDamageImpulseDir is kept. In that member +z means away from the holder: (0, 0, 1) with
  // magnitude 5 pushes 5 straight away.
  towards.y = 0.f;
  vec3::Normalize(towards);
  quat yaw;
  quat::FromAxisAngle(
      yaw, vec4{0.f, 1.f, 0.f, SignedAngleAroundAxis({0.f, 0.f, 1.f}, {0.f, 1.f, 0.f}, towards)});
  vec3 impulse;
  quat::Rotate(impulse, m_meleeDamageImpulseDir * GetMeleeImpulseMagnitude(target), yaw);
  DamageResult fresh;
  fresh.ShowHitEffects = true;
  DamageResult& r = result ? *result : fresh;
  DealDamage(target, m_meleeDamage, m_meleeDamageType, position, hit.hit.normal, impulse,
             m_meleeFlinchDistance, m_meleeFlinchTime, &r);
  // The buff does not depend on the damage: it is applied even when DealDamage returned early.
  if (!m_buff.IsNull())
    ApplyBuff(m_buff, nullptr, target, holder, false, GetDamageMultiplier(), 1.f);
  if (r.DamageDealt > 0.f) {
    ImpactHit impact;
    impact.entity = target;
    impact.position = position;
    impact.normal = hit.hit.normal;
    PlayImpactEffects(impact, &r, material);
    if (material == kPMT_Flesh) {
      // UpdateWeaponEffects compares this step with the current one to run or pause the blood
      // trail.
      m_lastFleshyHitStep = world ? world->GetTotalTicks() : 0;
      if (PlayerCameraSet* cameras = CameraManager::Instance().FindPlayerCameras(holder))
        ShakeCameraOnHit(cameras->GetCamera(0), 0.2f);
    }
  }
  // Marks the swing as having met something that does not give way, an immovable character or a
  // fixed rigid body; RunMeleeSweep reads the flag.
  if (auto* character = GetPhysicsCharacter(target)) {
    if (character->m_immovable) m_struckSolid = true;
  } else if (physics->GetType()->IsA(CoPhysicsRigidBody::StaticType()) && physics->IsFixed()) {
    m_struckSolid = true;
  }
  if (HitHook hook = GetHitHook()) hook(this, target, r, impulse);
  // A listener may take itself or another off the list while it hears the hit
  // (its move stopping): each of those told is one still on the list.
  InlineArray<MeleeHitListener*, 4> told(kMem_Temp1);
  for (MeleeHitListener* listener : m_meleeHitListeners) told.Add(listener);
  // The copied pointer is only compared until Find confirms it, so a listener that has left the
  // list is not touched. One added during these calls is not told of this hit.
  for (MeleeHitListener* listener : told)
    if (m_meleeHitListeners.Find(listener) >= 0) listener->OnMeleeHit(target);
}
