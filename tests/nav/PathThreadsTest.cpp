// The "Path" pool's workers: their names and priority, and deliveries that do
// not depend on them while requests, cancels, region updates and tile changes
// come from the main thread during their runs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PathRequestTestSupport.h"
#include "nav/NavTile.h"

namespace path_threads_test {

// A fresh modifier for each request, so no two requests in these tests share one.
HLGCostModifier* Mover() { return new HLGCostModifier(0.f, 8.f, false); }

// Cancels another listener's requests from inside its own deliveries.
class CancellingListener : public RecordingListener {
 public:
  CancellingListener(const uint32_t* step, PathResultListener* victim)
      : RecordingListener(step), m_victim(victim) {}
  void OnHighLevelPathResult(const PathResult& r) override {
    RecordingListener::OnHighLevelPathResult(r);
    // The base class records first, so the delivery in hand is part of the count: the cancel falls
    // on high-level results that bring the list to 3, 6, 9 entries and so on. It runs inside a
    // delivery, which is the moment when a queue being walked is easiest to upset.
    if (deliveries.size() % 3 == 0) PathSystem::Get().CancelRequests(m_victim);
  }

 private:
  PathResultListener* m_victim;
};

// Copies taken at the end of a run, so two runs can be compared after their path systems and
// listeners are gone.
struct PathRun {
  std::vector<Delivery> main, victim;
};

// Requests over 60 steps with cancels, region updates and a tile unlinked and
// linked again; the lists of deliveries each listener saw.
PathRun Exercise(int workers) {
  NavTestPaths paths(workers);
  EXPECT_TRUE(paths.loaded);
  PathSystem& ps = PathSystem::Get();
  // Declared before the listener that holds a pointer to it, so it is destroyed after that one.
  RecordingListener victim(&paths.step);
  CancellingListener l(&paths.step, &victim);
  // The same seed in each run gives the same requests, boxes and points, which leaves the worker
  // count as the one difference between runs.
  uint32_t seed = 7;
  auto next = [&] {
    // Unsigned wrap-around is intended. The low eight bits are dropped before the remainder, so
    // the first draw from seed 7 is 77.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % 1000u;
  };
  for (int s = 0; s < 60; ++s) {
    for (int k = 0; k < 3; ++k) {
      // Coordinates run from 2.5 to 187.5; the first draw, 77, gives x = 79.5. Braces fix the
      // order of the draws, x before z. Constructor parentheses would leave it to the compiler.
      const vec3 a{2.5f + float(next() % 186), 0.f, 2.5f + float(next() % 186)};
      const vec3 b{2.5f + float(next() % 186), 0.f, 2.5f + float(next() % 186)};
      // The third request of a step is the victim's and the other two belong to the listener that
      // cancels it.
      ps.RequestHighLevelPath(k == 2 ? static_cast<PathResultListener*>(&victim) : &l, a, b,
                              Mover());
      // A start point on no patch gets no graph request. Otherwise the search stays short, with
      // its goal 3 units along x and 2 along z.
      if (Patch* p = NavTileTable::Get().FindPatch(a))
        ps.RequestGraphPath(&l, p->GetId(), a, vec3{a.x + 3.f, 0.f, a.z + 2.f}, nullptr);
    }
    // True at steps 5, 16, 27, 38 and 49.
    if (s % 11 == 5) {
      // Holds just the drawn corner; the region queued is the 6 by 6 square that starts there.
      const physics::Box2 box{float(next() % 180), float(next() % 180), 0.f, 0.f};
      const physics::Box2 grown{box.minX, box.minZ, box.minX + 6.f, box.minZ + 6.f};
      ps.QueuePathRegions(&grown, 1);
    }
    // True at steps 8, 25, 42 and 59. The high-level graph is suspended around both changes to the
    // tile, and the Step between them makes path work run while the tile is absent.
    if (s % 17 == 8) {
      NavTile* t = paths.world.Tiles()[4];
      NavTileTable& table = NavTileTable::Get();
      table.SuspendHighLevelGraph();
      t->Unlink();
      table.ResumeHighLevelGraph();
      paths.Step();
      table.SuspendHighLevelGraph();
      table.EnterNeighbours(t);
      t->Link();
      table.ResumeHighLevelGraph();
    }
    paths.Step();
  }
  // No new requests here: these steps let what is still queued come out before the lists are
  // copied.
  for (int s = 0; s < 40; ++s) paths.Step();
  return PathRun{l.deliveries, victim.deliveries};
}

void ExpectSame(const std::vector<Delivery>& a, const std::vector<Delivery>& b) {
  // A difference in length ends this helper at once, which keeps the index below inside both
  // lists. The calling test goes on.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].id, b[i].id) << i;
    EXPECT_EQ(a[i].step, b[i].step) << i;
    EXPECT_EQ(a[i].success, b[i].success) << i;
    EXPECT_EQ(a[i].cost, b[i].cost) << i;
    EXPECT_EQ(a[i].segments, b[i].segments) << i;
  }
}

