/*
 * Holds the raw bytes of a resource in memory and lets them be read as a File. The manager hands
 * out a read buffer and notes it in a table guarded by a lock; loading either makes that buffer
 * the blob's data or copies from it, and the release step frees just the buffers still in the
 * table. A BlobFile takes a reference on an instance, at once when it is already loaded and
 * otherwise at the first Read or Seek, and gives it back when destroyed.
 */
#include "resources/Blob.h"

#include <cstring>

#include "core/HashTable.h"
#include "core/Log.h"
#include "platform/Thread.h"
#include "resources/MemFile.h"
#include "resources/RsFile.h"
#include "resources/Rs_Descriptor.h"
#include "resources/Rs_InstanceMgr.h"

namespace {

BlobRsManager g_blobManager;
// Not required by clumps, never cached, never munged (no extension loaders),
// unloaded once nothing references it; names keep their extension.
Rs_Descriptor g_blobDescriptor("Blob", "*", "Arbitrary blobs of data", sizeof(Blob),
                               kRsCat_Interface,
                               kRsFlag_NotRequired | kRsFlag_NoAssetCache | 0x4 |
                                   kRsFlag_ManagerBuffers | kRsFlag_NoExtensionLoaders |
                                   kRsFlag_UnloadUnreferenced | kRsFlag_KeepExtension,
                               0, 1, &g_blobManager);

// Read buffers handed out and not yet taken over by a blob or given back; a blob
// only takes over a buffer it finds here.
platform::thread::Mutex g_outstandingLock{false};
HashTable<void*, uint8_t>& Outstanding() {
  // Sized at once, so the process-long table is made with the type, not mid-run.
  static HashTable<void*, uint8_t> table(kMem_RsrcSystem, 64);
  return table;
}

// Removal decides ownership: the one caller that gets true for a buffer must keep or free it, and
// a second caller gets false. This is what prevents a buffer from being freed twice.
bool TakeOutstanding(void* buffer) {
  platform::thread::LockGuard lock(g_outstandingLock);
  return Outstanding().Remove(buffer);
}

}  // namespace

Rs_Descriptor* BlobDescriptor() { return &g_blobDescriptor; }

void RegisterBlobType() {
  if (g_blobDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Outstanding();
  Rs_Descriptor::Register(&g_blobDescriptor, nullptr, nullptr, nullptr);
}

void* BlobRsManager::CreateObject(const Rs_Descriptor*) { return new (kMem_RsrcSystem) Blob; }

// Blob has no destructor, so its bytes are freed here first. One Free serves both origins, since
// adopted read buffers and copies both come from MemoryManager's Alloc.
void BlobRsManager::DeleteObject(const Rs_Descriptor*, void* object) {
  auto* blob = static_cast<Blob*>(object);
  if (!blob) return;
  MemoryManager::Instance().Free(blob->data);
  delete blob;
}

void* BlobRsManager::LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*, uint32_t*,
                                MemFile* data, RsFile*) {
  auto* blob = new (kMem_RsrcSystem) Blob;
  // No data gives an empty blob, not null; null is returned when the copy below finds no memory.
  if (!data) return blob;
  // The blob is what lies from the current position to the end: a 100-byte file at position 20
  // gives 80 bytes.
  const int64_t position = data->Tell();
  const int64_t size = data->GetSize() - position;
  blob->size = size > 0 ? uint32_t(size) : 0;
  uint8_t* bytes = data->Data() + position;
  // Adoption needs position 0, because the blob later frees its data pointer and that must be the
  // address Alloc returned. The position is tested first so that a buffer which is merely copied
  // stays in the table and is still freed by FreeReadBuffers.
  if (position == 0 && TakeOutstanding(data->Data())) {
    blob->data = bytes;  // the read buffer becomes the blob's
  } else if (blob->size > 0) {
    blob->data =
        static_cast<uint8_t*>(MemoryManager::Instance().Alloc(blob->size, 16, kMem_RsrcSystem));
    if (!blob->data) {
      LOG_ERROR(kLogCh_Rsrc, "No memory for a blob of %u bytes", blob->size);
      delete blob;
      return nullptr;
    }
    memcpy(blob->data, bytes, blob->size);
  }
  return blob;
}

void BlobRsManager::SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*,
                               void* object, uint32_t*, File*, File* main) {
  const auto* blob = static_cast<const Blob*>(object);
  if (blob && main && blob->size) main->Write(blob->data, blob->size);
}

void BlobRsManager::AllocReadBuffers(const RsHandle*, const uint32_t*, int32_t objectSize,
                                     RsReadBuffers* out) {
  const uint32_t size = objectSize > 0 ? uint32_t(objectSize) : 0;
  // Never a null buffer: an empty blob is still built from its (empty) read.
  void* buffer = MemoryManager::Instance().Alloc(size ? size : 1, 16, kMem_RsrcSystem);
  // Without memory or a free slot, `out` stays as it was and the buffer is not entered in the
  // table.
  if (!buffer || out->count >= RsReadBuffers::kMax) {
    MemoryManager::Instance().Free(buffer);
    return;
  }
  {
    platform::thread::LockGuard lock(g_outstandingLock);
    Outstanding().Insert(buffer, 1);
  }
  // The recorded size is the requested one, so an empty blob says 0 although 1 byte was allocated.
  out->buffers[out->count++] = {buffer, size};
}

