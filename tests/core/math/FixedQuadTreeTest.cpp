/*
 * Checks a loose quadtree on fixed-point coordinates, first against hand-worked cells, then
 * against a plain recursive walk and a brute-force scan. The caller owns the link between object
 * and node: UpdateElement returns a node index, which must be handed back on the next update or
 * removal, with kNoNode standing for "not in the tree". Queries append candidates from whole
 * nodes, so a result may hold objects that miss the shape, and the helpers filter them before
 * comparing. Random tests use fixed seeds, so a failure repeats.
 */
#include "core/math/FixedQuadTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/math/Random.h"
#include "support/LogCapture.h"

namespace {

// One world unit in fixed point, with 14 fractional bits. An int32_t therefore spans -131072 up to
// just under 131072 units.
constexpr int32_t kOne = 1 << 14;

// The node reached from the root through the given child slots.
uint16_t NodeAtPath(const FixedQuadTree& tree, const std::vector<int>& slots) {
  uint16_t n = 0;
  // The nodes on the path must already exist: an absent child yields kNoNode, which the next step
  // would use as an index.
  for (int s : slots) n = tree.NodeAt(n).child[s];
  return n;
}

// 0.99999994f times 16384 is about 16383.999, which truncates to 16383. 131072 units would be
// 2^31, one past INT32_MAX, so the result sticks at the limit instead of wrapping. NaN has no
// nearest value and becomes 0.
TEST(FixedQuadTreeTest, ToFixedTruncatesAndClamps) {
  struct Case {
    float world;
    int32_t expect;
  };
  const Case cases[] = {
      {1.0f, kOne},
      {-1.0f, -kOne},
      {0.99999994f, kOne - 1},
      {-0.99999994f, -(kOne - 1)},  // towards zero
      {131071.0f, 131071 * kOne},
      {131072.0f, INT32_MAX},
      {1e10f, INT32_MAX},
      {-131072.0f, INT32_MIN},
      {-1e10f, INT32_MIN},
      {std::numeric_limits<float>::infinity(), INT32_MAX},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FixedQuadTree::ToFixed(c.world), c.expect) << c.world;
}

TEST(FixedQuadTreeTest, FindCellPlacesObjectsByPositionAndExtent) {
  // A square of one world unit: side 16384, children of 8192, grandchildren of 4096.
  struct Case {
    int depth;
    int32_t x, y, extent;
    std::vector<int> path;  // child slots from the root; empty for the root
  };
  // Bit 0 of a slot picks the upper x half and bit 1 the upper y half, so x = 8292 with y = 100
  // goes to slot 1. An object descends while it fits the child's cell grown by half its side: a
  // child of 8192 reaches from -4096 to 12288, which just holds centre 4096 with extent 8192,
  // while extent 8193 stays above. The square's upper edge counts as outside.
  const Case cases[] = {
      {0, 100, 100, 0, {}},  // depth 0: the root
      {2, -1, 100, 0, {}},   // outside the square
      {2, 100, kOne, 0, {}},
      {2, 8192 + 100, 100, 0, {1, 0}},
      {2, 100, 8192 + 100, 0, {2, 0}},
      {2, 12000, 12000, 0, {3, 0}},
      {1, 0, 0, 4096, {0}},  // half a child's side always descends
      {1, 16383, 16383, 4096, {3}},
      {2, 4096, 4096, 4096, {0}},  // too big for a grandchild at its centre
      {1, 0, 0, 4097, {}},         // does not fit at the edge
      {1, 4096, 4096, 8192, {0}},  // just fits at the child's centre
      {2, 4096, 4096, 8193, {}},   // over half the whole side: the root
      {2, 8192, 8192, 8193, {}},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, since the creating lookup leaves nodes behind that would hide a
    // failure to make them in the next one.
    FixedQuadTree tree({0, 0}, 1.0f, c.depth, kMem_Container);
    const uint16_t n = tree.FindCell(c.x, c.y, c.extent, false);
    // The path can be followed only now, after FindCell has made the nodes along it.
    EXPECT_EQ(n, NodeAtPath(tree, c.path)) << c.x << "," << c.y << " e " << c.extent;
    // Looking again without creating finds the same node.
    EXPECT_EQ(tree.FindCell(c.x, c.y, c.extent, true), n);
  }
  FixedQuadTree tree({0, 0}, 1.0f, 2, kMem_Container);
  // With the last argument true nothing is created: the cell this point belongs in does not exist
  // yet, so the answer is kNoNode and the root remains the sole node.
  EXPECT_EQ(tree.FindCell(100, 100, 0, true), FixedQuadTree::kNoNode);
  EXPECT_EQ(tree.NodeCount(), 1u);
}

TEST(FixedQuadTreeTest, UpdateKeepsTheNodeWhenTheObjectStaysInIt) {
  FixedQuadTree tree({10.0f, 20.0f}, 64.0f, 4, kMem_Container);
  // The tree stores only the addresses, so the integers need no values.
  int a, b;
  const int32_t x = FixedQuadTree::ToFixed(15.0f), y = FixedQuadTree::ToFixed(25.0f);
  // The leaves are 64 / 2^4 = 4 units wide. The point lies 5 units in from the origin on both
  // axes, in the cell from 4 to 8, so a step of one fixed-point unit cannot leave it.
  const uint16_t na = tree.UpdateElement(&a, x, y, kOne / 4, FixedQuadTree::kNoNode);
  const uint16_t nb = tree.UpdateElement(&b, x, y, kOne / 4, FixedQuadTree::kNoNode);
  ASSERT_EQ(na, nb);
  EXPECT_NE(na, 0);
  const void* data = tree.Elements(na).Data();
  // The unchanged list pointer and order show that an update within the same node does not touch
  // the list. Removing and appending again would put b first.
  EXPECT_EQ(tree.UpdateElement(&a, x + 1, y, kOne / 4, na), na);
  EXPECT_EQ(tree.Elements(na).Data(), data);
  EXPECT_EQ(tree.Elements(na)[0], &a);  // order untouched
  EXPECT_EQ(tree.Elements(na).Capacity(), 8u);
  // Moving to the far corner takes it out of the old list.
  const uint16_t moved = tree.UpdateElement(&a, FixedQuadTree::ToFixed(70.0f), y, 0, na);
  EXPECT_NE(moved, na);
  EXPECT_EQ(tree.Elements(na).Count(), 1u);
  EXPECT_EQ(tree.Elements(moved)[0], &a);
}

TEST(FixedQuadTreeTest, QueriesAlwaysReturnTheRoot) {
  FixedQuadTree tree({0, 0}, 100.0f, 3, kMem_Container);
  int big, small;
  // An extent of 80 units cannot fit a child of side 50, whose loose cell adds only 25 on each
  // edge, so this object stays in node 0.
  ASSERT_EQ(tree.UpdateElement(&big, 50 * kOne, 50 * kOne, 80 * kOne, FixedQuadTree::kNoNode), 0);
  tree.UpdateElement(&small, 10 * kOne, 10 * kOne, 0, FixedQuadTree::kNoNode);
  Array<void*> out;
  // The circle is far outside the square, yet the root's object is listed: the root also holds
  // what lies outside or is too big, so its cell says nothing about where its objects are. The
  // small object sits deeper and is left out.
  EXPECT_EQ(tree.QueryCircle(-1000 * kOne, -1000 * kOne, 0, out), 1u);
  EXPECT_EQ(out[0], &big);
  out.Clear();
  EXPECT_EQ(tree.QueryRect(500 * kOne, 500 * kOne, 600 * kOne, 600 * kOne, out), 1u);
  out.Clear();
  EXPECT_EQ(tree.QueryCircle(10 * kOne, 10 * kOne, 0, out), 2u);
}

TEST(FixedQuadTreeTest, PruneFreesEmptySubtreesForReuse) {
  FixedQuadTree tree({0, 0}, 16.0f, 3, kMem_Container);
  int objs[6];
  uint16_t nodes[6];
  // The leaves are 2 units wide and the points step by 2 along a diagonal, so the six objects land
  // in six different leaves.
  for (int i = 0; i < 6; ++i)
    nodes[i] = tree.UpdateElement(&objs[i], (1 + 2 * i) * kOne, (15 - 2 * i) * kOne, 0,
                                  FixedQuadTree::kNoNode);
  const uint32_t used = tree.NodeCount();
  // With all six objects still in place no node on their paths may go, so the node count must not
  // change.
  EXPECT_EQ(tree.Prune(0), 6u);
  EXPECT_EQ(tree.NodeCount(), used);
  // Removing the objects leaves their nodes linked to the parents; it is the next Prune that
  // unlinks and frees them.
  for (int i = 0; i < 6; ++i) tree.MoveElement(nodes[i], &objs[i], FixedQuadTree::kNoNode);
  EXPECT_EQ(tree.Prune(0), 0u);
  for (int s = 0; s < 4; ++s) EXPECT_EQ(tree.NodeAt(0).child[s], FixedQuadTree::kNoNode);
  // Every other node comes back once before a new one is made.
  std::vector<uint16_t> again;
  // Starts at 1 because node 0, the root, is never given back. After sorting, the indices must be
  // exactly 1 to used - 1, so a node freed twice or lost would show as a repeat or a gap.
  for (uint32_t i = 1; i < used; ++i) again.push_back(tree.AllocNode());
  EXPECT_EQ(tree.NodeCount(), used);
  std::sort(again.begin(), again.end());
  for (uint32_t i = 1; i < used; ++i) EXPECT_EQ(again[i - 1], i);
  // Indices are dense from 0, so the first new node gets the old count as its index.
  EXPECT_EQ(tree.AllocNode(), used);  // then a new one
}

// Pins the order in which freed nodes are reused. At depth 1 the two objects sit in children 0 and
// 3, and after the prune the node of slot 3 must come back before that of slot 0. Changing the
// order in which Prune visits the slots would change later node numbers.
TEST(FixedQuadTreeTest, PruneFreesTheMostRecentlyFreedNodeLast) {
  FixedQuadTree tree({0, 0}, 16.0f, 1, kMem_Container);
  int a, b;
  const uint16_t na =
      tree.UpdateElement(&a, 1 * kOne, 1 * kOne, 0, FixedQuadTree::kNoNode);  // slot 0
  const uint16_t nb =
      tree.UpdateElement(&b, 15 * kOne, 15 * kOne, 0, FixedQuadTree::kNoNode);  // slot 3
  tree.MoveElement(na, &a, FixedQuadTree::kNoNode);
  tree.MoveElement(nb, &b, FixedQuadTree::kNoNode);
  EXPECT_EQ(tree.Prune(0), 0u);
  EXPECT_EQ(tree.AllocNode(), nb);
  EXPECT_EQ(tree.AllocNode(), na);
}

TEST(FixedQuadTreeTest, NodeIndicesAndDepthAreBounded) {
  LogCapture log;
  // A depth beyond the limit is reported in the log and clamped to kMaxDepth, so the tree remains
  // usable.
  FixedQuadTree deep({0, 0}, 131071.0f, 99, kMem_Container);
  EXPECT_TRUE(log.Contains("depth 99"));
  EXPECT_EQ(deep.Depth(), FixedQuadTree::kMaxDepth);
  // Down to the last level, and a walk through all of it fits its stack.
  int objs[64];
  // The strides scatter the points over the low part of the square, the largest coordinate being
  // 63 * 104729 = 6597927. Zero extent lets them sink as deep as the tree goes.
  for (int i = 0; i < 64; ++i)
    deep.UpdateElement(&objs[i], i * 7919, i * 104729, 0, FixedQuadTree::kNoNode);
  for (int i = 0; i < 64; ++i) {
    Array<void*> out;
    deep.QueryCircle(i * 7919, i * 104729, 0, out);
    EXPECT_NE(std::find(out.begin(), out.end(), &objs[i]), out.end()) << i;
    out.Clear();
    // A rectangle with equal corners is a single point and must still find the object lying on it.
    deep.QueryRect(i * 7919, i * 104729, i * 7919, i * 104729, out);
    EXPECT_NE(std::find(out.begin(), out.end(), &objs[i]), out.end()) << i;
  }
  // Cells stop halving at one fixed-point unit.
  FixedQuadTree tiny({0, 0}, 1.0f, 30, kMem_Container);
  int t;
  // The side is 16384 = 2^14 units, so it can be halved 14 times before it reaches 1. One
  // insertion thus makes at most 14 nodes below the root, 15 in all, whatever depth was asked for.
  EXPECT_NE(tiny.UpdateElement(&t, 5, 5, 0, FixedQuadTree::kNoNode), FixedQuadTree::kNoNode);
  EXPECT_LE(tiny.NodeCount(), 15u);

  FixedQuadTree full({0, 0}, 1.0f, 4, kMem_Container);
  // Takes nodes until the 16-bit indices run out. The 65535 nodes use 0 to 65534, which leaves one
  // value over for kNoNode.
  while (full.AllocNode() != FixedQuadTree::kNoNode) {
  }
  EXPECT_EQ(full.NodeCount(), 65535u);
  int o;
  // When no child can be made the insertion still succeeds, in the deepest node that exists.
  EXPECT_EQ(full.UpdateElement(&o, 100, 100, 0, FixedQuadTree::kNoNode), 0);  // stays in the root
}

// The test's own record of an object, and also the object itself: the tree holds the Entry's
// address, so the vector of entries must not be resized while they are in the tree. node is the
// last index UpdateElement returned, or kNoNode when the entry is out.
struct Entry {
  int32_t x, y, extent;
  uint16_t node;
  bool live;
};

int32_t RandomIn(Random& rng, int32_t lo, int32_t hi) {
  // Both ends are included: for 0 to 3 the remainder by 4 gives 0, 1, 2 or 3. Needs lo <= hi and a
  // range whose size fits an int32_t.
  return lo + int32_t(rng.NextUInt32() % uint32_t(hi - lo + 1));
}

void PlaceRandomly(Random& rng, Entry& e) {
  // Reaches 20 units past the 1024-unit square on each side, so some objects fall outside and must
  // be kept by the root.
  e.x = RandomIn(rng, -20 * kOne, 1044 * kOne);
  e.y = RandomIn(rng, -20 * kOne, 1044 * kOne);
  // About one in ten may be up to 120 units in extent, which spreads objects over the upper levels
  // as well as the leaves.
  e.extent = rng.NextUInt32() % 10 == 0 ? RandomIn(rng, 0, 120 * kOne) : RandomIn(rng, 0, 4 * kOne);
}

// Checks both queries against a scan: the candidates, filtered by the caller's own
// test, must be exactly the entries that meet the shape, each once.
void CheckQueries(const FixedQuadTree& tree, const std::vector<Entry>& entries, Random& rng) {
  for (int q = 0; q < 20; ++q) {
    const int32_t cx = RandomIn(rng, -50 * kOne, 1074 * kOne),
                  cy = RandomIn(rng, -50 * kOne, 1074 * kOne);
    const int32_t r = RandomIn(rng, 0, 60 * kOne);
    const int32_t w = RandomIn(rng, 0, 80 * kOne), h = RandomIn(rng, 0, 80 * kOne);
    std::vector<const Entry*> circleScan, rectScan;
    for (const Entry& e : entries) {
      if (!e.live) continue;
      // Distances reach millions of fixed-point units, so their squares need 64 bits.
      const int64_t dx = int64_t(e.x) - cx, dy = int64_t(e.y) - cy, reach = int64_t(r) + e.extent;
      if (dx * dx + dy * dy <= reach * reach) circleScan.push_back(&e);
      if (int64_t(e.x) + e.extent >= cx && int64_t(e.x) - e.extent <= int64_t(cx) + w &&
          int64_t(e.y) + e.extent >= cy && int64_t(e.y) - e.extent <= int64_t(cy) + h)
        rectScan.push_back(&e);
    }
    Array<void*> out;
    const uint32_t appended = tree.QueryCircle(cx, cy, r, out);
    ASSERT_EQ(appended, out.Count());
    std::vector<const Entry*> got, all;
    for (void* p : out) {
      const Entry* e = static_cast<const Entry*>(p);
      all.push_back(e);
      const int64_t dx = int64_t(e->x) - cx, dy = int64_t(e->y) - cy,
                    reach = int64_t(r) + e->extent;
      if (dx * dx + dy * dy <= reach * reach) got.push_back(e);
    }
    // Sorting puts equal pointers next to each other, so an object listed twice is caught before
    // filtering.
    std::sort(all.begin(), all.end());
    ASSERT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    // The scan ran through one vector in index order, which is address order, so the sorted
    // candidates can be compared with it directly. Equality proves that no object meeting the
    // shape was missed.
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, circleScan);
    ASSERT_LT(all.size(), entries.size() / 4);  // the index does prune

    // The narrowed circle finds the same, also for a test that reaches a margin
    // past each extent, and never more candidates than the loose walk.
    const size_t loose = all.size();
    for (const int32_t margin : {0, 3 * kOne}) {
      std::vector<const Entry*> scan, found, seen;
      for (const Entry& e : entries) {
        if (!e.live) continue;
        const int64_t dx = int64_t(e.x) - cx, dy = int64_t(e.y) - cy,
                      reach = int64_t(r) + e.extent + margin;
        if (dx * dx + dy * dy <= reach * reach) scan.push_back(&e);
      }
      out.Clear();
      const uint32_t listed = tree.QueryCircleReach(cx, cy, r, margin, out);
      ASSERT_EQ(listed, out.Count());
      for (void* p : out) {
        const Entry* e = static_cast<const Entry*>(p);
        seen.push_back(e);
        const int64_t dx = int64_t(e->x) - cx, dy = int64_t(e->y) - cy,
                      reach = int64_t(r) + e->extent + margin;
        if (dx * dx + dy * dy <= reach * reach) found.push_back(e);
      }
      std::sort(seen.begin(), seen.end());
      ASSERT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
      std::sort(found.begin(), found.end());
      ASSERT_EQ(found, scan) << "margin " << margin;
      // Compared only for margin 0: a wider reach searches a larger area and may rightly list more
      // than the plain query.
      if (margin == 0) {
        ASSERT_LE(seen.size(), loose);
      }
    }

    // Queries append, so the circle's candidates must go before the rectangle is tried.
    out.Clear();
    all.clear();
    got.clear();
    tree.QueryRect(cx, cy, cx + w, cy + h, out);
    for (void* p : out) {
      const Entry* e = static_cast<const Entry*>(p);
      all.push_back(e);
      if (int64_t(e->x) + e->extent >= cx && int64_t(e->x) - e->extent <= int64_t(cx) + w &&
          int64_t(e->y) + e->extent >= cy && int64_t(e->y) - e->extent <= int64_t(cy) + h)
        got.push_back(e);
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, rectScan);
  }
}

