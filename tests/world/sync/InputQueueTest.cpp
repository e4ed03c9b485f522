/*
 * Feeds messages from one or two players into a queue that lines them up in rows, one column per
 * player, and checks which rows come out and when. Each test creates a queue, starts its columns,
 * inserts messages and pops rows. Describe empties a queue into one string, so a whole ordering is
 * compared at once. Pausing, stepping, history and readiness are checked through the queue's own
 * counters.
 */
#include "world/sync/InputQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "world/InputMessage.h"

namespace {

// The mark sits in the first pad byte so that a heartbeat can be told apart after its trip through
// the queue. No test frees the result; it goes straight into Insert or PlaceAtRow.
InputMessage* Heartbeat(uint8_t mark) {
  auto* message = new InputMessage_Heartbeat;
  message->m_pad[0] = mark;
  return message;
}

InputMessage* Command(const char* line) {
  auto* message = new InputMessage_DebugCommand;
  message->m_command.Assign(line);
  return message;
}

// The rows as text: "H" a heartbeat row (with each slot's mark), "C" a command row.
std::string Describe(InputQueue& queue) {
  std::string out;
  InputRow row;
  // Popping consumes the rows, so a queue can be described only once; a second call would return
  // an empty string.
  while (queue.PopRow(row)) {
    out += InputQueue::IsHeartbeatRow(row) ? "H" : "C";
    for (InputMessage* message : row) {
      // A column with nothing in this row has a null slot, which must be sorted out before GetType
      // is called.
      if (!message) out += "-";
      else if (message->GetType() == kInputMessage_Heartbeat)
        out += std::to_string(static_cast<InputMessage_Heartbeat*>(message)->m_pad[0]);
      else out += "c";
    }
    out += " ";
  }
  return out;
}

TEST(InputQueueTest, ACommandBetweenHeartbeatsThreeAndFourLandsThereWhateverTheArrivalOrder) {
  // Player 1 sends heartbeats 1 to 3, a command, heartbeat 4; player 0 five heartbeats.
  // Every interleaving keeping each sender's own order gives the same rows.
  std::string expected;
  int orders = 0;
  // Bit i of the mask names the column that sends the i-th message. Ten bits with five set give
  // 252 orders; mask 31, the first one, lets player 1 send everything before player 0 starts.
  for (uint32_t mask = 0; mask < 1024; ++mask) {
    if (__builtin_popcount(mask) != 5) continue;
    InputQueue queue(2, -1);
    queue.StartPlayer(0, 0);
    queue.StartPlayer(1, 0);
    int sent[2] = {0, 0};
    for (int i = 0; i < 10; ++i) {
      const int column = (mask >> i) & 1;
      const int k = sent[column]++;
      // Player 1's command takes its fourth turn (k is 3), so its fifth message is marked 4, not
      // 5.
      if (column == 1 && k == 3) queue.Insert(1, Command("x"));
      else queue.Insert(column, Heartbeat(uint8_t(column == 1 && k == 4 ? 4 : k + 1)));
    }
    const std::string rows = Describe(queue);
    if (expected.empty()) expected = rows;
    EXPECT_EQ(rows, expected) << "order " << mask;
    ++orders;
  }
  EXPECT_EQ(orders, 252);
  // The command gets a row of its own after H33, with player 0's slot empty. Player 0's fifth
  // heartbeat has no partner and ends as "5-".
  EXPECT_EQ(expected, "H11 H22 H33 C-c H44 H5- ");
}

TEST(InputQueueTest, APauseStartsAfterTheQueuedHeartbeatsAndASecondCancelsIt) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    InputQueue queue(1, -1);
    queue.StartPlayer(0, 0);
    for (int i = 0; i < 3; ++i) queue.Insert(0, Heartbeat(1));
    queue.Insert(0, InputMessage::Create(kInputMessage_Pause));
    // Three heartbeat rows are still ahead of the pause, and each pop below brings it one row
    // closer.
    EXPECT_EQ(queue.GetPauseCountdown(0), 3);
    if (cancel) queue.Insert(0, InputMessage::Create(kInputMessage_Pause));
    InputRow row;
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(queue.IsPaused()) << i;
      ASSERT_TRUE(queue.PopRow(row));
    }
    EXPECT_EQ(queue.IsPaused(), !cancel);
    // Pauses never become rows.
    EXPECT_EQ(queue.GetRowCount(), 0u);
  }
}

TEST(InputQueueTest, APauseWithNothingQueuedHoldsAtOnceAndTheNextReleases) {
  InputQueue queue(1, -1);
  queue.StartPlayer(0, 0);
  queue.Insert(0, InputMessage::Create(kInputMessage_Pause));
  EXPECT_TRUE(queue.IsPaused());
  queue.Insert(0, InputMessage::Create(kInputMessage_Pause));
  EXPECT_FALSE(queue.IsPaused());
}

