// Walkers on a course of a step, a ramp and a crate, one lane each, walking
// 3 m/s along the lane and turning back every 90 ticks. Ours: every walker's
// character component fed its root motion, the physics step, then
// UpdateCharacter (controller, ground, pushes) for each. The peer: Bullet's
// btKinematicCharacterController with the same capsule, step height, slope
// and walk direction, registered as an action so stepSimulation runs its
// playerStep once a tick. Both worlds hold the same boxes and crates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include <BulletDynamics/Character/btKinematicCharacterController.h>

#include "BulletPeerWorld.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "physics/ShapeSerialization.h"
#include "physics/kqKinematicCharacter.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"

namespace {

// Times one tick of many walking characters, in the engine's world and in a plain Bullet world
// built from the same table of boxes. Each side lays a floor, repeats the course once per lane,
// adds a walker at the lane's start and runs a few settling ticks before the clock starts. A tick
// hands every walker its move first and then steps the world; the engine side updates its
// characters after that, while Bullet runs its controllers inside the step. Boxes in both worlds
// share shapes across lanes, so the shapes must outlive the bodies.
constexpr float kStep = 1.f / 30.f;
constexpr float kLaneWidth = 2.f;
constexpr float kSpeed = 3.f;
// 90 ticks of 3 m/s * 1/30 s are 9 m out, then 9 m back.
constexpr int kTurnTicks = 90;
// These ticks count towards the first turn as well.
constexpr int kSettleTicks = 5;
constexpr float kRadius = 0.35f, kHeight = 1.5f;
constexpr float kRampDegrees = 10.f;
constexpr float kCrateHalf = 0.4f, kCrateMass = 20.f;

// One box of the course: half extents, centre in lane coordinates (z is
// added per lane), a turn about z and a mass (0 for fixed).
struct Piece {
  btVector3 half;
  btVector3 at;
  float degrees;
  float mass;
};

// A step lower than the step height, a low ramp whose top edge drops back to
// the floor, and a crate in the way.
const Piece kPieces[] = {
    {btVector3(0.5f, 0.015f, 0.8f), btVector3(2.5f, 0.015f, 0.f), 0.f, 0.f},
    {btVector3(2.f, 0.5f, 0.8f), btVector3(6.f, -0.6f, 0.f), kRampDegrees, 0.f},
    {btVector3(kCrateHalf, kCrateHalf, kCrateHalf), btVector3(10.f, kCrateHalf, 0.f), 0.f,
     kCrateMass},
};

// A quaternion takes half the angle, hence 360 and not 180: 10 degrees gives 0.0873 radians.
btQuaternion TurnOf(float degrees) {
  const float a = degrees * 3.14159265f / 360.f;
  return btQuaternion(0.f, 0.f, std::sin(a), std::cos(a));
}

// The pieces are at most 1.6 m deep, so lanes 2 m apart leave 0.4 m between them.
float LaneZ(int lane) { return float(lane) * kLaneWidth; }

// Reaches 3 m past the outer lane centres. For 64 lanes the half depth is 66 around z = 63, so the
// floor covers -3 to 129 and the lanes 0 to 126.
float FloorHalfDepth(int n) { return 0.5f * kLaneWidth * float(n) + 2.f; }

// The walk along x this tick: forward, then back, then forward again.
float Direction(int tick) { return (tick / kTurnTicks) % 2 == 0 ? 1.f : -1.f; }

// The engine's globals are set up on the first call and the world is then shared by all runs, so a
// run has to clear it at its end.
SimWorld* World() {
  static SimWorld* world = [] {
    InitWorldGlobals();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    return SimulationManager::Instance().GetWorld(0);
  }();
  return world;
}

// Owns the shapes and records that the bodies point to. It has to live until the world is cleared.
struct Records {
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<PhysicsRigidBody>> records;
  const PhysicsRigidBody* Make(btVector3 half, float mass) {
    auto* shape = new btBoxShape(half);
    shapes.emplace_back(shape);
    auto record = std::make_unique<PhysicsRigidBody>();
    record->m_pBtShape = shape;
    record->m_params.fMass = mass;
    record->m_params.fFriction = 0.5f;
    btVector3 inertia(0, 0, 0);
    // A fixed box keeps zero inertia.
    if (mass > 0.f) shape->calculateLocalInertia(mass, inertia);
    record->m_params.vInertiaTensor = vec3{inertia.x(), inertia.y(), inertia.z()};
    records.push_back(std::move(record));
    // The pointer stays good as the vector grows, because only the unique_ptr moves.
    return records.back().get();
  }
};

// Sets record, layer and transform on the body before it joins an entity, so it enters the world
// complete.
void PlaceBox(SimWorld* world, const PhysicsRigidBody* record, btVector3 at, float degrees,
              bool fixed) {
  auto* body = new (kMem_Entity) CoPhysicsRigidBody();
  body->UseRecord(record);
  body->SetFixed(fixed);
  body->SetCollisionLayer(fixed ? kLAYER_Fixed : kLAYER_Dressing);
  const btQuaternion q = TurnOf(degrees);
  body->SetLocalTransform(quat{q.x(), q.y(), q.z(), q.w()}, vec3{at.x(), at.y(), at.z()});
  Entity::Create(Name(fixed ? "Course" : "Crate"), world)->AddComponent(body);
}

void BM_CharacterUpdate_Ours(benchmark::State& state) {
  const int n = int(state.range(0));
  SimWorld* world = World();
  physics::PhysicsWorld* physicsWorld = world->GetPhysicsWorld();
  Records records;
  // Centre -0.5 and half height 0.5 put the floor's top at y = 0. The ramp's upper edge then
  // stands about 0.24 m above it, and its lower end is sunk below.
  PlaceBox(world, records.Make(btVector3(15.f, 0.5f, FloorHalfDepth(n)), 0.f),
           btVector3(5.f, -0.5f, LaneZ(n - 1) * 0.5f), 0.f, true);
  std::vector<const PhysicsRigidBody*> pieces;
  // One record for each piece, used again in every lane.
  for (const Piece& p : kPieces) pieces.push_back(records.Make(p.half, p.mass));
  std::vector<CoPhysicsCharacter*> walkers;
  walkers.reserve(size_t(n));
  for (int lane = 0; lane < n; ++lane) {
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Piece& p = kPieces[i];
      PlaceBox(world, pieces[i], p.at + btVector3(0.f, 0.f, LaneZ(lane)), p.degrees,
               !(p.mass > 0.f));
    }
    auto* c = new (kMem_Entity) CoPhysicsCharacter();
    c->SetCapsuleRadius(kRadius);
    c->SetCapsuleHeight(kHeight);
    c->SetLocalPosition(vec3{0.f, 0.f, LaneZ(lane)});
    c->m_initialState = Name("CoPhysicsCharacter::PhysOnGround");
    Entity::Create(Name("Walker"), world)->AddComponent(c);
    walkers.push_back(c);
  }
  // The world's own tick puts the new bodies into the physics world.
  world->Step();
  int tick = 0;
  auto step = [&] {
    // 3 m/s for 1/30 s is 0.1 m a tick. The counter moves on here, once for all walkers.
    const vec3 move{Direction(tick++) * kSpeed * kStep, 0.f, 0.f};
    for (CoPhysicsCharacter* c : walkers)
      c->ApplyRootMotion(move, quat::kIdentity, kRootMotion_Move);
    physicsWorld->Step(kStep);
    for (CoPhysicsCharacter* c : walkers) c->UpdateCharacter(kStep);
  };
  for (int i = 0; i < kSettleTicks; ++i) step();
  for (auto _ : state) step();
  benchmark::DoNotOptimize(walkers.back()->GetLocalPosition());
  // Has to come before records is destroyed, as the bodies still use its shapes.
  world->Clear();
}
BENCHMARK(BM_CharacterUpdate_Ours)->Arg(1)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

