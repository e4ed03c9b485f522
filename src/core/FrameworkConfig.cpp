/*
 * Locates a small text configuration, reads two folder settings from it and turns them into the
 * process-wide file roots. Control runs one way: the search yields a path, the reader fills a
 * config with file, folder and values, and the resolver joins those values to the folder. Each
 * stage leaves usable output when it fails, so start-up continues with the configuration's own
 * folder as the root. The resolved roots sit in one unguarded global, which must be set before
 * other threads read it. Paths live in fixed 260-byte buffers, and one that does not fit is
 * refused, not cut short.
 */
#include "core/FrameworkConfig.h"

#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "core/LooseFile.h"
#include "platform/File.h"
#include "platform/HostPaths.h"

namespace {

// An array, not a pointer, so that sizeof gives 9: the eight letters and the terminator that
// SearchUpward copies along with them.
constexpr const char kFileName[] = "KQCONFIG";
constexpr const char kReadKey[] = "read_path_pc";
constexpr const char kWriteKey[] = "write_path_pc";
// A configuration is a few lines; anything this big is not one.
constexpr size_t kMaxFileSize = 64 * 1024;

// Written by InitFrameworkRoots alone. While it is still empty, ResolveUnderReadRoot takes paths
// as given.
FrameworkRoots g_roots;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Works on a view, so the text needs no terminator: ReadConfigValue passes a slice from the middle
// of a line. 259 characters fit, 260 give false and an empty `out`.
bool CopyPath(FrameworkPath& out, std::string_view text) {
  if (text.size() >= kFrameworkPathMax) {
    out[0] = '\0';
    return false;
  }
  memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

// Joins with snprintf; false (out empty) when the result would be cut.
bool JoinPath(FrameworkPath& out, const char* a, const char* b) {
  // snprintf returns the length it wanted to write, so 260 or more means the text was cut. An
  // empty `b` leaves a trailing '/', which makes SearchUpward probe inside folder `a` itself
  // first.
  const int n = snprintf(out, kFrameworkPathMax, "%s%c%s", a, '/', b);
  if (n < 0 || size_t(n) >= kFrameworkPathMax) {
    out[0] = '\0';
    return false;
  }
  return true;
}

// A backslash counts only when the path holds no '/' at all, so in "a/b\c" the separator found is
// the one after "a".
const char* LastSeparator(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash : strrchr(path, '\\');
}

// Climbs from `candidate`'s last separator toward the root, looking for the file.
bool SearchUpward(const char* candidate, FrameworkPath& out) {
  FrameworkPath path;
  if (!CopyPath(path, candidate)) return false;
  // Each pass probes beside the last separator, then cuts the path there. "/a/b/" tries
  // "/a/b/KQCONFIG", "/a/KQCONFIG" and "/KQCONFIG", then ends when no separator is left.
  for (;;) {
    char* sep = const_cast<char*>(LastSeparator(path));
    if (!sep) return false;
    const size_t prefix = size_t(sep - path) + 1;
    // A probe that would not fit is skipped without ending the climb, because the parent folders
    // give shorter ones.
    if (prefix + sizeof kFileName <= kFrameworkPathMax) {
      FrameworkPath probe;
      memcpy(probe, path, prefix);
      memcpy(probe + prefix, kFileName, sizeof kFileName);
      FrameworkPath resolved;
      if (NormalizeFrameworkPath(resolved, probe) && platform::file::Exists(resolved) &&
          !platform::file::IsDirectory(resolved)) {
        // The existence test used the normalised spelling, but the caller gets the probe as built;
        // ReadFrameworkConfigFile normalises it again before opening.
        memcpy(out, probe, sizeof probe);
        return true;
      }
    }
    *sep = '\0';
  }
}

// Points at the separator before "Common", so its distance from the start is the length of the
// parent folder. The match is case-sensitive and needs the same separator on both sides.
const char* FindCommonFolder(const char* path) {
  const char* p = strstr(path, "\\Common\\");
  return p ? p : strstr(path, "/Common/");
}

}  // namespace

bool FindFrameworkConfig(const FrameworkSearch& search, FrameworkPath& out) {
  // Room for the working directory, the executable and one shared-tree entry. `count` moves only
  // when a slot was filled, so a path that is too long leaves its slot to the next candidate.
  FrameworkPath candidates[3];
  int count = 0;
  if (search.workingDirectory) {
    if (JoinPath(candidates[count], search.workingDirectory, "")) ++count;
    else
      LOG_WARN(kLogCh_Rsrc, "working directory too long to search for %s: %s", kFileName,
               search.workingDirectory);
  }
  if (search.executablePath) {
    if (CopyPath(candidates[count], search.executablePath)) ++count;
    // Executables kept in a shared tools tree look in the engine's own tree.
    if (const char* common = FindCommonFolder(search.executablePath)) {
      if (search.project) {
        if (JoinPath(candidates[count], search.project, "")) ++count;
        else
          LOG_ERROR(kLogCh_Rsrc, "KQP_PROJECT is longer than %zu characters; not searched",
                    kFrameworkPathMax - 2);
      } else {
        // "C:/x/Common/bin/t.exe" has a head of 4 and becomes "C:/x/Caldra/". The 8 added
        // characters need a ninth byte for the terminator, hence the strict comparison and the
        // copy of 9.
        const size_t head = size_t(common - search.executablePath);
        if (head + 8 < kFrameworkPathMax) {
          memcpy(candidates[count], search.executablePath, head);
          memcpy(candidates[count] + head, "/Caldra/", 9);
          ++count;
        }
      }
    }
  }
  // Array order is priority: one candidate is climbed right to its top before the next is tried.
  for (int i = 0; i < count; ++i)
    if (SearchUpward(candidates[i], out)) return true;
  // `out` gets a name even when nothing was found, since the reader derives the fallback folder
  // and its messages from it.
  if (!search.workingDirectory || !JoinPath(out, search.workingDirectory, kFileName))
    CopyPath(out, kFileName);
  return false;
}

bool FindFrameworkConfig(FrameworkPath& out) {
  FrameworkPath cwd;
  // Larger than a FrameworkPath on purpose of use: a path too long to climb can still be scanned
  // for its "Common" folder.
  char exe[4096];
  const bool haveCwd = platform::host::CurrentDirectory(cwd, sizeof cwd);
  if (!haveCwd) LOG_WARN(kLogCh_Rsrc, "working directory unknown or too long to search");
  const bool haveExe = platform::host::ExecutablePath(exe, sizeof exe);
  return FindFrameworkConfig(FrameworkSearch{haveCwd ? cwd : nullptr, haveExe ? exe : nullptr,
                                             platform::host::Environment("KQP_PROJECT")},
                             out);
}

// The key must open the line, and the value ends at its first blank: "read_path_pc  data/x y"
// gives "data/x". A line holding just the key gives Empty.
ConfigValue ReadConfigValue(const char* key, std::string_view line, FrameworkPath& value) {
  value[0] = '\0';
  const size_t keyLength = strlen(key);
  if (line.size() < keyLength || memcmp(line.data(), key, keyLength) != 0)
    return ConfigValue::NoMatch;
  size_t at = keyLength;
  // A whole word only: "read_path_pc_old" is another key.
  if (at < line.size() && !IsBlank(line[at])) return ConfigValue::NoMatch;
  while (at < line.size() && IsBlank(line[at])) ++at;
  size_t end = at;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  if (end == at) return ConfigValue::Empty;
  return CopyPath(value, line.substr(at, end - at)) ? ConfigValue::Value : ConfigValue::TooLong;
}

void PathDirectory(FrameworkPath& folder, const char* path) {
  const char* sep = LastSeparator(path);
  if (!sep || !CopyPath(folder, std::string_view(path, size_t(sep - path)))) folder[0] = '\0';
}

bool IsAbsoluteConfigPath(const char* path) {
  if (path[0] == '/') return true;
  if (path[0] && path[1] == ':') return true;
  // The second character is tested before the third is read, so a lone quote is not read past its
  // terminator.
  return path[0] == '"' && path[1] && path[2] == ':';
}

// "C:\data//x/" becomes "C:/data/x". "." and ".." parts stay as they are.
bool NormalizeFrameworkPath(FrameworkPath& out, const char* path) {
  size_t n = 0;
  for (const char* p = path; *p; ++p) {
    const char c = *p == '\\' ? '/' : *p;
    if (c == '/' && n > 0 && out[n - 1] == '/') continue;
    if (n + 1 >= kFrameworkPathMax) {
      out[0] = '\0';
      return false;
    }
    out[n++] = c;
  }
  // The length test keeps a lone "/" from becoming an empty path.
  if (n > 1 && out[n - 1] == '/') --n;
  out[n] = '\0';
  return true;
}

// `out.file` and `out.folder` must be filled beforehand, as the messages print them. When a key
// repeats, the last line wins: a later empty one clears the value, while one that is too long
// leaves the earlier value standing.
bool ParseFrameworkConfig(std::string_view all, FrameworkConfig& out) {
  out.readValue[0] = '\0';
  out.writeValue[0] = '\0';
  FAIL_IF_V(memchr(all.data(), 0, all.size()), false, kLogCh_Rsrc,
            "%s: not a text file (it holds zero bytes); using %s for data", out.file, out.folder);
  struct Key {
    const char* name;
    char* value;
  } keys[] = {{kReadKey, out.readValue}, {kWriteKey, out.writeValue}};
  int lineNumber = 0;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = all.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    bool matched = false;
    for (Key& key : keys) {
      // A local buffer, because ReadConfigValue empties its output first and would otherwise wipe
      // a value from an earlier line.
      FrameworkPath value;
      const ConfigValue result = ReadConfigValue(key.name, line, value);
      if (result == ConfigValue::NoMatch) continue;
      matched = true;
      switch (result) {
        case ConfigValue::Value:
          if (strcmp(value, "=") == 0)
            LOG_WARN(kLogCh_Rsrc,
                     "%s:%d: \"%s\" takes its folder after blanks, without '='; "
                     "the value is \"=\"",
                     out.file, lineNumber, key.name);
          memcpy(key.value, value, kFrameworkPathMax);
          break;
        case ConfigValue::Empty:
          LOG_WARN(kLogCh_Rsrc, "%s:%d: \"%s\" has no value; using the configuration folder",
                   out.file, lineNumber, key.name);
          key.value[0] = '\0';
          break;
        case ConfigValue::TooLong:
          LOG_ERROR(kLogCh_Rsrc, "%s:%d: the \"%s\" value is longer than %zu characters; ignored",
                    out.file, lineNumber, key.name, kFrameworkPathMax - 1);
          break;
        case ConfigValue::NoMatch:
          break;
      }
    }
    if (!matched) {
      // Blank lines pass silently. The '\r' of a CRLF ending counts as a blank too.
      size_t i = 0;
      while (i < line.size() && IsBlank(line[i])) ++i;
      if (i < line.size())
        LOG_WARN(kLogCh_Rsrc, "%s:%d: line not understood, ignored: %.*s", out.file, lineNumber,
                 int(line.size() > 60 ? 60 : line.size()), line.data());
    }
  }
  out.found = true;
  return true;
}

