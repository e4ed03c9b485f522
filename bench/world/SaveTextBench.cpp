// A save text with 200 completed missions, a mission tree of 50 and a 4 KB
// checkpoint, stored by the rules and restored from (the parse a restore makes,
// without a running world), beside a peer that writes the same content as one
// JSON document with RapidJSON and parses it back into plain structures.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <string>
#include <vector>

#include "rules/GameRules.h"
#include "rules/Mission.h"
#include "rules/SaveGameData.h"
#include "world/WorldRegistration.h"

namespace {

constexpr int kCompleted = 200;
constexpr int kBranches = 7;  // root + 7 + 7 * 6 = 50 missions
constexpr int kLeaves = 6;
constexpr int kCheckpointBytes = 4096;

// Accepts every name, so the made-up missions such as Branch0/Leaf3 pass the lookup that Setup
// installs.
bool AnyData(const char*) { return true; }

std::string CheckpointText() {
  std::string text;
  // The loop overshoots and the resize below cuts the text to size. Steps 0 to 9 add 8 characters
  // each, 10 to 99 add 9 and later ones 10, so step 420 brings it to 4100 and the cut drops 4,
  // leaving "step 4" at the end.
  for (int i = 0; text.size() < kCheckpointBytes; ++i) text += "step " + std::to_string(i) + "; ";
  text.resize(kCheckpointBytes);
  return text;
}

// Does its work in the constructor, so that one function-local static in Fill can run it a single
// time however often the library calls the benchmark function.
struct Setup {
  Setup() {
    InitWorldGlobals();
    Mission::SetDataLookup(&AnyData);
  }
};

// Builds the content to save. The peer builds its own copy by hand, so a change to the names,
// counts or flags here has to be repeated there to keep the two comparable.
void Fill(GameRules& rules) {
  static const Setup setup;
  // The flag is true for every fourth mission, 50 of the 200. The peer files the same indices
  // under its secondary list and the other 150 under primary.
  for (int i = 0; i < kCompleted; ++i)
    rules.SetMissionCompleted(Name(("Mission" + std::to_string(i)).c_str()), i % 4 == 0);
  // The root has to exist before the loop below, which hangs the branches under GetRootMission().
  rules.CreateRootMissionNamed("GameMission");
  for (int b = 0; b < kBranches; ++b) {
    const std::string name = "Branch" + std::to_string(b);
    Mission* branch = rules.GetRootMission()->StartChild((name + "/" + name).c_str(), b, "arg");
    for (int l = 0; l < kLeaves; ++l)
      branch->StartChild((name + "/Leaf" + std::to_string(l)).c_str(), l, nullptr);
  }
  // Passed as a C string, which works at full length because the text holds no zero byte. The
  // round trip later checks for all 4096 characters.
  rules.GetCheckpointText().Assign(CheckpointText().c_str());
}

void SaveTextRoundTrip_Ours(benchmark::State& state) {
  GameRules rules;
  Fill(rules);
  SaveGameData data;
  data.m_playerPosition = {140.f, 2.f, 120.f};
  // Runs once ahead of the loop, so collecting the data is not timed. Each pass stores the same
  // data and text content again.
  rules.FillSaveGameData(data, false);
  for (auto _ : state) {
    String text;
    rules.StoreSaveText(text, data);
    // A new object for each pass, so the counts checked below can only come from this restore. Its
    // construction and destruction are part of the measured time.
    GameRules back;
    back.RestoreSaveState(text);
    if (back.GetCompletedPrimaryMissions().Count() + back.GetCompletedSecondaryMissions().Count() !=
            uint32_t(kCompleted) ||
        back.GetCheckpointText().Length() != uint32_t(kCheckpointBytes) || !back.GetRootMission())
      state.SkipWithError("content lost");
    benchmark::DoNotOptimize(back.GetRootMission());
  }
}
BENCHMARK(SaveTextRoundTrip_Ours)->Unit(benchmark::kMicrosecond);

// ---- The peer ----

struct PeerMission {
  // The full name is "Branch2/Leaf3" where the code is just "Leaf3". For the root both are
  // "GameMission".
  std::string name, code, argument;
  int number = 0;
  bool running = false, ended = false, cancelled = false, primary = false, skirmish = false;
  // Each mission owns its children, so destroying the root frees the whole tree.
  std::vector<std::unique_ptr<PeerMission>> children;
};

struct PeerSave {
  std::string gameState;
  float position[3] = {}, orientation[4] = {0, 0, 0, 1};
  float cameraPosition[3] = {}, cameraOrientation[4] = {0, 0, 0, 1};
  std::vector<std::string> primary, secondary;
  PeerMission root;
  std::string checkpoint;
};

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteFloats(Writer& w, const float* v, int n) {
  w.StartArray();
  for (int i = 0; i < n; ++i) w.Double(v[i]);
  w.EndArray();
}

// Writes the mission and then recurses into its children, so the JSON nests as deep as the tree:
// root, branch, leaf. ReadMission looks up the same key names, so the two must change together.
void WriteMission(Writer& w, const PeerMission& m) {
  w.StartObject();
  w.Key("Name");
  w.String(m.name.c_str(), rapidjson::SizeType(m.name.size()));
  w.Key("MissionCode");
  w.String(m.code.c_str(), rapidjson::SizeType(m.code.size()));
  w.Key("Number");
  w.Int(m.number);
  w.Key("Argument");
  w.String(m.argument.c_str(), rapidjson::SizeType(m.argument.size()));
  w.Key("Running");
  w.Bool(m.running);
  w.Key("Ended");
  w.Bool(m.ended);
  w.Key("Cancelled");
  w.Bool(m.cancelled);
  w.Key("Primary");
  w.Bool(m.primary);
  w.Key("Skirmish");
  w.Bool(m.skirmish);
  w.Key("Children");
  w.StartArray();
  for (const auto& child : m.children) WriteMission(w, *child);
  w.EndArray();
  w.EndObject();
}

// Stops at the shorter of n and the array's size. With a short array the remaining floats keep
// their defaults.
void ReadFloats(const rapidjson::Value& v, float* out, int n) {
  for (int i = 0; i < n && i < int(v.Size()); ++i) out[i] = v[i].GetFloat();
}

// Expects every key that WriteMission writes, with the same type, since RapidJSON's lookups and
// getters assert on a mismatch. Children are appended, so m should start without any.
void ReadMission(const rapidjson::Value& v, PeerMission& m) {
  m.name = v["Name"].GetString();
  m.code = v["MissionCode"].GetString();
  m.number = v["Number"].GetInt();
  m.argument = v["Argument"].GetString();
  m.running = v["Running"].GetBool();
  m.ended = v["Ended"].GetBool();
  m.cancelled = v["Cancelled"].GetBool();
  m.primary = v["Primary"].GetBool();
  m.skirmish = v["Skirmish"].GetBool();
  for (const auto& child : v["Children"].GetArray()) {
    // The child is added first and then filled in place through the recursion, so nothing is
    // copied afterwards.
    m.children.push_back(std::make_unique<PeerMission>());
    ReadMission(child, *m.children.back());
  }
}

void SaveTextRoundTrip_Peer(benchmark::State& state) {
  PeerSave save;
  // Indices 0, 4, 8 and so on up to 196 go to secondary, which gives 50 there and 150 in primary.
  for (int i = 0; i < kCompleted; ++i)
    (i % 4 == 0 ? save.secondary : save.primary).push_back("Mission" + std::to_string(i));
  save.root.name = save.root.code = "GameMission";
  save.root.running = true;
  for (int b = 0; b < kBranches; ++b) {
    auto branch = std::make_unique<PeerMission>();
    branch->name = "Branch" + std::to_string(b) + "/Branch" + std::to_string(b);
    branch->code = "Branch" + std::to_string(b);
    branch->number = b;
    branch->argument = "arg";
    branch->running = true;
    for (int l = 0; l < kLeaves; ++l) {
      auto leaf = std::make_unique<PeerMission>();
      leaf->name = "Branch" + std::to_string(b) + "/Leaf" + std::to_string(l);
      leaf->code = "Leaf" + std::to_string(l);
      leaf->number = l;
      // The leaf's argument stays empty, the counterpart of the null argument in Fill.
      leaf->running = true;
      branch->children.push_back(std::move(leaf));
    }
    save.root.children.push_back(std::move(branch));
  }
  save.checkpoint = CheckpointText();
  save.position[0] = 140.f;
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    // The document is an array of three elements: the save data, the mission tree and the
    // checkpoint. The reading half relies on this order when it takes document[0], [1] and [2].
    w.StartArray();
    w.StartObject();
    w.Key("GameState");
    w.String(save.gameState.c_str(), rapidjson::SizeType(save.gameState.size()));
    w.Key("PlayerPosition");
    WriteFloats(w, save.position, 3);
    w.Key("PlayerOrientation");
    WriteFloats(w, save.orientation, 4);
    w.Key("CameraPosition");
    WriteFloats(w, save.cameraPosition, 3);
    w.Key("CameraOrientation");
    WriteFloats(w, save.cameraOrientation, 4);
    // Both keys begin with the nine letters of "Completed", so the character at index 9 is the P
    // of Primary or the S of Secondary and picks the list.
    for (const char* key : {"CompletedPrimaryMissions", "CompletedSecondaryMissions"}) {
      w.Key(key);
      w.StartArray();
      for (const std::string& name : key[9] == 'P' ? save.primary : save.secondary)
        w.String(name.c_str(), rapidjson::SizeType(name.size()));
      w.EndArray();
    }
    w.EndObject();
    WriteMission(w, save.root);
    w.StartObject();
    w.Key("SerializedCheckpoint");
    w.String(save.checkpoint.c_str(), rapidjson::SizeType(save.checkpoint.size()));
    w.EndObject();
    w.EndArray();

    rapidjson::Document document;
    // This form of Parse leaves the buffer unchanged and keeps the decoded strings in the
    // document, so the document must outlive every value read from it below.
    document.Parse(buffer.GetString(), buffer.GetSize());
    PeerSave back;
    const rapidjson::Value& data = document[0];
    back.gameState = data["GameState"].GetString();
    ReadFloats(data["PlayerPosition"], back.position, 3);
    ReadFloats(data["PlayerOrientation"], back.orientation, 4);
    ReadFloats(data["CameraPosition"], back.cameraPosition, 3);
    ReadFloats(data["CameraOrientation"], back.cameraOrientation, 4);
    for (const auto& name : data["CompletedPrimaryMissions"].GetArray())
      back.primary.emplace_back(name.GetString(), name.GetStringLength());
    for (const auto& name : data["CompletedSecondaryMissions"].GetArray())
      back.secondary.emplace_back(name.GetString(), name.GetStringLength());
    ReadMission(document[1], back.root);
    back.checkpoint.assign(document[2]["SerializedCheckpoint"].GetString(),
                           document[2]["SerializedCheckpoint"].GetStringLength());
    if (back.primary.size() + back.secondary.size() != size_t(kCompleted) ||
        back.checkpoint.size() != size_t(kCheckpointBytes))
      state.SkipWithError("content lost");
    // Uses the parsed tree, so the compiler can't discard the work that produced it.
    benchmark::DoNotOptimize(back.root.children.size());
  }
}
BENCHMARK(SaveTextRoundTrip_Peer)->Unit(benchmark::kMicrosecond);

}  // namespace
