/*
 * Works out, for one moving entity, how to steer round nearby bodies, when to stop for them and
 * whether its goal is occupied. NavCore's desire hook stores a wished movement; Tick refreshes the
 * neighbour list when due and then runs ComputeSteering and CheckGoal, either at once or through a
 * batch on the world's pass dispatcher. The results stay in the component until NavCore reads them
 * through the query hook, and m_steeringReady tells whether they belong to the latest wish.
 * Batches are filled only between BeginBatches and EndBatches and live until that world's next
 * BeginBatches.
 */
#include "world/nav/CoObstacleAvoidance.h"

#include <cmath>

#include "core/math/Random.h"
#include "core/math/Ballistics.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsHit.h"
#include "physics/PhysicsWorld.h"
#include "reflect/Any.h"
#include "reflect/Attribute.h"
#include "world/CoControllerAgent.h"
#include "world/CoDamageable.h"
#include "world/CoLocomotion.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsCharacter.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/SimServices.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/TeamRelation.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/NavCoreActions.h"

RTTI_DEFINE_CLASS(CoObstacle, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoObstacle)

RTTI_DEFINE_CLASS(CoObstacleAvoidance, Component, kMem_Entity)
void CoObstacleAvoidance::DeclareAttributes(AttributeList& list) {
  using C = CoObstacleAvoidance;
  Describe(REFLECT_MEMBER(list, C, m_stopForFriends, "StopForFriends"),
           "If true, stop and wait for friends to move when they are blocking you.")
      ->SetDefault(Any(false));
  Describe(REFLECT_MEMBER(list, C, m_useStopOnlyAvoidance, "UseStopOnlyAvoidance"),
           "If true, never go around stuff, just stop when we get something in our way")
      ->SetDefault(Any(false));
  Describe(REFLECT_MEMBER(list, C, m_onlyAvoidNonPhysical, "OnlyAvoidNonPhysical"),
           "If true, only avoid non-physical obstacles")
      ->SetDefault(Any(false));
}

namespace {

using AvoidanceBatch = TaskBatch<CoObstacleAvoidance>;

// One world's sweep: its batches live until the next sweep begins, since the
// dispatcher holds them until the world's wait after the sweep.
struct AvoidanceSweep {
  // Null marks a free slot. A claimed slot stays with its world until ReleaseSweeps.
  const SimWorld* world = nullptr;
  // True between BeginBatches and EndBatches; outside that span Tick computes inline.
  bool open = false;
  Array<AvoidanceBatch*> batches{kMem_Entity};
};
constexpr uint32_t kSweepSlots = 8;
AvoidanceSweep g_sweeps[kSweepSlots];

// Finds the world's slot or, with make, claims the first free one. Null means the world has none,
// as happens to a ninth world while eight hold slots; Tick then computes inline, so avoidance
// works without batching.
AvoidanceSweep* SweepOf(const SimWorld& world, bool make) {
  AvoidanceSweep* spare = nullptr;
  for (AvoidanceSweep& s : g_sweeps) {
    if (s.world == &world) return &s;
    if (!spare && !s.world) spare = &s;
  }
  if (!make || !spare) return nullptr;
  spare->world = &world;
  return spare;
}

// Deletes the batches outright, so the dispatcher must have finished with them first.
void DestroyBatches(AvoidanceSweep& sweep) {
  for (AvoidanceBatch* b : sweep.batches) delete b;
  sweep.batches.Clear();
}

void ReleaseSweeps() {
  for (AvoidanceSweep& s : g_sweeps) {
    DestroyBatches(s);
    s.batches.Free();
    s.world = nullptr;
    s.open = false;
  }
}

// While this is null, RebuildNeighbours falls back to WorldNeighbourSearch.
CoObstacleAvoidance::NeighbourSearch g_neighbourSearch = nullptr;

bool AvoidanceFinite(vec3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Until the spatial grid streams with the terrain, world 0's physics answers
// the search: every moving body touching the sphere, in the physics' report
// order, which every peer shares.
void WorldNeighbourSearch(CoObstacleAvoidance* self, float radius, Array<Entity*>* out) {
  SimWorld* world = SimulationManager::Instance().GetWorld(WorldType(0));
  physics::PhysicsWorld* physics = world ? world->GetPhysicsWorld() : nullptr;
  Entity* owner = self->GetOwner();
  CoPhysics* own = GetPhysics(owner);
  // The radius test is written as a negation so that NaN is refused along with zero and negative
  // values.
  if (!physics || !own || !(radius > 0.f)) return;
  Array<physics::EntityInfo> found(kMem_Entity);
  physics->QuerySphere(found, own->GetWorldPosition(), radius,
                       physics::MakeRegionFilter(kQUERY_AllMoving, 0, 0));
  // A hit with a negative handle, or one that no longer resolves, is dropped. The owner may be
  // among the results; RebuildNeighbours skips it.
  for (const physics::EntityInfo& info : found)
    if (Entity* e = info.entity >= 0 ? EntityHandleTable::Instance().Resolve(info.entity) : nullptr)
      out->Add(e);
}

bool HasObstacle(const Entity* e) { return e && e->GetComponent<CoObstacle>() != nullptr; }

// False means the entity has no avoidance component, and the advice is then left untouched.
bool AvoidanceQueryHook(Entity* entity, NavCore::AvoidanceAdvice* advice) {
  auto* avoidance = entity->GetComponent<CoObstacleAvoidance>();
  if (!avoidance) return false;
  advice->waitingForFriend = avoidance->m_waitingForFriend;
  advice->friendAdjacent = avoidance->m_friendAdjacent;
  advice->friendWaitCount = int32_t(avoidance->m_friendWaitCount);
  advice->blocked = avoidance->m_blocked;
  advice->blockedCount = int32_t(avoidance->m_friendWaitCount);
  // Until steering is ready, m_goalFree still describes an earlier wish, so it must not be
  // reported as a taken goal.
  advice->goalNotFree = avoidance->m_steeringReady && !avoidance->m_goalFree;
  advice->hasSteering = avoidance->m_steeringReady;
  advice->steering = avoidance->GetSteering();
  return true;
}

void AvoidanceDesireHook(Entity* entity, vec3 goal, Entity* ignore, vec3 direction, float speed,
                         bool following) {
  if (auto* avoidance = entity->GetComponent<CoObstacleAvoidance>())
    avoidance->SetDesiredMovement(goal, ignore, direction, speed, following);
}

float HorizontalLengthSq(vec3 v) { return v.x * v.x + v.z * v.z; }

// Offsets, speeds and radii beyond this come only from a broken body; their
// squares would overflow the collision times.
constexpr float kBrokenLimit = 1.0e7f;

}  // namespace

float DistanceSquaredXZ(vec3 a, vec3 b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return dx * dx + dz * dz;
}

// ------------------------------------------------------------- set-up

void CoObstacleAvoidance::Install() {
  // The services are read, changed and written back whole, so entries set by other installers
  // survive.
  SimServices services = SimServices::Get();
  services.avoidanceBegin = &BeginBatches;
  services.avoidanceEnd = &EndBatches;
  SimServices::Set(services);
  NavCore::SetAvoidanceHooks(&AvoidanceQueryHook, &AvoidanceDesireHook);
  // Install may run again; the flag keeps the shutdown hook from being added twice.
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    SimulationManager::AddShutdownHook(&ReleaseSweeps);
  }
}

