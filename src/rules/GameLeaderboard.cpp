/*
 * Pages through leaderboard rows held in a list that the online layer fills after a request.
 * LoadBoard asks for the first rows; PageForward and PageBack then either move the offset within
 * the loaded rows or, near an edge, ask for a new window and leave the offset alone. Row requests
 * clear and reuse the same list, so fetch rows anew after one. SaveQueue creates the leaderboard
 * on demand and owns it.
 */
#include "rules/GameLeaderboard.h"

#include "core/MemoryManager.h"
#include "world/NetProfile.h"

GameLeaderboard::~GameLeaderboard() {
  delete m_details;
  delete m_rows;
}

ProfileRecordList* GameLeaderboard::ClearedRows() {
  if (!m_rows) m_rows = new (kMem_Gameplay) ProfileRecordList();
  else m_rows->Clear();
  return m_rows;
}

int32_t GameLeaderboard::LoadBoard(bool friendsOnly, bool aroundUser, int32_t pageSize) {
  m_pageSize = pageSize;
  m_startRank = 1;
  m_friendsOnly = friendsOnly;
  m_aroundUser = aroundUser;
  const int32_t kind = friendsOnly  ? kBoard_Friends
                       : aroundUser ? kBoard_AroundUser
                                    : kBoard_GlobalRange;
  LeaderboardRequest request(kind, GetBoardId());
  ConfigureRowsRequest(request);
  ProfileRecordList* rows = ClearedRows();
  m_state = kRowsRequested;
  return NetProfile::RequestBoard(request, rows);
}

bool GameLeaderboard::RequestWindowAround(const ProfileRecord& row, int32_t* status) {
  // Starts the window 50 ranks before the row, shifted by half a page: page size 10 and rank 120
  // give 5 + 120 - 50 = 75. Ranks start at 1, so rank 20 gives -25 and is raised to 1.
  int32_t first = m_pageSize / 2 + row.rank - 50;
  if (first < 1) first = 1;
  // LoadBoard sets the start rank to 1, so after it a row near the top asks for nothing and the
  // page just moves.
  if (first == m_startRank) return false;
  // The start rank keeps the row's rank, not the window's first.
  m_startRank = row.rank;
  LeaderboardRequest request(kBoard_GlobalRange, GetBoardId());
  request.firstRank = first;
  ConfigureRowsRequest(request);
  // The row passed in lives in the list emptied here, so its rank has to be read before this call.
  ProfileRecordList* rows = ClearedRows();
  m_state = kRowsRequested;
  *status = NetProfile::RequestBoard(request, rows);
  return true;
}

int32_t GameLeaderboard::PageForward(int32_t count) {
  if (!m_rows) return kBoardStatus_Pending;
  const uint32_t n = m_pageOffset + uint32_t(count);
  const uint32_t loaded = m_rows->Count();
  if (n >= loaded) return kBoardStatus_Done;
  // Friends lists are not windowed. Otherwise a page that would reach the end of the loaded rows
  // asks for more: with 100 rows and page size 10, n = 90 does and n = 89 does not.
  if (!m_friendsOnly && int64_t(n) + m_pageSize >= int64_t(loaded)) {
    const ProfileRecord* row = m_rows->At(n);
    if (!row) return kBoardStatus_Pending;
    int32_t status = kBoardStatus_Done;
    if (RequestWindowAround(*row, &status)) return status;
  }
  m_pageOffset = n;
  return kBoardStatus_Done;
}

int32_t GameLeaderboard::PageBack(int32_t count) {
  // A count beyond the offset stops at the top: with offset 10, a count of 11 lands on 0 here,
  // while 10 goes on below with n = 0.
  if (uint32_t(count) - 1u >= m_pageOffset) {
    m_pageOffset = 0;
    return kBoardStatus_Done;
  }
  const uint32_t n = m_pageOffset - uint32_t(count);
  if (!m_friendsOnly && n <= uint32_t(m_pageSize - 1)) {
    if (!m_rows || n >= m_rows->Count()) return kBoardStatus_Pending;
    const ProfileRecord* row = m_rows->At(n);
    if (!row) return kBoardStatus_Pending;
    int32_t status = kBoardStatus_Done;
    if (RequestWindowAround(*row, &status)) return status;
  }
  m_pageOffset = n;
  return kBoardStatus_Done;
}

// An absent row or a player id of 0 is answered with Pending and sends no request, so the details
// already held stay.
int32_t GameLeaderboard::LoadDetails(int32_t rowOnPage) {
  const ProfileRecord* row = RowOnPage(rowOnPage);
  if (!row || row->playerId == 0) return kBoardStatus_Pending;
  LeaderboardRequest request(kBoard_Details, GetDetailsBoardId());
  ConfigureDetailsRequest(request);
  request.hasPlayer = true;
  request.playerId = row->playerId;
  if (!m_details) m_details = new (kMem_Gameplay) ProfileRecordList();
  else m_details->Clear();
  m_state = kDetailsRequested;
  return NetProfile::RequestBoard(request, m_details);
}

void GameLeaderboard::Reset() const {
  (void)GetBoardId();
  (void)online::IsUserLoggedOn();
  (void)GetDetailsBoardId();
  (void)online::IsUserLoggedOn();
}

int32_t GameLeaderboard::VisibleRowCount() const {
  if (!m_rows) return 0;
  // A request clears the rows but leaves the page offset: never a negative count.
  const int64_t rest = int64_t(m_rows->Count()) - int64_t(m_pageOffset);
  if (rest <= 0 || m_pageSize <= 0) return 0;
  return int32_t(rest < m_pageSize ? rest : m_pageSize);
}

bool GameLeaderboard::AnyMoreRows(bool forward) const {
  if (!forward) return m_pageOffset != 0;
  return m_rows && int64_t(m_pageOffset) + m_pageSize < int64_t(m_rows->Count());
}

const ProfileRecord* GameLeaderboard::RowOnPage(int32_t rowOnPage) const {
  if (!m_rows || rowOnPage < 0) return nullptr;
  const int64_t at = int64_t(m_pageOffset) + rowOnPage;
  return at < int64_t(m_rows->Count()) ? m_rows->At(uint32_t(at)) : nullptr;
}

SaveQueue& SaveQueue::Get() {
  static SaveQueue queue;
  return queue;
}

GameLeaderboard* SaveQueue::GetOrCreateLeaderboard() {
  if (!m_leaderboard) m_leaderboard = new (kMem_Gameplay) GameLeaderboard();
  return m_leaderboard;
}

void SaveQueue::DeleteLeaderboard() {
  delete m_leaderboard;
  // Clearing the pointer lets GetOrCreateLeaderboard build a new one later.
  m_leaderboard = nullptr;
}
