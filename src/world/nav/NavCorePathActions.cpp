/*
 * Plans routes over the high-level graph and walks them. The two planning actions send a request
 * to the path system, wrap the answer in a ReferencePath they own and add a FollowPathAction that
 * borrows it; that child steers for a point some way ahead on the curve. The entity planner also
 * weighs a straight move against a path at intervals, as its target may move. Since the follower
 * holds a bare pointer, its planner clears the children before it replaces a path, and cancels an
 * open request before sending another.
 */
#include <cmath>

#include "nav/HighLevelGraph.h"
#include "nav/PathSystem.h"
#include "physics/PathObstruction.h"
#include "reflect/Attribute.h"
#include "world/CoLocomotion.h"
#include "world/CoPhysics.h"
#include "world/Entity.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/MovementPath.h"
#include "world/nav/NavCoreActions.h"

#define NAVCORE_PATH_ACTION(Class)                                                  \
  RTTI_DEFINE_CLASS_EX(NavCore::Class, NavCore::MovementAction, "NavCore::" #Class, \
                       "class NavCore::" #Class, kMem_Entity,                       \
                       &rtti_detail::Construct<NavCore::Class>)                     \
  RTTI_NO_ATTRIBUTES(NavCore::Class)

NAVCORE_PATH_ACTION(FollowPathAction)
NAVCORE_PATH_ACTION(PathToPointAction)
NAVCORE_PATH_ACTION(PathToEntityAction)

#undef NAVCORE_PATH_ACTION

