/*
 * Carries the traffic of keyed channels between peers over an OnlineTransport, and back to the
 * local peer through a queue. Outgoing bytes pass through Send or Broadcast, then EncodeRoute,
 * which picks the transport channel, then SendPacket. Incoming ones are drained by Tick through
 * PumpReceive, which finds the sender's connection and the channel's key, then calls HandleControl
 * or the channel owner's OnReceive. Both directions depend on the per-key attach state held in
 * each connection, which hellos and goodbyes change. NetworkStartup has to run before
 * NetSocket::Create for the socket to get a transport, and Tick must be called regularly.
 */
#include "net/NetSocket.h"

#include <cinttypes>
#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "net/NetMessage.h"
#include "platform/Time.h"
#include "platform/online/OnlineTransport.h"

using platform::thread::LockGuard;
using platform::thread::Mutex;

namespace {

// The one socket of the process, made by Create and freed by Destroy. Instance returns null
// outside that span.
NetSocket* g_socket = nullptr;
OnlineTransport* g_transport = nullptr;
bool g_started = false;

// Lowest byte first whatever the host's byte order: 0x0102 is written as 02 01 and six zero bytes.
// ReadKey is the exact inverse.
void WriteKey(uint8_t* out, uint64_t key) {
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(key >> (8 * i));
}

uint64_t ReadKey(const uint8_t* in) {
  uint64_t key = 0;
  // The cast comes before the shift because a uint8_t would be promoted to int, which cannot be
  // shifted by 32 or more.
  for (int i = 0; i < 8; ++i) key |= uint64_t(in[i]) << (8 * i);
  return key;
}

}  // namespace

// --- ping statistics ---

uint8_t NetPingTracker::NextPing(float clock) {
  // The sequence is one byte and wraps from 255 to 0, which is why ages below are taken as byte
  // differences.
  const uint8_t sequence = nextSequence++;
  for (int32_t i = outstanding.NextIndex(-1); i >= 0;) {
    const uint8_t old = outstanding.EntryAt(uint32_t(i)).key;
    // The subtraction is cut back to a byte so that it survives the wrap: with sequence 2 and old
    // 250 the age is 8, not -248. Pings older than the window count as lost, and a pong that comes
    // for them later finds no entry.
    if (uint8_t(sequence - old) > kWindow) {
      outstanding.Remove(old);
      ++pingsLost;
      i = outstanding.NextIndex(-1);  // removal may move entries
      continue;
    }
    i = outstanding.NextIndex(i);
  }
  outstanding.Insert(sequence, clock);
  ++pingsSent;
  return sequence;
}

bool NetPingTracker::OnPong(uint8_t sequence, float clock, float smoothing) {
  const auto* entry = outstanding.Find(sequence);
  // A second pong for the same ping, or one for a ping already given up as lost, ends here and
  // leaves the statistics alone.
  if (!entry) return false;
  // The clock runs in seconds and latencies are kept in milliseconds.
  const float sample = (clock - entry->value) * 1000.0f;
  outstanding.Remove(sequence);
  lastLatency = sample;
  // A mean of 0 stands for "no sample yet": the first sample is taken whole, so the mean does not
  // have to climb up from zero.
  if (meanLatency == 0) {
    meanLatency = sample;
    meanSquared = sample * sample;
  } else {
    // The smoothing factor is the share the old mean keeps. With 0.9, a mean of 100 and a sample
    // of 200 the new mean is 20 + 90 = 110. The constructor picks the factor so that, after one
    // statistics window of samples, a tenth of the old mean is left.
    meanLatency = sample * (1 - smoothing) + meanLatency * smoothing;
    meanSquared = sample * sample * (1 - smoothing) + meanSquared * smoothing;
  }
  return true;
}

float NetPingTracker::GetJitter() const {
  // Jitter is the standard deviation, from the mean of the squares less the square of the mean.
  // After samples 100 and 200 with smoothing 0.9 that is 13000 - 12100 = 900, so 30 ms. Rounding
  // can push a steady connection slightly below zero, which must not reach sqrt.
  const float variance = meanSquared - meanLatency * meanLatency;
  return variance > 0 ? std::sqrt(variance) : 0.0f;
}

// --- connections ---

int32_t NetConnection::GetState(uint64_t key) const {
  // A key the connection has never seen reads as Detached, so callers need no separate test for a
  // missing entry.
  const auto* entry = states.Find(key);
  return entry ? entry->value : Detached;
}

// States are ranked by their numeric value. When none is above 0 the result is 0 and the key
// reported is 0; among equals the first in table order wins.
int32_t NetConnection::GetBestState(uint64_t* bestKey) const {
  int32_t best = 0;
  uint64_t key = 0;
  for (int32_t i = states.NextIndex(-1); i >= 0; i = states.NextIndex(i)) {
    const auto& entry = states.EntryAt(uint32_t(i));
    if (entry.value > best) {
      best = entry.value;
      key = entry.key;
    }
  }
  if (bestKey) *bestKey = key;
  return best;
}

NetConnectionTable::~NetConnectionTable() {
  for (NetConnection*& slot : m_slots) {
    delete slot;
    slot = nullptr;
  }
}

// Keeps m_freeCursor on the lowest empty slot, or -1 when the table is full. It must run after
// each change to m_slots, because Add trusts the cursor without looking at the slot.
void NetConnectionTable::UpdateCursor() {
  m_freeCursor = -1;
  for (int i = 0; i < kSize && m_freeCursor < 0; ++i)
    if (!m_slots[i]) m_freeCursor = i;
}

