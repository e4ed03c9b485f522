#pragma once
// Where the process runs and small whole-file reads for start-up, before the
// file layer is up. Thread-safe, except that the environment must not change
// while it is read.
#include <cstddef>
#include <cstdint>

namespace phost {

// The working directory; false when it does not fit in `size` bytes.
bool CurrentDirectory(char* out, size_t size);
// The running executable's full path; false when unknown or too long.
bool ExecutablePath(char* out, size_t size);
// An environment variable's value, or null when it is not set.
const char* Environment(const char* name);
// Whether `path` names an existing regular file.
bool IsFile(const char* path);
// Byte size of a readable regular file, or -1.
int64_t FileSize(const char* path);
// Reads exactly `size` bytes from the start of the file; false on any shortfall.
bool ReadFileBytes(const char* path, void* buffer, size_t size);

}  // namespace phost
