// The usage tracker: use words and their events, mesh set levels, unloading by
// age and under memory pressure, refused releases and counting from several
// threads at once.
#include "scene/RsUsageTracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gfx/GraphicsManager.h"
#include "gfx/MeshSet.h"
#include "gfx/Texture.h"
#include "resources/RenderResourceTypes.h"
#include "resources/RsInstanceFixture.h"
#include "resources/Rs_Descriptor.h"
#include "scene/MaterialList.h"
#include "scene/MeshInstance.h"
#include "scene/SceneFrame.h"
#include "support/LogCapture.h"

namespace usage_tracker_test {
namespace {

// Textures without a device; like the real texture type, a loaded record stays at
// its address when it is emptied into a placeholder.
class TestTextureManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor*) override { return Make(); }
  void DeleteObject(const Rs_Descriptor*, void* object) override {
    delete static_cast<Texture*>(object);
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void*, uint32_t*,
                  File*, File*) override {}
  void* CreateProxy(const RsHandle* handle, const Rs_Descriptor*) override {
    // Bit 0 of the object word is not part of the address, so it is masked off before the pointer
    // is handed back; a null word means nothing was ever made and a new texture is needed.
    const uint64_t w = Rs_InstanceMgr::Get()->GetEntry(RsHandleIndex(*handle))->object.load();
    if (w) return reinterpret_cast<void*>(w & ~uint64_t(1));
    return Make();
  }
  static Texture* Make() { return new Texture(0, 4, 4, kTEXFMT_8888, 1, kTEXTYPE_Bitmap, false); }
};

TestTextureManager g_textures;
Rs_Descriptor g_textureType("TrackerTestTexture", "TrackerTestTexture", "Tracker test texture", 16,
                            kRsCat_World, kRsFlag_UnloadUnreferenced | kRsFlag_Proxy, 0, 1,
                            &g_textures);

std::vector<std::string> RenderLines(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.Lines())
    if (l.channel == kLogCh_Render) out.push_back(l.text);
  return out;
}

// Idle time passes as the global frame counter moves on.
void AdvanceFrames(uint32_t n) { FrameNumber.fetch_add(n); }

