// The text streams on a generated 50 MB tree of nested objects, lists, tuples and
// numbers. Parsing: the text input stream reading it field by field, against
// RapidJSON's SAX reader on the same data as JSON, and simdjson's On-Demand reader
// walking the same JSON field by field as a further peer. Writing: the text output stream
// against an snprintf loop producing the same bytes.
#include <benchmark/benchmark.h>
#include <rapidjson/reader.h>
#include <simdjson.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/Name.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"

namespace {

// Builds one pseudo-random tree and times reading and writing it in several ways. Tree, TreeText
// and TreeJson each build their data once and keep it, the texts being derived from the tree. The
// readers add up what they meet in a Totals, so that every number and name has to be decoded. The
// two writers must produce identical bytes, which the peer writer checks after its loop.
struct Node {
  int32_t id;
  float pos[3];
  std::vector<float> vals;
  std::string name;
  std::vector<Node> kids;
};

// The order of the random draws defines the tree, so adding or moving one changes all that
// follows. Nodes at depths 0 to 3 get 0 to 4 children and those at depth 4 none, about 1 + 2 + 4 +
// 8 + 16 = 31 nodes per root on average.
Node MakeNode(std::mt19937& rng, int depth) {
  Node n;
  n.id = int32_t(rng() % 2000000) - 1000000;
  // Multiples of 1/64 are exact in a float and print short; the sevenths used for vals below
  // mostly need all the printed digits.
  for (float& p : n.pos) p = float(int(rng() % 200000) - 100000) / 64.0f;
  n.vals.resize(rng() % 12);
  for (float& v : n.vals) v = float(rng() % 100000) / 7.0f;
  n.name = "node" + std::to_string(rng() % 100000);
  if (depth < 4) {
    n.kids.resize(rng() % 5);
    for (Node& k : n.kids) k = MakeNode(rng, depth + 1);
  }
  return n;
}

// Top-level roots until the text reaches about 50 MB.
const std::vector<Node>& Tree() {
  static const std::vector<Node> roots = [] {
    std::vector<Node> r;
    // A fixed seed gives the same tree in every run. The standard defines this generator's output,
    // and plain modulo is used instead of the library's distributions, whose results may vary.
    std::mt19937 rng(5);
    for (int i = 0; i < 12100; ++i) r.push_back(MakeNode(rng, 0));
    return r;
  }();
  return roots;
}

// No separators are written here: the stream puts in the commas and semicolons itself, as the
// matching format strings in Printer show.
void WriteNode(TextOutputDataStream& out, const Node& n) {
  // Static, so the names are made once and not for every node.
  static const Name kId("id"), kPos("pos"), kVals("vals"), kName("name"), kKids("kids");
  out.BeginObject("Node");
  out.WriteName(kId), out.WriteToken(kToken_Equals), out.WriteInt32(n.id);
  out.WriteName(kPos), out.WriteToken(kToken_Equals), out.WriteToken(kToken_OpenAngle);
  for (float p : n.pos) out.WriteFloat(p);
  out.WriteToken(kToken_CloseAngle);
  out.WriteName(kVals), out.WriteToken(kToken_Equals), out.WriteToken(kToken_OpenBracket);
  for (float v : n.vals) out.WriteFloat(v);
  out.WriteToken(kToken_CloseBracket);
  out.WriteName(kName), out.WriteToken(kToken_Equals), out.WriteCString(n.name.c_str());
  out.WriteName(kKids), out.WriteToken(kToken_Equals), out.WriteToken(kToken_OpenBracket);
  for (const Node& k : n.kids) WriteNode(out, k);
  out.WriteToken(kToken_CloseBracket);
  out.EndObject();
}

void WriteTree(TextOutputDataStream& out) {
  out.WriteToken(kToken_OpenBracket);
  for (const Node& n : Tree()) WriteNode(out, n);
  out.WriteToken(kToken_CloseBracket);
}

// The same bytes as WriteNode, formatted by snprintf.
struct Printer {
  std::vector<char> buffer;
  size_t size = 0;
  void Put(const char* text, size_t n) {
    // Grows to twice the needed size, so repeated small writes seldom copy the buffer. size counts
    // the bytes in use, and buffer.size() is the room available.
    if (size + n > buffer.size()) buffer.resize((size + n) * 2);
    memcpy(buffer.data() + size, text, n);
    size += n;
  }
  void Format(const char* format, double value) {
    char b[40];
    Put(b, size_t(snprintf(b, sizeof b, format, value)));
  }
  // after is the separator that follows this node, or 0 for the last in a list, which gets none.
  // The parameter type needs the leading colons because the method's own name hides the struct.
  void Node(const ::Node& n, char after) {
    char b[64];
    Put(b, size_t(snprintf(b, sizeof b, "Node{id=%i;pos=<", n.id)));
    for (int i = 0; i < 3; ++i) Format(i < 2 ? "%.8g," : "%.8g>;", double(n.pos[i]));
    Put("vals=[", 6);
    for (size_t i = 0; i < n.vals.size(); ++i)
      Format(i + 1 < n.vals.size() ? "%.8g," : "%.8g", double(n.vals[i]));
    // snprintf returns the full length even when it cuts the text, so the name has to fit b. The
    // generated names have at most 9 characters, giving 23 with the surrounding text.
    Put(b, size_t(snprintf(b, sizeof b, "];name=%s;kids=[", n.name.c_str())));
    for (size_t i = 0; i < n.kids.size(); ++i) Node(n.kids[i], i + 1 < n.kids.size() ? ',' : 0);
    Put("];}", 3);
    if (after) Put(&after, 1);
  }
};

const std::string& TreeText() {
  static const std::string text = [] {
    TextOutputDataStream out;
    WriteTree(out);
    return std::string(out.Data(), out.Size());
  }();
  return text;
}

// Uses the same %.8g digits as the text format, so the parsers convert the same numbers. The name
// goes in unescaped, which holds as long as names are just \"node\" and digits.
void JsonNode(std::string& s, const Node& n) {
  char b[48];
  s += "{\"type\":\"Node\",\"id\":" + std::to_string(n.id) + ",\"pos\":[";
  for (int i = 0; i < 3; ++i)
    s.append(b, size_t(snprintf(b, sizeof b, i ? ",%.8g" : "%.8g", double(n.pos[i]))));
  s += "],\"vals\":[";
  for (size_t i = 0; i < n.vals.size(); ++i)
    s.append(b, size_t(snprintf(b, sizeof b, i ? ",%.8g" : "%.8g", double(n.vals[i]))));
  s += "],\"name\":\"" + n.name + "\",\"kids\":[";
  for (size_t i = 0; i < n.kids.size(); ++i) {
    if (i) s += ',';
    JsonNode(s, n.kids[i]);
  }
  s += "]}";
}

const std::string& TreeJson() {
  static const std::string json = [] {
    std::string s = "[";
    for (size_t i = 0; i < Tree().size(); ++i) {
      if (i) s += ',';
      JsonNode(s, Tree()[i]);
    }
    return s + "]";
  }();
  return json;
}

struct Totals {
  double sum = 0;
  size_t nodes = 0;
  size_t nameBytes = 0;
};

// Expects the stream at the start of a node and leaves it just after the node. Keys are compared
// one by one, so their order in the text does not matter.
void ReadNode(TextInputDataStream& in, Totals& t) {
  static const Name kId("id"), kPos("pos"), kVals("vals"), kName("name"), kKids("kids");
  Name type, key;
  in.BeginObject(type);
  ++t.nodes;
  // The end test matters on cut-off input, where the object's end would never come; the list loops
  // below carry it for the same reason.
  while (!in.AtObjectEnd() && !in.AtEnd()) {
    in.ReadKeyName(key);
    if (key == kId) {
      int32_t id;
      in.ReadInt32(id);
      t.sum += id;
    } else if (key == kPos) {
      in.ExpectOpenAngle();
      for (int i = 0; i < 3; ++i) {
        float p;
        in.ReadFloat(p);
        t.sum += p;
      }
      in.ExpectCloseAngle();
    } else if (key == kVals) {
      in.ExpectOpenBracket();
      // This condition also takes the closing bracket, so no separate call for it follows the
      // loop.
      while (!in.ExpectToken(kToken_CloseBracket, true) && !in.AtEnd()) {
        float v;
        in.ReadFloat(v);
        t.sum += v;
      }
    } else if (key == kName) {
      const char* text;
      uint32_t length;
      in.ReadText(text, length);
      t.nameBytes += length;
    } else if (key == kKids) {
      in.ExpectOpenBracket();
      while (!in.ExpectToken(kToken_CloseBracket, true) && !in.AtEnd()) ReadNode(in, t);
    } else {
      // The value of an unknown key must be stepped over, or it would be read as the next key.
      in.SkipValue();
    }
  }
  in.EndObject();
}

void ParseTree_Ours(benchmark::State& state) {
  const std::string& text = TreeText();
  for (auto _ : state) {
    // The length is passed as 32 bits, which the roughly 50 MB text fits easily.
    TextInputDataStream in(text.data(), uint32_t(text.size()));
    Totals t;
    in.ExpectOpenBracket();
    while (!in.ExpectToken(kToken_CloseBracket, true) && !in.AtEnd()) ReadNode(in, t);
    if (in.HasError()) state.SkipWithError("the text did not read cleanly");
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
  state.counters["MB"] = double(text.size()) / 1e6;
}

// Sums the same fields; keys are matched as the reader above matches them.
struct JsonTotals : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, JsonTotals> {
  Totals t;
  bool inName = false;
  bool Key(const char* s, rapidjson::SizeType length, bool) {
    // Remembers whether the next string belongs to \"name\". Without it the \"type\" value would
    // also add its 4 bytes, and the totals would no longer cover the same fields.
    inName = length == 4 && memcmp(s, "name", 4) == 0;
    return true;
  }
  bool String(const char*, rapidjson::SizeType length, bool) {
    if (inName) t.nameBytes += length;
    return true;
  }
  bool StartObject() {
    ++t.nodes;
    return true;
  }
  // A float such as 1.0 is printed as 1 and arrives as an integer, so the integer events must feed
  // the sum too.
  bool Int(int i) { return Double(i); }
  bool Uint(unsigned u) { return Double(u); }
  bool Double(double d) {
    t.sum += d;
    return true;
  }
};

void ParseTree_Peer(benchmark::State& state) {
  const std::string& json = TreeJson();
  for (auto _ : state) {
    rapidjson::Reader reader;
    rapidjson::StringStream stream(json.c_str());
    JsonTotals handler;
    if (reader.Parse(stream, handler).IsError()) state.SkipWithError("the JSON did not parse");
    benchmark::DoNotOptimize(handler.t);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * json.size()));
  state.counters["MB"] = double(json.size()) / 1e6;
}

// Error codes rather than exceptions; any failure ends the walk with false.
bool SimdNode(simdjson::ondemand::object node, Totals& t) {
  ++t.nodes;
  for (auto field : node) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return false;
    simdjson::ondemand::value v = field.value();
    if (key == "id") {
      int64_t id;
      if (v.get_int64().get(id)) return false;
      t.sum += double(id);
    } else if (key == "pos" || key == "vals") {
      for (auto item : v.get_array()) {
        double d;
        if (item.get_double().get(d)) return false;
        t.sum += d;
      }
    } else if (key == "name") {
      std::string_view name;
      if (v.get_string().get(name)) return false;
      t.nameBytes += name.size();
    } else if (key == "kids") {
      for (auto kid : v.get_array()) {
        simdjson::ondemand::object o;
        if (kid.get_object().get(o) || !SimdNode(o, t)) return false;
      }
    }
  }
  return true;
}

