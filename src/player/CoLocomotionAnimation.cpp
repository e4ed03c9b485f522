/*
 * Plays what a character shows at rest on the skeleton's master blend stack: a looping breath, an
 * overlay, a head look, random idles, eye blinks and an effect. SetStance takes away the old
 * stance's nodes and adds the new ones; Tick then picks or interrupts idles and starts blinks. The
 * stack owns the nodes it has accepted, and the member pointers only watch them. OnDelete clears a
 * pointer when its node ends by itself, while nodes removed from here lose their listener first.
 * An override stance, which scripts can set, goes before the base stance.
 */
#include "player/CoLocomotionAnimation.h"

#include "player/CoLocomotionSimple.h"

#include <cmath>

#include <lua.hpp>

#include "anim/BlendCombinators.h"
#include "anim/BlendNode_LookAt.h"
#include "anim/BlendStack.h"
#include "anim/CoSkeleton.h"
#include "core/Log.h"
#include "core/math/Angle.h"
#include "core/math/Random.h"
#include "platform/Thread.h"
#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "resources/Rs_InstanceMgr.h"
#include "script/RTTIObjectGlue.h"
#include "script/ScriptCatalogue.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimWorld.h"

class CoLocomotionAnimationAttributes {
 public:
  static void Declare(AttributeList& list) {
    using C = CoLocomotionAnimation;
    REFLECT_MEMBER(list, C, m_eyeBlinkJoints, "EyeBlinkJoints");
    REFLECT_MEMBER(list, C, m_eyeBlinkAnim, "EyeBlinkAnim");
    Describe(REFLECT_MEMBER(list, C, m_baseStance, "BaseStance"),
             "The stance set to play while standing on the ground, relaxed.");
    Describe(REFLECT_MEMBER(list, C, m_headJoint, "HeadJoint"),
             "The joint to use for head tracking. Setting this will enable head tracking.");
    REFLECT_MEMBER(list, C, m_headForwardAxis, "HeadForwardAxis");
    REFLECT_MEMBER(list, C, m_headUpAxis, "HeadUpAxis");
    Describe(REFLECT_MEMBER(list, C, m_headAngleLimit, "HeadAngleLimit"),
             "The size of the cone within which the head can track.");
    Describe(REFLECT_MEMBER(list, C, m_headAngleBlendDuration, "HeadAngleBlendDuration"),
             "Amount of time it takes to blend to head tracking desired angle.");
    Describe(REFLECT_MEMBER(list, C, m_headYawOnly, "HeadYawOnly"),
             "If the head should only yaw (left to right) and not look up and down when "
             "tracking.");
    Describe(REFLECT_MEMBER(list, C, m_minTimeBetweenIdles, "MinTimeBetweenIdles"),
             "Min time between idle anim selection");
    Describe(REFLECT_MEMBER(list, C, m_minInitialIdleTime, "MinInitialIdleTime"),
             "Min time before first idle");
    Describe(REFLECT_MEMBER(list, C, m_idleBlendInTime, "IdleBlendInTime"),
             "Blend in time of idle animation.");
    Describe(REFLECT_MEMBER(list, C, m_idleBlendOutTime, "IdleBlendOutTime"),
             "Blend out time of idle animation.");
    REFLECT_MEMBER(list, C, m_idleSpeedRange, "IdleSpeedRange");
    REFLECT_MEMBER(list, C, m_idleAnimationPriority, "IdleAnimationPriority");
  }
};

RTTI_DEFINE_ABSTRACT_CLASS(CoLocomotionAnimation, CoLocomotion, kMem_Entity)
void CoLocomotionAnimation::DeclareAttributes(AttributeList& list) {
  CoLocomotionAnimationAttributes::Declare(list);
}

namespace {

// Compared with a squared length, so input counts as movement from a length of about 0.0045.
constexpr float kMovingInput = 1.99999e-05f;
constexpr uint32_t kRootMotion =
    BlendNode_Control::kRootRotation | BlendNode_Control::kRootTranslation;

}  // namespace

