/*
 * Builds a linked chain of path nodes, evaluates the curve through it and turns the follower's
 * position into progress along it. ReferencePath starts from the coarse chain, and its SetPosition
 * updates the progress, then queues searches for segments ahead. Results come through
 * OnGraphPathResult to OnSegmentPath, which splices points in, and Recompute extends the measured
 * part up to the first search still waiting. Nodes cache lengths, directions and tangents, so
 * ComputeSegments must run over a changed stretch before its points are read. CancelOrder can
 * delete the path, so its callers return at once.
 */
#include "world/nav/MovementPath.h"

#include <cmath>

#include "nav/HighLevelGraph.h"
#include "nav/NavGraphSearch.h"
#include "nav/NavTileTable.h"
#include "nav/NavigationGraph.h"
#include "nav/Patch.h"
#include "world/Entity.h"
#include "world/nav/CoNavigation.h"

namespace {

vec3 HermitePoint(const PathNode* n, float t) {
  const PathNode* m = n->next;
  const float t2 = t * t, t3 = t2 * t;
  return n->position * (2.f * t3 - 3.f * t2 + 1.f) + m->position * (3.f * t2 - 2.f * t3) +
         n->tangent * (t3 - 2.f * t2 + t) + m->tangent * (t3 - t2);
}

vec3 HermiteDerivative(const PathNode* n, float t) {
  const PathNode* m = n->next;
  const float t2 = t * t;
  return (n->position - m->position) * (6.f * t2 - 6.f * t) +
         n->tangent * (3.f * t2 - 4.f * t + 1.f) + m->tangent * (3.f * t2 - 2.f * t);
}

float DistanceSq(vec3 a, vec3 b) { return vec3::LengthSq(a - b); }

}  // namespace

MovementPath::~MovementPath() {
  // Requests go first, so no result can be delivered to a path whose nodes are being freed.
  PathSystem::Get().CancelRequests(this);
  if (m_navigation && m_navigation->GetPath() == this) m_navigation->SetPath(nullptr);
  for (PathNode* n = m_first; n;) {
    PathNode* next = n->next;
    delete n;
    n = next;
  }
  m_first = m_last = m_current = m_resolved = nullptr;
}

void MovementPath::OnGraphPathResult(const PathResult& result) {
  // OnSegmentPath takes over the graph path and deletes it; a result with no points counts as a
  // failure and is deleted here.
  if (result.success && result.graphPath && !result.graphPath->points.IsEmpty()) {
    OnSegmentPath(result.id, result.graphPath);
    return;
  }
  delete result.graphPath;
  CancelOrder();
}

void MovementPath::CancelOrder() {
  CoNavigation* nav = m_navigation;
  if (!nav) return;
  // The state change below may delete this path: nothing of it is read after.
  if (CoNavigation::BaseState* state = nav->GetNavState()) state->OnCancelled();
  nav->ChangeStateNow(CachedTypeOf<CoNavigation::Idle>());
}

PathNode* MovementPath::AppendNode(vec3 position, uint32_t patch, uint32_t graphNode) {
  if (m_last && DistanceSq(m_last->position, position) < kMinNodeSpacing * kMinNodeSpacing)
    return nullptr;
  PathNode* n = new (kMem_TitleMisc) PathNode;
  n->position = position;
  n->patch = patch;
  n->graphNode = graphNode;
  n->previous = m_last;
  if (m_last) m_last->next = n;
  else {
    m_first = n;
    n->distance = 0.f;
  }
  m_last = n;
  ++m_count;
  Touch();
  return n;
}

PathNode* MovementPath::InsertAfter(PathNode* after, vec3 position, uint32_t patch,
                                    uint32_t graphNode) {
  if (!after) return nullptr;
  const float min = kMinNodeSpacing * kMinNodeSpacing;
  if (DistanceSq(after->position, position) < min) return nullptr;
  if (after->next && DistanceSq(after->next->position, position) < min) return nullptr;
  // The new node has no distance or valid segment yet, and the node before it keeps its old
  // chord's length until ComputeSegments runs.
  PathNode* n = new (kMem_TitleMisc) PathNode;
  n->position = position;
  n->patch = patch;
  n->graphNode = graphNode;
  n->previous = after;
  n->next = after->next;
  if (after->next) after->next->previous = n;
  else m_last = n;
  after->next = n;
  ++m_count;
  Touch();
  return n;
}

