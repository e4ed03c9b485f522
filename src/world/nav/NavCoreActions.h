#pragma once
// The NavCore actions: the actions that steer. The navigation's movement states
// queue them; each thinks on the simulation thread (in the machine's update) and
// asks for the movement pass, in which ApplyMovement drives the locomotion with
// the direction and speed the think chose. ApplyMovement may run on a "Sim"
// worker: it writes only its own entity's locomotion, focus slots and action
// fields. The planning actions ask the path system for a high-level path, build
// a ReferencePath from it and follow it with a FollowPathAction child.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "nav/PathSystem.h"
#include "world/Action.h"
#include "world/EntityRef.h"

class CoNavigation;
class MovementPath;
class ReferencePath;

namespace NavCore {

// What the entity's obstacle avoidance tells a movement pass; the avoidance
// component fills it through the hooks below.
struct AvoidanceAdvice {
  bool waitingForFriend = false;
  bool friendAdjacent = false;
  int32_t friendWaitCount = 0;
  bool blocked = false;
  int32_t blockedCount = 0;
  bool goalNotFree = false;
  // False: no usable steering this pass.
  bool hasSteering = false;
  vec3 steering{0.f, 0.f, 0.f};
};
// False when the entity has no avoidance (the pass then steers alone). May run
// on a worker during the movement pass.
using AvoidanceQuery = bool (*)(Entity* entity, AvoidanceAdvice* advice);
// The think's wish: the goal, the entity not to avoid, direction and speed.
using AvoidanceDesire = void (*)(Entity* entity, vec3 goal, Entity* ignore, vec3 direction,
                                 float speed, bool following);
void SetAvoidanceHooks(AvoidanceQuery query, AvoidanceDesire desire);
bool QueryAvoidance(Entity* entity, AvoidanceAdvice* advice);
void TellAvoidance(Entity* entity, vec3 goal, Entity* ignore, vec3 direction, float speed,
                   bool following);

class MovementAction : public ComponentAction {
  RTTI_DECLARE_CLASS(MovementAction)

 public:
  MovementAction() = default;
  explicit MovementAction(bool stopAtGoal) : m_stopAtGoal(stopAtGoal) {}

  void OnDeactivated() override { ReleaseFocus(); }
  // The movement pass; nothing in the base.
  virtual void ApplyMovement(float dt) { (void)dt; }

  // Marks this action and its navigation for the movement pass.
  void RequestMovementPass();
  // The action and each InProgress movement action down its first-child chain
  // that asked for the pass, in that order.
  static void RunMovementPasses(Action* action, float dt);

  CoNavigation* Nav() const;
  void ReleaseFocus();
  vec3 Position() const;
  vec3 Forward() const;
  // The steering shared by the point and entity actions (and, with its own
  // differences, the path action).
  void Steer(bool entityAction, bool targetMoving, bool ignoreGraphs, int32_t offGround);
  // Off-ground counting: the 15th consecutive think off valid ground appends a
  // get-back child (true: the think answers InProgress without a pass).
  bool CountOffGround(int32_t& count, bool ignoreGraphs, vec3 destination);

  bool m_stopAtGoal = true;
  bool m_passRequested = false;
  int32_t m_focusSlot = -1;
  vec3 m_direction{0.f, 0.f, 0.f};
  float m_speed = 0.f;
  float m_goalDistance = 0.f;
};

class MoveToPointAction : public MovementAction {
  RTTI_DECLARE_CLASS(MoveToPointAction)

 public:
  MoveToPointAction() = default;
  MoveToPointAction(bool stopAtGoal, vec3 goal, bool failIfPassed, bool ignoreGraphs,
                    bool defaultArrival)
      : MovementAction(stopAtGoal),
        m_goal(goal),
        m_failIfPassed(failIfPassed),
        m_ignoreGraphs(ignoreGraphs),
        m_defaultArrival(defaultArrival) {}

  void OnActivated() override;
  ActionStatus OnThink(float dt) override;
  bool OnChildFailed(Action* child) override;
  void ApplyMovement(float dt) override;

  vec3 m_goal{0.f, 0.f, 0.f};
  bool m_failIfPassed = false;
  bool m_ignoreGraphs = false;
  bool m_defaultArrival = false;
  vec3 m_startOffset{0.f, 0.f, 0.f};
  int32_t m_offGroundCount = 0;
};

class MoveToEntityAction : public MovementAction {
  RTTI_DECLARE_CLASS(MoveToEntityAction)

 public:
  MoveToEntityAction() = default;
  MoveToEntityAction(bool stopAtGoal, const EntityRef& target, vec3 offset, bool inTargetFrame,
                     bool following, bool ignoreGraphs)
      : MovementAction(stopAtGoal),
        m_target(target),
        m_offset(offset),
        m_offsetInTargetFrame(inTargetFrame),
        m_following(following),
        m_ignoreGraphs(ignoreGraphs) {}

  ActionStatus OnThink(float dt) override;
  bool OnChildFailed(Action* child) override;
  void ApplyMovement(float dt) override;

