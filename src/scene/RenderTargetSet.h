#pragma once
// The scene graph's render target set: the screen fade, the overlay texture and
// the letterbox bars. Main thread: the script functions and the simulation's
// tick change it; frames carry copies of what the render thread reads.
#include <cstdint>

class RenderTargetSet {
 public:
  RenderTargetSet();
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

  bool fadeToBlack = false;
  float fadeLevel = 0.0f;  // 0: the scene, 1: black
  float holdTime = 0.0f;   // seconds
  float fadeRate = 0.0f;   // per second
  uint32_t overlayTexture = 0;
  float overlayStrength = 0.0f;
  bool letterbox = false;
  float letterboxAmount = 0.0f;
  float letterboxRate = 1000.0f;  // per second, so it jumps
};
