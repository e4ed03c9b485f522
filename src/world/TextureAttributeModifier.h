#pragma once
// TextureAttributeModifier: the material modifier that replaces one texture of a
// material ("DiffuseTexture" for a Flash movie's screen). Bound to the material
// class's attribute list, it writes "Value" into the named texture attribute of
// each target material. Owned by one thread, like every modifier.
#include "reflect/AttributeModifier.h"
#include "resources/TextureType.h"

class TextureAttributeModifier : public AttributeModifier {
  RTTI_DECLARE_CLASS(TextureAttributeModifier)

 public:
  TextureAttributeModifier() = default;
  // Copies the attribute name, the modes and "Value"; the copy is unbound.
  TextureAttributeModifier(const TextureAttributeModifier& other);

  // Texture values do not animate.
  void Update(float) override {}
  // Writes "Value" into the bound attribute of `target`; nothing when unbound.
  void Apply(Object* target) override;
  // A bound copy (category Attribute, the caller's) when the list has the named
  // attribute holding a texture reference; null otherwise.
  AttributeModifier* Bind(const AttributeList& list) const override;

  const TypedAttribute<RsRef<Texture>>* BoundAttribute() const { return m_bound; }

  RsRef<Texture> m_value;

 private:
  const TypedAttribute<RsRef<Texture>>* m_bound = nullptr;
};
