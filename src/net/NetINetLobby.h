#pragma once
// The lobby for online host types (2 to 6), over the lobby service: a hosted
// session's description goes into its lobby's data ("session_info" and one pair
// per parameter); a search asks the service for public lobbies whose data match
// the query's parameters and reads the description of each lobby found. Runs on
// the main thread, from the client's callback pump.
#include <cstdint>

#include "core/Array.h"
#include "net/NetLobby.h"
#include "platform/online/LobbyClient.h"

class NetINetLobbyInternal : public lobby::ClientListener {
 public:
  enum State : int32_t { kIdle = 0, kWaitingForList = 1, kWaitingForData = 2 };

  NetINetLobbyInternal(NetSessionInfoList& sessions, NetLobbyCallbacks* callbacks);
  ~NetINetLobbyInternal() override;

  void OnLobbyCallback(const lobby::ClientEvent& event) override;
  void OnLobbyMatchList(const Array<uint64_t>& lobbies, bool failed);
  void OnLobbyDataUpdate(uint64_t lobby, bool success);
  void ClearResults();
  void QueryLobby(uint64_t lobby);
  // Reads a lobby's "session_info" into `info`; false (with a line naming the
  // lobby) when it was empty, refused or trimmed.
  bool ReadSessionInfo(uint64_t lobby, NetSessionInfo& info);
  void Report(int32_t event, int32_t handle) {
    if (m_callbacks) m_callbacks->OnLobbyEvent(event, handle);
  }

  uint64_t m_call = 0;
  State m_state = kIdle;
  Array<uint64_t> m_pending{kMem_Network};
  Array<uint64_t> m_ignored{kMem_Network};
  NetSessionInfoList& m_sessions;
  NetLobbyCallbacks* m_callbacks;
  // The process's client when the lobby was made, or null; it outlives the lobby.
  lobby::Client* m_client;
};

// The lobby comparison a typed parameter's Op asks for; anything unknown is Equal.
int NetLobbyComparisonOf(uint32_t op);

class NetINetLobby : public NetLobby {
 public:
  NetINetLobby(uint32_t hostType, NetLobbyCallbacks* callbacks);
  ~NetINetLobby() override;

  bool Advertise(const NetSessionInfo& info) override;
  bool IsAdvertising(const NetSessionInfo& info) override;
  bool FindSessions(const NetSessionInfo& query, int32_t filter) override;
  bool FindSessionById(uint64_t lobbyId) override;
  bool FindSessionByRef(const uint64_t* lobbyId) override;
  bool IsFinding() override { return m_internal->m_state != NetINetLobbyInternal::kIdle; }
  void StopFinding() override { m_internal->m_state = NetINetLobbyInternal::kIdle; }
  void RemoveSession(int32_t handle) override;
  int32_t GetNumMembers(int32_t handle) override;
  void Shutdown() override;

  NetINetLobbyInternal& GetInternal() { return *m_internal; }

 private:
  NetINetLobbyInternal* m_internal;
};
