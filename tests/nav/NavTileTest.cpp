/*
 * Checks navigation tiles from single patches up to the global tile table. Tiles are built in
 * memory from 32 x 32 blocks of cell bytes, exits are added by hand or cut along a shared border,
 * and cost matrices are computed between a patch's exits. Further tests link exits within and
 * across tiles, and send a tile through its file form and back, intact or damaged. The recurring
 * order is cells, patches, exits, then costs or links, since later steps read what earlier ones
 * left. Tests that touch the table share one global object, which TableScope sets up and clears.
 */
#include "nav/NavTile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "NavTileTestSupport.h"
#include "nav/NavGraphCostModifier.h"
#include "nav/NavTileTable.h"
#include "nav/Patch.h"
#include "nav/TerrainGraph.h"
#include "support/LogCapture.h"

namespace {

// Built once on first use and returned by reference, so the border tests cut their exits under the
// same modifier.
const TerrainGraphCostModifier& Exits() {
  static const TerrainGraphCostModifier modifier(0.f, 20.f);
  return modifier;
}

// Two patches side by side (64 x 32 cells) whose shared border is passable in
// rows 3 to 9 only.
std::unique_ptr<NavTile> BorderTile(uint32_t slot = 528) {
  // MakeTestTile takes the width before the height, the reverse of the NavTile constructor it
  // calls. 64 x 32 cells make a grid of two patches by one.
  std::unique_ptr<NavTile> tile(MakeTestTile(slot, 64, 32));
  TestCells k, j;
  // The second Set must come after the first: it reopens rows 3 to 9 of a column just blocked from
  // top to bottom. Value 29 counts as passable here and 30 as blocked.
  k.Set(31, 0, 31, 31, 30).Set(31, 3, 31, 9, 29);
  j.Set(0, 0, 0, 31, 30).Set(0, 3, 0, 9, 29);
  TerrainPatch* pk = tile->AddTerrainPatch(0, 0, k.bytes);
  TerrainPatch* pj = tile->AddTerrainPatch(1, 0, j.bytes);
  // Exits come before costs, because the cost matrix has one entry per pair of exits the patch
  // holds when it is computed.
  NavTile::BuildExitsAlongX(pk, pj, Exits());
  pk->ComputeExitCosts();
  pj->ComputeExitCosts();
  return tile;
}

// Gives the global table a grid of 64 x 64 unit tiles and empties it at the end of the test, also
// when an ASSERT returns early, so the next test starts without these tiles. Some tests call Clear
// themselves, so the destructor may clear a table that is already empty.
struct TableScope {
  TableScope() { NavTileTable::Get().SetGrid({0.f, 0.f, 0.f}, {64.f, 0.f, 64.f}, 0, 2, 0, 2); }
  ~TableScope() { NavTileTable::Get().Clear(); }
};

// The matrix is a packed triangle: with i <= j, pair (i, j) sits at j * (j + 1) / 2 + i. For (1,
// 2) that is 3 + 1 = 4, and (2, 1) gives 4 as well, since the smaller index is taken first. Adding
// an exit therefore appends entries without moving the older ones.
TEST(NavPatch, MatrixPlacesPairsAfterTheirLargerIndex) {
  struct Case {
    uint32_t i, j, at;
  } cases[] = {{0, 0, 0}, {0, 1, 1}, {1, 1, 2}, {0, 2, 3}, {1, 2, 4}, {2, 2, 5}, {2, 1, 4}};
  for (const Case& c : cases) EXPECT_EQ(Patch::MatrixIndex(c.i, c.j), c.at) << c.i << c.j;
}

TEST(NavPatch, ExitCostsHaveDiagonalsAndSearchCosts) {
  std::unique_ptr<NavTile> tile(MakeTestTile(0, 32, 32));
  TestCells open;
  TerrainPatch* p = tile->AddTerrainPatch(0, 0, open.bytes);
  // A node is row * 32 + column, so 0 is the first corner, 31 the end of row 0, and 992 = 31 * 32
  // the start of the last row.
  p->AddExit(0);
  p->ComputeExitCosts();
  ASSERT_EQ(p->GetCostCount(), 1u);
  EXPECT_EQ(p->GetCosts()[0], 32768);

  p->AddExit(31);
  p->AddExit(992);
  p->ComputeExitCosts();
  // Three exits fill 3 * 4 / 2 = 6 entries. The diagonal falls at 0, 2 and 5, and the real pairs
  // at 1, 3 and 4.
  ASSERT_EQ(p->GetCostCount(), 6u);
  for (uint32_t d : {0u, 2u, 5u}) EXPECT_EQ(p->GetCosts()[d], 32768) << d;
  for (uint32_t k : {1u, 3u, 4u}) EXPECT_GT(p->GetCosts()[k], 0) << k;
  // Corner to corner along one side costs the same on both sides of the square.
  EXPECT_EQ(p->GetCost(0, 1), p->GetCost(0, 2));

  // A wall across the patch: no path between the halves.
  TestCells walled;
  // Two full rows are blocked over all 32 columns, leaving no gap at either end.
  walled.Set(0, 15, 31, 16, 30);
  TerrainPatch* q = tile->AddTerrainPatch(0, 0, walled.bytes);
  EXPECT_EQ(q, nullptr) << "a grid entry is taken once";
  // A 32 x 32 tile has a single grid entry, which the open patch already holds, so the walled
  // patch needs a tile of its own.
  std::unique_ptr<NavTile> other(MakeTestTile(1, 32, 32));
  q = other->AddTerrainPatch(0, 0, walled.bytes);
  q->AddExit(0);
  q->AddExit(1023);
  q->ComputeExitCosts();
  // -1 is the cost of a pair with no path between its exits; callers must test for it before
  // adding costs up.
  EXPECT_EQ(q->GetCost(0, 1), -1);
}

TEST(NavPatch, BorderRunsGiveOneExitPairInTheMiddleRow) {
  std::unique_ptr<NavTile> tile = BorderTile();
  TerrainPatch* k = tile->GetTerrainPatch(0);
  TerrainPatch* j = tile->GetTerrainPatch(1);
  ASSERT_EQ(k->GetExits().Count(), 1u);
  ASSERT_EQ(j->GetExits().Count(), 1u);
  // Patches hold exit ids that carry the tile index above a 20-bit local slot. LocalOf strips the
  // tile part before the slot is used to index the tile's exits and details.
  const PatchExit& ek = tile->Exit(navid::LocalOf(k->GetExits()[0]));
  const PatchExit& ej = tile->Exit(navid::LocalOf(j->GetExits()[0]));
  // Rows 3 to 9 have their middle at (3 + 9) / 2 = 6. The exit of k lies in its last column, 31,
  // and that of j in its first, so the two nodes face each other across the border.
  EXPECT_EQ(ek.node, 6 * 32 + 31);
  EXPECT_EQ(ej.node, 6 * 32);
  EXPECT_EQ(navid::TileOf(ek.id), 528u);
  const PatchExitDetail& dk = tile->Detail(navid::LocalOf(ek.id));
  EXPECT_EQ(dk.side, 2);
  EXPECT_EQ(dk.otherId, j->GetId());
  // The segment runs along the border at x = 32, from the near edge of row 3 to the far edge of
  // row 9, which is z = 10. Patch k sees it on side 2 and j on side 6.
  EXPECT_FLOAT_EQ(dk.start.x, 32.f);
  EXPECT_FLOAT_EQ(dk.start.z, 3.f);
  EXPECT_FLOAT_EQ(dk.end.z, 10.f);
  EXPECT_EQ(tile->Detail(navid::LocalOf(ej.id)).side, 6);
  EXPECT_EQ(k->FindCounterpart(dk), &tile->Detail(navid::LocalOf(ej.id)));
}

// Each unbroken run of open rows yields one exit in its middle row, in rising row order: rows 0 to
// 2 give 1, and the lone row 5 gives 5. The last row is special: a run may end there, but row 31
// by itself gives no exit.
TEST(NavPatch, RunsOfSingleRowsAndTheLastRow) {
  struct Case {
    const char* name;
    std::vector<int> rows;  // passable on both sides
    std::vector<int> exitRows;
  } cases[] = {
      {"single row", {12}, {12}},
      {"lone row 31", {31}, {}},
      {"run ending in row 31", {29, 30, 31}, {30}},
      {"two runs", {0, 1, 2, 5}, {1, 5}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<NavTile> tile(MakeTestTile(0, 64, 32));
    TestCells k, j;
    k.Set(31, 0, 31, 31, 30);
    j.Set(0, 0, 0, 31, 30);
    // The comma operator makes both Set calls the body of the loop, so a row opens on both sides
    // of the border. A row open on one side only would not test a run.
    for (int r : c.rows) k.Set(31, r, 31, r, 29), j.Set(0, r, 0, r, 29);
    TerrainPatch* pk = tile->AddTerrainPatch(0, 0, k.bytes);
    TerrainPatch* pj = tile->AddTerrainPatch(1, 0, j.bytes);
    NavTile::BuildExitsAlongX(pk, pj, Exits());
    // ASSERT leaves the whole test here, which keeps the loop below from indexing past a shorter
    // exit list.
    ASSERT_EQ(pk->GetExits().Count(), c.exitRows.size()) << c.name;
    for (size_t i = 0; i < c.exitRows.size(); ++i)
      EXPECT_EQ(tile->Exit(navid::LocalOf(pk->GetExits()[i])).node, c.exitRows[i] * 32 + 31)
          << c.name;
  }
}

// Shifts one end of one segment by just under and just over 0.001. The end sits at z = 10, where
// neighbouring floats are about 0.000001 apart, so rounding cannot carry either shift over the
// limit.
TEST(NavPatch, CounterpartsMustMeetWithinAThousandth) {
  for (float shift : {0.0009f, 0.0011f}) {
    std::unique_ptr<NavTile> tile = BorderTile();
    TerrainPatch* j = tile->GetTerrainPatch(1);
    PatchExitDetail& dj = tile->Detail(navid::LocalOf(j->GetExits()[0]));
    dj.end.z += shift;
    // The shift is made after the exits were built, so the result depends on Link comparing the
    // stored segments at the time of the call.
    tile->Link();
    const bool linked = tile->Exit(navid::LocalOf(j->GetExits()[0])).linkedExit != navid::kNone;
    EXPECT_EQ(linked, shift < 0.001f) << shift;
    tile->Unlink();
  }
}

TEST(NavPatch, RemovingASideUnlinksTheCounterpartAndFreesTheSlot) {
  std::unique_ptr<NavTile> tile = BorderTile();
  tile->Link();
  TerrainPatch* k = tile->GetTerrainPatch(0);
  TerrainPatch* j = tile->GetTerrainPatch(1);
  // The count covers exits, not pairs: one linked pair counts as 2.
  EXPECT_EQ(tile->GetLinkedExitCount(), 2u);
  // The slot has to be read now, because removing side 2 empties the list it comes from.
  const uint32_t slot = navid::LocalOf(k->GetExits()[0]);
  k->RemoveExitsOnSide(2);
  EXPECT_TRUE(k->GetExits().IsEmpty());
  // The exit of j itself survives; only its link is reset. Otherwise it would go on naming a slot
  // that the next allocation hands out again.
  EXPECT_EQ(tile->Exit(navid::LocalOf(j->GetExits()[0])).linkedExit, navid::kNone);
  EXPECT_EQ(tile->AllocateExitSlot(), slot) << "the freed slot is taken first";
}

// Builds an upright rectangle in x and z at height 0, its corners in order round the outline. The
// caller owns the result, and must take it off the patch before deleting it.
physics::PathObstruction* Square(float x0, float z0, float x1, float z1, bool hard) {
  const vec3 points[4] = {{x0, 0.f, z0}, {x1, 0.f, z0}, {x1, 0.f, z1}, {x0, 0.f, z1}};
  return new physics::PathObstruction(points, 4, hard);
}

TEST(NavPatch, ObstructionFactorsAndTheBaseRestoredExactly) {
  std::unique_ptr<NavTile> tile(MakeTestTile(0, 32, 32));
  TestCells cells;
  // The wall in row 20 stops at column 30, so the way from node 0 to node 992 has to pass through
  // column 31.
  cells.Set(0, 20, 30, 20, 30);  // the far corner is reached only round the wall's end
  TerrainPatch* p = tile->AddTerrainPatch(0, 0, cells.bytes);
  p->AddExit(0);
  p->AddExit(31);
  p->AddExit(32 * 31);
  p->ComputeExitCosts();
  // Copied before any obstruction is added, so that the last check can compare the restored costs
  // with it bit for bit. Entry 1 is the pair (0, 1) and entry 3 the pair (0, 2).
  const std::vector<int32_t> base(p->GetBaseCosts().begin(), p->GetBaseCosts().end());

  // Covers x 14 to 16 in row 0, on the straight line between exits 0 and 1 but away from column 0,
  // where exits 0 and 2 lie. Only the first pair gets the factor.
  std::unique_ptr<physics::PathObstruction> soft(Square(14.f, 0.f, 16.f, 1.f, false));
  p->AddObstruction(soft.get());
  ASSERT_NE(p->GetFactors(), nullptr);
  EXPECT_EQ(p->GetCost(0, 1), 4 * base[1]) << "soft: four times the base";
  EXPECT_EQ(p->GetCost(0, 2), base[3]) << "far from the soft square";
  // The argument is a start point and an offset in x and z, not two points. {15, -5, 0, 10} runs
  // from z = -5 to z = 5 and crosses the square; {15, 25, 0, 5} ends at z = 30 and misses it,
  // which gives factor 1.
  EXPECT_EQ(p->GetObstructionFactor({15.f, -5.f, 0.f, 10.f}), 4);
  EXPECT_EQ(p->GetObstructionFactor({15.f, 25.f, 0.f, 5.f}), 1);

  // This one lies over column 0 at z 14 to 16, on the straight line between exits 0 and 2. A hard
  // obstruction makes the pair impassable instead of dearer.
  std::unique_ptr<physics::PathObstruction> hard(Square(0.f, 14.f, 1.f, 16.f, true));
  p->AddObstruction(hard.get());
  EXPECT_EQ(p->GetCost(0, 2), -1);
  EXPECT_EQ(p->GetObstructionFactor({-2.f, 15.f, 5.f, 0.f}), -1);

  p->RemoveObstruction(hard.get());
  // A cost of -1 cannot be scaled back, so the old value has to come from the kept base costs. The
  // soft factor on the other pair must outlast the removal.
  EXPECT_EQ(p->GetCost(0, 2), base[3]);
  EXPECT_EQ(p->GetCost(0, 1), 4 * base[1]);
  p->RemoveObstruction(soft.get());
  // With the last obstruction gone the factor array is dropped and the patch leaves the tile's
  // list of obstructed patches, so it is again the same as one never obstructed.
  EXPECT_EQ(p->GetFactors(), nullptr);
  EXPECT_FALSE(p->HasObstructions());
  EXPECT_TRUE(tile->ObstructedPatches().IsEmpty());
  EXPECT_EQ(memcmp(p->GetCosts(), base.data(), base.size() * 4), 0);
}

TEST(NavPatch, SoftFactorLeavesAnImpassablePairImpassable) {
  std::unique_ptr<NavTile> tile(MakeTestTile(0, 32, 32));
  TestCells cells;
  // The blocked row 15 separates the exits in rows 14 and 16, so the base cost is already -1.
  // Multiplying it by the soft factor 4 would give -4, which no longer reads as impassable.
  cells.Set(0, 15, 31, 15, 30);
  TerrainPatch* p = tile->AddTerrainPatch(0, 0, cells.bytes);
  p->AddExit(14 * 32);
  p->AddExit(16 * 32);
  p->ComputeExitCosts();
  ASSERT_EQ(p->GetCost(0, 1), -1);
  std::unique_ptr<physics::PathObstruction> soft(Square(0.f, 14.f, 2.f, 17.f, false));
  p->AddObstruction(soft.get());
  EXPECT_EQ(p->GetCost(0, 1), -1);
  // Detaches the obstruction without deleting it; the unique_ptr above still owns it.
  p->ClearObstructions();
  EXPECT_FALSE(p->HasObstructions());
}

TEST(NavTile, PathDataRoundTripsInBothByteOrders) {
  std::unique_ptr<NavTile> tile = BorderTile();
  for (ByteOrder order : {ByteOrder::kLittleEndian, ByteOrder::kBigEndian}) {
    const std::vector<uint8_t> bytes = WrittenPathData(*tile, order);
    // WrittenPathData returns an empty vector when writing fails, so this check is where a failed
    // write shows up.
    ASSERT_FALSE(bytes.empty());
    std::unique_ptr<NavTile> back(ReadPathData(bytes, order));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetIndex(), 528u);
    // Width is counted in patches here: 64 cells / 32 = 2.
    EXPECT_EQ(back->GetWidth(), 2);
    EXPECT_EQ(back->GetHeaderValues()[2], 3);
    // The file's own name stands for the tile's own reference; the others come back.
    EXPECT_STREQ(back->GetOwnName().CStr(), "Test.path");
    EXPECT_STREQ(back->GetHeightfieldName().CStr(), "hf");
    EXPECT_STREQ(back->GetSecondName().CStr(), "second");
    ASSERT_EQ(back->GetTerrainPatchCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
      const TerrainPatch* a = tile->GetTerrainPatch(i);
      const TerrainPatch* b = back->GetTerrainPatch(i);
      EXPECT_EQ(b->GetId(), a->GetId());
      EXPECT_EQ(memcmp(a->GetTerrainGraph()->Cells(), b->GetTerrainGraph()->Cells(), 1024), 0);
      ASSERT_EQ(b->GetExits().Count(), a->GetExits().Count());
      for (uint32_t e = 0; e < a->GetExits().Count(); ++e) {
        const PatchExitDetail& da = tile->Detail(navid::LocalOf(a->GetExits()[e]));
        const PatchExitDetail& db = back->Detail(navid::LocalOf(b->GetExits()[e]));
        EXPECT_EQ(db.side, da.side);
        EXPECT_EQ(db.otherId, da.otherId);
        EXPECT_EQ(memcmp(&db.start, &da.start, 12), 0) << "reversed, not copied raw";
        EXPECT_EQ(memcmp(&db.end, &da.end, 12), 0);
        EXPECT_FLOAT_EQ(db.nodeParameter, da.nodeParameter);
      }
      EXPECT_EQ(memcmp(b->GetCosts(), a->GetCosts(), a->GetCostCount() * 4), 0);
    }
    // Writing the tile read back must give the same bytes, which also covers values that have no
    // check of their own above.
    EXPECT_EQ(WrittenPathData(*back, order), bytes);
  }
}

TEST(NavTile, AllBlockedPatchIsNotWritten) {
  std::unique_ptr<NavTile> tile(MakeTestTile(0, 64, 64));
  TestCells open, blocked(31);
  tile->AddTerrainPatch(0, 0, open.bytes);
  // Every cell is 31, so the patch has no passable cell. Grid entry (1, 0) comes back empty, like
  // (0, 1), which was never filled, while (1, 1) must keep its place although a patch before it
  // was left out.
  tile->AddTerrainPatch(1, 0, blocked.bytes);
  tile->AddTerrainPatch(1, 1, open.bytes);
  std::unique_ptr<NavTile> back(
      ReadPathData(WrittenPathData(*tile, ByteOrder::kBigEndian), ByteOrder::kBigEndian));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetTerrainPatchCount(), 2u);
  EXPECT_EQ(back->GridEntry(1, 0), nullptr);
  EXPECT_NE(back->GridEntry(1, 1), nullptr);
  EXPECT_EQ(back->GridEntry(0, 1), nullptr);
}

