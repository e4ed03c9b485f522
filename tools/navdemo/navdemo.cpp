// navdemo actions [--noise N] [DATADIR]: the simple actions, the focus slots and the
// action queue stepped in world 0 at 1/30 s without a window. The cases are queued
// through the script functions of DATADIR's Demo/actions.lua on entities spawned
// from the prototypes of Demo/Actions/; after 1000 steps each case prints one line,
// then "hash H" over the case entities' placements. --noise N first makes and frees
// N unrelated entities in world 1 and keeps N blocks of the heap, so that handles
// and addresses differ: the text must not. Diagnostics go to standard error; exit
// status 1 when the set-up or the script failed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "MoveVerbs.h"
#include "PathVerbs.h"
#include "support/CoLocomotionTest.h"
#include "ToolCli.h"
#include "WorldSession.h"
#include "core/FrameworkConfig.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "core/math/Angle.h"
#include "game/GameApp.h"
#include "reflect/RTTIPrototype.h"
#include "resources/File.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptState.h"
#include "script/RTTIObjectGlue.h"
#include "script/LuaScriptLimits.h"
#include "world/CoActionQueue.h"
#include "world/CoControllerAgent.h"
#include "world/CoTransform.h"
#include "world/DetachAction.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/NavigationMessages.h"
#include "world/OrientWithAction.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/SleepAction.h"

namespace {

void ToStderr(void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); }

// An application whose hooks do nothing: main needs it only to start, hand out and shut down the
// script state.
class HostApp : public TrelApp {
 public:
  bool Init() override { return true; }
  void Shutdown() override {}
  void Tick(float) override {}
};

// Number of the world step being run. It is 0 while the cases are queued and counts from 1 in
// RunActions, so that 0 in a Probe can mean that nothing was noted.
int g_update = 0;

// Holds one case's actions: it never ends, and notes when its children end.
class Probe : public Action {
 public:
  // Staying in progress keeps the probe in the queue after its child has ended, so RunActions can
  // still read it when the last step is done.
  ActionStatus OnThink(float) override { return ActionStatus::InProgress; }
  // A later success overwrites an earlier one, so with several children the last one counts.
  void OnChildSucceeded(Action*) override { succeeded = g_update; }
  bool OnChildFailed(Action*) override {
    failed = g_update;
    return false;
  }
  int succeeded = 0;
  int failed = 0;
};

// Counts the formation updates an entity is told of.
class FormationCounter : public RTTIObject {
 public:
  void OnMessage(Message* message) override { count += IsMessage<UpdateFormationMessage>(message); }
  int count = 0;
};

// Shared helper of the cases. Its failed flag is set by any helper that goes wrong and is not
// cleared again, so a run of cases can be queued without a test after each and checked once at the
// end.
struct Demo {
  lua_State* L = nullptr;
  // In spawn order, which is also the order of the hash. These are references and not pointers
  // because some cases destroy their entities, and HashWords must be able to tell.
  std::vector<EntityRef> entities;
  bool failed = false;

  // Returns null and sets failed when the prototype is unknown or the spawn fails; the caller goes
  // on and the flag stops the run later.
  Entity* Spawn(const char* prototype, vec3 at, float yaw = 0.f) {
    RTTIPrototype* p = RTTIPrototype::Find(prototype);
    quat rotation;
    // The first three numbers are the axis, straight up, and the last is the angle.
    quat::FromAxisAngle(rotation, vec4{0.f, 1.f, 0.f, yaw});
    Entity* e = p ? Prototype::SpawnEntity(p, Domain::GetKnown(kKD_Debug), true, at, rotation, 1.f)
                  : nullptr;
    if (!e) {
      fprintf(stderr, "navdemo: cannot spawn %s\n", prototype);
      failed = true;
    }
    entities.push_back(EntityRef(e));
    return e;
  }

