#pragma once
// GameLeaderboard: the paged view of an online leaderboard that the player's
// profile owns. Rows come from the online service (none yet: every request is
// refused while no user is signed on); the page moves over the loaded rows and
// asks for a new window of 100 ranks when it would run past them. Main thread only.
#include <cstdint>

#include "world/NetProfile.h"

class GameLeaderboard {
 public:
  enum State : int32_t { kIdle = 0, kRowsRequested = 1, kDetailsRequested = 2 };

  GameLeaderboard() = default;
  virtual ~GameLeaderboard();
  GameLeaderboard(const GameLeaderboard&) = delete;
  GameLeaderboard& operator=(const GameLeaderboard&) = delete;

  virtual int32_t GetBoardId() const { return 0; }
  virtual void ConfigureRowsRequest(LeaderboardRequest& request) const { (void)request; }
  virtual int32_t GetRating(const ProfileRecord& row) const {
    (void)row;
    return 0;
  }
  virtual int32_t GetDetailsBoardId() const { return 0; }
  virtual void ConfigureDetailsRequest(LeaderboardRequest& request) const { (void)request; }

  // Status codes of BoardStatus.
  int32_t LoadBoard(bool friendsOnly, bool aroundUser, int32_t pageSize);
  int32_t PageForward(int32_t count);
  int32_t PageBack(int32_t count);
  int32_t LoadDetails(int32_t rowOnPage);
  // Asks the board ids and the user query; changes nothing.
  void Reset() const;

  // Rows on the visible page: never more than the loaded rows past the offset.
  int32_t VisibleRowCount() const;
  bool AnyMoreRows(bool forward) const;
  // The row at the page offset plus `rowOnPage`, or null (out of range, empty entry).
  const ProfileRecord* RowOnPage(int32_t rowOnPage) const;

  // The loaded rows, made on the first request (the online layer fills them).
  ProfileRecordList* Rows() const { return m_rows; }
  ProfileRecordList* Details() const { return m_details; }
  int32_t GetStartRank() const { return m_startRank; }
  uint32_t GetPageOffset() const { return m_pageOffset; }
  int32_t GetPageSize() const { return m_pageSize; }
  int32_t GetState() const { return m_state; }
  bool IsFriendsOnly() const { return m_friendsOnly; }

 private:
  // Moves the window of loaded ranks to centre on `row` when that changes where
  // it starts; false when the window stays (the page may move).
  bool RequestWindowAround(const ProfileRecord& row, int32_t* status);
  ProfileRecordList* ClearedRows();

  int32_t m_startRank = 0;
  uint32_t m_pageOffset = 0;
  int32_t m_pageSize = 0;
  int32_t m_state = kIdle;
  bool m_aroundUser = false;
  bool m_friendsOnly = false;
  ProfileRecordList* m_rows = nullptr;
  ProfileRecordList* m_details = nullptr;
};

// The session's save queue, as far as the profile's leaderboard needs it: the
// profile makes the leaderboard on its first board load and keeps it.
class SaveQueue {
 public:
  // The process's queue.
  static SaveQueue& Get();

  GameLeaderboard* GetLeaderboard() const { return m_leaderboard; }
  GameLeaderboard* GetOrCreateLeaderboard();
  // Deletes the leaderboard (the profile going away).
  void DeleteLeaderboard();

 private:
  GameLeaderboard* m_leaderboard = nullptr;
};
