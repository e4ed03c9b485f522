// Data folders, the optical-disc query and the one-time start-up.
#include "resources/Rs_System.h"

#include <gtest/gtest.h>

#include "RsPackImage.h"
#include "core/Log.h"
#include "resources/File.h"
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

}  // namespace
