// navdemo ordercases: one line a case of the navigation's orders, states, speed
// plan, movement paths and NavCore actions, on walkers in world 0 over a baked
// level (its tiles in the tile table, the path system on the calling thread).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MoveVerbs.h"
#include "NavBake.h"
#include "ToolCli.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "nav/HighLevelGraph.h"
#include "nav/NavGraphSearch.h"
#include "nav/NavTileTable.h"
#include "nav/NavigationGraph.h"
#include "nav/Patch.h"
#include "nav/PathSystem.h"
#include "support/CoLocomotionTest.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/NavigationMessages.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/MovementPath.h"
#include "world/nav/NavCoreActions.h"

namespace {

// Checks the navigation case by case on short-lived walkers in one shared world. Each case spawns
// its walkers through Cases, sets members or gives orders, steps the world as far as it needs and
// prints a line. It then calls Clear, so the next case starts with no walkers and an empty tally.
// Several cases enter states, add actions or set members directly, which isolates one rule from
// the order that would normally lead there. The exit status reports only whether the level could
// be used; the outcomes are in the printed text.
void CasesToStderr(void*, int, int, const char* text) { fprintf(stderr, "%s\n", text); }

class CaseTally : public RTTIObject {
 public:
  // End results are kept in the order they arrive, so results[0] belongs to the first order that
  // ended. Stuck messages are only counted.
  void OnMessage(Message* message) override {
    if (IsMessage<NavigationEndMessage>(message))
      results.push_back(static_cast<NavigationEndMessage*>(message)->m_result);
    stuck += IsMessage<StuckEntityMessage>(message);
  }
  std::vector<int32_t> results;
  int stuck = 0;
};

// A final path through the points, measured to its end.
class CasePath : public MovementPath {
 public:
  // Fills in by hand the state of a finished path: every node measured, the last one resolved,
  // nothing left to request. The segments are computed before the last node's fields are set. nav
  // may be null, as the progress check passes it.
  CasePath(CoNavigation* nav, const std::vector<vec3>& points) : MovementPath(nav) {
    for (const vec3& p : points) AppendNode(p, 0, 0);
    ComputeSegments(m_first, nullptr);
    SetLastNodeFields();
    for (PathNode* n = m_first; n; n = n->next) n->measured = true;
    m_resolved = m_last;
    m_complete = m_referenceBuilt = true;
    m_current = m_first;
  }
  // Takes ownership of a detail path and drops it, so the nodes stay just as the case laid them
  // out.
  void OnSegmentPath(int32_t, NavGraphPath* path) override { delete path; }
  // Gives the number of nodes when the node is null or isn't on the path.
  uint32_t IndexOf(const PathNode* node) const {
    uint32_t i = 0;
    for (const PathNode* n = m_first; n && n != node; n = n->next) ++i;
    return i;
  }
};

// Keeps its child's movement passes running; notes the child's success.
class CaseHolder : public NavCore::MovementAction {
 public:
  // Stays in progress for good, so the holder doesn't end by itself and the child's success can be
  // read from it afterwards.
  ActionStatus OnThink(float) override { return ActionStatus::InProgress; }
  void OnChildSucceeded(Action*) override { succeeded = true; }
  bool succeeded = false;
};

// A body whose velocity the case sets.
class CaseBody : public CoKinematicCapsuleTest {
 public:
  vec3 GetVelocity() const override { return velocity; }
  vec3 velocity{0.f, 0.f, 0.f};
};

struct Cases {
  SimWorld* world = nullptr;
  // References rather than pointers, because an entity may be gone before Clear runs; Get then
  // gives null and the entry is skipped.
  std::vector<EntityRef> made;
  CaseTally tally;

