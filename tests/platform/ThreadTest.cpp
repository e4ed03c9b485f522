#include "platform/Thread.h"

#include "core/MemoryManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(OsThreadTest, SemaphoreCeilingAndTimeouts) {
  platform::thread::Semaphore sem(1, 3);
  EXPECT_TRUE(sem.TryWait());
  EXPECT_FALSE(sem.TryWait());
  EXPECT_FALSE(sem.Wait(5));
  EXPECT_TRUE(sem.Release(3));
  EXPECT_FALSE(sem.Release(1));  // past the ceiling: nothing added
  EXPECT_FALSE(sem.Release(0));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sem.Wait(platform::thread::kInfinite));
  EXPECT_FALSE(sem.TryWait());
}

TEST(OsThreadTest, SemaphoreLosesNoReleaseAcrossSleepersAndTimeouts) {
  for (int round = 0; round < 10; ++round) {
    platform::thread::Semaphore sem(0, 0x7FFFFFFF);
    constexpr int kPerProducer = 2000;
    std::atomic<int> taken{0};
    std::atomic<bool> producing{true};
    std::vector<std::thread> consumers;
    for (int c = 0; c < 4; ++c)
      consumers.emplace_back([&, c] {
        // Mixed waits: some sleep for good, some give up and come back.
        while (producing || taken.load() < 2 * kPerProducer) {
          const bool got = c % 2 ? sem.Wait(1) : sem.TryWait();
          if (got) taken++;
          else if (c % 2 == 0)
            std::this_thread::yield();  // a busy poller must not starve the producers
          if (!producing && taken.load() >= 2 * kPerProducer) break;
        }
      });
    std::vector<std::thread> producers;
    for (int p = 0; p < 2; ++p)
      producers.emplace_back([&, p] {
        for (int i = 0; i < kPerProducer; i += 1 + p) sem.Release(1 + p);
      });
    for (auto& t : producers) t.join();
    producing = false;
    for (auto& t : consumers) t.join();
    EXPECT_EQ(taken.load(), 2 * kPerProducer);
    EXPECT_FALSE(sem.TryWait());  // nothing left over, nothing lost
  }
  // A timed-out waiter leaves no trace: the next release goes to whoever asks.
  platform::thread::Semaphore sem(0, 10);
  EXPECT_FALSE(sem.Wait(2));
  EXPECT_TRUE(sem.Release(1));
  EXPECT_TRUE(sem.TryWait());
}

TEST(OsThreadTest, AddressWaitsReturnOnChangeWakeOrTimeout) {
  std::atomic<uint32_t> word{7};
  // A word that no longer holds the expected value does not sleep; a timeout ends it.
  platform::thread::WaitOnAddress(word, 6);
  platform::thread::WaitOnAddress(word, 7, 2);
  // A sleeper sees a change made before the wake, however the two interleave.
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> woke{false};
    const uint32_t seen = word.load();
    std::thread sleeper([&] {
      while (word.load() == seen) platform::thread::WaitOnAddress(word, seen);
      woke = true;
    });
    if (round % 2) std::this_thread::sleep_for(std::chrono::microseconds(round));
    word.fetch_add(1);
    platform::thread::WakeByAddress(word, INT_MAX);
    sleeper.join();
    EXPECT_TRUE(woke.load());
  }
}

// A masked wake reaches only the sleepers whose masks share a bit with it and says
// how many it woke; a plain wake reaches masked sleepers too.
TEST(OsThreadTest, MaskedAddressWakesReachTheirSleepersOnly) {
  std::atomic<uint32_t> word{0};
  platform::thread::WaitOnAddressMasked(word, 1, 1);
  platform::thread::WaitOnAddressMasked(word, 0, 1, 2);
  std::atomic<int> woke[2] = {};
  std::atomic<bool> stop{false};
  std::vector<std::thread> sleepers;
  for (int i = 0; i < 2; ++i)
    sleepers.emplace_back([&, i] {
      while (!stop.load()) {
        platform::thread::WaitOnAddressMasked(word, 0, 1u << i);
        woke[i].fetch_add(1);
      }
    });
  // Each wake below finds its sleeper asleep once it has woken one.
  auto wakeUntilOne = [&](uint32_t mask) {
    for (int tries = 0; tries < 20000; ++tries) {
      if (platform::thread::WakeByAddressMasked(word, 1, mask) == 1) return true;
      usleep(100);
    }
    return false;
  };
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(wakeUntilOne(2u));
    ASSERT_TRUE(wakeUntilOne(6u));
  }
  EXPECT_EQ(woke[0].load(), 0);
  EXPECT_EQ(platform::thread::WakeByAddressMasked(word, 1, 0), 0);
  for (int tries = 0; tries < 20000 && woke[0].load() == 0; ++tries) {
    platform::thread::WakeByAddress(word, 1);
    usleep(100);
  }
  EXPECT_GT(woke[0].load(), 0);
  stop.store(true);
  word.store(1);
  platform::thread::WakeByAddress(word, INT_MAX);
  for (std::thread& t : sleepers) t.join();
}

