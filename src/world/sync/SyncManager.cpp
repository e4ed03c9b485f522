/*
 * Gathers checksums of the simulation on each peer and decides whether the lockstep may go on. For
 * the full check, SendWorldChecksum broadcasts this peer's words, StoreChecksum files arriving
 * words into rows, and IsInSync compares the oldest complete row; a mismatch broadcasts a report,
 * which StoreDesyncReport validates on arrival. The background check instead hooks the world and
 * feeds the trace, whose hash goes into the tick checksum. Both describe components with the same
 * sync text, built in the shared m_text buffer.
 */
#include "world/sync/SyncManager.h"

#include <cstring>

#include "audio/SoundManager.h"
#include "core/InputHook.h"
#include "core/Log.h"
#include "core/Name.h"
#include "core/math/Random.h"
#include "net/NetSession.h"
#include "net/SyncTrace.h"
#include "reflect/RTTIType.h"
#include "ui/SystemDialogQueue.h"
#include "world/Action.h"
#include "world/Component.h"
#include "world/GameSession.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"
#include "world/StateMachine.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/SyncMessages.h"

namespace {

void AppendText(Array<char>& out, const char* text, size_t length) {
  out.Append(text, uint32_t(length));
}

void AppendName(Array<char>& out, const Name& name) {
  const char* text = name.CStr();
  AppendText(out, text, strlen(text));
}

}  // namespace

SyncEnvironment SyncEnvironment::Process() {
  SyncEnvironment environment;
  environment.world = SimulationManager::Instance().GetWorld(0);
  environment.second = &Random::Global(1);
  environment.dialogs = &SystemDialogQueue::Instance();
  return environment;
}

SyncManager::SyncManager(DeterministicGateway& gateway, const SyncEnvironment& environment)
    : m_gateway(gateway), m_environment(environment) {
  m_trace = new (kMem_SyncTrace) SyncTrace;
  SyncTrace::SetCurrent(m_trace);
  m_text.SetKeepCapacity(true);
}

SyncManager::~SyncManager() {
  // Has to come before the delete, as Reset clears the trace.
  Reset();
  delete m_trace;
}

void SyncManager::Reset() {
  DeleteRows();
  m_rows.Free();
  for (NetMsgDesync* report : m_reports) delete report;
  m_reports.Free();
  m_trace->Clear();
  m_traceHash = 1;
}

int SyncManager::PeerCount() const {
  const NetEndpoint* endpoint = m_gateway.GetSession().GetEndpoint();
  // Without an endpoint the count is 1, so peer 0 is still accepted and a row holds one entry.
  return endpoint ? endpoint->GetPeerCount() : 1;
}

uint32_t SyncManager::ComputeTickChecksum() {
  // Each call while the trace is active folds the current entry in again, so peers agree only if
  // they call this equally often and at the same ticks.
  if (m_trace->IsActive()) m_traceHash = StringHash(m_traceHash, m_trace->CurrentEntry());
  const uint32_t generator = m_environment.second ? m_environment.second->PeekUInt32() : 0;
  return generator ^ (m_trace->IsActive() ? m_traceHash : 0);
}

void SyncManager::SwitchTraceHook(void* user, bool on) {
  SyncManager* self = static_cast<SyncManager*>(user);
  if (SimWorld* world = self->m_environment.world)
    world->SetTraceHook(on ? &SyncManager::TraceComponent : nullptr, on ? self : nullptr);
}

void SyncManager::TraceComponent(void* user, const Component* component) {
  SyncManager* self = static_cast<SyncManager*>(user);
  if (!IsComponentSyncChecked(component)) return;
  Array<char>& text = self->m_text;
  text.Clear();
  AppendSyncText(component, text);
  self->m_trace->WriteObject(text.Data(), text.Count());
}

