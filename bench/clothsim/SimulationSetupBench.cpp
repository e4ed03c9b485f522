// SimDataRead: the Draped walker's simulation data with its set-ups repeated to
// 100, read from text into a SimulationData, beside rapidjson reading the same
// content, written as JSON, into a DOM.
// BuildFromSetups/100: those 100 set-ups built on the Draped rig (chains, hair,
// cloth, colliders), beside Bullet making soft bodies of the same node counts:
// a rope for each chain and hair, a patch for each cloth.
#pragma push_macro("DEBUG")
#pragma push_macro("_DEBUG")
#undef DEBUG
#undef _DEBUG
#include <BulletSoftBody/btSoftBody.h>
#include <BulletSoftBody/btSoftBodyHelpers.h>
#pragma pop_macro("_DEBUG")
#pragma pop_macro("DEBUG")
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "anim/AnimSource.h"
#include "anim/AnimStartup.h"
#include "anim/CoSkeleton.h"
#include "anim/Rig.h"
#include "anim/RigBuilder.h"
#include "clothsim/CoCustomSimulation.h"
#include "clothsim/SimulationData.h"
#include "clothsim/Verlet.h"
#include "core/Thread.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

// All four benchmarks start from one text, Draped.SimDt with its set-up list widened by
// HundredSetupsText; the engine parses it as it is and JsonWriter rewrites it for rapidjson. The
// build benchmarks go through DrapedWorld, which owns the rig and the data and hands out a new
// figure with cloned set-ups on request. The build peer first has the engine build one figure,
// untimed, to learn the particle counts, then makes Bullet bodies of those sizes. Start has to run
// before the engine's reader is used, which is why both DrapedWorld and the read benchmark call
// it.
constexpr int kSetups = 100;

// Binary mode keeps the bytes as stored. A file that does not open gives an empty string, which
// HundredSetupsText passes on as empty because its search then fails.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The top-level entries of the list that starts at text[open] ('['); `close`
// gets the index of its ']'.
std::vector<std::string> ListEntries(const std::string& text, size_t open, size_t& close) {
  // Depth counts all three bracket kinds, so only commas directly inside the list split it:
  // [a{x,y},b] gives a{x,y} and b. Empty pieces are dropped, so [] gives no entries, and `close`
  // is left untouched when the list never ends.
  std::vector<std::string> entries;
  int depth = 0;
  size_t start = open + 1;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[' || c == '{' || c == '<') ++depth;
    if (c == ']' || c == '}' || c == '>') --depth;
    if ((c == ',' && depth == 1) || depth == 0) {
      if (i > start) entries.push_back(text.substr(start, i - start));
      start = i + 1;
    }
    if (depth == 0) {
      close = i;
      break;
    }
  }
  return entries;
}

// Draped.SimDt with its set-up list repeated to kSetups entries.
std::string HundredSetupsText() {
  const std::string text = ReadFile(std::string(SIM_DATA_DIR) + "/Sim/Draped.SimDt");
  const size_t open = text.find("Setups=[");
  if (open == std::string::npos) return {};
  size_t close = 0;
  // The searched text is 8 characters long with its '[' at offset 7, so open + 7 is the bracket
  // and open + 8 the first character after it.
  const std::vector<std::string> entries = ListEntries(text, open + 7, close);
  std::string list;
  for (int k = 0; k < kSetups; ++k) {
    if (k) list += ',';
    // Entries are reused in turn: with 3 in the file, k = 99 takes entry 0 again.
    list += entries[size_t(k) % entries.size()];
  }
  // The head runs up to and including '[', and the tail starts at the ']' that ListEntries found.
  return text.substr(0, open + 8) + list + text.substr(close);
}

// The same content as JSON: an object gains a "type" member, lists and tuples
// become arrays, numbers stay numbers and every other word is a string.
class JsonWriter {
 public:
  explicit JsonWriter(const std::string& text) : m_text(text) {}
  // One writer converts one text, since neither the read position nor the output is reset.
  std::string Convert() {
    Value();
    return m_out;
  }

 private:
  // The sign, dot and colon keep numbers such as -0.5 and scoped type names in one word. Blanks
  // are not skipped anywhere, so the text must have none between its tokens.
  static bool WordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '.' ||
           c == '-' || c == '+';
  }
  std::string Word() {
    const size_t start = m_at;
    while (m_at < m_text.size() && WordChar(m_text[m_at])) ++m_at;
    return m_text.substr(start, m_at - start);
  }
  // The zero returned past the end is what stops the loops in Value on text that breaks off early.
  char Peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
  // Reads one value at m_at and leaves m_at just after it, calling itself for members and
  // elements. Foo{A=1;B=<2,x>;} becomes {"type":"Foo","A":1,"B":[2,"x"]}: the word before the
  // brace turns into the type, and both list and tuple brackets turn into square ones.
  void Value() {
    std::string word = Word();
    const char c = Peek();
    if (c == '{') {
      ++m_at;
      m_out += "{\"type\":\"" + word + "\"";
      while (Peek() != '}' && Peek()) {
        const std::string key = Word();
        ++m_at;  // '='
        m_out += ",\"" + key + "\":";
        Value();
        if (Peek() == ';') ++m_at;
      }
      ++m_at;
      m_out += '}';
    } else if (c == '[' || c == '<') {
      const char end = c == '[' ? ']' : '>';
      ++m_at;
      m_out += '[';
      bool first = true;
      while (Peek() != end && Peek()) {
        if (!first) m_out += ',';
        first = false;
        Value();
        if (Peek() == ',') ++m_at;
      }
      ++m_at;
      m_out += ']';
    } else {
      char* end = nullptr;
      std::strtod(word.c_str(), &end);
      // A word is a number only if strtod uses it up entirely: 10 stays bare, while 3abc stops at
      // the a and is quoted. An empty word becomes an empty string.
      const bool number = !word.empty() && end && *end == '\0';
      m_out += number ? word : "\"" + word + "\"";
    }
  }
  // Held by reference, so the text must outlive the writer. The temporary passed in
  // SimDataRead_Peer lasts until the end of that statement, which covers Convert.
  const std::string& m_text;
  size_t m_at = 0;
  std::string m_out;
};

