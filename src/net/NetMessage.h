#pragma once
// Network messages. A frame is the class's id byte, a relay byte (255: not
// relayed, else the peer index it is relayed to) and the body, words
// little-endian. Each message class registers a factory for its id at start-up;
// a receiver makes the message from the id, reads the body and applies it.
// Reading is bounded by the bytes received: a body shorter than its class reads,
// or with bytes left over, is malformed and dropped. Main thread only, except the
// registry, which is read-only between start-up and NetworkShutdown.
#include <cstddef>
#include <cstdint>

#include "core/Array.h"

class NetEndpoint;

// How a packet travels: reliable and ordered for the first three, else neither.
enum class NetDelivery : int32_t { Synchronized = 0, Immediate = 1, System = 2, Unreliable = 3 };

enum NetMessageId : uint8_t {
  kNetMsg_PumpSynchronized = 17,
  kNetMsg_PumpImmediate = 18,
  kNetMsg_PumpSystem = 19,
  kNetMsg_PumpUnreliable = 20,
  kNetMsg_InputDelay = 41,
  kNetMsg_Checksum = 128,
  kNetMsg_Desync = 129,
  kNetMsg_Input = 130,
  kNetMsg_SyncRequest = 131,
  kNetMsg_SyncResponse = 132,
};

// The relay byte of a frame that is not relayed.
constexpr uint8_t kNetNoRelay = 255;

// Appends a body to a byte buffer.
class NetWriter {
 public:
  explicit NetWriter(Array<uint8_t>& out) : m_out(out) {}
  void WriteU8(uint8_t value) { m_out.Add(value); }
  void WriteU32(uint32_t value);
  void WriteU64(uint64_t value);
  void WriteI32(int32_t value) { WriteU32(uint32_t(value)); }
  void WriteBytes(const uint8_t* bytes, uint32_t count);
  // A count word, then the words.
  void WriteWords(const uint32_t* words, uint32_t count);

 private:
  // Room for count more bytes at the end; where they start.
  uint8_t* Extend(uint32_t count);
  Array<uint8_t>& m_out;
};

// Reads a body; every read fails (and keeps failing) once the bytes run out.
class NetReader {
 public:
  NetReader(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) {}
  bool ReadU8(uint8_t& out);
  bool ReadU32(uint32_t& out);
  bool ReadU64(uint64_t& out);
  bool ReadI32(int32_t& out);
  // A count word and that many words; fails before allocating when the count is
  // more than the bytes left could hold.
  bool ReadWords(Array<uint32_t>& out);
  // A count and that many bytes; fails before allocating when the count is above
  // `most` or the bytes left.
  bool ReadBytes(Array<uint8_t>& out, uint32_t most);
  size_t Remaining() const { return m_size - m_at; }
  bool HasError() const { return m_error; }

 private:
  const uint8_t* m_bytes;
  size_t m_size;
  size_t m_at = 0;
  bool m_error = false;
};

// An array of 32-bit values in a body: a 32-bit count, then the values.
void SerializeArray32(NetWriter& writer, const Array<uint32_t>& values);
// Fails (array untouched) when the count is more than the bytes left hold.
bool SerializeArray32(NetReader& reader, Array<uint32_t>& values);

enum class NetDecodeError { None, Empty, UnknownId, NoMemory, Malformed };

class NetMessage {
 public:
  NetMessage(uint8_t id, NetDelivery delivery, bool applyLocally = false)
      : m_id(id), m_delivery(delivery), m_applyLocally(applyLocally) {}
  virtual ~NetMessage() = default;
  NetMessage(const NetMessage&) = delete;
  NetMessage& operator=(const NetMessage&) = delete;

  uint8_t GetId() const { return m_id; }
  NetDelivery GetDelivery() const { return m_delivery; }
  bool GetApplyLocally() const { return m_applyLocally; }
  // For log lines.
  virtual const char* GetName() const = 0;
  virtual void WriteBody(NetWriter&) const {}
  // False for a malformed body.
  virtual bool ReadBody(NetReader&) { return true; }
  // Acts on a received message, its header stamped by whoever delivered it; a
  // message that fails its checks is dropped with a "Net" line.
  virtual void Apply() {}

  // Appends the frame.
  static void Encode(const NetMessage& message, Array<uint8_t>& out);
  // A new message (the caller's) from a frame, or null with the reason: empty,
  // unknown id, or a body that is short or has bytes left over.
  static NetMessage* Decode(const uint8_t* bytes, size_t length, int32_t senderConnection,
                            NetEndpoint* session, NetDecodeError* error = nullptr);

  // The header. Only the id and the relay target travel.
  NetEndpoint* m_session = nullptr;  // the session it came in or goes out on
  int32_t m_senderIndex = -1;        // the sender's peer index there
  int32_t m_senderConnection = -1;   // the connection it came from
  uint8_t m_relayTarget = kNetNoRelay;
  // The in-process session's id the sender sent it in, stamped on delivery.
  uint32_t m_sessionId = 0;

 private:
  uint8_t m_id;
  NetDelivery m_delivery;
  bool m_applyLocally;
};

// The bodiless messages that keep a delivery kind's channel moving.
template <uint8_t Id, NetDelivery Delivery>
class NetMsgPump : public NetMessage {
 public:
  NetMsgPump() : NetMessage(Id, Delivery) {}
  const char* GetName() const override;
};
using NetMsgPumpSynchronized = NetMsgPump<kNetMsg_PumpSynchronized, NetDelivery::Synchronized>;
using NetMsgPumpImmediate = NetMsgPump<kNetMsg_PumpImmediate, NetDelivery::Immediate>;
using NetMsgPumpSystem = NetMsgPump<kNetMsg_PumpSystem, NetDelivery::System>;
using NetMsgPumpUnreliable = NetMsgPump<kNetMsg_PumpUnreliable, NetDelivery::Unreliable>;

using NetMessageFactory = NetMessage* (*)();

class NetMessageRegistry {
 public:
  // Makes the empty registry unless it exists; Register calls it.
  static void Create();
  // Inserts, or replaces the factory of an id already present. Start-up only.
  static void Register(uint8_t id, NetMessageFactory factory);
  static NetMessageFactory Find(uint8_t id);
  // A new message of the id, or null for an id nobody registered.
  static NetMessage* Create(uint8_t id);
  static bool IsRegistered(uint8_t id) { return Find(id) != nullptr; }
  // Frees the registry (NetworkShutdown); later decoding yields nothing.
  static void Release();
  // After a Release, the registry again with every class registered so far.
  static void Restore();
};

// Registers the pump messages. Part of each start-up list that registers messages.
void RegisterPumpMessages();
