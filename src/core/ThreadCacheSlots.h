#pragma once
// The per-thread block caches of the pools: each thread keeps a few slots, one a
// pool it frees into, and registers its cache once with the pool kind's
// registry so that a pool going away can empty every thread's slot of it.
// Zero-initialised: a thread_local of it needs no constructor.
#include <cstdint>

template <class Slot, int N>
struct ThreadCacheSlots {
  bool registered;
  bool retired;  // the thread is exiting: no cache
  uint8_t nextVictim;
  ThreadCacheSlots* next;
  Slot slots[N];

  // Puts the cache on the registry's list once; the caller holds the registry's
  // lock. `owner` is the thread's exit hook, named here so that it is made.
  void Register(ThreadCacheSlots*& first, const void* owner) {
    (void)owner;
    if (registered) return;
    next = first;
    first = this;
    registered = true;
  }

  // A slot no pool holds, else the next in turn, which `evict` empties first.
  template <class Evict>
  Slot* FreeOrEvicted(Evict evict) {
    for (Slot& s : slots)
      if (!s.pool) return &s;
    Slot* slot = &slots[nextVictim++ % N];
    evict(*slot);
    return slot;
  }
};