void SyncManager::UpdateTraceState() {
  if (m_gateway.GetSession().IsNetworkGame()) {
    // Already in the wanted state. Past this line either the trace has to start, or it still runs
    // with the background check off and falls through to the Clear below.
    if (m_backgroundEnabled == m_trace->IsActive()) return;
    if (m_backgroundEnabled) {
      m_trace->SetOwner(this);
      m_trace->InstallHooks(&SyncManager::SwitchTraceHook, this);
      m_trace->Start();
      return;
    }
  }
  if (m_trace->IsActive()) m_trace->Clear();
}

void SyncManager::SetChecksumEnabled(bool on) {
  // Setting the same value again must not reopen a finished comparison or restart the wait count.
  if (on == m_checksumEnabled) return;
  m_checksumEnabled = on;
  m_compared = false;
  m_sentSinceSwitch = false;
  m_waits = 0;
  m_waitLogged = false;
  // The rows stay: a peer ahead may have sent this switch's first words already,
  // and every row, once complete, still compares one tick of every peer.
  if (!on) DropCompleteRows();
}

void SyncManager::SendWorldChecksum() {
  if (!m_checksumEnabled || !m_gateway.GetSession().IsNetworkGame()) return;
  NetMsgChecksum message;
  message.m_words.Reserve(1024);
  // The trace hash goes in first because ComputeWorldChecksums only appends, which puts its words
  // at 1 and up. Nothing is stored in the rows here: this peer's own entry also has to come in
  // through StoreChecksum.
  message.m_words.Add(m_traceHash);
  ComputeWorldChecksums(message.m_words);
  m_gateway.GetSession().Broadcast(message);
  m_sentSinceSwitch = true;
}

void SyncManager::RefreshPlan() {
  SimWorld* world = m_environment.world;
  const uint32_t groups = world ? world->GetGroupCount() : 0;
  const uint32_t exclusions = GetSyncExclusionGeneration();
  // The starting ~0u matches neither count, so the first call builds the plan; later calls rebuild
  // it only when the number of groups or of excluded classes has changed.
  if (groups == m_planWorldGroups && exclusions == m_planExclusions) return;
  m_planWorldGroups = groups;
  m_planExclusions = exclusions;
  m_plan.Clear();
  for (uint32_t g = 0; g < groups; ++g)
    if (!IsSyncExcluded(world->GetGroupClass(g))) m_plan.Add(g);
}

uint32_t SyncManager::GetGroupCount() {
  RefreshPlan();
  return m_plan.Count();
}

// Maps layout words to component lists. With world groups 0, 1 and 2 and group 1 excluded, the
// plan is {0, 2}: word 1 is group 0, word 2 is group 2, word 3 the ungrouped components, and other
// words give null. The full layout is then 7 words, with the time and the two generators at 4 to
// 6.
const Array<Component*>* SyncManager::ListOfWord(uint32_t word) {
  RefreshPlan();
  SimWorld* world = m_environment.world;
  if (!world || word < 1 || word > m_plan.Count() + 1) return nullptr;
  if (word == m_plan.Count() + 1) return &world->GetUngrouped();
  return &world->GetGroup(m_plan[word - 1]);
}

// Uses class names rather than addresses, which differ between processes. Each level is added only
// if the one above it exists, so the text ends at the first missing one.
void SyncManager::AppendSyncText(const Component* component, Array<char>& out) {
  AppendName(out, component->GetType()->GetName());
  const StateMachine* machine = component->GetStateMachine();
  const KQ::State* state = machine ? machine->GetCurrent() : nullptr;
  if (!state) return;
  AppendText(out, "\n\t\t", 3);
  AppendName(out, state->GetType()->GetName());
  const Action* action = const_cast<StateMachine*>(machine)->GetRootAction().GetFirstLiveChild();
  if (!action || action->GetStatus() != ActionStatus::InProgress) return;
  AppendText(out, "\n\t\t\t", 4);
  AppendName(out, action->GetType()->GetName());
}

