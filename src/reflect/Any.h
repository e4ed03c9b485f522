#pragma once
// Any: one value of any type behind a shared, reference-counted holder that knows
// the value's identity and, for reflected classes, the class record, so a holder of
// a derived-class pointer also answers for its base classes. Holders may be shared
// between threads (the count is atomic) but are immutable once filled.
#include "core/Atomic.h"
#include <cstdint>
#include <new>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "core/MemoryManager.h"
#include "reflect/RTTIType.h"

class Any {
 public:
  class _Holder {
   public:
    _Holder(std::type_index valueType, std::type_index secondType, bool isPointer,
            RTTIObject* object);
    virtual ~_Holder() = default;
    // Address of the inline value; null for object pointer holders.
    virtual void* Value() { return nullptr; }
    _Holder(const _Holder&) = delete;
    _Holder& operator=(const _Holder&) = delete;

    // True when `type` is the value class or one of its ancestors, or a pointer to one.
    bool HasConversionTo(std::type_index type) const;

    core::Atomic<int32_t> m_refCount{1};
    std::type_index m_valueType;
    std::type_index m_secondType;  // const-pointer identity of object pointers
    const RTTIType* m_valueClass;  // null for unreflected types
    bool m_isPointer;
    RTTIObject* m_object;  // the held pointer when m_isPointer
  };

  template <class T>
  class _TypedHolder : public _Holder {
   public:
    template <class... Args>
    explicit _TypedHolder(Args&&... args)
        : _Holder(TypeIdOf<T>(), NoTypeId(), false, nullptr),
          m_value(std::forward<Args>(args)...) {}
    void* Value() override { return &m_value; }
    alignas(16) T m_value;
  };

  // True for pointers to reflected objects, which are held without inline storage.
  template <class T>
  static constexpr bool kIsObjectPointer = std::is_pointer_v<T>&&
      std::is_base_of_v<RTTIObject, std::remove_cv_t<std::remove_pointer_t<T>>>;

  Any() = default;
  // Holds a copy of `value` in a new holder of `category`; empty when the
  // allocation fails (after the out-of-memory hook).
  template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Any>>>
  explicit Any(const T& value, MemoryCategory category = kMem_Object) {
    using V = std::decay_t<T>;
    if constexpr (kIsObjectPointer<V>) {
      using C = std::remove_cv_t<std::remove_pointer_t<V>>;
      m_holder = NewPointerHolder(TypeIdOf<C*>(), TypeIdOf<const C*>(),
                                  const_cast<C*>(static_cast<const C*>(value)), category);
    } else {
      void* block = AllocHolder(sizeof(_TypedHolder<V>), category);
      if (block) m_holder = ::new (block) _TypedHolder<V>(value);
    }
  }
  Any(const Any& other) : m_holder(other.m_holder) { AddRef(); }
  Any(Any&& other) noexcept : m_holder(std::exchange(other.m_holder, nullptr)) {}
  Any& operator=(const Any& other) {
    Assign(*this, other);
    return *this;
  }
  Any& operator=(Any&& other) noexcept {
    if (this != &other) {
      Release();
      m_holder = std::exchange(other.m_holder, nullptr);
    }
    return *this;
  }
  ~Any() { Release(); }

  // A default-constructed T in a new holder stored in `out`; its address for the
  // caller to fill, null when the allocation failed.
  template <class T>
  static T* Create(Any& out) {
    static_assert(!kIsObjectPointer<T>, "object pointers are held by value: use Any(ptr)");
    out.Release();
    void* block = AllocHolder(sizeof(_TypedHolder<T>), kMem_Object);
    if (!block) return nullptr;
    auto* holder = ::new (block) _TypedHolder<T>();
    out.m_holder = holder;
    return &holder->m_value;
  }

  // Shares the source's holder (the target ends empty when the source is).
  static void Assign(Any& target, const Any& source);
  // An object pointer of the same pointer type as `like` (itself an object pointer
  // value) holding `object`, which the caller has checked is of that class (or null).
  // Empty when `like` holds no object pointer.
  static Any ObjectPointerLike(const Any& like, RTTIObject* object);

  bool IsEmpty() const { return m_holder == nullptr; }
  // Identity of the held value (for object pointers, the non-const pointer type);
  // NoTypeId() when empty.
  std::type_index GetValueType() const { return m_holder ? m_holder->m_valueType : NoTypeId(); }
  const RTTIType* GetValueClass() const { return m_holder ? m_holder->m_valueClass : nullptr; }

  // Whether the value is a T: exactly, as the const pointer of an object pointer,
  // or by the class tree of a reflected value. Numbers never convert.
  template <class T>
  bool Is() const {
    if (!m_holder) return false;
    const std::type_index type = TypeIdOf<T>();
    if (m_holder->m_valueType == type) return true;
    if (m_holder->m_isPointer && m_holder->m_secondType == type) return true;
    return m_holder->m_valueClass && m_holder->HasConversionTo(type);
  }

  // The held object pointer itself, or the address of the inline value. Only for
  // a non-empty Any.
  void* GetValuePointer() const {
    return m_holder->m_isPointer ? static_cast<void*>(m_holder->m_object) : m_holder->Value();
  }

  // The value as T: object pointers when Is<T>() (converting along the class
  // tree), other values only when held exactly; else `fallback`.
  template <class T>
  T GetAs(T fallback = T()) const {
    if (!Is<T>()) return fallback;
    if constexpr (kIsObjectPointer<T>) {
      using C = std::remove_pointer_t<T>;
      return static_cast<C*>(m_holder->m_object);
    } else {
      if (m_holder->m_valueType != TypeIdOf<T>()) return fallback;
      return *static_cast<const T*>(m_holder->Value());
    }
  }

  // The holder, for tests and diagnostics.
  const _Holder* GetHolder() const { return m_holder; }
  int32_t RefCount() const { return m_holder ? m_holder->m_refCount.load() : 0; }

 private:
  static void* AllocHolder(size_t size, MemoryCategory category);
  static _Holder* NewPointerHolder(std::type_index type, std::type_index constType,
                                   RTTIObject* object, MemoryCategory category);
  void AddRef() {
    if (m_holder) m_holder->m_refCount.fetch_add(1, core::MemoryOrder::kRelaxed);
  }
  void Release();

  _Holder* m_holder = nullptr;
};
