/*
 * Takes one obstruction through its life over a flat tile of four patches: created, held back,
 * linked and removed. Creating or removing it only changes the registry; PathSystem::EndOfStep
 * carries the change into the patches, and the test calls that directly instead of stepping a
 * world.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "nav/NavTile.h"
#include "nav/NavTileTable.h"
#include "nav/PathSystem.h"
#include "nav/Patch.h"

namespace navigation_service_test {

// World 0's end of step flushes the obstructions into the tiles' patches only
// while the path system is initialised and the high-level graph not suspended.
TEST(NavigationServiceTest, ObstructionsReachThePatchesOnlyWhileThePathSystemRuns) {
  NavTileTable& table = NavTileTable::Get();
  table.SetGrid({0.f, 0.f, 0.f}, {64.f, 0.f, 64.f}, 0, 0, 0, 0);
  const int32_t values[3] = {0, 0, 0};
  auto tile = std::make_unique<NavTile>(64, 64, NavTileTable::SlotOf(0, 0), values, String(),
                                        String(), String());
  uint8_t cells[1024];
  memset(cells, 29, sizeof cells);
  for (int b = 0; b < 4; ++b) tile->AddTerrainPatch(b % 2, b / 2, cells);
  ASSERT_TRUE(table.RegisterTile(tile.get(), 0, 0, vec3{0.f, 0.f, 0.f}));
  table.SuspendHighLevelGraph();
  tile->Link();
  table.ResumeHighLevelGraph();

  physics::PathObstructionRegistry& registry = physics::PathObstructionRegistry::Instance();
  const vec3 square[] = {{2.f, 0.f, 2.f}, {3.f, 0.f, 2.f}, {3.f, 0.f, 3.f}, {2.f, 0.f, 3.f}};
  const physics::PathObstructionHandle h = registry.Create(square, 4, true);
  PathSystem& system = PathSystem::Get();
  PathSystem::SetWorkerCount(0);
  system.EndOfStep(nullptr);
  EXPECT_FALSE(registry.Resolve(h)->IsLinked()) << "not initialised";
  system.Init();
  table.SuspendHighLevelGraph();
  system.EndOfStep(nullptr);
  EXPECT_FALSE(registry.Resolve(h)->IsLinked()) << "suspended";
  table.ResumeHighLevelGraph();
  system.EndOfStep(nullptr);
  // The same obstruction is linked now, so the two refused flushes did not lose it.
  ASSERT_TRUE(registry.Resolve(h)->IsLinked());
  // The square grown by 4 reaches only the patch under it.
  EXPECT_EQ(registry.Resolve(h)->GetPatchIds().Count(), 1u);
  // The square spans 2 to 3; grown by 4 it reaches from -2 to 7, far from the patch border at 32.
  EXPECT_TRUE(tile->GridEntry(0, 0)->HasObstructions());
  EXPECT_FALSE(tile->GridEntry(1, 1)->HasObstructions());

  registry.Remove(h);
  system.EndOfStep(nullptr);
  EXPECT_EQ(registry.Resolve(h), nullptr);
  EXPECT_FALSE(tile->GridEntry(0, 0)->HasObstructions());
  EXPECT_TRUE(tile->ObstructedPatches().IsEmpty());
  system.Shutdown();
  PathSystem::SetWorkerCount(2);
  // Table and registry outlive this test while the tile does not, so both are emptied before it is
  // freed.
  table.Clear();
  registry.SetPatches(nullptr);
}

}  // namespace navigation_service_test
