// textfmt [--pretty] [file]: reads any text of reflected data (standard input
// without a file) without knowing its classes and writes it back in canonical
// form on standard output; the diagnostics and the error count go to standard
// error. Its own output comes back unchanged. Exit status 1 when errors were counted
// or the file cannot be read, 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <vector>

#include "ToolCli.h"
#include "core/Log.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "reflect/TextValueCopy.h"

namespace {

const char kUsage[] =
    "Usage: textfmt [--pretty] [FILE]\n"
    "Rewrites a text of reflected data (FILE, or standard input without one) in\n"
    "canonical form on standard output; diagnostics and the error count on standard error.\n"
    "  --pretty   one value a line, indented\n"
    "Example: textfmt --pretty data/Unmunged/Worlds/Trelen/Cave.Climt\n";

void PrintDiagnostic(void*, int, int level, const char* text) {
  fprintf(stderr, "%s\n", text);
  (void)level;
}

bool ReadAll(FILE* file, std::vector<char>& out) {
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) out.insert(out.end(), buffer, buffer + n);
  return !ferror(file);
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("textfmt", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  bool pretty = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--pretty") == 0) pretty = true;
    else if ((argv[i][0] == '-' && argv[i][1]) || path) return tool::BadUsage();
    else path = argv[i];
  }
  const bool fromStdin = !path || strcmp(path, "-") == 0;
  if (!fromStdin && !tool::CheckInputFile(path)) return 1;
  FILE* file = fromStdin ? stdin : fopen(path, "rb");
  if (!file) return tool::Fail("%s: cannot open", path);
  std::vector<char> text;
  const bool read = ReadAll(file, text);
  if (file != stdin) fclose(file);
  if (!read) return tool::Fail("%s: read error", fromStdin ? "standard input" : path);

  Log::Get().AddListener(&PrintDiagnostic, nullptr);
  int errors = 0;
  TextOutputDataStream out;
  out.m_pretty = pretty;
  if (!text.empty()) {
    TextInputDataStream in(text.data(), uint32_t(text.size()));
    errors = CopyTextValues(in, out);
  }
  fwrite(out.Data(), 1, out.Size(), stdout);
  fprintf(stderr, "%d error%s\n", errors, errors == 1 ? "" : "s");
  return errors ? 1 : 0;
}
