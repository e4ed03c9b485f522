#include "core/Treap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "core/BitSet.h"

namespace {

using Tree = Treap<uint64_t>;
using Node = Tree::TreapNode;

Node MakeNode(uint64_t key, uint32_t priority) {
  Node n;
  n.m_key = key;
  n.m_priority = priority;
  return n;
}

// Checks both orders below n (keys never decrease in order; a sink may leave an
// equal key on the left); returns the subtree's node count.
int CheckInvariants(const Node* n, const uint64_t* low, const uint64_t* high) {
  if (!n) return 0;
  if (low) {
    EXPECT_GE(n->m_key, *low);
  }
  if (high) {
    EXPECT_LE(n->m_key, *high);
  }
  for (const Node* c : {n->m_left, n->m_right}) {
    if (c) {
      EXPECT_LE(c->m_priority, n->m_priority);
    }
  }
  return 1 + CheckInvariants(n->m_left, low, &n->m_key) +
         CheckInvariants(n->m_right, &n->m_key, high);
}

// The link that holds target, searched by pointer.
Node** LinkOf(Node** link, const Node* target) {
  if (!*link) return nullptr;
  if (*link == target) return link;
  Node** found = LinkOf(&(*link)->m_left, target);
  return found ? found : LinkOf(&(*link)->m_right, target);
}

template <class AnyTree>
std::vector<uint64_t> InOrderKeys(AnyTree& tree, uint32_t minPriority = 0) {
  std::vector<uint64_t> keys;
  for (typename AnyTree::Iterator it(tree, minPriority); !it.IsDone(); it.Next())
    keys.push_back(it.Current()->m_key);
  return keys;
}

TEST(TreapTest, EqualPrioritiesInKeyOrderMakeARightChain) {
  Node n[3] = {MakeNode(1, 5), MakeNode(2, 5), MakeNode(3, 5)};
  Tree tree;
  for (Node& x : n) tree.Insert(&x);
  EXPECT_EQ(tree.Root(), &n[0]);
  EXPECT_EQ(n[0].m_right, &n[1]);
  EXPECT_EQ(n[1].m_right, &n[2]);
  EXPECT_EQ(n[0].m_left, nullptr);
  EXPECT_EQ(n[1].m_left, nullptr);
  EXPECT_EQ(tree.Count(), 3);
}

TEST(TreapTest, HigherPriorityInsertSplitsTheSubtreeByKey) {
  Node n[4] = {MakeNode(10, 1), MakeNode(20, 2), MakeNode(30, 3), MakeNode(20, 9)};
  Tree tree;
  for (Node& x : n) tree.Insert(&x);
  EXPECT_EQ(tree.Root(), &n[3]);
  EXPECT_EQ(CheckInvariants(tree.Root(), nullptr, nullptr), 4);
  // The old key 20 is not smaller than the new one: it goes right.
  EXPECT_EQ(InOrderKeys(tree), (std::vector<uint64_t>{10, 20, 20, 30}));
  EXPECT_EQ(n[3].m_left, &n[0]);
}

TEST(TreapTest, RemovingTheRootPrefersTheRightChildOnTies) {
  Node n[3] = {MakeNode(2, 9), MakeNode(1, 4), MakeNode(3, 4)};
  Tree tree;
  for (Node& x : n) tree.Insert(&x);
  tree.Remove(tree.RootLink());
  EXPECT_EQ(tree.Root(), &n[2]);
  EXPECT_EQ(n[2].m_left, &n[1]);
  EXPECT_EQ(n[0].m_left, nullptr);
  EXPECT_EQ(n[0].m_right, nullptr);
  EXPECT_EQ(tree.Count(), 2);
}

// Serving the root each time: among equal priorities the order comes from the
// tree's shape, so it depends on the keys and on what higher priorities split on
// their way in; it is neither arrival order nor key order. A queue that serves
// ties some other way (a heap, a sequence number in the key) would change it.
TEST(TreapTest, RootServiceOrderOfEqualPrioritiesFollowsTheShape) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, uint32_t>> inserts;  // key, priority
    std::vector<uint64_t> served;
  };
  const Case cases[] = {
      {"rising keys: arrival order", {{10, 5}, {20, 5}, {30, 5}}, {10, 20, 30}},
      {"first key in the middle: its right side first", {{20, 5}, {10, 5}, {30, 5}}, {20, 30, 10}},
      {"falling keys: arrival order", {{30, 5}, {20, 5}, {10, 5}}, {30, 20, 10}},
      {"a higher priority splits the chain: the part above its key first",
       {{10, 5}, {20, 5}, {30, 5}, {25, 9}},
       {25, 30, 10, 20}},
      {"equal keys keep arrival order", {{7, 5}, {7, 5}, {7, 5}}, {7, 7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Node> nodes;
    for (const auto& [key, priority] : c.inserts) nodes.push_back(MakeNode(key, priority));
    Tree tree;
    for (Node& n : nodes) tree.Insert(&n);
    std::vector<uint64_t> served;
    std::vector<const Node*> order;
    while (!tree.IsEmpty()) {
      served.push_back(tree.Root()->m_key);
      order.push_back(tree.Root());
      tree.Remove(tree.RootLink());
    }
    EXPECT_EQ(served, c.served);
    if (c.inserts.front().first == c.inserts.back().first) {
      for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(order[i], &nodes[i]);
    }
  }
}

TEST(TreapTest, FindAndFindLink) {
  Node n[4] = {MakeNode(10, 8), MakeNode(20, 6), MakeNode(30, 4), MakeNode(40, 2)};
  Tree tree;
  for (Node& x : n) tree.Insert(&x);
  EXPECT_EQ(tree.Find(30), &n[2]);
  EXPECT_EQ(tree.Find(25), nullptr);
  struct Case {
    uint64_t key;
    uint32_t minPriority;
    const Node* expect;
  };
  const Case cases[] = {
      {30, 0, &n[2]},    // exact
      {25, 0, &n[2]},    // between two keys: the larger
      {5, 0, &n[0]},     // below all
      {45, 0, nullptr},  // above all
      {30, 5, nullptr},  // the node is hidden by its priority
      {15, 7, nullptr},  // the walk stops before 20
      {5, 7, &n[0]},
  };
  for (const Case& c : cases) {
    Node** link = tree.FindLink(c.key, c.minPriority);
    EXPECT_EQ(link ? *link : nullptr, c.expect) << c.key << " min " << c.minPriority;
  }
  // 64-bit keys compare unsigned, high word first.
  Node big = MakeNode(0x100000000ull, 1), top = MakeNode(0xFFFFFFFF00000000ull, 1);
  tree.Insert(&big);
  tree.Insert(&top);
  EXPECT_EQ(InOrderKeys(tree).back(), 0xFFFFFFFF00000000ull);
}

TEST(TreapTest, SinkMovesTheRootUnderItsHigherChild) {
  struct Case {
    uint32_t left, right;
    bool leftUp;
  };
  for (const Case& c : {Case{5, 7, false}, Case{7, 5, true}, Case{6, 6, true}}) {
    Node n[3] = {MakeNode(2, 9), MakeNode(1, c.left), MakeNode(3, c.right)};
    Tree tree;
    for (Node& x : n) tree.Insert(&x);
    n[0].m_priority = 1;
    Tree::Sink(tree.RootLink());
    EXPECT_EQ(tree.Root(), c.leftUp ? &n[1] : &n[2]);
    EXPECT_EQ(CheckInvariants(tree.Root(), nullptr, nullptr), 3);
    EXPECT_EQ(InOrderKeys(tree), (std::vector<uint64_t>{1, 2, 3}));
  }
}

TEST(TreapTest, IteratorSkipsSubtreesBelowTheMinimumPriority) {
  Node n[5] = {MakeNode(3, 9), MakeNode(1, 7), MakeNode(5, 2), MakeNode(4, 1), MakeNode(6, 1)};
  Tree tree;
  for (Node& x : n) tree.Insert(&x);
  EXPECT_EQ(InOrderKeys(tree, 0), (std::vector<uint64_t>{1, 3, 4, 5, 6}));
  EXPECT_EQ(InOrderKeys(tree, 2), (std::vector<uint64_t>{1, 3, 5}));
  EXPECT_EQ(InOrderKeys(tree, 3), (std::vector<uint64_t>{1, 3}));
  EXPECT_TRUE(InOrderKeys(tree, 10).empty());
}

// Random inserts, removals, sinks and iterator removals checked against a multimap.
template <TreapTies kTies>
void RandomOperationsKeepBothOrdersAndTheKeySet() {
  using Tree = Treap<uint64_t, kTies>;
  std::mt19937 rng(7);
  std::vector<Node> pool(600);
  std::vector<Node*> live, spare;
  for (Node& n : pool) spare.push_back(&n);
  std::multimap<uint64_t, Node*> model;
  Tree tree;
  for (int step = 0; step < 4000; ++step) {
    const int op = int(rng() % 10);
    if ((op < 5 || live.empty()) && !spare.empty()) {
      Node* n = spare.back();
      spare.pop_back();
      *n = MakeNode(rng() % 200, rng() % 50);
      tree.Insert(n);
      live.push_back(n);
      model.emplace(n->m_key, n);
    } else if (op < 7 && !live.empty()) {
      const size_t i = rng() % live.size();
      Node* n = live[i];
      Node** link = LinkOf(tree.RootLink(), n);
      ASSERT_NE(link, nullptr);
      ASSERT_EQ(tree.LinkOf(n), link);
      if (rng() % 2) {
        n->m_priority /= 2;
        Tree::Sink(link);
        continue;
      }
      tree.Remove(link);
      live.erase(live.begin() + long(i));
      spare.push_back(n);
      for (auto it = model.find(n->m_key); it != model.end(); ++it)
        if (it->second == n) {
          model.erase(it);
          break;
        }
    } else if (!live.empty()) {
      // Removes every node with a key divisible by a random number while iterating.
      const uint64_t div = 3 + rng() % 20;
      std::vector<uint64_t> seen;
      for (typename Tree::Iterator it(tree, 0); !it.IsDone();) {
        Node* n = it.Current();
        seen.push_back(n->m_key);
        if (n->m_key % div) {
          it.Next();
          continue;
        }
        it.RemoveCurrent();
        live.erase(std::find(live.begin(), live.end(), n));
        spare.push_back(n);
      }
      ASSERT_TRUE(std::is_sorted(seen.begin(), seen.end()));
      ASSERT_EQ(seen.size(), model.size());
      std::erase_if(model, [div](const auto& kv) { return kv.first % div == 0; });
    }
    ASSERT_EQ(CheckInvariants(tree.Root(), nullptr, nullptr), tree.Count());
    ASSERT_EQ(size_t(tree.Count()), model.size());
  }
  std::vector<uint64_t> expect;
  for (const auto& kv : model) expect.push_back(kv.first);
  EXPECT_EQ(InOrderKeys(tree), expect);
}

TEST(TreapTest, RandomOperationsKeepBothOrdersAndTheKeySet) {
  RandomOperationsKeepBothOrdersAndTheKeySet<TreapTies::kArrival>();
}

TEST(TreapTest, RandomOperationsKeepBothOrdersAndTheKeySetWithHashedTies) {
  RandomOperationsKeepBothOrdersAndTheKeySet<TreapTies::kKeyHash>();
}

// The rules written out as plainly as they read, on indices into a second pool:
// the tree's walks must build exactly this shape, link for link, so the order in
// which equal priorities are served cannot drift when the walks change. Ranks
// are the priorities, or with hashed ties the priority then the key's hash.
template <TreapTies kTies>
struct PlainTreap {
  struct P {
    uint64_t key;
    uint32_t priority;
    int left = -1, right = -1;
  };
  std::vector<P> n;
  int root = -1;

  int Split(int t, uint64_t key, int* greater) {  // returns the smaller part
    if (t < 0) return *greater = -1;
    if (n[t].key < key) {
      n[t].right = Split(n[t].right, key, greater);
      return t;
    }
    int smaller = Split(n[t].left, key, &n[t].left);
    *greater = t;
    return smaller;
  }
  uint64_t Rank(int i) const { return Treap<uint64_t, kTies>::RankOf(n[i].key, n[i].priority); }
  int Insert(int t, int x) {
    if (t < 0 || Rank(t) < Rank(x)) {
      n[x].left = Split(t, n[x].key, &n[x].right);
      return x;
    }
    int& child = n[t].key <= n[x].key ? n[t].right : n[t].left;
    child = Insert(child, x);
    return t;
  }
  int Merge(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    if (Rank(a) > Rank(b)) {
      n[a].right = Merge(n[a].right, b);
      return a;
    }
    n[b].left = Merge(a, n[b].left);
    return b;
  }
  int Remove(int t, int x) {  // x is found by identity along its key's path
    if (t == x) {
      const int merged = Merge(n[x].left, n[x].right);
      n[x].left = n[x].right = -1;
      return merged;
    }
    int& child = n[x].key < n[t].key ? n[t].left : n[t].right;
    child = Remove(child, x);
    return t;
  }
};

template <TreapTies kTies>
void ShapeMatchesThePlainRulesWithManyTies() {
  using Tree = Treap<uint64_t, kTies>;
  for (const uint32_t priorities : {1u, 3u, 40u}) {
    SCOPED_TRACE(priorities);
    std::mt19937 rng(priorities);
    constexpr int kNodes = 300;
    std::vector<Node> nodes(kNodes);
    PlainTreap<kTies> plain;
    plain.n.resize(kNodes);
    std::vector<int> live, spare;
    for (int i = kNodes - 1; i >= 0; --i) spare.push_back(i);
    Tree tree;
    auto index = [&](const Node* p) { return p ? int(p - nodes.data()) : -1; };
    for (int step = 0; step < 3000; ++step) {
      const uint32_t op = rng() % 8;
      if ((op < 4 || live.empty()) && !spare.empty()) {
        const int x = spare.back();
        spare.pop_back();
        nodes[x] = MakeNode(rng() % 64, rng() % priorities);
        plain.n[x] = {nodes[x].m_key, nodes[x].m_priority};
        tree.Insert(&nodes[x]);
        plain.root = plain.Insert(plain.root, x);
        live.push_back(x);
      } else {
        // The root most of the time, as the queue serves; else any node.
        const auto root = std::find(live.begin(), live.end(), index(tree.Root()));
        const size_t at = op < 6 ? size_t(root - live.begin()) : rng() % live.size();
        const int x = live[at];
        tree.Remove(LinkOf(tree.RootLink(), &nodes[x]));
        plain.root = plain.Remove(plain.root, x);
        live.erase(live.begin() + long(at));
        spare.push_back(x);
      }
      ASSERT_EQ(index(tree.Root()), plain.root) << "step " << step;
      for (int x : live) {
        ASSERT_EQ(index(nodes[x].m_left), plain.n[x].left) << "step " << step;
        ASSERT_EQ(index(nodes[x].m_right), plain.n[x].right) << "step " << step;
      }
      ASSERT_EQ(tree.Count(), int(live.size()));
    }
  }
}

TEST(TreapTest, ShapeMatchesThePlainRulesWithManyTies) {
  ShapeMatchesThePlainRulesWithManyTies<TreapTies::kArrival>();
}

TEST(TreapTest, ShapeMatchesThePlainRulesWithManyTiesHashed) {
  ShapeMatchesThePlainRulesWithManyTies<TreapTies::kKeyHash>();
}

// Depth of the deepest node, without recursion: a chain may be long.
template <class AnyTree>
int Depth(const AnyTree& tree) {
  std::vector<std::pair<const Node*, int>> stack;
  if (tree.Root()) stack.push_back({tree.Root(), 1});
  int deepest = 0;
  while (!stack.empty()) {
    const auto [n, d] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, d);
    for (const Node* c : {n->m_left, n->m_right})
      if (c) stack.push_back({c, d + 1});
  }
  return deepest;
}

