// The melee sweep and the explosion query beside plain Bullet doing the same
// work. MeleeSweep/50: 50 active swords, each swept in four sub-steps (a turn of
// 100 degrees over 1 m) among 500 fixed bodies, gathering only; the peer makes
// the same four sweeps a sword with btCollisionWorld::convexSweepTest, an
// all-hits callback and an std::unordered_set of excluded owners. ExplosionQuery/
// 100: ApplyExplosion with nothing to deal over 100 bodies inside its radius
// (query, hit list, handles); the peer runs btCollisionWorld::contactTest of the
// same sphere and collects the distinct owners.
#include <benchmark/benchmark.h>

#include <cmath>
#include <unordered_set>
#include <vector>

#include "../physics/BulletPeerWorld.h"
#include "combat/CoDamageable.h"
#include "combat/CoWeapon.h"
#include "combat/CombatStartup.h"
#include "combat/Explosion.h"
#include "core/Thread.h"
#include "physics/BulletHeaders.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "physics/ShapeSerialization.h"
#include "resources/Rs_InstanceMgr.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

// Each row times one side of a pair, with the peers working from the same grids, shapes and poses
// as the engine rows. This function brings up the managers on its first call and does nothing
// later, and the engine rows call it before they touch world 0. WeaponScene fills that world with
// bodies and armed holders and empties it again when the row ends, while a peer row fills a
// BulletPeerWorld through AddStaticBoxes. The hits and found counters show whether both sides of a
// pair met a similar number of bodies.
void InitWeaponBench() {
  static const bool done = [] {
    InitMainThread();
    InitCombatGlobals();
    new Rs_InstanceMgr;
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    return true;
  }();
  (void)done;
}

constexpr int kSwords = 50, kBodies = 500;
// Bullet boxes take half extents, so a body is 0.6 x 2 x 0.6 and, centred at y = 1, spans heights
// 0 to 2. The blade is 1.2 long, along z.
const btVector3 kBodyHalf(0.3f, 1.f, 0.3f);
const btVector3 kBladeHalf(0.05f, 0.05f, 0.6f);

// Bodies on a grid 1.5 apart; the swords stand between them.
btVector3 BodyAt(int i) { return btVector3(float(i % 25) * 1.5f, 1.f, float(i / 25) * 1.5f); }
// Ten swords to a row, 3.6 apart in x and 5 in z. Sword 0 lands at (0.75, 1, 0.75), midway between
// four bodies, and sword 13 at (11.55, 1, 5.75). All 50 stay within the 36 x 28.5 spread of the
// body grid.
btVector3 SwordAt(int i) {
  return btVector3(float(i % 10) * 3.6f + 0.75f, 1.f, float(i / 10) * 5.f + 0.75f);
}

// The records point at the shapes held here and the components are given pointers to the records,
// so a scene must stay where it was built and outlive its entities.
struct WeaponScene {
  btBoxShape body{kBodyHalf};
  btBoxShape blade{kBladeHalf};
  btCompoundShape sword{true, 1};
  PhysicsRigidBody bodyRecord;
  PhysicsRigidBody swordRecord;
  std::vector<EntityRef> entities;
  std::vector<CoWeapon*> weapons;

  // The caller picks the layout through bodyAt. A sword count of 0 gives a scene of bodies alone,
  // as the explosion row wants.
  WeaponScene(int bodies, int swords, btVector3 (*bodyAt)(int)) {
    btTransform t;
    t.setIdentity();
    sword.addChildShape(t, &blade);
    bodyRecord.m_pBtShape = &body;
    swordRecord.m_pBtShape = &sword;
    SimWorld* world = SimulationManager::Instance().GetWorld(0);
    for (int i = 0; i < bodies; ++i) {
      Entity* e = Entity::Create(Name("Body"), world, Domain::GetKnown(kKD_Debug));
      auto* rigid = new (kMem_Entity) CoPhysicsRigidBody;
      rigid->UseRecord(&bodyRecord);
      // Fixed, to match the peer's boxes, whose mass of 0 makes them static.
      rigid->SetFixed(true);
      rigid->SetCollisionLayer(kLAYER_Breakable);
      const btVector3 at = bodyAt(i);
      rigid->SetLocalPosition(vec3{at.x(), at.y(), at.z()});
      e->AddComponent(rigid);
      e->AddComponent(new (kMem_Entity) CoDamageable);
      entities.emplace_back(e);
    }
    for (int i = 0; i < swords; ++i) {
      Entity* holder = Entity::Create(Name("Holder"), world, Domain::GetKnown(kKD_Debug));
      auto* t = new (kMem_Entity) CoTransform;
      holder->AddComponent(t);
      const btVector3 at = SwordAt(i);
      // The holder stands at height 0 and SwordAt's y is dropped, because the hand poses add the 1
      // m themselves. Using both would lift the blade to height 2.
      t->SetWorldPosition(vec3{at.x(), 0.f, at.z()});
      Entity* e = Entity::Create(Name("Sword"), world, Domain::GetKnown(kKD_Debug));
      e->AddComponent(new (kMem_Entity) CoTransform);
      auto* w = new (kMem_Entity) CoWeapon;
      w->UseRigidBodyRecord(&swordRecord);
      // MeleeSweep_Ours depends on this value giving four sub-steps for its swing and checks that
      // it does: 100 / 30, rounded up, is 4.
      w->SetSubdivide(30.f);
      e->AddComponent(w);
      w->PickUp(holder);
      entities.emplace_back(holder);
      entities.emplace_back(e);
      weapons.push_back(w);
    }
    // One step once everything is in place and before any timing, as AddStaticBoxes does for the
    // peer.
    world->Step();
  }
  // This body runs before the members are destroyed, so the entities are flushed while the shapes
  // and records they use still exist. An entity that is already gone yields null and is passed
  // over.
  ~WeaponScene() {
    for (EntityRef& e : entities)
      if (Entity* entity = e.Get()) entity->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }
};

