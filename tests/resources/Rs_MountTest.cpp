// Mounting: the order packs are mounted in, names held twice, the localised pack,
// its aliases and its swap on a language change, and the start-up switches.
#include "resources/Rs_Mount.h"

#include <gtest/gtest.h>

#include "RsInstanceFixture.h"
#include "RsPackImage.h"
#include "resources/File.h"
#include "resources/RsPackFile.h"
#include "resources/RsRef.h"
#include "support/LogCapture.h"

namespace {

class Rs_MountTest : public RsInstanceFixture {
 protected:
  void SetUp() override {
    RsInstanceFixture::SetUp();
    File::SetReadRoot(dir.Path().c_str());
    saved = Rs_GetSwitches();
    Rs_Switches s;
    s.usePackfiles = true;
    s.discardAssetNames = false;
    Rs_SetSwitches(s);
    mgr->SetDiscardAssetNames(false);
  }
  void TearDown() override {
    mgr->Shutdown();
    Rs_SetSwitches(saved);
    RsInstanceFixture::TearDown();
    File::SetReadRoot("");
  }
  RsHandle Find(const char* name, const Rs_Descriptor* type) {
    RsHandle h = kRsNullHandle;
    rs_ref::FromName(&h, name, type);
    return h;
  }
  RsFile* Mounted(uint32_t i) { return mgr->GetMountedFile(i); }
  std::string ShortName(RsFile* f) { return f ? File::FileName(f->GetPath()) : "(none)"; }
  bool Disabled(uint32_t index) { return mgr->GetEntry(index)->Has(Rs_InstanceEntry::kDisabled); }

