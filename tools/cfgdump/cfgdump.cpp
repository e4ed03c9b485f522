// cfgdump [-cfg TEXT]... DATADIR: runs the game's configuration from DATADIR
// (Data/Config/Default.cfg, then User.cfg, then each TEXT) and prints every
// setting as "key = value" in the configuration's order, then the lists and the
// process-wide switches. Exit 1 when Default.cfg is missing, 2 on bad usage.
#include <cstdio>
#include <cstring>

#include "ToolCli.h"
#include "game/GameApp.h"
#include "resources/Blob.h"
#include "resources/RsAssetFile.h"

namespace {

const char kUsage[] =
    "Usage: cfgdump [-cfg TEXT]... DATADIR\n"
    "  DATADIR      the folder holding Data/Config/Default.cfg\n"
    "  -cfg TEXT    a piece of Lua run after Data/Config/User.cfg (repeatable, in order)\n"
    "Prints every setting as 'key = value', then the lists and the process-wide switches.\n"
    "Example: cfgdump -cfg 'levelOverride = \"Trelen\"' data\n";

void PrintLine(void*, const char* text) { printf("%s\n", text); }

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("cfgdump", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  tool::LogToStderr();
  Array<String> statements;
  const char* dataDir = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-cfg") == 0) {
      if (i + 1 >= argc) return tool::BadUsage("-cfg needs a text");
      statements.Add(String(argv[++i]));
    } else if (argv[i][0] == '-') {
      return tool::BadUsage();
    } else if (!dataDir) {
      dataDir = argv[i];
    } else {
      return tool::BadUsage("one DATADIR only");
    }
  }
  if (!dataDir) return tool::BadUsage("no DATADIR");
  if (!tool::CheckFolder(dataDir)) return 1;
  // Resource patterns name their types: the registry is the program's.
  RegisterBlobType();
  RegisterResourceClasses();
  AppSettings settings;
  if (!TrelApp::LoadConfig(statements, &settings, dataDir)) return 1;
  ApplyResourceSwitches(settings);
  FormatSettings(settings, &PrintLine, nullptr);
  return 0;
}
