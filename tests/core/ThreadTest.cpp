/*
 * Runs real threads through the engine's Thread wrapper and its per-thread scratch arena, then
 * compares what each thread recorded with what its creator sees. Many tests share one pattern: a
 * Probe is handed to ProbeMain, Resume starts the body, the body fills the probe and blocks until
 * the test sets the release event, and Wait hands back the exit code. The probe is declared before
 * its Thread, so it is destroyed after it. Tests that set up scratch or main-thread state directly
 * do so on a spare std::thread, which keeps that state off the test runner's own thread.
 */
#include "core/Thread.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "core/MemoryManager.h"
#include "platform/Fpu.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "support/LogCapture.h"

namespace {

// Works only while the thread is alive: once its /proc entry is gone the open fails and the result
// is an empty string. Linux keeps at most 15 characters here, so "Resource Thread" just fits.
std::string KernelName(uint64_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// What a thread saw of itself while it ran.
struct Probe {
  // Tests may set this before the thread reaches its Wait, or even before Resume; the body then
  // passes straight through.
  platform::thread::Event release{true};
  // Atomic because tests poll it while the thread runs. It is set before the other fields are
  // filled, so those plain fields may be read only after Wait has seen the thread end.
  std::atomic<bool> ran{false};
  std::string engineName;
  bool gameMode = false;
  Thread* current = nullptr;
  // Starts as a non-null dummy, so a null found later was really written by the thread.
  void* scratch = reinterpret_cast<void*>(1);
  int code = 0;
};

int ProbeMain(Thread* thread, void* user) {
  Probe* p = static_cast<Probe*>(user);
  p->ran = true;
  p->engineName = platform::thread::CurrentName();
  p->gameMode = platform::fpu::IsGameMode();
  p->current = Thread::Current();
  p->scratch = ThreadScratch::Current();
  (void)thread;
  // Holds the thread alive so the test can look at it from outside, by kernel name or by a Wait
  // that times out.
  p->release.Wait();
  return p->code;
}

TEST(ThreadTest, NamesReachKernelAndEngineRecord) {
  // Exceeds both limits: the engine record keeps the first 63 characters and the kernel the first
  // 15.
  const std::string longName(100, 'x');
  struct Case {
    const char* given;
    std::string engine;  // empty: "Thread <address>"
  } cases[] = {
      {"Render", "Render"},
      {"Resource Thread", "Resource Thread"},
      {"IO (DVD) worker number one", "IO (DVD) worker number one"},
      {longName.c_str(), std::string(63, 'x')},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    Probe probe;
    Thread thread(&ProbeMain, &probe, c.given);
    ASSERT_TRUE(thread.IsCreated());
    std::string expected = c.engine;
    if (expected.empty()) {
      char buf[64];
      snprintf(buf, sizeof(buf), "Thread %p", static_cast<void*>(&thread));
      expected = buf;
    }
    EXPECT_EQ(thread.Name(), expected);
    thread.Resume();
    while (!probe.ran) platform::time::YieldThread();
    // The thread names itself before it runs, so the name is in place by now.
    EXPECT_EQ(KernelName(thread.Id()), expected.substr(0, 15));
    // Must follow the kernel name check, since the thread may end as soon as this is set.
    probe.release.Set();
    EXPECT_EQ(thread.Wait(platform::thread::kInfinite), 0);
    EXPECT_EQ(probe.engineName, expected);
    EXPECT_EQ(probe.current, &thread);
  }
}

TEST(ThreadTest, NamingAnotherThreadReachesTheKernel) {
  Probe probe;
  Thread thread(&ProbeMain, &probe, "Before");
  thread.Resume();
  while (!probe.ran) platform::time::YieldThread();
  // Renaming waits for ran because the thread names itself on starting and could otherwise
  // overwrite "IO (HD) renamed", the 15 characters that survive.
  SetDebuggerThreadName(thread.Id(), "IO (HD) renamed from outside");
  EXPECT_EQ(KernelName(thread.Id()), "IO (HD) renamed");
  probe.release.Set();
  thread.Wait(platform::thread::kInfinite);
}

TEST(ThreadTest, SuspendedThreadRunsNothingUntilResumed) {
  for (int round = 0; round < 20; ++round) {
    Probe probe;
    probe.code = 7;
    // Released in advance, so only the suspension can keep ran false.
    probe.release.Set();
    Thread thread(&ProbeMain, &probe, "Suspended");
    // One round gives a wrongly started thread 20 ms to show itself; the others go on at once to
    // vary the timing.
    platform::time::SleepMs(round == 0 ? 20 : 0);
    EXPECT_FALSE(probe.ran);
    EXPECT_EQ(thread.Wait(0), -1);
    thread.Resume();
    EXPECT_EQ(thread.Wait(platform::thread::kInfinite), 7);
    EXPECT_TRUE(probe.ran);
  }
}

// Wait uses -1 for "not finished", so no case has a body that returns -1.
TEST(ThreadTest, WaitReturnsExitCodeOrMinusOne) {
  struct Case {
    int code;
  } cases[] = {{0}, {7}, {-5}, {259}};  // 259 is an ordinary code, never "still running"
  for (const Case& c : cases) {
    Probe probe;
    probe.code = c.code;
    Thread thread(&ProbeMain, &probe, "Exit");
    thread.Resume();
    EXPECT_EQ(thread.Wait(0), -1);   // running: at once
    EXPECT_EQ(thread.Wait(10), -1);  // still running after the timeout
    probe.release.Set();
    EXPECT_EQ(thread.Wait(platform::thread::kInfinite), c.code);
    EXPECT_EQ(thread.Wait(0), c.code);  // stays available
  }
}

TEST(ThreadTest, PriorityTableAndQuietRefusal) {
  struct Case {
    // Out-of-range indices are clamped to 0..6: 9 is recorded as 6 and maps to 15, -1 is recorded
    // as 0 and maps to -15.
    int index, recorded, os;
  } cases[] = {{0, 0, -15}, {1, 1, -2}, {2, 2, -1}, {3, 3, 0},   {4, 4, 1},
               {5, 5, 2},   {6, 6, 15}, {9, 6, 15}, {-1, 0, -15}};
  LogCapture log;
  for (const Case& c : cases) {
    Probe probe;
    Thread thread(&ProbeMain, &probe, "Priority");
    EXPECT_EQ(thread.PriorityIndex(), Thread::kDefaultPriority);
    thread.SetPriority(c.index);
    EXPECT_EQ(thread.PriorityIndex(), c.recorded);
    EXPECT_EQ(Thread::OsPriorityOf(c.index), c.os);
    thread.Resume();
    probe.release.Set();
    EXPECT_EQ(thread.Wait(platform::thread::kInfinite), 0);
  }
  // Time critical without privileges is refused by the system; nothing complains.
  EXPECT_EQ(log.Count(), 0u);
}

TEST(ThreadTest, ThreadStartsInGameFloatMode) {
  const uint32_t saved = _mm_getcsr();
  // A new thread on Linux inherits its creator's floating-point state, so spoiling it here shows
  // whether the thread sets its own mode.
  _mm_setcsr((saved & ~0x6000u) | 0x6000u | 0x8040u);  // truncate, FTZ, DAZ in the creator
  Probe probe;
  probe.release.Set();
  Thread thread(&ProbeMain, &probe, "Fpu");
  thread.Resume();
  thread.Wait(platform::thread::kInfinite);
  _mm_setcsr(saved);
  EXPECT_TRUE(probe.gameMode);
}

TEST(ThreadTest, DeletingWaitsForRunningThreadAndCancelsSuspendedOne) {
  for (int round = 0; round < 50; ++round) {
    Probe running;
    running.code = 3;
    auto* thread = new Thread(&ProbeMain, &running, "Deleted");
    thread->Resume();
    // The release has to come from another thread, because delete blocks this one until the body
    // returns.
    std::thread releaser([&] {
      while (!running.ran) platform::time::YieldThread();
      running.release.Set();
    });
    delete thread;  // blocks until the thread ends; the closure outlives its run
    EXPECT_TRUE(running.ran);
    releaser.join();

    Probe never;
    auto* suspended = new Thread(&ProbeMain, &never, "Never");
    // Nothing ever sets this probe's release, so a body that did start would stay blocked in its
    // Wait.
    delete suspended;
    EXPECT_FALSE(never.ran);
  }
}

struct Bound {
  std::atomic<int> calls{0};
  int Main() {
    calls++;
    return 11;
  }
};

TEST(ThreadTest, BoundClosureRunsMemberFunction) {
  Bound b;
  Thread thread(new (kMem_Thread) Thread::BoundStartClosureImpl<Bound>(&b, &Bound::Main), "Bound");
  thread.Resume();
  EXPECT_EQ(thread.Wait(platform::thread::kInfinite), 11);
  EXPECT_EQ(b.calls, 1);
}

// Scratch blocks

int ScratchMain(Thread*, void* user) {
  auto* sizes = static_cast<size_t*>(user);
  ThreadScratch* s = ThreadScratch::Create();
  // Measured from the block's own header, so the header counts towards the size.
  sizes[0] = size_t(s->end - reinterpret_cast<uint8_t*>(s));
  // Counted while the block still exists, hence one more than before the thread ran.
  sizes[1] = size_t(MemoryManager::Instance().Stats(kMem_App).count);
  return 0;
}

TEST(ThreadScratchTest, WorkerBlockIsFreedWhenThreadEnds) {
  const int64_t before = MemoryManager::Instance().Stats(kMem_App).count;
  size_t seen[2] = {};
  Thread thread(&ScratchMain, seen, "Scratch");
  thread.Resume();
  thread.Wait(platform::thread::kInfinite);
  EXPECT_EQ(seen[0], ThreadScratch::kOtherSize);
  EXPECT_EQ(int64_t(seen[1]), before + 1);
  EXPECT_EQ(MemoryManager::Instance().Stats(kMem_App).count, before);

  // A thread that never made a block ends with none.
  Probe probe;
  probe.release.Set();
  Thread plain(&ProbeMain, &probe, "NoScratch");
  plain.Resume();
  plain.Wait(platform::thread::kInfinite);
  EXPECT_EQ(probe.scratch, nullptr);
  EXPECT_EQ(MemoryManager::Instance().Stats(kMem_App).count, before);
}

TEST(ThreadScratchTest, ArenaAlignsSizesAndReleasesInReverse) {
  std::thread t([] {
    ThreadScratch* s = ThreadScratch::Create();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ThreadScratch::Create(), s);  // one block a thread
    struct Case {
      // A request of 3 bytes at alignment 4 takes 4, and 8 at 16 takes 16, but 100 at 64 stays
      // 100: size is raised to the alignment, not rounded to a multiple of it.
      size_t alignment, size;
      size_t expectAlign, expectAdvance;  // advance measured from the aligned start
    } cases[] = {
        {1, 1, 4, 4},  // alignment at least 4, size at least the alignment
        {4, 3, 4, 4}, {16, 8, 16, 16}, {64, 100, 64, 100}, {8, 24, 8, 24},
    };
    for (const Case& c : cases) {
      // Without this a block could come out aligned by luck. A top at 0x1001 with alignment 4
      // gives a block at 0x1004 and leaves top at 0x1008.
      s->top += 1;  // misalign on purpose
      uint8_t* before = s->top;
      void* block = Rs_ArenaAlloc(c.alignment, c.size, s);
      const uintptr_t addr = reinterpret_cast<uintptr_t>(block);
      EXPECT_EQ(addr % c.expectAlign, 0u) << c.alignment;
      EXPECT_GE(static_cast<uint8_t*>(block), before);
      EXPECT_EQ(s->top, static_cast<uint8_t*>(block) + c.expectAdvance);
    }
    // Reverse release: back to a block drops everything after it.
    uint8_t* mark = s->top;
    void* a = Rs_ArenaAlloc(16, 32, s);
    void* b = Rs_ArenaAlloc(16, 32, s);
    EXPECT_GT(b, a);
    // Freeing a also drops b, which needs no free of its own. Top returns to a itself, not to
    // mark, so any alignment padding before a stays used.
    Rs_ArenaFree(a, s);
    EXPECT_EQ(s->top, a);
    EXPECT_GE(static_cast<uint8_t*>(a), mark);

    // Too big for the area: a heap block, freed as one, top untouched.
    const int64_t heapBefore = MemoryManager::Instance().Stats(kMem_TitleMisc).count;
    uint8_t* top = s->top;
    void* big = Rs_ArenaAlloc(16, ThreadScratch::kOtherSize * 2, s);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(s->top, top);
    EXPECT_EQ(MemoryManager::Instance().Stats(kMem_TitleMisc).count, heapBefore + 1);
    // The same call takes both kinds of block, so it has to tell a heap block from an arena one;
    // otherwise top would move.
    Rs_ArenaFree(big, s);
    EXPECT_EQ(MemoryManager::Instance().Stats(kMem_TitleMisc).count, heapBefore);
    EXPECT_EQ(s->top, top);

    // No scratch block: straight from the heap.
    void* loose = Rs_ArenaAlloc(8, 40, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(loose) % 16, 0u);
    Rs_ArenaFree(loose, nullptr);
    // The thread here is a plain std::thread, not an engine Thread whose end frees the block, so
    // it is destroyed by hand.
    ThreadScratch::Destroy();
  });
  t.join();
}

TEST(ThreadTest, MainThreadSetup) {
  std::thread t([] {
    InitMainThread();
    EXPECT_TRUE(IsMainThread());
    EXPECT_STREQ(platform::thread::CurrentName(), "Main");
    EXPECT_EQ(KernelName(platform::thread::CurrentId()), "Main");
    ThreadScratch* s = ThreadScratch::Current();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(size_t(s->end - reinterpret_cast<uint8_t*>(s)), ThreadScratch::kMainSize);
    int counter = 0;
    SetThreadCounter(&counter);
    EXPECT_EQ(ThreadCounter(), &counter);
    ThreadScratch::Destroy();
  });
  t.join();
  // Being the main thread belongs to the one that called InitMainThread, so the runner is still
  // not it.
  EXPECT_FALSE(IsMainThread());
}

}  // namespace
