// The "game" library's navigation goal: SetNavigationGoal and ClearNavigationGoal
// act on the active game's rules' navigation tracker and do nothing without one,
// or with a wrong argument count. A goal that is not three finite numbers is
// refused with a "Lua" line. SetDynamicPathObstructionActive turns a path
// obstruction on or off; with any other argument count it does nothing.
//
// The path queries and the movement orders: each checks its argument count
// first and does nothing on a wrong one or an entity that does not resolve. A
// value that is not a number reads as 0; a number that is not finite or lies
// beyond a million is refused (a "Lua" line, once a function). An optional
// argument counts when present and not nil. Orders act on the entity's
// navigation and do nothing without one.
#include <lua.hpp>

#include <cmath>

#include "core/Array.h"
#include "nav/NavTileTable.h"
#include "nav/NavigationGraph.h"
#include "nav/Patch.h"
#include "nav/PathSystem.h"
#include "physics/PathObstruction.h"
#include "script/LuaHostServices.h"
#include "world/Entity.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/NavigationService.h"

#include "script/RTTIObjectGlue.h"
#include "script/ScriptArgs.h"
#include "script/ScriptCatalogue.h"
#include "script/ScriptLibraries.h"
#include "world/SessionRules.h"
#include "world/GameSession.h"
#include "world/NavigationTracker.h"
#include "world/nav/CoPathObstruction.h"

