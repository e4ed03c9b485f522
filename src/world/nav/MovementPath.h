#pragma once
// MovementPath: the path a moving entity follows, a chain of nodes through which
// a Hermite curve runs (Kochanek-Bartels tangents, bias towards the shorter
// neighbouring segment), with the entity's progress along it. Distances along
// the path are sums of chord lengths. ReferencePath starts as the coarse chain
// of a high-level path's patch entries and exits and, while it is followed,
// requests graph paths up to 100 units ahead and splices their points in.
// Simulation thread; during the movement pass workers read points of a path
// while no request is delivered.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "nav/PathSystem.h"

class CoNavigation;
struct HighLevelPath;
struct NavGraphPath;

struct PathNode {
  float distance = -1.0f;
  vec3 position{0.f, 0.f, 0.f};
  vec3 tangent{0.f, 0.f, 0.f};
  PathNode* previous = nullptr;
  PathNode* next = nullptr;
  uint32_t patch = 0xFFFFFFFFu;
  uint32_t graphNode = 0xFFFFFFFFu;
  bool measured = false;
  bool segmentValid = false;
  vec3 segmentDirection{0.f, 0.f, 0.f};
  float segmentLength = 0.f;
  float inverseLength = 1.0e9f;
  float extraValue = -1.0f;
};

struct PendingSegment {
  int32_t requestId = -1;
  int32_t key = -1;
  PathNode* from = nullptr;
  PathNode* to = nullptr;
  int32_t done = 0;
};

class MovementPath : public PathResultListener {
 public:
  // Nodes nearer than this to a neighbour are not inserted: their segment would
  // have no length and its points no value.
  static constexpr float kMinNodeSpacing = 0.001f;

  explicit MovementPath(CoNavigation* navigation) : m_navigation(navigation) {}
  // Cancels the requests, lets go of the navigation's hold and frees the nodes.
  ~MovementPath() override;

  void OnGraphPathResult(const PathResult& result) override;
  virtual void SetPosition(vec3 position);
  virtual void OnSegmentPath(int32_t requestId, NavGraphPath* path) = 0;

  float GetCurrentDistance() const;
  PathNode* FindNodeAtDistance(PathNode* start, float distance, bool requireMeasured,
                               bool* found) const;
  bool GetPointAtDistance(float distance, vec3* point) const;
  vec3 GetSegmentPoint(const PathNode* node, float offset) const;
  vec3 GetSegmentTangent(const PathNode* node, float offset) const;
  PathNode* FindClosestPoint(PathNode* start, vec3 position, float window, float minimum,
                             float* offset) const;

  // Appends a node at the end (null when it lies within kMinNodeSpacing of the last).
  PathNode* AppendNode(vec3 position, uint32_t patch, uint32_t graphNode);
  // Inserts a node after `after` (null when it lies within kMinNodeSpacing of a neighbour).
  PathNode* InsertAfter(PathNode* after, vec3 position, uint32_t patch, uint32_t graphNode);
  void RemoveNode(PathNode* node);
  // Segment fields, tangents and the following distances from `from` up to, not
  // including, `to` (null: the end).
  void ComputeSegments(PathNode* from, PathNode* to);
  void ComputeTangent(PathNode* node);
  void SetLastNodeFields();

  CoNavigation* GetNavigation() const { return m_navigation; }
  PathNode* GetFirstNode() const { return m_first; }
  PathNode* GetLastNode() const { return m_last; }
  PathNode* GetCurrentNode() const { return m_current; }
  PathNode* GetResolvedNode() const { return m_resolved; }
  uint32_t GetNodeCount() const { return m_count; }
  bool IsComplete() const { return m_complete; }
  bool IsReferenceBuilt() const { return m_referenceBuilt; }
  float GetProgressOffset() const { return m_progressOffset; }
  float GetEndDistance() const { return m_endDistance; }
  void SetEndDistance(float distance) { m_endDistance = distance; }
  vec3 GetPosition() const { return m_position; }
  const Array<PendingSegment>& GetPendingSegments() const { return m_pending; }

 protected:
  float Projection(const PathNode* node, vec3 position) const;
  // The chain changed: the node index is made again at its next use.
  void Touch() { m_indexDirty = true; }
  // The order failed under the path: cancelled, and the navigation back to Idle.
  void CancelOrder();
  // Splices a graph path's points between `*after` and its successor: the
  // middle point of any stretch whose straight walk is refused, recursively.
  void Split(const NavGraphPath& path, uint32_t a, uint32_t b, PathNode** after);
  bool StraightAcceptable(const NavGraphPath& path, uint32_t a, uint32_t b) const;

  CoNavigation* m_navigation;
  bool m_referenceBuilt = false;
  bool m_complete = false;
  PathNode* m_first = nullptr;
  PathNode* m_last = nullptr;
  uint32_t m_count = 0;
  PathNode* m_resolved = nullptr;
  float m_progressOffset = 0.f;
  PathNode* m_current = nullptr;
  vec3 m_position{0.f, 0.f, 0.f};
  float m_endDistance = -1.0f;
  Array<PendingSegment> m_pending{kMem_TitleMisc};
  Array<uint32_t> m_spare{kMem_TitleMisc};

 private:
  // The nodes in order with their places, and how many from the first have a
  // valid segment: a search by distance bisects that run instead of walking it.
  // Made on the simulation thread by the searches (the movement pass asks none).
  void BuildIndex() const;
  mutable Array<PathNode*> m_index{kMem_TitleMisc};
  mutable Array<float> m_indexDistance{kMem_TitleMisc};
  mutable uint32_t m_validRun = 0;
  mutable bool m_indexDirty = true;
};

class ReferencePath : public MovementPath {
 public:
  static constexpr float kRequestAhead = 100.0f;
  static constexpr float kLongestStraightSq = 2048.0f;

  // Takes the high-level path.
  ReferencePath(CoNavigation* navigation, int32_t requestId, HighLevelPath* path);
  ~ReferencePath() override;

  void SetPosition(vec3 position) override;
  void OnSegmentPath(int32_t requestId, NavGraphPath* path) override;
  void RequestAhead();
  void Recompute();

  PathNode* GetNextReferenceNode() const { return m_nextReference; }
  const HighLevelPath* GetHighLevelPath() const { return m_highLevel; }
  uint32_t GetSegmentIndex() const { return m_segmentIndex; }

 private:
  PathNode* m_nextReference = nullptr;
  uint32_t m_segmentIndex = 0;
  int32_t m_requestId = -1;
  HighLevelPath* m_highLevel = nullptr;  // owned
};