TEST(InputQueueTest, AStepAllowanceLetsOneHeartbeatRowThroughAPause) {
  InputQueue queue(1, -1);
  queue.StartPlayer(0, 0);
  queue.Insert(0, InputMessage::Create(kInputMessage_Pause));
  for (int i = 0; i < 3; ++i) queue.Insert(0, Heartbeat(1));
  ASSERT_TRUE(queue.IsPaused());
  // One allowance lifts the pause until a heartbeat row is popped; that pop uses it up and the
  // pause holds again.
  queue.AddStepAllowance();
  EXPECT_FALSE(queue.IsPaused());
  InputRow row;
  ASSERT_TRUE(queue.PopRow(row));
  EXPECT_EQ(queue.GetStepAllowance(), 0);
  EXPECT_TRUE(queue.IsPaused());
}

TEST(InputQueueTest, TheHistoryKeepsTheLastTenRows) {
  InputQueue queue(1, -1);
  queue.StartPlayer(0, 0);
  InputRow row;
  for (int i = 0; i < 25; ++i) {
    queue.Insert(0, Heartbeat(uint8_t(i)));
    ASSERT_TRUE(queue.PopRow(row));
    EXPECT_LE(queue.GetHistoryCount(), InputQueue::kHistoryRows);
  }
  EXPECT_EQ(queue.GetHistoryCount(), 10u);
  EXPECT_EQ(queue.GetConsumedRows(), 25u);
  // Marks 0 to 24 went through and the last ten are 15 to 24, so history row 0 is the oldest one
  // kept.
  EXPECT_EQ(static_cast<InputMessage_Heartbeat*>(queue.GetHistoryRow(0)[0])->m_pad[0], 15);
}

TEST(InputQueueTest, ReadinessNeedsEveryColumnButTheExcluded) {
  // An excluded column of -1 excludes nobody. In one-column cases the second heartbeatOf entry is
  // not read.
  struct Case {
    const char* name;
    int columns;
    int excluded;
    bool heartbeatOf[2];
    bool ready;
  };
  const Case cases[] = {
      {"a local one-player game never waits", 1, 0, {false, false}, true},
      {"one player, nothing queued, not excluded", 1, -1, {false, false}, false},
      {"two players, one missing", 2, -1, {true, false}, false},
      {"two players, the missing one excluded", 2, 1, {true, false}, true},
      {"two players, nothing queued, one excluded", 2, 1, {false, false}, false},
      {"two players, both there", 2, -1, {true, true}, true},
  };
  for (const Case& c : cases) {
    InputQueue queue(c.columns, c.excluded);
    for (int i = 0; i < c.columns; ++i) {
      queue.StartPlayer(i, 0);
      if (c.heartbeatOf[i]) queue.Insert(i, Heartbeat(1));
    }
    EXPECT_EQ(queue.IsReady(), c.ready) << c.name;
  }
}

TEST(InputQueueTest, EarlyArrivalsWaitForTheColumnsStartAndFollowItsDelayRows) {
  InputQueue queue(2, -1);
  queue.StartPlayer(0, 2);
  queue.Insert(1, Heartbeat(7));  // before column 1 starts
  EXPECT_EQ(queue.GetRowCount(), 2u);
  EXPECT_FALSE(queue.IsReady());
  // Starting column 1 fills its slots in the two delay rows with heartbeats marked 0, and only
  // then is the waiting 7 placed, in the third row.
  queue.StartPlayer(1, 2);
  EXPECT_EQ(Describe(queue), "H00 H00 H-7 ");
}

TEST(InputQueueTest, PlaceAtRowFillsMovesOrInsertsRows) {
  // Rows: 0 heartbeat (column 0 only), 1 command (column 0), 2 heartbeat.
  auto make = [] {
    auto* queue = new InputQueue(2, -1);
    queue->StartPlayer(0, 0);
    queue->StartPlayer(1, 0);
    queue->Insert(0, Heartbeat(1));
    queue->Insert(0, Command("a"));
    queue->Insert(0, Heartbeat(2));
    return queue;
  };
  struct Case {
    const char* name;
    int64_t row;
    bool heartbeat;
    const char* rows;
  };
  const Case cases[] = {
      {"a heartbeat into a heartbeat row", 0, true, "H19 Cc- H2- "},
      {"a command into a command row", 1, false, "H1- Ccc H2- "},
      {"a command at a heartbeat row takes the next command row up", 0, false, "Ccc H1- H2- "},
      {"a heartbeat at a command row takes the next heartbeat row up", 1, true, "H1- H29 Cc- "},
      {"beyond the rows: placed as usual", 9, true, "H19 Cc- H2- "},
  };
  for (const Case& c : cases) {
    InputQueue* queue = make();
    queue->PlaceAtRow(1, c.row, c.heartbeat ? Heartbeat(9) : Command("b"));
    EXPECT_EQ(Describe(*queue), c.rows) << c.name;
    delete queue;
  }
  // A row already consumed drops the message; a filled slot too.
  InputQueue* queue = make();
  InputRow row;
  // Row numbers count from the start of the queue, not from its current front. After this pop the
  // remaining rows are still 1 and 2, so row 0 is gone and row 2 already holds heartbeat 2 in
  // column 0.
  queue->PopRow(row);
  queue->PlaceAtRow(1, 0, Heartbeat(9));
  queue->PlaceAtRow(0, 2, Heartbeat(9));
  EXPECT_EQ(Describe(*queue), "Cc- H2- ");
  delete queue;
}

}  // namespace