class UsageTrackerTest : public RsInstanceFixture {
 protected:
  void SetUp() override {
    RsInstanceFixture::SetUp();
    // The descriptor is a global that outlives each test, so it is registered once per process;
    // its type index tells whether an earlier test already did it.
    if (g_textureType.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
      Rs_Descriptor::Register(&g_textureType, nullptr, nullptr, nullptr);
    RegisterMeshSetResourceType();
    tracker = std::make_unique<RsUsageTracker>();
    tracker->SetCountedType(&g_textureType);
    textures = Mount(&g_textureType, 8, "tex");
  }
  void TearDown() override {
    // The tracker goes first, while the entries and mesh sets it may still refer to exist. Each
    // set is then taken out of its entry before it is deleted, so the base teardown finds no
    // pointer to freed memory.
    tracker.reset();
    for (auto& [handle, set] : sets) {
      mgr->GetEntry(RsHandleIndex(handle))->object.store(0);
      delete set;
    }
    sets.clear();
    RsInstanceFixture::TearDown();
  }

  // A texture whose read finished: the placeholder becomes the loaded record.
  Texture* Finish(uint32_t index) {
    // An instance that was already requested, say by a first AddUses, is not loaded a second time.
    // Otherwise the load is issued and its read thrown away, since SetObject below delivers the
    // result by hand.
    if (!mgr->GetEntry(index)->Has(Rs_InstanceEntry::kRequested)) {
      mgr->Load(index, &g_textureType, 1000, false, false, false);
      DrainReads();
    }
    const uint64_t w = mgr->GetEntry(index)->object.load();
    void* object = w ? reinterpret_cast<void*>(w & ~uint64_t(1)) : TestTextureManager::Make();
    mgr->SetObject(index, object);
    return static_cast<Texture*>(object);
  }
  // Drops whatever reads were handed to the devices.
  void DrainReads() {
    // TakeNext hands over ownership of the read, so each one is deleted here until a device's
    // queue returns null.
    for (int device = 0; device < 2; ++device)
      while (IOR_Base* r = mgr->GetIoMgr()->TakeNext(device)) delete r;
  }
  // A set of `levels` levels whose meshes are unloaded demo instances.
  RsHandle MakeSet(int levels) {
    RsFakeContainer* meshes = Mount(t->anim, levels, levels == 3 ? "mesh3" : "mesh");
    auto* set = new MeshSet();
    set->m_levelCount = uint8_t(levels);
    // Each level keeps one reference on its mesh. That is the 1 the tests see on an idle level,
    // and the tracker's own reference makes it 2 while the level has uses.
    for (int n = 0; n < levels; ++n) set->m_levels[n].mesh.SetHandle(meshes->Handle(n));
    RsHandle handle = kRsNullHandle;
    rs_ref::SetObject(&handle, MeshSetDescriptor(), set);
    // The fixture owns the set from here on, and TearDown deletes it through this list.
    sets.push_back({handle, set});
    // Holds the meshes of the latest set only; a test that makes a second set must save this
    // pointer first.
    lastMeshes = meshes;
    return handle;
  }

  std::unique_ptr<RsUsageTracker> tracker;
  RsFakeContainer* textures = nullptr;
  RsFakeContainer* lastMeshes = nullptr;
  std::vector<std::pair<RsHandle, MeshSet*>> sets;
};

TEST_F(UsageTrackerTest, UseWordsCountAndStampAndOnlyTheFirstUseHoldsAReference) {
  const RsHandle h = textures->Handle(0);
  // A handle that was never counted reads as a marker value distinct from 0, which is what a
  // counted handle reads after its last release.
  EXPECT_EQ(tracker->UseWord(h), RsUsageTracker::kNeverCounted);
  tracker->AddUses(1, &h);
  EXPECT_EQ(tracker->UseWord(h), 1u);
  EXPECT_EQ(mgr->GetEntry(textures->Index(0))->Refs(), 1u);
  // Not requested: the first use asks for it.
  EXPECT_TRUE(mgr->GetEntry(textures->Index(0))->Has(Rs_InstanceEntry::kQueued));
  // The same handle named twice in one call counts twice, so the word goes from 1 to 3, yet the
  // entry keeps the single reference taken at the first use.
  const RsHandle twice[] = {h, h};
  tracker->AddUses(2, twice);
  EXPECT_EQ(tracker->UseWord(h), 3u);
  EXPECT_EQ(mgr->GetEntry(textures->Index(0))->Refs(), 1u);
  // Counts of zero and below do nothing, even though the pointer is valid.
  tracker->AddUses(0, &h);
  tracker->AddUses(-1, &h);
  // Clearing bit 0 makes the handle invalid; it is passed over and the word of the good handle
  // stays at 3.
  const RsHandle invalid = h & ~1u;
  tracker->AddUses(1, &invalid);
  EXPECT_EQ(tracker->UseWord(h), 3u);
  EXPECT_EQ(tracker->PendingEvents().Count(), 0u);
  // 3 - 2 leaves 1 and queues nothing; the next release takes it to 0, and that crossing alone
  // queues the event.
  tracker->ReleaseUses(twice, 2);
  tracker->ReleaseUses(&h, 1);
  EXPECT_EQ(tracker->UseWord(h), 0u);
  ASSERT_EQ(tracker->PendingEvents().Count(), 1u);
  EXPECT_EQ(tracker->PendingEvents()[0].kind, RsUsageTracker::kEvent_ResourceUnused);
  EXPECT_EQ(tracker->PendingEvents()[0].index, textures->Index(0));
  DrainReads();
}

TEST_F(UsageTrackerTest, ADroppedRequestUnloadsBeforeItsDataArrivesAndStaysResidentAfter) {
  struct Case {
    const char* what;
    bool finishFirst;
    bool residentAfterEvents;
  };
  const Case cases[] = {{"dropped before its data", false, false},
                        {"dropped after its data", true, true}};
  int slot = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RsHandle h = textures->Handle(slot);
    const uint32_t index = textures->Index(slot++);
    // Stands in for an outside owner, so the entry is left with exactly 1 reference once the
    // tracker has given back its own.
    rs_ref::AddRef(h);  // as the material naming it would
    tracker->AddUses(1, &h);
    // The read is dropped in both cases; only Finish, called in the second, supplies the data.
    DrainReads();
    if (c.finishFirst) Finish(index);
    tracker->ReleaseUses(&h, 1);
    tracker->ProcessEvents();
    // The unused event drops an instance still waiting for its data, but leaves a loaded one to be
    // aged out later.
    EXPECT_EQ(mgr->GetEntry(index)->Loaded() != nullptr, c.residentAfterEvents);
    EXPECT_EQ(mgr->GetEntry(index)->Refs(), 1u);
    if (!c.finishFirst) continue;
    // Resident until it has been idle longer than the age; the record stays for
    // the material's reference, emptied.
    AdvanceFrames(10);
    // Idle for 10 frames against an age of 20, so the texture stays.
    tracker->UnloadUnused(20);
    EXPECT_NE(mgr->GetEntry(index)->Loaded(), nullptr);
    // Now idle for 10 + 20 = 30 frames, which is past the age of 20.
    AdvanceFrames(20);
    tracker->UnloadUnused(20);
    EXPECT_EQ(mgr->GetEntry(index)->Loaded(), nullptr);
  }
}

