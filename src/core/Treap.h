#pragma once
// Treap<K>: an intrusive binary search tree by key that is also a max-heap by a
// 32-bit priority, so the root is the most urgent node and in-order is key order.
// Objects become nodes by deriving from TreapNode; the tree allocates nothing.
// Not synchronised: the owner guards each tree with its own lock.
#include <cstdint>

#include "core/Array.h"

template <class K>
class Treap {
 public:
  struct TreapNode {
    K m_key{};
    uint32_t m_priority = 0;  // larger is higher
    TreapNode* m_left = nullptr;
    TreapNode* m_right = nullptr;
  };

  TreapNode* Root() const { return m_root; }
  int32_t Count() const { return m_count; }
  bool IsEmpty() const { return m_root == nullptr; }
  TreapNode** RootLink() { return &m_root; }

  // Hangs node below every node of at least its priority; among equal keys of
  // equal priority it lands after the existing ones.
  // The walks branch on their compares even where keys compare like coin flips:
  // a predicted branch lets the next node's load start before the compare is
  // done, and a side picked arithmetically made inserts slower, not faster.
  void Insert(TreapNode* node) {
    const K key = node->m_key;
    const uint32_t priority = node->m_priority;
    TreapNode** link = &m_root;
    for (TreapNode* n = *link; n && n->m_priority >= priority; n = *link)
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
  // one's right spine and the right one's left spine interleave by priority, the
  // right one first on ties. Each side's run is a loop of its own, so a step
  // waits only for the load of the node it moves to, not for the compare before
  // it: queued requests of one priority hang as long chains, whose runs are long
  // and predicted.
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
    uint32_t pa = a->m_priority;
    uint32_t pb = b->m_priority;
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
          pa = a->m_priority;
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
          pb = b->m_priority;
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

  // Restores the heap order after the priority of the node *link holds dropped.
  // Rotations may then leave a key equal to a node's in its left subtree.
  static void Sink(TreapNode** link) {
    TreapNode* node = *link;
    for (;;) {
      TreapNode* l = node->m_left;
      TreapNode* r = node->m_right;
      const bool leftUp =
          l && l->m_priority > node->m_priority && (!r || l->m_priority >= r->m_priority);
      const bool rightUp = !leftUp && r && r->m_priority > node->m_priority;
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
  TreapNode* m_root = nullptr;
  int32_t m_count = 0;
};
