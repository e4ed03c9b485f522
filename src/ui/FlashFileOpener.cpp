/*
 * Serves the Flash kit's file and image requests by turning each request into a resource name and
 * looking that name up in the instance manager. A movie path goes through MapFlashFilePath to a
 * blob lookup, and the resulting file is wrapped in an adapter that forwards the kit's calls. An
 * image request is renamed, looked up as a texture and bound to a renderer texture, with the kit's
 * own creation as the fallback. Failed lookups come back as null handles or null pointers.
 */
#include "ui/FlashFileOpener.h"

#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "gfx/Texture.h"
#include "resources/Blob.h"
#include "resources/File.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/TextureType.h"
#include "ui/GFxRendererKQ.h"
#include "ui/GTextureKQ.h"

GDelegatedFile_KQ::~GDelegatedFile_KQ() { delete m_file; }

int64_t GDelegatedFile_KQ::LTell() { return m_file ? m_file->Tell() : -1; }
int64_t GDelegatedFile_KQ::LGetLength() { return m_file ? m_file->GetSize() : -1; }

int32_t GDelegatedFile_KQ::Write(const uint8_t* buffer, int32_t bytes) {
  return m_file && bytes >= 0 ? m_file->Write(buffer, uint32_t(bytes)) : -1;
}

int32_t GDelegatedFile_KQ::Read(uint8_t* buffer, int32_t bytes) {
  return m_file && bytes >= 0 ? m_file->Read(buffer, uint32_t(bytes)) : -1;
}

int32_t GDelegatedFile_KQ::SkipBytes(int32_t bytes) {
  // Origin 1 seeks from the current position. Success returns the count asked for, not a measured
  // distance.
  if (!m_file || m_file->Seek(bytes, 1) == -1) return -1;
  return bytes;
}

bool GDelegatedFile_KQ::Flush() {
  if (m_file) m_file->Flush();
  return true;
}

int64_t GDelegatedFile_KQ::LSeek(int64_t offset, int32_t origin) {
  return m_file ? m_file->Seek(offset, origin) : -1;
}

// Clearing the pointer keeps the destructor from deleting the file twice; later reads, writes and
// seeks return -1.
bool GDelegatedFile_KQ::Close() {
  delete m_file;
  m_file = nullptr;
  m_error = 0;
  return true;
}

bool MapFlashFilePath(const char* path, char out[260]) {
  out[0] = 0;
  if (!path) return false;
  const char* shared = std::strstr(path, "/Shared/");
  int n = 0;
  if (!shared) {
    n = std::snprintf(out, 260, "%s", path);
  } else {
    // Skips the 8 characters of "/Shared/", leaving the movie's file name.
    const char* rest = shared + 8;
    if (std::strcmp(rest, "ControllerIcons.gfx") == 0) {
      n = std::snprintf(out, 260, "%s",
                        "Data/UI/Xbox360_ControllerIcons/Opt/Xbox360_ControllerIcons.gfx");
    } else {
      // The folder is the name up to its first dot: "x/Shared/Menu.gfx" gives base 4 and
      // "Data/UI/Menu/Opt/Menu.gfx". Without a dot the whole name is used.
      const char* dot = std::strchr(rest, '.');
      const int base = dot ? int(dot - rest) : int(std::strlen(rest));
      n = std::snprintf(out, 260, "Data/UI/%.*s/Opt/%s", base, rest, rest);
    }
  }
  // snprintf returns the length it wanted to write, so 259 characters still fit beside the
  // terminator and 260 means the text was cut.
  if (n < 0 || n >= 260) {
    out[0] = 0;
    return false;
  }
  return true;
}

RsHandle LookupTextureByName(const char* name) {
  RsHandle handle = kRsNullHandle;
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (!name || !name[0] || !instances) return handle;
  instances->LookupNameLocked(TextureDescriptor(), &handle, name);
  return handle;
}

File* OpenBlobFileByName(const char* name) {
  RsHandle handle = kRsNullHandle;
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (!name || !name[0] || !instances) return nullptr;
  instances->LookupNameLocked(BlobDescriptor(), &handle, name);
  if (!RsHandleIsValid(handle)) return nullptr;
  return new (kMem_Flash) BlobFile(handle);
}

GFile* FlashFileOpener::OpenFile(const char* path) {
  char mapped[260];
  if (!MapFlashFilePath(path, mapped)) return nullptr;
  File* file = OpenBlobFileByName(mapped);
  if (!file) return nullptr;
  // The adapter takes ownership of the blob file and deletes it on Close or destruction.
  return new GDelegatedFile_KQ(file);
}

bool FlashImageCreator::ResourceNameFor(const GFxImageCreateInfo& info, String* out) {
  if (info.kind != 2 || !info.file.fileName) return false;
  const char* name = info.file.fileName;
  const char* slash = std::strrchr(name, '/');
  const char* backslash = std::strrchr(name, '\\');
  // The later separator wins, so "a/b\c.png" yields "c.png".
  const char* last = slash > backslash ? slash : backslash;
  if (!last) return false;
  *out = String::Formatted("UI/Flash/%s/%s", info.file.exporterName ? info.file.exporterName : "",
                           last + 1);
  return true;
}

GImageInfo* FlashImageCreator::CreateImage(const GFxImageCreateInfo& info) {
  String name;
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  // The cast is unchecked: info.renderer must be null or a GFxRendererKQ.
  auto* renderer = static_cast<GFxRendererKQ*>(info.renderer);
  if (renderer && instances && ResourceNameFor(info, &name)) {
    const RsHandle handle = LookupTextureByName(name.CStr());
    if (RsHandleIsValid(handle)) {
      auto* texture =
          static_cast<Texture*>(instances->Acquire(RsHandleIndex(handle), TextureDescriptor()));
      if (texture) {
        auto* kit = static_cast<GTextureKQ*>(renderer->CreateTexture());
        kit->BindTextureResource(handle);
        // The size is read from the texture while it is still acquired, so both releases come
        // after this.
        GImageInfo* image = new GImageInfo(kit, texture->width, texture->height);
        instances->Release(RsHandleIndex(handle), TextureDescriptor());
        kit->Release();
        return image;
      }
      instances->Release(RsHandleIndex(handle), TextureDescriptor());
    }
  }
  return GFxImageCreator::CreateImage(info);
}
