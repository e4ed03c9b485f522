#include "net/NetMessage.h"

namespace {
NetMessageFactory g_factories[256];
}  // namespace

void NetWriter::WriteU32(uint32_t value) {
  const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                            uint8_t(value >> 24)};
  m_out.Append(bytes, 4);
}

void NetWriter::WriteWords(const uint32_t* words, uint32_t count) {
  WriteU32(count);
  for (uint32_t i = 0; i < count; ++i) WriteU32(words[i]);
}

void NetWriter::WriteBytes(const uint8_t* bytes, uint32_t count) {
  WriteU32(count);
  m_out.Append(bytes, count);
}

bool NetReader::ReadU8(uint8_t& out) {
  if (Remaining() < 1) return false;
  out = m_bytes[m_at++];
  return true;
}

bool NetReader::ReadU32(uint32_t& out) {
  if (Remaining() < 4) {
    m_at = m_size;
    return false;
  }
  const uint8_t* b = m_bytes + m_at;
  out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  m_at += 4;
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
  if (count > Remaining() / 4 || count > Array<uint32_t>::kMaxCount) {
    m_at = m_size;
    return false;
  }
  out.Clear();
  out.Resize(count);
  for (uint32_t i = 0; i < count; ++i) ReadU32(out[i]);
  return true;
}

bool NetReader::ReadBytes(Array<uint8_t>& out, uint32_t most) {
  uint32_t count;
  if (!ReadU32(count)) return false;
  if (count > most || count > Remaining()) {
    m_at = m_size;
    return false;
  }
  out.Clear();
  out.Append(m_bytes + m_at, count);
  m_at += count;
  return true;
}

void NetMessage::Serialise(Array<uint8_t>& out) const {
  NetWriter writer(out);
  writer.WriteU8(m_id);
  WriteBody(writer);
}

void NetMessageRegistry::Register(uint8_t id, NetMessageFactory factory) {
  g_factories[id] = factory;
}

NetMessage* NetMessageRegistry::Create(uint8_t id) {
  return g_factories[id] ? g_factories[id]() : nullptr;
}

bool NetMessageRegistry::IsRegistered(uint8_t id) { return g_factories[id] != nullptr; }
