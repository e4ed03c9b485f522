// Save files and the write queue: the layout to the byte, reads that refuse bad
// files without touching the caller's text, writes that never leave half a file,
// and the queue's replacing, suspending and idle reporting.
#include <gtest/gtest.h>

#include <string>

#include "platform/File.h"
#include "resources/FileSystem.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "ui/SystemDialogQueue.h"
#include "rules/GameProfile.h"
#include "rules/SaveFile.h"

namespace {

// Checks saves by comparing raw bytes, statuses, log lines and dialogs with fixed expectations.
// The fixture points the global write root at a temporary directory, and this flag is the answer
// game saves get when they ask whether a level is loaded. Tests build a record or a raw file, pass
// it through SaveFile directly or through a queue stepped by ProcessOne, then read the result
// back. Write root, level query, indicator hook, dialog queue and size limit are shared by the
// whole process, so a test's changes have to be undone before the next runs. The later tests cover
// profile flushing, unlock text and manifest attributes.
bool g_level = true;
bool LevelLoaded() { return g_level; }

// GoogleTest builds a new fixture object for each test, so files left in m_dir by one test are not
// seen by the next.
class SaveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old root is taken before it is replaced; TearDown needs it to undo the change.
    m_oldRoot = FileSystem::WriteRoot();
    FileSystem::SetWriteRoot(m_dir.Path().c_str());
    // Reset here because a test may leave it false, which would make every later game save fail.
    g_level = true;
    SaveFile::SetLevelLoadedQuery(&LevelLoaded);
    SystemDialogQueue::Instance().Clear();
  }
  // Runs before m_dir is destroyed, so the write root no longer names the temporary directory when
  // that goes away.
  void TearDown() override {
    SaveFile::SetLevelLoadedQuery(nullptr);
    SaveWriteQueue::SetIndicatorHook(nullptr);
    SystemDialogQueue::Instance().Clear();
    FileSystem::SetWriteRoot(m_oldRoot.c_str());
  }
  // The extension is appended even to a name that has one: "auto.sav" gives "Saves/auto.sav.sav".
  std::string FileOf(const std::string& name) const { return m_dir / ("Saves/" + name + ".sav"); }
  // Goes round SaveFile::Write, so a test can put down bytes that the writer would not produce.
  void WriteRaw(const std::string& name, const std::string& bytes) const {
    m_dir.Write("Saves/" + name + ".sav", bytes);
  }
  static SaveRecord Record(const char* name, uint32_t magic, uint32_t version, const char* text) {
    SaveRecord r;
    r.fileName.Assign(name);
    r.magic = magic;
    r.version = version;
    r.data.Assign(text);
    return r;
  }
  // Builds the expected 12 bytes by shifting, lowest byte first, so the result depends neither on
  // the host's byte order nor on the writer under test: 11 becomes 0B 00 00 00.
  static std::string Header(uint32_t magic, uint32_t version, uint32_t n) {
    std::string h;
    for (uint32_t word : {magic, version, n})
      for (int i = 0; i < 4; ++i) h.push_back(char(word >> (8 * i)));
    return h;
  }

  // Declared before m_oldRoot and created before SetUp, which needs its path.
  TempDir m_dir;
  std::string m_oldRoot;
};

