// fxodump FILE
// Prints every record of a compiled effect file with its names resolved, each
// shader's text and each pass's states that differ from the default block.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "gfx/EffectSource.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fxodump FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fprintf(stderr, "fxodump: cannot read \"%s\"\n", argv[1]);
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string text = DumpEffectFile(argv[1], bytes.data(), bytes.size());
  fputs(text.c_str(), stdout);
  return CheckEffectFile(argv[1], bytes.data(), bytes.size()).empty() ? 0 : 1;
}
