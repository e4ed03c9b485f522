/*
 * Turns movement orders (go to a point, go to an entity, follow in formation) into states of a
 * state machine, which queue the movement actions that do the walking. An order checks its
 * numbers, cancels what ran before, stores target and tolerances on the component, enters its
 * state and starts it. Tick then keeps the goal and the horizontal distance to it fresh, and the
 * states compare that distance with the tolerances to succeed, fail or plan again.
 * RunMovementPasses later runs the current movement action, inline or as a task. Results reach the
 * owner as NavigationEndMessage.
 */
#include "world/nav/CoNavigation.h"

#include <cmath>

#include "core/Log.h"
#include "nav/HighLevelGraph.h"
#include "nav/NavTileTable.h"
#include "nav/Patch.h"
#include "nav/PathSystem.h"
#include "reflect/Any.h"
#include "reflect/Attribute.h"
#include "world/CoLocomotion.h"
#include "world/CoPhysics.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/NavigationMessages.h"
#include "world/OrientWithAction.h"
#include "world/SimWorld.h"
#include "world/SleepAction.h"
#include "world/nav/MovementPath.h"
#include "world/nav/NavCoreActions.h"
#include "world/nav/SubPath.h"

RTTI_DEFINE_CLASS(CoNavigation, Component, kMem_Entity)
void CoNavigation::DeclareAttributes(AttributeList& list) {
  using C = CoNavigation;
  // For this and the follow distance, -1 means unset: OnAttach replaces it with 0.4 and 1.0.
  Describe(REFLECT_MEMBER(list, C, m_defaultDistanceTolerance, "DefaultDistanceTolerance"),
           "Default distance tolerance to use if none is specified.")
      ->SetDefault(Any(-1.f));
  Describe(REFLECT_MEMBER(list, C, m_followDistance, "FollowDistance"),
           "Special distance tolerance to use while following.  Should be large for vehicles.")
      ->SetDefault(Any(-1.f));
  Describe(REFLECT_MEMBER(list, C, m_followerCohesionTime, "FollowerCohesionTime"),
           "We slow down for a follower who could not reach us at max speed in this amount of "
           "time.")
      ->SetDefault(Any(5.0f));
  // Here -1 lasts until physics is added, because the value is then derived from the movement
  // width.
  Describe(REFLECT_MEMBER(list, C, m_desiredInvalidDistance, "DesiredInvalidDistance"),
           "Distance to attempt to keep from invalid nodes.")
      ->SetDefault(Any(-1.f));
  Describe(REFLECT_MEMBER(list, C, m_movementWidthOverride, "MovementWidthOverride"),
           "If set, use this for the movement widht instead of the collision radius.")
      ->SetDefault(Any(-1.f));
  Describe(REFLECT_MEMBER(list, C, m_stopTime, "StopTime"),
           "Distance (in seconds * speed) to begin slowing down to stop.")
      ->SetDefault(Any(0.2f));
  Describe(REFLECT_MEMBER(list, C, m_leaderSpeedCap, "LeaderSpeedCap"),
           "Hack to allow BattleGroups to cap their leader speed when they don't have any "
           "followers.")
      ->SetDefault(Any(1.0e9f));
  Describe(REFLECT_MEMBER(list, C, m_allowTeleportBackToPath, "AllowTeleportBackToPath"),
           "Can this unit teleport back to a valid path node if it gets stuck off the path.")
      ->SetDefault(Any(true));
  REFLECT_MEMBER(list, C, m_ignorePathObstructions, "IgnorePathObstructions")
      ->SetDefault(Any(false));
}

