#pragma once
// syncdemo's navigating agents: walkers that path between seeded points of the
// NavTest level in every peer's world 0, each world with a path system of its
// own over the one tile table the process loads.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/math/Random.h"
#include "core/math/Vec.h"

class Entity;
class NavWorld;
class PathSystem;
class SimWorld;

// The level every peer's agents walk; loaded once for the process.
class AgentLevel {
 public:
  AgentLevel();
  ~AgentLevel();
  // Loads DATA/Worlds/NavTest into the tile table and registers the walkers'
  // test classes; false (with a line on standard error) when it cannot.
  bool Open(const char* dataDir);
  void Close();

 private:
  std::unique_ptr<NavWorld> m_level;
};

struct PeerAgents {
  static constexpr uint32_t kSeed = 4242;
  std::unique_ptr<PathSystem> paths;
  std::vector<Entity*> walkers;
  std::vector<vec3> targets;
  std::vector<uint8_t> ordered;
  Random points;
  uint32_t orders = 0, arrivals = 0;

  PeerAgents();
  ~PeerAgents();
  // `count` walkers (with obstacle avoidance when asked) on seeded points of the
  // level; the world takes a path system of its own on `pathWorkers` workers.
  void Populate(SimWorld& world, int count, bool avoidance, int pathWorkers);
  // After each step: the walkers kept to the ground, and each whose order ended
  // sent to its next seeded point.
  void Tend();
  // "agents: orders O arrived A hash H" over the walkers' places.
  void Print(int peer) const;

 private:
  vec3 NextPoint();
};