TEST_F(SaveFileTest, TheFileHoldsMagicLastCharacterFirstThenVersionLengthTextAndAZero) {
  // Statuses start at -1, a value no test here expects back, so a call that forgets to set one is
  // noticed.
  int32_t status = -1;
  ASSERT_TRUE(SaveFile::Write(&status, Record("auto.sav", kSaveMagic_Game, 11, "abc")));
  EXPECT_EQ(status, 0);
  // "auto.sav" is stored under a second extension.
  const std::string bytes = TempDir::ReadAll(FileOf("auto.sav"));
  // The magic is spelled out as text, so Header's own magic word is cut off with substr(4). The
  // length is 4 for "abc" because the final zero counts, and the explicit size keeps that zero in
  // the string.
  EXPECT_EQ(bytes, std::string("GSQK") + Header(0, 11, 4).substr(4) + std::string("abc\0", 4));
  EXPECT_FALSE(platform::file::Exists((FileOf("auto.sav") + ".tmp").c_str()));
  String text("old");
  ASSERT_TRUE(SaveFile::Read("auto.sav", &status, kSaveMagic_Game, 11, text));
  EXPECT_STREQ(text.CStr(), "abc");
  EXPECT_TRUE(SaveFile::Exists("auto.sav"));
  EXPECT_FALSE(SaveFile::Exists("other"));
}

// Empty text is the exception to the final zero: the length word is 0 and the file ends after its
// 12 header bytes, instead of length 1 and a lone zero.
TEST_F(SaveFileTest, AnEmptyTextIsTheLengthWordZeroAndReadsBackEmpty) {
  int32_t status = -1;
  ASSERT_TRUE(SaveFile::Write(&status, Record("empty", kSaveMagic_Prefs, 0, "")));
  EXPECT_EQ(TempDir::ReadAll(FileOf("empty")), Header(kSaveMagic_Prefs, 0, 0));
  String text("old");
  ASSERT_TRUE(SaveFile::Read("empty", &status, kSaveMagic_Prefs, 0, text));
  EXPECT_EQ(text.Length(), 0u);
}

// Every bad file: its status, one line naming file and status, the text untouched.
TEST_F(SaveFileTest, BadFilesReadAsTheirStatusAndLeaveTheTextAlone) {
  // Status 7 stands for a well-formed header of the wrong kind or version, 6 for a damaged layout.
  // In the near-4 GB case, 12 + 0xFFFFFFFF wraps to 11 in 32 bits, less than the 12 bytes present,
  // so a bounds check that adds in 32 bits would let it through.
  struct Case {
    const char* what;
    std::string bytes;
    int32_t status;
  } cases[] = {
      {"another kind's magic", Header(kSaveMagic_Unlocks, 11, 2) + std::string("x\0", 2), 7},
      {"another version", Header(kSaveMagic_Game, 10, 2) + std::string("x\0", 2), 7},
      {"a header under 12 bytes", Header(kSaveMagic_Game, 11, 0).substr(0, 11), 6},
      {"a length word beyond the file", Header(kSaveMagic_Game, 11, 9) + std::string("x\0", 2), 6},
      {"a length word near 4 GB", Header(kSaveMagic_Game, 11, 0xFFFFFFFFu), 6},
      {"no final zero", Header(kSaveMagic_Game, 11, 2) + "xy", 6},
  };
  for (const Case& c : cases) {
    WriteRaw("bad", c.bytes);
    // A new capture per case, so a line logged for an earlier file cannot satisfy this one.
    LogCapture log;
    String text("untouched");
    int32_t status = -1;
    EXPECT_FALSE(SaveFile::Read("bad", &status, kSaveMagic_Game, 11, text)) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_STREQ(text.CStr(), "untouched") << c.what;
    EXPECT_TRUE(log.Contains("bad.sav\": status " + std::to_string(c.status))) << c.what;
  }
  LogCapture log;
  String text("untouched");
  int32_t status = -1;
  EXPECT_FALSE(SaveFile::Read("missing", &status, kSaveMagic_Game, 11, text));
  EXPECT_EQ(status, 9);
  EXPECT_TRUE(log.Contains("missing.sav\": status 9"));
}

