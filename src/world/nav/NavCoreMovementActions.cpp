/*
 * Turns a goal point or a target entity into locomotion input, and brings an entity that has left
 * valid ground back onto it. A think measures the goal, stores direction, speed and goal distance
 * in the action's fields and requests a pass; RunMovementPasses later walks the child chain and
 * lets Steer combine those fields with avoidance advice and a ground probe. When thinks keep
 * finding the entity off valid ground, a GetBackOnPathAction child is added, which in turn moves
 * by MoveToPointAction children that ignore the graphs. The two avoidance hooks are shared by the
 * whole process.
 */
#include <cmath>

#include "nav/PathSystem.h"
#include "reflect/Attribute.h"
#include "world/CoLocomotion.h"
#include "world/CoPhysics.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/NavigationMessages.h"
#include "world/SimWorld.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/NavCoreActions.h"

#define NAVCORE_ACTION(Class, Parent)                                                        \
  RTTI_DEFINE_CLASS_EX(NavCore::Class, Parent, "NavCore::" #Class, "class NavCore::" #Class, \
                       kMem_Entity, &rtti_detail::Construct<NavCore::Class>)                 \
  RTTI_NO_ATTRIBUTES(NavCore::Class)

NAVCORE_ACTION(MovementAction, Action)
NAVCORE_ACTION(MoveToPointAction, NavCore::MovementAction)
NAVCORE_ACTION(MoveToEntityAction, NavCore::MovementAction)
NAVCORE_ACTION(GetBackOnPathAction, NavCore::MovementAction)

#undef NAVCORE_ACTION

namespace {

// Null until SetAvoidanceHooks runs: without a query a pass steers alone, and without a desire
// hook the think's wish is dropped.
NavCore::AvoidanceQuery g_avoidanceQuery = nullptr;
NavCore::AvoidanceDesire g_avoidanceDesire = nullptr;

// The length reported is horizontal, since y is cleared first. A vector of 0.00001 or shorter
// comes back flattened but not scaled, which avoids a division by zero, so callers can't count on
// a unit result.
vec3 FlatUnit(vec3 v, float* length) {
  v.y = 0.f;
  const float l = vec3::Length(v);
  if (length) *length = l;
  return l > 0.00001f ? v * (1.f / l) : v;
}

// Turns +z towards +x for a positive angle, rounding as the lockstep needs.
vec3 TurnAboutY(vec3 v, float degrees) {
  // Degrees to radians. With 45 degrees, (0, 0, 1) becomes about (0.707, 0, 0.707).
  const float r = float(degrees * 0.017453292f);
  const float s = float(std::sin(r)), c = float(std::cos(r));
  return vec3{c * v.x + s * v.z, v.y, c * v.z - s * v.x};
}

}  // namespace

namespace NavCore {

void SetAvoidanceHooks(AvoidanceQuery query, AvoidanceDesire desire) {
  g_avoidanceQuery = query;
  g_avoidanceDesire = desire;
}

bool QueryAvoidance(Entity* entity, AvoidanceAdvice* advice) {
  return g_avoidanceQuery && entity && g_avoidanceQuery(entity, advice);
}

void TellAvoidance(Entity* entity, vec3 goal, Entity* ignore, vec3 direction, float speed,
                   bool following) {
  if (g_avoidanceDesire && entity)
    g_avoidanceDesire(entity, goal, ignore, direction, speed, following);
}

// ------------------------------------------------------------ MovementAction

CoNavigation* MovementAction::Nav() const { return static_cast<CoNavigation*>(GetComponent()); }

void MovementAction::ReleaseFocus() {
  // -1 means no slot is held, so a second call does nothing.
  if (m_focusSlot == -1) return;
  CoNavigation* nav = Nav();
  if (CoLocomotion* loco = nav ? nav->GetLocomotion() : nullptr) loco->ReleaseFocus(m_focusSlot);
  m_focusSlot = -1;
}

vec3 MovementAction::Position() const {
  CoNavigation* nav = Nav();
  return nav ? nav->GetPosition() : vec3{0.f, 0.f, 0.f};
}

vec3 MovementAction::Forward() const {
  Entity* entity = GetEntity();
  auto* transform =
      entity ? static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform)) : nullptr;
  // Without a transform the entity counts as facing +z, so speed calculations still get a usable
  // direction.
  if (!transform) return vec3{0.f, 0.f, 1.f};
  vec3 forward;
  quat::Rotate(forward, vec3{0.f, 0.f, 1.f}, transform->GetWorldRotation());
  return FlatUnit(forward, nullptr);
}

