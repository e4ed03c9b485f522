#pragma once
// Cost modifiers: a graph's costs as one mover sees them, from its radius (narrower
// passages are closed) and its falloff (the clearance from which being near
// obstacles costs nothing). A search owns the modifier it is given. Modifiers are
// plain values once made: any thread may read one.
#include <cstdint>

#include "core/MemoryManager.h"

class NavigationGraph;

class NavGraphCostModifier {
 public:
  virtual ~NavGraphCostModifier() = default;
  // Whether the node may be entered, and the cost of entering it.
  virtual bool GetCellCost(const NavigationGraph* graph, uint32_t node, int32_t* cost) const = 0;
  // Whether the node may be left by that edge (direction), and the cost of it.
  virtual bool GetStepCost(const NavigationGraph* graph, uint32_t edge, uint32_t node,
                           int32_t* cost) const = 0;
  // A new equal modifier, owned by the caller.
  virtual NavGraphCostModifier* Clone() const = 0;
};

class NavMeshCostModifier : public NavGraphCostModifier {
 public:
  NavMeshCostModifier(float radius, float falloff) : m_radius(radius), m_falloff(falloff) {}

  // A real triangle: its clearance penalty for this radius and falloff.
  bool GetCellCost(const NavigationGraph* graph, uint32_t node, int32_t* cost) const override;
  // Open when the side is at least as wide as the radius; the side's crossing cost.
  bool GetStepCost(const NavigationGraph* graph, uint32_t edge, uint32_t node,
                   int32_t* cost) const override;
  NavGraphCostModifier* Clone() const override;

  float GetRadius() const { return m_radius; }
  float GetFalloff() const { return m_falloff; }

 private:
  float m_radius;
  float m_falloff;
};

class TerrainGraphCostModifier : public NavGraphCostModifier {
 public:
  static constexpr int kClassCount = 32;
  // Cost of slope classes 0 to 3.
  static constexpr int32_t kSlopeCosts[4] = {0, 16384, 32768, 131072};

  // Builds the class table: classes below the rounded-up radius are closed (-1),
  // the next ones cost 8.0 falling quadratically to 0 at the rounded-up falloff.
  TerrainGraphCostModifier(float radius, float falloff);

  // False below the minimum class; otherwise the slope and class costs, and
  // whether the cell is passable at all.
  bool GetCellCost(const NavigationGraph* graph, uint32_t node, int32_t* cost) const override;
  // 16384; whether the step stays inside the 32 x 32 patch.
  bool GetStepCost(const NavigationGraph* graph, uint32_t edge, uint32_t node,
                   int32_t* cost) const override;
  NavGraphCostModifier* Clone() const override;

  // The same answers on a bare cell byte.
  bool CellCost(uint8_t cell, int32_t* cost) const;

  int32_t GetMinimumClass() const { return m_minimumClass; }
  int32_t GetFalloffClass() const { return m_falloffClass; }
  const int32_t* GetClassCosts() const { return m_classCosts; }

  // Made on first use, kept for the program's lifetime: radius 0 and falloff 8
  // (the terrain graphs' default), radius 1 and falloff 8 (costs between exits).
  static const TerrainGraphCostModifier& Default();
  static const TerrainGraphCostModifier& ExitDefault();

 private:
  int32_t m_minimumClass;
  int32_t m_falloffClass;
  float m_radius;
  float m_falloff;
  int32_t m_classCosts[kClassCount];
};
