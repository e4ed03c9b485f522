// savetool read FILE: prints "magic M version V length N status S" and the text,
// S the read's save status. savetool write FILE MAGIC VERSION TEXTFILE: writes
// TEXTFILE's bytes as a save file (through a temporary file renamed over FILE).
// Like every tool: exit 1 when the read or write fails, 2 for bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ToolCli.h"
#include "core/String.h"
#include "rules/SaveFile.h"

namespace {

const char kUsage[] =
    "Usage: savetool read FILE\n"
    "       savetool write FILE MAGIC VERSION TEXTFILE\n"
    "Reads a save file and prints its header, its save status (0 read, 6 damaged)\n"
    "and its text, or writes TEXTFILE's text as a save file. Exit 1 when either fails.\n"
    "  MAGIC     four characters, e.g. KQSG (game), KQPF, KQCP, KQUL\n"
    "Example: savetool read Saves/auto.sav.sav\n";

// The magic as its four characters, first character from the highest byte.
std::string MagicText(uint32_t magic) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char(magic >> shift);
    text.push_back(c >= 32 && c < 127 ? c : '?');
  }
  return text;
}

int Read(const char* path) {
  std::string bytes;
  if (!tool::ReadInputFile(path, &bytes)) return 1;
  uint32_t magic = 0, version = 0, length = 0;
  String text;
  const int32_t status =
      SaveFile::ParseBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, 0, true,
                           &magic, &version, &length, text);
  if (bytes.size() < 12) {
    printf("status %d\n", status);
    return tool::Fail("%s: the header is under 12 bytes", path);
  }
  printf("magic %s version %u length %u status %d\n", MagicText(magic).c_str(), version, length,
         status);
  if (status != kSaveStatus_Ok)
    return tool::Fail("%s: %s", path,
                      length > bytes.size() - 12 ? "the length word runs past the end of the file"
                                                 : "the text has no final zero");
  fwrite(text.CStr(), 1, text.Length(), stdout);
  if (text.Length() > 0 && text.CStr()[text.Length() - 1] != '\n') putchar('\n');
  return 0;
}

int Write(const char* path, const char* magicText, const char* versionText, const char* textPath) {
  if (strlen(magicText) != 4) return tool::BadUsage("MAGIC must be four characters");
  char* end = nullptr;
  const unsigned long version = strtoul(versionText, &end, 10);
  if (!*versionText || *end || version > 0xFFFFFFFFul)
    return tool::BadUsage("VERSION must be a number");
  std::string bytes;
  if (!tool::ReadInputFile(textPath, &bytes)) return 1;
  if (bytes.find('\0') != std::string::npos)
    return tool::Fail("%s: a save text holds no zero byte", textPath);
  // Refused before it is copied: the file could not be built anyway.
  if (bytes.size() + 13 > SaveFile::SizeLimit()) {
    tool::Fail("%s: not written: a text of %zu bytes is beyond the save limit of %llu bytes", path,
               bytes.size(), static_cast<unsigned long long>(SaveFile::SizeLimit()));
    return kSaveStatus_NoFreeSpace;
  }
  char magic[5];
  memcpy(magic, magicText, 5);
  String text;
  text.Assign(bytes.data(), int(bytes.size()));
  int32_t status = 0;
  if (!SaveFile::WritePath(path, &status, SaveMagic(magic), uint32_t(version), text) || status != 0)
    return tool::Fail("%s: not written (status %d)", path, status);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tool::SetUsage("savetool", kUsage);
  if (tool::AsksForHelp(argc, argv)) return tool::Help();
  tool::LogToStderr();
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-' && argv[i][1]) return tool::BadUsage("unknown option");
  if (argc < 2) return tool::BadUsage();
  if (strcmp(argv[1], "read") == 0) {
    if (argc != 3) return tool::BadUsage("read takes one FILE");
    return Read(argv[2]);
  }
  if (strcmp(argv[1], "write") == 0) {
    if (argc != 6) return tool::BadUsage("write takes FILE MAGIC VERSION TEXTFILE");
    return Write(argv[2], argv[3], argv[4], argv[5]);
  }
  return tool::BadUsage("unknown verb");
}