uint32_t SyncManager::GatherSyncText(uint32_t word, Array<char>& out) {
  const Array<Component*>* list = ListOfWord(word);
  if (!list) return 0;
  uint32_t count = 0;
  for (const Component* component : *list) {
    if (!IsComponentSyncChecked(component)) continue;
    AppendSyncText(component, out);
    ++count;
  }
  return count;
}

void SyncManager::ComputeWorldChecksums(Array<uint32_t>& out) {
  // Every list's text into one buffer first, so the lists hash side by side.
  const uint32_t lists = GetGroupCount() + 1;
  InlineArray<uint32_t, 64> counts(kMem_SyncTrace), ends(kMem_SyncTrace);
  m_text.Clear();
  for (uint32_t word = 1; word <= lists; ++word) {
    counts.Add(GatherSyncText(word, m_text));
    ends.Add(m_text.Count());
  }
  // Pointers are taken only now, since m_text may move while it grows. Ends of 10, 10 and 25 give
  // starts 0, 10, 10 and lengths 10, 0, 15; an empty list still gets its word, so later words keep
  // their places.
  InlineArray<const char*, 64> texts(kMem_SyncTrace);
  InlineArray<size_t, 64> lengths(kMem_SyncTrace);
  for (uint32_t i = 0; i < lists; ++i) {
    const uint32_t start = i == 0 ? 0 : ends[i - 1];
    texts.Add(m_text.Data() + start);
    lengths.Add(ends[i] - start);
  }
  const uint32_t first = out.Count();
  out.Resize(first + lists);
  SyncTrace::ListChecksums(lists, counts.Data(), texts.Data(), lengths.Data(), out.Data() + first);
  SimWorld* world = m_environment.world;
  const double time = world ? world->GetSimulationTime() : 0.0;
  uint8_t bytes[sizeof time];
  // Hashes the exact bytes of the time, so no rounding hides a small drift between peers.
  memcpy(bytes, &time, sizeof time);
  uint32_t timeHash = 1;
  for (uint8_t byte : bytes) timeHash = timeHash * 31u + byte;
  out.Add(timeHash);
  out.Add(world ? world->GetRandom().PeekUInt32() : 0);
  out.Add(m_environment.second ? m_environment.second->PeekUInt32() : 0);
}

// With N = 2, words 2 and 5 differing and two checked objects in word 2's list, the report reads
// 3, 2, 2, c1, c2, 5: first N + 1, then index, object count and object checksums for a list, or a
// bare index for any other word. The object checksums describe this peer's world at the time of
// the call.
bool SyncManager::BuildDesyncReport(Array<uint32_t>& out, const Array<uint32_t>& a,
                                    const Array<uint32_t>& b) {
  const uint32_t layout = GetLayoutWordCount();
  if (a.Count() != layout || b.Count() != layout) return false;
  const uint32_t groups = GetGroupCount();
  out.Add(groups + 1);
  for (uint32_t i = 0; i < layout; ++i) {
    if (a[i] == b[i]) continue;
    out.Add(i);
    if (i < 1 || i > groups + 1) continue;
    const Array<Component*>* list = ListOfWord(i);
    // Holds the place of the object count, known only after the filter has run.
    const uint32_t countAt = out.Add(0);
    uint32_t count = 0;
    for (const Component* component : *list) {
      if (!IsComponentSyncChecked(component)) continue;
      m_text.Clear();
      AppendSyncText(component, m_text);
      out.Add(SyncTrace::ObjectChecksum(m_text.Data(), m_text.Count()));
      ++count;
    }
    out[countAt] = count;
  }
  return true;
}

void SyncManager::DeleteRow(uint32_t index) {
  for (NetMsgChecksum* entry : m_rows[index]->entries) delete entry;
  delete m_rows[index];
  m_rows.RemoveAt(index);
}

void SyncManager::DeleteRows() {
  while (!m_rows.IsEmpty()) DeleteRow(m_rows.Count() - 1);
}