// Adds walkers to the plain world. Passing false keeps the base from deleting the boxes' shapes,
// which many bodies share.
struct PeerWorld : BulletPeerWorld {
  PeerWorld() : BulletPeerWorld(false) {
    // Bullet fills a ghost's own pair list through this callback; without it the controllers would
    // find nothing to collide with.
    broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&ghostPairs);
  }
  ~PeerWorld() {
    // The base destructor deletes every object still in the world, but the ghosts belong to their
    // unique_ptr. Taking them out first avoids a double delete.
    for (auto& w : walkers) {
      world.removeAction(w.controller.get());
      world.removeCollisionObject(w.ghost.get());
    }
  }
  void Add(btCollisionShape* shape, btVector3 at, float degrees, float mass) {
    btVector3 inertia(0, 0, 0);
    if (mass > 0.f) shape->calculateLocalInertia(mass, inertia);
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
    info.m_startWorldTransform = btTransform(TurnOf(degrees), at);
    info.m_friction = 0.5f;
    world.addRigidBody(new btRigidBody(info));
  }
  void AddWalker(btConvexShape* shape, btVector3 foot) {
    Walker w;
    w.ghost = std::make_unique<btPairCachingGhostObject>();
    w.ghost->setCollisionShape(shape);
    // The capsule's origin is its centre, so a foot at y = 0 puts it at 0.75.
    w.ghost->setWorldTransform(
        btTransform(btQuaternion::getIdentity(), foot + btVector3(0.f, 0.5f * kHeight, 0.f)));
    w.ghost->setCollisionFlags(btCollisionObject::CF_CHARACTER_OBJECT);
    w.controller = std::make_unique<btKinematicCharacterController>(
        w.ghost.get(), shape, physics::CharacterBody::kStepHeight, btVector3(0, 1, 0));
    w.controller->setMaxSlope(physics::CharacterBody::kWalkableSlope);
    // The controller falls by a gravity of its own and not by the world's, so it is given the
    // engine's value.
    const vec3 g = World()->GetPhysicsWorld()->GetGravity();
    w.controller->setGravity(btVector3(g.x, g.y, g.z));
    // Walkers meet fixed boxes (static) and crates (default), but not each other.
    world.addCollisionObject(w.ghost.get(), btBroadphaseProxy::CharacterFilter,
                             btBroadphaseProxy::StaticFilter | btBroadphaseProxy::DefaultFilter);
    world.addAction(w.controller.get());
    walkers.push_back(std::move(w));
  }
  struct Walker {
    std::unique_ptr<btPairCachingGhostObject> ghost;
    std::unique_ptr<btKinematicCharacterController> controller;
  };
  btGhostPairCallback ghostPairs;
  std::vector<Walker> walkers;
};

