// Ambient-mesh patches: following the eye across cell borders, filling and emptying
// them, the snapshots a frame gets of them (culled by the view, the includers and the
// occluders), and their draws in the depth, opaque and ambient-mesh passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "camera/CoCamera.h"
#include "core/FrameArena.h"
#include "core/math/OcclusionVolume.h"
#include "core/math/OrientedBox3.h"
#include "gfx/Effect.h"
#include "gfx/GraphicsManager.h"
#include "gfx/GpuBuffer.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"
#include "gfx/ShaderParameters.h"
#include "gfx/VertexFormat.h"
#include "resources/FileSystem.h"
#include "scene/AmbMeshPatches.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneFrame.h"
#include "scene/ShadowCascades.h"
#include "support/LogCapture.h"
#include "support/RecordingGpu.h"

namespace {

using test_support::IgnoreFatal;
using test_support::MakeRecordingSystem;
using test_support::Recording;

// A blade: one upright quad, swaying at the top.
const AmbMeshVertex kBlade[4] = {
    {{-0.1f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f}, 0xFF40A040u, 0.0f},
    {{0.1f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 1.0f}, 0xFF40A040u, 0.0f},
    {{-0.1f, 0.6f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f}, 0xFF60C060u, 1.0f},
    {{0.1f, 0.6f, 0.0f}, {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f}, 0xFF60C060u, 1.0f},
};
// Two triangles share the edge 1-2. Four vertices and six indices per copy are the numbers behind
// the counts expected below, such as 8 vertices and 12 indices for two copies.
const uint16_t kBladeIndices[6] = {0, 2, 1, 1, 2, 3};

// Every test gets its own headless graphics manager, pool and frame. SetUp builds them in order of
// dependence and TearDown undoes them so that whatever holds a pointer goes before what it points
// to.
struct AmbMeshTest : ::testing::Test {
  void SetUp() override {
    // A SceneFrame takes its arena when it is constructed, so the arena pool has to exist before
    // the frame is made at the end of SetUp.
    FrameArenaPool::Create();
    RegisterGraphicsTypes();
    test_support::g_recording = &rec;
    pgpu::SetSystemFactory(&MakeRecordingSystem, nullptr);
    GraphicsManager::SetFatalHandler(&IgnoreFatal);
    // The shipped effects, so draws choose real passes and constants have registers.
    const char* source = getenv("TALVEK_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    // The read root is process-wide. It is kept here before being replaced, so TearDown can put it
    // back for the tests that follow.
    oldRoot = FileSystem::ReadRoot();
    FileSystem::SetReadRoot((std::string(source) + "/data").c_str());
    int w = 320, h = 180;
    manager = GraphicsManager::Create(&w, &h, GraphicsManager::kFlag_Headless, &window);
    ASSERT_NE(manager, nullptr);
    manager->LoadEffects();
    ASSERT_FALSE(manager->EffectNames()->empty());
    context = manager->CreateRenderContext();
    targets = new RenderTargetSet(nullptr, manager);
    ASSERT_TRUE(CreateShadowAtlas(manager->GetTextureList(), shadows));
    inputs.targets = targets;
    inputs.shadows = &shadows;
    inputs.graphics = manager;
    // Taken once the effects, targets and shadow atlas exist but before the pool does. Tests
    // compare against this base, so meshes made by the rest of the set-up don't count as batches.
    baseMeshes = manager->ProceduralMeshCount();
    pool = std::make_unique<TerrainPatchPool>(manager);
    grass.SetShader(&g_builtInShaders[41]);
    haze.SetShader(&g_builtInShaders[41]);
    // Both materials share one shader, so transparency alone separates them. It is what moves the
    // haze out of the opaque pass in the draw test.
    haze.SetTransparency(0.5f);
    frame = new SceneFrame;
    // The frame keeps a pointer to this member, which in turn points at the targets and shadows,
    // so TearDown deletes the frame before releasing either.
    frame->passInputs = &inputs;
    // At the origin, looking down -z.
    frame->cullView.FromCamera(&camera, 320, 180);
    frame->renderView = frame->cullView;
  }
  void TearDown() override {
    // The draw test registers the address of a local variable as the observer's user data. That
    // variable is gone by now, so the observer comes off before anything else is torn down.
    context->SetSubMeshDrawObserver(nullptr, nullptr);
    // Snapshots in the frame point at meshes the pool's batches own, so they are dropped before
    // the pool is.
    frame->Reset();
    delete frame;
    // Destroying the pool hands its meshes back to the manager, which must still be alive. The
    // count on the next line then shows whether each one came back.
    pool.reset();
    EXPECT_EQ(manager->ProceduralMeshCount(), baseMeshes) << "a batch's mesh outlived its pool";
    ReleaseShadowAtlas(manager, shadows);
    delete targets;
    manager->DestroyRenderContext(context);
    delete manager;
    pgpu::SetSystemFactory(nullptr, nullptr);
    GraphicsManager::SetFatalHandler(nullptr);
    test_support::g_recording = nullptr;
    FileSystem::SetReadRoot(oldRoot.c_str());
    // Comes after the frame's deletion, since a frame holds an arena of this pool for as long as
    // it lives.
    FrameArenaPool::Destroy();
  }

  // A row of `copies` blades from `at` along x, in the patch of the cell holding `at`.
  bool AddBlades(vec3 at, uint32_t copies, uint64_t key, const void* object = nullptr,
                 Material* material = nullptr) {
    // Content carries bare pointers, and this vector dies when the function returns. Add therefore
    // has to take what it needs during the call, as batches are examined long afterwards.
    std::vector<AmbMeshPlacement> placements;
    // Each copy stands 0.25 further along x and is turned 0.3 radians more than the last. Four
    // copies from x = -1 end at -0.25 and so stay within cell -1.
    for (uint32_t i = 0; i < copies; ++i)
      placements.push_back({{at.x + 0.25f * float(i), at.y, at.z}, 0.3f * float(i), 1.0f});
    AmbMeshContent content;
    content.object = object;
    content.key = key;
    // A null material means grass here, so content without a material can't be made through this
    // helper. The test of malformed content fills in its own.
    content.material = material ? material : &grass;
    content.vertices = kBlade;
    content.vertexCount = 4;
    content.indices = kBladeIndices;
    content.indexCount = 6;
    content.placements = placements.data();
    content.placementCount = uint32_t(placements.size());
    // The first blade alone picks the patch, and later copies may stand beyond its border. With
    // cells 32 wide, x = 170 gives cell 5 and x = -150 gives cell -5.
    return pool->Add(TerrainPatchPool::CellOf(at.x), TerrainPatchPool::CellOf(at.z), content);
  }
  // The slot each active cell holds.
  std::map<std::pair<int32_t, int32_t>, uint8_t> Slots() const {
    // The map orders by x and then z, so its first key is the lowest corner of the grid and its
    // last the highest. Comparing two maps compares the cells and their slots together.
    std::map<std::pair<int32_t, int32_t>, uint8_t> out;
    for (const TerrainPatch* p : pool->active) out[{p->cellX, p->cellZ}] = p->index;
    return out;
  }

  Recording rec;
  std::string oldRoot;
  KQApp::WindowRecord window{nullptr, {0, 0}, nullptr, nullptr, nullptr};
  GraphicsManager* manager = nullptr;
  RenderContext* context = nullptr;
  RenderTargetSet* targets = nullptr;
  ShadowResources shadows;
  RenderPassInputs inputs;
  uint32_t baseMeshes = 0;
  // Held by pointer so TearDown can end the pool while the manager still lives. A plain member
  // would outlast it.
  std::unique_ptr<TerrainPatchPool> pool;
  Material grass, haze;
  CoCamera camera;
  // Made in SetUp, not as a plain member, because members are constructed before SetUp has created
  // the arena pool.
  SceneFrame* frame = nullptr;
};

TEST_F(AmbMeshTest, PatchesFollowTheEyeAcrossCellBordersKeepingTheirSlots) {
  pool->MoveTo({1.0f, 0.0f, 1.0f});
  // The patches cover five cells on each side of the eye's own, which makes 11 x 11 = 121. The
  // empty free list below shows that the pool has no slot to spare.
  ASSERT_EQ(pool->active.Count(), 121u);
  EXPECT_TRUE(pool->freeList.IsEmpty());
  const auto before = Slots();
  EXPECT_EQ(before.begin()->first, std::make_pair(-5, -5));
  EXPECT_EQ(before.rbegin()->first, std::make_pair(5, 5));
  ASSERT_TRUE(AddBlades({-150.0f, 0.0f, 1.0f}, 3, 1));  // cell -5, left behind below
  ASSERT_TRUE(AddBlades({170.0f, 0.0f, 1.0f}, 3, 2));   // cell 5, kept
  // The same cell: nothing moves. Just over the border into cell 1: one column goes.
  pool->MoveTo({31.9f, 0.0f, 1.0f});
  // 31.9 still rounds down to cell 0, so neither the cells nor their slots may change.
  EXPECT_EQ(Slots(), before);
  pool->MoveTo({32.1f, 0.0f, 1.0f});
  const auto after = Slots();
  ASSERT_EQ(after.size(), 121u);
  // Crossing into cell 1 shifts the covered columns from -5..5 to -4..6. Eleven patches leave and
  // eleven arrive, while the other 110 keep their slots and their content.
  std::set<uint8_t> freed, taken;
  for (int32_t z = -5; z <= 5; ++z) {
    freed.insert(before.at({-5, z}));
    taken.insert(after.at({6, z}));
    EXPECT_EQ(after.count({-5, z}), 0u);
    for (int32_t x = -4; x <= 5; ++x) EXPECT_EQ(after.at({x, z}), before.at({x, z}));
  }
  EXPECT_EQ(freed, taken) << "the new column takes exactly the slots the old one gave back";
  // Key 1 stood in column -5 and went with it. Key 2 stood in column 5, which both grids cover.
  EXPECT_EQ(pool->BatchCount(), 1u);
  ASSERT_NE(pool->PatchOfCell(5, 0), nullptr);
  EXPECT_EQ(pool->PatchOfCell(5, 0)->batches[0].key, 2u);
  // The slots of column 6 were in use a moment ago, one of them by key 1. A reused slot must not
  // carry its old batches to the new cell.
  EXPECT_TRUE(pool->PatchOfCell(6, 0)->batches.IsEmpty());
  // Below zero the cells round down; a jump far away frees and retakes every slot.
  pool->MoveTo({-0.5f, 0.0f, -0.5f});
  // -0.5 belongs to cell -1, so the grid runs from -6 to 4. Rounding toward zero would give cell 0
  // and leave cell -6 uncovered.
  EXPECT_NE(pool->PatchOfCell(-6, -6), nullptr);
  EXPECT_EQ(pool->PatchOfCell(5, 5), nullptr);
  pool->MoveTo({5000.0f, 0.0f, 5000.0f});
  EXPECT_EQ(pool->active.Count(), 121u);
  // Key 2 was already lost in the move before, when column 5 fell outside the grid. The mesh count
  // is back at its base because a batch's mesh goes with its patch.
  EXPECT_EQ(pool->BatchCount(), 0u);
  EXPECT_EQ(manager->ProceduralMeshCount(), baseMeshes);
  // An eye that is no position moves nothing.
  const auto far = Slots();
  // Only x is bad, so one coordinate is enough to refuse the eye. 3e9 is finite yet larger than a
  // 32-bit integer can hold.
  for (float bad : {std::nanf(""), INFINITY, 3e9f}) {
    pool->MoveTo({bad, 0.0f, 0.0f});
    EXPECT_EQ(Slots(), far) << bad;
  }
}

TEST_F(AmbMeshTest, ContentComesOutByObjectOrByKey) {
  pool->MoveTo({0.0f, 0.0f, 0.0f});
  // Only the addresses matter: they tell the owners apart.
  int tileA = 0, tileB = 0;
  // The four batches lie in four different patches. Key 7 is used by both owners and each owner
  // has two keys, so a removal by one must search the patches without regard to the other.
  ASSERT_TRUE(AddBlades({1.0f, 0.0f, -20.0f}, 2, 7, &tileA));
  ASSERT_TRUE(AddBlades({40.0f, 0.0f, -20.0f}, 2, 7, &tileB));
  ASSERT_TRUE(AddBlades({1.0f, 0.0f, -40.0f}, 2, 8, &tileA));
  ASSERT_TRUE(AddBlades({-40.0f, 0.0f, -20.0f}, 2, 9, &tileB));
  EXPECT_EQ(manager->ProceduralMeshCount(), baseMeshes + 4);
  EXPECT_EQ(pool->RemoveByKey(7), 2u);
  // Removing again finds nothing and returns 0. Tile A then has only key 8 left, which is why its
  // removal counts 1, not 2.
  EXPECT_EQ(pool->RemoveByKey(7), 0u);
  EXPECT_EQ(pool->RemoveByObject(&tileA), 1u);
  EXPECT_EQ(pool->BatchCount(), 1u);
  EXPECT_EQ(pool->PatchOfCell(-2, -1)->batches[0].key, 9u);
  EXPECT_EQ(manager->ProceduralMeshCount(), baseMeshes + 1);
}

TEST_F(AmbMeshTest, ACopyIsTheMeshTurnedScaledAndPlacedInOneBuffer) {
  pool->MoveTo({0.0f, 0.0f, 0.0f});
  // The first copy is the plain mesh. The second is turned a quarter and doubled, so a mix-up of
  // turn, scale and position would show in the bounds.
  AmbMeshPlacement at[2] = {{{10.0f, 1.0f, -10.0f}, 0.0f, 1.0f},
                            {{12.0f, 1.0f, -10.0f}, 1.5707964f, 2.0f}};
  AmbMeshContent content;
  content.material = &grass;
  content.vertices = kBlade;
  content.vertexCount = 4;
  content.indices = kBladeIndices;
  content.indexCount = 6;
  content.placements = at;
  content.placementCount = 2;
  ASSERT_TRUE(pool->Add(0, -1, content));
  const AmbMeshBatch& batch = pool->PatchOfCell(0, -1)->batches[0];
  EXPECT_EQ(batch.copies, 2u);
  // Copies are baked into one sub-mesh: 2 x 4 vertices and 2 x 6 indices.
  ASSERT_EQ(batch.mesh->subMeshes.Count(), 1u);
  const SubMesh& sub = *batch.mesh->subMeshes[0];
  EXPECT_EQ(sub.vertexCount, 8u);
  EXPECT_EQ(sub.indices->count, 12u);
  EXPECT_EQ(sub.streams[0]->type, kVERTTYPE_AmbMesh_Expand);
  // The second copy, a quarter turn and twice the size: its top spans z, not x.
  EXPECT_NEAR(batch.bounds.min.x, 9.9f, 1e-5f);
  // The turned copy has no width along x, so its blade ends at 12.0. Unturned it would reach 12.2.
  EXPECT_NEAR(batch.bounds.max.x, 12.0f, 1e-5f);
  // Its half width of 0.1, doubled, now lies along z: -10 - 0.2 = -10.2, and -9.8 on the other
  // side.
  EXPECT_NEAR(batch.bounds.min.z, -10.2f, 1e-5f);
  EXPECT_NEAR(batch.bounds.max.z, -9.8f, 1e-5f);
  // The base height of 1 plus the blade's 0.6 doubled gives 2.2, so scaling acts on the mesh
  // before it is placed.
  EXPECT_NEAR(batch.bounds.max.y, 2.2f, 1e-5f);
}

TEST_F(AmbMeshTest, MalformedContentIsRefusedByName) {
  pool->MoveTo({0.0f, 0.0f, 0.0f});
  // Four vertices allow the indices 0 to 3, so 4 is the first one out of range.
  const uint16_t outside[3] = {0, 1, 4};
  AmbMeshPlacement one{{1.0f, 0.0f, 1.0f}, 0.0f, 1.0f};
  AmbMeshPlacement notFinite{{std::nanf(""), 0.0f, 1.0f}, 0.0f, 1.0f};
  // Each case breaks one thing and leaves the rest valid, so the logged reason can only come from
  // that thing.
  struct Case {
    const char* what;
    int32_t cellX;
    const uint16_t* indices;
    uint32_t indexCount;
    Material* material;
    const AmbMeshPlacement* placement;
    const char* error;
  };
  const Case cases[] = {
      {"no patch there", 40, kBladeIndices, 6, &grass, &one, "no patch covers cell (40, 0)"},
      {"index past the vertices", 0, outside, 3, &grass, &one, "names vertex 4 of 4"},
      {"not triangles", 0, kBladeIndices, 5, &grass, &one, "is malformed"},
      {"no material", 0, kBladeIndices, 6, nullptr, &one, "material missing"},
      {"nowhere to put it", 0, kBladeIndices, 6, &grass, &notFinite, "has no copy to draw"},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps a line logged by an earlier one from satisfying this one.
    LogCapture log;
    AmbMeshContent content;
    content.key = 31;
    content.material = c.material;
    content.vertices = kBlade;
    content.vertexCount = 4;
    content.indices = c.indices;
    content.indexCount = c.indexCount;
    content.placements = c.placement;
    content.placementCount = 1;
    EXPECT_FALSE(pool->Add(c.cellX, 0, content)) << c.what;
    // One line has to carry the channel, the content's key and the reason together. Finding them
    // spread over several lines doesn't count.
    bool named = false;
    for (const LogCapture::Line& l : log.Lines())
      named = named ||
              (l.channel == kLogCh_Render && l.text.find("Ambient mesh 31") != std::string::npos &&
               l.text.find(c.error) != std::string::npos);
    EXPECT_TRUE(named) << c.what;
  }
  EXPECT_EQ(pool->BatchCount(), 0u);
  // More copies than 16-bit indices reach: those that fit are kept, the rest named.
  LogCapture log;
  ASSERT_TRUE(AddBlades({1.0f, 0.0f, 1.0f}, 20000, 32));
  // 16383 copies use 65532 vertices and one more would make 65536. 20000 - 16383 gives the 3617 in
  // the log, and Add still returns true because part of the content was kept.
  EXPECT_EQ(pool->PatchOfCell(0, 0)->batches[0].copies, 16383u);
  EXPECT_EQ(log.Count("Ambient mesh 32: 3617 of 20000 copies left out"), 1);
}

TEST_F(AmbMeshTest, AFrameGetsTheBatchesInViewInBothListsAndTheWindOfItsTime) {
  pool->MoveTo({0.0f, 0.0f, 0.0f});
  ASSERT_TRUE(AddBlades({-1.0f, 0.0f, -20.0f}, 4, 1));  // ahead
  ASSERT_TRUE(AddBlades({1.0f, 0.0f, -50.0f}, 4, 2));   // further ahead, another patch
  ASSERT_TRUE(AddBlades({0.0f, 0.0f, 20.0f}, 4, 3));    // behind the eye
  ASSERT_TRUE(AddBlades({2.0f, 0.0f, -21.0f}, 4, 4));   // ahead, beside the first
  // Set before PrepareFrame, which writes the wind constant from the frame's time.
  frame->gameTime = 10.0f;
  EXPECT_EQ(pool->PrepareFrame(*frame, *context), 3u);
  ASSERT_EQ(frame->ambientMeshes.Count(), 3u);
  ASSERT_EQ(frame->otherSnapshots.Count(), 3u);
  std::vector<uint64_t> keys;
  for (uint32_t i = 0; i < 3; ++i) {
    // Both lists point at the same snapshot, not at two copies of it.
    EXPECT_EQ(frame->ambientMeshes[i], frame->otherSnapshots[i]);
    const auto* s = static_cast<const AmbMeshSnapshot*>(frame->ambientMeshes[i]);
    // A snapshot is traced to its key through its mesh, since each batch has a mesh of its own.
    for (const TerrainPatch* p : pool->active)
      for (const AmbMeshBatch& b : p->batches)
        if (b.mesh == s->mesh) keys.push_back(b.key);
    // The key is the depth in steps of 1/16384, with the fraction cut off: a depth of 20 gives
    // 327680.
    EXPECT_EQ(s->sortKey, int64_t(s->viewDepth * 16384.0f));
    EXPECT_GT(s->viewDepth, 19.0f);
  }
  // Patch by patch, in the order the patches follow the eye (rows of cells, -z first).
  EXPECT_EQ(keys, (std::vector<uint64_t>{2, 1, 4}));
  frame->SortOpaqueLists();
  // Before the sort the farthest batch, key 2, stood first. Afterwards the nearest does.
  EXPECT_LT(frame->ambientMeshes[0]->sortKey, frame->ambientMeshes[2]->sortKey);
  const ShaderParameterSlot& wind = context->Slot(ShaderParam("g_fWindMotion"));
  ASSERT_NE(wind.values, nullptr) << "no loaded effect declares the wind constant";
  float value;
  std::memcpy(&value, wind.values, 4);
  EXPECT_FLOAT_EQ(value, 0.06f);
}

TEST_F(AmbMeshTest, IncludersAndOccludersHoldBatchesBack) {
  pool->MoveTo({0.0f, 0.0f, 0.0f});
  ASSERT_TRUE(AddBlades({-1.0f, 0.0f, -20.0f}, 4, 1));
  ASSERT_TRUE(AddBlades({-1.0f, 0.0f, -60.0f}, 4, 2));
  // A wall 4 units high across the view at z = -40: it hides the far row only.
  OrientedBox3 wall;
  wall.frame = mat4::kIdentity;
  wall.frame.SetRow3(3, vec3{0.0f, 0.0f, -40.0f});
  // The wall spans -30 to 30 in x and y. Seen from the origin it covers about 44 units to each
  // side at z = -60, far more than the row of blades there needs.
  wall.halfExtents = vec3{30.0f, 30.0f, 0.5f};
  OcclusionVolume volume;
  // The volume holds for one eye position. The cases rebuild the view from the same camera, so it
  // can be reused.
  ASSERT_TRUE(OcclusionVolume::FromOrientedBox(wall, frame->cullView.eye, volume));
  Box3 near{{-5.0f, -5.0f, -25.0f}, {5.0f, 5.0f, -15.0f}};
  Box3 elsewhere{{100.0f, -5.0f, -25.0f}, {110.0f, 5.0f, -15.0f}};
  Box3 includers[4];
  struct Case {
    const char* what;
    const Box3* includer;  // null: the frame has none
    bool occluder;
    std::vector<uint64_t> kept;
  };
  const Case cases[] = {
      {"nothing in the way", nullptr, false, {1, 2}},
      {"the wall", nullptr, true, {1}},
      {"an includer around the near row", &near, false, {1}},
      {"an includer elsewhere", &elsewhere, false, {}},
  };
  for (const Case& c : cases) {
    // Each case begins with an empty frame, so no snapshot of the last one is counted. The view is
    // set again before PrepareFrame culls with it.
    frame->Reset();
    frame->cullView.FromCamera(&camera, 320, 180);
    if (c.includer) {
      // Every element gets the same box although the count is 1, so the outcome can't hinge on
      // what lies past the count.
      for (Box3& b : includers) b = *c.includer;
      frame->includerBoxes = includers;
      frame->includerCount = 1;
    }
    if (c.occluder) frame->occluderVolumes.Append(volume.planes, OcclusionVolume::kPlaneCount);
    pool->PrepareFrame(*frame, *context);
    std::vector<uint64_t> kept;
    for (RenderSnapshot* s : frame->ambientMeshes)
      kept.push_back(static_cast<AmbMeshSnapshot*>(s)->mesh ==
                             pool->PatchOfCell(-1, -1)->batches[0].mesh
                         ? 1u
                         : 2u);
    // The pool visits the far row's patch first, so unsorted keys would come out as 2, 1.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

TEST_F(AmbMeshTest, TheSnapshotsLiveInTheFramesArenaAndGoWithItsReset) {
  pool->MoveTo({0.0f, 0.0f, 0.0f});
  ASSERT_TRUE(AddBlades({-1.0f, 0.0f, -20.0f}, 4, 1));
  ASSERT_NE(frame->arena, nullptr);
  const size_t used = frame->arena->UsedSize();
  ASSERT_EQ(pool->PrepareFrame(*frame, *context), 1u);
  // Growth of at least one snapshot shows that it was taken from the frame's arena and not from
  // the heap.
  EXPECT_GE(frame->arena->UsedSize(), used + sizeof(AmbMeshSnapshot));
  frame->Reset();
  EXPECT_TRUE(frame->ambientMeshes.IsEmpty());
  EXPECT_TRUE(frame->otherSnapshots.IsEmpty());
  EXPECT_EQ(frame->arena->UsedSize(), 0u);
  // The next frame makes its own; a frame without an arena (all three taken) makes none.
  frame->cullView.FromCamera(&camera, 320, 180);
  EXPECT_EQ(pool->PrepareFrame(*frame, *context), 1u);
  // Each frame built here takes one more arena until none is left. The vector gives them all back
  // at the end of the test, before TearDown destroys the pool.
  std::vector<std::unique_ptr<SceneFrame>> holders;
  while (FrameArenaPool::FreeCount() > 0) holders.push_back(std::make_unique<SceneFrame>());
  SceneFrame bare;
  ASSERT_EQ(bare.arena, nullptr);
  // The same view that just yielded one snapshot, so only the lack of an arena can explain getting
  // none.
  bare.cullView = frame->cullView;
  EXPECT_EQ(pool->PrepareFrame(bare, *context), 0u);
  EXPECT_TRUE(bare.ambientMeshes.IsEmpty());
}

// What each sub-mesh draw of a batch was drawn with.
struct Drawn {
  const Mesh* mesh;
  uint32_t mask;
  std::string pass;
};

// The user pointer must be exactly this pair, because the cast can't check it. The pass mask is
// read from the context at the moment of the draw, as it changes from pass to pass.
void NoteDraw(void* user, const SubMeshDrawInfo& d) {
  auto* t = static_cast<std::pair<std::vector<Drawn>*, RenderContext*>*>(user);
  const EffectRegistry* effects = t->second->Manager()->Effects();
  const char* name =
      effects && d.entry < effects->Entries().size() ? effects->Entries()[d.entry].name : nullptr;
  const std::string pass = name ? name : "none";
  t->first->push_back({d.mesh, t->second->passMask, pass});
}

TEST_F(AmbMeshTest, BatchesDrawInTheDepthOpaqueAndAmbientPassesWithTheirTechnique) {
  pool->MoveTo({0.0f, 0.0f, 0.0f});
  ASSERT_TRUE(AddBlades({-1.0f, 0.0f, -20.0f}, 4, 1, nullptr, &grass));
  ASSERT_TRUE(AddBlades({-1.0f, 0.0f, -25.0f}, 4, 2, nullptr, &haze));
  ASSERT_EQ(pool->PrepareFrame(*frame, *context), 2u);
  // Both rows lie in cell (-1, -1), and batches keep the order in which they were added: grass,
  // then haze.
  const Mesh* grassMesh = pool->PatchOfCell(-1, -1)->batches[0].mesh;
  const Mesh* hazeMesh = pool->PatchOfCell(-1, -1)->batches[1].mesh;
  std::vector<Drawn> drawn;
  std::pair<std::vector<Drawn>*, RenderContext*> user{&drawn, context};
  context->SetSubMeshDrawObserver(&NoteDraw, &user);
  struct Case {
    const char* what;
    uint8_t terrain, ambient;
    std::vector<uint32_t> grassMasks, hazeMasks;
  };
  // The opaque grass writes depth and draws in the opaque pass; the translucent haze
  // draws in the ambient-mesh pass, which runs with terrain off too.
  const Case cases[] = {{"terrain off", 0, 1, {1, 1}, {8}},
                        {"terrain on", 1, 1, {1, 1}, {8}},
                        {"ambient meshes off", 1, 0, {1, 1}, {}}};
  for (const Case& c : cases) {
    // The observer stays registered through all cases, so the draws of the last one are cleared
    // first.
    drawn.clear();
    frame->viewOptions.drawTerrain = c.terrain;
    frame->viewOptions.drawAmbientMeshes = c.ambient;
    frame->ClearTargets(*context);
    frame->RenderMainPasses(*context);
    std::vector<uint32_t> grassMasks, hazeMasks;
    std::vector<Drawn> batches;
    for (const Drawn& d : drawn) {
      // The passes may draw other meshes too, and only the two batches are judged.
      if (d.mesh != grassMesh && d.mesh != hazeMesh) continue;
      (d.mesh == grassMesh ? grassMasks : hazeMasks).push_back(d.mask);
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix.
      EXPECT_EQ(d.pass.rfind("RenderAmbMesh", 0), 0u) << c.what << ": " << d.pass;
      batches.push_back(d);
    }
    EXPECT_EQ(grassMasks, c.grassMasks) << c.what;
    EXPECT_EQ(hazeMasks, c.hazeMasks) << c.what;
    ASSERT_FALSE(batches.empty());
    // The depth draw has to come first. Grass is drawn in every case, so there is a first entry to
    // look at.
    EXPECT_NE(batches[0].pass.find("_Dep"), std::string::npos)
        << "the depth draw: " << batches[0].pass;
    // An override shader left on the context would reach whatever is drawn next.
    EXPECT_EQ(context->overrideShader, nullptr);
  }
}

}  // namespace
