/*
 * Simulates a network in memory: a send becomes a Flight with an arrival time, and nothing is
 * delivered until Advance moves the clock on and hands due flights to their receivers. A packet
 * from an unknown sender opens a session that holds its packets until it is accepted; from then on
 * they go to the channel queues that reads drain. Advance also expires unanswered requests and
 * turns departed transports into events for polling. One seeded generator drives loss and jitter,
 * so the same calls give the same run.
 */
#include "platform/online/InProcessTransport.h"

#include <cstring>
#include <utility>

// The OR keeps the state from being 0, which xorshift could never leave. Seeds 4 and 5 therefore
// give the same sequence.
InProcessSwitch::InProcessSwitch(const OnlineImpairment& impairment)
    : m_impair(impairment), m_random(impairment.seed | 1) {}

// The loop ends because a transport's destructor takes it out of m_transports.
InProcessSwitch::~InProcessSwitch() {
  while (!m_transports.IsEmpty()) delete m_transports.Last();
  for (Flight* flight : m_flights) delete flight;
}

float InProcessSwitch::NextUnit() {
  m_random ^= m_random << 13;
  m_random ^= m_random >> 17;
  m_random ^= m_random << 5;
  // The top 24 bits fit a float exactly and give 0 up to but not including 1, so a loss of 0 hits
  // no packet and a loss of 1 hits every one.
  return float(m_random >> 8) / float(1u << 24);
}

InProcessTransport* InProcessSwitch::Add(uint16_t port, uint16_t run) {
  const uint64_t id = MakeOnlinePeerId(0x7F000001u, port, run);
  if (FindTransport(id)) return nullptr;
  InProcessTransport* transport = new (kMem_Network) InProcessTransport(*this, id);
  m_transports.Add(transport);
  return transport;
}

void InProcessSwitch::Remove(InProcessTransport* transport) { delete transport; }

void InProcessSwitch::Cut(InProcessTransport* transport) {
  // A second cut changes nothing, so the time-out still runs from the first: cut at clock 10,
  // reported at 14.
  if (m_cut.Find(transport->m_id) >= 0) return;
  m_cut.Add(transport->m_id);
  m_gone.Add(Gone{transport->m_id, m_clock + kTimeout});
}

InProcessTransport* InProcessSwitch::FindTransport(uint64_t id) {
  for (InProcessTransport* transport : m_transports)
    if (transport->m_id == id) return transport;
  return nullptr;
}

void InProcessSwitch::Send(uint64_t from, uint64_t to, const void* data, uint32_t size,
                           bool reliable, int channel) {
  if (m_cut.Find(from) >= 0 || m_cut.Find(to) >= 0) return;
  // Both numbers are drawn whether needed or not, so the sequence does not shift with the kind of
  // packet or the impairment settings.
  const float lost = NextUnit();
  const float jitter = NextUnit();
  if (!reliable && lost < m_impair.loss) return;
  // With the clock at 2 s, a delay of 100 ms and no jitter, arrival is 2.1 s; a lost reliable
  // packet comes at 2.1 + 0.2 + 0.05 = 2.35 s.
  float arrival = m_clock + (m_impair.delayMs + m_impair.jitterMs * jitter) / 1000.0f;
  // A lost reliable packet is resent once the sender misses its acknowledgement.
  if (reliable && lost < m_impair.loss) arrival += 2 * m_impair.delayMs / 1000.0f + 0.05f;
  // A reliable packet may not land before an earlier one on the same channel and route: if that
  // one is due at 2.35, this one moves from 2.1 to 2.35 and send order settles the tie.
  if (reliable)
    for (const Flight* flight : m_flights)
      if (flight->reliable && flight->from == from && flight->to == to &&
          flight->channel == channel && flight->arrival > arrival)
        arrival = flight->arrival;
  Flight* flight = new (kMem_Network) Flight;
  flight->from = from;
  flight->to = to;
  flight->channel = channel;
  flight->reliable = reliable;
  flight->arrival = arrival;
  flight->order = m_order++;
  flight->bytes.Append(static_cast<const uint8_t*>(data), size);
  m_flights.Add(flight);
}

void InProcessSwitch::Advance(float seconds) {
  // The clock takes the whole step first, so a session opened by this step's packets dates from
  // its end and cannot expire within it. Deliveries run before the time-outs, so a packet due in
  // the same step as its sender's loss is handed over first.
  m_clock += seconds;
  for (;;) {
    // The earliest due packet; ties go in send order.
    int pick = -1;
    for (uint32_t i = 0; i < m_flights.Count(); ++i) {
      const Flight* flight = m_flights[i];
      if (flight->arrival > m_clock) continue;
      if (pick < 0 || flight->arrival < m_flights[uint32_t(pick)]->arrival ||
          (flight->arrival == m_flights[uint32_t(pick)]->arrival &&
           flight->order < m_flights[uint32_t(pick)]->order))
        pick = int(i);
    }
    if (pick < 0) break;
    Flight* flight = m_flights[uint32_t(pick)];
    m_flights.RemoveAt(uint32_t(pick));
    if (InProcessTransport* to = FindTransport(flight->to))
      to->Arrive(flight->from, flight->channel, flight->bytes.Data(), flight->bytes.Count());
    delete flight;
  }
  for (InProcessTransport* transport : m_transports)
    for (uint32_t i = 0; i < transport->m_sessions.Count();) {
      InProcessTransport::Session* session = transport->m_sessions[i];
      if (!session->accepted && m_clock - session->since > kOnlineRequestTimeout) {
        // The index stays put, since another session may now fill this slot.
        transport->DropSession(i);
        continue;
      }
      ++i;
    }
  for (uint32_t g = 0; g < m_gone.Count();) {
    if (m_gone[g].at > m_clock) {
      ++g;
      continue;
    }
    for (InProcessTransport* transport : m_transports)
      for (uint32_t i = 0; i < transport->m_sessions.Count(); ++i)
        if (transport->m_sessions[i]->peer == m_gone[g].id) {
          transport->m_events.Add(
              OnlineSessionEvent{OnlineSessionEvent::kConnectFail, m_gone[g].id, 1});
          transport->DropSession(i);
          break;
        }
    m_gone.RemoveAt(g);
  }
}

