#include "world/components/CoDebugRender.h"

#include <cmath>

#include "core/Log.h"
#include "reflect/Attribute.h"
#include "reflect/EnumRegistry.h"

void RegisterRenderTypeEnum() {
  EnumRegistry::Register("RT_Sphere", RT_Sphere);
  EnumRegistry::Register("RT_Cylinder", RT_Cylinder);
  EnumRegistry::Register("RT_Box", RT_Box);
  EnumRegistry::Register("RT_Cone", RT_Cone);
  EnumRegistry::Register("RT_DirectedCone", RT_DirectedCone);
  EnumRegistry::Register("RT_Camera", RT_Camera);
  EnumRegistry::Register("RT_Line", RT_Line);
}

RTTI_DEFINE_CLASS(CoDebugRender, Component, kMem_Entity)

void CoDebugRender::DeclareAttributes(AttributeList& list) {
  using C = CoDebugRender;
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<RenderType, C>(
                         "Type", &C::GetRenderType, &C::SetRenderType));
  AddAttribute(list, new (kMem_Attribute)
                         AccessorAttribute<int, C>("TypeI", &C::GetTypeIndex, &C::SetTypeIndex));
  AddAttribute(list,
               new (kMem_Attribute) AccessorAttribute<int, C>("Group", &C::GetGroup, &C::SetGroup));
  REFLECT_MEMBER(list, C, m_nearZ, "NearZ");
  REFLECT_MEMBER(list, C, m_farZ, "FarZ");
  AddAttribute(list,
               new (kMem_Attribute) ReferenceAttribute<float>(
                   "Radius", REFLECT_OFFSET(C, m_sphere) + ptrdiff_t(offsetof(Sphere, radius))));
  AddAttribute(
      list, new (kMem_Attribute) AccessorAttribute<vec3, C>("Box", &C::GetBoxSize, &C::SetBoxSize));
  AddAttribute(
      list, new (kMem_Attribute) AccessorAttribute<vec3, C>("Color", &C::GetColor, &C::SetColor));
  AddAttribute(
      list, new (kMem_Attribute) AccessorAttribute<float, C>("Alpha", &C::GetAlpha, &C::SetAlpha));
  REFLECT_MEMBER(list, C, m_lineStart, "LineStart");
  REFLECT_MEMBER(list, C, m_lineEnd, "LineEnd");
  REFLECT_MEMBER(list, C, m_offset, "Offset");
}

int CoDebugRender::GetGroup() const {
  if (m_groupMask == 0) return 30;
  int bit = 0;
  while (!(m_groupMask & (1u << bit))) ++bit;
  return bit;
}

void CoDebugRender::SetGroup(int group) { m_groupMask = 1u << (uint32_t(group) & 31u); }

vec3 CoDebugRender::GetBoxSize() const { return m_box.max - m_box.min; }

void CoDebugRender::SetBoxSize(vec3 size) {
  if (!std::isfinite(size.x) || !std::isfinite(size.y) || !std::isfinite(size.z)) {
    LOG_ERROR(kLogCh_Render, "CoDebugRender: box size (%g, %g, %g) refused", double(size.x),
              double(size.y), double(size.z));
    return;
  }
  m_type = RT_Box;
  const vec3 half{size.x * 0.5f, size.z * 0.5f, size.y * 0.5f};
  m_box = {{-half.x, -half.y, -half.z}, half};
}
