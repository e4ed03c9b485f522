#include "core/LineCode.h"

#include <cstring>
#include <mutex>

#include "core/Array.h"
#include "core/MemoryManager.h"

namespace {

// Names by code, and an open-addressed index of codes by the name's hash: every
// new name would otherwise shift half of a sorted index, which made loading the
// game's 36,500 names quadratic.
struct LineCodeTable {
  std::mutex lock;
  Array<char*> names{kMem_Localization};      // by code
  Array<uint32_t> hashes{kMem_Localization};  // by code
  Array<int32_t> slots{kMem_Localization};    // a power of two of them, -1 empty
  ~LineCodeTable() { Clear(); }
  void Clear() {
    for (char* n : names) MemoryManager::Instance().Free(n);
    names.Free();
    hashes.Free();
    slots.Free();
  }
  // Slots for at least `count` names at half load.
  void Rehash(uint32_t count) {
    uint32_t size = 64;
    while (size < 2 * count) size *= 2;
    if (size <= slots.Count()) return;
    slots.Free();
    slots.SetCapacityExact(size);
    slots.Resize(size);
    for (int32_t& s : slots) s = -1;
    for (uint32_t code = 0; code < names.Count(); ++code) {
      uint32_t at = hashes[code] & (size - 1);
      while (slots[at] >= 0) at = (at + 1) & (size - 1);
      slots[at] = int32_t(code);
    }
  }
};

LineCodeTable& LineNames() {
  static LineCodeTable table;
  return table;
}

// FNV-1a, its bits mixed so that the low ones pick the slot.
uint32_t LineNameHash(const char* upper, size_t length) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < length; ++i) h = (h ^ uint8_t(upper[i])) * 16777619u;
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  return h;
}

}  // namespace

void LineCode::FromText(int& outCode, const char* name) {
  outCode = -1;
  if (!name || !*name) return;
  // Names usually fit the stack buffer; a longer one is copied whole rather than
  // cut, so two long names never share a code.
  const size_t length = strlen(name);
  char buffer[68];
  char* upper = length < sizeof buffer
                    ? buffer
                    : static_cast<char*>(AllocOrDie(length + 1, 16, kMem_Localization));
  for (size_t i = 0; i <= length; ++i)
    upper[i] = (name[i] >= 'a' && name[i] <= 'z') ? char(name[i] & ~0x20) : name[i];
  const uint32_t hash = LineNameHash(upper, length);

  LineCodeTable& t = LineNames();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (2 * (t.names.Count() + 1) > t.slots.Count()) t.Rehash(t.names.Count() + 1);
    const uint32_t mask = t.slots.Count() - 1;
    uint32_t at = hash & mask;
    for (;; at = (at + 1) & mask) {
      const int32_t code = t.slots[at];
      if (code < 0) break;
      if (t.hashes[uint32_t(code)] == hash && strcmp(t.names[uint32_t(code)], upper) == 0) {
        outCode = code;
        break;
      }
    }
    if (outCode < 0) {
      outCode = int(t.names.Add(StrDup(upper, kMem_Localization)));
      t.hashes.Add(hash);
      t.slots[at] = outCode;
    }
  }
  if (upper != buffer) MemoryManager::Instance().Free(upper);
}

const char* LineCode::GetName(int code) {
  LineCodeTable& t = LineNames();
  std::lock_guard<std::mutex> guard(t.lock);
  if (code < 0 || uint32_t(code) >= t.names.Count()) return "";
  return t.names[uint32_t(code)];
}

void LineCode::ReserveNames() {
  LineCodeTable& t = LineNames();
  std::lock_guard<std::mutex> guard(t.lock);
  if (t.names.Capacity() < kReservedCount) t.names.SetCapacityExact(kReservedCount);
  if (t.hashes.Capacity() < kReservedCount) t.hashes.SetCapacityExact(kReservedCount);
  t.Rehash(kReservedCount);
}

void LineCode::ReleaseNames() {
  LineCodeTable& t = LineNames();
  std::lock_guard<std::mutex> guard(t.lock);
  t.Clear();
}

uint32_t LineCode::Count() {
  LineCodeTable& t = LineNames();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.names.Count();
}

namespace {
LineCode::TextSource g_lineTextSource = nullptr;
}  // namespace

const char* LineCode::GetText(int code) {
  return g_lineTextSource ? g_lineTextSource(code) : kUnknownText;
}

void LineCode::SetTextSource(TextSource source) { g_lineTextSource = source; }
