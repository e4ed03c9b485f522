// Clumps registered from a clump file and the references that hold them: lookup,
// lazy resolution, membership, counting, preloading and the loaded tests.
#include "resources/Rs_Clump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RsInstanceFixture.h"
#include "resources/RsRef.h"
#include "resources/Rs_IoMgr.h"
#include "support/LogCapture.h"

namespace {

// Integers go in big-endian and strings with a closing zero byte, the layout that LoadClumpBytes
// reads.
struct ClumpListBytes {
  std::vector<uint8_t> b;
  ClumpListBytes& U8(uint32_t v) {
    b.push_back(uint8_t(v));
    return *this;
  }
  ClumpListBytes& U32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
    return *this;
  }
  ClumpListBytes& Str(const char* s) {
    for (; *s; ++s) b.push_back(uint8_t(*s));
    b.push_back(0);
    return *this;
  }
};

constexpr uint32_t ClumpRunWord(uint32_t start, uint32_t length) { return start << 8 | length; }

// Records: 0 chars/e0, 1 ghost (a type this program lacks), 2 chars/e1, 3 x/e0
// (Blob, not needed by a clump), 4 list. Clumps: "level1" = records 0-3, and
// `owned` = record 4, which belongs to the demo record of its name when one exists.
ClumpListBytes SampleClumps(const char* owned = "list.DRec") {
  ClumpListBytes f;
  f.U8(4).Str("DemoAnim").Str("NoSuchType").Str("DemoRecord").Str("Blob");
  f.U32(7)
      .Str("chars/e0")
      .Str("ghost")
      .Str("chars/e1")
      .Str("x/e0")
      .Str("list")
      .Str("level1")
      .Str(owned);
  f.U32(5).U32(0).U8(0).U32(1).U8(1).U32(2).U8(0).U32(3).U8(3).U32(4).U8(2);
  f.U32(2);
  // The four members are split into two runs, so position 3 has to be found as the first record of
  // the second run.
  f.U32(5).U32(2).U32(ClumpRunWord(0, 3)).U32(ClumpRunWord(3, 1));
  f.U32(6).U32(1).U32(ClumpRunWord(4, 1));
  return f;
}

class Rs_ClumpTest : public RsInstanceFixture {
 protected:
  // The base SetUp comes first because the mounts use its types. Names are registered here, before
  // a test loads clumps, so that even an eager load can turn record names into handles.
  void SetUp() override {
    RsInstanceFixture::SetUp();
    chars = Mount(t->anim, 2, "chars");
    blobs = Mount(t->blob, 2, "x");
    list = Mount({{"list", t->record}}, "list");
    for (RsFile* f :
         {static_cast<RsFile*>(chars), static_cast<RsFile*>(blobs), static_cast<RsFile*>(list)})
      Rs_RegisterFileNames(0, f);
  }
  // References go first, while the clumps they point to and the entries they count on still exist.
  // The clumps follow, and the base fixture comes last.
  void TearDown() override {
    for (Rs_ClumpRef* r : refs) delete r;
    Rs_Clump::Shutdown();
    RsInstanceFixture::TearDown();
  }
  // With `eager` false the records are left to be resolved later. The bytes are freed on return,
  // so that later work must not depend on them.
  bool Load(bool eager, const char* owned = "list.DRec") {
    const ClumpListBytes f = SampleClumps(owned);
    return Rs_Clump::LoadClumpBytes(f.b.data(), f.b.size(), "Data/Main.Clumps", eager);
  }
  // Takes ownership until TearDown. Null is passed through unrecorded, so a test can check the
  // result itself.
  Rs_ClumpRef* Keep(Rs_ClumpRef* r) {
    if (r) refs.push_back(r);
    return r;
  }
  uint32_t Refs(RsHandle h) { return mgr->GetEntry(RsHandleIndex(h))->Refs(); }

  RsFakeContainer* chars = nullptr;
  RsFakeContainer* blobs = nullptr;
  RsFakeContainer* list = nullptr;
  std::vector<Rs_ClumpRef*> refs;
};

