#pragma once
// The in-process backend: transports joined by one in-memory switch on a virtual
// clock that the test advances, with seeded loss, delay, jitter and reordering.
// Reliable packets are never lost (a lost one comes a round trip later) and keep
// their order per channel; unreliable ones may be lost or overtaken. A transport
// that leaves the switch is reported lost to each peer with a session after the
// switch's time-out. One thread drives a switch and its transports.
#include <cstdint>

#include "core/Array.h"
#include "platform/online/OnlineTransport.h"

class InProcessTransport;

class InProcessSwitch {
 public:
  explicit InProcessSwitch(const OnlineImpairment& impairment = OnlineImpairment());
  ~InProcessSwitch();
  InProcessSwitch(const InProcessSwitch&) = delete;
  InProcessSwitch& operator=(const InProcessSwitch&) = delete;

  // A transport at the id (127.0.0.1, port, run 1 unless given); the switch keeps
  // it until Remove or its own end. Null when the id is taken.
  InProcessTransport* Add(uint16_t port, uint16_t run = 1);
  // The transport stops; peers with a session lose it after the time-out.
  void Remove(InProcessTransport* transport);
  // Pulls the transport's cable: nothing it sends or is sent arrives any more,
  // and peers with a session lose it after the time-out, as when a copy dies.
  void Cut(InProcessTransport* transport);
  // Moves the clock on and delivers what is due.
  void Advance(float seconds);
  float GetClock() const { return m_clock; }
  void SetImpairment(const OnlineImpairment& impairment) { m_impair = impairment; }
  // Seconds of silence after which a peer is reported lost.
  static constexpr float kTimeout = 4.0f;

 private:
  friend class InProcessTransport;
  struct Flight {
    uint64_t from, to;
    int channel;
    bool reliable;
    float arrival;
    uint32_t order;  // send order, to keep reliable ones in line
    Array<uint8_t> bytes{kMem_Network};
  };
  float NextUnit();
  InProcessTransport* FindTransport(uint64_t id);
  void Send(uint64_t from, uint64_t to, const void* data, uint32_t size, bool reliable,
            int channel);

  OnlineImpairment m_impair;
  uint32_t m_random;
  float m_clock = 0;
  uint32_t m_order = 0;
  Array<InProcessTransport*> m_transports{kMem_Network};
  Array<Flight*> m_flights{kMem_Network};
  // Gone transports still to be reported: id and when.
  struct Gone {
    uint64_t id;
    float at;
  };
  Array<Gone> m_gone{kMem_Network};
  Array<uint64_t> m_cut{kMem_Network};
};

class InProcessTransport : public OnlineTransport {
 public:
  uint64_t GetLocalId() const override { return m_id; }
  bool SendP2PPacket(uint64_t peer, const void* data, uint32_t size, OnlineSendType type,
                     int channel) override;
  bool IsP2PPacketAvailable(uint32_t* size, int channel) override;
  bool ReadP2PPacket(void* buffer, uint32_t room, uint32_t* size, uint64_t* sender,
                     int channel) override;
  bool AcceptP2PSessionWithUser(uint64_t peer) override;
  bool CloseP2PSessionWithUser(uint64_t peer) override;
  bool PollSessionEvent(OnlineSessionEvent* out) override;
  // Packets put straight into a channel queue, as if they came from `sender`
  // with the session accepted (fuzzing and tests of hostile input).
  void Inject(uint64_t sender, int channel, const void* data, uint32_t size);
  ~InProcessTransport() override;

 private:
  friend class InProcessSwitch;
  InProcessTransport(InProcessSwitch& owner, uint64_t id) : m_switch(&owner), m_id(id) {}
  struct Received {
    uint64_t sender;
    Array<uint8_t> bytes{kMem_Network};
  };
  struct Session {
    uint64_t peer;
    bool accepted;
    float since;
    Array<Received*> held[kOnlineChannels];
  };
  Session* FindSession(uint64_t peer);
  void Arrive(uint64_t sender, int channel, const uint8_t* bytes, uint32_t size);
  void DropSession(uint32_t index);

  InProcessSwitch* m_switch;
  uint64_t m_id;
  Array<Received*> m_queues[kOnlineChannels];
  Array<Session*> m_sessions{kMem_Network};
  Array<OnlineSessionEvent> m_events{kMem_Network};
};
