/*
 * Carries one ComboAnim record from construction to stop. The constructors take the record,
 * direction and options; OnActivated saves the owner's locomotion settings, overrides them and
 * arms the hot weapons; OnTick compares GetTime() with the record's windows to set the rate,
 * root-motion flags and focus slot; OnDeactivated undoes those changes. Between ticks, OnMeleeHit
 * leaves a pause count for OnTick to run down, and OnDamaged answers a blow with a parry.
 * m_started and m_failed tie the phases together: without an animation, activation marks the
 * action failed, ticks report Failed and the action's own undo is skipped.
 */
#include "player/combo/ComboAnimAction.h"

#include <cmath>

#include "anim/BlendNode_Control.h"
#include "combat/CoDamageable.h"
#include "core/Log.h"
#include "core/math/Quat.h"
#include "gameplay/inventory/CoInventory.h"
#include "gameplay/inventory/CoPickup.h"
#include "player/CoLocomotionCharacter.h"
#include "player/Stance.h"
#include "reflect/ReflectRegistration.h"
#include "world/CoLocomotion.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/TeamRelation.h"

RTTI_DEFINE_CLASS(ComboAnimAction, PlayAnimAction, kMem_Entity)
RTTI_NO_ATTRIBUTES(ComboAnimAction)

bool RegisterComboActionClasses() {
  static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(ComboAnimAction)};
  return RegisterClasses("combo action", kClasses);
}

namespace {

// Separate bits of m_rootFlags, so one can change without the other: 3 & ~1 leaves 2, which is
// translation alone.
constexpr uint32_t kRootRotation = 1;
constexpr uint32_t kRootTranslation = 2;

// Runs in the constructors' initialiser lists, before Init has set m_record, so it has to work
// from the reference. A null record gives a null animation, which OnActivated later turns into a
// failure.
RsRef<AnimResource> AnimationOf(const RsRef<ComboAnim>& record) {
  const ComboAnim* a = record.IsNull() ? nullptr : record.Get();
  return a ? a->m_animation : RsRef<AnimResource>();
}

// Both ends belong to the window: with {0.2, 0.5}, t = 0.5 is still inside, and {0, 0} contains
// exactly t = 0.
bool Inside(const Range<float>& w, float t) { return w.min <= t && t <= w.max; }

vec3 ForwardOf(const Entity* e) {
  auto* t = e ? static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform)) : nullptr;
  // Without an entity or a transform the result is world +Z, so callers still get a unit vector
  // for their dot products.
  vec3 f{0.f, 0.f, 1.f};
  if (t) quat::Rotate(f, {0.f, 0.f, 1.f}, t->GetWorldRotation());
  return f;
}

// The physics position when there is a physics component, else the transform's.
bool PositionOf(const Entity* e, vec3* out) {
  auto* physics = e ? static_cast<CoPhysics*>(e->GetKnownComponent(kKC_Physics)) : nullptr;
  auto* t = physics ? static_cast<CoTransform*>(physics)
            : e     ? e->GetComponent<CoTransform>()
                    : nullptr;
  // On false, *out is left as it was, so a caller must test the result before using the position.
  if (!t) return false;
  *out = t->GetWorldPosition();
  return true;
}

float Dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

const AnimResource* AnimOf(const ComboAnim* record) {
  return record && !record->m_animation.IsNull() ? record->m_animation.Get() : nullptr;
}

}  // namespace

ComboAnimAction::ComboAnimAction() = default;

ComboAnimAction::ComboAnimAction(vec3 attackDirection, const RsRef<ComboAnim>& record,
                                 Entity* target, bool orient, bool finalMove, bool announce,
                                 bool forceRootRotation)
    : PlayAnimAction(AnimationOf(record), 1) {
  // The base constructor used here is given no priority, unlike the masked one below, so it is set
  // in the body.
  m_priority = kAP_AIAnim;
  Init(attackDirection, record);
  m_target = EntityRef(target);
  m_orient = orient;
  m_finalMove = finalMove;
  m_announce = announce;
  m_forceRootRotation = forceRootRotation;
}

