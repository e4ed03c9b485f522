// The movement of CoLocomotionCharacter: which movement, stop and turn
// animations play, at which speeds and weights, so that root motion carries and
// turns the body; and the turn toward the facing where no animation turns it.
#include <cmath>

#include "anim/BlendCombinators.h"
#include "anim/BlendStack.h"
#include "core/Log.h"
#include "core/math/Quat.h"
#include "player/CoLocomotionCharacter.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimWorld.h"

namespace {

constexpr float kTurnDegreesPerRadian = 57.29578f;
// Movement and stop clips move and turn the body through their root; the clips StartTurn adds take
// the rotation flag alone.
constexpr uint32_t kMovementRootMotion =
    BlendNode_Control::kRootRotation | BlendNode_Control::kRootTranslation;

// A NaN fails both comparisons and comes back unchanged, which is why BuildMotionPart tests its
// fraction with isfinite first.
float Bounded(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

bool FiniteVector(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

BlendNode_Control* LoopingClip(const AnimRef& anim, uint32_t rootFlags) {
  return new BlendNode_Control(anim, true, BlendNode_Control::RootMask(), rootFlags, false);
}

// The turn in degrees the animation makes over its whole length; 0 when it does
// not load.
float WholeTurn(const AnimRef& anim) {
  const AnimResource* resource = anim.IsNull() ? nullptr : anim.Get();
  if (!resource) return 0.f;
  // The sign is dropped, so left and right clips measure alike: 1.5708 radians a second over 0.5 s
  // is 45 degrees either way.
  return std::fabs(resource->m_turnRate) * kTurnDegreesPerRadian * resource->m_duration;
}

}  // namespace

// With a forward ground speed of 4 and a right one of 3, the right clips' root motion is scaled by
// 0.75. The negated test also turns away a zero or NaN forward speed before it can be the divisor.
float CoLocomotionCharacter::RootMotionScale(Directions direction) const {
  if (!m_groundSpeedOverridesOn || !(m_groundSpeeds[kDIRECTION_Forward] > 0.f)) return 1.f;
  return m_groundSpeeds[direction] / m_groundSpeeds[kDIRECTION_Forward];
}

// Leaves *motion null whenever it returns something other than a BlendNode_Motion. UpdateMovement
// reads a null m_forwardMotion as a character that is stopped and cannot want to move.
BlendNode* CoLocomotionCharacter::BuildMotionPart(const AnimRefList& positive,
                                                  const AnimRefList& negative,
                                                  bool eitherEmptyFallsBack, Directions positiveDir,
                                                  Directions negativeDir, Stance* stance,
                                                  BlendNode_Motion** motion) {
  *motion = nullptr;
  // The strafe part needs clips for both sides; the forward part makes do with one list and falls
  // back to the breath only when both are empty.
  const bool fallBack = eitherEmptyFallsBack ? (positive.IsEmpty() || negative.IsEmpty())
                                             : (positive.IsEmpty() && negative.IsEmpty());
  if (fallBack) return LoopingClip(stance->m_breatheAnim, kMovementRootMotion);
  auto* node = new BlendNode_Motion;
  if (!node) return nullptr;
  // A fraction of 1.4 becomes 1, and a NaN or infinity becomes 0.25. Every clip gets the same
  // start, so forward and backward clips begin in step.
  const float start =
      std::isfinite(m_movementStartFraction) ? Bounded(m_movementStartFraction, 0.f, 1.f) : 0.25f;
  const AnimRefList* lists[2] = {&positive, &negative};
  const Directions dirs[2] = {positiveDir, negativeDir};
  for (int backward = 0; backward < 2; ++backward) {
    // The forward list of the forward part plays at its own scale.
    const float scale =
        dirs[backward] == kDIRECTION_Forward ? 1.f : RootMotionScale(dirs[backward]);
    for (const AnimRef& anim : *lists[backward]) {
      if (!BlendNode_Control::IsPlayable(anim)) continue;
      BlendNode_Control* clip = LoopingClip(anim, kMovementRootMotion);
      if (!clip) continue;
      clip->SetTime(start);
      clip->m_translationScale = {scale, scale, scale};
      // A clip the node refuses still belongs to this method and has to be deleted here.
      if (!node->AddClip(clip, backward != 0)) delete clip;
    }
  }
  *motion = node;
  return node;
}

void CoLocomotionCharacter::BuildMovementNodes(Stance* stance, float blendTime) {
  BlendStack* stack = DrivingStack();
  // The forward, strafe and turn pointers point into the movement node's tree and own nothing, so
  // they are dropped together with it.
  if (m_movementNode) {
    TakeAway(stack, m_movementNode);
    m_movementNode = nullptr;
    m_forwardMotion = m_strafeMotion = nullptr;
    m_turnCrossFade = nullptr;
  }
  if (!stance || !stack) return;
  // Without movement clips and without a breath that loads, the forward part
  // would play nothing, finish and retire the whole movement node, taking the
  // component off its entity: such a stance has no movement node.
  if (stance->m_forwardAnims.IsEmpty() && stance->m_backwardAnims.IsEmpty() &&
      !BlendNode_Control::IsPlayable(stance->m_breatheAnim))
    return;
  BlendNode* forward =
      BuildMotionPart(stance->m_forwardAnims, stance->m_backwardAnims, false, kDIRECTION_Forward,
                      kDIRECTION_Backward, stance, &m_forwardMotion);
  BlendNode* second = nullptr;
  // A rider blends between a right and a left turn clip where others strafe. Element 0 of both
  // lists is read with no count test here, so m_hasTurnAnims must imply a clip in each.
  if (m_attachedToParent && m_hasTurnAnims) {
    m_turnCrossFade =
        new BlendNode_CrossFade(LoopingClip(stance->m_turnRightAnims[0], kMovementRootMotion),
                                LoopingClip(stance->m_turnLeftAnims[0], kMovementRootMotion));
    second = m_turnCrossFade;
  } else {
    second = BuildMotionPart(stance->m_strafeRightAnims, stance->m_strafeLeftAnims, true,
                             kDIRECTION_Right, kDIRECTION_Left, stance, &m_strafeMotion);
  }
  auto* movement = new BlendNode_CrossFade(forward, second);
  // Nothing owns the two parts until the cross fade holds them, so they are deleted one by one
  // here; further down, deleting the movement node is enough.
  if (!movement) {
    delete forward;
    delete second;
    m_forwardMotion = m_strafeMotion = nullptr;
    m_turnCrossFade = nullptr;
    return;
  }
  movement->SetBlend(0.5f);
  movement->m_deleteListener = this;
  // Over a breath, the movement node enters at weight 0 and waits for UpdateMovement to fade it to
  // 1 once the character moves. Without a breath it enters with the same -1 as the turn and stop
  // nodes.
  const float initial = stance->m_breatheAnim.IsNull() ? -1.f : 0.f;
  if (stack->AddNode(movement, kAP_Movement, blendTime, 0.1f, initial) < 0) {
    movement->m_deleteListener = nullptr;
    delete movement;
    m_forwardMotion = m_strafeMotion = nullptr;
    m_turnCrossFade = nullptr;
    return;
  }
  m_movementNode = movement;
  // A last speed of 0 keeps a character that has not moved since from earning a stop clip.
  m_lastForwardSpeed = 0.f;
}

// The root flags go first, so the clip no longer turns the body while it blends out and TurnBody
// can take over without turning it twice. m_turnAnimActive is left as it is, so it has to be read
// together with m_turnNode.
void CoLocomotionCharacter::EndTurnNode(BlendStack* stack) {
  if (!m_turnNode) return;
  m_turnNode->m_rootFlags = 0;
  m_turnNode->m_deleteListener = nullptr;
  if (stack) stack->RemoveNode(m_turnNode, m_turnBlendOutTime);
  m_turnNode = nullptr;
}

void CoLocomotionCharacter::LockPlantedFeet(bool locomoting) {
  if (m_footIKNode && m_lockPlantedFoot) m_footIKNode->SetLocomoting(locomoting);
}

// ComputeTurn changes the rotation in place, and the body is written only when it returns true.
// UpdateMovement does not call this while a turn clip is active, since both would turn the body.
void CoLocomotionCharacter::TurnBody(float dt) {
  CoPhysics* physics = Physics();
  if (!physics) return;
  quat rotation = physics->GetWorldRotation();
  float angle = 0.f;
  if (ComputeTurn(dt, rotation, angle)) physics->SetRotation(rotation);
}

void CoLocomotionCharacter::ReportBadFocus(vec3 direction) {
  if (m_reportedBadFocus) return;
  m_reportedBadFocus = true;
  const Entity* owner = GetOwner();
  LOG_WARN(kLogCh_Game, "%s: facing direction (%g, %g, %g) is not finite; no facing is used",
           owner ? owner->GetName().CStr() : "(no entity)", double(direction.x),
           double(direction.y), double(direction.z));
}

// Ends the running turn and tries to start one that fits the angle. Each early return leaves
// m_turnNode null, and UpdateMovement then turns the body by TurnBody in the same update, unless
// it is a rider.
void CoLocomotionCharacter::StartTurn(BlendStack* stack, float dt, float c, bool stationary,
                                      Directions dir) {
  EndTurnNode(stack);
  m_lastTurnDirection = dir;
  m_turnAnimActive = false;
  // c is the cosine between heading and wanted facing, so 0.5 means 60 degrees. Rounding can take
  // it just past 1, where acos would give a NaN.
  const float angle = std::acos(Bounded(c, -1.f, 1.f)) * kTurnDegreesPerRadian;
  const AnimRefList* candidates = nullptr;
  // A standing character plays a clip only from m_loopingTurnAngle up, and smaller angles are left
  // to TurnBody. A moving one has no such lower limit.
  if (stationary) {
    if (m_hasTurnAnims && angle >= m_loopingTurnAngle)
      candidates = dir == kDIRECTION_Left ? &m_currentStance->m_turnLeftAnims
                                          : &m_currentStance->m_turnRightAnims;
  } else if (m_hasMovingTurnAnims) {
    candidates = dir == kDIRECTION_Left ? &m_currentStance->m_movingTurnLeftAnims
                                        : &m_currentStance->m_movingTurnRightAnims;
  }
  if (!candidates) return;
  const AnimRef* chosen = nullptr;
  // A clip authored to turn exactly the angle measures a hair under it once its
  // key rotations are rounded: a hundredth of a degree is forgiven.
  for (const AnimRef& anim : *candidates)
    if (WholeTurn(anim) >= angle - 0.01f) {
      // The first clip that covers the angle wins, so the order of the list matters: for 60
      // degrees, clips of 45, 90 and 180 give the 90, but with the 180 listed first it would be
      // taken. If none is long enough, no clip plays.
      chosen = &anim;
      break;
    }
  if (!chosen || !BlendNode_Control::IsPlayable(*chosen)) return;
  auto* node = LoopingClip(*chosen, BlendNode_Control::kRootRotation);
  if (!node) return;
  const AnimResource* resource = chosen->Get();
  if (stationary) {
    // The turn should finish within this update if the limits allow it. For 90 degrees and a dt of
    // 1/30 that is 2700 degrees a second; a maximum of 360 cuts it to 360, and a clip that turns
    // at 90 plays at rate 4. A dt of 0 asks for the maximum.
    float wanted = dt > 0.f ? angle / dt : GetMaxAngularVelocity();
    if (GetMaxAngularVelocity() < wanted) wanted = GetMaxAngularVelocity();
    if (dt > 0.f && 180.f / dt < wanted) wanted = 180.f / dt;
    const float rate = std::fabs(resource->m_turnRate) * kTurnDegreesPerRadian;
    node->m_rate = rate > 0.f ? wanted / rate : 1.f;
  } else {
    // UpdateMovement measures the pause before the next moving turn from this time; standing turns
    // do not stamp it.
    m_lastMovingTurnTime = float(GetOwner()->GetWorld()->GetSimulationTime());
  }
  node->m_deleteListener = this;
  if (stack->AddNode(node, kAP_Turn, m_turnBlendInTime, m_turnBlendOutTime, -1.f) < 0) {
    node->m_deleteListener = nullptr;
    delete node;
    return;
  }
  m_turnNode = node;
  m_turnAnimActive = true;
  LockPlantedFeet(false);
}

// Returns whether the character counts as stopped, which is also the answer when body, owner or
// stack is missing.
bool CoLocomotionCharacter::UpdateMovement(float dt, BlendStack* stack) {
  CoPhysics* physics = Physics();
  Entity* owner = GetOwner();
  if (!physics || !owner || !stack) return true;
  SimWorld* world = owner->GetWorld();

  // 1. Source: a rider takes its mount's input and directions.
  CoLocomotionCharacter* source = this;
  quat rotation = physics->GetWorldRotation();
  if (m_attachedToParent && m_followsRootMovement) {
    CoTransform* root = physics;
    while (root->GetParent()) root = root->GetParent();
    // The heading comes from the top of the transform chain even when no locomotion character sits
    // there; input and facing then stay the rider's own.
    if (CoLocomotionCharacter* mount = GetLocomotionCharacter(root->GetOwner())) source = mount;
    rotation = root->GetWorldRotation();
  }
  vec3 F, R;
  quat::Rotate(F, {0.f, 0.f, 1.f}, rotation);
  quat::Rotate(R, {-1.f, 0.f, 0.f}, rotation);
  vec3 D = source->GetFocusDirection(kFocusChannel_Body);
  if (!FiniteVector(D)) {
    ReportBadFocus(D);
    D = vec3{0.f, 0.f, 0.f};
  }
  vec3 M = source->GetMoveInput();

  // 2-6.
  const float throttle = vec3::Length(M);
  // With M at unit length, f and s give direction alone, and throttle keeps the strength. A zero
  // input stays zero, so both are 0.
  if (throttle > 0.f) M = M * (1.f / throttle);
  const float c = vec3::Dot(D, F);
  const float f = vec3::Dot(F, M);
  const float s = vec3::Dot(R, M);
  const float V = source->GetMaxSpeed(throttle);
  const float v2 = vec3::LengthSq(physics->GetVelocity());
  // The limit is on the squared speed, so it stands for a speed of 0.01.
  const bool stopped = !m_forwardMotion || v2 < 0.0001f;
  const bool wantsToMove = m_forwardMotion && std::fabs(V) > 0.01f;
  const int32_t facingMode = source->FocusMode(kFocusChannel_Body);

  // 7.
  const bool turnInPlace =
      (m_turnNode && m_mustCompleteTurns) || (m_movingTurnLimitOn && c <= m_maxMovingTurnCos);

  // 8-9. Cues.
  const uint32_t tick = world ? world->GetTotalTicks() : 0;
  if (physics->GetType()->IsA(CoPhysicsCharacter::StaticType())) {
    const vec3 position = physics->GetWorldPosition();
    // The start cue needs 8 ticks without movement, so a brief halt does not repeat it: last
    // moving at tick 100, a start at 105 is silent and one at 110 plays. The counter goes up even
    // when no cue is named.
    if (!stopped && tick - m_lastMovingTick >= 8u) {
      ++m_startCueCount;
      if (!m_startingMovementSoundCue.name.IsEmpty())
        SoundManager::Instance().PlayCueAt(m_startingMovementSoundCue, position, true);
    } else if (turnInPlace) {
      ++m_hardTurnCueCount;
      if (!m_hardTurnSoundCue.name.IsEmpty())
        SoundManager::Instance().PlayCueAt(m_hardTurnSoundCue, position, true);
    }
  }
  // This has to follow the cue test, which would otherwise see a difference of 0 on each moving
  // tick.
  if (!stopped) m_lastMovingTick = tick;

  // 10. Moving.
  if (wantsToMove && !turnInPlace && (!stopped || c >= m_maxMovementCos)) {
    // A body already under way stays in this branch whatever its facing; a standing one must first
    // face within m_maxMovementCos, so 0.5 lets it start from 60 degrees or less.
    LockPlantedFeet(true);
    if (!m_attachedToParent) TurnBody(dt);
    float Vf = f < 0.f ? -V : V;
    float Vs = s < 0.f ? -V : V;
    // Slow speeds are raised to m_minSpeed with their sign kept: at a minimum of 0.5, -0.2 becomes
    // -0.5.
    if (std::fabs(Vf) < m_minSpeed) Vf = Vf < 0.f ? -m_minSpeed : m_minSpeed;
    if (std::fabs(Vs) < m_minSpeed) Vs = Vs < 0.f ? -m_minSpeed : m_minSpeed;
    if (m_movementNode) stack->FadeNode(m_movementNode, m_movementBlendInTime, 1.f);
    const bool plainFacing = facingMode == kFocus_Self;
    // A negative speed is passed on only when there are backward clips to play it; otherwise the
    // forward clips get its absolute value.
    m_lastForwardSpeed = (m_forwardMotion->Backward().Count() && !plainFacing) ? Vf : std::fabs(Vf);
    m_forwardMotion->SetSpeed(m_lastForwardSpeed);
    if (m_movementNode) {
      if (m_strafeMotion && !plainFacing) {
        m_strafeMotion->SetSpeed(Vs);
        const float af = std::fabs(f);
        // Straight ahead gives blend 0, pure strafing 1, and f = 0.7 gives 0.3. The cap keeps a
        // rounded |f| above 1 from making the blend negative.
        m_movementNode->SetBlend(1.f - (af < 1.f ? af : 1.f));
      } else {
        m_movementNode->SetBlend(0.f);
      }
    }
  } else {
    if (wantsToMove) {
      // 11. Turning in place, or facing too far away to start.
      if (m_movementNode) stack->FadeNode(m_movementNode, m_movementBlendOutTime, -1.f);
    } else if (m_movementNode) {
      // 12. Stopping.
      if (turnInPlace || !m_hasStopAnims || m_turnNode || m_stopNode || !m_forwardMotion ||
          stack->GetNodeWeight(m_movementNode) < 0.99999f) {
        stack->FadeNode(m_movementNode, m_movementBlendOutTime, -1.f);
      } else if (m_lastForwardSpeed <= m_minMovingStopSpeed * source->GetTopSpeed()) {
        // Below this share of top speed a plain fade is enough: 0.5 of a top speed of 4 means 2 or
        // less. A backward speed is negative and so ends here too.
        stack->FadeNode(m_movementNode, m_movementBlendOutTime, -1.f);
      } else {
        const float phase = m_forwardMotion->GetTime();
        const StanceFloatAnim* stop = nullptr;
        for (const StanceFloatAnim& entry : m_currentStance->m_stopAnims) {
          const float d = phase - entry.value;
          // An entry at 0.5 matches phases from just above 0.45 to just below 0.6. The last match
          // wins, and phases do not wrap, so 0.98 does not match an entry at 0.
          if (d > -0.05f && d < 0.1f) stop = &entry;
        }
        if (stop && BlendNode_Control::IsPlayable(stop->anim)) {
          auto* node = new BlendNode_Control(stop->anim, false, BlendNode_Control::RootMask(),
                                             kMovementRootMotion, false);
          if (node) {
            node->m_deleteListener = this;
            if (stack->AddNode(node, kAP_Turn, 0.1f, 0.1f, -1.f) >= 0) {
              m_stopNode = node;
            } else {
              node->m_deleteListener = nullptr;
              delete node;
            }
          }
          // The fade belongs to the found stop clip. With no entry near the phase, the movement
          // plays on and later updates look again. Once faded, its weight is below full, which
          // keeps a second stop from starting.
          stack->FadeNode(m_movementNode, m_movementBlendOutTime, -1.f);
        }
      }
    }

    // 13. Turning.
    if (!wantsToMove) LockPlantedFeet(false);
    // A facing straight behind gives a dot product of 0 and turns right.
    const Directions dir = vec3::Dot(R, D) >= 0.f ? kDIRECTION_Right : kDIRECTION_Left;
    // 0.99 is about 8 degrees, near enough to end even a turn that must be completed.
    if (m_turnAnimsDisabled || c >= 0.99f) {
      if (m_turnNode) {
        LockPlantedFeet(false);
        EndTurnNode(stack);
        m_lastTurnDirection = kDIRECTION_None;
      }
    } else if (m_turnAnimActive && m_turnNode && m_turnNode->GetTime() > 0.9f) {
      // Turn clips loop, so this one is ended before it can come round and turn the body again.
      EndTurnNode(stack);
    } else {
      const bool changed = dir != m_lastTurnDirection;
      const bool stationary =
          stopped || !m_hasMovingTurnAnims || v2 < m_minMovingTurnSpeed * m_minMovingTurnSpeed;
      const float now = world ? float(world->GetSimulationTime()) : 0.f;
      // A running turn is kept unless the side changes and turns may be cut short.
      // m_maxMovingTurnFrequency is used as a pause in seconds: after a moving turn at 10.0, a
      // value of 2 holds the next back until past 12.0.
      const bool keep = facingMode == kFocus_None ||
                        (m_turnNode && (!changed || m_mustCompleteTurns)) ||
                        (!stationary && now <= m_lastMovingTurnTime + m_maxMovingTurnFrequency);
      if (!keep && m_currentStance) StartTurn(stack, dt, c, stationary, dir);
    }
    if (!m_attachedToParent && !(m_turnNode && m_turnAnimActive)) TurnBody(dt);
  }

  // 14. A rider's movement keeps step with its mount's.
  if (m_attachedToParent && source != this) {
    if (m_movementNode && source->m_movementNode)
      m_movementNode->SetTime(source->m_movementNode->GetTime());
    if (m_forwardMotion && source->m_forwardMotion)
      m_forwardMotion->SetTime(source->m_forwardMotion->GetTime());
    if (m_strafeMotion && source->m_strafeMotion)
      m_strafeMotion->SetTime(source->m_strafeMotion->GetTime());
  }
  return stopped;
}
