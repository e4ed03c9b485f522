// navdemo avoidcases: one line a case of the obstacle avoidance, on bodies
// placed by hand in world 0 and neighbour lists given by hand.
#include <cstdio>
#include <string>
#include <vector>

#include "MoveVerbs.h"
#include "ToolCli.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "physics/PathObstruction.h"
#include "support/CoLocomotionTest.h"
#include "support/PhysicsBodies.h"
#include "world/CoDamageable.h"
#include "world/CoPhysicsCharacter.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/CoObstacleAvoidance.h"

namespace {

// Drives CoObstacleAvoidance directly on small scenes and prints what it decided in each. The verb
// at the end starts the simulation, installs the search callback below and runs the cases in turn
// on one shared AvoidCases. A case makes its entities through that object, supplies neighbours
// where it needs them, either with Record or through this list and RebuildNeighbours, and then
// reads the avoidance's fields. World, entity list and this list are shared, so a case ends with
// Clear, or its leftovers would reach the next one.
std::vector<Entity*> g_avoidFound;
// Stands in for the neighbour search: searcher and range are ignored, so a case decides exactly
// which entities RebuildNeighbours is offered, however far away they are.
void AvoidFoundList(CoObstacleAvoidance*, float, Array<Entity*>* out) {
  for (Entity* e : g_avoidFound) out->Add(e);
}

struct AvoidCases {
  SimWorld* world = nullptr;
  // Everything Make created since the last Clear. An entity created some other way would outlive
  // its case.
  std::vector<Entity*> made;

