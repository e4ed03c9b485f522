/*
 * Sweeps the projectile's shape along its flight each tick and settles what becomes of it at each
 * hit. OnAttach fixes the start point and the filter word of the sweep. Tick then tests the range
 * and calls UpdateFlight, which hands its sorted hits to HandleHits. For each hit HandleHits runs
 * OnContact first (buff, damage, impaling) and only then lets the projectile pass, destroys it or
 * calls Stick. Two flags steer the ticks that follow: m_isStuck ends the flight, m_destroyed ends
 * everything.
 */
#include "combat/CoProjectile.h"

#include <algorithm>
#include <cmath>

#include "anim/CoSkeleton.h"
#include "anim/Rig.h"
#include "anim/Skeleton.h"
#include "combat/CoDamageable.h"
#include "combat/FadeOut.h"
#include "core/Log.h"
#include "core/math/Mat4.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "reflect/EnumRegistry.h"
#include "reflect/ReflectRegistration.h"
#include "scene/CoLight.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoPhysicsKinematic.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/EntityMessages.h"
#include "world/SimWorld.h"
#include "world/TeamRelation.h"

RTTI_DEFINE_CLASS(CoProjectile, CoPhysicsRigidBody, kMem_Entity)

namespace {
// One hook serves all projectiles; while it is null, TellEvent does nothing.
CoProjectile::EventHook g_projectileEventHook = nullptr;
// The constructor starts a body on this layer and Stick puts it back there. OnAttach and
// UpdateFlight compare with it to tell a solid projectile from a ghost.
constexpr uint32_t kGhostLayer = 15;
}  // namespace

void CoProjectile::SetEventHook(EventHook hook) { g_projectileEventHook = hook; }

// Attributes with an accessor pass through their setter, where a number that is not finite is
// refused. Those bound by REFLECT_MEMBER name the field itself and have no such check here.
void CoProjectile::DeclareAttributes(AttributeList& list) {
  using P = CoProjectile;
  // Hands the attribute back so that SetDefault can be chained; a null text leaves the description
  // unset.
  auto help = [](Attribute* a, const char* text) {
    if (text) a->SetDescription(text);
    return a;
  };
  help(REFLECT_MEMBER(list, P, m_destroyOnContact, "DestroyOnContact"),
       "Whether the object will be destroyed on contact.")
      ->SetDefault(Any(true));
  help(REFLECT_MEMBER(list, P, m_explodeOnRange, "ExplodeOnRange"),
       "Whether the object will explode when it reaches max range.")
      ->SetDefault(Any(true));
  help(REFLECT_MEMBER(list, P, m_ignoreAllies, "IgnoreAllies"),
       "Whether the projectile will ignore contacts with allies.")
      ->SetDefault(Any(false));
  help(REFLECT_MEMBER(list, P, m_stickOnImpact, "StickOnImpact"),
       "Whether the projectile will stick to whatever it hits. If false, regular physics apply.")
      ->SetDefault(Any(true));
  help(REFLECT_MEMBER(list, P, m_alignWithVelocity, "AlignWithVelocity"),
       "Whether the projectile is aligned with its velocity while in flight.")
      ->SetDefault(Any(false));
  help(REFLECT_MEMBER(list, P, m_castShapeCollisionQuery, "CastShapeCollisionQuery"),
       "CollisionQuery enum to be used when searching for hits.");
  help(REFLECT_MEMBER(list, P, m_impale, "Impale"), nullptr)->SetDefault(Any(false));
  help(REFLECT_MEMBER(list, P, m_minStuckAngle, "MinStuckAngle"),
       "When sticking never stick to an object at an angle from the impact surface less than this");
  help(REFLECT_MEMBER(list, P, m_minStuckAngleWhileImpaling, "MinStuckAngleWhileImpaling"),
       "Same as MinStuckAngle but applies when we have someone attached to us through "
       "impalement");
  help(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Range<float>, P>(
                              "StuckTime", &P::GetStuckTime, &P::SetStuckTime)),
       "Min and max time for how long to stick (when not self destructing)");
  help(REFLECT_MEMBER(list, P, m_attachPosition, "AttachPosition"), nullptr);
  help(REFLECT_MEMBER(list, P, m_attachOrientation, "AttachOrientation"), nullptr);
  help(AddAttribute(list, new (kMem_Attribute)
                              AccessorAttribute<float, P>("Range", &P::GetRange, &P::SetRange)),
       "Distance projectile will travel before being destroyed.");
  help(REFLECT_MEMBER(list, P, m_damageAmount, "DamageAmount"),
       "The amount damage dealt during the explosion.");
  help(REFLECT_MEMBER(list, P, m_stunDamage, "StunDamage"),
       "The stun damage dealt during by this projectile.");
  help(REFLECT_MEMBER(list, P, m_damageType, "DamageType"),
       "Whether the type of damage dealt durin the explosion.");
  help(
      AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, P>(
                             "ImpulseMagnitude", &P::GetImpulseMagnitude, &P::SetImpulseMagnitude)),
      "The amount of force applied by the explosion.");
  help(REFLECT_MEMBER(list, P, m_characterRammingDamage, "CharacterRammingDamage"),
       "Damage applied to characters on collision based on the projectiles velocity.");
  help(REFLECT_MEMBER(list, P, m_obstructionRammingDamage, "ObstructionRammingDamage"),
       "Damage applied to vehicle, buildings etc. on collision based on the projectiles velocity.");
  help(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, P>(
                              "MinRammingDamageSpeed", &P::GetMinRammingDamageSpeed,
                              &P::SetMinRammingDamageSpeed)),
       "The minimum speed the projectile must be moving to deal ramming damage.");
  help(AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, P>(
                              "MaxRammingDamageSpeed", &P::GetMaxRammingDamageSpeed,
                              &P::SetMaxRammingDamageSpeed)),
       "The speed the projectile must be moving to deal full ramming damage.");
  help(REFLECT_MEMBER(list, P, m_trailEffect, "TrailEffect"),
       "The effect that leaves a trail behind the projectile.");
  help(REFLECT_MEMBER(list, P, m_stuckEffect, "StuckEffect"),
       "The effect that plays when the projectile sticks into something.");
  help(REFLECT_MEMBER(list, P, m_maxEstimatedImpactVelocity, "MaxEstimatedImpactVelocity"),
       "Estimated max speed of impact, used for tweaking impact sound");
  help(REFLECT_MEMBER(list, P, m_hitBuff, "HitBuff"), "A buff to apply to an entity thats hit.");
  help(REFLECT_MEMBER(list, P, m_summonTexture, "SummonTexture"), nullptr);
  help(REFLECT_MEMBER(list, P, m_summonIndicatorSize, "SummonIndicatorSize"), nullptr);
  help(REFLECT_MEMBER(list, P, m_summonIndicatorBrightness, "SummonIndicatorBrightness"), nullptr);
}