  Entity* Walker(vec3 at) {
    // Off the tiles the lookup gives back 1000, so a walker placed there starts at that height.
    at.y = GroundHeightAt(vec3{at.x, 1000.f, at.z});
    Entity* e = SpawnWalker(at);
    e->AddMessageListener(&tally);
    made.push_back(EntityRef(e));
    return e;
  }
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) world->Step();
  }
  // Listeners come off before Destroy, so ends caused by the teardown aren't tallied. The step
  // lets the deletions through, and the tally is emptied last, so messages from that step don't
  // leak into the next case.
  void Clear() {
    for (EntityRef& r : made)
      if (Entity* e = r.Get()) {
        e->RemoveMessageListener(&tally);
        e->Destroy();
      }
    made.clear();
    Step();
    tally.results.clear();
    tally.stuck = 0;
  }
  static CoNavigation* Nav(Entity* e) { return GetNavigation(e); }
  static Action& Root(Entity* e) { return Nav(e)->GetStateMachine()->GetRootAction(); }
  static const char* ShortState(Entity* e) {
    const char* name = Nav(e)->GetStateMachine()->GetCurrent()->GetType()->GetName().CStr();
    // Cuts at the last colon, so a name ending in "::MoveToPointState" prints as
    // "MoveToPointState".
    const char* colon = strrchr(name, ':');
    return colon ? colon + 1 : name;
  }
};

std::string Num(float v) {
  char text[32];
  // Four significant digits: 12.5 prints as 12.5 and 20.123 as 20.12, so smaller differences don't
  // show in the output.
  snprintf(text, sizeof text, "%.4g", double(v));
  return text;
}

void Tolerances(Cases& c) {
  Entity* w = c.Walker({20.f, 0.f, 20.f});
  // The pairs are both values negative, only the second negative, an arrival distance above the
  // tolerance and one below it. The line shows what is stored for each.
  const float cases[4][2] = {{-1.f, -1.f}, {0.2f, -1.f}, {2.f, 3.f}, {2.f, 1.f}};
  std::string line = "tolerances:";
  for (int i = 0; i < 4; ++i) {
    c.Nav(w)->SetMoveTolerances(cases[i][0], cases[i][1], true);
    line += (i ? "; " : " ") + Num(c.Nav(w)->m_tolerance) + " " + Num(c.Nav(w)->m_arrivalDistance);
  }
  printf("%s\n", line.c_str());
  c.Clear();
}

void WithinTolerance(Cases& c) {
  Entity* w = c.Walker({20.f, 0.f, 20.f});
  c.Nav(w)->MoveToPosition(c.Nav(w)->GetPosition() + vec3{0.2f, 0.f, 0.f}, -1.f, -1.f, true, false,
                           true);
  // Nothing has been stepped yet, so a result in the tally was sent from inside the order call
  // itself, and the root should have no action.
  const int actions = c.Root(w).HasChildren() ? 1 : 0;
  printf("within tolerance: result %d at once, actions %d\n",
         c.tally.results.empty() ? -1 : c.tally.results[0], actions);
  c.Clear();
}

void Replaced(Cases& c) {
  Entity* w = c.Walker({20.f, 0.f, 20.f});
  c.Nav(w)->MoveToPosition({40.f, 0.f, 20.f}, -1.f, -1.f, true, false, true);
  c.Step(2);
  c.Nav(w)->PathToPosition({20.f, 0.f, 40.f}, -1.f, -1.f, true);
  // Only the first order can have put a result in the tally, since the second has had no step. The
  // state is also read before a step, which shows that it changes within the call.
  printf("replaced: result %d then %s\n", c.tally.results.empty() ? -1 : c.tally.results[0],
         c.ShortState(w));
  c.Clear();
}

void Between(Cases& c) {
  int32_t results[2] = {-1, -1};
  for (int path = 0; path < 2; ++path) {
    Entity* w = c.Walker({20.f, 0.f, 20.f});
    CoNavigation* nav = c.Nav(w);
    nav->SetMoveTolerances(2.f, 1.f, true);
    // 1.5 units away is inside the tolerance of 2 but outside the arrival distance of 1. The state
    // is entered directly, so what is tested is its own check during the step, once for a move and
    // once for a path.
    nav->m_targetOffset = nav->GetPosition() + vec3{1.5f, 0.f, 0.f};
    nav->ChangeStateNow(path ? CachedTypeOf<CoNavigation::PathToPointState>()
                             : CachedTypeOf<CoNavigation::MoveToPointState>());
    c.Step();
    if (!c.tally.results.empty()) results[path] = c.tally.results[0];
    // Clearing inside the loop gives the second pass a new walker at the start and an empty tally.
    c.Clear();
  }
  printf("between: move result %d, path result %d\n", results[0], results[1]);
}