void CoObstacleAvoidance::SetNeighbourSearch(NeighbourSearch search) { g_neighbourSearch = search; }

void CoObstacleAvoidance::OnAttach() {
  const SimWorld* world = GetOwner() ? GetOwner()->GetWorld() : nullptr;
  const uint32_t step = world ? world->GetTotalTicks() : 0;
  // A random first step spreads the rebuilds of entities attached together over kRefreshPeriod
  // steps instead of letting them all fall on one tick.
  m_nextRefreshStep = step + uint32_t(GetRandom()->NextUInt32() % kRefreshPeriod);
  m_neighbours.SetKeepCapacity(true);
}

void CoObstacleAvoidance::OnDetach() { m_neighbours.SetKeepCapacity(false); }

void CoObstacleAvoidance::OnComponentsReady() {
  Entity* owner = GetOwner();
  CoPhysics* physics = GetPhysics(owner);
  const RTTIType* character = CoPhysicsCharacter::CachedType ? CoPhysicsCharacter::CachedType
                                                             : CoPhysicsCharacter::StaticType();
  // Decided here once: a later change of collision radius does not alter what BreaksThrough
  // answers for a small character.
  m_smallCharacter = physics && physics->GetType()->IsA(character) &&
                     physics->GetCollisionRadius() < kSmallCharacterRadius;
  m_queryRadius = ComputeQueryRadius();
}

// Three seconds' walk at top speed plus the own radius, up to the cap: a top speed of 6 and a
// radius of 1 give 19 before the cap. Without physics or locomotion the previous radius is kept.
float CoObstacleAvoidance::ComputeQueryRadius() const {
  Entity* owner = GetOwner();
  CoPhysics* physics = GetPhysics(owner);
  auto* loco =
      owner ? static_cast<CoLocomotion*>(owner->GetKnownComponent(kKC_Locomotion)) : nullptr;
  if (!physics || !loco) return m_queryRadius;
  const float r = 3.f * loco->GetMaxSpeed(1.0f) + physics->GetCollisionRadius();
  return r < kQueryRadiusCap ? r : kQueryRadiusCap;
}

CoPhysics* CoObstacleAvoidance::OwnPhysics() const { return GetPhysics(GetOwner()); }

// ------------------------------------------------------------- neighbours

bool CoObstacleAvoidance::BreaksThrough(Entity* other) const {
  // A small character breaks nothing, so breakable things remain obstacles to it.
  if (m_smallCharacter) return false;
  auto* damageable =
      other ? static_cast<CoDamageableBase*>(other->GetKnownComponent(kKC_Damageable)) : nullptr;
  return damageable && CoDamageableBase::CanBeBrokenBy(OwnPhysics(), damageable);
}