void SyncManager::StoreChecksum(int peer, const uint32_t* words, uint32_t count) {
  if (peer < 0 || peer >= PeerCount()) {
    LOG_WARN(kLogCh_Net, "dropped full-check words of peer %d in a session of %d", peer,
             PeerCount());
    return;
  }
  // Fewer words than the layout pass here; CompareRow treats a length that differs from peer 0's
  // as a mismatch.
  if (count > GetLayoutWordCount()) {
    LOG_WARN(kLogCh_Net, "dropped full-check words of peer %d: %u words, the layout has %u", peer,
             count, GetLayoutWordCount());
    return;
  }
  Row* row = nullptr;
  // Takes the oldest row lacking this peer's words. If peer 1 has sent three times and peer 2
  // once, with no row dropped since, rows 0 to 2 exist and peer 2's next words go to row 1.
  for (Row* candidate : m_rows)
    if (uint32_t(peer) >= candidate->entries.Count() || !candidate->entries[uint32_t(peer)]) {
      row = candidate;
      break;
    }
  if (!row) {
    if (m_rows.Count() >= kMaxRows) {
      if (!m_floodLogged)
        LOG_WARN(kLogCh_Net,
                 "dropping full-check words of peer %d: %u rows already wait for other peers", peer,
                 m_rows.Count());
      m_floodLogged = true;
      return;
    }
    row = new (kMem_Network) Row;
    m_rows.Add(row);
  }
  // Brings the row to one place per peer before the write; IsRowComplete reads a null place as
  // words still awaited.
  if (row->entries.Count() < uint32_t(PeerCount())) row->entries.Resize(uint32_t(PeerCount()));
  NetMsgChecksum* entry = new (kMem_Network) NetMsgChecksum;
  entry->m_senderIndex = peer;
  entry->m_words.Append(words, count);
  row->entries[uint32_t(peer)] = entry;
  // While a comparison is pending, a complete row has to stay for IsInSync.
  if (!m_checksumEnabled || m_compared) DropCompleteRows();
}

bool SyncManager::IsRowComplete(const Row& row) {
  for (const NetMsgChecksum* entry : row.entries)
    if (!entry) return false;
  return !row.entries.IsEmpty();
}

void SyncManager::DropCompleteRows() {
  // Complete rows are the oldest ones: each peer fills its rows in order.
  while (!m_rows.IsEmpty() && IsRowComplete(*m_rows[0])) DeleteRow(0);
  if (m_rows.Count() < kMaxRows) m_floodLogged = false;
}

void SyncManager::StoreDesyncReport(int peer, const uint32_t* words, uint32_t count) {
  if (peer < 0 || peer >= PeerCount()) {
    LOG_WARN(kLogCh_Net, "dropped a desync report of peer %d in a session of %d", peer,
             PeerCount());
    return;
  }
  // An empty report says the words could not be compared; anything else must
  // read as this world's layout: N + 1, then rising indices, each group's with its
  // objects.
  if (count > 0) {
    const uint32_t groups = GetGroupCount();
    const uint32_t layout = groups + kExtraWords;
    bool valid = words[0] == groups + 1;
    uint32_t at = 1;
    // Starts at -1 in a wider signed type so that index 0 passes the rising test as the first
    // entry.
    int64_t previous = -1;
    while (valid && at < count) {
      const uint32_t index = words[at++];
      valid = index < layout && int64_t(index) > previous;
      previous = index;
      if (!valid || index < 1 || index > groups + 1) continue;
      // Subtracting from count cannot wrap because at < count is tested first, while adding a huge
      // words[at] to at could. In the report 3, 2, 2, c1, c2, 5 the object count at position 2 is
      // 2, within 6 - 2 - 1 = 3, and at moves on to 5.
      valid = at < count && words[at] <= count - at - 1;
      if (valid) at += 1 + words[at];
    }
    if (!valid) {
      LOG_WARN(kLogCh_Net, "dropped a desync report of peer %d that does not fit the layout", peer);
      return;
    }
  }
  if (m_reports.Count() < uint32_t(PeerCount())) m_reports.Resize(uint32_t(PeerCount()));
  delete m_reports[uint32_t(peer)];
  NetMsgDesync* report = new (kMem_Network) NetMsgDesync;
  report->m_senderIndex = peer;
  report->m_words.Append(words, count);
  m_reports[uint32_t(peer)] = report;
}

