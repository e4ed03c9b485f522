// Bodies fading out beside a plain loop doing the same lookups and writes.
// DerezTick/1000: 1,000 fading bodies, each with a hanging damaged part and a
// stump cap, one CoDerez tick each (the pieces found through the body's
// damageable and written their alpha, then the body's); the peer walks records
// of the same bodies, finds each body's part and cap by entity id in an
// std::unordered_map and writes the same three alphas. Dismember/16: below.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "../physics/BulletPeerWorld.h"
#include "anim/CoSkeleton.h"
#include "anim/RigBuilder.h"
#include "combat/GibData.h"
#include "physics/BulletHeaders.h"
#include "resources/demo/RsFakeContainer.h"
#include "combat/CoDamageable.h"
#include "combat/CombatStartup.h"
#include "combat/FadeOut.h"
#include "core/Thread.h"
#include "resources/Rs_InstanceMgr.h"
#include "scene/CoRenderMesh.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

void InitDeathBench() {
  static const bool done = [] {
    InitMainThread();
    InitCombatGlobals();
    // The other combat rows may have set these up already in this process.
    if (!Rs_InstanceMgr::Get()) new Rs_InstanceMgr;
    if (!SimulationManager::Instance().GetWorld(0)) {
      SimulationManager::Instance().Init();
      SimulationManager::Instance().CreateWorlds();
    }
    return true;
  }();
  (void)done;
}

Entity* Piece(const char* name) {
  Entity* e = Entity::Create(Name(name), SimulationManager::Instance().GetWorld(0),
                             Domain::GetKnown(kKD_Debug));
  e->AddComponent(new (kMem_Entity) CoTransform);
  e->AddComponent(new (kMem_Entity) CoRenderMesh);
  return e;
}

struct FadingBodies {
  std::vector<EntityRef> all;
  std::vector<CoDerez*> faders;

  explicit FadingBodies(int n) {
    for (int i = 0; i < n; ++i) {
      Entity* body = Piece("Body");
      Entity* part = Piece("Part");
      Entity* cap = Piece("Cap");
      auto* d = new (kMem_Entity) CoDamageable;
      body->AddComponent(d);
      d->m_dismemberedParts.Add(CoDamageable::DismemberedPart{Name("LArm"), EntityRef(part)});
      d->m_spawnedEntities.Add(EntityRef(cap));
      // Fading for a very long time: every tick writes alphas, none destroys.
      auto* derez = new (kMem_Entity) CoDerez(1.0e9f);
      body->AddComponent(derez);
      faders.push_back(derez);
      for (Entity* e : {body, part, cap}) all.emplace_back(e);
    }
  }
  ~FadingBodies() {
    for (EntityRef& r : all)
      if (Entity* e = r.Get()) e->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
    Component::DeleteQueued();
  }
};

