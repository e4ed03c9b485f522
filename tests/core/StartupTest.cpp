/*
 * Checks that start-up work is done before main and that a StartupList runs its steps once, in
 * order, however many threads call Run. The steps leave their trace in g_order and g_runs, which
 * are cleared before each round's threads start.
 */
#include "core/Startup.h"

#include <atomic>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/JointNames.h"

namespace {

// A plain string suffices: one thread runs the steps, and the text is compared only after the
// joins.
std::string g_order;
std::atomic<int> g_runs{0};

constexpr StartupStep kSteps[] = {
    {"first", [] { g_order += 'a'; }},
    {"second", [] { g_order += 'b'; }},
    {"third",
     [] {
       g_order += 'c';
       ++g_runs;
     }},
};

TEST(Startup, CoreGlobalsBuiltBeforeMain) {
  EXPECT_TRUE(CoreGlobalsReady());
  // The joint names were interned by the start-up list: finding them needs no intern.
  const char* joints[] = {"Root", "Head", "Spine1", "Pelvis"};
  Name found[4];
  // Looked up before the JointNames accessors are called, so those calls cannot be what interned
  // the names.
  for (int i = 0; i < 4; ++i) found[i] = Name::Find(joints[i]);
  const Name* constants[] = {&JointNames::Root(), &JointNames::Head(), &JointNames::Spine1(),
                             &JointNames::Pelvis()};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(found[i].IsEmpty()) << joints[i];
    EXPECT_EQ(found[i], *constants[i]) << joints[i];
    EXPECT_STREQ(constants[i]->CStr(), joints[i]);
  }
}

TEST(Startup, ListRunsOnceInOrderFromManyThreads) {
  for (int round = 0; round < 50; ++round) {
    g_order.clear();
    g_runs = 0;
    StartupList list(kSteps);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&list] {
        list.Run();
        // Run returns only after the whole list has run.
        EXPECT_TRUE(list.Ready());
        EXPECT_EQ(g_runs.load(), 1);
      });
    for (auto& th : threads) th.join();
    // A further Run does nothing; otherwise the text would be "abcabc".
    list.Run();
    EXPECT_EQ(g_order, "abc");
  }
}

}  // namespace
