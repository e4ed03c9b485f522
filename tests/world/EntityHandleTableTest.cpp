#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "WorldTestClasses.h"
#include "support/LogCapture.h"
#include "world/EntityHandleTable.h"

namespace {

using EntityHandleTableTest = WorldTest;

EntityHandleTable& Table() { return EntityHandleTable::Instance(); }

TEST_F(EntityHandleTableTest, AHandleToADestroyedEntityResolvesToNoneAndFreesItsSlotLast) {
  Entity* e = MakeEntity("Gone");
  const int32_t slot = e->GetHandleIndex();
  const Name name = e->GetName();
  EntityRef first(e);
  EntityRef second = first;
  // The entity's own reference, its world's name entry and the two handles.
  EXPECT_EQ(Table().RefCount(slot), 4);
  e->Destroy();
  World()->FlushDeletedEntities();
  EXPECT_EQ(Table().StaleCount(), 1);
  EXPECT_EQ(Table().SlotName(slot), name);  // readable while handles remain
  EXPECT_EQ(first.Get(), nullptr);
  EXPECT_EQ(first.Index(), -1);  // repaired by the first Get
  EXPECT_EQ(Table().RefCount(slot), 1);
  second.Release();
  EXPECT_EQ(Table().StaleCount(), 0);
  EXPECT_TRUE(Table().SlotName(slot).IsEmpty());
  // The freed slot is the next one handed out.
  Entity* next = MakeEntity("Next");
  EXPECT_EQ(next->GetHandleIndex(), slot);
}

TEST_F(EntityHandleTableTest, HandleOperations) {
  Entity* a = MakeEntity("A");
  Entity* b = MakeEntity("B");
  EntityRef ref;
  EXPECT_EQ(ref.Get(), nullptr);
  EXPECT_FALSE(ref.IsValid());
  ref.Release();  // -1: nothing
  ref.Set(a);
  EXPECT_EQ(ref.Get(), a);
  const int32_t refsOfA = Table().RefCount(a->GetHandleIndex());
  ref.Set(b);
  EXPECT_EQ(Table().RefCount(a->GetHandleIndex()), refsOfA - 1);
  EXPECT_EQ(ref.Get(), b);
  EntityRef moved(std::move(ref));
  EXPECT_EQ(ref.Index(), -1);
  EXPECT_EQ(moved.Get(), b);
  ref = moved;
  EXPECT_EQ(ref, moved);
  EntityRef& same = ref;
  ref = same;  // self-assignment keeps the count
  EXPECT_EQ(ref.Get(), b);
  ref.Set(nullptr);
  EXPECT_EQ(ref.Index(), -1);
  EXPECT_EQ(EntityRef(nullptr).Index(), -1);
}

TEST_F(EntityHandleTableTest, GrowthAddsChunksWithoutMovingSlots) {
  const uint32_t n = EntityHandleTable::kInitialCapacity + 100;
  std::vector<EntityRef> refs;
  refs.reserve(n);
  Entity* firstEntity = nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    Entity* e = MakeEntity("Many");
    if (!firstEntity) firstEntity = e;
    refs.emplace_back(e);
  }
  EXPECT_EQ(Table().Capacity(), 2 * EntityHandleTable::kInitialCapacity);
  EXPECT_EQ(Table().LiveCount(), int32_t(n));
  EXPECT_EQ(refs.front().Get(), firstEntity);
  for (EntityRef& r : refs) ASSERT_NE(r.Get(), nullptr);
  EXPECT_EQ(Table().HighWaterMark(), int32_t(n - 1));
  EXPECT_EQ(Table().FreeCount(), int32_t(2 * EntityHandleTable::kInitialCapacity - n));
}

