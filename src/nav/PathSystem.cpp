#include "nav/PathSystem.h"

#include <cmath>

#include "nav/NavTileTable.h"
#include "nav/NavigationGraph.h"
#include "nav/Patch.h"

namespace {

bool FinitePoint(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

PathSystem& PathSystem::Get() {
  static PathSystem system;
  return system;
}

bool PathSystem::IsClearAt(vec3 position, float radius) const {
  if (m_disabled) return true;
  Patch* patch = nullptr;
  uint32_t node = 0;
  if (!NavTileTable::Get().FindPatchAndNode(position, &patch, &node)) return false;
  return patch->GetGraph()->IsClearAt(position, radius, node);
}

bool PathSystem::WalkStraight(vec3 to, vec3 from, const NavAgentParams* agent, int32_t* cost,
                              vec3* stop, bool) const {
  Patch* patch = NavTileTable::Get().FindPatch(from);
  if (!patch) {
    *stop = from;
    return false;
  }
  return patch->GetGraph()->WalkStraight(from, to, agent, cost, stop);
}

bool PathSystem::FindClearPointAlong(vec3 towards, vec3 from, vec3* out, float radius,
                                     float step) const {
  m_alongTested = 0;
  *out = from;
  if (m_disabled) {
    *out = from;
    return true;
  }
  if (!FinitePoint(towards) || !FinitePoint(from) || !std::isfinite(radius) || !std::isfinite(step))
    return false;
  float d = vec3::Length(towards - from);
  const vec3 u = d > 0.f ? (towards - from) * (1.f / d) : vec3{0.f, 0.f, 0.f};
  vec3 p = from;
  for (;;) {
    ++m_alongTested;
    if (IsClearAt(p, radius)) {
      *out = p;
      return true;
    }
    // A step that does not advance would test the same point for ever.
    if (!(step > 0.f) || !(d > 0.f)) return false;
    p = p + u * step;
    d -= step;
    if (!(step <= d)) return false;
  }
}

bool PathSystem::FindClearPointNear(vec3 facing, vec3 centre, vec3* out, float radius,
                                    float firstRing, float lastRing, float angleStep,
                                    float heightTolerance, float largestAngle) const {
  *out = centre;
  if (!FinitePoint(facing) || !FinitePoint(centre) || !std::isfinite(radius) ||
      !std::isfinite(firstRing) || !std::isfinite(lastRing) || !std::isfinite(angleStep) ||
      !std::isfinite(heightTolerance) || !std::isfinite(largestAngle))
    return false;
  float h = firstRing;
  for (int rings = 0; rings < 64 && h <= lastRing; ++rings) {
    bool remembered = false;
    float bestDifference = 0.f;
    vec3 best = centre;
    float v = 0.f;
    for (int angles = 0; angles < 100000 && v <= largestAngle; ++angles) {
      const float r = v * 0.017453292519943295f;
      const float c = std::cos(r), s = std::sin(r);
      const vec3 turned{facing.x * c + facing.z * s, facing.y, facing.z * c - facing.x * s};
      const vec3 candidate = centre + turned * (h + radius);
      const bool clear = m_disabled || IsClearAt(candidate, radius);
      if (m_trace) m_trace(m_traceUser, h, v, clear);
      if (clear) {
        const float difference = std::fabs(candidate.y - centre.y);
        if (difference < heightTolerance) {
          *out = candidate;
          return true;
        }
        if (!remembered || difference < bestDifference) {
          remembered = true;
          bestDifference = difference;
          best = candidate;
        }
      }
      // An angle step that does not advance tries angle 0 alone.
      if (!(angleStep > 0.f)) break;
      v = -v;
      if (v >= 0.f) v += angleStep;
    }
    if (remembered) {
      *out = best;
      return true;
    }
    h = h < 1.f ? 1.f : 2.f * h;
  }
  *out = centre;
  return false;
}