namespace {

NavigationTracker* ActiveTracker() {
  SessionRules* rules = SessionManager::Instance().GetActiveRules();
  return rules ? rules->GetNavigationTracker() : nullptr;
}

int SetNavigationGoal(lua_State* L) {
  ScriptArgs args(L, "game.SetNavigationGoal");
  if (!args.CountIn(3, 3)) return 0;
  for (int i = 1; i <= 3; ++i)
    if (lua_type(L, i) != LUA_TNUMBER) return (void)args.Fail("the goal is not three numbers"), 0;
  vec3 goal;
  if (!args.Vec3At(1, &goal)) return 0;
  if (NavigationTracker* tracker = ActiveTracker()) tracker->SetGoal(goal);
  return 0;
}

int ClearNavigationGoal(lua_State* L) {
  ScriptArgs args(L, "game.ClearNavigationGoal");
  if (!args.CountIn(0, 0)) return 0;
  if (NavigationTracker* tracker = ActiveTracker()) tracker->ClearGoal();
  return 0;
}

int SetDynamicPathObstructionActive(lua_State* L) {
  if (lua_gettop(L) != 2) return 0;
  RTTIObject* object = LuaGetRTTIObject(L, 1, CoPathObstruction::StaticType());
  if (!object) return 0;
  static_cast<CoPathObstruction*>(object)->SetActive(lua_toboolean(L, 2) != 0);
  return 0;
}

// ---------------------------------------------------------------- path queries

constexpr float kNavScriptLimit = 1.0e6f;

bool NavNumber(const ScriptArgs& a, int index, float* out) {
  const float v = LuaGetFloat(a.L, index);
  if (!std::isfinite(v) || std::fabs(v) > kNavScriptLimit)
    return a.Fail("a number argument is not finite or lies beyond a million");
  *out = v;
  return true;
}

bool NavNumberOr(const ScriptArgs& a, int index, float fallback, float* out) {
  if (!a.Given(index)) {
    *out = fallback;
    return true;
  }
  return NavNumber(a, index, out);
}

bool NavPoint(const ScriptArgs& a, int index, vec3* out) {
  return NavNumber(a, index, &out->x) && NavNumber(a, index + 1, &out->y) &&
         NavNumber(a, index + 2, &out->z);
}

bool NavFlagOr(const ScriptArgs& a, int index, bool fallback) {
  return a.Given(index) ? LuaGetBool(index, a.L) : fallback;
}

// The offset of an entity order: read only when its first component is given.
bool NavOffset(const ScriptArgs& a, int index, vec3* out) {
  *out = vec3{0.f, 0.f, 0.f};
  return !a.Given(index) || NavPoint(a, index, out);
}

// Off every patch the answer is false: a number 0 would read as true in a condition.
int IsOnPath(lua_State* L) {
  ScriptArgs a(L, "game.IsOnPath");
  if (!a.CountIn(3, 4)) return 0;
  vec3 p;
  float radius = 0.f;
  if (!NavPoint(a, 1, &p) || !NavNumberOr(a, 4, 0.f, &radius)) return 0;
  Patch* patch = NavTileTable::Get().FindPatch(p);
  const NavigationGraph* graph = patch ? patch->GetGraph() : nullptr;
  lua_pushboolean(L, graph && graph->IsClearAtPoint(p, radius));
  return 1;
}

int GetPathHeightAt(lua_State* L) {
  ScriptArgs a(L, "game.GetPathHeightAt");
  if (!a.CountIn(3, 3)) return 0;
  vec3 p;
  if (!NavPoint(a, 1, &p)) return 0;
  Patch* patch = nullptr;
  uint32_t node = 0;
  if (!NavTileTable::Get().FindPatchAndNode(p, &patch, &node) || !patch->GetGraph()) return 0;
  lua_pushnumber(L, patch->GetGraph()->GetNodePosition(node).y);
  return 1;
}

int IsNavigationMoving(lua_State* L) {
  ScriptArgs a(L, "game.IsNavigationMoving");
  if (!a.CountIn(1, 1)) return 0;
  Entity* e = LuaGetEntity(L, 1);
  CoNavigation* nav = GetNavigation(e);
  CoNavigation::BaseState* state = nav ? nav->GetNavState() : nullptr;
  lua_pushboolean(L, state && state->IsMoving());
  return 1;
}

// Off every graph -1; the point's node is looked up checked.
int GetNearestInvalid(lua_State* L) {
  ScriptArgs a(L, "game.GetNearestInvalid");
  if (!a.CountIn(3, 3)) return 0;
  vec3 p;
  if (!NavPoint(a, 1, &p)) return 0;
  Patch* patch = NavTileTable::Get().FindPatch(p);
  const NavigationGraph* graph = patch ? patch->GetGraph() : nullptr;
  uint32_t node = NavigationGraph::kNoNode;
  if (!graph || !graph->FindNode(p, &node)) {
    lua_pushnumber(L, -1);
    return 1;
  }
  const float d = graph->GetWallDistance(node, p);
  const double whole = !(d > 0.f) ? 0.0 : d >= 4294967295.f ? 4294967295.0 : double(uint32_t(d));
  lua_pushnumber(L, whole);
  return 1;
}

int CheckDirectPath(lua_State* L) {
  ScriptArgs a(L, "game.CheckDirectPath");
  if (!a.CountIn(7, 7)) return 0;
  Entity* e = a.EntityAt(1);
  vec3 from, to;
  if (!e || !NavPoint(a, 2, &from) || !NavPoint(a, 5, &to)) return 0;
  PathSystem& paths = PathSystem::Get();
  if (paths.IsDisabled()) {
    lua_pushboolean(L, 1);
    lua_pushnumber(L, 0);
    return 2;
  }
  CoNavigation* nav = GetNavigation(e);
  int32_t cost = 0;
  vec3 stop = from;
  const bool clear =
      paths.WalkStraight(to, from, nav ? &nav->GetAgentParams() : nullptr, &cost, &stop, false);
  lua_pushboolean(L, clear);
  lua_pushnumber(L, cost);
  return 2;
}

int UpdatePathRegion(lua_State* L) {
  ScriptArgs a(L, "game.UpdatePathRegion");
  if (!a.CountIn(3, 6)) return 0;
  vec3 p, q;
  if (!NavPoint(a, 1, &p)) return 0;
  q = p;
  if (a.Given(4) && !NavPoint(a, 4, &q)) return 0;
  const physics::Box2 box{std::fmin(p.x, q.x), std::fmin(p.z, q.z), std::fmax(p.x, q.x),
                          std::fmax(p.z, q.z)};
  PathSystem::Get().QueuePathRegions(&box, 1);
  return 0;
}

int UpdatePathRegionsUnder(lua_State* L) {
  ScriptArgs a(L, "game.UpdatePathRegionsUnder");
  if (!a.CountIn(1, 1)) return 0;
  Entity* e = a.EntityAt(1);
  if (!e) return 0;
  Array<int32_t> handles(kMem_Navigation);
  handles.Add(e->GetHandleIndex());
  Array<physics::Box2> boxes(kMem_Navigation);
  if (CollectObstacleRegions(handles, &boxes) > 0)
    PathSystem::Get().QueuePathRegions(boxes.Data(), boxes.Count());
  return 0;
}

// ---------------------------------------------------------------- orders

CoNavigation* OrderedNavigation(const ScriptArgs& a, int index) {
  Entity* e = a.EntityAt(index);
  return e ? GetNavigation(e) : nullptr;
}

int SetIgnorePathfinding(lua_State* L) {
  ScriptArgs a(L, "game.SetIgnorePathfinding");
  if (!a.CountIn(2, 3)) return 0;
  CoNavigation* nav = OrderedNavigation(a, 1);
  if (!nav) return 0;
  nav->m_ignorePathfinding = LuaGetBool(2, L);
  nav->m_ignoreUntilValid = NavFlagOr(a, 3, false);
  return 0;
}

int StopMoving(lua_State* L) {
  ScriptArgs a(L, "game.StopMoving");
  if (!a.CountIn(1, 1)) return 0;
  if (CoNavigation* nav = OrderedNavigation(a, 1)) nav->StopMoving();
  return 0;
}

// The point orders' common head: entity, point, tolerance, arrival.
struct PointOrder {
  CoNavigation* nav = nullptr;
  vec3 point;
  float tolerance = -1.f, arrival = -1.f;
};

bool ReadPointOrder(ScriptArgs& a, PointOrder* order) {
  order->nav = OrderedNavigation(a, 1);
  return order->nav && NavPoint(a, 2, &order->point) &&
         NavNumberOr(a, 5, -1.f, &order->tolerance) && NavNumberOr(a, 6, -1.f, &order->arrival);
}

int MoveToPosition(lua_State* L) {
  ScriptArgs a(L, "game.MoveToPosition");
  PointOrder o;
  if (!a.CountIn(4, 9) || !ReadPointOrder(a, &o)) return 0;
  o.nav->MoveToPosition(o.point, o.tolerance, o.arrival, NavFlagOr(a, 7, true),
                        NavFlagOr(a, 9, false), NavFlagOr(a, 8, false));
  return 0;
}

int PathToPosition(lua_State* L) {
  ScriptArgs a(L, "game.PathToPosition");
  PointOrder o;
  if (!a.CountIn(4, 7) || !ReadPointOrder(a, &o)) return 0;
  o.nav->PathToPosition(o.point, o.tolerance, o.arrival, NavFlagOr(a, 7, true));
  return 0;
}

// The entity orders' common tail: target, offset, frame, tolerance, arrival.
struct EntityOrder {
  Entity* target = nullptr;
  vec3 offset{0.f, 0.f, 0.f};
  bool inFrame = false;
  float tolerance = -1.f, arrival = -1.f;
};

// The target at `targetAt`, the offset and the rest from `tailAt` on.
bool ReadEntityOrder(const ScriptArgs& a, int targetAt, int tailAt, EntityOrder* out) {
  out->target = a.EntityAt(targetAt);
  if (!out->target || !NavOffset(a, tailAt, &out->offset)) return false;
  out->inFrame = NavFlagOr(a, tailAt + 3, false);
  return NavNumberOr(a, tailAt + 4, -1.f, &out->tolerance) &&
         NavNumberOr(a, tailAt + 5, -1.f, &out->arrival);
}

int MoveToEntity(lua_State* L) {
  ScriptArgs a(L, "game.MoveToEntity");
  if (!a.CountIn(2, 10)) return 0;
  CoNavigation* nav = OrderedNavigation(a, 1);
  EntityOrder o;
  if (!nav || !ReadEntityOrder(a, 2, 3, &o)) return 0;
  nav->MoveToEntity(o.target, o.offset, o.inFrame, o.tolerance, o.arrival, NavFlagOr(a, 9, true),
                    NavFlagOr(a, 10, false));
  return 0;
}

int PathToEntity(lua_State* L) {
  ScriptArgs a(L, "game.PathToEntity");
  if (!a.CountIn(2, 9)) return 0;
  CoNavigation* nav = OrderedNavigation(a, 1);
  EntityOrder o;
  if (!nav || !ReadEntityOrder(a, 2, 3, &o)) return 0;
  nav->PathToEntity(o.target, o.offset, o.inFrame, o.tolerance, o.arrival, NavFlagOr(a, 9, true));
  return 0;
}

// The followed entity comes first, the follower second.
int FollowEntity(lua_State* L) {
  ScriptArgs a(L, "game.FollowEntity");
  if (!a.CountIn(2, 9)) return 0;
  EntityOrder o;
  if (!ReadEntityOrder(a, 1, 3, &o)) return 0;
  CoNavigation* nav = OrderedNavigation(a, 2);
  if (!nav) return 0;
  nav->FollowEntity(o.target, o.offset, o.inFrame, o.tolerance, o.arrival, NavFlagOr(a, 9, false));
  return 0;
}

}  // namespace

