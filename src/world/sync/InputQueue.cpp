/*
 * Lines up the messages of all columns into rows and gives them out from the front. StartPlayer
 * opens a column; until then Insert only parks its messages, afterwards it sends each one to the
 * placing rule of its type. PopRow moves the front row into the history and advances m_consumed,
 * which turns an absolute row number into an index of m_rows. Pauses never occupy a row when
 * placed through Insert: they live in a countdown and a flag for each column, which PopRow moves
 * along.
 */
#include "world/sync/InputQueue.h"

#include "core/MemoryManager.h"
#include "world/InputMessage.h"

namespace {

bool IsHeartbeat(const InputMessage* message) {
  return message && message->GetType() == kInputMessage_Heartbeat;
}

bool IsEmptyRow(const InputRow& row) {
  for (const InputMessage* message : row)
    if (message) return false;
  return true;
}

}  // namespace

InputQueue::InputQueue(int columns, int excluded) : m_columns(columns > 0 ? columns : 0) {
  // These arrays run in parallel, one element a column, so a column that passes ValidColumn can
  // index each of them.
  for (int i = 0; i < m_columns; ++i) {
    m_started.Add(0);
    m_pauseCountdown.Add(0);
    m_pauseFlag.Add(0);
    m_early.AddDefault();
  }
  if (excluded >= 0) Exclude(excluded);
}

InputQueue::~InputQueue() {
  // PopRow moves a row's pointer from one list to the other, so no row is in both and none is
  // deleted twice.
  for (InputRow* row : m_rows) DeleteRow(row);
  for (InputRow* row : m_history) DeleteRow(row);
  for (InputRow& early : m_early)
    for (InputMessage* message : early) delete message;
}

InputRow* InputQueue::NewRow() const {
  auto* row = new (kMem_Network) InputRow(kMem_Network);
  for (int i = 0; i < m_columns; ++i) row->Add(nullptr);
  return row;
}

void InputQueue::DeleteRow(InputRow* row) {
  for (InputMessage* message : *row) delete message;
  delete row;
}

// The first message found decides the kind; a row without messages is not a heartbeat row.
bool InputQueue::IsHeartbeatRow(const InputRow& row) {
  for (const InputMessage* message : row)
    if (message) return message->GetType() == kInputMessage_Heartbeat;
  return false;
}

void InputQueue::Exclude(int column) {
  if (column >= 0 && !IsExcluded(column)) m_excluded.Add(uint32_t(column));
}

bool InputQueue::IsExcluded(int column) const { return m_excluded.Find(uint32_t(column)) >= 0; }

bool InputQueue::IsStarted(int column) const {
  return ValidColumn(column) && m_started[uint32_t(column)];
}

bool InputQueue::GetPauseFlag(int column) const {
  return ValidColumn(column) && m_pauseFlag[uint32_t(column)];
}

int InputQueue::GetPauseCountdown(int column) const {
  return ValidColumn(column) ? m_pauseCountdown[uint32_t(column)] : 0;
}

void InputQueue::StartPlayer(int column, int rows) {
  if (!ValidColumn(column) || m_started[uint32_t(column)]) return;
  if (rows < 0) rows = 0;
  while (m_rows.Count() < uint32_t(rows)) m_rows.Add(NewRow());
  for (int i = 0; i < rows; ++i) {
    InputMessage*& slot = (*m_rows[uint32_t(i)])[uint32_t(column)];
    delete slot;
    slot = InputMessage::Create(kInputMessage_Heartbeat);
  }
  // Set before the early messages are placed, or Insert would park them again. With rows = 3 on an
  // empty queue, rows 0 to 2 hold empty heartbeats and the first early heartbeat opens row 3.
  m_started[uint32_t(column)] = 1;
  InputRow early(kMem_Network);
  early = std::move(m_early[uint32_t(column)]);
  m_early[uint32_t(column)].Clear();
  for (InputMessage* message : early) Insert(column, message);
}

