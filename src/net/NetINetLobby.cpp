/*
 * Publishes a session in the data of an online lobby and searches for such lobbies through the
 * service's asynchronous client. A search goes from kIdle to kWaitingForList, then to
 * kWaitingForData if some lobbies have no description yet, and back to kIdle once nothing is
 * pending; a search by lobby id skips the list step. NetINetLobby starts the requests, while
 * NetINetLobbyInternal listens for the answers, fills the session list both share and reports the
 * changes. Answers that arrive in kIdle are ignored.
 */
#include "net/NetINetLobby.h"

#include <cinttypes>
#include <cstdio>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "reflect/TextOutputDataStream.h"

int NetLobbyComparisonOf(uint32_t op) {
  switch (op) {
    case kOP_NotEqual:
      return lobby::kNotEqual;
    case kOP_Less:
      return lobby::kLess;
    case kOP_Greater:
      return lobby::kGreater;
    case kOP_LessOrEqual:
      return lobby::kEqualOrLess;
    case kOP_GreaterOrEqual:
      return lobby::kEqualOrGreater;
    default:
      return lobby::kEqual;
  }
}

namespace {

// Keys and values travel as signed decimals.
void SignedText(uint32_t value, char* out, size_t room) {
  // The cast makes 4294967295 travel as "-1". The longest result, "-2147483648", needs 12 bytes
  // with its terminator, so the callers' 16 are enough.
  snprintf(out, room, "%d", int32_t(value));
}

void AddOnce(Array<uint64_t>& ids, uint64_t id) {
  if (ids.Find(id) < 0) ids.Add(id);
}

}  // namespace

NetINetLobbyInternal::NetINetLobbyInternal(NetSessionInfoList& sessions,
                                           NetLobbyCallbacks* callbacks)
    : m_sessions(sessions), m_callbacks(callbacks), m_client(lobby::GetClient()) {
  // Answers reach OnLobbyCallback only while registered; the destructor must unregister, or the
  // client would call a deleted object.
  if (m_client) m_client->AddListener(this);
}

NetINetLobbyInternal::~NetINetLobbyInternal() {
  m_pending.Clear();
  m_ignored.Clear();
  if (m_client) m_client->RemoveListener(this);
}

void NetINetLobbyInternal::OnLobbyCallback(const lobby::ClientEvent& event) {
  if (event.callback == lobby::kLobbyMatchList) {
    // 0 means that no list is awaited. The handle is cleared before the answer is handled, so a
    // second event with the same handle is passed over.
    if (event.call == m_call && m_call != 0) {
      m_call = 0;
      OnLobbyMatchList(event.lobbies, !event.ok);
    }
  } else if (event.callback == lobby::kLobbyDataUpdate) {
    OnLobbyDataUpdate(event.lobby, event.ok);
  }
}

// The state and m_call stay as they are; callers set the state themselves.
void NetINetLobbyInternal::ClearResults() {
  m_pending.Clear();
  m_ignored.Clear();
  m_sessions.Clear();
  Report(kLE_ResultsCleared, 0);
}

// Only empty text gives false here. Text that ReadTextChecked refuses is logged and still gives
// true, so OnLobbyMatchList does not ask for that lobby's data again.
bool NetINetLobbyInternal::ReadSessionInfo(uint64_t lobbyId, NetSessionInfo& info) {
  const char* text = m_client->GetLobbyData(lobbyId, "session_info");
  const uint32_t length = uint32_t(strlen(text));
  if (length == 0) return false;
  if (!info.ReadTextChecked(text, length))
    LOG_WARN(kLogCh_Net,
             "online lobby: the description of lobby %" PRIu64 " was refused or trimmed (%u bytes)",
             lobbyId, length);
  return true;
}

