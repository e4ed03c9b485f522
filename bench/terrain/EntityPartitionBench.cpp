// The entity partition among 3,000 physics entities (spheres of radius 0.5 on a
// 1,536-unit square) against a Boost.Geometry R-tree (quadratic<16>) holding the
// same circles as boxes. Query: 1,000 sphere queries of radius 20, each side
// taking its candidates and keeping those whose circle meets the query's (ours
// also filters by collision word and sorts by join order). Update: 10% of the
// entities move a step, then ours runs its per-tick update and the peer removes
// and re-inserts each moved box; both sides move the same transforms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/ShapeSerialization.h"
#include "terrain/EntityPartition.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

constexpr float kSide = 1536.f;
constexpr float kRadius = 0.5f;
constexpr float kQueryRadius = 20.f;
constexpr int kQueries = 1000;

using Point = bg::model::point<float, 2, bg::cs::cartesian>;
using Box = bg::model::box<Point>;
using Value = std::pair<Box, int>;
using RTree = bgi::rtree<Value, bgi::quadratic<16>>;

// The world is built once, on the first call, and then shared by the benchmarks in this process.
// Each Crowd therefore has to take its own entities out again.
SimWorld* World() {
  static SimWorld* world = [] {
    InitWorldGlobals();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    return SimulationManager::Instance().GetWorld(0);
  }();
  return world;
}

// A linear congruential step that relies on unsigned wraparound. The shift drops the low 8 bits,
// the least random ones in such a generator, and leaves a value below 2^24.
uint32_t Next(uint32_t& seed) { return (seed = seed * 1664525u + 1013904223u) >> 8; }
float Coordinate(uint32_t& seed) {
  // Maps the draw to the square centred on the origin, from -768 up to 768. A remainder of 250000
  // gives 0.25 * 1536 - 768 = -384.
  return float(Next(seed) % 1000000) / 1000000.f * kSide - kSide / 2;
}

// The seed is fixed, so two crowds of the same size get identical starting positions and queries,
// which lets both sides of a comparison work on the same data.
struct Crowd {
  std::vector<Entity*> entities;
  std::vector<CoPhysics*> bodies;
  std::vector<vec3> queries;
  PhysicsRigidBody record;
  btSphereShape shape{kRadius};

  explicit Crowd(int n) {
    // The record points at the member shape and each body is given the record's address. Both
    // members outlive the entities, which the destructor body flushes first.
    record.m_pBtShape = &shape;
    record.m_params.fMass = 0.f;
    uint32_t seed = 99;
    for (int i = 0; i < n; ++i) {
      auto* body = new (kMem_Entity) CoPhysicsRigidBody();
      body->UseRecord(&record);
      body->SetFixed(true);
      // Braced initialisers are evaluated left to right, so x is always drawn before z and the
      // layout is reproducible.
      body->SetLocalPosition(vec3{Coordinate(seed), 0.f, Coordinate(seed)});
      Entity* e = Entity::Create(Name("Crowd"), World());
      e->AddComponent(body);
      entities.push_back(e);
      bodies.push_back(body);
    }
    for (int i = 0; i < kQueries; ++i)
      queries.push_back(vec3{Coordinate(seed), 0.f, Coordinate(seed)});
  }
  ~Crowd() {
    for (Entity* e : entities) e->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }
  // The moved tenth this round: each steps 0.5 along x, back and forth.
  void Move(int round) {
    const float step = (round % 2) ? -0.5f : 0.5f;
    // Starts at round % 10 and takes every tenth body: with 3,000 bodies, round 3 picks 3, 13, ...
    // 2993, which is 300 of them. The peer's update loop repeats this stride and must stay in step
    // with it.
    for (size_t i = size_t(round % 10); i < bodies.size(); i += 10) {
      const vec3 p = bodies[i]->GetWorldPosition();
      bodies[i]->SetLocalPosition(vec3{p.x + step, p.y, p.z});
    }
  }
};

// Flattens the sphere onto the x-z plane and ignores y. A centre of (10, 0, 20) gives the box from
// (9.5, 19.5) to (10.5, 20.5).
Box BoxOf(vec3 p) {
  return Box(Point(p.x - kRadius, p.z - kRadius), Point(p.x + kRadius, p.z + kRadius));
}