// The high-water mark is the highest slot still referenced, however the slots
// above it went: destroyed below the top, destroyed on top, held by a handle,
// or handed out again and destroyed over and over above a run of free slots.
TEST_F(EntityHandleTableTest, TheHighWaterMarkIsTheHighestSlotStillReferenced) {
  auto flush = [this] { World()->FlushDeletedEntities(); };
  Entity* base = MakeEntity("Base");
  const int32_t before = Table().HighWaterMark();
  ASSERT_GE(before, base->GetHandleIndex());
  std::vector<Entity*> run;
  for (int i = 0; i < 300; ++i) run.push_back(MakeEntity("Run"));
  Entity* top = MakeEntity("Top");
  const int32_t topSlot = top->GetHandleIndex();
  ASSERT_GT(topSlot, before);
  EXPECT_EQ(Table().HighWaterMark(), topSlot);
  for (Entity* e : run) e->Destroy();
  flush();
  EXPECT_EQ(Table().HighWaterMark(), topSlot);  // the run lay below the top
  {
    EntityRef held(top);
    top->Destroy();
    flush();
    EXPECT_EQ(Table().HighWaterMark(), topSlot);  // stale, still referenced
  }
  EXPECT_EQ(Table().HighWaterMark(), before);
  // Two made, the lower one destroyed: the higher one is the mark.
  Entity* pair[2] = {MakeEntity("A"), MakeEntity("B")};
  const int lower = pair[0]->GetHandleIndex() < pair[1]->GetHandleIndex() ? 0 : 1;
  const int32_t higherSlot = pair[1 - lower]->GetHandleIndex();
  pair[lower]->Destroy();
  flush();
  EXPECT_EQ(Table().HighWaterMark(), std::max(before, higherSlot));
  pair[1 - lower]->Destroy();
  flush();
  EXPECT_EQ(Table().HighWaterMark(), before);
  // The newest entity comes and goes: its slot is handed out again each time.
  for (int i = 0; i < 100; ++i) {
    MakeEntity("Churn")->Destroy();
    flush();
    ASSERT_EQ(Table().HighWaterMark(), before) << i;
  }
  base->Destroy();
  flush();
}

TEST_F(EntityHandleTableTest, LeakCheckRunsEveryThousandAllocationsAndReportsHeldStaleSlots) {
  const uint32_t before = Table().LeakChecksRun();
  for (int i = 0; i < 1000; ++i) MakeEntity("Count");
  EXPECT_EQ(Table().LeakChecksRun(), before);
  MakeEntity("Count");  // the 1001st
  EXPECT_EQ(Table().LeakChecksRun(), before + 1);

  // 2100 destroyed entities held by handles: the next check reports on Sim.
  std::vector<EntityRef> held;
  for (int i = 0; i < 2100; ++i) {
    Entity* e = MakeEntity("Held");
    held.emplace_back(e);
    e->Destroy();
  }
  World()->FlushDeletedEntities();
  EXPECT_EQ(Table().StaleCount(), 2100);
  LogCapture log;
  for (int i = 0; i < 1001; ++i) MakeEntity("More");
  bool reported = false;
  for (const LogCapture::Line& line : log.Lines())
    reported =
        reported || (line.channel == kLogCh_Sim && line.text.find("2100") != std::string::npos);
  EXPECT_TRUE(reported);
}

// Free slots below a live entity are no leak: a history of many entities gone
// beneath one that stays leaves the checks quiet.
TEST_F(EntityHandleTableTest, FreeSlotsBelowALiveEntityAreNoLeak) {
  std::vector<Entity*> gone;
  for (int i = 0; i < 6000; ++i) gone.push_back(MakeEntity("Gone"));
  Entity* top = MakeEntity("Top");
  for (Entity* e : gone) e->Destroy();
  World()->FlushDeletedEntities();
  LogCapture log;
  const uint32_t checks = Table().LeakChecksRun();
  for (int i = 0; i < 2100; ++i) {
    MakeEntity("Churn")->Destroy();
    if (i % 100 == 0) World()->FlushDeletedEntities();
  }
  World()->FlushDeletedEntities();
  EXPECT_GE(Table().LeakChecksRun(), checks + 2);
  for (const LogCapture::Line& line : log.Lines()) EXPECT_NE(line.channel, kLogCh_Sim) << line.text;
  EXPECT_GE(Table().HighWaterMark(), top->GetHandleIndex());
}