CoProjectile::CoProjectile() : CoPhysicsRigidBody(RsRef<PhysicsRigidBody>(), kGhostLayer) {}

CoProjectile::~CoProjectile() = default;

// ---- refusals ----

void CoProjectile::ReportRefusal(const char* attribute, float value, float kept) {
  // Prototype values reach the component before its entity does: the line waits
  // for the entity, whose name is the prototype's.
  Entity* owner = GetOwner();
  if (!owner) {
    // Only the pointer to the attribute's name is stored, so callers must pass text that outlives
    // the wait. The setters here pass string literals.
    m_pendingRefusals.Add(PendingRefusal{attribute, value, kept});
    return;
  }
  LOG_WARN(kLogCh_Game, "%s: %s %g refused (not a finite number); %g kept",
           owner->GetBaseName().CStr(), attribute, double(value), double(kept));
}

// Defines a setter that tests before it writes: NaN or an infinity leaves the old value in place
// and is reported with it. Finite values of either sign are taken, which Range needs, as a
// negative range means no limit in Tick.
#define PROJECTILE_FINITE_SETTER(Attribute, member) \
  void CoProjectile::Set##Attribute(float value) {  \
    if (!std::isfinite(value)) {                    \
      ReportRefusal(#Attribute, value, member);     \
      return;                                       \
    }                                               \
    member = value;                                 \
  }
PROJECTILE_FINITE_SETTER(Range, m_range)
PROJECTILE_FINITE_SETTER(ImpulseMagnitude, m_impulseMagnitude)
PROJECTILE_FINITE_SETTER(MinRammingDamageSpeed, m_minRammingDamageSpeed)
PROJECTILE_FINITE_SETTER(MaxRammingDamageSpeed, m_maxRammingDamageSpeed)
#undef PROJECTILE_FINITE_SETTER

