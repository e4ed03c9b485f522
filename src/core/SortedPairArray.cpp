/*
 * Builds, extends and subtracts key-sorted pair arrays. Build sends the pairs through two sets of
 * temporary buffers and the radix passes, then drops repeated keys; the binary search in
 * InsertUnique and the single walk in Difference depend on the ascending order this leaves.
 */
#include "core/SortedPairArray.h"

#include "core/Sort.h"

void SortedArray::Build(uint32_t count, Array<SortedPair>& out, const SortedPair* pairs) {
  Array<uint32_t> keys[2] = {Array<uint32_t>(kMem_Container), Array<uint32_t>(kMem_Container)};
  Array<uint32_t> values[2] = {Array<uint32_t>(kMem_Container), Array<uint32_t>(kMem_Container)};
  for (int i = 0; i < 2; ++i) {
    keys[i].SetCapacityExact(count);
    values[i].SetCapacityExact(count);
  }
  for (uint32_t i = 0; i < count; ++i) {
    keys[0].Add(pairs[i].key);
    values[0].Add(pairs[i].value);
  }
  keys[1].Resize(count);
  values[1].Resize(count);
  // Three stable digit passes: first to second buffer, back, and forth again.
  for (int pass = 0; pass < 3; ++pass) {
    const int from = pass & 1;
    RadixSortPass(pass, keys[from].Data(), count, keys[from ^ 1].Data(), values[from].Data(),
                  values[from ^ 1].Data());
  }
  // The input was copied above, so pairs may point into out. Three passes end in buffer 1, where
  // the first pair of each key precedes its duplicates.
  out.Clear();
  out.SetCapacityExact(count);
  const uint32_t* k = keys[1].Data();
  const uint32_t* v = values[1].Data();
  for (uint32_t i = 0; i < count; ++i)
    if (i == 0 || k[i] != k[i - 1]) out.Add({k[i], v[i]});
  out.SetCapacityExact(out.Count());
}

void SortedArray::InsertUnique(Array<SortedPair>& array, uint32_t key, uint32_t value) {
  // Finds the first key greater than the new one: for 5 in 3, 5, 8 lo ends at 2, and the element
  // before it reveals the duplicate.
  uint32_t lo = 0, hi = array.Count();
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (key < array[mid].key) hi = mid;
    else lo = mid + 1;
  }
  if (lo > 0 && array[lo - 1].key == key) return;
  array.InsertAt(lo, {key, value});
}

void SortedArray::Difference(Array<SortedPair>& out, const Array<SortedPair>& a,
                             const Array<SortedPair>& b) {
  // The output may be one of the inputs: clearing it first would lose that input.
  if (&out == &a || &out == &b) {
    Array<SortedPair> result(out.Category());
    Difference(result, a, b);
    out = static_cast<Array<SortedPair>&&>(result);
    return;
  }
  out.Clear();
  if (b.IsEmpty()) {
    out = a;
    return;
  }
  if (out.Capacity() < a.Count()) out.SetCapacityExact(a.Count());
  uint32_t i = 0, j = 0;
  const uint32_t na = a.Count(), nb = b.Count();
  while (i < na && j < nb) {
    if (a[i].key < b[j].key) {
      out.Add(a[i++]);
    } else if (a[i].key == b[j].key) {
      ++i, ++j;
    } else {
      ++j;
    }
  }
  // Past the last key of b nothing more can be excluded.
  if (i < na) out.Append(a.Data() + i, na - i);
}
