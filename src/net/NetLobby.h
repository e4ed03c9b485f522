#pragma once
// How the session manager announces its session and finds others': a lobby
// owns the list of found sessions and reports each change of it, and the end of
// a search, to its callbacks. The LAN lobby broadcasts on the local network; the
// online lobby goes through the lobby service.
#include <cstdint>

#include "net/NetSessionInfo.h"

class NetProfile;

enum NetLobbyEvent : int32_t {
  kLE_ResultsCleared = 1,
  kLE_SessionAdded = 2,
  kLE_SessionUpdated = 3,
  kLE_SessionRemoved = 4,
  kLE_SearchDone = 5,
};

class NetLobbyCallbacks {
 public:
  virtual ~NetLobbyCallbacks() = default;
  virtual void OnLobbyEvent(int32_t event, int32_t handle) = 0;
};

// The application's network magic, the first word of every LAN datagram.
constexpr uint32_t kNetMagicDefault = 0x04201985u;
uint32_t GetNetMagic();
void SetNetMagic(uint32_t magic);

class NetLobby {
 public:
  NetLobby(uint32_t hostType, NetLobbyCallbacks* callbacks);
  virtual ~NetLobby();
  NetLobby(const NetLobby&) = delete;
  NetLobby& operator=(const NetLobby&) = delete;

  // A LAN lobby for host types 0 and 1, an online one for 2 to 6, null above.
  static NetLobby* Create(uint32_t hostType, NetLobbyCallbacks* callbacks);

  virtual bool Init() { return true; }
  virtual void Update(float /*seconds*/) {}
  virtual bool Advertise(const NetSessionInfo& /*info*/) { return true; }
  virtual bool IsAdvertising(const NetSessionInfo& /*info*/) { return false; }
  virtual void StopAdvertising() {}
  virtual bool FindSessions(const NetSessionInfo& /*query*/, int32_t /*filter*/) { return false; }
  virtual bool FindSessionById(uint64_t /*lobbyId*/) { return false; }
  virtual bool FindSessionByRef(const uint64_t* /*lobbyId*/) { return false; }
  virtual bool IsFinding() { return false; }
  virtual void StopFinding() {}
  virtual void RemoveSession(int32_t handle) { m_sessions->Remove(handle); }
  virtual int32_t GetNumMembers(int32_t /*handle*/) { return 0; }
  virtual void Shutdown() {}
  virtual void SetProfile(NetProfile* /*profile*/) {}

  NetSessionInfoList& GetSessions() { return *m_sessions; }
  uint32_t GetHostType() const { return m_hostType; }
  NetProfile* m_profile = nullptr;

 protected:
  void Report(int32_t event, int32_t handle) {
    if (m_callbacks) m_callbacks->OnLobbyEvent(event, handle);
  }

  NetLobbyCallbacks* m_callbacks;
  NetSessionInfoList* m_sessions;
  uint32_t m_hostType;
};
