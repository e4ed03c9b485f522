// Interning by resource index, purging after a run of creations, the empty list and
// remapped copies.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "scene/MaterialList.h"

namespace {

constexpr RsHandle H(uint32_t index) { return RsHandleOf(index); }

class MaterialListTest : public ::testing::Test {
 protected:
  // Each test starts from a table holding only what others left referenced.
  void SetUp() override { MaterialList::Purge(); }
  void TearDown() override {
    for (MaterialList* list : m_held) list->Release();
    MaterialList::Purge();
  }
  MaterialList* Hold(std::vector<RsHandle> handles) {
    MaterialList* list = MaterialList::Acquire(handles.data(), uint32_t(handles.size()));
    m_held.push_back(list);
    return list;
  }
  std::vector<MaterialList*> m_held;
};

TEST_F(MaterialListTest, ListsEqualByResourceIndexAreOneRecord) {
  MaterialList* a = Hold({H(7), H(9)});
  // Same indices with other flag bits in the low four.
  MaterialList* b = Hold({H(7) | 0xE, H(9) | 0x6});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->RefCount(), 2);
  EXPECT_EQ((*a)[0], H(7));          // the first spelling is kept
  EXPECT_NE(a, Hold({H(9), H(7)}));  // order matters
  EXPECT_NE(a, Hold({H(7)}));        // length matters
  EXPECT_EQ(a->m_appliedDetail[0], -1);
  EXPECT_EQ(a->m_detailFrame, 0u);
  EXPECT_EQ(a->m_requestedDetail[1], 3.4028235e38f);
}

TEST_F(MaterialListTest, TheEmptyListIsAValidKeyWithZeroAppliedDetail) {
  MaterialList* e = Hold({});
  EXPECT_EQ(e, MaterialList::Empty());
  EXPECT_TRUE(e->IsEmpty());
  EXPECT_EQ(e->m_appliedDetail[0], 0);
  EXPECT_EQ(e->m_appliedDetail[1], 0);
}

TEST_F(MaterialListTest, TheCreationPastFiftyFirstFreesUnreferencedLists) {
  MaterialList* kept = Hold({H(1000)});
  MaterialList* dropped = MaterialList::Acquire(std::vector<RsHandle>{H(1001)}.data(), 1);
  dropped->Release();  // at zero it stays interned, and can be revived
  EXPECT_EQ(MaterialList::Acquire(std::vector<RsHandle>{H(1001)}.data(), 1), dropped);
  dropped->Release();
  const uint32_t interned = MaterialList::InternedCount();
  ASSERT_EQ(MaterialList::CreationsSincePurge(), 2u);
  for (uint32_t i = 2; i < MaterialList::kPurgeAfter; ++i) Hold({H(2000 + i)});
  EXPECT_EQ(MaterialList::CreationsSincePurge(), 50u);
  EXPECT_EQ(MaterialList::InternedCount(), interned + 48);  // nothing purged yet
  Hold({H(3000)});
  // The dropped list went before the 51st was made; the counter restarted.
  EXPECT_EQ(MaterialList::InternedCount(), interned + 48);
  EXPECT_EQ(MaterialList::CreationsSincePurge(), 0u);
  EXPECT_EQ(kept->RefCount(), 1);
  // Finding an interned list is no creation.
  Hold({H(1000)});
  EXPECT_EQ(MaterialList::CreationsSincePurge(), 0u);
}

TEST_F(MaterialListTest, RemappedCopiesReplaceByIndexAndKeepTheRest) {
  const MaterialRemap remaps[] = {{H(3), H(30)}, {H(5) | 0x4, H(50)}, {H(8), H(80)}};
  struct Case {
    std::vector<RsHandle> in, out;
  };
  const Case cases[] = {
      {{H(3), H(4), H(5)}, {H(30), H(4), H(50)}},
      {{H(1), H(9)}, {H(1), H(9)}},  // no pair: unchanged
      {{H(8) | 0x2}, {H(80)}},       // flag bits ignored when matching
      {{kRsNullHandle, H(6)}, {kRsNullHandle, H(6)}},
  };
  for (const Case& c : cases) {
    const RsHandle before[] = {H(999)};
    MaterialList* old = MaterialList::Acquire(before, 1);
    MaterialList* slot = old;
    MaterialList::AcquireRemapped(slot, c.in.data(), uint32_t(c.in.size()), remaps, 3);
    m_held.push_back(slot);
    EXPECT_EQ(old->RefCount(), 0);  // the slot's reference was given up
    ASSERT_EQ(slot->Count(), c.out.size());
    for (uint32_t i = 0; i < slot->Count(); ++i) EXPECT_EQ((*slot)[i], c.out[i]) << i;
  }
}

TEST_F(MaterialListTest, ConcurrentAcquiresAndReleasesBalance) {
  MaterialList* base = Hold({H(4000), H(4001)});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        const RsHandle handles[] = {H(4000), H(4001 + uint32_t(t * 1000 + i) % 40)};
        MaterialList::Acquire(handles, 2)->Release();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(base->RefCount(), 1);
}

}  // namespace
