/*
 * Sends a request by writing one frame to the end of m_output and calling Flush, which passes on
 * what the socket takes and keeps the rest. Answers run the other way: RunCallbacks calls
 * ReadSocket, ReceiveBytes cuts the stream into frames, and HandleFrame updates m_cache or queues
 * a ClientEvent. A request that returns true has been written, while its outcome arrives later as
 * an event. A non-zero m_user is the logged-on test. Disconnect drops buffers, cache and events
 * together but keeps the listeners and the call counter.
 */
#include "platform/online/LobbyClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"

namespace lobby {

namespace {
Client* g_client = nullptr;
}

Client* GetClient() { return g_client; }
// Stores the pointer without taking ownership: nothing here deletes the client.
void SetClient(Client* client) { g_client = client; }

Client::Client() = default;

Client::~Client() {
  Disconnect();
  // Destroying a client that is not the registered one leaves the global alone.
  if (g_client == this) g_client = nullptr;
}

bool Client::Connect(const char* address, uint16_t port, uint64_t user) {
  // Starting from a clean slate keeps old frames and half-read input out of the new connection.
  Disconnect();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  // User 0 is refused because a zero m_user means nobody is logged on.
  if (!address || inet_pton(AF_INET, address, &to.sin_addr) != 1 || user == 0) {
    LOG_ERROR(kLogCh_Net, "lobby client: bad service address \"%s\"", address ? address : "");
    return false;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int r = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  // The socket does not block, so connect usually returns EINPROGRESS and the wait happens in
  // poll, for at most 2000 ms. Becoming writable does not prove success, since a refused
  // connection wakes poll too; SO_ERROR holds the real result.
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (poll(&p, 1, 2000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
        error == 0)
      r = 0;
  }
  if (r != 0) {
    LOG_ERROR(kLogCh_Net, "lobby client: no lobby service at %s:%u", address, unsigned(port));
    close(fd);
    return false;
  }
  const int on = 1;
  // Requests are small frames; without this the kernel may hold one back while earlier data is
  // unacknowledged.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  m_socket = fd;
  m_user = user;
  // The hello must be the first frame: the service refuses any other op until it knows the user.
  FrameWriter w(m_output, kOpHello);
  w.U64(user);
  w.End();
  Flush();
  return true;
}

// m_socket stays -1, so Flush returns at once and frames pile up in m_output until the caller
// takes them.
void Client::ConnectInMemory(uint64_t user) {
  Disconnect();
  m_inMemory = true;
  m_user = user;
  FrameWriter w(m_output, kOpHello);
  w.U64(user);
  w.End();
}

// Can be called in any state, also twice in a row. Events still queued are deleted undelivered,
// and text from GetLobbyData dies with the cache. m_nextCall is not reset, so call handles do not
// repeat across connections.
void Client::Disconnect() {
  if (m_socket >= 0) close(m_socket);
  m_socket = -1;
  m_inMemory = false;
  m_user = 0;
  m_output.Clear();
  m_input.Clear();
  m_filters.Clear();
  m_listCalls.Clear();
  for (Cached* c : m_cache) delete c;
  m_cache.Clear();
  for (ClientEvent* e : m_events) delete e;
  m_events.Clear();
}

bool Client::CreateLobby(uint8_t type, uint32_t limit) {
  if (!Ready()) return false;
  FrameWriter w(m_output, kOpCreate);
  w.U8(type);
  w.U32(limit);
  w.End();
  Flush();
  return true;
}

bool Client::JoinLobby(uint64_t lobby) {
  if (!Ready()) return false;
  FrameWriter w(m_output, kOpJoin);
  w.U64(lobby);
  w.End();
  Flush();
  return true;
}

bool Client::LeaveLobby(uint64_t lobby) {
  if (!Ready()) return false;
  FrameWriter w(m_output, kOpLeave);
  w.U64(lobby);
  w.End();
  Flush();
  return true;
}

bool Client::SetLobbyData(uint64_t lobby, const char* key, const char* value) {
  if (!Ready() || !key || !*key) return false;
  // A lobby missing from the cache is let through, and the service decides. The cache is not
  // changed here: GetLobbyData shows the new value once the service sends the pair back.
  const Cached* c = Find(lobby);
  if (c && c->owner != m_user) return false;
  const uint32_t keyLength = uint32_t(strlen(key));
  const uint32_t valueLength = value ? uint32_t(strlen(value)) : 0;
  // The service drops out of a frame with longer text as unreadable, so the limits are checked
  // before anything is written.
  if (keyLength > kMaxKeyLength || valueLength > kMaxValueLength) return false;
  FrameWriter w(m_output, kOpSetData);
  w.U64(lobby);
  w.Text(key, keyLength);
  w.Text(value, valueLength);
  w.End();
  Flush();
  return true;
}

bool Client::RequestLobbyData(uint64_t lobby) {
  if (!Ready()) return false;
  FrameWriter w(m_output, kOpRequestData);
  w.U64(lobby);
  w.End();
  Flush();
  return true;
}

bool Client::SetLobbyJoinable(uint64_t lobby, bool joinable) {
  if (!Ready()) return false;
  FrameWriter w(m_output, kOpSetJoinable);
  w.U64(lobby);
  w.U8(joinable ? 1 : 0);
  w.End();
  Flush();
  return true;
}

bool Client::InviteUserToLobby(uint64_t lobby, uint64_t user) {
  if (!Ready()) return false;
  FrameWriter w(m_output, kOpInvite);
  w.U64(lobby);
  w.U64(user);
  w.End();
  Flush();
  return true;
}

void Client::AddRequestLobbyListStringFilter(const char* key, const char* value, int comparison) {
  // Filters past kMaxFilters are dropped without notice; the service does not accept a list
  // request with more.
  if (!key || m_filters.Count() >= kMaxFilters) return;
  Filter* f = m_filters.AddDefault();
  f->key = key;
  f->value = value ? value : "";
  f->comparison = int8_t(comparison);
}

uint64_t Client::RequestLobbyList() {
  if (!Ready()) {
    // Filters are used up even by a refused request, so they cannot leak into the next search.
    m_filters.Clear();
    return 0;
  }
  FrameWriter w(m_output, kOpList);
  w.U8(uint8_t(m_filters.Count()));
  for (const Filter& f : m_filters) {
    // Over-long filter text is cut to the limit, unlike in SetLobbyData, which refuses it.
    w.Text(f.key.CStr(), f.key.Length() > kMaxKeyLength ? kMaxKeyLength : f.key.Length());
    w.Text(f.value.CStr(), f.value.Length() > kMaxValueLength ? kMaxValueLength : f.value.Length());
    // The comparison travels as one byte: -1 goes out as 255, and the service casts it back to
    // int8_t.
    w.U8(uint8_t(f.comparison));
  }
  w.End();
  m_filters.Clear();
  const uint64_t call = m_nextCall++;
  // Recorded before Flush, so a send failure, which ends in Disconnect, clears this handle with
  // the others.
  m_listCalls.Add(call);
  Flush();
  return call;
}

// Binary search for the first entry whose id is not below the wanted one. With ids 3, 7, 9 and
// lookup 8, mid 1 (7) moves lo to 2, mid 2 (9) moves hi to 2, and 9 is not 8, so the result is
// null. It relies on m_cache staying in id order.
Client::Cached* Client::Find(uint64_t lobby) const {
  uint32_t lo = 0, hi = m_cache.Count();
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (m_cache[mid]->id < lobby) lo = mid + 1;
    else hi = mid;
  }
  return lo < m_cache.Count() && m_cache[lo]->id == lobby ? m_cache[lo] : nullptr;
}

// Null means the cache already holds kMaxLobbies; entries leave it only through Disconnect, so
// callers must expect this.
Client::Cached* Client::FindOrAdd(uint64_t lobby) {
  if (Cached* c = Find(lobby)) return c;
  if (m_cache.Count() >= kMaxLobbies) return nullptr;
  Cached* c = new (kMem_Network) Cached;
  c->id = lobby;
  // Insertion goes before the first larger id, which keeps the order Find needs: 5 put into 3, 7
  // lands at index 1.
  uint32_t at = 0;
  while (at < m_cache.Count() && m_cache[at]->id < lobby) ++at;
  m_cache.InsertAt(at, c);
  return c;
}

// The text belongs to the cache, so use it before the next frames are read or the client
// disconnects. An unknown lobby, a missing key and an empty value all look the same.
const char* Client::GetLobbyData(uint64_t lobby, const char* key) const {
  const Cached* c = Find(lobby);
  if (!c || !key) return "";
  for (const Pair& p : c->data)
    if (p.key == key) return p.value.CStr();
  return "";
}

int32_t Client::GetNumLobbyMembers(uint64_t lobby) const {
  const Cached* c = Find(lobby);
  return c ? int32_t(c->members) : 0;
}

uint64_t Client::GetLobbyOwner(uint64_t lobby) const {
  const Cached* c = Find(lobby);
  return c ? c->owner : 0;
}

void Client::AddListener(ClientListener* listener) {
  // A listener added twice is stored once, so it hears each event once.
  if (m_listeners.Find(listener) < 0) m_listeners.Add(listener);
}

void Client::RemoveListener(ClientListener* listener) { m_listeners.Remove(listener); }

void Client::Flush() {
  if (m_socket < 0 || m_output.IsEmpty()) return;
  uint32_t sent = 0;
  while (sent < m_output.Count()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process; MSG_DONTWAIT keeps the calling thread from stalling.
    const ssize_t n = send(m_socket, m_output.Data() + sent, m_output.Count() - sent,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += uint32_t(n);
      continue;
    }
    // The socket is full or the call was interrupted: the unsent bytes wait for the next Flush.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    LOG_ERROR(kLogCh_Net, "lobby client: the lobby service went away");
    Disconnect();
    return;
  }
  if (sent == m_output.Count()) {
    m_output.Clear();
  } else if (sent) {
    // With 100 bytes pending and 60 sent, the last 40 move to the front, so the next Flush resumes
    // in mid-frame at the right byte.
    memmove(m_output.Data(), m_output.Data() + sent, m_output.Count() - sent);
    m_output.Resize(m_output.Count() - sent);
  }
}

void Client::ReadSocket() {
  uint8_t buffer[16384];
  while (m_socket >= 0) {
    const ssize_t n = recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      // On false ReceiveBytes has already disconnected, so there is nothing left to close here.
      if (!ReceiveBytes(buffer, uint32_t(n))) return;
      continue;
    }
    // Reading goes on until the socket runs dry. A result of 0, the peer's orderly close, falls
    // through to the code below.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    LOG_ERROR(kLogCh_Net, "lobby client: the lobby service closed the connection");
    // The queued callbacks still go out; only the connection and user go.
    close(m_socket);
    m_socket = -1;
    m_user = 0;
    return;
  }
}