// Offsets into a little-endian Border tile's file, found by walking it.
struct BorderFile {
  std::vector<uint8_t> bytes;
  size_t lowLevel = 0;   // the terrain patch count
  size_t highLevel = 0;  // the exit slot count
  size_t firstExit = 0;  // the first patch's id in the high-level section
  BorderFile() {
    std::unique_ptr<NavTile> tile = BorderTile();
    bytes = WrittenPathData(*tile, ByteOrder::kLittleEndian);
    lowLevel = Find(0x704C4C47u) + 4;
    highLevel = Find(0x70484C47u) + 4;
    firstExit = highLevel + 4;
  }
  // Tries every byte offset, as a tag need not be aligned, and copies with memcpy for the same
  // reason. The comparison is in the host's byte order, so it matches the little-endian file on a
  // little-endian host. Returns 0 when the tag is not found.
  size_t Find(uint32_t tag) const {
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
      uint32_t v;
      memcpy(&v, &bytes[i], 4);
      if (v == tag) return i;
    }
    return 0;
  }
  void Put(size_t at, uint32_t v) { memcpy(&bytes[at], &v, 4); }
  uint32_t Get(size_t at) const {
    uint32_t v;
    memcpy(&v, &bytes[at], 4);
    return v;
  }
};

TEST(NavTile, BadPathDataIsRefusedWithTheField) {
  const BorderFile good;
  // Patch 0 in the high-level section: id, count 1, slot, node, overlap count 0;
  // patch 1 the same; then the details.
  const size_t p0 = good.firstExit;
  // Each patch record is five 32-bit values, 20 bytes, and there are two of them before the
  // details.
  const size_t details = p0 + 2 * 20;
  // Each case overwrites one 32-bit value and names the word the log must contain. Most values
  // just miss the rule: block x 2 in a grid two wide, or matrix size 3, which would fit two exits
  // where the patch has one. "block twice" skips the count, two block coordinates and 1024 cell
  // bytes to turn the second patch's x into 0, the first patch's place.
  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
    const char* field;
  } cases[] = {
      {"header tag", 0, 0x12345678u, "header tag"},
      {"tile index past the table", 8, 1024, "tile index"},
      {"interior flag neither 0 nor 1", 20, 2, "interior flag"},
      {"width below a patch", 36, 16, "width in cells"},
      {"height past 31 bits", 40, 0x80000000u, "grid height"},
      {"low-level tag", good.lowLevel - 4, 0x704C4C48u, "low-level tag"},
      {"high-level tag", good.highLevel - 4, 0x704C4C47u, "high-level tag"},
      {"patch count past the bytes", good.lowLevel, 0x10000000u, "terrain patch count"},
      {"patch count above the grid", good.lowLevel, 3, "terrain patch count"},
      {"block outside", good.lowLevel + 4, 2, "block x"},
      {"block twice", good.lowLevel + 4 + 8 + 1024, 0, "block"},
      {"exit slots above 2^20", good.highLevel, (1u << 20) + 1, "exit slot count"},
      {"slot past the count", p0 + 8, 2, "exit slot"},
      {"slot named twice", p0 + 20 + 8, good.Get(p0 + 8), "exit slot"},
      {"node past the graph", p0 + 12, 1024, "exit node"},
      {"254 exits", p0 + 4, 254, "exit count"},
      {"patch id of another patch", p0, 528u << 20 | 1, "patch id"},
      {"other id naming no patch", details + 4, 528u << 20 | 7, "other id"},
      {"other id of none", details + 4, 0xFFFFFFFFu, "other id"},
      {"own id", details + 32, 528u << 20 | 1, "own patch id"},
      {"segment not finite", details + 8, 0x7F800000u, "segment"},
      {"matrix size", details + 36, 3, "matrix size"},
      {"end tag", good.bytes.size() - 4, 0, "end tag"},
  };
  for (const Case& c : cases) {
    BorderFile f;
    f.Put(c.at, c.value);
    LogCapture log;
    // The tile that BorderFile builds is gone by now, so an unchanged count shows that a refused
    // read frees what it had already built.
    const int32_t live = NavTile::LiveCount();
    std::unique_ptr<NavTile> tile(ReadPathData(f.bytes, ByteOrder::kLittleEndian));
    EXPECT_FALSE(tile) << c.name;
    EXPECT_TRUE(log.Contains("Test.path")) << c.name;
    EXPECT_TRUE(log.Contains(c.field)) << c.name;
    EXPECT_EQ(NavTile::LiveCount(), live) << c.name;
  }
  // Every shorter file is refused.
  for (size_t n = 0; n < good.bytes.size(); n += 97) {
    std::vector<uint8_t> cut(good.bytes.begin(), good.bytes.begin() + long(n));
    LogCapture log;
    EXPECT_FALSE(std::unique_ptr<NavTile>(ReadPathData(cut, ByteOrder::kLittleEndian))) << n;
  }
  // The undamaged bytes load, so the refusals above come from the damage alone.
  EXPECT_TRUE(std::unique_ptr<NavTile>(ReadPathData(good.bytes, ByteOrder::kLittleEndian)));
}

