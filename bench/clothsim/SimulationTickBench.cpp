// SimulationTick/500: one tick of 500 draped characters' simulation components
// (a ten-joint tail, a two-joint strap, hair of three three-joint strands under
// a root) on one thread, each entity a little further along its walk, beside
// 1,500 Bullet soft-body ropes of the same node counts (10, 2 and 10), pinned
// at their first node, with as many position iterations (5), stepped once.
#pragma push_macro("DEBUG")
#pragma push_macro("_DEBUG")
#undef DEBUG
#undef _DEBUG
#include <BulletSoftBody/btSoftBody.h>
#include <BulletSoftBody/btSoftBodyHelpers.h>
#pragma pop_macro("_DEBUG")
#pragma pop_macro("DEBUG")
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "anim/AnimStartup.h"
#include "anim/CoSkeleton.h"
#include "anim/Rig.h"
#include "anim/RigBuilder.h"
#include "clothsim/CoSimulation.h"
#include "clothsim/Verlet.h"
#include "core/Thread.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

// Both sides lay out n groups of three chains on a grid 25 wide and 2 units apart, then time the
// stepping alone. On the engine side every skeleton shares one rig made by DrapedRig, and each
// entity gets its chains before its simulation is initialised and activated. The walkers are moved
// with the clock paused ahead of each tick, so the chains always have motion to follow. The peer's
// ropes stay where they were made and are stepped directly, without a Bullet world around them.
constexpr float kDt = 1.0f / 30.0f;

std::unique_ptr<Rig> DrapedRig() {
  RigBuilder b;
  auto joint = [&](const std::string& name, const char* parent, vec3 at) {
    RigBuilder::Joint j;
    j.name.Assign(name.c_str());
    j.parent = -1;
    // The parent is looked up by name among the joints already added, so parents must be added
    // first; a name that is not found leaves -1, as for the root.
    for (uint32_t k = 0; parent && k < b.joints.Count(); ++k)
      if (name != parent && b.joints[k].name == String(parent)) j.parent = int16_t(k);
    j.bind = JointTransform::kIdentity;
    j.bind.translation = {at.x, at.y, at.z, 0};
    b.joints.Add(j);
  };
  joint("Root", nullptr, {0, 0, 0});
  joint("Pelvis", "Root", {0, 0.95f, 0});
  joint("Spine1", "Pelvis", {0, 0.25f, 0});
  joint("Head", "Spine1", {0, 0.45f, 0});
  // Tail1 hangs from the pelvis and each later joint from the one before. The temporary holding
  // the parent's name lives until the call returns, which is long enough because it is only
  // compared.
  for (int i = 1; i <= 10; ++i)
    joint("Tail" + std::to_string(i), i == 1 ? "Pelvis" : ("Tail" + std::to_string(i - 1)).c_str(),
          {0, -0.03f, -0.09f});
  joint("Strap", "Spine1", {0.1f, 0.25f, -0.13f});
  joint("StrapTip", "Strap", {0, -0.35f, 0});
  joint("HairRoot", "Head", {0, 0.16f, 0});
  for (const char* s : {"HairA", "HairB", "HairC"})
    for (int i = 1; i <= 3; ++i)
      joint(std::string(s) + std::to_string(i),
            i == 1 ? "HairRoot" : (std::string(s) + std::to_string(i - 1)).c_str(),
            {0, -0.07f, i == 1 ? -0.06f : -0.01f});
  b.levelCount = 1;
  // One level takes in every joint. The count is 26 (4 body, 10 tail, 2 strap, 1 hair root, 9
  // hair) and has to fit in 8 bits.
  b.levels[0] = uint8_t(b.joints.Count());
  return std::unique_ptr<Rig>(b.Build("draped"));
}

