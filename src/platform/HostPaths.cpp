#include "platform/HostPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace phost {

bool CurrentDirectory(char* out, size_t size) { return size && getcwd(out, size) != nullptr; }

bool ExecutablePath(char* out, size_t size) {
  if (size == 0) return false;
  const ssize_t n = readlink("/proc/self/exe", out, size);
  if (n <= 0 || size_t(n) >= size) return false;
  out[n] = '\0';
  return true;
}

const char* Environment(const char* name) { return getenv(name); }

bool IsFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int64_t FileSize(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return int64_t(st.st_size);
}

bool ReadFileBytes(const char* path, void* buffer, size_t size) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  const size_t got = size ? fread(buffer, 1, size, f) : 0;
  fclose(f);
  return got == size;
}

}  // namespace phost
