// navdemo obstruct LEVEL: the level's "Gate" between its two posts, open, hard,
// soft and switched off, with one planned path across it each time; then the
// script function with one argument, and a gate that takes its corners from
// a physics box that arrives after it.
#include <cmath>
#include <cstdio>
#include <string>

#include <lua.hpp>

#include "NavBake.h"
#include "PathVerbs.h"
#include "support/PhysicsBodies.h"
#include "nav/HighLevelGraph.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "physics/PathObstruction.h"
#include "reflect/RTTIPrototype.h"
#include "script/RTTIObjectGlue.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/nav/CoPathObstruction.h"

namespace {

// Plans the same route again and again while a gate across it changes, and compares the costs with
// the open one. The plan lambda sends a request with an Answer as listener and steps until it is
// called back; Answer notes the cost and whether the route passes through the gate line. The cases
// build on each other: the gate spawned as hard is then made soft, and the script switches that
// same gate off. A failed check sets status to 1 and the later cases still run.
constexpr vec3 kWest{20.5f, 0.f, 60.5f};
constexpr vec3 kEast{60.5f, 0.f, 60.5f};
constexpr float kGateX = 40.f, kGateEnd = 120.f;

// Must outlive its request, since the path system calls back into it. It also takes over the path
// in the result and deletes it once read, which does nothing when a failed result carries null.
class Answer : public PathResultListener {
 public:
  void OnHighLevelPathResult(const PathResult& r) override {
    done = true;
    success = r.success;
    cost = r.cost;
    crosses = false;
    if (r.highLevelPath) {
      // Starts from the request's own start, so a crossing before the first segment's entry is
      // seen too.
      vec3 last = kWest;
      for (const PathSegment* s : r.highLevelPath->segments)
        for (vec3 p : {s->entry, s->exit}) {
          // A step from one side of x 40 to the other south of the gate's end.
          if ((last.x - kGateX) * (p.x - kGateX) < 0.f) {
            const float t = (kGateX - last.x) / (p.x - last.x);
            // t gives the place where the step meets x = 40. From (30, 100) to (50, 140) t is 0.5
            // and z is 120, below 124, so it counts as crossing. From (30, 120) to (50, 140) z is
            // 130, which is round the end.
            if (last.z + t * (p.z - last.z) < kGateEnd + 4.f) crosses = true;
          }
          last = p;
        }
    }
    delete r.highLevelPath;
  }
  bool done = false, crosses = false;
  uint8_t success = 0;
  int32_t cost = -1;
};

// Gives null for an unknown prototype. A null name leaves the entity with the one it was spawned
// with.
Entity* Spawn(const char* prototype, vec3 at, const char* name) {
  RTTIPrototype* p = RTTIPrototype::Find(Name(prototype));
  Entity* e = p ? Prototype::SpawnEntity(p, Domain::GetKnown(kKD_Debug), true, at,
                                         quat{0.f, 0.f, 0.f, 1.f}, 1.f)
                : nullptr;
  if (e && name) e->SetName(Name(name));
  return e;
}

}  // namespace