InProcessTransport::~InProcessTransport() {
  for (Array<Received*>& queue : m_queues)
    for (Received* received : queue) delete received;
  while (!m_sessions.IsEmpty()) DropSession(m_sessions.Count() - 1);
  if (m_switch) {
    m_switch->m_transports.Remove(this);
    // Peers learn nothing yet: the entry holds the id, not the object, so Advance can report the
    // loss after this transport is freed.
    m_switch->m_gone.Add(
        InProcessSwitch::Gone{m_id, m_switch->m_clock + InProcessSwitch::kTimeout});
  }
}

InProcessTransport::Session* InProcessTransport::FindSession(uint64_t peer) {
  for (Session* session : m_sessions)
    if (session->peer == peer) return session;
  return nullptr;
}

void InProcessTransport::DropSession(uint32_t index) {
  Session* session = m_sessions[index];
  // Held packets belong to the session and go with it; those already in the channel queues stay
  // readable.
  for (Array<Received*>& held : session->held)
    for (Received* received : held) delete received;
  m_sessions.RemoveAt(index);
  delete session;
}

bool InProcessTransport::SendP2PPacket(uint64_t peer, const void* data, uint32_t size,
                                       OnlineSendType type, int channel) {
  if (channel < 0 || channel >= kOnlineChannels || size > kOnlineMaxPacket || peer == 0 ||
      !m_switch)
    return false;
  platform::thread::LockGuard<platform::thread::Mutex> guard(m_lock);
  if (!FindSession(peer)) {
    Session* session = new (kMem_Network) Session;
    session->peer = peer;
    // This side opened the session, so replies go straight to the channel queues.
    session->accepted = true;
    session->since = m_switch->m_clock;
    m_sessions.Add(session);
  }
  m_switch->Send(m_id, peer, data, size, type == OnlineSendType::Reliable, channel);
  // True means handed to the switch; a lost packet or a cut link gives true as well.
  return true;
}

void InProcessTransport::Arrive(uint64_t sender, int channel, const uint8_t* bytes, uint32_t size) {
  Session* session = FindSession(sender);
  if (!session) {
    session = new (kMem_Network) Session;
    session->peer = sender;
    session->accepted = false;
    session->since = m_switch->m_clock;
    m_sessions.Add(session);
    m_events.Add(OnlineSessionEvent{OnlineSessionEvent::kSessionRequest, sender, 0});
  }
  Received* received = new (kMem_Network) Received;
  received->sender = sender;
  received->bytes.Append(bytes, size);
  (session->accepted ? m_queues[channel] : session->held[channel]).Add(received);
}

void InProcessTransport::Inject(uint64_t sender, int channel, const void* data, uint32_t size) {
  if (channel < 0 || channel >= kOnlineChannels) return;
  Received* received = new (kMem_Network) Received;
  received->sender = sender;
  received->bytes.Append(static_cast<const uint8_t*>(data), size);
  m_queues[channel].Add(received);
}

bool InProcessTransport::IsP2PPacketAvailable(uint32_t* size, int channel) {
  if (channel < 0 || channel >= kOnlineChannels || m_queues[channel].IsEmpty()) return false;
  if (size) *size = m_queues[channel][0]->bytes.Count();
  return true;
}

bool InProcessTransport::ReadP2PPacket(void* buffer, uint32_t room, uint32_t* size,
                                       uint64_t* sender, int channel) {
  uint32_t length = 0;
  // Too small a buffer leaves the packet queued for another try with more room, while a null
  // buffer takes it off the queue uncopied.
  if (!IsP2PPacketAvailable(&length, channel) || (buffer && length > room)) return false;
  Received* received = m_queues[channel][0];
  m_queues[channel].RemoveAt(0);
  if (length && buffer) memcpy(buffer, received->bytes.Data(), length);
  if (size) *size = length;
  if (sender) *sender = received->sender;
  delete received;
  return true;
}

bool InProcessTransport::AcceptP2PSessionWithUser(uint64_t peer) {
  Session* session = FindSession(peer);
  if (!session) return false;
  if (!session->accepted) {
    session->accepted = true;
    for (int channel = 0; channel < kOnlineChannels; ++channel) {
      for (Received* received : session->held[channel]) m_queues[channel].Add(received);
      // The channel queues own these packets now; left here, DropSession would delete them a
      // second time.
      session->held[channel].Clear();
    }
  }
  return true;
}

// The peer is not told, and a later packet from it opens a new request here.
bool InProcessTransport::CloseP2PSessionWithUser(uint64_t peer) {
  for (uint32_t i = 0; i < m_sessions.Count(); ++i)
    if (m_sessions[i]->peer == peer) {
      DropSession(i);
      return true;
    }
  return false;
}

bool InProcessTransport::PollSessionEvent(OnlineSessionEvent* out) {
  if (m_events.IsEmpty()) return false;
  *out = m_events[0];
  m_events.RemoveAt(0);
  return true;
}
