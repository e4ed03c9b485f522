#pragma once
// The socket service: opaque packets between this copy and up to fifteen others
// over the online layer, on up to three channels at once, each named by a 64-bit
// key and owned by one NetChannelCallbacks. A hello attaches a peer to a channel
// and a goodbye detaches it; unreliable pings every 0.1 s measure each link. A
// packet's Steam-style channel number is its delivery kind + 4 × its route: route
// 0 or 1 names the receiver's channel slot, route 2 carries the key in front.
//
// Threading: a "Socket Service" thread only moves packets between the transport
// and its per-channel queues under the socket lock; everything else, callbacks
// included, runs on the thread that calls Tick, so the game sees a packet only at
// its tick. The lock is recursive and released around OnReceive.
#include <cstddef>
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "net/NetAddress.h"
#include "net/NetMessage.h"
#include "platform/Thread.h"

class OnlineTransport;
struct OnlineSessionEvent;

enum NetAttachState : int32_t { Detached = 0, Attaching = 1, Attached = 2 };

// Implemented by a channel's owner; every call has a neutral default.
class NetChannelCallbacks {
 public:
  virtual ~NetChannelCallbacks() = default;
  virtual void OnChannelError(int /*reason*/) {}
  // A connection attached through a hello; data null and size 0 for our own.
  virtual void OnConnectRequest(int /*index*/, const uint8_t* /*data*/, uint32_t /*size*/) {}
  // A peer we were still attaching to was lost; the context given to Connect.
  virtual void OnConnectFailed(int /*context*/) {}
  virtual void OnDisconnected(int /*index*/, int /*reason*/, bool /*local*/) {}
  virtual void OnConnectionClosed(int /*index*/, int /*reason*/) {}
  // A data packet for the key, without the lock.
  virtual void OnReceive(int /*index*/, const uint8_t* /*data*/, uint32_t /*size*/) {}
  // Appends what a hello carries (an 8-byte id).
  virtual void WriteLocalGUID(NetWriter& /*writer*/) {}
};

struct NetChannel {
  uint64_t key = 0;
  NetChannelCallbacks* owner = nullptr;
  uint8_t* buffer = nullptr;  // the owner's; freed by CloseChannel
};

// A link's round trips from its pings, smoothed.
struct NetPingTracker {
  // Pings this many sequence numbers older than the newest count as lost.
  static constexpr int kWindow = 20;
  uint8_t nextSequence = 0;
  float lastLatency = 0;  // ms
  float meanLatency = 0;  // ms, 0 = no sample yet
  float meanSquared = 0;  // ms²
  uint32_t pingsSent = 0;
  uint32_t pingsLost = 0;
  HashTable<uint8_t, float> outstanding{kMem_Network};  // sequence → send clock

  uint8_t NextPing(float clock);
  // False for a sequence with no ping outstanding.
  bool OnPong(uint8_t sequence, float clock, float smoothing);
  float GetJitter() const;
};

struct NetConnection {
  static constexpr uint32_t kBufferSize = 256;
  uint64_t id = 0;  // the online layer's peer id; 0 for the local connection
  int32_t connectivityClass = 0;
  uint8_t outbound[kBufferSize] = {};
  uint32_t outboundLength = 0;
  uint8_t inbound[kBufferSize] = {};  // nothing fills it; ReadPeerBlob reads it
  uint32_t inboundLength = 0;
  HashTable<uint64_t, int32_t> states{kMem_Network};
  HashTable<uint64_t, int32_t> contexts{kMem_Network};
  float handshakeDeadline = 0;
  float lastReceive = 0;  // 0 = never
  float age = 0;
  NetPingTracker ping;
  uint32_t refusedSends = 0;  // reliable sends the transport refused

  int32_t GetState(uint64_t key) const;
  // The highest state over its keys, with the first key met for ties.
  int32_t GetBestState(uint64_t* bestKey) const;
};

class NetConnectionTable {
 public:
  static constexpr int kSize = 16;
  NetConnectionTable() = default;
  ~NetConnectionTable();
  NetConnectionTable(const NetConnectionTable&) = delete;
  NetConnectionTable& operator=(const NetConnectionTable&) = delete;
  // The new connection's index, or -1 when all sixteen are used.
  int Add(uint64_t id);
  void Remove(int index);
  int Find(uint64_t id) const;
  NetConnection* Get(int index) const {
    return index >= 0 && index < kSize ? m_slots[index] : nullptr;
  }
  int m_freeCursor = 0;
  int m_localIndex = -1;

 private:
  void UpdateCursor();
  NetConnection* m_slots[kSize] = {};
};

class NetSocket {
 public:
  static constexpr int kSlots = 3;
  static constexpr float kKeepAlivePeriod = 0.1f;
  static constexpr float kStatisticsWindow = 2.0f;
  static constexpr float kHandshakeTime = 5.0f;
  static constexpr uint8_t kControl = 0xA5;
  enum ControlCode : uint8_t { kHello = 1, kGoodbye = 2, kPing = 3, kPong = 4 };

  // A socket over the transport (not owned; null sends and reads nothing, but
  // loop-back still works). The service thread runs when the transport needs it.
  explicit NetSocket(OnlineTransport* transport);
  ~NetSocket();
  NetSocket(const NetSocket&) = delete;
  NetSocket& operator=(const NetSocket&) = delete;

  // The process's socket over the transport NetworkStartup made.
  static void Create();
  static void Destroy();
  static NetSocket* Instance();

  void Tick(float dt);

