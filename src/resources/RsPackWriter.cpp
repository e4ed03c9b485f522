/*
 * Collects entries through Add, which packs their stored bytes into m_chunks and keeps the rest in
 * m_entries, then produces the header and data files on request. Add checks the sizes and the data
 * offset against their bit widths before storing anything, so BuildHeader checks only what depends
 * on the entries together: names, types and shared info records. It lays the tables out back to
 * back, as RsPackHeader::Parse reads them. Build joins the chunks into one array, while DataChunk
 * serves data too large for that.
 */
#include "resources/RsPackWriter.h"

#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "resources/RsPackHeader.h"
#include "resources/Rs_Descriptor.h"

namespace {

// Highest byte first: 0x1234 in two bytes gives 12, then 34 (hex). Bits above the given width are
// dropped.
void PutBe(Array<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.Add(uint8_t(value >> (8 * i)));
}

// The first five bound the bit fields of an entry; a larger value would spill into the next field
// or be cut off when BuildHeader shifts them together.
constexpr uint64_t kMaxHeaderStream = (1u << 18) - 1;
constexpr uint64_t kMaxNameOffset = (1u << 21) - 1;
constexpr uint64_t kMaxMainSize = (1u << 24) - 1;
constexpr uint64_t kMaxStoredSize = (1u << 23) - 1;
constexpr uint64_t kMaxDataOffset = (1ull << 29) - 1;
constexpr uint64_t kMaxNameBlob = (1u << 26) - 1;

}  // namespace

bool RsPackWriter::Add(const Entry& entry) {
  const char* name = entry.name ? entry.name : "";
  const char* fault = nullptr;
  if (!entry.type) fault = "no type";
  else if (entry.compression != 1 && entry.compression != 2 && entry.compression != 4)
    fault = "compression kind";
  else if (entry.headerStreamSize > kMaxHeaderStream) fault = "header-stream size (18 bits)";
  else if (entry.mainSize > kMaxMainSize) fault = "main size (24 bits)";
  else if (entry.storedSize > kMaxStoredSize) fault = "stored size (23 bits)";
  uint64_t offset = m_dataSize;
  // Rounds up to the next boundary: 5000 becomes 7047 / 2048 * 2048 = 6144, while 4096 stays.
  if (!m_unaligned) offset = (offset + kAlignment - 1) / kAlignment * kAlignment;
  // Only the start must fit 29 bits. With 2048-byte alignment the last start accepted is
  // 536868864.
  if (!fault && offset > kMaxDataOffset) fault = "data offset (29 bits)";
  if (fault) {
    LOG_ERROR(kLogCh_Rsrc, "pack entry '%s': %s cannot hold it", name, fault);
    return false;
  }
  // Restoring the size undoes a partial append. Chunks already allocated stay in m_chunks, and
  // later appends write over them.
  const uint64_t before = m_dataSize;
  // Zero padding up to the boundary, then the stored bytes.
  if (!AppendData(nullptr, offset - m_dataSize) ||
      (entry.storedSize && !AppendData(entry.stored, entry.storedSize))) {
    m_dataSize = before;
    LOG_ERROR(kLogCh_Rsrc, "pack entry '%s': no memory for its %u bytes", name, entry.storedSize);
    return false;
  }
  Kept k;
  k.name.Assign(name);
  k.type = entry.type;
  k.compression = entry.compression;
  k.storedSize = entry.storedSize;
  k.mainSize = entry.mainSize;
  k.headerStreamSize = entry.headerStreamSize;
  memcpy(k.readInfo, entry.readInfo, sizeof k.readInfo);
  k.dataOffset = offset;
  m_entries.Add(k);
  return true;
}

RsPackWriter::~RsPackWriter() {
  for (uint8_t* chunk : m_chunks) MemoryManager::Instance().Free(chunk);
}

