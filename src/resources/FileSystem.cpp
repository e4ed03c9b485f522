/*
 * Maps the paths callers use to real ones under a read, write or user root, and opens, compares,
 * lists and deletes files by them. ResolvePath is the centre: it normalizes the path, picks the
 * root and joins the two. Open builds on it, then may swap in or wrap the file for an installed
 * copy and for scheduled reads. The roots are global strings, so they must be set before other
 * threads use paths.
 */
#include "resources/FileSystem.h"

#include <cstdio>
#include <cstring>

#include "core/Array.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/String.h"
#include "platform/File.h"
#include "resources/File.h"
#include "resources/FileInternal.h"
#include "resources/PosixFile.h"
#include "resources/Rs_HdInstall.h"
#include "resources/ScheduledFile.h"

namespace {

// Set at start-up, read-only afterwards.
char* g_readRoot = nullptr;
char* g_writeRoot = nullptr;
char* g_userRoot = nullptr;

// The old text is freed, so a pointer obtained earlier from ReadRoot, WriteRoot or UserRoot is
// dead after the matching setter runs. Null is stored as an empty string.
void SetRoot(char*& slot, const char* text) {
  MemoryManager::Instance().Free(slot);
  slot = StrDup(text ? text : "", kMem_RsrcPaths);
}

const char* RootText(const char* root) { return root ? root : ""; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Folds ASCII letters and the slash kind only; other bytes compare exactly.
char FoldPathChar(char c) {
  if (c >= 'A' && c <= 'Z') return char(c - 'A' + 'a');
  return c == '\\' ? '/' : c;
}

// Length of `root` when `path` starts with it (case and slash kind ignored), else 0.
size_t RootPrefix(const char* path, const char* root) {
  const size_t n = strlen(root);
  // An empty root must match nothing, as it would otherwise be a prefix of every path.
  if (n == 0 || !File::PathPrefixEquals(path, root, int32_t(n)) || strlen(path) < n) return 0;
  return n;
}

}  // namespace

void InitPlatformFileSystem() {
  // Roots that were set before this call are kept.
  if (!g_writeRoot) File::SetWriteRoot("360fs/write");
  if (!g_userRoot) File::SetUserRoot(".");
  platform::file::SectorSize();
}

void FileSystem::SetReadRoot(const char* root) { SetRoot(g_readRoot, root); }
void FileSystem::SetWriteRoot(const char* root) { SetRoot(g_writeRoot, root); }
void FileSystem::SetUserRoot(const char* root) { SetRoot(g_userRoot, root); }
const char* FileSystem::ReadRoot() { return RootText(g_readRoot); }
const char* FileSystem::WriteRoot() { return RootText(g_writeRoot); }
const char* FileSystem::UserRoot() { return RootText(g_userRoot); }

// Runs of separators become one '/' and trailing ones go: "a//b\c/" gives "a/b/c". A path of
// separators alone gives "/", because n is still 0 there. Null is returned for a null path and for
// one that does not fit with its terminator.
char* FileSystem::NormalizePath(const char* path, char (&out)[kMaxPath]) {
  if (!path) return nullptr;
  size_t n = 0;
  for (const char* p = path; *p; ++p) {
    if (IsSeparator(*p)) {
      while (IsSeparator(p[1])) ++p;
      if (p[1] == 0 && n > 0) break;  // trailing separators are dropped
    }
    if (n + 1 >= kMaxPath) return nullptr;
    out[n++] = IsSeparator(*p) ? '/' : *p;
  }
  out[n] = 0;
  return out;
}

char* FileSystem::ResolvePath(const char* path, char* buffer, size_t bufferSize, int32_t root) {
  char normal[kMaxPath];
  if (!path || !buffer || bufferSize == 0) return nullptr;
  if (!NormalizePath(path, normal)) {
    LOG_ERROR(kLogCh_Rsrc, "Path too long: %.64s...", path);
    return nullptr;
  }
  // Here the default means the write root; Open makes its own choice before it calls.
  if (root == kRoot_Default) root = kRoot_Write;
  // A leading "/" is absolute here; so are "//" or "\\", and Windows drive paths.
  const bool absolute = path[0] == '/' || (IsSeparator(path[0]) && IsSeparator(path[1])) ||
                        (normal[0] && normal[1] == ':') ||
                        (normal[0] == '"' && normal[1] && normal[2] == ':');
  // An absolute path overrides the root asked for. It also skips the existence test at the end,
  // since root is then no longer kRoot_Read.
  if (absolute) root = kRoot_Absolute;

  const char* rootText;
  switch (root) {
    case kRoot_Read:
    case kRoot_Device:
      rootText = ReadRoot();
      break;
    case kRoot_Write:
      rootText = WriteRoot();
      break;
    case kRoot_User:
      rootText = UserRoot();
      break;
    case kRoot_Absolute:
      rootText = "";
      break;
    default:
      return nullptr;
  }
  // An empty root leaves the path relative to the working folder rather than
  // turning it into one under the file-system root.
  const bool join = normal[0] && root != kRoot_Absolute && rootText[0];
  const int n = snprintf(buffer, bufferSize, join ? "%s/%s" : "%s%s", rootText, normal);
  // snprintf returns the length it wanted to write, so n equal to bufferSize already means the
  // text was cut.
  if (n < 0 || size_t(n) >= bufferSize) {
    LOG_ERROR(kLogCh_Rsrc, "Resolved path too long: %.64s...", path);
    buffer[0] = 0;
    return nullptr;
  }
  // Only the read root demands that the path exists; the other roots must also resolve names about
  // to be created.
  if (root == kRoot_Read && !platform::file::Exists(buffer)) return nullptr;
  return buffer;
}

File* FileSystem::Open(const char* path, int32_t root, uint32_t flags) {
  // Any flag outside kOpen_Allowed refuses the open.
  if (!path || (flags & ~uint32_t(kOpen_Allowed))) return nullptr;
  if ((flags & kOpen_ShareRead) && !(flags & (kOpen_Read | kOpen_Write))) flags |= kOpen_Read;
  if (root == kRoot_Default) {
    // With no read root set, the path is used as given, even for writing. Otherwise write and
    // disposition flags choose the write root, and plain reads the read root.
    if (ReadRoot()[0] == 0) root = kRoot_Absolute;
    else if (flags & (kOpen_Write | kOpen_Disposition)) root = kRoot_Write;
    else root = kRoot_Read;
  }
  char resolved[4096];
  if (!ResolvePath(path, resolved, sizeof resolved, root)) return nullptr;
  // These two flags are handled below and are not passed on to the file itself.
  const uint32_t plainFlags = flags & ~uint32_t(kOpen_HdInstall | kOpen_Scheduled);
  // The file at the resolved path is opened first in every case, so if that fails the open fails,
  // whatever the install holds.
  File* file = PosixOpenFile(resolved, plainFlags);
  if (!file) return nullptr;
  if (flags & kOpen_HdInstall) {
    if (Rs_HdInstall* install = Rs_HdInstall::Get()) {
      String copy(kMem_RsrcPaths);
      const int32_t answer = install->Redirect(resolved, &copy);
      if (answer == Rs_HdInstall::kNotFinished) {
        // Decided on the first read after the install's answer is in.
        file = new (kMem_File) HdInstalledFile(file, install, plainFlags);
      } else if (answer == Rs_HdInstall::kInstalled) {
        // The first file is deleted only once the installed copy is open; if the copy cannot be
        // opened, the first one stays in use.
        if (File* installed = PosixOpenFile(copy.CStr(), plainFlags)) {
          delete file;
          file = installed;
        }
      }
    }
  }
  if (!(flags & kOpen_Scheduled)) return file;
  // Wrapping comes last so that it covers whichever file was chosen above.
  return new (kMem_File)
      ScheduledFile(file, (flags & (kOpen_Async | kOpen_UnalignedAsyncRead)) != 0);
}

// Returns a pointer into `path`, not a copy, so it lives as long as `path` does. With read root
// "data", "Data\a.txt" gives "a.txt"; a path under none of the roots comes back whole.
const char* FileSystem::StripRoot(const char* path) {
  if (!path) return path;
  const char* roots[] = {ReadRoot(), WriteRoot(), UserRoot()};
  for (const char* root : roots) {
    if (size_t n = RootPrefix(path, root)) {
      const char* rest = path + n;
      if (IsSeparator(*rest)) ++rest;
      return rest;
    }
  }
  return path;
}

// The result starts at the last dot of the final component: "x.tar.gz" gives ".gz", and "a.b/c"
// gives null because a separator forgets earlier dots.
const char* FileSystem::FindExtension(const char* path) {
  const char* dot = nullptr;
  for (const char* p = path; *p; ++p) {
    if (*p == '.') dot = p;
    else if (IsSeparator(*p)) dot = nullptr;
  }
  return dot;
}

// A path that ends in a separator has an empty name.
const char* FileSystem::FileName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (IsSeparator(*p)) name = p + 1;
  return name;
}

