// navdemo script LEVEL FILE [--steps N] [-cfg KEY=VALUE]: loads the level (a
// folder DATA/Worlds/NAME holding NAME.LevelData) as the game does, with its path
// tiles, puts navdemo's walker ("Walker", with an action queue and a camera that
// looks down -z) and a second one ("Leader") at the level's start, runs FILE in
// the game's script state and steps world 0 N times (300 by default) at 1/30 s,
// calling FILE's global OnFrame(step) after each step. -cfg statements set the
// configuration first, as on the game's command line. Besides the game's
// libraries FILE sees a "navdemo" table: PathToPoint, MoveToPoint and Follow
// queue a movement action on an entity's queue and answer its number, Status
// answers an action's status and the step it ended in, Order the navigation's
// order (state, ignore graphs, stop at goal, tolerance), Regions the queued
// path boxes, Markers the world's locators and waypoints, Position an entity's
// place, Stream world 0's input stream (to compare), Step the step count,
// Walker one more walker by name.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "MoveVerbs.h"
#include "ToolCli.h"
#include "camera/CameraManager.h"
#include "camera/CoCamera.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "game/AppSettings.h"
#include "game/GameApp.h"
#include "nav/PathSystem.h"
#include "physics/PathObstruction.h"
#include "resources/RsIndieFile.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "rules/GameRules.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptLimits.h"
#include "script/RTTIObjectGlue.h"
#include "support/CoLocomotionTest.h"
#include "world/CoActionQueue.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/GameSession.h"
#include "world/PlayerGamepads.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/StateMachine.h"
#include "world/level/Level.h"
#include "world/level/LevelData.h"
#include "world/nav/CoLocator.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/MovementAction.h"

namespace {

void ScriptVerbToStderr(void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); }

class ScriptHostApp : public TrelApp {
 public:
  bool Init() override { return true; }
  void Shutdown() override {}
  void Tick(float) override {}
};

// What became of each queued action, kept after the queue deletes it.
struct ActionRecord {
  ActionStatus status = ActionStatus::Inactive;
  int endedAt = -1;
  const Action* live = nullptr;
};
std::vector<ActionRecord> g_actions;
int g_step = 0;

template <class T>
class Recorded : public T {
 public:
  explicit Recorded(size_t record) : m_record(record) { g_actions[record].live = this; }
  ~Recorded() override {
    ActionRecord& r = g_actions[m_record];
    if (r.endedAt < 0) r.status = this->GetStatus();
    r.live = nullptr;
  }
  void OnDeactivated() override {
    ActionRecord& r = g_actions[m_record];
    r.status = this->GetStatus();
    if (r.endedAt < 0) r.endedAt = g_step + 1;
    T::OnDeactivated();
  }

 private:
  size_t m_record;
};

bool Point(lua_State* L, int at, vec3* out) {
  for (int i = 0; i < 3; ++i)
    if (lua_type(L, at + i) != LUA_TNUMBER) return false;
  *out = vec3{float(lua_tonumber(L, at)), float(lua_tonumber(L, at + 1)),
              float(lua_tonumber(L, at + 2))};
  return true;
}

// Queues the action on the entity's queue; its number, or nothing.
int Queue(lua_State* L, MovementAction* action) {
  Entity* e = LuaGetEntity(L, 1);
  CoActionQueue* queue = e ? e->GetComponent<CoActionQueue>() : nullptr;
  if (!queue || !queue->GetStateMachine()) {
    delete action;
    return 0;
  }
  action->m_tolerance = action->m_arrivalDistance = -1.f;
  action->m_stopAtGoal = true;
  queue->GetStateMachine()->GetRootAction().AddChild(action);
  lua_pushnumber(L, double(g_actions.size() - 1));
  return 1;
}

int PathToPoint(lua_State* L) {
  vec3 p;
  if (!Point(L, 2, &p)) return 0;
  g_actions.emplace_back();
  auto* action = new (kMem_Entity) Recorded<PathToPointAction>(g_actions.size() - 1);
  action->m_point = p;
  return Queue(L, action);
}

