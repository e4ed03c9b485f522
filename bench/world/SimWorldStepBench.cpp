// One step of a simulation world (world 2: no physics, no lockstep services)
// holding 10,000 components of 8 classes, each tick adding to a float, beside
// hand-written passes with a virtual call each. The peer keeps a list a group in
// the order the components joined, as the world must (a group's ticks run in that
// order, which the simulation sees), and does the world's per-component work: the
// owner and state-machine tests. PeerByClass is the earlier peer, a list a class:
// its calls never change target, which a group mixing classes cannot have.
#include <benchmark/benchmark.h>

#include <vector>

#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "world/CoDamageable.h"
#include "world/CoInteraction.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"

namespace {

// Two classes in each of three ticked groups, two ungrouped.
#define STEP_PART(Class, Base)                    \
  class Class : public Base {                     \
    RTTI_DECLARE_CLASS(Class)                     \
                                                  \
   public:                                        \
    void Tick(float dt) override { m_sum += dt; } \
    float m_sum = 0.f;                            \
  };
STEP_PART(StepPart0, CoController)
STEP_PART(StepPart1, CoController)
STEP_PART(StepPart2, CoInteraction)
STEP_PART(StepPart3, CoInteraction)
STEP_PART(StepPart4, CoDamageableBase)
STEP_PART(StepPart5, CoDamageableBase)
STEP_PART(StepPart6, Component)
STEP_PART(StepPart7, Component)

}  // namespace

RTTI_DEFINE_CLASS(StepPart0, CoController, kMem_Entity)
RTTI_NO_ATTRIBUTES(StepPart0)
RTTI_DEFINE_CLASS(StepPart1, CoController, kMem_Entity)
RTTI_NO_ATTRIBUTES(StepPart1)
RTTI_DEFINE_CLASS(StepPart2, CoInteraction, kMem_Entity)
RTTI_NO_ATTRIBUTES(StepPart2)
RTTI_DEFINE_CLASS(StepPart3, CoInteraction, kMem_Entity)
RTTI_NO_ATTRIBUTES(StepPart3)
RTTI_DEFINE_CLASS(StepPart4, CoDamageableBase, kMem_Entity)
RTTI_NO_ATTRIBUTES(StepPart4)
RTTI_DEFINE_CLASS(StepPart5, CoDamageableBase, kMem_Entity)
RTTI_NO_ATTRIBUTES(StepPart5)
RTTI_DEFINE_CLASS(StepPart6, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(StepPart6)
RTTI_DEFINE_CLASS(StepPart7, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(StepPart7)

namespace {

constexpr int kComponents = 10000;
constexpr int kClasses = 8;

const RTTIClassEntry kStepClasses[] = {
    RTTI_CLASS_ENTRY(StepPart0), RTTI_CLASS_ENTRY(StepPart1), RTTI_CLASS_ENTRY(StepPart2),
    RTTI_CLASS_ENTRY(StepPart3), RTTI_CLASS_ENTRY(StepPart4), RTTI_CLASS_ENTRY(StepPart5),
    RTTI_CLASS_ENTRY(StepPart6), RTTI_CLASS_ENTRY(StepPart7),
};

SimWorld* Setup() {
  static SimWorld* world = [] {
    InitWorldGlobals();
    RegisterClasses("SimWorldStep benchmark", kStepClasses);
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    SimWorld* w = SimulationManager::Instance().GetWorld(WORLD_Debug);
    for (int i = 0; i < kComponents; ++i) {
      Entity* e = static_cast<Entity*>(Entity::StaticType()->Create());
      e->SetAutomaticName(false);
      e->SetWorld(w);
      e->AddComponent(static_cast<Component*>(kStepClasses[i % kClasses].staticType()->Create()));
    }
    w->Step();  // the pass buffers grow once
    return w;
  }();
  return world;
}

void SimWorldStep_Ours(benchmark::State& state) {
  SimWorld* world = Setup();
  for (auto _ : state) world->Step();
  state.SetItemsProcessed(state.iterations() * kComponents);
}
BENCHMARK(SimWorldStep_Ours);

struct PeerMachine {
  void Update(float dt) { m_time += dt; }
  float m_time = 0.f;
};
struct PeerOwner {
  int m_id = 0;
};
struct PeerBase {
  virtual ~PeerBase() = default;
  virtual void Tick(float dt) = 0;
  PeerOwner* m_owner = nullptr;
  PeerMachine* m_machine = nullptr;
};
template <int N>
struct PeerPart : PeerBase {
  void Tick(float dt) override { m_sum += dt; }
  float m_sum = 0.f;
};

PeerBase* MakePeer(int cls) {
  switch (cls) {
    case 0:
      return new PeerPart<0>;
    case 1:
      return new PeerPart<1>;
    case 2:
      return new PeerPart<2>;
    case 3:
      return new PeerPart<3>;
    case 4:
      return new PeerPart<4>;
    case 5:
      return new PeerPart<5>;
    case 6:
      return new PeerPart<6>;
    default:
      return new PeerPart<7>;
  }
}

// Components of class c, made in the benchmark world's order, in list `listOf(c)`.
template <class ListOf>
std::vector<std::vector<PeerBase*>> MakePeers(int lists, ListOf listOf, PeerOwner* owner) {
  std::vector<std::vector<PeerBase*>> out(static_cast<size_t>(lists));
  for (int i = 0; i < kComponents; ++i) {
    PeerBase* p = MakePeer(i % kClasses);
    p->m_owner = owner;
    out[size_t(listOf(i % kClasses))].push_back(p);
  }
  return out;
}

void RunPeer(benchmark::State& state, std::vector<std::vector<PeerBase*>>& lists) {
  const float h = SimWorld::kStepLength;
  for (auto _ : state) {
    for (std::vector<PeerBase*>& list : lists)
      for (PeerBase* p : list) {
        if (!p->m_owner) continue;
        p->Tick(h);
        if (p->m_machine) p->m_machine->Update(h);
      }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kComponents);
  for (std::vector<PeerBase*>& list : lists)
    for (PeerBase* p : list) delete p;
}

// The world's groups: classes 0-1, 2-3 and 4-5 share one each, 6-7 the ungrouped.
void SimWorldStep_Peer(benchmark::State& state) {
  PeerOwner owner;
  std::vector<std::vector<PeerBase*>> lists = MakePeers(
      4, [](int c) { return c / 2; }, &owner);
  RunPeer(state, lists);
}
BENCHMARK(SimWorldStep_Peer);

void SimWorldStep_PeerByClass(benchmark::State& state) {
  PeerOwner owner;
  std::vector<std::vector<PeerBase*>> lists = MakePeers(
      kClasses, [](int c) { return c; }, &owner);
  RunPeer(state, lists);
}
BENCHMARK(SimWorldStep_PeerByClass);

}  // namespace