// This form has no target, and orienting is on, so OnTick turns the owner towards attackDirection.
// The final-move and forced-rotation options keep their false defaults.
ComboAnimAction::ComboAnimAction(const Name& mask, vec3 attackDirection,
                                 const RsRef<ComboAnim>& record)
    : PlayAnimAction(AnimationOf(record), mask, kAP_CinematicOverlay) {
  Init(attackDirection, record);
  m_orient = true;
  m_announce = true;
}

ComboAnimAction::ComboAnimAction(vec3 attackDirection, const RsRef<ComboAnim>& record,
                                 float duration)
    : PlayAnimAction(AnimationOf(record), duration) {
  m_priority = kAP_AIAnim;
  Init(attackDirection, record);
  m_orient = true;
  m_announce = true;
}

ComboAnimAction::~ComboAnimAction() = default;

void ComboAnimAction::Init(vec3 attackDirection, const RsRef<ComboAnim>& record) {
  m_recordRef = record;
  m_record = record.IsNull() ? nullptr : record.Get();
  m_attackDirection = attackDirection;
  if (!m_record) return;
  // A clearly negative time keeps the blend the base action already has, while 0 is a real value
  // and is taken. The small tolerance lets a zero that was rounded to just below 0 count as 0.
  if (m_record->m_blendInTime > -0.00001f) m_blendIn = m_record->m_blendInTime;
  if (m_record->m_blendOutTime > -0.00001f) m_blendOut = m_record->m_blendOutTime;
}

void ComboAnimAction::WriteFlags() {
  // m_rootFlags is the action's own copy, and this passes it on to the node. While there is no
  // node, a change stays in the member alone.
  if (BlendNode_Control* node = GetNode()) node->m_rootFlags = m_rootFlags;
}

void ComboAnimAction::OnActivated() {
  m_started = true;
  const AnimResource* anim = AnimOf(m_record);
  if (!anim) {
    // Nothing has been saved or overridden yet on this path. OnDeactivated checks m_failed so that
    // it does not write unset saved values to the owner.
    m_failed = true;
    return;
  }
  PlayAnimAction::OnActivated();
  const vec3 want = m_record->m_translation;
  if (std::fabs(want.x) + std::fabs(want.y) + std::fabs(want.z) > 0.00001f) {
    const vec3 travel{anim->m_rootVelocity.x * anim->m_duration,
                      anim->m_rootVelocity.y * anim->m_duration,
                      anim->m_rootVelocity.z * anim->m_duration};
    // Gives the factor that stretches the clip's own travel to the wanted distance. A root
    // velocity of 2 over 1.5 seconds moves 3, so a wanted 4.5 gives 1.5. The sign of the clip's
    // travel is kept, and an axis with nothing wanted or no travel stays at 1, which also avoids
    // dividing by zero.
    auto axis = [](float wanted, float moved) {
      return wanted > 0.f && moved != 0.f ? wanted / std::fabs(moved) : 1.f;
    };
    m_translationScale = {axis(want.x, travel.x), axis(want.y, travel.y), axis(want.z, travel.z)};
    ApplyTranslationScale();
  }
  // Reserving the full count first means Add does not have to grow the array, and so move entries,
  // after earlier ones have been activated.
  m_hotWeapons.SetCapacityExact(m_record->m_hotWeapons.Count());
  for (const HotWeapon& w : m_record->m_hotWeapons) {
    m_hotWeapons.Add(HotWeaponInstance(this, w));
    m_hotWeapons.Last().Activate();
  }
  Entity* owner = GetEntity();
  if (auto* l =
          owner ? static_cast<CoLocomotion*>(owner->GetKnownComponent(kKC_Locomotion)) : nullptr) {
    // Must be read before the override below replaces it. OnDeactivated writes it back under the
    // same >= 0 test, so a negative record value leaves the turn rate alone at both ends.
    m_savedTurnRate = l->GetMaxAngularVelocity();
    if (m_record->m_maxAngularVelocity >= 0.f)
      l->SetMaxAngularVelocity(m_record->m_maxAngularVelocity);
    if (l->GetTypeFast()->IsA(CachedTypeOf<CoLocomotionCharacter>())) {
      auto* c = static_cast<CoLocomotionCharacter*>(l);
      // The earlier value is kept, rather than assumed false, because something else may already
      // have disabled the turn animations.
      m_savedTurnAnimsDisabled = c->m_turnAnimsDisabled;
      c->m_turnAnimsDisabled = true;
    }
  }
  if (m_record->m_deadReckon) ComputePursuitSpeed();
  // This registration is what brings blows to OnDamaged. It needs the matching RemoveListener in
  // OnDeactivated.
  if (CoDamageable* d = owner ? owner->GetComponent<CoDamageable>() : nullptr) d->AddListener(this);
  if (m_announce)
    if (CoVoiceBase* voice = owner ? owner->GetComponent<CoVoiceBase>() : nullptr)
      voice->PlayTrigger(m_record->m_attackVoiceOverride.IsEmpty()
                             ? Name("DT_BeginMeleeAttack")
                             : m_record->m_attackVoiceOverride);
  // The first hot-weapon update then covers the span from 0 to the first tick's time, including
  // anything that starts at 0.
  m_previousTime = 0.f;
}