int MoveToPoint(lua_State* L) {
  vec3 p;
  if (!Point(L, 2, &p)) return 0;
  g_actions.emplace_back();
  auto* action = new (kMem_Entity) Recorded<MoveToPointAction>(g_actions.size() - 1);
  action->m_point = p;
  return Queue(L, action);
}

int Follow(lua_State* L) {
  Entity* target = LuaGetEntity(L, 2);
  if (!target) return 0;
  g_actions.emplace_back();
  auto* action = new (kMem_Entity) Recorded<FollowEntityAction>(g_actions.size() - 1);
  action->m_target.Set(target);
  return Queue(L, action);
}

int Status(lua_State* L) {
  if (lua_type(L, 1) != LUA_TNUMBER) return 0;
  const double n = lua_tonumber(L, 1);
  if (!(n >= 0) || n >= double(g_actions.size())) return 0;
  const ActionRecord& r = g_actions[size_t(n)];
  lua_pushstring(L, ActionStatusText(r.live ? r.live->GetStatus() : r.status));
  lua_pushnumber(L, r.endedAt);
  return 2;
}

int Order(lua_State* L) {
  CoNavigation* nav = GetNavigation(LuaGetEntity(L, 1));
  if (!nav || !nav->GetNavState()) return 0;
  CoNavigation::BaseState* state = nav->GetNavState();
  bool ignoreGraphs = false;
  if (state->GetType()->IsA(CoNavigation::MoveToPointState::StaticType()))
    ignoreGraphs = static_cast<CoNavigation::MoveToPointState*>(state)->m_ignoreGraphs;
  lua_pushstring(L, state->GetType()->GetName().CStr());
  lua_pushboolean(L, ignoreGraphs);
  lua_pushboolean(L, nav->m_stopAtGoal);
  lua_pushnumber(L, nav->m_tolerance);
  return 4;
}

// The boxes queued for this step: how many, and the width and depth of the last.
int Regions(lua_State* L) {
  const PathSystem& paths = PathSystem::Get();
  const uint32_t n = paths.QueuedRegionCount();
  lua_pushnumber(L, n);
  if (n == 0) return 1;
  const physics::Box2& b = paths.QueuedRegionAt(n - 1);
  lua_pushnumber(L, b.maxX - b.minX);
  lua_pushnumber(L, b.maxZ - b.minZ);
  return 3;
}

int Markers(lua_State* L) {
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  Array<Component*> found(kMem_Container);
  SimWorld::CollectComponents(found, *world, CoLocator::StaticType());
  lua_pushnumber(L, found.Count());
  found.Clear();
  SimWorld::CollectComponents(found, *world, CoNavWaypoint::StaticType());
  lua_pushnumber(L, found.Count());
  return 2;
}

int Position(lua_State* L) {
  CoNavigation* nav = GetNavigation(LuaGetEntity(L, 1));
  if (!nav) return 0;
  const vec3 p = nav->GetPosition();
  lua_pushnumber(L, p.x);
  lua_pushnumber(L, p.y);
  lua_pushnumber(L, p.z);
  return 3;
}

// World 0's input stream, as a value to compare (never to print).
int Stream(lua_State* L) {
  lua_pushlightuserdata(L, PlayerGamepads::GetStream(0));
  return 1;
}

Entity* NamedWalker(const char* name, vec3 at);

// Walker(name, x, z): one more navdemo walker with a queue, on the ground at
// (x, z); true when it stands there.
int SpawnNamedWalker(lua_State* L) {
  if (lua_gettop(L) != 3 || lua_type(L, 1) != LUA_TSTRING || !lua_isnumber(L, 2) ||
      !lua_isnumber(L, 3))
    return 0;
  const double x = lua_tonumber(L, 2), z = lua_tonumber(L, 3);
  const bool inside =
      std::isfinite(x) && std::isfinite(z) && std::fabs(x) <= 1.0e6 && std::fabs(z) <= 1.0e6;
  lua_pushboolean(L, inside && NamedWalker(lua_tostring(L, 1), vec3{float(x), 0.f, float(z)}));
  return 1;
}