namespace {

float PathFlatDistance(vec3 a, vec3 b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

vec3 PathFlatUnit(vec3 v, float* length) {
  v.y = 0.f;
  const float l = vec3::Length(v);
  if (length) *length = l;
  return l > 0.00001f ? v * (1.f / l) : v;
}

float HorizontalSpeedOf(Entity* entity) {
  const auto* physics =
      entity ? static_cast<const CoPhysics*>(entity->GetKnownComponent(kKC_Physics)) : nullptr;
  if (!physics) return 0.f;
  const vec3 v = physics->GetVelocity();
  return std::sqrt(v.x * v.x + v.z * v.z);
}

// The speed the entity moves at: its body's, or what its locomotion drives
// when the body reports none (bodies placed by their locomotion).
float CurrentSpeedOf(CoNavigation* nav) {
  const float body = HorizontalSpeedOf(nav->GetOwner());
  if (body > 0.f) return body;
  CoLocomotion* loco = nav->GetLocomotion();
  // Input length acts as a fraction of top speed: 0.5 with a maximum of 6 gives 3.
  return loco ? vec3::Length(loco->GetMoveInput()) * loco->GetMaxSpeed(1.0f) : 0.f;
}

void StopInput(CoNavigation* nav) {
  if (CoLocomotion* loco = nav ? nav->GetLocomotion() : nullptr)
    loco->SetMoveInput(vec3{0.f, 0.f, 0.f});
}

}  // namespace

namespace NavCore {

// ---------------------------------------------------------- FollowPathAction

FollowPathAction::FollowPathAction(Entity* leader, bool stopAtGoal, MovementPath* path,
                                   bool leaderFlag)
    : MovementAction(stopAtGoal), m_path(path), m_leaderFlag(leaderFlag), m_leader(leader) {}

// At speed 6 with a wall 5 away the result is 2.4; with the wall at 1 the floor of 2 applies and
// gives 2. Standing still gives 0.
float FollowPathAction::LookAheadLength(float speed, float wallDistance) {
  const float wall = wallDistance > 2.0f ? wallDistance : 2.0f;
  const float near = 0.4f * speed;
  const float length = near < wall ? near : wall;
  return length > 30.0f ? 30.0f : length;
}

void FollowPathAction::OnActivated() {
  CoNavigation* nav = Nav();
  if (!nav) return;
  // OnThink fails as soon as the navigation's path is no longer this one, so it has to be set
  // before the first think.
  nav->SetPath(m_path);
  m_lookAheadLength = LookAheadLength(CurrentSpeedOf(nav), nav->GetWallDistance());
}

void FollowPathAction::OnDeactivated() {
  ReleaseFocus();
  CoNavigation* nav = Nav();
  // Clears the navigation's path only if it is still this action's; one set by another action in
  // the meantime is left alone.
  if (nav && nav->GetPath() == m_path) nav->SetPath(nullptr);
}

ActionStatus FollowPathAction::OnThink(float) {
  ReleaseFocus();
  CoNavigation* nav = Nav();
  if (!nav || !m_path || nav->GetPath() != m_path || !m_path->GetLastNode())
    return ActionStatus::Failed;
  const vec3 position = Position();
  const float end = m_path->GetEndDistance();
  vec3 goal = m_path->GetLastNode()->position;
  // A negative end distance means there is no end on the curve to use, so the last node's position
  // stays the goal.
  if (end >= 0.f) m_path->GetPointAtDistance(end, &goal);
  const float goalDistance = PathFlatDistance(goal, position);
  m_goalDistance = goalDistance;
  if (goalDistance <= nav->m_arrivalDistance) {
    // At the end of a path that is not yet complete the entity stands and waits for more of it
    // instead of succeeding.
    if (m_path->IsComplete()) return ActionStatus::Succeeded;
    StopInput(nav);
    return ActionStatus::InProgress;
  }
  m_progress = m_path->GetCurrentDistance();
  float lookAhead = m_progress + 1.5f + m_lookAheadLength;
  // The look-ahead point never slides back along the path. With progress 8 and length 2 it would
  // be 11.5, but if it was at 12 before it stays at 12.
  if (lookAhead < m_lookAheadDistance) lookAhead = m_lookAheadDistance;
  if (end >= 0.f && lookAhead > end) lookAhead = end;
  vec3 p1, p2;
  if (!m_path->GetPointAtDistance(m_progress, &p1) || !m_path->GetPointAtDistance(lookAhead, &p2)) {
    StopInput(nav);
    return ActionStatus::InProgress;
  }
  float length = 0.f;
  vec3 direction = PathFlatUnit(p2 - position, &length);
  // A point closer than half a unit gives an unsteady direction, so it is pushed one unit on,
  // though not past the end.
  if (length < 0.5f) {
    lookAhead += 1.0f;
    if (end >= 0.f && lookAhead > end) lookAhead = end;
    vec3 further;
    if (m_path->GetPointAtDistance(lookAhead, &further)) {
      p2 = further;
      direction = PathFlatUnit(p2 - position, &length);
    }
  }
  m_direction = direction;
  m_lookAheadDistance = lookAhead;
  Entity* leader = m_leader.Get();
  // Behind a moving leader the end of the path is not a place to stop, so braking is switched off
  // for this think.
  const bool leaderMoving = m_leaderFlag && leader && CoNavigation::IsEntityMoving(leader);
  const float remaining =
      m_stopAtGoal && !leaderMoving
          ? (goalDistance - nav->m_arrivalDistance > 0.f ? goalDistance - nav->m_arrivalDistance
                                                         : 0.f)
          : CoNavigation::kNoEnd;
  m_speed = nav->GetDesiredSpeed(direction, Forward(), remaining, 0.f);
  const float wall = nav->GetWallDistance();
  // Used by the next think, as this one's look-ahead point is already chosen.
  m_lookAheadLength = LookAheadLength(CurrentSpeedOf(nav), wall);
  float clearance = wall - nav->GetMovementWidth();
  // The allowed drift from the curve grows with the room beside it. A wall at 2 and a width of 0.8
  // allow 1.2 units; the result is held between 0.5 and 3.
  clearance = clearance < 0.5f ? 0.5f : (clearance > 3.0f ? 3.0f : clearance);
  const float dx = position.x - p1.x, dz = position.z - p1.z;
  m_offPath = dx * dx + dz * dz > clearance * clearance;
  TellAvoidance(GetEntity(), goal, leader, direction, m_speed, m_leaderFlag);
  RequestMovementPass();
  return ActionStatus::InProgress;
}

void FollowPathAction::ApplyMovement(float) {
  CoNavigation* nav = Nav();
  CoLocomotion* loco = nav ? nav->GetLocomotion() : nullptr;
  if (!loco) return;
  AvoidanceAdvice advice;
  if (QueryAvoidance(GetEntity(), &advice)) {
    // Both waits run out at a count of 90, after which the follower tries to move again despite
    // the advice.
    if ((advice.waitingForFriend && advice.friendWaitCount < 90) ||
        (advice.blocked && advice.blockedCount < 90)) {
      if (!advice.friendAdjacent) loco->FocusOnPoint(m_focusSlot, 2, true, m_direction);
      loco->SetMoveInput(vec3{0.f, 0.f, 0.f});
      return;
    }
    // No usable steering means standing still: with the off-path flag cleared the probe is
    // skipped, and the last line sends zero speed.
    if (!advice.hasSteering) {
      m_offPath = false;
      m_speed = 0.f;
    } else {
      m_direction = PathFlatUnit(m_direction + advice.steering, nullptr);
      const float steer =
          std::sqrt(advice.steering.x * advice.steering.x + advice.steering.z * advice.steering.z);
      // Stronger steering looks further ahead: a length of 0.5 asks for at least 4 units. The next
      // think uses this value before working out a new one.
      if (8.0f * steer > m_lookAheadLength) m_lookAheadLength = 8.0f * steer;
    }
  }
  if (m_offPath) {
    const vec3 position = Position();
    vec3 blocking = position;
    // Only a walker off the curve is probed. TurnBackToCurve runs only when the look-ahead
    // direction is blocked, and if it succeeds it has already replaced m_direction.
    if (!nav->ProbeAhead(m_direction, m_speed, &blocking) && !TurnBackToCurve(nav, position)) {
      loco->SetMoveInput(vec3{0.f, 0.f, 0.f});
      const PathNode* resolved = m_path ? m_path->GetResolvedNode() : nullptr;
      // The resolved part of the path ends behind the walker, so this stands still without failing
      // and leaves a later think to try again.
      if (resolved && resolved->distance < m_progress) return;
      // If the goal lies before the obstacle, the code falls through and the velocity below
      // replaces the zero input.
      if (m_goalDistance > vec3::Dot(m_direction, blocking - position) + 0.25f) {
        Fail();
        return;
      }
    }
  }
  loco->SetMoveVelocity(m_direction, m_speed);
}

// Heading for the look-ahead point can cut a corner into a wall while the way
// back to the curve is open: the walker then makes for the curve's point at its
// progress and takes the look-ahead again once it is on the path.
bool FollowPathAction::TurnBackToCurve(CoNavigation* nav, vec3 position) {
  vec3 onPath = position;
  if (!m_path || !m_path->GetPointAtDistance(m_progress, &onPath)) return false;
  // Changes m_direction only on success, so after a failed attempt the caller still measures along
  // the original direction.
  const auto tryToward = [&](vec3 point) {
    float back = 0.f;
    const vec3 direction = PathFlatUnit(point - position, &back);
    vec3 blocking = position;
    if (!(back > 0.001f) || !nav->ProbeAhead(direction, m_speed, &blocking)) return false;
    m_direction = direction;
    return true;
  };
  if (tryToward(onPath)) return true;
  // Where the curve itself swings wide of a narrow way, its next node still
  // stands on the ground the graph gave. From a place too near an edge every
  // probe is refused: the walker steps back toward that node unprobed.
  const PathNode* current = m_path->GetCurrentNode();
  if (!current || !current->next) return false;
  if (tryToward(current->next->position)) return true;
  // On valid ground the refused probes are believed and the turn is given up; the unprobed step is
  // for a walker standing off it.
  if (nav->IsPositionValid()) return false;
  float back = 0.f;
  const vec3 direction = PathFlatUnit(current->next->position - position, &back);
  if (!(back > 0.001f)) return false;
  m_direction = direction;
  return true;
}

// --------------------------------------------------------- PathToPointAction

PathToPointAction::~PathToPointAction() {
  delete m_path;
  m_path = nullptr;
}

void PathToPointAction::Request() {
  CoNavigation* nav = Nav();
  PathSystem& system = PathSystem::Get();
  // Cancelling first leaves at most one request open for this listener, so an old answer can't be
  // taken for the new one.
  system.CancelRequests(this);
  HLGCostModifier* modifier = nav->CreateCostModifier();
  const int32_t id = system.RequestHighLevelPath(this, Position(), m_goal, modifier);
  m_requestPending = id >= 0;
  // A refused request leaves the modifier with the caller, who must delete it; an accepted one
  // keeps it.
  if (id < 0) delete modifier;
}

void PathToPointAction::GetBack() {
  PathSystem::Get().CancelRequests(this);
  // Children go before the path, because a follow child still points to it and compares it with
  // the navigation's path when it is deactivated. Callers have already checked that there is a
  // navigation.
  ClearChildren();
  delete m_path;
  m_path = nullptr;
  m_requestPending = false;
  AddChild(new (kMem_Entity) GetBackOnPathAction(Nav()->m_goal));
}

void PathToPointAction::OnActivated() {
  CoNavigation* nav = Nav();
  if (!nav) {
    Fail();
    return;
  }
  if (!nav->IsPositionValid()) {
    GetBack();
    return;
  }
  Request();
  // A request the path system refuses (no level, a full queue) is a failed plan.
  if (!m_requestPending) {
    Fail();
    return;
  }
  // An entity that was not idle heads straight for the goal while the search runs, instead of
  // halting. The path's arrival clears this child.
  if (!nav->m_idleSinceLastPass)
    AddChild(new (kMem_Entity) MoveToPointAction(m_stopAtGoal, m_goal, false, false, false));
}

ActionStatus PathToPointAction::OnThink(float) {
  CoNavigation* nav = Nav();
  if (!nav) return ActionStatus::Failed;
  if (m_requestPending) {
    StopInput(nav);
    return ActionStatus::InProgress;
  }
  if (nav->m_ignorePathfinding || nav->IsPositionValid()) {
    m_offGroundCount = 0;
  } else if (++m_offGroundCount >= 15 || !GetFirstLiveChild()) {
    GetBack();
    return ActionStatus::InProgress;
  }
  // Reached with no request open, for instance after a get-back child has finished: the plan is
  // made anew from the current position.
  Request();
  return m_requestPending ? ActionStatus::InProgress : ActionStatus::Failed;
}

void PathToPointAction::OnDeactivated() {
  ReleaseFocus();
  PathSystem::Get().CancelRequests(this);
  delete m_path;
  m_path = nullptr;
  m_requestPending = false;
}

bool PathToPointAction::OnChildFailed(Action* child) {
  // A failed straight move is not held against the plan, since it only fills the time until the
  // path arrives.
  return ActionAs<MoveToPointAction>(child) == nullptr;
}

void PathToPointAction::OnChildSucceeded(Action* child) {
  // Only walking the path to its end completes the plan. Success of the straight move or of
  // getting back leaves the action running.
  if (ActionAs<FollowPathAction>(child)) Succeed();
}

void PathToPointAction::OnHighLevelPathResult(const PathResult& result) {
  m_requestPending = false;
  if (!result.success || !result.highLevelPath) {
    // The listener owns the path in the result, so it must be freed even when the search failed.
    delete result.highLevelPath;
    Fail();
    return;
  }
  ClearChildren();
  delete m_path;
  m_path = new (kMem_TitleMisc) ReferencePath(Nav(), result.id, result.highLevelPath);
  AddChild(new (kMem_Entity) FollowPathAction(nullptr, m_stopAtGoal, m_path, false));
}

// -------------------------------------------------------- PathToEntityAction

PathToEntityAction::~PathToEntityAction() {
  delete m_path;
  m_path = nullptr;
}

// A target at 15 units a second has a weight of 0.5 and a range of 18; from 25 on it is 24. The
// wider range for a move already direct keeps the choice from flipping back and forth around 12.
float PathToEntityAction::DirectRange(bool hasDirect, float targetSpeed) {
  if (hasDirect) return 24.0f;
  if (!(targetSpeed > 5.0f)) return 12.0f;
  float w = (targetSpeed - 5.0f) / 20.0f;
  w = w < 0.f ? 0.f : (w > 1.f ? 1.f : w);
  return (1.f - w) * 12.0f + w * 24.0f;
}

float PathToEntityAction::ArrivalRadius() const {
  CoNavigation* nav = Nav();
  return m_following ? 0.95f * nav->m_followDistance : nav->m_arrivalDistance;
}

void PathToEntityAction::Request() {
  CoNavigation* nav = Nav();
  PathSystem& system = PathSystem::Get();
  system.CancelRequests(this);
  vec3 start = Position();
  // Replanning starts from the point reached on the old curve, so the new path joins the one the
  // follow child is still walking.
  if (m_path) m_path->GetPointAtDistance(m_path->GetCurrentDistance(), &start);
  HLGCostModifier* modifier = nav->CreateCostModifier();
  const int32_t id = system.RequestHighLevelPath(this, start, nav->m_goal, modifier);
  m_requestPending = id >= 0;
  if (id < 0) delete modifier;
  // Noted even if the request was refused, so later drift of the goal is measured from the latest
  // attempt.
  m_goalAtRequest = m_requestEnd = nav->m_goal;
}

void PathToEntityAction::DirectStart() {
  PathSystem::Get().CancelRequests(this);
  // The follow child lets go of the path as it is cleared, before the path goes.
  if (ActionAs<MoveToEntityAction>(GetFirstLiveChild())) {
    delete m_path;
    m_path = nullptr;
    m_requestPending = false;
    return;
  }
  ClearChildren();
  delete m_path;
  m_path = nullptr;
  m_requestPending = false;
  AddChild(new (kMem_Entity) MoveToEntityAction(m_stopAtGoal, m_target, m_offset,
                                                m_offsetInTargetFrame, m_following, false));
}

void PathToEntityAction::GetBack() {
  PathSystem::Get().CancelRequests(this);
  ClearChildren();
  delete m_path;
  m_path = nullptr;
  m_requestPending = false;
  AddChild(new (kMem_Entity) GetBackOnPathAction(Nav()->m_goal));
}

void PathToEntityAction::OnActivated() {
  CoNavigation* nav = Nav();
  if (!nav) {
    Fail();
    return;
  }
  m_goalAtRequest = m_requestEnd = nav->m_goal;
  // No search is requested here; the first tick decides on one, because the countdown starts at 5.
  if (!nav->m_idleSinceLastPass) DirectStart();
}

ActionStatus PathToEntityAction::OnTick(float) {
  CoNavigation* nav = Nav();
  Entity* target = nav ? nav->m_target.Get() : nullptr;
  if (!target) return ActionStatus::Failed;
  Action* first = GetFirstLiveChild();
  // Counts up despite its name: after a full evaluation four ticks return here and the fifth
  // evaluates again. Without a live movement child each tick evaluates.
  if (++m_thinkCountdown < 5 && ActionAs<MovementAction>(first)) return ActionStatus::InProgress;
  m_thinkCountdown = 0;
  const bool targetMoving = CoNavigation::IsEntityMoving(target);
  const bool ignoring = nav->m_ignorePathfinding;
  // A moving target may soon leave the unclear ground, so the action waits; a standing one can't
  // be reached.
  if (!ignoring && !PathSystem::Get().IsClearAt(nav->m_goal, nav->GetMovementWidth()))
    return targetMoving ? ActionStatus::InProgress : ActionStatus::Failed;
  if (ActionAs<GetBackOnPathAction>(first)) return ActionStatus::InProgress;
  if (ignoring || nav->IsPositionValid()) {
    m_offGroundCount = 0;
  } else if (++m_offGroundCount > 14 || !first) {
    GetBack();
    return ActionStatus::InProgress;
  }
  // An open request counts as a path, so this and hasDirect can both be true while a straight move
  // bridges the search.
  const bool hasPath = m_requestPending || ActionAs<FollowPathAction>(first);
  const bool hasDirect = ActionAs<MoveToEntityAction>(first) != nullptr;
  if (ignoring) {
    if (!hasDirect) DirectStart();
    return ActionStatus::InProgress;
  }
  const float a = ArrivalRadius();
  bool direct = false;
  // With an arrival radius of 2, a goal 14 units away is just within the basic range of 12.
  if (nav->m_goalDistance - a <= DirectRange(hasDirect, HorizontalSpeedOf(target))) {
    vec3 stop{0.f, 0.f, 0.f};
    direct = nav->CheckLineTo(nav->m_goal, &stop);
    if (direct) {
      const vec3 position = Position();
      const physics::MoveSegment line{position.x, position.z, nav->m_goal.x - position.x,
                                      nav->m_goal.z - position.z};
      // The line test may pass where a registered obstruction stands near the segment, so this
      // second test can still rule the straight move out.
      if (physics::PathObstructionRegistry::Instance().AnyNear(line, nav->GetMovementWidth()))
        direct = false;
    }
  }
  const bool movedTooFar =
      PathFlatDistance(nav->m_goal, m_goalAtRequest) > 0.33f * nav->m_goalDistance;
  // A path whose goal has hardly shifted is kept even when the straight line is open. With a stale
  // path, or no plan at all, an open line is preferred to a search. A lone straight move runs on
  // until its line closes.
  if (hasPath && !movedTooFar) {
    if (hasDirect && !direct) Request();
  } else if (hasPath || !hasDirect) {
    if (direct) DirectStart();
    else Request();
  } else if (!direct) {
    Request();
  }
  return ActionStatus::InProgress;
}

ActionStatus PathToEntityAction::OnThink(float) {
  CoNavigation* nav = Nav();
  Entity* target = m_target.Get();
  if (!nav || !target) return ActionStatus::Failed;
  // A formation leader: the followed target while it follows a path of its own.
  const CoNavigation* leaderNav = GetNavigation(target);
  const bool hasLeader = m_following && leaderNav && leaderNav->GetPath();
  // Being close enough does not end the action while it follows a moving target that is itself on
  // a path.
  if (ArrivalRadius() >= nav->m_goalDistance &&
      !(m_following && hasLeader && CoNavigation::IsEntityMoving(target)))
    return ActionStatus::Succeeded;
  StopInput(nav);
  return ActionStatus::InProgress;
}

bool PathToEntityAction::OnChildFailed(Action* child) {
  if (!ActionAs<MoveToEntityAction>(child)) return true;
  // A failed straight move falls back on a search, unless one is already open or a path is being
  // followed.
  if (!m_requestPending && !ActionAs<FollowPathAction>(GetFirstLiveChild())) Request();
  return false;
}

void PathToEntityAction::OnDeactivated() {
  ReleaseFocus();
  PathSystem::Get().CancelRequests(this);
  // An action that was not to stop at its goal leaves the input as it is, so the entity keeps its
  // motion.
  if (m_stopAtGoal) StopInput(Nav());
  delete m_path;
  m_path = nullptr;
  m_requestPending = false;
}

void PathToEntityAction::OnHighLevelPathResult(const PathResult& result) {
  // DirectStart and GetBack clear the flag, so an answer that comes after them is freed and their
  // child stays.
  if (!m_requestPending) {
    delete result.highLevelPath;
    return;
  }
  m_requestPending = false;
  // A failed search leaves the next full evaluation to decide again.
  if (!result.success || !result.highLevelPath) {
    delete result.highLevelPath;
    return;
  }
  ClearChildren();
  delete m_path;
  m_path = new (kMem_TitleMisc) ReferencePath(Nav(), result.id, result.highLevelPath);
  // The target goes along as leader with the following flag, which lets the follower skip braking
  // while the target moves.
  AddChild(new (kMem_Entity) FollowPathAction(m_target.Get(), m_stopAtGoal, m_path, m_following));
}

}  // namespace NavCore
