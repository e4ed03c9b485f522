// The target lock's choice beside a plain loop.
// ZTargetFindBest: 500 damageables around the hero (transforms, teams, health,
// a tenth dead and a tenth marked invalid), a camera behind the hero, the
// choice in front with prefer-front. The peer runs the same tests and score
// over flat arrays: dead and invalid flags, the horizontal range, the camera's
// point visibility, the team relation with the hostile and neutral switches,
// distance and alignment, the visible-first and prefer-front rules.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "camera/CoCamera.h"
#include "TeamDummy.h"
#include "combat/CoDamageable.h"
#include "core/Thread.h"
#include "core/math/Quat.h"
#include "player/control/PlayerControlStartup.h"
#include "player/control/ZTargeting.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/TeamRelation.h"

namespace {

// Times one target search two ways over the same candidates. The small index functions SpotOf,
// SideOf, IsDeadAt and IsInvalidAt define candidate i, and both Field (world entities) and
// FlatField (plain arrays) are filled from them, so the two sides search equal data. Field must
// exist before either side runs, since its constructor does the engine start-up and places the
// camera that the peer also reads. Our side asks the bound ZTargeting for an entity, while the
// peer loops over the arrays and returns an index.
constexpr int kDamageables = 500;
constexpr float kRange = 100.f;

// Steps about 0.618 of a turn per index, which spreads the directions without repeats lining up.
// Distances cycle through 53 steps from 3 to 3 + 52 * 1.7 = 91.4, so every candidate lies inside
// kRange.
vec3 SpotOf(int i) {
  const float angle = float(i) * 0.61803f * 6.2831853f;
  const float distance = 3.f + float(i % 53) * 1.7f;
  return {std::sin(angle) * distance, 0.f, std::cos(angle) * distance};
}
TeamType SideOf(int i) { return i % 2 ? kTEAM_Player1 : kTEAM_Neutral; }
// Dead and invalid indices end in 3 and 7, which are odd, so both groups fall on kTEAM_Player1. Of
// the 500, that leaves 250 neutral and 150 kTEAM_Player1 candidates able to pass the later tests.
bool IsDeadAt(int i) { return i % 10 == 3; }
bool IsInvalidAt(int i) { return i % 10 == 7; }

class FallenDamageable : public CoDamageable {
 public:
  FallenDamageable() { m_dead = true; }
};

// Answers the targeting code's questions with fixed values. Both pointers start null, and Field
// fills them before it binds the lock. The team and the distance here must match the kTEAM_Player0
// argument and the kRange that the peer uses, or the two sides search by different rules.
class BenchHandler : public ZTargetHandler {
 public:
  bool WantsZTarget() override { return true; }
  bool IsPlayerDriven() override { return true; }
  void OnZTargetEngaged() override {}
  CoGameCameraController* GetGameCameraController() override { return nullptr; }
  CoCamera* GetCamera() override { return camera; }
  Entity* GetEntity() override { return self; }
  int32_t GetTeam() override { return int32_t(kTEAM_Player0); }
  const CameraSettings* GetZTargetCameraSettings() override { return nullptr; }
  int32_t GetCameraHintKind() override { return 4; }
  Entity* GetPlayerEntity() override { return self; }
  float GetMaxZTargetDistance() override { return kRange; }
  Entity* self = nullptr;
  CoCamera* camera = nullptr;
};

struct Field {
  BenchHandler handler;
  ZTargeting lock;

