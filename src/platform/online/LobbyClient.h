#pragma once
// The game's side of the lobby service: requests go out as frames, and what
// comes back updates a cache of the lobbies seen (owner, members, data) and
// queues callbacks, which RunCallbacks hands to the listeners on the caller's
// thread (the main thread, once a frame). While not connected nobody is logged
// on and every request is refused.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"
#include "platform/online/LobbyService.h"

namespace lobby {

struct ClientEvent {
  uint32_t callback = 0;  // a Callback id
  uint64_t lobby = 0;
  uint64_t other = 0;                     // the inviter (333), the member (505)
  bool ok = false;                        // success (504, 505, 513); failure is the reverse for 510
  uint64_t call = 0;                      // the list request's call handle (510)
  Array<uint64_t> lobbies{kMem_Network};  // 510
};

class ClientListener {
 public:
  virtual ~ClientListener() = default;
  virtual void OnLobbyCallback(const ClientEvent& event) = 0;
};

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Connects over TCP and says who `user` is; false (logged) when the service
  // cannot be reached within two seconds.
  bool Connect(const char* address, uint16_t port, uint64_t user);
  // As connected, with frames kept in PendingOutput and fed by ReceiveBytes:
  // tests and the fuzz target run the client against a core in memory.
  void ConnectInMemory(uint64_t user);
  void Disconnect();
  bool IsLoggedOn() const { return m_user != 0; }
  uint64_t GetUserId() const { return m_user; }

  bool CreateLobby(uint8_t type, uint32_t limit);
  bool JoinLobby(uint64_t lobby);
  bool LeaveLobby(uint64_t lobby);
  // False when not logged on or the cache says another user owns the lobby.
  bool SetLobbyData(uint64_t lobby, const char* key, const char* value);
  bool RequestLobbyData(uint64_t lobby);
  bool SetLobbyJoinable(uint64_t lobby, bool joinable);
  bool InviteUserToLobby(uint64_t lobby, uint64_t user);
  // Filters gather until the next RequestLobbyList, which returns its call
  // handle (0 when not logged on).
  void AddRequestLobbyListStringFilter(const char* key, const char* value, int comparison);
  uint64_t RequestLobbyList();

  // What the cache knows: empty text, 0 members, owner 0 for a lobby not seen.
  const char* GetLobbyData(uint64_t lobby, const char* key) const;
  int32_t GetNumLobbyMembers(uint64_t lobby) const;
  uint64_t GetLobbyOwner(uint64_t lobby) const;

  // Reads the socket, then hands every queued callback to the listeners.
  void RunCallbacks();
  void AddListener(ClientListener* listener);
  void RemoveListener(ClientListener* listener);

  // Frames from the service. False (and disconnected) for one that does not read.
  bool ReceiveBytes(const uint8_t* bytes, uint32_t size);
  Array<uint8_t>& PendingOutput() { return m_output; }

 private:
  struct Pair {
    String key;
    String value;
  };
  struct Cached {
    uint64_t id = 0;
    uint64_t owner = 0;
    uint32_t members = 0;
    Array<Pair> data{kMem_Network};
  };
  bool HandleFrame(uint8_t op, FrameReader& body);
  Cached* Find(uint64_t lobby) const;
  Cached* FindOrAdd(uint64_t lobby);
  bool Ready() const { return m_user != 0; }
  void Flush();
  void ReadSocket();

  int m_socket = -1;
  bool m_inMemory = false;
  uint64_t m_user = 0;
  Array<uint8_t> m_output{kMem_Network};
  Array<uint8_t> m_input{kMem_Network};
  Array<Cached*> m_cache{kMem_Network};  // in id order
  Array<Filter> m_filters{kMem_Network};
  Array<uint64_t> m_listCalls{kMem_Network};  // outstanding, oldest first
  uint64_t m_nextCall = 1;
  Array<ClientEvent*> m_events{kMem_Network};
  Array<ClientListener*> m_listeners{kMem_Network};
};

// The process's client, null while the game runs without the service.
Client* GetClient();
void SetClient(Client* client);

}  // namespace lobby