// The hand's two poses in the holder's frame: 100 degrees and 1 m apart.
quat HandYaw(float degrees) {
  // The axis goes in x, y, z and the angle, in degrees, in w.
  quat q;
  quat::FromAxisAngle(q, vec4{0.f, 1.f, 0.f, degrees});
  return q;
}
const vec3 kFrom{-0.5f, 1.f, 0.f}, kTo{0.5f, 1.f, 0.f};
constexpr float kFromYaw = -50.f, kToYaw = 50.f;

// The swing is posed once, outside the timing. The loop then repeats the same sweep, since nothing
// in it moves the hands.
void MeleeSweep_Ours(benchmark::State& state) {
  InitWeaponBench();
  WeaponScene scene(kBodies, int(state.range(0)), &BodyAt);
  for (CoWeapon* w : scene.weapons) {
    w->GetAttachTransform()->SetLocalTransform(HandYaw(kFromYaw), kFrom);
    // This has to come between the two poses: the sweep runs from the pose stored here to the one
    // set next.
    w->StorePreviousPose(0.f);
    w->GetAttachTransform()->SetLocalTransform(HandYaw(kToYaw), kTo);
    w->SetActive(true, 0, nullptr);
  }
  // Read after the setup, so the check below counts just the sweeps of the timed loop.
  const uint32_t before = scene.weapons[0]->GetSweepCount();
  size_t hits = 0;
  for (auto _ : state)
    for (CoWeapon* w : scene.weapons) {
      w->RunMeleeSweep();
      hits += w->GetPendingHitCount();
    }
  state.counters["hits"] = double(hits) / double(state.iterations());
  // The peer makes four casts a sword, so the comparison holds only if ours makes four too. After
  // 10 iterations the first sword's count must have grown by exactly 40, or the row is reported as
  // an error.
  if (scene.weapons[0]->GetSweepCount() - before != 4u * uint32_t(state.iterations()))
    state.SkipWithError("the swords did not sweep four sub-steps");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(MeleeSweep_Ours)->Arg(kSwords)->Unit(benchmark::kMicrosecond);

// Static boxes of one shape at the places given, owned by the peer's world.
void AddStaticBoxes(BulletPeerWorld& peer, btBoxShape& shape, int count, btVector3 (*at)(int)) {
  for (int i = 0; i < count; ++i) {
    // Zero mass makes the body static. With no motion state, Bullet takes the start transform from
    // the info.
    btRigidBody::btRigidBodyConstructionInfo info(0.f, nullptr, &shape);
    info.m_startWorldTransform = btTransform(btQuaternion::getIdentity(), at(i));
    auto* rigid = new btRigidBody(info);
    // The body stands in for its owner: a pointer that is non-null and different for each box,
    // which both the exclusion test and the count of distinct owners rely on.
    rigid->setUserPointer(rigid);
    peer.world.addRigidBody(rigid);
  }
  peer.world.stepSimulation(1.f / 30.f, 1, 1.f / 30.f);
}

// Keeps all hits, not just the nearest. It leaves m_closestHitFraction alone and returns 1, so a
// hit does not shorten the sweep for the bodies tested after it.
struct AllHits : btCollisionWorld::ConvexResultCallback {
  explicit AllHits(const std::unordered_set<const void*>& excluded) : m_excluded(excluded) {}
  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool) override {
    if (m_excluded.count(r.m_hitCollisionObject->getUserPointer())) return 1;
    hits.push_back(r.m_hitFraction);
    return 1;
  }
  // Held by reference, so the set must outlive the callback.
  const std::unordered_set<const void*>& m_excluded;
  std::vector<float> hits;
};

