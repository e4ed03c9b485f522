/*
 * Finds, checks, loads and builds munged asset files, each of which holds one resource object
 * behind a fixed header. Rs_OpenAssetFile turns a name into a registered RsAssetFile; the reader
 * then opens the munged copy with OpenFile, and GetEntryInfo checks the header and passes its
 * sizes on. An asset with a source path can instead be built in memory by Rebuild, through the
 * loader chosen by its extension. Rs_MungeObject is the writing side: it produces the bytes that
 * CheckHeader and GetEntryInfo later accept, so header layout and checks must change together.
 */
#include "resources/RsAssetFile.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <zlib.h>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/SlabPool.h"
#include "core/String.h"
#include "platform/File.h"
#include "platform/Fpu.h"
#include "reflect/Attribute.h"
#include "reflect/ReflectRegistration.h"
#include "resources/BinaryStreamReader.h"
#include "resources/BinaryStreamWriter.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "resources/RsHandle.h"
#include "resources/RsManager.h"
#include "resources/Rs_DataFolders.h"
#include "resources/Rs_InstanceMgr.h"

// --- header ---

namespace {

// Header numbers are stored high byte first whatever the machine: the bytes 00 01 00 02 read as
// 65538. PutU32 is the exact inverse.
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

const char* const kPlatformNames[] = {"Win", "360", "PS3"};

}  // namespace

// Must mirror Serialize offset for offset. Compression is the single byte at 23, and bytes 20 to
// 22 are not read; the four readInfo words lie at 36, 40, 44 and 48.
RsMungedHeader RsMungedHeader::Parse(const uint8_t (&b)[kSize]) {
  RsMungedHeader h;
  h.magic = GetU32(b);
  h.version = GetU16(b + 4);
  h.platform = GetU16(b + 6);
  h.typeVersion = GetU32(b + 8);
  h.typeHash = GetU32(b + 12);
  h.schemaHash = GetU32(b + 16);
  h.compression = b[23];
  h.mainSize = GetU32(b + 24);
  h.storedSize = GetU32(b + 28);
  h.headerSize = GetU32(b + 32);
  for (int i = 0; i < 4; ++i) h.readInfo[i] = GetU32(b + 36 + 4 * i);
  return h;
}

void RsMungedHeader::Serialize(uint8_t (&b)[kSize]) const {
  // Clears the bytes no field covers, such as 20 to 22, so equal headers give equal bytes and no
  // stack contents reach the file.
  memset(b, 0, kSize);
  PutU32(b, magic);
  PutU16(b + 4, version);
  PutU16(b + 6, platform);
  PutU32(b + 8, typeVersion);
  PutU32(b + 12, typeHash);
  PutU32(b + 16, schemaHash);
  b[23] = compression;
  PutU32(b + 24, mainSize);
  PutU32(b + 28, storedSize);
  PutU32(b + 32, headerSize);
  for (int i = 0; i < 4; ++i) PutU32(b + 36 + 4 * i, readInfo[i]);
}

// Fills in only what identifies the type. Sizes, compression and readInfo are left for the caller,
// as Rs_MungeObject does once the payload exists.
RsMungedHeader RsMungedHeader::For(const Rs_Descriptor* descriptor) {
  RsMungedHeader h;
  h.typeVersion = descriptor->GetVersion();
  h.typeHash = descriptor->GetTypeHash();
  h.schemaHash = descriptor->GetFinalSchemaHash();
  return h;
}

const char* Rs_PlatformName(int32_t index) {
  return index >= 0 && index < 3 ? kPlatformNames[index] : "";
}

// --- helpers ---

void RsCacheHelper::WriteReference(RsHandle handle, BinaryStreamWriter* writer) {
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  const char* name =
      mgr && RsHandleIsValid(handle) ? mgr->GetInstanceName(RsHandleIndex(handle)) : nullptr;
  // References are stored by name, since an instance index means nothing in another run. An
  // invalid handle becomes an empty string, which ReadReference turns back into the null handle.
  writer->WriteString(name ? name : "");
}

