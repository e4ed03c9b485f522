// The action queue and the focus slots beside plain peers.
// ActionQueueTick: 10,000 entities with an action queue, each turning at once to
// a direction and then sleeping 60 updates, queued again when both are done; one
// row is one world step's machine updates. The peer walks structs doing the same
// turn (the yaw taking +z onto the direction) and countdown.
// FocusTurn: 1,000 locomotions of six focus slots (points and directions of
// several priorities and channels) choose their slots, answer the body channel's
// direction and compute one turn step from a fixed orientation; the peer does the
// same over structs with glm's quaternions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/math/Angle.h"
#include "support/CoLocomotionTest.h"
#include "world/CoActionQueue.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/SleepAction.h"
#include "world/TurnToAction.h"
#include "world/WorldRegistration.h"

namespace {

// Each pair of benchmarks runs the same inputs through the engine's classes and through plain
// structs, with the time step, sleep length, sides and slot plan shared so that the work matches.
// The engine halves put their entities into one static world, build them before the timed loop,
// then destroy and flush them after it. That cleanup matters because the world outlives each call,
// and a benchmark function may be called several times while its iteration count is being chosen.
// The peers keep their state in local vectors and touch no world.
constexpr float kDt = 1.f / 30.f;
constexpr int32_t kSleepFrames = 60;

SimWorld* Setup() {
  // The static's initialiser runs once however many benchmarks ask, so the classes are registered
  // and the worlds created a single time, in this order.
  static SimWorld* world = [] {
    InitWorldGlobals();
    RegisterLocomotionTestClasses();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    return SimulationManager::Instance().GetWorld(WORLD_Game);
  }();
  return world;
}

Entity* MakeEntity(SimWorld* world, vec3 at) {
  Entity* e = static_cast<Entity*>(Entity::StaticType()->Create());
  e->SetAutomaticName(false);
  e->SetWorld(world);
  auto* t = new (kMem_Entity) CoTransform;
  t->SetLocalPosition(at);
  e->AddComponent(t);
  return e;
}

// Side i % 2: +x or -x.
vec3 Side(int i) { return vec3{i % 2 ? -1.f : 1.f, 0.f, 0.f}; }

// Adds one cycle to the root action, turn before sleep. The tick loop calls it again only once the
// root has no children left, so cycles do not pile up.
void QueueCycle(StateMachine* machine, int side) {
  auto* turn = new (kMem_Entity) TurnToAction;
  turn->m_isDirection = true;
  turn->m_vector = Side(side);
  auto* sleep = new (kMem_Entity) SleepAction;
  sleep->m_frames = kSleepFrames;
  machine->GetRootAction().AddChild(turn);
  machine->GetRootAction().AddChild(sleep);
}

void ActionQueueTick_Ours(benchmark::State& state) {
  SimWorld* world = Setup();
  const int n = int(state.range(0));
  std::vector<Entity*> entities;
  std::vector<StateMachine*> machines;
  std::vector<int> sides(size_t(n), 0);
  for (int i = 0; i < n; ++i) {
    Entity* e = MakeEntity(world, vec3{float(i % 100), 0.f, float(i / 100)});
    e->AddComponent(new (kMem_Entity) CoActionQueue);
    entities.push_back(e);
    machines.push_back(e->GetComponent<CoActionQueue>()->GetStateMachine());
    // Spread over the cycle, as entities queued at different times are.
    QueueCycle(machines.back(), i);
    // Machine i starts i % 61 updates into its cycle: number 0 gets none, number 60 gets sixty and
    // number 61 none again. Without the offset all machines would finish and refill in the same
    // iteration, making a few iterations costly and the rest cheap.
    for (int s = 0; s < i % (kSleepFrames + 1); ++s) machines.back()->Update(kDt);
  }
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      StateMachine* machine = machines[size_t(i)];
      machine->Update(kDt);
      if (!machine->GetRootAction().HasChildren()) QueueCycle(machine, ++sides[size_t(i)]);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  // Cleanup lies outside the timed loop, and the flush follows once every entity has been
  // destroyed.
  for (Entity* e : entities) e->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
}
BENCHMARK(ActionQueueTick_Ours)->Arg(10000)->Unit(benchmark::kMicrosecond);

struct PlainQueue {
  quat rotation{0.f, 0.f, 0.f, 1.f};
  vec3 direction{1.f, 0.f, 0.f};
  int phase = 0;  // 0 turning, 1 sleeping, 2 done
  int32_t frames = kSleepFrames;
  int side = 0;
};

void ActionQueueTick_Peer(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<PlainQueue> queues(static_cast<size_t>(n));
  auto step = [](PlainQueue& q) {
    if (q.phase == 0) {
      vec3 d = q.direction;
      d.y = 0.f;
      // A direction along y flattens to zero and fails this test, which leaves the rotation as it
      // was instead of taking an angle from a vector without a heading.
      if (vec3::Normalize(d) >= 0.00001f) {
        quat::FromAxisAngle(
            q.rotation,
            vec4{0.f, 1.f, 0.f, SignedAngleAroundAxis({0.f, 0.f, 1.f}, {0.f, 1.f, 0.f}, d)});
      }
      // The countdown starts with the next step, as the branches exclude each other. From 60,
      // sixty steps bring frames to 0 and the 61st to -1, which ends the sleep, so a full cycle is
      // 62 steps.
      q.phase = 1;
    } else if (q.phase == 1 && --q.frames < 0) {
      q.phase = 2;
    }
    // A separate test rather than another else branch, so the step that ends the sleep also sets
    // up the next turn, and phase 2 does not outlast the call.
    if (q.phase == 2) {
      q.direction = Side(++q.side);
      q.phase = 0;
      q.frames = kSleepFrames;
    }
  };
  for (int i = 0; i < n; ++i) {
    queues[size_t(i)].direction = Side(i);
    // Starting from i makes the next increment flip the direction: queue 0 begins at +x and goes
    // on to Side(1), which is -x.
    queues[size_t(i)].side = i;
    for (int s = 0; s < i % (kSleepFrames + 1); ++s) step(queues[size_t(i)]);
  }
  for (auto _ : state) {
    for (PlainQueue& q : queues) step(q);
    // Exposing the pointer and then clobbering memory makes the compiler carry out the writes to
    // the queues in every iteration, though nothing reads them afterwards.
    benchmark::DoNotOptimize(queues.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(ActionQueueTick_Peer)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Six slots: body-channel points and directions of rising and falling priority,
// one look-only slot, one inactive.
struct SlotPlan {
  bool isDirection;
  vec3 vector;
  int32_t priority;
  // Bit mask in which bit c stands for channel c: 4 is channel 2, which the peer uses for the
  // body, and 4 | 2 covers channels 2 and 1.
  uint32_t channels;
  bool active;
};
const SlotPlan kPlan[6] = {
    {false, {10.f, 0.f, 3.f}, 2, 4, true}, {true, {-1.f, 0.f, 1.f}, 5, 4 | 2, true},
    {false, {0.f, 4.f, -8.f}, 5, 4, true}, {true, {0.f, 0.f, 1.f}, 1, 1, true},
    {false, {3.f, 1.f, 3.f}, 9, 4, false}, {true, {1.f, 0.f, 0.f}, 3, 4 | 1, true},
};

void FocusTurn_Ours(benchmark::State& state) {
  SimWorld* world = Setup();
  const int n = int(state.range(0));
  std::vector<Entity*> entities;
  std::vector<CoLocomotion*> locomotions;
  for (int i = 0; i < n; ++i) {
    Entity* e = MakeEntity(world, vec3{float(i % 10), 0.f, float(i / 10)});
    auto* l = new (kMem_Entity) CoLocomotionTest;
    e->AddComponent(l);
    for (const SlotPlan& p : kPlan) {
      // The slot goes in as -1 and is then used as the index of the slot just taken, so it has to
      // start afresh for each plan entry.
      int32_t slot = -1;
      l->FocusOnPoint(slot, p.priority, p.isDirection, p.vector);
      l->GetFocusSlot(uint32_t(slot)).channels = p.channels;
      // Released last, after its channels are written. This entry has priority 9 on the body
      // channel and would win it if it stayed active.
      if (!p.active) l->ReleaseFocus(slot);
    }
    entities.push_back(e);
    locomotions.push_back(l);
  }
  quat start;
  quat::FromAxisAngle(start, vec4{0.f, 1.f, 0.f, 30.f});
  for (auto _ : state) {
    for (CoLocomotion* l : locomotions) {
      l->SelectFocusSlots();
      vec3 d = l->GetFocusDirection(kFocusChannel_Body);
      benchmark::DoNotOptimize(d);
      // Each turn works on a copy, so turns do not add up and every iteration starts from the same
      // 30 degrees.
      quat q = start;
      float angle = 0.f;
      benchmark::DoNotOptimize(l->ComputeTurn(kDt, q, angle));
      benchmark::DoNotOptimize(q);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  for (Entity* e : entities) e->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
}
BENCHMARK(FocusTurn_Ours)->Arg(1000)->Unit(benchmark::kMicrosecond);

struct PlainSlot {
  int kind;  // 2 point, 3 direction
  glm::vec3 vector;
  int priority;
  unsigned channels;
  bool active;
};
struct PlainLocomotion {
  glm::vec3 position;
  glm::quat rotation;
  PlainSlot slots[6];
  // Index of the chosen slot for each channel, or -1 when no active slot covers it.
  int selected[3];
};

// Without a slot the answer is the body's own forward; a point is taken relative to the position,
// and a direction is used as stored. The result is flattened to the ground plane, and one shorter
// than 1e-6 comes back unscaled to avoid dividing by zero.
glm::vec3 PlainDirection(const PlainLocomotion& l, const PlainSlot* s) {
  glm::vec3 d = !s             ? l.rotation * glm::vec3(0.f, 0.f, 1.f)
                : s->kind == 2 ? s->vector - l.position
                               : s->vector;
  d.y = 0.f;
  const float length = glm::length(d);
  return length >= 1e-6f ? d / length : d;
}

void FocusTurn_Peer(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<PlainLocomotion> locomotions(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    PlainLocomotion& l = locomotions[size_t(i)];
    l.position = glm::vec3(float(i % 10), 0.f, float(i / 10));
    // glm's constructor takes w first, so this is the identity.
    l.rotation = glm::quat(1.f, 0.f, 0.f, 0.f);
    for (int s = 0; s < 6; ++s) {
      const SlotPlan& p = kPlan[s];
      glm::vec3 v(p.vector.x, p.vector.y, p.vector.z);
      // Only directions are scaled to unit length; a point must keep its coordinates for the
      // subtraction of the position.
      if (p.isDirection) v = glm::normalize(v);
      l.slots[s] = PlainSlot{p.isDirection ? 3 : 2, v, p.priority, p.channels, p.active};
    }
  }
  const glm::vec3 up(0.f, 1.f, 0.f);
  const glm::quat start = glm::angleAxis(glm::radians(30.f), up);
  // 180 degrees a second at 30 steps a second allows 6 degrees a step.
  const float maxStep = 180.f * kDt;
  for (auto _ : state) {
    for (PlainLocomotion& l : locomotions) {
      int best[3] = {-1, -1, -1};
      for (int& s : l.selected) s = -1;
      for (int i = 0; i < 6; ++i) {
        const PlainSlot& s = l.slots[i];
        if (!s.active) continue;
        for (int c = 0; c < 3; ++c) {
          // The strict comparison leaves ties with the earlier slot, and best starting at -1 lets
          // priority 0 win. For channel 2, slot 0 leads with 2, slot 1 takes over with 5, slot 2
          // ties and loses, and slot 5 has only 3. The plan ends as slot 5 for channel 0 and slot
          // 1 for channels 1 and 2.
          if (!(s.channels & (1u << c)) || s.priority <= best[c]) continue;
          best[c] = s.priority;
          l.selected[c] = i;
        }
      }
      const PlainSlot* body = l.selected[2] >= 0 ? &l.slots[l.selected[2]] : nullptr;
      glm::vec3 d = PlainDirection(l, body);
      benchmark::DoNotOptimize(d);
      // The turn from the fixed orientation: signed yaw towards the direction.
      l.rotation = start;
      // Asked again because, without a body slot, the answer depends on the rotation just set; it
      // then equals forward and the turn is zero.
      const glm::vec3 wanted = PlainDirection(l, body);
      const glm::vec3 forward = start * glm::vec3(0.f, 0.f, 1.f);
      // The cross product along up gives the sine and the dot product the cosine, so atan2 yields
      // a signed angle. The start faces yaw 30 and slot 1 faces yaw -45, which makes -75; the
      // clamp cuts it to -6 and q ends at yaw 24.
      float angle = glm::degrees(
          std::atan2(glm::dot(glm::cross(forward, wanted), up), glm::dot(forward, wanted)));
      angle = angle > maxStep ? maxStep : angle < -maxStep ? -maxStep : angle;
      glm::quat q = start;
      if (std::fabs(angle) >= 0.00001f)
        q = glm::normalize(glm::angleAxis(glm::radians(angle), up) * q);
      benchmark::DoNotOptimize(q);
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(FocusTurn_Peer)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