// Flush comes first to push out bytes an earlier call could not send. Events are owned by the
// batch and deleted after the last listener, so a listener must copy what it wants to keep.
void Client::RunCallbacks() {
  Flush();
  ReadSocket();
  // Listeners may issue requests that queue more events: take the batch first.
  Array<ClientEvent*> batch(kMem_Network);
  // After the swap, a listener that calls Disconnect deletes only what is in m_events, not the
  // event being delivered.
  Array<ClientEvent*>::Swap(batch, m_events);
  for (ClientEvent* e : batch) {
    for (uint32_t i = 0; i < m_listeners.Count(); ++i) m_listeners[i]->OnLobbyCallback(*e);
    delete e;
  }
}

// TCP keeps no frame boundaries, so bytes gather in m_input until a frame is whole. Each frame is
// a 4-byte little-endian length, an op byte and a body; the length counts op and body. A 9-byte
// frame thus takes 13 bytes of input.
bool Client::ReceiveBytes(const uint8_t* bytes, uint32_t size) {
  m_input.Append(bytes, size);
  uint32_t at = 0;
  while (m_input.Count() - at >= 4) {
    const uint8_t* p = m_input.Data() + at;
    const uint32_t length =
        uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    // A list of 50 lobbies is the longest frame the service sends.
    if (length == 0 || length > kMaxFrame + 1024) {
      LOG_ERROR(kLogCh_Net, "lobby client: a frame of %u bytes from the service", length);
      Disconnect();
      return false;
    }
    // Only part of the frame is here; it stays in m_input for the next call.
    if (m_input.Count() - at - 4 < length) break;
    // The body points into m_input, so HandleFrame must not change that buffer.
    FrameReader body(p + 5, length - 1);
    if (!HandleFrame(p[4], body)) {
      LOG_ERROR(kLogCh_Net, "lobby client: a frame (op %u) from the service does not read",
                unsigned(p[4]));
      Disconnect();
      return false;
    }
    at += 4 + length;
  }
  if (at) {
    memmove(m_input.Data(), m_input.Data() + at, m_input.Count() - at);
    m_input.Resize(m_input.Count() - at);
  }
  return true;
}