void CoProjectile::SetStuckTime(const Range<float>& seconds) {
  // The two ends stand or fall together: {1, infinity} changes neither. The report shows the first
  // end that is not finite, beside the old minimum.
  if (!std::isfinite(seconds.min) || !std::isfinite(seconds.max)) {
    ReportRefusal("StuckTime", std::isfinite(seconds.min) ? seconds.max : seconds.min,
                  m_stuckTime.min);
    return;
  }
  m_stuckTime = seconds;
}

// ---- lifecycle ----

void CoProjectile::OnAttach() {
  Entity* owner = GetOwner();
  // The owner is known now, so the refusals held back by the setters can be logged under its name.
  // Clearing the list keeps a later attach from logging them again.
  for (const PendingRefusal& r : m_pendingRefusals)
    LOG_WARN(kLogCh_Game, "%s: %s %g refused (not a finite number); %g kept",
             owner ? owner->GetBaseName().CStr() : "CoProjectile", r.attribute, double(r.value),
             double(r.kept));
  m_pendingRefusals.Clear();
  CoPhysicsRigidBody::OnAttach();
  const Transform placement = CurrentPlacement();
  // Both points must be set before the first tick. The range is measured from m_startPosition and
  // the first sweep begins at m_lastPosition, and without this line both would be the world's
  // origin.
  m_lastPosition = m_startPosition = placement.position;
  // A solid projectile and its sweep share a group of their own, so the sweep
  // never reports the projectile itself.
  uint32_t group = 0;
  if (m_filter.Layer() != kGhostLayer)
    if (physics::PhysicsWorld* world = FindPhysicsWorld()) {
      group = world->NextProjectileGroup();
      // Keeps the low five bits and bits 15 to 20 of the filter word, clears the rest and writes
      // the group from bit 21 up. Group 3 adds 3 << 21, which is 6291456.
      const uint32_t kept = m_filter.word & (0x1fu | (0x3fu << 15));
      StoreFilter(kept | (group << 21));
    }
  // The sweep's word carries the body's group and its bits 15 to 20, with the collision query in
  // the low five bits. It is built only here, so a query or filter changed after the attach does
  // not reach the sweep.
  m_castWord = (group << 21) | (m_filter.word & (0x3fu << 15)) |
               (uint32_t(m_castShapeCollisionQuery) & 0x1fu);
  SimWorld* world = owner ? owner->GetWorld() : nullptr;
  if (!m_trailEffect.IsNull()) {
    m_trailEffectHandle = EffectServices::Create(
        m_trailEffect, placement.position, 1.f, placement.rotation,
        world ? int32_t(world->GetNumber()) : 0, nullptr, 0xffffffffu, 1.f, true);
    if (!m_trailEffectHandle.IsInvalid())
      EffectServices::SetTarget(m_trailEffectHandle, EntityRef(owner), {0.f, 0.f, 0.f});
  }
  // The indicator is an entity of its own, placed once at m_targetPosition as it stands now. Tick
  // changes only its light.
  if (!m_summonTexture.IsNull() && owner) {
    Entity* indicator = Entity::Create(Name("SummonIndicator"), world, owner->GetDomain());
    if (indicator) {
      auto* t = new (kMem_Entity) CoTransform;
      indicator->AddComponent(t);
      t->SetWorldPosition(m_targetPosition);
      auto* light = new (kMem_Entity) CoProjectedLight;
      light->SetTexture(m_summonTexture);
      // Size and brightness start at the low end of their ranges; Tick raises them towards the
      // high end.
      light->SetDiameter(m_summonIndicatorSize.min);
      light->m_brightness = m_summonIndicatorBrightness.min;
      light->m_position = vec3{0.f, 2.f, 0.f};
      indicator->AddComponent(light);
      m_summonIndicator.Set(indicator);
    }
  }
}

void CoProjectile::OnDetach() {
  CoPhysicsRigidBody::OnDetach();
  // The handle is reset after the release, so a trail already ended by Stick, or a second detach,
  // releases nothing twice.
  if (!m_trailEffectHandle.IsInvalid()) EffectServices::Release(m_trailEffectHandle, true);
  m_trailEffectHandle = EffectHandle();
  m_impaler.Release();
  // Nothing else here ends the indicator, so it must go with the projectile or its light would
  // stay at the target point.
  if (Entity* indicator = m_summonIndicator.Get()) indicator->Destroy();
  m_summonIndicator.Set(nullptr);
}

