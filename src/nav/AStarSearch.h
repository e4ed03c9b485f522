#pragma once
// AStarSearch<G>: the best-first search of one graph kind, reusable for many
// searches. Each kind's AStarTraits<G> says how nodes map to the visited map, how
// a search is seeded, which neighbours a node has at what integer cost, and what
// estimate is added. Records live in a pool reserved at construction and are
// named by index; the open heap holds record indices, each beside a copy of its
// record's f so that a sift compares without loading records. Equal-f records leave the
// heap in an order fixed by the sequence of pushes, and a search is sliced only
// by expansions, so every peer expands the same nodes. One thread at a time.
#include <cstdint>
#include <cstring>

#include "core/Array.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "nav/NavGraphCostModifier.h"

struct AStarRecord {
  uint32_t node;
  int32_t parent;  // record index; -1 for the start record
  int32_t g;
  int32_t f;
  int32_t heapIndex;  // -1 once taken out (closed)
};
static_assert(sizeof(AStarRecord) == 20, "a record is five 32-bit words");

template <class G>
struct AStarTraits;

template <class G>
class AStarSearch {
 public:
  using Traits = AStarTraits<G>;
  enum State : int32_t { kIdle = 0, kSearching = 1, kFinished = 2 };
  static constexpr uint32_t kMaxRecords = 0xFFFF;  // the map's 16-bit entries

  // The default modifier (may be null) is owned and deleted with the search. The
  // pool and heap are reserved to `capacity` records and keep their storage.
  AStarSearch(const G* graph, NavGraphCostModifier* defaultModifier, uint32_t iterationLimit,
              uint32_t capacity)
      : m_graph(graph),
        m_defaultModifier(defaultModifier),
        m_iterationLimit(iterationLimit),
        m_capacity(capacity < kMaxRecords ? capacity : kMaxRecords),
        m_path(kMem_GraphSearch),
        m_records(m_capacity),
        m_heap(m_capacity) {
    m_mapCount = Traits::MapSize(*graph);
    m_map =
        static_cast<uint16_t*>(AllocOrDie(m_mapCount ? m_mapCount * 2u : 2u, 16, kMem_Navigation));
  }
  virtual ~AStarSearch() {
    if (m_state == kSearching) Finish(false);
    MemoryManager::Instance().Free(m_map);
    delete m_defaultModifier;
  }
  AStarSearch(const AStarSearch&) = delete;
  AStarSearch& operator=(const AStarSearch&) = delete;