int StepCount(lua_State* L) {
  lua_pushnumber(L, g_step);
  return 1;
}

// The script's lines are the verb's output: print writes them to standard output,
// values as tostring gives them, a tab apart.
int PrintLine(lua_State* L) {
  const int n = lua_gettop(L);
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; ++i) {
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    const char* text = lua_tostring(L, -1);
    fputs(i > 1 ? "\t" : "", stdout);
    fputs(text ? text : "?", stdout);
    lua_pop(L, 1);
  }
  fputc('\n', stdout);
  return 0;
}

void OpenNavdemoLibrary(lua_State* L) {
  lua_pushcfunction(L, &PrintLine);
  lua_setglobal(L, "print");
  static const luaL_Reg kFunctions[] = {{"PathToPoint", &PathToPoint},
                                        {"MoveToPoint", &MoveToPoint},
                                        {"Follow", &Follow},
                                        {"Status", &Status},
                                        {"Order", &Order},
                                        {"Regions", &Regions},
                                        {"Markers", &Markers},
                                        {"Step", &StepCount},
                                        {"Position", &Position},
                                        {"Stream", &Stream},
                                        {"Walker", &SpawnNamedWalker},
                                        {nullptr, nullptr}};
  lua_newtable(L);
  for (const luaL_Reg* f = kFunctions; f->name; ++f) {
    lua_pushcfunction(L, f->func);
    lua_setfield(L, -2, f->name);
  }
  lua_setglobal(L, "navdemo");
}

// A walker of navdemo's with a queue, named, at the point on the ground.
Entity* NamedWalker(const char* name, vec3 at) {
  at.y = GroundHeightAt(vec3{at.x, 1000.f, at.z});
  Entity* e = SpawnWalker(at);
  e->SetName(Name(name));
  e->AddComponent(new (kMem_Entity) CoActionQueue);
  return e;
}

int RunScript(lua_State* L, const std::string& file, long steps) {
  std::string text;
  if (!tool::ReadInputFile(file.c_str(), &text)) return 1;
  const std::string chunk = "@" + file;
  if (LuaLoadText(L, text.data(), text.size(), chunk.c_str()) != 0 ||
      LuaLimitedCall(L, 0, 0, file.c_str()) != 0) {
    fprintf(stderr, "navdemo: %s\n", lua_isstring(L, -1) ? lua_tostring(L, -1) : "error");
    lua_settop(L, 0);
    return 1;
  }
  lua_settop(L, 0);
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  for (g_step = 0; g_step < steps;) {
    world->Step();
    ++g_step;
    lua_getglobal(L, "OnFrame");
    if (!lua_isfunction(L, -1)) {
      lua_settop(L, 0);
      continue;
    }
    lua_pushnumber(L, g_step);
    if (LuaLimitedCall(L, 1, 0, "OnFrame") != 0) {
      fprintf(stderr, "navdemo: %s\n", lua_isstring(L, -1) ? lua_tostring(L, -1) : "error");
      lua_settop(L, 0);
      return 1;
    }
    lua_settop(L, 0);
  }
  return 0;
}

}  // namespace