  Entity* Make(const char* name) {
    Entity* e = Entity::Create(Name(name), world);
    made.push_back(e);
    return e;
  }
  Entity* Body(vec3 at, float radius = 0.5f, vec3 v = {0.f, 0.f, 0.f}) {
    Entity* e = Make("Body");
    auto* capsule = new (kMem_Entity) CoKinematicCapsuleTest;
    capsule->m_radius = radius;
    capsule->m_height = 2.f;
    capsule->SetLocalPosition(at);
    e->AddComponent(capsule);
    capsule->SetVelocity(v);
    return e;
  }
  // Gives an entity the three components a case needs to steer it. The entity must have its body
  // already, as Body and the box cases arrange.
  static CoObstacleAvoidance* Equip(Entity* e) {
    auto* loco = new (kMem_Entity) CoLocomotionTest;
    loco->m_topSpeed = 4.f;
    e->AddComponent(loco);
    e->AddComponent(new (kMem_Entity) CoNavigation);
    e->AddComponent(new (kMem_Entity) CoObstacleAvoidance);
    return e->GetComponent<CoObstacleAvoidance>();
  }
  CoObstacleAvoidance* Mover(vec3 at) { return Equip(Body(at)); }
  // Writes a neighbour record straight into the mover's list, bypassing search and classification.
  // Radius and vertical extent are read from the entity's physics, so it must have a body. The
  // result refers to the element inside the array; the cases add one record per mover and read it
  // before Clear.
  static AvoidanceNeighbour& Record(CoObstacleAvoidance* a, Entity* e, bool friendAgent = false) {
    AvoidanceNeighbour n;
    n.entity = EntityRef(e);
    n.kind = 2;
    n.friendAgent = friendAgent;
    CoPhysics* physics = GetPhysics(e);
    n.radius = physics->GetCollisionRadius();
    n.bottom = physics->GetLocalBounds().min.y;
    n.top = physics->GetLocalBounds().max.y;
    a->m_neighbours.Add(n);
    return a->m_neighbours.Last();
  }
  // One avoidance pass without a world step: the order goes in first, the steering is computed
  // from it, then the goal is checked. Nobody moves between two passes, so a case can repeat them
  // on an unchanged scene.
  static void Pass(CoObstacleAvoidance* a, float speed, vec3 goal, Entity* target = nullptr,
                   vec3 direction = {0.f, 0.f, 1.f}) {
    a->SetDesiredMovement(goal, target, direction, speed, false);
    a->ComputeSteering();
    a->CheckGoal();
  }
  // Ends a case. Both lists are emptied along with the entities, so no pointer to a destroyed one
  // is kept or destroyed twice. Movers and neighbour records obtained earlier must not be used
  // afterwards.
  void Clear() {
    for (Entity* e : made) e->Destroy();
    made.clear();
    g_avoidFound.clear();
    world->Step();
  }
};

// Category 6 is the value the cases read as a neighbour left out of the avoidance; any other
// counts as avoided.
const char* Avoided(const AvoidanceNeighbour& n) { return n.category != 6 ? "avoided" : "ignored"; }

void Batches(AvoidCases& c) {
  std::string line = "batches:";
  c.world->SetThreadedNavigation(true);
  // Two counts one apart show whether a single extra mover changes the split into batches.
  for (const uint32_t count : {9u, 10u}) {
    std::vector<CoObstacleAvoidance*> movers;
    for (uint32_t i = 0; i < count; ++i) movers.push_back(c.Mover(vec3{4.f * float(i), 0.f, 0.f}));
    CoObstacleAvoidance::BeginBatches(*c.world, 0.f);
    for (CoObstacleAvoidance* m : movers) {
      m->SetDesiredMovement(vec3{0.f, 0.f, 20.f}, nullptr, vec3{0.f, 0.f, 1.f}, 4.f, false);
      m->Tick(0.f);
    }
    CoObstacleAvoidance::EndBatches(*c.world, 0.f);
    // The batches may still be running on other threads, so their sizes are read, and the movers
    // destroyed, only after this wait.
    c.world->GetPassDispatcher().Wait(true);
    Array<uint32_t> sizes(kMem_Entity);
    CoObstacleAvoidance::BatchCount(*c.world, &sizes);
    line += (count == 9u ? " " : ", ") + std::to_string(count) + " ->";
    // One batch is told by its count; more by their sizes.
    if (sizes.Count() == 1u) line += " 1";
    else
      for (uint32_t i = 0; i < sizes.Count(); ++i)
        line += (i ? "+" : " ") + std::to_string(sizes[i]);
    c.Clear();
  }
  c.world->SetThreadedNavigation(false);
  printf("%s\n", line.c_str());
}

// Places a body 0.5 ahead in plan, less than the 1.0 of both radii together, so only the height
// difference can keep the two apart.
void Height(AvoidCases& c) {
  std::string words[2];
  const float gaps[2] = {13.f, 12.f};
  for (int i = 0; i < 2; ++i) {
    CoObstacleAvoidance* a = c.Mover(vec3{0.f, 0.f, 0.f});
    AvoidanceNeighbour& n = c.Record(a, c.Body(vec3{0.f, gaps[i], 0.5f}));
    c.Pass(a, 4.f, vec3{0.f, 0.f, 20.f});
    words[i] = Avoided(n);
    c.Clear();
  }
  printf("height: 13 %s, 12 %s\n", words[0].c_str(), words[1].c_str());
}

void Probe(AvoidCases& c) {
  physics::PathObstructionRegistry& registry = physics::PathObstructionRegistry::Instance();
  const vec3 wall[4] = {{-5.f, 0.f, 10.f}, {5.f, 0.f, 10.f}, {5.f, 0.f, 10.2f}, {-5.f, 0.f, 10.2f}};
  const physics::PathObstructionHandle ahead = registry.Create(wall, 4, true);
  // Flushed after Create and again after Remove, so the registry has taken in the change before
  // anything goes on.
  registry.Flush();
  CoObstacleAvoidance* a = c.Mover(vec3{0.f, 0.f, 0.f});
  // The found list is empty here, so this leaves no neighbours and only the wall can block.
  a->RebuildNeighbours();
  c.Pass(a, 4.f, vec3{0.f, 0.f, 30.f});
  const bool fast = a->m_blocked;
  // Same mover, same place, no step in between: only the speed differs from the pass before.
  c.Pass(a, 3.f, vec3{0.f, 0.f, 30.f});
  const bool slow = a->m_blocked;
  // Stands 0.3 past the wall's far face at z 10.2 and heads away from it.
  CoObstacleAvoidance* b = c.Mover(vec3{0.f, 0.f, 10.5f});
  b->RebuildNeighbours();
  c.Pass(b, 4.f, vec3{0.f, 0.f, 40.f});
  const bool behind = b->m_blocked;
  // The registry is a singleton that Clear does not touch, so the wall has to be taken out here or
  // later cases would meet it.
  registry.Remove(ahead);
  registry.Flush();
  c.Clear();
  printf("probe: speed 4 %s, speed 3 %s, behind %s\n", fast ? "blocked" : "free",
         slow ? "blocked" : "free", behind ? "blocked" : "free");
}

void StopOnly(AvoidCases& c) {
  CoObstacleAvoidance* a = c.Mover(vec3{0.f, 0.f, 0.f});
  a->m_useStopOnlyAvoidance = true;
  // About 0.71 from the mover, under the 1.0 of the two radii, so the bodies overlap from the
  // start.
  Entity* other = c.Body(vec3{0.5f, 0.f, 0.5f});
  c.Record(a, other);
  c.Pass(a, 4.f, vec3{0.f, 0.f, 20.f});
  printf("stop-only: overlap %s steering %g, hostile %s\n", a->m_blocked ? "blocked" : "free",
         double(a->m_steeringWeight), a->Classify(other, 2) == 0 ? "no neighbour" : "neighbour");
  c.Clear();
}

void BeyondGoal(AvoidCases& c) {
  CoObstacleAvoidance* a = c.Mover(vec3{0.f, 0.f, 0.f});
  // 0.6 to the side of the line, two beyond the goal: within 30 degrees.
  AvoidanceNeighbour& n = c.Record(a, c.Body(vec3{0.6f, 0.f, 7.f}));
  c.Pass(a, 4.f, vec3{0.f, 0.f, 5.f});
  printf("beyond goal: %s\n", n.category == 6 ? "not avoided" : "avoided");
  c.Clear();
}

void Goal(AvoidCases& c) {
  auto box = [&](vec3 at) {
    Entity* e = c.Make("Box");
    e->AddComponent(test_bodies::Box(vec3{0.5f, 0.5f, 0.5f}, 0.f, at));
    return e;
  };
  const char* names[3] = {"still", "walking", "target"};
  std::string line = "goal:";
  for (int i = 0; i < 3; ++i) {
    Entity* self = box(vec3{0.f, 0.5f, 0.f});
    CoObstacleAvoidance* a = AvoidCases::Equip(self);
    self->GetComponent<CoNavigation>()->m_movementWidthOverride = 0.5f;
    Entity* blocker = box(vec3{0.f, 0.5f, 5.f});
    AvoidanceNeighbour& n = c.Record(a, blocker);
    // Replaces the collision radius that Record read from the box with a fixed one.
    n.radius = 0.5f;
    c.world->Step();
    // Set after the step, so that step cannot carry the walking blocker off the goal before it is
    // checked.
    GetPhysics(blocker)->SetVelocity(i == 1 ? vec3{1.f, 0.f, 0.f} : vec3{0.f, 0.f, 0.f});
    // The goal is the blocker's own position each time; only in the third round is the blocker
    // also the target of the order.
    c.Pass(a, 4.f, vec3{0.f, 0.5f, 5.f}, i == 2 ? blocker : nullptr);
    line += std::string(i ? ", " : " ") + names[i] + (a->m_goalFree ? " free" : " taken");
    c.Clear();
  }
  printf("%s\n", line.c_str());
}

void SideBySide(AvoidCases& c) {
  CoObstacleAvoidance* a = c.Mover(vec3{0.f, 0.f, 0.f});
  // The neighbour's velocity equals the one the mover asks for, 4 along z, and the bodies are 0.5
  // apart, so on these courses the gap never closes.
  AvoidanceNeighbour& n = c.Record(a, c.Body(vec3{1.5f, 0.f, 0.f}, 0.5f, vec3{0.f, 0.f, 4.f}));
  c.Pass(a, 4.f, vec3{0.f, 0.f, 20.f});
  printf("side by side: %s\n", n.category == 6 ? "no entry" : "entry");
  c.Clear();
}

void Friends(AvoidCases& c) {
  CoObstacleAvoidance* a = c.Mover(vec3{0.f, 0.f, 0.f});
  a->m_stopForFriends = true;
  c.Record(a, c.Body(vec3{0.f, 0.f, 2.f}), true);
  // Stays 0 if the friend is not adjacent in any pass.
  int lastAdjacent = 0;
  for (int pass = 1; pass <= 95; ++pass) {
    c.Pass(a, 4.f, vec3{0.f, 0.f, 50.f});
    if (a->m_friendAdjacent) lastAdjacent = pass;
  }
  printf("friends: adjacent through pass %d, count %u\n", lastAdjacent, a->m_friendWaitCount);
  c.Clear();
}

void NonPhysical(AvoidCases& c) {
  CoObstacleAvoidance* a = c.Mover(vec3{0.f, 0.f, 0.f});
  a->m_onlyAvoidNonPhysical = true;
  Entity* walker = c.Body(vec3{2.f, 0.f, 0.f});
  Entity* crate = c.Body(vec3{-2.f, 0.f, 0.f});
  crate->AddComponent(new (kMem_Entity) CoObstacle);
  g_avoidFound = {walker, crate};
  a->RebuildNeighbours();
  // Starts false for an empty list, so finding nobody is not reported as "obstacles only".
  bool onlyObstacles = !a->m_neighbours.IsEmpty();
  for (AvoidanceNeighbour& n : a->m_neighbours)
    onlyObstacles = onlyObstacles && n.entity.Get() == crate;
  printf("non-physical: %s\n", onlyObstacles ? "obstacles only" : "characters too");
  c.Clear();
}

void Breakable(AvoidCases& c) {
  Entity* crate = c.Body(vec3{1.5f, 0.f, 0.f});
  auto* breakable = new (kMem_Entity) CoDamageableBase;
  breakable->SetContactBreakCondition(kBCC_AnyContact);
  crate->AddComponent(breakable);
  g_avoidFound = {crate};
  std::string line = "breakable:";
  // The capsule height is twice the printed number, 1.6 and then 2.4. Both characters meet the
  // same crate, which is why Clear waits until after the loop.
  for (const float radius : {0.8f, 1.2f}) {
    auto* character = new (kMem_Entity) CoPhysicsCharacter;
    character->SetCapsuleHeight(2.f * radius);
    Entity* e = c.Make("Character");
    e->AddComponent(character);
    CoObstacleAvoidance* a = AvoidCases::Equip(e);
    a->RebuildNeighbours();
    char text[64];
    snprintf(text, sizeof text, "%s %.1f %s", radius < 1.f ? "" : ",", double(radius),
             a->m_neighbours.IsEmpty() ? "walks through" : "avoids");
    line += text;
  }
  printf("%s\n", line.c_str());
  c.Clear();
}

void Ignored(AvoidCases& c) {
  CoObstacleAvoidance* a = c.Mover(vec3{0.f, 0.f, 0.f});
  // The ghost is a bare entity without any component.
  a->AddIgnored(c.Make("Ghost"));
  printf("ignored: %s\n", a->m_ignored.IsEmpty() ? "list unchanged" : "list grew");
  c.Clear();
}

void Fade(AvoidCases& c) {
  CoObstacleAvoidance* a = c.Mover(vec3{0.f, 0.f, 0.f});
  // Plants a leftover steering to +x. With no neighbours to renew it, the two passes show what
  // becomes of the weight; the first value is saved because the second pass may overwrite it.
  a->m_steeringWeight = 0.5f;
  a->m_steeringDirection = vec3{1.f, 0.f, 0.f};
  c.Pass(a, 4.f, vec3{0.f, 0.f, 20.f});
  const float first = a->m_steeringWeight;
  c.Pass(a, 4.f, vec3{0.f, 0.f, 20.f});
  printf("fade: %g %g\n", double(first), double(a->m_steeringWeight));
  c.Clear();
}

// Log text goes to stderr, which keeps it out of the result lines on stdout.
void CasesToStderrAvoid(void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); }

}  // namespace

