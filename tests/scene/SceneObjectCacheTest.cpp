// Object caches: the build in slices into chunks by visual type, the placements it
// drops, and the gather and flush of chunks against a frame (includers, occluders
// with shadow reach, forced and selected levels, culling fades, the near bit).
#include "scene/SceneObjectCache.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "SceneGatherFixture.h"
#include "support/LogCapture.h"

namespace object_cache_test {
namespace {

using Cache = SceneGraph::ObjectCache;
using Chunk = SceneGraph::MeshInstanceList<MeshInstance>;

// Nine planes around the box (grown by `margin`); the last three repeat the first.
Array<Plane> VolumeAround(const Box3& b, float margin) {
  Array<Plane> planes(kMem_SceneGraph);
  // The normals point outwards, so a point p lies inside when dot(normal, p) + d is at most 0 for
  // each plane. With max.x = 1, min.x = -1 and a margin of 0.1, the first two planes give x <= 1.1
  // and x >= -1.1.
  planes.Add(Plane{{1, 0, 0}, -(b.max.x + margin)});
  planes.Add(Plane{{-1, 0, 0}, b.min.x - margin});
  planes.Add(Plane{{0, 1, 0}, -(b.max.y + margin)});
  planes.Add(Plane{{0, -1, 0}, b.min.y - margin});
  planes.Add(Plane{{0, 0, 1}, -(b.max.z + margin)});
  planes.Add(Plane{{0, 0, -1}, b.min.z - margin});
  for (int i = 0; i < 3; ++i) planes.Add(planes[0]);
  return planes;
}

class ObjectCacheTest : public SceneGatherFixture {
 protected:
  void SetUp() override {
    SceneGatherFixture::SetUp();
    set = MakeSet();
    frame->environment.shadowDirection = {0, -1, 0};
  }
  void TearDown() override {
    // Dropped by hand because the member itself is destroyed after this function, when the base
    // fixture's tear-down has already run.
    cache.reset();
    SceneGatherFixture::TearDown();
  }
  struct Deleter {
    // The cache is counted and sits in a block from AllocOrDie, so the pointer gives up its
    // reference instead of using delete; a frame that gathered the cache may still hold another.
    void operator()(Cache* c) const { c->Release(); }
  };
  // A built cache of `data` (kept by the test).
  Cache* Built(const ObjectData& d) {
    void* block = AllocOrDie(sizeof(Cache), 16, kMem_SceneGraph);
    // The cache keeps a pointer to d while it builds, so d must outlive the loop below. Build does
    // one slice per call and returns true on the call that finishes.
    cache.reset(new (block) Cache(7, 0, {0, 0, 0}, &d));
    while (!cache->Build()) {
    }
    return cache.get();
  }
  // Gathers every chunk, as the frame's preparation does.
  void Gather() {
    AddFrameObjectCache(*frame, cache.get());
    GatherObjectCaches(*frame);
  }
  // Placement i is found in chunk 0 under its own number only while the test's placements share
  // one visual type and fit one chunk, and the record is meaningful after a Gather.
  int8_t LOD(uint32_t i) const { return cache->meshChunks[0]->records[i].lod; }

