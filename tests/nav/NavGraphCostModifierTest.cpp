/*
 * Checks how cost modifiers turn an agent's radius and falloff into costs for terrain cells. A
 * terrain modifier works out a table of 32 class costs when it is built; the cell and step queries
 * then combine that table with the slope stored in a cell. The remaining tests cover cloning and
 * the modifiers that a graph makes for agents.
 */
#include "nav/NavGraphCostModifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "nav/TerrainGraph.h"

namespace {

// Radius and falloff are rounded up to classes, so 2.1 gives 3. Classes below the minimum are -1,
// the minimum itself costs 131072, and the cost then falls with the square of the distance left to
// the falloff class. For 0 and 8, class 1 costs 131072 x (7/8)² = 100352. Other spans can come out
// slightly below the exact value: for 1 and 8, class 2 is 96296, where (6/7)² gives about 96297.8.
TEST(TerrainGraphCostModifier, ClassTables) {
  struct Case {
    float radius, falloff;
    int32_t minimum, falloffClass;
    int32_t first[9];  // entries 0 to 8
  } cases[] = {
      {0, 8, 0, 8, {131072, 100352, 73728, 51200, 32768, 18432, 8192, 2048, 0}},
      {1, 8, 1, 8, {-1, 131072, 96296, 66872, 42792, 24072, 10696, 2672, 0}},
      {2.1f, 8, 3, 8, {-1, -1, -1, 131072, 83880, 47184, 20968, 5240, 0}},
      {8, 8, 8, 8, {-1, -1, -1, -1, -1, -1, -1, -1, 0}},
      // A radius past the falloff: its own entry and all from the falloff class up are 0.
      {10, 8, 10, 8, {-1, -1, -1, -1, -1, -1, -1, -1, 0}},
      // Out of range or not a number: brought into 0..31 first.
      {-4, NAN, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {NAN, 0.5f, 0, 1, {131072, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0.f, INFINITY, 0, 31, {131072, 122752, 114704, 106928, 99424, 92200, 85240, 78560, 72144}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.radius << " " << c.falloff);
    const TerrainGraphCostModifier m(c.radius, c.falloff);
    EXPECT_EQ(m.GetMinimumClass(), c.minimum);
    EXPECT_EQ(m.GetFalloffClass(), c.falloffClass);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m.GetClassCosts()[i], c.first[i]) << i;
    // The entries up to 8 are compared above. From there on the zeros begin at the falloff class,
    // so the row with class 31 checks only its last entry.
    for (int i = std::max(9, c.falloffClass); i < 32; ++i) EXPECT_EQ(m.GetClassCosts()[i], 0) << i;
  }
  EXPECT_EQ(TerrainGraphCostModifier(40, 90).GetMinimumClass(), 31);
}

TEST(TerrainGraphCostModifier, CellAndStepCosts) {
  uint8_t cells[1024];
  memset(cells, 29, sizeof cells);
  // The shift binds tighter than the |, so this is class 30 with slope 1. The class sits in the
  // low bits and the slope above it.
  cells[1] = 30 | 1 << TerrainGraph::kSlopeShift;
  cells[2] = 1 | 2 << TerrainGraph::kSlopeShift;
  cells[3] = 31;
  TerrainGraph graph(cells, 0, 0, vec3{0, 0, 0});
  const TerrainGraphCostModifier& byDefault = TerrainGraphCostModifier::Default();
  // A radius of 1.5 rounds up to a minimum class of 2, which shuts out cell 2 with its class of 1.
  const TerrainGraphCostModifier wide(1.5f, 8);
  struct Case {
    const TerrainGraphCostModifier* modifier;
    uint32_t cell;
    bool enters;
    int32_t cost;  // -1: not written
  } cases[] = {
      {&byDefault, 0, true, 0},
      // Class 30: the cost is written and the answer is false.
      {&byDefault, 1, false, 16384},
      {&byDefault, 2, true, 32768 + 100352},
      {&byDefault, 3, false, 0},
      {&wide, 2, false, -1},
      {&wide, 1, false, 16384},
  };
  for (const Case& c : cases) {
    // Set again for each row, so a cost that was not written shows up as -1. In the rows, each
    // slope step adds 16384: cell 2 has slope 2 and class 1, giving 32768 + 100352 = 133120.
    int32_t cost = -1;
    EXPECT_EQ(c.modifier->GetCellCost(&graph, c.cell, &cost), c.enters) << c.cell;
    EXPECT_EQ(cost, c.cost) << c.cell;
  }
  int32_t cost = 0;
  EXPECT_FALSE(byDefault.GetStepCost(&graph, 0, 5, &cost));
  EXPECT_EQ(cost, 16384);
  EXPECT_TRUE(byDefault.GetStepCost(&graph, 2, 5, &cost));
  EXPECT_FALSE(byDefault.GetStepCost(&graph, 1, 31, &cost));
  // The exits' lasting modifier closes class 0.
  cells[4] = 0;
  EXPECT_FALSE(TerrainGraphCostModifier::ExitDefault().GetCellCost(&graph, 4, &cost));
  EXPECT_EQ(TerrainGraphCostModifier::ExitDefault().GetMinimumClass(), 1);
}

TEST(NavGraphCostModifier, ClonesAreEqualAndOwned) {
  const TerrainGraphCostModifier terrain(2.5f, 12);
  // Clone returns a new object that the caller must delete, hence the unique_ptr. The casts below
  // are valid because a clone has the same concrete type as its source.
  std::unique_ptr<NavGraphCostModifier> copy(terrain.Clone());
  const auto* t = static_cast<const TerrainGraphCostModifier*>(copy.get());
  // Compares all 32 entries byte for byte, so the copy has to carry the whole table and not just
  // the two classes.
  EXPECT_EQ(0, memcmp(t->GetClassCosts(), terrain.GetClassCosts(), 32 * sizeof(int32_t)));
  EXPECT_EQ(t->GetMinimumClass(), 3);
  const NavMeshCostModifier mesh(0.75f, 6);
  std::unique_ptr<NavGraphCostModifier> meshCopy(mesh.Clone());
  EXPECT_EQ(static_cast<const NavMeshCostModifier*>(meshCopy.get())->GetRadius(), 0.75f);
  EXPECT_EQ(static_cast<const NavMeshCostModifier*>(meshCopy.get())->GetFalloff(), 6.f);
}

TEST(NavGraphCostModifier, GraphsMakeThemForAgents) {
  uint8_t cells[1024];
  memset(cells, 29, sizeof cells);
  TerrainGraph graph(cells, 0, 0, vec3{0, 0, 0});
  NavAgentParams agent;
  // The negative width does not decide the class. The expected minimum of 3 is the collision
  // radius of 2.2 rounded up, and the falloff of 5 comes from desiredInvalidDistance.
  agent.movementWidth = -1.f;
  agent.collisionRadius = 2.2f;
  agent.desiredInvalidDistance = 5.f;
  struct Case {
    const NavAgentParams* agent;
    int32_t minimum, falloff;
  } cases[] = {{nullptr, 0, 8}, {&agent, 3, 5}};
  // Without an agent the result is minimum 0 and falloff 8. The request variant must arrive at the
  // same minimum as the agent variant in both rows.
  for (const Case& c : cases) {
    std::unique_ptr<NavGraphCostModifier> m(graph.CreateCostModifierForAgent(c.agent));
    EXPECT_EQ(static_cast<TerrainGraphCostModifier*>(m.get())->GetMinimumClass(), c.minimum);
    EXPECT_EQ(static_cast<TerrainGraphCostModifier*>(m.get())->GetFalloffClass(), c.falloff);
    std::unique_ptr<NavGraphCostModifier> r(graph.CreateCostModifierForRequest(c.agent));
    EXPECT_EQ(static_cast<TerrainGraphCostModifier*>(r.get())->GetMinimumClass(), c.minimum);
  }
}

}  // namespace
