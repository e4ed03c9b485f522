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

// Compares building an object from a prototype with parsing the same values from text. Archer
// parses a small prototype file once and hands back the leaf prototype, which our side
// instantiates onto each new trooper. The peer reads one flat object text per trooper. The two
// texts must describe the same result, so a value changed in one has to be changed in the other.
class BenchTrooper : public RTTIObject {
  RTTI_DECLARE_CLASS(BenchTrooper)

 public:
  float m_health = 100.f;
  int m_team = 1;
  bool m_alive = true;
  String m_label;
  float m_speed = 3.5f;
};

}  // namespace

RTTI_DEFINE_CLASS(BenchTrooper, RTTIObject, kMem_Object)
void BenchTrooper::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, BenchTrooper, m_health, "Health");
  REFLECT_MEMBER(list, BenchTrooper, m_team, "Team");
  REFLECT_MEMBER(list, BenchTrooper, m_alive, "Alive");
  REFLECT_MEMBER(list, BenchTrooper, m_label, "Label");
  REFLECT_MEMBER(list, BenchTrooper, m_speed, "Speed");
}

namespace {

constexpr int kUnits = 1000;

// The leaf of the chain, registered once for the whole run.
RTTIPrototype* Archer() {
  static RTTIPrototype* archer = [] {
    BenchTrooper::CachedType = BenchTrooper::StaticType();
    const char text[] =
        "Prototype UnitBase { Override { BenchTrooper:Health = 55; BenchTrooper:Team = 2; } }\n"
        "Prototype Archer : UnitBase {\n"
        "  Override { BenchTrooper:Alive = 0; BenchTrooper:Label = \"squad leader\"; "
        "BenchTrooper:Speed = 4.5; }\n"
        "}\n";
    Array<RTTIPrototype*> loaded(kMem_Container);
    // The size leaves out the terminating zero that sizeof counts. The loaded list is not used
    // afterwards; the leaf is looked up by name instead.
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
      // The new object starts with its C++ defaults, and Instantiate then puts the chain's values
      // on top, for instance health 100 becoming 55.
      auto* unit = new (kMem_Object) BenchTrooper();
      archer->Instantiate(unit);
      benchmark::DoNotOptimize(unit->m_speed);
      delete unit;
    }
  }
  state.SetItemsProcessed(state.iterations() * kUnits);
}

void PrototypeBuild_Peer(benchmark::State& state) {
  BenchTrooper::CachedType = BenchTrooper::StaticType();
  // The flattened form of the chain above, in one object. The string is built outside the loop, so
  // the peer pays for parsing but not for composing the text.
  const std::string text =
      "BenchTrooper { Health = 55; Team = 2; Alive = 0; Label = \"squad leader\"; Speed = 4.5; }";
  for (auto _ : state) {
    for (int i = 0; i < kUnits; ++i) {
      RTTIObject* unit = new (kMem_Object) BenchTrooper();
      // A new stream for each object, since the previous one has been read to its end.
      TextInputDataStream in(text.c_str(), uint32_t(text.size()));
      ReadObject(in, unit);
      benchmark::DoNotOptimize(static_cast<BenchTrooper*>(unit)->m_speed);
      delete unit;
    }
  }
  state.SetItemsProcessed(state.iterations() * kUnits);
}

BENCHMARK(PrototypeBuild_Ours);
BENCHMARK(PrototypeBuild_Peer);

}  // namespace