TEST_F(SaveFileTest, NamesThatLeaveTheSaveRootAreRefusedWithStatus3) {
  // Two dots are refused even inside a name, as in "x..y", and so is a leading dot. The empty name
  // would otherwise give a file called just ".sav".
  for (const char* name : {"", "a/b", "a\\b", "..", "x..y", ".hidden"}) {
    LogCapture log;
    int32_t status = -1;
    EXPECT_FALSE(SaveFile::Write(&status, Record(name, kSaveMagic_Game, 11, "t"))) << name;
    EXPECT_EQ(status, 3) << name;
    String text;
    EXPECT_FALSE(SaveFile::Read(name, &status, kSaveMagic_Game, 11, text)) << name;
    EXPECT_EQ(status, 3) << name;
    EXPECT_TRUE(log.Contains(std::string("save \"") + name + "\" refused")) << name;
    // The queue refuses the name when it is handed in, with the same status, so no ProcessOne is
    // needed to see it.
    SaveWriteQueue queue;
    EXPECT_FALSE(QueueNamedSave(name, queue, String("t"))) << name;
    EXPECT_EQ(queue.GetStatus(), 3) << name;
  }
}

TEST_F(SaveFileTest, AFullDiskIsStatus5AndLeavesTheOldFileWhole) {
  int32_t status = -1;
  ASSERT_TRUE(SaveFile::Write(&status, Record("slot", kSaveMagic_Game, 11, "old text")));
  const std::string before = TempDir::ReadAll(FileOf("slot"));
  // The new file would take 35 bytes: 12 of header, 22 characters and the zero. Room for 0 stops
  // it at once, 5 inside the header, and 20 eight bytes into the text.
  for (int64_t room : {0, 5, 20}) {
    platform::file::InjectDiskFull(room);
    const bool wrote =
        SaveFile::Write(&status, Record("slot", kSaveMagic_Game, 11, "a much longer new text"));
    // Switched off before the checks, so that the injected failure does not carry over into later
    // writes.
    platform::file::InjectDiskFull(-1);
    EXPECT_FALSE(wrote) << room;
    EXPECT_EQ(status, 5) << room;
    EXPECT_EQ(TempDir::ReadAll(FileOf("slot")), before) << room;
    EXPECT_FALSE(platform::file::Exists((FileOf("slot") + ".tmp").c_str())) << room;
  }
}

TEST_F(SaveFileTest, GameSavesNeedALoadedLevelAndTheProfilesFilesDoNot) {
  // Only the game magic depends on the level: the queue helpers refuse up front, and a direct
  // Write of a game record gives status 9.
  g_level = false;
  SaveWriteQueue queue;
  EXPECT_FALSE(QueueAutoSave(String("t"), queue));
  EXPECT_FALSE(QueueNamedSave("named", queue, String("t")));
  int32_t status = -1;
  EXPECT_FALSE(SaveFile::Write(&status, Record("auto.sav", kSaveMagic_Game, 11, "t")));
  EXPECT_EQ(status, 9);
  GameOptions options;
  GameCheckpoints checkpoints;
  UnlockProgress unlocks;
  EXPECT_TRUE(QueuePrefsSave(queue, options));
  EXPECT_TRUE(QueueCheckpointsSave(queue, checkpoints));
  EXPECT_TRUE(QueueUnlocksSave(queue, unlocks));
  while (queue.GetPendingCount()) queue.ProcessOne();
  EXPECT_EQ(queue.GetStatus(), 0);
  String text;
  EXPECT_TRUE(SaveFile::Read("prefs.sav", &status, SaveMagic("KQPF"), 0, text));
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the type's name.
  EXPECT_EQ(std::string(text.CStr()).rfind("GameOptions", 0), 0u) << text.CStr();
  EXPECT_TRUE(SaveFile::Read("chkpnts.sav", &status, SaveMagic("KQCP"), 2, text));
  EXPECT_EQ(std::string(text.CStr()).rfind("GameCheckpoints", 0), 0u) << text.CStr();
  EXPECT_TRUE(SaveFile::Read("unlocks.sav", &status, SaveMagic("KQUL"), 4, text));
  EXPECT_EQ(std::string(text.CStr()).rfind("UnlockProgress", 0), 0u) << text.CStr();
}