// Returns the new index, or -1 when full. It does not look for an existing entry with the same id,
// so callers try Find first.
int NetConnectionTable::Add(uint64_t id) {
  if (m_freeCursor < 0) return -1;
  const int index = m_freeCursor;
  m_slots[index] = new (kMem_Network) NetConnection;
  m_slots[index]->id = id;
  UpdateCursor();
  return index;
}

void NetConnectionTable::Remove(int index) {
  if (!Get(index)) return;
  delete m_slots[index];
  m_slots[index] = nullptr;
  UpdateCursor();
  // The index may go to the next peer added. Were it still marked local, that peer's traffic would
  // be looped back instead of sent.
  if (index == m_localIndex) m_localIndex = -1;
}

// The local entry is passed over: it is stored under id 0 and must not be found as if it were a
// remote peer.
int NetConnectionTable::Find(uint64_t id) const {
  for (int i = 0; i < kSize; ++i)
    if (m_slots[i] && m_slots[i]->id == id && i != m_localIndex) return i;
  return -1;
}

// --- the socket ---

NetSocket::NetSocket(OnlineTransport* transport)
    : m_transport(transport), m_smoothing(std::pow(0.1f, kKeepAlivePeriod / kStatisticsWindow)) {
  NetAddress::GetLocal(m_localAddress, transport ? transport->GetLocalId() : 0);
  if (transport && transport->NeedsService()) {
    // Created suspended so that m_thread is stored and the priority set before the thread first
    // runs.
    m_thread = platform::thread::CreateSuspended(&ServiceThreadMain, this, 0x20000);
    if (!m_thread) {
      LOG_ERROR(kLogCh_Net, "the socket service thread did not start");
      return;
    }
    platform::thread::SetPriority(m_thread, 1);  // above normal, where granted
    platform::thread::Resume(m_thread);
  }
}

NetSocket::~NetSocket() {
  // The thread reads m_stop and m_transport through this object, so it has to be finished before
  // anything else is torn down.
  if (m_thread) {
    m_stop.store(true, std::memory_order_release);
    platform::thread::WaitFor(m_thread, platform::thread::kInfinite);
    platform::thread::Close(m_thread);
    m_thread = nullptr;
  }
  LockGuard<Mutex> guard(Lock());
  // CloseChannel calls back into the channel's owner, so an owner must either outlive the socket
  // or have closed its channel beforehand.
  for (int slot = 0; slot < kSlots; ++slot)
    if (m_slots[slot]) CloseChannel(m_slots[slot]);
  // Channels opened and moved out of every slot cannot exist; any left are freed.
  for (int32_t i = m_channels.NextIndex(-1); i >= 0; i = m_channels.NextIndex(i)) {
    NetChannel* channel = m_channels.EntryAt(uint32_t(i)).value;
    delete[] channel->buffer;
    delete channel;
  }
  for (Loopback* packet : m_loopback) delete packet;
  ReportDrops();
}

// With a transport its own lock is shared, otherwise m_ownLock serves. Tick holds it around
// PumpReceive, where SendControl reaches SendPacket, which takes it again on the same thread: the
// lock has to be re-entrant.
Mutex& NetSocket::Lock() { return m_transport ? m_transport->GetLock() : m_ownLock; }

int NetSocket::ServiceThreadMain(void* argument) {
  NetSocket* socket = static_cast<NetSocket*>(argument);
  platform::thread::SetCurrentName("Socket Service");
  // ENet acknowledges and resends only while serviced: at least every
  // millisecond and as soon as a datagram arrives, so a long frame on the main
  // thread never lets a peer time out.
  while (!socket->m_stop.load(std::memory_order_acquire)) {
    socket->m_transport->Service();
    socket->m_transport->WaitForTraffic(1);
  }
  return 0;
}

void NetSocket::Create() {
  // The transport is captured here once. A socket created before NetworkStartup stays without one
  // and only loops back; calling Create again changes nothing.
  if (!g_socket) g_socket = new (kMem_Network) NetSocket(g_transport);
}

void NetSocket::Destroy() {
  delete g_socket;
  g_socket = nullptr;
}

NetSocket* NetSocket::Instance() { return g_socket; }