  NetChannel* OpenChannel(uint64_t key, NetChannelCallbacks* owner);
  void CloseChannel(uint64_t key);
  void RekeyChannel(uint64_t oldKey, uint64_t newKey);
  void AddAlias(uint64_t from, uint64_t to);
  void SetChannelRoute(uint64_t key, bool multiplexed);
  bool AttachSelf(uint64_t key);
  bool Connect(uint64_t key, const NetAddress* address, int context);
  void Disconnect(int index, uint64_t key, int reason);
  // False when the connection is not attached to the key or a reliable send was
  // refused (counted on the connection).
  bool Send(const uint8_t* bytes, uint32_t size, int index, uint64_t key, NetDelivery delivery);
  // To every attached peer and, next tick, to our own owner; false when some
  // reliable send was refused.
  bool Broadcast(const uint8_t* bytes, uint32_t size, uint64_t key, NetDelivery delivery);
  bool IsDetached(int index, uint64_t key) const;
  int GetConnectivityClass(uint64_t key, int excluded) const;
  float GetPacketLoss(int index) const;
  float GetJitter(int index) const;
  void ResetPing(int index, float estimateMs);
  void ResetReceiveTimes();
  void ReadPeerBlob(int index, uint8_t* destination, uint32_t* size);
  // Connect-fail for the connection (as the transport reports it).
  void LoseConnection(int index);

  int32_t GetPeerTier() const { return m_peerTier; }
  void SetPeerTier(int32_t tier) { m_peerTier = tier; }
  const NetConnectionTable& GetConnections() const { return m_connections; }
  NetConnection* GetConnection(int index) const { return m_connections.Get(index); }
  const NetAddress& GetLocalAddress() const { return m_localAddress; }
  float GetClock() const { return m_clock; }
  float GetSmoothing() const { return m_smoothing; }
  int32_t GetConnectivityClassOwn() const { return m_connectivityClass; }
  uint64_t GetSlotKey(int slot) const { return m_slots[slot]; }
  // Where the key's packets go: 0 or 1 (a slot) or 2 (key in front).
  int32_t GetRoute(uint64_t key) const;
  // Packets dropped as bad input since creation.
  uint32_t GetDroppedCount() const { return m_droppedTotal; }
  platform::thread::Mutex& Lock();

 private:
  struct Loopback {
    uint64_t key;
    int32_t channel;
    Array<uint8_t> bytes{kMem_Network};
  };
  struct DropCount {
    uint64_t peer;
    const char* reason;
    uint32_t count;
  };
  static int ServiceThreadMain(void* socket);
  void OnSessionEvent(const OnlineSessionEvent& event);
  void PumpReceive();
  void HandleControl(int index, uint64_t key, const uint8_t* payload, uint32_t size);
  void OnHello(int index, uint64_t key, int32_t connectivityClass, const uint8_t* data,
               uint32_t size);
  uint64_t ResolveKey(uint64_t key) const;
  void SetAttachState(int index, uint64_t key, int32_t state);
  void RemoveAlias(uint64_t key);
  void SendHello(uint64_t key, int index);
  void SendControl(int index, uint64_t key, uint8_t code, uint8_t argument, NetDelivery delivery);
  bool SendPacket(int index, const uint8_t* data, uint32_t size, NetDelivery delivery,
                  int32_t channel);
  // The packet to send: the bytes themselves on routes 0 and 1, else a copy in
  // `routed` with the key in front; its size and Steam-style channel number.
  const uint8_t* EncodeRoute(uint64_t key, NetDelivery delivery, const uint8_t* bytes,
                             uint32_t size, Array<uint8_t>& routed, uint32_t* routedSize,
                             int32_t* channel);
  void QueueLoopback(const uint8_t* bytes, uint32_t size, uint64_t key, NetDelivery delivery);
  void DropConnection(int index);
  void CountDrop(uint64_t peer, const char* reason);
  void ReportDrops();

  OnlineTransport* m_transport;
  platform::thread::Mutex m_ownLock{true};
  NetAddress m_localAddress;
  int32_t m_connectivityClass = 0;
  float m_silenceTimeout = 0;  // 0: never; the transport's time-out raises connect-fail
  Array<Loopback*> m_loopback{kMem_Network};
  NetConnectionTable m_connections;
  Array<int32_t> m_handshakes{kMem_Network};
  HashTable<uint64_t, NetChannel*> m_channels{kMem_Network};
  HashTable<uint64_t, int32_t> m_routes{kMem_Network};
  uint64_t m_slots[kSlots] = {};
  HashTable<uint64_t, uint64_t> m_aliases{kMem_Network};
  float m_clock = 0;
  platform::thread::OsThread* m_thread = nullptr;
  std::atomic<bool> m_stop{false};
  int32_t m_peerTier = 1;
  float m_lastKeepAlive = 0;
  float m_smoothing;
  Array<DropCount> m_drops{kMem_Network};
  float m_lastDropReport = 0;
  uint32_t m_droppedTotal = 0;
  Array<uint8_t> m_receive{kMem_Network};  // the pump's buffer, one packet at a time
};

// Starts the online layer once: the ENet host on the UDP port (0: any free one)
// with the impairment given as "loss=P,delay=MS,jitter=MS" (null: none). 0, or
// -1 when it failed (logged); the game then plays locally, its message registry
// kept for the local sessions.
int NetworkStartup(uint16_t port = 0, const char* impairment = nullptr,
                   const char* personaName = nullptr);
// Ends it and releases the message registry.
void NetworkShutdown();
// The transport NetworkStartup made, or null.
OnlineTransport* GetOnlineTransport();
