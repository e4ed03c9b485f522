#pragma once
// Finds games on the local network without a server. A searcher broadcasts a
// query; every advertiser answers with a reply that carries its description in
// binary form; the searcher collects replies for three seconds. Both sides use
// one non-blocking UDP socket on the first free port of five (2100-2104), so up
// to five copies on one machine take part. Datagrams, little-endian:
//   query: magic, kind 1, searcher id                  (16 bytes)
//   reply: magic, kind 2, searcher id, advertiser id   (24 bytes + description)
// Polled from the owner's thread with zero time-outs: an Update never waits.
#include <cstdint>

#include "core/Array.h"
#include "net/NetLobby.h"

constexpr uint16_t kLanLobbyFirstPort = 2100;
constexpr uint32_t kLanLobbyPorts = 5;
constexpr uint32_t kLanLobbyReceiveRoom = 1024;
constexpr uint32_t kLanLobbyQuerySize = 16;
constexpr uint32_t kLanLobbyReplyHeader = 24;
// An advertisement with its header must fit the searcher's receive room.
constexpr uint32_t kLanLobbyMaxAdvertisement = 1000;
constexpr float kLanLobbySearchSeconds = 3.0f;
// Bounds against a noisy or hostile network.
constexpr uint32_t kLanLobbyMaxSessions = 64;
constexpr uint32_t kLanLobbyRepliesPerSecond = 20;

class NetLANLobby : public NetLobby {
 public:
  enum State : int32_t { kIdle = 0, kAdvertising = 1, kFinding = 2 };

  NetLANLobby(uint32_t hostType, NetLobbyCallbacks* callbacks);
  ~NetLANLobby() override;

  void Update(float seconds) override;
  // False (logged) when no port is free or the binary form is over
  // kLanLobbyMaxAdvertisement bytes.
  bool Advertise(const NetSessionInfo& info) override;
  bool IsAdvertising(const NetSessionInfo&) override { return m_state == kAdvertising; }
  void StopAdvertising() override;
  // False when no port is free or no query could be sent to any broadcast address.
  bool FindSessions(const NetSessionInfo& query, int32_t filter) override;
  bool IsFinding() override { return m_state == kFinding; }
  void StopFinding() override;
  void Shutdown() override;

  State GetState() const { return m_state; }
  uint64_t GetLobbyId() const { return m_lobbyId; }
  // The bound port, 0 when closed.
  uint16_t GetPort() const { return m_port; }

  // The broadcast addresses queries and replies go to: the setting
  // "net.lanBroadcast", a comma-separated list of IPv4 addresses; empty or null:
  // 255.255.255.255 and each interface's broadcast address. False (nothing
  // changed) for a list with anything else in it.
  static bool SetBroadcastSetting(const char* setting);
  // Where the five ports start; tests move it so that runs do not meet.
  static void SetFirstPort(uint16_t port);

  // One datagram as the socket gave it (size beyond room when it was cut), from
  // `source` (IPv4, network order) at `sourcePort`. Public for the fuzz target.
  void HandleDatagram(const uint8_t* bytes, uint32_t size, uint32_t source, uint16_t sourcePort);
  // Whether the last attempt to open the socket found every port taken.
  bool FoundNoFreePort() const { return m_noFreePort; }
  // Datagrams dropped as bad since construction.
  uint32_t GetDroppedCount() const { return m_droppedTotal; }

 private:
  bool OpenSocket();
  void CloseSocket();
  void Receive();
  // True when it went to at least one broadcast address.
  bool SendBroadcast(const uint8_t* bytes, uint32_t size, uint16_t port);
  void HandleQuery(const uint8_t* bytes, uint16_t sourcePort, uint32_t source);
  void HandleReply(const uint8_t* bytes, uint32_t size, uint32_t source);
  void Drop(uint32_t source, const char* reason);
  void FlushDrops(bool force);

  int m_socket = -1;
  uint16_t m_port = 0;
  State m_state = kIdle;
  uint64_t m_lobbyId = 0;
  Array<uint8_t> m_advertisement{kMem_Network};
  Array<uint8_t> m_receive{kMem_Network};
  Array<uint64_t> m_hostIds{kMem_Network};
  float m_timer = 0.0f;
  // Replies sent in the current second.
  double m_replyWindow = 0.0;
  uint32_t m_repliesInWindow = 0;
  struct DropCount {
    uint32_t source;
    const char* reason;
    uint32_t count;
  };
  Array<DropCount> m_drops{kMem_Network};
  double m_dropsSince = 0.0;
  uint32_t m_droppedTotal = 0;
  bool m_noFreePort = false;
};
