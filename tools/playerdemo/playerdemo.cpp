// playerdemo stance NAME [--data DIR]: reads the stance NAME (a resource name
// such as "Characters/Hero/Ground", the file DIR/Data/NAME.Stnce) as the game
// does and prints one line "ATTRIBUTE VALUE" per attribute in the order the
// stance registers them: lists and fixed arrays as their values in order, flags
// as true or false. A stance that does not read: one line naming the file and
// the problem, exit 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeindex>

#include "ToolCli.h"
#include "player/PlayerStartup.h"
#include "player/Stance.h"
#include "reflect/Attribute.h"
#include "reflect/TextOutputDataStream.h"

namespace {

const char kUsage[] =
    "Usage: playerdemo stance NAME [--data DIR]\n"
    "  stance  prints the stance NAME of DIR (data by default), one attribute a line\n"
    "Example: playerdemo stance Characters/Hero/Empty\n";

// The attribute's text with its brackets and separators as single spaces, and
// the slot names of keyed arrays left out: "<0,1>" is "0 1".
std::string PlainValue(const char* text) {
  std::string out;
  const char* p = text;
  while (*p) {
    const char c = *p;
    if (c == 'k' && strchr(p, '=') && (p == text || strchr("{;, ", p[-1]))) {
      const char* eq = p;
      while (*eq && *eq != '=' && *eq != ';' && *eq != '}') ++eq;
      if (*eq == '=') {
        p = eq + 1;
        if (!out.empty() && out.back() != ' ') out += ' ';
        continue;
      }
    }
    if (strchr("<>[]{},;", c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
    ++p;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Numbers as the shortest text that reads back as the same float: the stream
// writes nine digits, "0.15000001" for 0.15.
std::string ShortNumbers(const std::string& value) {
  std::string out;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(' ', start);
    if (end == std::string::npos) end = value.size();
    const std::string token = value.substr(start, end - start);
    char* stop = nullptr;
    const float f = strtof(token.c_str(), &stop);
    std::string shown = token;
    if (!token.empty() && stop && *stop == 0) {
      char buffer[32];
      for (int digits = 6; digits <= 9; ++digits) {
        snprintf(buffer, sizeof buffer, "%.*g", digits, double(f));
        if (strtof(buffer, nullptr) == f) break;
      }
      shown = buffer;
    }
    if (!out.empty()) out += ' ';
    out += shown;
    start = end + 1;
  }
  return out;
}

int PrintStance(const char* name, const std::string& data) {
  const std::string path = data + "/Data/" + name + ".Stnce";
  std::string text;
  if (!tool::ReadInputFile(path.c_str(), &text)) return 1;
  Stance* stance = ReadStanceText(text.data(), uint32_t(text.size()), path.c_str());
  if (!stance) return tool::Fail("%s: the stance does not read", path.c_str());
  const AttributeList& list = Stance::GetAttributes();
  for (uint32_t i = 0; i < Stance::kAttributeCount; ++i) {
    const char* key = Stance::kAttributeOrder[i];
    const Attribute* attribute = FindAttribute(key, list);
    if (!attribute) continue;
    TextOutputDataStream out;
    attribute->Write(reinterpret_cast<const Object*>(stance), out);
    std::string value = ShortNumbers(PlainValue(out.GetText().CStr()));
    if (attribute->GetValueType() == std::type_index(typeid(bool)))
      value = value == "0" ? "false" : "true";
    if (value.empty()) printf("%s\n", key);
    else printf("%s %s\n", key, value.c_str());
  }
  delete stance;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("playerdemo", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  if (argc < 3) return tool::BadUsage();
  std::string data = "data";
  for (int i = 3; i < argc; ++i) {
    if (!strcmp(argv[i], "--data") && i + 1 < argc) data = argv[++i];
    else return tool::BadUsage("unknown option");
  }
  if (strcmp(argv[1], "stance")) return tool::BadUsage("unknown command");
  if (!tool::CheckFolder(data.c_str())) return 1;
  InitPlayerGlobals();
  return PrintStance(argv[2], data);
}
