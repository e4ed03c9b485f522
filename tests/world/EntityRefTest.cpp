// Handles held in lists: adding one takes a reference, -1 stays -1, and a
// handle whose entity is gone is dropped as soon as it is asked.
#include <gtest/gtest.h>

#include "WorldTestClasses.h"
#include "world/EntityHandleTable.h"
#include "world/EntityRef.h"

namespace {

using EntityRefTest = WorldTest;

TEST_F(EntityRefTest, AddingAHandleToAListTakesOneReferenceAndNoneForMinusOne) {
  Entity* e = MakeEntity("Held");
  EntityRef mine(e);
  const int32_t index = mine.Index();
  EntityHandleTable& table = EntityHandleTable::Instance();
  const int32_t before = table.RefCount(index);
  Array<EntityRef> list(kMem_Entity);
  EXPECT_EQ(list.Add(EntityRef()), 0u);
  EXPECT_EQ(list.Add(mine), 1u);
  EXPECT_EQ(list[0].Index(), -1);
  EXPECT_EQ(list[1].Index(), index);
  EXPECT_EQ(table.RefCount(index), before + 1);
  list.Free();
  EXPECT_EQ(table.RefCount(index), before);
}

TEST_F(EntityRefTest, AHandleOfADestroyedEntityIsDroppedWhenAsked) {
  Entity* e = MakeEntity("Doomed");
  EntityRef ref(e);
  EntityRef none;
  EXPECT_TRUE(ref.IsValid());
  EXPECT_FALSE(none.IsValid());
  e->Destroy();
  World()->FlushDeletedEntities();
  EXPECT_NE(ref.Index(), -1);  // not asked yet
  EXPECT_FALSE(ref.IsValid());
  EXPECT_EQ(ref.Index(), -1);
}

}  // namespace
