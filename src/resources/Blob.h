#pragma once
// "Blob": a resource of arbitrary bytes, its manager, and BlobFile, a File over a
// Blob instance so that code that wants a stream of bytes can read any resource
// through the resource system. A Blob is built once and then only read.
#include <cstdint>

#include "resources/File.h"
#include "resources/RsHandle.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"

class Rs_Descriptor;

struct Blob {
  uint32_t size = 0;
  uint8_t* data = nullptr;  // owned; see BlobRsManager for how it is allocated
};

// Blobs read straight into a buffer of their own, which the blob then keeps.
class BlobRsManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor* descriptor) override;
  void DeleteObject(const Rs_Descriptor* descriptor, void* object) override;
  void* LoadObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor, const uint32_t* readInfo,
                   uint32_t* outValue, MemFile* data, RsFile* source) override;
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;
  void AllocReadBuffers(const RsHandle* handle, const uint32_t* readInfo, int32_t objectSize,
                        RsReadBuffers* out) override;
  // A buffer a blob took over is the blob's; the others are freed.
  void ReleaseReadData(RsReadBuffers* buffers) override;
  void FreeReadBuffers(RsReadBuffers* buffers) override;
  uint32_t GetObjectMemory(const Rs_Descriptor* descriptor, const void* object) override;
};

// The "Blob" type: names keep their extension and open as loose files.
Rs_Descriptor* BlobDescriptor();
// Enters "Blob" in the type registry (once; later calls do nothing).
void RegisterBlobType();

RS_DESCRIPTOR_OF(Blob, BlobDescriptor());

// Reads a Blob instance. Its size is known without loading; the first Read or
// Seek loads the blob (synchronously) and holds it until the file is destroyed.
// One thread at a time.
class BlobFile : public File {
 public:
  explicit BlobFile(RsHandle handle);
  ~BlobFile() override;

  int32_t Read(void* buffer, uint32_t count) override;
  int32_t Write(const void*, uint32_t) override { return kError; }
  // Origin 0, 1 or 2 (size plus offset); -1 for other origins and for results
  // outside 0..size.
  int64_t Seek(int64_t offset, int32_t origin) override;
  int64_t Tell() override { return m_position; }
  int64_t GetSize() override { return m_size; }
  void SetSize(int64_t) override {}
  void Flush() override {}

  bool IsLoaded() const { return m_blob != nullptr; }

 private:
  bool Acquire();

  uint32_t m_size = 0;
  const uint8_t* m_data = nullptr;
  uint32_t m_position = 0;
  RsHandle m_handle;
  Blob* m_blob = nullptr;
  bool m_acquireFailed = false;
};