// Works out the move's average horizontal speed, which is its ground distance divided by the real
// time it takes at the record's playback speeds. With a 2 second clip and speeds {0, 1} and {0.5,
// 2}, the halves take 1 and 0.5 seconds; a travel of 3 over 1.5 seconds gives 2.
void ComboAnimAction::ComputePursuitSpeed() {
  const AnimResource* anim = AnimOf(m_record);
  m_strikeWindow = {0.f, 1.f};
  if (!anim) return;
  const float duration = anim->m_duration;
  const vec3 t = m_record->m_translation;
  const bool forced = t.x != 0.f || t.y != 0.f || t.z != 0.f;
  const float x = forced ? t.x : anim->m_rootVelocity.x * duration;
  const float z = forced ? t.z : anim->m_rootVelocity.z * duration;
  float playing = duration;
  const Array<vec2>& speeds = m_record->m_playbackSpeeds;
  if (speeds.Count()) {
    float covered = 0.f;
    playing = 0.f;
    for (uint32_t i = 0; i < speeds.Count(); ++i) {
      const float start = speeds[i].x;
      // An entry holds until the next one starts, and the last holds to the end of the clip at 1.
      const float end = i + 1 < speeds.Count() ? speeds[i + 1].x : 1.f;
      const float lo = start > m_strikeWindow.min ? start : m_strikeWindow.min;
      const float hi = end < m_strikeWindow.max ? end : m_strikeWindow.max;
      if (!(hi > lo)) continue;
      covered += hi - lo;
      playing += (hi - lo) * duration / speeds[i].y;  // speeds above 0: refused at load
    }
    const float window = m_strikeWindow.max - m_strikeWindow.min;
    // Time not covered by an entry, such as the part before the first start, plays at speed 1, as
    // in OnTick. Entries out of order can count a stretch twice and push covered above the window,
    // hence the floor at 0.
    playing += duration * (window - covered > 0.f ? window - covered : 0.f);
  }
  // A clip of no length leaves the speed at 0, and PredictIntercept then declines to predict.
  if (playing > 0.00001f) m_pursuitSpeed = std::sqrt(x * x + z * z) / playing;
}

