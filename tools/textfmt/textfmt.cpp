// textfmt [--pretty] [file]: reads any text of reflected data (standard input
// without a file) without knowing its classes and writes it back in canonical
// form on standard output; the diagnostics and the error count go to standard
// error. Its own output comes back unchanged. Exit status 1 when errors were counted.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Log.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "reflect/TextValueCopy.h"

namespace {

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
  bool pretty = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--pretty") == 0) {
      pretty = true;
    } else if (argv[i][0] == '-' && argv[i][1]) {
      fprintf(stderr, "usage: textfmt [--pretty] [file]\n");
      return 2;
    } else {
      path = argv[i];
    }
  }
  FILE* file = path && strcmp(path, "-") != 0 ? fopen(path, "rb") : stdin;
  if (!file) {
    fprintf(stderr, "textfmt: cannot open %s\n", path);
    return 2;
  }
  std::vector<char> text;
  const bool read = ReadAll(file, text);
  if (file != stdin) fclose(file);
  if (!read) {
    fprintf(stderr, "textfmt: cannot read %s\n", path ? path : "standard input");
    return 2;
  }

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
