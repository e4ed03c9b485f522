#pragma once
// The kit's texture on the game side: a slot number of the recording renderer and
// the engine texture or Texture resource behind it. It creates, updates and frees
// the wrapped renderer's texture only by recording commands; the render thread
// makes them happen. Game thread, under the Flash lock.
#include <cstdint>

#include "core/Array.h"
#include "platform/flash/FlashKit.h"
#include "resources/RsHandle.h"

class GFxRendererKQ;
class Texture;

// How the Flash layer reaches the device from the game thread: the layer above
// (the scene graph) installs these; without them textures are made directly.
struct FlashDeviceAccess {
  void (*lock)() = nullptr;                    // take the device from the render thread
  void (*unlock)() = nullptr;                  // give it back
  void (*makeRoom)(uint32_t bytes) = nullptr;  // free texture memory first
};
void SetFlashDeviceAccess(const FlashDeviceAccess& access);

// Holds the device (when the layer above gave a way to take it) until Unlock or
// the end of the scope.
class FlashDeviceLock {
 public:
  FlashDeviceLock();
  ~FlashDeviceLock() { Unlock(); }
  FlashDeviceLock(const FlashDeviceLock&) = delete;
  FlashDeviceLock& operator=(const FlashDeviceLock&) = delete;
  void Unlock();

 private:
  bool m_held = false;
};

class GTextureKQ final : public GTexture {
 public:
  explicit GTextureKQ(GFxRendererKQ* renderer) : m_renderer(renderer) {}
  ~GTextureKQ() override;

  GRenderer* GetRenderer() const override;
  bool IsDataValid() const override { return true; }
  bool InitDynamicTexture(int32_t width, int32_t height, int32_t format, int32_t mipmaps,
                          int32_t usage, int32_t flags) override;
  bool InitTexture(const GImageBase* image, int32_t targetWidth, int32_t targetHeight) override;
  bool InitTextureFromNative(void*, int32_t, int32_t) override { return false; }
  void Update(int32_t level, int32_t rectCount, const GTextureUpdateRect* rects,
              const GImageBase* image) override;
  void* GetUserData() const override { return m_userData; }
  void SetUserData(void* data) override { m_userData = data; }
  void AddChangeHandler(GTextureChangeHandler* handler) override;
  void RemoveChangeHandler(GTextureChangeHandler* handler) override;

  // Binds an engine texture this object owns until its release command is recorded.
  bool BindEngineTexture(Texture* texture);
  // Binds a Texture resource (one reference kept); false, with a slot but no bind
  // command, when it does not load.
  bool BindTextureResource(RsHandle handle);
  void RegisterPendingHandlers();
  int32_t Handle() const { return m_handle; }

 private:
  void RecordRelease();
  GFxRendererKQ* m_renderer;  // not counted
  int32_t m_handle = 0;
  void* m_userData = nullptr;
  Texture* m_texture = nullptr;
  RsHandle m_resource = kRsNullHandle;
  Array<GTextureChangeHandler*> m_pending{kMem_Container};
};
