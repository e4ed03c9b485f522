// Two runs of one operation script must tell the same story whatever the heap
// layout and the handle slots: automatic names, tick order and world draws.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "WorldTestClasses.h"
#include "core/math/Random.h"

namespace {

// Points at the log local to RunScript while a run lasts and is null otherwise. The ticks write
// through it unchecked, so no Drawer or Chooser may tick outside a run.
std::string* g_log = nullptr;

// Draws from its world's generator each tick and logs the draw.
class Drawer : public TestCoBar {
 public:
  void Tick(float) override {
    char line[96];
    snprintf(line, sizeof line, "%s:%s:%u ", GetOwner()->GetName().CStr(), m_tag.c_str(),
             GetRandom()->NextUInt32() % 1000);
    *g_log += line;
  }
};

class Chooser : public TestController {
 public:
  // The scores come from the world's generator, so a changed tick order shifts the draws and with
  // them the states chosen, which the enter and exit trace then shows.
  void Tick(float) override {
    *g_log += std::string(GetOwner()->GetName().CStr()) + ":ctl ";
    if (StateMachine* m = GetStateMachine()) {
      auto& states = m->GetStates();
      for (KQ::State* s : states) static_cast<TestState*>(s)->m_score = GetRandom()->NextUnit();
    }
  }
};

std::string RunScript(int junkBlocks) {
  Trace().clear();
  std::vector<void*> junk;
  // Sizes run from 16 up to 715 bytes: block 0 has 16, block 1 has 53, and block 19 has 16 + 703 %
  // 700 = 19. They stay allocated for the whole run so the script's own objects land elsewhere.
  for (int i = 0; i < junkBlocks; ++i)
    junk.push_back(MemoryManager::Instance().Alloc(size_t(16 + (i * 37) % 700), 16, kMem_Misc));
  SimulationManager& sim = SimulationManager::Instance();
  sim.Init();
  sim.CreateWorlds();
  // Other users of the table first, so the script's slots differ between runs.
  for (int i = 0; i < junkBlocks; ++i) Entity::Create(Name("Noise"), sim.GetWorld(2))->Destroy();
  // The flush gives the noise slots back in another order than a fresh table has. The noise lives
  // in world 2 because automatic names are numbered per world, and in world 0 it would shift the
  // script's numbers.
  sim.GetWorld(2)->FlushDeletedEntities();

  std::string log;
  g_log = &log;
  SimWorld* world = sim.GetWorld(0);
  std::vector<EntityRef> refs;
  for (int i = 0; i < 12; ++i) {
    Entity* e = Entity::Create(Name(i % 2 ? "Odd" : "Even"), world);
    auto* drawer = new (kMem_Entity) Drawer;
    drawer->m_tag = "d" + std::to_string(i);
    e->AddComponent(drawer);
    // Entities 0, 3, 6 and 9 get a controller, so the two destroyed at step 2 differ: 3 has one, 8
    // has only its drawer.
    if (i % 3 == 0) {
      auto* chooser = new (kMem_Entity) Chooser;
      e->AddComponent(chooser);
      chooser->AddState<TestState>();
      chooser->AddState<TestStateB>();
      chooser->GetStateMachine()->SetPeriodicSelection(0.1f);
    }
    refs.emplace_back(e);
    log += std::string(e->GetName().CStr()) + " ";
  }
  for (int step = 0; step < 6; ++step) {
    if (step == 2) refs[3].Get()->Destroy(), refs[8].Get()->Destroy();
    // An entity made midway, after two have gone, checks that naming and tick order do not follow
    // the slot it is given.
    if (step == 4) {
      Entity* late = Entity::Create(Name("Late"), world);
      auto* drawer = new (kMem_Entity) Drawer;
      drawer->m_tag = "late";
      late->AddComponent(drawer);
      log += std::string(late->GetName().CStr()) + " ";
    }
    world->Step();
    log += "| ";
  }
  log += TraceText();  // the states' enter and exit
  // The handles are let go while the handle table still exists, before Shutdown releases it.
  refs.clear();
  sim.Shutdown();
  g_log = nullptr;
  for (void* block : junk) MemoryManager::Instance().Free(block);
  return log;
}

// A plain TEST without the world fixture, because RunScript starts and shuts down the simulation
// manager itself for each run.
TEST(Determinism, TwoRunsWithDifferentHeapLayoutsTellTheSameStory) {
  ASSERT_TRUE(RegisterWorldTestClasses());
  Trace().clear();
  const std::string first = RunScript(0);
  const std::string second = RunScript(257);
  // These three checks keep two empty or idle runs from passing as equal: entities must have been
  // named and a state entered.
  EXPECT_FALSE(first.empty());
  EXPECT_NE(first.find("Even_0000"), std::string::npos);
  EXPECT_NE(first.find("enter:"), std::string::npos);
  EXPECT_EQ(first, second);
}

}  // namespace
