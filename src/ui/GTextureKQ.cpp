/*
 * Turns the kit's texture calls into commands of the current recording and makes the engine
 * textures those commands carry. The init calls create a texture through the optional device
 * hooks, then bind it: the old slot's release is recorded, a new slot taken, the bind recorded,
 * and waiting change handlers follow. While m_handle is 0, updates and releases record nothing and
 * handlers collect in m_pending.
 */
#include "ui/GTextureKQ.h"

#include <cstring>

#include "gfx/GraphicsManager.h"
#include "gfx/Texture.h"
#include "resources/Rs_InstanceMgr.h"
#include "resources/TextureType.h"
#include "ui/GFxRendererKQ.h"

namespace {

FlashDeviceAccess g_deviceAccess;

// Twice the bytes rounded to pages: room for the texture and its staging copy.
uint32_t RoomFor(uint64_t bytes) {
  // 100 by 50 A8 pixels are 5000 bytes, rounded up to 8192 and doubled to 16384; the cap keeps a
  // larger result from wrapping in 32 bits.
  return uint32_t(std::min<uint64_t>(((bytes + 4095) & ~uint64_t(4095)) * 2, 0xFFFFFFFFu));
}

// Gives null for a side outside 1 to 4096, or without a graphics manager or texture list. Making
// room and creating share one hold of the device, which ends before the return.
Texture* CreateEngineTexture(TextureFormat format, int32_t width, int32_t height, uint32_t flags) {
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return nullptr;
  if (!g_graphicsManager || !g_graphicsManager->GetTextureList()) return nullptr;
  if (g_deviceAccess.lock) g_deviceAccess.lock();
  const uint64_t bytes = uint64_t(width) * uint64_t(height) * (format == kTEXFMT_A8 ? 1 : 4);
  if (g_deviceAccess.makeRoom) g_deviceAccess.makeRoom(RoomFor(bytes));
  Texture* texture = g_graphicsManager->GetTextureList()->Create(format, uint32_t(width),
                                                                 uint32_t(height), 1, flags);
  if (g_deviceAccess.unlock) g_deviceAccess.unlock();
  return texture;
}

}  // namespace

void SetFlashDeviceAccess(const FlashDeviceAccess& access) { g_deviceAccess = access; }

FlashDeviceLock::FlashDeviceLock() {
  if (!g_deviceAccess.lock) return;
  g_deviceAccess.lock();
  m_held = true;
}

// m_held is cleared on the first call, so the destructor does not give the device back again after
// an early Unlock.
void FlashDeviceLock::Unlock() {
  if (!m_held) return;
  m_held = false;
  if (g_deviceAccess.unlock) g_deviceAccess.unlock();
}

GTextureKQ::~GTextureKQ() {
  if (m_handle) RecordRelease();
  m_pending.Free();
}

GRenderer* GTextureKQ::GetRenderer() const { return m_renderer; }

// Runs before a rebind changes the members, because the command copies the old slot, resource and
// texture. Zeroing them afterwards keeps the same slot from being released twice.
void GTextureKQ::RecordRelease() {
  PutOperand(m_renderer->AppendCommand(kFlashCmd_TextureRelease),
             FlashOpTextureRelease{m_handle, m_resource,
                                   uint64_t(reinterpret_cast<uintptr_t>(m_texture))});
  // The texture and the resource reference go with the command.
  m_texture = nullptr;
  m_resource = kRsNullHandle;
  m_handle = 0;
}

bool GTextureKQ::InitDynamicTexture(int32_t width, int32_t height, int32_t, int32_t, int32_t,
                                    int32_t) {
  BindEngineTexture(CreateEngineTexture(kTEXFMT_A8, width, height, 0x8040u));
  return true;
}

bool GTextureKQ::InitTexture(const GImageBase* image, int32_t, int32_t) {
  if (!image) return false;
  Texture* texture = CreateEngineTexture(kTEXFMT_8888, image->width, image->height, 0);
  if (texture) {
    // CreateEngineTexture has already given the device back, so the copy takes it anew.
    if (g_deviceAccess.lock) g_deviceAccess.lock();
    CopyImageToTexture(texture, 0, 0, image, image->width, image->height);
    if (g_deviceAccess.unlock) g_deviceAccess.unlock();
  }
  BindEngineTexture(texture);
  return true;
}

void GTextureKQ::Update(int32_t, int32_t rectCount, const GTextureUpdateRect* rects,
                        const GImageBase* image) {
  if (m_handle) m_renderer->RecordTextureUpdate(m_handle, rectCount, rects, image);
}

void GTextureKQ::AddChangeHandler(GTextureChangeHandler* handler) {
  if (m_handle) {
    PutOperand(m_renderer->AppendCommand(kFlashCmd_AddHandler),
               FlashOpHandler{m_handle, 0, uint64_t(reinterpret_cast<uintptr_t>(handler))});
  } else {
    m_pending.Add(handler);
  }
}

void GTextureKQ::RemoveChangeHandler(GTextureChangeHandler* handler) {
  if (m_handle) {
    PutOperand(m_renderer->AppendCommand(kFlashCmd_RemoveHandler),
               FlashOpHandler{m_handle, 0, uint64_t(reinterpret_cast<uintptr_t>(handler))});
  } else {
    m_pending.Remove(handler);
  }
}

bool GTextureKQ::BindEngineTexture(Texture* texture) {
  if (m_handle) RecordRelease();
  m_resource = kRsNullHandle;
  m_handle = m_renderer->AllocTextureSlot();
  m_texture = texture;
  PutOperand(m_renderer->AppendCommand(kFlashCmd_TextureBind),
             FlashOpTextureBind{m_handle, 0, uint64_t(reinterpret_cast<uintptr_t>(texture))});
  RegisterPendingHandlers();
  return true;
}

bool GTextureKQ::BindTextureResource(RsHandle handle) {
  if (m_handle) RecordRelease();
  m_texture = nullptr;
  m_resource = kRsNullHandle;
  m_handle = m_renderer->AllocTextureSlot();
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  if (!RsHandleIsValid(handle) || !instances) return false;
  auto* texture =
      static_cast<Texture*>(instances->Acquire(RsHandleIndex(handle), TextureDescriptor()));
  if (!texture) {
    instances->Release(RsHandleIndex(handle), TextureDescriptor());
    return false;
  }
  // The reference is tracked by m_resource while m_texture stays null, so the later release
  // command carries the resource handle and a texture of 0.
  m_resource = handle;
  PutOperand(m_renderer->AppendCommand(kFlashCmd_TextureBind),
             FlashOpTextureBind{m_handle, 0, uint64_t(reinterpret_cast<uintptr_t>(texture))});
  RegisterPendingHandlers();
  return true;
}

// Called once the slot is set and the bind recorded, so each handler becomes a command behind that
// bind. The list is swapped out first because AddChangeHandler can itself append to m_pending.
void GTextureKQ::RegisterPendingHandlers() {
  Array<GTextureChangeHandler*> pending(kMem_Container);
  Array<GTextureChangeHandler*>::Swap(pending, m_pending);
  for (GTextureChangeHandler* handler : pending) AddChangeHandler(handler);
  m_pending.Free();
}