// A node's cell in absolute fixed point.
struct WalkBox {
  // 64 bits, so that growing a cell and squaring distances to it cannot overflow.
  int64_t x, y, side;
};

// How far v lies outside the range on one axis, 0 within it or on its ends: for 5 to 9, 3 gives 2
// and 12 gives 3. The squares for both axes add up to the squared distance to the nearest point of
// a box.
int64_t DistanceOutside(int64_t v, int64_t lo, int64_t hi) {
  return v < lo ? lo - v : (v > hi ? v - hi : 0);
}

// What a query must list, in its order: every node whose loose cell (the cell
// grown by half its side on each edge) passes meets, the root always, each node's
// objects before its children's subtrees, those from the last slot to the first.
template <class Meets>
void Walk(const FixedQuadTree& tree, uint16_t node, WalkBox b, const Meets& meets,
          std::vector<void*>& out, std::vector<WalkBox>& boxes) {
  // Half the side serves twice, as the loose margin and as the side of a child.
  const int64_t m = b.side / 2;
  // Dropping the whole subtree loses nothing: a child grown by a quarter of this side stays inside
  // this cell grown by a half.
  if (node != 0 && !meets(b.x - m, b.y - m, b.x + b.side + m, b.y + b.side + m)) return;
  for (void* p : tree.Elements(node)) out.push_back(p);
  boxes.push_back(b);
  for (int slot = 3; slot >= 0; --slot) {
    const uint16_t c = tree.NodeAt(node).child[slot];
    if (c != FixedQuadTree::kNoNode)
      Walk(tree, c, {b.x + (slot & 1 ? m : 0), b.y + (slot & 2 ? m : 0), m}, meets, out, boxes);
  }
}