// Returns 0 for an entity to disregard, 2 for a hard neighbour and 1 for a soft one.
// ComputeSteering ranks every hard neighbour above the soft ones, so this choice outweighs
// distance and time to collision.
int32_t CoObstacleAvoidance::Classify(Entity* e, int32_t relation) const {
  if (!e || e == GetOwner()) return 0;
  for (const EntityRef& ref : m_ignored)
    if (const_cast<EntityRef&>(ref).Get() == e) return 0;
  CoPhysics* theirs = GetPhysics(e);
  if (!theirs) return 0;
  const uint32_t layer = theirs->GetCollisionLayer();
  if (layer == kLAYER_Debris || layer == kLAYER_FastDebris || !theirs->m_isDOAObstacle) return 0;
  if (BreaksThrough(e)) return 0;
  // Stop-only mode never yields 1: relation 2 is left out and whatever remains is hard, which the
  // stop test in ComputeSteering relies on.
  if (m_useStopOnlyAvoidance) return relation == 2 ? 0 : 2;
  // Outside stop-only mode, a body whose collision filter matches the owner's is hard; without own
  // physics the answer falls through to soft.
  CoPhysics* own = OwnPhysics();
  if (own && physics::CheckCollisionFilter(theirs->GetCollisionFilter().word,
                                           own->GetCollisionFilter().word))
    return 2;
  return 1;
}

// Only an entity that would count as a neighbour now is stored. One already ignored classifies as
// 0, so the list gets no duplicates and RemoveIgnored can stop at its first match. Either change
// reaches m_neighbours at the next rebuild.
void CoObstacleAvoidance::AddIgnored(Entity* entity) {
  if (Classify(entity, GetTeamRelation(GetOwner(), entity)) != 0) m_ignored.Add(EntityRef(entity));
}

void CoObstacleAvoidance::RemoveIgnored(Entity* entity) {
  for (uint32_t i = 0; i < m_ignored.Count(); ++i) {
    if (m_ignored[i].Get() == entity) {
      m_ignored.RemoveAt(i);
      return;
    }
  }
}

// Gathers candidates from two sources, the sphere search and the world's CoObstacle components,
// then the path obstructions around the owner. Entities and obstructions are kept as references
// and handles because they may vanish before the next rebuild; the steering pass resolves them
// again.
void CoObstacleAvoidance::RebuildNeighbours() {
  m_queryRadius = ComputeQueryRadius();
  m_neighbours.Clear();
  m_nearbyObstructions.Clear();
  Entity* owner = GetOwner();
  CoPhysics* own = OwnPhysics();
  if (!owner) return;
  Array<Entity*> seenObstacles(kMem_Entity);
  // This flag skips only the sphere search; CoObstacle entities and path obstructions are still
  // gathered below.
  if (!m_onlyAvoidNonPhysical) {
    Array<Entity*> found(kMem_Entity);
    (g_neighbourSearch ? g_neighbourSearch : &WorldNeighbourSearch)(this, m_queryRadius, &found);
    for (Entity* e : found) {
      if (e == owner) continue;
      const int32_t r = GetTeamRelation(owner, e);
      const int32_t k = Classify(e, r);
      // Recorded before the kind is tested, so that an obstacle Classify rejected here is not let
      // in again by the second source.
      if (HasObstacle(e)) seenObstacles.Add(e);
      if (k == 0) continue;
      CoPhysics* theirs = GetPhysics(e);
      AvoidanceNeighbour n;
      n.entity = EntityRef(e);
      n.kind = k;
      n.friendAgent = r == 1 && e->GetComponent<CoControllerAgent>() != nullptr;
      n.radius = theirs->GetCollisionRadius();
      const Box3 box = theirs->GetLocalBounds();
      n.bottom = box.min.y;
      n.top = box.max.y;
      m_neighbours.Add(n);
    }
  }
  const vec3 p = own ? own->GetWorldPosition() : vec3{0.f, 0.f, 0.f};
  if (SimWorld* world = owner->GetWorld()) {
    Array<Component*> obstacles(kMem_Entity);
    SimWorld::CollectComponents(
        obstacles, *world,
        CoObstacle::CachedType ? CoObstacle::CachedType : CoObstacle::StaticType());
    for (Component* c : obstacles) {
      Entity* e = c->GetOwner();
      if (!e || e == owner || seenObstacles.Find(e) >= 0) continue;
      if (BreaksThrough(e)) continue;
      CoPhysics* theirs = GetPhysics(e);
      if (!theirs || !own ||
          !physics::CheckCollisionFilter(theirs->GetCollisionFilter().word,
                                         own->GetCollisionFilter().word))
        continue;
      // The other body's radius is added so that a large obstacle counts as soon as its edge, not
      // its centre, comes within the query radius.
      const float reach = m_queryRadius + theirs->GetCollisionRadius();
      if (!(DistanceSquaredXZ(theirs->GetWorldPosition(), p) < reach * reach)) continue;
      AvoidanceNeighbour n;
      n.entity = EntityRef(e);
      n.kind = 2;
      n.radius = theirs->GetCollisionRadius();
      const Box3 box = theirs->GetLocalBounds();
      n.bottom = box.min.y;
      n.top = box.max.y;
      m_neighbours.Add(n);
    }
  }
  // A square in x and z around the owner; height plays no part in this selection.
  physics::Box2 around{p.x - m_queryRadius, p.z - m_queryRadius, p.x + m_queryRadius,
                       p.z + m_queryRadius};
  Array<physics::PathObstruction*> near(kMem_Entity);
  physics::PathObstructionRegistry::Instance().Collect(near, around);
  for (physics::PathObstruction* o : near) m_nearbyObstructions.Add(o->GetHandle());
}

