#pragma once
// The lobby service: lobbies that copies of the game create, join, leave, fill
// with text data and search, over a stream of frames (u32 length of what
// follows, u8 op, body; little-endian). This is its core, with no sockets:
// bytes go in per connection and frames come out per connection, so tests and
// the fuzz target drive it directly and tools/lobbyd only moves bytes.
//
// A connection says who it is first (its transport id) and is that user while
// connected. Lobbies: owner, type (0 private, 1 friends-only, 2 public), member
// limit, joinable flag, members in order of joining, text data. A leaving owner
// hands the lobby to the oldest member; the last member takes it away.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"

namespace lobby {

// Frames, client to service.
enum ClientOp : uint8_t {
  kOpHello = 1,        // u64 user
  kOpCreate = 2,       // u8 type, u32 limit
  kOpJoin = 3,         // u64 lobby
  kOpLeave = 4,        // u64 lobby
  kOpSetData = 5,      // u64 lobby, text key, text value
  kOpRequestData = 6,  // u64 lobby
  kOpList = 7,         // u8 n, n x (text key, text value, i8 comparison)
  kOpInvite = 8,       // u64 lobby, u64 invitee
  kOpSetJoinable = 9,  // u64 lobby, u8 joinable
};
// Frames, service to client.
enum ServiceOp : uint8_t {
  kOpEvent = 128,  // u32 callback id, then its body (below)
  kOpState = 129,  // u64 lobby, u64 owner, u32 members, u32 limit, u8 type, u8 joinable,
                   // u8 whole (1: the pairs that follow are all its data)
  kOpPair = 130,   // u64 lobby, text key, text value
};
// Callback ids and their bodies.
enum Callback : uint32_t {
  kJoinRequested = 333,    // u64 lobby, u64 inviter
  kLobbyEnter = 504,       // u64 lobby, u8 ok
  kLobbyDataUpdate = 505,  // u64 lobby, u64 member, u8 success
  kLobbyMatchList = 510,   // u32 n, u8 failed, n x u64 lobby
  kLobbyCreated = 513,     // u8 ok, u64 lobby
};
enum LobbyType : uint8_t { kPrivate = 0, kFriendsOnly = 1, kPublic = 2 };
// Lobby list comparisons: the lobby's text against the filter's.
enum Comparison : int8_t {
  kEqualOrLess = -2,
  kLess = -1,
  kEqual = 0,
  kGreater = 1,
  kEqualOrGreater = 2,
  kNotEqual = 3,
};

constexpr uint16_t kDefaultPort = 27100;
constexpr uint32_t kMaxFrame = 64 * 1024;
constexpr uint32_t kMaxConnections = 256;
constexpr uint32_t kMaxLobbies = 4096;
constexpr uint32_t kMaxKeys = 256;
constexpr uint32_t kMaxKeyLength = 255;
constexpr uint32_t kMaxValueLength = 8 * 1024;
constexpr uint32_t kMaxListed = 50;
constexpr uint32_t kMaxFilters = 64;
// Frames waiting for a connection that reads too slowly: past this it is closed.
constexpr uint32_t kMaxPendingOutput = 4 * 1024 * 1024;

// Appends and reads frame fields; every read fails once the bytes run out.
class FrameWriter {
 public:
  explicit FrameWriter(Array<uint8_t>& out, uint8_t op);
  void U8(uint8_t v) { m_out.Add(v); }
  void U32(uint32_t v);
  void U64(uint64_t v);
  // u32 length, bytes.
  void Text(const char* text, uint32_t length);
  // Writes the frame's length; the frame is whole after this.
  void End();

 private:
  Array<uint8_t>& m_out;
  uint32_t m_start;
};

class FrameReader {
 public:
  FrameReader(const uint8_t* bytes, uint32_t size) : m_at(bytes), m_end(bytes + size) {}
  bool U8(uint8_t& v);
  bool U32(uint32_t& v);
  bool U64(uint64_t& v);
  // A text of at most `most` bytes; points into the frame.
  bool Text(const char*& text, uint32_t& length, uint32_t most);
  bool AtEnd() const { return m_at == m_end && !m_failed; }