void RsCacheHelper::ReadReference(RsHandle* out, const Rs_Descriptor* descriptor,
                                  BinaryStreamReader* reader) {
  *out = kRsNullHandle;
  char name[File::kMaxPath];
  name[0] = 0;
  const int32_t n = reader->ReadString(sizeof name, name);
  Rs_InstanceMgr* mgr = Rs_InstanceMgr::Get();
  if (n <= 0 || !name[0] || !mgr || !descriptor) return;
  // LookupNameLocked expects its caller to hold the registry lock. The output was set to the null
  // handle on entry, so the early return above leaves a valid value.
  platform::thread::LockGuard lock(mgr->RegistryLock());
  mgr->LookupNameLocked(descriptor, out, name);
}

RTTI_DEFINE_CLASS_EX(RsMungeParams, RTTIObject, "RsMungeParams", "struct RsMungeParams",
                     kMem_RsrcSystem, &rtti_detail::Construct<RsMungeParams>)
void RsMungeParams::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, RsMungeParams, m_compression, "Compression");
}

namespace {
const RTTIClassEntry kResourceClasses[] = {
    RTTI_CLASS_ENTRY(RsMungeParams),
};
}  // namespace

bool RegisterResourceClasses() {
  // A function-local static runs the registration on the first call only; later calls get the
  // remembered result.
  static const bool ok = RegisterClasses("resources", kResourceClasses);
  return ok;
}

// --- the pool ---

namespace {
SlabPool* g_assetFilePool = nullptr;
}  // namespace

void Rs_CreateAssetFilePool(bool usePackfiles) {
  // A second call keeps the first pool, even when it asks for the other size.
  if (g_assetFilePool) return;
  g_assetFilePool = new (kMem_RsrcSystem)
      SlabPool(sizeof(RsAssetFile), false, usePackfiles ? 512 : 32768, "RsAssetFile pool");
}

void Rs_FreeAssetFilePool() {
  // Blocks still in use must be deleted before this: once the pool pointer is null, operator
  // delete hands every block to the memory manager.
  delete g_assetFilePool;
  g_assetFilePool = nullptr;
}

SlabPool* Rs_GetAssetFilePool() { return g_assetFilePool; }

void* RsAssetFile::operator new(size_t size) {
  // An object too large for the pool's blocks, or a pool that has no block left, falls through to
  // the general allocator.
  if (g_assetFilePool && size <= g_assetFilePool->BlockSize())
    if (void* block = g_assetFilePool->Alloc(size)) return block;
  void* block = MemoryManager::Instance().Alloc(size, alignof(RsAssetFile), kMem_RsrcSystem);
  if (!block) FatalError("Out of memory for a munged asset file");
  return block;
}

void RsAssetFile::operator delete(void* block) {
  if (!block) return;
  // Blocks come from two sources, so each is asked for its owner; one allocated before the pool
  // existed still goes back to the memory manager.
  if (g_assetFilePool && g_assetFilePool->Owns(block)) g_assetFilePool->Free(block);
  else MemoryManager::Instance().Free(block);
}

// --- names and paths ---

bool RsAssetFile::IsAbsoluteName(const char* name) {
  if (!name || !name[0]) return false;
  if (name[0] == '/' || name[0] == '\\') return true;
  if (name[1] == ':') return true;
  // Accepts a drive path with a leading quote, such as "C:/art/crate.tga" in quotes. Testing
  // name[1] first keeps name[2] from being read beyond the end of a one-character name.
  return name[0] == '"' && name[1] && name[2] == ':';
}

bool RsAssetFile::MakeMungedName(const char* name, const Rs_Descriptor* descriptor, char* out,
                                 size_t outSize) {
  if (!name || !descriptor || outSize == 0) return false;
  // The type's extension replaces the name's own: "props/crate.tga" for a type with extension
  // "tex" becomes "props/crate.tex~c". Without a dot the whole name is the stem.
  const char* dot = File::FindExtension(name);
  const size_t stem = dot ? size_t(dot - name) : strlen(name);
  const int n = snprintf(out, outSize, "%.*s.%s~c", int(stem), name, descriptor->GetExtension());
  // snprintf returns the length it wanted, so a result of outSize or more means the text was cut.
  // The output is emptied, since a shortened name could match another file.
  if (n < 0 || size_t(n) >= outSize) {
    out[0] = 0;
    return false;
  }
  return true;
}

