#pragma once
// PathSystem: the level's path system as movement code asks it. Whether it
// runs (level load to unload) and is suspended, and the point queries over the
// tile table: is a point pathable for a radius, where a straight walk stops,
// and which pathable point lies along a line or around a point. With the
// configuration key "bDisablePathFinding" every point is pathable. Main thread.
#include <cstdint>

#include "core/math/Vec.h"

struct NavAgentParams;

class PathSystem {
 public:
  static PathSystem& Get();

  void Start() { m_running = true; }
  void Stop() { m_running = false; }
  bool IsRunning() const { return m_running; }
  bool IsSuspended() const { return m_suspended; }
  void SetSuspended(bool suspended) { m_suspended = suspended; }
  bool IsDisabled() const { return m_disabled; }
  void SetDisabled(bool disabled) { m_disabled = disabled; }

  bool IsClearAt(vec3 position, float radius) const;
  // False, with the stop point at `from`, where no patch holds `from`.
  bool WalkStraight(vec3 to, vec3 from, const NavAgentParams* agent, int32_t* cost, vec3* stop,
                    bool flag) const;
  // Tests `from`, then points `step` apart towards `towards` while the step
  // fits in what is left. A step of 0 or less, or a zero length, tests `from`
  // only; non-finite arguments answer false.
  bool FindClearPointAlong(vec3 towards, vec3 from, vec3* out, float radius, float step) const;
  // Rings from `firstRing` (doubling, the first one at least 1) to `lastRing`,
  // angles 0, a, -a, 2a, -2a ... up to `largestAngle` degrees turned from
  // `facing`. An angle step of 0 or less tries angle 0 only; non-finite
  // arguments answer false with the centre.
  bool FindClearPointNear(vec3 facing, vec3 centre, vec3* out, float radius, float firstRing,
                          float lastRing, float angleStep, float heightTolerance,
                          float largestAngle) const;
  // Each candidate tried by the last FindClearPointNear: ring and angle, for
  // tools that show the search.
  using NearTrace = void (*)(void* user, float ring, float angle, bool clear);
  void SetNearTrace(NearTrace trace, void* user) {
    m_trace = trace;
    m_traceUser = user;
  }
  // Points tested by the last FindClearPointAlong.
  uint32_t GetAlongTested() const { return m_alongTested; }

 private:
  bool m_running = false;
  bool m_suspended = false;
  bool m_disabled = false;
  NearTrace m_trace = nullptr;
  void* m_traceUser = nullptr;
  mutable uint32_t m_alongTested = 0;
};