void Probe(Cases& c) {
  Entity* w = c.Walker({20.f, 0.f, 20.f});
  vec3 out{1.f, 2.f, 3.f};
  // out is filled beforehand with known values: a distance as tiny as 0.0005 should return true
  // and leave x at 1, meaning that no probe was made.
  const bool none = c.Nav(w)->ProbeAhead({1.f, 0.f, 0.f}, 0.0005f, &out) && out.x == 1.f;
  printf("probe: %s, %s, %s, %s\n", none ? "none" : "probed",
         Num(CoNavigation::ProbeDistance(2.f)).c_str(),
         Num(CoNavigation::ProbeDistance(10.f)).c_str(),
         Num(CoNavigation::ProbeDistance(100.f)).c_str());
  c.Clear();
}

void PositionChecks(Cases& c) {
  Entity* w = c.Walker({20.f, 0.f, 20.f});
  auto* body = static_cast<CoTransform*>(w->GetKnownComponent(kKC_Transform));
  const vec3 start = body->GetWorldPosition();
  std::string ticks;
  for (int tick = 1; tick <= 70; ++tick) {
    // Placed from the start each tick, 0.05 further each time, so movement during a step doesn't
    // add up. The position differs on every tick, so each refresh of the last valid position shows
    // as a change.
    body->SetWorldPosition(start + vec3{0.05f * float(tick), 0.f, 0.f});
    const float before = c.Nav(w)->m_lastValidPosition.x;
    c.Step();
    if (c.Nav(w)->m_lastValidPosition.x != before) ticks += " " + std::to_string(tick);
  }
  printf("position check: ticks%s\n", ticks.c_str());
  c.Clear();
}

void OffGround(Cases& c) {
  Entity* w = c.Walker({500.f, 0.f, 500.f});
  c.Nav(w)->MoveToPosition({520.f, 0.f, 500.f}, -1.f, -1.f, true, false, false);
  int found = 0;
  for (int update = 1; update <= 30 && !found; ++update) {
    c.Step();
    Action* move = c.Root(w).GetFirstChild();
    // The get-back action is looked for one level down, as a child of the move, because the move
    // stays in place while the walker returns. 0 is printed if it doesn't turn up in 30 updates.
    if (move && ActionAs<NavCore::GetBackOnPathAction>(move->GetFirstChild())) found = update;
  }
  printf("off ground: get-back child at update %d\n", found);
  c.Clear();
}

void Stuck(Cases& c) {
  Entity* w = c.Walker({500.f, 0.f, 500.f});
  // With teleporting off and the last valid position 500 units away, the walker has no quick way
  // back, so the action has to run until it gives up.
  c.Nav(w)->m_allowTeleportBackToPath = false;
  c.Nav(w)->m_lastValidPosition = {1000.f, 0.f, 500.f};
  c.Nav(w)->ChangeStateNow(CachedTypeOf<CoNavigation::GetBackOnPath>());
  int startedAt = 0, failedAt = 0;
  for (int tick = 1; tick <= 300 && !failedAt; ++tick) {
    c.Step();
    if (!startedAt && ActionAs<NavCore::GetBackOnPathAction>(c.Root(w).GetFirstChild()))
      startedAt = tick;
    if (c.tally.stuck) failedAt = tick;
  }
  // Counted from the tick on which the action was first seen, so the ticks before it started don't
  // affect the number.
  printf("stuck: StuckEntityMessage %d, failed at tick +%d\n", c.tally.stuck, failedAt - startedAt);
  c.Clear();
}

