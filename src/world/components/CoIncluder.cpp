/*
 * Keeps the scene's includer list in step with attachment: OnAttach adds the component, and
 * OnDetach searches for it and takes it out.
 */
#include "world/components/CoIncluder.h"

#include "core/math/Mat4.h"
#include "reflect/Attribute.h"
#include "world/SceneServices.h"

RTTI_DEFINE_CLASS(CoIncluder, Component, kMem_Entity)

void CoIncluder::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CoIncluder, m_obb, "OBB")->SetDefault(Any(UnitCubeBox()));
  REFLECT_MEMBER(list, CoIncluder, m_active, "Active")->SetDefault(Any(true));
}

OrientedBox3 UnitCubeBox() {
  OrientedBox3 box{};
  box.frame = mat4::kIdentity;
  box.halfExtents = {0.5f, 0.5f, 0.5f};
  return box;
}

CoIncluder::CoIncluder() : m_obb(UnitCubeBox()) {}

void CoIncluder::OnAttach() { SceneServices::Get().Includers().Add(this); }

void CoIncluder::OnDetach() {
  Array<CoIncluder*>& list = SceneServices::Get().Includers();
  const int at = list.Find(this);
  // Find gives a negative index when absent; cast to uint32_t, -1 would become 4294967295, hence
  // the test first.
  if (at >= 0) list.RemoveAtSwap(uint32_t(at));
}
