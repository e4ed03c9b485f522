#pragma once
// A container of named resources (a pack, a loose file, a munged asset) and the
// description of how one entry is stored. Registration runs under the registry lock
// of the mounting code; reads of entries run on the IO device threads; containers
// keep no lock of their own unless their kind says so.
#include <cstdint>

template <class T>
class Array;
class File;
class MemFile;
class Rs_Descriptor;
class String;

// How one entry is stored, filled by RsFile::GetEntryInfo.
struct RsEntryInfo {
  // 1 stored, 2 zlib stream, 4 lzf block; anything else fails to expand.
  uint8_t compression = 0;
  uint32_t mainSize = 0;      // bytes of the main data after expansion
  uint32_t storedSize = 0;    // bytes the entry occupies after its header
  uint32_t headerSize = 0;    // bytes of a leading stream that expands before the main data
  uint32_t readInfo[4] = {};  // for the type's manager; the file layer never looks inside
};

class RsFile {
 public:
  // Flags: bits 0-28 the base instance index (all ones while unregistered).
  static constexpr uint32_t kBaseIndexMask = 0x1FFFFFFF;
  static constexpr uint32_t kFlag_Registered = 1u << 29;
  static constexpr uint32_t kFlag_CannotLoad = 1u << 30;  // a rebuild from source failed
  static constexpr uint32_t kFlag_Cacheable = 1u << 31;   // may go to the hard-disk cache
  // Starting flags of packs and loose files, and of munged assets.
  static constexpr uint32_t kInitialFlags_Cacheable = 0x9FFFFFFF;
  static constexpr uint32_t kInitialFlags_Munged = 0x1FFFFFFF;
  enum Device : int32_t { kDevice_OpticalDisc = 0, kDevice_HardDisk = 1 };
  // Flags of GetEntryInfo.
  enum : uint32_t { kEntry_StaleAccepted = 1, kEntry_FromAssetCache = 2 };

  // `path` (may be null) is copied.
  RsFile(const char* path, uint32_t initialFlags);
  virtual ~RsFile();
  RsFile(const RsFile&) = delete;
  RsFile& operator=(const RsFile&) = delete;

  virtual const char* GetResourceName(int32_t localIndex) = 0;
  // Releases name storage once the names are registered.
  virtual void DiscardNames() {}
  virtual const Rs_Descriptor* GetDescriptor(int32_t localIndex) = 0;
  // Whether the container can serve reads.
  virtual bool IsValid() { return m_path != nullptr; }
  virtual bool IsUpToDate(int32_t /*platform*/, String* /*reason*/) { return false; }
  // Deletes built outputs.
  virtual void DeleteBuilt(bool /*everything*/) {}
  // Where the built form lives; false (and an empty string) when the kind builds nothing.
  virtual bool GetBuiltPath(String* out);
  // Where the asset cache keeps the built form for `descriptor`; empty when none.
  virtual void GetCachePath(String* out, const Rs_Descriptor* descriptor);
  virtual int32_t GetResourceCount() = 0;
  // IO device that reads the container.
  virtual int32_t GetDevice() = 0;
  // The data as a File, or null with the reason in `error`.
  virtual File* OpenFile(bool asynchronous, int32_t device, String* error) = 0;
  // Takes back what OpenFile gave.
  virtual void CloseFile(File* file, int32_t device) = 0;
  // Where an entry lies: stored length -1 means the whole file, main size -1 unknown.
  virtual void GetReadRange(int32_t localIndex, int64_t* offset, int32_t* storedLength,
                            int32_t* headerLength, int32_t* mainSize) = 0;
  // Moves on whenever the data is replaced in place (a language switch): a read
  // range taken under an older value is stale and is taken again, under the data
  // file's lock, before the read.
  virtual uint32_t GetDataGeneration() { return 0; }
  // How an entry is stored; `firstBytes` (may be null) are its first `headerLength` bytes.
  virtual bool GetEntryInfo(const uint8_t* firstBytes, const Rs_Descriptor* descriptor,
                            int32_t localIndex, RsEntryInfo* info, int32_t length,
                            int32_t headerLength, uint32_t flags, void* scratch) = 0;
  // Builds the object straight from a source; false when the kind cannot.
  virtual bool Rebuild(int32_t localIndex, const Rs_Descriptor* descriptor) = 0;
  virtual bool LoadBuildParams() { return false; }
  // Takes a base index for the entries and records their types; true on success.
  virtual bool Register() = 0;
  // Builds the entry's object from its read buffers through the type's manager and
  // installs it in the instance; false when nothing was built. Runs on whichever
  // thread constructs the read. `header` is the entry's header part, or null.
  virtual bool Construct(int32_t localIndex, const Rs_Descriptor* descriptor,
                         const uint32_t* readInfo, uint32_t* outValue, const Array<MemFile*>& data,
                         MemFile* header = nullptr);

  // Registers once; a failed registration is tried again on the next call.
  bool EnsureRegistered();

  const char* GetPath() const { return m_path; }
  int32_t GetSortId() const { return m_sortId; }
  uint32_t GetFlags() const { return m_flags; }
  uint32_t GetBaseIndex() const { return m_flags & kBaseIndexMask; }
  bool IsRegistered() const { return (m_flags & kFlag_Registered) != 0; }
  bool CannotLoad() const { return (m_flags & kFlag_CannotLoad) != 0; }
  void SetCannotLoad(bool cannot);
  bool IsCacheable() const { return (m_flags & kFlag_Cacheable) != 0; }

 protected:
  // Called by Register with the base index the instance table gave; `sortId` is the
  // base index unless the kind has a better place (-1 keeps the base index).
  void SetBaseIndex(uint32_t baseIndex, int32_t sortId = -1);

  char* m_path;
  int32_t m_sortId = -1;
  uint32_t m_flags;
};

// The name of the file's resource at global `index`; "" for none (no file, an
// index of ~0u, a name the file does not know).
inline const char* ResourceNameIn(RsFile* source, uint32_t index) {
  if (!source || index == ~0u) return "";
  const char* name = source->GetResourceName(int32_t(index - source->GetBaseIndex()));
  return name ? name : "";
}

// The instance index whose object the calling thread is building (inside
// RsManager::ConstructObject), ~0u outside one: managers whose objects keep their
// address across reloads look the instance's current object up with it.
uint32_t Rs_ConstructingIndex();