void NetSocket::Tick(float dt) {
  m_clock += dt;
  // The transport's session events, as the platform's callbacks would bring them.
  if (m_transport) {
    OnlineSessionEvent event;
    while (m_transport->PollSessionEvent(&event)) OnSessionEvent(event);
  }
  // Loop-back packets sent during the last frame.
  Array<Loopback*> due(kMem_Network);
  // The queue is taken over whole before delivery. An owner that sends to itself from OnReceive
  // adds to the fresh m_loopback, so that packet waits for the next Tick and cannot change the
  // list being walked.
  due = std::move(m_loopback);
  m_loopback.Clear();
  for (Loopback* packet : due) {
    // Resolved at delivery and not at sending, so a packet queued before RekeyChannel still
    // reaches its channel. If the channel has closed meanwhile the packet is freed undelivered.
    const uint64_t key = ResolveKey(packet->key);
    const auto* entry = m_channels.Find(key);
    if (key && entry)
      entry->value->owner->OnReceive(m_connections.m_localIndex, packet->bytes.Data(),
                                     packet->bytes.Count());
    delete packet;
  }
  {
    LockGuard<Mutex> guard(Lock());
    PumpReceive();
    // What the owners sent during the pump (pongs among it) leaves now.
    if (m_transport) m_transport->Flush();
  }
  // The index advances only when an entry stays. Both other branches take the entry out of
  // m_handshakes (DropConnection does so itself), after which another one stands at i.
  for (uint32_t i = 0; i < m_handshakes.Count();) {
    const int index = m_handshakes[i];
    NetConnection* connection = m_connections.Get(index);
    if (!connection) {
      m_handshakes.RemoveAt(i);
      continue;
    }
    if (connection->handshakeDeadline < m_clock) {
      DropConnection(index);  // silently: it never said hello
      continue;
    }
    ++i;
  }
  for (int i = 0; i < NetConnectionTable::kSize; ++i)
    if (NetConnection* connection = m_connections.Get(i)) connection->age += dt;
  // Drops are gathered and logged at most about once a second, so a flood of bad packets becomes a
  // few counted lines.
  if (m_clock - m_lastDropReport >= 1.0f) {
    m_lastDropReport = m_clock;
    ReportDrops();
  }
}

// A session request gives an unknown peer a connection and a deadline for its hello. An event of
// any other kind is taken as the loss of that peer's connection.
void NetSocket::OnSessionEvent(const OnlineSessionEvent& event) {
  if (event.kind == OnlineSessionEvent::kSessionRequest) {
    int index = m_connections.Find(event.peer);
    if (index >= 0) {
      m_transport->AcceptP2PSessionWithUser(event.peer);
      return;
    }
    // The slot is claimed before the session is accepted, so with a full table the peer is not
    // accepted and the refusal is counted.
    index = m_connections.Add(event.peer);
    if (index < 0) {
      CountDrop(event.peer, "no free connection for its session request");
      return;
    }
    {
      LockGuard<Mutex> guard(Lock());
      m_transport->AcceptP2PSessionWithUser(event.peer);
    }
    // OnHello takes the index off m_handshakes. If that has not happened by this time, Tick drops
    // the connection without telling any owner.
    m_connections.Get(index)->handshakeDeadline = m_clock + kHandshakeTime;
    if (m_handshakes.Find(index) < 0) m_handshakes.Add(index);
    return;
  }
  const int index = m_connections.Find(event.peer);
  if (index >= 0) LoseConnection(index);
}

// Reasons are compared as pointers, not as texts, and are kept until the next report. Pass string
// literals: a temporary buffer would be neither matched nor still there when logged.
void NetSocket::CountDrop(uint64_t peer, const char* reason) {
  ++m_droppedTotal;
  for (DropCount& drop : m_drops)
    if (drop.peer == peer && drop.reason == reason) {
      ++drop.count;
      return;
    }
  m_drops.Add(DropCount{peer, reason, 1});
}

void NetSocket::ReportDrops() {
  for (const DropCount& drop : m_drops)
    LOG_WARN(kLogCh_Net, "dropped %u packet%s from peer 0x%016" PRIx64 ": %s", drop.count,
             drop.count == 1 ? "" : "s", drop.peer, drop.reason);
  m_drops.Clear();
}