CoLocomotionAnimation::CoLocomotionAnimation(float maxAngularVelocity)
    : CoLocomotion(maxAngularVelocity) {}

CoLocomotionAnimation::~CoLocomotionAnimation() {
  m_linkedEntity.Release();
  m_eyeBlinkJoints.Free();
}

// The cast relies on the kKC_Skeleton slot holding nothing but a CoSkeleton. Null means no owner
// or no skeleton, and callers then leave the stack alone.
CoSkeleton* CoLocomotionAnimation::Skeleton() const {
  const Entity* owner = GetOwner();
  return owner ? static_cast<CoSkeleton*>(owner->GetKnownComponent(kKC_Skeleton)) : nullptr;
}

BlendStack* CoLocomotionAnimation::DrivingStack() const {
  CoSkeleton* skeleton = Skeleton();
  return skeleton ? skeleton->GetMasterBlendStack() : nullptr;
}

float CoLocomotionAnimation::Now() const {
  const Entity* owner = GetOwner();
  const SimWorld* world = owner ? owner->GetWorld() : nullptr;
  return world ? float(world->GetSimulationTime()) : 0.f;
}

// A scaled draw of 0.2 between 0.5 and 5 gives 1.4. Each call takes one number from GetRandom(),
// so an added call shifts the draws that follow.
float CoLocomotionAnimation::Uniform(float a, float b) {
  return a + (b - a) * float(GetRandom()->NextUInt32()) * kRandomScale;
}

// The listener has to go before the node does: OnDelete takes the end of a breath, overlay, turn
// or head look as a reason to remove this component from its entity. The caller clears its own
// pointer afterwards.
void CoLocomotionAnimation::TakeAway(BlendStack* stack, BlendNode* node, float blendOut) {
  if (!node) return;
  node->m_deleteListener = nullptr;
  if (stack) stack->RemoveNode(node, blendOut);
}

void CoLocomotionAnimation::TakeAway(BlendStack* stack, BlendNode* node) {
  if (!node) return;
  node->m_deleteListener = nullptr;
  if (stack) stack->RemoveNode(node);
}

void CoLocomotionAnimation::OnDetach() { ClearStance(); }

void CoLocomotionAnimation::OnComponentRemoved(Component* other) {
  if (other && other->GetType()->IsA(CoSkeleton::StaticType())) ClearStance();
}

void CoLocomotionAnimation::OnComponentsReady() {
  // A reversed idle speed range would draw rates outside it: the nearest sound
  // range is the single rate of its minimum.
  if (!(m_idleSpeedRange.max >= m_idleSpeedRange.min) && std::isfinite(m_idleSpeedRange.min)) {
    if (!m_reportedSettings) {
      const Entity* owner = GetOwner();
      LOG_WARN(kLogCh_Anim, "%s: IdleSpeedRange %g to %g is reversed; %g is used",
               owner ? owner->GetName().CStr() : "(no entity)", double(m_idleSpeedRange.min),
               double(m_idleSpeedRange.max), double(m_idleSpeedRange.min));
      m_reportedSettings = true;
    }
    // The negated test also catches a NaN maximum. A range of 1.2 to 0.8 becomes 1.2 to 1.2, while
    // a minimum that is not finite is left alone.
    m_idleSpeedRange.max = m_idleSpeedRange.min;
  }
  // While suspended, SetOverrideStance only records its stance; it is applied here once there is a
  // skeleton. Without one the flag stays set for the next call.
  if (!m_stanceSuspended) return;
  CoSkeleton* skeleton = Skeleton();
  if (!skeleton) return;
  m_stanceSuspended = false;
  if (m_overrideStance) SetStance(m_overrideStance, 0.f);
  else SetDefaultStance(0.f);
  skeleton->ForceUpdate(true);
}