TEST(NavTile, LinkingAcrossTilesAndUnlinking) {
  TableScope scope;
  NavTileTable& table = NavTileTable::Get();
  // Two tiles of 2 x 2 open patches, side by side in x.
  std::unique_ptr<NavTile> tiles[2];
  for (int t = 0; t < 2; ++t) {
    tiles[t].reset(MakeTestTile(NavTileTable::SlotOf(t, 0), 64, 64));
    TestCells open;
    // Index b fills the grid row by row: 0 is (0, 0), 1 is (1, 0), 2 is (0, 1) and 3 is (1, 1).
    for (int b = 0; b < 4; ++b) tiles[t]->AddTerrainPatch(b % 2, b / 2, open.bytes);
    ASSERT_EQ(table.RegisterTile(tiles[t].get(), t, 0, vec3{64.f * t, 0.f, 0.f}), tiles[t].get());
  }
  // The exits across the tile border: east side of tile 0, west side of tile 1.
  for (int row = 0; row < 2; ++row) {
    TerrainPatch* k = static_cast<TerrainPatch*>(tiles[0]->GridEntry(1, row));
    TerrainPatch* j = static_cast<TerrainPatch*>(tiles[1]->GridEntry(0, row));
    NavTile::BuildExitsAlongX(k, j, Exits());
  }
  EXPECT_EQ(tiles[0]->PatchAtBlock(2, 1), nullptr) << "not entered yet";
  // Linking and unlinking are done between Suspend and Resume, and the results are read only after
  // Resume. Tile 1 enters its neighbours before it links, so its border patches can find those of
  // tile 0.
  table.SuspendHighLevelGraph();
  tiles[0]->Link();
  table.EnterNeighbours(tiles[1].get());
  tiles[1]->Link();
  table.ResumeHighLevelGraph();
  // Block coordinates run on past the tile's own grid: -1 is the last column of the tile to the
  // west.
  EXPECT_EQ(tiles[1]->PatchAtBlock(-1, 0), tiles[0]->GridEntry(1, 0));
  EXPECT_EQ(static_cast<TerrainPatch*>(tiles[1]->GridEntry(0, 1))->NeighbourPatch(-1, -1),
            tiles[0]->GridEntry(1, 0));
  // The border is open in every row, so each of the two patch rows gives one run and one linked
  // exit per tile.
  EXPECT_EQ(tiles[0]->GetLinkedExitCount(), 2u);
  EXPECT_EQ(tiles[1]->GetLinkedExitCount(), 2u);
  ASSERT_EQ(table.HighLevelTiles().Count(), 2u);

  table.SuspendHighLevelGraph();
  tiles[1]->Unlink();
  table.ResumeHighLevelGraph();
  // Unlinking tile 1 clears the links on tile 0's side too, yet tile 0 stays in the high-level
  // list.
  EXPECT_EQ(tiles[0]->GetLinkedExitCount(), 0u);
  EXPECT_EQ(table.HighLevelTiles().Count(), 1u);
  EXPECT_EQ(tiles[1]->GetHighLevelIndex(), -1);
  table.SuspendHighLevelGraph();
  table.EnterNeighbours(tiles[1].get());
  tiles[1]->Link();
  table.ResumeHighLevelGraph();
  EXPECT_EQ(tiles[0]->GetLinkedExitCount(), 2u);
  // Clearing the table while the tiles still exist must also unlink them.
  table.Clear();
  EXPECT_FALSE(tiles[0]->IsLinked());
}

