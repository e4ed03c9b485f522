// The terrain renderer's levels by terrain size, its focus moves, tile-buffer
// rings, tile-key table and stitch grids, over the quad-level stand-ins.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "scene/SceneFrame.h"
#include "scene/TerrainRenderer.h"
#include "world/stubs/QuadLevels.h"

namespace {

// One expected or observed level as a bare pair, so that the tables below can be written as plain
// numbers and compared field by field.
struct LevelShape {
  int32_t level, second;  // second -1: dynamic
};

// Reduces the built levels to pairs in the order Levels() yields them. It also checks each level's
// last argument: 7 for a dynamic level, 6 for a static one. A dynamic level's own second level is
// not looked at here, because -1 is put in its place.
std::vector<LevelShape> Shapes(const TerrainRenderer& t) {
  std::vector<LevelShape> out;
  for (const QuadLevel* l : t.Levels()) {
    EXPECT_EQ(l->LastArgument(), l->IsDynamic() ? 7 : 6);
    out.push_back({l->Level(), l->IsDynamic() ? -1 : l->SecondLevel()});
  }
  return out;
}

TerrainRenderer::BuildArguments Sized(int32_t size) {
  TerrainRenderer::BuildArguments a;
  a.size = size;
  return a;
}

TEST(TerrainRendererTest, TheSizeChoosesTheLevels) {
  struct Case {
    int32_t size;
    int32_t first;
    std::vector<LevelShape> levels;
  };
  // A power of two gives first level log2(size) - 7, so 2048 = 2^11 gives 4, and that level is
  // dynamic. Other sizes round up: 1500 counts as 2^11 and also starts at 4, but with a static
  // pair. Sizes too small for level 2 start there, as 100 does. Static pairs (k, k+1) follow until
  // the second level is 6, so 4096, starting at 5, has no pair left to add.
  const Case cases[] = {
      {512, 2, {{2, -1}, {3, 4}, {4, 5}, {5, 6}}},
      {2048, 4, {{4, -1}, {5, 6}}},
      {4096, 5, {{5, -1}}},
      {1500, 4, {{4, 5}, {5, 6}}},  // not a power of two: no dynamic level
      {1024, 3, {{3, -1}, {4, 5}, {5, 6}}},
      {100, 2, {{2, 3}, {3, 4}, {4, 5}, {5, 6}}},
  };
  for (const Case& c : cases) {
    TerrainRenderer t(nullptr);
    EXPECT_TRUE(t.Build(Sized(c.size)));
    EXPECT_EQ(t.FirstLevel(), c.first) << c.size;
    const std::vector<LevelShape> got = Shapes(t);
    // A wrong count has to stop the test here, since the loop below indexes both lists by the same
    // i.
    ASSERT_EQ(got.size(), c.levels.size()) << c.size;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].level, c.levels[i].level) << c.size << " #" << i;
      EXPECT_EQ(got[i].second, c.levels[i].second) << c.size << " #" << i;
    }
    EXPECT_GE(t.TileKeyCapacity(), 2048u);
  }
}

// With streamed tiles the tile size T sets the levels, whatever the terrain's size:
// one dynamic level of cell T, then static pairs of doubling cells.
TEST(TerrainRendererTest, TheStreamingTileSizeChoosesTheLevels) {
  struct Case {
    int32_t tileSize, terrainSize;
    std::vector<std::vector<int32_t>> levels;  // kind (1 dynamic), A, B, C, cell
  } cases[] = {
      {512, 3072, {{1, 2, 2, 7, 512}, {0, 3, 4, 6, 1024}, {0, 4, 5, 6, 2048}, {0, 5, 6, 6, 4096}}},
      {1024, 512, {{1, 3, 3, 7, 1024}, {0, 4, 5, 6, 2048}, {0, 5, 6, 6, 4096}}},
      {4096, 4096, {{1, 5, 5, 7, 4096}}},
  };
  for (const Case& c : cases) {
    TerrainRenderer t(nullptr);
    TerrainRenderer::BuildArguments a = Sized(c.terrainSize);
    a.extra[0] = c.tileSize;
    t.Build(a);
    ASSERT_EQ(t.Levels().Count(), c.levels.size()) << c.tileSize;
    for (size_t i = 0; i < c.levels.size(); ++i) {
      const QuadLevel* l = t.Levels()[uint32_t(i)];
      // The cell is worked out from the level and not read from it: level 2 gives 1 << 9 = 512,
      // level 5 gives 1 << 12 = 4096.
      const std::vector<int32_t> got = {l->IsDynamic() ? 1 : 0, l->Level(), l->SecondLevel(),
                                        l->LastArgument(), 1 << (l->Level() + 7)};
      EXPECT_EQ(got, c.levels[i]) << c.tileSize << " #" << i;
    }
  }
  // Not a streaming tile size: the terrain's size decides as before.
  for (int32_t odd : {0, 256, 768, 8192}) {
    TerrainRenderer t(nullptr);
    TerrainRenderer::BuildArguments a = Sized(512);
    a.extra[0] = odd;
    t.Build(a);
    ASSERT_EQ(t.Levels().Count(), 4u) << odd;
    // The second level tells the two ways of building apart. A dynamic level chosen by the
    // terrain's size reports -1, while one chosen by a streaming tile size reports its own level,
    // 2 for 512.
    EXPECT_EQ(t.Levels()[0]->SecondLevel(), -1) << odd;
  }
}

