// The install manifest, planning and skipping the install, and files opened for an
// installed copy before the answer was known.
#include <gtest/gtest.h>

#include <string>

#include "core/Thread.h"
#include "resources/File.h"
#include "resources/Rs_HdInstall.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/Rs_IoMgr.h"
#include "resources/ScheduledFile.h"
#include "resources/demo/RsDemoTypes.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// Copies the names into standard strings in their order, so that whole lists compare by value and
// a failed expectation prints the names.
std::vector<std::string> List(const Array<String>& names) {
  std::vector<std::string> out;
  for (const String& s : names) out.push_back(s.CStr());
  return out;
}

class HdInstallTest : public ::testing::Test {
 protected:
  // The types are registered once for the suite, before any test parses a manifest into an
  // InstallManifest.
  static void SetUpTestSuite() {
    InitMainThread();
    RegisterRsDemoTypes();
    RegisterInstallManifestClass();
  }
  // The read root is set before the install is created, so relative names such as
  // Win/Packs/Common.~p resolve inside this test's own directory. A failed assertion here keeps
  // the test body from running on a null pointer.
  void SetUp() override {
    File::SetReadRoot(dir.Path().c_str());
    Rs_HdInstall::Create();
    install = Rs_HdInstall::Get();
    ASSERT_NE(install, nullptr);
  }
  void TearDown() override {
    Rs_HdInstall::Destroy();
    File::SetReadRoot("");
  }

  TempDir dir;
  // Borrowed from the singleton: Destroy ends its life, so a test that recreates the install must
  // fetch this pointer again.
  Rs_HdInstall* install = nullptr;
};

TEST_F(HdInstallTest, TheManifestListsAreRead) {
  const char text[] =
      "InstallManifest {\n"
      "  Ps3Sfo = [PARAM.SFO];\n"
      "  Packfiles = [Common, Level01, \"Level 02\"];\n"
      "  SoundBanks = [Music, Voices];\n"
      "}\n";
  InstallManifest m;
  // The size leaves out the literal's closing zero byte, so the parser sees only the text.
  EXPECT_EQ(Rs_HdInstall::ParseManifest(text, sizeof text - 1, &m), 0);
  EXPECT_EQ(List(m.m_ps3Sfo), std::vector<std::string>{"PARAM.SFO"});
  EXPECT_EQ(List(m.m_packfiles), (std::vector<std::string>{"Common", "Level01", "Level 02"}));
  EXPECT_EQ(List(m.m_soundBanks), (std::vector<std::string>{"Music", "Voices"}));
}

TEST_F(HdInstallTest, AMalformedManifestCountsErrorsAndKeepsWhatItRead) {
  // The text breaks off inside the second list. The first list is already complete by then and
  // must survive the error.
  const char text[] = "InstallManifest { Packfiles = [Common, Level01]; SoundBanks = [Music, ;";
  InstallManifest m;
  LogCapture log;
  EXPECT_GT(Rs_HdInstall::ParseManifest(text, sizeof text - 1, &m), 0);
  EXPECT_EQ(List(m.m_packfiles), (std::vector<std::string>{"Common", "Level01"}));
  EXPECT_TRUE(log.Contains("Caldra.InstallManifest"));
  InstallManifest empty;
  // Zero bytes of text are an empty manifest, not an error: the count is 0 and the lists stay
  // empty.
  EXPECT_EQ(Rs_HdInstall::ParseManifest("", 0, &empty), 0);
  EXPECT_TRUE(empty.m_packfiles.IsEmpty());
}

TEST_F(HdInstallTest, WithoutAManifestNothingIsPlannedAndTheInstallFinishesAtOnce) {
  install->Plan(nullptr);
  EXPECT_EQ(install->GetRequestCount(), 0u);
  EXPECT_EQ(install->Redirect("Win/Packs/Common.~p", nullptr), Rs_HdInstall::kNotFinished);
  install->Skip();
  // Both start at 1, so the zeros expected below prove that Progress wrote them.
  uint64_t copied = 1, total = 1;
  EXPECT_TRUE(install->Progress(&copied, &total));
  EXPECT_EQ(copied, 0u);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(install->GetState(), Rs_HdInstall::kState_Skipped);
  EXPECT_EQ(install->Redirect("Win/Packs/Common.~p", nullptr), Rs_HdInstall::kNoCopy);
}