// Both strings ending together before `length` counts as equal: "ab" matches "ab" for length 5,
// but not "abc".
bool FileSystem::PathPrefixEquals(const char* a, const char* b, int32_t length) {
  if (a == b) return true;
  for (int32_t i = 0; i < length; ++i) {
    if (a[i] == 0 || b[i] == 0) return a[i] == b[i];
    if (FoldPathChar(a[i]) != FoldPathChar(b[i])) return false;
  }
  return true;
}

// Folding gives paths that PathPrefixEquals treats as equal the same hash: "A\b" and "a/b" agree.
// Bytes from 0x80 up are sign-extended explicitly (0xE9 adds -23), so the value does not depend on
// whether char is signed.
uint32_t FileSystem::PathHash(const char* path) {
  uint32_t h = 0;
  for (const char* p = path; *p; ++p) h = h * 31u + uint32_t(int32_t(int8_t(FoldPathChar(*p))));
  return h;
}

// When the path is too long or the file does not exist, `out` is freed instead of keeping its old
// text.
void FileSystem::ResolveToString(const String& path, String* out) {
  char resolved[4096];
  if (ResolvePath(path.CStr(), resolved, sizeof resolved, kRoot_Read)) out->Assign(resolved);
  else out->Free();
}

bool FileSystem::ListDirectory(const char* pattern, Array<String>* names, const char* folder,
                               bool withFolders) {
  // The callback gets `names` through the user pointer and adds to it, so entries already in the
  // array stay.
  return platform::file::ListDirectory(
      folder, pattern, withFolders,
      [](void* user, const char* name, bool) {
        static_cast<Array<String>*>(user)->Add(String(name));
      },
      names);
}

