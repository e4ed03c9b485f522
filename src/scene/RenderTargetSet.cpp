#include "scene/RenderTargetSet.h"

#include "resources/RsHandle.h"
#include "resources/RsRef.h"

namespace {
float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
}  // namespace

RenderTargetSet::RenderTargetSet() { StartScreenFade(false); }

RenderTargetSet::~RenderTargetSet() { SetOverlayTexture(0, 0.0f); }

void RenderTargetSet::StartScreenFade(bool toBlack) {
  fadeToBlack = toBlack;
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
  if (fadeLevel > 0.99f) letterboxAmount = letterbox ? 1.0f : 0.0f;
  else letterboxAmount = Clamp01(letterboxAmount + (letterbox ? dt : -dt) * letterboxRate);
}

float RenderTargetSet::GetScreenFade(float t) const {
  if (t < holdTime) return fadeLevel;
  return Clamp01(fadeLevel + t * fadeRate);
}

void RenderTargetSet::SetOverlayTexture(uint32_t texture, float d) {
  if (RsHandleIsValid(texture)) rs_ref::AddRef(texture);
  if (RsHandleIsValid(overlayTexture)) rs_ref::RemoveRef(overlayTexture);
  overlayTexture = RsHandleIsValid(texture) ? texture : 0;
  overlayStrength = overlayTexture ? d / 0.6f + 1.0f : 0.0f;
}
