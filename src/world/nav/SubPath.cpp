/*
 * Builds the follower's path in two stages that meet in Recompute. Extend steps along the leader's
 * curve, MakeNode tests each shifted point against the navigation graph, and Append turns the
 * result into a node or a gap. A closed gap sends a high-level request, whose answer inserts nodes
 * at the patch borders and asks for a graph path inside each patch; OnSegmentPath then splices
 * those points in. Recompute runs after sampling and after each accepted answer and moves
 * m_resolved forward as far as the gaps allow. m_lastSampled carries the sampling place from one
 * Extend call to the next.
 */
#include "world/nav/SubPath.h"

#include <cmath>

#include "nav/HighLevelGraph.h"
#include "nav/NavGraphSearch.h"
#include "nav/NavTileTable.h"
#include "nav/NavigationGraph.h"
#include "nav/Patch.h"
#include "nav/PathSystem.h"
#include "world/nav/CoNavigation.h"

namespace {

bool SubPathFinite(vec3 p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The leader's curve point at a distance on its measured part.
bool SubPathLeaderPoint(const MovementPath& leader, float distance, vec3* point) {
  bool found = false;
  const PathNode* n = leader.FindNodeAtDistance(nullptr, distance, true, &found);
  if (!found || !n) return false;
  *point = leader.GetSegmentPoint(n, distance - n->distance);
  return SubPathFinite(*point);
}

}  // namespace

SubPath::SubPath(CoNavigation* navigation, float lateral, float vertical, float along)
    : MovementPath(navigation),
      m_lateral(lateral),
      m_vertical(vertical),
      m_along(along),
      m_clearance((navigation ? navigation->GetMovementWidth() : 0.f) + kClearanceMargin) {
  m_progressOffset = -1.0f;
}

// Each gap owns its high-level path, which is null until answered. The start and end nodes belong
// to the path's node list and are not freed here.
SubPath::~SubPath() {
  for (PathGap* gap : m_gaps) {
    delete gap->highLevel;
    delete gap;
  }
  m_gaps.Clear();
  m_openGap = nullptr;
}

vec3 SubPath::TangentAt(const MovementPath& leader, float distance) {
  bool found = false;
  const PathNode* n = leader.FindNodeAtDistance(nullptr, distance, false, &found);
  vec3 t{0.f, 0.f, 1.f};
  if (!n) return t;
  if (n->next && n->segmentValid) {
    t = leader.GetSegmentTangent(n, distance - n->distance);
  } else {
    t = n->tangent;
    t.y = 0.f;
  }
  float length = vec3::Length(t);
  // Written as a negated comparison so that a NaN length also takes the fallback. If the chord is
  // degenerate too, +z is returned, so callers can rely on a unit vector.
  if (!(length > 1.0e-6f) || !std::isfinite(length)) {
    // A node with no tangent yet: its chord, flattened.
    t = n->segmentDirection;
    t.y = 0.f;
    length = vec3::Length(t);
    if (!(length > 1.0e-6f) || !std::isfinite(length)) return vec3{0.f, 0.f, 1.f};
  }
  return t * (1.f / length);
}

// With movementWidth set, the point is tested at the follower's bare width and the cost test is
// skipped; otherwise the wider m_clearance is used. A refused point comes back with made false,
// and an accepted one takes its height from the graph.
SubPath::Sample SubPath::MakeNode(vec3 p, bool movementWidth, float extra) {
  Sample s;
  Patch* patch = nullptr;
  uint32_t node = 0;
  if (!SubPathFinite(p) || !NavTileTable::Get().FindPatchAndNode(p, &patch, &node) || !patch ||
      !patch->GetGraph())
    return s;
  const NavigationGraph* graph = patch->GetGraph();
  const float radius =
      movementWidth && m_navigation ? m_navigation->GetMovementWidth() : m_clearance;
  if (!graph->IsClearAt(p, radius, node)) return s;
  // The cost test applies only while a gap is open, and each refusal raises the limit so that
  // costly ground cannot keep the gap open for good. A node of cost 30000 is refused at 16384 and
  // at 24576, then passes at 32768.
  if (!movementWidth && m_openGap && graph->GetNodeCost(node) > m_costLimit) {
    m_costLimit += kCostLimitRaise;
    return s;
  }
  const float height = graph->GetHeight(node, p);
  if (!(std::fabs(height - p.y) <= kHeightLimit)) return s;
  s.made = true;
  s.position = vec3{p.x, height, p.z};
  s.patch = patch->GetId();
  s.graphNode = node;
  s.extra = extra;
  return s;
}

bool SubPath::Append(const Sample& sample, bool backtrackRule) {
  if (!sample.made) {
    // A gap needs a node to start from, so refused samples before the first node open none.
    // Further refusals while a gap is open just extend it.
    if (!m_openGap && m_last) {
      auto* gap = new (kMem_TitleMisc) PathGap;
      gap->start = m_last;
      m_gaps.Add(gap);
      m_openGap = gap;
      m_costLimit = kCostLimit;
    }
    return true;
  }
  // Only placed samples move this distance on. After a run of refusals the next Extend call
  // therefore tries again from the last good sample, not from where the loop stopped.
  m_lastSampled = sample.extra;
  if (m_last) {
    const vec3 d = sample.position - m_last->position;
    if (std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z) < kMinNodeSpacing) return true;
    if (backtrackRule && m_last->previous) {
      const vec3 before = m_last->position - m_last->previous->position;
      // A sample that turns back against the last segment is dropped, which keeps small reversals
      // out of the path. The count is compared before it is raised, so four in a row are dropped
      // (counts 0 to 3) and the fifth is accepted and resets it.
      if (vec3::Dot(d, before) < 0.f && m_backtrack <= kBacktrackLimit) {
        ++m_backtrack;
        return true;
      }
      m_backtrack = 0;
    }
  }
  PathNode* n = AppendNode(sample.position, sample.patch, sample.graphNode);
  if (!n) return true;
  n->extraValue = sample.extra;
  // The first node has no segment before it to measure, so it is resolved at once. Recompute needs
  // a non-null m_resolved to start from.
  if (n == m_first) {
    n->measured = true;
    m_resolved = n;
  }
  if (m_openGap) {
    PathGap* gap = m_openGap;
    gap->end = n;
    m_openGap = nullptr;
    m_costLimit = kCostLimit;
    HLGCostModifier* modifier = m_navigation ? m_navigation->CreateCostModifier() : nullptr;
    const int32_t id =
        PathSystem::Get().RequestHighLevelPath(this, gap->start->position, n->position, modifier);
    // A refused request would hold the sub-path at the gap for ever.
    if (id < 0) {
      delete modifier;
      return false;
    }
    gap->requestId = id;
  }
  return true;
}