TEST_F(UsageTrackerTest, RefusedReleasesAndLevelsNameTheHandleAndChangeNothing) {
  const RsHandle set = MakeSet(3);
  const RsHandle h = textures->Handle(0);
  Finish(textures->Index(0));
  // Capture begins after the setup, so that the four refusals below are the only render lines it
  // should hold.
  LogCapture log;
  // Taking one from the marker value would turn it into a plausible count, so the release must be
  // refused and the word left as it was.
  tracker->ReleaseUses(&h, 1);  // never counted
  EXPECT_EQ(tracker->UseWord(h), RsUsageTracker::kNeverCounted);
  tracker->AddUses(1, &h);
  tracker->ReleaseUses(&h, 1);
  tracker->ReleaseUses(&h, 1);  // at zero
  EXPECT_EQ(tracker->UseWord(h), 0u);
  // The one event comes from the valid release that reached 0; the refused one after it adds none.
  EXPECT_EQ(tracker->PendingEvents().Count(), 1u);
  // A set of three has levels 0 to 2, so 3 is out of range. Level 0 in the next call is in range
  // but has no uses to release.
  tracker->AddLODUses(set, 3);
  tracker->ReleaseLODUses(set, 0);
  // Goes past the last level on purpose: out-of-range levels read as never counted too.
  for (int n = 0; n < 5; ++n)
    EXPECT_EQ(tracker->LODUseWord(set, n), RsUsageTracker::kNeverCounted) << n;
  char handle[16], setName[16];
  snprintf(handle, sizeof handle, "0x%08x", h);
  snprintf(setName, sizeof setName, "0x%08x", set);
  const auto errors = RenderLines(log);
  // Errors come in call order: the uncounted release, the release at zero, the bad level 3, then
  // the unused level 0.
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_NE(errors[0].find(handle), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find(handle), std::string::npos) << errors[1];
  EXPECT_NE(errors[2].find(setName), std::string::npos) << errors[2];
  EXPECT_NE(errors[2].find("level 3"), std::string::npos) << errors[2];
  EXPECT_NE(errors[3].find("level 0"), std::string::npos) << errors[3];
  tracker->ProcessEvents();
  DrainReads();
}

