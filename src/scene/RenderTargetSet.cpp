/*
 * Makes, frees and re-makes the textures that frames are drawn into, all sized from the device's
 * back buffer, and advances the screen fade, overlay and letterbox values. Resize and
 * OnDeviceReset reset the device, then run ReleaseTargets and CreateTargets in that order. Both
 * already hold the scene graph's device lock when CreateTargets takes it again, so one thread must
 * be able to nest that lock. The fade half touches no device and works without a graphics manager.
 */
#include "scene/RenderTargetSet.h"

#include "gfx/GraphicsManager.h"
#include "gfx/Texture.h"
#include "gfx/TextureFormat.h"
#include "resources/RsHandle.h"
#include "resources/RsRef.h"
#include "scene/FlashTextureTable.h"
#include "scene/SceneGraph.h"
#include "core/math/Scalar.h"

namespace {

uint32_t PowerOfTwoAtLeast(uint32_t v) {
  // Doubles from 1, so 0 gives 1, 8 stays 8 and 135 gives 256.
  uint32_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Holds the scene graph's device lock for a scope (nothing without a scene graph).
class DeviceLock {
 public:
  explicit DeviceLock(SceneGraph* scene) : m_scene(scene) {
    if (m_scene) m_scene->LockDevice();
  }
  ~DeviceLock() {
    if (m_scene) m_scene->UnlockDevice();
  }
  // A copy would unlock the device a second time when it went out of scope.
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  SceneGraph* m_scene;
};

}  // namespace

RenderTargetSet::RenderTargetSet(SceneGraph* scene, GraphicsManager* graphics)
    : m_scene(scene), m_graphics(graphics) {
  ReleaseTargets();
  CreateTargets();
  StartScreenFade(false);
}

RenderTargetSet::~RenderTargetSet() {
  ReleaseTargets();
  delete m_flash;
  m_flash = nullptr;
  // Handle 0 only gives back the reference held on the current overlay.
  SetOverlayTexture(0, 0.0f);
}

bool RenderTargetSet::CreateTargets() {
  TextureList* list = m_graphics ? m_graphics->GetTextureList() : nullptr;
  if (!list || !m_graphics->DeviceRecord()) return true;
  DeviceLock lock(m_scene);
  const pgpu::PresentParameters& present = m_graphics->DeviceRecord()->settings.present;
  const uint32_t w = present.backBufferWidth, h = present.backBufferHeight;
  if (w == 0 || h == 0) return true;
  m_width = w;
  m_height = h;
  // The set re-makes its targets after a reset itself, so the list leaves them alone.
  const uint32_t flags = kTEXFLAG_RenderTarget | kTEXFLAG_NoRestore;
  const TextureFormat color = highPrecision ? kTEXFMT_A16B16G16R16F : kTEXFMT_8888;
  auto target = [&](TextureFormat format, uint32_t tw, uint32_t th) {
    // The clamp to 1 matters for the half and reduced sizes: a back buffer one pixel high halves
    // to 0.
    return list->Create(format, tw < 1 ? 1 : tw, th < 1 ? 1 : th, 1, flags);
  };
  auto depth = [&](uint32_t tw, uint32_t th) {
    return list->CreateDepthStencil(tw < 1 ? 1 : tw, th < 1 ? 1 : th, flags | kTEXFLAG_DepthUsage);
  };
  Targets& t = m_targets;
  t.sceneColor = target(color, w, h);
  // An alias of the scene colour, so ReleaseTargets clears it but must not release it as a texture
  // of its own.
  t.sceneLight = t.sceneColor;
  t.sceneDepth = depth(w, h);
  t.gbuffer = target(kTEXFMT_A16B16G16R16F, w, h);
  t.normal = target(kTEXFMT_8888, w, h);
  t.albedo = target(kTEXFMT_A16B16G16R16F, w, h);
  t.shadowOverlay = target(kTEXFMT_8888, w, h);
  t.screenCopy = target(color, w, h);
  t.halfDepth = depth(w / 2, h / 2);
  t.halfColor = target(color, w / 2, h / 2);
  // For 1920 x 1080 the levels are 960 x 540, 480 x 270, then 240 x 135 rounded up to 256 x 256,
  // 128 x 128 and 64 x 64.
  for (int level = 1; level <= kReducedLevels; ++level) {
    uint32_t lw = w >> level, lh = h >> level;
    if (level >= 3) {
      lw = PowerOfTwoAtLeast(lw);
      lh = PowerOfTwoAtLeast(lh);
    }
    for (Texture*& pair : t.reduced[level - 1]) pair = target(color, lw, lh);
    m_alternation[level - 1] = 0;
  }
  if (!m_flash) m_flash = new (kMem_Graphics) FlashTextureTable(m_graphics, flags);
  else m_flash->CreateTextures();
  return true;
}

void RenderTargetSet::ReleaseTargets() {
  if (m_graphics) {
    Texture** all[] = {&m_targets.sceneColor, &m_targets.sceneDepth, &m_targets.gbuffer,
                       &m_targets.normal,     &m_targets.albedo,     &m_targets.shadowOverlay,
                       &m_targets.screenCopy, &m_targets.halfDepth,  &m_targets.halfColor};
    for (Texture** slot : all) m_graphics->ReleaseTexture(*slot);
    for (auto& pair : m_targets.reduced)
      for (Texture*& target : pair) m_graphics->ReleaseTexture(target);
  }
  // Meshes showing a Flash texture lose it; their registrations stay.
  if (m_flash) m_flash->ReleaseTextures();
  m_targets = Targets{};
  m_width = m_height = 0;
}

bool RenderTargetSet::Resize(uint32_t width, uint32_t height) {
  if (!m_graphics || !m_graphics->DeviceRecord() || width == 0 || height == 0) return false;
  DeviceLock lock(m_scene);
  const DeviceSettings& current = m_graphics->DeviceRecord()->settings;
  if ((m_graphics->Flags() & GraphicsManager::kFlag_Fullscreen) || !current.present.windowed)
    return false;
  if (current.present.backBufferWidth == width && current.present.backBufferHeight == height)
    return false;
  // The device record is only referenced by current, so the new size goes into a copy that
  // ResetDevice receives.
  DeviceSettings next = current;
  next.present.backBufferWidth = width;
  next.present.backBufferHeight = height;
  const bool reset = m_graphics->ResetDevice(next);
  ReleaseTargets();
  CreateTargets();
  return reset;
}

bool RenderTargetSet::OnDeviceReset() {
  if (!m_graphics || !m_graphics->DeviceRecord()) return false;
  DeviceLock lock(m_scene);
  const bool reset = m_graphics->ResetDevice(m_graphics->DeviceRecord()->settings);
  // A zero-sized (minimised) window keeps the targets until it has a size again.
  const pgpu::PresentParameters& present = m_graphics->DeviceRecord()->settings.present;
  if (reset && (present.backBufferWidth == 0 || present.backBufferHeight == 0)) return reset;
  ReleaseTargets();
  // After a failed reset the set stays empty, with null targets and a size of 0.
  if (reset) CreateTargets();
  return reset;
}

Texture* RenderTargetSet::NextReduced(int level) {
  if (level < 1 || level > kReducedLevels) return nullptr;
  uint8_t& turn = m_alternation[level - 1];
  Texture* next = m_targets.reduced[level - 1][turn];
  // Calls for one level return entries 0, 1, 0 and so on, so the target handed out before stays
  // untouched while the new one is drawn.
  turn ^= 1;
  return next;
}

void RenderTargetSet::StartScreenFade(bool toBlack) {
  fadeToBlack = toBlack;
  // A full fade to black takes 0.5 s and a full fade back 1.25 s.
  fadeRate = toBlack ? 2.0f : -0.8f;
  if (!toBlack && fadeLevel >= 0.999f && holdTime < 0.05f) holdTime = 0.05f;
}

void RenderTargetSet::UpdateScreenFade(float dt) {
  holdTime -= dt;
  if (holdTime <= 0.0f) {
    holdTime = 0.0f;
    fadeLevel = Clamp01(fadeLevel + dt * fadeRate);
  }
  if (overlayTexture) {
    overlayStrength -= 0.6f * dt;
    if (overlayStrength < 0.0f) overlayStrength = 0.0f;
    if (overlayStrength <= 0.00001f) SetOverlayTexture(0, 0.0f);
  }
  // Under a nearly black screen the bars jump to their final state, where the change cannot be
  // seen.
  if (fadeLevel > 0.99f) letterboxAmount = letterbox ? 1.0f : 0.0f;
  else letterboxAmount = Clamp01(letterboxAmount + (letterbox ? dt : -dt) * letterboxRate);
}

float RenderTargetSet::GetScreenFade(float t) const {
  if (t < holdTime) return fadeLevel;
  // Gives what one UpdateScreenFade(t) would: no movement while the hold outlasts t, otherwise
  // movement for the whole of t.
  return Clamp01(fadeLevel + t * fadeRate);
}

void RenderTargetSet::SetOverlayTexture(uint32_t texture, float d) {
  // The new reference comes first, so setting the texture that is already shown cannot drop its
  // last reference in between.
  if (RsHandleIsValid(texture)) rs_ref::AddRef(texture);
  if (RsHandleIsValid(overlayTexture)) rs_ref::RemoveRef(overlayTexture);
  overlayTexture = RsHandleIsValid(texture) ? texture : 0;
  // With d = 3 the strength starts at 6, which UpdateScreenFade wears down at 0.6 per second in 10
  // seconds.
  overlayStrength = overlayTexture ? d / 0.6f + 1.0f : 0.0f;
}
