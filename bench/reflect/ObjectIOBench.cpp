// Compiled attribute records against parsing: one record applied to 1,000 fresh
// objects, against reading the same text into 1,000 fresh objects.
#include <benchmark/benchmark.h>

#include <string>

#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "reflect/CompiledAttributes.h"
#include "reflect/ObjectIO.h"
#include "reflect/RTTIType.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"

namespace {

// Compares two ways of filling a fresh object from the same text. SoldierText writes one
// configured soldier out once, and both benchmarks take that string as input. Our side compiles it
// into a record before timing and applies the record to each object, while the peer parses the
// text again for each one. Creating and deleting the object is inside the timed loop on both
// sides.
class BenchSoldier : public RTTIObject {
  RTTI_DECLARE_CLASS(BenchSoldier)

 public:
  float m_health = 100.f;
  int m_team = 1;
  bool m_alive = true;
  vec3 m_position = {};
  String m_label;
  Name m_kind;
  Array<int> m_path{kMem_Object};
  float m_speed = 3.5f;
};

}  // namespace

RTTI_DEFINE_CLASS(BenchSoldier, RTTIObject, kMem_Object)
void BenchSoldier::DeclareAttributes(AttributeList& list) {
  // These names end up in the text as keys and are matched again when it is read, so both
  // benchmarks depend on this list. A member left out here would be neither written nor restored.
  REFLECT_MEMBER(list, BenchSoldier, m_health, "Health");
  REFLECT_MEMBER(list, BenchSoldier, m_team, "Team");
  REFLECT_MEMBER(list, BenchSoldier, m_alive, "Alive");
  REFLECT_MEMBER(list, BenchSoldier, m_position, "Position");
  REFLECT_MEMBER(list, BenchSoldier, m_label, "Label");
  REFLECT_MEMBER(list, BenchSoldier, m_kind, "Kind");
  REFLECT_MEMBER(list, BenchSoldier, m_path, "Path");
  REFLECT_MEMBER(list, BenchSoldier, m_speed, "Speed");
}

namespace {

constexpr int kObjects = 1000;

// The text of one configured soldier, in list order as the writer gives it.
const std::string& SoldierText() {
  // Runs once, on the first call from either benchmark. Each field is moved off its default, so a
  // filled soldier differs from a new one in every attribute; the path becomes 0, 7, 14, 21.
  static const std::string text = [] {
    BenchSoldier::CachedType = BenchSoldier::StaticType();
    BenchSoldier s;
    s.m_health = 55.f;
    s.m_team = 2;
    s.m_alive = false;
    s.m_position = {10.f, 0.5f, -3.25f};
    s.m_label = "squad leader";
    s.m_kind = Name("Archer");
    for (int i = 0; i < 4; ++i) s.m_path.Add(i * 7);
    s.m_speed = 4.5f;
    TextOutputDataStream out;
    WriteObject(out, &s);
    // Copies the text out, because the stream that holds it ends with this lambda.
    return std::string(out.GetText().CStr());
  }();
  return text;
}

void CompiledApply_Ours(benchmark::State& state) {
  const std::string& text = SoldierText();
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  CompiledAttributes record;
  // A record that fails to compile ends the benchmark before the loop, so no timing is reported
  // for objects that were never filled.
  if (!record.Read(in, TypeIdOf<BenchSoldier>(), BenchSoldier::StaticType())) {
    state.SkipWithError("compile failed");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kObjects; ++i) {
      BenchSoldier* s = new (kMem_Object) BenchSoldier();
      record.Apply(s, nullptr);
      // Speed is the last attribute in the list, and using it keeps the work on the object from
      // being optimized away.
      benchmark::DoNotOptimize(s->m_speed);
      delete s;
    }
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

void CompiledApply_Peer(benchmark::State& state) {
  const std::string& text = SoldierText();
  const AttributeList& list = BenchSoldier::GetAttributes();
  for (auto _ : state) {
    for (int i = 0; i < kObjects; ++i) {
      BenchSoldier* s = new (kMem_Object) BenchSoldier();
      // Reading uses up the stream, so each object needs a new one over the same text.
      TextInputDataStream in(text.c_str(), uint32_t(text.size()));
      Name typeName;
      // ReadAttributes starts at the attributes, so the leading class name has to be taken off
      // first.
      in.ReadTokenName(typeName);  // the class name the record was compiled from
      ReadAttributes(s, list, in);
      benchmark::DoNotOptimize(s->m_speed);
      delete s;
    }
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

BENCHMARK(CompiledApply_Ours);
BENCHMARK(CompiledApply_Peer);

}  // namespace