void MovementAction::RequestMovementPass() {
  m_passRequested = true;
  if (CoNavigation* nav = Nav()) nav->m_passNeeded = true;
}

// The walk ends at the first link that is not a movement action in progress, so a request further
// down stays set. A parent runs before its child; where both drive the locomotion, the child's
// values are written last.
void MovementAction::RunMovementPasses(Action* action, float dt) {
  for (Action* a = action; a; a = a->GetFirstChild()) {
    auto* movement = ActionAs<MovementAction>(a);
    if (!movement || a->GetStatus() != ActionStatus::InProgress) return;
    if (movement->m_passRequested) {
      movement->ApplyMovement(dt);
      movement->m_passRequested = false;
    }
  }
}

// A single think on valid ground sets the count back to zero. While it stands between 1 and 14 the
// action keeps moving, and Steer skips its ground probe because the count is above zero.
bool MovementAction::CountOffGround(int32_t& count, bool ignoreGraphs, vec3 destination) {
  CoNavigation* nav = Nav();
  if (ignoreGraphs || !nav || nav->IsPositionValid()) {
    count = 0;
    return false;
  }
  if (++count <= 14) return false;
  AddChild(new (kMem_Entity) GetBackOnPathAction(destination));
  return true;
}

void MovementAction::Steer(bool entityAction, bool targetMoving, bool ignoreGraphs,
                           int32_t offGround) {
  CoNavigation* nav = Nav();
  CoLocomotion* loco = nav ? nav->GetLocomotion() : nullptr;
  if (!loco) return;
  AvoidanceAdvice advice;
  if (QueryAvoidance(GetEntity(), &advice)) {
    // Waiting for a friend holds the entity only while the wait count is below 90; from 90 on the
    // code goes on to the other checks.
    if (advice.waitingForFriend && advice.friendWaitCount < 90) {
      if (!advice.friendAdjacent) loco->FocusOnPoint(m_focusSlot, 2, true, m_direction);
      loco->SetMoveInput(vec3{0.f, 0.f, 0.f});
      return;
    }
    if (advice.blocked || advice.goalNotFree) {
      if (entityAction) {
        loco->SetMoveInput(vec3{0.f, 0.f, 0.f});
      } else {
        // A point action keeps its direction and is given zero speed, whereas an entity action
        // only has its input cleared.
        m_speed = 0.f;
        loco->SetMoveVelocity(m_direction, 0.f);
      }
      return;
    }
    // Scaling back to unit length lets the steering bend the direction without changing the speed.
    m_direction = FlatUnit(m_direction + advice.steering, nullptr);
  }
  if (!ignoreGraphs && offGround <= 0) {
    const vec3 position = Position();
    vec3 blocking = position;
    if (!nav->ProbeAhead(m_direction, m_speed, &blocking)) {
      const float d = vec3::Dot(m_direction, blocking - position);
      // Being blocked matters only if the goal lies beyond the obstacle. Blocked 2 units ahead, a
      // goal at 3 stops the entity (3 >= 2.25), while a goal at 2.1 does not and the move goes on.
      if (m_goalDistance >= d + 0.25f) {
        loco->SetMoveInput(vec3{0.f, 0.f, 0.f});
        // With a moving target the action stays alive, since the next think aims afresh; otherwise
        // the blocked way is final.
        if (!(entityAction && targetMoving)) Fail();
        return;
      }
    }
  }
  loco->SetMoveVelocity(m_direction, m_speed);
}