const NetMsgDesync* SyncManager::GetDesyncReport(int peer) const {
  return peer >= 0 && uint32_t(peer) < m_reports.Count() ? m_reports[uint32_t(peer)] : nullptr;
}

// Expects a complete row. Peer 0's words are the reference, and the first peer that differs ends
// the loop, so one report covers one pair; it goes out empty when the lengths rule out a
// comparison.
bool SyncManager::CompareRow(Row& row) {
  const Array<uint32_t>& first = row.entries[0]->m_words;
  bool match = true;
  for (uint32_t i = 1; i < row.entries.Count(); ++i) {
    const Array<uint32_t>& other = row.entries[i]->m_words;
    if (other.Count() == first.Count() &&
        memcmp(other.Data(), first.Data(), first.Count() * sizeof(uint32_t)) == 0)
      continue;
    NetMsgDesync report;
    if (!BuildDesyncReport(report.m_words, first, other)) report.m_words.Clear();
    m_gateway.GetSession().Broadcast(report);
    match = false;
    break;
  }
  m_match = match;
  m_compared = true;
  return match;
}

bool SyncManager::IsInSync() {
  // Without peers no row ever completes; a local game must not wait for one.
  if (!m_checksumEnabled || !m_gateway.GetSession().IsNetworkGame()) return true;
  if (!m_compared) {
    if (m_rows.IsEmpty() || !IsRowComplete(*m_rows[0])) {
      NoteWait();
      return false;
    }
    // Sets m_compared and m_match, and must run before the row and its words are deleted.
    CompareRow(*m_rows[0]);
    // The result stands until the next switch: later rows are only kept in line.
    DeleteRow(0);
    DropCompleteRows();
  }
  return m_match;
}

void SyncManager::NoteWait() {
  // Counts refusals since the switch: the 29th still returns here, the 30th logs, and later ones
  // leave at the flag.
  if (m_waitLogged || ++m_waits < kWaitsBeforeLog) return;
  m_waitLogged = true;
  // The first peer whose words the oldest row lacks, this peer's own last.
  const Row* oldest = m_rows.IsEmpty() ? nullptr : m_rows[0];
  const NetEndpoint* endpoint = m_gateway.GetSession().GetEndpoint();
  const int self = endpoint ? endpoint->GetIndex() : 0;
  int missing = self;
  for (int peer = 0; peer < PeerCount(); ++peer)
    if (peer != self && (!oldest || uint32_t(peer) >= oldest->entries.Count() ||
                         !oldest->entries[uint32_t(peer)])) {
      missing = peer;
      break;
    }
  LOG_WARN(kLogCh_Net,
           "the full world check waits for peer %d's words: the check may be off on that peer; "
           "it must be switched on at one tick on every peer",
           missing);
}

// Queues the dialog first, then drops queued messages and releases pauses before stopping the
// gateway. It does not test m_desyncReported, so a caller that may come here twice has to ask
// IsDesyncReported; Reset leaves that flag set.
void SyncManager::OnDesync() {
  m_desyncReported = true;
  if (m_environment.dialogs)
    m_environment.dialogs->Push(SystemLineCodes::GetText(kLC_TitleError),
                                SystemLineCodes::GetText(kLC_ErrorDesync), 1, nullptr, nullptr);
  SessionManager::Instance().SetDesync(true);
  // Nothing the peers still send can be trusted now.
  m_gateway.GetSession().ClearQueued();
  m_gateway.GetSession().PopPause(true);
  m_gateway.ReleasePause(true);
  // The game is over: no sound left playing, no pad left shaking under the dialog.
  m_gateway.Stop();
}
