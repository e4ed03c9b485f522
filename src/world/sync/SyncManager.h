#pragma once
// SyncManager: finds out when lockstep peers' simulations drift apart. Three
// checks of rising cost: the tick checksum the gateway sends every 30 ticks (the
// second shared generator, with the trace hash folded in while the background
// check runs); the background check, a running hash over the sync trace; and the
// full world check: after every step of world 0 each peer broadcasts one word per
// component group, and the oldest row that holds every peer's words is compared
// once per switch of the check, a mismatch holding the gateway and sending every
// peer a report of the differing objects.
//
// Only simulation state is hashed, in a fixed order: the world's groups in group
// order, each in list order, leaving out what SyncExclusion.h names (presentation
// may exist on one peer only).
//
// Rows line up by arrival: the k-th words a peer sends after the check is switched
// on at one tick on every peer go into row k. A peer may run ahead of another by
// part of a tick, so words are stored whatever this peer's switch says, and a
// switch never drops a row: a row once complete compares one tick of every peer.
//
// Main thread only: the gateway's tick and the network pump.
#include <cstdint>

#include "core/Array.h"
#include "world/sync/SyncExclusion.h"

class Component;
class DeterministicGateway;
class NetMsgChecksum;
class NetMsgDesync;
class Random;
class RTTIType;
class SimWorld;
class SyncTrace;
class SystemDialogQueue;

// What a manager reads and reports to. The process's own by default; in-process
// peers each bring theirs.
struct SyncEnvironment {
  SimWorld* world = nullptr;  // world 0
  Random* second = nullptr;   // the second shared generator
  SystemDialogQueue* dialogs = nullptr;

  // World 0 of the simulation manager, the second shared generator, the
  // process's dialog queue.
  static SyncEnvironment Process();
};

class SyncManager {
 public:
  // Rows waiting for their comparison; more means a peer floods.
  static constexpr uint32_t kMaxRows = 64;
  // Word 0 of a row is the sender's trace hash; the groups follow.
  static constexpr uint32_t kExtraWords = 5;
  // Refusals of IsInSync while waiting for other peers' words before the wait is
  // logged: a peer ahead by part of a tick costs one or two.
  static constexpr uint32_t kWaitsBeforeLog = 30;

  // Creates the manager's sync trace and makes it the process's current one.
  SyncManager(DeterministicGateway& gateway, const SyncEnvironment& environment);
  // Reset, then the trace is deleted.
  ~SyncManager();
  SyncManager(const SyncManager&) = delete;
  SyncManager& operator=(const SyncManager&) = delete;

  // Deletes the stored rows and reports, clears the trace, trace hash back to 1.
  void Reset();

  // The second generator's next output, XOR the trace hash (first advanced over
  // the trace's current entry) while the trace is active.
  uint32_t ComputeTickChecksum();
  // Starts the trace in a network game with the background check on, else stops it.
  void UpdateTraceState();
  // With the full check on in a network game: the trace hash and world 0's words
  // to every peer of the session.
  void SendWorldChecksum();
  // True when the full check was switched on and this peer has sent no words since:
  // the gateway sends them before it asks IsInSync, so a check switched on during
  // the game has a row to compare.
  bool IsWorldChecksumDue() const { return m_checksumEnabled && !m_sentSinceSwitch; }

  // Marks a lockstep tick, or the rules' level load, spawning and unload, as in
  // progress.
  void SetTickInProgress(bool on) { m_tickInProgress = on; }
  bool IsTickInProgress() const { return m_tickInProgress; }