// ------------------------------------------------------------- tick and batches

void CoObstacleAvoidance::SetDesiredMovement(vec3 goal, Entity* ignoredTarget, vec3 direction,
                                             float speed, bool skipGoalCheck) {
  m_goal = goal;
  m_ignoredTarget = EntityRef(ignoredTarget);
  m_desiredDirection = direction;
  m_desiredSpeed = speed;
  m_skipGoalCheck = skipGoalCheck;
  m_hasDesiredMovement = true;
  // Results of the previous wish stop counting from here until the next steering pass has ended.
  m_steeringReady = false;
}

void CoObstacleAvoidance::Tick(float) {
  // ComputeSteering uses up each wish, so a tick without a new one means the entity no longer asks
  // to move. Steering then drops to zero at once instead of fading, and the count of waits for
  // friends starts afresh.
  if (!m_hasDesiredMovement) {
    m_steeringDirection = vec3{0.f, 0.f, 0.f};
    m_steeringWeight = 0.f;
    m_friendWaitCount = 0;
    return;
  }
  SimWorld* world = GetOwner() ? GetOwner()->GetWorld() : nullptr;
  const uint32_t step = world ? world->GetTotalTicks() : 0;
  // The signed difference keeps the order right when the tick counter wraps: a refresh due at 5
  // seen from step 4294967294 is 7 steps away, not long overdue. While the entity stands still
  // nothing is rebuilt, so an overdue list is renewed on its next wish.
  if (int32_t(m_nextRefreshStep - step) <= 0) {
    RebuildNeighbours();
    m_nextRefreshStep = step + kRefreshPeriod;
  }
  AvoidanceSweep* sweep = world ? SweepOf(*world, false) : nullptr;
  if (sweep && sweep->open && world->IsThreadedNavigation()) {
    AddToBatch(*world);
    return;
  }
  ComputeSteering();
  CheckGoal();
}

void CoObstacleAvoidance::AddToBatch(SimWorld& world) {
  // Tick has already found this world's sweep open, so the slot is not null here.
  AvoidanceSweep* sweep = SweepOf(world, false);
  // A full batch is handed to the dispatcher only when the next component needs room, and a new
  // one takes its place. Append therefore never touches a batch already handed over; the last one
  // waits for EndBatches.
  if (sweep->batches.IsEmpty() || sweep->batches.Last()->Count() >= kBatchSize) {
    if (!sweep->batches.IsEmpty()) world.GetPassDispatcher().Add(sweep->batches.Last());
    sweep->batches.Add(new (kMem_Entity) AvoidanceBatch(&CoObstacleAvoidance::ComputeSteering,
                                                        &CoObstacleAvoidance::CheckGoal));
  }
  sweep->batches.Last()->Append(this);
}

void CoObstacleAvoidance::BeginBatches(SimWorld& world, float) {
  AvoidanceSweep* sweep = SweepOf(world, true);
  if (!sweep) return;
  // The previous sweep's batches can go now, because the world has waited for the dispatcher since
  // then.
  DestroyBatches(*sweep);
  sweep->batches.Reserve(64);
  sweep->open = true;
}

void CoObstacleAvoidance::EndBatches(SimWorld& world, float) {
  AvoidanceSweep* sweep = SweepOf(world, false);
  if (!sweep || !sweep->open) return;
  // Closing first sends later ticks down the inline path and makes a repeated EndBatches return
  // early, so the last batch is not handed over twice.
  sweep->open = false;
  if (!sweep->batches.IsEmpty()) world.GetPassDispatcher().Add(sweep->batches.Last());
}

// Returns -1 for a world without a slot, as distinct from 0 for a sweep that has no batches.
int32_t CoObstacleAvoidance::BatchCount(const SimWorld& world, Array<uint32_t>* sizes) {
  AvoidanceSweep* sweep = SweepOf(world, false);
  if (!sweep) return -1;
  if (sizes)
    for (AvoidanceBatch* b : sweep->batches) sizes->Add(b->Count());
  return int32_t(sweep->batches.Count());
}

// ------------------------------------------------------------- the steering pass

