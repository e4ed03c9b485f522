// Object caches gathered with the frame's render dispatcher: the chunks cull on
// the pool's workers and hand their instances over in chunk order, so the frame
// gets the same snapshots, in the same order, as one chunk after the other.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "SceneGatherFixture.h"
#include "core/TaskDispatcher.h"
#include "core/ThreadPool.h"
#include "scene/SceneObjectCache.h"

namespace object_cache_thread_test {
namespace {

using Cache = SceneGraph::ObjectCache;

struct Drawn {
  vec3 at;
  int lod;
  float opacity;
  bool visible;
  bool operator==(const Drawn& o) const {
    return at == o.at && lod == o.lod && opacity == o.opacity && visible == o.visible;
  }
};

class ObjectCacheThreadTest : public SceneGatherFixture {
 protected:
  void TearDown() override {
    for (Cache* c : caches) c->Release();
    SceneGatherFixture::TearDown();
  }
  Cache* Built(const ObjectData& d) {
    void* block = AllocOrDie(sizeof(Cache), 16, kMem_SceneGraph);
    auto* cache = new (block) Cache(7, 0, {0, 0, 0}, &d);
    while (!cache->Build()) {
    }
    caches.push_back(cache);
    return cache;
  }
  // The frame's static snapshots after gathering the cache, in order.
  std::vector<Drawn> Gather(Cache* cache, TaskDispatcher* dispatcher) {
    frame->Reset();
    frame->renderDispatcher = dispatcher;
    AddFrameObjectCache(*frame, cache);
    GatherObjectCaches(*frame);
    std::vector<Drawn> out;
    for (RenderSnapshot* r : frame->staticMeshSnapshots) {
      auto* s = static_cast<StaticMeshSnapshot*>(r);
      out.push_back({s->worldMatrix.Row3(3), s->lod, s->opacity, s->visible});
    }
    frame->renderDispatcher = nullptr;
    return out;
  }

  std::vector<Cache*> caches;
};

TEST_F(ObjectCacheThreadTest, WorkersGatherTheSameSnapshotsInChunkOrder) {
  InstallTable();  // levels by distance: 50, 100, 150, 200
  const RsHandle set = MakeSet();
  ObjectData data;
  // Several chunks of two visual types, in view, behind and at every level.
  for (int i = 0; i < 600; ++i) {
    const float x = float(i % 30) * 4.0f - 60.0f;
    const float z = i % 11 == 10 ? 40.0f : -5.0f - float(i / 30) * 12.0f;
    data.m_meshes[i % 3 ? 1 : 4].Add(Mesh(set, {x, 0, z}));
  }
  Cache* inline_ = Built(data);
  Cache* pooled = Built(data);
  ASSERT_GT(pooled->meshChunks.Count(), 4u);

  ThreadPool pool(3, nullptr, nullptr, nullptr, "GatherTest");
  TaskDispatcher dispatcher(&pool, 0, ThreadPool::kPriorityNormal, 3);
  for (int round = 0; round < 3; ++round) {  // fades move on each frame
    const std::vector<Drawn> expected = Gather(inline_, nullptr);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Gather(pooled, &dispatcher), expected) << "round " << round;
    EXPECT_EQ(dispatcher.TaskCount(), 0);
    for (uint32_t c = 0; c < pooled->meshChunks.Count(); ++c)
      EXPECT_EQ(pooled->meshChunks[c]->emitted, inline_->meshChunks[c]->emitted) << c;
  }
  frame->Reset();
}

TEST_F(ObjectCacheThreadTest, ADispatcherWithTasksListedGathersOnTheCallingThread) {
  const RsHandle set = MakeSet();
  ObjectData data;
  for (int i = 0; i < 200; ++i) data.m_meshes[0].Add(Mesh(set, {0, 0, -5.0f - float(i)}));
  Cache* cache = Built(data);
  ThreadPool pool(2, nullptr, nullptr, nullptr, "GatherTest");
  TaskDispatcher dispatcher(&pool, 0, ThreadPool::kPriorityNormal, 3);
  // Someone else's task is listed and not yet finished: its finish must not run here.
  struct Marker {
    int finished = 0;
    static void Run(Marker*, TaskInstance<Marker>*) {}
    static void Finish(Marker* m, TaskDispatcher*, TaskInstance<Marker>*) { ++m->finished; }
  } marker;
  TaskInstance<Marker> task(&marker, &Marker::Run, &Marker::Finish);
  dispatcher.Add(&task);
  EXPECT_EQ(Gather(cache, &dispatcher).size(), 200u);
  EXPECT_EQ(marker.finished, 0);
  EXPECT_EQ(dispatcher.TaskCount(), 1);
  dispatcher.Wait(true);
  EXPECT_EQ(marker.finished, 1);
  frame->Reset();
}

}  // namespace
}  // namespace object_cache_thread_test
