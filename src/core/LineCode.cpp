#include "core/LineCode.h"

#include <cstring>
#include <mutex>

#include "core/Array.h"
#include "core/MemoryManager.h"

namespace {

struct SortedName {
  const char* name;
  int code;
};

struct LineCodeTable {
  std::mutex lock;
  Array<char*> names{kMem_Localization};        // by code
  Array<SortedName> sorted{kMem_Localization};  // strcmp order
  ~LineCodeTable() { Clear(); }
  void Clear() {
    for (char* n : names) MemoryManager::Instance().Free(n);
    names.Free();
    sorted.Free();
  }
};

LineCodeTable& Table() {
  static LineCodeTable table;
  return table;
}

// Index of the first sorted entry greater than `name`.
uint32_t UpperBound(const Array<SortedName>& sorted, const char* name) {
  uint32_t lo = 0, hi = sorted.Count();
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (strcmp(sorted[mid].name, name) <= 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

}  // namespace

void LineCode::FromText(int& outCode, const char* name) {
  outCode = -1;
  if (!name || !*name) return;
  // Names usually fit the stack buffer; a longer one is copied whole rather than
  // cut, so two long names never share a code.
  const size_t length = strlen(name);
  char buffer[64];
  char* upper = length < sizeof buffer
                    ? buffer
                    : static_cast<char*>(AllocOrDie(length + 1, 16, kMem_Localization));
  for (size_t i = 0; i <= length; ++i)
    upper[i] = (name[i] >= 'a' && name[i] <= 'z') ? char(name[i] - 'a' + 'A') : name[i];

  LineCodeTable& t = Table();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    const uint32_t at = UpperBound(t.sorted, upper);
    if (at > 0 && strcmp(t.sorted[at - 1].name, upper) == 0) {
      outCode = t.sorted[at - 1].code;
    } else {
      char* copy = StrDup(upper, kMem_Localization);
      outCode = int(t.names.Add(copy));
      t.sorted.InsertAt(at, SortedName{copy, outCode});
    }
  }
  if (upper != buffer) MemoryManager::Instance().Free(upper);
}

const char* LineCode::GetName(int code) {
  LineCodeTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (code < 0 || uint32_t(code) >= t.names.Count()) return "";
  return t.names[uint32_t(code)];
}

void LineCode::ReserveNames() {
  LineCodeTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (t.names.Capacity() < kReservedCount) t.names.SetCapacityExact(kReservedCount);
  if (t.sorted.Capacity() < kReservedCount) t.sorted.SetCapacityExact(kReservedCount);
}

void LineCode::ReleaseNames() {
  LineCodeTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.Clear();
}

uint32_t LineCode::Count() {
  LineCodeTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.names.Count();
}
