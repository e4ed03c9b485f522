/*
 * Starts one navigation order per activated action and turns the message that ends it into the
 * action's success or failure. OnActivated stops the old order, sets m_orderGiven, gives the new
 * order and lets CheckOrderTaken look at the outcome. The flag must be set before the order is
 * given, because the end may be reported during that very call, and OnMessage ignores ends that
 * come while it is clear. OnDeactivated uses the same flag to tell whether there is still a
 * movement to stop.
 */
#include "world/nav/MovementAction.h"

#include "nav/PathSystem.h"
#include "reflect/Attribute.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/NavigationMessages.h"
#include "world/nav/CoNavigation.h"

RTTI_DEFINE_ABSTRACT_CLASS(MovementAction, Action, kMem_Entity)
RTTI_NO_ATTRIBUTES(MovementAction)
RTTI_DEFINE_CLASS(MoveToPointAction, MovementAction, kMem_Entity)
RTTI_NO_ATTRIBUTES(MoveToPointAction)
RTTI_DEFINE_CLASS(MoveToEntityAction, MovementAction, kMem_Entity)
RTTI_NO_ATTRIBUTES(MoveToEntityAction)
RTTI_DEFINE_CLASS(PathToPointAction, MovementAction, kMem_Entity)
RTTI_NO_ATTRIBUTES(PathToPointAction)
RTTI_DEFINE_CLASS(PathToEntityAction, MovementAction, kMem_Entity)
RTTI_NO_ATTRIBUTES(PathToEntityAction)
RTTI_DEFINE_CLASS(FollowEntityAction, MovementAction, kMem_Entity)
RTTI_NO_ATTRIBUTES(FollowEntityAction)

void MovementAction::OnMessage(Message* message) {
  if (!m_orderGiven || !IsMessage<NavigationEndMessage>(message)) return;
  // Cleared before Succeed or Fail, so an OnDeactivated that follows finds no open order and does
  // not stop the navigation.
  m_orderGiven = false;
  if (static_cast<NavigationEndMessage*>(message)->m_result == kNavResult_Succeeded) Succeed();
  else Fail();
}

void MovementAction::OnDeactivated() {
  if (!m_orderGiven) return;
  // Cleared first: the end message StopMoving causes must not count as this action's result.
  m_orderGiven = false;
  if (CoNavigation* nav = GetNavigation(GetEntity())) nav->StopMoving();
}

ActionStatus MovementAction::OnTick(float) { return ActionStatus::InProgress; }
ActionStatus MovementAction::OnThink(float) { return ActionStatus::InProgress; }

CoNavigation* MovementAction::StopForOrder() {
  CoNavigation* nav = GetNavigation(GetEntity());
  if (nav) nav->StopMoving();
  return nav;
}

void MovementAction::CheckOrderTaken(CoNavigation* nav) {
  // An order that ended during the call has already cleared m_orderGiven in OnMessage, so only one
  // that neither ended nor opened is failed here, and the action is not finished twice.
  if (m_orderGiven && !nav->m_orderOpen) {
    m_orderGiven = false;
    Fail();
  }
}

bool MovementAction::PathFindingDisabled() { return PathSystem::Get().IsDisabled(); }

void MoveToPointAction::OnActivated() {
  CoNavigation* nav = StopForOrder();
  if (!nav) return Fail();
  // With path finding disabled the direct move still runs, just without the graphs; the Path and
  // Follow actions fail instead.
  const bool ignoreGraphs = m_ignoreGraphs || PathFindingDisabled();
  m_orderGiven = true;
  nav->MoveToPosition(m_point, m_tolerance, m_arrivalDistance, m_stopAtGoal, m_failIfPassed,
                      ignoreGraphs);
  CheckOrderTaken(nav);
}

void MoveToEntityAction::OnActivated() {
  Entity* target = m_target.Get();
  // Checked before StopForOrder, so a missing target leaves the movement under way untouched.
  if (!target) return Fail();
  CoNavigation* nav = StopForOrder();
  if (!nav) return Fail();
  const bool ignoreGraphs = m_ignoreGraphs || PathFindingDisabled();
  m_orderGiven = true;
  nav->MoveToEntity(target, m_offset, m_offsetInTargetFrame, m_tolerance, m_arrivalDistance,
                    m_stopAtGoal, ignoreGraphs);
  CheckOrderTaken(nav);
}

PathToPointAction::PathToPointAction(vec3 point, float tolerance, float arrivalDistance)
    : m_point(point) {
  m_tolerance = tolerance;
  m_arrivalDistance = arrivalDistance;
  m_stopAtGoal = true;
}

void PathToPointAction::OnActivated() {
  if (PathFindingDisabled()) return Fail();
  CoNavigation* nav = StopForOrder();
  if (!nav) return Fail();
  m_orderGiven = true;
  // The stop at the goal is a constant here, so m_stopAtGoal does not reach the navigation.
  nav->PathToPosition(m_point, m_tolerance, m_arrivalDistance, true);
  CheckOrderTaken(nav);
}

PathToEntityAction::PathToEntityAction(Entity* target, vec3 offset, float tolerance,
                                       float arrivalDistance)
    : m_offset(offset) {
  m_target.Set(target);
  m_tolerance = tolerance;
  m_arrivalDistance = arrivalDistance;
  m_stopAtGoal = false;
}

void PathToEntityAction::OnActivated() {
  Entity* target = m_target.Get();
  if (!target || PathFindingDisabled()) return Fail();
  CoNavigation* nav = StopForOrder();
  if (!nav) return Fail();
  m_orderGiven = true;
  nav->PathToEntity(target, m_offset, m_offsetInTargetFrame, m_tolerance, m_arrivalDistance,
                    m_stopAtGoal);
  CheckOrderTaken(nav);
}

void FollowEntityAction::OnActivated() {
  Entity* target = m_target.Get();
  if (!target || PathFindingDisabled()) return Fail();
  CoNavigation* nav = StopForOrder();
  if (!nav) return Fail();
  m_orderGiven = true;
  nav->FollowEntity(target, m_offset, m_offsetInTargetFrame, m_tolerance, m_arrivalDistance,
                    m_matchOrientation);
  CheckOrderTaken(nav);
}