  // A probe queued on the entity's action queue.
  Probe* ProbeOn(Entity* e) {
    // An entity without an action queue, or a queue without a state machine, counts as a failed
    // set-up and not as a result of the case.
    CoActionQueue* queue = e ? e->GetComponent<CoActionQueue>() : nullptr;
    StateMachine* machine = queue ? queue->GetStateMachine() : nullptr;
    if (!machine) {
      failed = true;
      return nullptr;
    }
    auto* probe = new (kMem_Entity) Probe;
    machine->GetRootAction().AddChild(probe);
    return probe;
  }

  // Calls the script's global with the objects; its results stay on the stack.
  bool Call(const char* function, std::initializer_list<RTTIObject*> args, int results,
            std::initializer_list<double> numbers = {}) {
    // The script sees the objects first and the numbers after them, although the result count
    // stands between the two here. Call("QueueSleep", {entity, probe}, 0, {0.5, -1}) becomes
    // QueueSleep(entity, probe, 0.5, -1), four arguments in all. Numbers left out reach the script
    // as nil.
    lua_getglobal(L, function);
    for (RTTIObject* a : args) RTTIObjectGlue::PushToScript(a, L);
    for (double n : numbers) lua_pushnumber(L, n);
    if (LuaLimitedCall(L, int(args.size() + numbers.size()), results, function) != 0) {
      // A Lua error value need not be a string, so the text has a fallback.
      fprintf(stderr, "navdemo: %s: %s\n", function,
              lua_isstring(L, -1) ? lua_tostring(L, -1) : "error");
      // Drops the error value and anything else on the stack, so a failed call leaves nothing for
      // the next one to trip over. After a successful call with results, the caller clears the
      // stack once it has read them.
      lua_settop(L, 0);
      failed = true;
      return false;
    }
    return true;
  }
  // Indices count from the top of the stack: of three results the first is at -3 and the last at
  // -1.
  bool Bool(int index) const { return lua_toboolean(L, index) != 0; }
  double Number(int index) const { return lua_tonumber(L, index); }
};

// A failure is reported before a success if both were noted. The steps argument appears only in
// the text for a case that has not ended.
std::string Ended(const Probe* probe, int steps) {
  char text[64];
  if (probe->failed) snprintf(text, sizeof text, "failed at update %d", probe->failed);
  else if (probe->succeeded)
    snprintf(text, sizeof text, "succeeded at update %d", probe->succeeded);
  else snprintf(text, sizeof text, "running after %d updates", steps);
  return text;
}

// Gives a base name and not a handle or an address, since those may differ between runs with other
// noise. A null entity, a missing transform and a missing parent all read as "none".
const char* ParentName(Entity* e) {
  auto* t = e ? static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform)) : nullptr;
  CoTransform* parent = t ? t->GetParent() : nullptr;
  Entity* owner = parent ? parent->GetOwner() : nullptr;
  return owner ? owner->GetBaseName().CStr() : "none";
}

// Angle about the up axis between world +Z and the entity's own Z axis, so an unturned entity
// gives 0. The entity and its transform must exist.
float Yaw(Entity* e) {
  auto* t = static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform));
  return SignedAngleAroundAxis(vec3{0.f, 0.f, 1.f}, vec3{0.f, 1.f, 0.f}, t->GetWorldZAxis());
}

// Every N: entities made and freed in world 1, and heap blocks kept.
uint32_t HashWords(const std::vector<EntityRef>& entities) {
  // FNV-1a with 32 bits: each byte is mixed in by exclusive or, then the hash is multiplied by the
  // prime.
  uint32_t h = 0x811c9dc5u;
  auto word = [&h](float f) {
    uint32_t w;
    // The exact bits are hashed, so a difference in the last place of one coordinate changes the
    // result; nothing is rounded.
    memcpy(&w, &f, sizeof w);
    // The bytes are taken by shifting, lowest first, so the byte order of the machine does not
    // matter.
    for (int i = 0; i < 4; ++i) h = (h ^ ((w >> (8 * i)) & 0xffu)) * 16777619u;
  };
  for (EntityRef ref : entities) {
    Entity* e = ref.Get();
    auto* t = e ? static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform)) : nullptr;
    if (!t) {
      // An entity that is gone adds one word in place of seven, so it still leaves its mark on the
      // hash.
      word(-1.f);
      continue;
    }
    const Transform world = t->GetWorldTransform();
    // Position, then rotation; scale is not part of the hash. Changing this order changes every
    // hash.
    for (float f : {world.position.x, world.position.y, world.position.z, world.rotation.x,
                    world.rotation.y, world.rotation.z, world.rotation.w})
      word(f);
  }
  return h;
}