bool FileSystem::ListDirectoryUnderRoot(const char* path, int32_t root, Array<String>* names,
                                        const char* pattern, bool withFolders) {
  char resolved[4096];
  char normal[kMaxPath];
  const bool absolute = path[0] == '/' || (path[0] && path[1] == ':');
  // In both of these cases `root` is ignored and the path is listed as it stands.
  if (absolute || ReadRoot()[0] == 0) return ListDirectory(pattern, names, path, withFolders);
  if (root == kRoot_Read) {
    // Joined without checking that the folder exists; the listing says so.
    if (!NormalizePath(path, normal)) return false;
    const int n = snprintf(resolved, sizeof resolved, "%s/%s", ReadRoot(), normal);
    if (n < 0 || size_t(n) >= sizeof resolved) return false;
  } else if (!ResolvePath(path, resolved, sizeof resolved, root)) {
    return false;
  }
  return ListDirectory(pattern, names, resolved, withFolders);
}

namespace {

bool JoinPath(const char* folder, const String& name, char (&out)[4096]) {
  const int n = snprintf(out, sizeof out, "%s%c%s", folder, '/', name.CStr());
  return n >= 0 && size_t(n) < sizeof out;
}

}  // namespace

// Deletes the contents but not `path` itself. Files go in a first pass; the second listing
// includes folders, and each is emptied by recursion before it is removed. A failed deletion is
// remembered while the rest goes on, but a folder that cannot be listed ends its own call at once.
bool FileSystem::DeleteTree(const char* path) {
  bool ok = true;
  char full[4096];
  Array<String> names(kMem_RsrcPaths);
  if (!ListDirectory(nullptr, &names, path, false)) return false;
  for (const String& name : names)
    if (!JoinPath(path, name, full) || !platform::file::RemoveFile(full)) ok = false;
  // ListDirectory appends, so without this the second pass would try the deleted files again as
  // folders.
  names.Free();
  // What is left now is folders, and files that would not go.
  if (!ListDirectory(nullptr, &names, path, true)) return false;
  for (const String& name : names) {
    if (!JoinPath(path, name, full)) {
      ok = false;
      continue;
    }
    if (!DeleteTree(full)) ok = false;
    // `full` still names this folder, because the recursive call builds its paths in its own
    // buffer.
    if (!platform::file::RemoveDirectory(full)) ok = false;
  }
  return ok;
}

// Works through the path from the front, so each parent is made before its child: "/a/b/c.txt"
// makes "/a", then "/a/b". The last part counts as a file name unless a separator follows it.
bool CreateFolders(const char* path) {
  if (!path) return false;
  char prefix[4096];
  const size_t length = strlen(path);
  if (length >= sizeof prefix) return false;
  // Starting at 1 skips a leading '/', which would otherwise give an empty prefix.
  for (size_t i = 1; i < length; ++i) {
    if (!IsSeparator(path[i])) continue;
    memcpy(prefix, path, i);
    prefix[i] = 0;
    if (i == 2 && prefix[1] == ':') continue;  // a drive
    if (!platform::file::MakeDirectory(prefix)) return false;
  }
  return true;
}

bool FileSystem::CreateDirectories(const char* path) {
  // Relative paths are refused here, although CreateFolders accepts them.
  if (!path || !(path[0] == '/' || (path[0] && path[1] == ':'))) return false;
  return CreateFolders(path);
}

bool FileSystem::GetTimestamp(const char* path, int64_t* time, int32_t root) {
  char resolved[4096];
  // Under kRoot_Read a missing file already fails here, and `time` is left untouched.
  if (!ResolvePath(path, resolved, sizeof resolved, root)) return false;
  return platform::file::PathModifiedTime(resolved, time);
}
