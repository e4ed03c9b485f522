#pragma once
// CoDummyPhysics: no body of its own; it adopts collision objects made by
// someone else (an object scope's placed statics) so that rays, sweeps and
// regions hitting them find this component's entity. The objects stay their
// maker's. Simulation thread only.
#include "core/Array.h"
#include "world/Component.h"

class btCollisionObject;

class CoDummyPhysics : public Component {
  RTTI_DECLARE_CLASS(CoDummyPhysics)

 public:
  ~CoDummyPhysics() override;
  // Each object must carry an engine record; it then names this component's
  // entity as its owner. Objects without a record are skipped.
  void AdoptCollisionObjects(const Array<btCollisionObject*>& objects);
  // The adopted objects lead to no entity any more; the list is freed.
  void ReleaseCollisionObjects();
  const Array<btCollisionObject*>& GetAdopted() const { return m_adopted; }

 private:
  Array<btCollisionObject*> m_adopted{kMem_Container};
};
