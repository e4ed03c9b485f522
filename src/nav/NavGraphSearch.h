#pragma once
// Graph searches: a path inside one navigation patch. NavGraphSearch wraps one
// AStarSearch over a nav mesh (NavMeshSearch) or a terrain patch
// (TerrainGraphSearch), adds the requested start and end positions and turns the
// records into a NavGraphPath. Searches are pooled by their graph (AcquireSearch,
// ReleaseSearch); one thread uses a search at a time.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "nav/AStarSearch.h"

class NavigationGraph;
class NavMeshGraph;
class TerrainGraph;
class NavMeshCostModifier;
class TerrainGraphCostModifier;

struct NavGraphPathPoint {
  uint32_t node;
  vec3 position;
  int32_t cost;  // from the start
};

// A search's result, owned by whoever receives it. The first and last positions
// are the requested start and end.
struct NavGraphPath {
  const NavigationGraph* graph = nullptr;
  Array<NavGraphPathPoint> points{kMem_TitleMisc};
};

template <>
struct AStarTraits<NavMeshGraph> {
  struct State {
    vec3 start{0.f, 0.f, 0.f};
    vec3 end{0.f, 0.f, 0.f};
  };
  static uint32_t NodeCount(const NavMeshGraph& graph);
  static uint32_t MapSize(const NavMeshGraph& graph) { return NodeCount(graph); }
  static uint32_t MapIndex(const NavMeshGraph&, uint32_t node) { return node; }
  static bool Seed(AStarSearch<NavMeshGraph>& search, int32_t* g);
  static int32_t Estimate(const AStarSearch<NavMeshGraph>&, uint32_t) { return 0; }
  static void Expand(AStarSearch<NavMeshGraph>& search, uint32_t record);
};

template <>
struct AStarTraits<TerrainGraph> {
  // The goal-to-start direction of the line term, scaled (see Estimate).
  struct State {
    int32_t dx = 0;
    int32_t dz = 0;
  };
  static uint32_t NodeCount(const TerrainGraph&) { return 1024; }
  static uint32_t MapSize(const TerrainGraph&) { return 1024; }
  static uint32_t MapIndex(const TerrainGraph&, uint32_t node) { return node; }
  static bool Seed(AStarSearch<TerrainGraph>& search, int32_t* g);
  // 16384 a cell of Manhattan distance plus the distance from the start-goal line
  // (32768 a cell, at most 131072), which keeps the search near the line.
  static int32_t Estimate(const AStarSearch<TerrainGraph>& search, uint32_t node);
  static void Expand(AStarSearch<TerrainGraph>& search, uint32_t record);
};

// The largest integer whose square does not exceed n.
uint32_t IntegerSqrt(uint64_t n);

class NavGraphSearch {
 public:
  virtual ~NavGraphSearch() = default;
  virtual const NavigationGraph* GetGraph() const = 0;
  virtual int32_t GetState() const = 0;
  // The whole search at once; a new path, or null when none is found.
  virtual NavGraphPath* FindPath(uint32_t start, uint32_t end, vec3 startPosition, vec3 endPosition,
                                 const NavGraphCostModifier* modifier) = 0;
  virtual NavGraphPath* FindPathBetweenNodes(uint32_t start, uint32_t end,
                                             const NavGraphCostModifier* modifier);
  virtual void Reset() = 0;
  // The sliced form: StartSearch, StepSearch until it answers true, BuildPath.
  virtual bool StartSearch(uint32_t start, uint32_t end, vec3 startPosition, vec3 endPosition,
                           const NavGraphCostModifier* modifier) = 0;
  virtual bool StartSearchBetweenNodes(uint32_t start, uint32_t end,
                                       const NavGraphCostModifier* modifier);
  virtual bool StepSearch(int32_t* budget) = 0;
  // Node ids from the start to the goal of a finished search that found one.
  virtual void GetPathNodes(Array<uint32_t>* nodes) = 0;
  virtual NavGraphPath* BuildPath() = 0;
  virtual bool IsFound() const = 0;
  virtual int32_t IsFoundValue() const { return IsFound() ? 1 : 0; }
  // The cost of the cheapest path; false, the cost untouched, when there is none.
  virtual bool FindCost(uint32_t start, uint32_t end, vec3 startPosition, vec3 endPosition,
                        const NavGraphCostModifier* modifier, int32_t* cost) = 0;
  virtual bool FindCostBetweenNodes(uint32_t start, uint32_t end,
                                    const NavGraphCostModifier* modifier, int32_t* cost);
  // Expansions of the last search.
  virtual uint32_t GetIterations() const = 0;
};

