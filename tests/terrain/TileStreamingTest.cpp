// Terrain tiles streamed around a walking focus over a small synthetic level:
// heightfield loading and its pool, tile coordinates, recentring with its margin,
// eviction and prefetch by quadrant, the origin shift, and ground queries.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <string>
#include <vector>

#include "physics/BulletHeaders.h"
#include "physics/BulletWorld.h"
#include "physics/PhysicsWorld.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "terrain/CollisionShapeRsMgr.h"
#include "terrain/HeightfieldRsMgr.h"
#include "world/Component.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/Prototype.h"
#include "world/PrototypeRsMgr.h"
#include "world/LightPlacement.h"
#include "world/SceneServices.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "terrain/TileManager.h"
#include "world/level/LevelFixture.h"
#include "reflect/RTTIPrototype.h"

namespace {

// Sixteen samples over sixteen units put neighbouring samples one unit apart, so half a cell is
// 0.5.
constexpr int kSide = 16;  // samples per side and tile width

// Turns each event into a line of text so that a test can compare whole sequences. Only the x of
// the position is kept, to one decimal, because the walks here move along x.
struct Recorder : terrain::StreamListener {
  std::vector<std::string> lines;
  void OnRecentre(int32_t fx, int32_t fz, int32_t tx, int32_t tz, vec3 p) override {
    char text[96];
    snprintf(text, sizeof text, "recentre %d %d -> %d %d at %.1f", fx, fz, tx, tz, double(p.x));
    lines.push_back(text);
  }
  void OnEvict(int32_t x, int32_t z, vec3 p) override {
    char text[96];
    snprintf(text, sizeof text, "evict %d %d at %.1f", x, z, double(p.x));
    lines.push_back(text);
  }
};

class TileStreamingTest : public LevelResourceFixture {
 protected:
  static void SetUpTestSuite() {
    LevelResourceFixture::SetUpTestSuite();
    ASSERT_NE(InstallHeightfieldResourceType(), nullptr);
    ASSERT_NE(InstallCollisionShapeResourceType(), nullptr);
  }
  void SetUp() override {
    LevelResourceFixture::SetUp();
    // The heightfield manager is one shared object, so a pool set up by an earlier test is dropped
    // before this one starts.
    HeightfieldRsMgr::Get().ResetPool();
  }
  void TearDown() override {
    // The table's records hold resource references. They are let go while the base fixture still
    // stands, and the pool is reset only after both.
    m_level.m_aggregateTiles.Clear();
    LevelResourceFixture::TearDown();
    HeightfieldRsMgr::Get().ResetPool();
  }

  // A columns x rows level of 16-unit tiles; tile (x, z) at height 10 × (x + 1)
  // (scale 160: sample 4096 is 10).
  void MakeLevel(int columns, int rows) {
    m_level.m_tileSize = {float(kSide), float(kSide)};
    m_level.m_scale = {float(kSide), 160.f, float(kSide)};
    for (int x = 0; x < columns; ++x)
      for (int z = 0; z < rows; ++z) {
        const std::string name = "t/" + std::to_string(x) + "_" + std::to_string(z) + ".Htfld";
        // Two bytes a sample: 16 x 16 x 2 = 512 bytes.
        std::string bytes(size_t(kSide) * kSide * 2, '\0');
        // Column 5 gives 24576. The value fits 16 bits up to column 14 (61440); column 15 would
        // wrap to 0, so levels must stay narrower than that.
        const uint16_t s = uint16_t(4096 * (x + 1));
        for (size_t i = 0; i < bytes.size(); i += 2)
          bytes[i] = char(s & 0xFF), bytes[i + 1] = char(s >> 8);
        m_dir.Write(name, bytes);
        TileData data;
        data.m_heightfield = Ref<Heightfield>(name.c_str());
        m_level.m_aggregateTiles.Insert(Pair<int>{x, z}, data);
      }
  }

  // One Update a step of `step` units from the last position to each point.
  void Walk(terrain::TileManager& tiles, vec3& at, std::vector<vec3> path, float step) {
    for (vec3 to : path) {
      for (;;) {
        const float dx = to.x - at.x;
        // The last stretch lands exactly on the target, without overshoot, and counts as an update
        // of its own. From 16 to 25 by 0.5 that makes 17 steps to 24.5 and one to 25. A point
        // already reached still gets one update.
        if (std::fabs(dx) <= step) {
          at = to;
          tiles.Update(at, true);
          break;
        }
        at.x += dx > 0 ? step : -step;
        tiles.Update(at, true);
      }
    }
  }

