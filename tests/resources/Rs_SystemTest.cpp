// Data folders, the optical-disc query and the one-time start-up.
#include "resources/Rs_System.h"

#include <gtest/gtest.h>

#include "RsPackImage.h"
#include "core/Log.h"
#include "resources/Blob.h"
#include "resources/File.h"
#include "resources/RsAssetFile.h"
#include "resources/Rs_CacheMgr.h"
#include "resources/Rs_HdInstall.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_Mount.h"
#include "resources/demo/RsDemoTypes.h"

namespace {

TEST(Rs_SystemTest, DataFoldersByKind) {
  const char* const expected[] = {"Win/Munged", "Win/Cache",  "Unmunged", "Win/Packs",
                                  "Data",       "SourceData", "XPCache",  ""};
  for (int32_t kind = 0; kind < 8; ++kind) EXPECT_STREQ(Rs_GetDataFolder(kind), expected[kind]);
  EXPECT_STREQ(Rs_GetDataFolder(8), "");
  EXPECT_STREQ(Rs_GetDataFolder(-1), "");
}

TEST(Rs_SystemTest, NoPathIsOnTheOpticalDisc) {
  for (const char* path : {"D:\\Win\\Packs\\A.~p", "/media/cdrom/Data", "Data/Main.Clumps", "",
                           static_cast<const char*>(nullptr)})
    EXPECT_FALSE(Rs_IsOnOpticalDisc(path));
}

TEST(Rs_SystemTest, StartsOnceAndMountsThePacks) {
  const RsDemoTypes& t = RegisterRsDemoTypes();
  ASSERT_EQ(Rs_InstanceMgr::Get(), nullptr);
  TempDir dir;
  File::SetReadRoot(dir.Path().c_str());
  WriteRsPack(dir, "Win/Packs/A.~p", {{"a", t.anim, "a"}, {"b", t.anim, "b"}});
  const Rs_Switches saved = Rs_GetSwitches();
  Rs_Switches s;
  s.usePackfiles = true;
  Rs_SetSwitches(s);
  Log::Get().SetThreshold(kLogCh_Stream, 3);

  Rs_InitResourceSystem();
  EXPECT_TRUE(Rs_IsResourceSystemInitialized());
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  ASSERT_NE(mgr, nullptr);
  EXPECT_EQ(Log::Get().Threshold(kLogCh_Stream), 1);
  EXPECT_TRUE(Rs_DescriptorRegistry::Instance().IsFinalized());
  // Blobs are asked for by name (effects, clump files): their entries need a type.
  EXPECT_NE(BlobDescriptor()->GetTypeIndex(), Rs_Descriptor::kNoTypeIndex);
  EXPECT_EQ(mgr->GetMountedFileCount(), 1u);
  const uint32_t entries = mgr->GetEntryCount();
  // A second call changes nothing.
  Rs_InitResourceSystem();
  EXPECT_EQ(Rs_InstanceMgr::Get(), mgr);
  EXPECT_EQ(mgr->GetMountedFileCount(), 1u);
  EXPECT_EQ(mgr->GetEntryCount(), entries);

  Rs_ShutdownResourceSystem();
  EXPECT_FALSE(Rs_IsResourceSystemInitialized());
  EXPECT_EQ(Rs_InstanceMgr::Get(), nullptr);
  Rs_SetSwitches(saved);
  File::SetReadRoot("");
}

// The munged files' pool, the install context and the asset cache come up with
// the system and go only after every file is gone; the cache starts after the
// packs are mounted, only when the switches allow it (and, as ever, not while
// munging is on).
TEST(Rs_SystemTest, StartsTheMungedFilesAndTheCache) {
  RegisterRsDemoTypes();
  struct Case {
    bool useHdCache;
    bool useMunged;
    bool cacheRuns;
  };
  for (const Case& c : {Case{true, false, true}, Case{false, true, false}}) {
    SCOPED_TRACE(c.useHdCache);
    TempDir dir;
    File::SetReadRoot(dir.Path().c_str());
    const Rs_Switches saved = Rs_GetSwitches();
    Rs_Switches s;
    s.usePackfiles = true;
    s.useHdCache = c.useHdCache;
    s.useMungedData = c.useMunged;
    s.useIntermediateData = false;
    Rs_SetSwitches(s);
    // The application owns the manager here and gives the cache its folder first.
    auto* mgr = new Rs_InstanceMgr;
    ASSERT_TRUE(mgr->GetCacheMgr()->Enable((dir.Path() + "/cache").c_str()));

    Rs_InitResourceSystem();
    ASSERT_EQ(Rs_InstanceMgr::Get(), mgr);
    EXPECT_NE(Rs_GetAssetFilePool(), nullptr);
    EXPECT_NE(Rs_HdInstall::Get(), nullptr);
    // Munged data is forced on when packs are off too; here packs are on.
    EXPECT_EQ(mgr->IsMungingEnabled(), c.useMunged);
    EXPECT_EQ(mgr->GetCacheMgr()->IsEnabled(), c.cacheRuns);
    EXPECT_EQ(mgr->GetCacheMgr()->WaitReady(10000), c.cacheRuns);

    Rs_ShutdownResourceSystem();
    EXPECT_EQ(Rs_GetAssetFilePool(), nullptr);
    EXPECT_EQ(Rs_HdInstall::Get(), nullptr);
    delete mgr;
    Rs_SetSwitches(saved);
    File::SetReadRoot("");
  }
}

}  // namespace
