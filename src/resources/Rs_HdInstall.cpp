#include "resources/Rs_HdInstall.h"

#include <cstdio>

#include "core/Log.h"
#include "reflect/Attribute.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "resources/IOR_WaitablePause.h"
#include "resources/Rs_DataFolders.h"
#include "resources/Rs_IoDeviceThread.h"
#include "resources/Rs_IoMgr.h"

RTTI_DEFINE_CLASS_EX(InstallManifest, RTTIObject, "InstallManifest", "class InstallManifest",
                     kMem_RsrcSystem, &rtti_detail::Construct<InstallManifest>)
void InstallManifest::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, InstallManifest, m_ps3Sfo, "Ps3Sfo");
  REFLECT_MEMBER(list, InstallManifest, m_packfiles, "Packfiles");
  REFLECT_MEMBER(list, InstallManifest, m_soundBanks, "SoundBanks");
}

namespace {
const RTTIClassEntry kInstallClasses[] = {
    RTTI_CLASS_ENTRY(InstallManifest),
};
}  // namespace

bool RegisterInstallManifestClass() {
  static const bool ok = RegisterClasses("resources install", kInstallClasses);
  return ok;
}

// --- the context ---

std::atomic<Rs_HdInstall*> Rs_HdInstall::s_context{nullptr};

Rs_HdInstall::Rs_HdInstall() = default;

Rs_HdInstall::~Rs_HdInstall() {
  for (IOR_HdInstall* r : m_requests) delete r;
}

void Rs_HdInstall::Create() {
  if (Get()) return;
  s_context.store(new (kMem_RsrcSystem) Rs_HdInstall, std::memory_order_release);
}

void Rs_HdInstall::Destroy() { delete s_context.exchange(nullptr, std::memory_order_acq_rel); }

int32_t Rs_HdInstall::ParseManifest(const char* text, uint32_t length, InstallManifest* out) {
  if (!text || length == 0) return 0;
  TextInputDataStream stream(text, length);
  ReadAttributes(out, InstallManifest::GetAttributes(), stream);
  if (stream.ErrorCount())
    LOG_ERROR(kLogCh_Rsrc, "%s: %d errors; the lists read so far are used", kManifestPath,
              stream.ErrorCount());
  return stream.ErrorCount();
}

int32_t Rs_HdInstall::LoadManifest(InstallManifest* out) {
  File* file = File::Open(kManifestPath, File::kRoot_Default, File::kOpen_ShareRead);
  if (!file) return 0;
  Array<uint8_t> bytes(kMem_Container);
  const int32_t read = ReadWholeFile(&bytes, file);
  delete file;
  if (read < 0) {
    LOG_ERROR(kLogCh_Rsrc, "%s cannot be read", kManifestPath);
    return 1;
  }
  return ParseManifest(reinterpret_cast<const char*>(bytes.Data()), bytes.Count(), out);
}

void Rs_HdInstall::PlanCopy(const char* path) {
  char resolved[4096];
  if (!File::ResolvePath(path, resolved, sizeof resolved, File::kRoot_Read)) return;
  File* file = File::Open(resolved, File::kRoot_Absolute, File::kOpen_Read | File::kOpen_ShareRead);
  if (!file) return;
  const int64_t size = file->GetSize();
  const int32_t sortId = file->GetSortId();
  delete file;
  auto* request = new (kMem_RsrcSystem) IOR_HdInstall;
  request->m_context = this;
  request->m_source.Assign(resolved);
  request->m_sortId = sortId;
  request->m_size = size > 0 && size < int64_t(UINT32_MAX) ? uint32_t(size) : 0;
  request->m_priority = kCopyPriority;
  m_requests.Add(request);
  m_totalBytes += request->m_size;
  m_totalKilobytes += (uint64_t(request->m_size) + 1023) / 1024;
}

