// navdemo's path verbs over a baked level folder (its tiles loaded into the
// tile table, the path system initialised on them, world 0's end of step run
// by hand): plan (seeded requests and their deliveries), pathcases (one line a
// case of the queues, budgets, cancels and the high-level search).
#include "PathVerbs.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NavBake.h"
#include "ToolCli.h"
#include "core/Log.h"
#include "nav/HighLevelGraph.h"
#include "nav/NavGraphSearch.h"
#include "nav/NavTile.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "nav/Patch.h"
#include "physics/PathObstruction.h"

namespace {

// Accepts a whole decimal number within the limits, both included. Empty text and trailing
// characters, as in "12x", are refused, and out is then left as it was.
bool ParseCount(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  const long n = strtol(text, &end, 10);
  if (!*text || *end || n < low || n > high) return false;
  *out = n;
  return true;
}

// The level's tiles and the path system over them, for one run.
struct PathLevel {
  NavWorld world;
  uint32_t step = 0;
  bool Load(const char* dir, int workers) {
    if (!tool::CheckFolder(dir)) return false;
    // The worker count has to be in place before Init, and the tiles before the path system runs
    // on them.
    PathSystem::SetWorkerCount(workers);
    std::string error;
    if (!world.Load(dir, &error)) {
      tool::Fail("%s", error.c_str());
      return false;
    }
    PathSystem::Get().Init();
    return true;
  }
  ~PathLevel() {
    // Shut down before the tiles are cleared, so no worker is still searching them.
    PathSystem::Get().Shutdown();
    NavTileTable::Get().Clear();
  }
  void Step() {
    PathSystem::Get().EndOfStep(world.Physics());
    ++step;
  }
  // The level's extent in x and z from its tiles.
  void Extent(float* x0, float* z0, float* x1, float* z1) const {
    // A cell is one unit wide, so columns times tile width is the extent in x: from -64, four
    // columns of 32 end at 64.
    const NavBakeSource& s = world.Source();
    *x0 = s.originX;
    *z0 = s.originZ;
    *x1 = s.originX + float(s.Columns() * s.tileWidth);
    *z1 = s.originZ + float(s.Rows() * s.tileHeight);
  }
};

// The run's own generator: the same numbers on every machine.
struct Lcg {
  uint64_t state;
  explicit Lcg(uint64_t seed) : state(seed * 6364136223846793005ull + 1442695040888963407ull) {}
  uint32_t Next() {
    // The unsigned product wraps at 64 bits by definition, which is what makes the sequence the
    // same everywhere.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Keeps the upper 31 bits, as the low bits of such a generator repeat after short periods.
    return uint32_t(state >> 33);
  }
  // For n of 0 the answer is 0 without a division and without drawing a number.
  uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
};

uint64_t Fnv(uint64_t h, const char* text) {
  // The byte is taken unsigned so that characters above 127 hash alike whether char is signed or
  // not. Passing the result back in as h continues the hash over the next text.
  for (; *text; ++text) h = (h ^ uint8_t(*text)) * 1099511628211ull;
  return h;
}

// A cell centre that is pathable for a mover of radius 0.
vec3 PassablePoint(const PathLevel& level, Lcg& random) {
  float x0, z0, x1, z1;
  level.Extent(&x0, &z0, &x1, &z1);
  const uint32_t w = uint32_t(x1 - x0), h = uint32_t(z1 - z0);
  // The cap keeps a level without a clear cell from looping forever. Each miss uses up two
  // numbers, so the tiles themselves influence all later draws.
  for (int tries = 0; tries < 10000; ++tries) {
    // Braces fix the order of the draws, x before z; as function arguments they could be drawn in
    // either order and the requests would differ between compilers.
    const vec3 p{x0 + float(random.Below(w)) + 0.5f, 0.f, z0 + float(random.Below(h)) + 0.5f};
    if (PathSystem::Get().IsClearAt(p, 0.f)) return p;
  }
  return vec3{x0 + 0.5f, 0.f, z0 + 0.5f};
}

class PlanListener : public PathResultListener {
 public:
  struct Got {
    int32_t id;
    uint32_t step;
    uint8_t success;
    int32_t cost;
    uint32_t segments;
  };
  explicit PlanListener(const uint32_t* step) : m_step(step) {}
  void OnHighLevelPathResult(const PathResult& r) override {
    // The segment count is taken before the path is freed, as the listener owns it.
    got.push_back({r.id, *m_step, r.success, r.cost,
                   r.highLevelPath ? r.highLevelPath->segments.Count() : 0u});
    delete r.highLevelPath;
  }
  std::vector<Got> got;

 private:
  const uint32_t* m_step;
};

}  // namespace

bool MakePlanRequests(const char* levelDir, uint32_t count, uint32_t seed,
                      std::vector<PlanRequest>* out) {
  // Loaded only to test cells for clearance, and gone on return, so the caller can then load the
  // level with its own worker count.
  PathLevel level;
  if (!level.Load(levelDir, 0)) return false;
  Lcg random(seed);
  uint32_t step = 0;
  while (out->size() < count) {
    // Zero to five requests a step.
    const uint32_t now = random.Below(6);
    // The second test stops at exactly count: for 7 requests with draws of 5 and 4, step 0 gets
    // five and step 1 gets two.
    for (uint32_t k = 0; k < now && out->size() < count; ++k) {
      PlanRequest r;
      r.step = step;
      r.start = PassablePoint(level, random);
      r.end = PassablePoint(level, random);
      out->push_back(r);
    }
    // Advances after a draw of zero too, which leaves gaps. The steps in the list never fall, and
    // PlanVerb relies on that when it walks the list from the front.
    ++step;
  }
  return true;
}

