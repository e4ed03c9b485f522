#pragma once
// CoDebugRender: the description of one debug shape and its colour. A data
// component: it does nothing of its own, and nothing here draws it. Debug
// entities carry one (the "debug" script functions make them). Main thread.
#include <cstdint>

#include "core/math/Box3.h"
#include "core/math/Sphere.h"
#include "core/math/Vec.h"
#include "world/Component.h"
#include "reflect/TypeSpelling.h"

enum RenderType : int32_t {
  RT_Sphere = 0,
  RT_Cylinder = 1,
  RT_Box = 2,
  RT_Cone = 3,
  RT_DirectedCone = 4,
  RT_Camera = 5,
  RT_Line = 6,
};
DECLARE_TYPE_SPELLING(RenderType, "enum RenderType");

// Registers RenderType's names; start-up, main thread.
void RegisterRenderTypeEnum();

class CoDebugRender : public Component {
  RTTI_DECLARE_CLASS(CoDebugRender)

 public:
  RenderType GetRenderType() const { return m_type; }
  void SetRenderType(RenderType type) { m_type = type; }
  int GetTypeIndex() const { return int(m_type); }
  void SetTypeIndex(int type) { m_type = RenderType(type); }
  // Index of the lowest set bit of the group mask; 30 for an empty mask.
  int GetGroup() const;
  // The mask becomes the one bit (group AND 31).
  void SetGroup(int group);
  // The box's extent on each stored axis.
  vec3 GetBoxSize() const;
  // Makes the shape a box of that size around the origin, its y and z exchanged
  // (data gives depth before height). A non-finite size is refused with a log
  // line and changes nothing.
  void SetBoxSize(vec3 size);
  vec3 GetColor() const { return m_color; }
  // The alpha stays.
  void SetColor(vec3 color) { m_color = color; }
  float GetAlpha() const { return m_alpha; }
  void SetAlpha(float alpha) { m_alpha = alpha; }

  uint32_t m_groupMask = 2;
  RenderType m_type = RT_Sphere;
  vec3 m_color{1.0f, 1.0f, 1.0f};
  float m_alpha = 1.0f;
  Sphere m_sphere{{0.0f, 0.0f, 0.0f}, 1.0f};
  Box3 m_box{{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}};
  float m_nearZ = 0.0f;
  float m_farZ = 0.85f;
  vec3 m_lineStart{0.0f, 0.0f, 0.0f};
  vec3 m_lineEnd{0.0f, 0.0f, 0.0f};
  vec3 m_offset{0.0f, 0.0f, 0.0f};
};
