/*
 * Registers the note's members for reflection; the two defaults repeat the header's member
 * initialisers, so change both places together.
 */
#include "world/CoAnnotation.h"

#include "reflect/Any.h"
#include "reflect/Attribute.h"

RTTI_DEFINE_CLASS(CoAnnotation, Component, kMem_Entity)
void CoAnnotation::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CoAnnotation, m_annotation, "Annotation");
  REFLECT_MEMBER(list, CoAnnotation, m_textColor, "TextColor")
      ->SetDefault(Any(Color{1.f, 1.f, 1.f, 1.f}));
  REFLECT_MEMBER(list, CoAnnotation, m_maxDrawDistance, "MaxDrawDistance")->SetDefault(Any(50.f));
}
