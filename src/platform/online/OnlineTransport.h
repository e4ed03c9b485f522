#pragma once
// Peer-to-peer packets between copies of the game. A peer is reached at its
// 64-bit id: IPv4 address (upper 32 bits) | UDP port (16) | run number (16), so
// no address book is needed and a restarted copy is a new peer. Twelve channels,
// each with its own receive queue; reliable packets arrive in order per channel,
// unreliable ones may be lost or reordered. A packet from an unknown peer raises
// a session request and is held until the session is accepted (dropped after 5 s).
//
// Threading: every call takes the transport's lock itself (recursive), so the
// owner may also hold it around a batch of calls; Service is what the owner's
// service thread runs. Session events are polled on the owner's thread.
#include <cstdint>
#include <cstdio>

#include "core/Array.h"
#include "platform/Thread.h"

constexpr int kOnlineChannels = 12;
// Largest packet sent or received, and most data one peer may have us hold.
constexpr uint32_t kOnlineMaxPacket = 256 * 1024;
// An unaccepted session's packets are kept this long.
constexpr float kOnlineRequestTimeout = 5.0f;

enum class OnlineSendType : int { Unreliable = 0, Reliable = 2 };

struct OnlineSessionEvent {
  enum Kind { kSessionRequest = 1202, kConnectFail = 1203 };
  Kind kind = kSessionRequest;
  uint64_t peer = 0;
  int error = 0;
};

// Link trouble added on purpose: loss drops packets as they arrive (a reliable
// packet is resent), delay and jitter hold them in our queue.
struct OnlineImpairment {
  float loss = 0.0f;     // 0..1
  float delayMs = 0.0f;  // one way
  float jitterMs = 0.0f;
  uint32_t seed = 1;
};
// "loss=P,delay=MS,jitter=MS" in any order and subset; false on anything else.
bool ParseImpairment(const char* text, OnlineImpairment* out);

class OnlineTransport {
 public:
  virtual ~OnlineTransport() = default;
  OnlineTransport() = default;
  OnlineTransport(const OnlineTransport&) = delete;
  OnlineTransport& operator=(const OnlineTransport&) = delete;

  // This copy's peer id; fixed for the transport's life.
  virtual uint64_t GetLocalId() const = 0;
  // Queues one packet; false when refused (too big, unknown channel, the peer's
  // queue full, a peer that cannot be reached).
  virtual bool SendP2PPacket(uint64_t peer, const void* data, uint32_t size, OnlineSendType type,
                             int channel) = 0;
  // The size of the next packet waiting on the channel from an accepted peer.
  virtual bool IsP2PPacketAvailable(uint32_t* size, int channel) = 0;
  // Takes that packet; false (nothing taken) when none waits or room is short.
  // A null buffer throws the packet away.
  virtual bool ReadP2PPacket(void* buffer, uint32_t room, uint32_t* size, uint64_t* sender,
                             int channel) = 0;
  // Lets a requesting peer's packets through.
  virtual bool AcceptP2PSessionWithUser(uint64_t peer) = 0;
  // Ends the session; the peer's later packets raise a new request.
  virtual bool CloseP2PSessionWithUser(uint64_t peer) = 0;
  // Relaying is the platform's matter; nothing changes here.
  virtual bool AllowP2PPacketRelay(bool) { return true; }
  // The oldest session event not yet taken.
  virtual bool PollSessionEvent(OnlineSessionEvent* out) = 0;
  // Moves packets between the wire and the queues; the service thread's work.
  // Backends that need no servicing do nothing.
  virtual void Service() {}
  // Puts what was sent on the wire now, not at the next Service.
  virtual void Flush() {}
  virtual bool NeedsService() const { return false; }
  // Waits up to ms for traffic to arrive, without the lock, so the service thread
  // answers a packet at once and still runs every millisecond.
  virtual void WaitForTraffic(uint32_t ms);

  platform::thread::Mutex& GetLock() { return m_lock; }

  // The name this copy's player goes by; cut to fit, never unterminated.
  static constexpr uint32_t kNameRoom = 64;
  const char* GetLocalName() const { return m_name; }
  void SetLocalName(const char* name) { snprintf(m_name, sizeof m_name, "%s", name ? name : ""); }

 protected:
  platform::thread::Mutex m_lock{true};

 private:
  char m_name[kNameRoom] = "player";
};

// The id's parts.
inline uint32_t OnlinePeerAddress(uint64_t id) { return uint32_t(id >> 32); }
inline uint16_t OnlinePeerPort(uint64_t id) { return uint16_t(id >> 16); }
inline uint16_t OnlinePeerRun(uint64_t id) { return uint16_t(id); }
inline uint64_t MakeOnlinePeerId(uint32_t address, uint16_t port, uint16_t run) {
  return uint64_t(address) << 32 | uint64_t(port) << 16 | run;
}

// The machine's first IPv4 address in 10.0.0.0/8 or 192.168.0.0/16 (host
// order), or 0 when it has none.
uint32_t GetPrivateIPv4();
// The user's name: `setting` when not empty, else the login name, else "player".
void GetPersonaName(const char* setting, char* out, uint32_t room);

// ENet on one UDP port (0: any free one) of every interface; null (logged on
// "Net") when the port cannot be bound. The game keeps one a process; tests and
// benchmarks may make up to eight.
OnlineTransport* CreateEnetTransport(uint16_t port, const OnlineImpairment& impairment);