  LevelData m_level;
};

TEST_F(TileStreamingTest, AHeightfieldIsASquareOfSamples) {
  // A side of 0 means the count is not the square of a whole number: 2, 8 and 65537 fall between
  // squares, and 0 samples make no heightfield either.
  struct Case {
    uint64_t samples;
    uint32_t side;
  } cases[] = {{65536, 256}, {1, 1}, {262144, 512}, {2, 0}, {8, 0}, {0, 0}, {65537, 0}};
  for (const Case& c : cases) EXPECT_EQ(HeightfieldRsMgr::SideOf(c.samples), c.side) << c.samples;

  // Two bytes a sample: 131072 bytes are 65536 samples, side 256. Below, 3 bytes are not whole
  // samples, and 16 bytes are 8 samples, which form no square.
  m_dir.Write("h/good.Htfld", std::string(131072, '\x01'));
  m_dir.Write("h/one.Htfld", std::string(2, '\x01'));
  m_dir.Write("h/odd.Htfld", std::string(3, '\x01'));
  m_dir.Write("h/oblong.Htfld", std::string(16, '\x01'));
  m_dir.Write("h/empty.Htfld", "");
  EXPECT_EQ(Ref<Heightfield>("h/good.Htfld").Get()->side, 256);
  EXPECT_EQ(Ref<Heightfield>("h/one.Htfld").Get()->side, 1);
  LogCapture log;
  for (const char* bad : {"h/odd.Htfld", "h/oblong.Htfld", "h/empty.Htfld"})
    EXPECT_EQ(Ref<Heightfield>(bad).Get(), nullptr) << bad;
  int named = 0;
  // The refusal has to name the file, in lower case, and its size in the same line, exactly once.
  for (const auto& line : log.Lines())
    if (line.text.find("oblong.htfld") != std::string::npos &&
        line.text.find("16 bytes") != std::string::npos)
      ++named;
  EXPECT_EQ(named, 1);
}

TEST_F(TileStreamingTest, PooledReadsPastThePoolWaitUntilABlockIsFree) {
  HeightfieldRsMgr& manager = HeightfieldRsMgr::Get();
  // Four blocks for five files. Each file is 32 bytes, 16 samples, side 4.
  manager.InitPool(4, 4);
  std::vector<RsRef<Heightfield>> held;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "p/" + std::to_string(i) + ".Htfld";
    m_dir.Write(name, std::string(32, '\x02'));
    held.push_back(Ref<Heightfield>(name.c_str()));
  }
  // These four loads use up the pool; the fifth reference exists by now but has not been asked to
  // load.
  for (int i = 0; i < 4; ++i) ASSERT_NE(held[size_t(i)].Get(), nullptr);
  EXPECT_EQ(manager.PooledInUse(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(held[size_t(i)].Get()->pooled);
  // Request starts the load without holding up this thread, which is needed further down to free a
  // block.
  RsRef<Heightfield>::Request(held[4].GetHandle(), 2);
  // Polls for up to a second (200 x 5 ms) because the read waits on another thread.
  for (int spin = 0; spin < 200 && manager.WaitingReads() == 0; ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A pause after the read was seen waiting, so that one which wrongly went on without a block
  // would have time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(manager.WaitingReads(), 1);
  EXPECT_FALSE(held[4].IsLoaded());
  // One heightfield goes: its block lets the waiting read through.
  const RsHandle first = held[0].GetHandle();
  held[0] = RsRef<Heightfield>();
  rs_ref::Unload(first, RsRef<Heightfield>::Descriptor());
  for (int spin = 0; spin < 200 && manager.WaitingReads() != 0; ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(manager.WaitingReads(), 0);
  ASSERT_NE(held[4].Get(), nullptr);
  EXPECT_EQ(manager.WaitingReads(), 0);
  // One block was given back and the waiting read took it, so the number in use is four again.
  EXPECT_EQ(manager.PooledInUse(), 4);
  EXPECT_TRUE(held[4].Get()->pooled);
}

// Tile 0 runs from -7.5 up to but not including 8.5, so a coordinate is the floor of (x + 7.5) /
// 16. For 8.4 that is 0.99, tile 0; for 8.5 it is 1, tile 1; for -7.6 it falls just under 0, tile
// -1.
TEST_F(TileStreamingTest, TileCoordinatesRoundAtHalfACellPastTheTileMiddle) {
  MakeLevel(6, 3);
  terrain::TileManager tiles(&m_level, m_level.m_scale, 1, 2, 1);
  struct Case {
    float x;
    // The last two cases cannot be converted to an integer as they are: NaN gives tile 0, and 1e30
    // is held at 2147483646.
    int32_t tile;
  } cases[] = {
      {8.4f, 0},         {8.5f, 1},        {-7.5f, 0}, {-7.6f, -1},        {-1000.f * 16, -1000},
      {-40000.f, -2500}, {1e9f, 62500000}, {NAN, 0},   {1e30f, 2147483646}};
  for (const Case& c : cases) {
    int32_t x, z;
    tiles.GetTileCoord({c.x, 0.f, 16.5f}, &x, &z);
    EXPECT_EQ(x, c.tile) << c.x;
    EXPECT_EQ(z, 1) << c.x;
  }
}

// A recentre needs the focus to pass a boundary by a tenth of a tile, in either direction. Between
// 22.4 and 25.6 the grid therefore keeps whichever centre it has, and a focus pacing over the
// boundary does not make tiles come and go.
TEST_F(TileStreamingTest, TheGridFollowsTheFocusAMarginPastEachBoundary) {
  MakeLevel(6, 3);
  physics::PhysicsWorld physics({-64.f, -500.f, -64.f}, {64.f, 500.f, 64.f}, false);
  terrain::TileManager tiles(&m_level, m_level.m_scale, 1, 2, 1);
  tiles.SetPhysicsWorld(&physics);
  physics.SetTerrain(&tiles);
  Recorder events;
  tiles.SetListener(&events);
  vec3 at{16.f, 0.f, 16.5f};
  tiles.StartAt(at);
  EXPECT_EQ(tiles.CentreX(), 1);
  // Centre (1, 1) with one tile on each side: 3 x 3, all inside the level.
  EXPECT_EQ(tiles.LiveCount(), 9u);
  // The physics origin is the middle of the centre tile, not the focus: z is 16 although the focus
  // is at 16.5.
  EXPECT_EQ(tiles.GetPhysicsOrigin(), (vec3{16.f, 0.f, 16.f}));
  // 1.6 units (a tenth of a tile) past the boundary at 24: 25.6.
  Walk(tiles, at, {{25.f, 0.f, 16.5f}, {22.f, 0.f, 16.5f}, {16.f, 0.f, 16.5f}}, 0.5f);
  EXPECT_TRUE(events.lines.empty());
  Walk(tiles, at, {{26.f, 0.f, 16.5f}}, 0.5f);
  // Steps of 0.5 reach 25.5, still inside the margin, and then 26, which is past it. One line
  // means that nothing was evicted, so column 0 is still held although the centre has moved to 2.
  ASSERT_EQ(events.lines.size(), 1u);
  EXPECT_EQ(events.lines[0], "recentre 1 1 -> 2 1 at 26.0");
  EXPECT_EQ(tiles.GetPhysicsOrigin(), (vec3{32.f, 0.f, 16.f}));
  // Physics coordinates are relative to the new origin: 26 - 32 = -6.
  EXPECT_EQ(physics.WorldToPhysics(vec3{26.f, 0.f, 16.5f}).x, -6.f);
  // Back: the grid returns 1.6 units short of 24.
  events.lines.clear();
  Walk(tiles, at, {{23.f, 0.f, 16.5f}, {22.f, 0.f, 16.5f}}, 0.5f);
  // At 22.5 the focus is still above 22.4; the next step, 22, brings the grid back. Column 3 is
  // then two tiles from the centre and goes row by row, after the recentre has been reported.
  const std::vector<std::string> back = {"recentre 2 1 -> 1 1 at 22.0", "evict 3 0 at 22.0",
                                         "evict 3 1 at 22.0", "evict 3 2 at 22.0"};
  EXPECT_EQ(events.lines, back);
  // Out to the far end: tile 0 goes once the focus is 20 units past the centre.
  events.lines.clear();
  Walk(tiles, at, {{82.f, 0.f, 16.5f}}, 4.f);
  EXPECT_EQ(tiles.CentreX(), 5);
  // Centre 5 is the last column, so only columns 4 and 5 have records: 2 x 3 tiles.
  EXPECT_EQ(tiles.LiveCount(), 6u);
  // The start counts as one, the way out and back as two, and the walk from centre 1 to centre 5
  // as four.
  EXPECT_EQ(tiles.RecentreCount(), 7u);
  EXPECT_FALSE(tiles.IsKnown(0, 1));
  EXPECT_TRUE(tiles.IsKnown(4, 1));
}

// The focus skips the tiles between, and so does the grid: one recentre goes straight from 1 to 5,
// with no stop at 2, 3 or 4.
TEST_F(TileStreamingTest, AJumpOfTwoTilesRecentresAtOnce) {
  MakeLevel(6, 3);
  terrain::TileManager tiles(&m_level, m_level.m_scale, 1, 2, 1);
  Recorder events;
  tiles.SetListener(&events);
  tiles.StartAt({16.f, 0.f, 16.5f});
  tiles.Update({81.f, 0.f, 16.5f}, true);
  ASSERT_FALSE(events.lines.empty());
  EXPECT_EQ(events.lines[0], "recentre 1 1 -> 5 1 at 81.0");
  EXPECT_EQ(tiles.LiveCount(), 6u);
  // The tile under the old centre is gone within the same update.
  EXPECT_EQ(tiles.GetTile(1, 1), nullptr);
}

// The request only stores a position; the next Update carries it out in place of the focus it is
// given. That leaves the manager in mode 0, where later updates no longer move the centre, and
// StartAt puts it back in mode 1.
TEST_F(TileStreamingTest, ARebuildRequestStopsTheGridWhereAskedUntilTheNextStart) {
  MakeLevel(6, 3);
  terrain::TileManager tiles(&m_level, m_level.m_scale, 1, 2, 1);
  tiles.StartAt({16.f, 0.f, 16.5f});
  tiles.RequestRebuildAt({48.f, 0.f, 16.5f});
  tiles.Update({16.f, 0.f, 16.5f}, true);  // the stored position wins
  EXPECT_EQ(tiles.CentreX(), 3);
  EXPECT_EQ(tiles.Mode(), 0);
  // After a rebuild the reference is the requested point itself, z 16.5. After StartAt below it is
  // the middle of the centre tile, z 16.
  EXPECT_EQ(tiles.GetReferencePosition(), (vec3{48.f, 0.f, 16.5f}));
  // The physics origin moved with the rebuilt grid: its tiles lie in the physics box.
  EXPECT_EQ(tiles.GetPhysicsOrigin(), (vec3{48.f, 0.f, 16.f}));
  // The focus is two tiles from the centre, which would recentre at once in mode 1, yet the centre
  // stays at 3.
  tiles.Update({80.f, 0.f, 16.5f}, true);
  EXPECT_EQ(tiles.CentreX(), 3);
  tiles.StartAt({80.f, 0.f, 16.5f});
  EXPECT_EQ(tiles.Mode(), 1);
  EXPECT_EQ(tiles.CentreX(), 5);
  EXPECT_EQ(tiles.GetReferencePosition(), (vec3{80.f, 0.f, 16.f}));
}

TEST_F(TileStreamingTest, AWindowOfNoneKeepsOneTileAndAStaticGrid) {
  MakeLevel(3, 3);
  terrain::TileManager tiles(&m_level, m_level.m_scale, 0, 0, 0);
  tiles.StartAt({16.f, 0.f, 16.5f});
  EXPECT_EQ(tiles.LiveCount(), 1u);
  EXPECT_NE(tiles.GetTile(1, 1), nullptr);
  // The first near tile is the centre tile, even when the window holds nothing else.
  const Pair<int32_t>* near = tiles.NearTiles();
  EXPECT_EQ(near[0], (Pair<int32_t>{1, 1}));
}

// Entry 1 is the neighbour along x on the side the focus leans to. It changes sides only when the
// focus is more than 20 units past the tile's middle, so small moves around the middle do not flip
// it.
TEST_F(TileStreamingTest, TheNearTilesStartUnsetAndFlipOnlyPastTwentyUnits) {
  MakeLevel(6, 6);
  // Tiles are widened to 64 units because 20 units past the middle must still lie inside the same
  // tile; with 16-unit tiles the centre would move first.
  m_level.m_tileSize = {64.f, 64.f};
  terrain::TileManager fresh(&m_level, m_level.m_scale, 1, 2, 1);
  // (-1000, -1000) marks an entry as unset; `fresh` was never started, so all four still have it.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fresh.NearTiles()[i], (Pair<int32_t>{-1000, -1000}));
  terrain::TileManager tiles(&m_level, vec3{64.f, 160.f, 64.f}, 1, 2, 1);
  tiles.StartAt({64.f, 0.f, 64.f});
  EXPECT_EQ(tiles.NearTiles()[1], (Pair<int32_t>{0, 1}));
  // 84 is exactly 20 past the middle at 64 and does not flip yet; 84.5 does, and the neighbour
  // goes from column 0 to column 2.
  tiles.Update({84.f, 0.f, 64.f}, true);
  EXPECT_EQ(tiles.NearTiles()[1], (Pair<int32_t>{0, 1}));
  tiles.Update({84.5f, 0.f, 64.f}, true);
  EXPECT_EQ(tiles.NearTiles()[1], (Pair<int32_t>{2, 1}));
}

TEST_F(TileStreamingTest, GroundComesFromTheLiveTilesAndMeetsAtTheSeams) {
  MakeLevel(6, 3);
  physics::PhysicsWorld physics({-64.f, -500.f, -64.f}, {64.f, 500.f, 64.f}, false);
  terrain::TileManager tiles(&m_level, m_level.m_scale, 1, 2, 1);
  tiles.SetPhysicsWorld(&physics);
  physics.SetTerrain(&tiles);
  // 32 is the middle of tile 2, so columns 1 to 3 are live and the tiles used below can all be
  // asked.
  tiles.StartAt({32.f, 0.f, 16.5f});
  float h = 0.f;
  ASSERT_EQ(tiles.GetTerrainHeight({32.f, 0.f, 16.f}, &h),
            physics::TerrainAccess::Answer::kAnswered);
  // Tile 2 holds 4096 x 3 = 12288; 12288 / 65535 x 160 is 30.0005, which is why the check allows a
  // thousandth.
  EXPECT_NEAR(h, 30.f, 1e-3f);
  // The seam between tiles 2 and 3 at 40.5: both answer tile 3's edge.
  float left = 0.f, right = 0.f;
  // 40.5 is the far edge of tile 2 and the near edge of tile 3. Tile 2 takes the heights along it
  // from its neighbour, so a body crossing the seam meets no step there, though the tiles are 10
  // units apart.
  ASSERT_TRUE(tiles.GetTile(2, 1)->GetGroundHeight({40.5f, 0.f, 16.f}, &left));
  ASSERT_TRUE(tiles.GetTile(3, 1)->GetGroundHeight({40.5f, 0.f, 16.f}, &right));
  EXPECT_NEAR(left, right, 1e-3f);
  EXPECT_NEAR(right, 40.f, 1e-3f);
  // z 80 is row 5 of a level with three rows, so the answer is that there is no tile, not a height
  // of zero.
  EXPECT_EQ(tiles.GetTerrainHeight({32.f, 0.f, 80.f}, &h), physics::TerrainAccess::Answer::kNoTile);
  // 65535 is the whole scale.
  EXPECT_NEAR(tiles.GetTile(1, 1)->GetMaxHeight(), 20.f, 1e-3f);
}

// A shape loaded from a file is used only when the record's scale equals the scale the manager
// works at. Otherwise the tile builds its own from the heightfield, and the ground must come out
// the same either way.
TEST_F(TileStreamingTest, APrebuiltShapeServesOnlyATileBuiltAtTheLevelsScale) {
  MakeLevel(1, 1);
  {
    CollisionShape prebuilt;
    // Height of one sample step. The bounds run from -32768 to 32767 steps, about -80 to 80, so
    // the shape is centred on the middle of the 160-unit range. Each side has kSide + 1 samples
    // because the last row is the neighbour's first.
    const float k = 160.f / 65535.f;
    prebuilt.m_terrainShape = KQSampledHeightFieldShape::Create(kSide + 1, kSide + 1, 160.f,
                                                                -32768.f * k, 32767.f * k, nullptr);
    ASSERT_NE(prebuilt.m_terrainShape, nullptr);
    prebuilt.m_terrainShape->setLocalScaling(btVector3(1.f, 1.f, 1.f));
    prebuilt.m_ownedShapes.Add(prebuilt.m_terrainShape);
    Array<uint8_t> bytes(kMem_Temp1);
    // The bundle ends with this block, so the tile can only get the shape by loading the bytes
    // written here.
    ASSERT_TRUE(CollisionShapeRsMgr::Write(prebuilt, bytes));
    m_dir.Write("t/0_0.StObj",
                std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()));
  }
  TileData& data = m_level.m_aggregateTiles.Find(Pair<int>{0, 0})->value;
  data.m_terrainShape = Ref<CollisionShape>("t/0_0.StObj");
  for (const bool sameScale : {true, false}) {
    data.m_scale = sameScale ? m_level.m_scale : vec3{8.f, 160.f, 8.f};
    // A new manager each round, since the scale must be in the record before the tile is built.
    terrain::TileManager tiles(&m_level, m_level.m_scale, 0, 0, 0);
    tiles.StartAt({0.f, 0.f, 0.f});
    terrain::TerrainTile* tile = tiles.GetTile(0, 0);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->UsesPrebuiltShape(), sameScale);
    float h = 0.f;
    ASSERT_TRUE(tile->GetGroundHeight({2.f, 0.f, -3.f}, &h)) << sameScale;
    EXPECT_NEAR(h, 10.f, 1e-3f) << sameScale;
    if (sameScale) {
      // It reads the tile's heightfield in place, and lets go of it with the tile.
      auto* sampled = dynamic_cast<KQSampledHeightFieldShape*>(tile->Shape());
      // The shape belongs to the loaded resource, which `data` still refers to, and not to the
      // tile. That is why it can be asked again after the cache is emptied, when its link to the
      // heightfield must be gone.
      ASSERT_NE(sampled, nullptr);
      EXPECT_EQ(sampled->GetHeightResource(), data.m_heightfield.GetHandle());
      EXPECT_TRUE(sampled->ReadsUnsignedSamples());
      tiles.EmptyTileCache();
      EXPECT_EQ(sampled->GetHeightResource(), kRsNullHandle);
    }
  }
}

// Asking for a place outside the level is remembered, so (1, 0) counts as known, but without a
// record there is nothing to build and GetTile gives null.
TEST_F(TileStreamingTest, ATileInNoTableIsKnownButNeverLive) {
  MakeLevel(1, 1);
  terrain::TileManager tiles(&m_level, m_level.m_scale, 1, 2, 1);
  tiles.StartAt({0.f, 0.f, 0.f});
  EXPECT_EQ(tiles.LiveCount(), 1u);
  EXPECT_TRUE(tiles.IsKnown(1, 0));
  EXPECT_EQ(tiles.GetTile(1, 0), nullptr);
  EXPECT_EQ(tiles.GetTile(-1, -1), nullptr);
}

// The height is the tile's base of 10 plus value / 65535 x 200. Dividing by 65536 instead would
// make the top 209.997, which EXPECT_FLOAT_EQ would not accept.
TEST(TerrainTileSamples, TheTopSampleIsTheWholeScaleAndZeroIsNothing) {
  for (uint16_t value : {uint16_t(65535), uint16_t(0)}) {
    // Declared ahead of the heightfield and the tile, so the samples they point to are destroyed
    // last.
    std::vector<uint16_t> raw(16 * 16, value);
    Heightfield heightfield;
    heightfield.samples = raw.data();
    heightfield.side = 16;
    // Without a manager or a level: the samples and the base position given to LoadFrom are enough
    // for ground queries.
    terrain::TerrainTile tile(nullptr, 0, 0, nullptr, vec3{16.f, 200.f, 16.f});
    tile.LoadFrom(&heightfield, "test", vec3{0.f, 10.f, 0.f});
    float h = -1.f;
    ASSERT_TRUE(tile.GetGroundHeight({3.f, 0.f, 4.f}, &h));
    EXPECT_FLOAT_EQ(h, value ? 210.f : 10.f);
    EXPECT_FLOAT_EQ(tile.GetMaxHeight(), value ? 200.f : 0.f);
  }
}

TEST_F(TileStreamingTest, ATileWhoseSamplesDoNotFitHasNoCollision) {
  MakeLevel(1, 1);
  // 64 samples are a proper 8 x 8 square, so the file itself loads. It is the tile, 16 samples
  // wide, that cannot use it.
  m_dir.Write("t/0_0.Htfld", std::string(8 * 8 * 2, '\x03'));
  terrain::TileManager tiles(&m_level, m_level.m_scale, 0, 0, 0);
  LogCapture log;
  tiles.StartAt({0.f, 0.f, 0.f});
  ASSERT_NE(tiles.GetTile(0, 0), nullptr);
  EXPECT_FALSE(tiles.GetTile(0, 0)->HasCollision());
  float h;
  // The tile is live but has no collision, which is told apart from a place without a tile
  // (kNoTile).
  EXPECT_EQ(tiles.GetTerrainHeight({0.f, 0.f, 0.f}, &h),
            physics::TerrainAccess::Answer::kCannotAnswer);
  int lines = 0;
  for (const auto& line : log.Lines())
    if (line.text.find("no collision") != std::string::npos) ++lines;
  // Reported once when the tile is built; asking for the height afterwards adds no second line.
  EXPECT_EQ(lines, 1);
}

TEST_F(TileStreamingTest, AFocusThatIsNotAPositionLeavesTheCentre) {
  MakeLevel(3, 3);
  terrain::TileManager tiles(&m_level, m_level.m_scale, 1, 2, 1);
  tiles.StartAt({16.f, 0.f, 16.5f});
  LogCapture log;
  tiles.Update({NAN, 0.f, 0.f}, true);
  // Two bad positions in a row give one log line, so a focus that stays bad does not fill the log
  // every update.
  tiles.Update({INFINITY, 0.f, 0.f}, true);
  EXPECT_EQ(tiles.CentreX(), 1);
  int lines = 0;
  for (const auto& line : log.Lines())
    if (line.channel == kLogCh_Sim) ++lines;
  EXPECT_EQ(lines, 1);
}

TEST_F(TileStreamingTest, ATileSizeOfNothingOrNoNumberKeepsNoTiles) {
  MakeLevel(3, 3);
  // Zero, NaN, too large and negative, in different components. One bad component is enough to
  // make the manager unusable.
  for (vec3 size : {vec3{0.f, 160.f, 16.f}, vec3{16.f, NAN, 16.f}, vec3{70000.f, 160.f, 16.f},
                    vec3{16.f, 160.f, -16.f}}) {
    // Opened before the manager is built, so the single line may come from the constructor, the
    // start or the update, but only from one of them.
    LogCapture log;
    terrain::TileManager tiles(&m_level, size, 1, 2, 1);
    tiles.StartAt({16.f, 0.f, 16.5f});
    tiles.Update({40.f, 0.f, 16.5f}, true);
    EXPECT_FALSE(tiles.IsUsable());
    EXPECT_EQ(tiles.KnownCount(), 0u);
    int lines = 0;
    for (const auto& line : log.Lines())
      if (line.channel == kLogCh_Sim) ++lines;
    EXPECT_EQ(lines, 1);
  }
}

// Placed objects of a live tile spawn into the tile's own domain at the flush
// after it came live, and go with the tile.
// Emptied, the cache stays empty through recentres until it is refilled; a
// tile asked for by its point is known at once.
TEST_F(TileStreamingTest, AnEmptiedTileCacheFillsOnlyWhenRefilled) {
  MakeLevel(6, 3);
  terrain::TileManager tiles(&m_level, m_level.m_scale, 1, 2, 1);
  vec3 at{16.f, 0.f, 16.5f};
  tiles.StartAt(at);
  tiles.Update(at, true);
  ASSERT_EQ(tiles.LiveCount(), 9u);
  tiles.EmptyTileCache();
  EXPECT_EQ(tiles.KnownCount(), 0u);
  EXPECT_EQ(tiles.GetTile(1, 1), nullptr);
  // Boundaries are passed at 28, 44 and 60, so the centre goes on to 4 while the cache is empty;
  // recentring does not depend on having tiles.
  Walk(tiles, at, {{60.f, 0.f, 16.5f}}, 4.f);
  EXPECT_GT(tiles.RecentreCount(), 1u);
  EXPECT_EQ(tiles.KnownCount(), 0u) << "no fill and no prefetch";
  // Works while the cache is emptied and brings in just the one tile that holds the point.
  tiles.LoadTileAt({16.f, 0.f, 16.5f});
  EXPECT_TRUE(tiles.IsKnown(1, 1));
  EXPECT_EQ(tiles.KnownCount(), 1u);
  tiles.RefillTileCache();
  // The fill happens inside the call and around the present centre: columns 3 to 5 by three rows,
  // nine tiles.
  EXPECT_EQ(tiles.LiveCount(), 9u);
  EXPECT_NE(tiles.GetTile(tiles.CentreX(), 1), nullptr);
  Walk(tiles, at, {{76.f, 0.f, 16.5f}}, 4.f);
  EXPECT_GT(tiles.KnownCount(), tiles.LiveCount()) << "prefetching again";
}

// Adds what spawning needs: a small prototype that placed objects can name, and running worlds to
// put the entities in.
class TileScopeTest : public TileStreamingTest {
 protected:
  void SetUp() override {
    TileStreamingTest::SetUp();
    Prototype::RegisterBaseEntity();
    // Written and loaded before the worlds exist, so that "Plain" can be found by the time a tile
    // spawns its objects.
    m_dir.Write("Data/Tile.proto", "Prototype Plain : BaseEntity { Add CoTransform; }\n");
    ASSERT_TRUE(PrototypeRsMgr::LoadFile((m_dir.Path() + "/Data/Tile.proto").c_str()));
    SimulationManager::Instance().Init();
    SimulationManager::Instance().CreateWorlds();
  }
  void TearDown() override {
    SimulationManager& sim = SimulationManager::Instance();
    // Destroyed entities are only queued until this flush, so it runs while the domains and worlds
    // still stand. The prototypes go last, after the entities and object data that point to them.
    sim.FlushDeletedEntities();
    Domain::ShutdownDomains();
    sim.Shutdown();
    TileStreamingTest::TearDown();
    PrototypeRsMgr::UnloadAll();
  }
};

TEST_F(TileScopeTest, PlacedObjectsSpawnAtTheFlushAndGoWithTheTile) {
  MakeLevel(6, 1);
  ObjectData objects;
  auto* o = new (kMem_Level) PlacedObject;
  o->name = Name("Stone");
  o->position = vec3{1.f, 2.f, 3.f};
  o->prototype = RTTIPrototype::Find(Name("Plain"));
  ASSERT_NE(o->prototype, nullptr);
  // The placed object keeps a pointer to the prototype, and its count is taken by hand.
  o->prototype->AddRef();
  objects.m_placedObjects.Add(o);
  Array<uint8_t> bytes(kMem_Temp1);
  objects.Write(bytes);
  m_dir.Write("t/stones.ObjDt",
              std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()));
  // Set before the manager is built, so the tile finds its objects when it comes live.
  m_level.m_aggregateTiles.Find(Pair<int>{1, 0})->value.m_placedObjects =
      Ref<ObjectData>("t/stones.ObjDt");
  terrain::TileManager tiles(&m_level, m_level.m_scale, 1, 2, 1);
  tiles.StartAt({16.f, 0.f, 0.f});
  terrain::TerrainTile* tile = tiles.GetTile(1, 0);
  ASSERT_NE(tile, nullptr);
  // The scope is named after the tile's coordinates, three digits each.
  EXPECT_EQ(tile->Scope().GetName(), Name("001x000"));
  // Coming live does not spawn anything yet; the scope gets its domain and entities only in
  // FlushPendingTiles.
  EXPECT_EQ(tile->Scope().GetDomain(), nullptr);
  tiles.FlushPendingTiles();
  Domain* domain = tile->Scope().GetDomain();
  ASSERT_NE(domain, nullptr);
  EXPECT_EQ(domain->GetEntityCount(), 1u);
  EXPECT_NE(SimulationManager::Instance().GetWorld(0)->FindEntityByName(Name("Stone")), nullptr);
  tiles.FlushPendingTiles();  // once only
  EXPECT_EQ(tile->Scope().GetDomain(), domain);
  // Far away: the tile goes, and its objects with it.
  tiles.Update({80.f, 0.f, 0.f}, true);
  EXPECT_EQ(tiles.GetTile(1, 0), nullptr);
  // The tile's entities are only marked as deleted, and the name would still be found until they
  // are flushed.
  SimulationManager::Instance().FlushDeletedEntities();
  EXPECT_EQ(SimulationManager::Instance().GetWorld(0)->FindEntityByName(Name("Stone")), nullptr);
}

// Flagged tiles lose their placed objects and get them again; a tile not
// flagged keeps the entities it has.
TEST_F(TileScopeTest, FlaggedTilesSpawnTheirPlacedObjectsAgain) {
  MakeLevel(3, 1);
  ObjectData objects;
  auto* o = new (kMem_Level) PlacedObject;
  o->name = Name("Stone");
  o->prototype = RTTIPrototype::Find(Name("Plain"));
  ASSERT_NE(o->prototype, nullptr);
  o->prototype->AddRef();
  objects.m_placedObjects.Add(o);
  Array<uint8_t> bytes(kMem_Temp1);
  objects.Write(bytes);
  m_dir.Write("t/stones.ObjDt",
              std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()));
  m_level.m_aggregateTiles.Find(Pair<int>{1, 0})->value.m_placedObjects =
      Ref<ObjectData>("t/stones.ObjDt");
  terrain::TileManager tiles(&m_level, m_level.m_scale, 1, 2, 1);
  tiles.StartAt({16.f, 0.f, 0.f});
  tiles.Update({16.f, 0.f, 0.f}, false);
  tiles.FlushPendingTiles();
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  Entity* before = world->FindEntityByName(Name("Stone"));
  ASSERT_NE(before, nullptr);
  // The reference knows when its entity is destroyed. Comparing pointers would not do, as the new
  // entity may get the old one's address.
  EntityRef first(before);
  // Not flagged: nothing happens.
  tiles.ReloadFlaggedTiles();
  EXPECT_EQ(world->FindEntityByName(Name("Stone")), before);
  tiles.FlagTilesForReload();
  tiles.ReloadFlaggedTiles();
  Entity* after = world->FindEntityByName(Name("Stone"));
  ASSERT_NE(after, nullptr);
  EXPECT_FALSE(first.IsValid()) << "the old stone is destroyed";
  Domain* domain = tiles.GetTile(1, 0)->Scope().GetDomain();
  ASSERT_NE(domain, nullptr);
  // One and not two: the old stone left the domain before the new one came in.
  EXPECT_EQ(domain->GetEntityCount(), 1u);
  // The flags are cleared.
  EntityRef second(after);
  // No tile was flagged again in between, so one flagging serves one reload and the second stone
  // survives.
  tiles.ReloadFlaggedTiles();
  EXPECT_TRUE(second.IsValid());
}

