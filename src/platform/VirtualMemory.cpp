#include "platform/VirtualMemory.h"

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform::vm {

void* Reserve(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool Commit(void* addr, size_t bytes) {
  return bytes == 0 || mprotect(addr, bytes, PROT_READ | PROT_WRITE) == 0;
}

bool Decommit(void* addr, size_t bytes) {
  if (bytes == 0) return true;
  // MADV_DONTNEED drops the pages now, so a later commit reads zeros as on first use.
  if (madvise(addr, bytes, MADV_DONTNEED) != 0) return false;
  return mprotect(addr, bytes, PROT_NONE) == 0;
}

void Release(void* addr, size_t bytes) {
  if (addr) munmap(addr, bytes);
}

void* MapLarge(size_t bytes) {
  if (bytes == 0 || bytes > SIZE_MAX - 2 * kLargePageSize) return nullptr;
  const size_t size = (bytes + kPageSize - 1) & ~(kPageSize - 1);
  // Over-map by one large page and trim, so the range starts on a boundary.
  // Charged like any heap memory: a size no machine could back is refused here,
  // not met by the out-of-memory killer when the pages are touched.
  void* p = mmap(nullptr, size + kLargePageSize, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t raw = reinterpret_cast<uintptr_t>(p);
  const uintptr_t base = (raw + kLargePageSize - 1) & ~uintptr_t(kLargePageSize - 1);
  if (base > raw) munmap(p, base - raw);
  const size_t tail = raw + kLargePageSize - base;
  if (tail > 0) munmap(reinterpret_cast<void*>(base + size), tail);
  madvise(reinterpret_cast<void*>(base), size, MADV_HUGEPAGE);  // advice only: may be refused
  return reinterpret_cast<void*>(base);
}

void* Resize(void* addr, size_t oldBytes, size_t newBytes) {
  void* p = mremap(addr, oldBytes, newBytes, MREMAP_MAYMOVE);
  return p == MAP_FAILED ? nullptr : p;
}

bool Discard(void* addr, size_t bytes) {
  if (bytes == 0) return true;
  return madvise(addr, bytes, MADV_FREE) == 0 || madvise(addr, bytes, MADV_DONTNEED) == 0;
}

void AdviseLarge(void* addr, size_t bytes) {
  if (bytes) madvise(addr, bytes, MADV_HUGEPAGE);
}

size_t PageSize() {
  long n = sysconf(_SC_PAGESIZE);
  return n > 0 ? size_t(n) : 0;
}

// mmap places ranges at any page boundary.
size_t AllocationGranularity() { return PageSize(); }

}  // namespace platform::vm
