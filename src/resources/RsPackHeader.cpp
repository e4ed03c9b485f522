/*
 * Decodes a pack's big-endian header bytes into host-order arrays and refuses the whole header at
 * the first fault. Parse clears the old tables, checks the fixed fields and table extents, then
 * fills types, names, info records and entries in that order. Entries and info indices run in
 * parallel, as do type records and descriptors, so one index serves both arrays of a pair. A
 * failure clears everything again; on success m_header is set last.
 */
#include "resources/RsPackHeader.h"

#include <cstring>

#include "core/Log.h"
#include "resources/Rs_Descriptor.h"

namespace {

// Builds the value a byte at a time, so p needs no alignment: bytes 01 02 give 1 << 8 | 2 = 258.
uint64_t Be(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// True when [offset, offset + length) lies inside a file of `size` bytes.
bool Holds(size_t size, uint64_t offset, uint64_t length) {
  // Subtracting instead of adding avoids wraparound: with size 100, offset 2^64 - 8 and length 16
  // would sum to 8, yet the first test fails. An offset equal to size passes only with length 0.
  return offset <= size && length <= size - offset;
}

}  // namespace

RsPackHeader::RsPackHeader()
    : m_entries(kMem_RsrcSystem),
      m_names(kMem_RsrcPaths),
      m_typeRecords(kMem_RsrcSystem),
      m_descriptors(kMem_RsrcSystem),
      m_infoIndices(kMem_RsrcSystem),
      m_infoRecords(kMem_RsrcSystem) {}

void RsPackHeader::Clear() {
  m_header = RsPack{};
  m_entries.Free();
  m_names.Free();
  m_typeRecords.Free();
  m_descriptors.Free();
  m_infoIndices.Free();
  m_infoRecords.Free();
}

// Only the entry arrays change hands; each name blob stays with its pack, so AdoptLocalized
// rewrites the name offsets beforehand.
void RsPackHeader::SwapEntries(RsPackHeader& other) {
  Array<RsPackEntry>::Swap(m_entries, other.m_entries);
}

bool RsPackHeader::Parse(const uint8_t* data, size_t size, const Rs_DescriptorRegistry& registry,
                         const char* packName) {
  Clear();
  bool ok = false;
  do {
    if (size < RsPack::kSize) {
      LOG_ERROR(kLogCh_Rsrc, "'%s': header of %zu bytes is short", packName, size);
      break;
    }
    RsPack h{};
    std::memcpy(h.magic, data, 4);
    h.version = data[4];
    h.flags = data[5];
    h.zero = uint16_t(Be(data + 6, 2));
    h.typeTableOffset = Be(data + 8, 8);
    h.nameBlobOffset = Be(data + 16, 8);
    h.typeCount = uint32_t(Be(data + 24, 4));
    h.nameBlobSize = uint32_t(Be(data + 28, 4)) & 0x3FFFFFFu;
    h.entryCount = uint32_t(Be(data + 32, 4));
    h.reservedA = Be(data + 40, 8);
    h.reservedB = Be(data + 48, 8);
    h.entryTableOffset = Be(data + 56, 8);
    h.infoIndexOffset = Be(data + 64, 8);
    h.infoRecordOffset = Be(data + 72, 8);
    h.infoRecordCount = uint32_t(Be(data + 80, 4));
    if (std::memcmp(h.magic, "kqpf", 4) != 0 || h.version != RsPack::kVersion || h.zero != 0) {
      LOG_ERROR(kLogCh_Rsrc, "'%s': not a pack header (magic, version or reserved bytes)",
                packName);
      break;
    }
    if (h.typeCount > RsPack::kMaxTypes) {
      LOG_ERROR(kLogCh_Rsrc, "'%s': %u types, more than %u", packName, h.typeCount,
                RsPack::kMaxTypes);
      break;
    }
    // Sizes against the file before any allocation.
    struct Table {
      const char* what;
      uint64_t offset, length;
    } tables[] = {
        {"name blob", h.nameBlobOffset, h.nameBlobSize},
        {"entry table", h.entryTableOffset, uint64_t(h.entryCount) * 16},
        {"info-index table", h.infoIndexOffset, uint64_t(h.entryCount) * 2},
        {"info-record table", h.infoRecordOffset, uint64_t(h.infoRecordCount) * 16},
        // Each type record takes at least 16 bytes.
        {"type table", h.typeTableOffset, uint64_t(h.typeCount) * 16},
    };
    bool fits = true;
    // The lengths were widened before multiplying: 0x10000000 entries need 2^32 bytes, which 32
    // bits would turn into 0 and let through.
    for (const Table& t : tables) {
      if (!Holds(size, t.offset, t.length)) {
        LOG_ERROR(kLogCh_Rsrc,
                  "'%s': %s (%llu bytes at %llu) runs past the header file's %zu bytes", packName,
                  t.what, (unsigned long long)t.length, (unsigned long long)t.offset, size);
        fits = false;
        break;
      }
    }
    if (!fits) break;
    if (h.entryCount > Array<RsPackEntry>::kMaxCount ||
        h.infoRecordCount > Array<RsPackInfoRecord>::kMaxCount ||
        h.nameBlobSize > Array<char>::kMaxCount) {
      LOG_ERROR(kLogCh_Rsrc, "'%s': tables too large", packName);
      break;
    }
    // GetName returns a bare pointer into the blob. With a final zero byte, a string starting at
    // any offset inside the blob also ends within it.
    if (h.nameBlobSize != 0 && data[h.nameBlobOffset + h.nameBlobSize - 1] != 0) {
      LOG_ERROR(kLogCh_Rsrc, "'%s': the name blob's last name is unterminated", packName);
      break;
    }

    // Type table.
    m_typeRecords.SetCapacityExact(h.typeCount);
    m_descriptors.SetCapacityExact(h.typeCount);
    uint64_t at = h.typeTableOffset;
    bool typesOk = true;
    for (uint32_t i = 0; i < h.typeCount && typesOk; ++i) {
      // Assumes failure until the record is complete, so every break below leaves typesOk false;
      // with no types at all it stays true.
      typesOk = false;
      if (!Holds(size, at, 4)) {
        LOG_ERROR(kLogCh_Rsrc, "'%s': type %u: truncated", packName, i);
        break;
      }
      const uint32_t length = uint32_t(Be(data + at, 4));
      at += 4;
      // Covers the name and the three 4-byte values after it, so the reads below need no further
      // checks. The sum is 64-bit because length may be close to 2^32.
      if (!Holds(size, at, uint64_t(length) + 12)) {
        LOG_ERROR(kLogCh_Rsrc, "'%s': type %u: name of %u bytes runs past the header file",
                  packName, i, length);
        break;
      }
      // Only the first 63 characters name the type; the rest is skipped.
      char name[kMaxTypeName + 1];
      // For a length of 70, 63 bytes are copied but the position still advances by 70, so the next
      // read lands on the values. A terminator counted in length simply ends the name earlier.
      size_t n = length < kMaxTypeName ? length : kMaxTypeName;
      std::memcpy(name, data + at, n);
      name[n] = 0;
      at += length;
      RsPackTypeRecord record;
      for (uint32_t& v : record.values) v = uint32_t(Be(data + at, 4)), at += 4;
      const Rs_Descriptor* d = registry.FindByName(name);
      if (!d) {
        LOG_ERROR(kLogCh_Rsrc, "'%s': type %u: unknown type '%s'", packName, i, name);
        break;
      }
      m_typeRecords.Add(record);
      m_descriptors.Add(d);
      typesOk = true;
    }
    if (!typesOk) break;

    m_names.SetCapacityExact(h.nameBlobSize);
    m_names.Append(reinterpret_cast<const char*>(data + h.nameBlobOffset), h.nameBlobSize);
    m_infoRecords.SetCapacityExact(h.infoRecordCount);
    for (uint32_t i = 0; i < h.infoRecordCount; ++i) {
      RsPackInfoRecord r;
      for (int w = 0; w < 4; ++w)
        r.words[w] = uint32_t(Be(data + h.infoRecordOffset + i * 16u + w * 4u, 4));
      m_infoRecords.Add(r);
    }
    m_entries.SetCapacityExact(h.entryCount);
    m_infoIndices.SetCapacityExact(h.entryCount);
    bool entriesOk = true;
    for (uint32_t i = 0; i < h.entryCount; ++i) {
      const uint8_t* e = data + h.entryTableOffset + uint64_t(i) * 16;
      const RsPackEntry entry{Be(e, 8), Be(e + 8, 8)};
      const uint16_t info = uint16_t(Be(data + h.infoIndexOffset + uint64_t(i) * 2, 2));
      const char* fault = nullptr;
      // These checks let GetName and the info lookups index without testing. A zero count refuses
      // every entry, since no number is below 0.
      if (entry.TypeNumber() >= h.typeCount) fault = "type number past the type table";
      else if (entry.NameOffset() >= h.nameBlobSize) fault = "name offset past the name blob";
      else if (info >= h.infoRecordCount) fault = "info index past the info records";
      if (fault) {
        LOG_ERROR(kLogCh_Rsrc, "'%s': entry %u: %s", packName, i, fault);
        entriesOk = false;
        break;
      }
      m_entries.Add(entry);
      m_infoIndices.Add(info);
    }
    if (!entriesOk) break;
    m_header = h;
    ok = true;
  } while (false);
  // Some arrays may already be filled when a later table is refused.
  if (!ok) Clear();
  return ok;
}
