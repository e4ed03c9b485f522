// Entities beside a plain peer: an entity holding its components in an
// std::unordered_map keyed by std::type_index, with handles resolved through an
// std::unordered_map<uint32_t, Entity*>. Both allocate through the engine's heap
// (the global operator new), and neither names its entities.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/EntityRef.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/WorldRegistration.h"

namespace {

// Compares engine entities with a hash-map peer on three operations: create and destroy, component
// lookup, and handle resolution. The engine side shares one world that Setup builds on first use,
// with g_types listing the component types MakeOurs adds in order. Deletion there takes two steps,
// Destroy and then FlushDeletedEntities, and each benchmark does both so that the next one finds
// none of its entities left. The peer side builds a fresh PeerWorld per benchmark and deletes its
// entities at once.
#define BENCH_PART(Class)          \
  class Class : public Component { \
    RTTI_DECLARE_CLASS(Class)      \
  };
BENCH_PART(BenchPart0)
BENCH_PART(BenchPart1)
BENCH_PART(BenchPart2)
BENCH_PART(BenchPart3)
BENCH_PART(BenchPart4)
BENCH_PART(BenchPart5)
BENCH_PART(BenchPart6)
BENCH_PART(BenchPart7)

}  // namespace

// Supplies the definitions behind the declarations above. A part added to one list belongs in the
// other, and in g_types if it is to be used.
#define BENCH_PART_DEFINE(Class)                   \
  RTTI_DEFINE_CLASS(Class, Component, kMem_Entity) \
  RTTI_NO_ATTRIBUTES(Class)
BENCH_PART_DEFINE(BenchPart0)
BENCH_PART_DEFINE(BenchPart1)
BENCH_PART_DEFINE(BenchPart2)
BENCH_PART_DEFINE(BenchPart3)
BENCH_PART_DEFINE(BenchPart4)
BENCH_PART_DEFINE(BenchPart5)
BENCH_PART_DEFINE(BenchPart6)
BENCH_PART_DEFINE(BenchPart7)

