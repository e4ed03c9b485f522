// worldtool churn N: creates N entities in world 0, keeps handles to every fourth,
// destroys half (those whose index mod 8 is below 4), steps the world twice and
// prints the live, stale and free slots and the handles still resolving beside
// the counts expected by hand; exit status 1 when they differ.
// worldtool states: one entity with a demo controller whose two states bid for
// control with scores drawn from the world's generator; prints the trace.
// worldtool transforms: a tree of turned and moved transforms drawn from the
// world's generator; one node is moved under another without a local transform
// and every world placement is printed before and after; exit status 1 when any
// moved by more than 1e-5.
// worldtool teams: prints the team relation table, then spreads entities of two
// kinds over random teams, moves some, and prints each team's members and counts
// per kind beside the counts kept by hand; exit status 1 when they differ.
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <vector>

#include "ToolCli.h"
#include "core/Log.h"
#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "world/TeamRelation.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"

namespace {

// A plain component that counts its ticks.
class WtCounter : public Component {
  RTTI_DECLARE_CLASS(WtCounter)

 public:
  void Tick(float) override { ++m_ticks; }
  uint32_t m_ticks = 0;
};

// A controller with two states that bid for control every half second.
class WtController : public CoController {
  RTTI_DECLARE_CLASS(WtController)

 public:
  class Wander : public CoController::BaseState {
    RTTI_DECLARE_CLASS(Wander)

   public:
    void Enter() override { printf("  Enter %s\n", Label()); }
    void Exit() override { printf("  Exit  %s\n", Label()); }
    float GetSelectionScore() override {
      Component* owner = GetComponent();
      const float score = owner->GetRandom()->NextUnit();
      printf("  score %-6s %.3f\n", Label(), score);
      return score;
    }
    virtual const char* Label() const { return "Wander"; }
  };
  class Hunt : public Wander {
    RTTI_DECLARE_CLASS(Hunt)

   public:
    const char* Label() const override { return "Hunt"; }
  };
};

// Two kinds of entity for the team counts.
class WtWolf : public Entity {
  RTTI_DECLARE_CLASS(WtWolf)
};
class WtDeer : public Entity {
  RTTI_DECLARE_CLASS(WtDeer)
};

}  // namespace

RTTI_DEFINE_CLASS(WtWolf, Entity, kMem_Entity)
RTTI_NO_ATTRIBUTES(WtWolf)
RTTI_DEFINE_CLASS(WtDeer, Entity, kMem_Entity)
RTTI_NO_ATTRIBUTES(WtDeer)

