/*
 * Answers board requests from the installed sign-on query alone and frees the rows a list owns.
 */
#include "world/NetProfile.h"

namespace {
online::UserQuery g_userQuery = nullptr;
}  // namespace

void ProfileRecordList::Clear() {
  for (uint32_t i = 0; i < m_rows.Count(); ++i) delete m_rows[i];
  m_rows.Free();
}

void online::SetUserQuery(UserQuery query) { g_userQuery = query; }

bool online::IsUserLoggedOn() { return g_userQuery && g_userQuery(); }

int32_t NetProfile::RequestBoard(const LeaderboardRequest& request, ProfileRecordList* out) {
  if (!online::IsUserLoggedOn()) return kBoardStatus_Refused;
  // A refused request never gets here, so the list keeps its earlier kind.
  if (out) out->SetPendingKind(request.kind);
  return kBoardStatus_Pending;
}
