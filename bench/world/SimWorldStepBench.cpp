// One step of a simulation world (world 2: no physics, no lockstep services)
// holding 10,000 components of 8 classes, each tick adding to a float, beside a
// hand-written pass: one std::vector<Base*> a class, a virtual call each.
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

struct PeerBase {
  virtual ~PeerBase() = default;
  virtual void Tick(float dt) = 0;
};
template <int N>
struct PeerPart : PeerBase {
  void Tick(float dt) override { m_sum += dt; }
  float m_sum = 0.f;
};

template <int N>
void AddPeers(std::vector<std::vector<PeerBase*>>& lists) {
  for (int i = N; i < kComponents; i += kClasses) lists[N].push_back(new PeerPart<N>);
}

void SimWorldStep_Peer(benchmark::State& state) {
  std::vector<std::vector<PeerBase*>> lists(kClasses);
  AddPeers<0>(lists);
  AddPeers<1>(lists);
  AddPeers<2>(lists);
  AddPeers<3>(lists);
  AddPeers<4>(lists);
  AddPeers<5>(lists);
  AddPeers<6>(lists);
  AddPeers<7>(lists);
  const float h = SimWorld::kStepLength;
  for (auto _ : state) {
    for (std::vector<PeerBase*>& list : lists)
      for (PeerBase* p : list) p->Tick(h);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kComponents);
  for (std::vector<PeerBase*>& list : lists)
    for (PeerBase* p : list) delete p;
}
BENCHMARK(SimWorldStep_Peer);

}  // namespace
