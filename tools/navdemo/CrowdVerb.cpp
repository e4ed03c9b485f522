// navdemo crowd: two groups of walkers with obstacle avoidance cross the open
// ground west of NavTest's ravine head on, each ordered by path to the other
// group's side. Each walker's test capsule gets a body in world 0's physics
// (a kinematic character capsule the step does not move) that follows it, so
// the avoidance's neighbour search finds it. The test bodies do not collide by
// themselves, so after each step the demo keeps them apart as a character
// controller would: overlapping walkers are pushed apart along the line between
// them, and every such contact is counted. Prints the closest gap between two
// bodies over the run, how many arrived, the blocked and waiting walkers, the
// avoidance batches of the last step, the contacts and a hash of the run.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MoveVerbs.h"
#include "NavBake.h"
#include "ToolCli.h"
#include "WorldSession.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "support/CoLocomotionTest.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/NavigationMessages.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/CoObstacleAvoidance.h"

namespace {

void CrowdToStderr(void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); }

bool CrowdCount(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  const long n = strtol(text, &end, 10);
  if (!*text || *end || n < low || n > high) return false;
  *out = n;
  return true;
}

class CrowdEnd : public RTTIObject {
 public:
  void OnMessage(Message* message) override {
    if (IsMessage<NavigationEndMessage>(message) && result < 0)
      result = static_cast<NavigationEndMessage*>(message)->m_result;
  }
  int32_t result = -1;
};

uint32_t CrowdMix(uint32_t h, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

constexpr float kCrowdRadius = 0.5f;
constexpr float kCrowdHeight = 1.8f;

struct CrowdWalker {
  Entity* entity = nullptr;
  physics::PhysicsBody* body = nullptr;
  vec3 target{0.f, 0.f, 0.f};
  std::unique_ptr<CrowdEnd> end;
};

// Pushes overlapping walkers apart to a contact margin, each by half, pair by
// pair in index order, until none overlaps or the passes run out; answers how
// many overlapping pairs the first pass met.
constexpr float kContactMargin = 0.002f;

long SeparateCrowd(std::vector<vec3>& places) {
  long met = 0;
  const float reach = 2.f * kCrowdRadius;
  for (int pass = 0; pass < 16; ++pass) {
    bool moved = false;
    for (size_t i = 0; i < places.size(); ++i)
      for (size_t j = i + 1; j < places.size(); ++j) {
        const float dx = places[j].x - places[i].x, dz = places[j].z - places[i].z;
        const float d = std::hypot(dx, dz);
        if (!(d < reach)) continue;
        if (pass == 0) ++met;
        // Bodies in one place part along x, the lower index to the west.
        const float ux = d > 1e-5f ? dx / d : 1.f, uz = d > 1e-5f ? dz / d : 0.f;
        const float half = 0.5f * (reach + kContactMargin - d);
        places[i].x -= ux * half;
        places[i].z -= uz * half;
        places[j].x += ux * half;
        places[j].z += uz * half;
        moved = true;
      }
    if (!moved) break;
  }
  return met;
}

Transform CrowdPlacement(vec3 feet) {
  return Transform{vec3{feet.x, feet.y + 0.5f * kCrowdHeight, feet.z}, quat{0.f, 0.f, 0.f, 1.f}};
}

}  // namespace