  // A peer's words for the next row it has no entry in, whether or not this peer's
  // check is on. Dropped with a "Net" line for a peer outside the session or more
  // words than the layout; too many rows waiting drop them with one line until the
  // rows drain. A row completed while no comparison is pending is dropped whole.
  void StoreChecksum(int peer, const uint32_t* words, uint32_t count);
  // A peer's report replaces its previous one. Dropped with a "Net" line for a peer
  // outside the session or a report that does not fit this world's layout.
  void StoreDesyncReport(int peer, const uint32_t* words, uint32_t count);
  // Whether the gateway may advance: always with the full check off; otherwise
  // not before the oldest row is complete and compared, then the comparison's
  // result until the check is switched again. A wait that lasts says once, on
  // "Net", whose words are missing.
  bool IsInSync();
  // The desync dialog, the session manager's flag, the session's unapplied
  // messages dropped, and the gateway stopped with every sound and rumble.
  void OnDesync();

  // World 0's words 1 to N + 4 of the layout, appended.
  void ComputeWorldChecksums(Array<uint32_t>& out);
  // The report of the indices where `a` and `b` differ, appended; false when
  // either does not have the layout's length.
  bool BuildDesyncReport(Array<uint32_t>& out, const Array<uint32_t>& a, const Array<uint32_t>& b);
  // N: the checked component groups of world 0.
  uint32_t GetGroupCount();
  // N + 5.
  uint32_t GetLayoutWordCount() { return GetGroupCount() + kExtraWords; }
  // Appends the sync texts of the checked objects of layout word `word` (1 to
  // N + 1) to `out`; answers their number.
  uint32_t GatherSyncText(uint32_t word, Array<char>& out);
  // Appends one component's sync text: its class name; with a current state a line
  // break, two tabs and the state's class name; with that state's action running a
  // line break, three tabs and the action's class name.
  static void AppendSyncText(const Component* component, Array<char>& out);

  void SetChecksumEnabled(bool on);
  bool GetChecksumEnabled() const { return m_checksumEnabled; }
  void SetBackgroundEnabled(bool on) { m_backgroundEnabled = on; }
  bool GetBackgroundEnabled() const { return m_backgroundEnabled; }
  bool IsCompared() const { return m_compared; }
  bool IsMatch() const { return m_match; }
  bool IsDesyncReported() const { return m_desyncReported; }
  uint32_t GetTraceHash() const { return m_traceHash; }
  SyncTrace& GetTrace() { return *m_trace; }
  uint32_t GetRowCount() const { return m_rows.Count(); }
  // The stored report of a peer, or null.
  const NetMsgDesync* GetDesyncReport(int peer) const;

 private:
  struct Row {
    Array<NetMsgChecksum*> entries{kMem_Network};
  };
  int PeerCount() const;
  void DeleteRow(uint32_t index);
  void DeleteRows();
  bool CompareRow(Row& row);
  // Rows complete while no comparison is pending, from the oldest on.
  void DropCompleteRows();
  static bool IsRowComplete(const Row& row);
  // Counts a refusal of IsInSync and says once, after a while, whose words miss.
  void NoteWait();
  void RefreshPlan();
  const Array<Component*>* ListOfWord(uint32_t word);
  static void SwitchTraceHook(void* user, bool on);
  static void TraceComponent(void* user, const Component* component);

  DeterministicGateway& m_gateway;
  SyncEnvironment m_environment;
  SyncTrace* m_trace;
  Array<Row*> m_rows{kMem_Network};
  Array<NetMsgDesync*> m_reports{kMem_Network};
  // The world's groups that are checked, in group order.
  Array<uint32_t> m_plan{kMem_Network};
  uint32_t m_planWorldGroups = ~0u;
  uint32_t m_planExclusions = ~0u;
  Array<char> m_text{kMem_SyncTrace};
  uint32_t m_traceHash = 1;
  bool m_checksumEnabled = false;
  bool m_backgroundEnabled = false;
  bool m_tickInProgress = false;
  bool m_compared = false;
  bool m_match = false;
  bool m_desyncReported = false;
  bool m_sentSinceSwitch = false;
  // Refusals since the switch while a row waits for other peers' words.
  uint32_t m_waits = 0;
  bool m_waitLogged = false;
  bool m_floodLogged = false;
};
