#pragma once
// The run both weapon targets share: the input read as a prototype file, each of
// its prototypes spawned, the ones carrying a weapon handed to the target's
// scene, and everything they loaded taken down again before the next input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "combat/CoWeapon.h"
#include "core/Name.h"
#include "reflect/RTTIPrototype.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"
#include "world/SimulationManager.h"
#include "world/stubs/StubLog.h"

// `play(entity, weapon)` owns the spawned entity; a spawn without a weapon is
// destroyed here.
template <class Play>
int RunFuzzedWeapons(const uint8_t* data, size_t size, vec3 at, Play&& play) {
  if (size > 1 << 16) return 0;
  // Through a copy of exactly the input's size, so reads past it are caught.
  std::vector<char> text(data, data + size);
  PrototypeFileList* list =
      PrototypeRsMgr::ParseList(text.data(), uint32_t(size), "fuzz.proto", true);
  std::vector<std::string> names;
  for (RTTIPrototype* p : *list) names.push_back(p->GetClassName().CStr());
  Domain* domain = Domain::GetKnown(kKD_Debug);
  for (const std::string& name : names) {
    RTTIPrototype* p = RTTIPrototype::Find(name.c_str());
    Entity* e = p ? Prototype::SpawnEntity(p, domain, true, at, quat{0, 0, 0, 1}, 1.f) : nullptr;
    CoWeapon* weapon = GetWeapon(e);
    if (!weapon) {
      if (e) e->Destroy();
      continue;
    }
    play(e, weapon);
    SimulationManager::Instance().FlushDeletedEntities();
  }
  SimulationManager::Instance().FlushDeletedEntities();
  PrototypeRsMgr::DestroyCompiledPrototypes();
  PrototypeRsMgr::DeleteList(list);
  PrototypeRsMgr::UnloadAll();
  StubLog::Clear();
  NameTable::Instance().Purge();
  return 0;
}
