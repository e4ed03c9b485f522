#pragma once
// CoNavigation: the component through which anything gives an entity an order
// to move. It keeps the current order's tolerances and target, runs eight
// movement states that queue NavCore movement actions, keeps the goal and its
// distance up to date every tick, remembers the last position on clear
// navigation ground and tells the entity by a NavigationEndMessage how each
// order ended (0 arrived, 1 failed, 2 replaced or cancelled). Simulation thread,
// except MovementPass, which may run on a "Sim" worker: it touches only its own
// entity's actions, locomotion and navigation fields.
#include <cstdint>

#include "core/TaskDispatcher.h"
#include "core/math/Vec.h"
#include "nav/NavigationGraph.h"
#include "world/Component.h"
#include "world/EntityRef.h"

class CoLocomotion;
class CoPhysics;
class CoTransform;
class HLGCostModifier;
class MovementPath;
class SimWorld;
class SubPath;

// How an order ended; written and read as its number.
enum NavResult : int32_t {
  kNavResult_Succeeded = 0,
  kNavResult_Failed = 1,
  kNavResult_Cancelled = 2,
};

class CoNavigation : public Component {
  RTTI_DECLARE_CLASS(CoNavigation)

 public:
  // Orders' points, offsets and distances beyond this are refused.
  static constexpr float kOrderLimit = 1.0e6f;
  static constexpr int32_t kPositionCheckPeriod = 30;
  static constexpr float kNoEnd = 3.4028235e38f;
  // How deep IsEntityMoving follows a chain of followers.
  static constexpr int kMovingDepth = 16;

  // The base of the eight movement states. A state does not steer: it queues one
  // movement action, waits while it runs and judges the outcome from the goal
  // distance the navigation keeps.
  class BaseState : public ComponentState {
    RTTI_DECLARE_CLASS(BaseState)

   public:
    // An order's state that is left without having reported (a script's state
    // change) reports result 2, so every order ends with one message.
    void Enter() override;
    void Exit() override;
    virtual bool HasValidTarget() { return true; }
    virtual vec3 GetGoal() = 0;
    virtual bool IsMoving() { return true; }
    // Formation notices; the formation following adds them.
    virtual void OnFormationChanged() {}
    virtual void OnFormationLeft() {}
    virtual void OnPathSet(MovementPath* path) { (void)path; }
    virtual void OnFormationLeader(Entity* leader) { (void)leader; }
    // Each sends a NavigationEndMessage with result 0, 1 or 2 to the entity.
    virtual void OnSucceeded();
    virtual void OnFailed();
    virtual void OnCancelled();

    CoNavigation* Nav() const;
    // Immediate change to Idle, then the result operation on this state.
    void SucceedToIdle();
    void FailToIdle();
  };
  class Idle;
  class GetBackOnPath;
  class MoveToPointState;
  class MoveToEntityState;
  class PathToPointState;
  class FollowSpecificPathState;
  class PathToEntityState;
  class FollowInFormationState;

  CoNavigation();
  ~CoNavigation() override;

  void OnAttach() override;
  void OnDetach() override;
  void Tick(float dt) override;
  void OnComponentAdded(Component* other) override;

  // Orders. Tolerances of -1 mean the default. An order whose point, offset or
  // distances are not finite or lie beyond kOrderLimit is refused (a "Nav"
  // line) and the current order kept.
  void StopMoving();
  void MoveToPosition(vec3 point, float tolerance, float arrival, bool stopAtGoal,
                      bool failIfPassed, bool ignoreGraphs);
  void MoveToEntity(Entity* entity, vec3 offset, bool inTargetFrame, float tolerance, float arrival,
                    bool stopAtGoal, bool ignoreGraphs);
  void PathToPosition(vec3 point, float tolerance, float arrival, bool stopAtGoal);
  void PathToEntity(Entity* entity, vec3 offset, bool inTargetFrame, float tolerance, float arrival,
                    bool stopAtGoal);
  void FollowEntity(Entity* entity, vec3 offset, bool inTargetFrame, float tolerance, float arrival,
                    bool matchOrientation);