void NetINetLobbyInternal::QueryLobby(uint64_t lobbyId) {
  lobby::Client* client = m_client;
  if (!client || !client->IsLoggedOn()) return;
  NetSessionInfo info;
  NetRegistrationInfo id;
  id.SetGUID(lobbyId);
  info.SetRegistrationId(id);
  client->RequestLobbyData(lobbyId);
  m_pending.Add(lobbyId);
  // The entry holds nothing but the lobby id for now; it must be in the list so that
  // OnLobbyDataUpdate can find its handle and fill it in.
  Report(kLE_SessionAdded, m_sessions.Add(info));
  m_state = kWaitingForData;
}

void NetINetLobbyInternal::OnLobbyMatchList(const Array<uint64_t>& lobbies, bool failed) {
  // StopFinding changes only the state, so an answer can still arrive after it and ends here.
  if (m_state != kWaitingForList) return;
  if (failed) {
    Report(kLE_SearchDone, 0);
    m_state = kIdle;
    return;
  }
  lobby::Client* client = m_client;
  for (uint64_t lobbyId : lobbies) {
    if (m_ignored.Find(lobbyId) >= 0) continue;
    NetSessionInfo info;
    NetRegistrationInfo id;
    id.SetGUID(lobbyId);
    info.SetRegistrationId(id);
    if (client && ReadSessionInfo(lobbyId, info)) {
      // Reading the text may replace the registration id; setting it again ties the entry to the
      // lobby it came from.
      info.SetRegistrationId(id);
      info.m_numMembers = uint32_t(client->GetNumLobbyMembers(lobbyId));
    } else {
      if (client) client->RequestLobbyData(lobbyId);
      m_pending.Add(lobbyId);
    }
    Report(kLE_SessionAdded, m_sessions.Add(info));
  }
  // With three lobbies found and one without a description, two entries are complete, the third is
  // pending, and kLE_SearchDone waits for its data update.
  if (m_pending.IsEmpty()) {
    Report(kLE_SearchDone, 0);
    m_state = kIdle;
  } else {
    m_state = kWaitingForData;
  }
}

void NetINetLobbyInternal::OnLobbyDataUpdate(uint64_t lobbyId, bool success) {
  if (m_state != kWaitingForData) return;
  const int32_t handle = m_sessions.FindHandle(lobbyId);
  NetSessionInfo* info = handle >= 0 ? m_sessions.Get(handle) : nullptr;
  if (!info) return;
  if (!success) {
    m_sessions.Remove(handle);
    Report(kLE_SessionRemoved, handle);
  } else if (m_ignored.Find(lobbyId) < 0) {
    lobby::Client* client = m_client;
    if (client && ReadSessionInfo(lobbyId, *info)) {
      NetRegistrationInfo id;
      id.SetGUID(lobbyId);
      info->SetRegistrationId(id);
      info->m_numMembers = uint32_t(client->GetNumLobbyMembers(lobbyId));
    }
    // Reported even when the lobby still has no description; the entry then keeps what it had.
    Report(kLE_SessionUpdated, handle);
  }
  const int at = m_pending.Find(lobbyId);
  // A failed update counts as an answer too: the lobby leaves the pending list either way, so one
  // lost lobby does not hold the search open.
  if (at >= 0) m_pending.RemoveAt(uint32_t(at));
  if (m_pending.IsEmpty()) {
    Report(kLE_SearchDone, 0);
    m_state = kIdle;
  }
}

// The base is built first and destroyed last, so the session list that m_internal refers to exists
// for as long as it does.
NetINetLobby::NetINetLobby(uint32_t hostType, NetLobbyCallbacks* callbacks)
    : NetLobby(hostType, callbacks),
      m_internal(new (kMem_Network) NetINetLobbyInternal(*m_sessions, callbacks)) {}

NetINetLobby::~NetINetLobby() { delete m_internal; }