bool ReadFrameworkConfigFile(const char* file, FrameworkConfig& out) {
  // `file` must not point into `out`, which is cleared before the name is read.
  out = FrameworkConfig{};
  CopyPath(out.file, file);
  // Set before reading, so that a missing or unreadable file still leaves ResolveFrameworkRoots a
  // folder to fall back on.
  PathDirectory(out.folder, file);
  FrameworkPath resolved;
  LooseFileBytes bytes;
  const LooseFileBytes::Result result = NormalizeFrameworkPath(resolved, file)
                                            ? bytes.Read(resolved, kMaxFileSize, kMem_RsrcPaths)
                                            : LooseFileBytes::kMissing;
  switch (result) {
    case LooseFileBytes::kOk:
      break;
    case LooseFileBytes::kMissing:
      LOG_WARN(kLogCh_Rsrc, "no framework configuration %s: data is read from and written to %s",
               file, out.folder);
      return false;
    case LooseFileBytes::kTooBig:
      LOG_ERROR(kLogCh_Rsrc, "%s: too big for a framework configuration; using %s for data", file,
                out.folder);
      return false;
    case LooseFileBytes::kReadFailed:
      LOG_ERROR(kLogCh_Rsrc, "%s: cannot be read; using %s for data", file, out.folder);
      return false;
  }
  return ParseFrameworkConfig(std::string_view(bytes.Data(), bytes.Size()), out);
}

