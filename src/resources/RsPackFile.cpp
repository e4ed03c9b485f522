/*
 * Turns a pack's header and data files into a resource source: Open parses the header into
 * m_tables first, then opens the data file in the mode the header asks for. Register then gives
 * the entries a run of global indices, and lookups by local index read m_tables. Readers bracket
 * their use of a data file with OpenFile and CloseFile, which hold that device's lock in between.
 * AdoptLocalized takes both locks to swap entries and data files under an already mounted pack, so
 * a file pointer must not be kept past CloseFile.
 */
#include "resources/RsPackFile.h"

#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/String.h"
#include "resources/File.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"

RsPackFile::RsPackFile() : RsFile(nullptr, kInitialFlags_Cacheable) {}

RsPackFile::~RsPackFile() {
  delete m_data[0];
  delete m_data[1];
}

RsPackFile* RsPackFile::Open(const char* path) {
  return Open(path, Rs_DescriptorRegistry::Instance());
}

RsPackFile* RsPackFile::Open(const char* path, const Rs_DescriptorRegistry& registry) {
  auto* pack = new (kMem_RsrcSystem) RsPackFile;
  pack->OpenFrom(path, registry);
  return pack;
}

void RsPackFile::OpenFrom(const char* path, const Rs_DescriptorRegistry& registry) {
  char resolved[4096];
  if (!path) return;
  if (!File::ResolvePath(path, resolved, sizeof resolved, File::kRoot_Read)) {
    LOG_ERROR(kLogCh_Rsrc, "'%s': the data file cannot be opened", path);
    return;
  }
  const size_t length = strlen(resolved);
  // An empty result would make headerPath[length - 1] index before the buffer.
  if (length == 0) return;
  char headerPath[sizeof resolved];
  memcpy(headerPath, resolved, length + 1);
  // Only the last character changes, so a path ending in ".~p" gives ".~h"; the copy above took
  // length + 1 bytes to keep the terminator.
  headerPath[length - 1] = 'h';
  File* header = File::Open(headerPath, File::kRoot_Absolute, File::kOpen_Read);
  if (!header) {
    LOG_ERROR(kLogCh_Rsrc, "'%s': the header file cannot be opened", resolved);
    return;
  }
  m_path = StrDup(resolved, kMem_RsrcPaths);
  m_shortName = File::FileName(m_path);

  Array<uint8_t> bytes(kMem_RsrcSystem);
  const int32_t got = ReadWholeFile(&bytes, header);
  // The size test comes before Parse, so a partly read header is never parsed. Parse logs its own
  // errors, which is why the message below covers only the read.
  const bool ok = got >= 0 && int64_t(bytes.Count()) == header->GetSize() &&
                  m_tables.Parse(bytes.Data(), bytes.Count(), registry, m_path);
  if (got < 0 || int64_t(bytes.Count()) != header->GetSize())
    LOG_ERROR(kLogCh_Rsrc, "'%s': the header file cannot be read whole", m_path);
  delete header;
  if (!ok) return;
  const uint32_t flags = (Header().flags & 1)
                             ? File::kOpen_UnalignedAsyncRead | File::kOpen_ShareRead
                             : File::kOpen_Async | File::kOpen_ShareRead;
  m_data[1] = File::Open(m_path, File::kRoot_Absolute, flags);
  if (!m_data[1]) {
    LOG_ERROR(kLogCh_Rsrc, "'%s': the data file cannot be opened", m_path);
    m_tables.Clear();
    return;
  }
  // A failed read is shown to the user once, by the IO thread that made it.
  m_data[1]->SetQuiet(true);
}

const char* RsPackFile::GetResourceName(int32_t localIndex) {
  if (!InRange(localIndex)) return nullptr;
  // Parse refuses entries when the name blob is empty, so a valid local index without names means
  // DiscardNames has run.
  if (!m_tables.HasNames()) return m_shortName;
  return m_tables.GetName(uint32_t(localIndex));
}

const Rs_Descriptor* RsPackFile::GetDescriptor(int32_t localIndex) {
  if (!InRange(localIndex)) return nullptr;
  const uint32_t type = m_tables.Entries()[uint32_t(localIndex)].TypeNumber();
  return type < m_tables.Descriptors().Count() ? m_tables.Descriptors()[type] : nullptr;
}

File* RsPackFile::OpenFile(bool, int32_t device, String* error) {
  const int32_t d = device == kDevice_OpticalDisc ? 0 : 1;
  // The slot is tested only under the lock because AdoptLocalized exchanges m_data while holding
  // it. On success the lock stays held until CloseFile.
  m_locks[d].Lock();
  if (!m_data[d]) {
    m_locks[d].Unlock();
    if (error) error->Assign("Missing");
    return nullptr;
  }
  return m_data[d];
}

void RsPackFile::CloseFile(File* file, int32_t device) {
  // A null file means OpenFile already left the lock, so unlocking again would break the pairing.
  // Otherwise the device must be the one given to OpenFile, since it alone picks the lock.
  if (!file) return;
  m_locks[device == kDevice_OpticalDisc ? 0 : 1].Unlock();
}

