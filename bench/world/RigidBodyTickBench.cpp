// One simulation tick of crates resting on a floor, each a rigid-body
// component: the queued changes pushed for every crate, the physics step, and
// every crate read back; beside a plain btDiscreteDynamicsWorld of the same
// bodies (same shapes, masses, friction, continuous-collision settings,
// gravity and step), stepped by stepSimulation with every motion state's
// transform copied into an array. Deactivation is off on both sides, so every
// crate is simulated every tick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "physics/BulletHeaders.h"
#include "../physics/BulletPeerWorld.h"
#include "physics/PhysicsWorld.h"
#include "physics/ShapeSerialization.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"

namespace {

constexpr float kStep = 1.f / 30.f;
constexpr float kCrateHalf = 0.5f;
constexpr float kCrateMass = 20.f;
constexpr float kFriction = 0.5f;
constexpr float kFloorHalf = 100.f;
// Ticks run before timing, so the crates have settled onto the floor.
constexpr int kSettleTicks = 30;

// Crate i of a square grid, resting on the floor whose top is y 0.
btVector3 CrateAt(int i, int n) {
  int columns = 1;
  while (columns * columns < n) ++columns;
  const float spacing = 1.5f;
  const float origin = -0.5f * spacing * float(columns - 1);
  return btVector3(origin + spacing * float(i % columns), kCrateHalf,
                   origin + spacing * float(i / columns));
}

// The continuous-collision settings a component gives a dynamic body.
void SetContinuousCollision(btRigidBody* body) {
  btVector3 lo, hi;
  body->getCollisionShape()->getAabb(btTransform::getIdentity(), lo, hi);
  const btVector3 extent = hi - lo;
  const float m = float(std::min(extent.x(), std::min(extent.y(), extent.z())));
  body->setCcdSweptSphereRadius(m * 0.125f);
  body->setCcdMotionThreshold(m * 0.5f);
}

struct Record {
  explicit Record(btVector3 half, float mass) : shape(half) {
    record.m_pBtShape = &shape;
    record.m_params.fMass = mass;
    record.m_params.fFriction = kFriction;
    btVector3 inertia(0, 0, 0);
    if (mass > 0.f) shape.calculateLocalInertia(mass, inertia);
    record.m_params.vInertiaTensor = vec3{inertia.x(), inertia.y(), inertia.z()};
  }
  btBoxShape shape;
  PhysicsRigidBody record;
};

SimWorld* World() {
  static SimWorld* world = [] {
    InitWorldGlobals();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    return SimulationManager::Instance().GetWorld(0);
  }();
  return world;
}

CoPhysicsRigidBody* Place(SimWorld* world, const PhysicsRigidBody* record, bool fixed,
                          btVector3 at) {
  Entity* e = Entity::Create(Name(fixed ? "Floor" : "Crate"), world);
  auto* body = new (kMem_Entity) CoPhysicsRigidBody();
  body->UseRecord(record);
  body->SetFixed(fixed);
  if (fixed) body->SetCollisionLayer(kLAYER_Fixed);
  else body->SetCollisionLayer(kLAYER_Debris);
  body->SetLocalPosition(vec3{at.x(), at.y(), at.z()});
  e->AddComponent(body);
  return body;
}

void BM_RigidBodyTick_Ours(benchmark::State& state) {
  const int n = int(state.range(0));
  SimWorld* world = World();
  physics::PhysicsWorld* physicsWorld = world->GetPhysicsWorld();
  Record floor(btVector3(kFloorHalf, 0.5f, kFloorHalf), 0.f);
  Record crate(btVector3(kCrateHalf, kCrateHalf, kCrateHalf), kCrateMass);
  CoPhysicsRigidBody* ground = Place(world, &floor.record, true, btVector3(0.f, -0.5f, 0.f));
  std::vector<CoPhysicsRigidBody*> crates;
  crates.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    CoPhysicsRigidBody* body = Place(world, &crate.record, false, CrateAt(i, n));
    body->GetRigidBodyObject()->setActivationState(DISABLE_DEACTIVATION);
    crates.push_back(body);
  }
  auto tick = [&] {
    for (CoPhysicsRigidBody* body : crates) body->ApplyPendingChanges();
    physicsWorld->Step(kStep);
    for (CoPhysicsRigidBody* body : crates) body->Tick(kStep);
  };
  for (int i = 0; i < kSettleTicks; ++i) tick();
  for (auto _ : state) tick();
  benchmark::DoNotOptimize(crates.back()->GetWorldPosition());
  // Only its own bodies: other benchmarks of this binary keep entities in world 0.
  ground->GetOwner()->Destroy();
  for (CoPhysicsRigidBody* body : crates) body->GetOwner()->Destroy();
  world->FlushDeletedEntities();
}
BENCHMARK(BM_RigidBodyTick_Ours)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

struct PeerWorld : BulletPeerWorld {
  PeerWorld() : BulletPeerWorld(false) {}
  btRigidBody* Add(btCollisionShape* shape, float mass, btVector3 at) {
    btVector3 inertia(0, 0, 0);
    if (mass > 0.f) shape->calculateLocalInertia(mass, inertia);
    auto* motion = new btDefaultMotionState(btTransform(btQuaternion::getIdentity(), at));
    btRigidBody::btRigidBodyConstructionInfo info(mass, motion, shape, inertia);
    info.m_friction = kFriction;
    auto* body = new btRigidBody(info);
    if (mass > 0.f) SetContinuousCollision(body);
    world.addRigidBody(body);
    return body;
  }
};

void BM_RigidBodyTick_Peer(benchmark::State& state) {
  const int n = int(state.range(0));
  btBoxShape floorShape(btVector3(kFloorHalf, 0.5f, kFloorHalf));
  btBoxShape crateShape(btVector3(kCrateHalf, kCrateHalf, kCrateHalf));
  auto peer = std::make_unique<PeerWorld>();
  peer->Add(&floorShape, 0.f, btVector3(0.f, -0.5f, 0.f));
  std::vector<btRigidBody*> crates;
  crates.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    btRigidBody* body = peer->Add(&crateShape, kCrateMass, CrateAt(i, n));
    body->setActivationState(DISABLE_DEACTIVATION);
    crates.push_back(body);
  }
  std::vector<btTransform> placements(static_cast<size_t>(n));
  auto tick = [&] {
    peer->world.stepSimulation(kStep, 1, kStep);
    for (size_t i = 0; i < crates.size(); ++i)
      crates[i]->getMotionState()->getWorldTransform(placements[i]);
  };
  for (int i = 0; i < kSettleTicks; ++i) tick();
  for (auto _ : state) tick();
  benchmark::DoNotOptimize(placements.back());
}
BENCHMARK(BM_RigidBodyTick_Peer)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