TEST_F(UsageTrackerTest, LevelUsesQueueOneSetEventAndOneEventPerLevelReleased) {
  const RsHandle set = MakeSet(3);
  // Counts one use on each level the set has, which is why level 3 stays never counted.
  tracker->AddLODUses(set, RsUsageTracker::kAllLODs);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(tracker->LODUseWord(set, n), 1u) << n;
  EXPECT_EQ(tracker->LODUseWord(set, 3), RsUsageTracker::kNeverCounted);
  tracker->AddLODUses(set, 1);
  EXPECT_EQ(tracker->LODUseWord(set, 1), 2u);
  // Each level's mesh holds one reference while it has uses.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(mgr->GetEntry(lastMeshes->Index(n))->Refs(), 2u) << n;
  // Takes one use from each level: 0 and 2 fall to zero, while level 1 goes from 2 to 1 and so
  // queues no event.
  tracker->ReleaseLODUses(set, RsUsageTracker::kAllLODs);
  const Array<RsUsageTracker::Event> events = tracker->PendingEvents();
  ASSERT_EQ(events.Count(), 3u);
  EXPECT_EQ(events[0].kind, RsUsageTracker::kEvent_MeshSetUsed);
  EXPECT_EQ(events[1].kind, RsUsageTracker::kEvent_LODUnused);
  EXPECT_EQ(events[1].lod, 0);
  EXPECT_EQ(events[2].lod, 2);
  tracker->ProcessEvents();
  EXPECT_TRUE(tracker->IsTracked(set));
  // A later first use while level 1 still has one queues no second set event.
  tracker->AddLODUses(set, 0);
  EXPECT_EQ(tracker->PendingEvents().Count(), 0u);
  tracker->ReleaseLODUses(set, 0);
  tracker->ReleaseLODUses(set, 1);
  // Levels 0 and 1 have both reached zero again. Processing these two events leaves the set
  // without a used level, and it stops being tracked.
  ASSERT_EQ(tracker->PendingEvents().Count(), 2u);
  tracker->ProcessEvents();
  EXPECT_FALSE(tracker->IsTracked(set));
  for (int n = 0; n < 3; ++n) EXPECT_EQ(mgr->GetEntry(lastMeshes->Index(n))->Refs(), 1u) << n;
}

TEST_F(UsageTrackerTest, ServiceAsksForNeededLevelsAndMarksResidentOnes) {
  const RsHandle set = MakeSet(3);
  MeshSet* object = sets.back().second;
  tracker->AddLODUses(set, 0);
  tracker->AddLODUses(set, 2);
  tracker->ProcessEvents();
  tracker->Service();
  EXPECT_TRUE(mgr->GetEntry(lastMeshes->Index(0))->Has(Rs_InstanceEntry::kQueued));
  EXPECT_FALSE(mgr->GetEntry(lastMeshes->Index(1))->Has(Rs_InstanceEntry::kQueued));
  // The requests are only queued, so no level's bit is set yet.
  EXPECT_EQ(object->GetResidentMask(), 0);
  DrainReads();
  // Only level 2 gets its data; the mask then becomes 1 << 2 = 0x4, as level 0's read was dropped
  // just above.
  Complete(t->anim, lastMeshes->Index(2));
  tracker->Service();
  EXPECT_EQ(object->GetResidentMask(), 0x4);
  // Everything idle long enough goes; the mask follows at the next pass.
  tracker->ReleaseLODUses(set, 0);
  tracker->ReleaseLODUses(set, 2);
  // No frames have passed since the release, so loaded level 2 stays, while level 0, whose data
  // never came, has nothing loaded.
  tracker->ProcessEvents();
  EXPECT_EQ(mgr->GetEntry(lastMeshes->Index(0))->Loaded(), nullptr);
  EXPECT_NE(mgr->GetEntry(lastMeshes->Index(2))->Loaded(), nullptr);
}

