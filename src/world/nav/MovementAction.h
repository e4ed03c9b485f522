#pragma once
// The actions that hand an order to the entity's navigation when they start and
// end on the NavigationEndMessage that reports how it ended: result 0 succeeds,
// any other fails. They bridge an action queue (a cutscene command, a boss
// state, a script) to the navigation; the steering is the navigation's own.
// Clearing a running one stops the movement. Simulation thread only.
#include "core/math/Vec.h"
#include "world/Action.h"
#include "world/EntityRef.h"

class CoNavigation;

class MovementAction : public ComponentAction {
  RTTI_DECLARE_CLASS(MovementAction)

 public:
  void OnMessage(Message* message) override;
  void OnDeactivated() override;
  // Only the end message finishes the action.
  ActionStatus OnTick(float dt) override;
  ActionStatus OnThink(float dt) override;

  bool m_orderGiven = false;
  float m_tolerance = 0.f;
  float m_arrivalDistance = 0.f;
  bool m_stopAtGoal = false;

 protected:
  // The entity's navigation, or null. The old order is stopped before the new
  // one is given, so its end (result 2) arrives while no order is marked given.
  CoNavigation* StopForOrder();
  // After the order: one the navigation refused (no order open, no end seen) fails.
  void CheckOrderTaken(CoNavigation* nav);
  // Whether "bDisablePathFinding" holds.
  static bool PathFindingDisabled();
};

class MoveToPointAction : public MovementAction {
  RTTI_DECLARE_CLASS(MoveToPointAction)

 public:
  void OnActivated() override;

  vec3 m_point{0.f, 0.f, 0.f};
  bool m_failIfPassed = false;
  bool m_ignoreGraphs = false;
};

class MoveToEntityAction : public MovementAction {
  RTTI_DECLARE_CLASS(MoveToEntityAction)

 public:
  void OnActivated() override;

  EntityRef m_target;
  vec3 m_offset{0.f, 0.f, 0.f};
  bool m_offsetInTargetFrame = false;
  bool m_ignoreGraphs = false;
};

class PathToPointAction : public MovementAction {
  RTTI_DECLARE_CLASS(PathToPointAction)

 public:
  PathToPointAction() = default;
  // The cutscene walk: stops at the goal.
  PathToPointAction(vec3 point, float tolerance, float arrivalDistance);
  void OnActivated() override;

  vec3 m_point{0.f, 0.f, 0.f};
};

class PathToEntityAction : public MovementAction {
  RTTI_DECLARE_CLASS(PathToEntityAction)

 public:
  PathToEntityAction() = default;
  // The boss's chase: does not stop at the goal, offset in world axes.
  PathToEntityAction(Entity* target, vec3 offset, float tolerance, float arrivalDistance);
  void OnActivated() override;

  EntityRef m_target;
  vec3 m_offset{0.f, 0.f, 0.f};
  bool m_offsetInTargetFrame = false;
};

class FollowEntityAction : public MovementAction {
  RTTI_DECLARE_CLASS(FollowEntityAction)

 public:
  void OnActivated() override;

  EntityRef m_target;
  vec3 m_offset{0.f, 0.f, 0.f};
  bool m_offsetInTargetFrame = false;
  bool m_matchOrientation = false;
};