void MeleeSweep_Peer(benchmark::State& state) {
  BulletPeerWorld peer(false);
  btBoxShape body(kBodyHalf);
  btBoxShape blade(kBladeHalf);
  AddStaticBoxes(peer, body, kBodies, &BodyAt);
  const int swords = int(state.range(0));
  // Each sword's four sub-steps: position and turn at t = 1/4 ... 1.
  struct SubStep {
    btTransform from, to;
  };
  std::vector<SubStep> steps;
  for (int i = 0; i < swords; ++i) {
    // Taking off SwordAt's height gives the holder's position on the ground. The hand poses then
    // add 1 m, as in WeaponScene.
    const btVector3 origin = SwordAt(i) - btVector3(0.f, 1.f, 0.f);
    btVector3 previous = origin + btVector3(kFrom.x, kFrom.y, kFrom.z);
    for (int s = 1; s <= 4; ++s) {
      const float t = float(s) / 4.f;
      const btVector3 at = origin + btVector3(kFrom.x + (kTo.x - kFrom.x) * t, 1.f, 0.f);
      const btQuaternion turn(btVector3(0, 1, 0),
                              (kFromYaw + (kToYaw - kFromYaw) * t) * 0.017453292f);
      // Both ends carry the turn reached at the end of the sub-step, so each cast is a pure
      // translation. For s = 1 the blade goes from x = -0.5 to -0.25 at -25 degrees, and for s = 4
      // from 0.25 to 0.5 at 50 degrees, relative to the holder.
      steps.push_back({btTransform(turn, previous), btTransform(turn, at)});
      previous = at;
    }
  }
  std::unordered_set<const void*> excluded;
  excluded.reserve(8);
  // No box has a null user pointer, so this drops no hit, but it makes each lookup search a set
  // that is not empty.
  excluded.insert(nullptr);
  size_t hits = 0;
  for (auto _ : state) {
    for (const SubStep& s : steps) {
      AllHits result(excluded);
      // Bullet sweeps convex shapes only, so the blade box is passed here and not a compound.
      peer.world.convexSweepTest(&blade, s.from, s.to, result, 0.f);
      hits += result.hits.size();
    }
  }
  state.counters["hits"] = double(hits) / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(MeleeSweep_Peer)->Arg(kSwords)->Unit(benchmark::kMicrosecond);

// 100 bodies on a 10 x 10 grid 1.2 apart, all inside a radius of 8.
btVector3 CloseBodyAt(int i) {
  // Centres run from -5.4 to 5.4 on both axes at the blast's own height. The corner ones are about
  // 7.64 from the middle, just within the radius.
  return btVector3(float(i % 10) * 1.2f - 5.4f, 1.f, float(i / 10) * 1.2f - 5.4f);
}
constexpr float kRadius = 8.f;

void ExplosionQuery_Ours(benchmark::State& state) {
  InitWeaponBench();
  WeaponScene scene(int(state.range(0)), 0, &CloseBodyAt);
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  Entity* source = Entity::Create(Name("Source"), world, Domain::GetKnown(kKD_Debug));
  ExplosionData blast;
  blast.SetRadius(kRadius);
  // Once with something to deal, to see that every body is inside.
  blast.SetDamageAmount(1.f);
  ApplyExplosion({0.f, 1.f, 0.f}, blast, source, nullptr, nullptr, 1.f, nullptr);
  // Read straight after the damaging call, since the report is of the latest explosion. This is
  // the count of one query, which compares with the peer's average per iteration.
  state.counters["found"] = double(LastExplosionReport().descriptions);
  blast.SetDamageAmount(0.f);
  int32_t count = 0;
  for (auto _ : state)
    count += ApplyExplosion({0.f, 1.f, 0.f}, blast, source, nullptr, nullptr, 1.f, nullptr);
  benchmark::DoNotOptimize(count);
  // The source is not in the scene's list, so it is destroyed here. The scene's destructor then
  // flushes it along with the rest.
  source->Destroy();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ExplosionQuery_Ours)->Arg(100)->Unit(benchmark::kMicrosecond);

// A body may touch the sphere at several points, and the set counts it once. Bullet may pass the
// pair in either order, so the probe is compared to find which side is the body.
struct DistinctOwners : btCollisionWorld::ContactResultCallback {
  btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper* a, int, int,
                           const btCollisionObjectWrapper* b, int, int) override {
    const btCollisionObject* other =
        a->getCollisionObject() == probe ? b->getCollisionObject() : a->getCollisionObject();
    owners.insert(other->getUserPointer());
    return 0;
  }
  // Must be set before the query. Left null, it would match neither side and the first object
  // would always be taken as the body.
  const btCollisionObject* probe = nullptr;
  std::unordered_set<const void*> owners;
};

void ExplosionQuery_Peer(benchmark::State& state) {
  BulletPeerWorld peer(false);
  btBoxShape body(kBodyHalf);
  AddStaticBoxes(peer, body, int(state.range(0)), &CloseBodyAt);
  size_t found = 0;
  for (auto _ : state) {
    btSphereShape sphere(kRadius);
    btCollisionObject probe;
    probe.setCollisionShape(&sphere);
    probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0.f, 1.f, 0.f)));
    // A new result for each query, so found adds up the owners of one query at a time. Building it
    // is part of the timed work, as are the sphere and the probe.
    DistinctOwners result;
    result.probe = &probe;
    peer.world.contactTest(&probe, result);
    found += result.owners.size();
  }
  state.counters["found"] = double(found) / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ExplosionQuery_Peer)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
