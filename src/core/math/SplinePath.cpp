/*
 * Builds a curve point by point and answers position queries by chord distance. AddPoint keeps the
 * points, the running length and the segments in step, segment i joining points i and i + 1.
 * FindPoint turns a distance into an index and a remainder, which GetPosition divides by the chord
 * length to get the Hermite parameter. Segments hold copies of positions and tangents, so
 * UpdateSegment rewrites a segment without touching its points.
 */
#include "core/math/SplinePath.h"

void SplineSegment::SetFromPoints(vec3 next, vec3 point, vec3 previous, SplineSegment& out,
                                  vec3 afterNext) {
  out.start = point;
  out.end = next;
  // The differences sum to next - previous, so the tangent is half the span across point:
  // neighbours at x = 0 and x = 4 give 2.
  out.startTangent = ((next - point) + (point - previous)) * 0.5f;
  out.endTangent = ((afterNext - next) + (next - point)) * 0.5f;
}

void SplineSegment::Evaluate(vec3& out, const SplineSegment& s, float t) {
  const float t2 = t * t;
  const float t3 = t2 * t;
  const float h00 = 2 * t3 - 3 * t2 + 1;
  const float h10 = t3 - 2 * t2 + t;
  const float h11 = t3 - t2;
  const float h01 = -2 * t3 + 3 * t2;
  out = ((s.start * h00 + s.startTangent * h10) + s.endTangent * h11) + s.end * h01;
}

SplinePath::Point& SplinePath::AddPoint(vec3 position, vec3 tangent) {
  const uint32_t count = m_points.Count();
  float distance = 0;
  if (count > 0) {
    const Point& previous = m_points[count - 1];
    m_segments.Add({previous.position, position, previous.tangent, tangent});
    const float chord = vec3::Distance(previous.position, position);
    // Both sums add the same chords in the same order, so the total equals the new point's
    // distance exactly, as FindPoint's range test needs.
    m_totalLength += chord;
    distance = previous.distance + chord;
  }
  m_points.Add({position, tangent, distance});
  return m_points.Last();
}

void SplinePath::UpdateSegment(int index) {
  const int n = int(m_segments.Count());
  if (index < 0 || index >= n) return;
  // The point after next is clamped to the last segment's index, which leaves the
  // last segment ending with a zero tangent.
  const int previous = index > 0 ? index - 1 : 0;
  const int afterNext = index + 2 < n - 1 ? index + 2 : n - 1;
  SplineSegment::SetFromPoints(m_points[index + 1].position, m_points[index].position,
                               m_points[previous].position, m_segments[index],
                               m_points[afterNext].position);
}

int SplinePath::FindPoint(float d, float& intoSegment) const {
  const int count = int(m_points.Count());
  if (!(d >= 0) || d > m_totalLength || count == 0) return -1;
  if (count == 1) {
    if (d != 0) return -1;
    intoSegment = 0;
    return 0;
  }
  const int last = count - 1;
  int k = 0;
  // A path of coincident points has length 0: start the scan at the first point.
  if (m_totalLength > 0) {
    // The guess assumes even spacing and the two walks below correct it: with points at 0, 10, 20
    // and 100, d = 15 guesses 0 and walks up to 1.
    const float guess = d / m_totalLength * float(count);
    k = guess >= float(last) ? last : int(guess);
  }
  while (k > 0 && d < m_points[k].distance) --k;
  // A distance equal to a point's belongs to the segment that starts there.
  while (k < last && d >= m_points[k + 1].distance) ++k;
  intoSegment = d - m_points[k].distance;
  return k;
}

void SplinePath::GetPosition(float d, vec3& out) const {
  const uint32_t count = m_points.Count();
  if (count == 0) return;
  if (!(d >= 0)) {
    out = m_points[0].position;
    return;
  }
  // Taking the end here keeps k below the last point, so segment k and point k + 1 both exist
  // further down.
  if (d >= m_totalLength) {
    out = m_points[count - 1].position;
    return;
  }
  float local = 0;
  const int k = FindPoint(d, local);
  if (k < 0 || m_segments.IsEmpty()) {
    out = m_points[0].position;
    return;
  }
  // d lies below the next point's distance, so the segment has a length.
  SplineSegment::Evaluate(out, m_segments[uint32_t(k)],
                          local / (m_points[k + 1].distance - m_points[k].distance));
}

int SplinePath::FindClosestSegment(vec3 p, vec3& out) const {
  int best = -1;
  float bestDistanceSq = 3.4028235e38f;
  vec3 bestPoint{};
  for (uint32_t i = 0; i < m_segments.Count(); ++i) {
    const SplineSegment& s = m_segments[i];
    vec3 chord = s.end - s.start;
    const float length = vec3::Normalize(chord);
    // The projection onto the unit chord gives the curve parameter; the curve itself is not
    // searched, so on a bent segment the candidate is an estimate.
    const float along = vec3::Dot(p - s.start, chord);
    vec3 candidate;
    if (along <= 0) candidate = s.start;
    else if (along >= length) candidate = s.end;
    else SplineSegment::Evaluate(candidate, s, along / length);
    const float distanceSq = vec3::LengthSq(candidate - p);
    if (distanceSq < bestDistanceSq) {
      bestDistanceSq = distanceSq;
      bestPoint = candidate;
      best = int(i);
    }
  }
  if (best >= 0) out = bestPoint;
  return best;
}
