#pragma once
// CoAnnotation: a level author's note (text, colour, draw distance) kept with
// the level's objects; nothing in the game reads or draws it.
#include "core/String.h"
#include "core/math/Color.h"
#include "world/Component.h"

class CoAnnotation : public Component {
  RTTI_DECLARE_CLASS(CoAnnotation)

 public:
  String m_annotation;
  Color m_textColor{1.f, 1.f, 1.f, 1.f};
  float m_maxDrawDistance = 50.f;
};