// --------------------------------------------------------- MoveToPointAction

void MoveToPointAction::OnActivated() {
  if (m_failIfPassed) m_startOffset = m_goal - Position();
}

ActionStatus MoveToPointAction::OnThink(float) {
  ReleaseFocus();
  CoNavigation* nav = Nav();
  if (!nav) return ActionStatus::Failed;
  const vec3 position = Position();
  float distance = 0.f;
  const vec3 direction = FlatUnit(m_goal - position, &distance);
  m_goalDistance = distance;
  m_direction = direction;
  const float r =
      m_defaultArrival ? 0.75f * nav->m_defaultDistanceTolerance : nav->m_arrivalDistance;
  // Arrival is tested before the passed-goal check, so an entity that overshoots but stays within
  // the radius still succeeds.
  if (distance <= r) return ActionStatus::Succeeded;
  // A negative dot product means the goal now lies behind, as seen from the start. Starting 10
  // short on z, the offset is (0, 0, 10); one unit past the goal the direction is (0, 0, -1) and
  // the product is -10.
  if (m_failIfPassed && vec3::Dot(direction, m_startOffset) < 0.f) return ActionStatus::Failed;
  // Braking distance runs to the edge of the arrival circle: 5 units away with a radius of 1
  // leaves 4. An action that should not stop passes kNoEnd instead.
  const float remaining =
      m_stopAtGoal ? (distance - r > 0.f ? distance - r : 0.f) : CoNavigation::kNoEnd;
  m_speed = nav->GetDesiredSpeed(direction, Forward(), remaining, 0.f);
  if (CountOffGround(m_offGroundCount, m_ignoreGraphs, m_goal)) return ActionStatus::InProgress;
  TellAvoidance(GetEntity(), m_goal, nullptr, direction, m_speed, false);
  RequestMovementPass();
  return ActionStatus::InProgress;
}

bool MoveToPointAction::OnChildFailed(Action* child) {
  return ActionAs<GetBackOnPathAction>(child) != nullptr;
}

void MoveToPointAction::ApplyMovement(float) {
  Steer(false, false, m_ignoreGraphs, m_offGroundCount);
}

// -------------------------------------------------------- MoveToEntityAction

ActionStatus MoveToEntityAction::OnThink(float) {
  Entity* target = m_target.Get();
  CoNavigation* nav = Nav();
  if (!target || !nav) return ActionStatus::Failed;
  ReleaseFocus();
  const vec3 position = Position();
  const vec3 goal = CoNavigation::TransformOffset(target, m_offset, m_offsetInTargetFrame);
  float distance = 0.f;
  FlatUnit(goal - position, &distance);
  m_goalDistance = distance;
  m_targetMoving = CoNavigation::IsEntityMoving(target);
  const float r = m_following ? 0.95f * nav->m_followDistance : nav->m_arrivalDistance;
  // While following, reaching a target that still moves is not an end: the action keeps pace until
  // the target stands.
  if (r >= distance && (!m_targetMoving || !m_following)) return ActionStatus::Succeeded;
  if (CountOffGround(m_offGroundCount, m_ignoreGraphs, goal)) return ActionStatus::InProgress;

  const auto* physics = static_cast<const CoPhysics*>(target->GetKnownComponent(kKC_Physics));
  const vec3 velocity = physics ? physics->GetVelocity() : vec3{0.f, 0.f, 0.f};
  const vec3 forward = Forward();
  vec3 aim = goal;
  if (m_following && physics) {
    // Aims half a second ahead of the target: at 4 units a second the point lies 2 units on. It is
    // taken only if it is further along the entity's own facing and, unless graphs are ignored, on
    // clear ground.
    const vec3 lead = goal + velocity * 0.5f;
    if (vec3::Dot(forward, lead - position) > vec3::Dot(forward, goal - position) &&
        (m_ignoreGraphs || PathSystem::Get().IsClearAt(lead, nav->GetMovementWidth() + 2.0f)))
      aim = lead;
  }
  float aimDistance = 0.f;
  m_direction = FlatUnit(aim - position, &aimDistance);
  const float nearest = r < 0.5f ? r : 0.5f;
  // So close to the aim point its direction says little, so the target's own heading is used. If
  // the target is slower than 1 unit a second, the entity stands still and no pass is requested.
  if (aimDistance < nearest) {
    float speed = 0.f;
    m_direction = FlatUnit(velocity, &speed);
    if (speed < 1.0f) {
      m_speed = 0.f;
      if (CoLocomotion* loco = nav->GetLocomotion()) loco->SetMoveInput(vec3{0.f, 0.f, 0.f});
      return ActionStatus::InProgress;
    }
  }
  const float remaining =
      m_stopAtGoal ? (distance - r > 0.f ? distance - r : 0.f) : CoNavigation::kNoEnd;
  const float along = vec3::Dot(m_direction, velocity);
  // Only the target's speed away from the entity counts: fleeing at 4 passes 4, approaching passes
  // 0.
  m_speed = nav->GetDesiredSpeed(m_direction, forward, remaining, along > 0.f ? along : 0.f);
  TellAvoidance(GetEntity(), goal, target, m_direction, m_speed, m_targetMoving);
  RequestMovementPass();
  return ActionStatus::InProgress;
}