RTTI_DEFINE_CLASS(WtCounter, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(WtCounter)
RTTI_DEFINE_CLASS(WtController, CoController, kMem_Entity)
RTTI_NO_ATTRIBUTES(WtController)
RTTI_DEFINE_CLASS_EX(WtController::Wander, CoController::BaseState, "WtController::Wander",
                     "class WtController::Wander", kMem_Entity,
                     &rtti_detail::Construct<WtController::Wander>)
RTTI_NO_ATTRIBUTES(WtController::Wander)
RTTI_DEFINE_CLASS_EX(WtController::Hunt, WtController::Wander, "WtController::Hunt",
                     "class WtController::Hunt", kMem_Entity,
                     &rtti_detail::Construct<WtController::Hunt>)
RTTI_NO_ATTRIBUTES(WtController::Hunt)

namespace {

const RTTIClassEntry kToolClasses[] = {
    RTTI_CLASS_ENTRY(WtCounter),
    RTTI_CLASS_ENTRY(WtController),
    RTTI_CLASS_ENTRY_NAMED(WtController::Wander, "WtController::Wander"),
    RTTI_CLASS_ENTRY_NAMED(WtController::Hunt, "WtController::Hunt"),
    RTTI_CLASS_ENTRY(WtWolf),
    RTTI_CLASS_ENTRY(WtDeer),
};

void PrintLine(void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); }

int Churn(long n) {
  SimulationManager& sim = SimulationManager::Instance();
  SimWorld* world = sim.GetWorld(WORLD_Game);
  EntityHandleTable& table = EntityHandleTable::Instance();
  std::vector<EntityRef> kept;
  kept.reserve(size_t(n / 4 + 1));
  long expectStale = 0, expectResolving = 0, expectLive = 0;
  std::vector<Entity*> made;
  made.reserve(size_t(n));
  for (long i = 0; i < n; ++i) {
    // Unnamed: a hundred thousand names would not fit the process-wide name table.
    Entity* e = static_cast<Entity*>(Entity::StaticType()->Create());
    e->SetAutomaticName(false);
    e->SetWorld(world);
    e->AddComponent(static_cast<Component*>(WtCounter::StaticType()->Create()));
    e->AddComponent(static_cast<Component*>(WtController::StaticType()->Create()));
    made.push_back(e);
  }
  for (long i = 0; i < n; ++i) {
    const bool keep = i % 4 == 0;
    const bool destroy = i % 8 < 4;
    if (keep) kept.emplace_back(made[size_t(i)]);
    if (destroy) made[size_t(i)]->Destroy();
    if (!destroy) ++expectLive;
    if (keep && destroy) ++expectStale;
    if (keep && !destroy) ++expectResolving;
  }
  made.clear();
  world->Step();
  world->Step();
  const long live = table.LiveCount(), stale = table.StaleCount(), free = table.FreeCount();
  long resolving = 0;
  for (EntityRef& ref : kept) resolving += ref.IsValid() ? 1 : 0;
  const long expectFree = long(table.Capacity()) - expectLive - expectStale;
  printf("capacity  %u\n", table.Capacity());
  printf("live      %ld (expected %ld)\n", live, expectLive);
  printf("stale     %ld (expected %ld)\n", stale, expectStale);
  printf("free      %ld (expected %ld)\n", free, expectFree);
  printf("resolving %ld (expected %ld)\n", resolving, expectResolving);
  printf("stale after resolving %d (expected 0)\n", table.StaleCount());
  const bool ok = live == expectLive && stale == expectStale && free == expectFree &&
                  resolving == expectResolving && table.StaleCount() == 0;
  printf("%s\n", ok ? "ok" : "MISMATCH");
  kept.clear();
  return ok ? 0 : 1;
}

int States() {
  SimWorld* world = SimulationManager::Instance().GetWorld(WORLD_Game);
  Entity* e = Entity::Create(Name::Static("Beast"), world);
  auto* controller = static_cast<WtController*>(WtController::StaticType()->Create());
  e->AddComponent(controller);
  controller->AddState<WtController::Wander>();
  controller->AddState<WtController::Hunt>();
  controller->GetStateMachine()->SetPeriodicSelection(0.5f);
  printf("%s\n", e->GetName().CStr());
  for (int tick = 1; tick <= 45; ++tick) {
    const KQ::State* before = controller->GetCurrentState();
    world->Step();
    const KQ::State* after = controller->GetCurrentState();
    if (before != after || tick % 15 == 1)
      printf("tick %2d: current %s\n", tick, after ? after->GetType()->GetName().CStr() : "none");
  }
  return 0;
}

int Transforms() {
  Random& random = SimulationManager::Instance().GetWorld(WORLD_Game)->GetRandom();
  constexpr int kNodes = 12;
  CoTransform nodes[kNodes];
  int parents[kNodes];
  for (int i = 0; i < kNodes; ++i) {
    // Node 0 is a root; every other node hangs under an earlier one or none.
    parents[i] = i == 0 ? -1 : int(random.NextUInt32() % uint32_t(i + 1)) - 1;
    vec3 axis{random.NextUnit() - 0.5f, random.NextUnit() - 0.5f, random.NextUnit() - 0.5f};
    if (vec3::Normalize(axis) < kMathEpsilon) axis = vec3::kAxisY;
    quat rotation;
    quat::FromAxisAngle(rotation, {axis.x, axis.y, axis.z, random.NextUnit() * 360.0f});
    const Transform local{
        {random.NextUnit() * 10.0f, random.NextUnit() * 10.0f, random.NextUnit() * 10.0f},
        rotation};
    if (parents[i] < 0) {
      nodes[i].SetLocalTransform(local.rotation, local.position);
    } else {
      nodes[i].SetParent(&nodes[parents[i]], &local);
    }
  }
  // A node and a new parent outside its subtree.
  const int moved = 1 + int(random.NextUInt32() % uint32_t(kNodes - 1));
  int target = -1;
  for (int tries = 0; tries < 64 && target < 0; ++tries) {
    const int pick = int(random.NextUInt32() % uint32_t(kNodes));
    bool inside = false;
    for (const CoTransform* t = &nodes[pick]; t; t = t->GetParent()) inside |= t == &nodes[moved];
    if (!inside) target = pick;
  }
  Transform before[kNodes];
  printf("before:\n");
  for (int i = 0; i < kNodes; ++i) {
    before[i] = nodes[i].GetWorldTransform();
    const vec3 p = before[i].position;
    printf("  %2d parent %2d  (%9.5f %9.5f %9.5f)\n", i, parents[i], double(p.x), double(p.y),
           double(p.z));
  }
  nodes[moved].SetParent(target < 0 ? nullptr : &nodes[target], nullptr);
  printf("node %d moved under %d\nafter:\n", moved, target);
  float worst = 0.0f;
  for (int i = 0; i < kNodes; ++i) {
    const Transform after = nodes[i].GetWorldTransform();
    const vec3 d = after.position - before[i].position;
    worst = std::fmax(worst, std::fmax(std::fabs(d.x), std::fmax(std::fabs(d.y), std::fabs(d.z))));
    worst = std::fmax(worst, 1.0f - std::fabs(quat::Dot(after.rotation, before[i].rotation)));
    const CoTransform* parent = nodes[i].GetParent();
    printf("  %2d parent %2d  (%9.5f %9.5f %9.5f)\n", i,
           parent ? int(static_cast<const CoTransform*>(parent) - nodes) : -1,
           double(after.position.x), double(after.position.y), double(after.position.z));
  }
  const bool ok = worst <= 1e-5f;
  printf("largest change %g\n%s\n", double(worst), ok ? "ok" : "MISMATCH");
  return ok ? 0 : 1;
}

int Teams() {
  printf("relation (row: the second entity's team, column: the first's)\n     ");
  for (int column = 0; column < kTeamCount; ++column) printf("%3d", column);
  printf("\n");
  for (int row = 0; row < kTeamCount; ++row) {
    printf("  %2d ", row);
    for (int column = 0; column < kTeamCount; ++column)
      printf("%3d", int(TeamRelationOfTeams(column, row)));
    printf("\n");
  }
  GameRules rules;
  GameSession session(&rules);
  SessionManager::Instance().AddSession(&session);
  SimWorld* world = SimulationManager::Instance().GetWorld(WORLD_Game);
  Random& random = world->GetRandom();
  constexpr int kEntities = 40;
  // Expected counts by hand: [team][kind], kind 0 wolves, 1 deer.
  int expected[kTeamCount][2] = {};
  std::vector<Entity*> entities;
  std::vector<int> kinds;
  for (int i = 0; i < kEntities; ++i) {
    const int kind = int(random.NextUInt32() % 2u);
    const RTTIType* type = kind == 0 ? WtWolf::StaticType() : WtDeer::StaticType();
    auto* e = static_cast<Entity*>(type->Create());
    e->SetWorld(world);
    const int team = int(random.NextUInt32() % uint32_t(kTeamCount));
    e->AddComponent(new (kMem_Entity) CoTeam(TeamType(team)));
    ++expected[team][kind];
    entities.push_back(e);
    kinds.push_back(kind);
  }
  // Every third changes team; every fifth loses its team component.
  for (int i = 0; i < kEntities; ++i) {
    Entity* e = entities[size_t(i)];
    auto* team = e->GetComponent<CoTeam>();
    const int old = team->GetTeam();
    if (i % 3 == 0) {
      const int now = int(random.NextUInt32() % uint32_t(kTeamCount));
      team->SetTeam(TeamType(now), true);
      --expected[old][kinds[size_t(i)]];
      ++expected[now][kinds[size_t(i)]];
    }
    if (i % 5 == 0) {
      --expected[team->GetTeam()][kinds[size_t(i)]];
      e->DestroyComponent(team);
    }
  }
  bool ok = true;
  const Name kindNames[2] = {WtWolf::StaticType()->GetName(), WtDeer::StaticType()->GetName()};
  for (int t = 0; t < kTeamCount; ++t) {
    Team* team = rules.GetTeam(t);
    const int wolves = team->GetKindCount(kindNames[0]);
    const int deer = team->GetKindCount(kindNames[1]);
    const bool match = wolves == expected[t][0] && deer == expected[t][1] &&
                       int(team->GetMemberCount()) == wolves + deer;
    ok &= match;
    printf("team %2d: %2u members, WtWolf %2d (expected %2d), WtDeer %2d (expected %2d)%s\n", t,
           team->GetMemberCount(), wolves, expected[t][0], deer, expected[t][1],
           match ? "" : "  MISMATCH");
  }
  // The members leave their teams as the worlds go, while the rules still exist.
  SimulationManager::Instance().UnloadWorlds();
  SessionManager::Instance().RemoveSession(&session);
  printf("%s\n", ok ? "ok" : "MISMATCH");
  return ok ? 0 : 1;
}

const char kUsage[] =
    "Usage: worldtool churn N | states | transforms | teams\n"
    "  churn N      creates N entities, keeps handles to a quarter, destroys half and\n"
    "               checks the handle table's live, stale and free slots\n"
    "  states       prints a state machine's Enter, Exit and score trace\n"
    "  transforms   moves a node of a random transform tree under another and checks\n"
    "               that every world placement stayed put\n"
    "  teams        prints the team relation table and checks each team's members\n"
    "Example: worldtool churn 1000\n";

int Usage() { return tool::BadUsage(); }

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("worldtool", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  InitWorldGlobals();
  Log::Get().AddListener(&PrintLine, nullptr);
  if (!RegisterClasses("worldtool", kToolClasses)) return 1;
  int status;
  SimulationManager& sim = SimulationManager::Instance();
  sim.Init();
  sim.CreateWorlds();
  if (argc == 3 && strcmp(argv[1], "churn") == 0) {
    char* end = nullptr;
    const long n = strtol(argv[2], &end, 10);
    status = (*end || n < 0 || n > 50000000) ? Usage() : Churn(n);
  } else if (argc == 2 && strcmp(argv[1], "states") == 0) {
    status = States();
  } else if (argc == 2 && strcmp(argv[1], "transforms") == 0) {
    status = Transforms();
  } else if (argc == 2 && strcmp(argv[1], "teams") == 0) {
    status = Teams();
  } else {
    status = Usage();
  }
  sim.Shutdown();
  return status;
}
