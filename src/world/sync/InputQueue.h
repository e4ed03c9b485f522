#pragma once
// InputQueue: one game's input messages in rows, one slot a column (player). A
// heartbeat row (its first message, by column, is a heartbeat) is one tick of
// every player's pad; the other rows carry the remaining messages between them.
// Every peer places every message by the same rules, so arrival order between
// senders never changes the rows (each sender's own messages arrive in order).
// The queue owns the messages in its rows and history. Main thread only.
#include <cstdint>

#include "core/Array.h"

class InputMessage;

using InputRow = Array<InputMessage*>;

class InputQueue {
 public:
  static constexpr uint32_t kHistoryRows = 10;

  // `excluded` (or -1) joins the excluded columns: its missing input never holds
  // a tick back.
  InputQueue(int columns, int excluded);
  // Deletes every message still held.
  ~InputQueue();
  InputQueue(const InputQueue&) = delete;
  InputQueue& operator=(const InputQueue&) = delete;

  // Nothing when started; else the first `rows` rows get an empty heartbeat in the
  // column (rows added as needed), the column starts and its early arrivals are
  // placed in arrival order.
  void StartPlayer(int column, int rows);
  // Takes the message: waits among the early arrivals while the column has not
  // started, else placed by its type. Deleted for a column outside the queue.
  void Insert(int column, InputMessage* message);
  // The first heartbeat row from the front with the slot empty, else a new row.
  void PlaceHeartbeat(int column, InputMessage* message);
  // Between the column's last queued heartbeat and its next, one a row, in
  // sending order.
  void PlaceOther(int column, InputMessage* message);
  // Toggles the column's pause at the row its queued heartbeats end (at once
  // without any); a second toggle before then cancels it. The message is deleted.
  void PlacePause(int column, InputMessage* message);
  // As PlaceOther, searching from after the row the message names (its last row
  // of input).
  void PlaceRemovePlayer(int column, InputMessage* message);
  // Into row `row` (absolute number): see the .cpp for the cases.
  void PlaceAtRow(int column, int64_t row, InputMessage* message);
  // Appends a whole row (playback); the queue takes its messages.
  void AppendRow(const InputRow& row);

  // False when empty. Else the front row goes to `out` (its messages stay the
  // queue's, in the history of the last 10 rows).
  bool PopRow(InputRow& out);
  bool IsReady() const;
  bool IsPaused() const;
  bool HasHeartbeatRow() const;

  void Exclude(int column);
  bool IsExcluded(int column) const;
  bool IsStarted(int column) const;

  static bool IsHeartbeatRow(const InputRow& row);

  int GetColumns() const { return m_columns; }
  uint32_t GetConsumedRows() const { return m_consumed; }
  uint32_t GetRowCount() const { return m_rows.Count(); }
  const InputRow& GetRow(uint32_t index) const { return *m_rows[index]; }
  uint32_t GetHistoryCount() const { return m_history.Count(); }
  const InputRow& GetHistoryRow(uint32_t index) const { return *m_history[index]; }
  // Rows whose slot of the column holds a heartbeat.
  int CountHeartbeats(int column) const;
  int32_t GetStepAllowance() const { return m_stepAllowance; }
  void AddStepAllowance() { ++m_stepAllowance; }
  void SetLocalPause(bool paused) { m_localPause = paused; }
  bool GetPauseFlag(int column) const;
  int GetPauseCountdown(int column) const;

 private:
  bool ValidColumn(int column) const { return column >= 0 && column < m_columns; }
  InputRow* NewRow() const;
  static void DeleteRow(InputRow* row);
  void PlaceFrom(uint32_t start, int column, InputMessage* message);

  Array<uint8_t> m_started{kMem_Network};
  Array<InputRow> m_early{kMem_Network};
  Array<InputRow*> m_rows{kMem_Network};
  Array<InputRow*> m_history{kMem_Network};
  Array<uint8_t> m_pauseCountdown{kMem_Network};
  Array<uint8_t> m_pauseFlag{kMem_Network};
  Array<uint32_t> m_excluded{kMem_Network};
  int32_t m_stepAllowance = 0;
  int m_columns = 0;
  uint32_t m_consumed = 0;
  bool m_localPause = false;
};