// The hook runs inside the call. Both paths that end the projectile tell the event before they
// call Destroy on its entity.
void CoProjectile::TellEvent(Event event, Entity* on) {
  if (g_projectileEventHook) g_projectileEventHook(this, event, on);
}

void CoProjectile::Tick(float dt) {
  CoPhysicsRigidBody::Tick(dt);
  // Destruction is only queued, so a tick can still arrive afterwards. This stops a second
  // message, a second event and further sweeps.
  if (m_destroyed) return;
  // The place the body has reached this step. The sweep may shift the projectile to a hit point,
  // so the value is kept to put it back.
  const vec3 p = CurrentPlacement().position;
  if (!m_isStuck) {
    // Squared lengths spare the root: a range of 30 ends the flight once the squared distance
    // reaches 900. The distance is the straight line from the start, not the path flown. A
    // negative range never ends it, and a range of 0 ends it on the first tick.
    if (m_range >= 0.f && vec3::LengthSq(p - m_startPosition) >= m_range * m_range) {
      Entity* owner = GetOwner();
      // The flag decides only whether the entity gets a KilledMessage, with itself as victim and
      // the shooter as killer. The projectile is destroyed at its range either way.
      if (m_explodeOnRange && owner) {
        auto* killed = new (kMem_Entity) KilledMessage;
        killed->SetSource(owner);
        killed->m_killer.Set(m_shooter.Get());
        killed->m_victim.Set(owner);
        Message* m = killed;
        Message::Deliver(m, *owner);
      }
      TellEvent(kEvent_Range, nullptr);
      m_destroyed = true;
      if (owner) owner->Destroy();
      return;
    }
    UpdateFlight(dt);
    // The hits handled in UpdateFlight may have destroyed or stuck the projectile. Neither state
    // may be moved on to p.
    if (m_destroyed) return;
    if (!m_isStuck) {
      // Entities passed through leave the projectile at the last hit point, so it returns to where
      // the body took it.
      MoveTo(p);
      // The next sweep starts here and leaves no gap. A solid body's sweep reached beyond this
      // point, so that stretch is swept again; m_contactedEntities keeps an entity met twice from
      // being damaged twice.
      m_lastPosition = p;
      const vec3 v = GetVelocity();
      // A velocity near zero has no direction to face, so below a speed of about 0.003 the old
      // rotation stays.
      if (m_alignWithVelocity && vec3::LengthSq(v) > 0.00001f) {
        quat facing;
        quat::MakeLookRotation(v, facing, vec3{0.f, 1.f, 0.f});
        SetRotation(facing);
      }
      if (EffectInstance* trail = m_trailEffectHandle.Resolve()) {
        (void)trail;
        // The rotation is read afresh because the alignment above may just have changed it.
        EffectServices::SetTransform(m_trailEffectHandle, CurrentPlacement().rotation, p);
      }
    }
  }
  // Runs for a stuck projectile too, so the light keeps the size it had reached.
  if (Entity* indicator = m_summonIndicator.Get())
    if (auto* light = indicator->GetComponent<CoProjectedLight>()) {
      const float whole = vec3::Length(m_targetPosition - m_startPosition);
      const float gone = vec3::Length(p - m_startPosition);
      // With the target at the start point there is no length to divide by: any movement counts as
      // the whole way, none as no way.
      float g = whole > 0.f ? gone / whole : (gone > 0.f ? 1.f : 0.f);
      g = g < 0.f ? 0.f : g > 1.f ? 1.f : g;
      // Squaring makes the light grow slowly at first and quickly near the target. Halfway, g is
      // 0.5 and t is 0.25, so a size range of 1 to 5 gives 0.25 * 5 + 0.75 * 1 = 2.
      const float t = g * g;
      light->SetDiameter(t * m_summonIndicatorSize.max + (1.f - t) * m_summonIndicatorSize.min);
      light->m_brightness =
          t * m_summonIndicatorBrightness.max + (1.f - t) * m_summonIndicatorBrightness.min;
    }
}

void CoProjectile::MoveTo(vec3 point) { SetWorldPosition(point); }

// ---- the sweep ----

