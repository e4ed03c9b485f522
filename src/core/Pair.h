#pragma once
// Pair<T>: two values of one type, a hash-table key (tile coordinates and the
// like). Plain value: any thread.
#include <cstdint>

#include "core/HashTable.h"

template <class T>
struct Pair {
  T first{};
  T second{};

  bool operator==(const Pair& other) const {
    return first == other.first && second == other.second;
  }
  bool operator!=(const Pair& other) const { return !(*this == other); }
};

// Both halves mixed by the integer constant and folded: the low bits that pick
// the bucket see the high bits too. (a, b) and (b, a) collide by design of the
// fold; keys are told apart by comparison.
template <>
struct Hash<Pair<int>> {
  static uint32_t Get(const Pair<int>& key) {
    const uint32_t h =
        (uint32_t(key.first) * hash_detail::kMix) ^ (uint32_t(key.second) * hash_detail::kMix);
    return h ^ (h >> 24);
  }
};