// Takes no arguments beyond the verb. Once the cases have run it returns 0 whatever they printed,
// so a change in behaviour shows in the text and not in the exit code.
int AvoidCasesVerb(int argc, char** argv) {
  (void)argv;
  if (argc != 2) return tool::BadUsage("avoidcases takes no arguments");
  InitMainThread();
  Log& log = Log::Init();
  log.AddListener(&CasesToStderrAvoid, nullptr);
  {
    SimulationManager& sim = SimulationManager::Instance();
    sim.Init();
    sim.CreateWorlds();
    if (!RegisterLocomotionTestClasses()) return 1;
    // Must be in place before the cases that call RebuildNeighbours, and is taken out again before
    // the shutdown.
    CoObstacleAvoidance::SetNeighbourSearch(&AvoidFoundList);
    AvoidCases c;
    c.world = sim.GetWorld(0);
    Batches(c);
    Height(c);
    Probe(c);
    StopOnly(c);
    BeyondGoal(c);
    Goal(c);
    SideBySide(c);
    Friends(c);
    NonPhysical(c);
    Breakable(c);
    Ignored(c);
    Fade(c);
    CoObstacleAvoidance::SetNeighbourSearch(nullptr);
    Domain::ShutdownDomains();
    sim.Shutdown();
  }
  // The arguments are in the opposite order to AddListener: the user pointer comes first.
  log.RemoveListener(nullptr, &CasesToStderrAvoid);
  return 0;
}