  EntityRef m_target;
  vec3 m_offset{0.f, 0.f, 0.f};
  bool m_offsetInTargetFrame = false;
  bool m_following = false;
  bool m_ignoreGraphs = false;
  int32_t m_offGroundCount = 0;
  bool m_targetMoving = false;
};

class GetBackOnPathAction : public MovementAction {
  RTTI_DECLARE_CLASS(GetBackOnPathAction)

 public:
  static constexpr float kGiveUpSeconds = 6.0f;
  static constexpr float kUnseenSeconds = 6.0f;

  GetBackOnPathAction() = default;
  explicit GetBackOnPathAction(vec3 destination) : m_destination(destination) {}

  void OnActivated() override;
  ActionStatus OnTick(float dt) override;
  void OnChildSucceeded(Action* child) override;
  // The next escape direction (wrapping turns them all by 45 degrees and narrows
  // the cone by 10, to no less than 10) and a new move towards it.
  void NextEscapeDirection();
  // A clear point towards p; p itself when none is found.
  vec3 ClearPointToward(vec3 p, float nearest, float farthest, float height, float cone,
                        bool retry) const;

  Array<vec3> m_escapeDirections{kMem_Entity};
  int32_t m_directionIndex = 0;
  float m_coneAngle = 45.0f;
  vec3 m_destination{0.f, 0.f, 0.f};
  double m_giveUpTime = 0.0;
  float m_unseenTime = 0.f;
  float m_clearanceRadius = 0.f;
  vec3 m_lastPosition{0.f, 0.f, 0.f};
  float m_progressTimer = 0.f;
};

class FollowPathAction : public MovementAction {
  RTTI_DECLARE_CLASS(FollowPathAction)

 public:
  FollowPathAction() = default;
  FollowPathAction(Entity* leader, bool stopAtGoal, MovementPath* path, bool leaderFlag);

  // min(0.4 × speed, max(wall distance, 2)), at most 30.
  static float LookAheadLength(float speed, float wallDistance);

  void OnActivated() override;
  void OnDeactivated() override;
  ActionStatus OnThink(float dt) override;
  void ApplyMovement(float dt) override;

  MovementPath* m_path = nullptr;  // not owned
  bool m_leaderFlag = false;
  EntityRef m_leader;
  float m_lookAheadDistance = 0.f;
  float m_lookAheadLength = 0.f;
  bool m_offPath = false;
  float m_progress = 0.f;

 private:
  bool TurnBackToCurve(CoNavigation* nav, vec3 position);
};

class PathToPointAction : public MovementAction, public PathResultListener {
  RTTI_DECLARE_CLASS(PathToPointAction)

 public:
  PathToPointAction() = default;
  PathToPointAction(bool stopAtGoal, vec3 goal) : MovementAction(stopAtGoal), m_goal(goal) {}
  ~PathToPointAction() override;

  void OnActivated() override;
  void OnDeactivated() override;
  ActionStatus OnThink(float dt) override;
  bool OnChildFailed(Action* child) override;
  void OnChildSucceeded(Action* child) override;
  void OnHighLevelPathResult(const PathResult& result) override;

  vec3 m_goal{0.f, 0.f, 0.f};
  ReferencePath* m_path = nullptr;  // owned
  bool m_requestPending = false;
  int32_t m_offGroundCount = 0;

 private:
  void Request();
  void GetBack();
};

class PathToEntityAction : public MovementAction, public PathResultListener {
  RTTI_DECLARE_CLASS(PathToEntityAction)

 public:
  PathToEntityAction() = default;
  PathToEntityAction(bool stopAtGoal, const EntityRef& target, vec3 offset, bool inTargetFrame,
                     bool following)
      : MovementAction(stopAtGoal),
        m_target(target),
        m_offset(offset),
        m_offsetInTargetFrame(inTargetFrame),
        m_following(following) {}
  ~PathToEntityAction() override;

  // 12 raised towards 24 for a target faster than 5 units a second; 24 while
  // moving straight already.
  static float DirectRange(bool hasDirect, float targetSpeed);

  void OnActivated() override;
  void OnDeactivated() override;
  ActionStatus OnTick(float dt) override;
  ActionStatus OnThink(float dt) override;
  bool OnChildFailed(Action* child) override;
  void OnHighLevelPathResult(const PathResult& result) override;

  EntityRef m_target;
  vec3 m_offset{0.f, 0.f, 0.f};
  bool m_offsetInTargetFrame = false;
  bool m_following = false;
  ReferencePath* m_path = nullptr;  // owned
  bool m_requestPending = false;
  vec3 m_goalAtRequest{0.f, 0.f, 0.f};
  vec3 m_requestEnd{0.f, 0.f, 0.f};
  uint32_t m_thinkCountdown = 5;
  int32_t m_offGroundCount = 0;

 private:
  float ArrivalRadius() const;
  void Request();
  void DirectStart();
  void GetBack();
};

}  // namespace NavCore

// The action's class is T or derives from it.
template <class T>
T* ActionAs(Action* action) {
  if (!action) return nullptr;
  const RTTIType* type = T::CachedType ? T::CachedType : T::StaticType();
  return action->GetType()->IsA(type) ? static_cast<T*>(action) : nullptr;
}