void NetSocket::PumpReceive() {
  // Transport channels are numbered delivery + 4 * route, as EncodeRoute builds them. Channel 9 is
  // delivery 1 on route 2, and the division by 4 further down gets the route back.
  for (int32_t channel = 0; channel < kOnlineChannels && m_transport; ++channel) {
    uint32_t size = 0;
    while (m_transport->IsP2PPacketAvailable(&size, channel)) {
      uint64_t sender = 0;
      if (size > kOnlineMaxPacket) {
        // Read without a buffer to take the packet off the queue and learn its sender. Left in
        // place, it would be offered again and the loop would not end.
        m_transport->ReadP2PPacket(nullptr, 0, nullptr, &sender, channel);
        CountDrop(sender, "over 256 KiB");
        continue;
      }
      // Read straight into the receive buffer, which the owner then reads; it
      // keeps its room from packet to packet.
      Array<uint8_t>& packet = m_receive;
      packet.Clear();
      packet.AddUninitialised(size);
      uint32_t read = 0;
      if (!m_transport->ReadP2PPacket(packet.Data(), size, &read, &sender, channel)) continue;
      // An unknown sender gets a connection here, but one with no attached keys: until a hello
      // arrives, its data is counted as dropped.
      int index = m_connections.Find(sender);
      if (index < 0) index = m_connections.Add(sender);
      if (index < 0) {
        CountDrop(sender, "no free connection");
        continue;
      }
      NetConnection* connection = m_connections.Get(index);
      // Data and control packets both restart the silence timer.
      connection->lastReceive = m_clock;
      const int32_t route = channel / 4;
      const uint8_t* payload = packet.Data();
      uint64_t key;
      // Route 2 is shared by several keys, so each packet starts with its 8-byte key. The other
      // routes carry no key: the receiver takes it from its own slot of that number, so both sides
      // must hold the channel in the same slot.
      if (route == 2) {
        if (read < 8) {
          CountDrop(sender, "route-2 under 8 bytes");
          continue;
        }
        key = ReadKey(payload);
        payload += 8;
        read -= 8;
      } else {
        key = m_slots[route];
      }
      // A peer may still be using a key from before a rekey; the aliases lead it to the current
      // one.
      key = ResolveKey(key);
      const auto* entry = key ? m_channels.Find(key) : nullptr;
      if (!entry) continue;  // no channel for the key: not ours to report
      // Two leading kControl bytes mark a control packet, followed by its code. An owner's own
      // data must therefore not begin with that pair.
      const bool control = read >= 3 && payload[0] == kControl && payload[1] == kControl;
      if (control) {
        HandleControl(index, key, payload, read);
        continue;
      }
      // Data only from a peer attached to the key, never as a way to attach.
      if (connection->GetState(key) != Attached) {
        CountDrop(sender, "data on a key it is not attached to");
        continue;
      }
      // Copied out before the lock is released: the callback may open or close channels, after
      // which entry can no longer be used.
      NetChannelCallbacks* owner = entry->value->owner;
      // The owner may send, connect or close from inside.
      Lock().Unlock();
      // The payload lies in m_receive, which the next packet overwrites. An owner that needs the
      // bytes after returning has to copy them.
      owner->OnReceive(index, payload, read);
      Lock().Lock();
    }
  }
  bool due = false;
  if (m_clock - m_lastKeepAlive > kKeepAlivePeriod) {
    due = true;
    m_lastKeepAlive = m_clock;
  }
  // Silent peers are only noted during the walk and lost after it, because LoseConnection calls
  // owners, who may change the connection table.
  int silent[NetConnectionTable::kSize];
  int silentCount = 0;
  for (int i = 0; i < NetConnectionTable::kSize; ++i) {
    NetConnection* connection = m_connections.Get(i);
    if (!connection || i == m_connections.m_localIndex) continue;
    uint64_t bestKey = 0;
    if (connection->GetBestState(&bestKey) != Attached) continue;
    // Zero switches the test off on either side: a connection with lastReceive 0 has no receive
    // time to measure from, and a timeout of 0 means no limit.
    if (connection->lastReceive != 0 && m_silenceTimeout != 0 &&
        m_clock - connection->lastReceive > m_silenceTimeout) {
      silent[silentCount++] = i;
    } else if (due) {
      // One ping per connection, not per channel: it travels on the key with the best state and
      // measures the whole link.
      SendControl(i, bestKey, kPing, connection->ping.NextPing(m_clock), NetDelivery::Unreliable);
    }
  }
  for (int i = 0; i < silentCount; ++i) LoseConnection(silent[i]);
}

// Follows aliases to the end: with 5 to 7 and 7 to 9, key 5 gives 9. A key without an alias comes
// back unchanged.
uint64_t NetSocket::ResolveKey(uint64_t key) const {
  // Bounded, so a cycle of aliases cannot hang the pump.
  for (int step = 0; step < 64 && key; ++step) {
    const auto* entry = m_aliases.Find(key);
    if (!entry || entry->value == 0) break;
    key = entry->value;
  }
  return key;
}

// Needs an existing connection at index and at least 3 bytes, both ensured by PumpReceive. A
// missing fourth byte reads as 0. That byte is the connectivity class in a hello, the reason in a
// goodbye and the sequence in a ping or pong.
void NetSocket::HandleControl(int index, uint64_t key, const uint8_t* payload, uint32_t size) {
  const uint8_t code = payload[2];
  const uint8_t argument = size > 3 ? payload[3] : 0;
  NetConnection* connection = m_connections.Get(index);
  switch (code) {
    case kHello:
      if (size != 4 + 8) {
        CountDrop(connection->id, "hello without an 8-byte id");
        return;
      }
      OnHello(index, key, argument, payload + 4, size - 4);
      return;
    case kGoodbye: {
      if (connection->GetState(key) == Detached) {
        CountDrop(connection->id, "goodbye on a key it is not attached to");
        return;
      }
      // The owner hears of the goodbye while the key still counts as attached, and may disconnect
      // from inside. That is why the connection is fetched again before it is used.
      if (const auto* entry = m_channels.Find(key))
        entry->value->owner->OnDisconnected(index, argument, false);
      connection = m_connections.Get(index);
      if (!connection) return;
      SetAttachState(index, key, Detached);
      // A connection lives as long as one of its keys is in use; the last goodbye removes it.
      if (connection->GetBestState(nullptr) == Detached) DropConnection(index);
      return;
    }
    case kPing:
      // The pong echoes the ping's sequence on the same key, which lets the sender match it to the
      // time it was sent.
      SendControl(index, key, kPong, argument, NetDelivery::Unreliable);
      return;
    case kPong:
      if (!connection->ping.OnPong(argument, m_clock, m_smoothing))
        CountDrop(connection->id, "pong for no outstanding ping");
      return;
    default:
      CountDrop(connection->id, "unknown control code");
      return;
  }
}

void NetSocket::OnHello(int index, uint64_t key, int32_t connectivityClass, const uint8_t* data,
                        uint32_t size) {
  // Runs both for a peer's hello and, from SendHello, for our own. In the second case there is no
  // data and the owner gets null and 0.
  NetConnection* connection = m_connections.Get(index);
  if (!connection) return;
  SetAttachState(index, key, Attached);
  // After our own hello this is our class standing in for the peer's; the peer's hello replaces
  // it.
  connection->connectivityClass = connectivityClass;
  m_handshakes.Remove(index);
  if (const auto* entry = m_channels.Find(key))
    entry->value->owner->OnConnectRequest(index, size ? data : nullptr, size);
}