// Puts a stance's nodes on the stack in place of the current one's. Asking for the current stance
// again changes nothing, so its breath does not restart; a null stance only clears.
void CoLocomotionAnimation::SetStance(Stance* stance, float blendTime) {
  Entity* owner = GetOwner();
  if (!owner || owner->IsPendingDestruction()) {
    ClearStance();
    return;
  }
  CoSkeleton* skeleton = Skeleton();
  if (stance == m_currentStance || !skeleton) return;
  BlendStack* stack = skeleton->GetMasterBlendStack();
  if (!stack) return;
  // Clearing comes after the tests for skeleton and stack, so a call that fails them leaves the
  // old stance alone.
  ClearStance();
  if (!stance) {
    m_currentStance = nullptr;
    return;
  }

  if (!m_headJoint.IsEmpty() && stance->m_enableHeadTracking) {
    auto* look = new BlendNode_LookAt(m_headJoint, m_headForwardAxis, m_headUpAxis);
    if (look) {
      // With m_headYawOnly the pitch limit is 0, so the head turns but stays level.
      look->m_maxPitch = look->m_pitchGiveUp = m_headYawOnly ? 0.f : m_headAngleLimit;
      look->m_maxYaw = look->m_yawGiveUp = m_headAngleLimit;
      // The floor keeps the division below from meeting a zero duration; a NaN fails the
      // comparison and gets the floor as well.
      const float duration =
          m_headAngleBlendDuration > kBlendEpsilon ? m_headAngleBlendDuration : kBlendEpsilon;
      look->m_blendTime = duration;
      // A duration of 0.5 gives a step of 1/15, so 15 steps make the whole blend.
      look->m_blendStep = 1.f / (duration * 30.f);
      look->m_maxTurn = 0.07853982f;
      look->m_target = GetLookTarget();
      look->m_targetInWorld = true;
      look->m_targetIsDirection = false;
      look->m_deleteListener = this;
      if (stack->AddNode(look, kAP_HeadLook, 0.f, 0.1f, -1.f) >= 0) m_lookAtNode = look;
      else delete look;
    }
  }

  // The overlay below reuses this offset and rate so that it stays in step with the breath. A
  // breath that cannot play leaves them at 0 and 1. With m_breatheScale at 0.1 the rate falls
  // between 0.9 and 1.1.
  float offset = 0.f, rate = 1.f;
  if (BlendNode_Control::IsPlayable(stance->m_breatheAnim)) {
    offset = Uniform(0.f, stance->m_breatheOffset);
    rate = 1.f + Uniform(-stance->m_breatheScale, stance->m_breatheScale);
    // The root flags are 0, so breathing never moves or turns the body, unlike an idle, which
    // carries kRootMotion.
    auto* breathe =
        new BlendNode_Control(stance->m_breatheAnim, true, BlendNode_Control::RootMask(), 0, false);
    if (breathe) {
      breathe->SetTime(offset);
      breathe->m_rate = rate;
      breathe->m_deleteListener = this;
      if (stack->AddNode(breathe, kAP_Breathe, blendTime, 0.1f, -1.f) >= 0) m_breatheNode = breathe;
      else delete breathe;
    }
  }

  if (!stance->m_overlayJoint.IsEmpty() && BlendNode_Control::IsPlayable(stance->m_overlayAnim)) {
    auto* overlay =
        new BlendNode_Control(stance->m_overlayAnim, true, stance->m_overlayJoint, 0, false);
    if (overlay) {
      overlay->SetTime(offset);
      overlay->m_rate = rate;
      overlay->m_deleteListener = this;
      if (stack->AddNode(overlay, stance->m_overlayAnimPriority, blendTime, 0.1f, -1.f) >= 0)
        m_overlayNode = overlay;
      else delete overlay;
    }
  }

  if (!stance->m_effect.IsNull()) {
    const auto* transform = static_cast<CoTransform*>(owner->GetKnownComponent(kKC_Transform));
    const vec3 position = transform ? transform->GetWorldPosition() : vec3{0.f, 0.f, 0.f};
    const quat rotation = transform ? transform->GetWorldRotation() : quat::kIdentity;
    // The effect starts at the entity's place, or at the origin without a transform; Tick moves it
    // along afterwards.
    m_stanceEffect = EffectManager::Instance().CreateEffect(stance->m_effect, position, 1.f,
                                                            rotation, 0, owner, kEK_All, 1.f, true);
  }
  // The simulation override waits for the cloth and hair simulation components.

  m_currentStance = stance;
  // At time 100, with an initial wait of 5 and 10 between idles, the first idle falls due between
  // 105 and 115. This replaces the time StopIdle may have set in ClearStance.
  m_nextIdleTime = Now() + m_minInitialIdleTime + Uniform(0.f, m_minTimeBetweenIdles);
}