  Field() {
    InitMainThread();
    InitPlayerControlGlobals();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    SimWorld* world = SimulationManager::Instance().GetWorld(0);
    auto make = [&](vec3 at, TeamType team, CoDamageable* health) {
      return MakeTeamDummy(world, "Dummy", at, team, health);
    };
    // The hero stands at the origin, and the peer depends on it: PlainFindBest uses candidate
    // coordinates directly as offsets from the hero.
    handler.self = make({0.f, 0.f, 0.f}, kTEAM_Player0,
                        static_cast<CoDamageable*>(CoDamageable::StaticType()->Create()));
    for (int i = 0; i < kDamageables; ++i) {
      CoDamageable* health = IsDeadAt(i)
                                 ? new (kMem_Entity) FallenDamageable()
                                 : static_cast<CoDamageable*>(CoDamageable::StaticType()->Create());
      health->m_invalidPlayerTarget = IsInvalidAt(i);
      health->m_allowNeutralZTargeting = true;
      make(SpotOf(i), SideOf(i), health);
    }
    Entity* eye = Entity::Create(Name("Eye"), SimulationManager::Instance().GetWorld(2));
    handler.camera = new (kMem_Entity) CoCamera();
    eye->AddComponent(handler.camera);
    quat behind;
    quat::FromAxisAngle(behind, vec4{0.f, 1.f, 0.f, 180.f});
    // The camera sits 5 behind the hero on z and 2 above. The peer takes +z as the hero's front,
    // so moving the camera to another side would need a matching change there.
    handler.camera->SetWorldRotationAndPosition(behind, {0.f, 2.f, -5.f});
    lock.Bind(&handler);
  }
};

Field& TheField() {
  // Built on the first call and kept for the rest of the process. The benchmark library may enter
  // a function several times while it settles on an iteration count, and the start-up must not run
  // again.
  static Field* field = new Field();
  return *field;
}

void ZTargetFindBest_Ours(benchmark::State& state) {
  Field& field = TheField();
  for (auto _ : state) {
    Entity* best = field.lock.FindBestInFront(ZTargeting::kUnbounded);
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(state.iterations() * kDamageables);
}
// The argument just labels the result; neither function reads it, so changing the count means
// changing kDamageables.
BENCHMARK(ZTargetFindBest_Ours)->Arg(kDamageables)->Unit(benchmark::kMicrosecond);

// Parallel arrays, where index i is the same candidate as dummy i in Field. The two switch arrays
// hold 1 throughout, yet the loop still reads them, so the peer pays for those tests as well.
struct FlatField {
  std::vector<float> x, y, z;
  std::vector<int> team;
  std::vector<uint8_t> dead, invalid, hostileOk, neutralOk;
  FlatField() {
    for (int i = 0; i < kDamageables; ++i) {
      const vec3 p = SpotOf(i);
      x.push_back(p.x);
      y.push_back(p.y);
      z.push_back(p.z);
      team.push_back(int(SideOf(i)));
      dead.push_back(IsDeadAt(i));
      invalid.push_back(IsInvalidAt(i));
      hostileOk.push_back(1);
      neutralOk.push_back(1);
    }
  }
};

// Returns the index of the best candidate, or -1 if none passes. One pass keeps the best score
// plus two flags, bestInFront and sawVisible, that let a candidate win or lose regardless of
// score.
int PlainFindBest(const FlatField& f, const CameraView& view, int myTeam) {
  const float range2 = kRange * kRange;
  float best = 1e9f;
  bool bestInFront = false, sawVisible = false;
  int result = -1;
  const int n = int(f.x.size());
  for (int i = 0; i < n; ++i) {
    if (f.dead[i] || f.invalid[i]) continue;
    const float hx = f.x[i], hz = f.z[i];
    if (hx * hx + hz * hz > range2) continue;
    const vec3 q{f.x[i], f.y[i], f.z[i]};
    const bool visible = CameraView::IsBoundsVisible(nullptr, view, Box3::FromPoint(q));
    // Once a visible candidate has been accepted, hidden ones are out. The flag is set at the end
    // of the pass, so a visible candidate that fails a later test does not shut out hidden ones.
    if (sawVisible && !visible) continue;
    const int relation = TeamRelationOfTeams(f.team[i], myTeam);
    if (!((relation == 2 && f.hostileOk[i]) || (relation == 0 && f.neutralOk[i]))) continue;
    const float dist = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    // Cosine of the angle to +z: 1 straight ahead, -1 straight behind. A candidate at the hero's
    // own position gets 0 instead of a division by zero.
    const float c = dist > 0.f ? q.z / dist : 0.f;
    if (!(-1e9f < c && dist < kRange)) continue;
    if (bestInFront && c < 0.f) continue;
    // Lower is better. The alignment factor runs from 0.5 ahead through 1 at the side to 1.5
    // behind, so a target 50 away straight ahead (0.25) beats one 30 away at the side (0.3).
    const float score = (dist / kRange) * (0.5f * (1.f - c) + 0.5f);
    // The first visible candidate replaces a hidden best even with a worse score. The starting 1e9
    // lets the first accepted candidate in, as scores here stay below 1.5.
    if (score < best || (visible && !sawVisible)) {
      best = score;
      bestInFront = bestInFront || c >= 0.f;
      result = i;
    } else if (!bestInFront && c >= 0.f) {
      best = score;
      bestInFront = true;
      result = i;
    }
    sawVisible = sawVisible || visible;
  }
  return result;
}

void ZTargetFindBest_PeerPlainFindBestLoop(benchmark::State& state) {
  Field& field = TheField();  // the same start-up: the team table and the camera
  static const FlatField flat;
  CameraView view;
  for (auto _ : state) {
    // Fetched inside the timed loop, so each search includes the cost of reading the camera's
    // view.
    field.handler.camera->GetView(view);
    const int best = PlainFindBest(flat, view, int(kTEAM_Player0));
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(state.iterations() * kDamageables);
}
BENCHMARK(ZTargetFindBest_PeerPlainFindBestLoop)->Arg(kDamageables)->Unit(benchmark::kMicrosecond);

}  // namespace