bool Rs_FindSourceFile(int32_t folderKind, const char* name, const Rs_Descriptor* descriptor,
                       String* outPath) {
  // Emptied before any check, so every false return leaves the path empty.
  if (outPath) outPath->Free();
  if (!name || folderKind < 0 || folderKind >= kRsFolder_Count) return false;
  const char* folder = Rs_GetDataFolder(folderKind);
  // An empty folder adds no slash; otherwise a relative name would turn into one that starts at
  // the root.
  const char* separator = folder[0] ? "/" : "";
  char joined[File::kMaxPath];
  int n = snprintf(joined, sizeof joined, "%s%s%s", folder, separator, name);
  if (n < 0 || size_t(n) >= sizeof joined) return false;
  char resolved[4096];
  // An unmunged source may have any extension the type can load, so the name's own is dropped and
  // each registered one is tried. The list order decides: with "tga" before "png", crate.tga wins
  // when both exist.
  if (folderKind == kRsFolder_Unmunged && descriptor) {
    const char* dot = File::FindExtension(joined);
    const size_t stem = dot ? size_t(dot - joined) : strlen(joined);
    for (const RsExtensionEntry* e = descriptor->GetExtensionLoaders(); e; e = e->next) {
      char candidate[File::kMaxPath];
      n = snprintf(candidate, sizeof candidate, "%.*s.%s", int(stem), joined, e->extension);
      // A candidate that is too long is passed over, since a later extension may be shorter.
      if (n < 0 || size_t(n) >= sizeof candidate) continue;
      if (File::ResolvePath(candidate, resolved, sizeof resolved, File::kRoot_Read) &&
          platform::file::Exists(resolved)) {
        if (outPath) outPath->Assign(resolved);
        return true;
      }
    }
    return false;
  }
  // The cache is looked up under the write root, every other folder under the read root. Resolving
  // under the write root does not prove that the file is there, hence the separate existence test.
  if (folderKind == kRsFolder_Cache) {
    if (!File::ResolvePath(joined, resolved, sizeof resolved, File::kRoot_Write) ||
        !platform::file::Exists(resolved))
      return false;
  } else if (!File::ResolvePath(joined, resolved, sizeof resolved, File::kRoot_Read) ||
             !platform::file::Exists(resolved)) {
    return false;
  }
  if (outPath) outPath->Assign(resolved);
  return true;
}

// --- the asset ---

RsAssetFile::RsAssetFile(const char* name, const Rs_Descriptor* descriptor)
    : RsFile(nullptr, kInitialFlags_Munged), m_descriptor(descriptor) {
  m_sortId = -1;
  // Only an absolute name is given a source path here. Without one, FindMunger finds no loader and
  // Rebuild fails, so a relative name depends on its munged copy.
  if (IsAbsoluteName(name)) {
    String found(kMem_RsrcPaths);
    if (Rs_FindSourceFile(kRsFolder_Root, name, descriptor, &found))
      m_path = StrDup(found.CStr(), kMem_RsrcPaths);
  }
  // m_name points at the text in the interned record and is not a copy. It stays unset without an
  // instance manager or a record, which is why the messages below allow for null.
  if (Rs_InstanceMgr* instances = Rs_InstanceMgr::Get())
    if (const RsNameRecord* record = instances->InternName(name ? name : "", descriptor))
      m_name = record->name;
}

RsAssetFile::~RsAssetFile() {
  // The registered names lead to this object, so they are withdrawn before anything in it is
  // destroyed.
  Rs_UnregisterFileNames(this);
  delete m_params;
}

