#include "world/components/CoDummyPhysics.h"

#include "physics/BulletWorld.h"
#include "reflect/Attribute.h"
#include "world/Entity.h"

RTTI_DEFINE_CLASS(CoDummyPhysics, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoDummyPhysics)

CoDummyPhysics::~CoDummyPhysics() { ReleaseCollisionObjects(); }

void CoDummyPhysics::AdoptCollisionObjects(const Array<btCollisionObject*>& objects) {
  const Entity* owner = GetOwner();
  m_adopted.Reserve(m_adopted.Count() + objects.Count());
  for (btCollisionObject* object : objects) {
    physics::ObjectRecord* record = physics::RecordOf(object);
    if (!record) continue;
    record->owner = owner ? owner->GetHandleIndex() : -1;
    record->ownerHasPhysics = false;
    m_adopted.Add(object);
  }
}

void CoDummyPhysics::ReleaseCollisionObjects() {
  for (btCollisionObject* object : m_adopted)
    if (physics::ObjectRecord* record = physics::RecordOf(object)) record->owner = -1;
  m_adopted.Free();
}