// With no base stance, or one that does not load, nothing is cleared and the stance that is
// playing goes on.
void CoLocomotionAnimation::SetDefaultStance(float blendTime) {
  if (m_baseStance.IsNull()) return;
  if (Stance* base = m_baseStance.Get()) SetStance(base, blendTime);
}

// Works on a stance that was only partly built, since each pointer may be null. No removal here
// reaches OnDelete.
void CoLocomotionAnimation::ClearStance() {
  if (EffectManager::Get(m_stanceEffect))
    EffectManager::Instance().ReleaseEffect(m_stanceEffect, true);
  if (!Skeleton()) {
    // The stack went with the skeleton: its nodes are gone already.
    m_breatheNode = m_overlayNode = m_idleNode = m_turnNode = nullptr;
    m_lookAtNode = nullptr;
    return;
  }
  BlendStack* stack = DrivingStack();
  TakeAway(stack, m_breatheNode, 0.1f);
  m_breatheNode = nullptr;
  // The idle goes through StopIdle because it has a loop listener to clear as well and the next
  // idle to schedule.
  StopIdle();
  TakeAway(stack, m_overlayNode);
  m_overlayNode = nullptr;
  TakeAway(stack, m_turnNode);
  m_turnNode = nullptr;
  TakeAway(stack, m_lookAtNode);
  m_lookAtNode = nullptr;
}

void CoLocomotionAnimation::RefreshStance(float blendTime) {
  if (m_overrideStance) SetStance(m_overrideStance, blendTime);
  else SetDefaultStance(blendTime);
}

void CoLocomotionAnimation::SetOverrideStance(Stance* stance, float blendTime) {
  m_overrideStance = stance;
  if (m_stanceSuspended) return;
  if (stance) SetStance(stance, blendTime);
  else SetDefaultStance(blendTime);
}

// With no idle playing it returns early and leaves the next idle's time untouched.
void CoLocomotionAnimation::StopIdle() {
  if (!m_idleNode) return;
  m_idleNode->m_deleteListener = nullptr;
  m_idleNode->m_loopListener = nullptr;
  if (BlendStack* stack = DrivingStack()) stack->RemoveNode(m_idleNode);
  m_idleNode = nullptr;
  m_nextIdleTime = Now() + m_minTimeBetweenIdles;
}

// The running idle is stopped first because PlayIdleAnim refuses to start while m_idleNode is set.
// An index past the end therefore stops the idle and starts none.
void CoLocomotionAnimation::PlayIdleByIndex(uint32_t index, int32_t loops) {
  if (!Skeleton()) return;
  StopIdle();
  if (m_currentStance && index < m_currentStance->m_idleAnims.Count())
    PlayIdle(index, loops, m_currentStance->m_idleAnims[index].anim, GetOwner());
}

