// Spawning an entity from a prototype through its compiled record against the
// same spawn from the stored text: the leaf of a three-level chain adding five
// components, with twenty overrides over the chain; each spawned entity is
// destroyed and the world flushed inside the timed loop.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/Name.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "reflect/PrototypeParser.h"
#include "reflect/RTTIPrototype.h"
#include "world/Component.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/Prototype.h"
#include "world/PrototypeCompiler.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"

namespace {

#define SPAWN_PART(Class)          \
  class Class : public Component { \
    RTTI_DECLARE_CLASS(Class)      \
                                   \
   public:                         \
    float m_a = 0, m_b = 0;        \
    int m_c = 0;                   \
    vec3 m_d{0, 0, 0};             \
  };
SPAWN_PART(SpawnPart0)
SPAWN_PART(SpawnPart1)
SPAWN_PART(SpawnPart2)
SPAWN_PART(SpawnPart3)
SPAWN_PART(SpawnPart4)

}  // namespace

#define SPAWN_PART_DEFINE(Class)                       \
  RTTI_DEFINE_CLASS(Class, Component, kMem_Entity)     \
  void Class::DeclareAttributes(AttributeList& list) { \
    REFLECT_MEMBER(list, Class, m_a, "A");             \
    REFLECT_MEMBER(list, Class, m_b, "B");             \
    REFLECT_MEMBER(list, Class, m_c, "C");             \
    REFLECT_MEMBER(list, Class, m_d, "D");             \
  }
SPAWN_PART_DEFINE(SpawnPart0)
SPAWN_PART_DEFINE(SpawnPart1)
SPAWN_PART_DEFINE(SpawnPart2)
SPAWN_PART_DEFINE(SpawnPart3)
SPAWN_PART_DEFINE(SpawnPart4)

namespace {

// Root adds two parts, the middle three; overrides: eight in the middle, twelve
// in the leaf.
const char kChain[] = R"(
Prototype SpawnRoot : BaseEntity {
  Add SpawnPart0 { A = 1; B = 2; }
  Add SpawnPart1 { C = 3; D = <1, 2, 3>; }
}
Prototype SpawnMiddle : SpawnRoot {
  Override {
    SpawnPart0:A = 5; SpawnPart0:B = 6; SpawnPart0:C = 7; SpawnPart0:D = <4, 5, 6>;
    SpawnPart1:A = 5; SpawnPart1:B = 6; SpawnPart1:C = 7; SpawnPart1:D = <4, 5, 6>;
  }
  Add SpawnPart2 { A = 1; }
  Add SpawnPart3 { B = 1; }
  Add SpawnPart4 { C = 1; }
}
Prototype SpawnLeaf : SpawnMiddle {
  Override {
    SpawnPart2:A = 8; SpawnPart2:B = 9; SpawnPart2:C = 10; SpawnPart2:D = <7, 8, 9>;
    SpawnPart3:A = 8; SpawnPart3:B = 9; SpawnPart3:C = 10; SpawnPart3:D = <7, 8, 9>;
    SpawnPart4:A = 8; SpawnPart4:B = 9; SpawnPart4:C = 10; SpawnPart4:D = <7, 8, 9>;
  }
}
)";

RTTIPrototype* Setup() {
  static RTTIPrototype* leaf = [] {
    InitWorldGlobals();
    SpawnPart0::StaticType();
    SpawnPart1::StaticType();
    SpawnPart2::StaticType();
    SpawnPart3::StaticType();
    SpawnPart4::StaticType();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    static Array<RTTIPrototype*> defined(kMem_Container);
    ParsePrototypeFile(uint32_t(std::strlen(kChain)), defined, kChain, false, "bench.proto");
    return RTTIPrototype::Find("SpawnLeaf");
  }();
  return leaf;
}

void Spawn(benchmark::State& state, bool compiled) {
  RTTIPrototype* leaf = Setup();
  SetCompiledPrototypesEnabled(compiled);
  Domain* domain = Domain::GetKnown(kKD_Debug);
  Entity* first = Prototype::SpawnEntity(leaf, domain);
  if (!first || first->GetComponentCount() != 5) {
    state.SkipWithError("the chain did not spawn five components");
    return;
  }
  first->Destroy();
  SimulationManager::Instance().FlushDeletedEntities();
  uint32_t spawned = 0;
  for (auto _ : state) {
    Entity* entity = Prototype::SpawnEntity(leaf, domain);
    benchmark::DoNotOptimize(entity);
    entity->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
    // Each spawn names its entity anew: the names of the deleted ones are
    // reclaimed now and then, as the simulation's ticks would.
    if ((++spawned & 255) == 0) NameTable::Instance().Purge();
  }
  SetCompiledPrototypesEnabled(false);
}

void PrototypeSpawn_Ours(benchmark::State& state) { Spawn(state, true); }
void PrototypeSpawn_Peer(benchmark::State& state) { Spawn(state, false); }

}  // namespace

BENCHMARK(PrototypeSpawn_Ours);
BENCHMARK(PrototypeSpawn_Peer);