void NetSocket::SetAttachState(int index, uint64_t key, int32_t state) {
  NetConnection* connection = m_connections.Get(index);
  if (!connection) return;
  connection->states.Insert(key, state);
  // The third slot's key follows the better of the other two (or the first alone).
  if (m_slots[2] && key != m_slots[2]) {
    const uint64_t other = m_slots[1] ? m_slots[1] : m_slots[0];
    int32_t third = 0;
    if (other) {
      const int32_t otherState = connection->GetState(other);
      third = state > otherState ? state : otherState;
    }
    connection->states.Insert(m_slots[2], third);
  }
}

// --- channels ---

NetChannel* NetSocket::OpenChannel(uint64_t key, NetChannelCallbacks* owner) {
  // Opening a key twice returns the existing channel and leaves its first owner in place. Null
  // means a zero key, no owner, or no free slot.
  if (key == 0 || !owner) return nullptr;
  if (const auto* entry = m_channels.Find(key)) return entry->value;
  int slot = -1;
  for (int i = 0; i < kSlots && slot < 0; ++i)
    if (m_slots[i] == 0) slot = i;
  if (slot < 0) return nullptr;
  NetChannel* channel = new (kMem_Network) NetChannel;
  channel->key = key;
  channel->owner = owner;
  m_channels.Insert(key, channel);
  // The key now names a real channel. An alias left on it would make ResolveKey lead its packets
  // somewhere else.
  RemoveAlias(key);
  m_slots[slot] = key;
  // The slot number doubles as the route, so a channel in slot 2 starts out on the route that
  // carries the key in each packet.
  m_routes.Insert(key, slot);
  return channel;
}

// Removes the key's alias and then the aliases that led to it, directly or through others. With 3
// to 5 and 5 to 7, removing 5 also removes 3. If the key has no alias of its own nothing changes,
// even when others point at it.
void NetSocket::RemoveAlias(uint64_t key) {
  if (!m_aliases.Remove(key)) return;
  Array<uint64_t> removed(kMem_Network);
  removed.Add(key);
  while (!removed.IsEmpty()) {
    const uint64_t target = removed.Last();
    removed.RemoveAt(removed.Count() - 1);
    for (int32_t i = m_aliases.NextIndex(-1); i >= 0;) {
      const auto& entry = m_aliases.EntryAt(uint32_t(i));
      if (entry.value == target) {
        // Copied first, since entry refers into the table and does not survive the removal.
        const uint64_t from = entry.key;
        m_aliases.Remove(from);
        removed.Add(from);
        i = m_aliases.NextIndex(-1);
        continue;
      }
      i = m_aliases.NextIndex(i);
    }
  }
}

void NetSocket::CloseChannel(uint64_t key) {
  if (!m_channels.Find(key)) return;
  // Runs while the channel is still registered: Disconnect needs it to find the owner and the
  // route for the goodbye.
  for (int i = 0; i < NetConnectionTable::kSize; ++i)
    if (m_connections.Get(i)) Disconnect(i, key, 23);
  // Looked up again because the owner's callbacks may already have closed this channel.
  const auto* entry = m_channels.Find(key);
  if (!entry) return;
  NetChannel* channel = entry->value;
  m_channels.Remove(key);
  m_routes.Remove(key);
  for (uint64_t& slot : m_slots)
    if (slot == key) slot = 0;
  delete[] channel->buffer;
  delete channel;
}

// Moves an open channel to a new key, with its attach states, contexts, slot and route, without
// disconnecting anyone. Nothing happens if the new key is zero or already open, or if the old one
// is unknown.
void NetSocket::RekeyChannel(uint64_t oldKey, uint64_t newKey) {
  if (oldKey == newKey || newKey == 0) return;
  const auto* entry = m_channels.Find(oldKey);
  if (!entry || m_channels.Find(newKey)) return;
  NetChannel* channel = entry->value;
  m_channels.Remove(oldKey);
  m_channels.Insert(newKey, channel);
  for (int i = 0; i < NetConnectionTable::kSize; ++i)
    if (NetConnection* connection = m_connections.Get(i)) {
      if (const auto* state = connection->states.Find(oldKey)) {
        const int32_t value = state->value;
        connection->states.Remove(oldKey);
        connection->states.Insert(newKey, value);
      }
      if (const auto* context = connection->contexts.Find(oldKey)) {
        const int32_t value = context->value;
        connection->contexts.Remove(oldKey);
        connection->contexts.Insert(newKey, value);
      }
    }
  // The channel keeps its slot number, so peers sending on a route without a key still reach it.
  for (uint64_t& slot : m_slots)
    if (slot == oldKey) slot = newKey;
  if (const auto* route = m_routes.Find(oldKey)) {
    const int32_t value = route->value;
    if (value != -1) {
      m_routes.Remove(oldKey);
      m_routes.Insert(newKey, value);
    }
  }
  // Without this, rekeying 5 to 9 and back to 5 would leave 5 to 9 beside 9 to 5, a cycle. The
  // alias added next keeps late packets under the old key arriving.
  m_aliases.Remove(newKey);
  m_aliases.Insert(oldKey, newKey);
}

