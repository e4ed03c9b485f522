/*
 * Asks the C library and /proc about the running process, filling buffers the caller owns.
 */
#include "platform/HostPaths.h"

#include <unistd.h>

#include <cstdlib>

namespace platform::host {

bool CurrentDirectory(char* out, size_t size) { return size && getcwd(out, size) != nullptr; }

bool ExecutablePath(char* out, size_t size) {
  if (size == 0) return false;
  const ssize_t n = readlink("/proc/self/exe", out, size);
  // readlink cuts silently and adds no terminator, so n == size counts as too long.
  if (n <= 0 || size_t(n) >= size) return false;
  out[n] = '\0';
  return true;
}

const char* Environment(const char* name) { return getenv(name); }

}  // namespace platform::host