bool MoveToEntityAction::OnChildFailed(Action* child) {
  return ActionAs<GetBackOnPathAction>(child) != nullptr;
}

void MoveToEntityAction::ApplyMovement(float) {
  Steer(true, m_targetMoving, m_ignoreGraphs, m_offGroundCount);
}

// ------------------------------------------------------- GetBackOnPathAction

vec3 GetBackOnPathAction::ClearPointToward(vec3 p, float nearest, float farthest, float height,
                                           float cone, bool retry) const {
  const vec3 position = Position();
  float length = 0.f;
  vec3 facing = FlatUnit(p - position, &length);
  if (!(length > 0.00001f)) facing = vec3{0.f, 0.f, 1.f};
  const PathSystem& system = PathSystem::Get();
  // The search runs first with the full clearance radius and, if retry is set, once more with 2
  // units less. Callers can't tell from the result whether p was found clear or is merely the
  // fallback.
  vec3 out = p;
  if (system.FindClearPointNear(facing, position, &out, m_clearanceRadius, nearest, farthest, 15.f,
                                height, cone))
    return out;
  if (retry && system.FindClearPointNear(facing, position, &out, m_clearanceRadius - 2.0f, nearest,
                                         farthest, 15.f, height, cone))
    return out;
  return p;
}

void GetBackOnPathAction::OnActivated() {
  CoNavigation* nav = Nav();
  if (!nav) return;
  // Must be set before ClearPointToward, which searches with it; OnTick also uses it to decide
  // that the entity is back.
  m_clearanceRadius = nav->m_defaultDistanceTolerance + nav->GetMovementWidth() + 2.0f;
  m_destination = ClearPointToward(m_destination, 0.f, 8.f, 0.5f, 180.f, true);
  const vec3 position = Position();
  float length = 0.f;
  vec3 d = FlatUnit(m_destination - position, &length);
  if (!(length > 0.00001f)) d = vec3{0.f, 0.f, 1.f};
  // Horizontal and square to d: for d = (0, 0, 1) it is (-1, 0, 0).
  const vec3 m = FlatUnit(vec3{-d.z, 0.f, d.x}, nullptr);
  m_escapeDirections.Clear();
  const vec3 directions[6] = {d, m, m * -1.f, d * -1.f, m, m * -1.f};
  for (const vec3& e : directions) m_escapeDirections.Add(e);
  m_directionIndex = 0;
  ClearChildren();
  // This first move heads for the destination itself, and the index is already 0, so
  // NextEscapeDirection begins with entry 1, a sideways one. The child ignores graphs; otherwise
  // it would count itself off ground and add a get-back child of its own.
  AddChild(new (kMem_Entity) MoveToPointAction(true, m_destination, false, true, true));
  SimWorld* world = nav->GetWorld();
  m_giveUpTime = (world ? world->GetSimulationTime() : 0.0) + double(kGiveUpSeconds);
  m_unseenTime = 0.f;
  m_progressTimer = 0.f;
  m_lastPosition = position;
}