void NetSocket::AddAlias(uint64_t from, uint64_t to) {
  if (from == to) return;
  // A key that is already the target of an alias may not become one itself: with 3 to 5 held,
  // adding 5 to 7 is ignored.
  for (int32_t i = m_aliases.NextIndex(-1); i >= 0; i = m_aliases.NextIndex(i))
    if (m_aliases.EntryAt(uint32_t(i)).value == from) return;
  m_aliases.Insert(from, to);
}

void NetSocket::SetChannelRoute(uint64_t key, bool multiplexed) {
  for (int slot = 0; slot < kSlots; ++slot)
    if (m_slots[slot] == key && key != 0) {
      // When not multiplexed the channel goes back to the route of its own slot; for slot 2 both
      // choices are the same.
      m_routes.Insert(key, multiplexed ? 2 : slot);
      return;
    }
}

int32_t NetSocket::GetRoute(uint64_t key) const {
  const auto* entry = m_routes.Find(key);
  // An unknown key falls back to route 2, the only one where the packet itself says which key it
  // is for.
  return !entry || entry->value < 0 ? 2 : entry->value;
}

// --- attaching ---

bool NetSocket::AttachSelf(uint64_t key) {
  if (m_connections.m_localIndex < 0) {
    // The local peer occupies an ordinary slot under id 0. Connect refuses that id, so it cannot
    // open a connection under it. False means the table was full.
    const int index = m_connections.Add(0);
    if (index >= 0) m_connections.m_localIndex = index;
  }
  if (m_connections.m_localIndex < 0) return false;
  m_connections.Get(m_connections.m_localIndex)->states.Insert(key, Attached);
  return true;
}

bool NetSocket::Connect(uint64_t key, const NetAddress* address, int context) {
  // True from this method means that the peer is attached or on its way; false means a missing or
  // zero address, a channel that is not open, or a full table.
  if (!address || !m_channels.Find(key) || address->GetGUID() == 0) return false;
  int index = m_connections.Find(address->GetGUID());
  if (index < 0) {
    index = m_connections.Add(address->GetGUID());
    if (index < 0) return false;
    // Stored before the hello goes out, so LoseConnection can hand it to OnConnectFailed.
    m_connections.Get(index)->contexts.Insert(key, context);
    {
      LockGuard<Mutex> guard(Lock());
      SendHello(key, index);
    }
    return true;
  }
  NetConnection* connection = m_connections.Get(index);
  if (connection->GetState(key) > Detached) return true;
  // The peer is already known, perhaps through another channel, so the new key starts from the
  // best state of the connection. If that is Attaching no hello is sent from here.
  const int32_t best = connection->GetBestState(nullptr);
  SetAttachState(index, key, best);
  connection->contexts.Insert(key, context);
  if (best != Attaching) SendHello(key, index);
  return true;
}

void NetSocket::SendHello(uint64_t key, int index) {
  if (index == m_connections.m_localIndex || !m_connections.Get(index)) return;
  const auto* entry = m_channels.Find(key);
  if (!entry) return;
  Array<uint8_t> hello(kMem_Network);
  NetWriter writer(hello);
  writer.WriteU8(kControl);
  writer.WriteU8(kControl);
  writer.WriteU8(kHello);
  writer.WriteU8(uint8_t(m_connectivityClass));
  // The owner has to write exactly 8 bytes: HandleControl at the other end accepts a hello of 4 +
  // 8 bytes and no other size.
  entry->value->owner->WriteLocalGUID(writer);
  Array<uint8_t> routed(kMem_Network);
  uint32_t size = 0;
  int32_t channel = 0;
  const uint8_t* packet =
      EncodeRoute(key, NetDelivery::System, hello.Data(), hello.Count(), routed, &size, &channel);
  SendPacket(index, packet, size, NetDelivery::System, channel);
  // We count the peer attached once our hello is on its way.
  OnHello(index, key, m_connectivityClass, nullptr, 0);
}

void NetSocket::SendControl(int index, uint64_t key, uint8_t code, uint8_t argument,
                            NetDelivery delivery) {
  // Four bytes on the wire, or 12 on route 2 with the key in front.
  const uint8_t control[4] = {kControl, kControl, code, argument};
  Array<uint8_t> routed(kMem_Network);
  uint32_t size = 0;
  int32_t channel = 0;
  const uint8_t* packet = EncodeRoute(key, delivery, control, 4, routed, &size, &channel);
  SendPacket(index, packet, size, delivery, channel);
}

// Ends one key's use of a connection from this side. The goodbye leaves first, then the owner is
// told, then the state changes; the connection itself goes only when no other key is attached.
void NetSocket::Disconnect(int index, uint64_t key, int reason) {
  const auto* entry = m_channels.Find(key);
  NetChannelCallbacks* owner = entry ? entry->value->owner : nullptr;
  NetConnection* connection = m_connections.Get(index);
  if (connection && connection->GetState(key) > Detached) {
    if (index == m_connections.m_localIndex) {
      SetAttachState(index, key, Detached);
      if (connection->GetBestState(nullptr) == Detached) DropConnection(index);
    } else {
      // The peer receives only the low byte of the reason while the local owner gets it whole: 300
      // arrives as 44.
      SendControl(index, key, kGoodbye, uint8_t(reason), NetDelivery::System);
      if (owner) owner->OnDisconnected(index, reason, true);
      connection = m_connections.Get(index);
      if (!connection) return;
      SetAttachState(index, key, Detached);
      if (connection->GetBestState(nullptr) == Detached) {
        if (m_transport) {
          LockGuard<Mutex> guard(Lock());
          // Has to come before DropConnection, which frees the connection holding the id.
          m_transport->CloseP2PSessionWithUser(connection->id);
        }
        DropConnection(index);
        return;
      }
    }
  }
  if (owner) owner->OnConnectionClosed(index, reason);
}