bool RsAssetFile::GetMungedPath(String* out) {
  out->Free();
  // Absolute names and types flagged as never munged have no munged copy, so the search is not
  // even tried.
  if (!m_descriptor || IsAbsoluteName(m_name) || (m_descriptor->GetFlags() & kRsFlag_NeverMunged))
    return false;
  char munged[File::kMaxPath];
  if (!MakeMungedName(m_name, m_descriptor, munged, sizeof munged)) return false;
  return Rs_FindSourceFile(kRsFolder_Munged, munged, m_descriptor, out);
}

// The caller owns the returned file and gives it back through CloseFile or deletes it. On failure
// the optional reason tells a missing copy from one that did not open.
File* RsAssetFile::OpenMunged(bool asynchronous, String* reason) {
  String path(kMem_RsrcPaths);
  if (!GetMungedPath(&path)) {
    if (reason) reason->Assign("Missing/invalid");
    return nullptr;
  }
  // GetMungedPath has already resolved the path, so it is opened as absolute and no root is put
  // before it again.
  File* file = File::Open(
      path.CStr(), File::kRoot_Absolute,
      asynchronous ? File::kOpen_ShareRead | File::kOpen_Async : uint32_t(File::kOpen_ShareRead));
  if (!file) {
    if (reason) reason->Assign("Error opening");
    return nullptr;
  }
  return file;
}

bool RsAssetFile::CheckHeader(const uint8_t (&bytes)[RsMungedHeader::kSize],
                              const Rs_Descriptor* descriptor, int32_t platform) {
  if (!descriptor) return false;
  const RsMungedHeader h = RsMungedHeader::Parse(bytes);
  // Every field must match exactly, so raising a type's version or changing its schema makes all
  // its older munged files stale. Sizes are not judged here; GetEntryInfo compares the stored size
  // with the file.
  return h.magic == RsMungedHeader::kMagic && h.version == RsMungedHeader::kVersion &&
         int32_t(h.platform) == platform && h.typeVersion == descriptor->GetVersion() &&
         h.schemaHash == descriptor->GetFinalSchemaHash() &&
         (h.compression == 1 || h.compression == 2) && h.typeHash == descriptor->GetTypeHash();
}

RsExtensionLoaderFn RsAssetFile::FindMunger() const {
  if (!m_path || !m_descriptor) return nullptr;
  // Compared from the character after the dot and without regard to case, so "crate.TGA" finds the
  // loader entered as "tga".
  const char* dot = File::FindExtension(m_path);
  if (!dot) return nullptr;
  for (const RsExtensionEntry* e = m_descriptor->GetExtensionLoaders(); e; e = e->next)
    if (e->extension && strcasecmp(e->extension, dot + 1) == 0) return e->loader;
  return nullptr;
}

bool RsAssetFile::IsValid() {
  // A source path is enough, as the object can be built from it. Otherwise munging must be enabled
  // and the munged file must be on disk.
  if (m_path) return true;
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (!instances || !instances->IsMungingEnabled()) return false;
  String path(kMem_RsrcPaths);
  return GetMungedPath(&path);
}

File* RsAssetFile::OpenFile(bool asynchronous, int32_t, String* error) {
  File* file = OpenMunged(asynchronous, error);
  // A failed read is told once, by the IO thread.
  if (file) file->SetQuiet(true);
  return file;
}

void RsAssetFile::CloseFile(File* file, int32_t) { delete file; }

// The file is a single entry starting at offset 0, so the local index is ignored. The stored and
// main sizes are unknown until the header has been read and are given as -1; GetEntryInfo supplies
// them.
void RsAssetFile::GetReadRange(int32_t, int64_t* offset, int32_t* storedLength,
                               int32_t* headerLength, int32_t* mainSize) {
  *offset = 0;
  *storedLength = -1;
  *headerLength = int32_t(RsMungedHeader::kSize);
  *mainSize = -1;
}

bool RsAssetFile::GetEntryInfo(const uint8_t* firstBytes, const Rs_Descriptor* descriptor, int32_t,
                               RsEntryInfo* info, int32_t length, int32_t headerLength, uint32_t,
                               void*) {
  const Rs_Descriptor* d = descriptor ? descriptor : m_descriptor;
  if (!firstBytes || headerLength < int32_t(RsMungedHeader::kSize) || !d) {
    LOG_ERROR(kLogCh_Rsrc, "\"%s\": Bad header", m_name ? m_name : "");
    return false;
  }
  uint8_t bytes[RsMungedHeader::kSize];
  // CheckHeader and Parse take an array of exactly kSize bytes. The length test above guarantees
  // that this many can be copied.
  memcpy(bytes, firstBytes, sizeof bytes);
  if (!CheckHeader(bytes, d, RsMungedHeader::kPlatformWin)) {
    LOG_ERROR(kLogCh_Rsrc, "\"%s\": munged header does not match type %s", m_name ? m_name : "",
              d->GetName());
    return false;
  }
  // The length counts the payload without the header: a header that stores 900 bytes is refused
  // when 899 or 901 follow it.
  const RsMungedHeader h = RsMungedHeader::Parse(bytes);
  // The payload is the rest of the file, no more and no less.
  if (length < 0 || h.storedSize != uint32_t(length)) {
    LOG_ERROR(kLogCh_Rsrc, "\"%s\": munged header stores %u bytes, the file holds %d",
              m_name ? m_name : "", h.storedSize, length);
    return false;
  }
  // Filled in only after every check has passed, so a refused header leaves the caller's info
  // unchanged.
  info->compression = h.compression;
  info->mainSize = h.mainSize;
  info->storedSize = h.storedSize;
  info->headerSize = h.headerSize;
  memcpy(info->readInfo, h.readInfo, sizeof info->readInfo);
  return true;
}

// Reads just the header. A reason is given when the file is missing, does not open or is too
// short; a header that does not match returns false without one.
bool RsAssetFile::IsUpToDate(int32_t platform, String* reason) {
  File* file = OpenMunged(false, reason);
  if (!file) return false;
  uint8_t bytes[RsMungedHeader::kSize];
  bool ok = false;
  if (file->Read(bytes, sizeof bytes) != int32_t(sizeof bytes)) {
    if (reason) reason->Assign("Bad header");
  } else {
    ok = CheckHeader(bytes, m_descriptor, platform);
  }
  delete file;
  return ok;
}

bool RsAssetFile::Construct(int32_t localIndex, const Rs_Descriptor* descriptor,
                            const uint32_t* readInfo, uint32_t* outValue,
                            const Array<MemFile*>& data, MemFile* header) {
  // An unregistered file has no base index to place its object at, and one marked by a failed
  // Rebuild is not tried again.
  if (!IsRegistered() || CannotLoad()) return false;
  return RsFile::Construct(localIndex, descriptor, readInfo, outValue, data, header);
}

bool RsAssetFile::Rebuild(int32_t localIndex, const Rs_Descriptor* descriptor) {
  if (!m_path) return false;
  const Rs_Descriptor* d = descriptor ? descriptor : m_descriptor;
  char context[128];
  // The depth is noted before the context line is added, so that the end of the call can tell
  // whether there is an entry to pop.
  const int depth = CrashContextStack::Depth();
  FormatTemp(context, "Munge %s from %s", d ? d->GetName() : "", m_name ? m_name : "");
  void* object = nullptr;
  RsExtensionLoaderFn loader = FindMunger();
  if (loader && d) object = loader(m_path, d);
  if (!object) {
    // Remembers the failure, whether no loader matched or the loader returned null; Construct
    // refuses the asset from then on.
    SetCannotLoad(true);
    LOG_ERROR(kLogCh_Rsrc, "\"%s\" cannot be built from %s", m_name ? m_name : "", m_path);
  }
  // Pops only if the stack is deeper than on entry; otherwise an entry belonging to a caller would
  // be removed.
  if (CrashContextStack::Depth() > depth) CrashContextStack::Pop();
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (object && instances) {
    // The type is set before the object, so the slot does not hold an object without its type. The
    // slot is base plus local index: base 40 and local index 0 give instance 40.
    instances->SetInstanceType(GetBaseIndex() + uint32_t(localIndex), d);
    instances->SetObject(GetBaseIndex() + uint32_t(localIndex), object);
  }
  // Whatever the loader did to the floating-point mode, the engine's comes back.
  platform::fpu::SetGameMode();
  return object != nullptr;
}

