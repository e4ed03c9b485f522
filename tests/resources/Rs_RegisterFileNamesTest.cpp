/*
 * Mounts fake containers whose entry names are chosen per test, registers and unregisters their
 * names with the instance manager, and checks which handle each name then yields. Names go in
 * through Rs_RegisterFileNames and come back out through Find, while Disabled reads the flag left
 * on entries that lost their name or were replaced by a localised one. The order of registration
 * is part of each scenario, because what a later file may take from an earlier one depends on
 * whether it holds one entry or several.
 */
#include <gtest/gtest.h>

#include "RsInstanceFixture.h"
#include "resources/RsRef.h"

namespace {

class RsFileNames : public RsInstanceFixture {
 protected:
  // A null type stands for the demo anim type, which the entries mounted in these tests have.
  RsHandle Find(const char* name, const Rs_Descriptor* type = nullptr) {
    RsHandle h;
    RsRef<RsDemoBinary>::FromName(&h, name, type ? type : t->anim);
    return h;
  }
  // Here i is a position inside the file; Index turns it into the manager's own entry number.
  bool Disabled(RsFakeContainer* file, int i) {
    return mgr->GetEntry(file->Index(i))->Has(Rs_InstanceEntry::kDisabled);
  }
};

TEST_F(RsFileNames, TheFirstMountedFileKeepsADuplicateName) {
  RsFakeContainer* first = Mount({{"ui/title", t->anim}, {"ui/a", t->anim}}, "first");
  // Entry 0 differs from "ui/title" in case, slash and extension, yet counts as the same name, so
  // it is the duplicate here.
  RsFakeContainer* second = Mount({{"UI\\Title.anim", t->anim}, {"ui/b", t->anim}}, "second");
  Rs_RegisterFileNames(0, first);
  Rs_RegisterFileNames(0, second);
  EXPECT_EQ(Find("ui/title"), first->Handle(0));
  EXPECT_EQ(Find("ui/b"), second->Handle(1));
  EXPECT_TRUE(Disabled(second, 0));
  EXPECT_EQ(mgr->GetEntry(second->Index(0))->TypeIndex(), 255u);
  EXPECT_FALSE(Disabled(second, 1));
  EXPECT_FALSE(Disabled(first, 0));
  EXPECT_EQ(mgr->GetMountedFileCount(), 2u);
  // The later instance has no type any more, so it is never listed nor loaded.
  Array<RsHandle> handles(kMem_Temp1);
  // Four entries are mounted and one lost its type: two from the first file plus "ui/b" give 3.
  EXPECT_EQ(mgr->ListHandles(&handles, t->anim), 3u);
}

TEST_F(RsFileNames, ASingleResourceFileTakesItsNameOutsideTheTable) {
  RsFakeContainer* pack = Mount({{"fx/smoke", t->anim}, {"fx/fire", t->anim}}, "pack");
  RsFakeContainer* single = Mount({{"fx/smoke", t->anim}}, "single");
  Rs_RegisterFileNames(0, pack);
  Rs_RegisterFileNames(0, single);
  EXPECT_EQ(mgr->GetMountedFileCount(), 1u);       // single files are not mounted
  EXPECT_EQ(Find("fx/smoke"), single->Handle(0));  // and replace any earlier value
  // The pack's own "fx/smoke" does not come back when the single file goes; the name yields the
  // null handle.
  Rs_UnregisterFileNames(single);
  EXPECT_EQ(Find("fx/smoke"), kRsNullHandle);
  EXPECT_EQ(Find("fx/fire"), pack->Handle(1));
  Rs_UnregisterFileNames(pack);  // only names still pointing at the pack go
  EXPECT_EQ(Find("fx/fire"), kRsNullHandle);
}

TEST_F(RsFileNames, UnregisteringLeavesNamesThatMovedOn) {
  // Both files hold one entry, so registering b takes the name over from a.
  RsFakeContainer* a = Mount({{"x/y", t->anim}}, "a");
  RsFakeContainer* b = Mount({{"x/y", t->anim}}, "b");
  Rs_RegisterFileNames(0, a);
  Rs_RegisterFileNames(0, b);
  Rs_UnregisterFileNames(a);
  EXPECT_EQ(Find("x/y"), b->Handle(0));
  // This container was never mounted or registered, so sharing a name with b must not remove b's
  // handle.
  RsFakeContainer unregistered("loose", {{"x/y", t->anim}});
  Rs_UnregisterFileNames(&unregistered);
  EXPECT_EQ(Find("x/y"), b->Handle(0));
}

// The positions in expected and disabled follow the order with the plain entry first; the test
// converts them for a swapped pack.
struct LanguageCase {
  const char* what;
  int32_t language;
  bool localizedFirst;  // the localised entry comes before the plain one in the pack
  const char* name;
  int expected;  // entry position, or -1 for no handle
  int disabled;  // entry that must end disabled, or -1
};

// Pack entries: 0 "ui/title", 1 "Localized/frFR/ui/title", 2 "DLC1/Localized/frFR/x",
// 3 "localized/enUS/ui/menu"; with localizedFirst 0 and 1 are swapped.
const LanguageCase kLanguageCases[] = {
    {"frFR answers the plain name with the localised entry", 1, false, "ui/title", 1, 0},
    {"the same when the localised entry comes first", 1, true, "ui/title", 1, 0},
    {"frFR keeps the full localised name", 1, false, "localized/frfr/ui/title", 1, 0},
    {"DLC1 entries answer dlc1/...", 1, false, "dlc1/x", 2, 0},
    {"language 0 makes no aliases", 0, false, "ui/title", 0, -1},
    {"language 0 answers full names", 0, false, "Localized\\enUS\\ui\\menu", 3, -1},
    {"language 0 has no DLC alias", 0, false, "dlc1/x", -1, -1},
    {"another language's entries are not aliased", 1, false, "ui/menu", -1, 0},
};

TEST_F(RsFileNames, LocalisedAliases) {
  for (const LanguageCase& c : kLanguageCases) {
    SCOPED_TRACE(c.what);
    // Without this reset the next line would build the new manager while the old one still lives.
    mgr.reset();
    mgr = std::make_unique<Rs_InstanceMgr>();
    files.clear();
    std::vector<RsFakeContainer::Item> items = {{"ui/title", t->anim},
                                                {"Localized/frFR/ui/title", t->anim},
                                                {"DLC1/Localized/frFR/x", t->anim},
                                                {"localized/enUS/ui/menu", t->anim}};
    if (c.localizedFirst) std::swap(items[0], items[1]);
    RsFakeContainer* pack = Mount(items, "loc");
    Rs_RegisterFileNames(c.language, pack);
    // Maps a table position to the real one. With localizedFirst, 1 becomes 0 and 0 becomes 1,
    // while 2 and 3 stay, so the second case expects handle 0 and a disabled entry 1.
    const auto position = [&](int logical) {
      return c.localizedFirst && logical < 2 ? 1 - logical : logical;
    };
    EXPECT_EQ(Find(c.name), c.expected < 0 ? kRsNullHandle : pack->Handle(position(c.expected)));
    // Checks all four entries, so a wrongly disabled one shows as well; with disabled at -1 no
    // position matches and none may be disabled.
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(Disabled(pack, position(i)), i == c.disabled) << "entry " << i;
  }
}

TEST_F(RsFileNames, AnAliasHeldByAnotherFileStaysThere) {
  // The second entry in each file matters: a file with a single entry would replace the earlier
  // name instead of leaving it.
  RsFakeContainer* base = Mount({{"ui/title", t->anim}, {"ui/x", t->anim}}, "base");
  RsFakeContainer* loc = Mount({{"Localized/frFR/ui/title", t->anim}, {"ui/y", t->anim}}, "loc");
  Rs_RegisterFileNames(1, base);
  Rs_RegisterFileNames(1, loc);
  EXPECT_EQ(Find("ui/title"), base->Handle(0));
  EXPECT_EQ(Find("localized/frfr/ui/title"), loc->Handle(0));
  // Within one pack the plain entry would be disabled in favour of the localised one; across two
  // files both stay enabled.
  EXPECT_FALSE(Disabled(base, 0));
  EXPECT_FALSE(Disabled(loc, 0));
}

TEST_F(RsFileNames, NamesAreDiscardedWhenAsked) {
  RsFakeContainer* pack = Mount({{"a/b", t->anim}, {"a/c", t->anim}}, "Packs/one.~p");
  pack->discardable = true;
  Rs_RegisterFileNames(0, pack);
  EXPECT_EQ(Find("a/c"), pack->Handle(1));
  // The entry's own name is gone and the file's name is reported instead, although the lookup by
  // name above still works.
  EXPECT_STREQ(mgr->GetInstanceName(pack->Index(1)), "Packs/one.~p");
  RsFakeContainer* kept = Mount({{"d/e", t->anim}, {"d/f", t->anim}}, "two");
  kept->discardable = true;
  // The manager's switch overrules the file's discardable flag, so the entry keeps its own name.
  mgr->SetDiscardAssetNames(false);
  Rs_RegisterFileNames(0, kept);
  EXPECT_STREQ(mgr->GetInstanceName(kept->Index(1)), "d/f");
}

}  // namespace