void BM_CharacterUpdate_Peer(benchmark::State& state) {
  const int n = int(state.range(0));
  // The floor, the boxes and the capsule are declared before the peer world, so they are destroyed
  // after it.
  btBoxShape floor(btVector3(15.f, 0.5f, FloorHalfDepth(n)));
  std::vector<std::unique_ptr<btBoxShape>> shapes;
  for (const Piece& p : kPieces) shapes.push_back(std::make_unique<btBoxShape>(p.half));
  // Bullet wants the distance between the cap centres: 1.5 - 0.7 = 0.8.
  btCapsuleShape capsule(kRadius, kHeight - 2.f * kRadius);
  capsule.setMargin(physics::CharacterBody::kCapsuleMargin);
  auto peer = std::make_unique<PeerWorld>();
  peer->Add(&floor, btVector3(5.f, -0.5f, LaneZ(n - 1) * 0.5f), 0.f, 0.f);
  for (int lane = 0; lane < n; ++lane) {
    for (size_t i = 0; i < shapes.size(); ++i) {
      const Piece& p = kPieces[i];
      peer->Add(shapes[i].get(), p.at + btVector3(0.f, 0.f, LaneZ(lane)), p.degrees, p.mass);
    }
    peer->AddWalker(&capsule, btVector3(0.f, 0.f, LaneZ(lane)));
  }
  int tick = 0;
  auto step = [&] {
    const btVector3 move(Direction(tick++) * kSpeed * kStep, 0.f, 0.f);
    for (auto& w : peer->walkers) w.controller->setWalkDirection(move);
    // Time passed equals the fixed step, so each call makes one substep and runs each controller
    // once.
    peer->world.stepSimulation(kStep, 1, kStep);
  };
  for (int i = 0; i < kSettleTicks; ++i) step();
  for (auto _ : state) step();
  benchmark::DoNotOptimize(peer->walkers.back().ghost->getWorldTransform());
}
BENCHMARK(BM_CharacterUpdate_Peer)->Arg(1)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace
