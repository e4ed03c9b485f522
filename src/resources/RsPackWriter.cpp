#include "resources/RsPackWriter.h"

#include <cstring>

#include "core/Log.h"
#include "resources/RsPackHeader.h"
#include "resources/Rs_Descriptor.h"

namespace {

void PutBe(Array<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.Add(uint8_t(value >> (8 * i)));
}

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
  uint64_t offset = m_data.Count();
  if (!m_unaligned) offset = (offset + kAlignment - 1) / kAlignment * kAlignment;
  if (!fault && offset > kMaxDataOffset) fault = "data offset (29 bits)";
  if (!fault && offset + entry.storedSize > Array<uint8_t>::kMaxCount) fault = "data file size";
  if (fault) {
    LOG_ERROR(kLogCh_Rsrc, "pack entry '%s': %s cannot hold it", name, fault);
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
  m_data.Resize(uint32_t(offset));  // zero padding up to the boundary
  if (entry.storedSize) m_data.Append(entry.stored, entry.storedSize);
  return true;
}

bool RsPackWriter::Build(Array<uint8_t>* header, Array<uint8_t>* data, const char* packName) const {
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
    if (names.Count() > kMaxNameOffset) {
      LOG_ERROR(kLogCh_Rsrc, "pack '%s': entry '%s': name offset (21 bits) cannot hold it",
                packName, k.name.CStr());
      return false;
    }
    names.Append(reinterpret_cast<const uint8_t*>(k.name.CStr()), k.name.Length() + 1);
  }
  if (types.Count() > RsPack::kMaxTypes) {
    LOG_ERROR(kLogCh_Rsrc, "pack '%s': %u types, more than the type numbers (7 bits) hold",
              packName, types.Count());
    return false;
  }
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
    const uint32_t length = uint32_t(strlen(d->GetName())) + 1;
    PutBe(typeTable, length, 4);
    typeTable.Append(reinterpret_cast<const uint8_t*>(d->GetName()), length);
    for (int v = 0; v < 3; ++v) PutBe(typeTable, 0, 4);
  }
  const uint64_t typeAt = RsPack::kSize;
  const uint64_t namesAt = typeAt + typeTable.Count();
  const uint64_t entriesAt = namesAt + names.Count();
  const uint64_t indexAt = entriesAt + uint64_t(m_entries.Count()) * 16;
  const uint64_t infosAt = indexAt + uint64_t(m_entries.Count()) * 2;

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
    PutBe(h,
          uint64_t(k.compression) << 2 | uint64_t(typeOf[i]) << 5 | uint64_t(k.storedSize) << 12 |
              k.dataOffset << 35,
          8);
  }
  for (uint32_t i = 0; i < m_entries.Count(); ++i) PutBe(h, infoOf[i], 2);
  for (const RsPackInfoRecord& r : infos)
    for (uint32_t w : r.words) PutBe(h, w, 4);
  *data = m_data;
  return true;
}
