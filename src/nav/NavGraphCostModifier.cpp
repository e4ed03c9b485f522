/*
 * Prices entering a node and crossing an edge for one mover, in two ways. The nav mesh modifier
 * looks the costs up in the graph on each call, using the radius and falloff it stores. The
 * terrain modifier turns both into a table of 32 clearance classes in its constructor, and from
 * then on prices a cell from that table and the cell byte alone.
 */
#include "nav/NavGraphCostModifier.h"

#include <cmath>

#include "nav/NavMeshGraph.h"
#include "nav/TerrainGraph.h"

bool NavMeshCostModifier::GetCellCost(const NavigationGraph* graph, uint32_t node,
                                      int32_t* cost) const {
  if (node == NavigationGraph::kNoNode) return false;
  *cost = static_cast<const NavMeshGraph*>(graph)->GetClearancePenalty(node, m_radius, m_falloff);
  return true;
}

bool NavMeshCostModifier::GetStepCost(const NavigationGraph* graph, uint32_t edge, uint32_t node,
                                      int32_t* cost) const {
  const NavMeshSide& side = static_cast<const NavMeshGraph*>(graph)->Triangles()[node].sides[edge];
  // A side exactly as wide as the radius is open. The negated <= also closes the side when either
  // value is NaN.
  if (!(m_radius <= side.width)) return false;
  *cost = side.cost;
  return true;
}

NavGraphCostModifier* NavMeshCostModifier::Clone() const {
  return new (kMem_TitleMisc) NavMeshCostModifier(m_radius, m_falloff);
}

TerrainGraphCostModifier::TerrainGraphCostModifier(float radius, float falloff)
    : m_radius(radius), m_falloff(falloff) {
  const int32_t m = int32_t(std::ceil(ClampNavRadius(radius)));
  int32_t c = int32_t(std::ceil(ClampNavRadius(falloff)));
  if (c >= 31) c = 31;
  m_minimumClass = m;
  m_falloffClass = c;
  for (int32_t i = 0; i < kClassCount; ++i) m_classCosts[i] = i < m ? -1 : 0;
  // Radius 0 and falloff 8 give n = 8: class 0 costs 8 * 16384 = 131072, class 4 costs 8 * 4096 =
  // 32768 and class 8 nothing. Truncation comes before the multiplication, so the costs are
  // multiples of 8.
  if (m < c) {
    const int32_t n = c - m;
    const float g = 1.f / float(n);
    for (int32_t h = 0; h < n; ++h) {
      // Each step rounded to single precision, as the table has always been made.
      const float l = 1.f - g * float(h);
      const float q = l * l;
      m_classCosts[m + h] = 8 * int32_t(q * 16384.f);
    }
  } else {
    m_classCosts[m] = 0;
  }
  for (int32_t i = c; i < kClassCount; ++i) m_classCosts[i] = 0;
}

bool TerrainGraphCostModifier::CellCost(uint8_t cell, int32_t* cost) const {
  const int32_t c = TerrainGraph::ClassOf(cell);
  // This comparison closes a class, not the -1 in the table. It leaves the cost unwritten, whereas
  // a blocked cell gets a cost and still answers false.
  if (c < m_minimumClass) return false;
  *cost = kSlopeCosts[TerrainGraph::SlopeOf(cell)] + m_classCosts[c];
  return c < TerrainGraph::kClassBlocked;
}

bool TerrainGraphCostModifier::GetCellCost(const NavigationGraph* graph, uint32_t node,
                                           int32_t* cost) const {
  return CellCost(static_cast<const TerrainGraph*>(graph)->GetCell(node), cost);
}

bool TerrainGraphCostModifier::GetStepCost(const NavigationGraph* graph, uint32_t edge,
                                           uint32_t node, int32_t* cost) const {
  *cost = NavigationGraph::kCostOne;
  return graph->HasEdge(node, edge);
}

NavGraphCostModifier* TerrainGraphCostModifier::Clone() const {
  return new (kMem_TitleMisc) TerrainGraphCostModifier(*this);
}

const TerrainGraphCostModifier& TerrainGraphCostModifier::Default() {
  // Shared by all callers, so whoever must own a modifier needs a Clone.
  static const TerrainGraphCostModifier modifier(0.f, 8.f);
  return modifier;
}

const TerrainGraphCostModifier& TerrainGraphCostModifier::ExitDefault() {
  static const TerrainGraphCostModifier modifier(1.f, 8.f);
  return modifier;
}
