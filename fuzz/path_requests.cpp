// A fuzzed program run on NavTest's tiles with the path system on the calling
// thread: high-level and graph requests, cancels, region boxes, steps, a tile
// unlinked and linked again and the disabled flag. Every delivery must be of a
// request that was made and not cancelled, once, in queue order; at the end
// every such request has been delivered.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "NavBake.h"
#include "core/Log.h"
#include "nav/HighLevelGraph.h"
#include "nav/NavGraphSearch.h"
#include "nav/NavTile.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "nav/Patch.h"
#include "physics/PathObstruction.h"

namespace {

// Highest id delivered so far for each kind of request. All four listeners share these, so order
// is checked across them and not just within one.
int32_t g_lastHighLevel = 0;
int32_t g_lastGraph = 0;

class Checked : public PathResultListener {
 public:
  void OnHighLevelPathResult(const PathResult& r) override {
    Take(r.id, &g_lastHighLevel);
    delete r.highLevelPath;
  }
  void OnGraphPathResult(const PathResult& r) override {
    Take(r.id, &g_lastGraph);
    delete r.graphPath;
  }
  // Emptying pending along with the cancel makes a late delivery of a cancelled id trap in Take.
  void Cancel() {
    PathSystem::Get().CancelRequests(this);
    pending.clear();
  }
  std::set<int32_t> pending;

 private:
  void Take(int32_t id, int32_t* last) {
    // erase returns 0 for an id that was cancelled, already delivered or never made. Ids must also
    // rise from above 0: after 7, a delivery of 6 traps even if it is still pending.
    if (pending.erase(id) != 1 || id <= *last) __builtin_trap();
    *last = id;
  }
};

NavWorld* World() {
  // Loaded once and kept for the process, so a tile left unlinked by one input would still be
  // unlinked for the next.
  static NavWorld* world = [] {
    Log::Get().SetThreshold(kLogCh_SAI, -1);
    Log::Get().SetThreshold(kLogCh_Rsrc, -1);
    Log::Get().SetThreshold(kLogCh_Phys, -1);
    auto* w = new NavWorld;
    std::string error;
    if (!w->Load(NAVTEST_DIR, &error)) __builtin_trap();
    return w;
  }();
  return world;
}

struct Reader {
  const uint8_t* data;
  size_t size, at = 0;
  bool More() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  float Coordinate() { return float(Byte()) * 0.75f + 0.5f; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NavWorld* world = World();
  PathSystem& paths = PathSystem::Get();
  PathSystem::SetWorkerCount(0);
  paths.SetDisabled(false);
  paths.Init();
  g_lastHighLevel = g_lastGraph = 0;
  Checked listeners[4];
  NavTile* unlinked = nullptr;
  NavTileTable& table = NavTileTable::Get();
  Reader in{data, size};
  for (int ops = 0; in.More() && ops < 400; ++ops) {
    const uint8_t op = in.Byte();
    // The top two bits pick the listener and the low three the operation: 0x45 gives listener 1
    // and operation 5.
    Checked& l = listeners[op >> 6];
    switch (op & 7) {
      case 0:
      case 1: {
        const vec3 a{in.Coordinate(), 0.f, in.Coordinate()};
        const vec3 b{in.Coordinate(), 0.f, in.Coordinate()};
        auto* m = new HLGCostModifier(float(in.Byte() & 3), 8.f, in.Byte() & 1);
        const int32_t id = paths.RequestHighLevelPath(&l, a, b, m);
        // A negative id means the request was refused and the modifier still belongs to this code;
        // once accepted, it is no longer deleted here.
        if (id < 0) delete m;
        else l.pending.insert(id);
        break;
      }
      case 2: {
        const vec3 a{in.Coordinate(), 0.f, in.Coordinate()};
        // Each axis moves by -20 to 19: a byte of 45 gives 5 - 20 = -15.
        const vec3 b{a.x + float(in.Byte() % 40) - 20.f, 0.f, a.z + float(in.Byte() % 40) - 20.f};
        const Patch* p = table.FindPatch(a);
        const int32_t id =
            paths.RequestGraphPath(&l, p ? p->GetId() : uint32_t(in.Byte()), a, b, nullptr);
        if (id >= 0) l.pending.insert(id);
        break;
      }
      case 3:
        l.Cancel();
        break;
      case 4: {
        const float x = in.Coordinate(), z = in.Coordinate();
        const physics::Box2 box{x, z, x + float(in.Byte() % 16), z + float(in.Byte() % 16)};
        paths.QueuePathRegions(&box, 1);
        break;
      }
      case 5: {
        // This operation toggles, so at most one tile is out at a time. The link change stays
        // between the suspend and resume calls, and a returning tile enters its neighbours before
        // it links.
        table.SuspendHighLevelGraph();
        if (unlinked) {
          table.EnterNeighbours(unlinked);
          unlinked->Link();
          unlinked = nullptr;
        } else {
          unlinked = world->Tiles()[in.Byte() % world->Tiles().size()];
          unlinked->Unlink();
        }
        table.ResumeHighLevelGraph();
        break;
      }
      case 6:
        paths.SetDisabled(!paths.IsDisabled());
        break;
      default:
        paths.EndOfStep(world->Physics());
        break;
    }
  }
  paths.SetDisabled(false);
  if (unlinked) {
    table.SuspendHighLevelGraph();
    table.EnterNeighbours(unlinked);
    unlinked->Link();
    table.ResumeHighLevelGraph();
  }
  // Stops as soon as no listener is waiting; a request still pending after 3000 steps traps below.
  for (int s = 0; s < 3000; ++s) {
    bool open = false;
    for (const Checked& l : listeners) open = open || !l.pending.empty();
    if (!open) break;
    paths.EndOfStep(world->Physics());
  }
  for (const Checked& l : listeners)
    if (!l.pending.empty()) __builtin_trap();
  // Comes before the listeners go out of scope, since the requests carried pointers to them.
  paths.Shutdown();
  return 0;
}