void Rs_HdInstall::Plan(Rs_IoMgr* io) {
  // The disc thread reads nothing while the listed files are opened.
  IOR_WaitablePause* pause = nullptr;
  if (io && Rs_IoDeviceThread::IsRunning(io)) {
    pause = new (kMem_RsrcSystem) IOR_WaitablePause;
    if (io->QueuePause(pause) == 0) {
      pause->WaitReached();
    } else {
      delete pause;
      pause = nullptr;
    }
  }
  InstallManifest manifest;
  LoadManifest(&manifest);
  char path[File::kMaxPath];
  for (const String& name : manifest.m_packfiles) {
    const int n =
        snprintf(path, sizeof path, "%s/%s.~p", Rs_GetDataFolder(kRsFolder_Packs), name.CStr());
    if (n > 0 && size_t(n) < sizeof path) PlanCopy(path);
  }
  for (const String& name : manifest.m_soundBanks) {
    const int n = snprintf(path, sizeof path, "%s/Audio/SoundBanks/%s.fsb",
                           Rs_GetDataFolder(kRsFolder_Munged), name.CStr());
    if (n > 0 && size_t(n) < sizeof path) PlanCopy(path);
  }
  if (pause) pause->Release();
}

void Rs_HdInstall::Skip() {
  m_state = kState_Skipped;
  m_bytesCopied.store(0, std::memory_order_relaxed);
  m_finishedRequests = int32_t(m_requests.Count());
  RunCompletion();
}

void Rs_HdInstall::RunAtStartup(bool useInstall, bool demoMode, Rs_IoMgr* io) {
  if (m_state != kState_Initial) return;
  const bool plan = useInstall && !demoMode;
  if (plan) Plan(io);
  const uint32_t planned = m_requests.Count();
  Skip();
  if (plan)
    LOG_WARN(kLogCh_Rsrc,
             "Install skipped: there is no install source; %u listed files are read from where "
             "they are",
             planned);
}

void Rs_HdInstall::RunCompletion() {
  if (m_completed || m_finishedRequests < int32_t(m_requests.Count())) return;
  m_completed = 1;
  for (IOR_HdInstall* r : m_requests) delete r;
  m_requests.Clear();
  // Whoever sees the counter set also sees the finished map.
  m_finishedCounter.fetch_add(1, std::memory_order_release);
}

bool Rs_HdInstall::Progress(uint64_t* copied, uint64_t* total) {
  if (copied) *copied = m_bytesCopied.load(std::memory_order_relaxed);
  if (total) *total = m_totalBytes;
  RunCompletion();
  return IsFinished();
}

int32_t Rs_HdInstall::Redirect(const char* path, String* installed) {
  if (!IsFinished()) return kNotFinished;
  if (!path) return kNoCopy;
  const uint32_t hash = File::PathHash(path);
  for (const String& copy : m_installed) {
    if (File::PathHash(copy.CStr()) != hash ||
        !File::PathPrefixEquals(copy.CStr(), path, 0x7FFFFFFF))
      continue;
    if (installed)
      *installed = String::Formatted("%s%c%s", m_lookupFolder.CStr(), '/', File::FileName(path));
    return kInstalled;
  }
  return kNoCopy;
}

// --- the wrapper ---

HdInstalledFile::HdInstalledFile(File* wrapped, Rs_HdInstall* context, uint32_t flags)
    : File(wrapped->GetName(), kKind_HdInstalled),
      m_context(context),
      m_wrapped(wrapped),
      m_flags(flags & ~uint32_t(kOpen_HdInstall)) {
  m_quiet = wrapped->IsQuiet();
}

HdInstalledFile::~HdInstalledFile() { delete m_wrapped; }

bool HdInstalledFile::CheckInstalled() {
  if (m_decided) return false;
  if (!m_context) {
    m_decided = true;
    return true;
  }
  String installed(kMem_RsrcPaths);
  switch (m_context->Redirect(m_wrapped->GetName(), &installed)) {
    case Rs_HdInstall::kInstalled:
      if (File* copy = File::Open(installed.CStr(), kRoot_Absolute, m_flags)) {
        delete m_wrapped;
        m_wrapped = copy;
      }
      m_installed = installed;
      m_decided = true;
      break;
    case Rs_HdInstall::kNoCopy:
      m_decided = true;
      break;
    default:
      break;
  }
  return m_decided;
}

File* HdInstalledFile::TakeWrapped() {
  File* wrapped = m_wrapped;
  m_wrapped = nullptr;
  return wrapped;
}
