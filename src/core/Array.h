#pragma once
// Array<T>: the engine's growable sequence. Three 32-bit words (count with the
// memory category, capacity with the not-owned and keep-capacity flags) and the
// data pointer. It can run on storage it does not own (an inline buffer, a stack
// buffer, constant data) until that is too small. Not synchronised: one owner.
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "core/MemoryManager.h"

namespace array_detail {
// The count field's width (the count shares its word with the 6-bit category).
constexpr uint32_t kMaxCount = (1u << 26) - 1;
// Capacity for a request of n elements: 4 below 4, twice the highest power of two
// up to 32, then n + 3n/8 + 16. Clamped to the field width. Inline, as the growth
// call would otherwise make one more call for a few instructions.
inline uint32_t GrowCapacity(uint32_t n) {
  uint64_t grown;
  if (n >= 32) {
    grown = uint64_t(n) + uint64_t(n) * 3 / 8 + 16;
  } else if (n >= 4) {
    grown = 2u << (31 - __builtin_clz(n));
  } else {
    grown = 4;
  }
  // A request that fits keeps fitting after rounding; only the request itself can overflow.
  if (grown > kMaxCount && n <= kMaxCount) grown = kMaxCount;
  return grown > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(grown);
}
// Ends the program: a count or capacity past the 26-bit count field.
[[noreturn]] void CountOverflow(uint64_t requested);
// Owned storage for n elements of `size` bytes, aligned to 16 or the element's
// own alignment when that is more; fatal when it fails.
inline void* AllocStorage(uint64_t n, size_t size, size_t alignment, MemoryCategory category) {
  return AllocOrDie(n * size, alignment > 16 ? alignment : 16, category);
}
inline void FreeStorage(void* data) { MemoryManager::Instance().Free(data); }

// Storage and capacity as growth hands them back.
struct GrownBlock {
  void* data;
  uint32_t capacity;
};
// Growth of a full array of byte-copyable elements of at most 16-byte alignment,
// by the growth rule, in one call: room for n (more than count) elements, the
// count's bytes kept, owned storage freed or grown in place. capacityWord is the
// array's own (flags and capacity); the count does not change.
GrownBlock GrowBytes(void* data, uint32_t count, uint32_t category, uint32_t capacityWord,
                     uint32_t n, uint32_t elementSize) noexcept;
}  // namespace array_detail

// The allocation step of SetCapacity for byte-copyable elements: new storage for n
// elements, min(n, count) copied, the old storage freed when `freeOld`.
void* ReallocArrayBuffer(uint32_t n, MemoryCategory category, bool freeOld, void* oldData,
                         size_t elementSize, size_t elementAlignment, uint32_t oldCount);

template <class T>
class Array {
 public:
  static constexpr uint32_t kNotOwned = 0x80000000u;
  static constexpr uint32_t kKeepCapacity = 0x40000000u;
  static constexpr uint32_t kCapacityMask = 0x3FFFFFFFu;
  // The count shares its word with the 6-bit category.
  static constexpr uint32_t kMaxCount = array_detail::kMaxCount;

  explicit Array(MemoryCategory category = kMem_Container) : m_countWord(category) {}
  // Runs on `buffer` (capacity elements, owned by the caller, never freed) until it
  // is too small; `count` elements of it are already live.
  Array(T* buffer, uint32_t capacity, MemoryCategory category, uint32_t count = 0)
      : m_countWord(count << 6 | category), m_capacityWord(kNotOwned | capacity), m_data(buffer) {}
  Array(const Array& other) : m_countWord(other.Category()) { CopyFrom(other); }
  Array(Array&& other) noexcept : m_countWord(other.Category()) { TakeFrom(other); }
  ~Array() { Free(); }