float CoObstacleAvoidance::TimeToCollision(vec3 rel, vec3 relVel, float radius) {
  // Solves |rel + relVel * t| = radius for t in the horizontal plane. With rel (0, 10), relVel (0,
  // -2) and radius 2, a = 4, b = -40 and c = 96 give the roots 6 and 4; the answer is 4, when the
  // gap has shrunk from 10 to 2. A negative answer means no collision ahead.
  const float a = relVel.x * relVel.x + relVel.z * relVel.z;
  const float b = 2.f * (rel.x * relVel.x + rel.z * relVel.z);
  const float c = rel.x * rel.x + rel.z * rel.z - radius * radius;
  float x1 = 0.f, x2 = 0.f;
  const int roots = SolveQuadratic(x1, a, b, c, x2);
  if (roots == 0) return -1.f;
  if (roots == 1) return x1;
  // x1 = q / a, x2 = c / q: the smaller non-negative of the pair first.
  return x2 >= 0.f ? x2 : x1;
}

float CoObstacleAvoidance::TimeOfClosestApproach(vec3 rel, vec3 relVel) {
  const float vv = relVel.x * relVel.x + relVel.z * relVel.z;
  // With almost no relative motion the distance hardly changes, so the present moment serves and
  // the division by nearly zero is avoided.
  if (!(2.f * vv > 0.00001f)) return 0.f;
  return -(rel.x * relVel.x + rel.z * relVel.z) / vv;
}

// Sets m_waitingForFriend when a friendly agent ahead would be reached soon, and m_friendAdjacent
// when one stands close by. It divides by the desired speed, so ComputeSteering calls it only
// after refusing speeds below 0.001.
void CoObstacleAvoidance::WaitForFriends() {
  Entity* owner = GetOwner();
  CoPhysics* own = OwnPhysics();
  if (!owner || !own) return;
  const vec3 p = own->GetWorldPosition();
  const quat rotation = own->GetWorldRotation();
  vec3 forward, side;
  quat::Rotate(forward, vec3{0.f, 0.f, 1.f}, rotation);
  quat::Rotate(side, vec3{-1.f, 0.f, 0.f}, rotation);
  const Box3 box = own->GetLocalBounds();
  const vec3 front = p + forward * (box.max.z - 1.f);
  const float h = 0.5f * (box.max.x - box.min.x);
  const float s = 0.9f * m_desiredSpeed;
  const float tGoal = vec3::Length(m_goal - p) / s;
  // Looks 0.8 seconds ahead at most, and no further than the goal, so that a friend beyond the
  // goal does not hold the entity up.
  const float tStop = tGoal < 0.8f ? tGoal : 0.8f;
  InlineArray<AvoidanceNeighbour*, 16> friends(kMem_Entity);
  for (AvoidanceNeighbour& n : m_neighbours) {
    if (!n.friendAgent) continue;
    Entity* e = n.entity.Get();
    CoPhysics* theirs = GetPhysics(e);
    if (!theirs) continue;
    const vec3 q = theirs->GetWorldPosition();
    const vec3 v = theirs->GetVelocity();
    const float fr = theirs->GetCollisionRadius();
    if (!AvoidanceFinite(q) || !AvoidanceFinite(v) || !std::isfinite(fr)) continue;
    friends.Add(&n);
    const float reach = fr + h;
    const float ahead = vec3::Dot(q - front, forward);
    const float lateral = std::fabs(vec3::Dot(q - p, side));
    // The corridor widens with distance: with a reach of 2, a friend 4 units ahead counts up to 2
    // + 2 + 1 = 5 units to the side. One behind the front is passed over.
    if (!(ahead >= 0.f && lateral <= reach + 2.f + 0.25f * ahead)) continue;
    // A friend nearer than the combined reach counts as met already; for the others the collision
    // time decides, and a negative one means the two do not meet.
    const float t = ahead < reach ? 0.f : TimeToCollision(q - p, v - forward * s, reach);
    if (t < 0.f) continue;
    if (t <= tStop) m_waitingForFriend = true;
  }
  if (!m_waitingForFriend) return;
  // The count grows with each waiting pass, and a pass without waiting does not reset it; Tick
  // does, once no movement is wished.
  ++m_friendWaitCount;
  if (m_friendWaitCount >= kFriendWaitLimit) return;
  // Checks all collected friends, also those outside the corridor. Their physics needs no null
  // test, since only friends that had it were collected.
  for (AvoidanceNeighbour* n : friends) {
    CoPhysics* theirs = GetPhysics(n->entity.Get());
    const float reach = theirs->GetCollisionRadius() + h + 2.f;
    if (DistanceSquaredXZ(theirs->GetWorldPosition(), p) < reach * reach) {
      m_friendAdjacent = true;
      return;
    }
  }
}