// Takes the index off both lists together. A handshake entry left behind would apply to whichever
// peer gets the index next. Owners are not told here.
void NetSocket::DropConnection(int index) {
  m_handshakes.Remove(index);
  m_connections.Remove(index);
}

void NetSocket::LoseConnection(int index) {
  NetConnection* connection = m_connections.Get(index);
  if (!connection) return;
  // Owners in slot order, so what they hear does not hang on hash order.
  for (int slot = 0; slot < kSlots; ++slot) {
    const uint64_t key = m_slots[slot];
    const auto* entry = key ? m_channels.Find(key) : nullptr;
    // Fetched anew for each slot, as the callback for the previous one may have removed the
    // connection.
    connection = m_connections.Get(index);
    if (!entry || !connection) continue;
    const int32_t state = connection->GetState(key);
    if (state == Attaching) {
      const auto* context = connection->contexts.Find(key);
      entry->value->owner->OnConnectFailed(context ? context->value : -1);
    } else if (state > Attaching) {
      // The last argument tells who ended it: true only from Disconnect, on this side's own
      // decision.
      entry->value->owner->OnDisconnected(index, 0, false);
    }
  }
  DropConnection(index);
}

// --- sending ---

const uint8_t* NetSocket::EncodeRoute(uint64_t key, NetDelivery delivery, const uint8_t* bytes,
                                      uint32_t size, Array<uint8_t>& routed, uint32_t* routedSize,
                                      int32_t* channel) {
  // The result points either at the caller's bytes or into routed, so both must stay alive and
  // unchanged until the packet is sent.
  const int32_t route = GetRoute(key);
  *channel = int32_t(delivery) + 4 * route;
  *routedSize = size;
  if (route != 2) return bytes;  // sent as it is
  routed.Clear();
  uint8_t* out = routed.AddUninitialised(8 + size);
  WriteKey(out, key);
  if (size) memcpy(out + 8, bytes, size);
  *routedSize = size + 8;
  return routed.Data();
}

bool NetSocket::SendPacket(int index, const uint8_t* data, uint32_t size, NetDelivery delivery,
                           int32_t channel) {
  NetConnection* connection = m_connections.Get(index);
  // With no transport or no such connection there is nothing to retry, so this counts as success.
  // Only a reliable packet the transport refuses gives false.
  if (!m_transport || !connection) return true;
  const bool reliable = delivery != NetDelivery::Unreliable;
  bool sent;
  {
    LockGuard<Mutex> guard(Lock());
    sent = m_transport->SendP2PPacket(
        connection->id, data, size,
        reliable ? OnlineSendType::Reliable : OnlineSendType::Unreliable, channel);
  }
  if (sent || !reliable) return true;
  ++connection->refusedSends;
  return false;
}

void NetSocket::QueueLoopback(const uint8_t* bytes, uint32_t size, uint64_t key,
                              NetDelivery delivery) {
  // The bytes are copied, so the caller may reuse its buffer at once. Delivery waits for the next
  // Tick, as a remote packet's would, and does not re-enter the owner.
  Loopback* packet = new (kMem_Network) Loopback;
  packet->key = key;
  packet->channel = int32_t(delivery) + 4 * GetRoute(key);
  packet->bytes.Append(bytes, size);
  m_loopback.Add(packet);
}

bool NetSocket::Send(const uint8_t* bytes, uint32_t size, int index, uint64_t key,
                     NetDelivery delivery) {
  // The test for index >= 0 matters before AttachSelf, when m_localIndex is -1: an invalid index
  // of -1 would otherwise match it.
  if (index >= 0 && index == m_connections.m_localIndex) {
    QueueLoopback(bytes, size, key, delivery);
    return true;
  }
  NetConnection* connection = m_connections.Get(index);
  // Attaching is not enough: data sent before the peer is attached is refused, and the caller sees
  // false.
  if (!connection || connection->GetState(key) != Attached) return false;
  Array<uint8_t> routed(kMem_Network);
  uint32_t routedSize = 0;
  int32_t channel = 0;
  const uint8_t* packet = EncodeRoute(key, delivery, bytes, size, routed, &routedSize, &channel);
  return SendPacket(index, packet, routedSize, delivery, channel);
}

bool NetSocket::Broadcast(const uint8_t* bytes, uint32_t size, uint64_t key, NetDelivery delivery) {
  int attached = 0;
  for (int i = 0; i < NetConnectionTable::kSize; ++i)
    if (NetConnection* connection = m_connections.Get(i))
      if (connection->GetState(key) > Detached) ++attached;
  bool all = true;
  // The count includes the local entry once AttachSelf has run for the key. Itself and one peer
  // make 2 and go out to the transport; itself alone makes 1 and is only looped back.
  if (attached > 1) {
    Array<uint8_t> routed(kMem_Network);
    uint32_t routedSize = 0;
    int32_t channel = 0;
    // Key, route and delivery are the same for all receivers, so one encoded packet serves them
    // all.
    const uint8_t* packet = EncodeRoute(key, delivery, bytes, size, routed, &routedSize, &channel);
    LockGuard<Mutex> guard(Lock());
    for (int i = 0; i < NetConnectionTable::kSize; ++i) {
      NetConnection* connection = m_connections.Get(i);
      // SendPacket stands before "&& all" so that one refusal does not stop the sends to the
      // remaining peers.
      if (connection && i != m_connections.m_localIndex && connection->GetState(key) == Attached)
        all = SendPacket(i, packet, routedSize, delivery, channel) && all;
    }
  }
  QueueLoopback(bytes, size, key, delivery);
  return all;
}

