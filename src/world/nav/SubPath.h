#pragma once
// SubPath: what a formation follower walks instead of planning its own way, a
// copy of its leader's movement path shifted by the follower's place (lateral,
// vertical, along). Extend samples the leader's path every step up to a limit;
// each node's extra value is the leader-path distance it stands for. Samples
// where the follower cannot stand (off the graphs, not clear, too costly, too
// high) open a gap at the last good node; the next good sample closes it and
// asks a high-level path between the two, whose segments are then bridged by
// graph paths of the sub-path's own. The resolved node never passes a gap
// whose answers have not all arrived. Simulation thread only.
#include <cstdint>

#include "core/Array.h"
#include "world/nav/MovementPath.h"

struct PathGap {
  int32_t requestId = -1;
  PathNode* start = nullptr;
  PathNode* end = nullptr;
  HighLevelPath* highLevel = nullptr;  // owned, once answered
  int32_t outstanding = 0;
};

class SubPath : public MovementPath {
 public:
  static constexpr float kClearanceMargin = 2.0f;
  static constexpr int32_t kCostLimit = 16384;
  static constexpr int32_t kCostLimitRaise = 8192;
  static constexpr float kHeightLimit = 30.0f;
  static constexpr uint32_t kBacktrackLimit = 3;
  // How far past the leader's place the formation state samples, and how often.
  static constexpr float kAhead = 100.0f;
  static constexpr float kStep = 4.0f;

  SubPath(CoNavigation* navigation, float lateral, float vertical, float along);
  ~SubPath() override;

  // Samples `leader` from the last sampled distance (or the follower's place on
  // it) up to `limit`, `step` apart. False when a point that must exist cannot
  // be placed: a zero-offset point on the leader's own path, or the end.
  bool Extend(const MovementPath& leader, float limit, float step);
  // The curve point nearest `position` on the measured part; false when none.
  bool FindPointNear(vec3 position, vec3* point) const;

  void OnHighLevelPathResult(const PathResult& result) override;
  void OnSegmentPath(int32_t requestId, NavGraphPath* path) override;
  void Recompute();

  float GetLateralOffset() const { return m_lateral; }
  float GetVerticalOffset() const { return m_vertical; }
  float GetAlongOffset() const { return m_along; }
  float GetClearance() const { return m_clearance; }
  float GetLastSampledDistance() const { return m_lastSampled; }
  uint32_t GetBacktrackCount() const { return m_backtrack; }
  int32_t GetCostLimit() const { return m_costLimit; }
  uint32_t GetGapCount() const { return m_gaps.Count(); }
  const PathGap& GetGap(uint32_t i) const { return *m_gaps[i]; }
  bool HasOpenGap() const { return m_openGap != nullptr; }
  bool HasOffset() const { return m_lateral != 0.f || m_vertical != 0.f || m_along != 0.f; }

 private:
  struct Sample {
    bool made = false;
    vec3 position{0.f, 0.f, 0.f};
    uint32_t patch = 0xFFFFFFFFu;
    uint32_t graphNode = 0xFFFFFFFFu;
    float extra = -1.f;
  };
  // The normalised tangent of the leader's curve at a distance (flattened at its end).
  static vec3 TangentAt(const MovementPath& leader, float distance);
  static vec3 SideOf(vec3 tangent) { return vec3{tangent.z, 0.f, -tangent.x}; }
  Sample MakeNode(vec3 point, bool movementWidth, float extra);
  // False when the gap's high-level request was refused.
  bool Append(const Sample& sample, bool backtrackRule);
  // False when no node could be placed at the end.
  bool PlaceEnd(const MovementPath& leader);
  // A graph path between two nodes of one patch for the gap `gap`.
  void RequestSegment(uint32_t gap, uint32_t patch, PathNode* from, PathNode* to);
  bool GapFinished(const PathGap& gap) const {
    return gap.end && gap.highLevel && gap.outstanding == 0;
  }

  float m_lateral;
  float m_vertical;
  float m_along;
  float m_clearance;
  float m_lastSampled = -1.0f;
  uint32_t m_backtrack = 0;
  Array<PathGap*> m_gaps{kMem_TitleMisc};
  PathGap* m_openGap = nullptr;
  int32_t m_costLimit = kCostLimit;
};