void CoObstacleAvoidance::ComputeSteering() {
  // The wish is used up here, so each steering pass needs a new call of SetDesiredMovement.
  m_hasDesiredMovement = false;
  m_goalBlockers.Clear();
  m_ranked.Clear();
  const float w0 = m_steeringWeight;
  const vec3 d0 = m_steeringDirection;
  m_steeringDirection = vec3{0.f, 0.f, 0.f};
  m_steeringWeight = 0.f;
  m_goalFree = true;
  m_blocked = m_waitingForFriend = m_friendAdjacent = false;
  // 6 means no influence. Hard neighbours use 0 to 2 and soft ones 3 to 5, each in the order
  // touching, colliding, near miss.
  for (AvoidanceNeighbour& n : m_neighbours) n.category = 6;

  Entity* owner = GetOwner();
  CoPhysics* own = OwnPhysics();
  const vec3 d = m_desiredDirection;
  const float s = m_desiredSpeed;
  const vec3 g = m_goal;
  // A still entity (or a broken wish) has nothing to steer: a speed of zero
  // would make every time below infinite or undefined.
  if (!owner || !own || !(s >= 0.001f) || !std::isfinite(s) || !AvoidanceFinite(d) ||
      !AvoidanceFinite(g)) {
    m_steeringReady = true;
    return;
  }
  Entity* ignoredTarget = m_ignoredTarget.Get();
  const vec3 p = own->GetWorldPosition();
  if (!AvoidanceFinite(p)) {
    m_steeringReady = true;
    return;
  }
  const Box3 ownBox = own->GetLocalBounds();
  CoNavigation* nav = GetNavigation(owner);
  const float width = nav ? nav->GetMovementWidth() : own->GetCollisionRadius();
  // Seconds to the goal at the desired speed; it limits the look-ahead below, so collisions due
  // after arrival do not steer.
  const float T = vec3::Length(g - p) / s;

  // The probe: a hard obstruction ahead within three seconds' walk stops us.
  if (!(nav && nav->m_ignorePathObstructions)) {
    // Capped at 15 units: a speed of 4 probes 12 units, a speed of 6 probes 15 and not 18.
    const float length = 3.f * s < 15.f ? 3.f * s : 15.f;
    const physics::MoveSegment probe{p.x, p.z, length * d.x, length * d.z};
    const physics::Box2 box = physics::Box2::FromSegment(probe, width);
    physics::PathObstructionRegistry& registry = physics::PathObstructionRegistry::Instance();
    for (const physics::PathObstructionHandle& handle : m_nearbyObstructions) {
      // The obstruction may have gone since the last rebuild; its handle then resolves to null and
      // is skipped.
      const physics::PathObstruction* o = registry.Resolve(handle);
      if (!o || !o->IsHard()) continue;
      if (physics::PathObstruction::Touches(box, *o, probe, width, true)) {
        m_blocked = true;
        m_steeringReady = true;
        return;
      }
    }
  }

  if (m_stopForFriends) WaitForFriends();

  for (uint32_t i = 0; i < m_neighbours.Count(); ++i) {
    AvoidanceNeighbour& n = m_neighbours[i];
    Entity* e = n.entity.Get();
    if (!e || e->IsPendingDestruction() || e->IsBeingDeleted()) continue;
    CoPhysics* theirs = GetPhysics(e);
    if (!theirs) continue;
    const vec3 q = theirs->GetWorldPosition();
    const vec3 v = theirs->GetVelocity();
    // A broken body (NaN or endless values) is no neighbour this pass.
    if (!AvoidanceFinite(q) || !AvoidanceFinite(v) || !std::isfinite(n.radius) ||
        !std::isfinite(n.bottom) || !std::isfinite(n.top) ||
        !(std::fabs(n.radius) < kBrokenLimit) || !(std::fabs(q.x - p.x) < kBrokenLimit) ||
        !(std::fabs(q.z - p.z) < kBrokenLimit) || !(std::fabs(v.x) < kBrokenLimit) ||
        !(std::fabs(v.z) < kBrokenLimit))
      continue;
    const vec3 rel = q - p;
    // Motion as seen from the owner walking at its desired velocity, not its current one, so the
    // times below judge the wish.
    const vec3 relVel = v - d * s;
    const float R = n.radius + width;
    const float dy = q.y - p.y;
    // lo is the higher of the two bottoms and hi the lower of the two tops, so lo - hi is the
    // vertical gap, negative on overlap. A body spanning 13 to 15 above one spanning 0 to 2 leaves
    // 11 and is skipped.
    const float lo = dy + n.bottom > ownBox.min.y ? dy + n.bottom : ownBox.min.y;
    const float hi = dy + n.top < ownBox.max.y ? dy + n.top : ownBox.max.y;
    if (lo - hi > 10.f) continue;
    // The look-ahead in seconds grows with the neighbour's size: a radius of 5 gives 2, and 10 or
    // more gives 3, but never more than the time to the goal.
    float H = 0.2f * n.radius + 1.f;
    if (H > 3.f) H = 3.f;
    if (T < H) H = T;
    const int32_t base = n.kind == 2 ? 0 : 3;
    const float distSq = HorizontalLengthSq(rel);
    // Farther than the relative motion can close within H, plus the near-miss
    // margin (and some for rounding), the neighbour can give no entry at all.
    const float reach = R + 3.5f + std::sqrt(HorizontalLengthSq(relVel)) * H;
    if (distSq > reach * reach) continue;
    float t = 0.f, w = 0.f;
    int32_t category = 6;
    bool contact = false;
    // Already overlapping, so full weight. This also keeps the quadratic from being asked about a
    // start inside the circle.
    if (R * R > distSq) {
      t = 0.f;
      w = 1.f;
      category = base;
      contact = true;
    } else {
      t = TimeToCollision(rel, relVel, R);
      if (t >= -0.00001f && t <= H) {
        contact = true;
        if (t >= 0.00001f) {
          // The weight falls off with the square of the remaining time: a collision in 0.5 of 2
          // seconds gives 0.75 * 0.75 = 0.5625.
          const float f = 1.f - t / H;
          w = f * f;
          w = w < 0.f ? 0.f : (w > 1.f ? 1.f : w);
          category = base + 1;
        } else {
          w = 1.f;
          category = base;
        }
      } else {
        if (HorizontalLengthSq(relVel) < 1.0f) continue;
        float ta = std::fabs(TimeOfClosestApproach(rel, relVel));
        if (ta > H) ta = H;
        const float sep = std::sqrt(DistanceSquaredXZ(q + v * ta, p + d * (s * ta)));
        if (!(sep < R + 3.f)) continue;
        const float f = 1.f - ta / H;
        // Fades out as the closest gap grows from 0 to 3 units, and with time as above: a gap of
        // 1.5 after 1 of 2 seconds gives 0.5 * 0.25 = 0.125.
        w = (1.f - (sep - R) / 3.f) * f * f;
        w = w < 0.f ? 0.f : (w > 1.f ? 1.f : w);
        category = base + 2;
      }
    }
    // At the goal itself H is 0 and the near-miss weight becomes 0 / 0; the clamp lets NaN
    // through, so it is dropped here.
    if (!std::isfinite(w)) continue;
    // Notes a nearly still body that covers the goal and is met within a second, for CheckGoal to
    // test exactly. This comes before the tests below, which would discard bodies on or behind the
    // goal. The index stays good because m_neighbours does not change during the pass.
    if (contact && !m_skipGoalCheck && std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z) < 1.f &&
        t <= 1.f && e != ignoredTarget && DistanceSquaredXZ(g, q) + 0.00001f <= R * R)
      m_goalBlockers.Add(int(i));

    const vec3 toGoal{g.x - q.x, 0.f, g.z - q.z};
    const float toGoalSq = HorizontalLengthSq(toGoal);
    // A neighbour standing on the goal gives no steering, as pushing away from it would keep the
    // entity from arriving.
    if (toGoalSq < 0.0000199999f) continue;
    const float dotRel = toGoal.x * rel.x + toGoal.z * rel.z;
    // Skips a neighbour beyond the goal, where its direction to the goal points back at the owner
    // within 30 degrees. With the goal at 5 and the neighbour at 8 on one line the cosine is -1. A
    // zero distSq makes dotRel zero, so the division is not reached.
    if (dotRel < 0.f && dotRel / std::sqrt(toGoalSq * distSq) < -0.8660254f) continue;

    // Categories 0 and 1 cover every contact in this mode, since its neighbours are all hard. One
    // such contact, touching or due within a second, ends the pass with zero steering.
    if (m_useStopOnlyAvoidance && (category == 0 || (category == 1 && t < 1.f))) {
      m_blocked = true;
      m_steeringReady = true;
      m_ranked.Clear();
      return;
    }
    if (!(w >= 0.05f)) continue;
    n.category = category;
    n.weight = w;
    n.away = distSq < 0.00001f ? vec3{0.f, 0.f, 1.f}
                               : vec3{-rel.x, 0.f, -rel.z} * (1.f / std::sqrt(distSq));
    // Insertion keeps the list sorted by category first and by falling weight within it. The order
    // matters because the blending below gives the first entries the largest share.
    uint32_t at = 0;
    for (; at < m_ranked.Count(); ++at) {
      const AvoidanceNeighbour* r = m_ranked[at];
      if (r->category > category) break;
      if (r->category == category) {
        if (r->weight < w + 0.00001f) break;
        if (std::fabs(r->weight - w) <= 0.00001f && r->radius < n.radius) break;
      }
    }
    m_ranked.InsertAt(at, &n);
  }

  if (m_ranked.IsEmpty()) {
    // With nothing to avoid, the weight decays by a tenth each pass, 0.5 to 0.45 and so on, and
    // drops to zero below 0.1. The direction remains zero.
    const float faded = 0.9f * w0;
    m_steeringWeight = faded >= 0.1f ? faded : 0.f;
    m_steeringReady = true;
    return;
  }
  constexpr float kCosPush = 0.76604444f, kCosSide = 0.25881904f;
  // Each neighbour takes half the remaining budget times its weight. Three of weight 1 add 1, 0.5
  // and 0.25, so the foremost dominate and a crowd cannot outvote them.
  float budget = 2.0f;
  const float keep = 0.9f * w0;
  // The last direction enters at nine tenths of its weight, which damps jitter between passes.
  vec3 acc = d0 * keep;
  float maxW = keep;
  for (const AvoidanceNeighbour* r : m_ranked) {
    const float c = budget * 0.5f * r->weight;
    if (c > maxW) maxW = c;
    const float a = -vec3::Dot(d, r->away);
    // a is the cosine between the wish and the direction to the neighbour. Above the threshold,
    // about 40 degrees, pushing straight back would only slow the entity down, so a sideways push
    // is added that is greatest head-on.
    if (a > kCosPush) {
      const float push = (a - kCosPush) / (1.f - kCosPush);
      const vec3 perp{r->away.z, 0.f, -r->away.x};
      const float s1 = vec3::Dot(d, perp);
      // Almost head-on, the wish hardly favours a side, so the sum so far decides, last pass's
      // direction included. That keeps the entity from switching sides from pass to pass.
      const float choice = std::fabs(s1) < kCosSide ? vec3::Dot(perp, acc) : s1;
      const float sideSign = choice < 0.f ? -1.f : 1.f;
      acc = acc + perp * (sideSign * push * 0.8f);
    }
    acc = acc + r->away * c;
    budget -= c;
    if (budget < 0.05f) break;
  }
  const float accSq = acc.x * acc.x + acc.z * acc.z;
  // When the pushes nearly cancel out there is no usable direction; both direction and weight then
  // stay at the zero set at the start.
  if (accSq >= 0.1f && std::isfinite(accSq)) {
    m_steeringDirection = acc * FastInvSqrt(accSq);
    // The weight moves towards 0.8 * maxW by at most 0.05 a pass, so steering sets in smoothly:
    // from 0 with maxW at 1 it needs 16 passes to reach 0.8.
    float change = 0.8f * maxW - w0;
    change = change < -0.05f ? -0.05f : (change > 0.05f ? 0.05f : change);
    m_steeringWeight = w0 + change;
    if (m_steeringWeight < 0.f) m_steeringWeight = 0.f;
    if (m_steeringWeight > 1.f) m_steeringWeight = 1.f;
  }
  m_steeringReady = true;
}