void Escape(Cases& c) {
  Entity* w = c.Walker({500.f, 0.f, 500.f});
  // Seen all the while, so it never teleports; it cannot move from its post.
  c.Nav(w)->m_allowTeleportBackToPath = true;
  static_cast<CoLocomotionTest*>(GetLocomotion(w))->m_topSpeed = 0.f;
  CoNavigation::SetCameraSeesSphere([](SimWorld*, vec3, float) { return true; });
  auto* action = new (kMem_Entity) NavCore::GetBackOnPathAction({500.f, 0.f, 510.f});
  c.Root(w).AddChild(action);
  c.Step();
  // action is read through the plain pointer here and after the long run below, so it must still
  // be the root's child then. Zero speed and the camera hook keep it from finishing.
  const uint32_t directions = action->m_escapeDirections.Count();
  const vec3 first = action->m_escapeDirections[0];
  // 186 ticks at 30 a second: six full seconds and a margin of six ticks.
  c.Step(30 * 6 + 6);
  const vec3 turned = action->m_escapeDirections[0];
  // Rounding can lift the dot product of two equal unit vectors just above 1, where acos gives
  // NaN, hence the fmin. The factor turns radians into degrees.
  const float angle = std::acos(std::fmin(1.f, vec3::Dot(first, turned))) * 57.29578f;
  printf("escape: %u directions, then turned %s, cone %s\n", directions,
         Num(std::round(angle)).c_str(), Num(action->m_coneAngle).c_str());
  // The hook is static and shared by all navigations, so leaving it set would carry into the cases
  // that follow.
  CoNavigation::SetCameraSeesSphere(nullptr);
  c.Clear();
}

void SpeedPlan(Cases& c) {
  printf("lookahead: %s %s %s\n", Num(NavCore::FollowPathAction::LookAheadLength(6.f, 1.f)).c_str(),
         Num(NavCore::FollowPathAction::LookAheadLength(6.f, 5.f)).c_str(),
         Num(NavCore::FollowPathAction::LookAheadLength(100.f, 50.f)).c_str());
  printf("direct range: %s\n", Num(NavCore::PathToEntityAction::DirectRange(false, 15.f)).c_str());

  Entity* w = c.Walker({20.f, 0.f, 20.f});
  Entity* t = Entity::Create(Name("Target"), c.world);
  auto* body = new (kMem_Entity) CaseBody;
  body->SetLocalPosition({24.f, 0.f, 20.f});
  t->AddComponent(body);
  // Listed with the walkers so that Clear destroys the target too.
  c.made.push_back(EntityRef(t));
  CoNavigation* nav = c.Nav(w);
  const vec3 x{1.f, 0.f, 0.f};
  // A top speed of 100 keeps the walker's own limit out of the way, so the numbers show the limit
  // that comes from following. It is put back to 4 for the last line, which is taken without a
  // target.
  static_cast<CoLocomotionTest*>(GetLocomotion(w))->m_topSpeed = 100.f;
  nav->m_following = true;
  nav->m_target.Set(t);
  // Each pair is a lag and the target's speed along x. The first two differ only in the lag, and
  // the third has a target that stands still.
  const float cases[3][2] = {{-3.f, 6.f}, {-5.f, 6.f}, {4.f, 0.f}};
  std::string line = "follow limit:";
  for (const auto& k : cases) {
    nav->m_followingLag = k[0];
    body->velocity = {k[1], 0.f, 0.f};
    line += " " + Num(nav->GetDesiredSpeed(x, x, CoNavigation::kNoEnd, 0.f));
  }
  printf("%s\n", line.c_str());
  nav->m_following = false;
  nav->m_target.Release();
  static_cast<CoLocomotionTest*>(GetLocomotion(w))->m_topSpeed = 4.f;
  printf("desired speed: %s\n", Num(nav->GetDesiredSpeed(x, x, CoNavigation::kNoEnd, 0.f)).c_str());
  c.Clear();
}