void CoProjectile::UpdateFlight(float dt) {
  const Transform placement = CurrentPlacement();
  const vec3 p = placement.position;
  // A ghost's sweep ends where the body stands now. For a solid body at speed 40 and a dt of 0.05
  // it ends 40 * 0.0625 = 2.5 units beyond that.
  vec3 end = p;
  // A solid body looks a quarter step further ahead than it moved.
  if (m_filter.Layer() != kGhostLayer) end = p + GetVelocity() * (1.25f * dt);
  // Recorded before the early returns, so it is current even on a step that sweeps nothing.
  // m_sweepCount counts only the sweeps made.
  m_lastSweepEnd = end;
  physics::PhysicsWorld* world = FindPhysicsWorld();
  btCollisionShape* shape = GetShape();
  if (!world || !shape) return;
  // The cast to btConvexShape below holds only for a convex shape. Others are reported once per
  // projectile, not on each tick.
  if (!shape->isConvex()) {
    if (!m_toldConcave) {
      m_toldConcave = true;
      Entity* owner = GetOwner();
      LOG_WARN(kLogCh_Game, "%s: a projectile's shape must be convex to sweep; it hits nothing",
               owner ? owner->GetBaseName().CStr() : "CoProjectile");
    }
    return;
  }
  ++m_sweepCount;
  Array<physics::PhysicsHit> hits(kMem_Temp1);
  // Both ends use the same rotation, so the shape is slid along the path and not turned within the
  // step.
  world->LinearCastAll(m_castWord, static_cast<btConvexShape*>(shape), m_lastPosition,
                       placement.rotation, end, placement.rotation, hits);
  // The hits must be handled in the order the projectile meets them, since one may end the flight.
  // Hits at equal fractions keep the order the cast gave them.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const physics::PhysicsHit& a, const physics::PhysicsHit& b) {
                     return a.fraction < b.fraction;
                   });
  // Cut after the sort, so the nearest ones stay: of 11 hits the three farthest are dropped.
  const int count = int(hits.Count()) < kMaxSweepHits ? int(hits.Count()) : kMaxSweepHits;
  HandleHits(hits.Data(), count);
}

// A skipped hit has no effect at all: no contact, no move and no end of flight. The carried victim
// must be among them, as it travels with the projectile and would be met on each sweep.
bool CoProjectile::Skips(Entity* hit) {
  if (!hit || hit == GetOwner() || hit == m_shooter.Get() || hit == m_impaler.Victim()) return true;
  if (m_ignoreAllies) {
    Entity* owner = GetOwner();
    // Both sides need a CoTeam; if either has none, the hit is not skipped as an ally.
    if (hit->GetComponent<CoTeam>() && owner && owner->GetComponent<CoTeam>() &&
        GetTeamRelation(hit, owner) == 1)
      return true;
  }
  return false;
}