  // Ends the current order (result 2), returns to Idle and stores the tolerances.
  void SetMoveTolerances(float tolerance, float arrival, bool stopAtGoal);
  // Refreshes the goal and its horizontal distance from the current state; false
  // when the state's target is gone.
  bool UpdateGoal();

  float GetMovementWidth() const;
  vec3 GetPosition() const;
  bool IsPositionValid() const;
  // Owned by the caller.
  HLGCostModifier* CreateCostModifier() const;
  // Whole units to the nearest wall under the entity, at most 65,535.
  float GetWallDistance() const;
  void SetPath(MovementPath* path);
  MovementPath* GetPath() const { return m_path; }
  float GetDesiredSpeed(vec3 direction, vec3 facing, float remaining, float endSpeed);
  float GetBrakingSpeed(float distance, float endSpeed) const;
  // Below 0.001 no probe is made; otherwise it reaches half the speed, within 2 to 15.
  bool ProbeAhead(vec3 direction, float speed, vec3* out) const;
  static float ProbeDistance(float speed);
  bool CheckLineTo(vec3 point, vec3* out) const;
  const NavAgentParams& GetAgentParams() const;
  // The movement pass: the requesting movement actions down the running chain.
  void MovementPass();

  static bool IsEntityMoving(Entity* entity);
  static vec3 TransformOffset(Entity* entity, vec3 offset, bool inFrame);

  // The current state as a BaseState, or null.
  BaseState* GetNavState() const;
  CoLocomotion* GetLocomotion() const;
  CoPhysics* GetPhysics() const;
  SimWorld* GetWorld() const;
  // Immediate change to the state of that class; false when refused (locked).
  bool ChangeStateNow(const RTTIType* type);
  template <class T>
  T* FindNavState() const;

  // Whether a player's simulated camera sees the sphere; the camera library
  // installs it. Without one no camera sees anything.
  using CameraSeesSphere = bool (*)(SimWorld* world, vec3 centre, float radius);
  static void SetCameraSeesSphere(CameraSeesSphere hook);
  static bool AnyCameraSees(SimWorld* world, vec3 centre, float radius);

  // Runs the movement pass of every navigation of the world that asked for it:
  // inline, or as a batch of tasks on the world's pass dispatcher while the
  // world's threaded navigation is on. Writes each one's pass time step.
  static void RunMovementPasses(SimWorld& world, float h);

  EntityRef m_target;
  vec3 m_targetOffset{0.f, 0.f, 0.f};
  bool m_offsetInTargetFrame = false;
  bool m_following = false;
  bool m_inCharge = true;
  bool m_idleSinceLastPass = true;
  int32_t m_positionCheckCountdown = 0;
  vec3 m_lastValidPosition{0.f, 0.f, 0.f};
  vec3 m_goal{0.f, 0.f, 0.f};
  float m_goalDistance = -1.f;
  float m_followingLag = 0.f;
  MovementPath* m_path = nullptr;  // not owned
  // Counts the changes of m_path: followers see their leader's path change.
  uint32_t m_pathSerial = 0;
  float m_tolerance = -1.f;
  float m_arrivalDistance = -1.f;
  float m_defaultDistanceTolerance = -1.f;
  float m_followDistance = -1.f;
  float m_desiredInvalidDistance = -1.f;
  float m_movementWidthOverride = -1.f;
  float m_followerCohesionTime = 5.0f;
  float m_stopTime = 0.2f;
  float m_leaderSpeedCap = 1.0e9f;
  bool m_stopAtGoal = true;
  bool m_allowTeleportBackToPath = true;
  bool m_ignorePathfinding = false;
  bool m_ignorePathObstructions = false;
  bool m_ignoreUntilValid = false;
  int32_t m_focusSlot = -1;
  TaskInstance<CoNavigation> m_navTask;
  float m_passTimeStep = 0.f;
  bool m_passNeeded = false;
  // A state other than Idle was entered and has not reported its result.
  bool m_orderOpen = false;
  // Set while a state changes to Idle to report its own result after.
  bool m_reporting = false;

 private:
  // Order arguments checked; false (logged) when refused.
  bool CheckOrder(const char* order, vec3 point, float tolerance, float arrival) const;
  // Entering an order's state: the change, the queue cleared, the focus slot, the goal.
  bool EnterOrderState(const RTTIType* type);
  void CancelToIdle();