bool NetINetLobby::Advertise(const NetSessionInfo& info) {
  lobby::Client* client = m_internal->m_client;
  if (!client || !client->IsLoggedOn()) return false;
  const uint64_t lobbyId = info.m_regInfo.GetGUID();
  String text;
  info.ToText(text);
  client->SetLobbyData(lobbyId, "session_info", text.CStr());
  char key[16], value[16];
  const NetSessionParams& params = info.m_params;
  for (uint32_t k : params.GetEnumKeys()) {
    // Key and value are written the same way as FindSessions writes its filters; a change on one
    // side alone would stop equal parameters from matching.
    SignedText(k, key, sizeof key);
    SignedText(params.GetEnum(k), value, sizeof value);
    client->SetLobbyData(lobbyId, key, value);
  }
  String typed;
  for (uint32_t k : params.GetTypedKeys()) {
    SignedText(k, key, sizeof key);
    const NetTypedParam* param = params.GetTyped(k);
    if (param) param->ToText(typed);
    else typed.Assign("");
    client->SetLobbyData(lobbyId, key, typed.CStr());
  }
  AddOnce(m_internal->m_ignored, lobbyId);
  return true;
}

bool NetINetLobby::IsAdvertising(const NetSessionInfo& info) {
  const lobby::Client* client = m_internal->m_client;
  if (!client || !client->IsLoggedOn()) return false;
  return client->GetLobbyOwner(info.m_regInfo.GetGUID()) == client->GetUserId();
}

bool NetINetLobby::FindSessions(const NetSessionInfo& query, int32_t) {
  lobby::Client* client = m_internal->m_client;
  if (!client || !client->IsLoggedOn() || m_internal->m_state != NetINetLobbyInternal::kIdle)
    return false;
  m_internal->ClearResults();
  char key[16], value[16];
  const NetSessionParams& params = query.m_params;
  for (uint32_t k : params.GetEnumKeys()) {
    SignedText(k, key, sizeof key);
    SignedText(params.GetEnum(k), value, sizeof value);
    client->AddRequestLobbyListStringFilter(key, value, lobby::kEqual);
  }
  String typed;
  for (uint32_t k : params.GetTypedKeys()) {
    SignedText(k, key, sizeof key);
    const NetTypedParam* param = params.GetTyped(k);
    if (param) param->ToText(typed);
    else typed.Assign("");
    client->AddRequestLobbyListStringFilter(key, typed.CStr(),
                                            NetLobbyComparisonOf(param ? param->m_op : 0));
  }
  // A result for an earlier call is dropped: only the newest handle is waited for.
  m_internal->m_call = client->RequestLobbyList();
  m_internal->m_state = NetINetLobbyInternal::kWaitingForList;
  return true;
}

bool NetINetLobby::FindSessionById(uint64_t lobbyId) {
  if (m_internal->m_state != NetINetLobbyInternal::kIdle) return false;
  m_internal->ClearResults();
  m_internal->QueryLobby(lobbyId);
  return true;
}

bool NetINetLobby::FindSessionByRef(const uint64_t* lobbyId) {
  if (!lobbyId) return false;
  return FindSessionById(*lobbyId);
}

void NetINetLobby::RemoveSession(int32_t handle) {
  const NetSessionInfo* info = m_sessions->Get(handle);
  if (!info) return;
  // The id is read before Remove, while the entry that info points to still exists.
  AddOnce(m_internal->m_ignored, info->m_regInfo.GetGUID());
  m_sessions->Remove(handle);
  m_internal->Report(kLE_SessionRemoved, handle);
}

int32_t NetINetLobby::GetNumMembers(int32_t handle) {
  const NetSessionInfo* info = m_sessions->Get(handle);
  const lobby::Client* client = m_internal->m_client;
  if (!info || !client || !client->IsLoggedOn()) return 0;
  return client->GetNumLobbyMembers(info->m_regInfo.GetGUID());
}

void NetINetLobby::Shutdown() {
  m_internal->ClearResults();
  // Answers to requests still under way are ignored from here on.
  m_internal->m_state = NetINetLobbyInternal::kIdle;
}