 private:
  const uint8_t* m_at;
  const uint8_t* m_end;
  bool m_failed = false;
};

// Whether a lobby's text passes a filter's.
bool Compare(const char* lobbyText, uint32_t lobbyLength, const char* filterText,
             uint32_t filterLength, int comparison);

struct Filter {
  String key;
  String value;
  int8_t comparison = kEqual;
};

class ServiceCore {
 public:
  // `maxLobbies` above kMaxLobbies only for benchmarks of large searches.
  explicit ServiceCore(uint32_t maxLobbies = kMaxLobbies);
  ~ServiceCore();
  ServiceCore(const ServiceCore&) = delete;
  ServiceCore& operator=(const ServiceCore&) = delete;

  // A new connection, or -1 (counted) when kMaxConnections are open.
  int32_t Open();
  // Leaves every lobby the connection's user is in.
  void Close(int32_t connection);
  // Bytes from the connection. False: the connection is to be closed (a frame
  // over kMaxFrame, a frame that does not read, an unknown op, too much output
  // waiting); the reason is counted and logged.
  bool Receive(int32_t connection, const uint8_t* bytes, uint32_t size);
  // Frames waiting to go to the connection; Consume drops what was sent.
  const Array<uint8_t>& Output(int32_t connection) const;
  void Consume(int32_t connection, uint32_t count);
  bool IsOpen(int32_t connection) const;

  // The public joinable lobbies passing every filter, in id order, at most `most`.
  void List(const Filter* filters, uint32_t count, Array<uint64_t>& out,
            uint32_t most = kMaxListed) const;

  // Direct set-up for benchmarks and tests: a lobby owned by `owner` (not a
  // connection) with data; 0 when full.
  uint64_t AddLobbyForTest(uint64_t owner, uint8_t type, uint32_t limit);
  bool SetDataForTest(uint64_t lobby, const char* key, const char* value);

  uint32_t LobbyCount() const { return m_lobbies.Count(); }
  uint32_t OpenCount() const { return m_openCount; }
  // Refusals since start: frames or connections.
  uint32_t RefusedCount() const { return m_refused; }

 private:
  struct Pair {
    String key;
    String value;
  };
  struct Lobby {
    uint64_t id = 0;
    uint8_t type = kPrivate;
    uint32_t limit = 0;
    bool joinable = true;
    Array<uint64_t> members{kMem_Network};  // the first is the owner
    Array<Pair> data{kMem_Network};
    const String* Find(const char* key, uint32_t length) const;
  };
  struct Connection {
    bool open = false;
    uint64_t user = 0;  // 0 until the hello
    Array<uint8_t> input{kMem_Network};
    Array<uint8_t> output{kMem_Network};
  };

  bool HandleFrame(int32_t connection, uint8_t op, FrameReader& body);
  Lobby* FindLobby(uint64_t id) const;
  int32_t FindUser(uint64_t user) const;
  void Leave(Lobby* lobby, uint64_t user);
  // The owner and member count, to every member.
  void NotifyMembers(const Lobby& lobby);
  void SendState(int32_t connection, const Lobby& lobby, bool whole);
  void SendPair(int32_t connection, uint64_t lobby, const Pair& pair);
  void SendDataUpdate(int32_t connection, uint64_t lobby, bool success);
  void Refuse(int32_t connection, const char* reason);

  Array<Connection*> m_connections{kMem_Network};
  uint32_t m_openCount = 0;
  Array<Lobby*> m_lobbies{kMem_Network};  // in id order
  uint64_t m_nextLobby = 1;
  uint32_t m_maxLobbies;
  uint32_t m_refused = 0;
};

}  // namespace lobby
