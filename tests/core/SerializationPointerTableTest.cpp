/*
 * Checks how pointers become small indices on saving and turn back into pointers on loading. A
 * session runs from BeginWrite or BeginRead to End, and its table belongs to the calling thread.
 * Writing gives an object its index on first sight; reading reserves that index with ReadPointer
 * and ties it to the loaded object with BindPointer, so later references resolve at once. What
 * reading leaves behind is the owner's fixup list, which outlives the session and is freed by the
 * caller.
 */
#include "core/SerializationPointerTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/MemoryManager.h"
#include "support/LogCapture.h"

namespace {

// In a loaded file a pointer field holds an index, so the tests store the number itself as the
// field's value.
void* AsSlot(uint32_t index) { return reinterpret_cast<void*>(uintptr_t(index)); }

TEST(SerializationPointerTable, WriteGivesIndicesOnceAndFindsInteriorPointers) {
  struct Node {
    int a[8];
  } nodes[3];
  SerializationPointerTable::BeginWrite();
  struct Case {
    const void* pointer;
    size_t size;
    bool swap;
    uint32_t index;
    bool writeNow;
  } cases[] = {
      {nullptr, 0, false, 0, false},
      {&nodes[0], sizeof(Node), false, 1, true},
      {&nodes[1], sizeof(Node), false, 2, true},
      {&nodes[0].a[5], 4, false, 1, false},                // inside the first object
      {&nodes[1].a[7], 4, false, 2, false},                // its last int
      {&nodes[2], sizeof(Node), true, 0x03000000u, true},  // big-endian index 3
      {&nodes[2], sizeof(Node), false, 3, false},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects, so a call that left the output alone would show, the null
    // case included.
    uint32_t index = 0xDEAD;
    EXPECT_EQ(SerializationPointerTable::WritePointer(index, c.pointer, c.size, c.swap),
              c.writeNow);
    EXPECT_EQ(index, c.index);
  }
  // Index 0 stands for null and counts as an entry: 0 to 3 make four.
  EXPECT_EQ(SerializationPointerTable::Count(), 4u);
  SerializationPointerTable::End();
  EXPECT_EQ(SerializationPointerTable::Count(), 0u);
}

TEST(SerializationPointerTable, ReadReservesThenBindResolvesLaterReferences) {
  // A loaded buffer whose first word is its size, with two objects inside it.
  alignas(16) unsigned char buffer[256] = {};
  const size_t size = sizeof buffer;
  memcpy(buffer, &size, sizeof size);
  SerializationOwner owner;
  owner.buffer = buffer;
  int outside = 0;

  SerializationPointerTable::BeginRead(&owner);
  // The first reference to an index answers true: the caller must load the object now and bind it.
  // The index stays in the field until then.
  void* first = AsSlot(1);
  EXPECT_TRUE(SerializationPointerTable::ReadPointer(&first));
  void* firstField = nullptr;
  EXPECT_TRUE(SerializationPointerTable::BindPointer(&first, buffer + 64, 32, &firstField));
  EXPECT_EQ(first, buffer + 64);

  // Index 1 is bound by now, so the field receives the address and false says there is nothing to
  // load.
  void* again = AsSlot(1);
  EXPECT_FALSE(SerializationPointerTable::ReadPointer(&again));
  EXPECT_EQ(again, buffer + 64);

  void* null = AsSlot(0);
  EXPECT_FALSE(SerializationPointerTable::ReadPointer(&null));
  EXPECT_EQ(null, nullptr);

  // Bound to an object outside the owner's buffer, so its field gets no fixup.
  void* second = AsSlot(2);
  EXPECT_TRUE(SerializationPointerTable::ReadPointer(&second));
  void* secondField = nullptr;
  EXPECT_TRUE(
      SerializationPointerTable::BindPointer(&second, &outside, sizeof outside, &secondField));

  // Lies inside the buffer but names no field to patch, so it adds no fixup either.
  void* third = AsSlot(3);
  EXPECT_TRUE(SerializationPointerTable::ReadPointer(&third));
  EXPECT_TRUE(SerializationPointerTable::BindPointer(&third, buffer + 128, 16, nullptr));
  SerializationPointerTable::End();

  // Only the field pointing into the buffer needs fixing up.
  ASSERT_NE(owner.fixups, nullptr);
  EXPECT_EQ(owner.fixups[0].field, &firstField);
  EXPECT_EQ(owner.fixups[0].pointer, buffer + 64);
  // A pair of nulls ends the list.
  EXPECT_EQ(owner.fixups[1].field, nullptr);
  EXPECT_EQ(owner.fixups[1].pointer, nullptr);
  MemoryManager::Instance().Free(owner.fixups);
}

TEST(SerializationPointerTable, CorruptIndicesAreRefused) {
  LogCapture capture;
  SerializationOwner owner;
  SerializationPointerTable::BeginRead(&owner);
  void* skipped = AsSlot(5);  // index 1 is next; 5 cannot be
  EXPECT_FALSE(SerializationPointerTable::ReadPointer(&skipped));
  EXPECT_EQ(skipped, nullptr);
  // Index 9 was never reserved by ReadPointer, so there is no entry to bind.
  void* unbound = AsSlot(9);
  int x;
  EXPECT_FALSE(SerializationPointerTable::BindPointer(&unbound, &x, sizeof x, nullptr));
  SerializationPointerTable::End();
  EXPECT_EQ(owner.fixups, nullptr);
  EXPECT_TRUE(capture.Contains("pointer index 5"));
  EXPECT_TRUE(capture.Contains("index 9"));
}

// Each thread has its own table; many objects outgrow the inline room.
TEST(SerializationPointerTable, ThreadsSerialiseAtOnce) {
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same int; they are read only after the
  // joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      std::vector<long> objects(500);
      for (int round = 0; round < 20; ++round) {
        SerializationPointerTable::BeginWrite();
        for (size_t i = 0; i < objects.size(); ++i) {
          uint32_t index;
          // Objects count from 1 because 0 is null, and the numbering restarts with each
          // BeginWrite.
          if (!SerializationPointerTable::WritePointer(index, &objects[i], sizeof(long), false) ||
              index != i + 1)
            ++failures[t];
        }
        SerializationPointerTable::End();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
