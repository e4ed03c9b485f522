#pragma once
// NavigationGraph: what every low-level search and movement query sees of a
// patch's walkable area. Nodes are small unsigned indices local to one graph
// (triangles of a nav mesh, cells of a terrain patch); edge e of a node leads to
// at most one neighbour in the same graph. Costs are fixed point, 16384 to 1.0.
// Graph data is read-only once loaded: the path workers and the simulation
// thread query it concurrently (terrain cells change only between searches).
#include <cstdint>

#include "core/String.h"
#include "core/math/Vec.h"

class Patch;
class NavGraphCostModifier;
class NavGraphSearch;

// What a mover tells the graphs about itself; the navigation component fills it.
struct NavAgentParams {
  // Half width; -1 means the collision radius is taken instead.
  float movementWidth = -1.f;
  // Clearance from which being near obstacles costs nothing.
  float desiredInvalidDistance = 8.f;
  float collisionRadius = 0.f;

  float Radius() const { return movementWidth == -1.f ? collisionRadius : movementWidth; }
};

class NavigationGraph {
 public:
  static constexpr uint32_t kNoNode = 0xFFFF;
  static constexpr int32_t kCostOne = 16384;
  enum Kind : int32_t { kKind_Terrain = 0, kKind_NavMesh = 1 };
  // Used where no mover is given.
  static constexpr float kDefaultRadius = 0.f;
  static constexpr float kDefaultFalloff = 8.f;

  NavigationGraph() = default;
  NavigationGraph(const NavigationGraph&) = delete;
  NavigationGraph& operator=(const NavigationGraph&) = delete;

  // The virtual operations keep this order.
  virtual uint32_t GetNodeCount() const = 0;
  virtual uint32_t GetMaxEdges() const = 0;
  virtual bool HasEdge(uint32_t node, uint32_t edge) const = 0;
  virtual uint32_t GetNodeKey(uint32_t node) const { return node; }
  virtual uint32_t GetNeighbour(uint32_t node, uint32_t edge) const = 0;
  virtual int32_t GetEdgeCost(uint32_t node, uint32_t edge) const = 0;
  // Without any mover.
  virtual int32_t GetNodeCost(uint32_t node) const = 0;
  virtual bool IsNodeValid(uint32_t node) const = 0;
  virtual int32_t GetGraphKind() const = 0;
  virtual Patch* GetPatch() const { return m_patch; }
  virtual void SetPatch(Patch* patch) { m_patch = patch; }
  // A search of the graph's kind from its pool, made when the pool is empty; one
  // thread uses it until ReleaseSearch resets it and gives it back. Thread-safe.
  virtual NavGraphSearch* AcquireSearch() const = 0;
  virtual void ReleaseSearch(NavGraphSearch* search) const = 0;
  // A new modifier of the graph's kind; the caller owns it.
  virtual NavGraphCostModifier* CreateCostModifier(float radius, float falloff) const = 0;
  // Radius and falloff from the mover; null: the defaults. The caller owns it.
  virtual NavGraphCostModifier* CreateCostModifierForAgent(const NavAgentParams* agent) const;
  // A path request's mover (null when it has none).
  virtual NavGraphCostModifier* CreateCostModifierForRequest(const NavAgentParams* agent) const;
  virtual float GetWallDistance(uint32_t node, vec3 point) const = 0;
  // Whole-unit distance and the (x, z) direction towards the nearest obstacle.
  virtual bool GetWallVector(vec3 point, uint32_t node, int32_t* distance, vec2* vector) const = 0;
  virtual uint32_t GetNodeAt2DUnchecked(float x, float z) const = 0;
  virtual bool GetNodeAt2D(float x, float z, uint32_t* node) const = 0;
  virtual uint32_t GetNodeAtPoint(vec3 point) const = 0;
  virtual bool FindNode(vec3 point, uint32_t* node) const = 0;
  virtual bool NodeContains(uint32_t node, vec3 point) const = 0;
  virtual vec3 GetNodePosition(uint32_t node) const = 0;
  virtual vec2 GetNodePosition2D(uint32_t node) const = 0;
  virtual vec3 ProjectOntoNode(vec3* out, uint32_t node, vec3 point) const = 0;
  virtual float GetHeight(uint32_t node, vec3 point) const = 0;
  // Whether a disc of the radius around the point fits in the node.
  virtual bool IsClearAt(vec3 point, float radius, uint32_t node) const = 0;
  // False where no node holds the point.
  virtual bool IsClearAtPoint(vec3 point, float radius) const;
  // Whether the mover can walk the straight line; on failure `stop` says how far
  // it got. `cost` is written only where the graph's walk says so.
  virtual bool WalkStraight(vec3 from, vec3 to, const NavAgentParams* agent, int32_t* cost,
                            vec3* stop) const = 0;
  virtual uint32_t GetContentHash() const = 0;
  virtual bool IsReady() const { return true; }
  virtual void Refresh() {}
  virtual String GetName() const = 0;
  virtual ~NavigationGraph() = default;

  bool CanWalkStraight(vec3 from, vec3 to, const NavAgentParams* agent) const;

 protected:
  Patch* m_patch = nullptr;
};

// Radii and falloffs index 32 clearance classes: anything below 0, above 31 or
// not finite is brought into 0..31 first.
float ClampNavRadius(float radius);