// Finds the time tau at which the owner, moving straight at m_pursuitSpeed, can reach the target
// if it keeps its course. Setting |d + v * tau| equal to s * tau and squaring gives the quadratic
// below. Height is left out of the solution.
bool ComboAnimAction::PredictIntercept(vec3* point) const {
  Entity* target = const_cast<EntityRef&>(m_target).Get();
  Entity* owner = GetEntity();
  auto* physics =
      target ? static_cast<CoPhysics*>(target->GetKnownComponent(kKC_Physics)) : nullptr;
  auto* theirs =
      target ? static_cast<CoLocomotion*>(target->GetKnownComponent(kKC_Locomotion)) : nullptr;
  auto* mine = owner ? owner->GetKnownComponent(kKC_Locomotion) : nullptr;
  auto* transform = owner ? owner->GetComponent<CoTransform>() : nullptr;
  if (!physics || !theirs || !mine || !transform || m_pursuitSpeed <= 0.00001f) return false;
  // The target's velocity is derived from its move input and the top speed for that throttle, not
  // from measured motion. A target with no input counts as standing still, and the predicted point
  // is then its present position.
  vec3 v = theirs->GetMoveInput();
  const float throttle = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  const float speed = throttle > 0.f ? theirs->GetMaxSpeed(throttle) : 0.f;
  if (throttle > 0.f) v = {v.x / throttle * speed, 0.f, v.z / throttle * speed};
  const vec3 at = physics->GetWorldPosition();
  const vec3 from = transform->GetWorldPosition();
  const float dx = at.x - from.x, dz = at.z - from.z, s = m_pursuitSpeed;
  const float a = v.x * v.x + v.z * v.z - s * s;
  const float b = 2.f * (v.x * dx + v.z * dz);
  const float c = dx * dx + dz * dz;
  const float discriminant = b * b - 4.f * a * c;
  // A target as fast as the pursuit (to rounding), one that cannot be met, or a
  // meeting behind: no point, so the move faces the target itself.
  if (std::fabs(a) <= 0.00001f * s * s || discriminant < 0.f) return false;
  // With a pursuit faster than the target, a is negative and this root is the positive one. For a
  // target 6 ahead moving away at 1 and a pursuit speed of 4, a = -15, b = 12 and c = 36, so tau =
  // (-12 - 48) / -30 = 2. The meeting point is 8 ahead, which is 4 * 2.
  const float tau = (-b - std::sqrt(discriminant)) / (2.f * a);
  // Written as a negated comparison so that a NaN is refused too. Two entities at the same spot
  // give tau = 0 and are refused as well.
  if (!(tau > 0.f) || !std::isfinite(tau)) return false;
  *point = {at.x + tau * v.x, at.y, at.z + tau * v.z};
  return true;
}

const ComboAnimAction::Pieces& ComboAnimAction::LookAgain(Pieces& pieces, Entity* entity) {
  // Clearing first means a component that has since been removed ends up null instead of keeping
  // its old pointer. For a null entity the cleared set is the answer.
  pieces = Pieces();
  if (!entity) return pieces;
  pieces.entity = entity;
  pieces.epoch = entity->GetComponentEpoch();
  pieces.transform = entity->GetComponent<CoTransform>();
  pieces.inventory = GetInventory(entity);
  Component* known = entity->GetKnownComponent(kKC_Damageable);
  // The well-known slot may hold another class of component, so the type is tested before the
  // cast.
  if (known && known->GetTypeFast()->IsA(CachedTypeOf<CoDamageable>()))
    pieces.damageable = static_cast<CoDamageable*>(known);
  pieces.pickup = GetPickup(entity) != nullptr;
  pieces.rigid = entity->GetComponent<CoPhysicsRigidBody>() != nullptr;
  return pieces;
}

float ComboAnimAction::BaseRate(Entity* owner, Entity* current) {
  // Moves that can deal damage follow the attack rate of the weapon in hand; others, such as those
  // with no damage window, follow the owner's locomotion speed scale.
  if (m_record->HasDamageWindow()) {
    MeleeWeapon* weapon = m_heldWeapon.Find(current);
    if (!weapon) return 1.f;
    const float rate = weapon->GetAttackRateMultiplier();
    if (std::isfinite(rate) && rate > 0.f) return rate;
    // A rate of 0 or less would hold the move forever.
    if (!m_rateWarned) {
      // BaseRate runs on every unpaused tick, so the flag limits the warning to one for this
      // action.
      m_rateWarned = true;
      LOG_WARN(kLogCh_Game, "'%s': AttackRateMultiplier %g counts as 1",
               owner ? owner->GetName().CStr() : "", double(rate));
    }
    return 1.f;
  }
  auto* l = owner ? static_cast<CoLocomotion*>(owner->GetKnownComponent(kKC_Locomotion)) : nullptr;
  return l ? l->GetSpeedScale() : 1.f;
}