struct Startup {
  Startup() {
    InitMainThread();
    InitAnimGlobals();
    RegisterSimulationDataType();
    // Created only when no manager exists yet; otherwise `resources` stays null and this object
    // owns nothing.
    if (!Rs_InstanceMgr::Get()) resources = std::make_unique<Rs_InstanceMgr>();
  }
  std::unique_ptr<Rs_InstanceMgr> resources;
};

// The function-local static makes the set-up run on the first call only, however many benchmarks
// call it.
void Start() { static Startup startup; }

// The caller owns the result and has to test it for null before use.
SimulationData* ReadData(const std::string& text) {
  return static_cast<SimulationData*>(
      Rs_LoadTextResource(text.c_str(), uint32_t(text.size()), SimulationDataDescriptor()));
}

void SimDataRead_Ours(benchmark::State& state) {
  Start();
  const std::string text = HundredSetupsText();
  for (auto _ : state) {
    SimulationData* data = ReadData(text);
    if (!data || data->setups.Count() != uint32_t(kSetups)) {
      state.SkipWithError("the data does not read");
      delete data;
      break;
    }
    benchmark::DoNotOptimize(data);
    // Freed inside the timed loop, to match the peer, whose document is destroyed at the end of
    // each round.
    delete data;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(SimDataRead_Ours)->Unit(benchmark::kMicrosecond);

void SimDataRead_Peer(benchmark::State& state) {
  const std::string json = JsonWriter(HundredSetupsText()).Convert();
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(json.c_str(), json.size());
    if (doc.HasParseError() || doc["Setups"].Size() != unsigned(kSetups)) {
      state.SkipWithError("the JSON does not parse");
      break;
    }
    benchmark::DoNotOptimize(doc);
  }
  // Each side counts the bytes of its own text, and the two differ in length, so compare the times
  // rather than the byte rates.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(json.size()));
}
BENCHMARK(SimDataRead_Peer)->Unit(benchmark::kMicrosecond);

// World 0 with the Draped rig and the 100 set-ups read once.
class DrapedWorld {
 public:
  DrapedWorld() {
    Start();
    const std::string path = std::string(SIM_DATA_DIR) + "/Characters/Draped/Draped.rigtext";
    const std::string text = ReadFile(path);
    RigBuilder builder;
    // A failed parse leaves m_rig null, which Ready reports; callers check that before asking for
    // a figure.
    if (ParseRigSource(text.data(), text.size(), builder, path.c_str()))
      m_rig.reset(builder.Build(path.c_str()));
    m_data.reset(ReadData(HundredSetupsText()));
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
  }
  // The body runs before the members are destroyed, so the entities and worlds are shut down while
  // the rig given to their skeletons still exists.
  ~DrapedWorld() {
    SimulationManager::Instance().FlushDeletedEntities();
    Domain::ShutdownDomains();
    SimulationManager::Instance().Shutdown();
  }
  bool Ready() const { return m_rig && m_data; }
  const SimulationData& Data() const { return *m_data; }
  // A draped figure whose simulation holds clones of the set-ups, built from none.
  CoCustomSimulation* Figure() {
    Entity* e = Entity::Create(Name("Figure"), SimulationManager::Instance().GetWorld(0));
    Domain::GetKnown(kKD_Debug)->AddEntity(e);
    e->AddComponent(new (kMem_Entity) CoTransform);
    auto* skeleton = new (kMem_Entity) CoSkeleton;
    skeleton->Init(m_rig.get());
    e->AddComponent(skeleton);
    auto* sim = new (kMem_Entity) CoCustomSimulation;
    e->AddComponent(sim);
    Array<CoCustomSimulation::Setup*> clones(kMem_Container);
    // Each figure gets its own clones, so m_data can supply the next figure as well.
    for (const CoCustomSimulation::Setup* s : m_data->setups) clones.Add(s->Clone());
    sim->SetSetupList(clones);
    return sim;
  }
  // Flushing right after Destroy keeps removed figures from piling up over the iterations.
  void Remove(CoCustomSimulation* sim) {
    sim->GetOwner()->Destroy();
    SimulationManager::Instance().FlushDeletedEntities();
  }

 private:
  std::unique_ptr<Rig> m_rig;
  std::unique_ptr<SimulationData> m_data;
};

void BuildFromSetups_Ours(benchmark::State& state) {
  DrapedWorld world;
  if (!world.Ready()) {
    state.SkipWithError("the rig or the data does not read");
    return;
  }
  for (auto _ : state) {
    // Making and removing the figure are kept out of the timing, which leaves only BuildFromSetups
    // to be measured.
    state.PauseTiming();
    CoCustomSimulation* sim = world.Figure();
    state.ResumeTiming();
    sim->BuildFromSetups();
    benchmark::DoNotOptimize(sim->Chains().Data());
    state.PauseTiming();
    world.Remove(sim);
    state.ResumeTiming();
  }
}
// The argument only labels the run; the function does not read it, and the count really comes from
// kSetups.
BENCHMARK(BuildFromSetups_Ours)->Arg(kSetups)->Unit(benchmark::kMicrosecond);

// What the set-ups build, as soft bodies: a rope of each chain's particle
// count, or a strands-by-length patch for a cloth.
struct SoftBodyShape {
  int nodes = 0;
  int strands = 0;  // cloth only
};

std::vector<SoftBodyShape> BuiltShapes(DrapedWorld& world) {
  std::vector<SoftBodyShape> shapes;
  CoCustomSimulation* sim = world.Figure();
  sim->BuildFromSetups();
  for (uint32_t k = 0; k < sim->Chains().Count(); ++k) {
    // ChainSetups gives, for chain k, the index of the set-up it was built from, which tells
    // whether it is a cloth.
    const CoCustomSimulation::Setup& setup = *sim->Setups()[sim->ChainSetups()[k]];
    SoftBodyShape shape;
    shape.nodes = int(sim->Chains()[k]->sim->ParticleCount());
    if (setup.m_isCloth) shape.strands = int(setup.m_hairStrands.Count());
    shapes.push_back(shape);
  }
  world.Remove(sim);
  return shapes;
}

void BuildFromSetups_Peer(benchmark::State& state) {
  DrapedWorld world;
  if (!world.Ready()) {
    state.SkipWithError("the rig or the data does not read");
    return;
  }
  const std::vector<SoftBodyShape> shapes = BuiltShapes(world);
  // Bullet's soft bodies keep a pointer to this, so it must outlive them all.
  btSoftBodyWorldInfo info;
  info.m_gravity = btVector3(0, -9.8f, 0);
  info.m_sparsesdf.Initialize();
  std::vector<btSoftBody*> bodies;
  for (auto _ : state) {
    for (const SoftBodyShape& s : shapes) {
      if (s.strands > 0) {
        // Rounds up so the patch has at least as many nodes as the cloth: 10 nodes in 3 strands
        // give (10 + 2) / 3 = 4 a strand, 12 in all.
        const int length = (s.nodes + s.strands - 1) / s.strands;
        bodies.push_back(btSoftBodyHelpers::CreatePatch(
            info, btVector3(0, 0, 0), btVector3(1, 0, 0), btVector3(0, -1, 0), btVector3(1, -1, 0),
            s.strands, length, 0, false));
      } else {
        // CreateRope makes res + 2 nodes; fixeds 1 pins the first.
        bodies.push_back(btSoftBodyHelpers::CreateRope(info, btVector3(0, 0, 0), btVector3(1, 0, 0),
                                                       s.nodes - 2, 1));
      }
    }
    benchmark::DoNotOptimize(bodies.data());
    state.PauseTiming();
    for (btSoftBody* b : bodies) delete b;
    // Clearing keeps the vector's capacity, so later rounds add bodies without growing it again.
    bodies.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BuildFromSetups_Peer)->Arg(kSetups)->Unit(benchmark::kMicrosecond);

}  // namespace