// Size 512 gives four levels, one dynamic and three static. The origin is off zero on both axes,
// so a focus cell computed without subtracting it comes out wrong.
struct FocusTest : ::testing::Test {
  TerrainRenderer terrain{nullptr};
  SceneFrame frame;
  void SetUp() override {
    TerrainRenderer::BuildArguments a = Sized(512);
    a.originX = 10.0f;
    a.originZ = -20.0f;
    terrain.Build(a);
  }
  // One call stands for one frame: it sets the culling eye and updates the focus once. The
  // trimming test counts its frames by these calls.
  void Look(vec3 eye) {
    frame.cullView.eye = eye;
    terrain.UpdateFocus(frame);
  }
};

TEST_F(FocusTest, EveryLevelFollowsTheFocusCellUnlessOneRefuses) {
  // Cells round down, not toward zero: -2.5 belongs to cell -3, where plain truncation would give
  // -2.
  Look({15.4f, 0.0f, -22.5f});  // (5.4, -2.5) from the origin: cell (5, -3)
  EXPECT_EQ(terrain.FocusCellX(), 5);
  EXPECT_EQ(terrain.FocusCellZ(), -3);
  for (const QuadLevel* l : terrain.Levels()) {
    EXPECT_EQ(l->CellX(), 5);
    EXPECT_EQ(l->CellZ(), -3);
    EXPECT_EQ(l->Moves(), 1u);
  }
  Look({15.4f, 0.0f, -22.5f});  // the same cell: nobody moves
  for (const QuadLevel* l : terrain.Levels()) EXPECT_EQ(l->Moves(), 1u);

  // Levels 0 and 1 come before the refusing one and must stay put as well, with their move counts
  // still at 1. All levels therefore have to agree before the first of them moves.
  terrain.Levels()[2]->refuseMoves = true;
  Look({40.0f, 0.0f, -20.0f});
  for (const QuadLevel* l : terrain.Levels()) {
    EXPECT_EQ(l->CellX(), 5) << l->Level();
    EXPECT_EQ(l->Moves(), 1u);
  }
  terrain.Levels()[2]->refuseMoves = false;
  // The eye has not changed since the refusal, yet the levels now move to 40 - 10 = 30. A refused
  // move must not be remembered as done, or this call would be skipped as the same cell.
  Look({40.0f, 0.0f, -20.0f});
  for (const QuadLevel* l : terrain.Levels()) EXPECT_EQ(l->CellX(), 30);
}

TEST_F(FocusTest, ALockedOrFrozenFocusStays) {
  Look({10.0f, 0.0f, -20.0f});
  terrain.LockFocus(true);
  Look({500.0f, 0.0f, 500.0f});
  EXPECT_EQ(terrain.Levels()[0]->CellX(), 0);
  terrain.LockFocus(false);
  // The flag is static and so shared by every renderer in the program; it is put back right after
  // the one call that needs it.
  TerrainRenderer::s_streamingFrozen = true;
  Look({500.0f, 0.0f, 500.0f});
  TerrainRenderer::s_streamingFrozen = false;
  EXPECT_EQ(terrain.Levels()[0]->CellX(), 0);
  Look({500.0f, 0.0f, 500.0f});
  EXPECT_EQ(terrain.Levels()[0]->CellX(), 490);
}

TEST_F(FocusTest, EachLevelEmitsAroundTheHoleOfTheOneBefore) {
  Look({10.0f, 0.0f, -20.0f});
  terrain.EmitTiles(nullptr, frame, nullptr);
  const auto& levels = terrain.Levels();
  EXPECT_EQ(levels[0]->Emits(), 1u);
  EXPECT_EQ(levels[0]->LastHole().maxX, 0.0f);  // the first level has no hole
  // The hole is the previous level's covered area with its coordinates halved, which suits cells
  // that double from level to level: an edge at 4 small cells lies at 2 large ones.
  for (uint32_t i = 1; i < levels.Count(); ++i) {
    const QuadArea before = levels[i - 1]->CoveredArea();
    EXPECT_FLOAT_EQ(levels[i]->LastHole().minX, before.minX * 0.5f) << i;
    EXPECT_FLOAT_EQ(levels[i]->LastHole().maxZ, before.maxZ * 0.5f) << i;
  }
}

