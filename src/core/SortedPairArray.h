#pragma once
// Bulk operations on arrays of (key, value) pairs kept in strictly ascending key
// order, for maps rebuilt once per change rather than pair by pair. Plain
// functions over caller-owned arrays: any thread, one owner per array.
#include <cstdint>

#include "core/Array.h"

struct SortedPair {
  uint32_t key;
  uint32_t value;
  friend bool operator==(SortedPair a, SortedPair b) {
    return a.key == b.key && a.value == b.value;
  }
};

struct SortedArray {
  // out becomes the pairs sorted by key, the first in input order of each key
  // kept, with capacity exactly its count.
  static void Build(uint32_t count, Array<SortedPair>& out, const SortedPair* pairs);
  // Inserts at the sorted place; nothing when the key is present.
  static void InsertUnique(Array<SortedPair>& array, uint32_t key, uint32_t value);
  // out becomes the pairs of a whose keys are not in b (both sorted); out must be
  // neither a nor b.
  static void Difference(Array<SortedPair>& out, const Array<SortedPair>& a,
                         const Array<SortedPair>& b);
};