TEST(PathThreads, DeliveriesDoNotDependOnTheWorkers) {
  const PathRun alone = Exercise(0);
  // Guards against two empty or nearly empty lists passing as equal.
  EXPECT_GT(alone.main.size(), 100u);
  for (int workers : {2, 8}) {
    const PathRun pooled = Exercise(workers);
    ExpectSame(alone.main, pooled.main);
    ExpectSame(alone.victim, pooled.victim);
  }
  for (size_t i = 1; i < alone.main.size(); ++i) {
    // Ids are compared between neighbours of the same kind; where a graph result meets a
    // high-level one, the order is left open.
    if (alone.main[i].highLevel != alone.main[i - 1].highLevel) continue;
    EXPECT_LT(alone.main[i - 1].id, alone.main[i].id) << "queue order";
  }
}

TEST(PathThreads, TwoWorkersNamedPathRunAtNice19) {
  NavTestPaths paths(2);
  std::vector<int> nices;
  DIR* dir = opendir("/proc/self/task");
  ASSERT_NE(dir, nullptr);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    // On Linux each entry under task is a thread id, and its comm file holds that thread's name.
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name != "Path") continue;
    errno = 0;
    // Linux keeps the nice value per thread, so a thread id is accepted where a process id is
    // expected.
    nices.push_back(getpriority(PRIO_PROCESS, id_t(atoi(e->d_name))));
  }
  closedir(dir);
  // Checked before the loop, which would pass on an empty list.
  ASSERT_EQ(nices.size(), 2u);
  for (int n : nices) EXPECT_EQ(n, 19);
}

// Peers of one game in a process: path systems of their own over the one tile
// table, stepped in turn, each on its own workers.
TEST(PathThreads, PathSystemsOfTheirOwnKeepTheirQueuesApart) {
  NavTestPaths shared(0);
  ASSERT_TRUE(shared.loaded);
  const int workers[3] = {0, 2, 8};
  std::unique_ptr<PathSystem> systems[3];
  uint32_t steps[3] = {0, 0, 0};
  std::vector<std::unique_ptr<RecordingListener>> listeners;
  for (int i = 0; i < 3; ++i) {
    systems[i] = std::make_unique<PathSystem>();
    // The worker count is set before Init.
    systems[i]->SetOwnWorkerCount(workers[i]);
    systems[i]->Init();
    listeners.push_back(std::make_unique<RecordingListener>(&steps[i]));
  }
  // A listener of each system that goes while no system is current.
  RecordingListener* doomed[3];
  for (int i = 0; i < 3; ++i) doomed[i] = new RecordingListener(&steps[i]);
  const uint32_t processQueued = PathSystem::Get().HighLevelCount();
  // Equal seeds, one per system, so the three see identical requests although their steps are
  // interleaved.
  uint32_t seeds[3] = {7, 7, 7};
  for (int s = 0; s < 50; ++s) {
    for (int i = 0; i < 3; ++i) {
      // The previous system is kept and put back at the end of the turn, so code outside the turn
      // works on the process's own.
      PathSystem* was = PathSystem::MakeCurrent(systems[i].get());
      EXPECT_EQ(&PathSystem::Get(), systems[i].get());
      uint32_t& seed = seeds[i];
      auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % 1000u;
      };
      for (int k = 0; k < 2; ++k) {
        const vec3 a{2.5f + float(next() % 186), 0.f, 2.5f + float(next() % 186)};
        const vec3 b{2.5f + float(next() % 186), 0.f, 2.5f + float(next() % 186)};
        PathSystem::Get().RequestHighLevelPath(listeners[size_t(i)].get(), a, b, Mover());
        if (Patch* p = NavTileTable::Get().FindPatch(a))
          PathSystem::Get().RequestGraphPath(listeners[size_t(i)].get(), p->GetId(), a,
                                             vec3{a.x + 3.f, 0.f, a.z + 2.f}, nullptr);
        // Queued in step 10 alone; the listeners are deleted at the end of that same step, after
        // the process's system is current again, with requests possibly still waiting.
        if (s == 10) PathSystem::Get().RequestHighLevelPath(doomed[i], a, b, Mover());
      }
      PathSystem::Get().EndOfStep(shared.world.Physics());
      // Counted after EndOfStep, so a delivery made inside it reads the number of the step being
      // finished.
      ++steps[i];
      PathSystem::MakeCurrent(was);
    }
    if (s == 10)
      for (RecordingListener*& l : doomed) {
        delete l;
        l = nullptr;
      }
  }
  EXPECT_EQ(PathSystem::Get().HighLevelCount(), processQueued) << "the process's queue untouched";
  EXPECT_GT(listeners[0]->deliveries.size(), 100u);
  size_t found = 0;
  for (const Delivery& d : listeners[0]->deliveries) found += d.highLevel && d.success;
  EXPECT_GT(found, 30u) << "high-level paths found";
  ExpectSame(listeners[0]->deliveries, listeners[1]->deliveries);
  ExpectSame(listeners[0]->deliveries, listeners[2]->deliveries);
  // Shut down while the listeners still exist; they are declared later than the systems and would
  // otherwise be destroyed first.
  for (auto& system : systems) system->Shutdown();
}

}  // namespace path_threads_test
