#pragma once
// The online profile service as far as the leaderboard needs it: the user query
// that says whether a user is signed on to the online service, and the board
// request that is pending only while one is. Nothing is sent: the networking
// layer installs the real user query when it signs on. Main thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"

// One leaderboard row.
struct ProfileRecord {
  uint64_t playerId = 0;
  String name;
  int32_t rank = 0;
};

// The rows of a board, owned; an entry may be empty (null).
class ProfileRecordList {
 public:
  ProfileRecordList() = default;
  ~ProfileRecordList() { Clear(); }
  ProfileRecordList(const ProfileRecordList&) = delete;
  ProfileRecordList& operator=(const ProfileRecordList&) = delete;

  // Takes ownership; null adds an empty entry.
  void Add(ProfileRecord* record) { m_rows.Add(record); }
  void Clear();
  uint32_t Count() const { return m_rows.Count(); }
  ProfileRecord* At(uint32_t index) const {
    return index < m_rows.Count() ? m_rows[index] : nullptr;
  }
  // The kind of the request the list waits for, 0 for none.
  int32_t PendingKind() const { return m_pendingKind; }
  void SetPendingKind(int32_t kind) { m_pendingKind = kind; }

 private:
  Array<ProfileRecord*> m_rows{kMem_Gameplay};
  int32_t m_pendingKind = 0;
};

enum LeaderboardRequestKind : int32_t {
  kBoard_GlobalRange = 1,
  kBoard_Friends = 2,
  kBoard_AroundUser = 3,
  kBoard_Details = 4,
};

struct LeaderboardRequest {
  LeaderboardRequest(int32_t kind, int32_t board) : kind(kind), boardId(board) {}
  int32_t kind;
  int32_t boardId;
  int32_t entries = 100;
  int32_t firstRank = 1;
  // Details requests only.
  bool hasPlayer = false;
  uint64_t playerId = 0;
};

// Request status codes.
enum BoardStatus : int32_t {
  kBoardStatus_Done = 0,
  kBoardStatus_Pending = 2,
  kBoardStatus_Refused = 5,
};

namespace online {
// Whether a user is signed on to the online service; false until the networking
// layer installs its query.
using UserQuery = bool (*)();
void SetUserQuery(UserQuery query);
bool IsUserLoggedOn();
}  // namespace online

class NetProfile {
 public:
  // Pending (the list marked with the request's kind) while a user is signed on,
  // else refused.
  static int32_t RequestBoard(const LeaderboardRequest& request, ProfileRecordList* out);
};
