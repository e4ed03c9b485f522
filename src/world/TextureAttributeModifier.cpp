/*
 * Writes a texture reference into one named attribute of a target object. Bind looks the attribute
 * up and returns a bound copy, leaving the modifier it is called on unchanged; Apply on that copy
 * then does the write.
 */
#include "world/TextureAttributeModifier.h"

#include "reflect/Attribute.h"

RTTI_DEFINE_CLASS(TextureAttributeModifier, AttributeModifier, kMem_Object)

void TextureAttributeModifier::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, TextureAttributeModifier, m_value, "Value");
}

TextureAttributeModifier::TextureAttributeModifier(const TextureAttributeModifier& other)
    : AttributeModifier(other), m_value(other.m_value) {}

void TextureAttributeModifier::Apply(Object* target) {
  if (m_bound) m_bound->Set(target, m_value);
}

AttributeModifier* TextureAttributeModifier::Bind(const AttributeList& list) const {
  const Attribute* attribute = FindAttribute(m_attributeName, list);
  // The value type is compared before the cast, so an attribute of the same name but another type
  // gives null.
  if (!attribute || attribute->GetValueType() != TypeIdOf<RsRef<Texture>>()) return nullptr;
  const auto* typed = dynamic_cast<const TypedAttribute<RsRef<Texture>>*>(attribute);
  if (!typed) return nullptr;
  auto* copy = new (kMem_Attribute) TextureAttributeModifier(*this);
  // The copy constructor leaves m_bound at null, so it is set here. The pointer is not owned: the
  // attribute must outlive the copy.
  copy->m_bound = typed;
  return copy;
}
