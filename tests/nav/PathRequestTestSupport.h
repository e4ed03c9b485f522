#pragma once
// NavTest's baked tiles loaded into the tile table with the path system
// initialised on them, and a listener that records what it is handed.
#include <memory>
#include <string>
#include <vector>

#include "NavBake.h"
#include "nav/HighLevelGraph.h"
#include "nav/NavGraphSearch.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "support/BuiltPath.h"

struct Delivery {
  int32_t id;
  uint32_t step;
  bool highLevel;
  uint8_t success;
  int32_t cost;
  uint32_t tag;
  uint32_t segments;  // high-level: its segments; graph: its points
};

class RecordingListener : public PathResultListener {
 public:
  explicit RecordingListener(const uint32_t* step) : m_step(step) {}
  void OnHighLevelPathResult(const PathResult& r) override {
    deliveries.push_back({r.id, *m_step, true, r.success, r.cost, r.tag,
                          r.highLevelPath ? r.highLevelPath->segments.Count() : 0u});
    if (keepPaths && r.highLevelPath) paths.emplace_back(r.highLevelPath);
    else delete r.highLevelPath;
  }
  void OnGraphPathResult(const PathResult& r) override {
    deliveries.push_back({r.id, *m_step, false, r.success, r.cost, r.tag,
                          r.graphPath ? r.graphPath->points.Count() : 0u});
    delete r.graphPath;
  }
  std::vector<Delivery> deliveries;
  std::vector<std::unique_ptr<HighLevelPath>> paths;
  bool keepPaths = false;

 private:
  const uint32_t* m_step;
};

// The path system over NavTest, its workers as given.
struct NavTestPaths {
  NavWorld world;
  uint32_t step = 0;
  explicit NavTestPaths(int workers = 0) {
    PathSystem::SetWorkerCount(workers);
    std::string error;
    loaded = world.Load(BuiltPath(NAV_DATA_DIR) + "/Worlds/NavTest", &error);
    PathSystem::Get().Init();
  }
  ~NavTestPaths() {
    PathSystem::Get().Shutdown();
    NavTileTable::Get().Clear();
    PathSystem::SetWorkerCount(2);
  }
  void Step() {
    PathSystem::Get().EndOfStep(world.Physics());
    ++step;
  }
  // Steps until the listener has `count` deliveries, at most `limit` steps.
  bool StepUntil(const RecordingListener& l, size_t count, uint32_t limit = 64) {
    for (uint32_t i = 0; i < limit && l.deliveries.size() < count; ++i) Step();
    return l.deliveries.size() >= count;
  }
  bool loaded = false;
};