void SimulationTick_Ours(benchmark::State& state) {
  const int n = int(state.range(0));
  InitMainThread();
  InitAnimGlobals();
  SimWorld::SetSimWorkerCount(0);
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  // Declared here so that it is destroyed after the shutdown at the end of the function, since
  // every skeleton is given a pointer to it.
  std::unique_ptr<Rig> rig = DrapedRig();
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  std::vector<CoSimulation*> sims;
  std::vector<CoTransform*> transforms;
  for (int i = 0; i < n; ++i) {
    Entity* e = Entity::Create(Name("DrapedWalker"), world);
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    auto* transform = new (kMem_Entity) CoTransform;
    e->AddComponent(transform);
    // For i = 27 the remainder is 2 and the quotient 1, so the walker stands at x = 4, z = 2.
    transform->SetWorldPosition({float(i % 25) * 2.0f, 0, float(i / 25) * 2.0f});
    auto* skeleton = new (kMem_Entity) CoSkeleton;
    skeleton->Init(rig.get());
    e->AddComponent(skeleton);
    auto* sim = new (kMem_Entity) CoSimulation;
    e->AddComponent(sim);
    const Name strands[] = {Name("HairA"), Name("HairB"), Name("HairC")};
    // A negative result means the chain was not made. The names have to match joints of DrapedRig.
    if (sim->AddChain(Name("Tail"), 1, 10, 0.25f, 0.9f, 0.5f, 0.0f) < 0 ||
        sim->AddChain(Name("Strap"), 0, 0, 0.25f, 0.9f, 0.5f, 0.0f) < 0 ||
        sim->AddHair(Name("HairRoot"), strands, 3, 0.1f, 1.0f, 0.2f, 0.8f) < 0) {
      state.SkipWithError("the chains were not built");
      return;
    }
    sim->Initialise();
    sim->Activate(transform, skeleton);
    sims.push_back(sim);
    transforms.push_back(transform);
  }
  uint32_t tick = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++tick;
    // Each tick moves the walkers 0.05 along z; at every 60th they return from 2.95 to their
    // start, which keeps positions bounded however long the run.
    for (int i = 0; i < n; ++i)
      transforms[uint32_t(i)]->SetWorldPosition(
          {float(i % 25) * 2.0f, 0, float(i / 25) * 2.0f + 0.05f * float(tick % 60)});
    state.ResumeTiming();
    for (CoSimulation* sim : sims) sim->Tick(kDt);
    benchmark::DoNotOptimize(sims[0]->Chains()[0]->sim->Positions()[9]);
  }
  SimulationManager::Instance().FlushDeletedEntities();
  Domain::ShutdownDomains();
  SimulationManager::Instance().Shutdown();
}
BENCHMARK(SimulationTick_Ours)->Arg(500)->Unit(benchmark::kMicrosecond);

void SimulationTick_Peer(benchmark::State& state) {
  const int n = int(state.range(0));
  btSoftBodyWorldInfo info;
  info.m_gravity = btVector3(0, -9.8f, 0);
  info.m_sparsesdf.Initialize();
  std::vector<btSoftBody*> ropes;
  for (int i = 0; i < n; ++i) {
    for (int nodes : {10, 2, 10}) {
      const btVector3 from(float(i % 25) * 2.0f, 1.0f, float(i / 25) * 2.0f);
      // CreateRope makes two nodes more than the resolution it is given, so nodes - 2 yields the
      // wanted count, and 0 for the two-node strap. The last argument pins the first node.
      btSoftBody* rope = btSoftBodyHelpers::CreateRope(
          info, from, from + btVector3(0, -0.1f * float(nodes - 1), 0), nodes - 2, 1);
      rope->m_cfg.piterations = 5;
      rope->setTotalMass(0.25f * float(nodes));
      ropes.push_back(rope);
    }
  }
  for (auto _ : state) {
    for (btSoftBody* rope : ropes) {
      // Prediction comes first: it applies gravity and moves the nodes, and the solve then pulls
      // them back to the link lengths.
      rope->predictMotion(kDt);
      rope->solveConstraints();
    }
    benchmark::DoNotOptimize(ropes[0]->m_nodes[9].m_x);
  }
  for (btSoftBody* rope : ropes) delete rope;
}
BENCHMARK(SimulationTick_Peer)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
