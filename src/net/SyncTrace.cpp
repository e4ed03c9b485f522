/*
 * Holds the trace as heap-allocated strings, one opened by BeginTick and filled by WriteObject,
 * and hashes several object lists side by side. m_totalLength is the sum of the entries' lengths,
 * so whatever adds, grows or deletes an entry has to change it too. Start empties the ring but
 * keeps the hooks and the limit; Clear drops those as well, and the destructor goes through Clear.
 */
#include "net/SyncTrace.h"

#include <cstdint>
#include <cstdio>

namespace {
SyncTrace* g_current = nullptr;
}  // namespace

SyncTrace::~SyncTrace() {
  Clear();
  if (g_current == this) g_current = nullptr;
}

SyncTrace* SyncTrace::Current() { return g_current; }
void SyncTrace::SetCurrent(SyncTrace* trace) { g_current = trace; }

void SyncTrace::Start() {
  for (String* entry : m_entries) delete entry;
  m_entries.Clear();
  m_totalLength = 0;
  m_active = true;
}

void SyncTrace::Clear() {
  for (String* entry : m_entries) delete entry;
  m_entries.Free();
  m_totalLength = 0;
  m_active = false;
  // The switch is called with the old user before the pointer is dropped, so that user has to
  // outlive the trace or an earlier Clear.
  if (m_hookSwitch) m_hookSwitch(m_hookUser, false);
  m_hookSwitch = nullptr;
  m_hookUser = nullptr;
  m_lengthLimit = kDefaultLengthLimit;
}

void SyncTrace::InstallHooks(HookSwitch hookSwitch, void* user) {
  if (m_hookSwitch) m_hookSwitch(m_hookUser, false);
  m_hookSwitch = hookSwitch;
  m_hookUser = user;
  if (m_hookSwitch) m_hookSwitch(m_hookUser, true);
}

void SyncTrace::BeginTick(uint32_t tick) {
  if (!m_active) return;
  // Trimming comes before the new entry is added, so the ring can stand over its limit until the
  // next tick.
  while (!m_entries.IsEmpty() && m_totalLength > m_lengthLimit) {
    m_totalLength -= m_entries[0]->Length();
    delete m_entries[0];
    m_entries.RemoveAt(0);
  }
  char header[32];
  const int n = snprintf(header, sizeof header, "tick %u\n", tick);
  String* entry = new (kMem_SyncTrace) String(kMem_SyncTrace);
  entry->Assign(header, n);
  m_totalLength += entry->Length();
  m_entries.Add(entry);
}

void SyncTrace::WriteObject(const char* text, size_t length) {
  if (!m_active || m_entries.IsEmpty()) return;
  String* entry = m_entries.Last();
  const uint32_t before = entry->Length();
  entry->Append(text, int(length));
  entry->Append("\n", 1);
  m_totalLength += entry->Length() - before;
}

const char* SyncTrace::CurrentEntry() const {
  return m_entries.IsEmpty() ? "" : m_entries[m_entries.Count() - 1]->CStr();
}

void SyncTrace::ListChecksums(uint32_t n, const uint32_t* counts, const char* const* texts,
                              const size_t* lengths, uint32_t* out) {
  // Four lanes; a lane that finishes its list takes the next one. Idle lanes
  // shadow a busy one and their hashes are dropped.
  struct Lane {
    const uint8_t* p = nullptr;
    size_t left = 0;
    uint32_t h = 0;
    uint32_t list = 0;
    bool busy = false;
  };
  Lane lanes[4];
  uint32_t next = 0;
  auto refill = [&](Lane& lane) {
    lane.busy = false;
    while (next < n) {
      const uint32_t list = next++;
      if (lengths[list] == 0) {
        out[list] = FinishStringHash(counts[list]);
        continue;
      }
      lane = Lane{reinterpret_cast<const uint8_t*>(texts[list]), lengths[list], counts[list], list,
                  true};
      return;
    }
  };
  // Lengths 5, 3, 0 and 7 put lists 0, 1 and 3 in the first three lanes and leave the fourth idle;
  // list 2 is finished at once from its count. The rounds then run 3, 2 and 2 bytes.
  for (Lane& lane : lanes) refill(lane);
  for (;;) {
    const Lane* busy = nullptr;
    size_t chunk = SIZE_MAX;
    for (const Lane& lane : lanes)
      if (lane.busy) {
        busy = &lane;
        if (lane.left < chunk) chunk = lane.left;
      }
    if (!busy) return;
    const uint8_t* p[4];
    uint32_t h[4];
    for (int k = 0; k < 4; ++k) {
      // An idle lane's own pointer may be null or at the end of its text; the busy one is known to
      // have chunk bytes left.
      p[k] = lanes[k].busy ? lanes[k].p : busy->p;
      h[k] = lanes[k].h;
    }
    for (size_t b = 0; b < chunk; ++b) {
      h[0] = (h[0] ^ p[0][b]) * kFnvPrime;
      h[1] = (h[1] ^ p[1][b]) * kFnvPrime;
      h[2] = (h[2] ^ p[2][b]) * kFnvPrime;
      h[3] = (h[3] ^ p[3][b]) * kFnvPrime;
    }
    for (int k = 0; k < 4; ++k) {
      Lane& lane = lanes[k];
      if (!lane.busy) continue;
      lane.h = h[k];
      lane.p += chunk;
      lane.left -= chunk;
      if (lane.left == 0) {
        out[lane.list] = FinishStringHash(lane.h);
        refill(lane);
      }
    }
  }
}
