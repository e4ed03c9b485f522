// SessionInfoText: the text form of a session description with 8 enum and 4
// typed parameters, written and read back, beside RapidJSON writing and parsing
// a document of the same fields into the same kind of record.
// LobbySearch/10000: the lobby service's core answering a list request with two
// text filters over 10,000 lobbies of four keys, beside a plain loop over a
// std::vector of std::unordered_map<std::string, std::string> with the same
// visibility test, comparisons and limit.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/NetSessionInfo.h"
#include "platform/online/LobbyService.h"

namespace {

// Fills one record with fixed values, so every run writes and reads the same text. PlainAnn builds
// the counterpart for the RapidJSON row; a value changed here has to change there too, or the two
// rows stop handling the same fields.
NetSessionInfo BenchAnn() {
  NetSessionInfo info;
  info.m_gameName.FromUtf8("Ann");
  info.m_hostType = kHT_Public;
  info.m_maxPlayers = 4;
  info.m_maxTeams = 2;
  info.m_regInfo.SetGUID(1000);
  info.m_hostGUID.SetGUID(2000);
  info.m_address.SetGUID(2000);
  info.m_joinType = 1;
  info.m_hostNAT = 1;
  // Enum keys 0 to 7 receive the values 0, 3, 6 and so on up to 21.
  for (uint32_t k = 0; k < 8; ++k) info.m_params.SetEnum(k, k * 3);
  for (uint32_t k = 0; k < 4; ++k) {
    const int32_t value = int32_t(100 + k);
    info.m_params.SetTyped(20 + k, kTP_Int32, &value, 4);
    // SetTyped is given no op, so the op is set afterwards on the entry looked up by the same key.
    // Key 22, for example, ends up with the value 102 and op 2.
    info.m_params.GetTyped(20 + k)->m_op = k;
  }
  return info;
}

// The source record and the text object live outside the loop, while the record read back is built
// anew in each pass, so its construction and destruction are part of the measured time.
void BM_SessionInfoText_Ours(benchmark::State& state) {
  const NetSessionInfo ann = BenchAnn();
  String text;
  for (auto _ : state) {
    ann.ToText(text);
    NetSessionInfo back;
    back.ReadTextChecked(text.CStr(), text.Length());
    // Reading a field of the result here keeps the compiler from discarding the round trip as
    // unused work.
    benchmark::DoNotOptimize(back.m_maxPlayers);
  }
}

// The same fields as a plain record, as the peer keeps them.
struct PlainTyped {
  uint32_t type = 0, op = 0;
  std::vector<uint8_t> data;
};
// Keys and values are held in vectors of pairs, since this record is filled and walked in order
// and never searched. The key lists are stored separately because the document carries them as
// arrays of their own beside the value objects.
struct PlainInfo {
  uint32_t maxTeams = 0, numReq = 0, maxPlayers = 0, hostType = 0, joinType = 0, hostNat = 0;
  double minQual = 0;
  float ping = 0;
  uint64_t hostGuid = 0, regInfo = 0, address = 0, syncId = 0;
  bool multiplex = false;
  std::string name;
  std::vector<std::pair<uint32_t, uint32_t>> enums;
  std::vector<uint32_t> enumKeys, typedKeys;
  std::vector<std::pair<uint32_t, PlainTyped>> typed;
};

PlainInfo PlainAnn() {
  PlainInfo p;
  p.maxTeams = 2;
  p.maxPlayers = 4;
  p.hostType = 4;
  p.joinType = 1;
  p.hostNat = 1;
  p.hostGuid = p.address = 2000;
  p.regInfo = 1000;
  p.name = "Ann";
  for (uint32_t k = 0; k < 8; ++k) {
    p.enums.push_back({k, k * 3});
    p.enumKeys.push_back(k);
  }
  for (uint32_t k = 0; k < 4; ++k) {
    PlainTyped t;
    t.type = 3;
    t.op = k;
    const int32_t value = int32_t(100 + k);
    t.data.resize(4);
    // The value is stored as its four bytes in the host's order, so on a little-endian machine 101
    // becomes 101, 0, 0, 0.
    memcpy(t.data.data(), &value, 4);
    p.typed.push_back({20 + k, t});
    p.typedKeys.push_back(20 + k);
  }
  return p;
}

// Streams the document straight into the buffer without building a tree first. Every StartObject
// and StartArray needs its matching End call, and inside an object each value must follow its Key.
// The names must match the ones ReadJson compares against, because ReadJson skips a name it does
// not know without reporting it.
void WriteJson(const PlainInfo& p, rapidjson::StringBuffer& buffer) {
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  // Ids are written as an object with a single member, so 2000 becomes {"GUID":2000}. ReadJson
  // unwraps the same level through v["GUID"].
  auto guid = [&](const char* key, uint64_t v) {
    w.Key(key);
    w.StartObject();
    w.Key("GUID");
    w.Uint64(v);
    w.EndObject();
  };
  w.StartObject();
  w.Key("MaxTeams");
  w.Uint(p.maxTeams);
  w.Key("MinQual");
  w.Double(p.minQual);
  guid("HostGUID", p.hostGuid);
  w.Key("NumReq");
  w.Uint(p.numReq);
  w.Key("Ping");
  w.Double(p.ping);
  guid("RegInfo", p.regInfo);
  w.Key("MaxPlayers");
  w.Uint(p.maxPlayers);
  w.Key("HostType");
  w.Uint(p.hostType);
  w.Key("GameName");
  w.String(p.name.c_str(), rapidjson::SizeType(p.name.size()));
  guid("Address", p.address);
  w.Key("Params");
  w.StartObject();
  w.Key("EnumValues");
  w.StartObject();
  for (const auto& e : p.enums) {
    // JSON member names are strings, so the numeric key 20 is written as "20"; ReadJson turns it
    // back with strtoul.
    const std::string key = std::to_string(e.first);
    w.Key(key.c_str(), rapidjson::SizeType(key.size()));
    w.Uint(e.second);
  }
  w.EndObject();
  w.Key("EnumKeys");
  w.StartArray();
  for (uint32_t k : p.enumKeys) w.Uint(k);
  w.EndArray();
  w.Key("TypedKeys");
  w.StartArray();
  for (uint32_t k : p.typedKeys) w.Uint(k);
  w.EndArray();
  w.Key("TypedValues");
  w.StartObject();
  for (const auto& t : p.typed) {
    const std::string key = std::to_string(t.first);
    w.Key(key.c_str(), rapidjson::SizeType(key.size()));
    w.StartObject();
    w.Key("Op");
    w.Uint(t.second.op);
    w.Key("Data");
    w.StartArray();
    // The bytes go out as an array of small numbers, which makes the text for four bytes of data
    // several times longer than the data itself.
    for (uint8_t b : t.second.data) w.Uint(b);
    w.EndArray();
    w.Key("Type");
    w.Uint(t.second.type);
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
  w.Key("JoinType");
  w.Uint(p.joinType);
  w.Key("Multiplex");
  w.Bool(p.multiplex);
  w.Key("HostNAT");
  w.Uint(p.hostNat);
  w.Key("SyncID");
  w.Uint64(p.syncId);
  w.EndObject();
}

// Parses into a tree, then matches each top-level member by name, so member order does not matter
// and a missing member leaves the field's default. The text must be null-terminated and hold the
// types WriteJson emits, since the RapidJSON getters assert on a mismatch. The record should
// arrive freshly constructed: the vectors are appended to, not replaced.
void ReadJson(const char* text, PlainInfo& p) {
  rapidjson::Document d;
  d.Parse(text);
  for (auto& m : d.GetObject()) {
    const char* key = m.name.GetString();
    const rapidjson::Value& v = m.value;
    if (!strcmp(key, "MaxTeams")) p.maxTeams = v.GetUint();
    else if (!strcmp(key, "MinQual")) p.minQual = v.GetDouble();
    else if (!strcmp(key, "HostGUID")) p.hostGuid = v["GUID"].GetUint64();
    else if (!strcmp(key, "NumReq")) p.numReq = v.GetUint();
    else if (!strcmp(key, "Ping")) p.ping = float(v.GetDouble());
    else if (!strcmp(key, "RegInfo")) p.regInfo = v["GUID"].GetUint64();
    else if (!strcmp(key, "MaxPlayers")) p.maxPlayers = v.GetUint();
    else if (!strcmp(key, "HostType")) p.hostType = v.GetUint();
    else if (!strcmp(key, "GameName")) p.name.assign(v.GetString(), v.GetStringLength());
    else if (!strcmp(key, "Address")) p.address = v["GUID"].GetUint64();
    else if (!strcmp(key, "JoinType")) p.joinType = v.GetUint();
    else if (!strcmp(key, "Multiplex")) p.multiplex = v.GetBool();
    else if (!strcmp(key, "HostNAT")) p.hostNat = v.GetUint();
    else if (!strcmp(key, "SyncID")) p.syncId = v.GetUint64();
    else if (!strcmp(key, "Params")) {
      // RapidJSON keeps members in document order, so the pairs come back in the order they were
      // written.
      for (auto& e : v["EnumValues"].GetObject())
        p.enums.push_back({uint32_t(strtoul(e.name.GetString(), nullptr, 10)), e.value.GetUint()});
      for (auto& k : v["EnumKeys"].GetArray()) p.enumKeys.push_back(k.GetUint());
      for (auto& k : v["TypedKeys"].GetArray()) p.typedKeys.push_back(k.GetUint());
      for (auto& e : v["TypedValues"].GetObject()) {
        PlainTyped t;
        t.op = e.value["Op"].GetUint();
        t.type = e.value["Type"].GetUint();
        for (auto& b : e.value["Data"].GetArray()) t.data.push_back(uint8_t(b.GetUint()));
        // Moving the entry hands over its byte vector instead of copying it.
        p.typed.push_back({uint32_t(strtoul(e.name.GetString(), nullptr, 10)), std::move(t)});
      }
    }
  }
}

// Buffer and result are created in each pass, so their allocations count towards the time.
// GetString null-terminates the buffer, which ReadJson relies on.
void BM_SessionInfoText_PeerRapidJson(benchmark::State& state) {
  const PlainInfo ann = PlainAnn();
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    WriteJson(ann, buffer);
    PlainInfo back;
    ReadJson(buffer.GetString(), back);
    benchmark::DoNotOptimize(back.maxPlayers);
  }
}

// Lobby i: key "0" = i % 1000, "1" = "v" + i % 7, two more keys; every tenth is
// friends-only. The filters: "0" equal to "42", "1" not equal to "v3".
std::string LobbyValue(int key, int i) {
  // Lobby 1042 gets "42", "v6", "session_info_stand_in_1042" and "32302". Both search benchmarks
  // take their values from here, so they search the same data.
  switch (key) {
    case 0:
      return std::to_string(i % 1000);
    case 1:
      return "v" + std::to_string(i % 7);
    case 2:
      return "session_info_stand_in_" + std::to_string(i);
    default:
      return std::to_string(i * 31);
  }
}

// Filling the service happens before the timed loop, so only the List calls are measured. The
// result array is declared outside the loop and is passed to every call.
void BM_LobbySearch_Ours(benchmark::State& state) {
  const int count = int(state.range(0));
  lobby::ServiceCore core{uint32_t(count)};
  for (int i = 0; i < count; ++i) {
    const uint64_t id = core.AddLobbyForTest(uint64_t(i + 1),
                                             i % 10 == 9 ? lobby::kFriendsOnly : lobby::kPublic, 4);
    for (int k = 0; k < 4; ++k)
      core.SetDataForTest(id, std::to_string(k).c_str(), LobbyValue(k, i).c_str());
  }
  lobby::Filter filters[2];
  filters[0].key = "0";
  filters[0].value = "42";
  filters[1].key = "1";
  filters[1].value = "v3";
  filters[1].comparison = lobby::kNotEqual;
  Array<uint64_t> found;
  for (auto _ : state) {
    core.List(filters, 2, found);
    benchmark::DoNotOptimize(found.Count());
  }
  // Holds the result of the last pass. The peer reports a counter of the same name, so the two
  // rows can be checked for equal answers.
  state.counters["found"] = double(found.Count());
}

// Only the sign of compare counts, and the order is that of text, not of numbers: "9" against "42"
// is greater, because '9' sorts after '4'. A comparison value without a case of its own is treated
// as equality.
bool PlainCompare(const std::string& lobbyText, const std::string& filterText, int comparison) {
  const int order = lobbyText.compare(filterText);
  switch (comparison) {
    case lobby::kEqualOrLess:
      return order <= 0;
    case lobby::kLess:
      return order < 0;
    case lobby::kGreater:
      return order > 0;
    case lobby::kEqualOrGreater:
      return order >= 0;
    case lobby::kNotEqual:
      return order != 0;
    default:
      return order == 0;
  }
}

// With 10,000 lobbies, key "0" equals "42" for the ten lobbies 42, 1042 and so on up to 9042. None
// of them is friends-only, since their index ends in 2. Lobby 4042 has "v3" for key "1" and drops
// out, which leaves nine that pass both filters.
void BM_LobbySearch_PeerStdMap(benchmark::State& state) {
  const int count = int(state.range(0));
  struct PlainLobby {
    uint64_t id;
    uint8_t type;
    bool joinable;
    std::unordered_map<std::string, std::string> data;
  };
  std::vector<PlainLobby> lobbies;
  for (int i = 0; i < count; ++i) {
    PlainLobby l{uint64_t(i + 1), i % 10 == 9 ? lobby::kFriendsOnly : lobby::kPublic, true, {}};
    for (int k = 0; k < 4; ++k) l.data[std::to_string(k)] = LobbyValue(k, i);
    // The lobby is moved into the vector, so its map is not copied.
    lobbies.push_back(std::move(l));
  }
  struct PlainFilter {
    std::string key, value;
    int comparison;
  };
  const PlainFilter filters[2] = {{"0", "42", lobby::kEqual}, {"1", "v3", lobby::kNotEqual}};
  // Stands in for a key the lobby lacks. Since it is a const string like the stored value, the
  // conditional below yields a reference and copies no string. A missing key therefore passes a
  // "not equal to v3" filter.
  const std::string empty;
  std::vector<uint64_t> found;
  for (auto _ : state) {
    // Clearing keeps the vector's capacity, so passes after the first need no new allocation for
    // the results.
    found.clear();
    for (const PlainLobby& l : lobbies) {
      // The limit is tested before a lobby is looked at, so the scan ends as soon as the list is
      // full.
      if (found.size() >= lobby::kMaxListed) break;
      // This test comes ahead of the filters, so a friends-only lobby costs no hash lookup.
      if (l.type != lobby::kPublic || !l.joinable) continue;
      bool pass = true;
      for (const PlainFilter& f : filters) {
        const auto it = l.data.find(f.key);
        pass = PlainCompare(it == l.data.end() ? empty : it->second, f.value, f.comparison);
        // The first failed filter settles the lobby. As the selective filter on key "0" comes
        // first, most public lobbies cost a single lookup.
        if (!pass) break;
      }
      if (pass) found.push_back(l.id);
    }
    benchmark::DoNotOptimize(found.size());
  }
  state.counters["found"] = double(found.size());
}

}  // namespace

BENCHMARK(BM_SessionInfoText_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionInfoText_PeerRapidJson)->Unit(benchmark::kMicrosecond);
// The argument is the number of lobbies, read back through state.range(0).
BENCHMARK(BM_LobbySearch_Ours)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LobbySearch_PeerStdMap)->Arg(10000)->Unit(benchmark::kMicrosecond);
