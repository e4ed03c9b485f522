#pragma once
// Installed copies of large read-only files (packs, sound banks) on the hard disk.
// The install manifest lists them; the install context plans one copy request per
// listed file and answers, for any path, whether an installed copy exists. This
// build always skips the install right after planning: nothing is copied and every
// file is read from its own place. Files opened with kOpen_HdInstall while the
// answer is not known yet are wrapped in an HdInstalledFile that a scheduled file
// drops on its next read once the answer is in.
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"
#include "reflect/RTTIType.h"
#include "resources/File.h"

class IOR_HdInstall;
class Rs_IoMgr;

// The manifest's one object: three lists of names.
class InstallManifest : public RTTIObject {
  RTTI_DECLARE_CLASS(InstallManifest)

 public:
  Array<String> m_ps3Sfo{kMem_Container};  // read, not used
  Array<String> m_packfiles{kMem_Container};
  Array<String> m_soundBanks{kMem_Container};
};

class Rs_HdInstall {
 public:
  enum State : int32_t { kState_Initial = 0, kState_Skipped = 3 };
  enum Answer : int32_t { kNotFinished = 0, kInstalled = 1, kNoCopy = 2 };
  static constexpr const char* kManifestPath = "Data/Caldra.InstallManifest";
  static constexpr uint32_t kCopyPriority = 20;

  Rs_HdInstall();
  ~Rs_HdInstall();
  Rs_HdInstall(const Rs_HdInstall&) = delete;
  Rs_HdInstall& operator=(const Rs_HdInstall&) = delete;

  // The context made with the resource system (null before and after).
  static Rs_HdInstall* Get() { return s_context.load(std::memory_order_acquire); }
  static void Create();
  static void Destroy();

  // Reads "Data/Caldra.InstallManifest" under the read root into `out`; a missing
  // file leaves it empty. Returns the errors the reader counted (0 when missing).
  static int32_t LoadManifest(InstallManifest* out);
  // The same over text in memory: a type token, then the attribute block.
  static int32_t ParseManifest(const char* text, uint32_t length, InstallManifest* out);

  // One copy request per listed file that exists, holding the disc thread paused
  // meanwhile when it runs (a thread that does not run is never waited on).
  void Plan(Rs_IoMgr* io);
  // Marks the install skipped: every request counts as finished and the
  // completion runs.
  void Skip();
  // The game's start-up, once the IO threads run: plans when `UseInstall` is on
  // outside demo mode, then skips (this build has no install source and copies
  // nothing) and says so once. Later calls do nothing.
  void RunAtStartup(bool useInstall, bool demoMode, Rs_IoMgr* io);
  // Bytes copied and planned; true once the install has finished.
  bool Progress(uint64_t* copied, uint64_t* total);
  // kNotFinished, kInstalled (the copy's path in `installed`) or kNoCopy.
  int32_t Redirect(const char* path, String* installed);

  int32_t GetState() const { return m_state; }
  uint32_t GetRequestCount() const { return m_requests.Count(); }
  const IOR_HdInstall* GetRequest(uint32_t i) const { return m_requests[i]; }
  uint64_t GetTotalBytes() const { return m_totalBytes; }
  uint64_t GetTotalKilobytes() const { return m_totalKilobytes; }
  bool IsFinished() const { return m_finishedCounter.load(std::memory_order_acquire) != 0; }

 private:
  void PlanCopy(const char* path);
  void RunCompletion();

  static std::atomic<Rs_HdInstall*> s_context;

  int32_t m_state = kState_Initial;
  Array<IOR_HdInstall*> m_requests{kMem_RsrcSystem};
  String m_installFolder{kMem_RsrcPaths};
  String m_alternateFolder{kMem_RsrcPaths};
  String m_lookupFolder{kMem_RsrcPaths};
  std::atomic<int32_t> m_finishedCounter{0};
  Array<String> m_installed{kMem_RsrcPaths};  // copies made (none in this build)
  int32_t m_finishedRequests = 0;
  std::atomic<uint64_t> m_bytesCopied{0};
  uint64_t m_totalBytes = 0;
  uint64_t m_totalKilobytes = 0;
  uint8_t m_completed = 0;
};

// A file opened before the install's answer was known. Reads go to the wrapped
// file; CheckInstalled switches to the installed copy or keeps the wrapped file.
class HdInstalledFile : public File {
 public:
  // Takes over `wrapped`; `flags` are the open flags without kOpen_HdInstall.
  HdInstalledFile(File* wrapped, Rs_HdInstall* context, uint32_t flags);
  ~HdInstalledFile() override;

  int32_t Read(void* buffer, uint32_t count) override { return m_wrapped->Read(buffer, count); }
  int32_t Write(const void*, uint32_t) override { return kError; }
  int64_t Seek(int64_t offset, int32_t origin) override { return m_wrapped->Seek(offset, origin); }
  int64_t Tell() override { return m_wrapped->Tell(); }
  int64_t GetSize() override { return m_wrapped->GetSize(); }
  void SetSize(int64_t) override {}
  void Flush() override {}
  bool IsReady() override { return m_wrapped->IsReady(); }
  int32_t WaitForRead() override { return m_wrapped->WaitForRead(); }
  int32_t GetSortId() override { return m_wrapped->GetSortId(); }

  // True once the answer is in (the wrapped file is then the one to keep).
  bool CheckInstalled();
  // Hands the wrapped file over; the wrapper is left empty, to be deleted.
  File* TakeWrapped();
  File* Wrapped() const { return m_wrapped; }

 private:
  Rs_HdInstall* m_context;
  File* m_wrapped;
  String m_installed{kMem_RsrcPaths};
  uint32_t m_flags;
  bool m_decided = false;
};

// Registers InstallManifest with the reflected classes; once.
bool RegisterInstallManifestClass();