TEST(FixedQuadTreeTest, QueriesListTheNodesOfAPreOrderWalkForShapesTouchingLooseCells) {
  Random rng(77);
  // The origin is off zero and differs by axis, so a forgotten offset or swapped axes would show.
  FixedQuadTree tree({-3.0f, 5.0f}, 256.0f, 5, kMem_Container);
  std::vector<Entry> entries(1500);
  for (Entry& e : entries) {
    e.x = RandomIn(rng, -3 * kOne, 253 * kOne);
    e.y = RandomIn(rng, 5 * kOne, 261 * kOne);
    e.extent = RandomIn(rng, 0, rng.NextUInt32() % 8 == 0 ? 40 * kOne : kOne);
    e.node = tree.UpdateElement(&e, e.x, e.y, e.extent, FixedQuadTree::kNoNode);
  }
  // Emptied nodes and pruned subtrees must drop out of later walks.
  for (size_t i = 0; i < entries.size(); i += 3) {
    // Taking out a third of the entries and pruning puts freed nodes up for reuse. The updates
    // that follow move some entries and, for those just removed (such as index 6), insert them
    // again with kNoNode.
    tree.MoveElement(entries[i].node, &entries[i], FixedQuadTree::kNoNode);
    entries[i].node = FixedQuadTree::kNoNode;
  }
  tree.Prune(0);
  for (size_t i = 1; i < entries.size(); i += 5) {
    entries[i].x += kOne * 7;
    entries[i].node = tree.UpdateElement(&entries[i], entries[i].x, entries[i].y, entries[i].extent,
                                         entries[i].node);
  }

  // Must match the tree's constructor arguments in fixed point, as the reference walk derives all
  // its cells from this box.
  const WalkBox root = {-3 * kOne, 5 * kOne, 256 * kOne};
  std::vector<void*> unused;
  std::vector<WalkBox> boxes;
  // A test that accepts everything makes the walk collect the box of each node in the tree; the
  // shapes below are built around these boxes.
  Walk(
      tree, 0, root, [](int64_t, int64_t, int64_t, int64_t) { return true; }, unused, boxes);
  ASSERT_GT(boxes.size(), 300u);

  auto checkCircle = [&](int64_t cx, int64_t cy, int64_t r) {
    std::vector<void*> want;
    std::vector<WalkBox> seen;
    Walk(
        tree, 0, root,
        [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
          const int64_t dx = DistanceOutside(cx, x0, x1), dy = DistanceOutside(cy, y0, y1);
          return dx * dx + dy * dy <= r * r;
        },
        want, seen);
    Array<void*> out;
    // The count is checked first because std::equal then reads want.size() elements from out.
    ASSERT_EQ(tree.QueryCircle(int32_t(cx), int32_t(cy), int32_t(r), out), want.size());
    ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << cx << " " << cy << " " << r;
  };
  auto checkRect = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    std::vector<void*> want;
    std::vector<WalkBox> seen;
    Walk(
        tree, 0, root,
        [&](int64_t lx, int64_t ly, int64_t hx, int64_t hy) {
          // Edges are inclusive: a rectangle that merely touches a loose cell still lists the
          // node.
          return lx <= x1 && hx >= x0 && ly <= y1 && hy >= y0;
        },
        want, seen);
    Array<void*> out;
    ASSERT_EQ(tree.QueryRect(int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1), out), want.size());
    ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << x0 << " " << y0;
  };

  // From a corner, 3k along x and 4k along y is exactly 5k away, as 9 + 16 = 25. One unit more on
  // either axis puts the corner out of reach.
  const int64_t k = 3 * kOne + 1;  // with 4k and 5k, a circle that meets a corner exactly
  for (const WalkBox& b : boxes) {
    // The edges of the loose cell, from which touching and just-missing shapes are placed.
    const int64_t m = b.side / 2, lo = b.x - m, hi = b.x + b.side + m, loY = b.y - m,
                  hiY = b.y + b.side + m, midX = b.x + m, midY = b.y + m;
    const struct {
      int64_t cx, cy, r;
    } circles[] = {
        {lo - 5 * k, midY, 5 * k},
        {lo - 5 * k - 1, midY, 5 * k},  // edge touched, missed by one
        {hi + 5 * k, midY, 5 * k},
        {hi + 5 * k + 1, midY, 5 * k},
        {midX, loY - 5 * k, 5 * k},
        {midX, hiY + 5 * k + 1, 5 * k},
        {lo - 3 * k, loY - 4 * k, 5 * k},
        {hi + 3 * k, hiY + 4 * k + 1, 5 * k},  // corners
        {midX, midY, 0},
        {midX, midY, 2 * b.side},  // a point; the whole subtree
    };
    for (const auto& c : circles) checkCircle(c.cx, c.cy, c.r);
    // One fixed-point unit separates each touching rectangle from one that misses the same edge,
    // which catches a < used for a <=.
    checkRect(hi, midY, hi + k, midY);  // touches the high x edge
    checkRect(hi + 1, midY, hi + k, midY);
    checkRect(midX, loY - k, midX, loY);
    checkRect(midX, loY - k, midX, loY - 1);
    checkRect(lo - k, loY - k, hi + k, hiY + k);
  }
}

