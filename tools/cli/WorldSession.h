// The worlds, the resource system and the prototypes a demo tool runs its
// entities in, brought up and taken down in the order the game uses.
#pragma once

#include <memory>
#include <vector>

#include "world/Entity.h"
#include "world/EntityRef.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

class Rs_InstanceMgr;

namespace tool {

class WorldSession {
 public:
  // Enters the data folder first; false (with its one line) when it is none.
  bool Open(const char* dataDir);
  void Close();

 private:
  Rs_InstanceMgr* m_instances = nullptr;
};

// Allocations and short-lived entities of component C in world 1, so that a
// run with noise starts from other addresses and handle slots than one
// without: what a tool prints must not change.
template <class C>
void MakeNoise(int n, std::vector<std::unique_ptr<char[]>>& blocks) {
  SimWorld* other = SimulationManager::Instance().GetWorld(1);
  std::vector<EntityRef> made;
  for (int i = 0; i < n; ++i) {
    blocks.emplace_back(new char[size_t(16 + 24 * (i % 7))]);
    Entity* e = Entity::Create(Name("Noise"), other);
    e->AddComponent(new (kMem_Entity) C);
    made.push_back(EntityRef(e));
  }
  other->Step();
  for (EntityRef& e : made)
    if (Entity* entity = e.Get()) entity->Destroy();
  other->Step();
}

}  // namespace tool