class NavMeshSearch : public NavGraphSearch {
 public:
  // Owns `defaultModifier` (radius 0 and falloff 8 when the graph makes it).
  NavMeshSearch(const NavMeshGraph* graph, NavMeshCostModifier* defaultModifier);

  const NavigationGraph* GetGraph() const override;
  int32_t GetState() const override { return m_search.GetState(); }
  // Resets the search when done.
  NavGraphPath* FindPath(uint32_t start, uint32_t end, vec3 startPosition, vec3 endPosition,
                         const NavGraphCostModifier* modifier) override;
  void Reset() override;
  bool StartSearch(uint32_t start, uint32_t end, vec3 startPosition, vec3 endPosition,
                   const NavGraphCostModifier* modifier) override;
  bool StepSearch(int32_t* budget) override;
  void GetPathNodes(Array<uint32_t>* nodes) override;
  NavGraphPath* BuildPath() override;
  bool IsFound() const override { return m_search.IsFound(); }
  bool FindCost(uint32_t start, uint32_t end, vec3 startPosition, vec3 endPosition,
                const NavGraphCostModifier* modifier, int32_t* cost) override;
  uint32_t GetIterations() const override { return m_iterations; }

  AStarSearch<NavMeshGraph>& Inner() { return m_search; }

 private:
  AStarSearch<NavMeshGraph> m_search;
  // Kept past the reset that ends FindPath.
  uint32_t m_iterations = 0;
};

class TerrainGraphSearch : public NavGraphSearch {
 public:
  // Iteration limit 2048, 1,024 records; the modifier is owned.
  TerrainGraphSearch(const TerrainGraph* graph, TerrainGraphCostModifier* defaultModifier);

  const NavigationGraph* GetGraph() const override;
  int32_t GetState() const override { return m_search.GetState(); }
  // Stays finished until the next start.
  NavGraphPath* FindPath(uint32_t start, uint32_t end, vec3 startPosition, vec3 endPosition,
                         const NavGraphCostModifier* modifier) override;
  void Reset() override { m_search.Reset(); }
  bool StartSearch(uint32_t start, uint32_t end, vec3 startPosition, vec3 endPosition,
                   const NavGraphCostModifier* modifier) override;
  bool StepSearch(int32_t* budget) override { return m_search.Step(budget); }
  void GetPathNodes(Array<uint32_t>* nodes) override;
  NavGraphPath* BuildPath() override;
  bool IsFound() const override { return m_search.IsFound(); }
  // Runs from the dearer of the two cells, so both directions cost the same.
  bool FindCost(uint32_t start, uint32_t end, vec3 startPosition, vec3 endPosition,
                const NavGraphCostModifier* modifier, int32_t* cost) override;
  uint32_t GetIterations() const override { return m_search.GetIterations(); }

  // The pool hands one search to several terrain graphs in turn.
  void Bind(const TerrainGraph* graph) { m_search.Rebind(graph); }
  AStarSearch<TerrainGraph>& Inner() { return m_search; }

 private:
  AStarSearch<TerrainGraph> m_search;
  vec3 m_startPosition{0.f, 0.f, 0.f};
  vec3 m_endPosition{0.f, 0.f, 0.f};
};
