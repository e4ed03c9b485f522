/*
 * Checks a stable comparison sort and the single passes of a radix sort. StableSort is compared
 * with known order or with std::stable_sort, while RadixSort3 chains three passes into a full sort
 * of 32-bit keys. Stability matters in both: it keeps ties in order, and it lets a later radix
 * pass preserve the work of the earlier ones.
 */
#include "core/Sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

struct Keyed {
  int key;
  int order;  // position before sorting
};

TEST(SortTest, StableSortKeepsEqualKeysInOrderAtEverySize) {
  std::mt19937 rng(7);
  // Sizes around the insertion-run and stack-scratch limits.
  for (uint32_t n : {0u, 1u, 2u, 15u, 16u, 17u, 63u, 64u, 127u, 128u, 129u, 1000u, 5000u}) {
    std::vector<Keyed> v(n);
    // Only eight key values, so larger inputs are full of ties.
    for (uint32_t i = 0; i < n; ++i) v[i] = {int(rng() % 8), int(i)};
    StableSort(v.data(), n, [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    for (uint32_t i = 1; i < n; ++i) {
      ASSERT_LE(v[i - 1].key, v[i].key) << n;
      if (v[i - 1].key == v[i].key) {
        ASSERT_LT(v[i - 1].order, v[i].order) << n;
      }
    }
  }
}

TEST(SortTest, StableSortMovesOwningElements) {
  // Texts of more than 30 characters normally own heap memory, so an element copied bytewise or
  // destroyed twice would show. Comparing the first letter alone leaves many ties.
  std::vector<std::string> v;
  for (int i = 0; i < 300; ++i)
    v.push_back(std::string(30, char('a' + (i * 7) % 26)) + std::to_string(i));
  std::vector<std::string> expect = v;
  std::stable_sort(expect.begin(), expect.end(),
                   [](const std::string& a, const std::string& b) { return a[0] < b[0]; });
  StableSort(v.data(), uint32_t(v.size()),
             [](const std::string& a, const std::string& b) { return a[0] < b[0]; });
  EXPECT_EQ(v, expect);
}

// Sorts from the lowest digit to the highest. Each pass reads one pair of arrays and writes the
// other, so after three passes the result lies in k2 and p2 and is swapped back. Both vectors must
// have the same length.
template <class P>
void RadixSort3(std::vector<uint32_t>& keys, std::vector<P>& payloads) {
  const uint32_t n = uint32_t(keys.size());
  std::vector<uint32_t> k2(n);
  std::vector<P> p2(n);
  RadixSortPass(0, keys.data(), n, k2.data(), payloads.data(), p2.data());
  RadixSortPass(1, k2.data(), n, keys.data(), p2.data(), payloads.data());
  RadixSortPass(2, keys.data(), n, k2.data(), payloads.data(), p2.data());
  keys.swap(k2);
  payloads.swap(p2);
}

TEST(SortTest, RadixPassesSortKeysAndCarryPayloads) {
  std::vector<uint32_t> keys = {0x00000800, 0x00000001, 0x80000000};
  std::vector<uint32_t> p32 = {10, 11, 12};
  std::vector<uint16_t> p16 = {20, 21, 22};
  // The first sort reorders its keys, so the second needs its own copy.
  std::vector<uint32_t> keys16 = keys;
  RadixSort3(keys, p32);
  RadixSort3(keys16, p16);
  EXPECT_EQ(keys, (std::vector<uint32_t>{0x00000001, 0x00000800, 0x80000000}));
  EXPECT_EQ(p32, (std::vector<uint32_t>{11, 10, 12}));
  EXPECT_EQ(p16, (std::vector<uint16_t>{21, 20, 22}));
}

TEST(SortTest, RadixPassesBeyondSixteenBitCounts) {
  // 70,000 keys of one digit value would wrap 16-bit counters.
  std::mt19937 rng(3);
  std::vector<uint32_t> keys(70000);
  std::vector<uint32_t> payloads(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    // 66,000 equal keys exceed 65,535, the highest 16-bit count.
    keys[i] = i < 66000 ? 5u : rng();
    payloads[i] = uint32_t(i);
  }
  std::vector<uint32_t> original = keys;
  RadixSort3(keys, payloads);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // A payload is the key's original position, so this shows that the pairs stayed together.
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(original[payloads[i]], keys[i]);
  for (size_t i = 1; i < 66000; ++i) ASSERT_LT(payloads[i - 1], payloads[i]);  // stable
}

}  // namespace