void InputQueue::Insert(int column, InputMessage* message) {
  if (!message) return;
  if (!ValidColumn(column)) {
    delete message;
    return;
  }
  if (!m_started[uint32_t(column)]) {
    m_early[uint32_t(column)].Add(message);
    return;
  }
  switch (message->GetType()) {
    case kInputMessage_Pause:
      PlacePause(column, message);
      break;
    case kInputMessage_RemovePlayer:
      PlaceRemovePlayer(column, message);
      break;
    case kInputMessage_Heartbeat:
      PlaceHeartbeat(column, message);
      break;
    default:
      PlaceOther(column, message);
      break;
  }
}

void InputQueue::PlaceHeartbeat(int column, InputMessage* message) {
  for (InputRow* row : m_rows)
    if (IsHeartbeatRow(*row) && !(*row)[uint32_t(column)]) {
      (*row)[uint32_t(column)] = message;
      return;
    }
  InputRow* row = NewRow();
  (*row)[uint32_t(column)] = message;
  m_rows.Add(row);
}

// The message belongs between `after` and `firstEmpty`. Say the column fills heartbeat rows 0 and
// 1 but not 2: both are 2, so a new row goes in at 2 and the empty heartbeat row becomes 3. The
// next message finds row 2 taken and goes in at 3, behind the first; another column with the same
// gap shares row 2.
void InputQueue::PlaceFrom(uint32_t start, int column, InputMessage* message) {
  const uint32_t c = uint32_t(column);
  uint32_t after = start;  // just after the column's last filled heartbeat row
  uint32_t firstEmpty = m_rows.Count();
  for (uint32_t i = start; i < m_rows.Count(); ++i) {
    if (!IsHeartbeatRow(*m_rows[i])) continue;
    if ((*m_rows[i])[c]) after = i + 1;
    else if (firstEmpty == m_rows.Count()) firstEmpty = i;
  }
  for (uint32_t i = after; i < firstEmpty; ++i)
    if (!(*m_rows[i])[c]) {
      (*m_rows[i])[c] = message;
      return;
    }
  InputRow* row = NewRow();
  (*row)[c] = message;
  // An empty heartbeat row can lie before a later filled one; the larger index keeps the message
  // behind the column's last heartbeat.
  m_rows.InsertAt(firstEmpty < after ? after : firstEmpty, row);
}

void InputQueue::PlaceOther(int column, InputMessage* message) { PlaceFrom(0, column, message); }

void InputQueue::PlacePause(int column, InputMessage* message) {
  delete message;
  const uint32_t c = uint32_t(column);
  // Countdown and flag are never both set for a column. With three heartbeats queued the countdown
  // starts at 3 and the third heartbeat row popped raises the flag; a toggle before that only
  // clears the countdown.
  if (m_pauseCountdown[c] > 0) {
    m_pauseCountdown[c] = 0;
  } else if (m_pauseFlag[c]) {
    m_pauseFlag[c] = 0;
  } else if (m_rows.IsEmpty()) {
    m_pauseFlag[c] = 1;
  } else {
    const int queued = CountHeartbeats(column);
    // The countdown is a byte; a queue deeper than that pauses at its end anyway.
    m_pauseCountdown[c] = uint8_t(queued > 255 ? 255 : queued);
    if (queued == 0) m_pauseFlag[c] = 1;
  }
}

void InputQueue::PlaceRemovePlayer(int column, InputMessage* message) {
  const int64_t lastRow = static_cast<InputMessage_RemovePlayer*>(message)->m_tick;
  // With m_tick 12 and 10 rows consumed, the search starts at index 3, which is absolute row 13.
  // Signed 64-bit arithmetic lets a row already consumed come out negative and be clamped to the
  // front.
  int64_t start = lastRow + 1 - int64_t(m_consumed);
  if (start < 0) start = 0;
  if (start > int64_t(m_rows.Count())) start = m_rows.Count();
  PlaceFrom(uint32_t(start), column, message);
}

