/*
 * Holds connections, lobbies and their data in memory and speaks the frame format through
 * FrameWriter and FrameReader; it does no socket work. The caller gets a slot from Open, feeds
 * bytes to Receive, sends what Output holds, reports the sent count to Consume and ends with
 * Close. Receive cuts the input into frames, and HandleFrame changes the lobbies and appends
 * answers to the outputs of the connections concerned. m_lobbies stays in id order, which
 * FindLobby needs, and the first entry in a lobby's member list is its owner.
 */
#include "platform/online/LobbyService.h"

#include <cinttypes>
#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"

namespace lobby {

// Reserves 4 bytes for the length, which End fills in. The start is kept as an index because the
// array may move as it grows. One frame must be ended before another is begun on the same array.
FrameWriter::FrameWriter(Array<uint8_t>& out, uint8_t op) : m_out(out), m_start(out.Count()) {
  m_out.AddUninitialised(4);
  m_out.Add(op);
}

// Lowest byte first whatever the host's byte order: 0x01020304 is written as 04 03 02 01.
void FrameWriter::U32(uint32_t v) {
  uint8_t* p = m_out.AddUninitialised(4);
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void FrameWriter::U64(uint64_t v) {
  U32(uint32_t(v));
  U32(uint32_t(v >> 32));
}

// Writes the length and then the bare bytes, with no terminator. With length 0 the pointer is not
// read, so it may be null.
void FrameWriter::Text(const char* text, uint32_t length) {
  U32(length);
  if (length) m_out.Append(reinterpret_cast<const uint8_t*>(text), length);
}

void FrameWriter::End() {
  // Counts the op and body but not the length field: a frame begun at 20 in an array now 33 long
  // gives 33 - 20 - 4 = 9.
  const uint32_t length = m_out.Count() - m_start - 4;
  uint8_t* p = m_out.Data() + m_start;
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(length >> (8 * i));
}

bool FrameReader::U8(uint8_t& v) {
  // A failed read is remembered, so later reads fail as well and a caller can chain them and test
  // once. The output value is left untouched.
  if (m_failed || m_end - m_at < 1) return m_failed = true, false;
  v = *m_at++;
  return true;
}

bool FrameReader::U32(uint32_t& v) {
  if (m_failed || m_end - m_at < 4) return m_failed = true, false;
  v = uint32_t(m_at[0]) | uint32_t(m_at[1]) << 8 | uint32_t(m_at[2]) << 16 |
      uint32_t(m_at[3]) << 24;
  m_at += 4;
  return true;
}

// Low half first, matching FrameWriter::U64.
bool FrameReader::U64(uint64_t& v) {
  uint32_t lo = 0, hi = 0;
  if (!U32(lo) || !U32(hi)) return false;
  v = uint64_t(hi) << 32 | lo;
  return true;
}

// Gives a pointer into the frame, not a copy: it has no terminator and lasts only as long as the
// input buffer is left alone. The length is held against both the caller's limit and the bytes
// that remain.
bool FrameReader::Text(const char*& text, uint32_t& length, uint32_t most) {
  if (!U32(length)) return false;
  if (length > most || length > uint32_t(m_end - m_at)) return m_failed = true, false;
  text = reinterpret_cast<const char*>(m_at);
  m_at += length;
  return true;
}

// Orders text by bytes, not as numbers: "10" is less than "9" because '1' sorts before '9'. When
// the common part is equal the shorter text is less, so "ab" comes before "abc". A comparison that
// is not listed counts as equality.
bool Compare(const char* lobbyText, uint32_t lobbyLength, const char* filterText,
             uint32_t filterLength, int comparison) {
  const uint32_t common = lobbyLength < filterLength ? lobbyLength : filterLength;
  int order = common ? memcmp(lobbyText, filterText, common) : 0;
  if (order == 0) order = lobbyLength < filterLength ? -1 : lobbyLength > filterLength ? 1 : 0;
  switch (comparison) {
    case kEqualOrLess:
      return order <= 0;
    case kLess:
      return order < 0;
    case kGreater:
      return order > 0;
    case kEqualOrGreater:
      return order >= 0;
    case kNotEqual:
      return order != 0;
    default:
      return order == 0;
  }
}

// Null means the key is not set, which differs from a key set to empty text.
const String* ServiceCore::Lobby::Find(const char* key, uint32_t length) const {
  for (const Pair& pair : data)
    if (pair.key.Length() == length && memcmp(pair.key.CStr(), key, length) == 0)
      return &pair.value;
  return nullptr;
}

ServiceCore::ServiceCore(uint32_t maxLobbies) : m_maxLobbies(maxLobbies) {}

// Connections include closed ones, since Close keeps the object for reuse.
ServiceCore::~ServiceCore() {
  for (Connection* c : m_connections) delete c;
  for (Lobby* l : m_lobbies) delete l;
}

// The slot index is the connection's handle, so slots are never removed. The lowest closed one is
// reused: with 0, 1 and 2 open, closing 1 makes the next Open return 1. A new slot is added only
// when all are open, so the array stays within kMaxConnections.
int32_t ServiceCore::Open() {
  if (m_openCount >= kMaxConnections) {
    Refuse(-1, "a connection past 256");
    return -1;
  }
  int32_t slot = -1;
  for (uint32_t i = 0; i < m_connections.Count(); ++i)
    if (!m_connections[i]->open) {
      slot = int32_t(i);
      break;
    }
  if (slot < 0) {
    slot = int32_t(m_connections.Count());
    m_connections.Add(new (kMem_Network) Connection);
  }
  Connection& c = *m_connections[uint32_t(slot)];
  c.open = true;
  c.user = 0;
  // A reused slot must not show the new client the previous one's bytes.
  c.input.Clear();
  c.output.Clear();
  ++m_openCount;
  return slot;
}

bool ServiceCore::IsOpen(int32_t connection) const {
  return connection >= 0 && uint32_t(connection) < m_connections.Count() &&
         m_connections[uint32_t(connection)]->open;
}

void ServiceCore::Close(int32_t connection) {
  if (!IsOpen(connection)) return;
  Connection& c = *m_connections[uint32_t(connection)];
  // Saved before the slot is cleared, because leaving the lobbies below still needs it.
  const uint64_t user = c.user;
  c.open = false;
  c.user = 0;
  c.input.Free();
  c.output.Free();
  --m_openCount;
  // Without a hello the connection cannot have joined a lobby.
  if (!user) return;
  // From the newest lobby down, so removals do not skip one.
  for (uint32_t i = m_lobbies.Count(); i-- > 0;)
    if (m_lobbies[i]->members.Find(user) >= 0) Leave(m_lobbies[i], user);
}

// A closed or invalid slot gives a shared empty array, so the returned reference can be read in
// either case.
const Array<uint8_t>& ServiceCore::Output(int32_t connection) const {
  static const Array<uint8_t> kNothing;
  return IsOpen(connection) ? m_connections[uint32_t(connection)]->output : kNothing;
}

// Drops bytes the caller has sent: after 4 of 10, the other 6 move to the front. A count past the
// end empties the output.
void ServiceCore::Consume(int32_t connection, uint32_t count) {
  if (!IsOpen(connection)) return;
  Array<uint8_t>& out = m_connections[uint32_t(connection)]->output;
  if (count >= out.Count()) {
    out.Clear();
    return;
  }
  memmove(out.Data(), out.Data() + count, out.Count() - count);
  out.Resize(out.Count() - count);
}

// Only counts and logs. Whether the connection ends is decided by what the caller returns, and
// some refusals keep it.
void ServiceCore::Refuse(int32_t connection, const char* reason) {
  ++m_refused;
  uint64_t user = 0;
  if (IsOpen(connection)) user = m_connections[uint32_t(connection)]->user;
  LOG_WARN(kLogCh_Net,
           "lobby service: refused %s (connection %d, user 0x%016" PRIx64 ", %u refused)", reason,
           connection, user, m_refused);
}

// False means the connection has to be closed, which is left to the caller. The input is not
// trimmed in that case, so frames already handled would be read again if more bytes were fed in
// without a Close.
bool ServiceCore::Receive(int32_t connection, const uint8_t* bytes, uint32_t size) {
  if (!IsOpen(connection)) return false;
  Connection& c = *m_connections[uint32_t(connection)];
  c.input.Append(bytes, size);
  uint32_t at = 0;
  bool ok = true;
  while (ok && c.input.Count() - at >= 4) {
    const uint8_t* p = c.input.Data() + at;
    const uint32_t length =
        uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    // Checked before waiting for the body, so an excessive length is refused at once and not
    // buffered. Length 0 would lack even the op byte.
    if (length == 0 || length > kMaxFrame) {
      Refuse(connection, length ? "a frame over 64 KiB" : "an empty frame");
      ok = false;
      break;
    }
    if (c.input.Count() - at - 4 < length) break;  // the rest comes later
    FrameReader body(p + 5, length - 1);
    ok = HandleFrame(connection, p[4], body);
    at += 4 + length;
    // The handler may have closed nothing, but the connection's arrays can move
    // only through Close, which is not called from here.
    if (ok && c.output.Count() > kMaxPendingOutput) {
      Refuse(connection, "a client that does not read its frames");
      ok = false;
    }
  }
  if (!ok) return false;
  if (at) {
    memmove(c.input.Data(), c.input.Data() + at, c.input.Count() - at);
    c.input.Resize(c.input.Count() - at);
  }
  return true;
}

// Ids come from a rising counter, new lobbies go at the end and removal keeps the order, so a
// binary search works without sorting.
ServiceCore::Lobby* ServiceCore::FindLobby(uint64_t id) const {
  uint32_t lo = 0, hi = m_lobbies.Count();
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (m_lobbies[mid]->id < id) lo = mid + 1;
    else hi = mid;
  }
  return lo < m_lobbies.Count() && m_lobbies[lo]->id == id ? m_lobbies[lo] : nullptr;
}

// Gives -1 for a user who is not logged on; SendState accepts that and does nothing.
int32_t ServiceCore::FindUser(uint64_t user) const {
  for (uint32_t i = 0; i < m_connections.Count(); ++i)
    if (m_connections[i]->open && m_connections[i]->user == user) return int32_t(i);
  return -1;
}

// With whole set, a pair frame for each key follows, and the flag tells the client to clear its
// old pairs first.
void ServiceCore::SendState(int32_t connection, const Lobby& lobby, bool whole) {
  if (!IsOpen(connection)) return;
  Array<uint8_t>& out = m_connections[uint32_t(connection)]->output;
  FrameWriter w(out, kOpState);
  w.U64(lobby.id);
  w.U64(lobby.members.Count() ? lobby.members[0] : 0);
  w.U32(lobby.members.Count());
  w.U32(lobby.limit);
  w.U8(lobby.type);
  w.U8(lobby.joinable ? 1 : 0);
  w.U8(whole ? 1 : 0);
  // Must come before the pairs, which are separate frames in the same output.
  w.End();
  if (whole)
    for (const Pair& pair : lobby.data) SendPair(connection, lobby.id, pair);
}

// Does not check the slot: the caller must pass an open connection.
void ServiceCore::SendPair(int32_t connection, uint64_t lobby, const Pair& pair) {
  FrameWriter w(m_connections[uint32_t(connection)]->output, kOpPair);
  w.U64(lobby);
  w.Text(pair.key.CStr(), pair.key.Length());
  w.Text(pair.value.CStr(), pair.value.Length());
  w.End();
}

void ServiceCore::SendDataUpdate(int32_t connection, uint64_t lobby, bool success) {
  FrameWriter w(m_connections[uint32_t(connection)]->output, kOpEvent);
  w.U32(kLobbyDataUpdate);
  w.U64(lobby);
  // The lobby id fills both id fields, so the client sees the same value in lobby and other.
  w.U64(lobby);
  w.U8(success ? 1 : 0);
  w.End();
}

// Sends owner, count and settings without the data, to members who are logged on.
void ServiceCore::NotifyMembers(const Lobby& lobby) {
  for (uint64_t member : lobby.members) SendState(FindUser(member), lobby, false);
}

// With members A, B, C, A leaving makes B the owner. The one who left gets no frame. The last to
// leave deletes the lobby, so the caller must not use the pointer afterwards; it also means a
// stored lobby has at least one member, which lets members[0] be read unchecked.
void ServiceCore::Leave(Lobby* lobby, uint64_t user) {
  const int at = lobby->members.Find(user);
  if (at < 0) return;
  lobby->members.RemoveAt(uint32_t(at));  // keeps the order: the oldest is next
  if (lobby->members.Count()) {
    NotifyMembers(*lobby);
    return;
  }
  for (uint32_t i = 0; i < m_lobbies.Count(); ++i)
    if (m_lobbies[i] == lobby) {
      m_lobbies.RemoveAt(i);
      break;
    }
  delete lobby;
}

// A break from the switch reaches the refusal at the end and drops the connection. Returning true
// means the frame was well formed, even if it changed nothing.
bool ServiceCore::HandleFrame(int32_t connection, uint8_t op, FrameReader& body) {
  Connection& c = *m_connections[uint32_t(connection)];
  if (op != kOpHello && !c.user) {
    Refuse(connection, "a frame before the hello");
    return false;
  }
  switch (op) {
    case kOpHello: {
      uint64_t user = 0;
      // A second hello on the same connection ends up here too, so a user id cannot be switched
      // midway.
      if (!body.U64(user) || !body.AtEnd() || user == 0 || c.user) break;
      // One connection per user: a second claim of a logged-on id is refused.
      if (FindUser(user) >= 0) {
        Refuse(connection, "a user already logged on");
        return false;
      }
      c.user = user;
      return true;
    }
    case kOpCreate: {
      uint8_t type = 0;
      uint32_t limit = 0;
      if (!body.U8(type) || !body.U32(limit) || !body.AtEnd() || type > kPublic) break;
      uint64_t id = 0;
      if (m_lobbies.Count() < m_maxLobbies) {
        Lobby* lobby = new (kMem_Network) Lobby;
        lobby->id = id = m_nextLobby++;
        lobby->type = type;
        lobby->limit = limit;
        lobby->members.Add(c.user);
        m_lobbies.Add(lobby);
      } else {
        Refuse(connection, "a lobby past 4096");
      }
      FrameWriter w(c.output, kOpEvent);
      w.U32(kLobbyCreated);
      // When the table is full id stays 0 and the event reports failure; the connection goes on.
      w.U8(id ? 1 : 0);
      w.U64(id);
      w.End();
      if (Lobby* lobby = FindLobby(id)) SendState(connection, *lobby, true);
      return true;
    }
    case kOpJoin: {
      uint64_t id = 0;
      if (!body.U64(id) || !body.AtEnd()) break;
      Lobby* lobby = FindLobby(id);
      // Limit 0 means no limit. With limit 4 and 4 members a newcomer fails on 4 < 4, while a
      // member who asks again passes and is not added twice.
      const bool ok = lobby && lobby->joinable &&
                      (lobby->members.Find(c.user) >= 0 || lobby->limit == 0 ||
                       lobby->members.Count() < lobby->limit);
      if (ok && lobby->members.Find(c.user) < 0) {
        lobby->members.Add(c.user);
        NotifyMembers(*lobby);
      }
      // State and data go out ahead of the enter event, so the client's cache is filled when its
      // listeners hear of it.
      if (ok) SendState(connection, *lobby, true);
      FrameWriter w(c.output, kOpEvent);
      w.U32(kLobbyEnter);
      w.U64(id);
      w.U8(ok ? 1 : 0);
      w.End();
      return true;
    }
    case kOpLeave: {
      uint64_t id = 0;
      if (!body.U64(id) || !body.AtEnd()) break;
      // An unknown lobby, or one the user is not in, is ignored without an answer.
      if (Lobby* lobby = FindLobby(id)) Leave(lobby, c.user);
      return true;
    }
    case kOpSetData: {
      uint64_t id = 0;
      const char *key = nullptr, *value = nullptr;
      uint32_t keyLength = 0, valueLength = 0;
      if (!body.U64(id) || !body.Text(key, keyLength, kMaxKeyLength) ||
          !body.Text(value, valueLength, kMaxValueLength) || !body.AtEnd() || keyLength == 0)
        break;
      Lobby* lobby = FindLobby(id);
      if (!lobby) return true;
      if (lobby->members[0] != c.user) {
        Refuse(connection, "a data write by a non-owner");
        return true;
      }
      Pair* pair = nullptr;
      // Replacing the value of an existing key works even when the lobby already has kMaxKeys.
      for (Pair& p : lobby->data)
        if (p.key.Length() == keyLength && memcmp(p.key.CStr(), key, keyLength) == 0) pair = &p;
      if (!pair) {
        if (lobby->data.Count() >= kMaxKeys) {
          Refuse(connection, "a key past 256");
          return true;
        }
        pair = lobby->data.AddDefault();
        pair->key.Assign(key, int(keyLength));
      }
      pair->value.Assign(value, int(valueLength));
      // The writer is among the members, and this is how its own cache learns the value. The event
      // goes last, after the pair it announces.
      for (uint64_t member : lobby->members) {
        const int32_t to = FindUser(member);
        // SendPair and SendDataUpdate index the slot directly, so -1 must not reach them.
        if (to < 0) continue;
        SendState(to, *lobby, false);
        SendPair(to, lobby->id, *pair);
        SendDataUpdate(to, lobby->id, true);
      }
      return true;
    }
    case kOpRequestData: {
      uint64_t id = 0;
      if (!body.U64(id) || !body.AtEnd()) break;
      if (const Lobby* lobby = FindLobby(id)) SendState(connection, *lobby, true);
      // An unknown lobby is answered too, with success 0, so the asker is not left waiting.
      SendDataUpdate(connection, id, FindLobby(id) != nullptr);
      return true;
    }
    case kOpList: {
      uint8_t count = 0;
      // This check bounds the writes to the fixed filter array below.
      if (!body.U8(count) || count > kMaxFilters) break;
      Filter filters[kMaxFilters];
      for (uint32_t i = 0; i < count; ++i) {
        const char *key = nullptr, *value = nullptr;
        uint32_t keyLength = 0, valueLength = 0;
        uint8_t comparison = 0;
        if (!body.Text(key, keyLength, kMaxKeyLength) ||
            !body.Text(value, valueLength, kMaxValueLength) || !body.U8(comparison))
          return Refuse(connection, "a list request that does not read"), false;
        filters[i].key.Assign(key, int(keyLength));
        filters[i].value.Assign(value, int(valueLength));
        filters[i].comparison = int8_t(comparison);
      }
      if (!body.AtEnd()) break;
      Array<uint64_t> found(kMem_Network);
      List(filters, count, found);
      // Nothing removes a lobby between List and here, so each id is still found. The states
      // precede the list event, so the cache can describe the results when it arrives.
      for (uint64_t id : found) SendState(connection, *FindLobby(id), true);
      FrameWriter w(c.output, kOpEvent);
      w.U32(kLobbyMatchList);
      w.U32(found.Count());
      w.U8(0);
      for (uint64_t id : found) w.U64(id);
      w.End();
      return true;
    }
    case kOpInvite: {
      uint64_t id = 0, invitee = 0;
      if (!body.U64(id) || !body.U64(invitee) || !body.AtEnd()) break;
      const Lobby* lobby = FindLobby(id);
      const int32_t to = FindUser(invitee);
      // The sender must be in the lobby and the invitee logged on; otherwise the invite is dropped
      // and the sender is not told.
      if (!lobby || lobby->members.Find(c.user) < 0 || to < 0) return true;
      // Written to the invitee's output, not to the sender's.
      FrameWriter w(m_connections[uint32_t(to)]->output, kOpEvent);
      w.U32(kJoinRequested);
      w.U64(id);
      w.U64(c.user);
      w.End();
      return true;
    }
    case kOpSetJoinable: {
      uint64_t id = 0;
      uint8_t joinable = 0;
      if (!body.U64(id) || !body.U8(joinable) || !body.AtEnd()) break;
      Lobby* lobby = FindLobby(id);
      if (!lobby) return true;
      if (lobby->members[0] != c.user) {
        Refuse(connection, "a joinable switch by a non-owner");
        return true;
      }
      // No state is sent here; members get the new flag with the next state frame.
      lobby->joinable = joinable != 0;
      return true;
    }
    default:
      Refuse(connection, "an unknown op");
      return false;
  }
  Refuse(connection, "a frame that does not read");
  return false;
}

// Walks lobbies in id order, so the oldest matches come first when the list stops at most. Private
// or closed lobbies are skipped, and a lobby must pass every filter.
void ServiceCore::List(const Filter* filters, uint32_t count, Array<uint64_t>& out,
                       uint32_t most) const {
  out.Clear();
  for (const Lobby* lobby : m_lobbies) {
    if (out.Count() >= most) return;
    if (lobby->type != kPublic || !lobby->joinable) continue;
    bool pass = true;
    for (uint32_t i = 0; pass && i < count; ++i) {
      const Filter& f = filters[i];
      const String* value = lobby->Find(f.key.CStr(), f.key.Length());
      // A key that is not set compares as empty text: a kNotEqual filter for "x" lets a lobby
      // without the key through.
      pass = value ? Compare(value->CStr(), value->Length(), f.value.CStr(), f.value.Length(),
                             f.comparison)
                   : Compare("", 0, f.value.CStr(), f.value.Length(), f.comparison);
    }
    if (pass) out.Add(lobby->id);
  }
}

// Needs no connection, so the owner may be a user who is not logged on. Returns 0 when the table
// is full.
uint64_t ServiceCore::AddLobbyForTest(uint64_t owner, uint8_t type, uint32_t limit) {
  if (m_lobbies.Count() >= m_maxLobbies) return 0;
  Lobby* lobby = new (kMem_Network) Lobby;
  lobby->id = m_nextLobby++;
  lobby->type = type;
  lobby->limit = limit;
  lobby->members.Add(owner);
  m_lobbies.Add(lobby);
  return lobby->id;
}

bool ServiceCore::SetDataForTest(uint64_t id, const char* key, const char* value) {
  Lobby* lobby = FindLobby(id);
  if (!lobby) return false;
  // Appends without looking for the key or checking limits. Set each key once, since Find returns
  // the first match.
  Pair* pair = lobby->data.AddDefault();
  pair->key = key;
  pair->value = value;
  return true;
}

}  // namespace lobby