bool RsPackWriter::AppendData(const uint8_t* bytes, uint64_t n) {
  while (n > 0) {
    const uint32_t at = uint32_t(m_dataSize % kChunkBytes);
    const uint64_t chunk = m_dataSize / kChunkBytes;
    if (chunk == m_chunks.Count()) {
      auto* fresh =
          static_cast<uint8_t*>(MemoryManager::Instance().Alloc(kChunkBytes, 16, kMem_RsrcSystem));
      if (!fresh) return false;
      m_chunks.Add(fresh);
    }
    // Stops at the chunk's end: with 1000 bytes free, 3000 bytes go in as 1000 here and 2000 in
    // the next chunk.
    const uint32_t take = n < kChunkBytes - at ? uint32_t(n) : kChunkBytes - at;
    if (bytes) {
      memcpy(m_chunks[uint32_t(chunk)] + at, bytes, take);
      bytes += take;
    } else {
      memset(m_chunks[uint32_t(chunk)] + at, 0, take);
    }
    m_dataSize += take;
    n -= take;
  }
  return true;
}

const uint8_t* RsPackWriter::DataChunk(uint32_t i, uint32_t* size) const {
  *size = 0;
  if (i >= m_chunks.Count()) return nullptr;
  const uint64_t start = uint64_t(i) * kChunkBytes;
  // A failed Add can leave a chunk beyond m_dataSize; it reports 0 bytes, so Build appends nothing
  // for it.
  const uint64_t left = m_dataSize > start ? m_dataSize - start : 0;
  *size = left < kChunkBytes ? uint32_t(left) : kChunkBytes;
  return m_chunks[i];
}

bool RsPackWriter::Build(Array<uint8_t>* header, Array<uint8_t>* data, const char* packName) const {
  if (m_dataSize > Array<uint8_t>::kMaxCount) {
    LOG_ERROR(kLogCh_Rsrc, "pack '%s': %llu data bytes do not fit one array; write them by chunks",
              packName, (unsigned long long)m_dataSize);
    return false;
  }
  if (!BuildHeader(header, packName)) return false;
  data->Clear();
  for (uint32_t i = 0; i < m_chunks.Count(); ++i) {
    uint32_t size;
    const uint8_t* chunk = DataChunk(i, &size);
    data->Append(chunk, size);
  }
  return true;
}

