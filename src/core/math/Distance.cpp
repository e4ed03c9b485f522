/*
 * Finds the parameter of the nearest point on a line or segment, clamps it for segments, and
 * measures the squared length from there, which avoids square roots. The segment pair case looks
 * for a crossing first and otherwise measures from end points.
 */
#include "core/math/Distance.h"
#include "core/math/Scalar.h"

#include <cmath>

namespace {

// The closest point's parameter on s, clamped to its ends; 0 on a zero-length one.
float ClampedParameter(const Segment2D& s, vec2 p) {
  const float lengthSq = vec2::Dot(s.direction, s.direction);
  if (lengthSq < kMathEpsilon * kMathEpsilon) return 0;
  return Clamp01(vec2::Dot(p - s.origin, s.direction) / lengthSq);
}

float DistanceSqToClamped(const Segment2D& s, vec2 p) {
  const vec2 d = s.origin + s.direction * ClampedParameter(s, p) - p;
  return vec2::Dot(d, d);
}

}  // namespace

void ClampPointToRect2D(const Rect2D& rect, vec2 p, vec2& out) {
  // fmax and fmin drop a NaN operand, so a NaN coordinate comes out as the rectangle's minimum.
  out.x = std::fmin(std::fmax(rect.minX, p.x), rect.maxX);
  out.y = std::fmin(std::fmax(rect.minY, p.y), rect.maxY);
}

float DistanceSqPointSegment2D(const Segment2D& s, vec2 p, float* t) {
  const float c = vec2::Dot(s.direction, p - s.origin);
  float param;
  if (c < kMathEpsilon) {
    param = 0;
  } else {
    const float a = vec2::Dot(s.direction, s.direction);
    // c is at least kMathEpsilon here, and a is larger still when it divides, so a zero-length
    // segment never reaches the division.
    param = c > a - kMathEpsilon ? 1 : c / a;
  }
  if (t) *t = param;
  const vec2 d = s.origin + s.direction * param - p;
  return vec2::Dot(d, d);
}

bool IntersectRayLine2D(vec2 p1, vec2 p2, const Segment2D& ray, float& t) {
  const float k = ray.direction.y * (p2.x - p1.x) + ray.direction.x * (p1.y - p2.y);
  if (std::fabs(k) <= kMathEpsilon) return false;
  t = ((p1.y - p2.y) * (p1.x - ray.origin.x) + (p2.x - p1.x) * (p1.y - ray.origin.y)) / k;
  return true;
}

float DistanceSqSegmentSegment2D(const Segment2D& a, const Segment2D& b) {
  float ta, tb;
  if (IntersectLines2D(a, b, ta) && IntersectLines2D(b, a, tb)) {
    if (ta >= 0 && ta <= 1 && tb >= 0 && tb <= 1) return 0;
    float best = 1e9f;
    const auto consider = [&best](float d) { best = d < best ? d : best; };
    // The lines cross outside at least one segment, and on such a segment the end nearer the
    // crossing is the candidate. With ta 1.5 and tb 0.5, only a's far end is measured against b.
    if (ta < 0) consider(DistanceSqToClamped(b, a.origin));
    if (ta > 1) consider(DistanceSqToClamped(b, a.origin + a.direction));
    if (tb < 0) consider(DistanceSqToClamped(a, b.origin));
    if (tb > 1) consider(DistanceSqToClamped(a, b.origin + b.direction));
    return best;
  }
  // Parallel (or one of them has no length): pick a's end that b's ends project
  // onto, then b's point nearest it.
  const float lengthSq = vec2::Dot(a.direction, a.direction);
  float onA = 0;
  if (lengthSq >= kMathEpsilon * kMathEpsilon) {
    const float f = vec2::Dot(b.origin - a.origin, a.direction) / lengthSq;
    const float h = vec2::Dot(b.origin + b.direction - a.origin, a.direction) / lengthSq;
    // Projections on both sides of a's start, such as 0.3 and -2, mean b passes alongside it, so 0
    // serves there as well.
    if (f <= 0 || h <= 0) onA = 0;
    else if (f >= 1 || h >= 1) onA = 1;
    else onA = f;
  }
  return DistanceSqToClamped(b, a.origin + a.direction * onA);
}

float DistanceSqPointLine(vec3 p0, vec3 p1, vec3 p) {
  const vec3 a = p1 - p0, b = p - p0;
  const float e = vec3::Dot(a, a), f = vec3::Dot(a, b);
  float t;
  // When p0 and p1 coincide, a * t is zero for either fallback t, which leaves the squared
  // distance to p0.
  if (std::fabs(e) >= 1.1920929e-7f) t = f / e;
  else t = f >= 0 ? 1e9f : -1e9f;
  return vec3::LengthSq(b - a * t);
}