TEST_F(SaveFileTest, DeleteAllSavesTakesOnlyRegularSaveFilesOfTheRoot) {
  int32_t status = -1;
  ASSERT_TRUE(SaveFile::Write(&status, Record("one", kSaveMagic_Game, 11, "t")));
  // Each kept file misses one condition: the extension, the directory itself rather than one below
  // it, the save root, and the extension's lower case.
  m_dir.Write("Saves/notes.txt", "keep");
  m_dir.Write("Saves/deeper/two.sav", "keep");
  m_dir.Write("outside.sav", "keep");
  m_dir.Write("Saves/upper.SAV", "keep");
  DeleteAllSaves();
  EXPECT_FALSE(platform::file::Exists(FileOf("one").c_str()));
  for (const char* kept :
       {"Saves/notes.txt", "Saves/deeper/two.sav", "outside.sav", "Saves/upper.SAV"})
    EXPECT_TRUE(platform::file::Exists((m_dir / kept).c_str())) << kept;
}

// A text beyond the save limit is refused with the write's status, never a
// fatal end, and the old file stays whole; the limit is a setting.
TEST_F(SaveFileTest, ATextBeyondTheLimitIsStatus5AndTheOldFileStands) {
  int32_t status = -1;
  ASSERT_TRUE(SaveFile::Write(&status, Record("big", kSaveMagic_Game, 11, "old text")));
  const std::string before = TempDir::ReadAll(FileOf("big"));
  SaveRecord huge = Record("big", kSaveMagic_Game, 11, "");
  // The longest text a string holds: with its header, one byte more than a file
  // may have.
  huge.data.Assign(std::string(Array<uint8_t>::kMaxCount - 12, 'x').c_str());
  LogCapture log;
  EXPECT_FALSE(SaveFile::Write(&status, huge));
  EXPECT_EQ(status, kSaveStatus_NoFreeSpace);
  EXPECT_TRUE(log.Contains("beyond the save limit"));
  EXPECT_EQ(TempDir::ReadAll(FileOf("big")), before);
  SaveFile::SetSizeLimit(1000);
  // 988 characters, the zero and the 12-byte header make 1001 bytes, one over the limit. Skipping
  // the first character below gives exactly 1000, which is accepted, so the limit is inclusive.
  const std::string text(1000 - 12, 'y');
  EXPECT_FALSE(SaveFile::Write(&status, Record("big", kSaveMagic_Game, 11, text.c_str())));
  EXPECT_TRUE(SaveFile::Write(&status, Record("big", kSaveMagic_Game, 11, text.c_str() + 1)));
  SaveFile::SetSizeLimit(2000);
  String back;
  EXPECT_TRUE(SaveFile::Read("big", &status, kSaveMagic_Game, 11, back));
  // The limit holds for reads too: the 1000-byte file that was just read under 2000 is now
  // refused.
  SaveFile::SetSizeLimit(500);
  EXPECT_FALSE(SaveFile::Read("big", &status, kSaveMagic_Game, 11, back));
  // The limit is static and outlives the test, so the 500 must not stay behind for the tests that
  // follow.
  SaveFile::SetSizeLimit(0);
}

// A temporary left by a kill between the write and the rename goes at the next
// start; the saves and everything else stay.
TEST_F(SaveFileTest, UnfinishedWritesOfAnEarlierRunAreRemoved) {
  int32_t status = -1;
  ASSERT_TRUE(SaveFile::Write(&status, Record("slot", kSaveMagic_Game, 11, "whole")));
  // One temporary has a finished save beside it and the other does not; both must go. "notes.tmp"
  // lacks the ".sav" part, and the one in "deeper" lies below the save directory, so the count is
  // 2.
  m_dir.Write("Saves/slot.sav.tmp", "half");
  m_dir.Write("Saves/other.sav.tmp", "half");
  m_dir.Write("Saves/notes.tmp", "keep");
  m_dir.Write("Saves/deeper/x.sav.tmp", "keep");
  LogCapture log;
  RemoveUnfinishedSaves();
  EXPECT_TRUE(log.Contains("2 unfinished save write(s)"));
  EXPECT_FALSE(platform::file::Exists((FileOf("slot") + ".tmp").c_str()));
  EXPECT_FALSE(platform::file::Exists((FileOf("other") + ".tmp").c_str()));
  for (const char* kept : {"Saves/slot.sav", "Saves/notes.tmp", "Saves/deeper/x.sav.tmp"})
    EXPECT_TRUE(platform::file::Exists((m_dir / kept).c_str())) << kept;
}

