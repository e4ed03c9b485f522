#pragma once
// A hash policy for HashTable keyed by the addresses of heap blocks of at least
// 64 bytes (script tables, objects). Blocks made one after another sit in
// neighbouring buckets, so a walk over them in the order they were made walks
// the table in order too and several lookups share a cache line; each 16 KB
// region of the address space starts at a mixed bucket of its own, so
// unrelated regions, and blocks spaced a region or more apart, still spread.
#include <cstdint>

#include "core/HashTable.h"

struct BlockAddressHash {
  static constexpr unsigned kGranuleShift = 6;  // no two such blocks share 64 bytes
  static constexpr unsigned kRegionShift = 14;  // 256 granules run in order
  static uint32_t Get(const void* block) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(block);
    return uint32_t(a >> kGranuleShift) + hash_detail::MixInt(uint32_t(a >> kRegionShift));
  }
};