int PlanVerb(int argc, char** argv) {
  const char* levelDir = nullptr;
  long requests = 100, seed = 1, workers = 2, noise = 0;
  const char* listOut = nullptr;
  for (int i = 2; i < argc; ++i) {
    // An option given last without its value fails this test and ends up in the usage branch
    // through its leading dash.
    const bool more = i + 1 < argc;
    if (strcmp(argv[i], "--requests") == 0 && more) {
      if (!ParseCount(argv[++i], 1, 100000, &requests))
        return tool::BadUsage("--requests takes a count");
    } else if (strcmp(argv[i], "--seed") == 0 && more) {
      if (!ParseCount(argv[++i], 0, 0x7FFFFFFF, &seed))
        return tool::BadUsage("--seed takes a number");
    } else if (strcmp(argv[i], "--workers") == 0 && more) {
      if (!ParseCount(argv[++i], 0, 64, &workers)) return tool::BadUsage("--workers takes 0 to 64");
    } else if (strcmp(argv[i], "--noise") == 0 && more) {
      if (!ParseCount(argv[++i], 0, 100000, &noise)) return tool::BadUsage("--noise takes a count");
    } else if (strcmp(argv[i], "--list") == 0 && more) {
      listOut = argv[++i];
    } else if (argv[i][0] == '-' || levelDir) {
      return tool::BadUsage();
    } else {
      levelDir = argv[i];
    }
  }
  if (!levelDir) return tool::BadUsage("plan takes a level folder");
  std::vector<PlanRequest> list;
  if (!MakePlanRequests(levelDir, uint32_t(requests), uint32_t(seed), &list)) return 1;
  if (listOut) return WritePlanRequests(listOut, list) ? 0 : 1;

  // Blocks of the heap held through the run: addresses differ, the text must not.
  std::vector<std::unique_ptr<char[]>> held;
  // Sizes run from 16 to 527 bytes: block 0 takes 16, block 1 takes 53, and block 14 wraps round
  // to 22.
  for (long i = 0; i < noise; ++i) held.emplace_back(new char[size_t(16 + (i * 37) % 512)]);

  PathLevel level;
  if (!level.Load(levelDir, int(workers))) return 1;
  PathSystem& paths = PathSystem::Get();
  PlanListener listener(&level.step);
  // The step each accepted request was really made in, by id. It can be later than the planned
  // step when the queue was full.
  std::map<int32_t, uint32_t> made;
  size_t next = 0;
  uint32_t idle = 0;
  // Runs until everything is made and delivered, or until 1000 steps in a row bring no delivery,
  // so a lost request cannot hang the run.
  while ((next < list.size() || listener.got.size() < made.size()) && idle < 1000) {
    // Compares with "at or before" because a refused request stays at the head of the list and is
    // already overdue on the next step.
    while (next < list.size() && list[next].step <= level.step) {
      auto* mover = new HLGCostModifier(0.f, 8.f, false);
      const int32_t id =
          paths.RequestHighLevelPath(&listener, list[next].start, list[next].end, mover);
      if (id < 0) {
        delete mover;  // full: tried again next step
        break;
      }
      made[id] = level.step;
      ++next;
    }
    const size_t before = listener.got.size();
    level.Step();
    idle = listener.got.size() == before ? idle + 1 : 0;
  }
  uint64_t hash = 1469598103934665603ull;
  uint32_t failed = 0;
  int32_t lastId = 0;
  int status = 0;
  std::map<int32_t, int> seen;
  for (const PlanListener::Got& g : listener.got) {
    char line[160];
    // Looked up with count first, since indexing an unknown id would add it to made and upset the
    // comparison of sizes below.
    const uint32_t at = made.count(g.id) ? made[g.id] : 0;
    snprintf(line, sizeof line, "request %d made %u delivered %u success %u cost %d segments %u",
             g.id, at, g.step, unsigned(g.success), g.cost, g.segments);
    printf("%s\n", line);
    // Covers the text exactly as printed, newline included, so any change in content or order
    // changes the checksum.
    hash = Fnv(Fnv(hash, line), "\n");
    if (!g.success) ++failed;
    // Ids must rise, none may come twice, and a delivery must be at least one step after the
    // making: made in step 5, a result in step 5 is early and one in step 6 is fine.
    if (g.id <= lastId || g.step < at + 1 || ++seen[g.id] > 1) {
      fprintf(stderr, "navdemo: request %d delivered out of order or early\n", g.id);
      status = 1;
    }
    lastId = g.id;
  }
  // Catches requests that never came back when the idle limit ended the loop. Unsuccessful
  // searches count as delivered and leave the status alone.
  if (listener.got.size() != made.size()) {
    fprintf(stderr, "navdemo: %zu of %zu requests delivered\n", listener.got.size(), made.size());
    status = 1;
  }
  printf("delivered %zu failed %u\n", listener.got.size(), failed);
  printf("checksum %016" PRIx64 "\n", hash);
  return status;
}

bool WritePlanRequests(const char* path, const std::vector<PlanRequest>& list) {
  // Written under a temporary name and renamed at the end, so a list already at path stays whole
  // if the writing fails.
  FILE* f = fopen((std::string(path) + ".part").c_str(), "wb");
  if (!f) return tool::Fail("cannot write %s", path), false;
  fprintf(f, "# step start-x start-z end-x end-z: navdemo plan --list, one request a line\n");
  // Only x and z are written, as the points are all made at y 0.
  for (const PlanRequest& r : list)
    fprintf(f, "%u %.1f %.1f %.1f %.1f\n", r.step, double(r.start.x), double(r.start.z),
            double(r.end.x), double(r.end.z));
  const bool ok = fflush(f) == 0 && fclose(f) == 0;
  if (!ok || rename((std::string(path) + ".part").c_str(), path) != 0)
    return tool::Fail("cannot write %s", path), false;
  return true;
}
