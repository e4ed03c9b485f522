#pragma once
// The sync trace: a text record of what the simulation did, one entry a tick,
// kept as a ring bounded by its total length, and the checksums taken over objects'
// sync texts. The simulation writes into the current entry through hooks that
// the trace's owner installs when it starts the trace and that Clear removes. One
// trace is the process's current one; in-process peers keep one each. Main thread
// only.
#include <cstddef>
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"
#include "core/StringHash.h"

class SyncTrace {
 public:
  static constexpr uint32_t kDefaultLengthLimit = 0x80000;
  // Called with true when the trace starts writing, false when it stops.
  using HookSwitch = void (*)(void* user, bool on);

  SyncTrace() = default;
  ~SyncTrace();
  SyncTrace(const SyncTrace&) = delete;
  SyncTrace& operator=(const SyncTrace&) = delete;

  // The process's current trace, or null.
  static SyncTrace* Current();
  static void SetCurrent(SyncTrace* trace);

  // Active, with an empty ring.
  void Start();
  // Entries deleted, inactive, hooks removed, length limit back to its default.
  void Clear();
  // Installs the owner's hooks (switched on now, off by Clear).
  void InstallHooks(HookSwitch hookSwitch, void* user);
  // Opens the entry of the tick; the oldest entries go while the ring's total
  // length passes the limit. Nothing while inactive.
  void BeginTick(uint32_t tick);
  // Appends an object's sync text and a line break to the current entry.
  void WriteObject(const char* text, size_t length);

  bool IsActive() const { return m_active; }
  void* GetOwner() const { return m_owner; }
  void SetOwner(void* owner) { m_owner = owner; }
  uint32_t GetLengthLimit() const { return m_lengthLimit; }
  void SetLengthLimit(uint32_t limit) { m_lengthLimit = limit; }
  uint32_t GetEntryCount() const { return m_entries.Count(); }
  // The text of the newest entry; empty without one.
  const char* CurrentEntry() const;

  // The checksum of one object's sync text.
  static uint32_t ObjectChecksum(const char* text, size_t length) {
    return StringHash(1, text, length);
  }
  // The checksum of a list: its objects' sync texts run together, seeded with
  // the number of objects.
  static uint32_t ListChecksum(uint32_t count, const char* text, size_t length) {
    return StringHash(count, text, length);
  }
  // ListChecksum of `n` lists at once: out[i] of counts[i] objects whose text is
  // texts[i] (lengths[i] bytes). Each hash is a chain of dependent multiplies, so
  // four lists run side by side.
  static void ListChecksums(uint32_t n, const uint32_t* counts, const char* const* texts,
                            const size_t* lengths, uint32_t* out);

 private:
  Array<String*> m_entries{kMem_SyncTrace};
  size_t m_totalLength = 0;
  uint32_t m_lengthLimit = kDefaultLengthLimit;
  bool m_active = false;
  void* m_owner = nullptr;
  HookSwitch m_hookSwitch = nullptr;
  void* m_hookUser = nullptr;
};
