#pragma once
// The header file of a pack, parsed from its bytes (big-endian): the fixed
// header, the type table, the name blob, the entry table and the info tables.
// Every count and offset is checked against the bytes before anything is
// allocated; a refused header leaves every table empty.
#include <cstddef>
#include <cstdint>

#include "core/Array.h"

class Rs_Descriptor;
class Rs_DescriptorRegistry;

// The fixed header, in host order.
struct RsPack {
  static constexpr size_t kSize = 88;
  static constexpr uint8_t kVersion = 5;
  static constexpr uint32_t kMaxTypes = 128;

  uint8_t magic[4];
  uint8_t version;
  uint8_t flags;  // bit 0: the data file is read unaligned
  uint16_t zero;
  uint64_t typeTableOffset;
  uint64_t nameBlobOffset;
  uint32_t typeCount;
  uint32_t nameBlobSize;  // low 26 bits
  uint32_t entryCount;
  uint64_t reservedA;
  uint64_t reservedB;
  uint64_t entryTableOffset;
  uint64_t infoIndexOffset;
  uint64_t infoRecordOffset;
  uint32_t infoRecordCount;
};

// One entry as two host-order words.
struct RsPackEntry {
  uint64_t a;
  uint64_t b;

  uint32_t HeaderStreamSize() const { return uint32_t(a >> 1) & 0x3FFFFu; }
  uint32_t NameOffset() const { return uint32_t(a >> 19) & 0x1FFFFFu; }
  uint32_t MainSize() const { return uint32_t(a >> 40) & 0xFFFFFFu; }
  uint32_t Compression() const { return uint32_t(b >> 2) & 0x7u; }
  uint32_t TypeNumber() const { return uint32_t(b >> 5) & 0x7Fu; }
  uint32_t StoredSize() const { return uint32_t(b >> 12) & 0x7FFFFFu; }
  uint64_t StoredOffset() const { return b >> 35; }
};

struct RsPackTypeRecord {
  uint32_t values[3];  // carried, not interpreted
};

struct RsPackInfoRecord {
  uint32_t words[4];
};

class RsPackHeader {
 public:
  static constexpr uint32_t kMaxTypeName = 63;

  RsPackHeader();

  // Replaces the tables with those of `data`, the whole header file of the pack
  // `packName`. False, with every table empty and an error on "Rsrc" naming the
  // pack (and the entry, where one is at fault), when the header or a table is
  // malformed or names a type the registry does not hold.
  bool Parse(const uint8_t* data, size_t size, const Rs_DescriptorRegistry& registry,
             const char* packName);
  void Clear();

  const RsPack& Header() const { return m_header; }
  const Array<RsPackEntry>& Entries() const { return m_entries; }
  const Array<RsPackTypeRecord>& TypeRecords() const { return m_typeRecords; }
  const Array<const Rs_Descriptor*>& Descriptors() const { return m_descriptors; }
  const Array<uint16_t>& InfoIndices() const { return m_infoIndices; }
  const Array<RsPackInfoRecord>& InfoRecords() const { return m_infoRecords; }
  const char* GetName(uint32_t entry) const {
    return m_names.Data() + m_entries[entry].NameOffset();
  }
  bool HasNames() const { return m_names.Count() != 0; }
  void DiscardNames() { m_names.Free(); }
  // Gives entry `entry` the name offset `offset` (of another pack's blob).
  void SetNameOffset(uint32_t entry, uint32_t offset) {
    RsPackEntry& e = m_entries[entry];
    e.a = (e.a & ~(uint64_t(0x1FFFFF) << 19)) | (uint64_t(offset & 0x1FFFFF) << 19);
  }
  // Exchanges the entry tables and the reserved header values with `other`.
  void SwapEntries(RsPackHeader& other);
  void SetReserved(uint64_t a, uint64_t b) {
    m_header.reservedA = a;
    m_header.reservedB = b;
  }

 private:
  RsPack m_header{};
  Array<RsPackEntry> m_entries;
  Array<char> m_names;
  Array<RsPackTypeRecord> m_typeRecords;
  Array<const Rs_Descriptor*> m_descriptors;
  Array<uint16_t> m_infoIndices;
  Array<RsPackInfoRecord> m_infoRecords;
};
