/*
 * Makes, shares and destroys the holders behind Any, with memory from MemoryManager. A holder
 * starts with a count of 1 for the Any that receives it; Assign adds an owner, and Release drops
 * one and tears the holder down after the last. Placement new here is paired with an explicit
 * destructor call followed by Free.
 */
#include "reflect/Any.h"

#include <atomic>

Any::_Holder::_Holder(std::type_index valueType, std::type_index secondType, bool isPointer,
                      RTTIObject* object)
    : m_valueType(valueType),
      m_secondType(secondType),
      m_valueClass(RTTITypeRegistry::FindByTypeInfo(valueType)),
      m_isPointer(isPointer),
      m_object(object) {}

bool Any::_Holder::HasConversionTo(std::type_index type) const {
  // The walk goes upward only: a held Derived* answers for Base*, but a held Base* does not answer
  // for Derived*.
  for (const RTTIType* t = m_valueClass; t; t = t->Parent())
    if (t->PointerTypeInfo() == type || t->TypeInfo() == type) return true;
  return false;
}

void* Any::AllocHolder(size_t size, MemoryCategory category) {
  void* block = MemoryManager::Instance().Alloc(size, 16, category);
  if (!block && OutOfMemoryHandler) OutOfMemoryHandler();
  return block;
}

Any::_Holder* Any::NewPointerHolder(std::type_index type, std::type_index constType,
                                    RTTIObject* object, MemoryCategory category) {
  void* block = AllocHolder(sizeof(_Holder), category);
  return block ? ::new (block) _Holder(type, constType, true, object) : nullptr;
}

Any Any::ObjectPointerLike(const Any& like, RTTIObject* object) {
  Any out;
  if (like.m_holder && like.m_holder->m_isPointer)
    out.m_holder = NewPointerHolder(like.m_holder->m_valueType, like.m_holder->m_secondType, object,
                                    kMem_Object);
  return out;
}

void Any::Assign(Any& target, const Any& source) {
  if (target.m_holder == source.m_holder) return;
  _Holder* shared = source.m_holder;
  // Counted before Release, because dropping the target's old value may destroy the very Any that
  // source refers to.
  if (shared) shared->m_refCount.fetch_add(1, std::memory_order_relaxed);
  target.Release();
  target.m_holder = shared;
}

void Any::Release() {
  _Holder* holder = std::exchange(m_holder, nullptr);
  if (!holder) return;
  // acq_rel: the last owner must see every write made through other owners.
  if (holder->m_refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The destructor is virtual, so a _TypedHolder also destroys its m_value.
  holder->~_Holder();
  MemoryManager::Instance().Free(holder);
}