bool SubPath::PlaceEnd(const MovementPath& leader) {
  const PathNode* end = leader.GetLastNode();
  if (!end) return false;
  const float distance = end->distance;
  // A sample within 0.1 of the leader's end already stands for it, and no further node is added.
  if (distance > m_lastSampled + 0.1f) {
    vec3 p = end->position;
    if (HasOffset()) {
      const vec3 t = TangentAt(leader, distance);
      p = p + t * m_along + SideOf(t) * m_lateral;
    }
    if (!SubPathFinite(p) || !SubPathFinite(end->position)) return false;
    const bool same = m_last && m_last->position.x == p.x && m_last->position.y == p.y &&
                      m_last->position.z == p.z;
    if (!same) {
      Sample s = MakeNode(p, false, distance);
      if (!s.made) {
        // When the shifted end cannot be used, a clear point between it and the leader's own end
        // is tried, then the leader's end itself, both at the bare movement width.
        vec3 clear = end->position;
        if (!PathSystem::Get().FindClearPointAlong(p, end->position, &clear, m_clearance, 1.0f))
          clear = end->position;
        s = MakeNode(clear, true, distance);
        if (!s.made) return false;
      }
      if (!Append(s, false)) return false;
    }
  }
  // Stops further sampling, and lets Recompute mark the path complete once no gap is left
  // unfinished.
  m_referenceBuilt = true;
  return true;
}

