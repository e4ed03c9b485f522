// Packs opened from their two files: tables, read ranges, registration, names
// once discarded, the data file's lock and the adoption of a localised pack.
#include "resources/RsPackFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RsInstanceFixture.h"
#include "RsPackImage.h"
#include "core/String.h"
#include "platform/Time.h"
#include "resources/File.h"
#include "support/LogCapture.h"

namespace {

// Runs against pack files written into a temporary directory, which is set as the read root so
// that paths such as "Win/Packs/Ui.~p" resolve there. Packs in `opened` belong to the fixture. A
// test has to take a pack out of that list once something else owns it.
class RsPackFileTest : public RsInstanceFixture {
 protected:
  void SetUp() override {
    RsInstanceFixture::SetUp();
    File::SetReadRoot(dir.Path().c_str());
  }
  // Packs still in the list are deleted while the instance manager exists, since the base TearDown
  // destroys it. The read root is shared by all tests in the process, so it is reset last and does
  // not keep pointing into this test's directory.
  void TearDown() override {
    for (RsPackFile* p : opened) delete p;
    RsInstanceFixture::TearDown();
    File::SetReadRoot("");
  }
  // A broken pack is returned as an object too, with IsValid() false, so it is recorded for
  // deletion like a good one.
  RsPackFile* Open(const char* path) {
    opened.push_back(RsPackFile::Open(path));
    return opened.back();
  }
  // The tag lengthens each payload but leaves names, types and info words alone, which gives packs
  // that differ only in their data. Without a tag the payloads are 5, 11 and 3000 bytes long.
  std::vector<RsPackItem> ThreeItems(const std::string& tag) {
    return {{"ui/a", t->blob, "alpha" + tag, 7},
            {"levels/list", t->record, "DemoItems{}" + tag, 9},
            {"anim/walk", t->anim, std::string(3000, 'w') + tag, 7}};
  }

