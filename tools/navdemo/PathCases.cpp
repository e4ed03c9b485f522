// navdemo pathcases LEVEL: each case of the path system run on the level's
// tiles with the requests on the main thread, one line a case saying what
// was seen.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "NavBake.h"
#include "PathVerbs.h"
#include "ToolCli.h"
#include "nav/HighLevelGraph.h"
#include "nav/NavGraphSearch.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "nav/Patch.h"
#include "physics/PathObstruction.h"

namespace {

// All three points lie at y 0 on half coordinates. kNear and kSamePatch share z 5.5, so the
// straight line between them runs along x from 10.5 to 28.5; HardNearLine places its wall by that
// line.
constexpr vec3 kNear{10.5f, 0.f, 5.5f};
constexpr vec3 kSamePatch{28.5f, 0.f, 5.5f};
constexpr vec3 kFar{180.5f, 0.f, 170.5f};

// One delivery as the listener saw it. The step is the level's counter during the delivery, so a
// result from the very first Step carries 0.
struct Seen {
  int32_t id;
  uint32_t step;
  uint8_t success;
  int32_t cost;
  bool hasResult;
  uint32_t segments;
};

// Records deliveries in the order they arrive and frees the path each one brings, so whatever a
// case needs from the path, such as its segment count, is copied before the delete. It reads the
// step through a pointer into the Level, which therefore has to outlive it.
class Listener : public PathResultListener {
 public:
  explicit Listener(const uint32_t* step) : m_step(step) {}
  void OnHighLevelPathResult(const PathResult& r) override {
    seen.push_back({r.id, *m_step, r.success, r.cost, r.highLevelPath != nullptr,
                    r.highLevelPath ? r.highLevelPath->segments.Count() : 0u});
    delete r.highLevelPath;
  }
  void OnGraphPathResult(const PathResult& r) override {
    seen.push_back({r.id, *m_step, r.success, r.cost, r.graphPath != nullptr, 0u});
    delete r.graphPath;
  }
  std::vector<Seen> seen;