// The type's name is also the key under which the machine finds a state (see ChangeStateNow and
// FindNavState), so each state needs its own.
#define NAV_STATE(State, Parent, factory)                                    \
  RTTI_DEFINE_CLASS_EX(CoNavigation::State, Parent, "CoNavigation::" #State, \
                       "class CoNavigation::" #State, kMem_Entity, factory)  \
  RTTI_NO_ATTRIBUTES(CoNavigation::State)
#define NAV_CONCRETE_STATE(State) \
  NAV_STATE(State, CoNavigation::BaseState, &rtti_detail::Construct<CoNavigation::State>)

// The base has no factory; the concrete states have one, and OnAttach creates them by type name.
NAV_STATE(BaseState, KQ::State, nullptr)
NAV_CONCRETE_STATE(Idle)
NAV_CONCRETE_STATE(GetBackOnPath)
NAV_CONCRETE_STATE(MoveToPointState)
NAV_CONCRETE_STATE(MoveToEntityState)
NAV_CONCRETE_STATE(PathToPointState)
NAV_CONCRETE_STATE(FollowSpecificPathState)
NAV_CONCRETE_STATE(PathToEntityState)
NAV_CONCRETE_STATE(FollowInFormationState)

#undef NAV_CONCRETE_STATE
#undef NAV_STATE

namespace {

// While this is null, AnyCameraSees answers false.
CoNavigation::CameraSeesSphere g_cameraSees = nullptr;

// NaN and infinities fail as well as values beyond the limit; the limit itself passes.
bool FiniteWithin(float v) { return std::isfinite(v) && std::fabs(v) <= CoNavigation::kOrderLimit; }

// Height is ignored: (0, 0, 0) and (3, 10, 4) are 5 apart, so a goal straight overhead counts as
// reached.
float HorizontalDistance(vec3 a, vec3 b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

// The order is closed before the message goes out, so leaving the state afterwards does not report
// a cancel on top of this result. Without an owner the order is still closed, but nothing is sent.
void SendResult(CoNavigation* nav, NavResult result) {
  if (nav) nav->m_orderOpen = false;
  Entity* entity = nav ? nav->GetOwner() : nullptr;
  if (!entity) return;
  auto* end = new (kMem_Entity) NavigationEndMessage;
  end->m_result = int32_t(result);
  Message* message = end;
  Message::Deliver(message, *entity);
}

// Task entry for threaded worlds; it does the same as the inline call in RunMovementPasses.
void RunNavigationTask(CoNavigation* nav, TaskInstance<CoNavigation>*) { nav->MovementPass(); }

}  // namespace

// A null entity gives null, so the result of a target lookup can be passed straight in.
CoNavigation* GetNavigation(const Entity* entity) {
  return entity ? static_cast<CoNavigation*>(entity->GetKnownComponent(kKC_Navigation)) : nullptr;
}

// ------------------------------------------------------------------ states

CoNavigation* CoNavigation::BaseState::Nav() const {
  return static_cast<CoNavigation*>(GetComponent());
}
void CoNavigation::BaseState::OnSucceeded() { SendResult(Nav(), kNavResult_Succeeded); }
void CoNavigation::BaseState::OnFailed() { SendResult(Nav(), kNavResult_Failed); }
void CoNavigation::BaseState::OnCancelled() { SendResult(Nav(), kNavResult_Cancelled); }

// Marks an order as open, which is how Exit knows that its end has not been reported yet.
void CoNavigation::BaseState::Enter() {
  if (CoNavigation* nav = Nav()) nav->m_orderOpen = true;
}

// A state left with its order still open was interrupted, so it reports a cancel. While
// SucceedToIdle or FailToIdle make the change, m_reporting holds this back, since they send a
// result of their own.
void CoNavigation::BaseState::Exit() {
  CoNavigation* nav = Nav();
  if (nav && nav->m_orderOpen && !nav->m_reporting) OnCancelled();
}

// The result is sent last: if its receiver answers with a new order, no later step here puts the
// component back into Idle.
void CoNavigation::BaseState::SucceedToIdle() {
  if (CoNavigation* nav = Nav()) {
    nav->m_reporting = true;
    nav->ChangeStateNow(CachedTypeOf<Idle>());
    nav->m_reporting = false;
  }
  OnSucceeded();
}

void CoNavigation::BaseState::FailToIdle() {
  if (CoNavigation* nav = Nav()) {
    nav->m_reporting = true;
    nav->ChangeStateNow(CachedTypeOf<Idle>());
    nav->m_reporting = false;
  }
  OnFailed();
}

// The move input is zeroed only while navigation is in charge, so input set by another driver
// survives. The idle mark is raised either way and stays until MovementPass clears it.
void CoNavigation::Idle::Update(float) {
  CoNavigation* nav = Nav();
  if (!nav) return;
  nav->m_idleSinceLastPass = true;
  if (!nav->m_inCharge) return;
  if (CoLocomotion* loco = nav->GetLocomotion()) loco->SetMoveInput(vec3{0.f, 0.f, 0.f});
}

// Standing on its own goal keeps the goal distance at 0 while idle.
vec3 CoNavigation::Idle::GetGoal() { return Nav() ? Nav()->GetPosition() : vec3{0.f, 0.f, 0.f}; }

// Checks first whether the position has become valid and then goes idle. Otherwise it queues
// another walk back together with a sleep of three seconds, so attempts are repeated until one
// works.
void CoNavigation::GetBackOnPath::UpdateIdle(float) {
  CoNavigation* nav = Nav();
  if (!nav) return;
  if (nav->IsPositionValid()) {
    nav->ChangeStateNow(CachedTypeOf<Idle>());
    return;
  }
  AddAction(new (kMem_Entity) NavCore::GetBackOnPathAction(GetGoal()));
  auto* sleep = new (kMem_Entity) SleepAction;
  sleep->m_time = 3.0f;
  sleep->m_frames = -1;
  AddAction(sleep);
}

// Tick refreshes this position whenever its periodic check finds the entity standing clear.
vec3 CoNavigation::GetBackOnPath::GetGoal() {
  return Nav() ? Nav()->m_lastValidPosition : vec3{0.f, 0.f, 0.f};
}

// EnterOrderState has already updated the goal distance for this order. The state check covers the
// case that the order was ended or replaced in the meantime. An entity already within tolerance
// succeeds at once, without an action.
void CoNavigation::MoveToPointState::Start(bool failIfPassed, bool ignoreGraphs) {
  m_failIfPassed = failIfPassed;
  m_ignoreGraphs = ignoreGraphs;
  CoNavigation* nav = Nav();
  if (!nav || nav->GetNavState() != this) return;
  if (nav->m_goalDistance <= nav->m_tolerance) {
    SucceedToIdle();
    return;
  }
  AddAction(new (kMem_Entity) NavCore::MoveToPointAction(nav->m_stopAtGoal, GetGoal(), failIfPassed,
                                                         ignoreGraphs, false));
}

// The distance decides, not how the action ended. Direct moves must get within m_arrivalDistance,
// which is tighter than the tolerance used in Start: with the defaults of 0.4 and 0.3, a walk that
// ends 0.35 away fails.
void CoNavigation::MoveToPointState::UpdateIdle(float) {
  CoNavigation* nav = Nav();
  if (nav->m_goalDistance <= nav->m_arrivalDistance) SucceedToIdle();
  else FailToIdle();
}

vec3 CoNavigation::MoveToPointState::GetGoal() { return Nav()->m_targetOffset; }

// The action gets the target and the offset instead of a computed point, as the target may move
// during the walk.
void CoNavigation::MoveToEntityState::Start(bool ignoreGraphs) {
  m_ignoreGraphs = ignoreGraphs;
  CoNavigation* nav = Nav();
  if (!nav || nav->GetNavState() != this) return;
  if (nav->m_goalDistance <= nav->m_tolerance) {
    SucceedToIdle();
    return;
  }
  AddAction(new (kMem_Entity)
                NavCore::MoveToEntityAction(nav->m_stopAtGoal, nav->m_target, nav->m_targetOffset,
                                            nav->m_offsetInTargetFrame, false, ignoreGraphs));
}

void CoNavigation::MoveToEntityState::UpdateIdle(float) {
  CoNavigation* nav = Nav();
  if (nav->m_goalDistance <= nav->m_arrivalDistance) SucceedToIdle();
  else FailToIdle();
}

// Without a transform no goal can be computed. UpdateGoal asks this before GetGoal, and Tick stops
// the order when the answer is no.
bool CoNavigation::MoveToEntityState::HasValidTarget() {
  Entity* target = Nav()->m_target.Get();
  return target && target->GetKnownComponent(kKC_Transform);
}

// A lost target yields the own position, which reads as a distance of 0; HasValidTarget has to be
// asked first to tell this from an arrival.
vec3 CoNavigation::MoveToEntityState::GetGoal() {
  CoNavigation* nav = Nav();
  Entity* target = nav->m_target.Get();
  if (!target) return nav->GetPosition();
  return TransformOffset(target, nav->m_targetOffset, nav->m_offsetInTargetFrame);
}

void CoNavigation::PathToPointState::Start() {
  CoNavigation* nav = Nav();
  if (!nav || nav->GetNavState() != this) return;
  if (nav->m_goalDistance <= nav->m_tolerance) {
    SucceedToIdle();
    return;
  }
  AddAction(new (kMem_Entity) NavCore::PathToPointAction(nav->m_stopAtGoal, GetGoal()));
}

void CoNavigation::PathToPointState::UpdateIdle(float) {
  CoNavigation* nav = Nav();
  if (nav->m_goalDistance <= nav->m_tolerance) SucceedToIdle();
  else FailToIdle();
}

vec3 CoNavigation::PathToPointState::GetGoal() { return Nav()->m_targetOffset; }

// The state owns its path; Exit nulls the pointer after deleting, so the path is not deleted
// twice.
CoNavigation::FollowSpecificPathState::~FollowSpecificPathState() { delete m_path; }
// Entering forgets the pointer, so a path has to be handed over after the state change, not before
// it.
void CoNavigation::FollowSpecificPathState::Enter() {
  BaseState::Enter();
  m_path = nullptr;
}
void CoNavigation::FollowSpecificPathState::Exit() {
  delete m_path;
  m_path = nullptr;
  BaseState::Exit();
}

void CoNavigation::FollowSpecificPathState::UpdateIdle(float) {
  CoNavigation* nav = Nav();
  if (nav->m_goalDistance <= nav->m_tolerance) SucceedToIdle();
  else FailToIdle();
}

vec3 CoNavigation::FollowSpecificPathState::GetGoal() { return Nav()->m_targetOffset; }

void CoNavigation::PathToEntityState::Start() {
  CoNavigation* nav = Nav();
  if (!nav || nav->GetNavState() != this) return;
  if (nav->m_goalDistance <= nav->m_tolerance) {
    SucceedToIdle();
    return;
  }
  AddAction(new (kMem_Entity) NavCore::PathToEntityAction(
      nav->m_stopAtGoal, nav->m_target, nav->m_targetOffset, nav->m_offsetInTargetFrame, false));
}

// Keeps chasing a target that moves. While a path action is live nothing happens; once it is gone
// and the target is beyond the arrival distance, leftovers are cleared and a new path is started.
// With an arrival distance of 0.3, a target that steps from 0.2 to 0.5 away triggers this. A
// vanished target fails the order.
void CoNavigation::PathToEntityState::Update(float) {
  CoNavigation* nav = Nav();
  if (!nav->m_target.Get()) {
    FailToIdle();
    return;
  }
  StateMachine* machine = GetMachine();
  Action& root = machine->GetRootAction();
  if (ActionAs<NavCore::PathToEntityAction>(root.GetFirstLiveChild())) return;
  if (nav->m_goalDistance > nav->m_arrivalDistance) {
    root.ClearChildren();
    AddAction(new (kMem_Entity) NavCore::PathToEntityAction(
        nav->m_stopAtGoal, nav->m_target, nav->m_targetOffset, nav->m_offsetInTargetFrame, false));
  }
}

void CoNavigation::PathToEntityState::UpdateIdle(float) {
  CoNavigation* nav = Nav();
  if (nav->m_goalDistance <= nav->m_tolerance) SucceedToIdle();
  else FailToIdle();
}

bool CoNavigation::PathToEntityState::HasValidTarget() {
  Entity* target = Nav()->m_target.Get();
  return target && target->GetKnownComponent(kKC_Transform);
}

vec3 CoNavigation::PathToEntityState::GetGoal() {
  CoNavigation* nav = Nav();
  Entity* target = nav->m_target.Get();
  if (!target) return nav->GetPosition();
  return TransformOffset(target, nav->m_targetOffset, nav->m_offsetInTargetFrame);
}

// The target counts only while m_following is set. Other orders clear that flag, so this state
// then sees no leader even if m_target holds an entity.
Entity* CoNavigation::FollowInFormationState::Target() const {
  CoNavigation* nav = Nav();
  return nav && nav->m_following ? nav->m_target.Get() : nullptr;
}

CoNavigation::FollowInFormationState::~FollowInFormationState() { delete m_subPath; }

void CoNavigation::FollowInFormationState::Enter() {
  BaseState::Enter();
  DropSubPath();
}

void CoNavigation::FollowInFormationState::Exit() {
  DropSubPath();
  BaseState::Exit();
}

MovementPath* CoNavigation::FollowInFormationState::LeaderPath() const {
  const CoNavigation* leader = GetNavigation(Target());
  // An entity led by itself would walk beside its own sub-path, which dropping the
  // sub-path deletes under the leader's path.
  if (leader == Nav()) return nullptr;
  // A leader whose navigation is not in charge counts as having no path; the follower then plans
  // one of its own.
  return leader && leader->m_inCharge ? leader->GetPath() : nullptr;
}

void CoNavigation::FollowInFormationState::DropSubPath() {
  if (!m_subPath) return;
  // The walk on it reads it until deactivated.
  if (StateMachine* machine = GetMachine()) {
    Action& root = machine->GetRootAction();
    auto* follow = ActionAs<NavCore::FollowPathAction>(root.GetFirstLiveChild());
    // Only a walk on this very sub-path is cleared; a turn or a walk on an own path can go on.
    if (follow && follow->m_path == m_subPath) root.ClearChildren();
  }
  delete m_subPath;
  m_subPath = nullptr;
}

// Unlike the other states this queues no action: UpdateIdle chooses between sub-path, own path and
// turning. Clearing m_inPlace makes the follower meet the entry condition of IsInPlace afresh.
void CoNavigation::FollowInFormationState::Start(bool matchOrientation) {
  m_matchOrientation = matchOrientation;
  m_inPlace = false;
}

bool CoNavigation::FollowInFormationState::HasValidTarget() {
  Entity* target = Target();
  return target && target->GetKnownComponent(kKC_Transform);
}

vec3 CoNavigation::FollowInFormationState::GetGoal() {
  CoNavigation* nav = Nav();
  Entity* target = Target();
  if (!target) return nav->GetPosition();
  return TransformOffset(target, nav->m_targetOffset, nav->m_offsetInTargetFrame);
}

// A follower standing in its slot still counts as moving while its target moves. Through
// IsEntityMoving this question travels up a chain of followers.
bool CoNavigation::FollowInFormationState::IsMoving() {
  Entity* target = Target();
  if (!target) return false;
  Action* first = GetMachine()->GetRootAction().GetFirstLiveChild();
  return ActionAs<NavCore::MovementAction>(first) || IsEntityMoving(target);
}

// Taking the place and losing it use different limits, so the follower does not flicker between
// walking and standing. To take it, the target must be still and the distance within kEnterShare
// of the follow distance. Once in place, only a distance above the full follow distance (1.0 by
// default) loses it, even if the target has begun to move.
bool CoNavigation::FollowInFormationState::IsInPlace() const {
  CoNavigation* nav = Nav();
  if (!m_inPlace && IsEntityMoving(Target())) return false;
  const float threshold = m_inPlace ? nav->m_followDistance : kEnterShare * nav->m_followDistance;
  return nav->m_goalDistance <= threshold;
}

// The input is zeroed first because no walk is steering at this point and an old input would keep
// the entity going.
void CoNavigation::FollowInFormationState::UpdateIdle(float) {
  CoNavigation* nav = Nav();
  if (CoLocomotion* loco = nav->GetLocomotion()) loco->SetMoveInput(vec3{0.f, 0.f, 0.f});
  Entity* target = Target();
  if (!IsInPlace()) {
    m_inPlace = false;
    // A finished sub-path whose end is reached leaves the rest to a path of its own.
    const PathNode* last = m_subPath ? m_subPath->GetLastNode() : nullptr;
    const bool atEnd =
        last && m_subPath->IsComplete() &&
        HorizontalDistance(last->position, nav->GetPosition()) <= nav->m_arrivalDistance;
    // An unfinished sub-path is followed even when its present end is reached, since Update goes
    // on extending it.
    if (last && !atEnd) {
      AddAction(new (kMem_Entity)
                    NavCore::FollowPathAction(target, nav->m_stopAtGoal, m_subPath, true));
      return;
    }
    AddAction(new (kMem_Entity) NavCore::PathToEntityAction(
        nav->m_stopAtGoal, nav->m_target, nav->m_targetOffset, nav->m_offsetInTargetFrame, true));
    return;
  }
  // From here on IsInPlace applies the wider limit.
  m_inPlace = true;
  if (m_matchOrientation && target) AddAction(new (kMem_Entity) OrientWithAction(15.f, target));
}

// The order of steps matters: drop a sub-path that no longer fits the leader, create a new one,
// extend it, and only then decide whether the running action still suits the situation.
void CoNavigation::FollowInFormationState::Update(float) {
  CoNavigation* nav = Nav();
  MovementPath* leaderPath = LeaderPath();
  const CoNavigation* leaderNav = GetNavigation(Target());
  // The serial rather than the pointer tells that the leader changed paths, since a new path can
  // get the address of a deleted one.
  if (m_subPath && (!leaderPath || !leaderNav || leaderNav->m_pathSerial != m_leaderPathSerial)) {
    DropSubPath();
    // Dropping may have ended a walk, so the leader's path is asked for again instead of keeping
    // the earlier pointer.
    leaderPath = LeaderPath();
  }
  if (!m_subPath && leaderPath && !nav->m_ignorePathfinding) {
    const vec3 offset = nav->m_targetOffset;
    m_subPath = new (kMem_TitleMisc) SubPath(nav, offset.x, offset.y, offset.z);
    m_leaderPathSerial = leaderNav->m_pathSerial;
  }
  // A sub-path at this point implies a leader path, because the steps above drop or create them
  // together. If extending fails, the order is stopped and the method returns at once: leaving the
  // state has deleted the sub-path.
  if (m_subPath &&
      !m_subPath->Extend(*leaderPath, leaderPath->GetCurrentDistance() + SubPath::kAhead,
                         SubPath::kStep)) {
    nav->StopMoving();
    return;
  }
  Action& root = GetMachine()->GetRootAction();
  Action* first = root.GetFirstLiveChild();
  // Clearing the root makes room for UpdateIdle to choose again. A turn ends when the place is
  // lost, and a walk of either kind ends when the place is reached.
  if (first && !ActionAs<NavCore::MovementAction>(first) && !IsInPlace()) root.ClearChildren();
  else if (ActionAs<NavCore::PathToEntityAction>(first) && IsInPlace()) root.ClearChildren();
  // A walk planned before the leader had a path gives way to the sub-path.
  else if (ActionAs<NavCore::PathToEntityAction>(first) && m_subPath && m_subPath->GetFirstNode())
    root.ClearChildren();
  else if (IsInPlace() && m_subPath && ActionAs<NavCore::FollowPathAction>(first) &&
           static_cast<NavCore::FollowPathAction*>(first)->m_path == m_subPath)
    root.ClearChildren();
  UpdateFollowingLag();
}

void CoNavigation::FollowInFormationState::OnPathSet(MovementPath*) { UpdateFollowingLag(); }

// The sign carries the meaning for GetDesiredSpeed: positive is distance to catch up, negative is
// how far the follower has run ahead of its slot. With the target moving along +z and the follower
// 5 beyond its goal on z, along is 5 and the lag becomes -5.
void CoNavigation::FollowInFormationState::UpdateFollowingLag() {
  CoNavigation* nav = Nav();
  Entity* target = Target();
  const auto* physics =
      target ? static_cast<const CoPhysics*>(target->GetKnownComponent(kKC_Physics)) : nullptr;
  if (physics && IsEntityMoving(target)) {
    const vec3 d = nav->GetPosition() - nav->m_goal;
    vec3 v = physics->GetVelocity();
    vec3::Normalize(v);
    const float along = vec3::Dot(v, d);
    const vec3 side = vec3::Cross(vec3{0.f, 1.f, 0.f}, v);
    const float across = vec3::Dot(d, side);
    // Being ahead counts only within 60 along the motion and 10 to the side. Near-vertical motion
    // is excluded because the cross product with the up axis then shrinks towards zero and says
    // nothing about the side.
    if (along > 0.f && along < 60.f && v.y < 0.999f && std::fabs(across) < 10.0f) {
      nav->m_followingLag = -along;
      return;
    }
  }
  // In all other cases the plain distance counts as lag. It turns slightly negative once the
  // follower is inside the arrival distance.
  nav->m_followingLag = nav->m_goalDistance - nav->m_arrivalDistance;
}

// --------------------------------------------------------------- component

CoNavigation::CoNavigation() { m_navTask.Set(this, &RunNavigationTask); }

CoNavigation::~CoNavigation() = default;

// The type check makes the cast valid. Without a machine, a current state or one derived from
// BaseState the result is null, which UpdateGoal treats as nothing to do.
CoNavigation::BaseState* CoNavigation::GetNavState() const {
  StateMachine* machine = GetStateMachine();
  KQ::State* current = machine ? machine->GetCurrent() : nullptr;
  if (!current || !current->GetType()->IsA(CachedTypeOf<BaseState>())) return nullptr;
  return static_cast<BaseState*>(current);
}

CoLocomotion* CoNavigation::GetLocomotion() const { return ::GetLocomotion(GetOwner()); }

CoPhysics* CoNavigation::GetPhysics() const {
  Entity* owner = GetOwner();
  return owner ? static_cast<CoPhysics*>(owner->GetKnownComponent(kKC_Physics)) : nullptr;
}

SimWorld* CoNavigation::GetWorld() const { return GetOwner() ? GetOwner()->GetWorld() : nullptr; }

// Entering or leaving a state can itself cause another change, so success means that the requested
// state is still current afterwards.
bool CoNavigation::ChangeStateNow(const RTTIType* type) {
  StateMachine* machine = GetStateMachine();
  if (!machine) return false;
  KQ::State* target = machine->GotoState(type->GetName());
  return target && machine->GetCurrent() == target;
}

// States the machine already has are kept, so attaching again adds no duplicates. All of them must
// exist before the change to Idle at the end and before the first order.
void CoNavigation::OnAttach() {
  StateMachine* machine = EnsureStateMachine();
  if (machine) {
    const RTTIType* types[] = {CachedTypeOf<Idle>(),
                               CachedTypeOf<GetBackOnPath>(),
                               CachedTypeOf<MoveToPointState>(),
                               CachedTypeOf<MoveToEntityState>(),
                               CachedTypeOf<PathToPointState>(),
                               CachedTypeOf<FollowSpecificPathState>(),
                               CachedTypeOf<PathToEntityState>(),
                               CachedTypeOf<FollowInFormationState>()};
    for (const RTTIType* type : types) {
      if (machine->FindState(type->GetName())) continue;
      if (KQ::State* state = CreateStateByType(type->GetName())) machine->AddState(state);
    }
  }
  // Only exactly -1 counts as unset; other negative values are kept.
  if (m_defaultDistanceTolerance == -1.f) m_defaultDistanceTolerance = 0.4f;
  if (m_followDistance == -1.f) m_followDistance = 1.0f;
  ChangeStateNow(CachedTypeOf<Idle>());
}

void CoNavigation::OnDetach() {
  if (BaseState* state = GetNavState()) state->OnCancelled();
  ChangeStateNow(CachedTypeOf<Idle>());
}

// The default invalid distance needs the collision radius, which is why it waits for physics: a
// radius of 0.5 without an override gives 6.5. The current position becomes the first one to
// return to.
void CoNavigation::OnComponentAdded(Component* other) {
  if (!other || !other->GetType()->IsA(CachedTypeOf<CoPhysics>())) return;
  if (m_desiredInvalidDistance == -1.f) m_desiredInvalidDistance = GetMovementWidth() + 6.0f;
  m_lastValidPosition = GetPosition();
}

// Drops the request for a movement pass; unless it is raised again after this, RunMovementPasses
// skips the component. A target that has become invalid stops the order.
void CoNavigation::Tick(float) {
  m_passNeeded = false;
  if (!UpdateGoal()) {
    StopMoving();
    return;
  }
  // The clearance query runs only once every kPositionCheckPeriod ticks, so the last valid
  // position can lag behind by that much.
  if (--m_positionCheckCountdown <= 0) {
    const vec3 position = GetPosition();
    if (PathSystem::Get().IsClearAt(position, GetMovementWidth())) {
      m_lastValidPosition = position;
      // With m_ignoreUntilValid, ignoring pathfinding is temporary: the first clear position ends
      // it. Without that flag it stays on.
      if (m_ignorePathfinding && m_ignoreUntilValid)
        m_ignorePathfinding = m_ignoreUntilValid = false;
    }
    m_positionCheckCountdown = kPositionCheckPeriod;
  }
}

// False means only that the target is invalid; the old goal and distance are then left as they
// were.
bool CoNavigation::UpdateGoal() {
  BaseState* state = GetNavState();
  if (!state) return true;
  if (!state->HasValidTarget()) return false;
  m_goal = state->GetGoal();
  const vec3 position = GetPosition();
  m_goalDistance = HorizontalDistance(m_goal, position);
  // The path is told last because this may end the order, and by then the goal and the distance
  // must be current.
  if (m_path) m_path->SetPosition(position);
  return true;
}

// The explicit cancel closes the order, so Exit does not report it a second time during the change
// to Idle.
void CoNavigation::CancelToIdle() {
  if (BaseState* state = GetNavState()) state->OnCancelled();
  ChangeStateNow(CachedTypeOf<Idle>());
}

void CoNavigation::SetMoveTolerances(float tolerance, float arrival, bool stopAtGoal) {
  CancelToIdle();
  const float d = m_defaultDistanceTolerance;
  m_tolerance = tolerance == -1.f ? d : (tolerance > d ? tolerance : d);
  if (arrival == -1.f) m_arrivalDistance = 0.75f * d;
  else if (arrival >= m_tolerance)
    m_arrivalDistance = m_tolerance < 0.f ? 0.75f * d : 0.75f * m_tolerance;
  else m_arrivalDistance = arrival;
  m_stopAtGoal = stopAtGoal;
  m_followingLag = 0.f;
}

// Ends in Idle, since SetMoveTolerances cancels and no state is entered afterwards. The stored
// goal becomes the current position. Without a transform there is no position to store, so only
// the cancel is done.
void CoNavigation::StopMoving() {
  Entity* owner = GetOwner();
  if (!owner || !owner->GetKnownComponent(kKC_Transform)) {
    CancelToIdle();
    return;
  }
  SetMoveTolerances(m_defaultDistanceTolerance, -1.f, true);
  m_targetOffset = GetPosition();
  m_target.Release();
  m_following = false;
}

// Has to run before SetMoveTolerances, which already cancels the running order; that way a refused
// order changes nothing. The -1 that asks for a default passes.
bool CoNavigation::CheckOrder(const char* order, vec3 point, float tolerance, float arrival) const {
  if (FiniteWithin(point.x) && FiniteWithin(point.y) && FiniteWithin(point.z) &&
      FiniteWithin(tolerance) && FiniteWithin(arrival))
    return true;
  LOG_ERROR(kLogCh_SAI,
            "Nav: %s refused: point (%g, %g, %g), tolerance %g, arrival %g must be finite and "
            "within 1e6; the current order is kept",
            order, double(point.x), double(point.y), double(point.z), double(tolerance),
            double(arrival));
  return false;
}

// The order's target fields must be set before this call, because the goal is computed from them
// at the end. Actions left on the root by the previous state are cleared so that Start begins with
// an empty one.
bool CoNavigation::EnterOrderState(const RTTIType* type) {
  ChangeStateNow(type);
  StateMachine* machine = GetStateMachine();
  if (!machine) return false;
  machine->GetRootAction().ClearChildren();
  // Being in Idle here means the change did not hold, so the caller must not start the order.
  if (!machine->GetCurrent() || machine->GetCurrent()->GetType() == CachedTypeOf<Idle>())
    return false;
  if (CoLocomotion* loco = GetLocomotion())
    loco->FocusOnEntity(m_focusSlot, GetOwner(), kFocusChannel_Body, 1, vec3{0.f, 0.f, 0.f});
  // Gives Start a fresh goal distance. For a target without a transform this is false: the state
  // stays entered without an action, and the next Tick ends it through StopMoving.
  return UpdateGoal();
}

void CoNavigation::MoveToPosition(vec3 point, float tolerance, float arrival, bool stopAtGoal,
                                  bool failIfPassed, bool ignoreGraphs) {
  if (!CheckOrder("MoveToPosition", point, tolerance, arrival)) return;
  SetMoveTolerances(tolerance, arrival, stopAtGoal);
  // With no target entity, m_targetOffset holds the world point itself. It is written after the
  // cancel in SetMoveTolerances, so the old order never sees it.
  m_targetOffset = point;
  m_target.Release();
  m_following = false;
  if (!EnterOrderState(CachedTypeOf<MoveToPointState>())) return;
  FindNavState<MoveToPointState>()->Start(failIfPassed, ignoreGraphs || m_ignorePathfinding);
}

void CoNavigation::MoveToEntity(Entity* entity, vec3 offset, bool inTargetFrame, float tolerance,
                                float arrival, bool stopAtGoal, bool ignoreGraphs) {
  if (!CheckOrder("MoveToEntity", offset, tolerance, arrival)) return;
  SetMoveTolerances(tolerance, arrival, stopAtGoal);
  m_target.Set(entity);
  m_targetOffset = offset;
  m_offsetInTargetFrame = inTargetFrame;
  m_following = false;
  if (!EnterOrderState(CachedTypeOf<MoveToEntityState>())) return;
  FindNavState<MoveToEntityState>()->Start(ignoreGraphs || m_ignorePathfinding);
}

// While pathfinding is ignored this becomes a straight move that also ignores the graphs, and its
// end is then judged by the arrival distance instead of the tolerance.
void CoNavigation::PathToPosition(vec3 point, float tolerance, float arrival, bool stopAtGoal) {
  if (m_ignorePathfinding) {
    MoveToPosition(point, tolerance, arrival, stopAtGoal, false, true);
    return;
  }
  if (!CheckOrder("PathToPosition", point, tolerance, arrival)) return;
  SetMoveTolerances(tolerance, arrival, stopAtGoal);
  m_targetOffset = point;
  m_target.Release();
  m_following = false;
  if (!EnterOrderState(CachedTypeOf<PathToPointState>())) return;
  FindNavState<PathToPointState>()->Start();
}

void CoNavigation::PathToEntity(Entity* entity, vec3 offset, bool inTargetFrame, float tolerance,
                                float arrival, bool stopAtGoal) {
  // The same replacement as in PathToPosition; the direct move does its own order check.
  if (m_ignorePathfinding) {
    MoveToEntity(entity, offset, inTargetFrame, tolerance, arrival, stopAtGoal, true);
    return;
  }
  if (!CheckOrder("PathToEntity", offset, tolerance, arrival)) return;
  SetMoveTolerances(tolerance, arrival, stopAtGoal);
  m_target.Set(entity);
  m_targetOffset = offset;
  m_offsetInTargetFrame = inTargetFrame;
  m_following = false;
  if (!EnterOrderState(CachedTypeOf<PathToEntityState>())) return;
  FindNavState<PathToEntityState>()->Start();
}

// Following has no switch to a direct move. While pathfinding is ignored, the state's Update
// merely creates no sub-path, and the follower uses a path of its own.
void CoNavigation::FollowEntity(Entity* entity, vec3 offset, bool inTargetFrame, float tolerance,
                                float arrival, bool matchOrientation) {
  if (!CheckOrder("FollowEntity", offset, tolerance, arrival)) return;
  SetMoveTolerances(tolerance, arrival, true);
  m_target.Set(entity);
  m_targetOffset = offset;
  m_offsetInTargetFrame = inTargetFrame;
  // Must be set before EnterOrderState: the state's Target() is null without it, and the order
  // would count as having no valid target.
  m_following = true;
  if (!EnterOrderState(CachedTypeOf<FollowInFormationState>())) return;
  FindNavState<FollowInFormationState>()->Start(matchOrientation);
}

// The cast is valid because the state is looked up under the name of T. Null means there is no
// machine or no such state.
template <class T>
T* CoNavigation::FindNavState() const {
  StateMachine* machine = GetStateMachine();
  return machine ? static_cast<T*>(machine->FindState(CachedTypeOf<T>()->GetName())) : nullptr;
}
// The template body lives in this source file, so the types needed elsewhere are instantiated
// explicitly.
template CoNavigation::Idle* CoNavigation::FindNavState<CoNavigation::Idle>() const;
template CoNavigation::FollowInFormationState*
CoNavigation::FindNavState<CoNavigation::FollowInFormationState>() const;
template CoNavigation::FollowSpecificPathState*
CoNavigation::FindNavState<CoNavigation::FollowSpecificPathState>() const;

// An override replaces the collision radius entirely. With neither an override nor physics the
// width is 0.
float CoNavigation::GetMovementWidth() const {
  if (m_movementWidthOverride != -1.f) return m_movementWidthOverride;
  const CoPhysics* physics = GetPhysics();
  return physics ? physics->GetCollisionRadius() : 0.f;
}

// An entity without a transform yields the origin, which callers cannot tell from a real position
// there.
vec3 CoNavigation::GetPosition() const {
  Entity* owner = GetOwner();
  auto* transform =
      owner ? static_cast<CoTransform*>(owner->GetKnownComponent(kKC_Transform)) : nullptr;
  return transform ? transform->GetWorldPosition() : vec3{0.f, 0.f, 0.f};
}

bool CoNavigation::IsPositionValid() const {
  if (m_ignorePathfinding) return true;
  return PathSystem::Get().IsClearAt(GetPosition(), GetMovementWidth());
}

// Each call allocates a new modifier, which the caller has to take over.
HLGCostModifier* CoNavigation::CreateCostModifier() const {
  return new (kMem_TitleMisc)
      HLGCostModifier(GetMovementWidth(), m_desiredInvalidDistance, m_ignorePathObstructions);
}

// A result of 0 covers several cases: the path system is disabled, no patch or graph lies under
// the entity, or it touches a wall.
float CoNavigation::GetWallDistance() const {
  const PathSystem& system = PathSystem::Get();
  if (system.IsDisabled()) return 0.f;
  const vec3 position = GetPosition();
  Patch* patch = nullptr;
  uint32_t node = 0;
  if (!NavTileTable::Get().FindPatchAndNode(position, &patch, &node) || !patch->GetGraph())
    return 0.f;
  const float d = patch->GetGraph()->GetWallDistance(node, position);
  // "No wall" comes as the square root of the largest float.
  if (!(d > 0.f)) return 0.f;
  // Fractions are cut off and the value is capped before the conversion, as a float too large for
  // the integer would be undefined: 3.7 gives 3, and no wall gives 65535.
  return float(uint32_t(d < 65535.f ? d : 65535.f));
}

void CoNavigation::SetPath(MovementPath* path) {
  // Followers compare this serial to notice that their leader's path was replaced. The old path is
  // not deleted here.
  if (path != m_path) ++m_pathSerial;
  m_path = path;
  if (!path) return;
  path->SetPosition(GetPosition());
  // Telling the path where the entity is may have ended the order and the path.
  if (m_path != path) return;
  if (BaseState* state = GetNavState()) state->OnPathSet(path);
}

// The answer is the smallest of several limits: top speed, braking before the end of the path, and
// keeping the place behind a leader. A limit that does not apply stays at kNoEnd and so never
// wins.
float CoNavigation::GetDesiredSpeed(vec3, vec3, float remaining, float endSpeed) {
  CoLocomotion* loco = GetLocomotion();
  const float top = loco ? loco->GetMaxSpeed(1.0f) : 0.f;
  float braking = kNoEnd;
  if (remaining != kNoEnd) {
    // Braking is not allowed below a quarter of top speed, itself at most 5, so the last stretch
    // does not become a crawl: top speed 8 gives 2, top speed 30 gives 5.
    const float floor = 0.25f * top < 5.0f ? 0.25f * top : 5.0f;
    const float b = GetBrakingSpeed(remaining, endSpeed);
    braking = b > floor ? b : floor;
  }
  float follow = kNoEnd;
  if (m_following) {
    Entity* target = m_target.Get();
    const auto* physics =
        target ? static_cast<const CoPhysics*>(target->GetKnownComponent(kKC_Physics)) : nullptr;
    const vec3 v = physics ? physics->GetVelocity() : vec3{0.f, 0.f, 0.f};
    const float vt = std::sqrt(v.x * v.x + v.z * v.z);
    const float lag = m_followingLag;
    if (lag >= -0.00001f) {
      // Behind the slot, the follower may go as fast as it can while still slowing to the leader's
      // speed by the time the lag is used up.
      follow = loco ? loco->GetBrakingSpeed(lag, vt, 1.0f) : 0.f;
    } else {
      // Ahead of the slot, it drops below the leader's speed, more so the further ahead it is.
      // With the leader at 4 and a lag of -2, f is 0.4 and the result is 3 * 0.6 = 1.8; from 5
      // ahead the formula gives 0.
      float f = 0.2f * std::fabs(lag);
      f = f < 0.f ? 0.f : (f > 1.f ? 1.f : f);
      follow = (vt - 1.0f) * (1.f - f);
    }
    // Keeps the follower creeping forward, so that it does not stop dead while its leader moves
    // slowly or stands.
    if (follow < 1.0f) follow = 1.0f;
  }
  // The leader cap as data gives it never lowers the answer (its default is 1e9).
  const float cap = m_leaderSpeedCap > top ? m_leaderSpeedCap : top;
  float speed = top;
  if (braking < speed) speed = braking;
  if (follow < speed) speed = follow;
  if (cap < speed) speed = cap;
  return speed;
}

// Without locomotion the answer is 0, which GetDesiredSpeed raises to its floor.
float CoNavigation::GetBrakingSpeed(float distance, float endSpeed) const {
  CoLocomotion* loco = GetLocomotion();
  return loco ? loco->GetBrakingSpeed(distance, endSpeed, 1.0f) : 0.f;
}

// Looks half a second ahead, but between 2 and 15: speed 10 gives 5, speed 2 gives 2 and speed 40
// gives 15.
float CoNavigation::ProbeDistance(float speed) {
  const float distance = 0.5f * speed;
  return distance < 2.f ? 2.f : (distance > 15.f ? 15.f : distance);
}

// An entity that hardly moves has nothing ahead to check, so the answer is true and out is not
// written.
bool CoNavigation::ProbeAhead(vec3 direction, float speed, vec3* out) const {
  if (speed < 0.001f) return true;
  return CheckLineTo(GetPosition() + direction * ProbeDistance(speed), out);
}

// While pathfinding is ignored the line counts as free and out stays unwritten. Starting from an
// invalid position fails at once, with out set to that position, so callers may read it as the
// furthest point reached.
bool CoNavigation::CheckLineTo(vec3 point, vec3* out) const {
  if (m_ignorePathfinding) return true;
  const vec3 position = GetPosition();
  if (!IsPositionValid()) {
    *out = position;
    return false;
  }
  const PathSystem& system = PathSystem::Get();
  if (system.IsDisabled()) return true;
  int32_t cost = 0;
  return system.WalkStraight(point, position, &GetAgentParams(), &cost, out, false);
}

// Refills one record per component on every call, so the reference stays usable but its contents
// follow the latest values. The width is the raw override, with -1 passed on as it is.
const NavAgentParams& CoNavigation::GetAgentParams() const {
  const CoPhysics* physics = GetPhysics();
  m_agent.movementWidth = m_movementWidthOverride;
  m_agent.desiredInvalidDistance = m_desiredInvalidDistance;
  m_agent.collisionRadius = physics ? physics->GetCollisionRadius() : 0.f;
  return m_agent;
}

// Runs only when the first action is in progress and is a movement action; a turn or a sleep is
// left alone. The idle mark is cleared in either case. The time step is the one RunMovementPasses
// stored, since the task call carries no argument for it.
void CoNavigation::MovementPass() {
  StateMachine* machine = GetStateMachine();
  if (machine && machine->GetCurrent()) {
    Action* first = machine->GetRootAction().GetFirstChild();
    if (first && first->GetStatus() == ActionStatus::InProgress &&
        ActionAs<NavCore::MovementAction>(first))
      NavCore::MovementAction::RunMovementPasses(first, m_passTimeStep);
  }
  m_idleSinceLastPass = false;
}

// For an entity steered by navigation the state decides, so one that is about to walk can count as
// moving before its body does. Only others are judged by their physics.
bool CoNavigation::IsEntityMoving(Entity* entity) {
  if (!entity) return false;
  if (CoNavigation* nav = GetNavigation(entity); nav && nav->m_inCharge) {
    // Followers ask whom they follow: a ring of followers (or one following
    // itself) would ask for ever. Past this depth an entity counts as still.
    static constinit thread_local int t_depth = 0;
    // The counter is per thread, so passes running in parallel do not use up each other's depth.
    // It is lowered again after the question, so each outermost call starts from 0.
    if (t_depth >= kMovingDepth) return false;
    ++t_depth;
    BaseState* state = nav->GetNavState();
    const bool moving = state && state->IsMoving();
    --t_depth;
    return moving;
  }
  const auto* physics = static_cast<const CoPhysics*>(entity->GetKnownComponent(kKC_Physics));
  return physics && physics->IsMovingHorizontally();
}

// Without a transform the offset itself is returned, as if it were a world point. For an entity at
// (10, 0, 0) turned half round about y, offset (0, 0, 2) gives (10, 0, -2) in its frame and (10,
// 0, 2) otherwise.
vec3 CoNavigation::TransformOffset(Entity* entity, vec3 offset, bool inFrame) {
  auto* transform =
      entity ? static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform)) : nullptr;
  if (!transform) return offset;
  const Transform t = transform->GetWorldTransform();
  if (!inFrame) return t.position + offset;
  vec3 turned;
  quat::Rotate(turned, offset, t.rotation);
  return t.position + turned;
}

