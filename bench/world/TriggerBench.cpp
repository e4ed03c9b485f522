// One world step of 1,000 player triggers of mixed shapes (spheres, boxes,
// turned boxes) watching 8 players, beside a plain peer: the same shapes in an
// std::vector tested in a loop, each trigger's occupants kept as a sorted
// std::vector of player slots and diffed with std::set_difference into reused
// vectors. The players sway 3 units each step, so occupants come and go.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/math/Quat.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"
#include "world/components/CoPlayerTrigger.h"

namespace {

constexpr int kTriggers = 1000;
constexpr int kPlayers = 8;
constexpr float kField = 400.0f;

// Spheres use the radius and boxes the half extents and rotation, though MakeShapes fills every
// field for both kinds.
struct Shape {
  int kind;  // 2 sphere, 6 box
  vec3 position;
  quat rotation;
  vec3 half;     // box half extents
  float radius;  // sphere
};

// The same shapes for both sides, from a fixed sequence.
std::vector<Shape> MakeShapes() {
  std::vector<Shape> shapes;
  uint32_t seed = 12345;
  auto next = [&seed] {
    // Unsigned arithmetic wraps, so the sequence is the same on every run. The top 24 bits divided
    // by 2^24 fit a float exactly and give a value from 0 up to but not including 1.
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24);
  };
  for (int i = 0; i < kTriggers; ++i) {
    Shape s{};
    // In turn a sphere, a straight box and a turned box: 334, 333 and 333 of the 1,000.
    s.kind = i % 3 == 0 ? 2 : 6;
    s.position = {next() * kField, 0.0f, next() * kField};
    const float yaw = i % 3 == 2 ? next() * 3.14159f : 0.0f;
    // A turn about the y axis, made from half the angle. A yaw of 0 gives the identity 0, 0, 0, 1.
    s.rotation = {0.0f, std::sin(yaw * 0.5f), 0.0f, std::cos(yaw * 0.5f)};
    s.half = {4.0f + next() * 8.0f, 10.0f, 4.0f + next() * 8.0f};
    s.radius = 4.0f + next() * 8.0f;
    shapes.push_back(s);
  }
  return shapes;
}

// Odd steps add 3 to x and even steps take 3 away, so player 0 moves between x 23 and x 17 and
// covers 6 units from one step to the next.
vec3 PlayerAt(int player, uint64_t step) {
  const float sway = (step & 1) ? 3.0f : -3.0f;
  return {20.0f + float(player) * 45.0f + sway, 0.0f, 30.0f + float(player) * 40.0f};
}

// The session is given the address of the rules, so the rules are declared first and destroyed
// last. The step count lives here so that the sway carries on alternating when the benchmark
// function is called again.
struct World {
  GameRules rules;
  GameSession session{&rules};
  CoTransform* players[kPlayers] = {};
  uint64_t step = 0;
};

World& Engine() {
  static World* world = [] {
    InitWorldGlobals();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    auto* w = new World;
    SessionManager::Instance().AddSession(&w->session);
    SimWorld* sim = SimulationManager::Instance().GetWorld(0);
    for (int p = 0; p < kPlayers; ++p) {
      Entity* e = Entity::Create(Name("Player"), sim);
      w->players[p] = static_cast<CoTransform*>(CoTransform::StaticType()->Create());
      e->AddComponent(w->players[p]);
      w->rules.GetPlayers().Add(EntityRef(e));
    }
    for (const Shape& s : MakeShapes()) {
      Entity* e = Entity::Create(Name("Trigger"), sim);
      auto* t = static_cast<CoPlayerTrigger*>(CoPlayerTrigger::StaticType()->Create());
      t->SetLocalTransform(s.rotation, s.position);
      // Both shapes are centred on the trigger's own origin, and the transform set above places
      // them in the world.
      if (s.kind == 2) t->SetSphere({{0.0f, 0.0f, 0.0f}, s.radius});
      else t->SetBox({{-s.half.x, -s.half.y, -s.half.z}, s.half});
      e->AddComponent(t);
    }
    return w;
  }();
  return *world;
}

void BM_PlayerTriggerStep_Ours(benchmark::State& state) {
  World& w = Engine();
  SimWorld* sim = SimulationManager::Instance().GetWorld(0);
  for (auto _ : state) {
    ++w.step;
    // The players move before the step, so the triggers are tested against the new positions, as
    // in the peer.
    for (int p = 0; p < kPlayers; ++p) w.players[p]->SetLocalPosition(PlayerAt(p, w.step));
    sim->Step();
  }
}
BENCHMARK(BM_PlayerTriggerStep_Ours)->Unit(benchmark::kMicrosecond);

struct PeerTrigger {
  Shape shape;
  std::vector<int> occupants;  // sorted player slots
};

void BM_PlayerTriggerStep_Peer(benchmark::State& state) {
  std::vector<PeerTrigger> triggers;
  for (const Shape& s : MakeShapes()) {
    PeerTrigger t{s, {}};
    t.occupants.reserve(kPlayers);
    triggers.push_back(t);
  }
  std::vector<int> current, entered, left;
  current.reserve(kPlayers);
  entered.reserve(kPlayers);
  left.reserve(kPlayers);
  uint64_t step = 0, changes = 0;
  vec3 players[kPlayers];
  for (auto _ : state) {
    ++step;
    for (int p = 0; p < kPlayers; ++p) players[p] = PlayerAt(p, step);
    for (PeerTrigger& t : triggers) {
      current.clear();
      quat inverse;
      // The inverse turns a player's offset into the box's own frame, where the box is aligned
      // with the axes.
      quat::Inverse(inverse, t.shape.rotation);
      for (int p = 0; p < kPlayers; ++p) {
        const vec3 d = players[p] - t.shape.position;
        float distance;
        if (t.shape.kind == 2) {
          distance = vec3::Length(d) - t.shape.radius;
        } else {
          vec3 local;
          quat::Rotate(local, d, inverse);
          // The largest excess over the three axes, which is zero or less only when the player is
          // within all of them. With half extents 6, 10, 5 and a local offset of 4, 0, 7 the
          // excesses are -2, -10 and 2, so the player is outside.
          distance = std::max(
              std::fabs(local.x) - t.shape.half.x,
              std::max(std::fabs(local.y) - t.shape.half.y, std::fabs(local.z) - t.shape.half.z));
        }
        // A player exactly on the surface counts as inside. Slots are tested in rising order,
        // which keeps the list sorted as std::set_difference requires.
        if (distance <= 0.0f) current.push_back(p);
      }
      if (current.empty() && t.occupants.empty()) continue;
      entered.clear();
      left.clear();
      // Who is here now but wasn't before, and then the reverse. From {1, 3} to {1, 4}, slot 4
      // entered and slot 3 left, which adds 2 to the changes.
      std::set_difference(current.begin(), current.end(), t.occupants.begin(), t.occupants.end(),
                          std::back_inserter(entered));
      std::set_difference(t.occupants.begin(), t.occupants.end(), current.begin(), current.end(),
                          std::back_inserter(left));
      changes += entered.size() + left.size();
      // The new list becomes the trigger's occupants without a copy. The old one ends up in
      // current, which is cleared before the next trigger is tested.
      t.occupants.swap(current);
    }
    benchmark::DoNotOptimize(changes);
  }
}
BENCHMARK(BM_PlayerTriggerStep_Peer)->Unit(benchmark::kMicrosecond);

}  // namespace