TEST_F(UsageTrackerTest, UnloadUnusedAgesOutIdleLevelsButNeverUncountedOnes) {
  const RsHandle set = MakeSet(2);
  MeshSet* object = sets.back().second;
  LoadNow(t->anim, lastMeshes->Index(0));
  LoadNow(t->anim, lastMeshes->Index(1));
  tracker->AddLODUses(set, 0);
  tracker->ProcessEvents();
  tracker->ReleaseLODUses(set, 0);
  tracker->AddLODUses(set, 1);  // keeps the set tracked
  tracker->ProcessEvents();
  // Far beyond the age of 50, so level 0 goes for being idle and level 1 stays only because it
  // still has a use.
  AdvanceFrames(100000);
  tracker->UnloadUnused(50);
  EXPECT_EQ(mgr->GetEntry(lastMeshes->Index(0))->Loaded(), nullptr);
  EXPECT_NE(mgr->GetEntry(lastMeshes->Index(1))->Loaded(), nullptr);
  // Level 1's word is the never-counted one after UnloadAll: no age removes it.
  tracker->UnloadAll();
  EXPECT_EQ(object->GetResidentMask(), 0);
  EXPECT_EQ(tracker->LODUseWord(set, 1), RsUsageTracker::kNeverCounted);
}

// The figures stay as the test sets them whatever is unloaded, so a request that fails at first
// keeps failing and the whole sequence of attempts can be seen.
class FakeHeap : public TextureHeapMeasures {
 public:
  uint64_t FreeBytes() override { return free; }
  uint64_t BytesWaitingToBeFreed() override { return waiting; }
  uint64_t LargestFreeBlock() override { return largest; }
  void FlushDeferred() override { ++flushes; }
  void PlacePending() override { ++placements; }
  uint64_t free = 0, waiting = 0, largest = 0;
  int flushes = 0, placements = 0;
};

TEST_F(UsageTrackerTest, FreeMemoryTriesOlderAgesFirstAndStopsWhenSatisfied) {
  FakeHeap heap;
  tracker->SetHeapMeasures(&heap);
  heap.free = 0x200000;
  heap.largest = 0x100000;
  // Both the free bytes and the largest block exceed 0x80000, so the call succeeds before trying
  // any age or flushing.
  EXPECT_TRUE(tracker->FreeMemory(0x80000));
  EXPECT_EQ(tracker->FreeMemoryAges().Count(), 0u);
  EXPECT_EQ(heap.flushes, 0);
  heap.free = 0;
  heap.largest = 0x1000;
  EXPECT_FALSE(tracker->FreeMemory(0x80000));
  // Ages fall by 800 from 4830 down to 30, and a last attempt at 0 takes whatever is idle at all.
  const uint32_t expected[] = {4830, 4030, 3230, 2430, 1630, 830, 30, 0};
  ASSERT_EQ(tracker->FreeMemoryAges().Count(), 8u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(tracker->FreeMemoryAges()[i], expected[i]) << i;
  EXPECT_EQ(heap.flushes, 3);
  EXPECT_EQ(heap.placements, 1);
}

TEST_F(UsageTrackerTest, ATrackedMaterialListOutlivesAPurge) {
  if (!MaterialList::IsInitialised()) MaterialList::Init();
  const RsHandle handles[] = {RsHandleOf(4000), RsHandleOf(4001)};
  MaterialList* list = MaterialList::Acquire(handles, 2);
  tracker->AddMaterialListUse(list);
  EXPECT_EQ(tracker->MaterialListUses(list), 1);
  // The test's own reference ends here. The tracker's use must keep the list alive through the
  // purge, or the calls below would read freed memory.
  list->Release();
  MaterialList::Purge();
  tracker->ReleaseMaterialListUse(list);
  EXPECT_EQ(tracker->MaterialListUses(list), 0);
  LogCapture log;
  tracker->ReleaseMaterialListUse(list);
  EXPECT_EQ(RenderLines(log).size(), 1u);
  // Aged out: the table lets go and the next purge frees it.
  tracker->AdvanceFrame();
  tracker->AdvanceFrame();
  // Two frames have passed since the last use, more than the age of 1.
  tracker->UnloadUnused(1);
  EXPECT_EQ(tracker->MaterialListCount(), 0u);
}

TEST_F(UsageTrackerTest, UsesCountedFromFourThreadsComeOutExact) {
  std::vector<RsHandle> handles;
  for (int i = 0; i < 8; ++i) {
    Finish(textures->Index(i));
    handles.push_back(textures->Handle(i));
    // This reference is the 1 in the final check; the tracker's own makes it 2 for a handle still
    // in use.
    rs_ref::AddRef(handles.back());
  }
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&, w] {
      for (int round = 0; round < 2000; ++round) {
        // 3 and 8 share no factor, so each worker walks through all eight handles, and the offset
        // w makes the workers overlap on them.
        const RsHandle h = handles[size_t((round * 3 + w) % 8)];
        tracker->AddUses(1, &h);
        // Odd rounds give back what they took, so each worker leaves 1000 of its 2000 uses, 500 on
        // each handle over the four workers.
        if (round % 2) tracker->ReleaseUses(&h, 1);
      }
    });
  for (std::thread& t : workers) t.join();
  uint32_t total = 0;
  for (RsHandle h : handles) total += tracker->UseWord(h);
  EXPECT_EQ(total, 4u * 1000u);
  // Zero crossings on the way each queued an event that gives back their reference.
  tracker->ProcessEvents();
  for (RsHandle h : handles)
    EXPECT_EQ(mgr->GetEntry(RsHandleIndex(h))->Refs(), tracker->UseWord(h) ? 2u : 1u);
}

}  // namespace
}  // namespace usage_tracker_test