  virtual int32_t GetState() const { return m_state; }
  // Reset, Start and one unlimited Step.
  virtual bool Search(uint32_t start, uint32_t goal, const NavGraphCostModifier* modifier,
                      void* unused = nullptr) {
    Reset();
    if (Start(start, goal, modifier, unused)) {
      int32_t budget = 0;
      while (m_state == kSearching && !Step(&budget)) {
      }
    }
    return m_found;
  }
  // A running search ends as not found; the path, the goal record and the
  // records are dropped.
  virtual void Reset() {
    if (m_state == kSearching) Finish(false);
    m_path.Clear();
    m_goalRecord = -1;
    m_records.Clear();
    m_heap.Clear();
    m_iterations = 0;
    m_state = kIdle;
    m_modifier = nullptr;
  }
  // Whether seeding succeeded; a search that cannot start is finished, not found.
  virtual bool Start(uint32_t start, uint32_t goal, const NavGraphCostModifier* modifier, void*) {
    if (m_state != kIdle) Reset();
    m_start = start;
    m_goal = goal;
    m_state = kSearching;
    m_found = false;
    m_modifier = modifier ? modifier : m_defaultModifier;
    m_heap.Clear();
    m_iterations = 0;
    // Records must never move while a search runs, nor outgrow the map's entries.
    const uint32_t nodes = Traits::NodeCount(*m_graph);
    if (nodes > m_capacity || nodes > m_mapCount) {
      LOG_ERROR(kLogCh_SAI, "Nav search: %u nodes do not fit a search of %u records", nodes,
                m_capacity);
      Finish(false);
      return false;
    }
    memset(m_map, 0, m_mapCount * 2u);
    const bool seeded = Seed();
    if (!seeded) Finish(false);
    return seeded;
  }
  // Expands up to *budget nodes (0: no limit); writes back what is left and
  // answers whether the search is finished.
  virtual bool Step(int32_t* budget) {
    const int32_t given = *budget;
    int32_t left = given;
    if (!m_heap.IsEmpty()) {
      while (given == 0 || left > 0) {
        ++m_iterations;
        --left;
        if (m_iterations > m_iterationLimit) {
          Finish(false);
          break;
        }
        if (Expand() || m_heap.IsEmpty()) break;
      }
    }
    if (m_heap.IsEmpty() && m_state != kFinished) Finish(false);
    *budget = given == 0 ? 0 : left;
    return m_state == kFinished;
  }
  // Records from the start to the goal; built once, cached until Reset.
  virtual const Array<uint32_t>& GetPath() {
    if (m_path.IsEmpty() && m_found && m_goalRecord >= 0) {
      for (int32_t r = m_goalRecord; r >= 0; r = m_records[uint32_t(r)].parent)
        m_path.Add(uint32_t(r));
      for (uint32_t i = 0, j = m_path.Count() - 1; i < j; ++i, --j) {
        const uint32_t t = m_path[i];
        m_path[i] = m_path[j];
        m_path[j] = t;
      }
    }
    return m_path;
  }
  virtual bool IsFound() const { return m_found; }
  // The goal's record of a search that found it, else -1.
  int32_t GetGoalRecord() const { return m_goalRecord; }
  virtual int32_t GetPathCost() const {
    return m_goalRecord >= 0 ? m_records[uint32_t(m_goalRecord)].g : 0;
  }
  virtual int32_t GetReserved() const { return m_reserved; }
  virtual void Finish(bool found) {
    m_state = kFinished;
    m_found = found;
  }
  // Makes the start record and pushes it; false when the kind refuses the seed.
  virtual bool Seed() {
    int32_t g = 0;
    if (!Traits::Seed(*this, &g)) return false;
    Visit(m_start, g, -1);
    return true;
  }

  // Ends a started search at `node`, reached from the start record at cost g
  // without expanding anything: a route known before the search.
  void FinishFromStart(uint32_t node, int32_t g) {
    if (m_state != kSearching || m_records.IsEmpty()) return;
    for (uint32_t i = 0; i < m_heap.Count(); ++i) m_records[m_heap[i].index].heapIndex = -1;
    m_heap.Clear();
    const uint32_t index = m_records.Count();
    if (index >= m_capacity) return;
    m_records.Add(AStarRecord{node, 0, g, g, -1});
    m_goalRecord = int32_t(index);
    Finish(true);
  }

  // Another graph of the same map size; the search is reset first.
  void Rebind(const G* graph) {
    Reset();
    if (Traits::MapSize(*graph) == m_mapCount) m_graph = graph;
  }

  const AStarRecord& Record(uint32_t index) const { return m_records[index]; }
  const G* GetGraph() const { return m_graph; }
  const NavGraphCostModifier* GetModifier() const { return m_modifier; }
  const NavGraphCostModifier* GetDefaultModifier() const { return m_defaultModifier; }
  uint32_t GetStart() const { return m_start; }
  uint32_t GetGoal() const { return m_goal; }
  uint32_t GetIterations() const { return m_iterations; }
  uint32_t GetCapacity() const { return m_capacity; }
  // What the kind keeps for one search (positions, line direction).
  typename Traits::State& KindState() { return m_kindState; }
  const typename Traits::State& KindState() const { return m_kindState; }

  // A node reached from record `parent` at cost g: a new record, or a cheaper
  // route to a known one (reopened when it was closed). Used by the traits.
  __attribute__((always_inline)) void Visit(uint32_t node, int32_t g, int32_t parent) {
    uint16_t& entry = m_map[Traits::MapIndex(*m_graph, node)];
    if (entry == 0) {
      const uint32_t index = m_records.Count();
      if (index >= m_capacity) return;  // cannot happen: nodes <= capacity
      m_records.Add(AStarRecord{node, parent, g, g + Traits::Estimate(*this, node), -1});
      entry = uint16_t(index + 1);
      Push(index);
      return;
    }
    const uint32_t index = entry - 1u;
    AStarRecord& r = m_records[index];
    if (!(g < r.g)) return;
    r.parent = parent;
    r.f += g - r.g;
    r.g = g;
    if (r.heapIndex < 0) {
      Push(index);
    } else {
      const int32_t at = r.heapIndex;
      SiftUp(uint32_t(at), HeapEntry{r.f, index});
      if (r.heapIndex == at) SiftDown(uint32_t(at), HeapEntry{r.f, index});
    }
  }