void BlobRsManager::ReleaseReadData(RsReadBuffers* buffers) { FreeReadBuffers(buffers); }

void BlobRsManager::FreeReadBuffers(RsReadBuffers* buffers) {
  for (int32_t i = 0; i < buffers->count && i < RsReadBuffers::kMax; ++i)
    if (TakeOutstanding(buffers->buffers[i].data))
      MemoryManager::Instance().Free(buffers->buffers[i].data);
  // With the count at 0, a second call on the same set does nothing.
  buffers->count = 0;
}

// Counts the bytes held, not the Blob struct itself.
uint32_t BlobRsManager::GetObjectMemory(const Rs_Descriptor*, const void* object) {
  return object ? static_cast<const Blob*>(object)->size : 0;
}

// --- BlobFile ---

BlobFile::BlobFile(RsHandle handle) : File("blob"), m_handle(handle) {
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  // A handle that cannot be used is replaced by the null handle, and the file reports size 0.
  if (!RsHandleIsValid(handle) || !instances || !instances->IsValidIndex(RsHandleIndex(handle))) {
    m_handle = kRsNullHandle;
    return;
  }
  const uint32_t index = RsHandleIndex(handle);
  if (instances->GetEntry(index)->Loaded()) {
    // TryAcquire can still give null after Loaded() said yes; the size is then looked up as for an
    // instance that is not loaded.
    if (auto* blob = static_cast<Blob*>(instances->TryAcquire(index))) {
      m_blob = blob;
      m_size = blob->size;
      m_data = blob->data;
      return;
    }
  }
  // The size without loading: the container knows it, or its file does.
  RsFile* file = RsRef<Blob>::GetFile(handle);
  if (!file) return;
  // Entries are numbered from the file's base: index 503 in a file with base 500 is entry 3.
  const int32_t local = int32_t(index - file->GetBaseIndex());
  int64_t offset;
  int32_t stored, header, main;
  file->GetReadRange(local, &offset, &stored, &header, &main);
  // With -1 the file is opened just to measure it and closed again. A size that does not fit
  // int32_t leaves m_size at 0.
  if (stored == -1) {
    File* data = file->OpenFile(false, RsFile::kDevice_OpticalDisc, nullptr);
    if (!data) return;
    const int64_t size = data->GetSize();
    file->CloseFile(data, RsFile::kDevice_OpticalDisc);
    if (size < 0 || size > INT32_MAX) return;
    stored = int32_t(size);
  }
  RsEntryInfo info;
  if (file->GetEntryInfo(nullptr, BlobDescriptor(), local, &info, stored, header, 0, nullptr))
    m_size = info.mainSize;
}

BlobFile::~BlobFile() {
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  // m_blob is set only by a successful TryAcquire or Acquire, so this gives back exactly the one
  // reference taken.
  if (m_blob && RsHandleIsValid(m_handle) && instances)
    instances->Release(RsHandleIndex(m_handle), BlobDescriptor());
}

// Read and Seek both start here. The first call may load the blob; later ones return at once.
bool BlobFile::Acquire() {
  if (m_blob) return true;
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (m_acquireFailed || !RsHandleIsValid(m_handle) || !instances) return false;
  m_blob = static_cast<Blob*>(instances->Acquire(RsHandleIndex(m_handle), BlobDescriptor()));
  if (!m_blob) {
    // The failure is remembered, so later reads and seeks do not start another load.
    m_acquireFailed = true;
    m_size = 0;
    return false;
  }
  // The loaded size replaces the one looked up by the constructor, so GetSize may change at this
  // point.
  m_size = m_blob->size;
  m_data = m_blob->data;
  if (m_position > m_size) m_position = m_size;
  return true;
}

// Reads stop at the end: with size 10, position 8 and count 5 it copies 2 bytes. The result is 0
// at the end and also when the blob could not be loaded.
int32_t BlobFile::Read(void* buffer, uint32_t count) {
  if (!Acquire() || m_position >= m_size) return 0;
  uint32_t n = m_size - m_position;
  if (n > count) n = count;
  if (n > uint32_t(INT32_MAX)) n = uint32_t(INT32_MAX);
  memcpy(buffer, m_data + m_position, n);
  m_position += n;
  return int32_t(n);
}

int64_t BlobFile::Seek(int64_t offset, int32_t origin) {
  if (!Acquire()) return -1;
  int64_t target;
  switch (origin) {
    case kSeek_Start:
      target = offset;
      break;
    case kSeek_Current:
      target = int64_t(m_position) + offset;
      break;
    case kSeek_End:
      target = int64_t(m_size) + offset;
      break;
    default:
      return -1;
  }
  // The end itself is a valid position. With size 100, kSeek_End and -10 gives 90, while +1 gives
  // -1 and leaves the position alone.
  if (target < 0 || target > int64_t(m_size)) return -1;
  m_position = uint32_t(target);
  return target;
}