TEST_F(Rs_ClumpTest, ClumpsAreFoundByNameOrByTheirResource) {
  LogCapture log;
  ASSERT_TRUE(Load(true));
  EXPECT_TRUE(log.Contains("unknown types"));
  EXPECT_EQ(Rs_Clump::Count(), 2u);
  Rs_Clump* level = Rs_Clump::FindByName("LEVEL1");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->GetMemberCount(), 4u);
  // The unknown record keeps its place: the records after it stay where written.
  EXPECT_EQ(level->GetHandle(0), chars->Handle(0));
  EXPECT_EQ(level->GetHandle(1), kRsNullHandle);
  EXPECT_EQ(level->GetHandle(2), chars->Handle(1));
  EXPECT_EQ(level->GetHandle(3), blobs->Handle(0));
  EXPECT_EQ(level->GetHandle(4), kRsNullHandle);
  EXPECT_TRUE(level->Contains(chars->Handle(1)));
  EXPECT_FALSE(level->Contains(blobs->Handle(1)));
  // Slot 1 holds the null handle, yet null does not count as a member.
  EXPECT_FALSE(level->Contains(kRsNullHandle));
  // The name list.DRec leads to a mounted resource, so the clump is found by that resource's
  // handle and keeps no name of its own.
  Rs_Clump* owned = Rs_Clump::FindByHandle(list->Handle(0));
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(owned->GetName(), nullptr);
  EXPECT_EQ(Rs_Clump::FindByName("list.DRec"), nullptr);
  EXPECT_EQ(Rs_Clump::FindByName("nothing"), nullptr);
  // Read once: a second file is refused.
  EXPECT_FALSE(Load(true));
}

TEST_F(Rs_ClumpTest, AClumpWhoseResourceIsMissingIsDropped) {
  ASSERT_TRUE(Load(true, "missing.DRec"));
  EXPECT_EQ(Rs_Clump::Count(), 1u);
  EXPECT_EQ(Rs_Clump::FindByName("missing.DRec"), nullptr);
  EXPECT_NE(Rs_Clump::FindByName("level1"), nullptr);
}

TEST_F(Rs_ClumpTest, LazyResolutionLooksNamesUpOnFirstUseOrStepByStep) {
  ASSERT_TRUE(Load(false));
  EXPECT_EQ(Rs_Clump::ResolvedPrefix(), 0u);
  Rs_Clump* level = Rs_Clump::FindByName("level1");
  ASSERT_NE(level, nullptr);
  EXPECT_TRUE(level->IsResolved());
  EXPECT_EQ(level->GetHandle(2), chars->Handle(1));
  // Using the clump has resolved its records 0-3, which moves the prefix from 0 to 4. Record 4
  // belongs to the other clump and waits for ResolveSome.
  EXPECT_EQ(Rs_Clump::ResolvedPrefix(), 4u);
  Rs_Clump::ResolveSome();
  EXPECT_EQ(Rs_Clump::ResolvedPrefix(), 5u);
  EXPECT_EQ(Rs_Clump::FindByHandle(list->Handle(0))->GetHandle(0), list->Handle(0));
}

TEST_F(Rs_ClumpTest, ARefusedFileLeavesNoClumps) {
  ClumpListBytes f = SampleClumps();
  // Cuts the last run word in half, so the failure comes after the other tables were read. Even
  // then nothing may be left behind.
  f.b.resize(f.b.size() - 2);
  LogCapture log;
  EXPECT_FALSE(Rs_Clump::LoadClumpBytes(f.b.data(), f.b.size(), "Data/Main.Clumps", true));
  EXPECT_EQ(Rs_Clump::Count(), 0u);
  EXPECT_EQ(Rs_Clump::FindByName("level1"), nullptr);
  EXPECT_EQ(Rs_ClumpRef::CreateByName("level1"), nullptr);
  EXPECT_TRUE(log.Contains("Data/Main.Clumps"));
}