void BM_EntityPartitionQuery_Ours(benchmark::State& state) {
  Crowd crowd(int(state.range(0)));
  terrain::EntityPartition partition(0.f, 0.f, kSide);
  for (Entity* e : crowd.entities) partition.Add(e);
  Array<Entity*> out(kMem_Temp1);
  for (auto _ : state) {
    size_t found = 0;
    for (const vec3& q : crowd.queries)
      found += partition.Query(q, kQueryRadius, out, kQUERY_All, false);
    benchmark::DoNotOptimize(found);
  }
  // Entities leave the partition while both still exist; the crowd's destructor destroys them
  // afterwards.
  for (Entity* e : crowd.entities) partition.Remove(e);
}
BENCHMARK(BM_EntityPartitionQuery_Ours)->Arg(3000)->Unit(benchmark::kMicrosecond);

void BM_EntityPartitionQuery_Peer(benchmark::State& state) {
  Crowd crowd(int(state.range(0)));
  RTree tree;
  std::vector<vec3> positions;
  for (size_t i = 0; i < crowd.bodies.size(); ++i) {
    positions.push_back(crowd.bodies[i]->GetWorldPosition());
    // The integer is the index into positions, from which the query loop gets the exact centre
    // back.
    tree.insert(Value(BoxOf(positions.back()), int(i)));
  }
  std::vector<Value> candidates;
  std::vector<int> out;
  for (auto _ : state) {
    size_t found = 0;
    for (const vec3& q : crowd.queries) {
      // The inserter appends, so the previous query's results must go first. Clearing a vector
      // keeps its capacity, so later queries can reuse the memory.
      candidates.clear();
      out.clear();
      const Box query(Point(q.x - kQueryRadius, q.z - kQueryRadius),
                      Point(q.x + kQueryRadius, q.z + kQueryRadius));
      tree.query(bgi::intersects(query), std::back_inserter(candidates));
      for (const Value& v : candidates) {
        const vec3& p = positions[size_t(v.second)];
        const float dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
        // The reach is 20 + 0.866 = 20.866, compared squared to avoid a root. A candidate offset
        // by 16 in both x and z overlaps the query box, but at distance 22.6 it is dropped.
        const float reach = kQueryRadius + kRadius * 1.7320508f;
        if (dx * dx + dy * dy + dz * dz <= reach * reach) out.push_back(v.second);
      }
      found += out.size();
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_EntityPartitionQuery_Peer)->Arg(3000)->Unit(benchmark::kMicrosecond);

void BM_EntityPartitionUpdate_Ours(benchmark::State& state) {
  Crowd crowd(int(state.range(0)));
  terrain::EntityPartition partition(0.f, 0.f, kSide);
  for (Entity* e : crowd.entities) partition.Add(e);
  // Lives outside the timed loop so that successive iterations move successive tenths; ten
  // iterations touch every body once.
  int round = 0;
  for (auto _ : state) {
    crowd.Move(round++);
    partition.Update(nullptr);
  }
  for (Entity* e : crowd.entities) partition.Remove(e);
}
BENCHMARK(BM_EntityPartitionUpdate_Ours)->Arg(3000)->Unit(benchmark::kMicrosecond);

void BM_EntityPartitionUpdate_Peer(benchmark::State& state) {
  Crowd crowd(int(state.range(0)));
  RTree tree;
  // Remembers each box exactly as it was last inserted, because the tree finds a value to remove
  // by equality.
  std::vector<Box> boxes;
  for (size_t i = 0; i < crowd.bodies.size(); ++i) {
    boxes.push_back(BoxOf(crowd.bodies[i]->GetWorldPosition()));
    tree.insert(Value(boxes.back(), int(i)));
  }
  int round = 0;
  for (auto _ : state) {
    // The move and the reinsertion must use the same round, or the tree would refresh bodies other
    // than the ones that moved.
    const int r = round++;
    crowd.Move(r);
    for (size_t i = size_t(r % 10); i < crowd.bodies.size(); i += 10) {
      // The old box has to be removed before the entry is overwritten; with the new box the tree
      // would find no match and keep a stale value.
      tree.remove(Value(boxes[i], int(i)));
      boxes[i] = BoxOf(crowd.bodies[i]->GetWorldPosition());
      tree.insert(Value(boxes[i], int(i)));
    }
  }
}
BENCHMARK(BM_EntityPartitionUpdate_Peer)->Arg(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
