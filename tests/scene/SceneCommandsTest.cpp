// The scene command queue: objects added and updated in place, caches attached,
// detached and shared, builds carried over passes in order, the terrain patch
// table, refused posts, and the caches a frame picks up by its layer mask.
#include "scene/SceneCommands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SceneGatherFixture.h"
#include "scene/SceneGraph.h"
#include "support/LogCapture.h"
#include "world/level/ObjectScope.h"

namespace scene_commands_test {
namespace {

using Cache = SceneGraph::ObjectCache;

void* NoMemory(size_t) { return nullptr; }

class SceneCommandsTest : public SceneGatherFixture {
 protected:
  void SetUp() override {
    SceneGatherFixture::SetUp();
    scene = SceneGraph::Create();
    set = MakeSet();
    live = Cache::LiveCount();
  }
  void TearDown() override {
    scene_commands::SetAllocator(nullptr);
    frame->Reset();
    SceneGraph::Destroy();
    EXPECT_EQ(Cache::LiveCount(), live);  // every reference was let go
    for (auto& [handle, d] : datas) {
      mgr->GetEntry(RsHandleIndex(handle))->object.store(0);
      delete d;
    }
    SceneGatherFixture::TearDown();
  }
  // Object data with `meshes` placements in group 0, as a loaded resource.
  RsHandle Data(int meshes) {
    auto* d = new ObjectData;
    for (int i = 0; i < meshes; ++i) d->m_meshes[0].Add(Mesh(set, {float(i), 0, -20}));
    RsHandle handle = kRsNullHandle;
    rs_ref::SetObject(&handle, ObjectDataDescriptor(), d);
    datas.push_back({handle, d});
    return handle;
  }
  SceneObjectTable& T() { return scene->SceneObjects(); }
  void Add(const int32_t key[2], uint32_t word) {
    const uint32_t words[3] = {word, word + 1, word + 2};
    mat4 at = mat4::kIdentity;
    at.SetRow3(3, {float(word), 0, 0});
    EXPECT_TRUE(scene->QueueAddObject(words, key, at));
  }