// A level queues thousands of requests at one priority in key order: with the
// plain rule they hang as one chain, which each later insert walks.
TEST(TreapTest, HashedTiesSpreadOnePriorityQueuedInKeyOrder) {
  constexpr int kNodes = 20000;
  std::vector<Node> nodes(kNodes);
  Treap<uint64_t, TreapTies::kKeyHash> tree;
  for (int i = 0; i < kNodes; ++i) {
    nodes[size_t(i)] = MakeNode(uint64_t(i) << 24, 1000);
    tree.Insert(&nodes[size_t(i)]);
  }
  EXPECT_LT(Depth(tree), 64);
  EXPECT_EQ(CheckInvariants(tree.Root(), nullptr, nullptr), kNodes);
  // Equal keys still rank by arrival: the later one lands below.
  Node twin = MakeNode(nodes[77].m_key, 1000);
  tree.Insert(&twin);
  EXPECT_NE(tree.LinkOf(&twin), nullptr);
  EXPECT_EQ(tree.Find(twin.m_key), &nodes[77]);
  std::vector<Node> few(100);
  Treap<uint64_t> plain;
  for (size_t i = 0; i < few.size(); ++i) {
    few[i] = MakeNode(uint64_t(i) << 24, 1000);
    plain.Insert(&few[i]);
  }
  EXPECT_EQ(Depth(plain), 100);
}

TEST(BitSetTest, FindFirstClear) {
  struct Case {
    std::vector<uint8_t> bits;
    int expect;
  };
  std::vector<uint8_t> full(16, 0xFF), firstByteFull(16, 0xFF), secondGroup(16, 0xFF),
      last(16, 0xFF);
  firstByteFull[1] = 0x7F;
  secondGroup[13] = 0xFB;
  last[15] = 0xFE;
  const Case cases[] = {
      {full, -1},
      {firstByteFull, 8},
      {secondGroup, 13 * 8 + 5},
      {last, 127},
      {std::vector<uint8_t>(8, 0), 0},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}, 57},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BitSetFindFirstClear(c.bits.data(), int(c.bits.size())), c.expect) << c.expect;
}

}  // namespace
