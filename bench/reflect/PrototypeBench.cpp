// Building objects from a two-level prototype chain against reading the same
// values from object text: 1,000 fresh objects each way.
#include <benchmark/benchmark.h>

#include <string>

#include "reflect/Attribute.h"
#include "reflect/ObjectIO.h"
#include "reflect/PrototypeParser.h"
#include "reflect/RTTIPrototype.h"
#include "reflect/RTTIType.h"
#include "reflect/TextInputDataStream.h"

namespace {

class BenchUnit : public RTTIObject {
  RTTI_DECLARE_CLASS(BenchUnit)

 public:
  float m_health = 100.f;
  int m_team = 1;
  bool m_alive = true;
  String m_label;
  float m_speed = 3.5f;
};

}  // namespace

RTTI_DEFINE_CLASS(BenchUnit, RTTIObject, kMem_Object)
void BenchUnit::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, BenchUnit, m_health, "Health");
  REFLECT_MEMBER(list, BenchUnit, m_team, "Team");
  REFLECT_MEMBER(list, BenchUnit, m_alive, "Alive");
  REFLECT_MEMBER(list, BenchUnit, m_label, "Label");
  REFLECT_MEMBER(list, BenchUnit, m_speed, "Speed");
}

namespace {

constexpr int kUnits = 1000;

// The leaf of the chain, registered once for the whole run.
RTTIPrototype* Archer() {
  static RTTIPrototype* archer = [] {
    BenchUnit::CachedType = BenchUnit::StaticType();
    const char text[] =
        "Prototype UnitBase { Override { BenchUnit:Health = 55; BenchUnit:Team = 2; } }\n"
        "Prototype Archer : UnitBase {\n"
        "  Override { BenchUnit:Alive = 0; BenchUnit:Label = \"squad leader\"; BenchUnit:Speed = 4.5; }\n"
        "}\n";
    Array<RTTIPrototype*> loaded(kMem_Container);
    ParsePrototypeFile(uint32_t(sizeof text - 1), loaded, text, false, "bench.proto");
    return RTTIPrototype::Find("Archer");
  }();
  return archer;
}

void PrototypeBuild_Ours(benchmark::State& state) {
  RTTIPrototype* archer = Archer();
  if (!archer) {
    state.SkipWithError("prototype file failed");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kUnits; ++i) {
      auto* unit = new (kMem_Object) BenchUnit();
      archer->Instantiate(unit);
      benchmark::DoNotOptimize(unit->m_speed);
      delete unit;
    }
  }
  state.SetItemsProcessed(state.iterations() * kUnits);
}

void PrototypeBuild_Peer(benchmark::State& state) {
  BenchUnit::CachedType = BenchUnit::StaticType();
  const std::string text =
      "BenchUnit { Health = 55; Team = 2; Alive = 0; Label = \"squad leader\"; Speed = 4.5; }";
  for (auto _ : state) {
    for (int i = 0; i < kUnits; ++i) {
      RTTIObject* unit = new (kMem_Object) BenchUnit();
      TextInputDataStream in(text.c_str(), uint32_t(text.size()));
      ReadObject(in, unit);
      benchmark::DoNotOptimize(static_cast<BenchUnit*>(unit)->m_speed);
      delete unit;
    }
  }
  state.SetItemsProcessed(state.iterations() * kUnits);
}

BENCHMARK(PrototypeBuild_Ours);
BENCHMARK(PrototypeBuild_Peer);

}  // namespace
