#pragma once
// The Flash kit's files and images from the engine's resources: movie files are
// Blob resources read through GDelegatedFile_KQ; images a movie loads from files
// are Texture resources named "UI/Flash/<movie>/<image>". Game thread, under the
// Flash lock.
#include <cstdint>

#include "core/String.h"
#include "platform/flash/FlashKit.h"
#include "resources/RsHandle.h"

class File;

// The kit's file over an engine file, which it owns.
class GDelegatedFile_KQ final : public GFile {
 public:
  explicit GDelegatedFile_KQ(File* file) : m_file(file) {}
  ~GDelegatedFile_KQ() override;
  const char* GetFilePath() override { return nullptr; }
  bool IsValid() override { return m_file != nullptr; }
  bool IsWritable() override { return false; }
  int32_t Tell() override { return int32_t(LTell()); }
  int64_t LTell() override;
  int32_t GetLength() override { return int32_t(LGetLength()); }
  int64_t LGetLength() override;
  int32_t GetErrorCode() override { return m_error; }
  int32_t Write(const uint8_t* buffer, int32_t bytes) override;
  int32_t Read(uint8_t* buffer, int32_t bytes) override;
  int32_t SkipBytes(int32_t bytes) override;
  int32_t BytesAvailable() override { return int32_t(LGetLength() - LTell()); }
  bool Flush() override;
  int32_t Seek(int32_t offset, int32_t origin) override { return int32_t(LSeek(offset, origin)); }
  int64_t LSeek(int64_t offset, int32_t origin) override;
  bool ChangeSize(int32_t) override { return false; }
  int32_t CopyFromStream(GFile*, int32_t) override { return -1; }
  bool Close() override;

 private:
  File* m_file;
  int32_t m_error = 0;
};

// Maps a kit path to the resource that serves it: paths with "/Shared/" go to the
// shared movies' files. `out` holds 260 bytes; a result that does not fit is
// refused (false, out empty), never cut.
bool MapFlashFilePath(const char* path, char out[260]);

class FlashFileOpener final : public GFxFileOpener {
 public:
  GFile* OpenFile(const char* path) override;
};

class FlashImageCreator final : public GFxImageCreator {
 public:
  GImageInfo* CreateImage(const GFxImageCreateInfo& info) override;
  // The Texture resource name an image request is looked up as; false when the
  // request goes to the kit's own creation (not a file, or a name without a folder).
  static bool ResourceNameFor(const GFxImageCreateInfo& info, String* out);
};

// The Texture resource of that name, or the null handle; no reference taken.
RsHandle LookupTextureByName(const char* name);
// A Blob file of that resource name, or null when there is none.
File* OpenBlobFileByName(const char* name);
