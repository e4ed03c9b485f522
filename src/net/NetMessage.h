#pragma once
// Network messages: a message travels as its id byte followed by its body, words
// little-endian. Each message class registers a factory for its id before start-up
// ends; a receiver makes the message from the id, reads the body and applies it.
// Reading is bounded by the bytes received: a body that claims more than it holds
// is malformed. Main thread only, except the registry, which is read-only after
// start-up.
#include <cstddef>
#include <cstdint>

#include "core/Array.h"

class NetEndpoint;

// Ids of the lockstep messages.
enum NetMessageId : uint8_t {
  kNetMsg_InputDelay = 41,
  kNetMsg_Checksum = 128,
  kNetMsg_Desync = 129,
  kNetMsg_Input = 130,
  kNetMsg_SyncRequest = 131,
  kNetMsg_SyncResponse = 132,
};

// Appends a body to a byte buffer.
class NetWriter {
 public:
  explicit NetWriter(Array<uint8_t>& out) : m_out(out) {}
  void WriteU8(uint8_t value) { m_out.Add(value); }
  void WriteU32(uint32_t value);
  void WriteI32(int32_t value) { WriteU32(uint32_t(value)); }
  void WriteBytes(const uint8_t* bytes, uint32_t count);
  // A count word, then the words.
  void WriteWords(const uint32_t* words, uint32_t count);

 private:
  Array<uint8_t>& m_out;
};

// Reads a body; every read fails (and keeps failing) once the bytes run out.
class NetReader {
 public:
  NetReader(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) {}
  bool ReadU8(uint8_t& out);
  bool ReadU32(uint32_t& out);
  bool ReadI32(int32_t& out);
  // A count word and that many words; fails before allocating when the count is
  // more than the bytes left could hold.
  bool ReadWords(Array<uint32_t>& out);
  // A count and that many bytes; fails before allocating when the count is above
  // `most` or the bytes left.
  bool ReadBytes(Array<uint8_t>& out, uint32_t most);
  size_t Remaining() const { return m_size - m_at; }

 private:
  const uint8_t* m_bytes;
  size_t m_size;
  size_t m_at = 0;
};

// Who a message came from and who applies it: the frame around the body.
struct NetDelivery {
  NetEndpoint* receiver;
  int sender;          // the transport's peer index of the sender
  uint32_t sessionId;  // the session the sender sent it in
};

class NetMessage {
 public:
  explicit NetMessage(uint8_t id) : m_id(id) {}
  virtual ~NetMessage() = default;
  NetMessage(const NetMessage&) = delete;
  NetMessage& operator=(const NetMessage&) = delete;

  uint8_t GetId() const { return m_id; }
  // For log lines.
  virtual const char* GetName() const = 0;
  virtual void WriteBody(NetWriter& writer) const = 0;
  // False for a malformed body; the caller drops the message and says so.
  virtual bool ReadBody(NetReader& reader) = 0;
  // Acts on a received message; a message that fails its checks is dropped with a
  // "Net" line here.
  virtual void Apply(const NetDelivery& delivery) = 0;

  // The id byte and the body.
  void Serialise(Array<uint8_t>& out) const;

 private:
  uint8_t m_id;
};

using NetMessageFactory = NetMessage* (*)();

class NetMessageRegistry {
 public:
  // Inserts, or replaces the factory of an id already present. Start-up only.
  static void Register(uint8_t id, NetMessageFactory factory);
  // A new message of the id, or null for an id nobody registered.
  static NetMessage* Create(uint8_t id);
  static bool IsRegistered(uint8_t id);
};
