#pragma once
// What every command-line tool shares at its edges: the usage text (on standard
// output for --help, exit 0; on standard error for bad usage, exit 2), one-line
// failures (exit 1), paths checked by their kind before anything opens them, and
// the engine's warnings and errors on standard error.
#include <cstddef>
#include <string>

namespace tool {

// Names the tool and its usage text ("Usage: NAME ...", verbs, options and one
// example) for the functions below. Both strings must outlive the program.
void SetUsage(const char* name, const char* usage);

// True when an argument is "--help" or "-h".
bool AsksForHelp(int argc, char** argv);
// Usage on standard output; returns 0.
int Help();
// Optional "NAME: why" line, then the usage, on standard error; returns 2.
int BadUsage(const char* why = nullptr);
// "NAME: <text>" on standard error; returns 1.
int Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Each check prints one line naming the path and the reason when it fails.
// A regular file this process can open for reading; never opens a FIFO or a device.
bool CheckInputFile(const char* path);
// An existing folder.
bool CheckFolder(const char* path);
// Makes the data folder the working one and points the read, write and user roots
// into it, as the program does at start-up; false, with a line, when it is no folder.
bool EnterDataFolder(const char* path);
// An output name ends in `suffix` and does not name a folder.
bool CheckOutputName(const char* path, const char* suffix);
// CheckInputFile, then the whole file into `out`.
bool ReadInputFile(const char* path, std::string* out);

// Writes beside the target and renames it into place once flushed, so a reader
// sees the old file or the whole new one. False, with no temporary left, on failure.
bool ReplaceFile(const char* path, const void* bytes, size_t size);

// Adds a log listener writing the engine's warnings and errors to standard error.
void LogToStderr();
// Errors logged since LogToStderr() (any channel).
int LoggedErrors();

}  // namespace tool
