/*
 * Turns messages into byte frames and back, and keeps the table that maps an id byte to the
 * factory of its class. Encoding appends the id, the relay byte and the body through a NetWriter;
 * decoding looks up the factory, makes an object and lets it read its body through a
 * bounds-checked NetReader. Registrations go both to the live table and to a plain array that
 * outlasts it, so Restore can refill the table after Release. Until something is registered or
 * restored, every lookup comes back null.
 */
#include "net/NetMessage.h"

#include <cstring>

#include "core/HashTable.h"

namespace {
using RegistryTable = HashTable<uint8_t, NetMessageFactory>;
// The table lives in static storage with room for every id, so it never grows and
// releasing it hands no memory back that start-up took before main.
constexpr uint32_t kRegistryBuckets = 256;
alignas(16) unsigned char g_registryEntries[kRegistryBuckets * sizeof(RegistryTable::Entry)];
// Raw bytes rather than a RegistryTable object: Create constructs the table here with placement
// new and Release runs its destructor by hand, so g_registry alone tells whether a table exists.
alignas(RegistryTable) unsigned char g_registryTable[sizeof(RegistryTable)];
RegistryTable* g_registry = nullptr;
// Every registration of the process, so a start-up after a shutdown (tests start
// the game several times) finds the classes again.
NetMessageFactory g_registered[256];

template <class T>
NetMessage* MakePump() {
  return new (kMem_Network) T;
}
}  // namespace

template <>
const char* NetMsgPumpSynchronized::GetName() const {
  return "NetMsgPumpSynchronized";
}
template <>
const char* NetMsgPumpImmediate::GetName() const {
  return "NetMsgPumpImmediate";
}
template <>
const char* NetMsgPumpSystem::GetName() const {
  return "NetMsgPumpSystem";
}
template <>
const char* NetMsgPumpUnreliable::GetName() const {
  return "NetMsgPumpUnreliable";
}

uint8_t* NetWriter::Extend(uint32_t count) { return m_out.AddUninitialised(count); }

void NetWriter::WriteU32(uint32_t value) {
  // Shifting fixes the byte order whatever the alignment of the buffer: 0x01020304 goes out as 04
  // 03 02 01.
  uint8_t* out = Extend(4);
  out[0] = uint8_t(value);
  out[1] = uint8_t(value >> 8);
  out[2] = uint8_t(value >> 16);
  out[3] = uint8_t(value >> 24);
}

void NetWriter::WriteU64(uint64_t value) {
  // Low word first, which keeps all eight bytes little-endian and matches ReadU64.
  WriteU32(uint32_t(value));
  WriteU32(uint32_t(value >> 32));
}

void NetWriter::WriteWords(const uint32_t* words, uint32_t count) {
  // Count and words are reserved in one step, so the pointer stays good for both: 3 words take 4 +
  // 12 = 16 bytes.
  uint8_t* out = Extend(4 + count * 4);
  out[0] = uint8_t(count);
  out[1] = uint8_t(count >> 8);
  out[2] = uint8_t(count >> 16);
  out[3] = uint8_t(count >> 24);
  // The words go as they lie: this machine is little-endian, as the wire is.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words travel little-endian");
  if (count) memcpy(out + 4, words, size_t(count) * 4);
}

void NetWriter::WriteBytes(const uint8_t* bytes, uint32_t count) {
  uint8_t* out = Extend(4 + count);
  out[0] = uint8_t(count);
  out[1] = uint8_t(count >> 8);
  out[2] = uint8_t(count >> 16);
  out[3] = uint8_t(count >> 24);
  if (count) memcpy(out + 4, bytes, count);
}

bool NetReader::ReadU8(uint8_t& out) {
  if (Remaining() < 1) {
    m_error = true;
    return false;
  }
  out = m_bytes[m_at++];
  return true;
}

bool NetReader::ReadU32(uint32_t& out) {
  if (Remaining() < 4) {
    // Jumping to the end makes a failed read final: a later, smaller read can't pick up the bytes
    // that were too few for this one.
    m_at = m_size;
    m_error = true;
    return false;
  }
  const uint8_t* b = m_bytes + m_at;
  out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  m_at += 4;
  return true;
}

bool NetReader::ReadU64(uint64_t& out) {
  uint32_t low = 0, high = 0;
  // All eight bytes are checked before either half is read, so the two reads below can't fail and
  // `out` is left alone on a short body.
  if (Remaining() < 8) {
    m_at = m_size;
    m_error = true;
    return false;
  }
  ReadU32(low);
  ReadU32(high);
  out = uint64_t(high) << 32 | low;
  return true;
}

bool NetReader::ReadI32(int32_t& out) {
  uint32_t value;
  if (!ReadU32(value)) return false;
  out = int32_t(value);
  return true;
}