void CoObstacleAvoidance::CheckGoal() {
  // These entries point into m_neighbours, which the next rebuild clears, so they are not kept
  // beyond the pass.
  m_ranked.Clear();
  if (m_goalBlockers.IsEmpty() || m_blocked) return;
  Entity* owner = GetOwner();
  CoPhysics* own = OwnPhysics();
  if (!owner || !own) return;
  const vec3 g = m_goal;
  const vec3 at = m_goalFrame.Row3(3);
  const float dy = at.y - g.y;
  // The frame from an earlier check is reused until the goal moves more than 0.5 horizontally or 1
  // vertically, which saves the ground query. The finite test is needed because comparisons with
  // NaN are false and would keep a broken frame.
  if (DistanceSquaredXZ(at, g) > 0.25f || std::fabs(dy) > 1.0f || !AvoidanceFinite(at)) {
    vec3 n{0.f, 1.f, 0.f};
    float height = 0.f;
    physics::PhysicsWorld* physics =
        owner->GetWorld() ? owner->GetWorld()->GetPhysicsWorld() : nullptr;
    vec3 found = n;
    if (physics && physics->GetGroundHeightAndNormal(g, &found, &height) && AvoidanceFinite(found))
      n = found;
    vec3 d = m_desiredDirection;
    // A direction along the normal (or none) has no frame: the body's own forward serves.
    if (!AvoidanceFinite(d) || vec3::LengthSq(vec3::Cross(n, d)) < 0.0000199999f) {
      quat::Rotate(d, vec3{0.f, 0.f, 1.f}, own->GetWorldRotation());
      if (vec3::LengthSq(vec3::Cross(n, d)) < 0.0000199999f) d = vec3{0.f, 0.f, 1.f};
    }
    mat4 frame;
    mat4::MakeOrientation(d, n, frame);
    // Swapping the y and z rows alone would mirror the frame; negating x as well restores its
    // handedness.
    const vec3 x = frame.Row3(0), y = frame.Row3(1), z = frame.Row3(2);
    frame.SetRow3(0, x * -1.f);
    frame.SetRow3(1, z);
    frame.SetRow3(2, y);
    frame.SetRow(3, vec4{g.x, g.y, g.z, 1.f});
    m_goalFrame = frame;
  }
  // One overlapping blocker is enough to call the goal taken. If none overlaps, m_goalFree keeps
  // the true value ComputeSteering gave it.
  for (int index : m_goalBlockers) {
    CoPhysics* theirs = GetPhysics(m_neighbours[uint32_t(index)].entity.Get());
    if (!theirs) continue;
    if (theirs->OverlapsObject(own, &m_goalFrame)) {
      m_steeringReady = true;
      m_goalFree = false;
      return;
    }
  }
}
