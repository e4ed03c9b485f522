#pragma once
// The file-system service: path roots, path helpers, directory walks and the one
// place files are opened. The path helpers are reentrant; the roots are set at
// start-up before other threads open files. File derives these names, so callers
// write File::Open and File::kRoot_Read.
#include <cstddef>
#include <cstdint>

template <class T>
class Array;
class File;
class String;

class FileSystem {
 public:
  // Open flags; bits outside kOpen_Allowed make Open fail.
  enum OpenFlags : uint32_t {
    kOpen_Always = 0x100,        // create when missing, with its folders
    kOpen_Truncate = 0x200,      // truncate an existing file
    kOpen_CreateAlways = 0x300,  // both: create or truncate
    kOpen_Disposition = 0x300,
    kOpen_Read = 0x400,
    kOpen_ShareRead = 0x800,
    kOpen_Write = 0x1000,
    kOpen_Async = 0x2000,               // transfers complete later: WaitForRead
    kOpen_UnalignedAsyncRead = 0x4000,  // asynchronous reader at any offset; no writing
    kOpen_SequentialWrite = 0x8000,     // append-only writer, see SequentialWriteFile
    kOpen_Scheduled = 0x10000,          // reads through the IO scheduler
    kOpen_HdInstall = 0x20000,          // prefer the hard-disk installed copy
    // With kOpen_SequentialWrite: written beside the file and put in its place only
    // once complete and flushed (saves, configuration, caches); see SequentialWriteFile.
    kOpen_Replace = 0x40000,
    kOpen_Allowed = 0x7FF00,
  };

  enum RootKind : int32_t {
    kRoot_Default = 0,  // Open: chosen from the flags; ResolvePath: write root
    kRoot_Read = 1,     // the data folder
    kRoot_Write = 2,
    kRoot_Device = 3,  // a console drive: the data folder here
    kRoot_User = 4,
    kRoot_Absolute = 5,
  };

  // Longest normalised path, terminator included.
  static constexpr size_t kMaxPath = 260;

  // Resolves `path` under `root` and opens it; null on any failure.
  static File* Open(const char* path, int32_t root, uint32_t flags);
  // Absolute form of `path` under `root` into `buffer`; null when it does not fit or
  // (for the read root) the file does not exist.
  static char* ResolvePath(const char* path, char* buffer, size_t bufferSize, int32_t root);
  // Copies `path` with every run of "/" and "\" made one "/" and trailing ones dropped;
  // null when the result does not fit in kMaxPath bytes.
  static char* NormalizePath(const char* path, char (&out)[kMaxPath]);
  // The part of an absolute path after the read, write or user root; else the path.
  static const char* StripRoot(const char* path);
  // The last "." of the file name, or null.
  static const char* FindExtension(const char* path);
  // The part after the last separator.
  static const char* FileName(const char* path);
  // Equal over `length` characters, ASCII case and slash kind ignored; a length of
  // 0x7FFFFFFF compares whole strings.
  static bool PathPrefixEquals(const char* a, const char* b, int32_t length);
  // Case- and slash-blind 32-bit hash (h = h * 31 + c over signed characters).
  static uint32_t PathHash(const char* path);

  // ResolvePath under the read root into a String; empty when it does not resolve.
  static void ResolveToString(const String& path, String* out);
  // Appends the names in `folder` matching `pattern` (null: all) in byte order;
  // hidden entries never, folders only with `withFolders`. False when unreadable.
  static bool ListDirectory(const char* pattern, Array<String>* names, const char* folder,
                            bool withFolders);
  // ListDirectory of `path` under `root`; an absolute path, or any path while the
  // read root is empty, is used as given.
  static bool ListDirectoryUnderRoot(const char* path, int32_t root, Array<String>* names,
                                     const char* pattern, bool withFolders);
  // Removes every file and folder below `path` (not `path` itself, nor hidden
  // entries); false when anything could not be removed, but the walk goes on.
  static bool DeleteTree(const char* path);
  // Creates every missing folder of an absolute path up to its last separator.
  static bool CreateDirectories(const char* path);
  // Last-write time (Windows file time) of `path` under `root`; false when not found.
  static bool GetTimestamp(const char* path, int64_t* time, int32_t root);

  // Roots (copied); empty until set.
  static void SetReadRoot(const char* root);
  static void SetWriteRoot(const char* root);
  static void SetUserRoot(const char* root);
  static const char* ReadRoot();
  static const char* WriteRoot();
  static const char* UserRoot();

 protected:
  FileSystem() = default;
};

// Sets the default write and user roots and learns the sector size. Called once at start-up.
void InitPlatformFileSystem();