// Placed objects of the Plain prototype, by level object id and name, written
// as `file` and referred to.
RsRef<ObjectData> WriteObjects(TempDir& dir, const std::string& file,
                               std::vector<std::pair<int32_t, const char*>> objects) {
  ObjectData data;
  for (const auto& [id, name] : objects) {
    auto* o = new (kMem_Level) PlacedObject;
    o->name = Name(name);
    o->objectId = id;
    o->prototype = RTTIPrototype::Find(Name("Plain"));
    o->prototype->AddRef();
    data.m_placedObjects.Add(o);
  }
  Array<uint8_t> bytes(kMem_Temp1);
  data.Write(bytes);
  dir.Write(file, std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()));
  RsHandle handle = kRsNullHandle;
  rs_ref::FromName(&handle, file.c_str(), RsRef<ObjectData>::Descriptor());
  return RsRef<ObjectData>(handle);
}

Entity* Named(const char* name) {
  return SimulationManager::Instance().GetWorld(0)->FindEntityByName(Name(name));
}

// A variant that changes only a tile's placed objects keeps its ground and the
// objects both states have, takes away those the new state lacks and spawns its
// own into the tile's domain.
TEST_F(TileScopeTest, AVariantSwapsOnlyThePlacedObjectsThatDiffer) {
  MakeLevel(3, 1);
  TileData& base = m_level.m_aggregateTiles.Find(Pair<int>{1, 0})->value;
  base.m_placedObjects = WriteObjects(m_dir, "t/day.ObjDt", {{1, "Stone"}, {2, "Pebble"}});
  TileTable night(kMem_Level, 8);
  // Copied from the base record, so the heightfield is the same and only the placed objects
  // differ. Any other difference in the ground would rebuild the tile, as the variant test at the
  // end of the file shows.
  TileData changed = base;
  changed.m_placedObjects = WriteObjects(m_dir, "t/night.ObjDt", {{2, "Pebble"}, {3, "Rock"}});
  night.Insert(Pair<int>{1, 0}, changed);
  m_level.m_aggregateOverrideTiles.Insert(Name("Night"), night);
  terrain::TileManager tiles(&m_level, m_level.m_scale, 1, 2, 1);
  tiles.StartAt({16.f, 0.f, 0.f});
  tiles.FlushPendingTiles();
  terrain::TerrainTile* tile = tiles.GetTile(1, 0);
  ASSERT_NE(tile, nullptr);
  // References taken before the change, so the checks see whether these very entities lived on,
  // not whether some entity has the name.
  EntityRef pebble(Named("Pebble")), stone(Named("Stone"));
  ASSERT_NE(pebble.Get(), nullptr);
  // The new objects spawn within this call, without FlushPendingTiles. The flush that follows is
  // for the removed ones.
  tiles.SetVariant(Name("Night"));
  SimulationManager::Instance().FlushDeletedEntities();
  EXPECT_EQ(tiles.GetTile(1, 0), tile) << "same ground: the tile stays";
  EXPECT_FALSE(stone.IsValid());
  EXPECT_TRUE(pebble.IsValid()) << "in both states: never respawned";
  ASSERT_NE(Named("Rock"), nullptr);
  EXPECT_EQ(Named("Rock")->GetDomain(), tile->Scope().GetDomain());
  // Pebble, which was kept, and Rock, which is new; Stone has left the domain.
  EXPECT_EQ(tile->Scope().GetDomain()->GetEntityCount(), 2u);
  EXPECT_EQ(tiles.WorldStateDomain(), Domain::GetKnown(kKD_WorldState));
  // An empty name goes back to the base records. Pebble is in both lists and outlives this change
  // too.
  tiles.SetVariant(Name());
  SimulationManager::Instance().FlushDeletedEntities();
  EXPECT_EQ(Named("Rock"), nullptr);
  EXPECT_NE(Named("Stone"), nullptr);
  EXPECT_TRUE(pebble.IsValid());
  EXPECT_EQ(tiles.WorldStateDomain(), nullptr);
  // TearDown clears only the plain tile table, so the override table is emptied here while its
  // references can still be released.
  m_level.m_aggregateOverrideTiles.Clear();
}

