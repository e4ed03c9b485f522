#pragma once
// Munged asset files: the container of one resource that no mounted pack holds.
// A relative name reads its munged file, the type's stored form written ahead of
// time under "Win/Munged" behind a 64-byte header that ties it to the type's
// version and schema; an absolute name of an existing source file is rebuilt
// straight from the source with the loader the type lists for its extension.
// Also the helpers managers receive while they build: the reference writer and
// reader of stored forms, the interface loaders see, and the build parameters.
#include <cstdint>

#include "reflect/RTTIType.h"
#include "resources/RsFile.h"
#include "resources/Rs_Descriptor.h"

class BinaryStreamReader;
class BinaryStreamWriter;
class File;
class SlabPool;
class String;
using RsHandle = uint32_t;

// The header of a munged file; big-endian on disk.
struct RsMungedHeader {
  static constexpr uint32_t kSize = 64;
  static constexpr uint32_t kMagic = 0x6B716366;  // "kqcf"
  static constexpr uint16_t kVersion = 5;
  static constexpr uint16_t kPlatformWin = 0;

  uint32_t magic = kMagic;
  uint16_t version = kVersion;
  uint16_t platform = kPlatformWin;
  uint32_t typeVersion = 0;
  uint32_t typeHash = 0;
  uint32_t schemaHash = 0;
  uint8_t compression = 1;  // 1 stored, 2 one zlib stream
  uint32_t mainSize = 0;
  uint32_t storedSize = 0;  // payload bytes after the header
  uint32_t headerSize = 0;  // header-stream bytes (expanded) ahead of the main data
  uint32_t readInfo[4] = {};

  // Any 64 bytes parse; CheckHeader judges them.
  static RsMungedHeader Parse(const uint8_t (&bytes)[kSize]);
  void Serialize(uint8_t (&bytes)[kSize]) const;
  // A header stamped for the type, with every other field zero.
  static RsMungedHeader For(const Rs_Descriptor* descriptor);
};

// Platform names by index; only "Win" is this build's.
const char* Rs_PlatformName(int32_t index);

// What a loader receives while it builds an object from a source.
class RsMungeHelper {
 public:
  virtual ~RsMungeHelper() = default;
  virtual bool Query(void* /*a*/, void* /*b*/) { return false; }
  virtual void Notify(void* /*a*/, void* /*b*/) {}
  // The asset's handle, or the null handle while it is unregistered.
  virtual void GetHandle(RsHandle* out) = 0;
};

// Writes resource references into stored forms as names and reads them back.
class RsCacheHelper {
 public:
  explicit RsCacheHelper(uint32_t index) : m_index(index) {}
  virtual ~RsCacheHelper() = default;
  // The instance name, or the empty text for an invalid handle or a nameless one.
  virtual void WriteReference(RsHandle handle, BinaryStreamWriter* writer);
  // The handle of the name read back (looked up under the registry lock); the null
  // handle for an empty name.
  virtual void ReadReference(RsHandle* out, const Rs_Descriptor* descriptor,
                             BinaryStreamReader* reader);
  uint32_t GetIndex() const { return m_index; }

 private:
  uint32_t m_index;
};

// Build parameters of a type; per-type parameter classes derive from it.
struct RsMungeParams : public RTTIObject {
  RTTI_DECLARE_CLASS(RsMungeParams)

 public:
  // Whether the munged payload is one zlib stream.
  bool m_compression = true;

  virtual bool IsMungedFileCurrent(const char* /*sourcePath*/, int64_t /*mungedTime*/) const {
    return true;
  }
};

// Registers the reflected classes of the resource system (RsMungeParams); once.
bool RegisterResourceClasses();

class RsAssetFile : public RsFile, public RsMungeHelper {
 public:
  RsAssetFile(const char* name, const Rs_Descriptor* descriptor);
  ~RsAssetFile() override;

  // Blocks come from the asset-file pool while it has room, else from the heap.
  static void* operator new(size_t size);
  static void operator delete(void* block);

  // "name.Tag~c": the name without its extension, then the type's tag.
  static bool MakeMungedName(const char* name, const Rs_Descriptor* descriptor, char* out,
                             size_t outSize);
  // A drive, a quoted drive, "//" or a leading "/".
  static bool IsAbsoluteName(const char* name);
  // Whether the 64 bytes stamp a munged file of the type for the platform.
  static bool CheckHeader(const uint8_t (&bytes)[RsMungedHeader::kSize],
                          const Rs_Descriptor* descriptor, int32_t platform);

  bool GetMungedPath(String* out);
  File* OpenMunged(bool asynchronous, String* reason);
  RsExtensionLoaderFn FindMunger() const;

  const char* GetResourceName(int32_t) override { return m_name; }
  const Rs_Descriptor* GetDescriptor(int32_t) override { return m_descriptor; }
  int32_t GetResourceCount() override { return 1; }
  int32_t GetDevice() override { return kDevice_OpticalDisc; }
  bool IsValid() override;
  File* OpenFile(bool asynchronous, int32_t device, String* error) override;
  void CloseFile(File* file, int32_t device) override;
  void GetReadRange(int32_t localIndex, int64_t* offset, int32_t* storedLength,
                    int32_t* headerLength, int32_t* mainSize) override;
  bool GetEntryInfo(const uint8_t* firstBytes, const Rs_Descriptor* descriptor, int32_t localIndex,
                    RsEntryInfo* info, int32_t length, int32_t headerLength, uint32_t flags,
                    void* scratch) override;
  bool IsUpToDate(int32_t platform, String* reason) override;
  bool Construct(int32_t localIndex, const Rs_Descriptor* descriptor, const uint32_t* readInfo,
                 uint32_t* outValue, const Array<MemFile*>& data, MemFile* header) override;
  bool Rebuild(int32_t localIndex, const Rs_Descriptor* descriptor) override;
  bool GetBuiltPath(String* out) override;
  void GetCachePath(String* out, const Rs_Descriptor* descriptor) override;
  void DeleteBuilt(bool everything) override;
  bool Register() override;

  void GetHandle(RsHandle* out) override;

 private:
  const char* m_name = nullptr;
  const Rs_Descriptor* m_descriptor;
  RsMungeParams* m_params = nullptr;
};

// The pool of asset-file blocks: made by the resource system's start-up (room for
// 512 with packs, 32,768 without), freed at its shutdown after every file is gone.
void Rs_CreateAssetFilePool(bool usePackfiles);
void Rs_FreeAssetFilePool();
SlabPool* Rs_GetAssetFilePool();

// Lookup step 3 for names no registered file holds when munging is on: a registered
// munged asset for the name (or the one already registered for a name under the
// "Unmunged" folder), or null. Takes the registry lock.
RsFile* Rs_OpenAssetFile(const char* name, const Rs_Descriptor* descriptor);
// Builds "<folder>/<name>" for the folder kind and resolves it (the cache folder
// under the write root, others under the read root); true when the file exists.
// For the "Unmunged" folder with a descriptor, each of the type's extensions is
// tried in list order in place of the name's own.
bool Rs_FindSourceFile(int32_t folderKind, const char* name, const Rs_Descriptor* descriptor,
                       String* outPath);

// The whole munged file of an object: the header, then the manager's header stream
// and main data, as one zlib stream when the parameters ask for compression (null
// parameters do). False, with `out` empty, when the manager wrote nothing usable.
bool Rs_MungeObject(const Rs_Descriptor* descriptor, void* object, const RsMungeParams* params,
                    Array<uint8_t>* out);