void DerezTick_Ours(benchmark::State& state) {
  InitDeathBench();
  FadingBodies bodies(int(state.range(0)));
  for (auto _ : state)
    for (CoDerez* derez : bodies.faders) derez->Tick(1.f / 30.f);
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(DerezTick_Ours)->Arg(1000)->Unit(benchmark::kMicrosecond);

struct PeerPiece {
  float alpha = 1.f;
};
struct PeerBody {
  int id = 0, part = 0, cap = 0;
  float age = 0.f, fadeStart = 0.f, duration = 1.0e9f;
};

void DerezTick_Peer(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<PeerBody> bodies(static_cast<size_t>(n));
  std::unordered_map<int, PeerPiece> pieces;
  for (int i = 0; i < n; ++i) {
    PeerBody& b = bodies[size_t(i)];
    b.id = 3 * i;
    b.part = 3 * i + 1;
    b.cap = 3 * i + 2;
    for (int id : {b.id, b.part, b.cap}) pieces.emplace(id, PeerPiece());
  }
  for (auto _ : state) {
    for (PeerBody& b : bodies) {
      b.age += 1.f / 30.f;
      if (!(b.fadeStart < b.age)) continue;
      float f = (b.age - b.fadeStart) / b.duration;
      f = f < 0.f ? 0.f : f > 1.f ? 1.f : f;
      const float alpha = 1.f - f;
      for (int id : {b.part, b.cap, b.id}) {
        auto it = pieces.find(id);
        if (it != pieces.end()) it->second.alpha = alpha;
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(DerezTick_Peer)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

// Dismember/16: one body on a flat rig of 17 joints loses 16 parts by name,
// each a gib with a box rigid body (and its mesh, fading clock and placement);
// the body and its gibs are destroyed again. The peer creates the same 16
// btRigidBody (one shared box) with the same transforms and velocities in a
// btDiscreteDynamicsWorld, then removes and deletes them.

namespace {

constexpr int kParts = 16;

struct DismemberScene {
  std::unique_ptr<Rig> rig;
  RsRef<GibData> gibs;
  std::unique_ptr<RsRef<PhysicsRigidBody>> box;

  DismemberScene() {
    InitDeathBench();
    // The manager's shutdown would close it; the bench process ends first.
    auto* names = new RsFakeContainer("bench gibs", {{"BenchBox", physics::RigidBodyDescriptor()},
                                                     {"BenchMesh", MeshSetDescriptor()}});
    names->EnsureRegistered();
    Rs_RegisterFileNames(0, names);
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, "BenchBox", physics::RigidBodyDescriptor());
    auto* record = new PhysicsRigidBody;
    record->m_pBtShape = new btBoxShape(btVector3(0.1f, 0.1f, 0.1f));
    record->m_params.fMass = 1.f;
    record->m_params.vInertiaTensor = vec3{0.0067f, 0.0067f, 0.0067f};
    box = std::make_unique<RsRef<PhysicsRigidBody>>(h);
    rs_ref::SetObject(&h, physics::RigidBodyDescriptor(), record);
    RigBuilder b;
    for (int i = 0; i <= kParts; ++i) {
      RigBuilder::Joint j;
      j.name.Assign(i == 0 ? "Root" : ("P" + std::to_string(i)).c_str());
      j.parent = int16_t(i == 0 ? -1 : 0);
      j.bind = JointTransform::kIdentity;
      if (i) j.bind.translation = {0.1f * float(i), 1.f, 0.f, 0.f};
      b.joints.Add(j);
    }
    b.levels[b.levelCount++] = uint8_t(kParts + 1);
    rig.reset(b.Build("bench rig"));
    auto* data = new (kMem_GameRsrc) GibData;
    for (int i = 1; i <= kParts; ++i) {
      DismembermentInfo part;
      part.m_joint = Name(("P" + std::to_string(i)).c_str());
      part.m_rigidBody = *box;
      part.m_meshSet.SetName("BenchMesh");
      part.m_dismembermentMag = 2.f;
      data->m_dismembermentParts.Add(part);
    }
    data->m_cached = true;
    gibs.SetObject(data);
  }
};

void Dismember_Ours(benchmark::State& state) {
  static DismemberScene scene;
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  std::vector<EntityRef> made;
  for (auto _ : state) {
    Entity* body = Entity::Create(Name("Body"), world, Domain::GetKnown(kKD_Debug));
    body->AddComponent(new (kMem_Entity) CoTransform);
    auto* skeleton = new (kMem_Entity) CoSkeleton;
    skeleton->Init(scene.rig.get());
    body->AddComponent(skeleton);
    auto* d = new (kMem_Entity) CoDamageable;
    d->DeathResponses() = RsRef<DamageResponseTable>();
    d->m_gibData = scene.gibs;
    body->AddComponent(d);
    made.clear();
    made.emplace_back(body);
    for (const DismembermentInfo& part : scene.gibs.Get()->m_dismembermentParts)
      if (Entity* gib = d->DismemberJoint(part.m_joint, true)) made.emplace_back(gib);
    for (EntityRef& r : made)
      if (Entity* e = r.Get()) e->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
    Component::DeleteQueued();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kParts);
}
BENCHMARK(Dismember_Ours)->Arg(kParts)->Unit(benchmark::kMicrosecond);

void Dismember_Peer(benchmark::State& state) {
  BulletPeerWorld peer(false);
  btBoxShape shape(btVector3(0.1f, 0.1f, 0.1f));
  btVector3 inertia(0, 0, 0);
  shape.calculateLocalInertia(1.f, inertia);
  std::vector<btRigidBody*> bodies;
  for (auto _ : state) {
    for (int i = 1; i <= kParts; ++i) {
      btTransform t;
      t.setIdentity();
      t.setOrigin(btVector3(0.1f * float(i), 1.f, 0.f));
      auto* motion = new btDefaultMotionState(t);
      btRigidBody::btRigidBodyConstructionInfo info(1.f, motion, &shape, inertia);
      auto* body = new btRigidBody(info);
      body->setLinearVelocity(btVector3(0.f, 2.f, 0.f));
      body->setAngularVelocity(btVector3(0.f, 0.f, 0.f));
      peer.world.addRigidBody(body, short(1 << kLAYER_FastDebris), short(-1));
      bodies.push_back(body);
    }
    for (btRigidBody* body : bodies) {
      peer.world.removeRigidBody(body);
      delete body->getMotionState();
      delete body;
    }
    bodies.clear();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kParts);
}
BENCHMARK(Dismember_Peer)->Arg(kParts)->Unit(benchmark::kMicrosecond);

}  // namespace
