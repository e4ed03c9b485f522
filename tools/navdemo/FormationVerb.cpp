// navdemo formation: a leader ordered by path across a baked level with
// followers keeping their places beside it, each walking a sub-path of the
// leader's path. The route and the followers' places come from the data
// folder's Demo/formation.lua (two folders above LEVEL); --offset replaces the
// places in order. Prints, for each follower, its sub-path's last state (nodes,
// gaps, whether complete), then a hash of every walker's place at every tick.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <lua.hpp>

#include "MoveVerbs.h"
#include "NavBake.h"
#include "ToolCli.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "reflect/RTTIPrototype.h"
#include "resources/File.h"
#include "script/LuaLoadResourceChunk.h"
#include "support/CoLocomotionTest.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/SubPath.h"

namespace {

// Walks a leader and its followers over a loaded level and reports how well the formation held.
// The plan is read and checked before the simulation starts, so bad input ends the run early. The
// followers are then spawned around the leader and told to follow it, the leader gets its path,
// and a loop steps the world, grounds the walkers and folds their positions into one hash. The
// order of walkers and ticks is part of that hash, so changing either changes the result.
void FormationToStderr(void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); }

// Reads exactly three numbers split by commas: "1,0,-2" passes, while "1,0" fails because the
// second number is followed by the end of the text instead of a comma. The output is written only
// on success.
bool ParseFormationTriple(const char* text, vec3* out) {
  float v[3];
  const char* p = text;
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    v[i] = strtof(p, &end);
    // strtof also accepts "inf" and "nan", and a NaN would slip through the range comparison,
    // hence the separate finite test.
    if (end == p || !std::isfinite(v[i]) || std::fabs(v[i]) > 1000.f) return false;
    if (i < 2 && *end != ',') return false;
    if (i == 2 && *end != 0) return false;
    p = end + 1;
  }
  *out = vec3{v[0], v[1], v[2]};
  return true;
}

// The leader's route on the ground plane and one offset per follower, x to the leader's side and z
// along its heading. Heights are not part of the route; they come from the level's ground.
struct FormationPlan {
  float fromX = 0.f, fromZ = 0.f, toX = 0.f, toZ = 0.f;
  std::vector<vec3> offsets;
};

// Reads one number from a table and leaves the Lua stack as it found it, whether it succeeds or
// not; callers rely on that to keep their indexes valid. Checking lua_type instead of lua_isnumber
// refuses numeric strings such as "3".
bool FormationNumberAt(lua_State* L, int table, int index, float* out) {
  lua_rawgeti(L, table, index);
  const bool ok = lua_type(L, -1) == LUA_TNUMBER && std::isfinite(float(lua_tonumber(L, -1))) &&
                  std::fabs(lua_tonumber(L, -1)) <= 1.0e5;
  if (ok) *out = float(lua_tonumber(L, -1));
  lua_pop(L, 1);
  return ok;
}