TEST_F(HdInstallTest, ListedFilesThatExistArePlannedInOrder) {
  // The manifest holds bare names; planning adds the folder and extension of each kind. Missing is
  // never written to the directory, so it is dropped without leaving a gap: four names give three
  // requests.
  dir.Write("Data/Caldra.InstallManifest",
            "InstallManifest { Packfiles = [Common, Missing, Level01]; SoundBanks = [Music]; }");
  dir.Write("Win/Packs/Common.~p", std::string(3000, 'c'));
  dir.Write("Win/Packs/Level01.~p", std::string(1024, 'l'));
  dir.Write("Win/Munged/Audio/SoundBanks/Music.fsb", std::string(10, 'm'));
  // A running scheduler's disc thread is paused while the files are opened.
  auto* instances = new Rs_InstanceMgr;
  instances->GetIoMgr()->Start();
  install->Plan(instances->GetIoMgr());
  ASSERT_EQ(install->GetRequestCount(), 3u);
  EXPECT_EQ(std::string(install->GetRequest(0)->m_source.CStr()), dir / "Win/Packs/Common.~p");
  EXPECT_EQ(std::string(install->GetRequest(1)->m_source.CStr()), dir / "Win/Packs/Level01.~p");
  EXPECT_EQ(std::string(install->GetRequest(2)->m_source.CStr()),
            dir / "Win/Munged/Audio/SoundBanks/Music.fsb");
  EXPECT_EQ(install->GetRequest(0)->m_size, 3000u);
  EXPECT_EQ(install->GetRequest(0)->m_priority, 20u);
  // 3000 + 1024 + 10 bytes.
  EXPECT_EQ(install->GetTotalBytes(), 4034u);
  // Each file is rounded up to whole kilobytes by itself: 3000 gives 3, 1024 gives 1 and 10 gives
  // 1, so 5 in all. Rounding the sum of 4034 would give 4.
  EXPECT_EQ(install->GetTotalKilobytes(), 3u + 1u + 1u);
  install->Skip();
  uint64_t copied = 1, total = 0;
  EXPECT_TRUE(install->Progress(&copied, &total));
  EXPECT_EQ(copied, 0u);
  // The total still reports what was planned, although the skip copied none of it.
  EXPECT_EQ(total, 4034u);
  EXPECT_EQ(install->GetRequestCount(), 0u) << "the completion frees the requests";
  // The threads of this manager were started, so it is shut down before it is deleted. The next
  // test starts none and deletes its manager directly.
  instances->Shutdown();
  delete instances;
}

TEST_F(HdInstallTest, PlanningNeverWaitsOnADiscThreadThatDoesNotRun) {
  dir.Write("Data/Caldra.InstallManifest", "InstallManifest { Packfiles = [Common]; }");
  dir.Write("Win/Packs/Common.~p", "pack");
  auto* instances = new Rs_InstanceMgr;  // threads never started
  // A plan that waited for the disc thread to confirm its pause would hang here, since no thread
  // exists to answer.
  install->Plan(instances->GetIoMgr());
  EXPECT_EQ(install->GetRequestCount(), 1u);
  delete instances;
}

TEST_F(HdInstallTest, AFileOpenedBeforeTheSkipDropsItsWrapperOnItsFirstRead) {
  dir.Write("Win/Packs/Common.~p", "0123456789");
  File* scheduled = File::Open("Win/Packs/Common.~p", File::kRoot_Read,
                               File::kOpen_Read | File::kOpen_HdInstall | File::kOpen_Scheduled);
  ASSERT_NE(scheduled, nullptr);
  // The scheduled file is the outer layer and the install wrapper sits inside it, so Inner() shows
  // whether the wrapper is still there.
  auto* s = static_cast<ScheduledFile*>(scheduled);
  EXPECT_EQ(s->Inner()->GetKind(), File::kKind_HdInstalled);
  char bytes[4] = {};
  // Still undecided: the read goes through the wrapper.
  EXPECT_EQ(s->Read(bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "0123");
  EXPECT_EQ(s->Inner()->GetKind(), File::kKind_HdInstalled);
  install->Skip();
  // The read goes on at byte 4: the position reached through the wrapper is carried over to the
  // plain file that takes its place.
  EXPECT_EQ(s->Read(bytes, 4), 4);
  EXPECT_EQ(std::string(bytes, 4), "4567");
  EXPECT_EQ(s->Inner()->GetKind(), File::kKind_Plain);
  EXPECT_EQ(s->GetKind(), File::kKind_Plain);
  EXPECT_STREQ(s->GetName(), (dir / "Win/Packs/Common.~p").c_str());
  delete scheduled;

  // A plain wrapper forwards, and decides once.
  Rs_HdInstall::Destroy();
  // The first install has been skipped for good, so a new one is needed to get back to the
  // undecided state.
  Rs_HdInstall::Create();
  install = Rs_HdInstall::Get();
  File* wrapped =
      File::Open("Win/Packs/Common.~p", File::kRoot_Read, File::kOpen_Read | File::kOpen_HdInstall);
  ASSERT_NE(wrapped, nullptr);
  ASSERT_EQ(wrapped->GetKind(), File::kKind_HdInstalled);
  auto* w = static_cast<HdInstalledFile*>(wrapped);
  EXPECT_EQ(w->GetSize(), 10);
  EXPECT_EQ(w->Seek(8, File::kSeek_Start), 8);
  // From offset 8 of a 10 byte file only 2 of the 4 bytes asked for remain.
  EXPECT_EQ(w->Read(bytes, 4), 2);
  EXPECT_FALSE(w->CheckInstalled());
  install->Skip();
  // True comes back only from the call that finds the answer. It is false before, while nothing is
  // decided, and false again afterwards.
  EXPECT_TRUE(w->CheckInstalled());
  EXPECT_FALSE(w->CheckInstalled()) << "decided once";
  delete wrapped;

  // After the skip, files open directly.
  File* direct =
      File::Open("Win/Packs/Common.~p", File::kRoot_Read, File::kOpen_Read | File::kOpen_HdInstall);
  ASSERT_NE(direct, nullptr);
  // With the answer known at open time, the install flag adds no wrapper at all.
  EXPECT_EQ(direct->GetKind(), File::kKind_Plain);
  delete direct;
}

}  // namespace