ActionStatus ComboAnimAction::OnTick(float dt) {
  if (m_failed || !m_record) return ActionStatus::Failed;
  const float t = GetTime();
  Entity* owner = GetEntity();
  if (!owner) return ActionStatus::Failed;
  const Pieces& mine = Look(m_ownerPieces, owner);
  Entity* current = mine.inventory ? mine.inventory->GetCurrentWeaponEntity() : nullptr;
  // The move depends on a weapon in hand that has a pickup. Losing it midway ends the action as
  // Failed.
  if (!current || !Look(m_heldPieces, current).pickup) return ActionStatus::Failed;
  Entity* target = m_target.Get();
  const Pieces& theirs = Look(m_targetPieces, target);
  // The physics position when there is a physics component, else the transform's.
  auto placed = [](Entity* e, const Pieces& pieces, vec3* out) {
    auto* physics = static_cast<CoPhysics*>(e->GetKnownComponent(kKC_Physics));
    CoTransform* t = physics ? static_cast<CoTransform*>(physics) : pieces.transform;
    if (!t) return false;
    *out = t->GetWorldPosition();
    return true;
  };
  // Past the target by MaxOvershoot, root translation stops.
  if (m_record->m_stopOnContact || (m_record->m_maxOvershoot >= 0.f && target)) {
    // The decision is made afresh on each tick and not latched, so translation resumes if the
    // target is in front again.
    bool translate = true;
    vec3 at, from;
    if (target && m_record->m_maxOvershoot >= 0.f && theirs.transform &&
        placed(target, theirs, &at) && placed(owner, mine, &from)) {
      at = theirs.transform->GetWorldPosition();
      m_attackDirection = {at.x - from.x, at.y - from.y, at.z - from.z};
      // The forward vector has unit length, so the dot product is the signed distance of the
      // target ahead of the owner. With MaxOvershoot 0.5, a target 0.4 behind gives -0.4 and the
      // move goes on, while 0.6 behind stops it. The direction refreshed above also feeds the
      // facing code below.
      translate = Dot(m_attackDirection, ForwardOf(owner)) > -m_record->m_maxOvershoot;
    }
    m_rootFlags = translate ? (m_rootFlags | kRootTranslation) : (m_rootFlags & ~kRootTranslation);
    WriteFlags();
  }
  // A count of 3 gives three ticks at rate 0, and the fourth sets the normal rate again.
  if (m_pauseTicks > 0) {
    SetRate(0.f);
    --m_pauseTicks;
  } else {
    float speed = 1.f;
    // Takes the last entry whose start has been reached, which relies on ascending starts. With
    // {0, 1}, {0.4, 0.5} and {0.7, 2}, t = 0.5 gives 0.5. Before the first start the speed is 1.
    for (const vec2& s : m_record->m_playbackSpeeds) {
      if (s.x > t) break;
      speed = s.y;
    }
    SetRate(BaseRate(owner, current) * speed * m_rateMultiplier);
  }
  for (HotWeaponInstance& hot : m_hotWeapons) hot.Update(m_previousTime, t);
  // Looked up again because the hot-weapon updates may have changed the owner's components. The
  // flag is written on both sides of the window, so leaving the window clears it.
  if (CoDamageable* health = Look(m_ownerPieces, owner).damageable)
    health->m_noInterrupt = Inside(m_record->m_noInterruptWindow, t);
  const bool facing = m_orient && !(target && Look(m_targetPieces, target).rigid);
  const float t2 = GetTime();
  const bool inOrient = Inside(m_record->m_orientWindow, t2);
  const AnimResource* anim = AnimOf(m_record);
  const bool rotating = anim && std::fabs(anim->m_turnRate) > 0.00001f;
  auto* l = static_cast<CoLocomotion*>(owner->GetKnownComponent(kKC_Locomotion));
  if (facing && l) {
    // A clip that turns by itself holds inside the orient window and is steered outside it. A clip
    // without its own turn is steered inside the window and holds outside.
    const bool hold = rotating ? inOrient : !inOrient;
    if (hold) {
      if (m_focusSlot < 0) m_focusSlot = l->AllocateFocus();
      if (m_focusSlot >= 0) {
        FocusSlot& slot = l->GetFocusSlot(uint32_t(m_focusSlot));
        slot.kind = kFocus_None;
        slot.target = EntityRef();
        slot.vector = {0.f, 0.f, 0.f};
        slot.channels = kFocusChannel_Body;
        slot.priority = 6;
        slot.active = true;
      }
    } else if (target && m_record->m_allowTurnToTarget) {
      vec3 point;
      if (m_record->m_deadReckon && PredictIntercept(&point))
        l->FocusOnPoint(m_focusSlot, 6, false, point);
      else l->FocusOnEntity(m_focusSlot, target, kFocusChannel_Body, 6, m_focusOffset);
    } else {
      // Reached without a target, or when the record does not allow turning to it. The true goes
      // with a direction, where the call above passes false with a world position.
      l->FocusOnPoint(m_focusSlot, 6, true, m_attackDirection);
    }
  }
  // Clearing a bit already clear changes nothing, so the facing is not asked then.
  if (!m_record->m_deadReckon && (m_rootFlags & kRootRotation) &&
      ((rotating && !inOrient) || Dot(m_attackDirection, ForwardOf(owner)) > 0.99f)) {
    // Nothing in this method sets the bit again except the forced option below, so rotation
    // normally stays off once it has been dropped.
    m_rootFlags &= ~kRootRotation;
    WriteFlags();
  }
  // Has to come after the test above, so that the forced option wins within the same tick.
  if (m_forceRootRotation) {
    m_rootFlags |= kRootRotation;
    WriteFlags();
  }
  // Stores the time given to the hot weapons above, so the next span starts exactly where this one
  // ended.
  m_previousTime = t;
  return PlayAnimAction::OnTick(dt);
}

