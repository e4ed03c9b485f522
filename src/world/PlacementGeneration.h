#pragma once
// PlacementGeneration: one process-wide word that changes whenever a placement
// the simulation reads may have changed: a transform written or re-parented, an
// entity's transform component added or taken away, an entity destroyed. A
// reader that kept placements together with the word's value knows, finding the
// same value, that none of them moved, so it can skip the handle lookups and
// transform walks. Only a change of value means anything; it is never compared
// across copies or stored.
#include <atomic>
#include <cstdint>

class PlacementGeneration {
 public:
  static uint64_t Current() { return s_word.load(std::memory_order_relaxed); }
  // Simulation thread: a load and a store, no locked instruction on the hot
  // transform setters. A bump elsewhere at the same moment may be merged with
  // this one, but the value still changes.
  static void Bump() {
    s_word.store(s_word.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  // Any thread (entities destroyed off the simulation thread).
  static void BumpShared() { s_word.fetch_add(1, std::memory_order_relaxed); }

 private:
  static inline std::atomic<uint64_t> s_word{0};
};