  RsHandle set = kRsNullHandle;
  ObjectData data;
  std::unique_ptr<Cache, Deleter> cache;
};

TEST_F(ObjectCacheTest, BuildsChunksByVisualTypeOneSliceAtATime) {
  for (int i = 0; i < 100; ++i) data.m_meshes[0].Add(Mesh(set, {float(i), 0, -20}));
  for (int i = 0; i < 10; ++i) data.m_meshes[3].Add(Mesh(set, {float(i), 5, -20}));
  for (int i = 0; i < 80; ++i) {
    FoliageRecord f;
    f.mesh.SetHandle(set);
    f.position = {float(i), 10, -20};
    f.wind[3] = 2.5f;  // windResponseMag
    data.m_foliage[3].Add(f);
  }
  void* block = AllocOrDie(sizeof(Cache), 16, kMem_SceneGraph);
  cache.reset(new (block) Cache(7, 0, {100, 0, 0}, &data));
  s_step = 0.02;  // the second chunk of a slice starts after 1/30 s
  // Starts at 1 because the call that returns true ends the loop uncounted: four calls return
  // false and the fifth finishes.
  int slices = 1;
  while (!cache->Build()) {
    EXPECT_TRUE(cache->building);
    EXPECT_FALSE(cache->built);
    ++slices;
  }
  EXPECT_EQ(slices, 5);
  EXPECT_TRUE(cache->built);
  EXPECT_FALSE(cache->building);
  EXPECT_EQ(cache->data, nullptr);  // let go once built
  ASSERT_EQ(cache->meshChunks.Count(), 3u);
  // The first 89 of the 100 meshes fill a chunk and the other 11 start a second. The 10 meshes of
  // type 3 get a chunk of their own although the second has room, because a chunk holds one visual
  // type. The 80 foliage placements split the same way, at 73.
  const uint32_t sizes[] = {89, 11, 10}, types[] = {0, 0, 3};
  for (uint32_t c = 0; c < 3; ++c) {
    EXPECT_EQ(cache->meshChunks[c]->count, sizes[c]);
    EXPECT_EQ(cache->meshChunks[c]->visualType, types[c]);
  }
  ASSERT_EQ(cache->foliageChunks.Count(), 2u);
  EXPECT_EQ(cache->foliageChunks[0]->count, 73u);
  EXPECT_EQ(cache->foliageChunks[1]->count, 7u);
  EXPECT_EQ(cache->foliageChunks[0]->instances[0].sim.windResponseMag, 2.5f);
  // Placements are offset by the origin; the chunk margin is 350.
  const Chunk& first = *cache->meshChunks[0];
  EXPECT_EQ(first.instances[0].transform.Row3(3).x, 100.0f);
  // The set's box reaches 1 to each side. Placement 0 stands at 0 + 100, so the bounds start at
  // 99; the chunk's last one is number 88, at 188, so they end at 189.
  EXPECT_EQ(first.bounds.min.x, 99.0f);
  EXPECT_EQ(first.bounds.max.x, 189.0f);
  EXPECT_EQ(first.shadowBounds.min.x, 99.0f - 350.0f);
  EXPECT_EQ(cache->bounds.max.y, 11.0f);
}

TEST_F(ObjectCacheTest, DropsBadPlacementsAndNamesTheNonFiniteOnes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  data.m_meshes[2].Add(Mesh(set, {0, 0, -10}, 1.0f, 1));
  data.m_meshes[2].Add(Mesh(set, {nan, 0, -10}));
  data.m_meshes[2].Add(Mesh(set, {0, 0, -10}, inf));
  data.m_meshes[2].Add(Mesh(set, {0, 0, -10}, 0.00001f));        // too small
  data.m_meshes[2].Add(Mesh(kRsNullHandle, {0, 0, -10}, 1.0f));  // no set
  MeshRecord turned = Mesh(set, {0, 0, -10});
  turned.rotation.x = nan;
  data.m_meshes[5].Add(turned);
  data.m_meshes[5].Add(Mesh(set, {3e38f, 0, -10}));  // finite, but its distances are not
  LogCapture log;
  Built(data);
  ASSERT_EQ(cache->meshChunks.Count(), 1u);
  EXPECT_EQ(cache->meshChunks[0]->count, 1u);
  EXPECT_TRUE(cache->meshChunks[0]->instances[0].flags & kMIF_ShadowCaster);
  // The report is one line per group with a total. Group 2 drops four placements but counts 2, the
  // NaN position and the infinite scale: the tiny one and the one without a set are not in the
  // number.
  EXPECT_EQ(log.Count("group 2: 2 mesh or foliage placements with a non-finite"), 1);
  EXPECT_EQ(log.Count("group 5: 2 mesh or foliage placements with a non-finite"), 1);
  EXPECT_EQ(log.Count("non-finite"), 2);
}

TEST_F(ObjectCacheTest, AChunkOutsideEveryIncluderIsNeitherGatheredNorFlushed) {
  for (int i = 0; i < 3; ++i) data.m_meshes[0].Add(Mesh(set, {float(i), 0, -20}));
  Built(data);
  Chunk& chunk = *cache->meshChunks[0];
  chunk.instances[0].SetRequestedLOD(1);
  Box3 far[4] = {};
  for (Box3& b : far) b = Box3{{1000, 0, 0}, {1010, 10, 10}};
  // The frame takes a pointer to the boxes, so the array has to stay alive, and unchanged, through
  // the gather and the flush.
  frame->includerBoxes = far;
  frame->includerCount = 4;
  Gather();
  FlushObjectCaches(*frame);
  // A skipped chunk ends with emitted equal to count, the same as the one drawn in full below, so
  // it is the snapshot count that tells the two apart. With emitted at count no instance is left
  // over for the flush to move.
  EXPECT_EQ(chunk.emitted, chunk.count);
  EXPECT_EQ(frame->staticMeshSnapshots.Count(), 0u);
  EXPECT_EQ(chunk.instances[0].requestedLOD, 1);  // the flush left it alone

  for (Box3& b : far) b = Box3{{-10, -10, -30}, {10, 10, -10}};
  frame->Reset();
  frame->includerBoxes = far;
  frame->includerCount = 4;
  Gather();
  EXPECT_EQ(chunk.emitted, 3u);
  EXPECT_EQ(frame->staticMeshSnapshots.Count(), 3u);
}

TEST_F(ObjectCacheTest, AHiddenChunkWhoseShadowReachesTheViewIsStillGathered) {
  data.m_meshes[0].Add(Mesh(set, {0, 0, -20}, 1.0f, 1));
  Built(data);
  Chunk& chunk = *cache->meshChunks[0];
  // Tight around the chunk: its bounds are hidden, its shadow bounds are not.
  for (const Plane& p : VolumeAround(chunk.bounds, 0.1f)) frame->occluderVolumes.Add(p);
  // With the mesh at x = 0, the chunk's bounds start at -1 and the occluder at -1.1, which hides
  // them; the shadow bounds start at -351 and stick out, so the chunk must be gathered.
  Gather();
  EXPECT_EQ(chunk.emitted, 1u);
  EXPECT_EQ(chunk.records[0].flags & 3, 2);  // only its shadow is seen
  frame->Reset();
  // A volume holding the shadow bounds too: nothing is gathered.
  frame->occluderVolumes.Clear();
  for (const Plane& p : VolumeAround(chunk.shadowBounds, 1.0f)) frame->occluderVolumes.Add(p);
  Gather();
  EXPECT_EQ(chunk.emitted, chunk.count);
  EXPECT_EQ(frame->staticMeshSnapshots.Count(), 0u);
}

TEST_F(ObjectCacheTest, LevelsFollowTheSwitchesTheForcedLevelAndTheThresholds) {
  InstallTable();  // distance thresholds 50, 100, 150, 200
  // So low a bound that the size on screen does not hold back level 0, which leaves the distance
  // to pick the level.
  for (VisualTypeDefinition& row : table->rows) row.diagonalLODThresholds[0] = 0.001f;
  // One placement in each of three distance bands: 10 is under 50 and gets level 0, 120 lies
  // between 100 and 150 and gets 2, 260 is past 200 and gets 4.
  for (float z : {-10.0f, -120.0f, -260.0f}) data.m_meshes[4].Add(Mesh(set, {0, 0, z}));
  Built(data);
  const struct {
    const char* name;
    bool control;
    bool typeLOD;
    // -1 stands for no forced level. 7 is past the coarsest level and comes out as 4, and with the
    // control switch off a forced level is ignored.
    int32_t forced;
    int8_t lods[3];
  } cases[] = {
      // Big on screen and nearer than the first distance: the floor.
      {"thresholds", true, true, -1, {0, 2, 4}},
      {"forced 2", true, true, 2, {2, 2, 2}},
      {"forced 7", true, true, 7, {4, 4, 4}},
      {"control off", false, true, -1, {0, 0, 0}},
      {"control off, forced", false, true, 3, {0, 0, 0}},
      {"type switch off", true, false, -1, {0, 0, 0}},
  };
  // One cache serves all the cases, so each gather must also replace the levels the case before it
  // left in the records.
  for (const auto& c : cases) {
    frame->Reset();
    frame->features.Set(FeatureSwitches::kLODControl, c.control);
    frame->viewOptions.visualTypeLOD[4] = c.typeLOD;
    frame->features.SetForcedLOD(c.forced);
    Gather();
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(LOD(i), c.lods[i]) << c.name << " " << i;
  }
}

TEST_F(ObjectCacheTest, AFadedOutInstanceIsDroppedButTheFlushMovesItsLevel) {
  InstallTable();  // fades out between 5000 and 6000
  data.m_meshes[0].Add(Mesh(set, {0, 0, -6500}));
  // Near the middle of the fade range: (6000 - 5500) / 1000 is about 0.5. The first placement, at
  // 6500, is past the end and gets no snapshot.
  data.m_meshes[0].Add(Mesh(set, {0, 0, -5500}));
  Built(data);
  Chunk& chunk = *cache->meshChunks[0];
  Gather();
  ASSERT_EQ(chunk.emitted, 1u);
  // Emitted instances come first in order and the dropped ones follow from index emitted on, so
  // instance 1 leads and instance 0 is found behind it.
  EXPECT_EQ(chunk.order[0], 1);
  EXPECT_EQ(chunk.order[1], 0);
  EXPECT_NEAR(chunk.records[1].alpha, 0.5f, 0.01f);
  EXPECT_EQ(chunk.instances[0].requestedLOD, -1);
  FlushObjectCaches(*frame);
  EXPECT_EQ(chunk.records[0].lod, 4);
  EXPECT_EQ(chunk.instances[0].requestedLOD, 2);  // the set's coarsest
}

TEST_F(ObjectCacheTest, TheNearBitEndsAt126Units) {
  // Unit boxes whose near faces are 125 and 126 units away.
  data.m_meshes[0].Add(Mesh(set, {0, 0, -126}));
  data.m_meshes[0].Add(Mesh(set, {0, 0, -127}));
  Built(data);
  Gather();
  const Chunk& chunk = *cache->meshChunks[0];
  EXPECT_EQ(chunk.records[0].nearDistance, 125.0f);
  // The distance runs to the near face, one unit short of the centre: 126 - 1 = 125 sets the bit.
  // The limit itself is outside, so 126 does not.
  EXPECT_TRUE(chunk.records[0].flags & InstanceGatherRecord::kNear);
  EXPECT_EQ(chunk.records[1].nearDistance, 126.0f);
  EXPECT_FALSE(chunk.records[1].flags & InstanceGatherRecord::kNear);
}

// A chunk keeps last frame's cull while nothing it reads has changed: each case
// changes one input after three frames, and a cache that keeps its culls must
// leave the frame and its instances as one that culls every frame.
class ObjectCacheKeptCullTest : public ObjectCacheTest {
 protected:
  void TearDown() override {
    for (Cache* c : built) c->Release();
    built.clear();
    for (auto& [handle, mesh] : meshes) {
      // The entry is emptied before its mesh is deleted, so nothing that runs later can reach a
      // freed mesh through the handle.
      mgr->GetEntry(RsHandleIndex(handle))->object.store(0);
      delete mesh;
    }
    ObjectCacheTest::TearDown();
  }
  // Three resident levels whose render bits differ: a level switch in the
  // hand-over changes which corner the next cull measures.
  RsHandle MakeResidentSet() {
    auto* s = new MeshSet();
    s->m_levelCount = 3;
    s->m_boundingBox = Box3{{-1, -1, -1}, {1, 1, 1}};
    s->m_boundingSphere = Sphere{{0, 0, 0}, 1.0f};
    const uint32_t bits[3] = {0x10, 0x11, 0x18};
    for (int n = 0; n < 3; ++n) {
      auto* mesh = new ::Mesh();
      RsHandle h = kRsNullHandle;
      rs_ref::SetObject(&h, MeshDescriptor(), mesh);
      meshes.push_back({h, mesh});
      s->m_levels[n].mesh.SetHandle(h);
      s->m_levels[n].flags = bits[n];
    }
    RsHandle handle = kRsNullHandle;
    rs_ref::SetObject(&handle, MeshSetDescriptor(), s);
    sets.push_back({handle, s});
    return handle;
  }
  Cache* Make(const ObjectData& d) {
    void* block = AllocOrDie(sizeof(Cache), 16, kMem_SceneGraph);
    auto* c = new (block) Cache(7, 0, {0, 0, 0}, &d);
    while (!c->Build()) {
    }
    built.push_back(c);
    return c;
  }
  using Change = void (*)(SceneFrame& f, VisualTypeDefinitions& t, Box3* boxes);
  // One frame as the render thread runs it, gather then flush: the snapshots in
  // order, then each chunk's emitted count and order, records and instances.
  std::vector<double> RunFrame(Cache& c, Change change) {
    // The frame's inputs and the includers get the same values on each call, so a change to them
    // has to be passed in again to last; a change to the table stays until the next InstallTable.
    frame->Reset();
    LookDownZ(frame->cullView, 90.0f);
    frame->features.Set(73, 1);  // shadows
    frame->features.Set(FeatureSwitches::kLODControl, 1);
    frame->features.SetForcedLOD(-1);
    frame->viewOptions.useVisualTypeLOD = 1;
    for (auto& on : frame->viewOptions.visualTypeLOD) on = 1;
    frame->viewOptions.detailCulling = 1;
    frame->viewOptions.detailCullingScale = 1.0f;
    frame->viewOptions.shaderLODScale = 1.0f;
    frame->environment.shadowDirection = {0.2f, -0.9f, 0.1f};
    frame->shadowLengthFactor = 40.0f;  // casters behind the eye reach into view
    // An occluder and a shadow occluder far away, includers around everything.
    for (const Plane& p : VolumeAround(Box3{{0, 0, 900}, {10, 10, 910}}, 0.0f)) {
      frame->occluderVolumes.Add(p);
      frame->shadowOccluderVolumes.Add(p);
    }
    includers[0] = Box3{{-1000, -100, -1000}, {0, 100, 1000}};
    includers[1] = Box3{{0, -100, -1000}, {1000, 100, 1000}};
    frame->includerBoxes = includers;
    frame->includerCount = 2;
    // The change comes after the defaults, which would overwrite it, and before the gather that
    // reads the result.
    if (change) change(*frame, *table, includers);
    AddFrameObjectCache(*frame, &c);
    GatherObjectCaches(*frame);
    std::vector<double> out;
    // Snapshots are read before the flush and chunk state after it, so a difference made by either
    // step shows. The values go into one list of doubles so that a single comparison covers the
    // frame.
    for (RenderSnapshot* r : frame->staticMeshSnapshots) {
      auto* s = static_cast<StaticMeshSnapshot*>(r);
      const vec3 at = s->worldMatrix.Row3(3);
      for (double v :
           {double(at.x), double(at.y), double(at.z), double(s->lod), double(s->opacity),
            double(s->visible), double(s->sortKey), double(s->detailKey),
            double(s->shaderLODFactor), double(s->flags), double(s->distance),
            double(s->projectedSize), double(s->near), double(s->shadowCaster != nullptr)})
        out.push_back(v);
    }
    FlushObjectCaches(*frame);
    for (const Chunk* k : c.meshChunks) {
      out.push_back(k->emitted);
      for (uint32_t i = 0; i < k->count; ++i) {
        const InstanceGatherRecord& r = k->records[i];
        const MeshInstance& m = k->instances[i];
        for (double v :
             {double(k->order[i]), double(r.flags), double(r.lod), double(r.nearDistance),
              double(r.farCornerDistance), double(r.shaderLODFactor), double(m.requestedLOD),
              double(m.drawnLOD), double(m.flags), double(m.shadowReach), double(m.fade)})
          out.push_back(v);
      }
    }
    return out;
  }

