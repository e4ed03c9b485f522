// A linear cast shape's short sweep (the ghost's own pairs) beside Bullet's
// convexSweepTest with its ClosestConvexResultCallback over the same paths: a
// sphere of radius 0.2 swept 2 m, 1,000 casts an iteration among 10,000 static
// boxes. Both worlds hold the same boxes and were stepped once.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "BulletPeerWorld.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "physics/RegionListener.h"

namespace {

// Times short sphere sweeps through a grid of fixed boxes, with the engine's reusable cast shape
// and with Bullet's general sweep. Each side builds its world and steps it once, then runs the
// same list of paths in every iteration. Nothing moves between iterations, so the hit counter, an
// average per iteration, should agree between the rows and shows that both did the same work.
constexpr int kBoxes = 10000, kCasts = 1000;
constexpr float kCastExtent = 4000.f, kCastRadius = 0.2f, kCastLength = 2.f;

// A 100 by 100 grid at 3 m spacing, from -150 to 147. Box 250 is column 50 of row 2, at x = 0 and
// z = -144.
btVector3 BoxCentre(int i) {
  return btVector3(float(i % 100) * 3.f - 150.f, 0.f, float(i / 100) * 3.f - 150.f);
}

struct Path {
  btVector3 from, to;
};

// The same paths for both sides: starts among the boxes, level, in any direction.
const std::vector<Path>& Paths() {
  // Built once and kept, so both benchmarks sweep the very same paths.
  static const std::vector<Path> paths = [] {
    std::vector<Path> out;
    uint32_t seed = 12345u;
    auto next = [&seed] {
      // Unsigned arithmetic wraps by definition, which gives the same sequence on every platform.
      // The top 24 bits fit a float exactly, so the result lies in 0..1 and never reaches 1.
      seed = seed * 1664525u + 1013904223u;
      return float(seed >> 8) / float(1u << 24);
    };
    for (int i = 0; i < kCasts; ++i) {
      // Starts stay inside the grid, and within 0.6 of the boxes' mid height.
      const btVector3 from(next() * 290.f - 148.f, next() * 1.2f - 0.6f, next() * 290.f - 148.f);
      const float angle = next() * 6.2831853f;
      out.push_back({from, from + btVector3(std::cos(angle), 0.f, std::sin(angle)) * kCastLength});
    }
    return out;
  }();
  return paths;
}

vec3 ToVec(const btVector3& v) { return vec3{v.x(), v.y(), v.z()}; }

void BM_LinearCastShort_Ours(benchmark::State& state) {
  const vec3 e{kCastExtent, kCastExtent, kCastExtent};
  physics::PhysicsWorld world(vec3{0.f, 0.f, 0.f} - e, e, false);
  for (int i = 0; i < kBoxes; ++i)
    world.CreateBody(new btBoxShape(btVector3(0.5f, 0.5f, 0.5f)), 0.f,
                     Transform{ToVec(BoxCentre(i)), quat{0.f, 0.f, 0.f, 1.f}}, kLAYER_Fixed, -1);
  physics::LinearCastShape::ShapeDesc sphere;
  sphere.radius = kCastRadius;
  physics::LinearCastShape cast(&world, kQUERY_StaticCamera, 0, 0,
                                Transform{vec3{0.f, 0.f, 0.f}, quat{0.f, 0.f, 0.f, 1.f}},
                                physics::LinearCastShape::CreateSphereGhost(sphere));
  world.Step(1.f / 30.f);
  const std::vector<Path>& paths = Paths();
  int hits = 0;
  for (auto _ : state) {
    for (const Path& p : paths) {
      physics::PhysicsHit hit;
      // Room for one hit, so a cast adds at most 1, as the peer's does.
      hits += cast.Cast(ToVec(p.from), ToVec(p.to), &hit, 1);
    }
  }
  // A sweep that left the short path would measure something else, so the row is marked as failed.
  // The flag tells about the last cast.
  if (!cast.LastCastWasShort()) state.SkipWithError("the sweeps took the world's path");
  state.counters["hits"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_LinearCastShort_Ours)->Unit(benchmark::kMicrosecond);

void BM_LinearCastShort_Peer(benchmark::State& state) {
  // Each body gets a box shape of its own, so the world may delete shapes with bodies.
  BulletPeerWorld peer(true);
  for (int i = 0; i < kBoxes; ++i) {
    btRigidBody::btRigidBodyConstructionInfo info(0.f, nullptr,
                                                  new btBoxShape(btVector3(0.5f, 0.5f, 0.5f)));
    info.m_startWorldTransform = btTransform(btQuaternion::getIdentity(), BoxCentre(i));
    peer.world.addRigidBody(new btRigidBody(info));
  }
  peer.world.stepSimulation(1.f / 30.f, 1, 1.f / 30.f);
  // Used for the sweeps alone and never added to the world, so it stays a local.
  btSphereShape sphere(kCastRadius);
  const std::vector<Path>& paths = Paths();
  int hits = 0;
  for (auto _ : state) {
    for (const Path& p : paths) {
      btCollisionWorld::ClosestConvexResultCallback result(p.from, p.to);
      peer.world.convexSweepTest(&sphere, btTransform(btQuaternion::getIdentity(), p.from),
                                 btTransform(btQuaternion::getIdentity(), p.to), result, 0.f);
      hits += result.hasHit() ? 1 : 0;
    }
  }
  state.counters["hits"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_LinearCastShort_Peer)->Unit(benchmark::kMicrosecond);

}  // namespace