// Repairs m_current and m_resolved only. A caller must first redirect m_pending and
// m_nextReference if they name the node, as OnSegmentPath does.
void MovementPath::RemoveNode(PathNode* node) {
  if (node->previous) node->previous->next = node->next;
  else m_first = node->next;
  if (node->next) node->next->previous = node->previous;
  else m_last = node->previous;
  if (m_current == node) {
    m_current = node->previous ? node->previous : node->next;
    m_progressOffset = 0.f;
  }
  if (m_resolved == node) m_resolved = node->previous ? node->previous : m_first;
  --m_count;
  delete node;
  Touch();
}

// Needs segmentLength of this node and the previous one. With in = 2 and out = 8 the bias is 1 -
// 2/8 = 0.75, and the tangent is 0.875 of the incoming chord plus 0.125 of the outgoing one. The
// first node takes the outgoing chord whole, the last one the incoming.
void MovementPath::ComputeTangent(PathNode* node) {
  const vec3 zero{0.f, 0.f, 0.f};
  const vec3 dIn = node->previous ? node->position - node->previous->position : zero;
  const vec3 dOut = node->next ? node->next->position - node->position : zero;
  float bias;
  if (!node->previous) bias = -1.f;
  else if (!node->next) bias = 1.f;
  else {
    const float in = node->previous->segmentLength;
    const float out = node->segmentLength;
    if (out > in) bias = 1.f - in / out;
    else bias = in > 0.f ? out / in - 1.f : 0.f;
  }
  node->tangent = dIn * ((1.f + bias) * 0.5f) + dOut * ((1.f - bias) * 0.5f);
}

// Sums distances on from the first node given, whose own distance must be right. The end node gets
// its distance but not its segment fields.
void MovementPath::ComputeSegments(PathNode* from, PathNode* to) {
  Touch();
  for (PathNode* n = from; n && n != to && n->next; n = n->next) {
    const vec3 d = n->next->position - n->position;
    const float length = vec3::Length(d);
    n->segmentLength = length;
    n->inverseLength = length > 0.f ? 1.f / length : 1.0e9f;
    n->segmentDirection = length > 0.f ? d * (1.f / length) : vec3{0.f, 0.f, 0.f};
    n->segmentValid = true;
    ComputeTangent(n);
    n->next->distance = n->distance + length;
  }
}

// Runs after ComputeSegments, which skips the last node. The valid mark lets searches by distance
// stop on this node too.
void MovementPath::SetLastNodeFields() {
  Touch();
  PathNode* last = m_last;
  if (!last) return;
  last->segmentDirection = last->previous ? last->previous->segmentDirection : vec3{0.f, 0.f, 0.f};
  last->segmentLength = 0.f;
  last->inverseLength = 1.0e9f;
  last->segmentValid = true;
  ComputeTangent(last);
}

float MovementPath::GetCurrentDistance() const {
  return m_current && m_current->measured ? m_current->distance + m_progressOffset : 0.f;
}

// m_validRun stops at the first gap: valid, valid, invalid, valid gives 2, although the index
// lists four nodes.
void MovementPath::BuildIndex() const {
  m_index.Clear();
  m_indexDistance.Clear();
  m_validRun = 0;
  bool run = true;
  for (PathNode* n = m_first; n; n = n->next) {
    m_index.Add(n);
    m_indexDistance.Add(n->distance);
    if (run && n->segmentValid) ++m_validRun;
    else run = false;
  }
  m_indexDirty = false;
}

PathNode* MovementPath::FindNodeAtDistance(PathNode* start, float d, bool requireMeasured,
                                           bool* found) const {
  *found = false;
  if (!m_first || std::isnan(d)) return start ? start : m_first;
  PathNode* n = start;
  if (!n || (requireMeasured && !n->measured)) n = m_first;
  if (d >= n->distance && !requireMeasured) {
    // Forward through the run of valid segments: the walk below, by bisection.
    if (m_indexDirty) BuildIndex();
    const uint32_t run = m_validRun;
    if (run > 0 && n->segmentValid && n->distance <= m_indexDistance[run - 1]) {
      // The last node of the run whose distance is at most d.
      uint32_t lo = 0, hi = run;
      // The distance at lo stays at most d. Distances 0, 4, 9, 15 with d = 10 move lo to 2, then
      // hi to 3, and the node at 9 is taken.
      while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (m_indexDistance[mid] <= d) lo = mid;
        else hi = mid;
      }
      PathNode* at = m_index[lo];
      // Never behind the start.
      if (at->distance < n->distance) at = n;
      // The node after the run stops the walk only when d reaches it.
      if (lo + 1 == run && at->next && !at->next->segmentValid && d >= at->next->distance)
        return at;
      *found = true;
      return at;
    }
  }
  if (d >= n->distance) {
    while (n->next) {
      PathNode* next = n->next;
      if (d < next->distance) break;
      // d reaches a node that may not be used, so the last usable one is returned with found left
      // false.
      if (!next->segmentValid || (requireMeasured && !next->measured)) return n;
      n = next;
    }
    *found = true;
    return n;
  }
  while (n->previous && n->distance > d) n = n->previous;
  *found = true;
  // A d before the first node still counts as found, so the caller's offset into the segment is
  // then negative.
  return n;
}