// --- queries ---

bool NetSocket::IsDetached(int index, uint64_t key) const {
  // The local peer never counts as detached, whatever the key; an index without a connection
  // always does.
  if (index >= 0 && index == m_connections.m_localIndex) return false;
  const NetConnection* connection = m_connections.Get(index);
  return !connection || connection->GetState(key) == Detached;
}

int NetSocket::GetConnectivityClass(uint64_t key, int excluded) const {
  // Gives the highest class among our own and that of the peers using the key: own 1 with peers 2
  // and 1 gives 2. The search stops once 3 is reached. Excluding the local index leaves out our
  // own class and starts from 1.
  int value = excluded == m_connections.m_localIndex ? 1 : m_connectivityClass;
  for (int i = 0; i < NetConnectionTable::kSize && value < 3; ++i) {
    const NetConnection* connection = m_connections.Get(i);
    if (!connection || i == excluded || connection->GetState(key) == Detached) continue;
    if (connection->connectivityClass > value) value = connection->connectivityClass;
  }
  return value;
}

float NetSocket::GetPacketLoss(int index) const {
  const NetConnection* connection = m_connections.Get(index);
  if (!connection || index == m_connections.m_localIndex) return 0;
  // At least 100 pings are assumed, so a few early losses do not look dramatic: 3 lost of 20 sent
  // gives 0.03, not 0.15.
  const uint32_t sent = connection->ping.pingsSent > 100 ? connection->ping.pingsSent : 100;
  return float(connection->ping.pingsLost) / float(sent);
}

float NetSocket::GetJitter(int index) const {
  const NetConnection* connection = m_connections.Get(index);
  return connection ? connection->ping.GetJitter() : 0.0f;
}

// Starts the statistics over from an estimate. The squared mean matches it, so jitter begins at 0;
// an estimate of 0 makes the next pong set both means.
void NetSocket::ResetPing(int index, float estimateMs) {
  NetConnection* connection = m_connections.Get(index);
  if (!connection) return;
  NetPingTracker& ping = connection->ping;
  ping.nextSequence = 0;
  ping.lastLatency = estimateMs;
  ping.meanLatency = estimateMs;
  ping.meanSquared = estimateMs * estimateMs;
  ping.pingsSent = 0;
  ping.pingsLost = 0;
  // Numbering restarts at 0, so send times kept under the old numbers would be matched to the
  // wrong pings.
  ping.outstanding.Clear();
}

// Zero suspends the silence test for each connection until its next packet arrives.
void NetSocket::ResetReceiveTimes() {
  for (int i = 0; i < NetConnectionTable::kSize; ++i)
    if (NetConnection* connection = m_connections.Get(i)) connection->lastReceive = 0;
}

void NetSocket::ReadPeerBlob(int index, uint8_t* destination, uint32_t* size) {
  if (!destination || !size || *size == 0) return;
  LockGuard<Mutex> guard(Lock());
  NetConnection* connection = m_connections.Get(index);
  if (!connection) {
    *size = 0;
    return;
  }
  // On entry *size is the room, on return the bytes copied. What does not fit is discarded along
  // with the rest: 40 waiting bytes read into room for 16 give 16, and the next call gives 0.
  const uint32_t copied = connection->inboundLength < *size ? connection->inboundLength : *size;
  memcpy(destination, connection->inbound, copied);
  connection->inboundLength = 0;
  *size = copied;
}

// --- process start-up ---

int NetworkStartup(uint16_t port, const char* impairment, const char* personaName) {
  // Returns 0 when online play is ready, also on a repeated call, and -1 on failure. After a
  // failure g_started stays false, so it may be called again.
  if (g_started) return 0;
  NetMessageRegistry::Restore();
  OnlineImpairment impair;
  // A null or empty text means no impairment; a text that does not parse stops the start before a
  // transport is made.
  if (impairment && impairment[0] && !ParseImpairment(impairment, &impair)) {
    LOG_ERROR(kLogCh_Net, "bad impairment \"%s\" (loss=P,delay=MS,jitter=MS)", impairment);
    return -1;
  }
  g_transport = CreateEnetTransport(port, impair);
  if (!g_transport) {
    // The registry stays: the local game's sessions carry their messages too.
    LOG_ERROR(kLogCh_Net, "online start-up failed: the game plays locally");
    return -1;
  }
  char name[OnlineTransport::kNameRoom];
  GetPersonaName(personaName, name, sizeof name);
  g_transport->SetLocalName(name);
  g_started = true;
  return 0;
}

void NetworkShutdown() {
  // The socket goes first: its destructor waits for the service thread and sends goodbyes, and
  // both use the transport.
  NetSocket::Destroy();
  delete g_transport;
  g_transport = nullptr;
  g_started = false;
  NetMessageRegistry::Release();
}

// Null until NetworkStartup succeeds and again after NetworkShutdown.
OnlineTransport* GetOnlineTransport() { return g_transport; }
