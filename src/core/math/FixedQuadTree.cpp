#include "core/math/FixedQuadTree.h"

#include <algorithm>
#include <atomic>

#include "core/Log.h"

namespace {

struct CircleEntry {
  uint16_t node;
  int64_t rx, ry;  // query centre relative to the cell's low corner
  int64_t side;
};

struct RectEntry {
  uint16_t node;
  int64_t x, y;  // the cell's low corner
  int64_t side;
};

// Distance from v to the interval [lo, hi], 0 inside.
int64_t OutsideBy(int64_t v, int64_t lo, int64_t hi) {
  return v < lo ? lo - v : (v > hi ? v - hi : 0);
}

}  // namespace

int32_t FixedQuadTree::ToFixed(float world) {
  const double v = double(world) * (1 << kFractionBits);
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

FixedQuadTree::FixedQuadTree(vec2 origin, float size, int depth, MemoryCategory category)
    : m_category(category), m_nodes(category), m_elements(category) {
  if (depth < 0 || depth > kMaxDepth) {
    LOG_WARN(kLogCh_Default, "Quadtree depth %d clamped to 0..%d", depth, kMaxDepth);
    depth = depth < 0 ? 0 : kMaxDepth;
  }
  m_depth = depth;
  Relocate(origin, size);
  AllocNode();
}

void FixedQuadTree::Relocate(vec2 origin, float size) {
  m_origin = origin;
  m_originFixed[0] = ToFixed(origin.x);
  m_originFixed[1] = ToFixed(origin.y);
  m_size = size;
  m_sizeFixed = ToFixed(size);
}

void FixedQuadTree::ClearElements() {
  for (uint32_t i = 0; i < m_elements.Count(); ++i) {
    m_elements[i].Clear();
    SyncCell(uint16_t(i));
  }
}

uint16_t FixedQuadTree::AllocNode() {
  uint16_t node = m_freeHead;
  if (node != kNoNode) {
    m_freeHead = m_nodes[node].node.child[0];
  } else {
    if (m_nodes.Count() >= kNoNode) return kNoNode;
    node = uint16_t(m_nodes.Count());
    m_nodes.AddDefault();
    m_elements.Add(Array<void*>(m_category));
  }
  for (int32_t& r : m_nodes[node].reach) r = 0;
  for (uint16_t& c : m_nodes[node].node.child) c = kNoNode;
  SyncCell(node);
  return node;
}

uint16_t FixedQuadTree::FindCell(int32_t x, int32_t y, int32_t extent, bool noCreate) {
  return FindCell64(x, y, extent, noCreate);
}

uint16_t FixedQuadTree::FindCell64(int64_t x, int64_t y, int32_t extent, bool noCreate) {
  const int64_t size = m_sizeFixed;
  if (x < 0 || y < 0 || x >= size || y >= size || m_depth == 0) return 0;
  const int64_t e = extent;
  int64_t half = size / 2;
  uint16_t node = 0;
  for (int level = 1; level <= m_depth; ++level) {
    if (half == 0) return node;  // cells cannot shrink further
    // An odd side leaves a last unit past the second child: it joins that child,
    // whose loose margin covers it.
    const int64_t cx = x / half > 1 ? 1 : x / half;
    const int64_t cy = y / half > 1 ? 1 : y / half;
    x -= cx * half;
    y -= cy * half;
    // The object fits the child's loose cell when its distances to that cell's
    // edges all reach its extent. (A position inside the cell is always q away;
    // the odd unit above may not be.)
    const int64_t q = half / 2;
    const int64_t wx = std::min(x + q, half + q - x);
    const int64_t wy = std::min(y + q, half + q - y);
    if (std::min(wx, wy) < e) return node;
    const int slot = int(cx + 2 * cy);
    uint16_t child = m_nodes[node].node.child[slot];
    if (child == kNoNode) {
      if (noCreate) return kNoNode;
      child = AllocNode();
      if (child == kNoNode) return node;  // out of indices: the parent's cell holds it too
      m_nodes[node].node.child[slot] = child;
      m_nodes[node].reach[slot] = 0;
    }
    NoteReach(node, slot, e);
    node = child;
    half = q;
  }
  return node;
}

void FixedQuadTree::NoteReach(uint16_t node, int slot, int64_t extent) {
  const int32_t e = extent > INT32_MAX ? INT32_MAX : int32_t(extent < 0 ? 0 : extent);
  std::atomic_ref<int32_t> reach(m_nodes[node].reach[slot]);
  int32_t seen = reach.load(std::memory_order_relaxed);
  while (seen < e && !reach.compare_exchange_weak(seen, e, std::memory_order_relaxed)) {
  }
}

void FixedQuadTree::AddElement(uint16_t node, void* object) {
  Array<void*>& list = m_elements[node];
  const uint32_t count = list.Count();
  if (count >= list.Capacity()) list.SetCapacityExact((count / 8 + 1) * 8);
  list.Add(object);
  SyncCell(node);
}

void FixedQuadTree::MoveElement(uint16_t oldNode, void* object, uint16_t newNode) {
  if (oldNode != kNoNode) {
    Array<void*>& list = m_elements[oldNode];
    const int i = list.Find(object);
    if (i >= 0) list.RemoveAtSwap(uint32_t(i));
    SyncCell(oldNode);
  }
  if (newNode != kNoNode) AddElement(newNode, object);
}

uint16_t FixedQuadTree::UpdateElement(void* object, int32_t x, int32_t y, int32_t extent,
                                      uint16_t currentNode) {
  const uint16_t node =
      FindCell64(int64_t(x) - m_originFixed[0], int64_t(y) - m_originFixed[1], extent, false);
  if (node != currentNode) MoveElement(currentNode, object, node);
  return node;
}

// Children are tested before they are pushed, so a popped node is a hit and a
// miss never costs a stack round trip. Children go on in slot order, which
// keeps the candidate order of a plain pre-order walk from the last slot.
uint32_t FixedQuadTree::QueryCircle(int32_t x, int32_t y, int32_t radius, Array<void*>& out) const {
  const uint32_t before = out.Count();
  const int64_t r = radius < 0 ? 0 : radius;
  const uint64_t rr = uint64_t(r * r);
  const Cell* cells = m_nodes.Data();
  CircleEntry stack[kStackEntries];
  int top = 0;
  stack[top++] = {0, int64_t(x) - m_originFixed[0], int64_t(y) - m_originFixed[1], m_sizeFixed};
  while (top > 0) {
    const CircleEntry e = stack[--top];
    const Cell& cell = cells[e.node];
    if (cell.count != 0) out.Append(cell.elements, cell.count);
    const int64_t m = e.side / 2;
    const int64_t lo = -(m / 2), hi = m + m / 2;  // a child's loose cell
    for (int slot = 0; slot < 4; ++slot) {
      const uint16_t child = cell.node.child[slot];
      if (child == kNoNode) continue;
      const int64_t rx = e.rx - (slot & 1 ? m : 0), ry = e.ry - (slot & 2 ? m : 0);
      const int64_t dx = OutsideBy(rx, lo, hi), dy = OutsideBy(ry, lo, hi);
      // Each term is at most r before squaring, so the sum fits.
      if (dx > r || dy > r || uint64_t(dx * dx) + uint64_t(dy * dy) > rr) continue;
      stack[top++] = {child, rx, ry, m};
    }
  }
  return out.Count() - before;
}

uint32_t FixedQuadTree::QueryCircleReach(int32_t x, int32_t y, int32_t radius, int32_t margin,
                                         Array<void*>& out) const {
  const uint32_t before = out.Count();
  ForEachInCircleReach(x, y, radius, margin, [&out](void* element) { out.Add(element); });
  return out.Count() - before;
}

uint32_t FixedQuadTree::QueryRect(int32_t minX, int32_t minY, int32_t maxX, int32_t maxY,
                                  Array<void*>& out) const {
  const uint32_t before = out.Count();
  const Cell* cells = m_nodes.Data();
  RectEntry stack[kStackEntries];
  int top = 0;
  stack[top++] = {0, m_originFixed[0], m_originFixed[1], m_sizeFixed};
  while (top > 0) {
    const RectEntry e = stack[--top];
    const Cell& cell = cells[e.node];
    if (cell.count != 0) out.Append(cell.elements, cell.count);
    const int64_t m = e.side / 2;
    const int64_t h = m / 2;
    for (int slot = 0; slot < 4; ++slot) {
      const uint16_t child = cell.node.child[slot];
      if (child == kNoNode) continue;
      const int64_t cx = e.x + (slot & 1 ? m : 0), cy = e.y + (slot & 2 ? m : 0);
      // The loose cell: the cell grown by half its side on each edge.
      if (cx - h > maxX || cx + m + h < minX || cy - h > maxY || cy + m + h < minY) continue;
      stack[top++] = {child, cx, cy, m};
    }
  }
  return out.Count() - before;
}

uint32_t FixedQuadTree::Prune(uint16_t node) {
  Array<void*>& own = m_elements[node];
  if (own.IsEmpty()) {
    own.Free();
    SyncCell(node);
  }
  uint32_t total = own.Count();
  for (uint16_t& child : m_nodes[node].node.child) {
    if (child == kNoNode) continue;
    const uint32_t below = Prune(child);
    if (below == 0) {
      m_elements[child].Free();
      SyncCell(child);
      m_nodes[child].node.child[0] = m_freeHead;
      m_freeHead = child;
      child = kNoNode;
    }
    total += below;
  }
  return total;
}