TEST_F(SaveFileTest, TwoAutoSavesLeaveOneRecordAtTheEndWithTheSecondText) {
  SaveWriteQueue queue;
  ASSERT_TRUE(QueueAutoSave(String("first"), queue));
  ASSERT_TRUE(QueueNamedSave("other", queue, String("middle")));
  // The waiting "auto.sav" record is dropped and the new one goes to the end, giving other,
  // auto.sav. Overwriting it in place would keep it ahead of "other".
  ASSERT_TRUE(QueueAutoSave(String("second"), queue));
  ASSERT_EQ(queue.GetPendingCount(), 2u);
  EXPECT_STREQ(queue.GetPending(0).fileName.CStr(), "other");
  EXPECT_STREQ(queue.GetPending(1).fileName.CStr(), "auto.sav");
  EXPECT_STREQ(queue.GetPending(1).data.CStr(), "second");
  EXPECT_EQ(queue.GetPending(1).magic, SaveMagic("KQSG"));
  EXPECT_EQ(queue.GetPending(1).version, 11u);
}

// Global because the indicator hook is a plain function pointer and can carry no state of its own.
std::vector<int> g_indicated;
void Indicate(int written) { g_indicated.push_back(written); }

TEST_F(SaveFileTest, SuspendedNothingIsWrittenAndTheLastStatusIsReportedOnce) {
  SaveWriteQueue queue;
  SaveWriteQueue::SetIndicatorHook(&Indicate);
  g_indicated.clear();
  // A write that fails (a refused name got into the queue) then a pending one.
  SaveRecord bad = Record("x/y", kSaveMagic_Prefs, 0, "t");
  // Enqueue does not check names as QueueNamedSave does, so the refusal comes from the write
  // itself.
  queue.Enqueue(bad);
  queue.Enqueue(Record("later", kSaveMagic_Prefs, 0, "t"));
  // Takes the bad record off the queue and fails with 3. The queue still counts as writing, since
  // the outcome has yet to be reported.
  queue.ProcessOne();
  EXPECT_TRUE(queue.IsWriting());
  EXPECT_EQ(queue.GetStatus(), 3);
  queue.Suspend();
  // While suspended, the first step reports the failed write and turns the indicator off; the
  // second finds nothing left to report. "later" stays pending through both.
  queue.ProcessOne();
  queue.ProcessOne();
  EXPECT_EQ(queue.GetPendingCount(), 1u);
  EXPECT_FALSE(platform::file::Exists(FileOf("later").c_str()));
  ASSERT_EQ(SystemDialogQueue::Instance().Count(), 1u);
  EXPECT_EQ(SystemDialogQueue::Instance().At(0).value, 1);
  // 1 for the write, then a single 0, although two suspended steps followed.
  EXPECT_EQ(g_indicated, (std::vector<int>{1, 0}));
  queue.Resume();
  queue.ProcessOne();
  EXPECT_TRUE(platform::file::Exists(FileOf("later").c_str()));
}