TEST(OsThreadTest, EventsManualAndAuto) {
  platform::thread::Event manual(true), automatic(false, true);
  EXPECT_FALSE(manual.Wait(0));
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));  // stays set
  manual.Reset();
  EXPECT_FALSE(manual.Wait(1));
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0));  // cleared by the wake
}

TEST(OsThreadTest, MutexIsRecursiveAndExcludes) {
  platform::thread::Mutex m;
  m.Lock();
  EXPECT_TRUE(m.TryLock());
  m.Unlock();
  bool otherGot = true;
  std::thread([&] { otherGot = m.TryLock(); }).join();
  EXPECT_FALSE(otherGot);
  m.Unlock();

  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        platform::thread::LockGuard lock(m);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

TEST(OsThreadTest, TlsSlotsArePerThread) {
  const int slot = platform::thread::TlsAlloc();
  ASSERT_GE(slot, 0);
  int mine = 1, theirs = 2;
  platform::thread::TlsSet(slot, &mine);
  void* seenBefore = &mine;
  void* seenAfter = nullptr;
  std::thread([&] {
    seenBefore = platform::thread::TlsGet(slot);
    platform::thread::TlsSet(slot, &theirs);
    seenAfter = platform::thread::TlsGet(slot);
  }).join();
  EXPECT_EQ(seenBefore, nullptr);
  EXPECT_EQ(seenAfter, &theirs);
  EXPECT_EQ(platform::thread::TlsGet(slot), &mine);
  platform::thread::TlsFree(slot);
}

int CountRun(void* arg) {
  static_cast<std::atomic<int>*>(arg)->fetch_add(1);
  return 42;
}

TEST(OsThreadTest, ClosedThreadsFinishOrNeverRun) {
  MemoryManager& memory = MemoryManager::Instance();
  const int64_t before = memory.Stats(kMem_TitleMisc).count;
  std::atomic<int> runs{0};
  for (int i = 0; i < 100; ++i) {
    platform::thread::OsThread* resumed =
        platform::thread::CreateSuspended(&CountRun, &runs, 64 * 1024);
    platform::thread::OsThread* cancelled = platform::thread::CreateSuspended(&CountRun, &runs, 0);
    ASSERT_NE(resumed, nullptr);
    ASSERT_NE(cancelled, nullptr);
    EXPECT_NE(platform::thread::IdOf(resumed), platform::thread::CurrentId());
    platform::thread::Resume(resumed);
    if (i % 2) {
      EXPECT_TRUE(platform::thread::WaitFor(resumed, platform::thread::kInfinite));
      EXPECT_TRUE(platform::thread::IsFinished(resumed));
      EXPECT_EQ(platform::thread::ExitCodeOf(resumed), 42);
    }
    platform::thread::Close(resumed);  // may still be running: it cleans up after itself
    platform::thread::Close(cancelled);
  }
  while (runs.load() < 100) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(runs.load(), 100);
  // A closed thread still running frees its record as it ends, however late it is
  // scheduled; every one does (and before a later test counts blocks).
  for (int i = 0; i < 10000 && memory.Stats(kMem_TitleMisc).count != before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(memory.Stats(kMem_TitleMisc).count, before);
}

// The program counts its blocks right after joining its threads at exit: a joined
// and closed thread must hold nothing by then, however late it is scheduled.
TEST(OsThreadTest, JoinedAndClosedThreadHoldsNoMemory) {
  MemoryManager& memory = MemoryManager::Instance();
  std::atomic<int> runs{0};
  for (int i = 0; i < 200; ++i) {
    const int64_t before = memory.Stats(kMem_TitleMisc).count;
    platform::thread::OsThread* t = platform::thread::CreateSuspended(&CountRun, &runs, 0);
    ASSERT_NE(t, nullptr);
    platform::thread::Resume(t);
    ASSERT_TRUE(platform::thread::WaitFor(t, platform::thread::kInfinite));
    platform::thread::Close(t);
    ASSERT_EQ(memory.Stats(kMem_TitleMisc).count, before) << "round " << i;
  }
}

TEST(OsThreadTest, PriorityIsAskedAndRemembered) {
  std::atomic<int> runs{0};
  platform::thread::OsThread* t = platform::thread::CreateSuspended(&CountRun, &runs, 0);
  const bool lowered = platform::thread::SetPriority(t, -2);  // lowering is always allowed
  EXPECT_TRUE(lowered);
  EXPECT_EQ(platform::thread::EffectivePriority(t), -2);
  platform::thread::SetPriority(
      t, platform::thread::kPriorityTimeCritical);  // may be refused; no harm either way
  EXPECT_EQ(platform::thread::RequestedPriority(t), platform::thread::kPriorityTimeCritical);
  platform::thread::Resume(t);
  platform::thread::WaitFor(t, platform::thread::kInfinite);
  platform::thread::Close(t);
}

}  // namespace

namespace {

struct Mailbox {
  platform::thread::Event gate{true};
  std::atomic<bool> done{false};
  std::atomic<int> phase{0};
  std::vector<int> order;  // written only by the target thread
  platform::thread::ThreadId ranOn = 0;
};

struct Call {
  Mailbox* box;
  int id;
};

void Deliver(void* arg) {
  Call* c = static_cast<Call*>(arg);
  c->box->order.push_back(c->id);
  c->box->ranOn = platform::thread::CurrentId();
  if (c->id < 0) c->box->done = true;
}

int AlertableMain(void* arg) {
  Mailbox* box = static_cast<Mailbox*>(arg);
  box->phase = 1;
  box->gate.Wait();  // not alertable: queued calls must wait
  box->phase = 2;
  while (!box->done) platform::thread::SleepAlertable(platform::thread::kInfinite);
  return int(box->order.size());
}

TEST(OsThreadTest, QueuedCallsRunOnlyInAlertableWaitsInOrder) {
  for (int round = 0; round < 20; ++round) {
    Mailbox box;
    platform::thread::OsThread* t = platform::thread::CreateSuspended(&AlertableMain, &box, 0);
    Call calls[4] = {{&box, 1}, {&box, 2}, {&box, 3}, {&box, -1}};
    EXPECT_TRUE(
        platform::thread::QueueCall(t, &Deliver, &calls[0]));  // queued while still suspended
    platform::thread::Resume(t);
    while (box.phase.load() < 1) std::this_thread::yield();
    EXPECT_TRUE(platform::thread::QueueCall(t, &Deliver, &calls[1]));
    EXPECT_TRUE(platform::thread::QueueCall(t, &Deliver, &calls[2]));
    EXPECT_EQ(box.phase.load(), 1);  // still in the plain wait, nothing ran
    box.gate.Set();
    EXPECT_TRUE(platform::thread::QueueCall(t, &Deliver, &calls[3]));
    ASSERT_TRUE(platform::thread::WaitFor(t, platform::thread::kInfinite));
    EXPECT_EQ(platform::thread::ExitCodeOf(t), 4);
    EXPECT_EQ(box.order, (std::vector<int>{1, 2, 3, -1}));
    EXPECT_EQ(box.ranOn, platform::thread::IdOf(t));
    Call late{&box, 9};
    EXPECT_FALSE(platform::thread::QueueCall(t, &Deliver, &late));  // finished: refused
    platform::thread::Close(t);
  }
  // Without a layer-made thread it is a plain sleep.
  EXPECT_FALSE(platform::thread::SleepAlertable(1));
}

// Only the lines a range covers whole may change: bytes of a line it only
// partly covers belong to something else.
TEST(OsThreadTest, ClaimLinesLeavesPartlyCoveredLinesAlone) {
  struct Case {
    size_t from, to;  // bytes into a line-aligned block
  };
  static const Case kCases[] = {
      {0, 256}, {1, 255}, {63, 193}, {64, 128}, {65, 127}, {10, 60}, {0, 63}, {100, 100},
  };
  alignas(64) unsigned char block[320];
  for (const Case& c : kCases) {
    memset(block, 0xA5, sizeof(block));
    platform::thread::ClaimLines(block + c.from, block + c.to);
    const size_t first = (c.from + 63) / 64 * 64, last = c.to / 64 * 64;
    for (size_t k = 0; k < sizeof(block); ++k) {
      if (k >= first && k < last) continue;
      ASSERT_EQ(block[k], 0xA5) << "range " << c.from << ".." << c.to << ", byte " << k;
    }
  }
}

}  // namespace
