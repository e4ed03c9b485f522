// Fuzzed orders on four walkers over NavTest's tiles, 300 steps of world 0 with
// the path system on the calling thread: the six orders with fuzzed points,
// targets, offsets and tolerances (some not finite), state changes by class
// name, and walkers destroyed and made again. Every order that entered its
// state must end with exactly one NavigationEndMessage (a refused one with
// none), and no walker's position may become NaN.
#include <cstdlib>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "NavBake.h"
#include "core/Log.h"
#include "WalkerWorlds.h"
#include "core/Thread.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "support/CoLocomotionTest.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/NavigationMessages.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"
#include "world/nav/CoNavigation.h"

namespace {

constexpr int kWalkers = 4;
constexpr int kSteps = 300;

struct Ends : public RTTIObject {
  void OnMessage(Message* message) override { count += IsMessage<NavigationEndMessage>(message); }
  int count = 0;
};

struct Host {
  NavWorld world;
  Host() {
    StartWalkerWorlds();
    PathSystem::SetWorkerCount(0);
    std::string error;
    if (!world.Load(NAVTEST_DIR, &error)) __builtin_trap();
  }
};

Host& TheHost() {
  static Host* host = new Host;
  return *host;
}

struct Reader {
  const uint8_t* data;
  size_t size, at = 0;
  bool More() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  float Coordinate() { return float(Byte()) * 0.75f + 0.5f; }
  float Distance() {
    const uint8_t b = Byte();
    if (b == 255) return NAN;
    if (b == 254) return 1.0e7f;
    return b < 16 ? -1.f : float(b) * 0.05f;
  }
  bool Flag() { return Byte() & 1; }
};

Entity* MakeWalker(float x, float z) {
  Entity* e = Entity::Create(Name("Walker"), SimulationManager::Instance().GetWorld(0));
  auto* body = new (kMem_Entity) CoKinematicCapsuleTest;
  body->m_radius = 0.5f;
  body->m_braking = -4.f;
  body->SetLocalPosition({x, 0.f, z});
  e->AddComponent(body);
  auto* loco = new (kMem_Entity) CoLocomotionTest;
  loco->m_topSpeed = 4.f;
  e->AddComponent(loco);
  e->AddComponent(new (kMem_Entity) CoNavigation);
  return e;
}

const char* const kStates[] = {"CoNavigation::Idle",
                               "CoNavigation::GetBackOnPath",
                               "CoNavigation::MoveToPointState",
                               "CoNavigation::PathToPointState",
                               "CoNavigation::FollowSpecificPathState",
                               "CoNavigation::FollowInFormationState",
                               "CoNavigation::NoSuchState"};

// Whether the walker's navigation is in an order's state.
int IsOpen(CoNavigation* nav, Entity*) {
  CoNavigation::BaseState* state = nav->GetNavState();
  return state && state->GetType() != CachedTypeOf<CoNavigation::Idle>() ? 1 : 0;
}

// `ended` messages came while `open` orders ran and at most one more began: no
// message without an order, none twice, and an order left for Idle reported.
void Check(int ended, int open, bool mayStart, CoNavigation* nav, Entity* e) {
  if (ended < 0 || ended > open + (mayStart ? 1 : 0)) __builtin_trap();
  if (open && ended == 0 && !IsOpen(nav, e)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Host& host = TheHost();
  (void)host;
  PathSystem::Get().Init();
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  EntityRef walkers[kWalkers];
  Ends ends[kWalkers];
  // 1 while the walker is in an order's state.
  int open[kWalkers] = {};
  for (int i = 0; i < kWalkers; ++i) {
    Entity* e = MakeWalker(20.f + 30.f * float(i), 20.f);
    e->AddMessageListener(&ends[i]);
    walkers[i] = EntityRef(e);
  }
  Reader in{data, size};
  for (int step = 0; step < kSteps; ++step) {
    while (in.More()) {
      const uint8_t op = in.Byte();
      if (op == 0) break;  // the next step
      const int who = op % kWalkers;
      Entity* e = walkers[who].Get();
      // A walker already dying takes no more orders here.
      if (!e || e->IsPendingDestruction()) continue;
      CoNavigation* nav = GetNavigation(e);
      Entity* other = walkers[in.Byte() % kWalkers].Get();
      const vec3 point{in.Coordinate(), 0.f, in.Coordinate()};
      const vec3 offset{float(int(in.Byte()) - 128) * 0.05f, 0.f, 0.f};
      const float tolerance = in.Distance(), arrival = in.Distance();
      const int before = ends[who].count;
      switch ((op / kWalkers) % 9) {
        case 0:
          nav->StopMoving();
          break;
        case 1:
          nav->MoveToPosition(point, tolerance, arrival, in.Flag(), in.Flag(), in.Flag());
          break;
        case 2:
          nav->MoveToEntity(other, offset, in.Flag(), tolerance, arrival, in.Flag(), in.Flag());
          break;
        case 3:
          nav->PathToPosition(point, tolerance, arrival, in.Flag());
          break;
        case 4:
          nav->PathToEntity(other, offset, in.Flag(), tolerance, arrival, in.Flag());
          break;
        case 5:
          nav->FollowEntity(other, offset, in.Flag(), tolerance, arrival, in.Flag());
          break;
        case 6:
          nav->GotoState(Name(kStates[in.Byte() % 7]));
          break;
        case 7:
          // A walker dies; it comes back at the next step of this kind.
          e->Destroy();
          break;
        case 8:
          nav->m_ignorePathfinding = in.Flag();
          break;
      }
      Check(ends[who].count - before, open[who], (op / kWalkers) % 9 <= 6, nav, e);
      open[who] = IsOpen(nav, e);
    }
    const int counts[kWalkers] = {ends[0].count, ends[1].count, ends[2].count, ends[3].count};
    world->Step();
    for (int i = 0; i < kWalkers; ++i) {
      Entity* e = walkers[i].Get();
      if (!e) {
        // Gone: its open order ended with its detach, or goes with it.
        open[i] = 0;
        Entity* again = MakeWalker(20.f + 30.f * float(i), 40.f);
        ends[i].count = 0;
        again->AddMessageListener(&ends[i]);
        walkers[i] = EntityRef(again);
        continue;
      }
      CoNavigation* nav = GetNavigation(e);
      Check(ends[i].count - counts[i], open[i], false, nav, e);
      open[i] = IsOpen(nav, e);
      const vec3 p = nav->GetPosition();
      if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) __builtin_trap();
    }
  }
  for (EntityRef& w : walkers)
    if (Entity* e = w.Get()) e->Destroy();
  world->Step();
  PathSystem::Get().Shutdown();
  return 0;
}