TEST(NavTileTable, TilesByPositionAndRefusedRegistrations) {
  TableScope scope;
  NavTileTable& table = NavTileTable::Get();
  std::unique_ptr<NavTile> tile(MakeTestTile(NavTileTable::SlotOf(0, 0), 64, 64));
  TestCells open;
  for (int b = 0; b < 4; ++b) tile->AddTerrainPatch(b % 2, b / 2, open.bytes);
  ASSERT_TRUE(table.RegisterTile(tile.get(), 0, 0, vec3{0.f, 0.f, 0.f}));
  EXPECT_EQ(tile->GetIndex(), 528u);
  // The tile covers 0 up to but not including 64. -0.5 must not round towards zero into the tile,
  // and NaN and 1e30 have no integer cell at all. (33, 2) lies in block column 1, row 0, hence
  // index 1.
  struct Case {
    vec3 p;
    bool found;
    uint32_t local;
  } cases[] = {{{0.f, 0.f, 0.f}, true, 0},   {{-0.5f, 0.f, 0.f}, false, 0},
               {{33.f, 0.f, 2.f}, true, 1},  {{63.9f, 0.f, 63.9f}, true, 3},
               {{64.f, 0.f, 0.f}, false, 0}, {{NAN, 0.f, 0.f}, false, 0},
               {{1e30f, 0.f, 0.f}, false, 0}};
  for (const Case& c : cases) {
    Patch* patch = table.FindPatch(c.p);
    EXPECT_EQ(patch != nullptr, c.found) << c.p.x << "," << c.p.z;
    if (patch && c.found) {
      EXPECT_EQ(patch->GetLocalIndex(), c.local);
    }
  }
  Patch* patch = nullptr;
  uint32_t node = 0;
  ASSERT_TRUE(table.FindPatchAndNode({40.5f, 0.f, 35.5f}, &patch, &node));
  EXPECT_EQ(patch->GetLocalIndex(), 3u);
  // x 40.5 is column 40 - 32 = 8 of its patch and z 35.5 is row 35 - 32 = 3, which makes node 3 *
  // 32 + 8 = 104.
  EXPECT_EQ(node, 3u * 32 + 8);
  EXPECT_EQ(table.GetPatch(528u << 20 | 2), tile->GridEntry(0, 1));
  EXPECT_EQ(table.GetPatch(528u << 20 | 9), nullptr);
  EXPECT_EQ(table.GetPatch(0xFFFFFFFFu), nullptr);

  // Capturing starts here so that the count of 4 below covers just the four refused registrations.
  LogCapture log;
  std::unique_ptr<NavTile> far(MakeTestTile(0, 64, 64));
  EXPECT_EQ(table.RegisterTile(far.get(), -17, 0, vec3{}), nullptr);
  EXPECT_EQ(table.RegisterTile(far.get(), 0, 16, vec3{}), nullptr);
  EXPECT_EQ(table.RegisterTile(far.get(), 1, 0, vec3{}), nullptr) << "data of another slot";
  std::unique_ptr<NavTile> twin(MakeTestTile(528, 64, 64));
  EXPECT_EQ(table.RegisterTile(twin.get(), 0, 0, vec3{}), nullptr) << "slot taken";
  EXPECT_EQ(log.Count("Nav: tile"), 4);
  table.Clear();
  // The table is empty again and the tile's index fits the slot, which leaves the zero tile size
  // as the reason for the refusal.
  table.SetGrid({0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}, 0, 0, 0, 0);
  EXPECT_EQ(table.RegisterTile(tile.get(), 0, 0, vec3{}), nullptr);
  EXPECT_TRUE(log.Contains("no positive tile size"));
}