TEST_F(EntityHandleTableTest, ShutdownDeletesEverythingAndLaterReleasesTouchNothing) {
  Entity* inWorld = MakeEntity("InWorld");
  inWorld->AddComponent(static_cast<Component*>(TestCoBar::StaticType()->Create()));
  Entity* destroyedLoose = MakeEntity("Loose", -1);
  destroyedLoose->Destroy();  // marked, queued nowhere
  EntityRef survivor(inWorld);
  SimulationManager::Instance().Shutdown();
  EXPECT_EQ(Table().Capacity(), 0u);
  EXPECT_EQ(Table().LiveCount(), 0);
  EXPECT_EQ(Component::QueuedCount(), 0u);
  EXPECT_EQ(survivor.Get(), nullptr);
  survivor.Release();  // after the release of the table: nothing
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
}

// Eight threads copy and release handles while the main thread creates and
// destroys entities across a growth of the table.
TEST_F(EntityHandleTableTest, HandlesAreCopiedAndReleasedOnOtherThreadsDuringGrowth) {
  constexpr int kShared = 256;
  std::vector<EntityRef> shared;
  for (int i = 0; i < kShared; ++i) shared.emplace_back(MakeEntity("Shared"));
  std::atomic<bool> stop{false};
  std::atomic<int> resolved{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<EntityRef> mine;
      int local = 0;
      while (!stop.load(std::memory_order_acquire)) {
        for (int i = t; i < kShared; i += 8) {
          mine.push_back(shared[size_t(i)]);
          if (mine.back().Get()) ++local;
        }
        mine.clear();
      }
      resolved.fetch_add(local);
    });
  }
  std::vector<Entity*> churn;
  for (uint32_t i = 0; i < EntityHandleTable::kInitialCapacity * 5 / 4; ++i) {
    churn.push_back(MakeEntity("Churn"));
    if (i % 8 == 0) {
      churn.back()->Destroy();
      churn.pop_back();
    }
    if (i % 4096 == 0) World()->FlushDeletedEntities();
  }
  World()->FlushDeletedEntities();
  stop.store(true, std::memory_order_release);
  for (std::thread& th : threads) th.join();
  EXPECT_GT(Table().Capacity(), EntityHandleTable::kInitialCapacity);
  EXPECT_GT(resolved.load(), 0);
  for (EntityRef& r : shared) EXPECT_NE(r.Get(), nullptr);
  // Every shared entity holds its own reference, its name entry and `shared`'s.
  for (EntityRef& r : shared) EXPECT_EQ(Table().RefCount(r.Index()), 3);
}

// The last handles to destroyed entities let go on other threads send their
// slots to the shared list while the owner churns its own; every free slot is
// then on one list, and all are handed out again before the table grows.
TEST_F(EntityHandleTableTest, SlotsFreedOnOtherThreadsComeBackBeforeTheTableGrows) {
  constexpr int kHeld = 2000;
  constexpr int kThreads = 4;
  std::vector<EntityRef> held;
  for (int i = 0; i < kHeld; ++i) {
    Entity* e = MakeEntity("Held");
    held.emplace_back(e);
    e->Destroy();
  }
  World()->FlushDeletedEntities();
  ASSERT_EQ(Table().StaleCount(), kHeld);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&held, t] {
      for (int i = t; i < kHeld; i += kThreads) held[size_t(i)].Release();
    });
  for (int i = 0; i < 2000; ++i) {
    MakeEntity("Churn")->Destroy();
    if (i % 50 == 0) World()->FlushDeletedEntities();
  }
  for (std::thread& th : threads) th.join();
  World()->FlushDeletedEntities();
  EXPECT_EQ(Table().StaleCount(), 0);
  EXPECT_EQ(Table().CountFreeList(), Table().FreeCount());
  const uint32_t capacity = Table().Capacity();
  const int32_t free = Table().FreeCount();
  std::vector<int32_t> slots;
  for (int32_t i = 0; i < free; ++i) slots.push_back(MakeEntity("Fill")->GetHandleIndex());
  EXPECT_EQ(Table().Capacity(), capacity);
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(std::unique(slots.begin(), slots.end()), slots.end());
}

}  // namespace
