#pragma once
// Address-space reservation with pages committed on demand. Thread-safe: each call
// touches only the range it is given.
#include <cstddef>

namespace platform::vm {

constexpr size_t kPageSize = 4096;
constexpr size_t kLargePageSize = 2u << 20;

// Reserves an inaccessible range; null on failure.
void* Reserve(size_t bytes);
// Makes [addr, addr+bytes) readable and writable; the pages read as zero.
bool Commit(void* addr, size_t bytes);
// Returns the pages' memory to the system; the range stays reserved.
bool Decommit(void* addr, size_t bytes);
void Release(void* addr, size_t bytes);
// Grows or shrinks a committed range made by Reserve and Commit, moving it when
// it cannot stay; the contents up to the smaller size are kept without copying.
// Null on failure (the old range is unchanged).
void* Resize(void* addr, size_t oldBytes, size_t newBytes);
// Lets the system take the pages' memory back whenever it wants it, without
// making the range inaccessible: it reads afterwards as its old contents or as
// zeros, and touching it again costs nothing while the system has not taken it.
bool Discard(void* addr, size_t bytes);
// Asks the system to back [addr, addr+bytes) with large pages where it can, as
// each range is first touched. Advice only.
void AdviseLarge(void* addr, size_t bytes);
// Readable, writable zero pages starting on a large-page boundary, backed by large
// pages where the system allows (each first touch of a small page costs a fault);
// freed by Release with the same size. Null on failure.
void* MapLarge(size_t bytes);
// The system's page size and the unit in which it hands out address ranges.
size_t PageSize();
size_t AllocationGranularity();

}  // namespace platform::vm