TEST(NavTileTable, HighLevelTilesFollowSlotsNotRegistration) {
  TableScope scope;
  NavTileTable& table = NavTileTable::Get();
  std::unique_ptr<NavTile> tiles[3];
  // Registered in column order 2, 0, 1. The high-level list must come out as 0, 1, 2, with each
  // tile's index equal to its place, while the loaded list still begins with column 2.
  const int columns[3] = {2, 0, 1};
  table.SuspendHighLevelGraph();
  for (int i = 0; i < 3; ++i) {
    tiles[i].reset(MakeTestTile(NavTileTable::SlotOf(columns[i], 0), 64, 64));
    ASSERT_TRUE(table.RegisterTile(tiles[i].get(), columns[i], 0, vec3{64.f * columns[i], 0, 0}));
    table.EnterNeighbours(tiles[i].get());
    tiles[i]->Link();
  }
  table.ResumeHighLevelGraph();
  ASSERT_EQ(table.HighLevelTiles().Count(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(NavTileTable::SlotColumn(table.HighLevelTiles()[i]->GetIndex()), int32_t(i));
    EXPECT_EQ(table.HighLevelTiles()[i]->GetHighLevelIndex(), int32_t(i));
  }
  EXPECT_EQ(table.LoadedTiles()[0], tiles[0].get()) << "loaded tiles keep registration order";
}

}  // namespace