void CoNavigation::SetCameraSeesSphere(CameraSeesSphere hook) { g_cameraSees = hook; }

bool CoNavigation::AnyCameraSees(SimWorld* world, vec3 centre, float radius) {
  return g_cameraSees && g_cameraSees(world, centre, radius);
}

void CoNavigation::RunMovementPasses(SimWorld& world, float h) {
  // A negative index means the world has no group for this component type, so there is nothing to
  // run.
  const int group = world.FindComponentGroup(CachedTypeOf<CoNavigation>());
  if (group < 0) return;
  const Array<Component*>& members = world.GetGroup(uint32_t(group));
  const bool threaded = world.IsThreadedNavigation();
  TaskDispatcher& dispatcher = world.GetPassDispatcher();
  bool queued = false;
  for (Component* c : members) {
    // Comparing the exact type first spares most components the walk up the class hierarchy;
    // derived types still get in through IsA.
    if (!c || c->GetTypeFast() != CachedTypeOf<CoNavigation>()) {
      if (!c || !c->GetTypeFast()->IsA(CachedTypeOf<CoNavigation>())) continue;
    }
    auto* nav = static_cast<CoNavigation*>(c);
    // Stored before the task is queued, because the pass reads it from the component.
    nav->m_passTimeStep = h;
    if (!nav->m_passNeeded || !nav->GetOwner()) continue;
    if (threaded) {
      // The task object is a member, so queuing allocates nothing, but the component has to
      // outlive the wait below.
      dispatcher.Add(&nav->m_navTask);
      queued = true;
    } else {
      nav->MovementPass();
    }
  }
  // Waits for the queued passes, so that none still works on its component when the caller goes
  // on.
  if (queued) dispatcher.Wait(true);
}