  mutable NavAgentParams m_agent;
};

class CoNavigation::Idle : public CoNavigation::BaseState {
  RTTI_DECLARE_CLASS(Idle)

 public:
  void Enter() override {}
  void Exit() override {}
  void Update(float dt) override;
  vec3 GetGoal() override;
  bool IsMoving() override { return false; }
  void OnSucceeded() override {}
  void OnFailed() override {}
  void OnCancelled() override {}
};

// Entered only by a script's "GotoState": walks back to the last valid position.
class CoNavigation::GetBackOnPath : public CoNavigation::BaseState {
  RTTI_DECLARE_CLASS(GetBackOnPath)

 public:
  void UpdateIdle(float dt) override;
  vec3 GetGoal() override;
};

class CoNavigation::MoveToPointState : public CoNavigation::BaseState {
  RTTI_DECLARE_CLASS(MoveToPointState)

 public:
  void Start(bool failIfPassed, bool ignoreGraphs);
  void UpdateIdle(float dt) override;
  vec3 GetGoal() override;

  bool m_failIfPassed = false;
  bool m_ignoreGraphs = false;
};

class CoNavigation::MoveToEntityState : public CoNavigation::BaseState {
  RTTI_DECLARE_CLASS(MoveToEntityState)

 public:
  void Start(bool ignoreGraphs);
  void UpdateIdle(float dt) override;
  bool HasValidTarget() override;
  vec3 GetGoal() override;

  bool m_ignoreGraphs = false;
};

class CoNavigation::PathToPointState : public CoNavigation::BaseState {
  RTTI_DECLARE_CLASS(PathToPointState)

 public:
  void Start();
  void UpdateIdle(float dt) override;
  vec3 GetGoal() override;
};

// Entered only by a script's "GotoState"; owns the path it follows.
class CoNavigation::FollowSpecificPathState : public CoNavigation::BaseState {
  RTTI_DECLARE_CLASS(FollowSpecificPathState)

 public:
  ~FollowSpecificPathState() override;
  void Enter() override;
  void Exit() override;
  void UpdateIdle(float dt) override;
  vec3 GetGoal() override;

  MovementPath* m_path = nullptr;  // owned
};

class CoNavigation::PathToEntityState : public CoNavigation::BaseState {
  RTTI_DECLARE_CLASS(PathToEntityState)

 public:
  void Start();
  void Update(float dt) override;
  void UpdateIdle(float dt) override;
  bool HasValidTarget() override;
  vec3 GetGoal() override;
};

// Keeps a place given by an offset from the target while following: walks there
// by path whenever out of place, waits in place, and may face the target's way.
// While the target leads on a path of its own, the follower walks a sub-path
// beside it instead of planning one. Never ends by itself.
class CoNavigation::FollowInFormationState : public CoNavigation::BaseState {
  RTTI_DECLARE_CLASS(FollowInFormationState)

 public:
  // The in-place threshold is this share of FollowDistance until in place.
  static constexpr float kEnterShare = 0.95f;

  ~FollowInFormationState() override;
  void Enter() override;
  void Exit() override;
  void Start(bool matchOrientation);
  void Update(float dt) override;
  void UpdateIdle(float dt) override;
  bool HasValidTarget() override;
  vec3 GetGoal() override;
  bool IsMoving() override;
  void OnPathSet(MovementPath* path) override;

  // The target while the navigation follows, else null.
  Entity* Target() const;
  bool IsInPlace() const;
  void UpdateFollowingLag();

  // The leader's path while the target's navigation is in charge and has one.
  MovementPath* LeaderPath() const;
  // Stops a walk on the sub-path, then deletes it.
  void DropSubPath();
  SubPath* GetSubPath() const { return m_subPath; }

  bool m_matchOrientation = false;
  bool m_inPlace = false;
  SubPath* m_subPath = nullptr;  // owned
  uint32_t m_leaderPathSerial = 0;
};

// The entity's navigation, or null.
CoNavigation* GetNavigation(const Entity* entity);