bool RsAssetFile::GetBuiltPath(String* out) { return GetMungedPath(out); }

void RsAssetFile::GetCachePath(String* out, const Rs_Descriptor* descriptor) {
  // Cleared first, so a name that does not fit or a path that does not resolve leaves it empty.
  out->Free();
  char munged[File::kMaxPath];
  if (!MakeMungedName(m_name, descriptor ? descriptor : m_descriptor, munged, sizeof munged))
    return;
  char joined[File::kMaxPath];
  const int n = snprintf(joined, sizeof joined, "%s/%s", Rs_GetDataFolder(kRsFolder_Cache), munged);
  if (n < 0 || size_t(n) >= sizeof joined) return;
  char resolved[4096];
  if (File::ResolvePath(joined, resolved, sizeof resolved, File::kRoot_Read)) out->Assign(resolved);
}

void RsAssetFile::DeleteBuilt(bool everything) {
  String munged(kMem_RsrcPaths);
  // The munged copy is the starting point: when none is found, the companions are left alone too.
  if (!GetMungedPath(&munged)) return;
  platform::file::RemoveFile(munged.CStr());
  char name[File::kMaxPath];
  if (!MakeMungedName(m_name, m_descriptor, name, sizeof name)) return;
  char output[4096];
  int n = snprintf(output, sizeof output, "%s/%s/%s", File::WriteRoot(),
                   Rs_GetDataFolder(kRsFolder_Cache), name);
  // More than one character is needed before output[n - 2] may be read. For "crate.tex~c" that
  // character is "~", so only the last letter changes. The longer ending needs four more bytes
  // plus the terminator.
  if (n > 1 && size_t(n) < sizeof output) {
    // The dependency companion: "~c" becomes "~d", anything else gains ".dep".
    if (output[n - 2] == '~') output[n - 1] = 'd';
    else if (size_t(n) + 4 < sizeof output) strcat(output, ".dep");
    platform::file::RemoveFile(output);
  }
  const char* xp = Rs_GetDataFolder(kRsFolder_XPCache);
  // These copies go only when everything is to be deleted and their folder is set; an empty folder
  // name would give a path starting at the root.
  if (!everything || !xp[0]) return;
  for (const char* suffix : {"xp~c", "xp~d"}) {
    // The full name is kept here, unlike in MakeMungedName: "crate.tga" with type extension "tex"
    // gives "crate.tga.tex.xp~c".
    n = snprintf(output, sizeof output, "%s/%s.%s.%s", xp, m_name ? m_name : "",
                 m_descriptor->GetExtension(), suffix);
    if (n > 0 && size_t(n) < sizeof output) platform::file::RemoveFile(output);
  }
}

bool RsAssetFile::Register() {
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (!instances) return false;
  // Reserves one instance index, as the file holds one object. The base index must be stored
  // before handles are asked for, because GetHandle derives them from it.
  const uint32_t base = instances->RegisterFile(1, this);
  if (base == Rs_InstanceMgr::kInvalidIndex) return false;
  SetBaseIndex(base, m_sortId);
  instances->SetInstanceType(base, m_descriptor);
  return true;
}

void RsAssetFile::GetHandle(RsHandle* out) {
  *out = IsRegistered() ? RsHandleOf(GetBaseIndex()) : kRsNullHandle;
}

// --- lookup step 3 ---