void InPlace(Cases& c) {
  Entity* w = c.Walker({20.f, 0.f, 20.f});
  Entity* t = c.Walker({20.97f, 0.f, 20.f});
  c.Nav(t)->m_inCharge = false;
  CoNavigation* nav = c.Nav(w);
  nav->FollowEntity(t, {0.f, 0.f, 0.f}, false, -1.f, -1.f, false);
  auto* state = nav->FindNavState<CoNavigation::FollowInFormationState>();
  // Called directly instead of stepping the world, so neither walker moves and the distance stays
  // at the value set.
  nav->UpdateGoal();
  const bool outAt97 = !state->IsInPlace();
  // Shows that getting in and staying in have different limits. At 0.97 the walker isn't in place
  // yet; with the flag forced on and the target moved 0.03 further to 1.0, it should remain in
  // place. A single limit couldn't give both answers.
  state->m_inPlace = true;
  auto* body = static_cast<CoTransform*>(t->GetKnownComponent(kKC_Transform));
  body->SetWorldPosition(body->GetWorldPosition() + vec3{0.03f, 0.f, 0.f});
  nav->UpdateGoal();
  const bool inAt100 = state->IsInPlace();
  printf("in place: 0.97 %s, 1.0 %s once in\n", outAt97 ? "out" : "in", inAt100 ? "in" : "out");
  c.Clear();
}

// Both nodes are looked up in the entry's patch, so the exit must lie in that same patch. Gives
// null where no patch holds the entry; otherwise the caller gets the path to pass on.
HighLevelPath* OneSegment(vec3 entry, vec3 exit) {
  uint32_t a = 0, b = 0;
  Patch* patch = NavTileTable::Get().FindPatch(entry);
  if (!patch) return nullptr;
  patch->GetGraph()->FindNode(entry, &a);
  patch->GetGraph()->FindNode(exit, &b);
  auto* path = new (kMem_HLG) HighLevelPath;
  auto* s = new (kMem_HLG) PathSegment;
  s->patch = patch->GetId();
  s->entryGraphNode = a;
  s->exitGraphNode = b;
  s->entry = entry;
  s->exit = exit;
  path->segments.Add(s);
  return path;
}

NavGraphPath* Line(vec3 a, vec3 b, uint32_t n) {
  auto* path = new NavGraphPath;
  for (uint32_t i = 0; i < n; ++i) {
    // n must be at least 2, as it divides by n - 1. With 3 points t is 0, 0.5 and 1, so both ends
    // are included.
    const float t = float(i) / float(n - 1);
    path->points.Add(NavGraphPathPoint{i, a + (b - a) * t, int32_t(i) * 1000000});
  }
  return path;
}