// Queues all stepped cases first, runs them together in one loop, then asks the questions that
// need no steps. The lines are collected and printed only at the end, so a failed run leaves no
// partial text on standard output.
int RunActions(lua_State* L, int noise) {
  constexpr int kSteps = 1000;
  SimulationManager& sim = SimulationManager::Instance();
  // Held until the function returns, so the blocks stay in the heap during the whole run. The
  // noise is made before the first spawn because it must shift what the cases get.
  std::vector<std::unique_ptr<char[]>> blocks;
  tool::MakeNoise<CoActionQueue>(noise, blocks);
  // Must come before any Spawn, which looks its prototypes up by name.
  if (!PrototypeRsMgr::LoadFile("Demo/Actions/Actions.proto")) {
    fprintf(stderr, "navdemo: cannot load Demo/Actions/Actions.proto\n");
    return 1;
  }
  Demo d;
  d.L = L;
  std::vector<std::string> lines;
  float x = 0.f;
  // Each call moves 20 units along X: (20, 0, 0), then (40, 0, 0) and so on. Companions stand at
  // most about 10 units from their case, so cases keep apart. A case put in the middle moves all
  // later ones and so changes the hash.
  auto next = [&x] { return vec3{x += 20.f, 0.f, 0.f}; };

  // Sleeps.
  Entity* sleepTime = d.Spawn("ActionDummy", next());
  Probe* pSleepTime = d.ProbeOn(sleepTime);
  // The output labels show the two numbers as a time and a frame count; each case sets one of them
  // and gives -1 for the other.
  d.Call("QueueSleep", {sleepTime, pSleepTime}, 0, {0.5, -1});
  Entity* sleep0 = d.Spawn("ActionDummy", next());
  Probe* pSleep0 = d.ProbeOn(sleep0);
  d.Call("QueueSleep", {sleep0, pSleep0}, 0, {-1, 0});
  Entity* sleep1 = d.Spawn("ActionDummy", next());
  Probe* pSleep1 = d.ProbeOn(sleep1);
  d.Call("QueueSleep", {sleep1, pSleep1}, 0, {-1, 1});
  Entity* sleepDefault = d.Spawn("ActionDummy", next());
  Probe* pSleepDefault = d.ProbeOn(sleepDefault);
  d.Call("QueueSleep", {sleepDefault, pSleepDefault}, 0);

  // Turns: 90 degrees to the right at 180 degrees a second, one already facing,
  // one without a locomotion.
  vec3 at = next();
  Entity* turner = d.Spawn("ActionDummy", at);
  // The turner is the fifth case, at (100, 0, 0), and its target is at (110, 0, 0). It starts
  // facing +Z, so the target on +X is a quarter turn away.
  Entity* turnTarget = d.Spawn("TurnTarget", at + vec3{10.f, 0.f, 0.f});
  FormationCounter formations;
  // Added before the first step so that the count covers the whole turn.
  if (turner) turner->AddMessageListener(&formations);
  Probe* pTurn = d.ProbeOn(turner);
  d.Call("QueueTurn", {turner, pTurn, turnTarget}, 0);
  at = next();
  Entity* facing = d.Spawn("ActionDummy", at);
  // 0.1 to the side at 10 ahead is about 0.57 degrees off, inside the 1 degree that the output
  // line names.
  Entity* ahead = d.Spawn("TurnTarget", at + vec3{0.1f, 0.f, 10.f});
  Probe* pFacing = d.ProbeOn(facing);
  d.Call("QueueTurn", {facing, pFacing, ahead}, 0);
  at = next();
  // A TurnTarget serves as the entity without a locomotion. It still needs an action queue, or
  // ProbeOn would fail the run.
  Entity* still = d.Spawn("TurnTarget", at);
  Entity* side = d.Spawn("TurnTarget", at + vec3{10.f, 0.f, 0.f});
  Probe* pStill = d.ProbeOn(still);
  d.Call("QueueTurn", {still, pStill, side}, 0);

  // Orient with a leader that is destroyed after the third update.
  at = next();
  Entity* follower = d.Spawn("ActionDummy", at);
  Entity* leader = d.Spawn("TurnTarget", at + vec3{5.f, 0.f, 0.f});
  Probe* pOrient = d.ProbeOn(follower);
  // Queued directly on the probe and not through the script, like the detach below.
  if (pOrient) pOrient->AddChild(new (kMem_Entity) OrientWithAction(5.f, leader));

  // Attach to a target gone before the attach runs, and to a joint the target lacks.
  at = next();
  Entity* hanger = d.Spawn("ActionDummy", at);
  Entity* gone = d.Spawn("TurnTarget", at + vec3{2.f, 0.f, 0.f});
  Probe* pGone = d.ProbeOn(hanger);
  d.Call("QueueAttach", {hanger, pGone, gone}, 0, {0});
  // Destroyed after queueing and before the first step: the action is made with a live target and
  // first runs without one.
  if (gone) gone->Destroy();
  at = next();
  Entity* jointless = d.Spawn("ActionDummy", at);
  Entity* holder = d.Spawn("TurnTarget", at + vec3{2.f, 0.f, 0.f});
  Probe* pJoint = d.ProbeOn(jointless);
  d.Call("QueueAttach", {jointless, pJoint, holder}, 0, {1});

  // Detach of a plain transform hung below another: the physics state is no matter.
  at = next();
  Entity* plain = d.Spawn("TurnTarget", at);
  Entity* hook = d.Spawn("TurnTarget", at + vec3{0.f, 3.f, 0.f});
  if (plain && hook) {
    // The parent has to be set before the detach runs, or the reported "none" would prove nothing.
    static_cast<CoTransform*>(plain->GetKnownComponent(kKC_Transform))
        ->SetParent(static_cast<CoTransform*>(hook->GetKnownComponent(kKC_Transform)), nullptr);
  }
  Probe* pDetach = d.ProbeOn(plain);
  if (pDetach)
    pDetach->AddChild(new (kMem_Entity) DetachAction(Name("CoPhysicsCharacter::PhysOnGround")));

  // From here on the entities and probes of the stepped cases are known to be non-null, which is
  // why the code below uses them without tests.
  if (d.failed) return 1;
  for (g_update = 1; g_update <= kSteps; ++g_update) {
    sim.GetWorld(0)->Step();
    // Comes after the step, so updates 1 to 3 run with the leader and update 4 is the first
    // without it.
    if (g_update == 3 && leader) leader->Destroy();
  }
  // The loop leaves 1001 behind; the counter goes back to the number of updates the lines speak
  // of.
  g_update = kSteps;

  // These texts are made before the extra step further down, so they describe exactly 1000
  // updates.
  lines.push_back("sleep time 0.5: " + Ended(pSleepTime, kSteps));
  char text[256];
  // Raw update numbers: a sleep that did not succeed shows 0.
  snprintf(text, sizeof text, "sleep frames 0: update %d; frames 1: update %d", pSleep0->succeeded,
           pSleep1->succeeded);
  lines.push_back(text);
  lines.push_back("sleep default: " + Ended(pSleepDefault, kSteps));
  CoLocomotion* turning = GetLocomotion(turner);
  // A released slot stays in the list and is only inactive, so the turn must leave one slot that
  // is not active. The case that already faces its target is tested for a count of 0 instead: it
  // must not have taken a slot at all.
  const bool released =
      turning && turning->GetFocusSlotCount() == 1 && !turning->GetFocusSlot(0).active;
  snprintf(text, sizeof text, "turn 90: %s, slot %s, UpdateFormationMessage %d",
           Ended(pTurn, kSteps).c_str(), released ? "released" : "held", formations.count);
  lines.push_back(text);
  CoLocomotion* facingLocomotion = GetLocomotion(facing);
  snprintf(text, sizeof text, "turn within 1: %s, slot %s", Ended(pFacing, kSteps).c_str(),
           facingLocomotion && facingLocomotion->GetFocusSlotCount() == 0 ? "none" : "taken");
  lines.push_back(text);
  // The yaw shows whether the entity was turned although it has no locomotion.
  snprintf(text, sizeof text, "turn no locomotion: %s, yaw %.0f", Ended(pStill, kSteps).c_str(),
           double(Yaw(still)));
  lines.push_back(text);
  lines.push_back("orient: " + Ended(pOrient, kSteps));
  snprintf(text, sizeof text, "attach: gone target %s parent %s; unknown joint parent %s",
           pGone->failed      ? "failed"
           : pGone->succeeded ? "succeeded"
                              : "running",
           ParentName(hanger), ParentName(jointless));
  lines.push_back(text);
  // Tells whether the state name given to DetachAction led the transform into a state.
  snprintf(text, sizeof text, "detach: parent %s, state %s", ParentName(plain),
           plain->GetKnownComponent(kKC_Transform)->GetCurrentState() ? "entered" : "ignored");
  lines.push_back(text);

  // Questions answered at once, each on an entity of its own.
  Entity* focus = d.Spawn("ActionDummy", next());
  auto* loco = static_cast<CoLocomotion*>(GetLocomotion(focus));
  std::string focusLine = "focus:";
  if (loco) {
    struct Case {
      int first, second;
    };
    // Equal numbers, a higher second number, and a single request: a second number of -100 means
    // that no second point is asked for. The two points lie on opposite sides.
    for (const Case c : {Case{5, 5}, Case{5, 6}, Case{-1, -100}}) {
      // Frees what the previous case took, so its slots do not compete in this one.
      for (uint32_t i = 0; i < loco->GetFocusSlotCount(); ++i) loco->ReleaseFocus(int32_t(i));
      int32_t a = -1, b = -1;
      loco->FocusOnPoint(a, c.first, true, vec3{1.f, 0.f, 0.f});
      if (c.second > -100) loco->FocusOnPoint(b, c.second, true, vec3{-1.f, 0.f, 0.f});
      // No world step runs between these cases, so the selection is made by hand before it is
      // read.
      loco->SelectFocusSlots();
      const int32_t selected = loco->GetSelectedSlot(kFocusChannel_Body);
      char part[48];
      if (c.second > -100)
        snprintf(part, sizeof part, " %d/%d slot %d;", c.first, c.second, selected);
      else if (selected < 0) snprintf(part, sizeof part, " %d none", c.first);
      else snprintf(part, sizeof part, " %d slot %d", c.first, selected);
      focusLine += part;
    }
  }
  lines.push_back(focusLine);

  Entity* scaled = d.Spawn("ActionDummy", next());
  Entity* scaledBack = d.Spawn("ActionDummy", next());
  if (d.Call("Scaler", {scaled, scaledBack}, 2)) {
    // Both results must be read before the stack is cleared; the first one returned is at -2.
    snprintf(text, sizeof text, "scaler: +20 %g; +20-20 %g", d.Number(-2), d.Number(-1));
    lines.push_back(text);
    lua_settop(L, 0);
  }
  CoLocomotion* braking = GetLocomotion(scaledBack);
  if (braking) {
    snprintf(text, sizeof text, "braking: d -1 %g; d 8 %g",
             double(braking->GetBrakingSpeed(-1.f, 0.f, 1.f)),
             double(braking->GetBrakingSpeed(8.f, 0.f, 1.f)));
    lines.push_back(text);
  }
  Entity* queued = d.Spawn("ActionDummy", next());
  // Passes the queue component itself, not its entity.
  if (d.Call("QueueAnswers", {queued->GetComponent<CoActionQueue>()}, 3)) {
    snprintf(text, sizeof text, "queue: HasActions %s %s %s", d.Bool(-3) ? "true" : "false",
             d.Bool(-2) ? "true" : "false", d.Bool(-1) ? "true" : "false");
    lines.push_back(text);
    lua_settop(L, 0);
  }
  Entity* looker = d.Spawn("ActionDummy", next());
  Entity* other = d.Spawn("TurnTarget", next());
  // The focus slot is read through the controller agent below, so the controller has to be on the
  // entity before the script runs.
  if (looker) looker->AddComponent(new (kMem_Entity) CoControllerPlayer);
  if (d.Call("LookTwice", {looker, other}, 0)) {
    CoLocomotion* l = GetLocomotion(looker);
    CoControllerAgent* agent = GetControllerAgent(looker);
    const int32_t slot = agent ? agent->GetFocusSlot(2) : -1;
    // The kind is -1 when there is no locomotion or no slot. The slot count shows whether looking
    // twice took one slot or two.
    snprintf(text, sizeof text, "lookat: nil kind %d; twice slots %u",
             l && slot >= 0 ? int(l->GetFocusSlot(uint32_t(slot)).kind) : -1,
             l ? l->GetFocusSlotCount() : 0u);
    lines.push_back(text);
  }
  if (CoControllerAgent* agent = GetControllerAgent(looker)) {
    Message* begin = new (kMem_Entity) BeginImpactReflexMessage();
    Message::Deliver(begin, *looker);
    // Read between the two deliveries, with no step in between, so the line shows the effect of
    // each message by itself.
    const bool during = agent->IsInImpactReflex();
    Message* end = new (kMem_Entity) EndImpactReflexMessage();
    Message::Deliver(end, *looker);
    snprintf(text, sizeof text, "reflex: begin %s end %s", during ? "true" : "false",
             agent->IsInImpactReflex() ? "true" : "false");
    lines.push_back(text);
  }
  // The second check covers the spawns and calls made since the loop.
  if (d.failed) return 1;
  // One more step, so that the entities spawned after the loop have also been through an update
  // before all placements are hashed.
  sim.GetWorld(0)->Step();
  for (const std::string& line : lines) printf("%s\n", line.c_str());
  printf("hash %08x\n", HashWords(d.entities));
  // Sends the text out before main begins to tear the engine down.
  fflush(stdout);
  return 0;
}

