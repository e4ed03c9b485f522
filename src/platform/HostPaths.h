#pragma once
// Where the process runs: working directory, executable and environment.
// Thread-safe, except that the environment must not change while it is read.
#include <cstddef>

namespace platform::host {

// The working directory; false when it does not fit in `size` bytes.
bool CurrentDirectory(char* out, size_t size);
// The running executable's full path; false when unknown or too long.
bool ExecutablePath(char* out, size_t size);
// An environment variable's value, or null when it is not set.
const char* Environment(const char* name);

}  // namespace platform::host