TEST_F(Rs_ClumpTest, CountingReferencesEachMemberOnce) {
  ASSERT_TRUE(Load(true));
  Rs_ClumpRef* ref = Keep(Rs_ClumpRef::CreateByName("level1"));
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->GetMemberCount(), 4u);
  // The reference's own count goes from 0 to 2, but the members are referenced just on the step
  // away from 0, so theirs stay at 1.
  ref->AddRef(1);
  ref->AddRef(1);
  EXPECT_EQ(ref->GetRefCount(), 2);
  EXPECT_EQ(Refs(chars->Handle(0)), 1u);
  EXPECT_EQ(Refs(blobs->Handle(0)), 1u);
  // Added while active: referenced at once, and only once.
  EXPECT_FALSE(ref->AddResource(blobs->Handle(1)));
  EXPECT_TRUE(ref->AddResource(blobs->Handle(1)));
  EXPECT_TRUE(ref->AddResource(chars->Handle(0)));
  EXPECT_FALSE(ref->AddResource(kRsNullHandle));
  EXPECT_EQ(ref->GetMemberCount(), 5u);
  EXPECT_EQ(Refs(blobs->Handle(1)), 1u);
  // From 2 to 1 the members stay referenced. The next step, to 0, releases the clump's members and
  // the added one alike.
  ref->AddRef(-1);
  EXPECT_EQ(Refs(chars->Handle(1)), 1u);
  ref->AddRef(-1);
  for (RsHandle h : {chars->Handle(0), chars->Handle(1), blobs->Handle(0), blobs->Handle(1)})
    EXPECT_EQ(Refs(h), 0u);
  Rs_ClumpRef* byResource = Keep(Rs_ClumpRef::CreateForResource(list->Handle(0)));
  ASSERT_NE(byResource, nullptr);
  EXPECT_TRUE(byResource->Contains(list->Handle(0)));
  EXPECT_EQ(Rs_ClumpRef::CreateForResource(chars->Handle(0)), nullptr);
  // Destroying an active reference releases its members.
  byResource->AddRef(3);
  EXPECT_EQ(Refs(list->Handle(0)), 1u);
  byResource->Destroy();
  EXPECT_EQ(Refs(list->Handle(0)), 0u);
}

TEST_F(Rs_ClumpTest, EmptyRunsAnywhereCountNothing) {
  // A file of no records: the handle list stays empty, and its clump's only run
  // starts far past it.
  ClumpListBytes f;
  f.U8(0);
  f.U32(1).Str("hollow");
  f.U32(0);
  f.U32(1).U32(0).U32(1).U32(ClumpRunWord(5000, 0));
  ASSERT_TRUE(Rs_Clump::LoadClumpBytes(f.b.data(), f.b.size(), "Data/Main.Clumps", true));
  Rs_ClumpRef* ref = Keep(Rs_ClumpRef::CreateByName("hollow"));
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->GetClump()->GetHandle(0), kRsNullHandle);
  EXPECT_EQ(ref->AddRef(1), 0);
  // With no members there is nothing to wait for, so this holds at once.
  EXPECT_TRUE(ref->IsFullyLoaded());
  EXPECT_EQ(ref->AddRef(-1), 0);
}

TEST_F(Rs_ClumpTest, IsLoadedIgnoresTypesAClumpDoesNotNeed) {
  ASSERT_TRUE(Load(true));
  Rs_ClumpRef* ref = Keep(Rs_ClumpRef::CreateByName("level1"));
  ASSERT_NE(ref, nullptr);
  EXPECT_FALSE(ref->IsLoaded());
  LoadNow(t->anim, chars->Index(0));
  LoadNow(t->anim, chars->Index(1));
  // The Blob member (flag 0x1) is still loading.
  EXPECT_TRUE(ref->IsLoaded());
  EXPECT_FALSE(ref->IsFullyLoaded());
  LoadNow(t->blob, blobs->Index(0));
  // Slot 1, the unknown type, has no handle and does not hold this back.
  EXPECT_TRUE(ref->IsFullyLoaded());
}

TEST_F(Rs_ClumpTest, PreloadAndRequestQueueAtTheLevelsPriority) {
  ASSERT_TRUE(Load(true));
  Rs_ClumpRef* ref = Keep(Rs_ClumpRef::CreateByName("level1"));
  ASSERT_NE(ref, nullptr);
  // Request skips types that are neither needed nor kept (0x1 and 0x100).
  ref->Request(2);
  EXPECT_EQ(QueuedOnDevices(), 2u);
  EXPECT_FALSE(mgr->GetEntry(blobs->Index(0))->Has(Rs_InstanceEntry::kQueued));
  ref->Preload(2);
  EXPECT_EQ(QueuedOnDevices(), 3u);
  // A queued background read moves up out of the background.
  ref->Preload(0);
  EXPECT_EQ(QueuedOnDevices(), 3u);
  // TakeNext hands the read to the caller, who deletes it. All reads carry 500, the priority of
  // level 2, so the level 0 call after it has not lowered them.
  while (IOR_Base* r = mgr->GetIoMgr()->TakeNext(RsFile::kDevice_OpticalDisc)) {
    EXPECT_EQ(r->m_priority, 500u);
    delete r;
  }
  // The reads were taken out and dropped, so objects are put in by hand to complete the loading.
  for (RsHandle h : {chars->Handle(0), chars->Handle(1), blobs->Handle(0)})
    mgr->SetObject(RsHandleIndex(h), (RsHandleIndex(h) == blobs->Index(0) ? t->blob : t->anim)
                                         ->GetManager()
                                         ->CreateObject(t->anim));
  EXPECT_TRUE(ref->IsFullyLoaded());
}

