/*
 * Holds the wishes that drive a body, a move input vector and a table of focus slots, and answers
 * from them where it should head, look and turn. Clients fill slots through FocusOnEntity and
 * FocusOnPoint, SelectFocusSlots then picks a winner per channel, and GetFocusDirection,
 * GetLookTarget and ComputeTurn read those winners. A change of priority, channel or active flag
 * therefore takes effect only after the next SelectFocusSlots. Nothing here moves the entity:
 * ComputeTurn changes just the orientation its caller passes in.
 */
#include "world/CoLocomotion.h"

#include <cmath>

#include "core/Log.h"
#include "core/math/Trig.h"
#include "reflect/Attribute.h"
#include "world/CoPhysics.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/ReadOnlyAttribute.h"

class CoLocomotionAttributes {
 public:
  static void Declare(AttributeList& list) {
    using C = CoLocomotion;
    REFLECT_MEMBER(list, C, m_maxAngularVelocity, "MaxAngularVelocity")
        ->SetDescription("The maximum speed with which the entity can rotate.");
    REFLECT_MEMBER(list, C, m_decelerationMultiplier, "DecelerationMultiplier")
        ->SetDefault(Any(1.0f));
    list.Last()->SetDescription("The multiple of the max deceleration rate used for stopping");
    REFLECT_MEMBER(list, C, m_curveDecelerationMultiplier, "CurveDecelerationMultiplier")
        ->SetDefault(Any(1.0f));
    list.Last()->SetDescription(
        "The multiple of the max deceleration rate used for slowing down for curves");
    // Given only a getter: the scale is changed through the accumulator that GetSpeedScaler
    // returns.
    AddAttribute(list,
                 new (kMem_Attribute) ReadOnlyAttribute<float, C>("SpeedScaler", &C::GetSpeedScale))
        ->SetDefault(Any(1.0f));
  }
};

RTTI_DEFINE_ABSTRACT_CLASS(CoLocomotion, Component, kMem_Entity)
void CoLocomotion::DeclareAttributes(AttributeList& list) { CoLocomotionAttributes::Declare(list); }

namespace {

// Shared by three tests with different units: a top speed, a turn in degrees, and a squared input
// length, where it stands for a length of about 0.0032.
constexpr float kLocomotionSmall = 0.00001f;

// v / |v|; a vector too short to have a direction stays zero rather than NaN.
inline vec3 DirectionOrZero(vec3 v) {
  const float length = vec3::Length(v);
  return length >= kMathEpsilon ? v * (1.f / length) : v;
}

}  // namespace

CoLocomotion::CoLocomotion(float maxAngularVelocity) : m_maxAngularVelocity(maxAngularVelocity) {}

CoLocomotion::~CoLocomotion() {
  for (FocusSlot& slot : m_focusSlots) slot.target.Release();
  m_focusSlots.Free();
}

void CoLocomotion::OnFootstep(vec3, bool, bool) {}

CoTransform* CoLocomotion::OwnerTransform() const {
  const Entity* owner = GetOwner();
  return owner ? static_cast<CoTransform*>(owner->GetKnownComponent(kKC_Transform)) : nullptr;
}

// Without a transform the entity counts as facing world +Z, and OwnerPosition places it at the
// origin, so the focus code needs no null checks.
vec3 CoLocomotion::OwnerForward() const {
  const CoTransform* transform = OwnerTransform();
  return transform ? transform->GetWorldZAxis() : vec3{0.f, 0.f, 1.f};
}

vec3 CoLocomotion::OwnerPosition() const {
  const CoTransform* transform = OwnerTransform();
  return transform ? transform->GetWorldPosition() : vec3{0.f, 0.f, 0.f};
}