  TempDir dir;
  std::vector<RsPackFile*> opened;
};

TEST_F(RsPackFileTest, OpensAndAnswersForEveryEntry) {
  WriteRsPack(dir, "Win/Packs/Ui.~p", ThreeItems(""));
  RsPackFile* pack = Open("Win/Packs/Ui.~p");
  ASSERT_TRUE(pack->IsValid());
  EXPECT_EQ(pack->GetResourceCount(), 3);
  EXPECT_EQ(pack->GetDevice(), RsFile::kDevice_HardDisk);
  EXPECT_EQ(std::string(pack->GetPath()), dir / "Win/Packs/Ui.~p");
  EXPECT_STREQ(pack->GetShortName(), "Ui.~p");
  EXPECT_STREQ(pack->GetResourceName(1), "levels/list");
  EXPECT_EQ(pack->GetDescriptor(0), t->blob);
  EXPECT_EQ(pack->GetDescriptor(2), t->anim);
  // Index 3 is one past the last entry and gives null rather than a name.
  EXPECT_EQ(pack->GetResourceName(3), nullptr);

  // Aligned: the second entry starts on the next 2048-byte boundary.
  int64_t offset;
  int32_t stored, header, main;
  pack->GetReadRange(1, &offset, &stored, &header, &main);
  EXPECT_EQ(offset, 2048);
  EXPECT_EQ(stored, 11);
  EXPECT_EQ(header, 0);
  EXPECT_EQ(main, 11);
  RsEntryInfo info;
  ASSERT_TRUE(pack->GetEntryInfo(nullptr, nullptr, 2, &info, 0, 0, 0, nullptr));
  // The main and stored sizes are equal here, so compression value 1 goes with data that takes up
  // its full size in the file.
  EXPECT_EQ(info.compression, 1);
  EXPECT_EQ(info.mainSize, 3000u);
  EXPECT_EQ(info.storedSize, 3000u);
  EXPECT_EQ(info.readInfo[0], 7u);

  ASSERT_TRUE(pack->EnsureRegistered());
  // Left in the list, the pack would be deleted by TearDown as well as by its new owner.
  opened.pop_back();  // the instance table owns it now
  EXPECT_EQ(pack->GetSortId(), int32_t(pack->GetBaseIndex()));
  EXPECT_EQ(mgr->GetDescriptorOf(pack->GetBaseIndex() + 1), t->record);
  EXPECT_EQ(mgr->GetFile(pack->GetBaseIndex() + 2), pack);

  pack->DiscardNames();
  // Once the names are gone, each entry answers with the pack's short name instead of null, so
  // callers still get a printable string.
  for (int32_t i = 0; i < 3; ++i) EXPECT_STREQ(pack->GetResourceName(i), "Ui.~p");
  mgr->Shutdown();
}

TEST_F(RsPackFileTest, UnalignedPacksAreReadUnalignedAndPacked) {
  WriteRsPack(dir, "Win/Packs/Ui.~p", ThreeItems(""), true);
  RsPackFile* pack = Open("Win/Packs/Ui.~p");
  ASSERT_TRUE(pack->IsValid());
  EXPECT_EQ(pack->Header().flags, 1);
  int64_t offset;
  int32_t stored, header, main;
  pack->GetReadRange(2, &offset, &stored, &header, &main);
  // Without alignment the entries follow each other directly: the third starts after the 5 and 11
  // bytes of the first two, at 16, not on a 2048-byte boundary.
  EXPECT_EQ(offset, 5 + 11);
}

TEST_F(RsPackFileTest, BrokenPacksAreInvalidWithoutTables) {
  struct Case {
    const char* what;
    // Damages the freshly written pair of files: the ".~h" file holds the tables and the ".~p"
    // file the entry data. The lambdas capture nothing, so a plain function pointer is enough.
    void (*spoil)(const TempDir&);
    const char* message;  // null: no message needed
  };
  const Case cases[] = {
      {"no header file", [](const TempDir& d) { std::filesystem::remove(d / "Win/Packs/Ui.~h"); },
       nullptr},
      {"no data file", [](const TempDir& d) { std::filesystem::remove(d / "Win/Packs/Ui.~p"); },
       "data file cannot be opened"},
      {"bytes 6-7 not zero",
       [](const TempDir& d) {
         std::string h = TempDir::ReadAll(d / "Win/Packs/Ui.~h");
         h[7] = 1;
         d.Write("Win/Packs/Ui.~h", h);
       },
       "not a pack header"},
      {"short table",
       [](const TempDir& d) {
         std::string h = TempDir::ReadAll(d / "Win/Packs/Ui.~h");
         // The info records come last in the written header file, so cutting three bytes off the
         // end makes that table the one that no longer fits.
         h.resize(h.size() - 3);
         d.Write("Win/Packs/Ui.~h", h);
       },
       "info-record table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are written again for each case, so that a file removed or damaged by the case
    // before does not spoil this one.
    WriteRsPack(dir, "Win/Packs/Ui.~p", ThreeItems(""));
    c.spoil(dir);
    LogCapture log;
    RsPackFile* pack = Open("Win/Packs/Ui.~p");
    EXPECT_FALSE(pack->IsValid());
    EXPECT_EQ(pack->GetResourceCount(), 0);
    if (c.message) {
      EXPECT_TRUE(log.Contains(c.message));
      EXPECT_TRUE(log.Contains("Ui.~p"));
    }
  }
}

TEST_F(RsPackFileTest, DataFileLockIsRecursiveAndExclusive) {
  WriteRsPack(dir, "Win/Packs/Ui.~p", ThreeItems(""));
  RsPackFile* pack = Open("Win/Packs/Ui.~p");
  ASSERT_TRUE(pack->IsValid());
  String error;
  // Asking for a device the pack is not on gives null and a reason. The failed call must not keep
  // the lock either: this thread would then hold it once more than it releases it, and the join
  // below would never return.
  EXPECT_EQ(pack->OpenFile(true, RsFile::kDevice_OpticalDisc, &error), nullptr);
  EXPECT_STREQ(error.CStr(), "Missing");

  File* outer = pack->OpenFile(true, RsFile::kDevice_HardDisk, nullptr);
  ASSERT_NE(outer, nullptr);
  // The read-ahead step opens the next entry while the current one is open.
  File* inner = pack->OpenFile(true, RsFile::kDevice_HardDisk, nullptr);
  EXPECT_EQ(inner, outer);
  // Atomic because the other thread sets it while this one may be reading it.
  std::atomic<bool> got{false};
  std::thread other([&] {
    File* f = pack->OpenFile(true, RsFile::kDevice_HardDisk, nullptr);
    got = true;
    pack->CloseFile(f, RsFile::kDevice_HardDisk);
  });
  // Two opens on this thread need two closes. After this first one the lock is still held once, so
  // the other thread has to keep waiting.
  pack->CloseFile(inner, RsFile::kDevice_HardDisk);
  // Gives the other thread time to reach the lock. If it starts late, `got` is still false, so a
  // slow machine can't make the check below fail wrongly.
  platform::time::SleepMs(30);
  EXPECT_FALSE(got.load());
  pack->CloseFile(outer, RsFile::kDevice_HardDisk);
  other.join();
  EXPECT_TRUE(got.load());
}

TEST_F(RsPackFileTest, AdoptingALocalisedPackKeepsNamesAndIndices) {
  WriteRsPack(dir, "Win/Packs/Loc_frFR.~p", ThreeItems("fr"));
  std::vector<RsPackItem> de = ThreeItems("deutsch");
  for (RsPackItem& item : de) item.name = "other/" + item.name;  // names come from the base
  WriteRsPack(dir, "Win/Packs/Loc_deDE.~p", de);
  RsPackFile* base = Open("Win/Packs/Loc_frFR.~p");
  ASSERT_TRUE(base->EnsureRegistered());
  opened.pop_back();
  const uint32_t baseIndex = base->GetBaseIndex();
  // Not added to `opened`: a successful adoption takes the pack over and sets the pointer to null,
  // so the fixture must not delete it.
  RsPackFile* loc = RsPackFile::Open("Win/Packs/Loc_deDE.~p");
  ASSERT_TRUE(loc->IsValid());
  // The German names all begin with "other/" and the adoption still succeeds, so names are not
  // compared. The base pack takes over the other pack's data file and read ranges and keeps its
  // own names and indices.
  ASSERT_TRUE(RsPackFile::AdoptLocalized(base, &loc));
  EXPECT_EQ(loc, nullptr);
  EXPECT_EQ(base->GetBaseIndex(), baseIndex);
  EXPECT_EQ(base->GetSortId(), int32_t(baseIndex));
  EXPECT_STREQ(base->GetResourceName(0), "ui/a");
  EXPECT_STREQ(base->GetResourceName(2), "anim/walk");
  EXPECT_STREQ(base->GetShortName(), "Loc_deDE.~p");
  EXPECT_EQ(mgr->GetFile(baseIndex + 1), base);
  int64_t offset;
  int32_t stored, header, main;
  base->GetReadRange(1, &offset, &stored, &header, &main);
  // "DemoItems{}" is 11 characters and the tag "deutsch" adds 7, so the size is 18; the French
  // entry had 13.
  EXPECT_EQ(stored, 11 + 7);  // the German entry's size
  File* data = base->OpenFile(true, RsFile::kDevice_HardDisk, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(data->GetName(), (dir / "Win/Packs/Loc_deDE.~p").c_str());
  base->CloseFile(data, RsFile::kDevice_HardDisk);
  mgr->Shutdown();
}

TEST_F(RsPackFileTest, ALocalisedPackThatDiffersIsRefused) {
  // Each of the other packs differs from this one in a single respect: one entry fewer, another
  // type for entry 1, or another info word for entry 2. Different payload sizes alone are no
  // reason to refuse, as the test before this one shows.
  WriteRsPack(dir, "Win/Packs/Loc_frFR.~p", ThreeItems("fr"));
  std::vector<RsPackItem> shorter = ThreeItems("de");
  shorter.pop_back();
  WriteRsPack(dir, "Win/Packs/Loc_deDE.~p", shorter);
  std::vector<RsPackItem> retyped = ThreeItems("it");
  retyped[1].type = t->anim;
  WriteRsPack(dir, "Win/Packs/Loc_itIT.~p", retyped);
  std::vector<RsPackItem> reinfo = ThreeItems("es");
  reinfo[2].info0 = 99;
  WriteRsPack(dir, "Win/Packs/Loc_esES.~p", reinfo);
  RsPackFile* base = Open("Win/Packs/Loc_frFR.~p");
  ASSERT_TRUE(base->IsValid());
  for (const char* path :
       {"Win/Packs/Loc_deDE.~p", "Win/Packs/Loc_itIT.~p", "Win/Packs/Loc_esES.~p"}) {
    SCOPED_TRACE(path);
    LogCapture log;
    RsPackFile* loc = Open(path);
    ASSERT_TRUE(loc->IsValid());
    // A separate copy of the pointer goes in, so the check below can tell that a refusal leaves it
    // unchanged. The pack stays with the fixture, which deletes it.
    RsPackFile* pointer = loc;
    EXPECT_FALSE(RsPackFile::AdoptLocalized(base, &pointer));
    EXPECT_EQ(pointer, loc);
    EXPECT_TRUE(log.Contains("refused as the localised form"));
    EXPECT_STREQ(base->GetShortName(), "Loc_frFR.~p");
    EXPECT_EQ(base->GetResourceCount(), 3);
  }
}

}  // namespace