TEST(FixedQuadTreeTest, QueriesMatchABruteForceScanThroughInsertsMovesAndRemovals) {
  Random rng(20261213);
  FixedQuadTree tree({0, 0}, 1024.0f, 6, kMem_Container);
  // Sized once and never grown, since the tree keeps pointers to the elements.
  std::vector<Entry> entries(10000);
  for (Entry& e : entries) {
    PlaceRandomly(rng, e);
    e.live = true;
    e.node = tree.UpdateElement(&e, e.x, e.y, e.extent, FixedQuadTree::kNoNode);
  }
  CheckQueries(tree, entries, rng);
  for (int round = 0; round < 6; ++round) {
    for (int step = 0; step < 5000; ++step) {
      Entry& e = entries[rng.NextUInt32() % entries.size()];
      const uint32_t op = rng.NextUInt32() % 4;
      // A removed entry comes back at a new place whatever op says, so the tree stays well filled.
      if (!e.live) {
        PlaceRandomly(rng, e);
        e.live = true;
        e.node = tree.UpdateElement(&e, e.x, e.y, e.extent, FixedQuadTree::kNoNode);
      } else if (op == 0) {
        // Moving to kNoNode removes the object. The stored index must be cleared with it, or a
        // later insertion would look for the object in its old node.
        tree.MoveElement(e.node, &e, FixedQuadTree::kNoNode);
        e.live = false;
        e.node = FixedQuadTree::kNoNode;
      } else if (op == 1) {
        PlaceRandomly(rng, e);  // a jump anywhere
        e.node = tree.UpdateElement(&e, e.x, e.y, e.extent, e.node);
      } else {
        // Leaves are 1024 / 2^6 = 16 units wide, so a step of up to one unit often keeps the node
        // and exercises the update that leaves the lists alone.
        e.x += RandomIn(rng, -kOne, kOne);  // a small step
        e.y += RandomIn(rng, -kOne, kOne);
        e.node = tree.UpdateElement(&e, e.x, e.y, e.extent, e.node);
      }
    }
    // Pruning in odd rounds only lets the queries run both over trees with emptied nodes and over
    // freshly pruned ones.
    if (round % 2) tree.Prune(0);
    CheckQueries(tree, entries, rng);
  }
}

}  // namespace