void CoLocomotion::SetMoveInput(vec3 input) {
  if (!std::isfinite(input.x) || !std::isfinite(input.y) || !std::isfinite(input.z)) {
    if (!m_reportedBadInput) {
      const Entity* owner = GetOwner();
      LOG_WARN(kLogCh_Sim, "%s: move input (%g, %g, %g) is not finite; stopped instead",
               owner ? owner->GetName().CStr() : "(no entity)", double(input.x), double(input.y),
               double(input.z));
      m_reportedBadInput = true;
    }
    m_moveInput = vec3{0.f, 0.f, 0.f};
    return;
  }
  const float lengthSq = vec3::LengthSq(input);
  // (3, 0, 4) has squared length 25 and becomes about (0.6, 0, 0.8), while (0.3, 0, 0.4) with 0.25
  // is stored as given, so a partial input keeps its strength.
  m_moveInput = lengthSq >= 1.0f ? input * FastInvSqrt(lengthSq) : input;
}

void CoLocomotion::SetMoveVelocity(vec3 direction, float speed) {
  const float top = GetMaxSpeed(1.0f);
  // With a top speed of 4, a speed of 6 gives an input of length 1.5 and a speed of 2 gives 0.5.
  // The test avoids dividing by a top speed of about zero.
  const float factor = top < kLocomotionSmall ? 0.f : speed / top;
  const vec3 input = DirectionOrZero(direction) * factor;
  // Not capped: a wish beyond the top speed stays one.
  if (std::isfinite(input.x) && std::isfinite(input.y) && std::isfinite(input.z))
    m_moveInput = input;
  else SetMoveInput(input);
}

float CoLocomotion::GetBrakingSpeed(float distance, float endSpeed, float factor) const {
  const float d = distance > 0.f ? distance : 0.f;
  const float k = factor < m_decelerationMultiplier ? factor : m_decelerationMultiplier;
  const Entity* owner = GetOwner();
  const auto* physics =
      owner ? static_cast<const CoPhysics*>(owner->GetKnownComponent(kKC_Physics)) : nullptr;
  const float braking = physics ? physics->GetBrakingAcceleration(1.0f) : 0.f;
  // From v² = end² - 2·k·a·d, where braking is a negative acceleration. With end 0, k 1, braking
  // -10 and d 5 this is 100, so the speed is 10. Without physics braking is 0 and the end speed
  // comes back.
  const float squared = endSpeed * endSpeed - 2.f * k * braking * d;
  // A positive braking value could push the sum below zero, and the clamp keeps the root from
  // giving NaN.
  return std::sqrt(squared > 0.f ? squared : 0.f);
}

// Does not mark the slot active, so a caller must do so before the next allocation or the same
// index is handed out again.
int32_t CoLocomotion::AllocateFocus() {
  for (uint32_t i = 0; i < m_focusSlots.Count(); ++i)
    if (!m_focusSlots[i].active) return int32_t(i);
  if (m_focusSlots.Count() >= kMaxFocusSlots) return -1;
  return int32_t(m_focusSlots.Add(FocusSlot{}));
}

void CoLocomotion::FocusOnEntity(int32_t& slot, Entity* target, uint32_t channels, int32_t priority,
                                 vec3 offset) {
  // The index is written back to the caller, who passes it again to update the same slot. A full
  // table leaves it at -1, so the next call tries again.
  if (slot == -1) slot = AllocateFocus();
  if (slot < 0 || uint32_t(slot) >= m_focusSlots.Count()) return;
  FocusSlot& s = m_focusSlots[uint32_t(slot)];
  // Null is tested before the owner: on a component without an owner a null target would otherwise
  // equal GetOwner and become kFocus_Self.
  if (!target) {
    s.kind = kFocus_None;
    s.vector = vec3{0.f, 0.f, 0.f};
  } else if (target == GetOwner()) {
    s.kind = kFocus_Self;
    s.vector = vec3{0.f, 0.f, 0.f};
  } else {
    s.kind = kFocus_Entity;
    s.vector = offset;
  }
  s.target.Set(target);
  s.channels = channels;
  s.priority = priority;
  s.active = true;
}

