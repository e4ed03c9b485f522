#pragma once
// Treap<K>: an intrusive binary search tree by key that is also a max-heap by a
// 32-bit priority, so the root is the most urgent node and in-order is key order.
// Objects become nodes by deriving from TreapNode; the tree allocates nothing.
// Not synchronised: the owner guards each tree with its own lock.
#include <cstdint>
#include <type_traits>

#include "core/Array.h"

// How nodes of equal priority rank among themselves. kArrival: a newcomer goes
// below every node of its priority, so equal priorities queued in key order hang
// as one chain that every insert walks and every removal may walk. kKeyHash: a
// hash of the key ranks them, so they spread as a random tree would; nodes of
// equal key still rank by arrival.
enum class TreapTies : uint8_t { kArrival, kKeyHash };

template <class K>
struct TreapNodeOf {
  K m_key{};
  uint32_t m_priority = 0;  // larger is higher
  TreapNodeOf* m_left = nullptr;
  TreapNodeOf* m_right = nullptr;
};

template <class K, TreapTies kTies = TreapTies::kArrival>
class Treap {
 public:
  using TreapNode = TreapNodeOf<K>;

  // Where a node stands in the heap: its priority, then (kKeyHash) its key's hash.
  using RankType = std::conditional_t<kTies == TreapTies::kArrival, uint32_t, uint64_t>;
  static RankType RankOf(const K& key, uint32_t priority) {
    if constexpr (kTies == TreapTies::kArrival) {
      (void)key;
      return priority;
    } else {
      uint64_t h = uint64_t(key);
      h ^= h >> 33;
      h *= 0xff51afd7ed558ccdull;
      h ^= h >> 33;
      return uint64_t(priority) << 32 | h >> 32;
    }
  }
  static RankType Rank(const TreapNode* n) { return RankOf(n->m_key, n->m_priority); }

  TreapNode* Root() const { return m_root; }
  int32_t Count() const { return m_count; }
  bool IsEmpty() const { return m_root == nullptr; }
  TreapNode** RootLink() { return &m_root; }

  // Hangs node below every node of at least its rank; among equal keys of equal
  // priority it lands after the existing ones.
  // The walks branch on their compares even where keys compare like coin flips:
  // a predicted branch lets the next node's load start before the compare is
  // done, and a side picked arithmetically made inserts slower, not faster.
  void Insert(TreapNode* node) {
    const K key = node->m_key;
    const RankType rank = Rank(node);
    TreapNode** link = &m_root;
    for (TreapNode* n = *link; n && Rank(n) >= rank; n = *link)
      link = n->m_key <= key ? &n->m_right : &n->m_left;
    TreapNode* rest = *link;
    *link = node;
    // Split what hung there by the new key along the new node's two spines.
    TreapNode** left = &node->m_left;
    TreapNode** right = &node->m_right;
    while (rest) {
      const bool smaller = rest->m_key < key;
      TreapNode*** side = smaller ? &left : &right;
      **side = rest;
      *side = smaller ? &rest->m_right : &rest->m_left;
      rest = **side;
    }
    *left = nullptr;
    *right = nullptr;
    ++m_count;
  }

  // Unlinks the node *link holds; its subtrees merge into its place: the left
  // one's right spine and the right one's left spine interleave by rank, the
  // right one first on ties. Each side's run is a loop of its own, so a step
  // waits only for the load of the node it moves to, not for the compare before
  // it: with arrival ties, queued requests of one priority hang as long chains,
  // whose runs are long and predicted.
  void Remove(TreapNode** link) {
    TreapNode* node = *link;
    TreapNode* a = node->m_left;
    TreapNode* b = node->m_right;
    node->m_left = nullptr;
    node->m_right = nullptr;
    --m_count;
    if (!a || !b) {
      *link = a ? a : b;
      return;
    }
    RankType pa = Rank(a);
    RankType pb = Rank(b);
    for (;;) {
      if (pa > pb) {
        *link = a;
        do {
          link = &a->m_right;
          a = *link;
          if (!a) {
            *link = b;
            return;
          }
          pa = Rank(a);
        } while (pa > pb);
      } else {
        *link = b;
        do {
          link = &b->m_left;
          b = *link;
          if (!b) {
            *link = a;
            return;
          }
          pb = Rank(b);
        } while (pa <= pb);
      }
    }
  }

  // A node with the key, or null.
  TreapNode* Find(const K& key) const {
    TreapNode* n = m_root;
    while (n) {
      if (n->m_key == key) return n;
      n = n->m_key <= key ? n->m_right : n->m_left;
    }
    return nullptr;
  }

