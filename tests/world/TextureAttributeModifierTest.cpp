// Binding a texture modifier to a class's attributes and applying it.
#include <gtest/gtest.h>

#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"
#include "world/TextureAttributeModifier.h"

namespace {

// A reflected type with one texture field and one float, so a texture modifier meets one attribute
// it can bind to and one of the wrong kind.
struct Surface {
  REFLECT_DECLARE_STRUCT(Surface)

 public:
  RsRef<Texture> diffuse;
  float gloss = 0.0f;
};

}  // namespace

REFLECT_DEFINE_STRUCT(Surface, "struct Surface")

void Surface::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, Surface, diffuse, "DiffuseTexture");
  REFLECT_MEMBER(list, Surface, gloss, "Gloss");
}

namespace {

TEST(TextureAttributeModifierTest, BindsOnlyATextureAttributeAndAppliesItsValue) {
  const RTTIType* type = TextureAttributeModifier::StaticType();
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->GetName().CStr(), "TextureAttributeModifier");
  EXPECT_NE(FindAttribute("Value", TextureAttributeModifier::GetAttributes()), nullptr);

  // Create hands over an object that the test owns, hence the delete below; a fresh one holds a
  // null value and no bound attribute.
  RTTIObject* made = type->Create();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(static_cast<TextureAttributeModifier*>(made)->m_value.IsNull());
  EXPECT_EQ(static_cast<TextureAttributeModifier*>(made)->BoundAttribute(), nullptr);
  delete made;

  TextureAttributeModifier unbound;
  unbound.m_value = RsRef<Texture>(RsHandleOf(42));
  struct Case {
    const char* attribute;
    bool binds;
  };
  const Case cases[] = {{"DiffuseTexture", true}, {"Gloss", false}, {"Missing", false}};
  for (const Case& c : cases) {
    unbound.m_attributeName = Name(c.attribute);
    // Bind looks up m_attributeName in the list and returns a separate modifier that the caller
    // deletes, or null when the name is absent or the attribute is no texture. Gloss exists but is
    // a float, so it gives null just as Missing does.
    AttributeModifier* bound = unbound.Bind(Surface::GetAttributes());
    EXPECT_EQ(bound != nullptr, c.binds) << c.attribute;
    if (!bound) continue;
    Surface target;
    // Surface has no Object base, so the cast merely passes its address; the bound modifier writes
    // diffuse from there.
    bound->Apply(reinterpret_cast<Object*>(&target));
    EXPECT_EQ(target.diffuse.GetHandle(), RsHandleOf(42));
    EXPECT_EQ(bound->GetType(), type);
    EXPECT_EQ(static_cast<TextureAttributeModifier*>(bound)->m_attributeName,
              unbound.m_attributeName);
    delete bound;
  }
  // The template stays unbound: applying it writes nothing.
  Surface untouched;
  unbound.Apply(reinterpret_cast<Object*>(&untouched));
  EXPECT_TRUE(untouched.diffuse.IsNull());
}

}  // namespace
