/*
 * Checks how File cleans up paths, places them under a root folder, and then opens, lists, deletes
 * or times what it finds there. The roots are static state shared by the whole process, so tests
 * that depend on them use a fixture that points them into a temporary folder and empties them
 * afterwards. Helpers that work on the text of a path alone are tested without it. The last test
 * covers reading a whole file into an array.
 */
#include "resources/File.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Array.h"
#include "core/String.h"
#include "resources/MemFile.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// Each test gets its own read and write roots and leaves the defaults behind.
class FilePathTest : public testing::Test {
 protected:
  void SetUp() override {
    m_read = m_dir / "Read";
    m_write = m_dir / "Write";
    std::filesystem::create_directories(m_read);
    std::filesystem::create_directories(m_write);
    File::SetReadRoot(m_read.c_str());
    File::SetWriteRoot(m_write.c_str());
    File::SetUserRoot(m_dir.Path().c_str());
  }
  void TearDown() override {
    File::SetReadRoot("");
    File::SetWriteRoot("");
    File::SetUserRoot("");
  }
  // Turns a null result into "<null>", so that failures fit in the same tables as paths. A smaller
  // size tests the limit of the caller's buffer.
  std::string Resolve(const char* path, int32_t root, size_t size = 4096) {
    std::vector<char> buffer(size);
    const char* r = File::ResolvePath(path, buffer.data(), size, root);
    return r ? std::string(r) : std::string("<null>");
  }

  TempDir m_dir;
  std::string m_read, m_write;
};

TEST(FileNormalizeTest, SeparatorsCollapse) {
  // Backslashes turn into slashes, a run of either kind becomes one slash, and a slash at the end
  // is dropped unless it is the whole path.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a//b\\\\c/", "a/b/c"},
      {"\\/\\x", "/x"},
      {"Data\\Script/\\Main.lua", "Data/Script/Main.lua"},
      {"", ""},
      {"/", "/"},
      {"name", "name"},
  };
  for (const auto& c : cases) {
    char out[File::kMaxPath];
    ASSERT_NE(File::NormalizePath(c.in, out), nullptr) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char out[File::kMaxPath];
  // 259 characters and a terminator are the most that fit. One more gives null instead of a
  // shortened path.
  EXPECT_NE(File::NormalizePath(std::string(259, 'a').c_str(), out), nullptr);
  EXPECT_EQ(File::NormalizePath(std::string(260, 'a').c_str(), out), nullptr);
  std::string trailing(259, 'a');
  trailing.append("////");  // appended, not concatenated: GCC 12 misreads the temporary's bounds
  // The limit applies to the result: 263 characters go in, but the trailing slashes are dropped
  // and 259 remain.
  EXPECT_NE(File::NormalizePath(trailing.c_str(), out), nullptr);
}