bool SubPath::Extend(const MovementPath& leader, float limit, float step) {
  if (m_referenceBuilt) return true;
  // A step of zero or less would never let the sampling loop reach its limit.
  if (!std::isfinite(limit) || !std::isfinite(step) || step <= 0.f) return false;
  const PathNode* resolved = leader.GetResolvedNode();
  if (!leader.GetFirstNode() || !resolved) return true;
  if (!SubPathFinite(resolved->position) || !std::isfinite(resolved->distance)) return false;

  float u = 0.f;
  if (m_lastSampled >= 0.f) {
    u = m_lastSampled + step;
  } else {
    // The follower's place on the leader's path, moved back by the along offset
    // less what the follower already trails.
    const vec3 position = m_navigation ? m_navigation->GetPosition() : vec3{0.f, 0.f, 0.f};
    float offset = 0.f;
    const PathNode* n = leader.FindClosestPoint(leader.GetFirstNode(), position, 0.f, 0.f, &offset);
    if (n) {
      const float at = n->distance + offset;
      const vec3 q = leader.GetSegmentPoint(n, offset);
      if (!SubPathFinite(q)) return false;
      const vec3 t = TangentAt(leader, at);
      const float k = vec3::Dot(q - position, t);
      // k is how far the follower trails the nearest curve point. With an along offset of -10, the
      // nearest point at 50 and k = 4, back is 6 and u starts at 56; the first shifted point is
      // then at 56 - 10 = 46, level with the follower.
      const float back = -m_along - k;
      u = at + (back > 0.f ? back : 0.f);
      if (!(u >= 0.f)) u = 0.f;
    }
  }

  const bool leaderDone = leader.IsReferenceBuilt() && leader.IsComplete();
  while (u <= limit) {
    Sample s;
    if (HasOffset()) {
      const float c = u + m_along;
      if (resolved->distance <= u + 2.0f) {
        if (leaderDone && !PlaceEnd(leader)) return false;
        break;
      }
      // A place ahead of the leader's resolved part waits for a later call, as the curve there may
      // still change. Once the leader is complete it is extrapolated instead.
      if (c > resolved->distance && !leader.IsComplete()) break;
      vec3 p;
      // Inside the measured part the point is taken from the curve at c itself, so it follows
      // bends. Elsewhere it is projected along the tangent at u: with u = 4 and an along offset of
      // -10, c is -6 and the point lies 10 straight back from the curve point at 4.
      if (c >= 0.f && c <= limit && c < resolved->distance) {
        vec3 q;
        if (!SubPathLeaderPoint(leader, c, &q)) break;
        p = q + SideOf(TangentAt(leader, c)) * m_lateral;
      } else {
        vec3 q;
        if (!SubPathLeaderPoint(leader, u, &q)) break;
        const vec3 t = TangentAt(leader, u);
        p = q + t * m_along + SideOf(t) * m_lateral;
      }
      if (!SubPathFinite(p)) return false;
      s = MakeNode(p, false, u);
    } else {
      if (resolved->distance <= u + 4.0f) {
        if (leaderDone && !PlaceEnd(leader)) return false;
        break;
      }
      vec3 q;
      if (!SubPathLeaderPoint(leader, u, &q)) return false;
      s = MakeNode(q, true, u);
      // Without an offset a refused sample is a failure, so gaps open only for shifted followers.
      if (!s.made) return false;
    }
    if (!Append(s, true)) return false;
    u += step;
  }
  Recompute();
  return true;
}

bool SubPath::FindPointNear(vec3 position, vec3* point) const {
  float offset = 0.f;
  const PathNode* n = FindClosestPoint(nullptr, position, 0.f, 0.f, &offset);
  // If the nearest node found is not measured yet, the answer is false; no other node is tried.
  if (!n || !n->measured || !n->segmentValid) return false;
  *point = GetSegmentPoint(n, offset);
  return true;
}

void SubPath::RequestSegment(uint32_t gap, uint32_t patch, PathNode* from, PathNode* to) {
  const Patch* p = NavTileTable::Get().GetPatch(patch);
  NavGraphCostModifier* modifier =
      p && p->GetGraph() && m_navigation
          ? p->GetGraph()->CreateCostModifierForRequest(&m_navigation->GetAgentParams())
          : nullptr;
  const int32_t id =
      PathSystem::Get().RequestGraphPath(this, patch, from->position, to->position, modifier);
  // A full queue leaves the chord as it is.
  if (id < 0) {
    delete modifier;
    return;
  }
  // The gap is stored by index, which stays valid because gaps are only appended. Only accepted
  // requests are counted, so a refused one does not hold the gap.
  m_pending.Add(PendingSegment{id, int32_t(gap), from, to, 0});
  ++m_gaps[gap]->outstanding;
}

