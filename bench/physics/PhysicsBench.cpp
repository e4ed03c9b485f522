// The physics world beside plain Bullet: the same bodies stepped by
// PhysicsWorld::Step and by a btDiscreteDynamicsWorld made with Bullet's stock
// broadphase, dispatcher and solver; and closest rays through RayCast beside
// rayTest with Bullet's ClosestRayResultCallback. Both sides use the same
// allocator hooks, gravity, step and deactivation setting. And rays on a
// stitched terrain tile beside a stock Bullet heightfield of the same samples,
// both with Bullet's ray accelerator built and both through rayTest.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "physics/BulletHeaders.h"
#include "BulletPeerWorld.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "physics/StitchedHeightfield.h"

namespace {

// Measures three things beside stock Bullet: stepping a mixed set of bodies, closest rays into a
// grid of boxes, and rays on a terrain tile. Layouts, ray starts and terrain samples come from
// plain functions of an index, so both sides of each pair get equal input without sharing state.
// The step rows go on from wherever the last iteration left the bodies, while the ray rows leave
// their worlds unchanged. In the tile rows both shapes run in the same small collision world, so
// the shape is what differs.
constexpr float kStep = 1.f / 30.f;
constexpr float kExtent = 4000.f;

// Body i of n: 80 % static boxes on a grid, the rest dynamic boxes and spheres
// dropped above them.
struct Layout {
  bool dynamic;
  bool sphere;
  btVector3 at;
};

// For n = 1000 the first 800 are fixed boxes. Body 800 is the first dynamic one, a box at (-149.7,
// 2, -149.8), and 801 is a sphere; they alternate from there. Each further 1,000 dynamic bodies
// start 2 m higher. The offsets of 0.3 and 0.2 make them land off centre.
Layout BodyAt(int i, int n) {
  const int statics = n * 4 / 5;
  const int columns = 100;
  if (i < statics)
    return {false, false,
            btVector3(float(i % columns) * 3.f - 150.f, 0.f, float(i / columns) * 3.f - 150.f)};
  const int k = i - statics;
  return {true, (k % 2) == 1,
          btVector3(float(k % columns) * 3.f - 150.f + 0.3f, 2.f + float(k / 1000) * 2.f,
                    float((k / columns) % 100) * 3.f - 150.f + 0.2f)};
}

// Returns a new shape on every call. The peer world deletes a shape with its body, so two bodies
// must not share one.
btCollisionShape* ShapeOf(const Layout& l) {
  if (l.sphere) return new btSphereShape(0.5f);
  return new btBoxShape(btVector3(0.5f, 0.5f, 0.5f));
}

void BM_PhysicsStep_Ours(benchmark::State& state) {
  const int n = int(state.range(0));
  const vec3 e{kExtent, kExtent, kExtent};
  physics::PhysicsWorld world(vec3{0.f, 0.f, 0.f} - e, e, false);
  for (int i = 0; i < n; ++i) {
    const Layout l = BodyAt(i, n);
    physics::PhysicsBody* body =
        world.CreateBody(ShapeOf(l), l.dynamic ? 1.f : 0.f,
                         Transform{vec3{l.at.x(), l.at.y(), l.at.z()}, quat{0.f, 0.f, 0.f, 1.f}},
                         l.dynamic ? uint32_t(kLAYER_Debris) : uint32_t(kLAYER_Fixed), -1);
    // Keeps bodies from falling asleep; otherwise later iterations would step fewer of them and
    // look faster.
    body->GetBody()->setActivationState(DISABLE_DEACTIVATION);
  }
  for (auto _ : state) world.Step(kStep);
}
BENCHMARK(BM_PhysicsStep_Ours)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Owns its shapes, unlike a world whose bodies share them.
struct PeerWorld : BulletPeerWorld {
  PeerWorld() : BulletPeerWorld(true) {}
  void Add(const Layout& l, float mass) {
    btCollisionShape* shape = ShapeOf(l);
    btVector3 inertia(0, 0, 0);
    // Fixed bodies have mass 0 and keep zero inertia.
    if (mass > 0.f) shape->calculateLocalInertia(mass, inertia);
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
    info.m_startWorldTransform = btTransform(btQuaternion::getIdentity(), l.at);
    auto* body = new btRigidBody(info);
    world.addRigidBody(body);
    body->setActivationState(DISABLE_DEACTIVATION);
  }
};

void BM_PhysicsStep_Peer(benchmark::State& state) {
  const int n = int(state.range(0));
  PeerWorld peer;
  for (int i = 0; i < n; ++i) {
    const Layout l = BodyAt(i, n);
    peer.Add(l, l.dynamic ? 1.f : 0.f);
  }
  // One substep of exactly kStep per call, to match the other side.
  for (auto _ : state) peer.world.stepSimulation(kStep, 1, kStep);
}
BENCHMARK(BM_PhysicsStep_Peer)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Rays from above down through the static grid, cycling over 1,000 columns.
btVector3 RayStart(int i) {
  // 0.1 off a box's centre is well inside its half extent of 0.5, so a ray meets the top face at y
  // = 0.5. From 20 down to -20 that is a fraction of 19.5 / 40 = 0.4875.
  return btVector3(float(i % 100) * 3.f - 150.f + 0.1f, 20.f, float((i / 100) % 10) * 3.f - 150.f);
}

void BM_PhysicsRayClosest_Ours(benchmark::State& state) {
  const int n = int(state.range(0));
  const vec3 e{kExtent, kExtent, kExtent};
  physics::PhysicsWorld world(vec3{0.f, 0.f, 0.f} - e, e, false);
  for (int i = 0; i < n; ++i) {
    // Asking for 5/4 of n makes all n bodies fixed ones: for 10,000 the layout is that of 12,500,
    // whose first 10,000 are static.
    const btVector3 at = BodyAt(i, n * 5 / 4).at;
    world.CreateBody(new btBoxShape(btVector3(0.5f, 0.5f, 0.5f)), 0.f,
                     Transform{vec3{at.x(), at.y(), at.z()}, quat{0.f, 0.f, 0.f, 1.f}},
                     kLAYER_Fixed, -1);
  }
  // A step before the rays, as the peer takes too.
  world.Step(kStep);
  int i = 0;
  for (auto _ : state) {
    const btVector3 s = RayStart(i++);
    physics::PhysicsHit hit;
    benchmark::DoNotOptimize(
        world.RayCast(kQUERY_All, vec3{s.x(), s.y(), s.z()}, vec3{s.x(), -20.f, s.z()}, &hit, 1));
  }
}
BENCHMARK(BM_PhysicsRayClosest_Ours)->Arg(10000);

void BM_PhysicsRayClosest_Peer(benchmark::State& state) {
  const int n = int(state.range(0));
  PeerWorld peer;
  // The same grid as above, with mass 0 for every box.
  for (int i = 0; i < n; ++i) peer.Add(Layout{false, false, BodyAt(i, n * 5 / 4).at}, 0.f);
  peer.world.stepSimulation(kStep, 1, kStep);
  int i = 0;
  for (auto _ : state) {
    const btVector3 s = RayStart(i++);
    const btVector3 to(s.x(), -20.f, s.z());
    btCollisionWorld::ClosestRayResultCallback hit(s, to);
    peer.world.rayTest(s, to, hit);
    benchmark::DoNotOptimize(hit.m_closestHitFraction);
  }
}
BENCHMARK(BM_PhysicsRayClosest_Peer)->Arg(10000);

// 257 points bound 256 cells. The last row and column repeat the first, so only 256 samples a side
// are stored.
constexpr int kTilePoints = 257, kTileSamples = kTilePoints - 1;

// The tile's own samples: rolling ground with a ridge.
const std::vector<int16_t>& TileSamples() {
  // The largest value is below 4000 + 120, which fits 16 bits and, at 1/1000 a unit, lies well
  // within the height limits of -10 and 10.
  static const std::vector<int16_t> samples = [] {
    std::vector<int16_t> out(size_t(kTileSamples) * size_t(kTileSamples));
    for (int y = 0; y < kTileSamples; ++y)
      for (int x = 0; x < kTileSamples; ++x)
        out[size_t(y * kTileSamples + x)] =
            int16_t(4000.0 * std::sin(0.05 * x) * std::cos(0.03 * y) + 20.0 * ((x + y) % 7));
    return out;
  }();
  return samples;
}

// Half the rays vertical, half long diagonals across the tile.
void TileRay(int i, btVector3* from, btVector3* to) {
  // The multipliers spread the rays over the tile without a random source. u stays within 125 and
  // v within 120, inside the tile's half width of 128. Ray 0 falls at (-124.7, -119.3).
  const float u = float((i * 37) % 251) - 125.f, v = float((i * 53) % 241) - 120.f;
  if (i % 2 == 0) {
    *from = btVector3(u + 0.3f, 50.f, v + 0.7f);
    *to = btVector3(u + 0.3f, -50.f, v + 0.7f);
  } else {
    *from = btVector3(-127.f, 30.f, v);
    *to = btVector3(127.f, -30.f, -v);
  }
}

// Holds one object in a collision world without dynamics. The object is declared last and so
// destroyed first, which is why callers take it out of the world before this goes.
struct TileWorld {
  explicit TileWorld(btCollisionShape* shape)
      : dispatcher(&configuration), world(&dispatcher, &broadphase, &configuration) {
    object.setCollisionShape(shape);
    world.addCollisionObject(&object);
    // Brings the object's bounds up to date in the broadphase, which picks what a ray is tested
    // against.
    world.updateAabbs();
  }
  void Rays(benchmark::State& state) {
    for (auto _ : state)
      for (int i = 0; i < 10000; ++i) {
        btVector3 from, to;
        TileRay(i, &from, &to);
        btCollisionWorld::ClosestRayResultCallback hit(from, to);
        world.rayTest(from, to, hit);
        benchmark::DoNotOptimize(hit.m_closestHitFraction);
      }
  }
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher;
  btDbvtBroadphase broadphase;
  btCollisionWorld world;
  btCollisionObject object;
};

void BM_StitchedHeightfieldRay_Ours(benchmark::State& state) {
  btStitchedHeightfieldShape* tile = btStitchedHeightfieldShape::Create(
      kTilePoints, kTilePoints, TileSamples().data(), 65535.f / 1000.f, -10.f, 10.f);
  // Built before timing on both sides, so the rows compare ray tests and not the building.
  tile->buildAccelerator();
  TileWorld world(tile);
  world.Rays(state);
  // The object must leave the world while its shape still exists; the shape is deleted next.
  world.world.removeCollisionObject(&world.object);
  delete tile;
}
BENCHMARK(BM_StitchedHeightfieldRay_Ours)->Unit(benchmark::kMillisecond);

void BM_StitchedHeightfieldRay_Peer(benchmark::State& state) {
  // The same heights, the repeated edge column and row included.
  std::vector<int16_t> points(size_t(kTilePoints) * size_t(kTilePoints));
  // Bullet's heightfield keeps a pointer to the heights and does not copy them, so points has to
  // outlive the shape. The modulo below wraps index 256 to 0, which repeats the first column and
  // row.
  const std::vector<int16_t>& samples = TileSamples();
  for (int y = 0; y < kTilePoints; ++y)
    for (int x = 0; x < kTilePoints; ++x)
      points[size_t(y * kTilePoints + x)] =
          samples[size_t((y % kTileSamples) * kTileSamples + x % kTileSamples)];
  // Up axis 1 is y, the same axis the rays fall along.
  btHeightfieldTerrainShape stock(kTilePoints, kTilePoints, points.data(), 1.f / 1000.f, -10.f,
                                  10.f, 1, false);
  stock.buildAccelerator();
  TileWorld world(&stock);
  world.Rays(state);
  world.world.removeCollisionObject(&world.object);
}
BENCHMARK(BM_StitchedHeightfieldRay_Peer)->Unit(benchmark::kMillisecond);

}  // namespace