namespace usage_tracker_test {
namespace {

// The render thread applies each frame's detail list while the main thread already
// asks on the next frame and destroys instances the list still names.
TEST_F(UsageTrackerTest, DetailListsAreAppliedWhileInstancesComeAndGo) {
  if (!MaterialList::IsInitialised()) MaterialList::Init();
  const RsHandle set = MakeSet(1);
  // With these constants and the view's area factor at 1, the 2.0 passed to RequestDetail is the
  // varying input behind the 4.0 checked at the end.
  sets.back().second->m_mipConstantUV0 = sets.back().second->m_mipConstantUV1 = 1.0f;
  SceneView view;
  view.pixelAreaFactor = 1.0f;
  constexpr int kFrames = 300;
  SceneFrame frames[2];
  // Index of the last frame the main thread finished and of the last one the render thread
  // applied; -1 means none yet.
  std::atomic<int> handed{-1}, applied{-1};
  std::thread render([&] {
    for (int k = 0; k < kFrames; ++k) {
      while (handed.load(std::memory_order_acquire) < k) std::this_thread::yield();
      // The acquire load above pairs with the release store of handed, so the list is complete
      // when it is read here.
      tracker->ApplyDetailRequests(frames[k & 1].resourceUses);
      applied.store(k, std::memory_order_release);
    }
  });
  std::vector<std::unique_ptr<MeshInstance>> live;
  for (int k = 0; k < kFrames; ++k) {
    // A frame record is built again once the frame before last was applied.
    while (applied.load(std::memory_order_acquire) < k - 2) std::this_thread::yield();
    // Frame k reuses the record of frame k - 2, so one frame can be built while the one before it
    // is being applied.
    SceneFrame& frame = frames[k & 1];
    frame.frameNumber = uint64_t(k) + 1;
    live.push_back(std::make_unique<MeshInstance>());
    live.back()->SetMeshSet(set);
    for (auto& mi : live) mi->RequestDetail(frame, 2.0f, 0, 0, view);
    handed.store(k, std::memory_order_release);
    // Runs after the hand-over, so the render thread may be applying a list that names this very
    // instance; its destruction has to cope with that.
    if (live.size() > 5) live.erase(live.begin());
  }
  // After the join all 300 frames have been applied, so the requests and lists can be read without
  // further synchronisation.
  render.join();
  for (auto& mi : live) {
    EXPECT_EQ(mi->detailRequest.list, nullptr);
    EXPECT_FLOAT_EQ(mi->detailRequest.applied[0], 4.0f);
  }
  EXPECT_TRUE(frames[0].resourceUses.IsEmpty());
  EXPECT_TRUE(frames[1].resourceUses.IsEmpty());
}

}  // namespace
}  // namespace usage_tracker_test
