#pragma once
// Where a peer is: a private IPv4 address for LAN play and the 64-bit id the
// online layer reaches it at, plus two words carried unchanged. Travels as 20
// bytes: address (network byte order, as stored), id, word 1, word 2, each
// little-endian. Copies own their own record.
#include <cstddef>
#include <cstdint>

class NetReader;
class NetWriter;

class NetAddress {
 public:
  NetAddress();
  ~NetAddress();
  NetAddress(const NetAddress& other);
  NetAddress& operator=(const NetAddress& other);

  // The machine's first address in 10/8 or 192.168/16 (kept when it has none),
  // and `localId` as the id when not 0.
  static void GetLocal(NetAddress& address, uint64_t localId);

  uint32_t GetIPv4() const { return m_record->ipv4; }  // network byte order
  void SetIPv4(uint32_t networkOrder) { m_record->ipv4 = networkOrder; }
  // The "GUID" attribute.
  uint64_t GetGUID() const { return m_record->guid; }
  void SetGUID(uint64_t guid) { m_record->guid = guid; }

  static constexpr size_t kWireSize = 20;
  void Write(NetWriter& writer) const;
  bool Read(NetReader& reader);
  // "NetAddress{GUID=<decimal>;}".
  void ToText(char* out, size_t room) const;
  // The text form back; false (nothing changed) for anything else.
  bool FromText(const char* text);

  uint32_t m_word1 = 0;
  uint32_t m_word2 = 0;

 private:
  struct Record {
    uint32_t ipv4 = 0;
    uint64_t guid = 0;
  };
  Record* m_record;
};