vec3 MovementPath::GetSegmentPoint(const PathNode* node, float offset) const {
  const PathNode* next = node->next;
  if (!next) return node->position;
  // Both evaluations share the segment's ends, read once from the two nodes.
  const vec3 p0 = node->position, p1 = next->position, t0 = node->tangent, t1 = next->tangent;
  const auto curve = [&](float t) {
    const float t2 = t * t, t3 = t2 * t;
    return p0 * (2.f * t3 - 3.f * t2 + 1.f) + p1 * (3.f * t2 - 2.f * t3) +
           t0 * (t3 - 2.f * t2 + t) + t1 * (t3 - t2);
  };
  // Equal steps of t do not advance equally along the chord, so the first guess is corrected once
  // by its projection error. For offset 3 on a chord of 10, t is 0.3; if that point projects to
  // 2.5, the second evaluation uses 0.3 + 0.5 / 10 = 0.35.
  const float t = offset * node->inverseLength;
  const float e = vec3::Dot(curve(t) - p0, node->segmentDirection);
  return curve((offset - e) * node->inverseLength + t);
}

// Uses the same corrected t as GetSegmentPoint, so the tangent belongs to the point returned for
// that offset. It is not of unit length, and is zero on the last node.
vec3 MovementPath::GetSegmentTangent(const PathNode* node, float offset) const {
  if (!node->next) return vec3{0.f, 0.f, 0.f};
  const float t = offset * node->inverseLength;
  const vec3 q = HermitePoint(node, t);
  const float e = vec3::Dot(q - node->position, node->segmentDirection);
  return HermiteDerivative(node, (offset - e) * node->inverseLength + t);
}

bool MovementPath::GetPointAtDistance(float distance, vec3* point) const {
  if (!std::isfinite(distance) || !m_first) return false;
  bool found = false;
  const PathNode* n = FindNodeAtDistance(m_current, distance, false, &found);
  if (!found || !n) return false;
  *point = GetSegmentPoint(n, distance - n->distance);
  return true;
}

// Signed and not clamped. The last node borrows the previous direction, so positions beyond the
// end read as positive.
float MovementPath::Projection(const PathNode* node, vec3 position) const {
  if (node->next) return vec3::Dot(position - node->position, node->segmentDirection);
  if (node->previous) return vec3::Dot(position - node->position, node->previous->segmentDirection);
  return 0.f;
}