// The world state's global objects: those of the new state spawn into the
// WorldState domain, those only the old one had go, and a state without any
// leaves what is there.
TEST_F(TileScopeTest, TheWorldStatesGlobalObjectsFollowTheState) {
  MakeLevel(1, 1);
  m_level.m_worldStateGlobalObjects.Insert(
      Name("Night"), WriteObjects(m_dir, "t/nightg.ObjDt", {{10, "Lamp"}, {11, "Banner"}}));
  m_level.m_worldStateGlobalObjects.Insert(
      Name("Siege"), WriteObjects(m_dir, "t/siegeg.ObjDt", {{11, "Banner"}, {12, "Flag"}}));
  terrain::TileManager tiles(&m_level, m_level.m_scale, 0, 0, 0);
  tiles.StartAt({0.f, 0.f, 0.f});
  Domain* worldState = Domain::GetKnown(kKD_WorldState);
  ASSERT_NE(worldState, nullptr);
  tiles.SetVariant(Name("Night"));
  ASSERT_NE(Named("Lamp"), nullptr);
  EntityRef banner(Named("Banner"));
  ASSERT_NE(banner.Get(), nullptr);
  EXPECT_EQ(banner.Get()->GetDomain(), worldState);
  tiles.SetVariant(Name("Siege"));
  SimulationManager::Instance().FlushDeletedEntities();
  EXPECT_EQ(Named("Lamp"), nullptr);
  EXPECT_TRUE(banner.IsValid());
  ASSERT_NE(Named("Flag"), nullptr);
  // Banner and Flag. Banner is the same entity as before, not a second one.
  EXPECT_EQ(worldState->GetEntityCount(), 2u);
  tiles.SetVariant(Name("Dusk"));
  SimulationManager::Instance().FlushDeletedEntities();
  EXPECT_EQ(worldState->GetEntityCount(), 2u) << "no objects of its own: nothing changes";
  // Dusk left both objects where they were, so the test has to clear the domain itself.
  worldState->DestroyAllEntities();
  m_level.m_worldStateGlobalObjects.Clear();
}