void ComboAnimAction::OnDeactivated() {
  PlayAnimAction::OnDeactivated();
  // If activation did not complete, the saved values are only defaults and must not be written to
  // the owner. Clearing m_started at the end also makes a second stop harmless here.
  if (!m_started || m_failed || !m_record) return;
  Entity* owner = GetEntity();
  if (auto* l =
          owner ? static_cast<CoLocomotion*>(owner->GetKnownComponent(kKC_Locomotion)) : nullptr) {
    if (m_record->m_maxAngularVelocity >= 0.f) l->SetMaxAngularVelocity(m_savedTurnRate);
    if (m_focusSlot >= 0) l->ReleaseFocus(m_focusSlot);
    m_focusSlot = -1;
    if (l->GetTypeFast()->IsA(CachedTypeOf<CoLocomotionCharacter>()))
      static_cast<CoLocomotionCharacter*>(l)->m_turnAnimsDisabled = m_savedTurnAnimsDisabled;
  }
  if (CoDamageable* d = owner ? owner->GetComponent<CoDamageable>() : nullptr) {
    d->RemoveListener(this);
    // A stop can come inside the no-interrupt window, when no later tick would clear the flag.
    d->m_noInterrupt = false;
  }
  for (HotWeaponInstance& hot : m_hotWeapons) {
    if (MeleeWeapon* weapon = hot.GetWeapon()) weapon->RemoveMeleeHitListener(this);
    hot.Deactivate();
  }
  m_hotWeapons.Clear();
  m_hotWeapons.SetCapacityExact(0);
  // The pieces are raw pointers matched by entity and epoch, so they are dropped here instead of
  // being kept past the move.
  m_ownerPieces = m_heldPieces = m_targetPieces = Pieces();
  m_heldWeapon.Clear();
  m_recordRef = RsRef<ComboAnim>();
  m_started = false;
}

bool ComboAnimAction::IsPastBreakout() const {
  return m_record && m_record->m_breakoutPoint <= GetTime();
}

void ComboAnimAction::Retarget(Entity* target) {
  // m_targetPieces needs no reset, because Look compares the entity and refreshes itself on the
  // next tick.
  m_target = EntityRef(target);
  if (HasLoopWindow() && !IsPastLoopWindow()) LoopAgain(2);
}

void ComboAnimAction::OnMeleeHit(Entity*) {
  if (!m_record || m_record->m_pauseTicksOnHit <= 0) return;
  // The rate drops at once instead of at the next tick. A further hit during the pause restarts
  // the count and does not add to it: with a setting of 4 and one tick left, it goes back to 4.
  SetRate(0.f);
  m_pauseTicks = m_record->m_pauseTicksOnHit;
}