bool RsPackWriter::BuildHeader(Array<uint8_t>* header, const char* packName) const {
  Array<const Rs_Descriptor*> types{kMem_RsrcSystem};
  Array<RsPackInfoRecord> infos{kMem_RsrcSystem};
  Array<uint32_t> typeOf{kMem_RsrcSystem}, infoOf{kMem_RsrcSystem}, nameAt{kMem_RsrcSystem};
  Array<uint8_t> names{kMem_RsrcSystem};
  for (const Kept& k : m_entries) {
    int t = types.Find(k.type);
    if (t < 0) {
      t = int(types.Count());
      types.Add(k.type);
    }
    int info = -1;
    for (uint32_t i = 0; i < infos.Count() && info < 0; ++i)
      if (!memcmp(infos[i].words, k.readInfo, sizeof k.readInfo)) info = int(i);
    if (info < 0) {
      info = int(infos.Count());
      RsPackInfoRecord r;
      memcpy(r.words, k.readInfo, sizeof r.words);
      infos.Add(r);
    }
    typeOf.Add(uint32_t(t));
    infoOf.Add(uint32_t(info));
    nameAt.Add(names.Count());
    // Tests where this name starts, not where it ends. The last name may run past the 21-bit
    // range, so the blob size has its own check below.
    if (names.Count() > kMaxNameOffset) {
      LOG_ERROR(kLogCh_Rsrc, "pack '%s': entry '%s': name offset (21 bits) cannot hold it",
                packName, k.name.CStr());
      return false;
    }
    // The extra byte is the terminator, which Parse demands at the end of the blob.
    names.Append(reinterpret_cast<const uint8_t*>(k.name.CStr()), k.name.Length() + 1);
  }
  if (types.Count() > RsPack::kMaxTypes) {
    LOG_ERROR(kLogCh_Rsrc, "pack '%s': %u types, more than the type numbers (7 bits) hold",
              packName, types.Count());
    return false;
  }
  // 65536 records are still allowed, as their indices run from 0 to 65535.
  if (infos.Count() > 0x10000) {
    LOG_ERROR(kLogCh_Rsrc, "pack '%s': %u read-information records, more than 16-bit indices hold",
              packName, infos.Count());
    return false;
  }
  if (names.Count() > kMaxNameBlob) {
    LOG_ERROR(kLogCh_Rsrc, "pack '%s': name blob size (26 bits) cannot hold %u bytes", packName,
              names.Count());
    return false;
  }

  Array<uint8_t> typeTable{kMem_RsrcSystem};
  for (const Rs_Descriptor* d : types) {
    // The length counts the terminator, so a type named "Abc" takes 4 + 4 + 12 = 20 bytes with its
    // length field and three zero values.
    const uint32_t length = uint32_t(strlen(d->GetName())) + 1;
    PutBe(typeTable, length, 4);
    typeTable.Append(reinterpret_cast<const uint8_t*>(d->GetName()), length);
    for (int v = 0; v < 3; ++v) PutBe(typeTable, 0, 4);
  }
  // Tables follow one another unpadded. With one 20-byte type record, 10 bytes of names and 2
  // entries, names start at 108, entries at 118, indices at 150 and info records at 154.
  const uint64_t typeAt = RsPack::kSize;
  const uint64_t namesAt = typeAt + typeTable.Count();
  const uint64_t entriesAt = namesAt + names.Count();
  const uint64_t indexAt = entriesAt + uint64_t(m_entries.Count()) * 16;
  const uint64_t infosAt = indexAt + uint64_t(m_entries.Count()) * 2;

  // The caller's array is first touched here, after the checks above have passed.
  Array<uint8_t>& h = *header;
  h.Clear();
  h.Append(reinterpret_cast<const uint8_t*>("kqpf"), 4);
  h.Add(RsPack::kVersion);
  h.Add(m_unaligned ? 1 : 0);
  PutBe(h, 0, 2);
  PutBe(h, typeAt, 8);
  PutBe(h, namesAt, 8);
  PutBe(h, types.Count(), 4);
  PutBe(h, names.Count(), 4);
  PutBe(h, m_entries.Count(), 4);
  // Fills bytes 36 to 39, which Parse skips, so the next 8-byte field starts at 40.
  PutBe(h, 0, 4);
  PutBe(h, 0, 8);
  PutBe(h, 0, 8);
  PutBe(h, entriesAt, 8);
  PutBe(h, indexAt, 8);
  PutBe(h, infosAt, 8);
  PutBe(h, infos.Count(), 4);
  PutBe(h, 0, 4);
  h.Append(typeTable.Data(), typeTable.Count());
  h.Append(names.Data(), names.Count());
  for (uint32_t i = 0; i < m_entries.Count(); ++i) {
    const Kept& k = m_entries[i];
    PutBe(
        h,
        uint64_t(k.headerStreamSize) << 1 | uint64_t(nameAt[i]) << 19 | uint64_t(k.mainSize) << 40,
        8);
    // Compression 1, type 2 and 100 stored bytes give 4 + 64 + 409600 = 409668 in the low 35 bits;
    // the data offset sits above them.
    PutBe(h,
          uint64_t(k.compression) << 2 | uint64_t(typeOf[i]) << 5 | uint64_t(k.storedSize) << 12 |
              k.dataOffset << 35,
          8);
  }
  for (uint32_t i = 0; i < m_entries.Count(); ++i) PutBe(h, infoOf[i], 2);
  for (const RsPackInfoRecord& r : infos)
    for (uint32_t w : r.words) PutBe(h, w, 4);
  return true;
}