ActionStatus GetBackOnPathAction::OnTick(float dt) {
  CoNavigation* nav = Nav();
  if (!nav) return ActionStatus::Failed;
  const vec3 position = Position();
  // Clear ground ends the action wherever it is reached, even far from the chosen destination.
  if (PathSystem::Get().IsClearAt(position, m_clearanceRadius)) return ActionStatus::Succeeded;
  SimWorld* world = nav->GetWorld();
  // With teleporting allowed the give-up time is not consulted: the action goes on until it is
  // clear, arrives or has been out of sight of the cameras long enough. Without it, the time limit
  // ends the action.
  if (nav->m_allowTeleportBackToPath) {
    const CoPhysics* physics = nav->GetPhysics();
    float lift = 0.f, radius = 0.5f;
    if (physics) {
      const Box3& box = physics->GetBounds();
      lift = 0.5f * (box.min.y + box.max.y);
      radius = physics->GetBoundingRadius();
    }
    m_unseenTime += dt;
    const vec3 centre = position + vec3{0.f, lift, 0.f};
    // Being seen restarts the count, so the unseen seconds must be consecutive.
    if (CoNavigation::AnyCameraSees(world, centre, radius)) m_unseenTime = 0.f;
    if (m_unseenTime > kUnseenSeconds) {
      m_destination = ClearPointToward(m_destination, 0.f, 10.f, 0.5f, 180.f, true);
      if (!CoNavigation::AnyCameraSees(world, centre, radius)) {
        Entity* entity = GetEntity();
        if (auto* transform =
                entity ? static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform))
                       : nullptr)
          transform->SetWorldPosition(m_destination);
        return ActionStatus::Succeeded;
      }
    }
  } else if ((world ? world->GetSimulationTime() : 0.0) >= m_giveUpTime) {
    if (Entity* entity = GetEntity()) {
      Message* stuck = new (kMem_Entity) StuckEntityMessage;
      Message::Deliver(stuck, *entity);
    }
    return ActionStatus::Failed;
  }
  m_progressTimer += dt;
  if (m_progressTimer <= 1.0f) return ActionStatus::InProgress;
  m_progressTimer = 0.f;
  // 0.5625 is 0.75 squared: less than 0.75 units of movement since the last check, a little over a
  // second ago, counts as stuck.
  if (vec3::LengthSq(position - m_lastPosition) < 0.5625f) NextEscapeDirection();
  m_lastPosition = position;
  return ActionStatus::InProgress;
}

// Arrival of the move ends the action at once, without waiting for the clearance test in OnTick.
void GetBackOnPathAction::OnChildSucceeded(Action*) { Succeed(); }

void GetBackOnPathAction::NextEscapeDirection() {
  if (m_escapeDirections.IsEmpty()) return;
  if (++m_directionIndex >= int32_t(m_escapeDirections.Count())) {
    m_directionIndex = 0;
    for (vec3& e : m_escapeDirections) e = TurnAboutY(e, 45.f);
    // Successive wraps give cones of 35, 25, 15 and then 10 degrees.
    m_coneAngle = m_coneAngle - 10.f < 10.f ? 10.f : m_coneAngle - 10.f;
  }
  // The distance of 5 serves to give a direction and a fallback point; the search itself looks
  // between 5 and 10 units away.
  const vec3 probe = Position() + m_escapeDirections[uint32_t(m_directionIndex)] * 5.f;
  m_destination = ClearPointToward(probe, 5.f, 10.f, 2.0f, m_coneAngle, false);
  ClearChildren();
  AddChild(new (kMem_Entity) MoveToPointAction(true, m_destination, false, true, true));
}

}  // namespace NavCore
