/*
 * Finds a world's first usable boss, and records once per process that the component is only a
 * marker.
 */
#include "world/stubs/CoBoss.h"

#include "reflect/Attribute.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/stubs/StubLog.h"

RTTI_DEFINE_CLASS(CoBoss, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoBoss)

void CoBoss::OnAttach() {
  static bool announced = false;
  if (!announced) {
    announced = true;
    StubLog::Record("Bosses", "CoBoss marks a boss and nothing more");
  }
}

Entity* FirstBossOf(const SimWorld* world) {
  if (!world) return nullptr;
  Array<Component*> bosses(kMem_Temp1);
  SimWorld::CollectComponents(bosses, *world, CoBoss::StaticType());
  for (Component* boss : bosses)
    if (boss->GetOwner() && !boss->IsPendingDeletion()) return boss->GetOwner();
  return nullptr;
}
