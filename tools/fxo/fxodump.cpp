// fxodump FILE | fxodump --uber [--uber-flags N]
// Prints every record of a compiled effect file with its names resolved, each
// shader's text and each pass's states that differ from the default block; or the
// built-in uber shader table as reflected text.
// Exit status 1 when the file cannot be read or fails its checks, 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ToolCli.h"
#include "gfx/Effect.h"
#include "gfx/EffectSource.h"
#include "gfx/GraphicsManager.h"
#include "gfx/UberShader.h"

namespace {

const char kUsage[] =
    "Usage: fxodump FILE\n"
    "       fxodump --uber [--uber-flags N]\n"
    "Prints every record of a compiled effect file (.fxo): names, shader texts and\n"
    "the pass states that differ from the defaults. With --uber, prints the built-in\n"
    "uber shaders as reflected text, closed with flags N (default 0).\n"
    "Example: fxodump data/Win/Shaders/Debug.fxo\n";

int DumpUber(int argc, char** argv) {
  uint32_t flags = 0;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--uber-flags") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long v = strtoul(argv[++i], &end, 0);
      if (!end || *end || v > 0xFFFFFFFFul) return tool::BadUsage();
      flags = uint32_t(v);
    } else {
      return tool::BadUsage();
    }
  }
  RegisterGraphicsTypes();
  UberShaderTable table = {};
  BuildBuiltInUberShaders(table);
  UberShader::CloseBranchSets(table, flags);
  const String text = WriteUberShaderTable(table);
  DestroyBuiltInUberShaders(table);
  fputs(text.CStr(), stdout);
  fputc('\n', stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("fxodump", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  if (argc >= 2 && strcmp(argv[1], "--uber") == 0) return DumpUber(argc, argv);
  if (argc != 2 || (argv[1][0] == '-' && argv[1][1])) return tool::BadUsage();
  tool::LogToStderr();
  std::string bytes;
  if (!tool::ReadInputFile(argv[1], &bytes)) return 1;
  const std::string text = DumpEffectFile(argv[1], bytes.data(), bytes.size());
  fputs(text.c_str(), stdout);
  const std::string problem = CheckEffectFile(argv[1], bytes.data(), bytes.size());
  return problem.empty() ? 0 : tool::Fail("%s", problem.c_str());
}
