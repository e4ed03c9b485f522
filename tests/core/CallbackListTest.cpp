/*
 * Checks that a callback list runs its entries in the order they were added and that running it
 * also releases its memory.
 */
#include "core/CallbackList.h"

#include <gtest/gtest.h>

#include <string>

#include "core/MemoryManager.h"

namespace {

struct Tagged {
  std::string* log;
  char tag;
};

void Record(void* user) {
  auto* t = static_cast<Tagged*>(user);
  *t->log += t->tag;
}

TEST(CallbackList, RunsEveryCallInOrderThenFrees) {
  // Taken before Create, so the later comparisons catch a block the list left behind.
  const int64_t before = MemoryManager::Instance().Stats(kMem_Misc).count;
  std::string log;
  Tagged tags[] = {{&log, 'a'}, {&log, 'b'}, {&log, 'c'}, {&log, 'd'}};
  CallbackList* list = CallbackList::Create();
  for (Tagged& t : tags) list->Add(&Record, &t);
  list->Add(nullptr, &tags[0]);  // would end the array early
  // Five Adds give a count of 4: the entry with the null function is dropped.
  EXPECT_EQ(list->Count(), 4u);
  CallbackList::RunAndFree(list);
  EXPECT_EQ(log, "abcd");
  EXPECT_EQ(MemoryManager::Instance().Stats(kMem_Misc).count, before);

  CallbackList::RunAndFree(CallbackList::Create());  // empty list
  CallbackList::RunAndFree(nullptr);
  EXPECT_EQ(MemoryManager::Instance().Stats(kMem_Misc).count, before);
}

}  // namespace
