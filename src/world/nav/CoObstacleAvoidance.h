#pragma once
// CoObstacleAvoidance: local avoidance for a moving entity. Each step a movement
// action hands it the desired movement; the component answers with a steering
// direction and weight that bend that movement away from its neighbours, or
// reports the way blocked, a friend in the way, or the goal taken. The
// neighbour list is rebuilt on the simulation thread every 16 steps (from a
// random phase, so many entities spread their searches); the steering passes
// run nine components a task on the world's pass dispatcher, and the goal
// checks run afterwards on the waiting thread. A pass writes only its own
// component, so the order in which batches finish never changes a step.
// CoObstacle marks an entity avoidance must respect even when the neighbour
// search does not report it.
#include <cstdint>

#include "core/Array.h"
#include "core/TaskDispatcher.h"
#include "core/math/Mat4.h"
#include "core/math/Vec.h"
#include "physics/PathObstruction.h"
#include "world/Component.h"
#include "world/EntityRef.h"

class CoPhysics;
class SimWorld;

struct AvoidanceNeighbour {
  EntityRef entity;
  // 1: its physics does not collide with ours; 2: solid (collides, or a CoObstacle).
  int32_t kind = 0;
  bool friendAgent = false;
  float radius = 0.f;
  float bottom = 0.f;
  float top = 0.f;
  // 6: contributes nothing this pass.
  int32_t category = 6;
  vec3 away{0.f, 0.f, 0.f};
  float weight = -1.f;
};

class CoObstacle : public Component {
  RTTI_DECLARE_CLASS(CoObstacle)
};

// A dispatcher task over up to nine components: run calls `run` on each in
// order on a worker, finish calls `finish` on each on the waiting thread.
template <class T>
class TaskBatch : public TaskDispatcher::ThreadTask {
 public:
  using Member = void (T::*)();
  TaskBatch(Member run, Member finish) : m_run(run), m_finish(finish) {}

  void Run(ThreadPool* pool) override {
    for (T* item : m_items) (item->*m_run)();
    Complete(pool);
  }
  void Finish(TaskDispatcher*) override {
    Detach();
    for (T* item : m_items) (item->*m_finish)();
    m_items.Clear();
  }
  void Append(T* item) {
    m_items.Add(item);
    ++m_added;
  }
  // Every item appended, also after the finish let them go.
  uint32_t Count() const { return m_added; }

 private:
  InlineArray<T*, 9> m_items{kMem_Entity};
  Member m_run;
  Member m_finish;
  uint32_t m_added = 0;
};

class CoObstacleAvoidance : public Component {
  RTTI_DECLARE_CLASS(CoObstacleAvoidance)

 public:
  static constexpr uint32_t kRefreshPeriod = 16;
  static constexpr uint32_t kBatchSize = 9;
  static constexpr float kQueryRadiusCap = 30.f;
  static constexpr float kSmallCharacterRadius = 1.0f;
  static constexpr uint32_t kFriendWaitLimit = 90;

  void OnAttach() override;
  void OnDetach() override;
  void OnComponentsReady() override;
  void Tick(float dt) override;

  void SetDesiredMovement(vec3 goal, Entity* ignoredTarget, vec3 direction, float speed,
                          bool skipGoalCheck);
  vec3 GetSteering() const { return m_steeringDirection * m_steeringWeight; }
  void AddIgnored(Entity* entity);
  void RemoveIgnored(Entity* entity);
  // 0 not a neighbour, 1 non-colliding, 2 solid.
  int32_t Classify(Entity* entity, int32_t relation) const;
  void RebuildNeighbours();
  float ComputeQueryRadius() const;

  // The steering pass (a worker during the sweep), its friend test and the goal
  // check (the waiting thread).
  void ComputeSteering();
  void WaitForFriends();
  void CheckGoal();

  static float TimeToCollision(vec3 rel, vec3 relVel, float radius);
  static float TimeOfClosestApproach(vec3 rel, vec3 relVel);

  // The world's sweep: begin and end around the ticks of its components.
  static void BeginBatches(SimWorld& world, float h);
  static void EndBatches(SimWorld& world, float h);
  // The batches the world's current (or last) sweep made; -1 when none began.
  static int32_t BatchCount(const SimWorld& world, Array<uint32_t>* sizes);
  // Installs the world-step hooks and the movement actions' hooks.
  static void Install();
  // Test seam: physics that answer the neighbour search instead of the world's.
  using NeighbourSearch = void (*)(CoObstacleAvoidance* self, float radius, Array<Entity*>* out);
  static void SetNeighbourSearch(NeighbourSearch search);

  float m_queryRadius = 0.f;
  bool m_onlyAvoidNonPhysical = false;
  bool m_smallCharacter = false;
  bool m_stopForFriends = false;
  bool m_useStopOnlyAvoidance = false;
  uint32_t m_nextRefreshStep = 0;
  Array<EntityRef> m_ignored{kMem_Entity};
  Array<AvoidanceNeighbour> m_neighbours{kMem_Entity};
  Array<physics::PathObstructionHandle> m_nearbyObstructions{kMem_Entity};
  Array<int> m_goalBlockers{kMem_Entity};
  Array<AvoidanceNeighbour*> m_ranked{kMem_Entity};
  bool m_hasDesiredMovement = false;
  vec3 m_desiredDirection{0.f, 0.f, 0.f};
  float m_desiredSpeed = 0.f;
  vec3 m_goal{-1.f, -1.f, -1.f};
  mat4 m_goalFrame = mat4::kIdentity;
  bool m_skipGoalCheck = false;
  EntityRef m_ignoredTarget;
  bool m_steeringReady = false;
  bool m_goalFree = false;
  bool m_blocked = false;
  bool m_waitingForFriend = false;
  bool m_friendAdjacent = false;
  uint32_t m_friendWaitCount = 0;
  vec3 m_steeringDirection{0.f, 0.f, 0.f};
  float m_steeringWeight = 0.f;

 private:
  CoPhysics* OwnPhysics() const;
  bool BreaksThrough(Entity* other) const;
  void AddToBatch(SimWorld& world);
};

float DistanceSquaredXZ(vec3 a, vec3 b);
