/*
 * Checks operations on arrays of key and value pairs kept in rising key order without repeated
 * keys. Build makes such an array from unordered input, InsertUnique adds a single pair, and
 * Difference removes the keys found in a second array. The last two rely on sorted input, so the
 * test data is written in key order. Results are turned into vectors to be compared whole.
 */
#include "core/SortedPairArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace {

using Pairs = std::vector<SortedPair>;

Pairs ToVector(const Array<SortedPair>& a) { return Pairs(a.begin(), a.end()); }

Array<SortedPair> FromVector(const Pairs& v) {
  Array<SortedPair> a;
  a.Append(v.data(), uint32_t(v.size()));
  return a;
}

TEST(SortedPairArrayTest, BuildSortsAndKeepsTheFirstOfEachKey) {
  struct Case {
    Pairs in, expect;
  };
  const Case cases[] = {
      {{}, {}},
      {{{5, 'a'}, {1, 'b'}, {5, 'c'}, {3, 'd'}}, {{1, 'b'}, {3, 'd'}, {5, 'a'}}},
      {{{7, 1}, {7, 2}, {7, 3}}, {{7, 1}}},
      // Keys differing only in the high digit and in the middle digit.
      {{{0x80000000u, 1}, {0x00200000u, 2}, {0xFFFFFFFFu, 3}, {0, 4}, {0x800u, 5}},
       {{0, 4}, {0x800u, 5}, {0x00200000u, 2}, {0x80000000u, 1}, {0xFFFFFFFFu, 3}}},
  };
  for (const Case& c : cases) {
    // A category other than the default, to show that Build refills the array without changing
    // where its memory is counted.
    Array<SortedPair> out(kMem_Container);
    out.Add({99, 99});  // replaced
    SortedArray::Build(uint32_t(c.in.size()), out, c.in.data());
    EXPECT_EQ(ToVector(out), c.expect);
    // No room is left over for dropped duplicates: four pairs with key 5 twice end at count and
    // capacity 3.
    EXPECT_EQ(out.Capacity(), out.Count());
    EXPECT_EQ(out.Category(), kMem_Container);
  }
}

TEST(SortedPairArrayTest, BuildMatchesAStableSortOnRandomInput) {
  std::mt19937 rng(3);
  Pairs in(70000);
  // 70,000 draws from 50,000 numbers guarantee repeated keys. Multiplying by an odd constant
  // spreads them over 32 bits without making two different numbers equal. The value is the
  // position, which tells the repeats apart.
  for (uint32_t i = 0; i < in.size(); ++i) in[i] = {uint32_t(rng() % 50000) * 0x9E3779B1u, i};
  std::map<uint32_t, uint32_t> first;
  // emplace leaves an existing key alone, so the first value stays, and the map then lists its
  // keys in rising order.
  for (const SortedPair& p : in) first.emplace(p.key, p.value);
  Pairs expect;
  for (const auto& kv : first) expect.push_back({kv.first, kv.second});
  Array<SortedPair> out;
  SortedArray::Build(uint32_t(in.size()), out, in.data());
  EXPECT_EQ(ToVector(out), expect);
}

TEST(SortedPairArrayTest, InsertUnique) {
  struct Case {
    uint32_t key, value;
    Pairs expect;
  };
  const Pairs base = {{2, 20}, {4, 40}, {6, 60}};
  const Case cases[] = {
      {4, 99, base},                                  // present: value kept
      {1, 10, {{1, 10}, {2, 20}, {4, 40}, {6, 60}}},  // below all
      {5, 50, {{2, 20}, {4, 40}, {5, 50}, {6, 60}}},
      {9, 90, {{2, 20}, {4, 40}, {6, 60}, {9, 90}}},  // above all
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, since the insert changes it.
    Array<SortedPair> a = FromVector(base);
    SortedArray::InsertUnique(a, c.key, c.value);
    EXPECT_EQ(ToVector(a), c.expect) << c.key;
  }
  Array<SortedPair> empty;
  SortedArray::InsertUnique(empty, 3, 30);
  EXPECT_EQ(ToVector(empty), (Pairs{{3, 30}}));
}

// Keeps the pairs of a whose key is missing from b; the values in b play no part. Keys 1, 3, 5, 7
// less 3 and 4 leave 1, 5 and 7.
TEST(SortedPairArrayTest, Difference) {
  struct Case {
    Pairs a, b, expect;
  };
  const Pairs a = {{1, 10}, {3, 30}, {5, 50}, {7, 70}};
  const Case cases[] = {
      {a, {}, a},
      {a, {{0, 0}, {1, 0}, {3, 0}, {5, 0}, {7, 0}, {8, 0}}, {}},
      {a, {{3, 0}, {4, 0}}, {{1, 10}, {5, 50}, {7, 70}}},
      {a, {{0, 0}}, a},  // b runs out first: the rest in one copy
      {a, {{9, 0}}, a},
      {{}, {{1, 0}}, {}},
  };
  for (const Case& c : cases) {
    Array<SortedPair> out(kMem_Container);
    // An old element that must not survive in the result.
    out.Add({42, 42});
    const Array<SortedPair> aa = FromVector(c.a), bb = FromVector(c.b);
    SortedArray::Difference(out, aa, bb);
    EXPECT_EQ(ToVector(out), c.expect);
  }
  // The output may also be an input.
  for (const Case& c : cases) {
    // Here the result is written over an array still being read, first a and then b, and must
    // equal the result with a separate output.
    Array<SortedPair> asOut = FromVector(c.a), b = FromVector(c.b);
    SortedArray::Difference(asOut, asOut, b);
    EXPECT_EQ(ToVector(asOut), c.expect) << "out is a";
    const Array<SortedPair> a2 = FromVector(c.a);
    Array<SortedPair> bOut = FromVector(c.b);
    SortedArray::Difference(bOut, a2, bOut);
    EXPECT_EQ(ToVector(bOut), c.expect) << "out is b";
  }
  // With one array in all three roles every key finds itself, so nothing remains.
  Array<SortedPair> same = FromVector(a);
  SortedArray::Difference(same, same, same);
  EXPECT_TRUE(same.IsEmpty());
  // An empty b copies a with exact capacity.
  Array<SortedPair> out;
  const Array<SortedPair> aa = FromVector(a), none;
  SortedArray::Difference(out, aa, none);
  EXPECT_EQ(out.Capacity(), 4u);
}

}  // namespace
