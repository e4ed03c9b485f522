// mkclumps OUT TEXT
// Writes the clump file OUT from TEXT: "clump NAME" starts a clump, every other
// line is a member "name:Type"; blank lines and lines starting with "#" are
// skipped. Types are numbered by first use, names (members and clumps) by first
// appearance, each distinct member is one resource record, and a clump's members
// become runs of consecutive records. Exit status 1 on a bad line or an unknown
// type, 2 on bad usage.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ToolCli.h"
#include "resources/Rs_Descriptor.h"
#include "resources/demo/RsDemoTypes.h"

namespace {

struct Writer {
  std::string out;
  void U8(uint32_t v) { out.push_back(char(v)); }
  void U32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(char(v >> s));
  }
  void Str(const std::string& s) {
    out += s;
    out.push_back('\0');
  }
};

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

template <class T>
uint32_t IndexOf(std::vector<T>& list, const T& value) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == value) return uint32_t(i);
  list.push_back(value);
  return uint32_t(list.size() - 1);
}

const char kUsage[] =
    "Usage: mkclumps OUT TEXT\n"
    "Writes the clump file OUT from TEXT's lines \"clump NAME\" and \"name:Type\"\n"
    "(\"#\" starts a comment line).\n"
    "Example: mkclumps build/Main.Clumps tools/rsload/demo/clumps.txt\n";

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("mkclumps", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') return tool::BadUsage();
  if (!tool::CheckInputFile(argv[2])) return 1;
  tool::LogToStderr();
  RegisterRsDemoTypes();
  std::ifstream in(argv[2]);
  if (!in) {
    fprintf(stderr, "mkclumps: cannot read '%s'\n", argv[2]);
    return 1;
  }
  std::vector<std::string> types, names;
  std::vector<std::pair<uint32_t, uint32_t>> records;  // name, type
  struct Clump {
    uint32_t name;
    std::vector<uint32_t> members;  // record indices
  };
  std::vector<Clump> clumps;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.compare(0, 6, "clump ") == 0) {
      clumps.push_back({IndexOf(names, Trim(line.substr(6))), {}});
      continue;
    }
    const size_t colon = line.find(':');
    if (clumps.empty() || colon == std::string::npos || colon == 0) {
      fprintf(stderr, "mkclumps: line %d: expected \"clump NAME\" or \"name:Type\"\n", number);
      return 1;
    }
    const std::string type = line.substr(colon + 1);
    if (!Rs_DescriptorRegistry::Instance().FindByName(type.c_str())) {
      fprintf(stderr, "mkclumps: line %d: unknown type '%s'\n", number, type.c_str());
      return 1;
    }
    if (types.size() == 255 && IndexOf(types, type) == 255) {
      fprintf(stderr, "mkclumps: line %d: more than 255 types\n", number);
      return 1;
    }
    const std::pair<uint32_t, uint32_t> record{IndexOf(names, line.substr(0, colon)),
                                               IndexOf(types, type)};
    clumps.back().members.push_back(IndexOf(records, record));
  }

  Writer w;
  w.U8(uint32_t(types.size()));
  for (const std::string& t : types) w.Str(t);
  w.U32(uint32_t(names.size()));
  for (const std::string& n : names) w.Str(n);
  w.U32(uint32_t(records.size()));
  for (const auto& r : records) {
    w.U32(r.first);
    w.U8(r.second);
  }
  w.U32(uint32_t(clumps.size()));
  for (const Clump& c : clumps) {
    std::vector<uint32_t> runs;
    for (uint32_t m : c.members) {
      if (!runs.empty()) {
        uint32_t& last = runs.back();
        if ((last & 0xFF) < 255 && (last >> 8) + (last & 0xFF) == m) {
          ++last;
          continue;
        }
      }
      if (m > 0xFFFFFF) {
        fprintf(stderr, "mkclumps: record %u: a run start (24 bits) cannot hold it\n", m);
        return 1;
      }
      runs.push_back(m << 8 | 1);
    }
    w.U32(c.name);
    w.U32(uint32_t(runs.size()));
    for (uint32_t r : runs) w.U32(r);
  }
  // Written beside OUT (a stale one from a killed run is replaced), flushed, then
  // put in its place; on failure nothing of it is left.
  const std::string temp = std::string(argv[1]) + ".part";
  FILE* out = fopen(temp.c_str(), "wb");
  bool ok = out != nullptr;
  if (out) {
    ok = fwrite(w.out.data(), 1, w.out.size(), out) == w.out.size() && fflush(out) == 0 &&
         fsync(fileno(out)) == 0;
    ok = fclose(out) == 0 && ok;
  }
  ok = ok && rename(temp.c_str(), argv[1]) == 0;
  if (!ok) {
    remove(temp.c_str());
    fprintf(stderr, "mkclumps: cannot write '%s'\n", argv[1]);
    return 1;
  }
  printf("%s: %zu clumps, %zu records\n", argv[1], clumps.size(), records.size());
  return 0;
}
