// Any bytes as the game's command line: split into tokens and read for "-cfg"
// and "+connect_lobby". Tokens are pieces of the text, and nothing leaks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/GameCommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Array<String> tokens, statements;
  SplitCommandLine(text.c_str(), &tokens);
  uint64_t lobby = 1;
  ParseGameOptions(tokens, &statements, &lobby);
  if (statements.Count() > tokens.Count()) abort();
  // Tokens are pieces of the text: together never longer than it.
  size_t total = 0;
  for (const String& t : tokens) total += t.Length();
  if (total > text.size()) abort();
  return 0;
}