TEST_F(FilePathTest, ResolvesUnderEachRoot) {
  m_dir.Write("Read/Data/x.txt", "x");
  const std::string r = m_read, w = m_write, u = m_dir.Path();
  // Among these rows the read root alone turns down a missing file, while write and user paths
  // resolve whether or not the file exists. A leading slash, two backslashes or a drive letter,
  // even behind a quote, make a path absolute and the root is ignored. A single backslash does
  // not: the root, a slash and the cleaned "/one" are joined, hence the double slash. An unknown
  // root such as 6 gives null.
  const struct {
    const char* path;
    int32_t root;
    std::string out;
  } cases[] = {
      {"Data/x.txt", File::kRoot_Write, w + "/Data/x.txt"},
      {"Data\\x.txt", File::kRoot_Default, w + "/Data/x.txt"},
      {"Data/x.txt", File::kRoot_Read, r + "/Data/x.txt"},
      {"data/X.TXT", File::kRoot_Read, r + "/data/X.TXT"},  // found case-blind
      {"Data/missing.txt", File::kRoot_Read, "<null>"},
      {"Data/x.txt", File::kRoot_Device, r + "/Data/x.txt"},
      {"Data/x.txt", File::kRoot_User, u + "/Data/x.txt"},
      {"/abs/path", File::kRoot_Read, "/abs/path"},
      {"\\\\server\\x", File::kRoot_Write, "/server/x"},
      {"C:\\x\\y", File::kRoot_Write, "C:/x/y"},
      {"\"C:x", File::kRoot_Write, "\"C:x"},
      {"\\one", File::kRoot_Write, w + "//one"},  // one backslash is not absolute
      {"", File::kRoot_Write, w},
      {"x", 6, "<null>"},
      {"x", File::kRoot_Absolute, "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Resolve(c.path, c.root), c.out) << c.path << " @" << c.root;

  // With no root there must be no joining slash either, or "Save/x" would become the absolute
  // "/Save/x".
  File::SetWriteRoot("");
  EXPECT_EQ(Resolve("Save/x", File::kRoot_Write), "Save/x")
      << "an empty root keeps the path relative";
}

TEST_F(FilePathTest, OverlongPathsFailAndReportOnce) {
  LogCapture log;
  // Too long before any root is added, as 300 exceeds the 259 characters a path may have.
  EXPECT_EQ(Resolve(std::string(300, 'a').c_str(), File::kRoot_Write), "<null>");
  EXPECT_EQ(log.Count(), 1u);
  EXPECT_TRUE(log.Contains("Path too long"));
  log.Clear();
  // The path itself is short, but the root, a slash and ten characters do not fit in four bytes
  // more than the root, so the other message appears.
  EXPECT_EQ(Resolve("short/name", File::kRoot_Write, m_write.size() + 4), "<null>");
  EXPECT_EQ(log.Count(), 1u);
  EXPECT_TRUE(log.Contains("Resolved path too long"));
  log.Clear();
  EXPECT_EQ(File::Open(std::string(300, 'b').c_str(), File::kRoot_Write,
                       File::kOpen_CreateAlways | File::kOpen_Write),
            nullptr);
  // Open hands back null without adding a second report to the one for the path.
  EXPECT_EQ(log.Count(), 1u);
  EXPECT_EQ(log.Lines()[0].channel, kLogCh_Rsrc);
}

TEST(FilePathHelpersTest, PrefixHashNameExtension) {
  const struct {
    const char* a;
    const char* b;
    // The most characters to compare; 0x7FFFFFFF in effect compares whole strings. "ab" and "abc"
    // differ at 3, where one has already ended, while two equal strings may end before the count
    // is reached. Case and the kind of separator are ignored.
    int32_t length;
    bool equal;
  } prefixes[] = {
      {"Data/Maps", "data\\maps", 0x7FFFFFFF, true},
      {"Data/Maps", "data/mapsX", 0x7FFFFFFF, false},
      {"Data/Maps", "data/mapsX", 9, true},
      {"ab", "abc", 3, false},
      {"ab", "ab", 5, true},
      {"a_b", "a-b", 3, false},
      {"\xC4", "\xE4", 1, false},  // only ASCII letters fold
  };
  for (const auto& p : prefixes)
    EXPECT_EQ(File::PathPrefixEquals(p.a, p.b, p.length), p.equal) << p.a << " vs " << p.b;

  // Each step multiplies the hash by 31 and adds the next character: 97 * 31 + 98 = 3105.
  EXPECT_EQ(File::PathHash("ab"), 97u * 31u + 98u);
  // Hashing folds case and separators as the prefix comparison does, so paths that compare equal
  // also hash equal here.
  EXPECT_EQ(File::PathHash("A\\B"), File::PathHash("a/b"));
  // 0xC3 is -61 as a signed character and wraps to 4294967235. Taken as unsigned it would add 195
  // and give another hash.
  EXPECT_EQ(File::PathHash("\xC3"), uint32_t(-61));  // characters count as signed

  // The name starts after the last separator of either kind, and the extension at the last dot of
  // that name. The dot in "a.b\c" belongs to the folder, so there is no extension.
  const struct {
    const char* path;
    const char* name;
    const char* extension;
  } names[] = {
      {"Data/Maps/Level.~p", "Level.~p", ".~p"},
      {"a.b\\c", "c", nullptr},
      {"x.tar.gz", "x.tar.gz", ".gz"},
      {"noext", "noext", nullptr},
  };
  for (const auto& n : names) {
    EXPECT_STREQ(File::FileName(n.path), n.name);
    const char* ext = File::FindExtension(n.path);
    if (n.extension) EXPECT_STREQ(ext, n.extension);
    else EXPECT_EQ(ext, nullptr) << n.path;
  }
}

TEST_F(FilePathTest, StripRootTriesReadWriteUser) {
  const std::string inRead = m_read + "/Data/a.lua";
  // Differs from the real root in case and in the separator after it, and both must still match.
  const std::string inWriteOtherCase = m_dir.Path() + "/WRITE\\Save/1.sav";
  const std::string inUser = m_dir.Path() + "/other.txt";
  // The read and write roots lie inside the user root here. Trying the user root first would give
  // "Read/Data/a.lua".
  EXPECT_STREQ(File::StripRoot(inRead.c_str()), "Data/a.lua");
  EXPECT_STREQ(File::StripRoot(inWriteOtherCase.c_str()), "Save/1.sav");
  EXPECT_STREQ(File::StripRoot(inUser.c_str()), "other.txt");
  // A path under none of the roots comes back unchanged.
  EXPECT_STREQ(File::StripRoot("/elsewhere/x"), "/elsewhere/x");
}

TEST_F(FilePathTest, OpenPicksTheRootFromTheFlags) {
  m_dir.Write("Read/Data/in.txt", "read me");
  // With the default root the flags decide: reading looks under the read root, writing goes to the
  // write root. "Data/in.txt" opens in the first row, so the row with 0x80000 fails because of its
  // flags and not its path.
  const struct {
    const char* path;
    uint32_t flags;
    bool opens;
  } cases[] = {
      {"Data/in.txt", File::kOpen_Read, true},
      {"DATA/IN.TXT", File::kOpen_ShareRead, true},  // share alone means shared reading
      {"Data/none.txt", File::kOpen_Read, false},
      {"Data/in.txt", File::kOpen_Read | 0x80000, false},  // outside the accepted bits
      {"Data/in.txt", File::kOpen_UnalignedAsyncRead | File::kOpen_Read | File::kOpen_Write, false},
      {"Deep/Er/out.txt", File::kOpen_Always | File::kOpen_Write, true},  // folders are made
      {"Data/in.txt", File::kOpen_Read | File::kOpen_HdInstall, true},
  };
  for (const auto& c : cases) {
    // The caller owns the opened file; each one is closed before the next row opens its own.
    std::unique_ptr<File> f(File::Open(c.path, File::kRoot_Default, c.flags));
    EXPECT_EQ(f != nullptr, c.opens) << c.path << " " << std::hex << c.flags;
  }
  std::unique_ptr<File> in(File::Open("Data/in.txt", File::kRoot_Default, File::kOpen_ShareRead));
  // Eight zeroed bytes for seven characters leave the last one as terminator.
  char text[8] = {};
  EXPECT_EQ(in->Read(text, 7), 7);
  EXPECT_STREQ(text, "read me");
  EXPECT_TRUE(
      std::filesystem::exists(m_write + "/Deep/Er/out.txt"));  // writes go to the write root

  // Without a running scheduler a scheduled file reads on the caller's thread.
  std::unique_ptr<File> scheduled(
      File::Open("Data/in.txt", File::kRoot_Default, File::kOpen_Read | File::kOpen_Scheduled));
  ASSERT_NE(scheduled, nullptr);
  char again[8] = {};
  EXPECT_EQ(scheduled->Read(again, 7), 7);
  EXPECT_STREQ(again, "read me");

  File::SetReadRoot("");  // no data folder: paths are used as given
  const std::string absolute = m_read + "/Data/in.txt";
  std::unique_ptr<File> direct(File::Open(absolute.c_str(), File::kRoot_Default, File::kOpen_Read));
  EXPECT_NE(direct, nullptr);
}

// Expects the listing to succeed and copies the names in the order they came, so the comparisons
// check sorting too. A null pattern lets every name through.
std::vector<std::string> Listed(const char* path, int32_t root, const char* pattern, bool folders) {
  Array<String> names;
  EXPECT_TRUE(File::ListDirectoryUnderRoot(path, root, &names, pattern, folders));
  std::vector<std::string> out;
  for (const String& n : names) out.push_back(n.CStr());
  return out;
}

TEST_F(FilePathTest, ListsAndDeletesTrees) {
  m_dir.Write("Read/Packs/b.~p", "1");
  m_dir.Write("Read/Packs/a.~p", "1");
  m_dir.Write("Read/Packs/notes.txt", "1");
  m_dir.Write("Read/Packs/Sub/c.~p", "1");
  m_dir.Write("Read/Packs/Sub/Deeper/d", "1");
  m_dir.Write("Read/Packs/Hid/.keep", "1");
  EXPECT_EQ(Listed("Packs", File::kRoot_Read, "*.~p", false),
            (std::vector<std::string>{"a.~p", "b.~p"}));
  // Capitals sort before small letters, so "Sub" comes before "a.~p". Neither the hidden file nor
  // anything inside the subfolders is listed.
  EXPECT_EQ(Listed("Packs", File::kRoot_Read, nullptr, true),
            (std::vector<std::string>{"Hid", "Sub", "a.~p", "b.~p", "notes.txt"}));

  // The hidden file stays, and its folder with it, so not everything went.
  EXPECT_FALSE(File::DeleteTree((m_read + "/Packs").c_str()));
  EXPECT_EQ(Listed("Packs", File::kRoot_Read, nullptr, true), (std::vector<std::string>{"Hid"}));
  EXPECT_TRUE(std::filesystem::exists(m_read + "/Packs/Hid/.keep"));

  if (geteuid() != 0) {  // permissions do not stop root
    m_dir.Write("Read/Locked/Inner/f", "1");
    m_dir.Write("Read/Locked/g", "1");
    // Removing a file needs write permission on its folder, so Inner/f cannot go. The sibling g
    // must still be deleted: one failure does not stop the rest.
    chmod((m_read + "/Locked/Inner").c_str(), 0555);
    EXPECT_FALSE(File::DeleteTree((m_read + "/Locked").c_str()));
    EXPECT_FALSE(std::filesystem::exists(m_read + "/Locked/g"));
    // Gives the permission back, as Inner/f could not be cleaned up without it.
    chmod((m_read + "/Locked/Inner").c_str(), 0755);
  }
}

TEST_F(FilePathTest, CreateDirectoriesAndTimestamps) {
  const std::string deep = m_dir.Path() + "/a/b/c/file.bin";
  // The last part counts as a file name, so only the folders above it are made.
  EXPECT_TRUE(File::CreateDirectories(deep.c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(m_dir.Path() + "/a/b/c"));
  EXPECT_FALSE(std::filesystem::exists(deep));
  EXPECT_TRUE(File::CreateDirectories(deep.c_str()));  // existing folders are fine
  EXPECT_FALSE(File::CreateDirectories("relative/path/x"));

  m_dir.Write("Read/t.txt", "1");
  int64_t t = 0;
  EXPECT_TRUE(File::GetTimestamp("t.txt", &t, File::kRoot_Read));
  // After 2020-01-01 in 100 ns units since 1601.
  EXPECT_GT(t, 132223104000000000LL);
  EXPECT_FALSE(File::GetTimestamp("none.txt", &t, File::kRoot_Read));

  String resolved("stale");
  File::ResolveToString(String("t.txt"), &resolved);
  EXPECT_EQ(std::string(resolved.CStr()), m_read + "/t.txt");
  File::ResolveToString(String("none.txt"), &resolved);
  // A failed lookup empties the string, which still held the path from the call before.
  EXPECT_TRUE(resolved.IsEmpty());
}

TEST(ReadWholeFileTest, SizesToTheFileAndCountsOnlyWhatArrived) {
  const char text[] = "0123456789";
  MemFile file("whole", text, 10, true);
  file.Seek(0, File::kSeek_Start);
  Array<uint8_t> bytes;
  EXPECT_EQ(ReadWholeFile(&bytes, &file), 10);
  EXPECT_EQ(bytes.Count(), 10u);
  // The array is sized to the file exactly, with no spare room.
  EXPECT_EQ(bytes.Capacity(), 10u);
  EXPECT_EQ(memcmp(bytes.Data(), text, 10), 0);

  // A buffer the array does not own is kept when it is large enough.
  uint8_t stack[32];
  Array<uint8_t> onStack(stack, 32, kMem_Temp1);
  file.Seek(4, File::kSeek_Start);  // from the position: 6 bytes arrive
  // The file's size is 10, but the count follows the bytes that were read, so no unread bytes pass
  // as data.
  EXPECT_EQ(ReadWholeFile(&onStack, &file), 6);
  // 32 bytes are enough for the whole file, so no new buffer is allocated and the data lands on
  // the stack.
  EXPECT_EQ(onStack.Data(), stack);
  EXPECT_EQ(onStack.Count(), 6u);
  EXPECT_EQ(memcmp(stack, "456789", 6), 0);
}

}  // namespace
