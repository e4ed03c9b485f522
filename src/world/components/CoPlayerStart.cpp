/*
 * Lifts a spawn point that lies under the terrain up to the ground, once its entity's transform is
 * added.
 */
#include "world/components/CoPlayerStart.h"

#include "reflect/Attribute.h"
#include "world/CoTransform.h"
#include "world/TerrainServices.h"

RTTI_DEFINE_CLASS(CoPlayerStart, Component, kMem_Entity)

void CoPlayerStart::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CoPlayerStart, m_team, "Team")->SetDefault(Any(kTEAM_Neutral));
}

void CoPlayerStart::OnComponentAdded(Component* other) {
  const RTTIType* transformType =
      CoTransform::CachedType ? CoTransform::CachedType : CoTransform::StaticType();
  if (!other || !other->GetType()->IsA(transformType)) return;
  auto* transform = static_cast<CoTransform*>(other);
  const vec3 p = transform->GetWorldPosition();
  float ground;
  // Only upward: at y = 2 over ground 5 the point moves to 5, at y = 7 it stays. Without a ground
  // height it is left alone.
  if (!GetTerrainGroundHeight(p, &ground) || !(p.y < ground)) return;
  transform->SetWorldPosition({p.x, ground, p.z});
}