 private:
  const uint32_t* m_step;
};

// One loaded level with the path system running on it. The path system and the tile table are
// process-wide, so two of these must not be alive at once; each case builds its own and so starts
// with empty queues.
struct Level {
  NavWorld world;
  uint32_t step = 0;
  bool loaded = false;
  explicit Level(const char* dir) {
    // Zero workers keeps requests on the main thread. The count is set and the tiles are loaded
    // before Init starts the path system on them.
    PathSystem::SetWorkerCount(0);
    std::string error;
    loaded = world.Load(dir, &error);
    if (!loaded) tool::Fail("%s", error.c_str());
    PathSystem::Get().Init();
  }
  ~Level() {
    // The path system stops first, while the tiles it searches are still in the table.
    PathSystem::Get().Shutdown();
    NavTileTable::Get().Clear();
  }
  void Step() {
    PathSystem::Get().EndOfStep(world.Physics());
    // Counted after the end of step, so everything delivered inside it is stamped with the number
    // before the increment.
    ++step;
  }
  bool StepUntil(const Listener& l, size_t n) {
    // The cap of 64 steps ends a case whose result never comes; the caller then sees false or too
    // few entries.
    for (int i = 0; i < 64 && l.seen.size() < n; ++i) Step();
    return l.seen.size() >= n;
  }
};

// The caller owns the modifier until a request accepts it. After a refusal, a negative answer, it
// is still the caller's to delete or to use again.
HLGCostModifier* Mover() { return new HLGCostModifier(0.f, 8.f, false); }
uint32_t PatchAt(vec3 p) {
  const Patch* patch = NavTileTable::Get().FindPatch(p);
  return patch ? patch->GetId() : navid::kNone;
}
PathSystem& Paths() { return PathSystem::Get(); }

std::string HighLevelQueue(const char* dir) {
  Level level(dir);
  Listener l(&level.step);
  int accepted = 0;
  // 300 tries overshoot the 256 the queue is expected to hold, so the loop should end by the
  // refusal and not by its count.
  for (int i = 0; i < 300; ++i) {
    HLGCostModifier* m = Mover();
    if (Paths().RequestHighLevelPath(&l, kNear, kFar, m) < 0) {
      delete m;
      break;
    }
    ++accepted;
  }
  HLGCostModifier* m = Mover();
  // Nothing has stepped since the refusal, so this asks a queue that is still full. The refused
  // modifier stays here and is offered again once a delivery has made room.
  const int32_t next = Paths().RequestHighLevelPath(&l, kNear, kFar, m);
  if (next >= 0) return "hl queue: more than 256 accepted";
  level.StepUntil(l, 1);
  const bool after = Paths().RequestHighLevelPath(&l, kNear, kFar, m) > 0;
  if (!after) delete m;
  return "hl queue: " + std::to_string(accepted) + " accepted, next " + std::to_string(next) +
         (after ? ", accepted after delivery" : ", refused after delivery");
}

std::string GraphQueue(const char* dir) {
  Level level(dir);
  Listener l(&level.step);
  int accepted = 0;
  int32_t next = 0;
  // The first negative answer ends the loop and stays in next, so the line shows the refusal's own
  // value. No step runs in between, so nothing drains the queue.
  for (int i = 0; i < 200 && next >= 0; ++i) {
    next = Paths().RequestGraphPath(&l, PatchAt(kNear), kNear, {12.5f, 0.f, 7.5f}, nullptr);
    if (next >= 0) ++accepted;
  }
  return "graph queue: " + std::to_string(accepted) + " accepted, next " + std::to_string(next);
}

std::string OffTheGraph(const char* dir) {
  Level level(dir);
  Listener l(&level.step);
  const int32_t a =
      Paths().RequestGraphPath(&l, PatchAt(kNear), kNear, {20.5f, 0.f, 9.5f}, nullptr);
  const int32_t b =
      Paths().RequestGraphPath(&l, PatchAt(kNear), kNear, {50.5f, 0.f, 9.5f}, nullptr);
  level.StepUntil(l, 2);
  // The order is checked here as well as the count: A has to be first. An equal step in the line
  // below can therefore be read as B coming after A within one step.
  if (l.seen.size() != 2 || l.seen[0].id != a || l.seen[1].id != b) return "A and B: not delivered";
  char line[160];
  snprintf(line, sizeof line, "A delivered step %u, B step %u %s, B %s %s", l.seen[0].step,
           l.seen[1].step, l.seen[1].step == l.seen[0].step ? "after A" : "later",
           l.seen[1].success ? "succeeded" : "failed",
           l.seen[1].hasResult ? "with a result" : "no result");
  return line;
}

std::string Dispatch(const char* dir) {
  std::string line = "dispatch:";
  const char* sep = " ";
  // A fresh level for each count keeps requests left over from the previous count out of the next
  // figure.
  for (int queued : {32, 40, 96}) {
    Level level(dir);
    Listener l(&level.step);
    for (int i = 0; i < queued; ++i)
      Paths().RequestGraphPath(&l, PatchAt(kNear), kNear, {20.5f, 0.f, 9.5f}, nullptr);
    // Collecting and dispatching are called directly instead of through Step, so the number read
    // back belongs to exactly one dispatch.
    Paths().CollectGraphResults();
    Paths().DispatchGraphRequests();
    line += sep + std::to_string(queued) + " queued " + std::to_string(Paths().LastDispatched());
    sep = ", ";
  }
  return line;
}

std::string Budget() {
  std::string line = "budget:";
  const char* sep = " ";
  for (uint32_t queued : {128u, 150u, 193u}) {
    // The budget depends on the queued count alone, so this case needs no level. The unlimited
    // value is a marker and is printed as a word.
    const int32_t b = PathSystem::NodeBudget(queued);
    line += sep + std::to_string(queued) + " queued " +
            (b == PathSystem::kUnlimited ? std::string("unlimited") : std::to_string(b));
    sep = ", ";
  }
  return line;
}

// Enough requests to spend a step's budget, so that one is left in progress.
bool LeaveOneInProgress(Level& level, std::vector<std::unique_ptr<Listener>>& ls) {
  for (int i = 0; i < 24; ++i) {
    // A listener for each request, because cancelling goes by listener: with a shared one a cancel
    // would take all 24.
    ls.emplace_back(new Listener(&level.step));
    Paths().RequestHighLevelPath(ls.back().get(), {10.5f + float(i), 0.f, 5.5f}, kFar, Mover());
  }
  for (int i = 0; i < 8 && Paths().GetInProgress() < 0; ++i) level.Step();
  // Only a search at the front of the queue counts, since the callers go on to read entry 0 as the
  // one in progress.
  return Paths().GetInProgress() == 0;
}

std::string CancelInProgress(const char* dir) {
  Level level(dir);
  std::vector<std::unique_ptr<Listener>> ls;
  if (!LeaveOneInProgress(level, ls)) return "cancel in progress: no search in progress";
  // The id behind the front one is noted before the cancel, which moves that request up to entry
  // 0.
  const int32_t next = Paths().HighLevelAt(1).id;
  Listener* owner = nullptr;
  // Listeners stand in request order, so the first without a result belongs to the request at the
  // front.
  for (auto& l : ls)
    if (l->seen.empty()) {
      owner = l.get();
      break;
    }
  Paths().CancelRequests(owner);
  const bool reset = Paths().GetSearch()->GetState() == HLGSearch::kIdle;
  // Taken before the step, because deliveries made during it carry this number.
  const uint32_t at = level.step;
  level.Step();
  // The next request may be found in progress at the front, or it may have started and finished
  // within this step and left the queue. The loop below catches the second case by its delivery.
  bool started = Paths().GetInProgress() == 0 && Paths().HighLevelAt(0).id == next;
  for (auto& l : ls)
    for (const Seen& s : l->seen)
      if (s.id == next && s.step == at) started = true;
  return std::string("cancel in progress: ") + (reset ? "search reset" : "search kept") +
         (started ? ", next started same step" : ", next waited");
}

std::string CancelAfterDone(const char* dir) {
  Level level(dir);
  Listener l(&level.step);
  Paths().RequestHighLevelPath(&l, kNear, kFar, Mover());
  level.Step();
  // Collecting and updating without delivering leaves the request done but still queued, the one
  // moment this case wants to cancel in.
  Paths().CollectGraphResults();
  Paths().UpdateHighLevelSearches();
  if (!Paths().HighLevelAt(0).done) return "cancel after done: not done";
  Paths().CancelRequests(&l);
  Paths().DeliverHighLevelResults();
  // Three more steps give a late delivery the chance to show itself.
  for (int i = 0; i < 3; ++i) level.Step();
  return std::string("cancel after done: ") + (l.seen.empty() ? "not delivered" : "delivered");
}

std::string Direct(const char* dir) {
  Level level(dir);
  Listener l(&level.step);
  HLGCostModifier* m = Mover();
  Paths().RequestHighLevelPath(&l, kNear, kSamePatch, m);
  level.Step();
  const uint32_t made = m->CostRequestsMade();
  Paths().CollectGraphResults();
  // Read before the update and the delivery, as the accepted modifier is no longer this function's
  // and is not touched afterwards. With no cost measured the value is -1, which the test for above
  // zero below keeps from passing as a match.
  const int32_t measured = m->EndCosts().IsEmpty() ? -1 : m->EndCosts()[0];
  Paths().UpdateHighLevelSearches();
  Paths().DeliverHighLevelResults();
  if (l.seen.empty()) return "direct: not delivered";
  return "direct: " + std::to_string(made) + " cost request, " +
         std::to_string(l.seen[0].segments) + " segment, " +
         (l.seen[0].cost == measured && measured > 0 ? "cost measured" : "cost differs");
}

struct Square {
  physics::PathObstructionHandle handle;
  Square(float x0, float z0, float x1, float z1, bool hard) {
    // The corners go round the outline in turn, so the sides do not cross.
    const vec3 p[] = {{x0, 0.f, z0}, {x1, 0.f, z0}, {x1, 0.f, z1}, {x0, 0.f, z1}};
    handle = physics::PathObstructionRegistry::Instance().Create(p, 4, hard);
  }
  ~Square() {
    physics::PathObstructionRegistry::Instance().Remove(handle);
    physics::PathObstructionRegistry::Instance().Flush();
  }
};

std::string HardNearLine(const char* dir) {
  Level level(dir);
  // The wall's nearest side is at z 7, 1.5 away from the straight line at z 5.5: close to it but
  // not across it.
  Square wall(19.f, 7.f, 20.f, 8.f, true);
  level.Step();
  Listener l(&level.step);
  HLGCostModifier* m = Mover();
  Paths().RequestHighLevelPath(&l, kNear, kSamePatch, m);
  level.Step();
  const bool direct = m->IsDirect();
  // A direct attempt makes a single cost request, as in Direct, so more than one means the exits
  // were asked for.
  const bool viaExits = m->CostRequestsMade() > 1;
  level.StepUntil(l, 1);
  return std::string("hard near line: ") + (direct ? "direct attempt" : "no direct attempt") +
         (viaExits && !l.seen.empty() && l.seen[0].success ? ", planned via exits"
                                                           : ", not planned");
}

std::string SoftNearExit(const char* dir) {
  // Pass 0 measures without the square and pass 1 with it. The request is the same in both, so the
  // costs are compared index by index.
  std::vector<int32_t> costs[2];
  std::vector<int16_t> factors;
  for (int pass = 0; pass < 2; ++pass) {
    Level level(dir);
    std::unique_ptr<Square> soft;
    if (pass) soft.reset(new Square(13.f, 4.f, 14.f, 7.f, false));
    level.Step();
    Listener l(&level.step);
    HLGCostModifier* m = Mover();
    Paths().RequestHighLevelPath(&l, kNear, kFar, m);
    level.Step();
    Paths().CollectGraphResults();
    for (uint32_t i = 0; i < m->StartCosts().Count(); ++i) {
      costs[pass].push_back(m->StartCosts()[i]);
      if (pass) factors.push_back(m->StartFactors()[i]);
    }
    Paths().UpdateHighLevelSearches();
    Paths().DeliverHighLevelResults();
  }
  // Takes the first start cost with factor 4 and a base above zero, which also keeps the division
  // from dividing by zero. The ratio is whole: 1000 against 4100 prints x4.
  for (size_t i = 0; i < factors.size() && i < costs[0].size(); ++i)
    if (factors[i] == 4 && costs[0][i] > 0)
      return "soft near exit: start cost x" + std::to_string(costs[1][i] / costs[0][i]);
  return "soft near exit: no exit near it";
}

std::string Clearance() {
  const HLGCostModifier m(1.f, 8.f, false);
  // A base of 1000 makes the division give the multiplier, cut to a whole number: 2500 would print
  // x2.
  const int32_t c = 1000;
  return "clearance: edge x" + std::to_string(m.EdgeCost(c, m.RadiusClearance()) / c) + ", x" +
         std::to_string(m.EdgeCost(c, m.FalloffClearance()) / c);
}

std::string Restart(const char* dir) {
  Level level(dir);
  std::vector<std::unique_ptr<Listener>> ls;
  if (!LeaveOneInProgress(level, ls)) return "restart: no search in progress";
  HLGCostModifier* m = Paths().HighLevelAt(0).modifier;
  const physics::Box2 box{40.f, 40.f, 44.f, 44.f};
  Paths().QueuePathRegions(&box, 1);
  Paths().CollectGraphResults();
  Paths().UpdatePathRegions(&box, 1, level.world.Physics());
  // Read before the searches are updated, since that update may start the request again and hide
  // that it had been put back.
  const bool fromStart = Paths().GetInProgress() == -1 && !m->IsStarted();
  Paths().UpdateHighLevelSearches();
  const bool again = m->IsStarted() && m->IsWaiting();
  return std::string("restart: ") + (again ? "cost requests again" : "no cost requests") +
         (fromStart ? ", search from start" : ", search kept");
}

}  // namespace

int PathCasesVerb(int argc, char** argv) {
  if (argc != 3) return tool::BadUsage("pathcases takes a level folder");
  const char* dir = argv[2];
  if (!tool::CheckFolder(dir)) return 1;
  {
    // Loads the level once to report a bad folder before any case runs. The block ends the probe
    // before the first case opens its own level.
    Level probe(dir);
    if (!probe.loaded) return 1;
  }
  // A braced list is evaluated from left to right, so the cases run one after another in this
  // order, and nothing is printed until the last has finished.
  const std::string lines[] = {HighLevelQueue(dir),  GraphQueue(dir), OffTheGraph(dir),
                               Dispatch(dir),        Budget(),        CancelInProgress(dir),
                               CancelAfterDone(dir), Direct(dir),     HardNearLine(dir),
                               SoftNearExit(dir),    Clearance(),     Restart(dir)};
  for (const std::string& line : lines) printf("%s\n", line.c_str());
  return 0;
}