// Letting go of distant tile data: only every 30 ticks of world 0, only the
// shapes of records away from the centre or of another state, never one a live
// tile stands on.
TEST_F(TileScopeTest, DistantTerrainShapesGoAtMostOnceInThirtyTicks) {
  MakeLevel(6, 1);
  std::vector<std::string> names;
  for (int x = 0; x < 6; ++x) {
    const std::string name = "t/shape" + std::to_string(x) + ".StObj";
    // A bundle without objects.
    Array<uint8_t> bytes(kMem_Temp1);
    ASSERT_TRUE(CollisionShapeRsMgr::Write(CollisionShape(), bytes));
    m_dir.Write(name, std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()));
    m_level.m_aggregateTiles.Find(Pair<int>{x, 0})->value.m_terrainShape =
        Ref<CollisionShape>(name.c_str());
    names.push_back(name);
  }
  // A window of 0 makes tile 1 the only live one, so its shape is the only one in use.
  terrain::TileManager tiles(&m_level, m_level.m_scale, 0, 1, 1);
  tiles.StartAt({16.f, 0.f, 0.f});
  ASSERT_NE(tiles.GetTile(1, 0), nullptr);
  const auto& records = m_level.m_aggregateTiles;
  // Get loads the resource. The result is dropped because only the loaded state matters here.
  for (int x = 0; x < 6; ++x) (void)records.Find(Pair<int>{x, 0})->value.m_terrainShape.Get();
  // Asks by handle, which does not load anything. Get in its place would bring back the shapes
  // whose release is being checked.
  const auto loaded = [&](int x) {
    return rs_ref::IsLoaded(records.Find(Pair<int>{x, 0})->value.m_terrainShape.GetHandle());
  };
  for (int x = 0; x < 6; ++x) ASSERT_TRUE(loaded(x)) << x;
  SimWorld* world = SimulationManager::Instance().GetWorld(0);
  while (world->GetTotalTicks() < 40) world->Step();
  tiles.RemoveDanglingTileResources();
  EXPECT_TRUE(loaded(0) && loaded(1) && loaded(2)) << "within one tile of the centre";
  EXPECT_FALSE(loaded(3) || loaded(4) || loaded(5));
  // The far shapes are loaded again with no tick in between, so the next call finds work to do and
  // must still leave it.
  for (int x = 3; x < 6; ++x) (void)records.Find(Pair<int>{x, 0})->value.m_terrainShape.Get();
  tiles.RemoveDanglingTileResources();
  EXPECT_TRUE(loaded(3)) << "too soon after the last";
  while (world->GetTotalTicks() < 80) world->Step();
  // Forced, the distance to the centre no longer protects a shape: 0, 2, 3, 4 and 5 go, and only
  // the one under the live tile stays.
  EXPECT_EQ(tiles.ReleaseDistantTileData(true), 5u) << "forced: all but the live tile's";
  EXPECT_TRUE(loaded(1));
}