// Measures against the straight chords, not the curve: picks a starting segment, walks to the one
// facing the position, applies the minimum, then compares the segments around it within the
// window.
PathNode* MovementPath::FindClosestPoint(PathNode* start, vec3 x, float window, float minimum,
                                         float* offset) const {
  *offset = 0.f;
  if (!m_first) return nullptr;
  PathNode* node = start;
  if (!node) {
    if (!m_resolved || m_first == m_resolved) {
      node = m_first;
    } else {
      const vec3 chord = m_resolved->position - m_first->position;
      const float length = vec3::Length(chord);
      const float along = length > 0.f ? vec3::Dot(x - m_first->position, chord) / length : 0.f;
      if (along > length) node = m_resolved->previous;
      else if (along < 0.f) node = m_first;
      else {
        bool found = false;
        // The share of the straight chord is carried over to path distance: 20 along a chord of
        // 50, with the resolved node at distance 80, starts the search at 20 / 50 * 80 = 32.
        node = FindNodeAtDistance(m_first, along / length * m_resolved->distance, false, &found);
        while (node->previous && !node->segmentValid) node = node->previous;
      }
    }
  }
  if (!node->segmentValid) {
    if (!m_first->segmentValid) return m_first;
    node = m_first;
  }
  if (!node->next && node->previous) node = node->previous;

  float c = Projection(node, x);
  // Moves on only if the next segment also faces the position. Outside a corner it does not, so
  // the node stays and the clamp below puts the result on the corner.
  while (c >= node->segmentLength && node->next && node->next->segmentValid &&
         Projection(node->next, x) >= 0.f) {
    node = node->next;
    c = Projection(node, x);
  }
  while (c < 0.f && node->previous && node->previous->segmentValid &&
         Projection(node->previous, x) <= node->previous->segmentLength) {
    node = node->previous;
    c = Projection(node, x);
  }
  float f = node->distance + c;
  if (minimum > f) {
    bool found = false;
    node = FindNodeAtDistance(node, minimum, false, &found);
    c = minimum - node->distance;
    f = minimum;
  }
  float v = c < 0.f ? 0.f : (c > node->segmentLength ? node->segmentLength : c);
  if (window > 0.f) {
    bool found = false;
    const float lowDistance = f - window > minimum ? f - window : minimum;
    const float highDistance = f + window > minimum ? f + window : minimum;
    PathNode* low = FindNodeAtDistance(node, lowDistance, false, &found);
    PathNode* high = FindNodeAtDistance(node, highDistance, false, &found);
    if (low == node && low->previous) low = low->previous;
    if (high == node && high->next) high = high->next;
    float best = DistanceSq(node->position + node->segmentDirection * v, x);
    for (PathNode* n = low; n; n = n->next) {
      if (n->segmentValid && n->next) {
        float p = vec3::Dot(x - n->position, n->segmentDirection);
        p = p < 0.f ? 0.f : (p > n->segmentLength ? n->segmentLength : p);
        const float d = DistanceSq(n->position + n->segmentDirection * p, x);
        if (d < best) {
          best = d;
          node = n;
          v = p;
        }
      }
      if (n == high) break;
    }
  }
  if (!node->segmentValid) return nullptr;
  *offset = v;
  return node;
}

void MovementPath::SetPosition(vec3 position) {
  m_position = position;
  if (m_count == 1) {
    m_current = m_first;
    m_progressOffset = 0.f;
    return;
  }
  float offset = 0.f;
  PathNode* node = FindClosestPoint(m_current, position, 10.0f, GetCurrentDistance(), &offset);
  // A position no segment takes keeps the progress it had.
  if (!node) return;
  m_current = node;
  m_progressOffset = offset;
}

// ------------------------------------------------------------- ReferencePath

ReferencePath::ReferencePath(CoNavigation* navigation, int32_t requestId, HighLevelPath* path)
    : MovementPath(navigation), m_requestId(requestId), m_highLevel(path) {
  if (path) {
    for (const PathSegment* s : path->segments) {
      // An equal entry and exit graph node gives one node instead of two, and AppendNode drops
      // positions too close to the last.
      if (s->entryGraphNode != s->exitGraphNode) AppendNode(s->entry, s->patch, s->entryGraphNode);
      AppendNode(s->exit, s->patch, s->exitGraphNode);
    }
  }
  if (!m_first) return;
  m_first->measured = true;
  m_resolved = m_first;
  // The coarse chain gets lengths and distances at once, so it can be followed before a graph path
  // arrives.
  ComputeSegments(m_first, nullptr);
  SetLastNodeFields();
  m_referenceBuilt = true;
  if (m_count == 1) {
    m_complete = true;
    m_nextReference = nullptr;
  } else {
    m_nextReference = m_first;
  }
  m_current = m_first;
  m_progressOffset = 0.f;
}

ReferencePath::~ReferencePath() { delete m_highLevel; }

void ReferencePath::SetPosition(vec3 position) {
  MovementPath::SetPosition(position);
  RequestAhead();
}

void ReferencePath::RequestAhead() {
  if (!m_nextReference || !m_highLevel) return;
  const float limit = GetCurrentDistance() + kRequestAhead;
  const NavTileTable& table = NavTileTable::Get();
  while (m_nextReference && m_nextReference->distance < limit &&
         m_segmentIndex < m_highLevel->segments.Count()) {
    if (!table.GetPatch(m_highLevel->segments[m_segmentIndex]->patch)) {
      CancelOrder();
      return;
    }
    PathNode* p = m_nextReference;
    PathNode* s = p->next;
    bool requested = false;
    if (s && p->patch == s->patch && p->graphNode != s->graphNode) {
      const Patch* patch = table.GetPatch(p->patch);
      NavGraphCostModifier* modifier =
          patch ? patch->GetGraph()->CreateCostModifierForRequest(&m_navigation->GetAgentParams())
                : nullptr;
      // A negative id means the request was not taken, and the modifier is then still this
      // function's to delete.
      const int32_t id =
          PathSystem::Get().RequestGraphPath(this, p->patch, p->position, s->position, modifier);
      if (id >= 0) {
        m_pending.Add(PendingSegment{id, m_requestId, p, s, 0});
        m_nextReference = s->next;
        requested = true;
      } else {
        // A full queue leaves the chord as it is.
        delete modifier;
      }
    }
    if (!requested) {
      m_nextReference = s;
      Recompute();
    }
    ++m_segmentIndex;
  }
}

