#pragma once
// The framework configuration file "KQCONFIG": found by climbing from the working
// directory or the executable's folder, it names the folder data is read from
// ("read_path_pc") and the folder files are written into ("write_path_pc").
// InitFrameworkRoots turns it into the three file roots at start-up (main
// thread, before the resource system); the roots are read-only after that.
#include <cstddef>
#include <string_view>

// 259 characters and the terminator.
constexpr size_t kFrameworkPathMax = 260;
using FrameworkPath = char[kFrameworkPathMax];

// Where a search starts. Null members are skipped.
struct FrameworkSearch {
  const char* workingDirectory;
  const char* executablePath;
  const char* project;  // KQP_PROJECT, for executables inside a shared "Common" tree
};

// True with the path of the first KQCONFIG found, as built from the search's
// own text. False, with "<working directory>/KQCONFIG", when there is none.
bool FindFrameworkConfig(const FrameworkSearch& search, FrameworkPath& out);
// The same from this process's working directory, executable and environment.
bool FindFrameworkConfig(FrameworkPath& out);

enum class ConfigValue {
  NoMatch,  // the line does not start with the key as a whole word
  Value,    // value set
  Empty,    // the key is followed by blanks only
  TooLong,  // the value is longer than 259 characters; value left empty
};
// Reads "key value" from one line: the value is the first run of non-blanks
// after the key and its blanks. Case-sensitive.
ConfigValue ReadConfigValue(const char* key, std::string_view line, FrameworkPath& value);

// The part of `path` before its last '/', or, without one, before its last '\'.
// Empty when there is neither.
void PathDirectory(FrameworkPath& folder, const char* path);

// A path starting with '/', a drive ("C:"), or a quoted drive ("\"C:").
bool IsAbsoluteConfigPath(const char* path);

// Separators become single '/' and a trailing one goes. False, with `out` empty,
// when the result is longer than 259 characters.
bool NormalizeFrameworkPath(FrameworkPath& out, const char* path);

struct FrameworkConfig {
  FrameworkPath file = {};
  FrameworkPath folder = {};
  FrameworkPath readValue = {};  // empty when absent
  FrameworkPath writeValue = {};
  bool found = false;
};
// Reads the lines of a configuration into `out`'s values (`out.file` names it in
// messages). False, values empty, when the text is not text.
bool ParseFrameworkConfig(std::string_view text, FrameworkConfig& out);
// Reads one configuration file. Problems are logged with the file and line; a
// missing or unreadable file leaves both values empty and answers false.
bool ReadFrameworkConfigFile(const char* file, FrameworkConfig& out);
// Finds the file as FindFrameworkConfig does, then reads it.
bool ReadFrameworkConfig(FrameworkConfig& out);

struct FrameworkRoots {
  FrameworkPath read = {};
  FrameworkPath write = {};
  FrameworkPath user = {};  // receives the write root
};
// Empty values mean the configuration folder; relative ones are taken from it.
// A root that would be too long is logged and falls back to the folder.
void ResolveFrameworkRoots(const FrameworkConfig& config, FrameworkRoots& out);

// A path as the default root sees it: relative paths are taken from the read
// root (or as given before the roots are set), then normalised. False (logged)
// when too long.
bool ResolveUnderReadRoot(FrameworkPath& out, const char* path);

// True for a name with a ".." part: joined to a root, it may leave it.
bool NameClimbs(const char* name);
// True for a name that stays under whatever root it is joined to: relative (no
// leading separator, no drive) and without ".." parts. Names from data, scripts
// and command lines must be such names.
bool IsNameUnderRoot(const char* name);

// Reads the configuration and sets the roots. Main thread, once, at start-up.
void InitFrameworkRoots();
// The roots InitFrameworkRoots set (empty before).
const FrameworkRoots& GetFrameworkRoots();
