#pragma once
// FixedQuadTree: a loose quadtree over a horizontal square in fixed point (14
// fractional bits). Each node's cell is enlarged by half its side on every edge;
// an object lives in the deepest node whose enlarged cell holds its whole extent,
// so moving objects rarely change nodes. Queries return candidates (every object
// of every node whose enlarged cell meets the shape); callers filter them.
// Node indices are stable while objects move. Not synchronised: one owner.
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
  };

  uint16_t FindCell64(int64_t x, int64_t y, int32_t extent, bool noCreate);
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