// False means the frame is malformed and costs the connection. A well-formed frame that finds no
// room returns true and is dropped.
bool Client::HandleFrame(uint8_t op, FrameReader& body) {
  switch (op) {
    case kOpState: {
      uint64_t id = 0, owner = 0;
      uint32_t members = 0, limit = 0;
      uint8_t type = 0, joinable = 0, whole = 0;
      if (!body.U64(id) || !body.U64(owner) || !body.U32(members) || !body.U32(limit) ||
          !body.U8(type) || !body.U8(joinable) || !body.U8(whole) || !body.AtEnd())
        return false;
      if (Cached* c = FindOrAdd(id)) {
        c->owner = owner;
        c->members = members;
        // A whole state is followed by a pair frame for each key, so old pairs go first; otherwise
        // the cached data stays.
        if (whole) c->data.Clear();
      }
      return true;
    }
    case kOpPair: {
      uint64_t id = 0;
      const char *key = nullptr, *value = nullptr;
      uint32_t keyLength = 0, valueLength = 0;
      if (!body.U64(id) || !body.Text(key, keyLength, kMaxKeyLength) ||
          !body.Text(value, valueLength, kMaxValueLength) || !body.AtEnd())
        return false;
      Cached* c = FindOrAdd(id);
      if (!c) return true;
      Pair* pair = nullptr;
      // The received text has no terminator, so keys are compared by length and bytes.
      for (Pair& p : c->data)
        if (p.key.Length() == keyLength && memcmp(p.key.CStr(), key, keyLength) == 0) pair = &p;
      if (!pair) {
        // At the limit new keys are dropped, while known keys still take new values.
        if (c->data.Count() >= kMaxKeys) return true;
        pair = c->data.AddDefault();
        pair->key.Assign(key, int(keyLength));
      }
      pair->value.Assign(value, int(valueLength));
      return true;
    }
    case kOpEvent: {
      uint32_t callback = 0;
      if (!body.U32(callback)) return false;
      // Built on the stack, so the early returns below have nothing to free.
      ClientEvent event;
      event.callback = callback;
      uint8_t flag = 0;
      switch (callback) {
        case kJoinRequested:
          if (!body.U64(event.lobby) || !body.U64(event.other)) return false;
          break;
        case kLobbyEnter:
          if (!body.U64(event.lobby) || !body.U8(flag)) return false;
          event.ok = flag != 0;
          break;
        case kLobbyDataUpdate:
          if (!body.U64(event.lobby) || !body.U64(event.other) || !body.U8(flag)) return false;
          event.ok = flag != 0;
          break;
        case kLobbyMatchList: {
          uint32_t count = 0;
          if (!body.U32(count) || !body.U8(flag) || count > kMaxListed) return false;
          // This byte is a failure flag, the reverse of the other events: 0 means the list is
          // good.
          event.ok = flag == 0;
          for (uint32_t i = 0; i < count; ++i) {
            uint64_t id = 0;
            if (!body.U64(id)) return false;
            event.lobbies.Add(id);
          }
          if (m_listCalls.IsEmpty()) return true;  // nobody asked: dropped
          // The reply carries no handle. Requests and replies keep their order on the connection,
          // so it belongs to the oldest outstanding call.
          event.call = m_listCalls[0];
          m_listCalls.RemoveAt(0);
          break;
        }
        case kLobbyCreated:
          if (!body.U8(flag) || !body.U64(event.lobby)) return false;
          event.ok = flag != 0;
          break;
        default:
          return false;
      }
      if (!body.AtEnd()) return false;
      if (m_events.Count() >= 4096) return true;  // a listener that never pumps
      ClientEvent* queued = new (kMem_Network) ClientEvent;
      *queued = event;
      m_events.Add(queued);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace lobby