 private:
  // Takes the lowest f out; true when it was the goal.
  bool Expand() {
    const uint32_t index = m_heap[0].index;
    PopRoot();
    if (m_records[index].node == m_goal) {
      m_goalRecord = int32_t(index);
      Finish(true);
      return true;
    }
    Traits::Expand(*this, index);
    return false;
  }

  struct HeapEntry {
    int32_t f;
    uint32_t index;
  };
  void Place(uint32_t position, HeapEntry entry) {
    m_heap[position] = entry;
    m_records[entry.index].heapIndex = int32_t(position);
  }
  void Push(uint32_t index) {
    const HeapEntry entry{m_records[index].f, index};
    m_heap.Add(entry);
    SiftUp(m_heap.Count() - 1, entry);
  }
  // Rises above parents of equal f: only a strictly lower parent stops it. The
  // entry is handed over, not read back from the slot just written.
  void SiftUp(uint32_t position, HeapEntry entry) {
    while (position > 0) {
      const uint32_t parent = (position - 1) / 2;
      if (m_heap[parent].f < entry.f) break;
      Place(position, m_heap[parent]);
      position = parent;
    }
    Place(position, entry);
  }
  // The hole goes down to a leaf, to the right child only when it is strictly
  // lower; the record then rises from there.
  void SiftDown(uint32_t position, HeapEntry entry) {
    const uint32_t count = m_heap.Count();
    for (;;) {
      const uint32_t left = 2 * position + 1;
      if (left >= count) break;
      const uint32_t right = left + 1;
      const uint32_t child = right < count && m_heap[right].f < m_heap[left].f ? right : left;
      Place(position, m_heap[child]);
      position = child;
    }
    SiftUp(position, entry);
  }
  void PopRoot() {
    m_records[m_heap[0].index].heapIndex = -1;
    const HeapEntry last = m_heap.Last();
    m_heap.RemoveLast();
    if (m_heap.IsEmpty()) return;
    SiftDown(0, last);
  }

  const G* m_graph;
  NavGraphCostModifier* m_defaultModifier;
  const NavGraphCostModifier* m_modifier = nullptr;
  uint32_t m_iterationLimit;
  uint32_t m_capacity;
  uint32_t m_start = 0;
  uint32_t m_goal = 0;
  Array<uint32_t> m_path;
  int32_t m_goalRecord = -1;
  int32_t m_state = kIdle;
  bool m_found = false;
  uint16_t* m_map = nullptr;  // record index + 1 a node; 0 none
  uint32_t m_mapCount = 0;
  int32_t m_reserved = 0;
  // Storage reserved once for `capacity` items that never grows: the search
  // never holds more records than the graph has nodes, nor heap entries than
  // records, so an add needs no check of its own.
  template <class T>
  class Reserved {
   public:
    explicit Reserved(uint32_t capacity)
        : m_data(static_cast<T*>(
              AllocOrDie(sizeof(T) * (capacity ? capacity : 1u), 16, kMem_GraphSearch))) {}
    ~Reserved() { MemoryManager::Instance().Free(m_data); }
    Reserved(const Reserved&) = delete;
    Reserved& operator=(const Reserved&) = delete;
    uint32_t Count() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    void Clear() { m_count = 0; }
    void Add(const T& item) { m_data[m_count++] = item; }
    void RemoveLast() { --m_count; }
    const T& Last() const { return m_data[m_count - 1]; }
    T& operator[](uint32_t i) { return m_data[i]; }
    const T& operator[](uint32_t i) const { return m_data[i]; }

   private:
    T* m_data;
    uint32_t m_count = 0;
  };
  Reserved<AStarRecord> m_records;
  Reserved<HeapEntry> m_heap;
  uint32_t m_iterations = 0;
  typename Traits::State m_kindState{};
};