void CoLocomotion::FocusOnPoint(int32_t& slot, int32_t priority, bool isDirection, vec3 vector) {
  if (slot == -1) slot = AllocateFocus();
  if (slot < 0 || uint32_t(slot) >= m_focusSlots.Count()) return;
  FocusSlot& s = m_focusSlots[uint32_t(slot)];
  s.kind = isDirection ? kFocus_Direction : kFocus_Point;
  s.vector = vector;
  if (isDirection) {
    // A direction without length points nowhere: the entity keeps its facing.
    s.vector = DirectionOrZero(vector);
    // The slot stays active with kFocus_None, so it still holds the body channel at its priority
    // instead of yielding it to a lower one. Adding the components finds a NaN or infinity in any
    // of them with one test.
    if (vec3::LengthSq(s.vector) == 0.f || !std::isfinite(s.vector.x + s.vector.y + s.vector.z)) {
      s.kind = kFocus_None;
      s.vector = vec3{0.f, 0.f, 0.f};
    }
  }
  // A reused slot may still hold the entity of an earlier focus.
  s.target.Set(nullptr);
  s.channels = kFocusChannel_Body;
  s.priority = priority;
  s.active = true;
}

// Clears only the flag. A selection made earlier still points at the slot and is used until
// SelectFocusSlots runs again.
void CoLocomotion::ReleaseFocus(int32_t slot) {
  if (slot >= 0 && uint32_t(slot) < m_focusSlots.Count())
    m_focusSlots[uint32_t(slot)].active = false;
}

void CoLocomotion::SelectFocusSlots() {
  // The order must match the channel bits, since channel c is tested as 1 << c: Look 1, Aim 2,
  // Body 4.
  int32_t* const selected[3] = {&m_selectedLook, &m_selectedAim, &m_selectedBody};
  int32_t best[3] = {-1, -1, -1};
  for (int32_t* s : selected) *s = -1;
  const uint32_t count = m_focusSlots.Count();
  const FocusSlot* slots = m_focusSlots.Data();
  for (uint32_t i = 0; i < count; ++i) {
    const FocusSlot& slot = slots[i];
    if (!slot.active) continue;
    for (int c = 0; c < 3; ++c) {
      // Starting at -1 shuts out negative priorities, and needing a strictly larger one keeps the
      // lower index on ties. Priorities 3, 5, 5 in slots 0, 1, 2 select slot 1.
      if (!(slot.channels & (1u << c)) || slot.priority <= best[c]) continue;
      best[c] = slot.priority;
      *selected[c] = int32_t(i);
    }
  }
}

int32_t CoLocomotion::GetSelectedSlot(uint32_t channel) const {
  switch (channel) {
    case kFocusChannel_Look:
      return m_selectedLook;
    case kFocusChannel_Aim:
      return m_selectedAim;
    case kFocusChannel_Body:
      return m_selectedBody;
    default:
      return -1;
  }
}

// Sets *slot to null when the channel has no selection, so code that uses a slot for the default
// kind must test it.
FocusKind CoLocomotion::KindOf(uint32_t channel, FocusSlot** slot) {
  const int32_t index = GetSelectedSlot(channel);
  if (index < 0 || uint32_t(index) >= m_focusSlots.Count()) {
    *slot = nullptr;
    return GetDefaultFocusKind(channel);
  }
  *slot = &m_focusSlots[uint32_t(index)];
  return FocusKind((*slot)->kind);
}

// The result is not normalised; GetFocusDirection does that. Whatever gives no direction of its
// own ends at the owner's forward axis.
vec3 CoLocomotion::DirectionOf(FocusKind kind, FocusSlot* slot) {
  switch (kind) {
    case kFocus_Point:
      if (slot) return slot->vector - OwnerPosition();
      break;
    case kFocus_Direction:
      if (slot) return slot->vector;
      break;
    case kFocus_Entity: {
      Entity* target = slot ? slot->target.Get() : nullptr;
      const auto* transform =
          target ? static_cast<CoTransform*>(target->GetKnownComponent(kKC_Transform)) : nullptr;
      // A target that is gone or has no transform is treated as kFocus_Self, so the entity faces
      // where it moves.
      if (!transform) return DirectionOf(kFocus_Self, slot);
      vec3 offset;
      quat::Rotate(offset, slot->vector, transform->GetWorldRotation());
      return transform->GetWorldPosition() + offset - OwnerPosition();
    }
    case kFocus_Self:
      if (vec3::LengthSq(m_moveInput) >= kLocomotionSmall) return m_moveInput;
      break;
    default:
      break;
  }
  return OwnerForward();
}