// The far scope's one light, or none.
EntityRef FarLight(const terrain::TileManager& tiles) {
  // Lights() needs a scope that is not const, while FarScope gives a const one. With no scope, or
  // with a number of lights other than one, the result is an empty reference, which fails the
  // callers' checks.
  auto* scope = const_cast<ObjectScope*>(tiles.FarScope());
  return scope && scope->Lights().Count() == 1 ? scope->Lights()[0] : EntityRef();
}

TEST_F(TileScopeTest, TheFarSceneryIsTheCentreTilesVisualDataAndMovesWithTheCentre) {
  MakeLevel(6, 1);
  // Tile 3 is left without visual data on purpose; it is the last stop of the walk. Both lights
  // have object id 7, so their names differ only in the tile part.
  for (int x : {1, 2}) {
    ObjectData visual;
    LightRecord light;
    light.objectId = 7;
    light.lightPosition = vec3{float(x), 1.f, 0.f};
    visual.m_lights.Add(light);
    Array<uint8_t> bytes(kMem_Temp1);
    visual.Write(bytes);
    const std::string name = "t/far" + std::to_string(x) + ".ObjDt";
    m_dir.Write(name, std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Count()));
    m_level.m_aggregateTiles.Find(Pair<int>{x, 0})->value.m_visualObjects =
        Ref<ObjectData>(name.c_str());
  }
  SceneServices::Get().ClearTerrainTiles();
  // Without the scene's lights, a bare component stands for each.
  SetLightMaker([](const LightRecord&) { return new (kMem_Entity) Component(); });
  {
    terrain::TileManager tiles(&m_level, m_level.m_scale, 1, 2, 1);
    tiles.StartAt({16.f, 0.f, 0.f});
    EXPECT_EQ(tiles.FarX(), 1);
    EntityRef first = FarLight(tiles);
    ASSERT_NE(first.Get(), nullptr);
    // The world numbers the name the scope gives.
    EXPECT_EQ(std::string(first.Get()->GetName().CStr()).rfind("Light7_01x00_FAR_", 0), 0u);
    EXPECT_EQ(SceneServices::Get().GetFarTileScenery(),
              m_level.m_aggregateTiles.Find(Pair<int>{1, 0})->value.m_visualObjects.GetHandle());
    // 33 is past 24 + 1.6, so the centre becomes 2; 49 below is past 40 + 1.6 and makes it 3.
    tiles.Update({33.f, 0.f, 0.f}, true);
    ASSERT_EQ(tiles.CentreX(), 2);
    SimulationManager::Instance().FlushDeletedEntities();
    EXPECT_EQ(first.Get(), nullptr) << "the old tile's light went";
    EntityRef second = FarLight(tiles);
    ASSERT_NE(second.Get(), nullptr);
    EXPECT_EQ(std::string(second.Get()->GetName().CStr()).rfind("Light7_02x00_FAR_", 0), 0u);
    // A centre without visual data: no far scenery, the old one gone.
    tiles.Update({49.f, 0.f, 0.f}, true);
    ASSERT_EQ(tiles.CentreX(), 3);
    SimulationManager::Instance().FlushDeletedEntities();
    EXPECT_EQ(second.Get(), nullptr);
    EXPECT_EQ(SceneServices::Get().GetFarTileScenery(), 0u);
    EXPECT_EQ(tiles.FarScope(), nullptr);
  }
  SetLightMaker(nullptr);
  SceneServices::Get().ClearTerrainTiles();
}

