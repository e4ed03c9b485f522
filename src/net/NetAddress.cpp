/*
 * Stores part of a peer's address in a heap record that each object owns alone, and converts the
 * whole to and from a binary message and a text form. The binary form carries the record and both
 * words; the text carries the id only, so FromText leaves the IPv4 address and the words as they
 * were.
 */
#include "net/NetAddress.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/MemoryManager.h"
#include "net/NetMessage.h"
#include "platform/online/OnlineTransport.h"

NetAddress::NetAddress() : m_record(new (kMem_Network) Record) {}

NetAddress::~NetAddress() { delete m_record; }

NetAddress::NetAddress(const NetAddress& other)
    : m_word1(other.m_word1), m_word2(other.m_word2), m_record(new (kMem_Network) Record) {
  *m_record = *other.m_record;
}

NetAddress& NetAddress::operator=(const NetAddress& other) {
  if (this != &other) {
    *m_record = *other.m_record;
    m_word1 = other.m_word1;
    m_word2 = other.m_word2;
  }
  return *this;
}

void NetAddress::GetLocal(NetAddress& address, uint64_t localId) {
  const uint32_t ip = GetPrivateIPv4();
  if (ip != 0) address.SetIPv4(htonl(ip));
  if (localId != 0) address.SetGUID(localId);
}

void NetAddress::Write(NetWriter& writer) const {
  writer.WriteU32(m_record->ipv4);
  writer.WriteU64(m_record->guid);
  writer.WriteU32(m_word1);
  writer.WriteU32(m_word2);
}

// Everything is read into locals first, in the order Write uses, so a message that ends early
// leaves this address unchanged.
bool NetAddress::Read(NetReader& reader) {
  Record record;
  uint32_t word1 = 0, word2 = 0;
  if (!reader.ReadU32(record.ipv4) || !reader.ReadU64(record.guid) || !reader.ReadU32(word1) ||
      !reader.ReadU32(word2))
    return false;
  *m_record = record;
  m_word1 = word1;
  m_word2 = word2;
  return true;
}

void NetAddress::ToText(char* out, size_t room) const {
  snprintf(out, room, "NetAddress{GUID=%" PRIu64 ";}", m_record->guid);
}

bool NetAddress::FromText(const char* text) {
  static const char kHead[] = "NetAddress{GUID=";
  if (strncmp(text, kHead, sizeof kHead - 1) != 0) return false;
  const char* digits = text + sizeof kHead - 1;
  // strtoull would accept a blank or a sign here: "-1" would become 18446744073709551615.
  if (*digits < '0' || *digits > '9') return false;
  char* end = nullptr;
  // strtoull reports overflow through errno but never sets it to 0.
  errno = 0;
  const unsigned long long guid = strtoull(digits, &end, 10);
  if (errno == ERANGE || strcmp(end, ";}") != 0) return false;
  m_record->guid = guid;
  return true;
}