RsFile* Rs_OpenAssetFile(const char* name, const Rs_Descriptor* descriptor) {
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (!instances || !name || !descriptor) return nullptr;
  // Held until the return, so the search and the registration form one step and two threads cannot
  // both add the same asset.
  platform::thread::LockGuard lock(instances->RegistryLock());
  const char* relative = File::StripRoot(name);
  const char* unmunged = Rs_GetDataFolder(kRsFolder_Unmunged);
  const size_t prefix = strlen(unmunged);
  const char* assetName = name;
  // The separator after the prefix is required: with the folder "Unmunged",
  // "Unmunged/props/crate.tga" becomes "props/crate.tga", while "UnmungedOld/crate.tga" keeps its
  // full name.
  if (File::PathPrefixEquals(relative, unmunged, int32_t(prefix)) &&
      (relative[prefix] == '/' || relative[prefix] == '\\')) {
    assetName = relative + prefix + 1;
    uint64_t value;
    // The shortened name may already be registered though the longer one was not; that file is
    // reused so one asset does not get two objects.
    if (instances->RegistryFind(RsNameKey::Make(assetName, descriptor), &value)) {
      uint32_t position;
      if (RsFile* file = instances->ResolveRegistryValue(value, &position)) return file;
    }
  }
  auto* file = new RsAssetFile(assetName, descriptor);
  // Validity is tested first, so an asset with nothing to load from does not take up an instance
  // index.
  if (!file->IsValid() || !file->EnsureRegistered()) {
    delete file;
    return nullptr;
  }
  // Names are entered last, when the file has its index, so a lookup by name cannot reach a
  // half-registered file.
  Rs_RegisterFileNames(0, file);
  return file;
}

// --- writing ---

bool Rs_MungeObject(const Rs_Descriptor* descriptor, void* object, const RsMungeParams* params,
                    Array<uint8_t>* out) {
  out->Clear();
  RsManager* manager = descriptor ? descriptor->GetManager() : nullptr;
  if (!manager || !object) return false;
  MemFile* headerStream = MemFile::Create("munge header stream");
  MemFile* mainStream = MemFile::Create("munge main data");
  RsMungedHeader h = RsMungedHeader::For(descriptor);
  RsCacheHelper cache(Rs_InstanceMgr::kInvalidIndex);
  // The manager splits its output over two streams and may fill the header's readInfo, so this
  // must come before the header is serialised.
  manager->SaveObject(&cache, descriptor, params, object, h.readInfo, headerStream, mainStream);
  const uint32_t headerBytes = uint32_t(headerStream->GetSize());
  const uint32_t mainBytes = uint32_t(mainStream->GetSize());
  // Both streams form one payload, header part first. The two sizes recorded below mark the split:
  // 100 header and 900 main bytes give 1000, with main data starting at 100.
  Array<uint8_t> plain(kMem_RsrcSystem);
  plain.Append(headerStream->Data(), headerBytes);
  plain.Append(mainStream->Data(), mainBytes);
  delete headerStream;
  delete mainStream;
  h.headerSize = headerBytes;
  h.mainSize = mainBytes;
  // Without parameters the payload is compressed.
  const bool compress = params ? params->m_compression : true;
  uint8_t header[RsMungedHeader::kSize];
  if (compress) {
    // compressBound gives the largest size the result can have, which sizes the buffer. compress2
    // then replaces packed with the real length, and only that many bytes are written out.
    uLongf packed = compressBound(uLong(plain.Count()));
    Array<uint8_t> stream(kMem_RsrcSystem);
    stream.Resize(uint32_t(packed));
    if (compress2(stream.Data(), &packed, plain.Data(), uLong(plain.Count()), Z_BEST_COMPRESSION) !=
        Z_OK) {
      LOG_ERROR(kLogCh_Rsrc, "%s: compressing the munged payload failed", descriptor->GetName());
      // Nothing has been appended yet, so a failure leaves the output empty.
      return false;
    }
    h.compression = 2;
    h.storedSize = uint32_t(packed);
    // Serialised only now, because the stored size is known after compression. It leaves out the
    // header itself, as GetEntryInfo expects.
    h.Serialize(header);
    out->Append(header, RsMungedHeader::kSize);
    out->Append(stream.Data(), uint32_t(packed));
  } else {
    // Value 1 marks a plain payload and 2 a zlib stream; CheckHeader refuses anything else. Here
    // the stored size equals header plus main size.
    h.compression = 1;
    h.storedSize = plain.Count();
    h.Serialize(header);
    out->Append(header, RsMungedHeader::kSize);
    out->Append(plain.Data(), plain.Count());
  }
  return true;
}