// Takes over result.highLevelPath on every branch: it is either deleted or handed to the gap. A
// second answer for the same gap matches nothing and is freed.
void SubPath::OnHighLevelPathResult(const PathResult& result) {
  uint32_t index = 0;
  PathGap* gap = nullptr;
  for (uint32_t i = 0; i < m_gaps.Count(); ++i)
    if (m_gaps[i]->requestId == result.id && !m_gaps[i]->highLevel) {
      gap = m_gaps[i];
      index = i;
      break;
    }
  if (!gap) {
    delete result.highLevelPath;
    return;
  }
  if (!result.success || !result.highLevelPath) {
    delete result.highLevelPath;
    // May delete this sub-path: nothing of it is read after.
    CancelOrder();
    return;
  }
  gap->highLevel = result.highLevelPath;
  gap->outstanding = 0;
  const Array<PathSegment*>& segments = gap->highLevel->segments;
  const uint32_t count = segments.Count();
  if (count <= 1) {
    RequestSegment(index, count ? segments[0]->patch : gap->start->patch, gap->start, gap->end);
  } else {
    PathNode* anchor = gap->start;
    const PathSegment* first = segments[0];
    if (first->entryGraphNode != first->exitGraphNode)
      if (PathNode* n = InsertAfter(anchor, first->exit, first->patch, first->exitGraphNode)) {
        RequestSegment(index, first->patch, anchor, n);
        anchor = n;
      }
    // Consecutive nodes are chained through anchor. Three segments that each cross their patch
    // insert four nodes and ask for three graph paths; the steps from one patch to the next stay
    // straight.
    for (uint32_t i = 1; i + 1 < count; ++i) {
      const PathSegment* s = segments[i];
      if (PathNode* n = InsertAfter(anchor, s->entry, s->patch, s->entryGraphNode)) anchor = n;
      if (s->entryGraphNode != s->exitGraphNode)
        if (PathNode* n = InsertAfter(anchor, s->exit, s->patch, s->exitGraphNode)) {
          RequestSegment(index, s->patch, anchor, n);
          anchor = n;
        }
    }
    const PathSegment* last = segments[count - 1];
    if (last->entryGraphNode != last->exitGraphNode)
      if (PathNode* n = InsertAfter(anchor, last->entry, last->patch, last->entryGraphNode))
        RequestSegment(index, last->patch, n, gap->end);
  }
  Recompute();
}

void SubPath::OnSegmentPath(int32_t requestId, NavGraphPath* path) {
  PendingSegment* pending = nullptr;
  for (PendingSegment& p : m_pending)
    if (p.requestId == requestId && !p.done) pending = &p;
  if (!pending || !path) {
    delete path;
    return;
  }
  PathNode* after = pending->from;
  const uint32_t n = path->points.Count();
  // The check keeps n - 1 from wrapping on an empty path, which leaves the straight chord in
  // place.
  if (n > 0) Split(*path, 0, n - 1, &after);
  pending->done = 1;
  if (pending->key >= 0 && uint32_t(pending->key) < m_gaps.Count())
    --m_gaps[uint32_t(pending->key)]->outstanding;
  Recompute();
  delete path;
}

void SubPath::Recompute() {
  PathNode* target = m_last;
  // Gaps are stored in path order, so the first unfinished one is the barrier even if later ones
  // are already bridged. An open gap counts as unfinished because it has no end.
  for (const PathGap* gap : m_gaps)
    if (!GapFinished(*gap)) {
      target = gap->start;
      break;
    }
  PathNode* old = m_resolved;
  if (m_resolved && target && m_resolved != target) {
    for (PathNode* n = old; n; n = n->next) {
      n->measured = true;
      if (n == target) break;
    }
    m_resolved = target;
    ComputeSegments(old, target);
  }
  // The nodes a bridged gap added take leader distances between its ends'.
  if (old && old != m_resolved) {
    for (const PathGap* gap : m_gaps) {
      const PathNode* s = gap->start;
      const PathNode* e = gap->end;
      // Gaps that start before the old resolved node had their values set by an earlier call.
      if (!s->measured || s->distance < old->distance) continue;
      if (!e || !e->measured || m_resolved->distance < e->distance) continue;
      const float span = e->distance - s->distance;
      // A detour is spread evenly over the leader's stretch. With leader distances 20 and 40 at
      // the ends, and own distances 100 and 150, a node at 125 gets 20 + 20 * 25 / 50 = 30.
      for (PathNode* n = s->next; n && n != e; n = n->next)
        n->extraValue = span > 0.f ? s->extraValue + (e->extraValue - s->extraValue) *
                                                         (n->distance - s->distance) / span
                                   : s->extraValue;
    }
  }
  if (m_referenceBuilt && !m_complete && m_resolved == m_last) {
    SetLastNodeFields();
    m_complete = true;
  }
}