void ParseTree_PeerSimdjson(benchmark::State& state) {
  // Kept across runs: the parser's first use sizes its buffers for the document,
  // a one-time cost the other readers do not pay in every run either.
  static const simdjson::padded_string json(TreeJson());
  static simdjson::ondemand::parser parser;
  for (auto _ : state) {
    Totals t;
    simdjson::ondemand::document doc;
    // get returns an error code, so success is zero and has to be negated. Each later step runs
    // only if the ones before it worked. The document is scoped to the iteration, as a parser
    // serves one at a time.
    bool ok = !parser.iterate(json).get(doc);
    simdjson::ondemand::array roots;
    ok = ok && !doc.get_array().get(roots);
    if (ok) {
      for (auto root : roots) {
        simdjson::ondemand::object o;
        if (root.get_object().get(o) || !SimdNode(o, t)) {
          ok = false;
          break;
        }
      }
    }
    if (!ok) state.SkipWithError("the JSON did not parse");
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * json.size()));
}

void WriteTree_Ours(benchmark::State& state) {
  // Builds the tree before the loop, so its generation is not part of the timing.
  Tree();
  TextOutputDataStream out;
  for (auto _ : state) {
    out.Reset();
    WriteTree(out);
    benchmark::DoNotOptimize(out.Data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * out.Size()));
}

void WriteTree_Peer(benchmark::State& state) {
  Tree();
  Printer p;
  for (auto _ : state) {
    // Drops the old bytes but keeps the buffer, so after the first pass the writes need no further
    // growth.
    p.size = 0;
    p.Put("[", 1);
    for (size_t i = 0; i < Tree().size(); ++i) p.Node(Tree()[i], i + 1 < Tree().size() ? ',' : 0);
    p.Put("]", 1);
    benchmark::DoNotOptimize(p.buffer.data());
  }
  // Compares the last pass with the stream's text outside the timed loop. If the stream's format
  // changes, Printer has to change with it or this benchmark reports an error.
  if (std::string(p.buffer.data(), p.size) != TreeText())
    state.SkipWithError("snprintf text differs");
  state.SetBytesProcessed(int64_t(state.iterations() * p.size));
}

BENCHMARK(ParseTree_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseTree_Peer)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseTree_PeerSimdjson)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteTree_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteTree_Peer)->Unit(benchmark::kMillisecond);

}  // namespace