const char kUsage[] =
    "Usage: navdemo actions [--noise N] [DATADIR]\n"
    "       navdemo plan LEVEL --requests N --seed S [--workers W] [--noise N] [--list FILE]\n"
    "       navdemo pathcases LEVEL\n"
    "       navdemo obstruct DATA/Worlds/LEVEL\n"
    "       navdemo move LEVEL --from x,z --to x,z [--straight] [--ticks N] [--noise N]\n"
    "       navdemo ordercases LEVEL\n"
    "       navdemo avoidcases\n"
    "       navdemo formation LEVEL --followers N [--offset x,y,z]... [--ticks N]\n"
    "       navdemo crowd LEVEL --agents N [--workers W] [--ticks T] [--noise N]\n"
    "       navdemo script DATA/Worlds/LEVEL FILE [--steps N] [-cfg KEY=VALUE]\n"
    "       navdemo fur --size N --steps S [--vorticity V]\n"
    "       navdemo furcases\n"
    "Steps the simple actions, the focus slots and the action queue in world 0 at\n"
    "1/30 s and prints one line a case, then a hash of the entities' placements.\n"
    "  --noise N   make and free N unrelated entities first (the text must not change)\n"
    "  DATADIR     the data folder (default: data)\n"
    "plan makes N seeded requests between passable points of the baked LEVEL folder\n"
    "at seeded steps and prints each delivery, then the counts and a checksum (the\n"
    "same whatever W and N); --list writes the requests instead. pathcases prints\n"
    "one line a case of the path system's queues, budgets, cancels and searches.\n"
    "obstruct plans across LEVEL's \"Gate\" open, hard, soft and switched off.\n"
    "move orders one walker from one point to another by path (straight with\n"
    "--straight) and prints its place every 30 ticks, the path's patch kinds, how\n"
    "the order ended and a hash of the run. ordercases prints one line a case of\n"
    "the orders, movement states, speed plan, movement paths and NavCore actions.\n"
    "avoidcases prints one line a case of the obstacle avoidance.\n"
    "formation walks a leader along the route of DATA/Demo/formation.lua with N\n"
    "followers in its places (--offset replaces them in order: right, up, ahead)\n"
    "and prints each follower's sub-path (nodes, gaps, complete) and a hash.\n"
    "crowd sends two groups of N/2 walkers with avoidance across each other (the\n"
    "passes on W \"Sim\" workers) and prints the closest gap, the arrivals, the\n"
    "blocked and waiting walkers, the last step's batches and a hash.\n"
    "script loads LEVEL with two walkers, \"Walker\" and \"Leader\", runs FILE in the\n"
    "game's script state (its lines on standard output) and steps world 0 N times\n"
    "(300 by default), calling FILE's OnFrame(step); -cfg sets configuration first.\n"
    "fur steps a square fur velocity grid and prints its density and energy;\n"
    "furcases prints one line a case of the grid.\n"
    "Example: navdemo actions --noise 50 data\n"
    "Example: navdemo plan data/Worlds/NavTest --requests 1000 --seed 7 --workers 0\n";