// Formation = { leader = { from = {x, z}, to = {x, z} }, followers = { {x, y, z}, ... } }
bool ReadFormationPlan(const char* path, FormationPlan* plan, std::string* error) {
  // Runs the script in a Lua state of its own and copies the values out. Each failure sets the
  // error text, but the plan may be partly filled by then, so it is usable only when the result is
  // true.
  std::string text;
  if (!tool::ReadInputFile(path, &text)) {
    *error = std::string("cannot read ") + path;
    return false;
  }
  lua_State* L = luaL_newstate();
  if (!L) {
    *error = "no script state";
    return false;
  }
  bool ok = false;
  // The "@" makes Lua treat the chunk name as a file name in its error messages.
  const std::string chunk = std::string("@") + path;
  if (LuaLoadText(L, text.data(), text.size(), chunk.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    *error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "script error";
  } else {
    lua_getglobal(L, "Formation");
    const int formation = lua_gettop(L);
    if (!lua_istable(L, formation)) {
      *error = std::string(path) + ": no Formation table";
    } else {
      lua_getfield(L, formation, "leader");
      const int leader = lua_gettop(L);
      bool route = false;
      if (lua_istable(L, leader)) {
        lua_getfield(L, leader, "from");
        lua_getfield(L, leader, "to");
        // "from" lies one below the top of the stack and "to" on top. The checks stop at the first
        // bad value.
        route = lua_istable(L, -2) && lua_istable(L, -1) &&
                FormationNumberAt(L, lua_gettop(L) - 1, 1, &plan->fromX) &&
                FormationNumberAt(L, lua_gettop(L) - 1, 2, &plan->fromZ) &&
                FormationNumberAt(L, lua_gettop(L), 1, &plan->toX) &&
                FormationNumberAt(L, lua_gettop(L), 2, &plan->toZ);
        // Both values are popped whether or not they were tables.
        lua_pop(L, 2);
      }
      lua_getfield(L, formation, "followers");
      const int followers = lua_gettop(L);
      bool places = lua_istable(L, followers);
      // Reads until the first missing entry, or 64 places, the same limit as --followers. An empty
      // list is accepted here; whether it is enough is decided later against the follower count.
      for (int i = 1; places && i <= 64; ++i) {
        lua_rawgeti(L, followers, i);
        if (lua_isnil(L, -1)) {
          lua_pop(L, 1);
          break;
        }
        vec3 o{0.f, 0.f, 0.f};
        const int entry = lua_gettop(L);
        // A malformed entry clears the flag, which ends the loop and fails the whole plan instead
        // of skipping one follower and shifting the rest.
        places = lua_istable(L, entry) && FormationNumberAt(L, entry, 1, &o.x) &&
                 FormationNumberAt(L, entry, 2, &o.y) && FormationNumberAt(L, entry, 3, &o.z);
        lua_pop(L, 1);
        if (places) plan->offsets.push_back(o);
      }
      ok = route && places;
      if (!ok)
        *error = std::string(path) + ": Formation needs leader.from, leader.to and followers";
    }
  }
  // Closing frees the strings Lua owns, so the error message has been copied into the caller's
  // string before this point.
  lua_close(L);
  return ok;
}

// Prefers the "Walker" prototype and falls back to the plain test walker if it is not registered
// or does not spawn.
Entity* SpawnFormationWalker(vec3 at, bool fromPrototype) {
  if (fromPrototype)
    if (RTTIPrototype* p = RTTIPrototype::Find(Name("Walker")))
      if (Entity* e = Prototype::SpawnEntity(p, Domain::GetKnown(kKD_Debug), true, at,
                                             quat{0.f, 0.f, 0.f, 1.f}, 1.f))
        return e;
  return SpawnWalker(at);
}

// Folds bytes into a running hash, xor first and then multiply, wrapping at 32 bits. It works on
// the raw bytes of the floats, so the smallest difference in a position changes the result.
uint32_t FormationMix(uint32_t h, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

// The last sub-path state observed for a follower. It is overwritten on ticks where a sub-path
// with nodes exists and otherwise kept, so the report still has values after the sub-path is gone.
struct FollowerSeen {
  uint32_t nodes = 0, gaps = 0;
  bool complete = false;
  bool seen = false;
};

}  // namespace

// Argument and plan errors return before the engine is started. After that a failed level load is
// carried in the status, so the shared shutdown still runs.
int FormationVerb(int argc, char** argv) {
  if (argc < 3) return tool::BadUsage("formation takes LEVEL --followers N");
  const char* levelDir = argv[2];
  // The -1 marks --followers as not given. Zero is a valid count and lets the leader walk alone.
  long followers = -1, ticks = 3000;
  std::vector<vec3> offsets;
  for (int i = 3; i < argc; ++i) {
    char* end = nullptr;
    if (strcmp(argv[i], "--followers") == 0 && i + 1 < argc) {
      followers = strtol(argv[++i], &end, 10);
      // Rejects trailing characters as in "12x", and an empty argument, where strtol consumes
      // nothing.
      if (*end || end == argv[i] || followers < 0 || followers > 64)
        return tool::BadUsage("--followers takes a count up to 64");
    } else if (strcmp(argv[i], "--offset") == 0 && i + 1 < argc) {
      vec3 o;
      if (!ParseFormationTriple(argv[++i], &o)) return tool::BadUsage("--offset takes x,y,z");
      offsets.push_back(o);
    } else if (strcmp(argv[i], "--ticks") == 0 && i + 1 < argc) {
      ticks = strtol(argv[++i], &end, 10);
      if (*end || end == argv[i] || ticks < 1 || ticks > 1000000)
        return tool::BadUsage("--ticks takes a count");
    } else {
      return tool::BadUsage();
    }
  }
  if (followers < 0) return tool::BadUsage("formation takes --followers N");
  if (!tool::CheckFolder(levelDir)) return 1;

  // The data folder is two above the level's (DATA/Worlds/LEVEL).
  std::string script = std::string(levelDir) + "/../../Demo/formation.lua";
  FormationPlan plan;
  std::string error;
  if (!ReadFormationPlan(script.c_str(), &plan, &error)) return tool::Fail("%s", error.c_str());
  // With three places in the script, two --offset values replace the first two and keep the third;
  // with four values, all three are replaced and the fourth is appended by the next loop.
  for (size_t i = 0; i < offsets.size() && i < plan.offsets.size(); ++i)
    plan.offsets[i] = offsets[i];
  for (size_t i = plan.offsets.size(); i < offsets.size(); ++i) plan.offsets.push_back(offsets[i]);
  // Guarantees a place for every follower, which the indexing by follower number further down
  // depends on.
  if (size_t(followers) > plan.offsets.size())
    return tool::Fail("%s gives %zu places for %ld followers", script.c_str(), plan.offsets.size(),
                      followers);

  InitMainThread();
  Log& log = Log::Init();
  log.AddListener(&FormationToStderr, nullptr);
  int status = 0;
  {
    SimulationManager& sim = SimulationManager::Instance();
    sim.Init();
    sim.CreateWorlds();
    if (!RegisterLocomotionTestClasses()) return 1;
    PathSystem::SetWorkerCount(2);
    NavWorld level;
    if (!level.Load(levelDir, &error)) {
      status = tool::Fail("%s", error.c_str());
    } else {
      PathSystem::Get().Init();
      const std::string proto = std::string(levelDir) + "/Walker.proto";
      // The prototype file is optional: a level without a readable one uses the plain test
      // walkers.
      const bool fromPrototype =
          access(proto.c_str(), R_OK) == 0 && PrototypeRsMgr::LoadFile(proto.c_str());
      vec3 from{plan.fromX, 0.f, plan.fromZ};
      // The level has to be loaded by now, since the route gives only x and z and the height is
      // looked up from y 1000.
      from.y = GroundHeightAt(vec3{plan.fromX, 1000.f, plan.fromZ});
      vec3 to{plan.toX, 0.f, plan.toZ};
      to.y = GroundHeightAt(vec3{plan.toX, 1000.f, plan.toZ});
      // The followers start in their places for a leader facing its way.
      vec3 heading{to.x - from.x, 0.f, to.z - from.z};
      const float length = vec3::Length(heading);
      // If start and goal coincide there is no direction to normalise, so +z is used instead of
      // dividing by zero.
      heading = length > 0.f ? heading * (1.f / length) : vec3{0.f, 0.f, 1.f};
      // A quarter turn of the heading: facing +z the side is +x, so a place {2, 0, -3} starts 2
      // towards +x and 3 behind the leader.
      const vec3 side{heading.z, 0.f, -heading.x};
      Entity* leader = SpawnFormationWalker(from, fromPrototype);
      std::vector<Entity*> team;
      for (long k = 0; k < followers; ++k) {
        const vec3 o = plan.offsets[size_t(k)];
        vec3 at = from + side * o.x + heading * o.z;
        // The y of the place plays no part in the starting position; the follower is set on the
        // ground.
        at.y = GroundHeightAt(vec3{at.x, 1000.f, at.z});
        team.push_back(SpawnFormationWalker(at, fromPrototype));
      }
      CoNavigation* leaderNav = GetNavigation(leader);
      // The followers get their order before the leader gets its path, so they are already
      // following when it sets off.
      for (long k = 0; k < followers; ++k)
        GetNavigation(team[size_t(k)])
            ->FollowEntity(leader, plan.offsets[size_t(k)], true, -1.f, -1.f, false);
      leaderNav->PathToPosition(to, -1.f, -1.f, true);
      SimWorld* world = sim.GetWorld(0);
      std::vector<FollowerSeen> seen(static_cast<size_t>(followers));
      uint32_t hash = 2166136261u;
      // Below zero the leader is still under way, above zero it counts the remaining ticks, and
      // zero ends the loop.
      long after = -1;
      for (long tick = 1; tick <= ticks && after != 0; ++tick) {
        world->Step();
        // Walkers are put back on the ground after the step and before their positions are read,
        // so the hash covers the corrected places.
        KeepToGround(leader);
        for (Entity* e : team) KeepToGround(e);
        vec3 p = leaderNav->GetPosition();
        hash = FormationMix(hash, &p, sizeof p);
        for (long k = 0; k < followers; ++k) {
          CoNavigation* nav = GetNavigation(team[size_t(k)]);
          p = nav->GetPosition();
          hash = FormationMix(hash, &p, sizeof p);
          auto* state = nav->FindNavState<CoNavigation::FollowInFormationState>();
          // A follower may have no formation state or no sub-path on a given tick; its previous
          // record then stands.
          const SubPath* sub = state ? state->GetSubPath() : nullptr;
          if (sub && sub->GetFirstNode()) {
            FollowerSeen& s = seen[size_t(k)];
            s.seen = true;
            s.nodes = sub->GetNodeCount();
            s.gaps = sub->GetGapCount();
            s.complete = sub->IsComplete();
          }
        }
        // Once the leader stops, the followers have a few seconds to close up.
        if (after < 0 && !leaderNav->GetPath() && !leaderNav->m_orderOpen) after = 150;
        else if (after > 0) --after;
      }
      const vec3 end = leaderNav->GetPosition();
      // The distance is measured in the ground plane, ignoring height.
      printf("leader at %.1f %.1f distance %.2f\n", end.x, end.z,
             std::hypot(end.x - to.x, end.z - to.z));
      for (long k = 0; k < followers; ++k) {
        const FollowerSeen& s = seen[size_t(k)];
        printf("follower %ld nodes %u gaps %u complete %d\n", k, s.nodes, s.gaps,
               s.complete ? 1 : 0);
      }
      printf("hash %08x\n", hash);
      for (Entity* e : team) e->Destroy();
      leader->Destroy();
      world->Step();
    }
    PathSystem::Get().Shutdown();
    NavTileTable::Get().Clear();
    Domain::ShutdownDomains();
    sim.Shutdown();
    // Comes last, after the worlds holding walkers spawned from these prototypes have been shut
    // down.
    PrototypeRsMgr::UnloadAll();
  }
  log.RemoveListener(nullptr, &FormationToStderr);
  return status;
}
