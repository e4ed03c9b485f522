/*
 * Gives the command-line tools their shared messages, exit statuses, path checks and file access.
 * SetUsage comes first, as Help, BadUsage and Fail print what it stored, and LoggedErrors counts
 * only what arrives after LogToStderr has attached the listener. The path checks, ReadInputFile
 * and EnterDataFolder report a failure themselves through Fail and return false, while ReplaceFile
 * stays silent and leaves the message to its caller.
 */
#include "ToolCli.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/Atomic.h"
#include "core/FrameworkConfig.h"
#include "core/Log.h"
#include "resources/File.h"

namespace tool {
namespace {

const char* g_name = "tool";
const char* g_usage = "";
core::Atomic<int> g_errors{0};

void ToStderr(void*, int, int level, const char* text) {
  if (level > kLogLevel_Warn) return;
  // Warnings are printed too, but only this level adds to the count.
  if (level == kLogLevel_Error) g_errors.fetch_add(1);
  fprintf(stderr, "%s\n", text);
}

const char* KindName(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::directory:
      return "is a folder, not a file";
    case std::filesystem::file_type::fifo:
      return "is a FIFO, not a file";
    case std::filesystem::file_type::socket:
      return "is a socket, not a file";
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character:
      return "is a device, not a file";
    default:
      return "is not a regular file";
  }
}

}  // namespace

// Keeps the pointers without copying, so both strings must outlive every later message.
void SetUsage(const char* name, const char* usage) {
  g_name = name;
  g_usage = usage;
}

bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return true;
  return false;
}

int Help() {
  fputs(g_usage, stdout);
  return 0;
}

int BadUsage(const char* why) {
  if (why) fprintf(stderr, "%s: %s\n", g_name, why);
  fputs(g_usage, stderr);
  return 2;
}

// Adds the name in front and the newline behind, and returns 1 for use as an exit status.
int Fail(const char* format, ...) {
  fprintf(stderr, "%s: ", g_name);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  return 1;
}

bool CheckInputFile(const char* path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // Tested before error, because a missing file may set that as well. An empty path counts as
  // missing.
  if (status.type() == std::filesystem::file_type::not_found || !*path) {
    Fail("%s: no such file", path);
    return false;
  }
  if (error) {
    Fail("%s: %s", path, error.message().c_str());
    return false;
  }
  // status follows symbolic links, so a link to a regular file passes.
  if (status.type() != std::filesystem::file_type::regular) {
    Fail("%s: %s", path, KindName(status.type()));
    return false;
  }
  // Only now is opening safe: a regular file never blocks.
  if (!std::ifstream(path, std::ios::binary)) {
    Fail("%s: cannot be read (permission denied)", path);
    return false;
  }
  return true;
}

bool CheckFolder(const char* path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found || !*path) {
    Fail("%s: no such folder", path);
    return false;
  }
  if (status.type() != std::filesystem::file_type::directory) {
    Fail("%s: is not a folder", path);
    return false;
  }
  return true;
}

bool CheckOutputName(const char* path, const char* suffix) {
  const size_t length = strlen(path), suffixLength = strlen(suffix);
  const char* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  // Something must stand before the suffix: for ".bin", "out/a.bin" passes and "out/.bin" does
  // not. The length test also keeps the pointer arithmetic inside path.
  if (strlen(base) <= suffixLength || strcmp(path + length - suffixLength, suffix) != 0) {
    Fail("%s: the output's name must end in \"%s\" (NAME%s)", path, suffix, suffix);
    return false;
  }
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    Fail("%s: is a folder", path);
    return false;
  }
  return true;
}

bool ReadInputFile(const char* path, std::string* out) {
  if (!CheckInputFile(path)) return false;
  std::ifstream in(path, std::ios::binary);
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    Fail("%s: read error", path);
    return false;
  }
  return true;
}

bool ReplaceFile(const char* path, const void* bytes, size_t size) {
  // One name a process: several build folders may make the same file at once.
  const std::string temporary = std::string(path) + "." + std::to_string(getpid()) + ".tmp";
  FILE* f = fopen(temporary.c_str(), "wb");
  if (!f) return false;
  // Each step runs only if the one before succeeded. fsync puts the bytes on disk before rename
  // gives them the final name.
  const bool written = fwrite(bytes, 1, size, f) == size && fflush(f) == 0 && fsync(fileno(f)) == 0;
  // fclose stands first so that the file is closed even after a failed write; any failure removes
  // the temporary file and leaves path untouched.
  if (fclose(f) != 0 || !written || rename(temporary.c_str(), path) != 0) {
    remove(temporary.c_str());
    return false;
  }
  return true;
}

void LogToStderr() { Log::Get().AddListener(&ToStderr, nullptr); }

int LoggedErrors() { return g_errors.load(); }

bool EnterDataFolder(const char* path) {
  // The folder changes before the roots are set up, and relative paths used afterwards start from
  // it.
  if (chdir(path) != 0) {
    Fail("no folder %s", path);
    return false;
  }
  InitFrameworkRoots();
  const FrameworkRoots& roots = GetFrameworkRoots();
  File::SetReadRoot(roots.read);
  File::SetWriteRoot(roots.write);
  File::SetUserRoot(roots.user);
  return true;
}

}  // namespace tool