// A tile's ground is where a ray straight down meets Bullet's own heightfield of
// the same samples and placement.
TEST(TerrainTileGround, MatchesARayOntoTheSameSamples) {
  constexpr int kN = 32;
  std::vector<uint16_t> raw(size_t(kN) * kN);
  for (int j = 0; j < kN; ++j)
    for (int i = 0; i < kN; ++i) raw[size_t(j) * kN + i] = uint16_t((i * 977 + j * 1531) % 65536);
  Heightfield heightfield;
  heightfield.samples = raw.data();
  heightfield.side = kN;
  terrain::TerrainTile tile(nullptr, 0, 0, nullptr, vec3{float(kN), 50.f, float(kN)});
  tile.LoadFrom(&heightfield, "test", vec3{100.f, 5.f, -40.f});
  ASSERT_TRUE(tile.HasCollision());
  const int w = kN + 1;
  // Bullet's heightfield shape keeps a pointer to these heights and does not copy them, so the
  // vector must outlive the shape.
  std::vector<float> heights(size_t(w) * w);
  for (int j = 0; j < w; ++j)
    for (int i = 0; i < w; ++i)
      heights[size_t(j) * w + i] =
          float(raw[size_t(j % kN) * kN + (i % kN)]) / 65535.f * 50.f;  // the unstitched edge
  btHeightfieldTerrainShape shape(w, w, heights.data(), 1.f, tile.Lowest(), tile.Highest(), 1,
                                  PHY_FLOAT, false);
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher(&configuration);
  btDbvtBroadphase broadphase;
  btCollisionWorld world(&dispatcher, &broadphase, &configuration);
  btCollisionObject object;
  object.setCollisionShape(&shape);
  btTransform at;
  at.setIdentity();
  // Bullet centres a heightfield on the middle of its lowest and highest height, so that middle is
  // added to the base of 5. The half unit in x and z is the half cell by which the 33 samples
  // reach past the tile's middle.
  at.setOrigin(btVector3(100.5f, 5.f + (tile.Lowest() + tile.Highest()) * 0.5f, -39.5f));
  object.setWorldTransform(at);
  world.addCollisionObject(&object);
  world.updateAabbs();
  // A fixed seed gives the same points on every run, so a failure can be repeated.
  uint32_t seed = 7;
  for (int n = 0; n < 500; ++n) {
    seed = seed * 1664525u + 1013904223u;
    // The shift binds before the mask: 16 bits of the seed become a fraction below 1, and x falls
    // from 85 up to 115. The seed is stepped again for z, so that the points do not all lie on one
    // diagonal.
    const float x = 100.f - 15.f + float(seed >> 8 & 0xFFFF) / 65536.f * 30.f;
    seed = seed * 1664525u + 1013904223u;
    const float z = -40.f - 15.f + float(seed >> 8 & 0xFFFF) / 65536.f * 30.f;
    float h = 0.f;
    ASSERT_TRUE(tile.GetGroundHeight({x, 0.f, z}, &h));
    // From 200 down to -200, well beyond ground that lies between 5 and 55, so each ray has to
    // cross it.
    btCollisionWorld::ClosestRayResultCallback hit(btVector3(x, 200.f, z), btVector3(x, -200.f, z));
    world.rayTest(btVector3(x, 200.f, z), btVector3(x, -200.f, z), hit);
    ASSERT_TRUE(hit.hasHit());
    EXPECT_NEAR(h, hit.m_hitPointWorld.y(), 2e-3f) << x << " " << z;
  }
  // `object` was declared after `world` and is destroyed before it. It is taken out first, because
  // the world's destructor goes through the objects it still holds.
  world.removeCollisionObject(&object);
}

}  // namespace