// Within the loop, continue means the projectile flies on to the next hit, while return gives up
// the farther hits.
void CoProjectile::HandleHits(const physics::PhysicsHit* hits, int count) {
  EntityHandleTable& handles = EntityHandleTable::Instance();
  for (int i = 0; i < count; ++i) {
    const physics::PhysicsHit& h = hits[i];
    // A hit without an entity has a negative index and becomes null, which Skips drops.
    Entity* hit = h.entity >= 0 ? handles.Resolve(h.entity) : nullptr;
    if (Skips(hit)) continue;
    // Moved first because OnContact measures the ramming distance from m_lastPosition to the
    // current place.
    MoveTo(h.point);
    OnContact(hit, h.point, h.normal, h.surfaceType);
    CoDamageable* damageable = hit->GetComponent<CoDamageable>();
    // With m_impale set, m_stickOnImpact is not looked at. The projectile flies on with targets
    // that can be impaled and tries to stick only in what cannot be.
    const bool stickAttempt =
        m_impale ? !(damageable && damageable->m_canBeOmniImpaled) : m_stickOnImpact;
    auto* transform = static_cast<CoTransform*>(hit->GetKnownComponent(kKC_Transform));
    if (!stickAttempt || !transform) {
      // DestroyOnContact matters only where the projectile does not try to stick or the hit has no
      // transform to hold it.
      if (m_destroyOnContact) {
        DestroyFromContact(hit);
        return;
      }
      TellEvent(kEvent_Passed, hit);
      continue;
    }
    // A body part moved by its owner's skeleton stands for that owner.
    Entity* target = hit;
    auto* co = static_cast<CoSkeleton*>(hit->GetKnownComponent(kKC_Skeleton));
    if (!co)
      if (auto* kinematic = hit->GetComponent<CoPhysicsKinematic>())
        if (CoTransform* parent = kinematic->GetParent())
          if (Entity* holder = parent->GetOwner()) {
            target = holder;
            co = static_cast<CoSkeleton*>(holder->GetKnownComponent(kKC_Skeleton));
          }
    Skeleton* skeleton = co ? co->GetMasterSkeleton() : nullptr;
    // 255 stands for no joint, both here and in what FindJoint returns.
    uint8_t joint = 255;
    if (skeleton && skeleton->GetRig()) {
      const Rig* rig = skeleton->GetRig();
      float best = 3.402823466e38f;
      vec3 jointPosition{0.f, 0.f, 0.f};
      CoDamageable* d = target->GetComponent<CoDamageable>();
      // Keeps the joint nearest to the hit point; at equal distances the first one considered
      // stays.
      auto consider = [&](uint8_t j) {
        Transform world;
        skeleton->GetJointWorldTransform(j, world);
        const float dd = vec3::LengthSq(world.position - h.point);
        if (dd < best) {
          best = dd;
          joint = j;
          jointPosition = world.position;
        }
      };
      if (d) {
        // A damageable target names the joints that may hold a projectile. An empty list means
        // none may, so the projectile is destroyed instead of sticking.
        if (d->m_validProjectileJoints.Count() == 0) {
          DestroyFromContact(hit);
          return;
        }
        for (const Name& name : d->m_validProjectileJoints) {
          const uint8_t j = rig->FindJoint(name, 0);
          if (j != 255 && j < rig->LevelCount(0)) consider(j);
        }
        const float limit = d->m_maxDistFromJointToProjectile;
        if (joint == 255) {
          DestroyFromContact(hit);
          return;
        }
        // With a limit of 0.5, a joint 0.3 away passes, as 0.09 is not above 0.25, and the
        // projectile sticks. One 0.8 away does not: if it still lies at least 0.5 ahead along the
        // nose, the projectile flies on and a later sweep may come closer. Otherwise it is
        // destroyed.
        if (best > limit * limit) {
          const vec3 forward = quat::GetZAxis(CurrentPlacement().rotation);
          if (vec3::Dot(jointPosition - h.point, forward) >= limit) return;  // flies on
          DestroyFromContact(hit);
          return;
        }
      } else {
        // A target with a skeleton but no CoDamageable sets no limits: the nearest joint of level
        // 0 is taken at whatever distance.
        for (uint32_t j = 0; j < rig->LevelCount(0); ++j) consider(uint8_t(j));
      }
    }
    auto* targetTransform = static_cast<CoTransform*>(target->GetKnownComponent(kKC_Transform));
    Stick(target, targetTransform ? targetTransform : transform, joint != 255 ? skeleton : nullptr,
          joint, h.point, h.normal);
    // A stuck projectile no longer follows the sweep's later hits.
    return;
  }
}

void CoProjectile::DestroyFromContact(Entity* on) {
  Entity* owner = GetOwner();
  if (owner) {
    auto* killed = new (kMem_Entity) KilledMessage;
    killed->SetSource(owner);
    killed->m_killer.Set(m_shooter.Get());
    killed->m_victim.Set(owner);
    Message* m = killed;
    Message::Deliver(m, *owner);
  }
  TellEvent(kEvent_Destroyed, on);
  m_destroyed = true;
  if (owner) owner->Destroy();
}