  TempDir dir;
  Rs_Switches saved;
};

TEST(Rs_IsLocalizedPathTest, FindsLocFoldersInAnyCaseAndSlash) {
  struct Case {
    const char* path;
    bool localized;
  } cases[] = {
      {"Win/Packs/Loc_frFR.~p", true},
      {"WIN\\PACKS\\LOC_DEDE.~P", true},
      {"/data/loc_x", true},
      {"Win/Packs/Local.~p", false},
      {"Loc_frFR.~p", false},
      {"Win/Packs/Ui.~p", false},
      {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rs_IsLocalizedPath(c.path), c.localized) << (c.path ? c.path : "null");
}

TEST(Rs_SwitchesTest, MungedDataIsForcedOnWhenEverySourceIsOff) {
  const Rs_Switches saved = Rs_GetSwitches();
  Rs_Switches s;
  s.useMungedData = s.useIntermediateData = s.usePackfiles = false;
  Rs_SetSwitches(s);
  EXPECT_TRUE(Rs_GetSwitches().useMungedData);
  s.usePackfiles = true;
  Rs_SetSwitches(s);
  EXPECT_FALSE(Rs_GetSwitches().useMungedData);
  // Copied by configuration key, the current value as default.
  Rs_CopySwitches([](const char* key, bool current,
                     void*) { return std::string(key) == "primeClumps" ? true : current; },
                  nullptr);
  EXPECT_TRUE(Rs_GetSwitches().primeClumps);
  EXPECT_TRUE(Rs_GetSwitches().usePackfiles);
  Rs_SetSwitches(saved);
}

TEST_F(Rs_MountTest, FirstPackInNameOrderWinsAndLocalisedPacksWait) {
  // Listed in any order; every file answers the same sort id.
  WriteRsPack(dir, "Win/Packs/B.~p", {{"shared", t->anim, "b"}, {"b/own", t->anim, "bb"}});
  WriteRsPack(dir, "Win/Packs/A.~p", {{"shared", t->anim, "a"}, {"a/own", t->anim, "aa"}});
  WriteRsPack(dir, "Win/Packs/Loc_frFR.~p", {{"x", t->anim, "x"}, {"y", t->anim, "y"}});
  dir.Write("Win/Packs/notes.txt", "not a pack");
  Rs_MountPacks();
  ASSERT_EQ(mgr->GetMountedFileCount(), 2u);
  EXPECT_EQ(ShortName(Mounted(0)), "A.~p");
  EXPECT_EQ(ShortName(Mounted(1)), "B.~p");
  const RsHandle shared = Find("shared", t->anim);
  EXPECT_EQ(RsHandleIndex(shared), Mounted(0)->GetBaseIndex());
  EXPECT_TRUE(Disabled(Mounted(1)->GetBaseIndex()));
  EXPECT_FALSE(Disabled(Mounted(1)->GetBaseIndex() + 1));
  EXPECT_FALSE(RsHandleIsValid(Find("x", t->anim)));  // no enUS pack: nothing localised
  // A second mount of a mounted path (any case) or a localised one is refused.
  EXPECT_EQ(Rs_MountPack("win/packs/a.~p", false, 0), nullptr);
  EXPECT_EQ(Rs_MountPack("Win/Packs/Loc_frFR.~p", false, 0), nullptr);
}

TEST_F(Rs_MountTest, ABrokenPackIsSkippedAndMountingGoesOn) {
  WriteRsPack(dir, "Win/Packs/A.~p", {{"a", t->anim, "a"}, {"a2", t->anim, "b"}});
  WriteRsPack(dir, "Win/Packs/B.~p", {{"b", t->anim, "a"}, {"b2", t->anim, "b"}});
  WriteRsPack(dir, "Win/Packs/C.~p", {{"c", t->anim, "a"}, {"c2", t->anim, "b"}});
  std::string header = TempDir::ReadAll(dir / "Win/Packs/B.~h");
  header[4] = 4;  // version
  dir.Write("Win/Packs/B.~h", header);
  LogCapture log;
  Rs_MountPacks();
  ASSERT_EQ(mgr->GetMountedFileCount(), 2u);
  EXPECT_EQ(ShortName(Mounted(0)), "A.~p");
  EXPECT_EQ(ShortName(Mounted(1)), "C.~p");
  EXPECT_TRUE(log.Contains("B.~p"));
}

TEST_F(Rs_MountTest, NothingIsMountedWithoutPackfiles) {
  WriteRsPack(dir, "Win/Packs/A.~p", {{"a", t->anim, "a"}, {"b", t->anim, "b"}});
  Rs_Switches s = Rs_GetSwitches();
  s.usePackfiles = false;
  Rs_SetSwitches(s);
  Rs_MountPacks();
  EXPECT_EQ(mgr->GetMountedFileCount(), 0u);
}

TEST_F(Rs_MountTest, LocalisedNamesAnswerTheirPlainNames) {
  WriteRsPack(dir, "Win/Packs/Loc_frFR.~p",
              {{"ui/title", t->anim, "plain"},
               {"Localized/frFR/ui/title", t->anim, "titre"},
               {"DLC1/Localized/frFR/x", t->anim, "x"}});
  WriteRsPack(dir, "Win/Packs/Loc_enUS.~p",
              {{"Localized/enUS/ui/t", t->anim, "t"}, {"other", t->anim, "o"}});
  Rs_LoadLocalizedPack(1);
  ASSERT_EQ(mgr->GetMountedFileCount(), 1u);
  RsFile* pack = Mounted(0);
  EXPECT_EQ(ShortName(pack), "Loc_frFR.~p");
  EXPECT_FALSE(pack->IsCacheable());
  const uint32_t base = pack->GetBaseIndex();
  EXPECT_EQ(RsHandleIndex(Find("ui/title", t->anim)), base + 1);
  EXPECT_TRUE(Disabled(base));
  EXPECT_EQ(RsHandleIndex(Find("Localized/frFR/ui/title", t->anim)), base + 1);
  EXPECT_EQ(RsHandleIndex(Find("dlc1/x", t->anim)), base + 2);
}

TEST_F(Rs_MountTest, LanguageZeroMakesNoAliasesAndMissingLanguagesFallBack) {
  WriteRsPack(dir, "Win/Packs/Loc_enUS.~p",
              {{"Localized/enUS/ui/t", t->anim, "t"}, {"other", t->anim, "o"}});
  Rs_LoadLocalizedPack(4);  // no esES pack: the enUS one, without aliases
  ASSERT_EQ(mgr->GetMountedFileCount(), 1u);
  EXPECT_EQ(ShortName(Mounted(0)), "Loc_enUS.~p");
  EXPECT_TRUE(RsHandleIsValid(Find("Localized/enUS/ui/t", t->anim)));
  EXPECT_FALSE(RsHandleIsValid(Find("ui/t", t->anim)));
}

TEST_F(Rs_MountTest, SwitchingLanguageSwapsInPlaceAndReloadsOnlyWhatIsInUse) {
  // Entries: 0 loaded and requested, 1 not loaded, 2 held (type reloads only
  // when not held), 3 held of a type that reloads while held.
  auto items = [&](const std::string& tag) {
    return std::vector<RsPackItem>{{"Localized/frFR/a", t->anim, "a" + tag},
                                   {"Localized/frFR/b", t->anim, "b" + tag},
                                   {"Localized/frFR/c", t->anim, "c" + tag},
                                   {"Localized/frFR/d", t->reloadHeld, "d" + tag}};
  };
  WriteRsPack(dir, "Win/Packs/Loc_frFR.~p", items("fr"));
  WriteRsPack(dir, "Win/Packs/Loc_deDE.~p", items("deutsch"));
  Rs_LoadLocalizedPack(1);
  ASSERT_EQ(mgr->GetMountedFileCount(), 1u);
  RsFile* pack = Mounted(0);
  const uint32_t base = pack->GetBaseIndex();
  EXPECT_EQ(RsHandleIndex(Find("a", t->anim)), base);
  LoadNow(t->anim, base);
  void* held = LoadNow(t->anim, base + 2);
  ASSERT_EQ(mgr->Acquire(base + 2, t->anim), held);
  LoadNow(t->reloadHeld, base + 3);
  ASSERT_NE(mgr->Acquire(base + 3, t->reloadHeld), nullptr);
  ASSERT_EQ(QueuedOnDevices(), 0u);

  Rs_LoadLocalizedPack(3);
  EXPECT_EQ(mgr->GetMountedFileCount(), 1u);
  EXPECT_EQ(Mounted(0), pack);
  EXPECT_EQ(ShortName(pack), "Loc_deDE.~p");
  EXPECT_EQ(RsHandleIndex(Find("a", t->anim)), base);  // aliases made for frFR stay
  EXPECT_TRUE(mgr->GetEntry(base)->Has(Rs_InstanceEntry::kQueued));
  EXPECT_FALSE(mgr->GetEntry(base + 1)->Has(Rs_InstanceEntry::kQueued));
  EXPECT_FALSE(mgr->GetEntry(base + 2)->Has(Rs_InstanceEntry::kQueued));
  EXPECT_TRUE(mgr->GetEntry(base + 3)->Has(Rs_InstanceEntry::kQueued));
  EXPECT_EQ(mgr->GetEntry(base + 2)->Loaded(), held);
  EXPECT_EQ(QueuedOnDevices(), 2u);
  IOR_Base* r = mgr->GetIoMgr()->TakeNext(RsFile::kDevice_HardDisk);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->m_priority, kRsPriority_Relocalise);
  // The new read's range is the German entry's.
  EXPECT_EQ(static_cast<IOR_Asset*>(r)->m_storedSize, 8);
  delete r;
  mgr->Release(base + 2, t->anim);
  mgr->Release(base + 3, t->reloadHeld);
}

TEST_F(Rs_MountTest, ALocalisedPackThatDoesNotMatchKeepsTheOldOne) {
  WriteRsPack(dir, "Win/Packs/Loc_frFR.~p", {{"a", t->anim, "a"}, {"b", t->anim, "b"}});
  WriteRsPack(dir, "Win/Packs/Loc_deDE.~p", {{"a", t->anim, "a"}});
  Rs_LoadLocalizedPack(1);
  LogCapture log;
  Rs_LoadLocalizedPack(3);
  ASSERT_EQ(mgr->GetMountedFileCount(), 1u);
  EXPECT_EQ(ShortName(Mounted(0)), "Loc_frFR.~p");
  EXPECT_TRUE(log.Contains("refused as the localised form"));
}

}  // namespace