// Statuses 0, 2 and 4 pass without a dialog. 5 and 6 bring one with value 3 and a callback, 7 and
// 9 one with value 1 and none. Only 6 is cleared to 0 by the report; the others stay readable.
TEST_F(SaveFileTest, IdleReportsByStatus) {
  struct Case {
    int32_t status;
    uint32_t dialogs;
    int value;
    bool callback;
    int32_t after;
  } cases[] = {
      {0, 0, 0, false, 0}, {2, 0, 0, false, 2}, {4, 0, 0, false, 4}, {5, 1, 3, true, 5},
      {6, 1, 3, true, 0},  {7, 1, 1, false, 7}, {9, 1, 1, false, 9},
  };
  for (const Case& c : cases) {
    SystemDialogQueue::Instance().Clear();
    SaveWriteQueue queue;
    queue.Enqueue(Record("f", kSaveMagic_Prefs, 0, "t"));
    // A real write comes first so that there is an outcome to report; SetStatus then swaps in the
    // status under test, and the next step, with nothing pending, reports it.
    queue.ProcessOne();
    queue.SetStatus(c.status);
    queue.ProcessOne();
    ASSERT_EQ(SystemDialogQueue::Instance().Count(), c.dialogs) << c.status;
    if (c.dialogs) {
      EXPECT_EQ(SystemDialogQueue::Instance().At(0).value, c.value) << c.status;
      EXPECT_EQ(SystemDialogQueue::Instance().At(0).callback != nullptr, c.callback) << c.status;
    }
    EXPECT_EQ(queue.GetStatus(), c.after) << c.status;
  }
}

TEST_F(SaveFileTest, StatusMessagesAreTheSystemTextsAndEmptyOtherwise) {
  // Each line holds its own index, so an expected text shows directly which line code was looked
  // up.
  Array<String> table{kMem_Container};
  for (int i = 0; i <= SystemLineCodes::kHighestCode; ++i)
    table.Add(String::Formatted("line %d", i));
  SystemLineCodes::Install(&table);
  SaveWriteQueue queue;
  const char* expected[] = {"",        "line 63", "line 64", "line 65", "line 66", "line 67",
                            "line 68", "line 69", "line 71", "line 70", ""};
  for (int32_t s = 0; s <= 10; ++s) {
    queue.SetStatus(s);
    EXPECT_STREQ(SaveStatusMessage(queue), expected[s]) << s;
  }
  queue.SetStatus(-1);
  EXPECT_STREQ(SaveStatusMessage(queue), "");
  // Install was given the address of a local table, so it has to be withdrawn before the table is
  // destroyed.
  SystemLineCodes::Install(nullptr);
}

TEST_F(SaveFileTest, ReadAutoSaveShowsOnlyTheStatusesItDoesNotKeepQuiet) {
  SaveWriteQueue queue;
  String text;
  EXPECT_FALSE(ReadAutoSave(queue, text));  // no file: 9, shown
  EXPECT_EQ(queue.GetStatus(), 9);
  EXPECT_EQ(SystemDialogQueue::Instance().Count(), 1u);
  // Five bytes cannot hold the 12-byte header, hence status 6. The dialog count stays at 1 from
  // the missing file.
  WriteRaw("auto.sav", "short");
  EXPECT_FALSE(ReadAutoSave(queue, text));  // corrupt: 6, quiet
  EXPECT_EQ(queue.GetStatus(), 6);
  EXPECT_EQ(SystemDialogQueue::Instance().Count(), 1u);
  // Existence is about the file, not its contents: the corrupt one counts.
  EXPECT_TRUE(AutoSaveExists());
}