bool MovementPath::StraightAcceptable(const NavGraphPath& path, uint32_t a, uint32_t b) const {
  const NavGraphPathPoint& pa = path.points[a];
  const NavGraphPathPoint& pb = path.points[b];
  if (vec3::LengthSq(pb.position - pa.position) > ReferencePath::kLongestStraightSq) return false;
  const PathSystem& system = PathSystem::Get();
  if (system.IsDisabled()) return true;
  int32_t cost = 0;
  vec3 stop{0.f, 0.f, 0.f};
  if (!system.WalkStraight(pb.position, pa.position, &m_navigation->GetAgentParams(), &cost, &stop,
                           false))
    return false;
  // Point costs accumulate along the path: with 100 at a and 160 at b, a straight walk may cost up
  // to 120. The 64-bit arithmetic keeps the doubling from overflowing.
  return int64_t(cost) <= 2 * (int64_t(pb.cost) - int64_t(pa.cost));
}

void MovementPath::Split(const NavGraphPath& path, uint32_t a, uint32_t b, PathNode** after) {
  // Stretches of at most two steps are not split. If every straight walk is refused, 0 to 8
  // inserts points 2, 4 and 6: left half, middle, right half, which keeps the path's order.
  if (b - a <= 2 || StraightAcceptable(path, a, b)) return;
  const uint32_t m = a + (b - a) / 2;
  Split(path, a, m, after);
  uint32_t patch = (*after)->patch;
  if (path.graph && path.graph->GetPatch()) patch = path.graph->GetPatch()->GetId();
  if (PathNode* n = InsertAfter(*after, path.points[m].position, patch, path.points[m].node)) {
    n->extraValue = -1.0f;
    *after = n;
  }
  Split(path, m, b, after);
}

// Takes ownership of the path and frees it on each way out. A result that matches no open segment
// is dropped.
void ReferencePath::OnSegmentPath(int32_t requestId, NavGraphPath* path) {
  PendingSegment* pending = nullptr;
  for (PendingSegment& p : m_pending)
    if (p.requestId == requestId && !p.done) pending = &p;
  if (!pending || !path) {
    delete path;
    return;
  }
  PathNode* anchor = pending->from;
  PathNode* after = anchor;
  const uint32_t n = path->points.Count();
  if (n > 0) Split(*path, 0, n - 1, &after);
  pending->done = 1;
  // The first node stays as the start of the chain; any other entry node is removed, so the node
  // before it leads to the first spliced point.
  if (anchor->previous) {
    // Pointers are moved off the node before it is freed. The finished entry's own from is not, so
    // from may be read only while done is 0.
    for (PendingSegment& p : m_pending)
      if (p.to == anchor) p.to = anchor->next;
    if (m_nextReference == anchor) m_nextReference = anchor->next;
    RemoveNode(anchor);
  }
  Recompute();
  delete path;
}

// The final part ends before the entry node of the first unanswered segment, because its result
// may still remove that node. With nothing waiting it ends before m_nextReference, or at the last
// node once that is null.
void ReferencePath::Recompute() {
  PathNode* end = nullptr;
  for (const PendingSegment& p : m_pending)
    if (!p.done) {
      end = p.from;
      break;
    }
  bool allDone = end == nullptr;
  if (allDone) end = m_nextReference;
  PathNode* target = end ? end->previous : m_last;
  if (m_resolved && target && m_resolved != target) {
    PathNode* old = m_resolved;
    for (PathNode* n = old; n; n = n->next) {
      n->measured = true;
      if (n == target) break;
    }
    m_resolved = target;
    // Starts at the old resolved node, whose own segment was left out before and may now lead to a
    // spliced point.
    ComputeSegments(old, target);
  }
  // m_referenceBuilt keeps an empty path, where both pointers are null, from counting as complete.
  if (m_resolved == m_last && m_referenceBuilt && !m_complete) {
    SetLastNodeFields();
    m_complete = true;
  }
}
