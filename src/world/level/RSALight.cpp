/*
 * Binds the light's fields to their text names; the gradient goes through its getter and setter,
 * the rest straight to the members.
 */
#include "world/level/RSALight.h"

#include "reflect/MathText.h"

REFLECT_DEFINE_STRUCT(RSALight, "struct RSALight")

void RSALight::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, RSALight, color, "Color");
  REFLECT_MEMBER(list, RSALight, intensity, "Intensity");
  REFLECT_MEMBER(list, RSALight, specularIntensity, "SpecularIntensity");
  REFLECT_MEMBER(list, RSALight, specularShadowFactor, "SpecularShadowFactor");
  // The accessor makes a gradient read from text arrive through SetGradient.
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<RsRef<Texture>, RSALight>(
                         "Gradient", &RSALight::GetGradient, &RSALight::SetGradient));
}