void CoLocomotionAnimation::PlayIdle(uint32_t index, int32_t loops, const AnimRef& anim,
                                     Entity* entity) {
  // A range of 0.8 to 1.2 and a draw of 0.25 give a rate of 0.9.
  const float rate =
      m_idleSpeedRange.min + (m_idleSpeedRange.max - m_idleSpeedRange.min) * Uniform(0.f, 1.f);
  PlayIdleAnim(anim, loops, entity, rate, m_idleBlendInTime, m_idleBlendOutTime, false);
  SendIdleTrigger(index);
  // The linked entity looks the index up in its own stance. It gets m_idleLoopsLeft, not loops,
  // because PlayIdleAnim sets that to 0 for a clip without loop ranges.
  Entity* linked = m_linkedEntity.Get();
  if (CoLocomotionAnimation* other = GetLocomotionAnimation(linked))
    if (other != this) other->PlayIdleByIndex(index, m_idleLoopsLeft);
}

void CoLocomotionAnimation::SendIdleTrigger(uint32_t index) {
  // Index 0 sends DT_Idle1 and index 4 DT_Idle5; idles further down the list have no trigger.
  if (index >= 5) return;
  static const Name kTriggers[5] = {Name("DT_Idle1"), Name("DT_Idle2"), Name("DT_Idle3"),
                                    Name("DT_Idle4"), Name("DT_Idle5")};
  Entity* owner = GetOwner();
  if (auto* voice = owner ? owner->GetComponent<CoVoiceBase>() : nullptr)
    voice->PlayTrigger(kTriggers[index]);
}

void CoLocomotionAnimation::PlayIdleAnim(const AnimRef& anim, int32_t loops, Entity* entity,
                                         float rate, float blendIn, float blendOut,
                                         bool updateNow) {
  if (m_idleNode || !entity) return;
  auto* skeleton = static_cast<CoSkeleton*>(entity->GetKnownComponent(kKC_Skeleton));
  BlendStack* stack = skeleton ? skeleton->GetMasterBlendStack() : nullptr;
  const AnimResource* resource = anim.IsNull() ? nullptr : anim.Get();
  if (!stack || !resource) return;
  auto* node =
      new BlendNode_Control(anim, false, BlendNode_Control::RootMask(), kRootMotion, false);
  if (!node) return;
  // A clip without loop ranges plays through once. For the others OnLoop counts m_idleLoopsLeft
  // down.
  if (resource->m_loopRanges.Count() == 0) {
    m_idleLoopsLeft = 0;
  } else {
    m_idleLoopsLeft = loops;
    node->m_loopWindowActive = true;
  }
  node->m_deleteListener = this;
  node->m_loopListener = this;
  node->m_rate = rate;
  if (stack->AddNode(node, m_idleAnimationPriority, blendIn, blendOut, -1.f) < 0) {
    delete node;
    return;
  }
  m_idleNode = node;
  // The pose evaluation refreshes what hangs on the skeleton as well.
  if (updateNow) skeleton->ForceUpdate(true);
}

// The next blink is set before anything can fail, so a blink the stack refuses also waits 0.5 to 5
// seconds. No pointer or listener is kept: the clips do not loop, and their end concerns nobody
// here.
void CoLocomotionAnimation::StartBlink(BlendStack* stack) {
  m_nextBlinkTime = Now() + Uniform(0.5f, 5.0f);
  auto* overlap = new BlendNode_Overlap;
  if (!overlap) return;
  for (const Name& joint : m_eyeBlinkJoints) {
    auto* eye = new BlendNode_Control(m_eyeBlinkAnim, false, joint, 0, false);
    if (eye) overlap->AddChild(eye, 1.f);
  }
  if (stack->AddNode(overlap, kAP_EyeBlink, 0.f, 0.1f, -1.f) < 0) delete overlap;
}