bool ReadFrameworkConfig(FrameworkConfig& out) {
  FrameworkPath file;
  // The result can be ignored: when the search fails, `file` holds the fallback name, and reading
  // it reports the missing file.
  FindFrameworkConfig(file);
  return ReadFrameworkConfigFile(file, out);
}

void ResolveFrameworkRoots(const FrameworkConfig& config, FrameworkRoots& out) {
  auto resolve = [&config](FrameworkPath& root, const char* value, const char* key) {
    const char* chosen = value[0] ? value : config.folder;
    FrameworkPath joined;
    // With folder "/work", the value "data" gives "/work/data", "/d" stays "/d" and an empty value
    // gives "/work". If value and folder are both empty the root stays empty, where joining would
    // produce "/".
    bool ok = IsAbsoluteConfigPath(chosen) || !chosen[0] ? CopyPath(joined, chosen)
                                                         : JoinPath(joined, config.folder, chosen);
    ok = ok && NormalizeFrameworkPath(root, joined);
    if (!ok) {
      LOG_ERROR(kLogCh_Rsrc, "%s: the \"%s\" root is longer than %zu characters; using %s",
                config.file, key, kFrameworkPathMax - 1, config.folder);
      NormalizeFrameworkPath(root, config.folder);
    }
  };
  resolve(out.read, config.readValue, kReadKey);
  resolve(out.write, config.writeValue, kWriteKey);
  memcpy(out.user, out.write, sizeof out.user);
}