// A row already consumed or a slot already filled drops the message; a row past the end leaves the
// placing to Insert. Otherwise the message lands at the named position, in a row of its own kind.
void InputQueue::PlaceAtRow(int column, int64_t row, InputMessage* message) {
  if (!message) return;
  if (!ValidColumn(column) || row < int64_t(m_consumed)) {
    delete message;
    return;
  }
  const int64_t index = row - int64_t(m_consumed);
  if (index >= int64_t(m_rows.Count())) {
    Insert(column, message);
    return;
  }
  const uint32_t c = uint32_t(column);
  const uint32_t at = uint32_t(index);
  InputRow& target = *m_rows[at];
  if (target[c]) {
    delete message;
    return;
  }
  const bool heartbeat = IsHeartbeat(message);
  // Heartbeats and other messages must not share a row, since IsHeartbeatRow judges by the first
  // message alone.
  if (IsEmptyRow(target) || IsHeartbeatRow(target) == heartbeat) {
    target[c] = message;
    return;
  }
  // The first later row of the message's kind moves up to this position.
  for (uint32_t i = at + 1; i < m_rows.Count(); ++i) {
    // Being the first of its kind after `at`, the row that moves up passes only empty rows and
    // rows of the other kind, so the order within its kind stays.
    if (IsEmptyRow(*m_rows[i]) || IsHeartbeatRow(*m_rows[i]) != heartbeat) continue;
    InputRow* found = m_rows[i];
    m_rows.RemoveAt(i);
    m_rows.InsertAt(at, found);
    if ((*found)[c]) delete message;
    else (*found)[c] = message;
    return;
  }
  InputRow* fresh = NewRow();
  (*fresh)[c] = message;
  m_rows.InsertAt(at, fresh);
}

void InputQueue::AppendRow(const InputRow& row) {
  InputRow* copy = NewRow();
  // A short row leaves the remaining slots null; messages beyond the last column are deleted, as
  // the queue has taken them over.
  for (uint32_t i = 0; i < row.Count(); ++i) {
    if (i < copy->Count()) (*copy)[i] = row[i];
    else delete row[i];
  }
  m_rows.Add(copy);
}

bool InputQueue::PopRow(InputRow& out) {
  out.Clear();
  if (m_rows.IsEmpty()) return false;
  InputRow* front = m_rows[0];
  m_rows.RemoveAt(0);
  const bool heartbeat = IsHeartbeatRow(*front);
  if (m_stepAllowance > 0 && heartbeat) --m_stepAllowance;
  ++m_consumed;
  // The messages in `out` last through the next nine pops; the tenth deletes them.
  if (m_history.Count() >= kHistoryRows) {
    DeleteRow(m_history[0]);
    m_history.RemoveAt(0);
  }
  m_history.Add(front);
  out.Append(front->Data(), front->Count());
  // Other rows do not count, because the countdown was taken from queued heartbeats.
  if (heartbeat)
    for (int i = 0; i < m_columns; ++i)
      if (m_pauseCountdown[uint32_t(i)] > 0 && --m_pauseCountdown[uint32_t(i)] == 0)
        m_pauseFlag[uint32_t(i)] = 1;
  return true;
}

int InputQueue::CountHeartbeats(int column) const {
  if (!ValidColumn(column)) return 0;
  int n = 0;
  for (const InputRow* row : m_rows)
    if (IsHeartbeat((*row)[uint32_t(column)])) ++n;
  return n;
}

// Looks at the first heartbeat row only. Each column needs a heartbeat there, except that an
// excluded one may be empty.
bool InputQueue::IsReady() const {
  if (m_columns == 0) return true;
  for (const InputRow* row : m_rows) {
    if (!IsHeartbeatRow(*row)) continue;
    for (int i = 0; i < m_columns; ++i) {
      const InputMessage* message = (*row)[uint32_t(i)];
      if (IsHeartbeat(message)) continue;
      if (!message && IsExcluded(i)) continue;
      return false;
    }
    return true;
  }
  return !m_excluded.IsEmpty() && m_columns == 1;
}

bool InputQueue::HasHeartbeatRow() const {
  for (const InputRow* row : m_rows)
    if (IsHeartbeatRow(*row)) return true;
  return false;
}

bool InputQueue::IsPaused() const {
  // An allowance overrides the local pause and the players' flags, until PopRow has spent it on
  // heartbeat rows.
  if (m_stepAllowance > 0) return false;
  if (m_localPause) return true;
  for (uint8_t flag : m_pauseFlag)
    if (flag == 1) return true;
  return false;
}
