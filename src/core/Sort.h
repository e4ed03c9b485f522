#pragma once
// Sorting of bulk data: a stable merge sort and the counting passes of a
// three-pass radix sort of 32-bit keys. Pure functions on the caller's data.
#include <cstdint>
#include <new>
#include <utility>

#include "core/MemoryManager.h"

namespace sort_detail {
// Runs this short are sorted by insertion, which keeps equal keys in order.
constexpr uint32_t kInsertionRun = 16;
// Scratch of up to this many bytes lives on the stack.
constexpr size_t kStackScratchBytes = 1024;

template <class T, class Less>
void InsertionSort(T* a, uint32_t n, Less less) {
  for (uint32_t i = 1; i < n; ++i) {
    if (!less(a[i], a[i - 1])) continue;
    T v(std::move(a[i]));
    uint32_t j = i;
    do {
      a[j] = std::move(a[j - 1]);
      --j;
    } while (j > 0 && less(v, a[j - 1]));
    a[j] = std::move(v);
  }
}

// Sorts a[0, n); scratch holds room for n / 2 + 1 elements, left unconstructed.
template <class T, class Less>
void MergeSort(T* a, uint32_t n, T* scratch, Less less) {
  if (n <= kInsertionRun) {
    InsertionSort(a, n, less);
    return;
  }
  const uint32_t half = n / 2;
  MergeSort(a, half, scratch, less);
  MergeSort(a + half, n - half, scratch, less);
  if (!less(a[half], a[half - 1])) return;  // already in order
  for (uint32_t i = 0; i < half; ++i) ::new (scratch + i) T(std::move(a[i]));
  // The second run's element goes first only when strictly smaller: stable.
  uint32_t i = 0, j = half, k = 0;
  while (i < half && j < n) {
    if (less(a[j], scratch[i])) a[k++] = std::move(a[j++]);
    else a[k++] = std::move(scratch[i++]);
  }
  while (i < half) a[k++] = std::move(scratch[i++]);
  for (uint32_t s = 0; s < half; ++s) scratch[s].~T();
}
}  // namespace sort_detail

// Stable sort of n elements by `less` (a strict weak order). Scratch for half the
// elements comes from the stack when small, else from the "Container" category.
template <class T, class Less>
void StableSort(T* elements, uint32_t n, Less less) {
  if (n <= sort_detail::kInsertionRun) {
    sort_detail::InsertionSort(elements, n, less);
    return;
  }
  const size_t bytes = (size_t(n) / 2 + 1) * sizeof(T);
  alignas(16) unsigned char stackScratch[sort_detail::kStackScratchBytes];
  void* scratch = stackScratch;
  if (bytes > sizeof stackScratch)
    scratch = AllocOrDie(bytes, alignof(T) > 16 ? alignof(T) : 16, kMem_Container);
  sort_detail::MergeSort(elements, n, static_cast<T*>(scratch), less);
  if (scratch != stackScratch) MemoryManager::Instance().Free(scratch);
}

// One counting pass of a least-significant-digit radix sort of 32-bit keys:
// pass 0 sorts by bits 0-10, pass 1 by bits 11-21, pass 2 by bits 22-31, each
// stable, carrying a payload along. Passes 0, 1, 2 in turn, alternating between
// two buffers, sort the keys. Any count.
void RadixSortPass(int pass, const uint32_t* srcKeys, uint32_t count, uint32_t* dstKeys,
                   const uint32_t* srcPayloads, uint32_t* dstPayloads);
void RadixSortPass(int pass, const uint32_t* srcKeys, uint32_t count, uint32_t* dstKeys,
                   const uint16_t* srcPayloads, uint16_t* dstPayloads);