bool NetReader::ReadWords(Array<uint32_t>& out) {
  uint32_t count;
  if (!ReadU32(count)) return false;
  // Dividing the bytes left avoids the overflow that multiplying the count could cause: 0x40000001
  // * 4 wraps to 4 in 32 bits. With 10 bytes left, 10 / 4 = 2, so a count of 3 is refused.
  if (count > Remaining() / 4 || count > Array<uint32_t>::kMaxCount) {
    m_at = m_size;
    m_error = true;
    return false;
  }
  // Cleared only once the count has passed, so a failed read leaves the caller's old values in
  // place.
  out.Clear();
  uint32_t* to = out.AddUninitialised(count);
  if (count) memcpy(to, m_bytes + m_at, size_t(count) * 4);
  m_at += size_t(count) * 4;
  return true;
}

bool NetReader::ReadBytes(Array<uint8_t>& out, uint32_t most) {
  uint32_t count;
  if (!ReadU32(count)) return false;
  if (count > most || count > Remaining()) {
    m_at = m_size;
    m_error = true;
    return false;
  }
  out.Clear();
  uint8_t* to = out.AddUninitialised(count);
  if (count) memcpy(to, m_bytes + m_at, count);
  m_at += count;
  return true;
}

void SerializeArray32(NetWriter& writer, const Array<uint32_t>& values) {
  writer.WriteWords(values.Data(), values.Count());
}

bool SerializeArray32(NetReader& reader, Array<uint32_t>& values) {
  return reader.ReadWords(values);
}

void NetMessage::Encode(const NetMessage& message, Array<uint8_t>& out) {
  NetWriter writer(out);
  writer.WriteU8(message.m_id);
  writer.WriteU8(message.m_relayTarget);
  message.WriteBody(writer);
}

NetMessage* NetMessage::Decode(const uint8_t* bytes, size_t length, int32_t senderConnection,
                               NetEndpoint* session, NetDecodeError* error) {
  NetDecodeError ignored;
  NetDecodeError& result = error ? *error : ignored;
  result = NetDecodeError::None;
  if (length == 0) {
    result = NetDecodeError::Empty;
    return nullptr;
  }
  // The first byte alone selects the class; nothing is allocated for an id without a factory.
  const NetMessageFactory factory = NetMessageRegistry::Find(bytes[0]);
  if (!factory) {
    result = NetDecodeError::UnknownId;
    return nullptr;
  }
  NetMessage* message = factory();
  if (!message) {
    result = NetDecodeError::NoMemory;
    return nullptr;
  }
  // A frame of just the id byte is accepted: the relay target then keeps its default, kNetNoRelay,
  // and the body is empty.
  if (length > 1) message->m_relayTarget = bytes[1];
  message->m_senderConnection = senderConnection;
  message->m_session = session;
  // The body starts after the two header bytes, so a 6-byte frame gives the reader 4.
  NetReader reader(bytes + (length > 1 ? 2 : 1), length > 1 ? length - 2 : 0);
  // HasError catches a ReadBody that returned true although one of its reads failed; Remaining
  // catches a body longer than the class reads.
  if (!message->ReadBody(reader) || reader.HasError() || reader.Remaining() != 0) {
    delete message;
    result = NetDecodeError::Malformed;
    return nullptr;
  }
  return message;
}

void NetMessageRegistry::Create() {
  if (!g_registry)
    g_registry =
        ::new (g_registryTable) RegistryTable(g_registryEntries, kRegistryBuckets, kMem_TitleMisc);
}

void NetMessageRegistry::Register(uint8_t id, NetMessageFactory factory) {
  // Recorded outside the table too, since Release destroys the table but leaves this array. A null
  // factory takes the id out of both.
  g_registered[id] = factory;
  Create();
  if (factory) g_registry->Insert(id, factory);
  else g_registry->Remove(id);
}

NetMessageFactory NetMessageRegistry::Find(uint8_t id) {
  if (!g_registry) return nullptr;
  const auto* entry = g_registry->Find(id);
  return entry ? entry->value : nullptr;
}

NetMessage* NetMessageRegistry::Create(uint8_t id) {
  const NetMessageFactory factory = Find(id);
  return factory ? factory() : nullptr;
}

void NetMessageRegistry::Restore() {
  if (g_registry) return;
  Create();
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int id = 0; id < 256; ++id)
    if (g_registered[id]) g_registry->Insert(uint8_t(id), g_registered[id]);
}

void NetMessageRegistry::Release() {
  // Only the destructor runs, as the storage is static and must not be freed. The null pointer
  // below then makes Find return null and lets Create build a new table in the same bytes.
  if (g_registry) g_registry->~RegistryTable();
  g_registry = nullptr;
}

void RegisterPumpMessages() {
  NetMessageRegistry::Register(kNetMsg_PumpSynchronized, &MakePump<NetMsgPumpSynchronized>);
  NetMessageRegistry::Register(kNetMsg_PumpImmediate, &MakePump<NetMsgPumpImmediate>);
  NetMessageRegistry::Register(kNetMsg_PumpSystem, &MakePump<NetMsgPumpSystem>);
  NetMessageRegistry::Register(kNetMsg_PumpUnreliable, &MakePump<NetMsgPumpUnreliable>);
}
