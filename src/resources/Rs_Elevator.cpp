#include "resources/Rs_Elevator.h"

#include <atomic>

namespace {

std::atomic<bool> g_useElevator{false};

}  // namespace

void Rs_SetElevatorIo(bool on) { g_useElevator.store(on, std::memory_order_relaxed); }
bool Rs_UseElevatorIo() { return g_useElevator.load(std::memory_order_relaxed); }

Rs_Elevator::Node* Rs_Elevator::Take(Tree& tree, int32_t device, bool elevator, uint64_t now) {
  if (tree.IsEmpty()) return nullptr;
  Tree::Link link = nullptr;
  if (elevator) {
    const uint32_t top = tree.Root()->m_priority;
    // Onwards from the last key within the top priority, wrapping to the lowest key.
    link = tree.FindLink(lastKey, top);
    if (!link) link = tree.FindLink(0, top);
    if (device == 0) {
      if (now < deadline) {
        Tree::Link near = tree.FindLink(lastKey, 0);
        if (near && IsAssetKey((*near)->m_key)) link = near;
      } else {
        deadline = now;
        if (lastPriority > (*link)->m_priority) reopenWindow = true;
      }
    }
  } else {
    link = tree.LinkOf(tree.Earliest());
  }
  Node* node = static_cast<Node*>(*link);
  tree.Remove(link);
  if (elevator) {
    lastKey = node->m_key;
    if (device == 0) lastPriority = node->m_priority;
  }
  return node;
}

void Rs_Elevator::AfterRequest(uint64_t now) {
  if (!reopenWindow) return;
  reopenWindow = false;
  deadline = now + windowTicks;
}