// Tests the blow against each hot weapon in turn. A parry plays an animation, turns the owner to
// the attacker and sends a parry hit back. The result is only read, so the incoming damage is not
// altered here.
void ComboAnimAction::OnDamaged(const DamageResult* result, Entity*) {
  if (!result || !m_record) return;
  Entity* owner = GetEntity();
  const float t = GetTime();
  for (HotWeaponInstance& hot : m_hotWeapons) {
    const Range<float>& parry = hot.GetData().m_parryWindow;
    // The length test is needed because Inside accepts t = 0 for an empty {0, 0} window, which
    // would otherwise parry at the very start.
    if (!(parry.max - parry.min > 0.f) || !Inside(parry, t)) continue;
    Entity* attacker = const_cast<EntityRef&>(result->Info.Attacker).Get();
    if (!attacker || attacker == owner || !owner) continue;
    auto* mine = owner->GetComponent<CoTeam>();
    auto* theirs = attacker->GetComponent<CoTeam>();
    if (!mine || !theirs || TeamRelationOfTeams(int(mine->GetTeam()), int(theirs->GetTeam())) != 2)
      continue;
    const DamageTypes type = result->Info.Type;
    if (type < kDAMAGE_Normal || type > kDAMAGE_Massive) continue;
    MeleeWeapon* weapon = hot.GetWeapon();
    if (!weapon) continue;
    vec3 a, b;
    if (!PositionOf(attacker, &a) || !PositionOf(owner, &b)) continue;
    vec3 d{a.x - b.x, a.y - b.y, a.z - b.z};
    const float length = std::sqrt(Dot(d, d));
    // If both stand on the same spot, d stays zero and the facing ratio below is 0, so the parry
    // then needs a minimum ratio of 0 or less.
    if (length > 0.f) d = {d.x / length, d.y / length, d.z / length};
    // The ratio is the cosine of the angle to the attacker: 1 is straight ahead, 0 is to the side
    // and -1 is behind. A minimum of 0.5 accepts up to 60 degrees off.
    if (Dot(ForwardOf(owner), d) < hot.GetData().m_minParryRatio) continue;
    auto* l = static_cast<CoLocomotion*>(owner->GetKnownComponent(kKC_Locomotion));
    if (l && l->GetTypeFast()->IsA(CachedTypeOf<CoLocomotionCharacter>()))
      if (Stance* stance = static_cast<CoLocomotionCharacter*>(l)->GetCurrentStance())
        if (!stance->m_parryAnim.IsNull()) {
          auto* play = new (kMem_Entity) PlayAnimAction(stance->m_parryAnim, 1);
          play->m_priority = kAP_AIAnim;
          play->m_blendIn = 0.f;
          const AnimResource* clip = stance->m_parryAnim.Get();
          // Fits the clip into the weapon's parry time: a 0.6 second clip with a time of 0.3 plays
          // at rate 2. A time of 0 or less leaves the rate alone.
          if (weapon->GetParryAnimTime() > 0.f && clip)
            play->SetRate(clip->m_duration / weapon->GetParryAnimTime());
          AddChild(play);
        }
    if (auto* t2 = owner->GetComponent<CoTransform>()) {
      quat facing;
      // Yaw about the Y axis, in degrees (57.29578 is 180 / pi). An attacker along +X gives
      // atan2(1, 0), or 90. Height is ignored, so the owner stays upright.
      quat::FromAxisAngle(facing, vec4{0.f, 1.f, 0.f, std::atan2(d.x, d.z) * 57.29578f});
      t2->SetWorldRotation(facing);
    }
    if (CoDamageable* theirHealth = attacker->GetComponent<CoDamageable>()) {
      // The answering hit reverses the direction of the blow, and its flinch distance and time
      // come from the weapon that parried.
      DamageInfo info(
          hot.GetWeaponEntity(), owner, 0.f, 0.f, kDAMAGE_Parry, result->Info.Position,
          {-result->Info.Direction.x, -result->Info.Direction.y, -result->Info.Direction.z},
          {0.f, 0.f, 0.f}, weapon->GetParryFlinchDistance(), weapon->GetParryFlinchTime(), false);
      DamageResult out;
      theirHealth->TakeDamage(out, info);
    }
  }
}