void CoLocomotionAnimation::Tick(float dt) {
  (void)dt;
  Entity* owner = GetOwner();
  // OnDelete only asks for the removal, because it is called while a node is being deleted. It is
  // carried out here, and the return must follow at once, since this component may no longer
  // exist.
  if (m_leavePending && owner) {
    m_leavePending = false;
    owner->DestroyComponent(this);
    return;
  }
  // This comes before the skeleton test, so the effect follows the entity even without a skeleton.
  if (EffectInstance* effect = EffectManager::Get(m_stanceEffect)) {
    if (auto* transform =
            owner ? static_cast<CoTransform*>(owner->GetKnownComponent(kKC_Transform)) : nullptr) {
      effect->SetTransform(transform->GetWorldRotation(), transform->GetWorldPosition());
    }
  }
  if (!Skeleton()) return;
  BlendStack* stack = DrivingStack();
  if (!stack) return;
  const float now = Now();
  const float m = vec3::LengthSq(GetMoveInput());
  if (m >= kMovingInput) {
    if (m_idleNode) {
      // m_idleNode stays set while the layer fades and is cleared by OnDelete, which also
      // schedules the next idle.
      if (BlendStack::Layer* layer = stack->GetLayer(m_idleAnimationPriority))
        layer->FadeOutAll(*stack, 0.1f);
    }
    // Set by movement even when no idle was playing. The first idle to fall due after a walk is
    // then skipped and m_minInitialIdleTime waited once more.
    m_idleInterrupted = true;
  } else if (!m_idleNode && now >= m_nextIdleTime) {
    if (!m_currentStance || m_currentStance->m_idleAnims.Count() == 0 || m_idleInterrupted) {
      m_idleInterrupted = false;
      m_nextIdleTime = now + m_minInitialIdleTime;
    } else {
      m_idleHeadTracking = false;
      const float r = Uniform(0.f, 1.f);
      float sum = 0.f;
      bool chosen = false;
      const Array<StanceIdleAnim>& idles = m_currentStance->m_idleAnims;
      for (uint32_t i = 0; i < idles.Count(); ++i) {
        // The weights are shares of 1 and are added up in order: with 0.3 and 0.2, a draw of 0.4
        // takes the second idle, and 0.7 takes none and waits m_minTimeBetweenIdles. Entries after
        // the sum has reached 1 cannot be drawn.
        sum += idles[i].weight;
        if (sum > r) {
          m_idleHeadTracking = idles[i].headTracking;
          // Gives 0 to 4 extra rounds of the loop range.
          const int32_t loops = int32_t(GetRandom()->NextUInt32() % 5u);
          const AnimRef anim = idles[i].anim;
          PlayIdle(i, loops, anim, owner);
          chosen = true;
          break;
        }
      }
      if (!chosen) m_nextIdleTime = now + m_minTimeBetweenIdles;
    }
  }
  // Blinks hold off during an idle. One that falls due meanwhile starts on the first tick after
  // the idle has gone.
  if (!m_idleNode && m_eyeBlinkJoints.Count() && !m_eyeBlinkAnim.IsNull() &&
      now > m_nextBlinkTime && BlendNode_Control::IsPlayable(m_eyeBlinkAnim))
    StartBlink(stack);
}

void CoLocomotionAnimation::LeaveEntityLater() {
  if (GetOwner()) m_leavePending = true;
}

// An idle that ends is normal and only schedules the next. The end of any other watched node means
// the stance can no longer play, so the component asks to leave its entity.
bool CoLocomotionAnimation::OnDelete(BlendNode* node) {
  if (node == m_idleNode) {
    m_idleNode = nullptr;
    // The pause counts from the end of the idle: ended at 20 with a minimum of 8, the next comes
    // at 28 at the earliest.
    m_nextIdleTime = Now() + m_minTimeBetweenIdles;
    return true;
  }
  if (node == m_breatheNode) m_breatheNode = nullptr;
  else if (node == m_overlayNode) m_overlayNode = nullptr;
  else if (node == reinterpret_cast<BlendNode*>(m_lookAtNode)) m_lookAtNode = nullptr;
  else if (node == m_turnNode) m_turnNode = nullptr;
  LeaveEntityLater();
  return true;
}

bool CoLocomotionAnimation::OnLoop(BlendNode_Control* node, float, bool) {
  // True sends the clip round again. With 2 loops left it does so twice, and the third call
  // returns false and lets the clip run out.
  if (node == m_idleNode && m_idleLoopsLeft > 0) {
    --m_idleLoopsLeft;
    return true;
  }
  return false;
}