TEST_F(FocusTest, RingsAreTrimmedOneEveryThreeHundredFrames) {
  // Every level's ring gets ten buffers back: tiles moved from level k to 5.
  for (int32_t level = 0; level < TerrainRenderer::kLevelCount; ++level)
    for (int32_t n = 0; n < 10; ++n) {
      TerrainTileBuffer* buffer = nullptr;
      terrain.AcquireTileBuffer(level, n, level, &buffer);
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(terrain.LevelOfKey(n, level), level);
      terrain.ReturnTileBuffer(buffer);
    }
  // Each buffer went back before the next request, so one buffer per level served all ten keys.
  for (int level = 0; level < TerrainRenderer::kLevelCount; ++level)
    EXPECT_EQ(terrain.Ring(level).Count(), 1u) << level;
  // A ring of many: the newest buffer is handed out again first.
  std::vector<TerrainTileBuffer*> held;
  // Holding all 40 at once keeps the ring from reusing them: one comes from the ring, 39 are new,
  // and all 40 end up in it.
  for (int n = 0; n < 40; ++n) {
    TerrainTileBuffer* b = nullptr;
    terrain.AcquireTileBuffer(3, 100 + n, 0, &b);
    held.push_back(b);
  }
  for (TerrainTileBuffer* b : held) terrain.ReturnTileBuffer(b);
  EXPECT_EQ(terrain.Ring(3).Count(), 40u);
  EXPECT_GE(terrain.Ring(3).Capacity(), 64u);  // grown from 32
  TerrainTileBuffer* again = nullptr;
  terrain.AcquireTileBuffer(3, 7, 7, &again);
  EXPECT_EQ(again, held.back());
  terrain.ReturnTileBuffer(again);

  // The loop variable hides the fixture's frame, but Look still works on the member. The eye stays
  // in one cell throughout, so trimming is counted in frames and does not depend on the focus
  // moving.
  for (uint32_t frame = 0; frame < TerrainRenderer::kTrimPeriod; ++frame) Look({0, 0, 0});
  EXPECT_EQ(terrain.TrimmedRing(), 1u);
  EXPECT_EQ(terrain.Ring(3).Count(), 40u);  // not its turn yet
  // Five more periods make six in all, time for the turn to reach every ring. Ring k keeps at most
  // k + 1 buffers, so ring 3 drops from 40 to 4.
  for (uint32_t frame = 0; frame < TerrainRenderer::kTrimPeriod * 5; ++frame) Look({0, 0, 0});
  for (int k = 0; k < TerrainRenderer::kLevelCount; ++k)
    EXPECT_LE(terrain.Ring(k).Count(), uint32_t(k + 1)) << k;
  EXPECT_EQ(terrain.Ring(3).Count(), 4u);
}

TEST_F(FocusTest, ATileKeepsItsBufferAtItsLevelAndMovesItOtherwise) {
  TerrainTileBuffer* buffer = nullptr;
  terrain.AcquireTileBuffer(2, 4, 5, &buffer);
  TerrainTileBuffer* first = buffer;
  terrain.AcquireTileBuffer(2, 4, 5, &buffer);
  EXPECT_EQ(buffer, first);
  // The buffer argument works both ways: the call reads the buffer the tile holds and replaces it.
  // On a change of level it returns the old one to its own ring itself, which is why ring 2 counts
  // 1 below.
  terrain.AcquireTileBuffer(4, 4, 5, &buffer);
  EXPECT_NE(buffer, first);
  EXPECT_EQ(buffer->level, 4);
  EXPECT_EQ(terrain.Ring(2).Count(), 1u);
  EXPECT_EQ(terrain.LevelOfKey(4, 5), 4);  // replaced, not added
  terrain.RemoveTileKey(4, 5);
  EXPECT_EQ(terrain.LevelOfKey(4, 5), -1);
  terrain.ReturnTileBuffer(buffer);
}

TEST_F(FocusTest, TheKeyTableKeepsEveryKeyThroughCollisionsAndRemovals) {
  // Keys one table size apart on z collide.
  std::vector<std::pair<int, int>> keys;
  // Taken modulo 2048 these 3000 keys fall on only 21 different (x, z) pairs, though no two keys
  // are equal; i = 0 gives (0, 0) and i = 21 gives (0, 3 * 2048).
  for (int i = 0; i < 3000; ++i) keys.push_back({i % 7, (i / 7) * 2048 + i % 3});
  std::vector<TerrainTileBuffer*> buffers(keys.size(), nullptr);
  for (size_t i = 0; i < keys.size(); ++i)
    terrain.AcquireTileBuffer(int32_t(i % 6), keys[i].first, keys[i].second, &buffers[i]);
  // Taking out every second key leaves gaps among colliding keys, and a lookup must still reach
  // the keys beyond a gap. Key 9 must still answer level 3, key 8 must answer -1.
  for (size_t i = 0; i < keys.size(); i += 2) terrain.RemoveTileKey(keys[i].first, keys[i].second);
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(terrain.LevelOfKey(keys[i].first, keys[i].second), i % 2 ? int32_t(i % 6) : -1) << i;
  // Removing a key does not give its buffer back, so the buffers of removed keys are returned here
  // too.
  for (TerrainTileBuffer* b : buffers) terrain.ReturnTileBuffer(b);
}

TEST_F(FocusTest, AResetRebuildsEveryLevel) {
  terrain.OnDeviceReset();
  for (const QuadLevel* l : terrain.Levels()) EXPECT_EQ(l->Rebuilds(), 1u);
}

}  // namespace