int ScriptVerb(int argc, char** argv) {
  if (argc < 4) return tool::BadUsage("script takes LEVEL FILE");
  long steps = 300;
  Array<String> statements;
  for (int i = 4; i < argc; ++i) {
    if (strcmp(argv[i], "--steps") == 0 && i + 1 < argc) {
      char* end = nullptr;
      steps = strtol(argv[++i], &end, 10);
      if (*end || end == argv[i] || steps < 0 || steps > 1000000)
        return tool::BadUsage("--steps takes a count");
    } else if (strcmp(argv[i], "-cfg") == 0 && i + 1 < argc) {
      statements.Add(String(argv[++i]));
    } else {
      return tool::BadUsage();
    }
  }
  if (!tool::CheckFolder(argv[2]) || !tool::CheckInputFile(argv[3])) return 1;
  char* levelPath = realpath(argv[2], nullptr);
  char* filePath = realpath(argv[3], nullptr);
  const std::string level = levelPath ? levelPath : "", file = filePath ? filePath : "";
  free(levelPath);
  free(filePath);
  // DATA/Worlds/NAME: the data folder two up, the level file NAME.LevelData.
  const size_t a = level.rfind('/');
  const size_t b = a == std::string::npos || a == 0 ? std::string::npos : level.rfind('/', a - 1);
  if (b == std::string::npos) return tool::BadUsage("script takes DATA/Worlds/NAME");
  const std::string data = level.substr(0, b);
  const std::string levelName = level.substr(b + 1) + "/" + level.substr(a + 1) + ".LevelData";

  InitMainThread();
  Log& log = Log::Init();
  log.AddListener(&ScriptVerbToStderr, nullptr);
  AppSettings settings;
  if (!TrelApp::LoadConfig(statements, &settings, data.c_str())) return 1;
  if (!tool::EnterDataFolder(data.c_str())) return 1;
  if (!RegisterLocomotionTestClasses()) return 1;
  PathSystem::SetWorkerCount(2);
  auto* instances = new Rs_InstanceMgr;
  instances->SetFileOpeners(&Rs_OpenLooseFile, nullptr);
  instances->GetIoMgr()->Start();
  instances->StartResourceThread();
  int status = 0;
  {
    ScriptHostApp app;
    if (!app.StartScripts()) return 1;
    // The start-up reads the configuration files again; the command line's
    // statements win, and the path system takes the switch at the level's load.
    PathSystem::Get().SetDisabled(settings.disablePathFinding);
    lua_State* L = app.LuaState();
    OpenNavdemoLibrary(L);
    SimulationManager& sim = SimulationManager::Instance();
    sim.Init();
    GameRules rules;
    GameSession session(&rules);
    SessionManager::Instance().AddSession(&session);
    RsRef<LevelData> reference;
    reference.SetName(levelName.c_str());
    if (!sim.LoadLevel(reference, nullptr)) {
      status = tool::Fail("%s: level not loaded", levelName.c_str());
    } else {
      const vec3 start = sim.GetLevel()->GetStartPosition();
      Entity* walker = NamedWalker("Walker", start);
      NamedWalker("Leader", start + vec3{4.f, 0.f, 0.f});
      rules.GetPlayers().Add(EntityRef(walker));
      // Looks down -z, level: "ahead" is -z.
      Entity* camera = Entity::Create(Name("WalkerCamera"), sim.GetWorld(0));
      auto* view = static_cast<CoCamera*>(CoCamera::StaticType()->Create());
      view->SetLocalPosition(start + vec3{0.f, 2.f, 6.f});
      camera->AddComponent(view);
      PlayerCameraSet* set = CameraManager::Instance().AppendSet(walker);
      set->SetCamera(0, camera);
      CameraManager::Instance().EnableCamera(walker, 0, true);
      LuaSetStateLimits(L, {kDefaultScriptLimits.memoryCap, 100000000});
      status = RunScript(L, file, steps);
      CameraManager::Instance().ClearPlayerCameras();
    }
    sim.UnloadLevel();
    Domain::ShutdownDomains();
    sim.Shutdown();
    SessionManager::Instance().RemoveSession(&session);
    app.ShutdownScripts();
    g_actions.clear();
  }
  instances->Shutdown();
  delete instances;
  PrototypeRsMgr::UnloadAll();
  log.RemoveListener(nullptr, &ScriptVerbToStderr);
  return status;
}