// Which requested members a preload passes over, by level: level 0 every
// requested one, level 1 those not waiting in the background, higher levels none.
TEST_F(Rs_ClumpTest, PreloadSkipsRequestedMembersByLevel) {
  enum Start { kRequestedNotQueued, kQueuedInTheBackground };
  struct Case {
    const char* what;
    Start start;
    int level;
    uint32_t queuedAfter;  // priority of the member's queued read, 0 for none
  } cases[] = {
      {"level 0, requested", kRequestedNotQueued, 0, 0},
      {"level 1, requested", kRequestedNotQueued, 1, 0},
      {"level 2, requested", kRequestedNotQueued, 2, 500},
      {"level 0, background", kQueuedInTheBackground, 0, 10},
      {"level 1, background", kQueuedInTheBackground, 1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Needs no clump file: the text lists the member as name:type.
    Rs_ClumpRef* ref = Keep(Rs_ClumpRef::CreateImmediate("[\"chars/e0:DemoAnim\"]"));
    ASSERT_NE(ref, nullptr);
    const uint32_t index = chars->Index(0);
    Rs_InstanceEntry* e = mgr->GetEntry(index);
    // A read at 10 counts as background: level 0 leaves it at 10, level 1 raises it to 100.
    mgr->Load(index, t->anim, c.start == kRequestedNotQueued ? 500 : 10, false, false, false);
    if (c.start == kRequestedNotQueued) {
      // Asked for, and the read gone again: requested, not queued, not loaded.
      ASSERT_TRUE(mgr->GetIoMgr()->Cancel(index));
      // Cancel removes the read, but the entry's queued flag is cleared separately. Without this
      // the entry would still claim a waiting read.
      mgr->ClearQueuedLocked(*e);
    }
    ASSERT_TRUE(e->Has(Rs_InstanceEntry::kRequested));
    ref->Preload(c.level);
    uint32_t queued = 0;
    if (IOR_Base* r = mgr->GetIoMgr()->TakeNext(RsFile::kDevice_OpticalDisc)) {
      queued = r->m_priority;
      delete r;
    }
    EXPECT_EQ(queued, c.queuedAfter);
    EXPECT_EQ(QueuedOnDevices(), 0u);
    // All cases share one entry, so both flags are cleared, or the next case would start from a
    // requested entry. The complement mask leaves the other state bits alone.
    mgr->ClearQueuedLocked(*e);
    e->state.fetch_and(~Rs_InstanceEntry::kRequested);
  }
}

TEST_F(Rs_ClumpTest, ImmediateClumpsKeepTheirExtrasSorted) {
  // Three of the six strings are dropped: the one starting with *, the one without a colon and the
  // one of unknown type. The rest are sorted, so x/e1, first in the text, ends up last.
  Rs_ClumpRef* ref = Keep(Rs_ClumpRef::CreateImmediate(
      "[\"x/e1:Blob\", \"chars/e1:DemoAnim\", \"*skipped:DemoAnim\", \"nocolon\", "
      "\"chars/e0:NoSuchType\", \"chars/e0:DemoAnim\"]"));
  ASSERT_NE(ref, nullptr);
  EXPECT_STREQ(ref->GetName(), "cutscene");
  ASSERT_EQ(ref->GetMemberCount(), 3u);
  const Array<RsHandle>& extras = ref->GetExtras();
  EXPECT_EQ(extras[0], chars->Handle(0));
  EXPECT_EQ(extras[1], chars->Handle(1));
  EXPECT_EQ(extras[2], blobs->Handle(1));
  for (RsHandle h : {chars->Handle(0), chars->Handle(1), blobs->Handle(1)}) {
    EXPECT_TRUE(ref->Contains(h));
    EXPECT_TRUE(ref->AddResource(h));
  }
  EXPECT_EQ(ref->GetMemberCount(), 3u);
  // Lives on the stack, so it must not go through Keep, whose references TearDown deletes. It is
  // destroyed before TearDown shuts the clumps down.
  Rs_ClumpRef other;
  other.Init("other");
  ref->AddAllTo(&other);
  EXPECT_EQ(other.GetMemberCount(), 3u);
}

}  // namespace
