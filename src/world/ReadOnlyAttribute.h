#pragma once
// A reflected value read through a getter of class C and never written: data that
// names it is read and dropped, and it is left out of written streams.
#include "reflect/Attribute.h"

template <class T, class C>
class ReadOnlyAttribute : public TypedAttribute<T> {
 public:
  using Getter = T (C::*)() const;

  ReadOnlyAttribute(const char* name, Getter getter)
      : TypedAttribute<T>(name, true), m_getter(getter) {
    this->AddFlags(attribute_detail::kAccessorFlags<T>);
    this->SetFlags(this->GetFlags() & ~uint32_t(kAF_Persistent));
  }

  T Get(const Object* object) const override {
    return (attribute_detail::ObjectAs<C>(object)->*m_getter)();
  }
  void Set(Object*, const T&) const override {}
  Attribute* CloneWithDefault(const T& value) const override {
    auto* copy = new (kMem_TitleMisc) ReadOnlyAttribute(*this);
    copy->SetDefault(Any(value));
    return copy;
  }

 private:
  Getter m_getter;
};