// The script as source text (a precompiled chunk is refused).
int LoadScript(lua_State* L, const char* path) {
  // Returns a Lua status and on failure leaves a message on the stack, for an unreadable file just
  // as for a syntax error, so main handles both in one place.
  std::string text;
  if (!tool::ReadInputFile(path, &text)) {
    lua_pushfstring(L, "cannot read %s", path);
    return LUA_ERRFILE;
  }
  // The "@" tells Lua that the chunk name is a file name, so its errors read as path and line.
  const std::string chunkName = std::string("@") + path;
  return LuaLoadText(L, text.data(), text.size(), chunkName.c_str());
}

}  // namespace

// The verbs with a function of their own leave before any set-up here. Only actions and obstruct
// go through the engine start and shutdown below.
int main(int argc, char** argv) {
  tool::SetUsage("navdemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  if (argc >= 2 && strcmp(argv[1], "plan") == 0) return PlanVerb(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "pathcases") == 0) return PathCasesVerb(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "move") == 0) return MoveVerb(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "ordercases") == 0) return OrderCasesVerb(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "avoidcases") == 0) return AvoidCasesVerb(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "formation") == 0) return FormationVerb(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "crowd") == 0) return CrowdVerb(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "script") == 0) return ScriptVerb(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "fur") == 0) return FurVerb(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "furcases") == 0) return FurCasesVerb(argc, argv);
  // obstruct LEVEL: LEVEL's data folder is two folders up, its gate in LEVEL.
  std::string obstructLevel, obstructData, obstructProto;
  if (argc == 3 && strcmp(argv[1], "obstruct") == 0) {
    // Made absolute while the working folder is still the caller's, since the data folder is
    // entered later. This also removes "..", links and a trailing slash, which would spoil the
    // search for the last two slashes. The buffer comes from malloc and is ours to free.
    char* full = realpath(argv[2], nullptr);
    if (!full) return tool::Fail("%s: no such folder", argv[2]);
    obstructLevel = full;
    free(full);
    const size_t a = obstructLevel.rfind('/');
    // For /g/data/Worlds/Yard the last slash is at 14 and the one before it at 7, giving the data
    // folder /g/data and the prototype Worlds/Yard/Gate.proto. With the last slash at 0 there is
    // nothing before it to search, and a - 1 would wrap round.
    const size_t b =
        a == std::string::npos || a == 0 ? std::string::npos : obstructLevel.rfind('/', a - 1);
    if (b == std::string::npos) return tool::BadUsage("obstruct takes DATA/Worlds/LEVEL");
    obstructData = obstructLevel.substr(0, b);
    obstructProto = obstructLevel.substr(b + 1) + "/Gate.proto";
  } else if (argc < 2 || strcmp(argv[1], "actions") != 0) {
    return tool::BadUsage();
  }
  int noise = 0;
  const char* dataDir = nullptr;
  // For obstruct the loop starts at the end and reads nothing, as its one argument has been used;
  // for actions it starts behind the verb.
  for (int i = obstructLevel.empty() ? 2 : argc; i < argc; ++i) {
    if (strcmp(argv[i], "--noise") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long n = strtol(argv[++i], &end, 10);
      // Refuses text without digits, trailing characters as in "50x", and values out of range. A
      // number too big for long is clamped by strtol and then fails the range test.
      if (*end || end == argv[i] || n < 0 || n > 100000)
        return tool::BadUsage("--noise takes a count");
      noise = int(n);
    } else if (argv[i][0] == '-' || dataDir) {
      // Also reached by --noise as the last argument, with no value behind it, and by a second
      // folder.
      return tool::BadUsage();
    } else {
      dataDir = argv[i];
    }
  }
  if (!obstructData.empty()) dataDir = obstructData.c_str();
  if (!dataDir) dataDir = "data";
  if (!tool::CheckFolder(dataDir)) return 1;

  InitMainThread();
  Log& log = Log::Init();
  // Attached before the data folder is entered and the classes are registered, so that messages
  // logged there are shown.
  log.AddListener(&ToStderr, nullptr);
  if (!tool::EnterDataFolder(dataDir)) return 1;
  if (!RegisterLocomotionTestClasses()) return 1;

  int status = 0;
  {
    // The block ends the application's life before the log listener is removed, so messages from
    // its destruction are still printed.
    HostApp app;
    if (!app.StartScripts()) return 1;
    lua_State* L = app.LuaState();
    SimulationManager& sim = SimulationManager::Instance();
    sim.Init();
    sim.CreateWorlds();
    if (!obstructLevel.empty()) {
      status = RunObstruct(L, obstructLevel.c_str(), obstructProto.c_str());
    } else {
      // Keeps the default memory cap and replaces only the second limit.
      LuaSetStateLimits(L, {kDefaultScriptLimits.memoryCap, 100000000});
      // Running the chunk is what defines the global functions that Demo::Call looks up, so it
      // comes before RunActions. The call is made only if loading succeeded, and a failure of
      // either leaves its message on top of the stack.
      if (LoadScript(L, "Demo/actions.lua") != 0 ||
          LuaLimitedCall(L, 0, 0, "Demo/actions.lua") != 0) {
        fprintf(stderr, "navdemo: %s\n", lua_isstring(L, -1) ? lua_tostring(L, -1) : "error");
        status = 1;
      }
      lua_settop(L, 0);
    }
    if (status == 0 && obstructLevel.empty()) status = RunActions(L, noise);
    // Scripts stop first, while the domains and worlds still exist. The prototypes are unloaded
    // last, after the simulation that held entities spawned from them.
    app.ShutdownScripts();
    Domain::ShutdownDomains();
    sim.Shutdown();
    PrototypeRsMgr::UnloadAll();
  }
  log.RemoveListener(nullptr, &ToStderr);
  return status;
}