  std::vector<Cache*> built;
  std::vector<std::pair<RsHandle, ::Mesh*>> meshes;
  Box3 includers[2] = {};
};

TEST_F(ObjectCacheKeptCullTest, AChunkCullsAgainWhenAnythingItReadsChanges) {
  const struct {
    const char* name;
    Change change;
  } cases[] = {
      {"nothing", nullptr},
      {"eye moved", [](SceneFrame& f, VisualTypeDefinitions&, Box3*) { f.cullView.eye.x = 0.25f; }},
      {"view turned",
       [](SceneFrame& f, VisualTypeDefinitions&, Box3*) { LookDownZ(f.cullView, 60.0f); }},
      {"forward",
       [](SceneFrame& f, VisualTypeDefinitions&, Box3*) {
         f.cullView.forward = {-0.6f, 0.0f, -0.8f};
       }},
      {"size factor",
       [](SceneFrame& f, VisualTypeDefinitions&, Box3*) { f.cullView.sizeFactor = 40.0f; }},
      {"sun moved",
       [](SceneFrame& f, VisualTypeDefinitions&, Box3*) {
         f.environment.shadowDirection = {0.0f, -0.5f, -0.85f};
       }},
      {"shadow length",
       [](SceneFrame& f, VisualTypeDefinitions&, Box3*) { f.shadowLengthFactor = 1.0f; }},
      {"shadows off", [](SceneFrame& f, VisualTypeDefinitions&, Box3*) { f.features.Set(73, 0); }},
      {"culling scale", [](SceneFrame& f, VisualTypeDefinitions&,
                           Box3*) { f.viewOptions.detailCullingScale = 0.01f; }},
      {"shader level scale",
       [](SceneFrame& f, VisualTypeDefinitions&, Box3*) { f.viewOptions.shaderLODScale = 3.0f; }},
      {"shader level switch",
       [](SceneFrame& f, VisualTypeDefinitions&, Box3*) { f.features.Set(18, 1); }},
      {"forced level",
       [](SceneFrame& f, VisualTypeDefinitions&, Box3*) { f.features.SetForcedLOD(1); }},
      {"type levels off",
       [](SceneFrame& f, VisualTypeDefinitions&, Box3*) { f.viewOptions.visualTypeLOD[1] = 0; }},
      {"thresholds", [](SceneFrame&, VisualTypeDefinitions& t,
                        Box3*) { t.rows[1].distanceLODThresholds[0] = 20.0f; }},
      {"fade range",
       [](SceneFrame&, VisualTypeDefinitions& t, Box3*) {
         t.rows[1].distanceCullingRange = {90.0f, 120.0f};
       }},
      {"occluder moved",
       [](SceneFrame& f, VisualTypeDefinitions&, Box3*) {
         f.occluderVolumes.Clear();
         for (const Plane& p : VolumeAround(Box3{{-30, -5, -60}, {30, 5, -40}}, 0.0f))
           f.occluderVolumes.Add(p);
       }},
      {"shadow occluder moved",
       [](SceneFrame& f, VisualTypeDefinitions&, Box3*) {
         f.shadowOccluderVolumes.Clear();
         for (const Plane& p : VolumeAround(Box3{{-30, -50, -60}, {30, 5, -20}}, 0.0f))
           f.shadowOccluderVolumes.Add(p);
       }},
      {"includer moved",
       [](SceneFrame&, VisualTypeDefinitions&, Box3* boxes) {
         boxes[1] = Box3{{0, -100, -200}, {1000, 100, -60}};
       }},
  };
  const RsHandle resident = MakeResidentSet();
  ObjectData d;
  // Shadow casters and not, in view and behind, at every level, in two types.
  for (int i = 0; i < 240; ++i) {
    // i runs across 20 columns, x from -60 to 54, and 12 rows, z from -8 to -184; each thirteenth
    // goes to z = 30, behind the eye. For i = 45 that is column 5, row 2: x = -30, z = -40.
    const float x = float(i % 20) * 6.0f - 60.0f;
    const float z = i % 13 == 12 ? 30.0f : -8.0f - float(i / 20) * 16.0f;
    // Three in four go to type 1, 180 placements, and 60 to type 2, so a change to row 1 or to the
    // switch of type 1 leaves another type's chunks as they were.
    d.m_meshes[i % 4 ? 1 : 2].Add(Mesh(resident, {x, 0, z}, 1.0f, i % 3 ? 1u : 0u));
  }
  for (const auto& c : cases) {
    // Two of the cases write to the table's rows, so each case starts from a newly installed one.
    InstallTable();
    for (VisualTypeDefinition& row : table->rows) row.distanceShaderLODRange = {60.0f, 120.0f};
    Cache* kept = Make(d);
    Cache* fresh = Make(d);
    ASSERT_GT(kept->meshChunks.Count(), 2u);
    for (int step = 0; step < 6; ++step) {
      // Three frames without the change let the levels settle and the culls be kept; the change
      // then holds for three more, which covers both the cull it must force and the reuse that may
      // follow.
      const Change change = step >= 3 ? c.change : nullptr;
      const std::vector<double> got = RunFrame(*kept, change);
      bool reused = true;
      for (const Chunk* k : kept->meshChunks) reused = reused && k->reuse;
      // Without this the second cache would keep its culls too, and the comparison could not show
      // a stale one.
      fresh->ForgetCulls();
      EXPECT_EQ(got, RunFrame(*fresh, change)) << c.name << ", frame " << step;
      // Once the levels settle every chunk keeps its cull: the cases compare a kept one.
      EXPECT_TRUE(step != 2 || reused) << c.name;
    }
    for (Cache* b : built) b->Release();
    built.clear();
  }
}

TEST_F(ObjectCacheTest, FramesHoldReferencesUntilTheirReset) {
  data.m_meshes[0].Add(Mesh(set, {0, 0, -20}));
  Built(data);
  Gather();
  // One reference is the test's own and one the frame's, and the reset gives back the frame's.
  EXPECT_EQ(cache->references.load(), 2);
  frame->Reset();
  EXPECT_EQ(cache->references.load(), 1);
  EXPECT_TRUE(frame->objectCaches.IsEmpty());
}

}  // namespace
}  // namespace object_cache_test
