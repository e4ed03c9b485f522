#include "net/SyncTrace.h"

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