vec3 CoLocomotion::GetFocusDirection(uint32_t channel) {
  FocusSlot* slot = nullptr;
  const FocusKind kind = KindOf(channel, &slot);
  vec3 direction = DirectionOf(kind, slot);
  // Flattened before normalising, so the result has unit length on the ground plane. A focus
  // straight above gives a zero vector, which ComputeTurn takes as no turn.
  if (channel == kFocusChannel_Body) direction.y = 0.f;
  return DirectionOrZero(direction);
}

vec3 CoLocomotion::GetLookTarget() {
  FocusSlot* slot = nullptr;
  const FocusKind kind = KindOf(kFocusChannel_Look, &slot);
  if (kind == kFocus_Point && slot) return slot->vector;
  if (kind == kFocus_Entity && slot) {
    Entity* target = slot->target.Get();
    const auto* transform =
        target ? static_cast<CoTransform*>(target->GetKnownComponent(kKC_Transform)) : nullptr;
    if (transform) {
      vec3 offset;
      quat::Rotate(offset, slot->vector, transform->GetWorldRotation());
      return transform->GetWorldPosition() + offset;
    }
  }
  // Reached for kinds without a point of their own, and for an entity focus whose target is gone.
  return OwnerPosition() + GetFocusDirection(kFocusChannel_Look) * 10.f;
}

// The angle is signed degrees, positive from +Z towards +X, and is written even when the result is
// false. At 180 degrees per second and a dt of 1/60 the step is 3 degrees, so a target 90 degrees
// to the +X side gives an angle of 3.
bool CoLocomotion::ComputeTurn(float dt, quat& orientation, float& angle) {
  if (m_turningDisabled) {
    angle = 0.f;
    return false;
  }
  vec3 forward;
  quat::Rotate(forward, vec3{0.f, 0.f, 1.f}, orientation);
  const vec3 wanted = GetFocusDirection(kFocusChannel_Body);
  const float maxStep = m_maxAngularVelocity * dt;
  // The signed angle about world up from forward to wanted, both seen from above
  // (wanted is horizontal already); no turn when either is vertical or zero.
  const float cross = forward.z * wanted.x - forward.x * wanted.z;
  const float dot = forward.x * wanted.x + forward.z * wanted.z;
  const float seen = std::sqrt(cross * cross + dot * dot);
  // m_turnStep starts at -1, so a first step of zero or more fills the cache.
  if (maxStep != m_turnStep) {
    // A body turns at the same rate step after step: the full step's cosine and
    // half-angle sine and cosine are kept.
    m_turnStep = maxStep;
    m_turnStepCos = Cos(maxStep * kDegToRad);
    SinCos(maxStep * 0.5f * kDegToRad, m_turnHalfSin, m_turnHalfCos);
  }
  float a = 0.f, s = 0.f, c = 1.f;
  if (seen < kMathEpsilon) {
    a = 0.f;
  } else if (maxStep > 0.f && maxStep < 180.f && dot < m_turnStepCos * seen) {
    // Farther than one step: a whole step, without the trigonometry.
    a = cross >= 0.f ? maxStep : -maxStep;
    s = cross >= 0.f ? m_turnHalfSin : -m_turnHalfSin;
    c = m_turnHalfCos;
  } else {
    a = std::atan2(cross, dot) * kRadToDeg;
    a = a > maxStep ? maxStep : a < -maxStep ? -maxStep : a;
    SinCos(a * 0.5f * kDegToRad, s, c);
  }
  angle = a;
  // Written as a negation so that a NaN angle also leaves the orientation alone.
  if (!(std::fabs(a) >= kLocomotionSmall)) return false;
  // The orientation first, then the turn about world up: (0, s, 0, c) after q.
  const quat q = orientation;
  orientation = {c * q.x + s * q.z, c * q.y + s * q.w, c * q.z - s * q.x, c * q.w - s * q.y};
  // Keeps rounding errors from building up in an orientation that is turned step after step.
  quat::Normalize(orientation);
  return true;
}

CoLocomotion* GetLocomotion(const Entity* entity) {
  return entity ? static_cast<CoLocomotion*>(entity->GetKnownComponent(kKC_Locomotion)) : nullptr;
}