int CrowdVerb(int argc, char** argv) {
  if (argc < 3) return tool::BadUsage("crowd takes LEVEL --agents N");
  const char* levelDir = argv[2];
  long agents = -1, workers = 0, ticks = 900, noise = 0;
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "--agents") == 0 && i + 1 < argc) {
      if (!CrowdCount(argv[++i], 2, 200, &agents))
        return tool::BadUsage("--agents takes a count from 2 to 200");
    } else if (strcmp(argv[i], "--workers") == 0 && i + 1 < argc) {
      if (!CrowdCount(argv[++i], 0, 16, &workers))
        return tool::BadUsage("--workers takes a count up to 16");
    } else if (strcmp(argv[i], "--ticks") == 0 && i + 1 < argc) {
      if (!CrowdCount(argv[++i], 1, 1000000, &ticks))
        return tool::BadUsage("--ticks takes a count");
    } else if (strcmp(argv[i], "--noise") == 0 && i + 1 < argc) {
      if (!CrowdCount(argv[++i], 0, 100000, &noise)) return tool::BadUsage("--noise takes a count");
    } else {
      return tool::BadUsage();
    }
  }
  if (agents < 0) return tool::BadUsage("crowd takes --agents N");
  if (!tool::CheckFolder(levelDir)) return 1;

  InitMainThread();
  Log& log = Log::Init();
  log.AddListener(&CrowdToStderr, nullptr);
  int status = 0;
  {
    SimulationManager& sim = SimulationManager::Instance();
    const int defaultWorkers = SimWorld::GetSimWorkerCount();
    SimWorld::SetSimWorkerCount(int(workers));
    sim.Init();
    sim.CreateWorlds();
    SimWorld::SetSimWorkerCount(defaultWorkers);
    if (!RegisterLocomotionTestClasses()) return 1;
    PathSystem::SetWorkerCount(2);
    NavWorld level;
    std::string error;
    SimWorld* world = sim.GetWorld(0);
    physics::PhysicsWorld* physics = world ? world->GetPhysicsWorld() : nullptr;
    if (!level.Load(levelDir, &error)) {
      status = tool::Fail("%s", error.c_str());
    } else if (!physics || !physics->HasBulletWorld()) {
      status = tool::Fail("world 0 has no physics for the walkers' bodies");
    } else {
      PathSystem::Get().Init();
      std::vector<std::unique_ptr<char[]>> blocks;
      tool::MakeNoise<CoTransform>(int(noise), blocks);
      world->SetThreadedNavigation(workers > 0);
      // Group A starts west and walks east, group B the other way, rows apart.
      const long perGroup = (agents + 1) / 2;
      const int columns = perGroup > 32 ? 8 : 4;
      std::vector<CrowdWalker> crowd(static_cast<size_t>(agents));
      for (long i = 0; i < agents; ++i) {
        const bool east = i < perGroup;
        const long k = east ? i : i - perGroup;
        const float column = 2.f * float(k % columns), row = 2.5f * float(k / columns);
        vec3 at =
            east ? vec3{10.f + column, 0.f, 48.f + row} : vec3{60.f + column, 0.f, 49.f + row};
        vec3 to{east ? at.x + 46.f : at.x - 46.f, 0.f, at.z};
        at.y = GroundHeightAt(vec3{at.x, 1000.f, at.z});
        to.y = GroundHeightAt(vec3{to.x, 1000.f, to.z});
        CrowdWalker& w = crowd[size_t(i)];
        w.entity = SpawnWalker(at);
        w.entity->AddComponent(new (kMem_Entity) CoObstacleAvoidance);
        w.body = physics->CreateBody(
            new btCapsuleShape(kCrowdRadius, kCrowdHeight - 2.f * kCrowdRadius), 0.f,
            CrowdPlacement(at), kLAYER_Character, w.entity->GetHandleIndex());
        w.target = to;
        w.end = std::make_unique<CrowdEnd>();
        w.entity->AddMessageListener(w.end.get());
      }
      for (CrowdWalker& w : crowd)
        GetNavigation(w.entity)->PathToPosition(w.target, -1.f, -1.f, true);
      uint32_t hash = 2166136261u;
      float minGap = 1.0e9f;
      long ended = 0, contacts = 0;
      std::vector<vec3> places(crowd.size());
      for (long tick = 1; tick <= ticks && ended < agents; ++tick) {
        world->Step();
        ended = 0;
        for (size_t i = 0; i < crowd.size(); ++i)
          places[i] = GetNavigation(crowd[i].entity)->GetPosition();
        contacts += SeparateCrowd(places);
        for (size_t i = 0; i < crowd.size(); ++i) {
          CrowdWalker& w = crowd[i];
          auto* t = static_cast<CoTransform*>(w.entity->GetKnownComponent(kKC_Transform));
          const vec3 was = t->GetWorldPosition();
          if (was.x != places[i].x || was.z != places[i].z) t->SetWorldPosition(places[i]);
          KeepToGround(w.entity);
          places[i] = GetNavigation(w.entity)->GetPosition();
          if (w.body) w.body->SetPlacement(CrowdPlacement(places[i]));
          hash = CrowdMix(hash, &places[i], sizeof places[i]);
          ended += w.end->result >= 0;
        }
        for (size_t i = 0; i < places.size(); ++i)
          for (size_t j = i + 1; j < places.size(); ++j) {
            const float gap = std::hypot(places[i].x - places[j].x, places[i].z - places[j].z) -
                              2.f * kCrowdRadius;
            if (gap < minGap) minGap = gap;
          }
      }
      long arrived = 0, blocked = 0, waiting = 0;
      for (CrowdWalker& w : crowd) {
        arrived += w.end->result == 0;
        const auto* a = w.entity->GetComponent<CoObstacleAvoidance>();
        blocked += a && a->m_blocked;
        waiting += a && a->m_waitingForFriend;
      }
      const int32_t batches = CoObstacleAvoidance::BatchCount(*world, nullptr);
      printf("min separation %.2f\n", double(minGap));
      printf("arrived %ld of %ld\n", arrived, agents);
      printf("blocked %ld waiting %ld\n", blocked, waiting);
      printf("batches %d\n", int(batches));
      printf("contacts %ld\n", contacts);
      printf("hash %08x\n", hash);
      for (CrowdWalker& w : crowd) {
        w.entity->RemoveMessageListener(w.end.get());
        if (w.body) physics->DestroyBody(w.body);
        w.entity->Destroy();
      }
      world->Step();
      world->SetThreadedNavigation(false);
    }
    PathSystem::Get().Shutdown();
    NavTileTable::Get().Clear();
    Domain::ShutdownDomains();
    sim.Shutdown();
  }
  log.RemoveListener(nullptr, &CrowdToStderr);
  return status;
}
