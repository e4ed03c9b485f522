// The game's configuration read: LoadConfig of a Default.cfg and a User.cfg that
// set every plain key, plus two "-cfg" texts, then ReadConfigGlobals; against
// toml++ parsing the same values from one TOML file into the same record, value
// by value.
#include <benchmark/benchmark.h>

#include <toml++/toml.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "game/AppSettings.h"
#include "game/GameApp.h"

namespace {

// Writes one assignment per key in both languages, in the record's order.
class TextWriter : public SettingsVisitor {
 public:
  std::string lua, toml;
  std::string luaTable, tomlTable;
  // Name of the table being written, or null at the top level. It keeps the visitor's pointer, not
  // a copy, so the name must stay valid until the next key.
  const char* open = nullptr;

  // Keys of one table have to arrive together, since TOML does not let a table be defined twice.
  // TOML tables also have no closing mark: a plain key coming after a table would be read as part
  // of it, so plain keys must come first.
  void Begin(const char* table) {
    // Two nulls match by pointer; strcmp is reached only with two names, which may be equal text
    // at different addresses.
    if (table == open || (table && open && !strcmp(table, open))) return;
    Close();
    open = table;
    if (table) {
      lua += table;
      lua += " = {\n";
      toml += "[";
      toml += table;
      toml += "]\n";
    }
  }
  // Needed once more after the visit, or the last Lua table would lack its closing brace.
  void Close() {
    if (open) lua += "}\n";
    open = nullptr;
  }
  void Put(const char* table, const char* key, const std::string& value) {
    Begin(table);
    lua += std::string(table ? "  " : "") + key + " = " + value + (table ? ",\n" : "\n");
    toml += std::string(key) + " = " + value + "\n";
  }
  // The values written differ from the defaults, so that loading them changes the record: false
  // becomes true, 7 becomes 8, 0.25 becomes 0.750.
  void Bool(const char* t, const char* k, bool& f) override { Put(t, k, f ? "false" : "true"); }
  void Int(const char* t, const char* k, int32_t& f) override { Put(t, k, std::to_string(f + 1)); }
  void Float(const char* t, const char* k, float& f) override {
    char text[32];
    // Fixed decimals keep a fraction in the text, so TOML reads 2.500 or 3.000 as a float and not
    // as an integer.
    snprintf(text, sizeof text, "%.3f", double(f) + 0.5);
    Put(t, k, text);
  }
  void Text(const char* t, const char* k, String&) override {
    Put(t, k, std::string("\"") + k + "_value\"");
  }
};

// Fills the record from a parsed TOML table, value by value.
class TomlReader : public SettingsVisitor {
 public:
  explicit TomlReader(const toml::table& root) : m_root(root) {}
  // A missing table or key gives an empty view, whose value_or then returns the field's present
  // value, so defaults survive.
  toml::node_view<const toml::node> At(const char* t, const char* k) {
    return t ? m_root[t][k] : m_root[k];
  }
  void Bool(const char* t, const char* k, bool& f) override { f = At(t, k).value_or(f); }
  void Int(const char* t, const char* k, int32_t& f) override {
    // TOML integers are 64-bit; the value is read at that width and then narrowed.
    f = int32_t(At(t, k).value_or(int64_t(f)));
  }
  void Float(const char* t, const char* k, float& f) override {
    f = float(At(t, k).value_or(double(f)));
  }
  void Text(const char* t, const char* k, String& f) override {
    if (auto v = At(t, k).value<std::string_view>()) f.Assign(v->data(), int(v->size()));
  }

 private:
  // Borrowed, so the parsed table must outlive the reader.
  const toml::table& m_root;
};

// A scratch folder for the run's files, removed at exit.
struct Scratch {
  std::string path;
  Scratch() {
    // mkdtemp writes the folder's name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/talvek_bench_XXXXXX";
    path = mkdtemp(pattern);
  }
  ~Scratch() {
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(path, ignored);
  }
  std::string operator/(const std::string& relative) const { return path + "/" + relative; }
  void Write(const std::string& relative, const std::string& text) const {
    const std::string full = *this / relative;
    // An ofstream does not create missing folders.
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary) << text;
  }
};

struct Files {
  Scratch dir;
  std::string tomlPath;
  int keys = 0;
  Files() {
    AppSettings defaults;
    TextWriter writer;
    VisitSettings(defaults, writer);
    writer.Close();
    // The files split the keys: Default.cfg the first half, User.cfg the rest.
    const size_t half = writer.lua.find('\n', writer.lua.size() / 3) + 1;
    dir.Write("Data/Config/Default.cfg", writer.lua.substr(0, half));
    dir.Write("Data/Config/User.cfg", writer.lua.substr(half));
    tomlPath = dir / "settings.toml";
    dir.Write("settings.toml", writer.toml);
    // Each assignment has one equals sign and table headers have none, so this counts the keys.
    for (char c : writer.toml) keys += c == '=';
  }
};

Files& TheFiles() {
  static Files files;
  return files;
}

void BM_ConfigLoad_Ours(benchmark::State& state) {
  Files& files = TheFiles();
  Array<String> statements;
  statements.Add(String("maxRagdolls = 12"));
  statements.Add(String("hotkeysFile = 'keys.txt'"));
  for (auto _ : state) {
    AppSettings settings;
    if (!TrelApp::LoadConfig(statements, &settings, files.dir.path.c_str())) {
      state.SkipWithError("no configuration");
      break;
    }
    benchmark::DoNotOptimize(settings.maxRagdolls);
  }
  ResetConfigSwitches();
  state.SetItemsProcessed(state.iterations() * files.keys);
}
BENCHMARK(BM_ConfigLoad_Ours);

void BM_ConfigLoad_Peer(benchmark::State& state) {
  Files& files = TheFiles();
  for (auto _ : state) {
    AppSettings settings;
#if TOML_EXCEPTIONS
    // With exceptions on, parse_file returns the table itself and throws on bad input.
    const toml::table root = toml::parse_file(files.tomlPath);
#else
    toml::parse_result parsed = toml::parse_file(files.tomlPath);
    if (!parsed) {
      state.SkipWithError("toml did not parse");
      break;
    }
    // A reference into parsed, which therefore has to live as long as root is used.
    const toml::table& root = parsed.table();
#endif
    TomlReader reader(root);
    VisitSettings(settings, reader);
    benchmark::DoNotOptimize(settings.maxRagdolls);
  }
  state.SetItemsProcessed(state.iterations() * files.keys);
}
BENCHMARK(BM_ConfigLoad_Peer);

}  // namespace