void InitFrameworkRoots() {
  FrameworkConfig config;
  // A false answer needs no branch here, as the config then holds empty values and its folder,
  // which resolve to valid defaults.
  ReadFrameworkConfig(config);
  ResolveFrameworkRoots(config, g_roots);
  LOG_INFO(kLogCh_Rsrc, "file roots: read %s, write %s, user %s", g_roots.read, g_roots.write,
           g_roots.user);
}

bool ResolveUnderReadRoot(FrameworkPath& out, const char* path) {
  const char* root = g_roots.read;
  FrameworkPath joined;
  const bool ok = IsAbsoluteConfigPath(path) || !root[0] ? CopyPath(joined, path)
                                                         : JoinPath(joined, root, path);
  // A failed join skips the normalising step, so on false `out` may not have been written at all.
  FAIL_IF_V(!ok || !NormalizeFrameworkPath(out, joined), false, kLogCh_Rsrc,
            "path longer than %zu characters under %s: %s", kFrameworkPathMax - 1, root, path);
  return true;
}

// A part must be exactly two dots: "a/../b" and "a\.." climb, "a..b" and "..." do not. Null counts
// as an empty name.
bool NameClimbs(const char* name) {
  for (const char* part = name ? name : ""; *part;) {
    const size_t length = strcspn(part, "/\\");
    if (length == 2 && part[0] == '.' && part[1] == '.') return true;
    part += length;
    if (*part) ++part;
  }
  return false;
}

bool IsNameUnderRoot(const char* name) {
  if (!name || name[0] == '/' || name[0] == '\\') return false;
  // Setting bit 0x20 folds ASCII capitals onto small letters, so "C:" and "c:" are both refused.
  if (((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':') return false;
  return !NameClimbs(name);
}

const FrameworkRoots& GetFrameworkRoots() { return g_roots; }
