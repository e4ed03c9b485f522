/*
 * Serves one loose file as a container with a single entry, read whole and unexpanded.
 * Rs_OpenLooseFile refuses climbing names, then creates, registers and names the container under
 * one hold of the registry lock. Whether the file exists is tested once, during construction, and
 * IsValid repeats that answer later.
 */
#include "resources/RsIndieFile.h"

#include "core/FrameworkConfig.h"
#include "core/Log.h"
#include "core/String.h"
#include "platform/File.h"
#include "resources/File.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"

namespace {

bool ResolvesUnderReadRoot(const char* name) {
  char resolved[4096];
  // A drive or absolute name resolves without the read root's existence check; a loose
  // file that is not there must have no instance either way, or its read is waited for.
  return name && File::ResolvePath(name, resolved, sizeof resolved, File::kRoot_Read) != nullptr &&
         platform::file::Exists(resolved);
}

}  // namespace

RsIndieFile::RsIndieFile(const char* name, const Rs_Descriptor* descriptor)
    : RsFile(name, kInitialFlags_Cacheable),
      m_name(nullptr),
      m_descriptor(descriptor),
      m_exists(ResolvesUnderReadRoot(name)) {
  // m_name borrows the interned record's text and is not freed here. It stays null when there is
  // no instance manager or no record.
  if (Rs_InstanceMgr* instances = Rs_InstanceMgr::Get())
    if (const RsNameRecord* record = instances->InternName(name ? name : "", descriptor))
      m_name = record->name;
}

RsIndieFile::~RsIndieFile() { Rs_UnregisterFileNames(this); }

File* RsIndieFile::OpenFile(bool asynchronous, int32_t, String* error) {
  if (!m_path || !m_path[0]) {
    if (error) error->Assign("Missing");
    return nullptr;
  }
  File* file =
      File::Open(m_path, File::kRoot_Read,
                 asynchronous ? File::kOpen_ShareRead | File::kOpen_Async : File::kOpen_ShareRead);
  if (!file) {
    if (error) error->Assign("Error opening");
    return nullptr;
  }
  file->SetQuiet(true);
  return file;
}

void RsIndieFile::CloseFile(File* file, int32_t) { delete file; }

void RsIndieFile::GetReadRange(int32_t, int64_t* offset, int32_t* storedLength,
                               int32_t* headerLength, int32_t* mainSize) {
  *offset = 0;
  *storedLength = -1;
  *headerLength = 0;
  *mainSize = -1;
}

bool RsIndieFile::GetEntryInfo(const uint8_t*, const Rs_Descriptor*, int32_t, RsEntryInfo* info,
                               int32_t length, int32_t, uint32_t, void*) {
  // A negative length counts as 0: -1 gives both sizes 0, while 10 gives both 10.
  const uint32_t n = length > 0 ? uint32_t(length) : 0;
  info->compression = 1;
  info->mainSize = n;
  info->storedSize = n;
  info->headerSize = 0;
  return true;
}

bool RsIndieFile::Register() {
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (!instances) return false;
  const uint32_t base = instances->RegisterFile(1, this);
  // Returning before SetBaseIndex leaves the index bits all ones, and EnsureRegistered can try
  // again later.
  if (base == Rs_InstanceMgr::kInvalidIndex) return false;
  SetBaseIndex(base);
  // The type can be set only now, because the instance index is not known until RegisterFile
  // returns.
  instances->SetInstanceType(base, m_descriptor);
  return true;
}

RsFile* Rs_OpenLooseFile(const char* name, const Rs_Descriptor* descriptor) {
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (!instances || !name) return nullptr;
  // A relative name stays under the read root: no ".." takes it above. (Absolute
  // names are the engine's own; names from outside are checked where they enter.)
  if (NameClimbs(name)) {
    LOG_ERROR(kLogCh_Rsrc, "resource name \"%s\" refused: a \"..\" part leaves the read root",
              name);
    return nullptr;
  }
  platform::thread::LockGuard lock(instances->RegistryLock());
  auto* file = new (kMem_RsrcPaths) RsIndieFile(name, descriptor);
  // Validity is tested first so that a missing file takes no instance index. On either failure the
  // destructor still calls Rs_UnregisterFileNames, with the registry lock held and before any
  // names were registered, so that function has to cope with both.
  if (!file->IsValid() || !file->EnsureRegistered()) {
    delete file;
    return nullptr;
  }
  Rs_RegisterFileNames(0, file);
  return file;
}