void Paths(Cases& c) {
  // Open ground inside the first tile, 45 units along x.
  Entity* w = c.Walker({12.f, 0.f, 30.f});
  CoNavigation* nav = c.Nav(w);
  const vec3 a = nav->GetPosition();
  {
    ReferencePath one(nav, 1, OneSegment(a, a + vec3{0.1f, 0.f, 0.1f}));
    printf("reference: %u node, %s\n", one.GetNodeCount(), one.IsComplete() ? "complete" : "open");
  }
  std::string splice = "splice:";
  const struct {
    float length;
    uint32_t points;
  } splices[] = {{20.f, 3}, {45.f, 20}};
  for (const auto& s : splices) {
    const vec3 b = a + vec3{s.length, 0.f, 0.f};
    ReferencePath path(nav, 1, OneSegment(a, b));
    path.SetPosition(a);
    uint32_t detail = 0;
    // Without a pending segment there is no request to answer, and the line reports 0 detail.
    // Otherwise the answer is handed in by hand under the pending request's own id.
    if (!path.GetPendingSegments().IsEmpty()) {
      const uint32_t before = path.GetNodeCount();
      path.OnSegmentPath(path.GetPendingSegments()[0].requestId, Line(a, b, s.points));
      detail = path.GetNodeCount() - before;
    }
    // "splice:" is 7 characters long, so the comma starts with the second entry.
    splice += std::string(splice.size() > 7 ? ", " : " ") + std::to_string(detail) + " detail";
  }
  printf("%s\n", splice.c_str());

  std::vector<vec3> points;
  // Nodes every 2 units from 0 to 20. The sideways step to z = 5 keeps x at 10.5, so the distance
  // along the path must stay 10.5.
  for (int i = 0; i <= 10; ++i) points.push_back({2.f * float(i), 0.f, 0.f});
  CasePath line(nullptr, points);
  line.SetPosition({10.5f, 0.f, 0.f});
  line.SetPosition({10.5f, 0.f, 5.f});
  const bool kept = std::fabs(line.GetCurrentDistance() - 10.5f) < 1e-3f;
  const uint32_t at = line.IndexOf(line.GetCurrentNode());
  line.SetPosition({2.f, 0.f, 0.f});
  // x = 2 is several nodes behind, yet the current node may fall back by one at most: from index 5
  // it may go to 4, not to 1.
  const bool back = line.IndexOf(line.GetCurrentNode()) + 1 >= at;
  printf("progress: %s; back at most 1 node%s\n", kept ? "kept" : "lost", back ? "" : " (more)");

  auto* path = new CasePath(
      nav, {a, a + vec3{10.f, 0.f, 0.f}, a + vec3{20.f, 0.f, 0.f}, a + vec3{30.f, 0.f, 0.f}});
  // The path is 30 long but ends at 12.5, so the look-ahead should stop there and not run on to
  // the last node.
  path->SetEndDistance(12.5f);
  nav->SetMoveTolerances(-1.f, -1.f, true);
  auto* follow = new (kMem_Entity) NavCore::FollowPathAction(nullptr, true, path, false);
  auto* holder = new (kMem_Entity) CaseHolder;
  c.Root(w).AddChild(holder);
  holder->AddChild(follow);
  float furthest = 0.f;
  for (int i = 0; i < 300 && !holder->succeeded; ++i) {
    c.Step();
    // succeeded is tested first because follow may no longer exist once it has finished, so its
    // member is read only while it is running.
    if (!holder->succeeded && follow->m_lookAheadDistance > furthest)
      furthest = follow->m_lookAheadDistance;
  }
  printf("look-ahead stops at %s\n", Num(furthest).c_str());
  // The actions use the path, so they are cleared and the world stepped once before the path,
  // which this case owns, is deleted.
  c.Root(w).ClearChildren();
  c.Step();
  delete path;
  c.Clear();
}

}  // namespace

int OrderCasesVerb(int argc, char** argv) {
  if (argc != 3) return tool::BadUsage("ordercases takes LEVEL");
  const char* levelDir = argv[2];
  if (!tool::CheckFolder(levelDir)) return 1;
  InitMainThread();
  Log& log = Log::Init();
  log.AddListener(&CasesToStderr, nullptr);
  int status = 0;
  {
    SimulationManager& sim = SimulationManager::Instance();
    sim.Init();
    sim.CreateWorlds();
    if (!RegisterLocomotionTestClasses()) return 1;
    // No workers, so requests are served on this thread and a case takes the same number of steps
    // each run.
    PathSystem::SetWorkerCount(0);
    NavWorld level;
    std::string error;
    if (!level.Load(levelDir, &error)) {
      status = tool::Fail("%s", error.c_str());
    } else {
      PathSystem::Get().Init();
      Cases c;
      c.world = sim.GetWorld(0);
      Tolerances(c);
      WithinTolerance(c);
      Replaced(c);
      Between(c);
      Probe(c);
      PositionChecks(c);
      OffGround(c);
      Stuck(c);
      Escape(c);
      SpeedPlan(c);
      InPlace(c);
      Paths(c);
    }
    // Runs on a failed load too. Paths are shut down before the tiles they search are cleared, and
    // the domains and worlds come after both.
    PathSystem::Get().Shutdown();
    NavTileTable::Get().Clear();
    Domain::ShutdownDomains();
    sim.Shutdown();
  }
  log.RemoveListener(nullptr, &CasesToStderr);
  return status;
}
