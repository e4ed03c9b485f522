#pragma once
// FixedQuadTree: a loose quadtree over a horizontal square in fixed point (14
// fractional bits). Each node's cell is enlarged by half its side on every edge;
// an object lives in the deepest node whose enlarged cell holds its whole extent,
// so moving objects rarely change nodes. Queries return candidates (every object
// of every node whose enlarged cell meets the shape); callers filter them.
// Node indices are stable while objects move. Not synchronised: one owner.
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"

class FixedQuadTree {
 public:
  static constexpr uint16_t kNoNode = 0xFFFF;
  static constexpr int kFractionBits = 14;
  // Deeper trees would divide cells below one fixed-point unit and overflow the
  // query stack.
  static constexpr int kMaxDepth = 30;
  static constexpr int kStackEntries = 128;
  static_assert(3 * kMaxDepth + 4 <= kStackEntries, "a walk holds three siblings a level");

  struct Node {
    uint16_t child[4];  // (x low, y low), (x high, y low), (x low, y high), (x high, y high)
  };

  // World units to fixed point, truncated, clamped to the 32-bit range (NaN is 0).
  static int32_t ToFixed(float world);

  // depth: levels below the root (0 keeps everything in the root), at most kMaxDepth.
  FixedQuadTree(vec2 origin, float size, int depth, MemoryCategory category);
  FixedQuadTree(const FixedQuadTree&) = delete;
  FixedQuadTree& operator=(const FixedQuadTree&) = delete;

  // New origin and side; meant for an empty tree.
  void Relocate(vec2 origin, float size);
  // Empties every node's list, keeping the nodes and their storage.
  void ClearElements();

  // A node with no children: the most recently freed one, else a new one; kNoNode
  // when all 65,535 indices are taken.
  uint16_t AllocNode();
  // The node for an object at (x, y) relative to the origin with radius extent,
  // all fixed point; kNoNode when it is missing and noCreate is set.
  uint16_t FindCell(int32_t x, int32_t y, int32_t extent, bool noCreate);
  void AddElement(uint16_t node, void* object);
  // Takes object out of oldNode's list (unless kNoNode) and adds it to newNode's.
  void MoveElement(uint16_t oldNode, void* object, uint16_t newNode);
  // Files the object at absolute fixed-point (x, y) with radius extent; returns the
  // node it now lives in, which the caller keeps as its current node.
  uint16_t UpdateElement(void* object, int32_t x, int32_t y, int32_t extent, uint16_t currentNode);
  // Candidates near a circle / an axis-aligned rectangle (absolute fixed point,
  // ends included), appended to out; returns the number appended.
  uint32_t QueryCircle(int32_t x, int32_t y, int32_t radius, Array<void*>& out) const;
  // The same circle, narrowed by what the nodes hold: a node is walked only when
  // the circle comes within `margin` of its square grown by the widest extent
  // any FindCell ever filed into its subtree (at most its loose square). For
  // callers whose test of a candidate reaches at most `margin` past the extent
  // it was filed with; with margin 0 never more candidates than QueryCircle.
  uint32_t QueryCircleReach(int32_t x, int32_t y, int32_t radius, int32_t margin,
                            Array<void*>& out) const;
  // The same, each candidate handed to `visit` (node by node, as found).
  template <class Visit>
  void ForEachInCircleReach(int32_t x, int32_t y, int32_t radius, int32_t margin,
                            Visit&& visit) const;
  uint32_t QueryRect(int32_t minX, int32_t minY, int32_t maxX, int32_t maxY,
                     Array<void*>& out) const;
  // Frees the empty subtrees below node; returns the objects at and below it.
  uint32_t Prune(uint16_t node);

  vec2 Origin() const { return m_origin; }
  float Size() const { return m_size; }
  int Depth() const { return m_depth; }
  uint32_t NodeCount() const { return m_nodes.Count(); }
  const Node& NodeAt(uint16_t node) const { return m_nodes[node].node; }
  const Array<void*>& Elements(uint16_t node) const { return m_elements[node]; }

 private:
  // A walk reads children and the element list from one place, so each node's
  // list is mirrored beside its children after every change.
  struct Cell {
    Node node;
    uint32_t count;
    void* const* elements;
    // Per child slot: the widest extent filed at or below that child since it
    // was made. Kept here so that a walk turns a child away unread.
    int32_t reach[4];
  };

  uint16_t FindCell64(int64_t x, int64_t y, int32_t extent, bool noCreate);
  // Raises the widest extent of a node's child slot; walks with noCreate may
  // run on several threads at once.
  void NoteReach(uint16_t node, int slot, int64_t extent);
  void SyncCell(uint16_t node) {
    m_nodes[node].count = m_elements[node].Count();
    m_nodes[node].elements = m_elements[node].Data();
  }

  vec2 m_origin;
  int32_t m_originFixed[2];
  float m_size;
  int32_t m_sizeFixed;
  int32_t m_depth;
  MemoryCategory m_category;
  uint16_t m_freeHead = kNoNode;
  Array<Cell> m_nodes;
  Array<Array<void*>> m_elements;
};

template <class Visit>
void FixedQuadTree::ForEachInCircleReach(int32_t x, int32_t y, int32_t radius, int32_t margin,
                                         Visit&& visit) const {
  const int64_t r = radius < 0 ? 0 : radius;
  const uint64_t rr = uint64_t(r * r);
  const int64_t margin64 = margin < 0 ? 0 : margin;
  const Cell* cells = m_nodes.Data();
  // Apart, not as one record: a record stored field by field and read back
  // whole waits on the store each time.
  uint16_t nodes[kStackEntries];
  int64_t xs[kStackEntries], ys[kStackEntries], sides[kStackEntries];
  int top = 0;
  nodes[0] = 0;
  xs[0] = int64_t(x) - m_originFixed[0];  // the query centre from the cell's low corner
  ys[0] = int64_t(y) - m_originFixed[1];
  sides[0] = m_sizeFixed;
  top = 1;
  while (top > 0) {
    --top;
    const Cell& cell = cells[nodes[top]];
    const int64_t ex = xs[top], ey = ys[top], m = sides[top] / 2;
    for (uint32_t i = 0; i < cell.count; ++i) visit(cell.elements[i]);
    for (int slot = 0; slot < 4; ++slot) {
      const uint16_t child = cell.node.child[slot];
      if (child == kNoNode) continue;
      // What the child holds lies in its loose square too: never past that.
      const int64_t held = std::atomic_ref<int32_t>(const_cast<int32_t&>(cell.reach[slot]))
                               .load(std::memory_order_relaxed) +
                           2;
      const int64_t grow = (held < m / 2 ? held : m / 2) + margin64;
      const int64_t rx = ex - (slot & 1 ? m : 0), ry = ey - (slot & 2 ? m : 0);
      const int64_t dx = rx < -grow ? -grow - rx : (rx > m + grow ? rx - m - grow : 0);
      const int64_t dy = ry < -grow ? -grow - ry : (ry > m + grow ? ry - m - grow : 0);
      if (dx > r || dy > r || uint64_t(dx * dx) + uint64_t(dy * dy) > rr) continue;
      nodes[top] = child;
      xs[top] = rx;
      ys[top] = ry;
      sides[top] = m;
      ++top;
    }
  }
}