TEST(GameProfileTest, TheFlushWritesEverythingPendingAndStopsWhenEmpty) {
  TempDir dir;
  const std::string oldRoot = FileSystem::WriteRoot();
  FileSystem::SetWriteRoot(dir.Path().c_str());
  GameProfile profile;
  profile.GetOptions().options.brightness = 0.25f;
  // Queues a checkpoint save of its own, which SaveAll then replaces with a newer one, so three
  // records are pending rather than four.
  profile.RecordNamedSave(2, String("M03"), String("The third"), 12.5f);
  profile.SaveAll();
  // Static so that the lambda can use it without a capture; set to zero separately because a
  // static keeps its value if the test is repeated in one process.
  static int pauses;
  pauses = 0;
  profile.FlushSaveQueue([](int ms) {
    EXPECT_EQ(ms, GameProfile::kFlushPauseMs);
    ++pauses;
  });
  EXPECT_EQ(pauses, 3);  // prefs, chkpnts, unlocks: the replaced chkpnts went once
  EXPECT_FALSE(profile.IsBusy());
  // A separate profile, so the values checked below can only have come from the files.
  GameProfile second;
  int32_t status = -1;
  String text;
  ASSERT_TRUE(SaveFile::Read("prefs.sav", &status, kSaveMagic_Prefs, 0, text));
  ASSERT_TRUE(ReadPrefsSave(second.GetOptions(), second.GetSaveQueue()));
  EXPECT_EQ(second.GetOptions().options.brightness, 0.25f);
  ASSERT_TRUE(SaveFile::Read("chkpnts.sav", &status, kSaveMagic_Checkpoints, 2, text));
  ASSERT_TRUE(second.GetCheckpoints().ReadText(text)) << text.CStr();
  // Recording slot 2 filled the list up to that index, so it holds entries 0 to 2.
  ASSERT_EQ(second.GetCheckpoints().checkpoints.Count(), 3u);
  EXPECT_STREQ(second.GetCheckpoints().checkpoints[2].title.CStr(), "The third");
  FileSystem::SetWriteRoot(oldRoot.c_str());
}

TEST(GameProfileTest, UnlockProgressReadsBackAsWrittenInEventOrder) {
  UnlockProgress progress;
  // Set in descending order, so the check below shows that the text is sorted by event and not by
  // insertion. Neither 3.5 nor 1.0 contains a 2 or a 9, so the values cannot be mistaken for the
  // event numbers.
  progress.SetEventValue(UnlockableEventType(9), 3.5f);
  progress.SetEventValue(UnlockableEventType(2), 1.0f);
  String text;
  progress.WriteText(text);
  const std::string s = text.CStr();
  EXPECT_LT(s.find("2"), s.find("9")) << s;
  UnlockProgress back;
  ASSERT_TRUE(back.ReadText(text)) << s;
  EXPECT_EQ(back.GetEventValue(UnlockableEventType(9)), 3.5f);
  EXPECT_EQ(back.GetEventValue(UnlockableEventType(2)), 1.0f);
  // Text of another type is refused and, as the next check shows, leaves the values already read
  // in place.
  EXPECT_FALSE(back.ReadText(String("GameOptions{}")));
  EXPECT_EQ(back.GetEventValue(UnlockableEventType(9)), 3.5f);
}

TEST(DLCManifestTest, EveryAttributeIsThereWithItsType) {
  const AttributeList& list = DLCManifest::GetAttributes();
  // A null type means that only the attribute's presence is checked.
  struct Field {
    const char* name;
    const char* type;
  } fields[] = {{"DisplayNameEN", "class String"},
                {"DisplayNameFR", "class String"},
                {"DisplayNameIT", "class String"},
                {"DisplayNameDE", "class String"},
                {"DisplayNameES", "class String"},
                {"DisplayNameJA", "class String"},
                {"DLCVersionRequired", "unsigned int"},
                {"LoadPackfile", "bool"},
                {"Contents", nullptr},
                {"RemapPaths", nullptr}};
  // With ten distinct names looked up below, an exact count of ten also rules out an attribute
  // missing from this table. A new attribute needs a row here and a higher count.
  ASSERT_EQ(list.Count(), 10u);
  for (const Field& f : fields) {
    const Attribute* a = FindAttribute(f.name, list);
    ASSERT_NE(a, nullptr) << f.name;
    if (f.type) {
      EXPECT_STREQ(a->GetValueTypeSpelling(), f.type) << f.name;
    }
  }
}

}  // namespace
