#include "world/RegionEntityServices.h"

#include "physics/RegionListener.h"
#include "world/CoTransform.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"

namespace {

class HandleTableEntities : public physics::RegionEntities {
 public:
  bool IsAlive(int32_t entity) const override {
    return EntityHandleTable::Instance().Resolve(entity) != nullptr;
  }
  const char* NameOf(int32_t entity, uint32_t* hash) const override {
    *hash = 0;
    Entity* e = EntityHandleTable::Instance().Resolve(entity);
    if (!e) return "";
    const Name& name = e->GetName();
    if (name.IsEmpty()) return "";
    *hash = name.Hash();
    return name.CStr();
  }
  bool GetTransform(int32_t entity, Transform* world, uint64_t* stamp) const override {
    Entity* e = EntityHandleTable::Instance().Resolve(entity);
    CoTransform* transform =
        e ? static_cast<CoTransform*>(e->GetKnownComponent(kKC_Transform)) : nullptr;
    if (!transform) return false;
    uint64_t sum = 0;
    for (const CoTransform* t = transform; t; t = t->GetParent()) sum += t->GetChangeCounter();
    *stamp = sum;
    *world = transform->GetWorldTransform();
    return true;
  }
  void Hold(int32_t entity) override { EntityHandleTable::Instance().ExchangeRef(entity, -1); }
  void Release(int32_t entity) override { EntityHandleTable::Instance().ExchangeRef(-1, entity); }
};

}  // namespace

void InstallRegionEntities() {
  static HandleTableEntities entities;
  physics::RegionEntities::Install(&entities);
}
