// fxodump FILE
// Prints every record of a compiled effect file with its names resolved, each
// shader's text and each pass's states that differ from the default block.
// Exit status 1 when the file cannot be read or fails its checks, 2 on bad usage.
#include <cstdio>
#include <string>

#include "ToolCli.h"
#include "gfx/Effect.h"
#include "gfx/EffectSource.h"

namespace {

const char kUsage[] =
    "Usage: fxodump FILE\n"
    "Prints every record of a compiled effect file (.fxo): names, shader texts and\n"
    "the pass states that differ from the defaults.\n"
    "Example: fxodump data/Win/Shaders/Debug.fxo\n";

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("fxodump", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  if (argc != 2 || (argv[1][0] == '-' && argv[1][1])) return tool::BadUsage();
  tool::LogToStderr();
  std::string bytes;
  if (!tool::ReadInputFile(argv[1], &bytes)) return 1;
  const std::string text = DumpEffectFile(argv[1], bytes.data(), bytes.size());
  fputs(text.c_str(), stdout);
  const std::string problem = CheckEffectFile(argv[1], bytes.data(), bytes.size());
  return problem.empty() ? 0 : tool::Fail("%s", problem.c_str());
}
