// The chase camera's collision: CollideCamera (default settings) for 1,000
// placements among 10,000 static boxes, a third of them with the camera inside
// a box behind a face, against Bullet's own convexSweepTest of the same 0.25
// sphere with ClosestConvexResultCallback over the same paths.
#include <benchmark/benchmark.h>

#include <vector>

#include "BulletPeerWorld.h"
#include "CameraBenchWorlds.h"
#include "camera/CameraSettings.h"
#include "camera/CoCamera.h"
#include "camera/CoGameCameraController.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

constexpr int kGrid = 100;  // 100 × 100 boxes 10 m apart
constexpr float kSpacing = 10.0f;
constexpr int kPaths = 1000;
const btVector3 kHalf(1.0f, 1.0f, 1.0f);

btVector3 BoxAt(int i) {
  return btVector3(kSpacing * float(i % kGrid), 0.0f, kSpacing * float(i / kGrid));
}

struct Path {
  vec3 framed, camera;
};

// Every third camera sits inside a box, 4 m from the framed point; the others
// look along open lanes halfway between the rows.
std::vector<Path> Paths() {
  std::vector<Path> paths;
  for (int k = 0; k < kPaths; ++k) {
    const btVector3 box = BoxAt((k * 37) % (kGrid * kGrid));
    const float x = box.x(), z = box.z();
    if (k % 3 == 0) paths.push_back({{x - 4.0f, 0.5f, z}, {x, 0.5f, z}});
    else paths.push_back({{x - 4.0f, 0.5f, z + 5.0f}, {x, 0.5f, z + 5.0f}});
  }
  return paths;
}

void CameraCollide_Ours(benchmark::State& state) {
  EnsureCameraBenchWorlds();
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  physics::PhysicsWorld* physics = world->GetPhysicsWorld();
  Entity* boxes = Entity::Create(Name("Boxes"), world);
  std::vector<physics::PhysicsBody*> bodies;
  for (int i = 0; i < kGrid * kGrid; ++i) {
    const btVector3 at = BoxAt(i);
    bodies.push_back(physics->CreateBody(new btBoxShape(kHalf), 0.0f,
                                         Transform{{at.x(), at.y(), at.z()}, quat::kIdentity},
                                         uint32_t(kLAYER_Fixed), boxes->GetHandleIndex()));
  }
  Entity* e = Entity::Create(Name("GameCamera"), world);
  e->AddComponent(new (kMem_Entity) CoCamera());
  auto* controller = new (kMem_Entity) CoGameCameraController();
  e->AddComponent(controller);
  const CameraSettings settings;
  controller->PushSettings(&settings, kCP_Exploration, nullptr, true);
  // A world that has stepped, as a played one has, on both sides.
  for (int i = 0; i < 4; ++i) physics->Step(1.0f / 30.0f);
  const std::vector<Path> paths = Paths();
  int hits = 0;
  for (auto _ : state) {
    for (const Path& p : paths) {
      bool hit = false;
      benchmark::DoNotOptimize(controller->CollideCamera(p.framed, p.camera, &hit));
      hits += hit;
    }
  }
  state.counters["hit"] = double(hits) / double(state.iterations() * kPaths);
  e->Destroy();
  for (physics::PhysicsBody* b : bodies) physics->DestroyBody(b);
  boxes->Destroy();
  world->Step();
  state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(CameraCollide_Ours);

void CameraCollide_Peer(benchmark::State& state) {
  BulletPeerWorld peer(false);
  btBoxShape shape(kHalf);
  std::vector<btCollisionObject*> objects;
  for (int i = 0; i < kGrid * kGrid; ++i) {
    auto* o = new btCollisionObject();
    o->setCollisionShape(&shape);
    btTransform t;
    t.setIdentity();
    t.setOrigin(BoxAt(i));
    o->setWorldTransform(t);
    peer.world.addCollisionObject(o);
  }
  for (int i = 0; i < 4; ++i) peer.world.stepSimulation(1.0f / 30.0f, 0);
  btSphereShape probe(0.25f);
  const std::vector<Path> paths = Paths();
  // The same camera forward and near plane as ours: the sweep ends a near
  // plane in front of the camera.
  const float near = CoCamera().GetNearPlane();
  int hits = 0;
  for (auto _ : state) {
    for (const Path& p : paths) {
      const btVector3 from(p.framed.x, p.framed.y, p.framed.z);
      const btVector3 to(p.camera.x, p.camera.y, p.camera.z - near);
      btTransform a, b;
      a.setIdentity(), b.setIdentity();
      a.setOrigin(from), b.setOrigin(to);
      btCollisionWorld::ClosestConvexResultCallback result(from, to);
      peer.world.convexSweepTest(&probe, a, b, result);
      hits += result.hasHit();
      benchmark::DoNotOptimize(result.m_closestHitFraction);
    }
  }
  state.counters["hit"] = double(hits) / double(state.iterations() * kPaths);
  state.SetItemsProcessed(state.iterations() * kPaths);
}
BENCHMARK(CameraCollide_Peer);

}  // namespace