namespace {

// The start alone fills the scene's records; no Update and no flush is needed for them.
TEST_F(TileStreamingTest, TheStartPostsEveryTileToTheSceneAndTheNearTilesFollow) {
  MakeLevel(3, 2);
  SceneServices& scene = SceneServices::Get();
  // The scene services are one shared object, so records posted by earlier tests are cleared
  // before the count is checked.
  scene.ClearTerrainTiles();
  terrain::TileManager tiles(&m_level, m_level.m_scale, 1, 2, 1);
  tiles.StartAt({16.f, 0.f, 0.5f});
  EXPECT_EQ(scene.TerrainTileCount(), 6u);
  const TerrainTileRenderRecord* record = scene.FindTerrainTile(2, 1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->centre.x, 2.f * float(kSide));
  EXPECT_EQ(record->centre.z, float(kSide));
  EXPECT_EQ(record->centre.y, 80.f) << "half the height scale";
  EXPECT_EQ(record->data.m_heightfield.GetHandle(),
            m_level.m_aggregateTiles.Find(Pair<int>{2, 1})->value.m_heightfield.GetHandle());
  EXPECT_EQ(scene.FindTerrainTile(3, 1), nullptr) << "past the level";
  // The third argument is part of the lookup, so the same tile is not found under 1.
  EXPECT_EQ(scene.FindTerrainTile(2, 1, 1), nullptr) << "another key";
  Pair<int32_t> near[4];
  scene.GetNearTerrainTiles(near);
  EXPECT_EQ(near[0], (Pair<int32_t>{1, 0}));
  scene.ClearTerrainTiles();
  EXPECT_EQ(scene.TerrainTileCount(), 0u);
  // Clearing resets the near tiles as well, back to the unset mark a manager starts with.
  scene.GetNearTerrainTiles(near);
  EXPECT_EQ(near[0], (Pair<int32_t>{-1000, -1000}));
}

}  // namespace

namespace {

// Here the variant changes the heightfield, so the tile cannot stay as it does when only placed
// objects differ: it is built again within SetVariant.
TEST_F(TileStreamingTest, AVariantRebuildsTheLiveTilesWhoseRecordDiffers) {
  MakeLevel(3, 1);
  // "Night" gives tile 1 the record of tile 2 (30 units high).
  TileTable night(kMem_Level, 8);
  TileData raised = m_level.m_aggregateTiles.Find(Pair<int>{2, 0})->value;
  night.Insert(Pair<int>{1, 0}, raised);
  m_level.m_aggregateOverrideTiles.Insert(Name("Night"), night);
  SceneServices::Get().ClearTerrainTiles();
  terrain::TileManager tiles(&m_level, m_level.m_scale, 1, 2, 1);
  tiles.StartAt({16.f, 0.f, 0.f});
  float h = 0.f;
  ASSERT_TRUE(tiles.GetTile(1, 0)->GetGroundHeight({16.f, 0.f, 0.f}, &h));
  EXPECT_NEAR(h, 20.f, 1e-3f) << "tile 1 at 10 x (1 + 1)";
  const terrain::TerrainTile* untouched = tiles.GetTile(0, 0);
  tiles.SetVariant(Name("Night"));
  // GetTile is asked again because the old tile 1 was replaced. `untouched` is only compared as an
  // address below.
  ASSERT_TRUE(tiles.GetTile(1, 0)->GetGroundHeight({16.f, 0.f, 0.f}, &h));
  EXPECT_NEAR(h, 30.f, 1e-3f);
  EXPECT_EQ(tiles.GetTile(0, 0), untouched) << "same record, same tile";
  // The scene's record has to follow the change, or the drawn ground would differ from the one
  // that is stood on.
  EXPECT_EQ(SceneServices::Get().FindTerrainTile(1, 0)->data.m_heightfield.GetHandle(),
            raised.m_heightfield.GetHandle());
  tiles.SetVariant(Name());
  ASSERT_TRUE(tiles.GetTile(1, 0)->GetGroundHeight({16.f, 0.f, 0.f}, &h));
  EXPECT_NEAR(h, 20.f, 1e-3f);
  // Neither the scene's records nor the override table is cleared by TearDown, so both are emptied
  // here.
  SceneServices::Get().ClearTerrainTiles();
  m_level.m_aggregateOverrideTiles.Clear();
}

}  // namespace
