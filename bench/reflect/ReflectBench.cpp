// Reflection against plain C++: creating an object by class name against a direct
// new, and an attribute get or set through its typed attribute against direct
// member access.
#include <benchmark/benchmark.h>

#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"

namespace {

// Measures single reflection operations against their plain C++ counterparts: creating an object,
// reading a float and writing a float. Each pair does the same work on a BenchUnit, and the
// benchmark library's barriers keep the compiler from folding the very small loops away. The
// creation pair includes the delete on both sides.
class BenchUnit : public RTTIObject {
  RTTI_DECLARE_CLASS(BenchUnit)

 public:
  float m_health = 100.f;
  int m_team = 1;
  float m_speed = 3.5f;
};

}  // namespace

RTTI_DEFINE_CLASS(BenchUnit, RTTIObject, kMem_Object)
void BenchUnit::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, BenchUnit, m_health, "Health");
  REFLECT_MEMBER(list, BenchUnit, m_team, "Team");
  REFLECT_MEMBER(list, BenchUnit, m_speed, "Speed");
}

namespace {

void CreateByName_Ours(benchmark::State& state) {
  BenchUnit::CachedType = BenchUnit::StaticType();
  // The Name is made once outside the loop, so the timing covers the registry lookup and the
  // creation but not turning the text into a Name.
  const Name name("BenchUnit");
  for (auto _ : state) {
    RTTIObject* o = RTTITypeRegistry::FindByName(name)->Create();
    benchmark::DoNotOptimize(o);
    delete o;
  }
}

void CreateByName_Peer(benchmark::State& state) {
  for (auto _ : state) {
    RTTIObject* o = new (kMem_Object) BenchUnit();
    benchmark::DoNotOptimize(o);
    delete o;
  }
}

const TypedAttribute<float>* HealthAttribute() {
  // The cast is unchecked and relies on Health being declared from a float member. Changing the
  // type of m_health means changing this template argument too.
  return static_cast<const TypedAttribute<float>*>(
      FindAttribute("Health", BenchUnit::GetAttributes()));
}

void AttributeGet_Ours(benchmark::State& state) {
  BenchUnit unit;
  const TypedAttribute<float>* health = HealthAttribute();
  // Hides where the pointer came from, so the compiler cannot resolve the attribute's calls ahead
  // of time.
  benchmark::DoNotOptimize(health);
  for (auto _ : state) {
    float v = health->Get(&unit);
    benchmark::DoNotOptimize(v);
  }
}

void AttributeGet_Peer(benchmark::State& state) {
  BenchUnit unit;
  BenchUnit* p = &unit;
  for (auto _ : state) {
    // Inside the loop, so the compiler must assume p may have changed and load the member anew
    // each time.
    benchmark::DoNotOptimize(p);
    float v = p->m_health;
    benchmark::DoNotOptimize(v);
  }
}

void AttributeSet_Ours(benchmark::State& state) {
  BenchUnit unit;
  const TypedAttribute<float>* health = HealthAttribute();
  benchmark::DoNotOptimize(health);
  float v = 1.f;
  for (auto _ : state) {
    health->Set(&unit, v);
    // A new value each time keeps the stores from being identical. Float steps of 1 stop having an
    // effect at 16777216, on both sides alike.
    v += 1.f;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(unit.m_health);
}

void AttributeSet_Peer(benchmark::State& state) {
  BenchUnit unit;
  BenchUnit* p = &unit;
  float v = 1.f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    p->m_health = v;
    v += 1.f;
    // Forces each store to reach memory; without it just the last one would need to survive.
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(unit.m_health);
}

}  // namespace

BENCHMARK(CreateByName_Ours);
BENCHMARK(CreateByName_Peer);
BENCHMARK(AttributeGet_Ours);
BENCHMARK(AttributeGet_Peer);
BENCHMARK(AttributeSet_Ours);
BENCHMARK(AttributeSet_Peer);