void RsPackFile::GetReadRange(int32_t localIndex, int64_t* offset, int32_t* storedLength,
                              int32_t* headerLength, int32_t* mainSize) {
  *headerLength = 0;
  if (!InRange(localIndex)) {
    *offset = 0;
    *storedLength = 0;
    *mainSize = 0;
    return;
  }
  const RsPackEntry& e = m_tables.Entries()[uint32_t(localIndex)];
  *offset = int64_t(e.StoredOffset());
  *storedLength = int32_t(e.StoredSize());
  *mainSize = int32_t(e.MainSize());
}

bool RsPackFile::GetEntryInfo(const uint8_t*, const Rs_Descriptor*, int32_t localIndex,
                              RsEntryInfo* info, int32_t, int32_t, uint32_t, void*) {
  if (!InRange(localIndex)) return false;
  const RsPackEntry& e = m_tables.Entries()[uint32_t(localIndex)];
  info->compression = uint8_t(e.Compression());
  info->mainSize = e.MainSize();
  info->storedSize = e.StoredSize();
  info->headerSize = e.HeaderStreamSize();
  const RsPackInfoRecord& r = m_tables.InfoRecords()[m_tables.InfoIndices()[uint32_t(localIndex)]];
  memcpy(info->readInfo, r.words, sizeof info->readInfo);
  return true;
}

bool RsPackFile::Register() {
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (!instances) return false;
  const uint32_t count = m_tables.Entries().Count();
  const uint32_t base = instances->RegisterFile(count, this);
  if (base == Rs_InstanceMgr::kInvalidIndex) return false;
  const int32_t sortId = m_data[0] ? m_data[0]->GetSortId() : -1;
  SetBaseIndex(base, sortId);
  // Local entry i becomes global index base + i; with base 500, entry 3 is instance 503.
  for (uint32_t i = 0; i < count; ++i)
    instances->SetInstanceType(base + i, GetDescriptor(int32_t(i)));
  return true;
}

bool RsPackFile::AdoptLocalized(RsPackFile* base, RsPackFile** localized) {
  RsPackFile* loc = localized ? *localized : nullptr;
  if (!base || !loc || base == loc) return false;
  const uint32_t count = base->m_tables.Entries().Count();
  const char* fault = nullptr;
  uint32_t at = 0;
  if (loc->m_tables.Entries().Count() != count) fault = "holds a different number of entries";
  for (; !fault && at < count; ++at) {
    if (base->GetDescriptor(int32_t(at)) != loc->GetDescriptor(int32_t(at))) {
      fault = "differs in type";
    } else {
      // Info indices and records stay with base after the swap, so they must already describe the
      // localised entries equally.
      const RsPackInfoRecord& a = base->m_tables.InfoRecords()[base->m_tables.InfoIndices()[at]];
      const RsPackInfoRecord& b = loc->m_tables.InfoRecords()[loc->m_tables.InfoIndices()[at]];
      if (memcmp(a.words, b.words, sizeof a.words) != 0) fault = "differs in read information";
    }
  }
  if (fault) {
    // The loop steps on once more after finding a fault: a mismatch at entry 2 leaves the counter
    // at 3, and this brings it back. A count mismatch never enters the loop and leaves 0.
    if (at) --at;
    LOG_ERROR(kLogCh_Rsrc, "'%s' refused as the localised form of '%s': entry %u %s",
              loc->GetPath() ? loc->GetPath() : "", base->GetPath() ? base->GetPath() : "", at,
              fault);
    return false;
  }
  const int32_t sortId = loc->m_data[0] && loc->m_data[0]->GetSortId() != -1
                             ? loc->m_data[0]->GetSortId()
                             : int32_t(base->GetBaseIndex());
  // Base keeps its own name blob, so the incoming entries must carry base's offsets into it. This
  // changes only loc and needs none of base's locks.
  for (uint32_t i = 0; i < count; ++i)
    loc->m_tables.SetNameOffset(i, base->m_tables.Entries()[i].NameOffset());
  {
    // A read in flight holds the data file and reads the entry table: the swap
    // waits for it (device 1's lock before device 0's).
    platform::thread::LockGuard hd(base->m_locks[1]);
    platform::thread::LockGuard disc(base->m_locks[0]);
    base->m_tables.SwapEntries(loc->m_tables);
    for (int d = 0; d < 2; ++d) {
      File* f = base->m_data[d];
      base->m_data[d] = loc->m_data[d];
      loc->m_data[d] = f;
    }
    char* path = base->m_path;
    base->m_path = loc->m_path;
    loc->m_path = path;
    const char* shortName = base->m_shortName;
    base->m_shortName = loc->m_shortName;
    loc->m_shortName = shortName;
    base->m_tables.SetReserved(loc->Header().reservedA, loc->Header().reservedB);
    base->m_sortId = sortId;
    // Raised while both locks are held, so a caller of GetDataGeneration can tell that the data
    // was replaced.
    base->m_generation.fetch_add(1, std::memory_order_acq_rel);
  }
  // After the exchange loc owns base's former data files, and its destructor deletes them.
  delete loc;
  *localized = nullptr;
  return true;
}