  SceneGraph* scene = nullptr;
  RsHandle set = kRsNullHandle;
  int32_t live = 0;
  std::vector<std::pair<RsHandle, ObjectData*>> datas;
  const int32_t a[2] = {-12, 3};
  const int32_t b[2] = {-12, 4};
};

TEST_F(SceneCommandsTest, AnAddForAKeyThereUpdatesItInPlaceAndKeepsItsCache) {
  Add(a, 10);
  ASSERT_TRUE(scene->QueueAttachCache(Data(2), a, {5, 0, 0}));
  scene->ProcessCommands(true);
  ASSERT_EQ(T().objects.Count(), 1u);
  SceneObject* object = T().objects[0];
  Cache* cache = object->cache;
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(cache->built);
  EXPECT_EQ(cache->references.load(), 1);  // the object's alone
  EXPECT_EQ(cache->meshChunks[0]->instances[0].transform.Row3(3).x, 5.0f);
  Add(a, 20);
  scene->ProcessCommands(true);
  ASSERT_EQ(T().objects.Count(), 1u);
  EXPECT_EQ(T().objects[0], object);
  EXPECT_EQ(object->words[0], 20u);
  EXPECT_EQ(object->placement.Row3(3).x, 20.0f);
  EXPECT_EQ(object->cache, cache);
  // A detach lets the cache go; an attach for a key with no object releases its cache.
  EXPECT_TRUE(scene->QueueDetachCache(a));
  EXPECT_TRUE(scene->QueueAttachCache(Data(1), b, {0, 0, 0}));
  scene->ProcessCommands(true);
  EXPECT_EQ(object->cache, nullptr);
  EXPECT_EQ(Cache::LiveCount(), live);
  EXPECT_FALSE(scene->QueueAttachCache(kRsNullHandle, a, {0, 0, 0}));
}

TEST_F(SceneCommandsTest, ALongBuildKeepsTheCommandsBehindItInOrder) {
  Add(a, 1);
  scene->QueueAttachCache(Data(89 * 3), a, {0, 0, 0});  // three chunks, one a pass
  Add(b, 2);
  scene->QueueAddToPatches(b);
  s_step = 0.02;
  int passes = 0;
  bool posted = false;
  for (; passes < 20; ++passes) {
    {
      platform::thread::LockGuard guard(T().queueLock);
      if (T().commands.IsEmpty()) break;
    }
    scene->ProcessCommands(false);
    SceneObject* first = T().Find(a, 0);
    ASSERT_NE(first, nullptr);
    // Nothing behind the build runs before it ends.
    if (T().Find(b, 0)) {
      EXPECT_NE(first->cache, nullptr) << passes;
    }
    if (!posted) {
      scene->QueueRemoveFromPatches(b);  // posted meanwhile: runs after the older ones
      posted = true;
    }
  }
  EXPECT_GE(passes, 3);
  ASSERT_EQ(T().objects.Count(), 2u);
  EXPECT_EQ(T().objects[0]->cache->MeshCount(), 89u * 3);
  const Array<TerrainPatchTable::Change>& changes = T().patches.Changes();
  ASSERT_EQ(changes.Count(), 2u);
  EXPECT_TRUE(changes[0].added);
  EXPECT_FALSE(changes[1].added);
  EXPECT_TRUE(T().patches.Entries().IsEmpty());
}

TEST_F(SceneCommandsTest, ASharedCacheWithoutDataRemovesLayerZerosAndAddsNone) {
  scene->QueueSharedCache(Data(1));
  scene->ProcessCommands(true);
  ASSERT_EQ(T().sharedCaches.Count(), 1u);
  scene->QueueSharedCache(Data(2));  // replaces the first
  scene->ProcessCommands(true);
  ASSERT_EQ(T().sharedCaches.Count(), 1u);
  EXPECT_EQ(T().sharedCaches[0]->MeshCount(), 2u);
  EXPECT_EQ(Cache::LiveCount(), live + 1);
  scene->QueueSharedCache(kRsNullHandle);
  scene->ProcessCommands(true);
  EXPECT_TRUE(T().sharedCaches.IsEmpty());
  EXPECT_EQ(Cache::LiveCount(), live);
}

// What the program's log and its screenshot read: caches still to build, and one
// report for each shared cache as its build ends (none for a removal).
TEST_F(SceneCommandsTest, PendingBuildsCountUntilTheSharedCacheIsBuiltAndReportedOnce) {
  EXPECT_EQ(scene->PendingCacheBuilds(), 0u);
  scene->QueueSharedCache(Data(89 * 2 + 1));  // three chunks, one a pass
  Add(a, 1);
  scene->QueueAttachCache(Data(1), a, {0, 0, 0});
  EXPECT_EQ(scene->PendingCacheBuilds(), 2u);
  s_step = 0.02;
  Array<ObjectCacheReport> reports(kMem_Container);
  int passes = 0;
  for (; passes < 20 && scene->PendingCacheBuilds() > 0; ++passes) {
    scene->TakeBuiltSharedCaches(&reports);
    // Nothing is reported while it builds.
    EXPECT_EQ(reports.Count(), T().sharedCaches.Count()) << passes;
    scene->ProcessCommands(false);
  }
  EXPECT_GE(passes, 3);
  scene->TakeBuiltSharedCaches(&reports);
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_EQ(reports[0].meshes, 89u * 2 + 1);
  EXPECT_EQ(reports[0].foliage, 0u);
  EXPECT_EQ(reports[0].chunks, 3u);
  EXPECT_GE(reports[0].slices, 3u);
  reports.Clear();
  scene->QueueSharedCache(kRsNullHandle);
  EXPECT_EQ(scene->PendingCacheBuilds(), 0u);  // a removal builds nothing
  scene->ProcessCommands(true);
  scene->TakeBuiltSharedCaches(&reports);
  EXPECT_TRUE(reports.IsEmpty());
}

// A machine so slow (or so loaded) that every reading of the clock is past the
// slice: each pass still runs its first command and builds one chunk of it.
TEST_F(SceneCommandsTest, BuildsFinishWhenEveryClockReadingIsPastTheSlice) {
  scene->QueueSharedCache(Data(89 * 2 + 1));
  Add(a, 1);
  scene->QueueAttachCache(Data(89 + 1), a, {0, 0, 0});
  s_step = 0.05;
  int passes = 0;
  for (; passes < 20 && scene->PendingCacheBuilds() > 0; ++passes) scene->ProcessCommands(false);
  EXPECT_EQ(passes, 3 + 1 + 2);  // a pass for each chunk, and one for the object
  ASSERT_EQ(T().sharedCaches.Count(), 1u);
  EXPECT_EQ(T().sharedCaches[0]->MeshCount(), 89u * 2 + 1);
  EXPECT_EQ(T().sharedCaches[0]->slices, 3u);
  ASSERT_EQ(T().objects.Count(), 1u);
  ASSERT_NE(T().objects[0]->cache, nullptr);
  EXPECT_EQ(T().objects[0]->cache->MeshCount(), 89u + 1);
}

TEST_F(SceneCommandsTest, AClearBeforeAnAttachOfTheRemovedKeyReleasesTheNewCache) {
  Add(a, 1);
  scene->QueueAddToPatches(a);
  scene->ProcessCommands(true);
  EXPECT_EQ(T().patches.Entries().Count(), 1u);
  scene->QueueClearObjects();
  scene->QueueAttachCache(Data(3), a, {0, 0, 0});
  scene->ProcessCommands(true);
  EXPECT_TRUE(T().objects.IsEmpty());
  EXPECT_TRUE(T().patches.Entries().IsEmpty());
  EXPECT_EQ(Cache::LiveCount(), live);
}

TEST_F(SceneCommandsTest, AnObjectClearedWhileItsCacheBuildsLeavesNoReference) {
  Add(a, 1);
  scene->QueueAttachCache(Data(89 * 3), a, {0, 0, 0});
  s_step = 0.02;
  scene->ProcessCommands(false);
  ASSERT_EQ(T().commands.Count(), 1u);  // the build goes on next pass
  scene->QueueClearObjects();
  for (int pass = 0; pass < 10; ++pass) scene->ProcessCommands(false);
  EXPECT_TRUE(T().objects.IsEmpty());
  EXPECT_TRUE(T().commands.IsEmpty());
  EXPECT_EQ(Cache::LiveCount(), live);
}

TEST_F(SceneCommandsTest, APostThatCannotAllocateIsNotPostedAndIsLogged) {
  LogCapture log;
  scene_commands::SetAllocator(&NoMemory);
  const uint32_t words[3] = {};
  EXPECT_FALSE(scene->QueueAddObject(words, a, mat4::kIdentity));
  EXPECT_FALSE(scene->QueueAttachCache(Data(1), a, {0, 0, 0}));
  EXPECT_FALSE(scene->QueueSharedCache(Data(1)));
  EXPECT_TRUE(T().commands.IsEmpty());
  EXPECT_EQ(T().failedPosts, 3u);
  EXPECT_TRUE(log.Contains("Scene command add-object not posted: out of memory"));
  EXPECT_TRUE(log.Contains("Scene command attach-cache not posted"));
  scene_commands::SetAllocator(nullptr);
  Add(a, 1);
  scene->ProcessCommands(true);
  EXPECT_EQ(T().objects.Count(), 1u);
}

TEST_F(SceneCommandsTest, FramesTakeTheCachesOfTheirOwnLayerMask) {
  scene->QueueSharedCache(Data(1));
  Add(a, 1);
  scene->QueueAttachCache(Data(1), a, {0, 0, 0}, 2);  // not found: layer is the sub-key
  scene->ProcessCommands(true);
  ASSERT_EQ(T().sharedCaches.Count(), 1u);
  // The scene graph's switches may change meanwhile; the frame's copy decides.
  scene->Options().layerSwitches[0] = 0;
  const struct {
    uint32_t mask;
    bool feature0;
    uint32_t caches;
  } cases[] = {{1, true, 1}, {0xFE, true, 0}, {1, false, 0}};
  for (const auto& c : cases) {
    frame->Reset();
    frame->layerMask = c.mask;
    frame->features.Set(0, c.feature0);
    scene->AddSceneObjectSnapshots(frame.get());
    EXPECT_EQ(frame->objectCaches.Count(), c.caches) << c.mask;
    EXPECT_EQ(T().sharedCaches[0]->references.load(), int32_t(1 + c.caches));
  }
}

TEST_F(SceneCommandsTest, AScopeInTheScenePostsItsObjectAndCacheAndItsRemovalTheDetach) {
  RsRef<ObjectData> data;
  data.SetHandle(Data(4));
  {
    ObjectScope scope(data, Name("Hut"));
    scope.m_origin = {50, 0, 0};
    scope.AddToScene();
    scope.AddToScene();  // once only
    ASSERT_EQ(T().commands.Count(), 2u);
    EXPECT_EQ(T().commands[0].type, kSC_AddObject);
    EXPECT_EQ(T().commands[1].type, kSC_AttachCache);
    scene->ProcessCommands(true);
    ASSERT_EQ(T().objects.Count(), 1u);
    const SceneObject& o = *T().objects[0];
    EXPECT_EQ(o.key[0], -12);
    EXPECT_EQ(o.key[1], int32_t(RsHandleIndex(data.GetHandle())));
    ASSERT_NE(o.cache, nullptr);
    EXPECT_EQ(o.cache->MeshCount(), 4u);
    EXPECT_EQ(o.cache->meshChunks[0]->instances[0].transform.Row3(3).x, 50.0f);
  }
  ASSERT_EQ(T().commands.Count(), 1u);
  EXPECT_EQ(T().commands[0].type, kSC_DetachCache);
  scene->ProcessCommands(true);
  EXPECT_EQ(T().objects[0]->cache, nullptr);
}

// Posters on other threads while the render side runs passes: every command lands
// once and in each poster's order.
TEST_F(SceneCommandsTest, PostersOnManyThreadsWhileCommandsRun) {
  constexpr int kThreads = 4, kEach = 200;
  std::atomic<bool> done{false};
  std::vector<std::thread> posters;
  for (int p = 0; p < kThreads; ++p)
    posters.emplace_back([this, p] {
      for (int i = 0; i < kEach; ++i) {
        const int32_t key[2] = {p, i};
        const uint32_t words[3] = {uint32_t(i), 0, 0};
        scene->QueueAddObject(words, key, mat4::kIdentity);
        scene->QueueAddToPatches(key);
      }
    });
  std::thread render([this, &done] {
    while (!done.load()) scene->ProcessCommands(false);
  });
  for (std::thread& t : posters) t.join();
  done.store(true);
  render.join();
  scene->ProcessCommands(true);
  EXPECT_EQ(T().objects.Count(), uint32_t(kThreads * kEach));
  EXPECT_EQ(T().patches.Entries().Count(), uint32_t(kThreads * kEach));
}

}  // namespace
}  // namespace scene_commands_test