void BindNavigationScriptFunctions() {
  static const ScriptBinding kBindings[] = {
      {"game", "SetNavigationGoal", &SetNavigationGoal},
      {"game", "ClearNavigationGoal", &ClearNavigationGoal},
      {"game", "SetDynamicPathObstructionActive", &SetDynamicPathObstructionActive},
      {"game", "IsOnPath", &IsOnPath},
      {"game", "GetPathHeightAt", &GetPathHeightAt},
      {"game", "IsNavigationMoving", &IsNavigationMoving},
      {"game", "GetNearestInvalid", &GetNearestInvalid},
      {"game", "CheckDirectPath", &CheckDirectPath},
      {"game", "UpdatePathRegion", &UpdatePathRegion},
      {"game", "UpdatePathRegionsUnder", &UpdatePathRegionsUnder},
      {"game", "SetIgnorePathfinding", &SetIgnorePathfinding},
      {"game", "StopMoving", &StopMoving},
      {"game", "MoveToPosition", &MoveToPosition},
      {"game", "PathToPosition", &PathToPosition},
      {"game", "MoveToEntity", &MoveToEntity},
      {"game", "PathToEntity", &PathToEntity},
      {"game", "FollowEntity", &FollowEntity},
  };
  BindScriptFunctions("game", kBindings);
}
