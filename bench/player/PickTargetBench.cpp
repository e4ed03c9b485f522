// The player's target picking beside a plain loop.
// PickTarget: 200 candidates around the player (transforms, teams, health, a
// tenth of them dead and a tenth marked invalid), hostile only, the damageable
// class required and invalid targets skipped, with a direction. The peer runs
// the same tests and score over flat arrays of positions, teams, radii and
// flags: the team relation, the dead and invalid flags, the horizontal distance
// less the radius, the range, the facing floor, and the best score.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "TeamDummy.h"
#include "combat/CoDamageable.h"
#include "core/Thread.h"
#include "player/control/CoControllerTrelPlayer.h"
#include "player/control/PlayerControlStartup.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/TeamRelation.h"

namespace {

constexpr int kCandidates = 200;

// Candidate i: a ring of places, every other one an enemy, every tenth dead
// and every tenth (another) marked invalid.
vec3 PlaceOf(int i) {
  const float angle = float(i) * 0.61803f * 6.2831853f;
  const float distance = 2.f + float(i % 37);
  return {std::sin(angle) * distance, 0.f, std::cos(angle) * distance};
}
TeamType TeamOf(int i) { return i % 2 ? kTEAM_Player1 : kTEAM_Player0; }
bool DeadOf(int i) { return i % 10 == 3; }
bool InvalidOf(int i) { return i % 10 == 7; }
float RangeOf(int i) { return 10.f + float(i % 40); }

class DeadDamageable : public CoDamageable {
 public:
  DeadDamageable() { m_dead = true; }
};

struct Scene {
  CoControllerTrelPlayer* player = nullptr;
  Array<TargetCandidate> candidates{kMem_Gameplay};

  Scene() {
    InitMainThread();
    InitPlayerControlGlobals();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    SimWorld* world = SimulationManager::Instance().GetWorld(0);
    // Made by their classes' factories, as prototypes make them.
    auto make = [&](const char* name, vec3 at, TeamType team, CoDamageable* health) {
      return MakeTeamDummy(world, name, at, team, health);
    };
    Entity* self = make("Player", {0.f, 0.f, 0.f}, kTEAM_Player0,
                        static_cast<CoDamageable*>(CoDamageable::StaticType()->Create()));
    player = new (kMem_Entity) CoControllerTrelPlayer();
    self->AddComponent(player);
    for (int i = 0; i < kCandidates; ++i) {
      CoDamageable* health = DeadOf(i)
                                 ? new (kMem_Entity) DeadDamageable()
                                 : static_cast<CoDamageable*>(CoDamageable::StaticType()->Create());
      health->m_invalidPlayerTarget = InvalidOf(i);
      Entity* e = make("Candidate", PlaceOf(i), TeamOf(i), health);
      candidates.Add(TargetCandidate{EntityRef(e), RangeOf(i)});
    }
  }
};

Scene& TheScene() {
  static Scene* scene = new Scene();
  return *scene;
}

void PickTarget_Ours(benchmark::State& state) {
  Scene& scene = TheScene();
  const vec3 forward{0.f, 0.f, 1.f};
  const RTTIType* damageable = CachedTypeOf<CoDamageable>();
  for (auto _ : state) {
    Entity* best =
        scene.player->PickTarget(&forward, scene.candidates, 2, 30.f, damageable, true, false);
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(state.iterations() * kCandidates);
}
BENCHMARK(PickTarget_Ours)->Arg(kCandidates)->Unit(benchmark::kMicrosecond);

struct Flat {
  std::vector<float> x, z, radius, range;
  std::vector<int> team;
  std::vector<uint8_t> dead, invalid, valid;
  Flat() {
    for (int i = 0; i < kCandidates; ++i) {
      const vec3 p = PlaceOf(i);
      x.push_back(p.x);
      z.push_back(p.z);
      radius.push_back(0.f);
      range.push_back(RangeOf(i));
      team.push_back(int(TeamOf(i)));
      dead.push_back(DeadOf(i));
      invalid.push_back(InvalidOf(i));
      valid.push_back(1);
    }
  }
};

int PlainPick(const Flat& f, float px, float pz, float dx, float dz, int myTeam,
              float maxDistance) {
  struct Accepted {
    int index;
    float distance, facing;
  };
  Accepted accepted[kCandidates];
  int count = 0;
  float dmax = 0.f;
  const int n = int(f.x.size());
  for (int i = 0; i < n; ++i) {
    if (!f.valid[i]) continue;
    if (TeamRelationOfTeams(myTeam, f.team[i]) != 2) continue;
    if (f.dead[i] || f.invalid[i]) continue;
    const float hx = f.x[i] - px, hz = f.z[i] - pz;
    float d = std::sqrt(hx * hx + hz * hz);
    const float ux = d > 0.f ? hx / d : 0.f, uz = d > 0.f ? hz / d : 0.f;
    d -= f.radius[i];
    if (d < 0.f) d = 0.f;
    if (d > maxDistance || d > f.range[i]) continue;
    const float facing = dx * ux + dz * uz;
    if (facing < 0.f) continue;
    accepted[count++] = {i, d, facing};
    if (d > dmax) dmax = d;
  }
  int best = -1;
  float bestScore = 0.f;
  for (int k = 0; k < count; ++k) {
    const float score = (1.f - accepted[k].distance / (dmax + 0.00001f)) +
                        (accepted[k].facing > 0.f ? accepted[k].facing : 0.f);
    if (best < 0 || score > bestScore) best = accepted[k].index, bestScore = score;
  }
  return best;
}

void PickTarget_PeerPlainPickLoop(benchmark::State& state) {
  TheScene();  // the same start-up, for the team table
  static const Flat flat;
  for (auto _ : state) {
    const int best = PlainPick(flat, 0.f, 0.f, 0.f, 1.f, int(kTEAM_Player0), 30.f);
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(state.iterations() * kCandidates);
}
BENCHMARK(PickTarget_PeerPlainPickLoop)->Arg(kCandidates)->Unit(benchmark::kMicrosecond);

}  // namespace
