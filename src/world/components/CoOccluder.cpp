/*
 * Puts an oriented box on the scene's occluder list from OnAttach until OnDetach, with two
 * reflected flags beside it that say what it occludes. The box starts as the same unit cube the
 * includer uses.
 */
#include "world/components/CoOccluder.h"

#include "reflect/Attribute.h"
#include "world/components/CoIncluder.h"
#include "world/SceneServices.h"

RTTI_DEFINE_CLASS(CoOccluder, Component, kMem_Entity)

void CoOccluder::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CoOccluder, m_obb, "OBB")->SetDefault(Any(UnitCubeBox()));
  Attribute* object = REFLECT_MEMBER(list, CoOccluder, m_objectOccluder, "ObjectOccluder");
  object->SetDefault(Any(true));
  object->SetDescription(
      "Defines if the object should occlude objects behind it, from the camera's perspective");
  Attribute* shadow = REFLECT_MEMBER(list, CoOccluder, m_shadowOccluder, "ShadowOccluder");
  shadow->SetDefault(Any(false));
  shadow->SetDescription(
      "Defines if the object should occlude shadow casters behind it, from the sun's perspective");
}

// The same cube as the OBB attribute's default, so a new component and its declared default agree.
CoOccluder::CoOccluder() : m_obb(UnitCubeBox()) {}

void CoOccluder::OnAttach() { SceneServices::Get().Occluders().Add(this); }

void CoOccluder::OnDetach() {
  Array<CoOccluder*>& list = SceneServices::Get().Occluders();
  const int at = list.Find(this);
  if (at >= 0) list.RemoveAtSwap(uint32_t(at));
}