CoLocomotionAnimation* GetLocomotionAnimation(const Entity* entity) {
  CoLocomotion* locomotion = GetLocomotion(entity);
  // The type is checked before the cast because an entity's locomotion may be of another class.
  if (!locomotion || !locomotion->GetType()->IsA(CoLocomotionAnimation::StaticType()))
    return nullptr;
  return static_cast<CoLocomotionAnimation*>(locomotion);
}

float EntityDistanceSq(Entity* a, Entity* b) {
  auto* ta = a ? static_cast<CoTransform*>(a->GetKnownComponent(kKC_Transform)) : nullptr;
  auto* tb = b ? static_cast<CoTransform*>(b->GetKnownComponent(kKC_Transform)) : nullptr;
  // A missing transform gives 0, the same as two entities in one place, so a caller that must tell
  // them apart has to check beforehand.
  if (!ta || !tb) return 0.f;
  // Both world transforms are brought up to date first, so the distance does not come from stale
  // positions.
  ta->UpdateWorldTransform();
  tb->UpdateWorldTransform();
  return vec3::LengthSq(ta->GetWorldPosition() - tb->GetWorldPosition());
}

// Returns length, yaw and pitch in x, y and z. Yaw is 0 along +Z and 90 along +X; pitch is -90
// straight up, 0 when level and 90 straight down.
vec3 ToSphericalDegrees(vec3 v) {
  const float length = vec3::Length(v);
  const float yaw = std::atan2(v.x, v.z) * 57.29578f;
  float c;
  // A vector too short to divide by counts as pointing straight up or down by the sign of y, so
  // the zero vector gives a pitch of -90.
  if (length < 1.1920929e-7f) c = v.y >= 0.f ? 1.f : -1.f;
  else c = v.y / length;
  c = c < -1.f ? -1.f : c > 1.f ? 1.f : c;
  const float pitch = WrapDegrees(std::acos(c) * 57.29578f - 90.f);
  return {length, yaw, pitch};
}

namespace {

// game.SetOverrideStance(entity, stance name [, blend time]).
int SetOverrideStance(lua_State* L) {
  const int n = lua_gettop(L);
  if (n < 2 || n > 3) return 0;
  CoLocomotionAnimation* locomotion = GetLocomotionAnimation(LuaGetEntity(L, 1));
  if (!locomotion) return 0;
  Stance* stance = nullptr;
  // The strict type test matters because lua_tostring would also turn a number into a name.
  // Anything but a string, an empty name or a stance that does not load leaves null, which goes
  // back to the base stance.
  if (lua_type(L, 2) == LUA_TSTRING) {
    const char* name = lua_tostring(L, 2);
    if (name && *name) {
      RsRef<Stance> ref;
      ref.SetName(name);
      stance = ref.IsNull() ? nullptr : ref.Get();
    }
  }
  float blend = 0.1f;
  if (n == 3 && lua_type(L, 3) == LUA_TNUMBER) {
    const double v = lua_tonumber(L, 3);
    // A blend time that is infinite or NaN is ignored and 0.1 stays in force.
    if (std::isfinite(v)) blend = float(v);
  }
  locomotion->SetOverrideStance(stance, blend);
  return 0;
}

}  // namespace

void BindStanceScriptFunctions() {
  static const ScriptBinding kBindings[] = {
      {"game", "SetOverrideStance", &SetOverrideStance},
  };
  BindScriptFunctions("player", kBindings);
}

bool RegisterLocomotionClasses() {
  static const RTTIClassEntry kClasses[] = {RTTI_CLASS_ENTRY(CoLocomotionAnimation),
                                            RTTI_CLASS_ENTRY(CoLocomotionSimple),
                                            RTTI_CLASS_ENTRY(CoLocomotionSimpleAnimation)};
  return RegisterClasses("player locomotion", kClasses);
}