void CoProjectile::Stick(Entity* hit, CoTransform* hitTransform, Skeleton* skeleton, uint8_t joint,
                         vec3 point, vec3 normal) {
  Entity* owner = GetOwner();
  MoveTo(point);
  CollisionFilter f = m_filter;
  // From here on the projectile is a ghost body again.
  f.SetLayer(kGhostLayer);
  StoreFilter(f.word);
  if (owner) owner->AddComponent(new (kMem_Entity) CoDerez(2.f, m_stuckTime));
  // A value of exactly -180 means the impaling angle is not set. It then falls back to the
  // ordinary one, as it does when nothing is carried.
  const float limit = m_impaler.Victim() && m_minStuckAngleWhileImpaling != -180.f
                          ? m_minStuckAngleWhileImpaling
                          : m_minStuckAngle;
  quat rotation = CurrentPlacement().rotation;
  // A limit of zero or less, such as the default -180, leaves the projectile at the angle it
  // arrived with.
  if (limit > 0.f) {
    const vec3 forward = quat::GetZAxis(rotation);
    float c = -vec3::Dot(forward, normal);
    // Rounding can push the dot product slightly past 1, for which acos would give NaN.
    c = c < -1.f ? -1.f : c > 1.f ? 1.f : c;
    const float a = std::acos(c) * 57.29578f;
    // The angle a is 0 for a head-on hit and 90 for a grazing one. A limit of 30 allows up to 60.
    // At 80 degrees k is 60 / 80 = 0.75, so the new direction is three parts flight and one part
    // straight into the surface. The test for a == 0 avoids a division by zero when the limit is
    // above 90.
    if (a > 90.f - limit) {
      const float k = a == 0.f ? 1.f : (90.f - limit) / a;
      vec3 direction = forward * k + normal * -(1.f - k);
      vec3::Normalize(direction);
      mat4 m;
      mat4::MakeOrientation(vec3{0.f, 1.f, 0.f}, direction, m);
      quat::FromMatrix(m, rotation);
      quat::SafeNormalize(rotation);
      SetRotation(rotation);
    }
  }
  const vec3 at = CurrentPlacement().position;
  if (skeleton) {
    Transform jointWorld;
    skeleton->GetJointWorldTransform(joint, jointWorld);
    // Sinks the projectile a tenth of the way towards the joint, by one unit at most: 3 units away
    // it moves 0.3, 15 units away it moves 1 and not 1.5.
    vec3 move = (jointWorld.position - at) * 0.1f;
    if (vec3::Length(move) > 1.f) vec3::Normalize(move);
    MoveTo(at + move);
    Transform local;
    // The placement is stored relative to the joint, so the projectile follows the joint's
    // animation from here on.
    Transform::InverseMultiply(jointWorld, local, Transform{at + move, rotation});
    skeleton->AttachTransformToJoint(this, joint, local);
  } else {
    vec3 placed = at;
    // The same push, but only when the transform hit is itself a CoPhysics; otherwise the
    // projectile stays at the contact point.
    if (hitTransform->GetType()->IsA(CoPhysics::StaticType())) {
      vec3 move = (hitTransform->GetWorldPosition() - at) * 0.1f;
      if (vec3::Length(move) > 1.f) vec3::Normalize(move);
      placed = at + move;
      MoveTo(placed);
    }
    Transform local;
    Transform::InverseMultiply(hitTransform->GetWorldTransform(), local,
                               Transform{placed, rotation});
    SetParent(hitTransform, &local);
  }
  // The trail ends once the flight does.
  if (!m_trailEffectHandle.IsInvalid()) EffectServices::Release(m_trailEffectHandle, true);
  m_trailEffectHandle = EffectHandle();
  if (!m_stuckEffect.IsNull())
    if (auto* physics = static_cast<CoPhysics*>(hit->GetKnownComponent(kKC_Physics))) {
      PhysicalMaterialType material = physics->m_physicalMaterial;
      // The body's own material decides, and the fallback is used only when that is none. Only
      // flesh and sweat start the stuck effect.
      if (material == kPMT_None) material = physics->m_fallbackMaterial;
      if (material == kPMT_Flesh || material == kPMT_Sweat) {
        const Transform here = CurrentPlacement();
        SimWorld* world = owner ? owner->GetWorld() : nullptr;
        m_stuckEffectHandle = EffectServices::Create(
            m_stuckEffect, here.position, 1.f, here.rotation,
            world ? int32_t(world->GetNumber()) : 0, owner, 0xffffffffu, 1.f, true);
      }
    }
  // The carried victim stays pinned where the projectile stuck, turned to face it.
  if (m_impaler.Victim()) m_impaler.Flip();
  // Tick now skips the range test, the sweep and the move back to the body's place.
  m_isStuck = true;
  TellEvent(kEvent_Stuck, hit);
}

// ---- one contact ----

