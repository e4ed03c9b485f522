/*
 * Each queued request sits in two structures at once: the tree and a doubly linked list for its
 * priority. Both have to change together, so Insert links the node into both, and Remove takes it
 * out of its list before the tree lets go of the link.
 */
#include "resources/Rs_IoQueue.h"

Rs_IoQueue::Level& Rs_IoQueue::LevelOf(uint32_t priority) {
  // Requests come in runs of one priority: the level looked up last first.
  if (m_lastLevel < m_levels.Count() && m_levels[m_lastLevel].priority == priority)
    return m_levels[m_lastLevel];
  uint32_t low = 0;
  uint32_t high = m_levels.Count();
  while (low < high) {
    const uint32_t mid = (low + high) / 2;
    if (m_levels[mid].priority < priority) low = mid + 1;
    else high = mid;
  }
  // With levels 2 and 5, priority 3 ends at low = 1 and goes between them. The new level is empty
  // until Insert fills both ends.
  if (low == m_levels.Count() || m_levels[low].priority != priority)
    m_levels.InsertAt(low, Level{priority, nullptr, nullptr});
  m_lastLevel = low;
  return m_levels[low];
}

void Rs_IoQueue::Insert(Node* node) {
  m_tree.Insert(node);
  Level& level = LevelOf(node->m_priority);
  node->m_earlier = level.last;
  node->m_later = nullptr;
  if (level.last) level.last->m_later = node;
  else level.first = node;
  level.last = node;
}

void Rs_IoQueue::Unqueue(Node* node) {
  if (node->m_earlier && node->m_later) {
    node->m_earlier->m_later = node->m_later;
    node->m_later->m_earlier = node->m_earlier;
  } else {
    // At an end of its level: the level itself changes, and goes when emptied.
    Level& level = LevelOf(node->m_priority);
    if (node->m_earlier) node->m_earlier->m_later = node->m_later;
    else level.first = node->m_later;
    if (node->m_later) node->m_later->m_earlier = node->m_earlier;
    else level.last = node->m_earlier;
    // LevelOf has just set m_lastLevel to this level, so the index is right here.
    if (!level.first) m_levels.RemoveAt(m_lastLevel);
  }
  node->m_earlier = nullptr;
  node->m_later = nullptr;
}

void Rs_IoQueue::Remove(Link link) {
  Node* node = static_cast<Node*>(*link);
  Unqueue(node);
  m_tree.Remove(link);
}