  // The link of the node with the key, else of the smallest visited node with a
  // greater key, else null; the walk stops at nodes below minPriority.
  TreapNode** FindLink(const K& key, uint32_t minPriority) {
    TreapNode** link = &m_root;
    TreapNode** greater = nullptr;
    while (*link && (*link)->m_priority >= minPriority) {
      TreapNode* n = *link;
      if (n->m_key == key) return link;
      if (n->m_key <= key) {
        link = &n->m_right;
      } else {
        greater = link;
        link = &n->m_left;
      }
    }
    return greater;
  }

  // The link that holds a node of the tree, or null: a walk by key, trying both
  // sides of an equal key (a sink may leave one on the left), pruned where the
  // ranks say the node cannot lie below.
  TreapNode** LinkOf(const TreapNode* node) { return LinkBelow(&m_root, node, Rank(node)); }

  // Restores the heap order after the priority of the node *link holds dropped.
  // Rotations may then leave a key equal to a node's in its left subtree.
  static void Sink(TreapNode** link) {
    TreapNode* node = *link;
    for (;;) {
      TreapNode* l = node->m_left;
      TreapNode* r = node->m_right;
      const RankType rank = Rank(node);
      const bool leftUp = l && Rank(l) > rank && (!r || Rank(l) >= Rank(r));
      const bool rightUp = !leftUp && r && Rank(r) > rank;
      if (leftUp) {
        node->m_left = l->m_right;
        l->m_right = node;
        *link = l;
        link = &l->m_right;
      } else if (rightUp) {
        node->m_right = r->m_left;
        r->m_left = node;
        *link = r;
        link = &r->m_left;
      } else {
        return;
      }
    }
  }

  // In-order walk over the nodes of at least a minimum priority (a node below it
  // hides its subtree). Keeps the root-to-current path.
  class Iterator {
   public:
    Iterator(Treap& tree, uint32_t minPriority) : m_tree(tree), m_minPriority(minPriority) {
      PushLeftSpine(tree.m_root);
    }
    Iterator(const Iterator&) = delete;
    Iterator& operator=(const Iterator&) = delete;

    bool IsDone() const { return m_path.IsEmpty(); }
    TreapNode* Current() const { return m_path.IsEmpty() ? nullptr : m_path[m_path.Count() - 1]; }

    void Next() {
      TreapNode* cur = Current();
      if (Visible(cur->m_right)) {
        PushLeftSpine(cur->m_right);
        return;
      }
      TreapNode* left = Pop();
      while (!m_path.IsEmpty() && Current()->m_left != left) left = Pop();
    }

    // Unlinks the current node and moves to the next one.
    void RemoveCurrent() {
      TreapNode* cur = Current();
      const uint32_t depth = m_path.Count();
      TreapNode** link = &m_tree.m_root;
      if (depth > 1) {
        TreapNode* parent = m_path[depth - 2];
        link = parent->m_left == cur ? &parent->m_left : &parent->m_right;
      }
      Next();
      TreapNode* next = Current();
      m_tree.Remove(link);
      // The merge may have rotated nodes of the path: walk down again.
      m_path.Clear();
      if (next) PathTo(m_tree.m_root, next);
    }

   private:
    // Pushes the path from n down to target by key. Equal keys may lie on either
    // side of each other after a sink, so both sides of an equal key are tried.
    bool PathTo(TreapNode* n, TreapNode* target) {
      if (!n) return false;
      m_path.Add(n);
      if (n == target) return true;
      bool found;
      if (target->m_key < n->m_key) found = PathTo(n->m_left, target);
      else if (n->m_key < target->m_key) found = PathTo(n->m_right, target);
      else found = PathTo(n->m_left, target) || PathTo(n->m_right, target);
      if (!found) m_path.RemoveAt(m_path.Count() - 1);
      return found;
    }
    bool Visible(TreapNode* n) const { return n && n->m_priority >= m_minPriority; }
    void PushLeftSpine(TreapNode* n) {
      for (; Visible(n); n = n->m_left) m_path.Add(n);
    }
    TreapNode* Pop() {
      TreapNode* n = Current();
      m_path.RemoveAt(m_path.Count() - 1);
      return n;
    }

    Treap& m_tree;
    uint32_t m_minPriority;
    InlineArray<TreapNode*, 128> m_path{kMem_Container};
  };

 private:
  static TreapNode** LinkBelow(TreapNode** link, const TreapNode* node, RankType rank) {
    while (*link && Rank(*link) >= rank) {
      TreapNode* n = *link;
      if (n == node) return link;
      if (node->m_key < n->m_key) {
        link = &n->m_left;
      } else if (n->m_key < node->m_key) {
        link = &n->m_right;
      } else {
        if (TreapNode** found = LinkBelow(&n->m_right, node, rank)) return found;
        link = &n->m_left;
      }
    }
    return nullptr;
  }

  TreapNode* m_root = nullptr;
  int32_t m_count = 0;
};