namespace {

// Null until Setup has run, so MakeOurs and the lookups depend on that call coming first.
const RTTIType* g_types[8];

// The static local runs the lambda once; later calls return the same world.
SimWorld* Setup() {
  static SimWorld* world = [] {
    InitWorldGlobals();
    g_types[0] = BenchPart0::StaticType();
    g_types[1] = BenchPart1::StaticType();
    g_types[2] = BenchPart2::StaticType();
    g_types[3] = BenchPart3::StaticType();
    g_types[4] = BenchPart4::StaticType();
    g_types[5] = BenchPart5::StaticType();
    g_types[6] = BenchPart6::StaticType();
    g_types[7] = BenchPart7::StaticType();
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
    return SimulationManager::Instance().GetWorld(WORLD_Game);
  }();
  return world;
}

// Adds the first parts entries of g_types, so parts must lie between 0 and 8; 0 gives a bare
// entity.
Entity* MakeOurs(SimWorld* world, int parts) {
  Entity* e = static_cast<Entity*>(Entity::StaticType()->Create());
  e->SetAutomaticName(false);
  e->SetWorld(world);
  for (int i = 0; i < parts; ++i) e->AddComponent(static_cast<Component*>(g_types[i]->Create()));
  return e;
}

// ---- the peer ----

struct PeerComponent {
  // Virtual because PeerEntity deletes its parts through this base.
  virtual ~PeerComponent() = default;
  int m_value = 0;
};
// Each N is a distinct type and so has its own key in the component map.
template <int N>
struct PeerPart : PeerComponent {};

// Owns its components and deletes them with itself.
struct PeerEntity {
  ~PeerEntity() {
    for (auto& [type, component] : m_components) delete component;
  }
  template <class T>
  void Add() {
    // Expects a type the entity does not hold yet, since the entry is simply overwritten.
    m_components[std::type_index(typeid(T))] = new T;
  }
  PeerComponent* Get(std::type_index type) const {
    auto it = m_components.find(type);
    return it == m_components.end() ? nullptr : it->second;
  }
  std::unordered_map<std::type_index, PeerComponent*> m_components;
  uint32_t m_id = 0;
};

// Hands out entities under increasing ids, starting from 0. It has no destructor of its own, so
// callers destroy what they create.
struct PeerWorld {
  PeerEntity* Create() {
    auto* e = new PeerEntity;
    e->m_id = m_next++;
    m_handles.emplace(e->m_id, e);
    return e;
  }
  void Destroy(PeerEntity* e) {
    // The id is read from the entity, so the erase has to come before the delete.
    m_handles.erase(e->m_id);
    delete e;
  }
  // Returns null for an id that was never issued or whose entity has been destroyed.
  PeerEntity* Resolve(uint32_t id) const {
    auto it = m_handles.find(id);
    return it == m_handles.end() ? nullptr : it->second;
  }
  std::unordered_map<uint32_t, PeerEntity*> m_handles;
  uint32_t m_next = 0;
};

// Built ahead so that the timed lookup does not include making the keys; the order mirrors
// g_types.
const std::type_index kPeerTypes[8] = {
    typeid(PeerPart<0>), typeid(PeerPart<1>), typeid(PeerPart<2>), typeid(PeerPart<3>),
    typeid(PeerPart<4>), typeid(PeerPart<5>), typeid(PeerPart<6>), typeid(PeerPart<7>)};

// ---- create and destroy four-component entities ----

void EntityCreateDestroy_Ours(benchmark::State& state) {
  SimWorld* world = Setup();
  for (auto _ : state) {
    Entity* e = MakeOurs(world, 4);
    e->Destroy();
    // Flushed inside the loop, so the deferred deletion is part of the measured cost and does not
    // pile up between iterations.
    world->FlushDeletedEntities();
  }
}
BENCHMARK(EntityCreateDestroy_Ours);

void EntityCreateDestroy_Peer(benchmark::State& state) {
  PeerWorld world;
  for (auto _ : state) {
    PeerEntity* e = world.Create();
    e->Add<PeerPart<0>>();
    e->Add<PeerPart<1>>();
    e->Add<PeerPart<2>>();
    e->Add<PeerPart<3>>();
    world.Destroy(e);
  }
}
BENCHMARK(EntityCreateDestroy_Peer);

// ---- GetComponent on an eight-component entity ----

void EntityGetComponent_Ours(benchmark::State& state) {
  SimWorld* world = Setup();
  Entity* e = MakeOurs(world, 8);
  uint32_t i = 0;
  for (auto _ : state) {
    // The mask cycles through the eight types: i = 9 asks for type 1.
    benchmark::DoNotOptimize(e->GetComponent(g_types[i & 7]));
    ++i;
  }
  e->Destroy();
  world->FlushDeletedEntities();
}
BENCHMARK(EntityGetComponent_Ours);

void EntityGetComponent_Peer(benchmark::State& state) {
  PeerWorld world;
  PeerEntity* e = world.Create();
  e->Add<PeerPart<0>>();
  e->Add<PeerPart<1>>();
  e->Add<PeerPart<2>>();
  e->Add<PeerPart<3>>();
  e->Add<PeerPart<4>>();
  e->Add<PeerPart<5>>();
  e->Add<PeerPart<6>>();
  e->Add<PeerPart<7>>();
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(e->Get(kPeerTypes[i & 7]));
    ++i;
  }
  world.Destroy(e);
}
BENCHMARK(EntityGetComponent_Peer);

// ---- resolving handles of 4096 live entities ----

constexpr int kHandles = 4096;

void EntityRefGet_Ours(benchmark::State& state) {
  SimWorld* world = Setup();
  std::vector<EntityRef> refs;
  for (int i = 0; i < kHandles; ++i) refs.emplace_back(MakeOurs(world, 0));
  uint32_t i = 0;
  for (auto _ : state) {
    // 4096 divides 2^32, so the sequence of handles stays unbroken even when i wraps.
    benchmark::DoNotOptimize(refs[i % kHandles].Get());
    ++i;
  }
  // The refs are the only record of these entities here, so they are used for the teardown before
  // being cleared.
  for (EntityRef& r : refs) r.Get()->Destroy();
  refs.clear();
  world->FlushDeletedEntities();
}
BENCHMARK(EntityRefGet_Ours);

void EntityRefGet_Peer(benchmark::State& state) {
  PeerWorld world;
  std::vector<uint32_t> ids;
  std::vector<PeerEntity*> entities;
  for (int i = 0; i < kHandles; ++i) {
    // The ids feed the timed lookups, while the pointers are kept for the teardown.
    entities.push_back(world.Create());
    ids.push_back(entities.back()->m_id);
  }
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(world.Resolve(ids[i % kHandles]));
    ++i;
  }
  for (PeerEntity* e : entities) world.Destroy(e);
}
BENCHMARK(EntityRefGet_Peer);

}  // namespace
