#pragma once
// An atomic value for the headers most files include. Under C++20 <atomic> brings
// <mutex> and <string> with it, some 36k lines a unit; this header brings nothing.
// It offers std::atomic's operations under their names, for integers, bools and
// pointers, and takes either std::memory_order's orders or its own (equal values).

namespace core {

enum class MemoryOrder : int {
  kRelaxed = __ATOMIC_RELAXED,
  kAcquire = __ATOMIC_ACQUIRE,
  kRelease = __ATOMIC_RELEASE,
  kAcqRel = __ATOMIC_ACQ_REL,
  kSeqCst = __ATOMIC_SEQ_CST,
};

template <typename T>
struct AtomicIsPointer {
  static constexpr bool value = false;
};
template <typename T>
struct AtomicIsPointer<T*> {
  static constexpr bool value = true;
};

template <typename T>
class Atomic {
 public:
  constexpr Atomic() : m_value() {}
  constexpr Atomic(T value) : m_value(value) {}
  Atomic(const Atomic&) = delete;
  Atomic& operator=(const Atomic&) = delete;

  template <typename Order = MemoryOrder>
  T load(Order order = Order(__ATOMIC_SEQ_CST)) const {
    return __atomic_load_n(&m_value, int(order));
  }
  template <typename Order = MemoryOrder>
  void store(T value, Order order = Order(__ATOMIC_SEQ_CST)) {
    __atomic_store_n(&m_value, value, int(order));
  }
  template <typename Order = MemoryOrder>
  T exchange(T value, Order order = Order(__ATOMIC_SEQ_CST)) {
    return __atomic_exchange_n(&m_value, value, int(order));
  }
  // Pointers are not scaled by the builtins, so only integers add and subtract.
  template <typename Order = MemoryOrder>
  T fetch_add(T delta, Order order = Order(__ATOMIC_SEQ_CST)) {
    static_assert(!AtomicIsPointer<T>::value, "fetch_add needs an integer");
    return __atomic_fetch_add(&m_value, delta, int(order));
  }
  template <typename Order = MemoryOrder>
  T fetch_sub(T delta, Order order = Order(__ATOMIC_SEQ_CST)) {
    static_assert(!AtomicIsPointer<T>::value, "fetch_sub needs an integer");
    return __atomic_fetch_sub(&m_value, delta, int(order));
  }
  template <typename Order = MemoryOrder>
  bool compare_exchange_strong(T& expected, T desired, Order success, Order failure) {
    return __atomic_compare_exchange_n(&m_value, &expected, desired, false, int(success),
                                       int(failure));
  }
  template <typename Order = MemoryOrder>
  bool compare_exchange_strong(T& expected, T desired, Order order = Order(__ATOMIC_SEQ_CST)) {
    return __atomic_compare_exchange_n(&m_value, &expected, desired, false, int(order),
                                       FailureOrder(int(order)));
  }
  template <typename Order = MemoryOrder>
  bool compare_exchange_weak(T& expected, T desired, Order success, Order failure) {
    return __atomic_compare_exchange_n(&m_value, &expected, desired, true, int(success),
                                       int(failure));
  }
  template <typename Order = MemoryOrder>
  bool compare_exchange_weak(T& expected, T desired, Order order = Order(__ATOMIC_SEQ_CST)) {
    return __atomic_compare_exchange_n(&m_value, &expected, desired, true, int(order),
                                       FailureOrder(int(order)));
  }

  operator T() const { return load(); }
  T operator=(T value) {
    store(value);
    return value;
  }

 private:
  // A failed exchange only reads: release parts of the order do not apply to it.
  static constexpr int FailureOrder(int order) {
    return order == __ATOMIC_ACQ_REL   ? __ATOMIC_ACQUIRE
           : order == __ATOMIC_RELEASE ? __ATOMIC_RELAXED
                                       : order;
  }

  T m_value;
};

}  // namespace core