// The caller must have created the worlds already and registered the "game" table in L. Neither is
// set up here.
int RunObstruct(lua_State* L, const char* levelDir, const char* gateProto) {
  SimulationManager& sim = SimulationManager::Instance();
  if (!PrototypeRsMgr::LoadFile(gateProto)) {
    fprintf(stderr, "navdemo: cannot load %s\n", gateProto);
    return 1;
  }
  // With no workers the searches run on this thread, inside step(), so the number of steps to an
  // answer doesn't depend on timing.
  PathSystem::SetWorkerCount(0);
  NavWorld world;
  std::string error;
  if (!world.Load(levelDir, &error)) {
    fprintf(stderr, "navdemo: %s\n", error.c_str());
    return 1;
  }
  PathSystem& paths = PathSystem::Get();
  paths.Init();
  SimWorld* w0 = sim.GetWorld(0);
  // Not a whole world step: it only flushes deleted entities and lets the path system do its
  // end-of-step work against the world's physics.
  auto step = [&] {
    w0->FlushDeletedEntities();
    paths.EndOfStep(world.Physics());
  };
  auto plan = [&](bool* crosses) {
    Answer a;
    paths.RequestHighLevelPath(&a, kWest, kEast, new HLGCostModifier(0.f, 8.f, false));
    // Gives up after 20 steps. No answer and no path both return -1, which fails a "greater than
    // open" check and so isn't taken for a cheap route.
    for (int i = 0; i < 20 && !a.done; ++i) step();
    *crosses = a.crosses;
    return a.success ? a.cost : -1;
  };
  int status = 0;
  bool crosses = false;
  const int32_t open = plan(&crosses);
  printf("open cost %d\n", open);

  Spawn("GatePost", {kGateX, 0.f, 0.f}, "GatePostSouth");
  Spawn("GatePost", {kGateX, 0.f, kGateEnd}, "GatePostNorth");
  // The gate stands midway between the posts at z 0 and 120, and the straight route runs at z
  // 60.5, so the gate lies right across it.
  Entity* gateEntity = Spawn("Gate", {kGateX, 0.f, 60.f}, "Gate");
  auto* gate = gateEntity ? gateEntity->GetComponent<CoPathObstruction>() : nullptr;
  if (!gate) {
    fprintf(stderr, "navdemo: the Gate prototype has no path obstruction\n");
    paths.Shutdown();
    NavTileTable::Get().Clear();
    return 1;
  }
  // Each change to the gate is followed by one step before the next plan.
  step();
  const int32_t hard = plan(&crosses);
  printf("hard gate cost %d%s %s\n", hard, hard > open ? " above open" : " not above open",
         crosses ? "crossing the gate" : "round the gate");
  // A hard gate has to cost more and also be walked round. For the soft one below only the cost
  // counts, since a route through it is allowed.
  if (!(hard > open) || crosses) status = 1;

  // The kind is changed while the obstruction is inactive, so it becomes active again with the new
  // value.
  gate->SetActive(false);
  gate->m_hardObstruction = false;
  gate->SetActive(true);
  step();
  const int32_t soft = plan(&crosses);
  printf("soft gate cost %d%s\n", soft, soft > open ? " above open" : " not above open");
  if (!(soft > open)) status = 1;

  // The script function: one argument changes nothing, two switch it.
  lua_getglobal(L, "game");
  lua_getfield(L, -1, "SetDynamicPathObstructionActive");
  RTTIObjectGlue::PushToScript(gate, L);
  // The call takes the function and its argument off the stack, which leaves "game" on top for the
  // next lookup.
  lua_pcall(L, 1, 0, 0);
  // Read between the two calls, as the second one switches the gate off.
  const bool unchanged = gate->IsActive();
  lua_getfield(L, -1, "SetDynamicPathObstructionActive");
  RTTIObjectGlue::PushToScript(gate, L);
  lua_pushboolean(L, 0);
  lua_pcall(L, 2, 0, 0);
  // Empties the whole stack, including anything the caller had left there.
  lua_settop(L, 0);
  step();
  const int32_t off = plan(&crosses);
  printf("gate off cost %d%s\n", off, off == open ? " as open" : " not as open");
  printf("SetDynamicPathObstructionActive one argument: %s\n", unchanged ? "unchanged" : "changed");
  if (off != open || !unchanged || gate->IsActive()) status = 1;

  // UsePhysics: nothing until the physics arrives, then the box's lower corners.
  Entity* crate = Spawn("GatePost", {100.f, 0.f, 30.f}, "Crate");
  auto* boxGate = new (kMem_Entity) CoPathObstruction();
  boxGate->m_usePhysics = true;
  physics::PathObstructionRegistry& registry = physics::PathObstructionRegistry::Instance();
  crate->AddComponent(boxGate);
  // Looked up before the body exists, when the handle should resolve to nothing yet. The same
  // handle is resolved again after the body is added.
  const bool before = registry.Resolve(boxGate->GetHandle()) != nullptr;
  auto* body = new (kMem_Entity) CoPhysicsRigidBody();
  // Half sizes 2, 1, 3 around the centre (100, 1, 30) put the underside at y = 0, with corners at
  // x 98 and 102 and z 27 and 33.
  body->UseRecord(test_bodies::Record(new btBoxShape(btVector3(2.f, 1.f, 3.f)), 0.f));
  body->SetLocalPosition({100.f, 1.f, 30.f});
  crate->AddComponent(body);
  const physics::PathObstruction* o = registry.Resolve(boxGate->GetHandle());
  std::string corners;
  if (o)
    for (const vec3& p : o->GetPoints())
      corners += " (" + std::to_string(int(std::lround(p.x))) + ", " +
                 std::to_string(int(std::lround(p.z))) + ")";
  printf(
      "UsePhysics: %s, then %s%s\n",
      before ? "registered before the physics" : "nothing before the physics",
      o ? ("registered with " + std::to_string(o->GetPoints().Count()) + " lower corners").c_str()
        : "nothing",
      corners.c_str());
  if (before || !o || o->GetPoints().Count() != 4) status = 1;
  step();
  paths.Shutdown();
  NavTileTable::Get().Clear();
  return status;
}