void CoProjectile::OnContact(Entity* hit, vec3 point, vec3 normal, int32_t material) {
  (void)material;
  if (!hit) return;
  // The list is not emptied during the projectile's life, so an entity crossed by several sweeps
  // gets its buff and damage once.
  for (const EntityRef& e : m_contactedEntities)
    if (e.Index() == hit->GetHandleIndex()) return;
  m_contactedEntities.Add(EntityRef(hit));
  Entity* owner = GetOwner();
  Entity* shooter = m_shooter.Get();
  // Applied before the search for a CoDamageable, so an entity that cannot be damaged still gets
  // the buff.
  if (!m_hitBuff.IsNull()) ApplyBuff(m_hitBuff, nullptr, hit, shooter, false, m_damageScale, 1.f);
  float damage = m_damageAmount;
  const float ramming =
      GetPhysicsCharacter(hit) ? m_characterRammingDamage : m_obstructionRammingDamage;
  if (ramming > 0.f) {
    const float d = vec3::Length(CurrentPlacement().position - m_lastPosition);
    float factor;
    // When the two bounds meet there is no slope to divide by, so the factor jumps from 0 to 1 at
    // the lower bound. Otherwise it rises evenly: with bounds 10 and 30 a d of 20 gives 0.5, and a
    // ramming damage of 40 adds 20.
    if (m_maxRammingDamageSpeed <= m_minRammingDamageSpeed + 0.00001f) {
      factor = d >= m_minRammingDamageSpeed ? 1.f : 0.f;
    } else {
      factor = (d - m_minRammingDamageSpeed) / (m_maxRammingDamageSpeed - m_minRammingDamageSpeed);
      factor = factor < 0.f ? 0.f : factor > 1.f ? 1.f : factor;
    }
    damage += factor * ramming;
  }
  vec3 impulse = GetVelocity();
  // A velocity near zero is not normalized and leaves an impulse near zero.
  if (vec3::Length(impulse) >= 0.00001f) vec3::Normalize(impulse);
  impulse = impulse * m_impulseMagnitude;
  CoDamageable* target = hit->GetComponent<CoDamageable>();
  if (!target) return;
  // A body part passes its hits on to its owner.
  if (auto* physics = static_cast<CoPhysics*>(hit->GetKnownComponent(kKC_Physics)))
    if (CoTransform* parent = physics->GetParent())
      if (Entity* up = parent->GetOwner())
        if (CoDamageable* d = up->GetComponent<CoDamageable>()) target = d;
  const int32_t armour = int32_t(target->m_armorType);
  // The armour is that of the entity that takes the damage, the owner in the case of a body part.
  // A type outside 0 to 3 counts as 1. Damage 20 at scale 1.5 against a multiplier of 0.5 comes to
  // 15.
  const float multiplier = armour >= 0 && armour < 4 ? m_armorMultipliers[armour] : 1.f;
  const DamageInfo info(owner, shooter, m_damageScale * damage * multiplier, m_stunDamage,
                        m_damageType, point, normal, impulse, -1.f, -1.f, false);
  DamageResult result;
  target->TakeDamage(result, info);
  // A victim is taken only if the hit did damage and did not kill, nothing is carried yet, and
  // both the target and the handler allow it.
  if (!m_impale || result.DamageDealt == 0.f || result.Killed || m_impaler.Victim() ||
      !target->m_canBeOmniImpaled || !ImpalementHandler::CanImpale(hit))
    return;
  m_impaler.SetImpaler(owner);
  m_impaler.m_blendTime = 0.1f;
  // The handler can still refuse the victim; the normal damage stands, but nothing is pinned.
  if (!m_impaler.SetVictim(hit)) return;
  quat rotation;
  quat::FromEuler(Euler{m_attachOrientation.x, m_attachOrientation.y, m_attachOrientation.z},
                  rotation);
  m_impaler.Pin(&m_attachPosition, &rotation);
  TellEvent(kEvent_Carried, hit);
  // A token amount whose damage type tells the target that it was impaled. It has no impulse, and
  // its result is not looked at.
  const DamageInfo impale(owner, shooter, 0.01f, m_stunDamage, kDAMAGE_Impale, point, normal,
                          vec3{0.f, 0.f, 0.f}, -1.f, -1.f, false);
  DamageResult second;
  target->TakeDamage(second, impale);
}

void RegisterProjectileClasses() {
  static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(CoProjectile)};
  RegisterClasses("projectile", kClasses);
}
