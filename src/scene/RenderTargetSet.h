#pragma once
// The scene graph's render target set: the screen-sized and reduced targets the
// passes draw into, the screen fade, the overlay texture and the letterbox bars.
// Main thread: the script functions and the simulation's tick change it; frames
// carry copies of what the render thread reads. The targets are made, resized and
// re-made after a device reset on the main thread under the scene graph's device
// lock; the render thread draws into them while it owns the device.
#include <cstdint>

class FlashTextureTable;
class GraphicsManager;
class SceneGraph;
class Texture;

class RenderTargetSet {
 public:
  static constexpr int kReducedLevels = 5;

  // Null entries where there is no device (tools) or the device refused a target.
  struct Targets {
    Texture* sceneColor = nullptr;
    // The colour target's companion surface, where the deferred lights add what they
    // give: the scene colour itself, not owned here. May be absent.
    Texture* sceneLight = nullptr;
    Texture* sceneDepth = nullptr;  // depth-stencil
    // One target serving as the second G-buffer target, the velocity and the screen depth.
    Texture* gbuffer = nullptr;
    Texture* normal = nullptr;
    // The opaque pass's surface colour before any light, which the deferred lights shade,
    // with the surface's view distance in alpha (0 where nothing was drawn).
    Texture* albedo = nullptr;
    Texture* shadowOverlay = nullptr;
    Texture* screenCopy = nullptr;
    Texture* halfDepth = nullptr;  // half width and height: the sky and the bloom
    Texture* halfColor = nullptr;
    // Level j (1..5) at index j - 1: the back buffer's size >> j, rounded up to
    // powers of two from level 3 on; two targets a level, used in turn.
    Texture* reduced[kReducedLevels][2] = {};
  };

  // Without a scene graph and a graphics manager (tools, tests of the fade) no
  // targets are made; the device lock is the scene graph's.
  explicit RenderTargetSet(SceneGraph* scene = nullptr, GraphicsManager* graphics = nullptr);
  ~RenderTargetSet();
  RenderTargetSet(const RenderTargetSet&) = delete;
  RenderTargetSet& operator=(const RenderTargetSet&) = delete;

  // Fading to black runs at 2 per second, back to the scene at -0.8; leaving a
  // fully black screen holds it for at least 0.05 s.
  void StartScreenFade(bool toBlack);
  // Advances the hold, the fade level, the overlay strength and the letterbox by dt seconds.
  void UpdateScreenFade(float dt);
  // The level the fade will have after t more seconds.
  float GetScreenFade(float t) const;
  // Takes a reference on the texture (a resource handle, 0 for none) and lets go of
  // the old one; the strength becomes d / 0.6 + 1, or 0 without a texture.
  void SetOverlayTexture(uint32_t texture, float d);

  // Makes every target at the back buffer's size (half and reduced ones from it),
  // under the device lock. Always true: a target the device refuses stays null.
  bool CreateTargets();
  void ReleaseTargets();
  // Main thread, on a window resize: a windowed device whose back buffer differs
  // from (width, height) is reset to that size and the targets are made again.
  // False when nothing changed (full screen, same size, no device, failed reset).
  bool Resize(uint32_t width, uint32_t height);
  // Main thread, once a lost device can be reset: resets it and makes the targets
  // again. False (the device stays lost) when the reset fails.
  bool OnDeviceReset();
  const Targets& GetTargets() const { return m_targets; }
  // The world's Flash textures: made with the first targets, their textures made
  // again with the targets (a reset frees every slot); registrations live as long
  // as the set. Null without a device.
  FlashTextureTable* FlashTable() const { return m_flash; }
  // Render thread: the next target of a reduced level's pair (1..5), flipping the
  // level's alternation; null outside 1..5.
  Texture* NextReduced(int level);
  // The size the targets were made at (0 without targets).
  uint32_t Width() const { return m_width; }
  uint32_t Height() const { return m_height; }

  bool fadeToBlack = false;
  float fadeLevel = 0.0f;  // 0: the scene, 1: black
  float holdTime = 0.0f;   // seconds
  float fadeRate = 0.0f;   // per second
  uint32_t overlayTexture = 0;
  float overlayStrength = 0.0f;
  bool letterbox = false;
  float letterboxAmount = 0.0f;
  float letterboxRate = 1000.0f;  // per second, so it jumps
  // Picks the higher-precision variant of the colour targets.
  bool highPrecision = true;
  // The divisor of the sub-pixel screen offset in the frame constants.
  int32_t subPixelDivisor = 1;

 private:
  SceneGraph* m_scene;
  GraphicsManager* m_graphics;
  Targets m_targets;
  FlashTextureTable* m_flash = nullptr;
  uint8_t m_alternation[kReducedLevels] = {};
  uint32_t m_width = 0;
  uint32_t m_height = 0;
};