  // Exact copy; the target keeps its category.
  Array& operator=(const Array& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  Array& operator=(Array&& other) noexcept {
    if (this != &other) TakeFrom(other);
    return *this;
  }

  uint32_t Count() const { return m_countWord >> 6; }
  bool IsEmpty() const { return Count() == 0; }
  uint32_t Capacity() const { return m_capacityWord & kCapacityMask; }
  MemoryCategory Category() const { return MemoryCategory(m_countWord & 63); }
  bool IsOwned() const { return !(m_capacityWord & kNotOwned); }
  bool KeepsCapacity() const { return m_capacityWord & kKeepCapacity; }
  // With the flag set Compact never shrinks the storage.
  void SetKeepCapacity(bool keep) {
    m_capacityWord = keep ? (m_capacityWord | kKeepCapacity) : (m_capacityWord & ~kKeepCapacity);
  }
  uint32_t CountWord() const { return m_countWord; }
  uint32_t CapacityWord() const { return m_capacityWord; }

  T* Data() { return m_data; }
  const T* Data() const { return m_data; }
  T& operator[](uint32_t i) { return m_data[i]; }
  const T& operator[](uint32_t i) const { return m_data[i]; }
  T& Last() { return m_data[Count() - 1]; }
  T* begin() { return m_data; }
  T* end() { return m_data + Count(); }
  const T* begin() const { return m_data; }
  const T* end() const { return m_data + Count(); }

  // Unless exact, n is rounded by the growth rule. Elements past n are destroyed.
  void SetCapacity(uint32_t n, bool exact) {
    if (n > kMaxCount) array_detail::CountOverflow(n);
    if (!exact) n = array_detail::GrowCapacity(n);
    const uint32_t count = Count();
    if (n == Capacity()) return;
    if (!IsOwned() && n <= Capacity()) {
      if (count > n) Destroy(n, count), SetCount(n);
      return;
    }
    if (count > n) Destroy(n, count), SetCount(n);
    Reallocate(n);
  }
  void SetCapacityExact(uint32_t n) { SetCapacity(n, true); }
  // Room for n elements by the growth rule; nothing when there is room already.
  void Reserve(uint32_t n) {
    if (n > Capacity()) SetCapacity(n, false);
  }

  // Destroys the elements; owned storage is released (keep-capacity survives),
  // not-owned storage is only emptied.
  void Free() {
    Destroy(0, Count());
    SetCount(0);
    if (IsOwned()) {
      array_detail::FreeStorage(m_data);
      m_data = nullptr;
      m_capacityWord &= kKeepCapacity;
    }
  }
  // Destroys the elements and keeps the storage.
  void Clear() {
    Destroy(0, Count());
    SetCount(0);
  }

  // The count word is stored from the value read on entry (not incremented in
  // memory), which keeps the append loop free of a read-modify-write chain. The
  // growth call gets the header words by value and hands the new storage back,
  // so it never sees the array: an array whose address goes nowhere else then
  // keeps its words in registers across an append loop, instead of reloading
  // them after every element store (an element may alias a header word).
  uint32_t Add(const T& value) {
    const uint32_t word = m_countWord;
    const uint32_t i = word >> 6;
    if (__builtin_expect(i >= Capacity(), 0)) {
      T copy(value);  // value may live in the storage that is about to move
      Regrow(i + 1);
      ::new (m_data + i) T(std::move(copy));
    } else {
      ::new (m_data + i) T(value);
    }
    m_countWord = word + (1u << 6);
    return i;
  }
  uint32_t Add(T&& value) {
    const uint32_t word = m_countWord;
    const uint32_t i = word >> 6;
    if (__builtin_expect(i >= Capacity(), 0)) {
      T moved(std::move(value));
      Regrow(i + 1);
      ::new (m_data + i) T(std::move(moved));
    } else {
      ::new (m_data + i) T(std::move(value));
    }
    m_countWord = word + (1u << 6);
    return i;
  }
  // A new element at the end, default-initialised (left uninitialised for plain data).
  T* AddDefault() {
    const uint32_t i = Count();
    if (i >= Capacity()) Grow(i + 1);
    T* slot = ::new (m_data + i) T;
    SetCount(i + 1);
    return slot;
  }
  T* AddSlot() { return AddDefault(); }
  // n more plain elements at the end, left uninitialised for the caller to fill
  // (a byte writer's memcpy); where they start.
  T* AddUninitialised(uint32_t n) {
    static_assert(std::is_trivially_copyable_v<T>, "only plain data may start unset");
    const uint32_t first = Count();
    const uint64_t need = uint64_t(first) + n;
    if (need > kMaxCount) array_detail::CountOverflow(need);
    if (need > Capacity()) Grow(uint32_t(need));
    SetCount(uint32_t(need));
    return m_data + first;
  }

  // Copies n elements to the end; returns the index of the first.
  uint32_t Append(const T* elements, uint32_t n) {
    const uint32_t first = Count();
    if (n == 0) return first;
    const uint64_t need = uint64_t(first) + n;
    if (need > kMaxCount) array_detail::CountOverflow(need);
    if (need > Capacity()) {
      Array copy(Category());  // elements may point into this array
      if (elements >= m_data && elements < m_data + first) {
        copy.SetCapacityExact(n);
        for (uint32_t i = 0; i < n; ++i) ::new (copy.m_data + i) T(elements[i]);
        copy.SetCount(n);
        elements = copy.m_data;
      }
      Grow(uint32_t(need));
      for (uint32_t i = 0; i < n; ++i) ::new (m_data + first + i) T(elements[i]);
    } else {
      for (uint32_t i = 0; i < n; ++i) ::new (m_data + first + i) T(elements[i]);
    }
    SetCount(uint32_t(need));
    return first;
  }

  // Inserts value at index (at most Count()), moving the tail up by one.
  void InsertAt(uint32_t index, const T& value) {
    T copy(value);
    const uint32_t count = Count();
    if (count >= Capacity()) Grow(count + 1);
    if (index >= count) {
      ::new (m_data + count) T(std::move(copy));
    } else {
      ::new (m_data + count) T(std::move(m_data[count - 1]));
      for (uint32_t i = count - 1; i > index; --i) m_data[i] = std::move(m_data[i - 1]);
      m_data[index] = std::move(copy);
    }
    SetCount(count + 1);
  }

  // Removes the element at index, shifting the rest down; no compaction.
  void RemoveAt(uint32_t index) {
    const uint32_t count = Count();
    for (uint32_t i = index; i + 1 < count; ++i) m_data[i] = std::move(m_data[i + 1]);
    m_data[count - 1].~T();
    SetCount(count - 1);
  }
  // Removes the first element equal to value, then compacts; true when found.
  bool Remove(const T& value) {
    const int i = Find(value);
    if (i < 0) return false;
    RemoveAt(uint32_t(i));
    Compact();
    return true;
  }
  // Moves the last element into the gap, then compacts.
  void RemoveAtSwap(uint32_t index) {
    const uint32_t last = Count() - 1;
    if (index != last) m_data[index] = std::move(m_data[last]);
    m_data[last].~T();
    SetCount(last);
    Compact();
  }

  // Default-constructs new elements or destroys the surplus; growth by the rule.
  void Resize(uint32_t n) {
    const uint32_t count = Count();
    if (n > count) {
      if (n > Capacity()) SetCapacity(n, false);
      for (uint32_t i = count; i < n; ++i) ::new (m_data + i) T();
    } else {
      Destroy(n, count);
    }
    SetCount(n);
  }

  // Releases the storage when empty; shrinks to the count when the slack exceeds
  // twice the growth step of the count. Keep-capacity arrays never shrink.
  void Compact() {
    const uint32_t count = Count();
    if (count == 0) {
      if (!KeepsCapacity()) Free();
      return;
    }
    if (KeepsCapacity()) return;
    if (Capacity() - count > 2 * array_detail::GrowCapacity(count)) SetCapacityExact(count);
  }

  // Exchanges storage, counts and capacities when both own their storage (each
  // keeps its category); false and nothing done otherwise.
  static bool Swap(Array& a, Array& b) {
    if (!a.IsOwned() || !b.IsOwned()) return false;
    const uint32_t ca = a.m_countWord, cb = b.m_countWord;
    a.m_countWord = (cb & ~63u) | (ca & 63u);
    b.m_countWord = (ca & ~63u) | (cb & 63u);
    std::swap(a.m_capacityWord, b.m_capacityWord);
    std::swap(a.m_data, b.m_data);
    return true;
  }

  int Find(const T& value) const {
    const uint32_t count = Count();
    for (uint32_t i = 0; i < count; ++i)
      if (m_data[i] == value) return int(i);
    return -1;
  }

 protected:
  struct Storage {
    T* data;
    uint32_t capacity;
  };
  // Room for n elements by the growth rule, as Grow gives it, for storage the
  // caller passes and takes back by value (the count does not change). The count
  // and category come apart: an append loop then keeps only the count live, not
  // the packed word rebuilt from it each element for a call that rarely happens.
  __attribute__((noinline)) static Storage GrownStorage(T* data, uint32_t count, uint32_t category,
                                                        uint32_t capacityWord,
                                                        uint32_t n) noexcept {
    Array a{MemoryCategory(category)};
    a.m_countWord = count << 6 | category;
    a.m_capacityWord = capacityWord;
    a.m_data = data;
    a.Grow(n);
    const Storage grown{a.m_data, a.Capacity()};
    a.m_countWord &= 63;  // the caller owns the elements and the storage again
    a.m_capacityWord = kNotOwned;
    a.m_data = nullptr;
    return grown;
  }
  // Growth leaves owned storage with room for n, within the count field (more is
  // fatal), and keeps only the keep-capacity flag. The word rebuilt from that here,
  // not taken back whole, lets an append loop compare the count with the capacity
  // as it came back instead of masking the word every element: 8 instructions a
  // push where it took 11.
  void Regrow(uint32_t n) {
    Storage grown;
    if constexpr (std::is_trivially_copyable_v<T> && alignof(T) <= 16) {
      // One call, not one that calls the rule and then the allocation step.
      const array_detail::GrownBlock block =
          array_detail::GrowBytes(m_data, Count(), m_countWord & 63, m_capacityWord, n, sizeof(T));
      grown = Storage{static_cast<T*>(block.data), block.capacity};
    } else {
      grown = GrownStorage(m_data, Count(), m_countWord & 63, m_capacityWord, n);
    }
    const uint32_t capacity = grown.capacity & kMaxCount;
    if (capacity < n) __builtin_unreachable();
    m_data = grown.data;
    m_capacityWord = (m_capacityWord & kKeepCapacity) | capacity;
  }
  void SetCount(uint32_t n) { m_countWord = n << 6 | (m_countWord & 63); }
  void Grow(uint32_t n) { SetCapacity(n, false); }

  void Destroy(uint32_t from, uint32_t to) {
    if constexpr (!std::is_trivially_destructible_v<T>)
      for (uint32_t i = from; i < to; ++i) m_data[i].~T();
  }

  // New storage of exactly n elements (none for 0) holding the live elements.
  void Reallocate(uint32_t n) {
    const uint32_t count = Count();
    T* fresh;
    if constexpr (std::is_trivially_copyable_v<T>) {
      fresh = static_cast<T*>(
          ReallocArrayBuffer(n, Category(), IsOwned(), m_data, sizeof(T), alignof(T), count));
    } else {
      fresh = n ? static_cast<T*>(array_detail::AllocStorage(n, sizeof(T), alignof(T), Category()))
                : nullptr;
      for (uint32_t i = 0; i < count; ++i) {
        ::new (fresh + i) T(std::move(m_data[i]));
        m_data[i].~T();
      }
      if (IsOwned()) array_detail::FreeStorage(m_data);
    }
    m_data = fresh;
    m_capacityWord = (m_capacityWord & kKeepCapacity) | n;
  }

  void CopyFrom(const Array& other) {
    Clear();
    const uint32_t n = other.Count();
    if (n != Capacity()) SetCapacityExact(n);
    for (uint32_t i = 0; i < n; ++i) ::new (m_data + i) T(other.m_data[i]);
    SetCount(n);
  }

  // Takes owned storage; copies from storage the other does not own.
  void TakeFrom(Array& other) {
    if (!other.IsOwned()) {
      CopyFrom(other);
      return;
    }
    Free();
    m_countWord = (other.m_countWord & ~63u) | Category();
    m_capacityWord = other.m_capacityWord;
    m_data = other.m_data;
    other.m_countWord &= 63;
    other.m_capacityWord &= kKeepCapacity;
    other.m_data = nullptr;
  }

  uint32_t m_countWord;
  uint32_t m_capacityWord = 0;
  T* m_data = nullptr;
};

// An Array with an inline buffer of N elements, used until it is too small.
template <class T, uint32_t N>
class InlineArray : public Array<T> {
 public:
  explicit InlineArray(MemoryCategory category = kMem_Container)
      : Array<T>(reinterpret_cast<T*>(m_buffer), N, category) {}
  InlineArray(const InlineArray& other) : InlineArray(other.Category()) { this->CopyFrom(other); }
  InlineArray& operator=(const InlineArray& other) {
    Array<T>::operator=(other);
    return *this;
  }

 private:
  alignas(T) unsigned char m_buffer[N * sizeof(T)];
};
