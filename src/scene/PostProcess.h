#pragma once
// Post-processing after the scene passes: depth of field and motion blur constants,
// motion blur, bloom, tone mapping and combine, anti-aliasing, the final copy to
// the back buffer, then the screen overlay and the letterbox bars. Render thread;
// the fade, overlay and letterbox values come from the frame's copies.
#include <cstdint>

#include "core/math/Random.h"

class RenderContext;
class RenderTargetSet;
class SceneFrame;
class Texture;
struct FeatureSwitches;
struct LensSettings;
struct PostSettings;

// The frame's feature switches post-processing reads.
namespace post_switch {
inline constexpr int kPost = 84;
inline constexpr int kBloom = 85;
inline constexpr int kBloomOnly = 87;
inline constexpr int kCopyTransform = 88;
inline constexpr int kDepthOfField = 89;
inline constexpr int kDepthOfFieldNoDebug = 90;
inline constexpr int kMotionBlur = 91;
inline constexpr int kAntiAliasing = 92;
inline constexpr int kColorGrading = 93;
inline constexpr int kDebugDepth = 94;
inline constexpr int kDebugFocus = 95;
inline constexpr int kDebugMotion = 96;
}  // namespace post_switch

struct DepthOfFieldConstants {
  float blendRatios[4] = {};  // g_vFocalBlendRatios
  float planes[4] = {};       // g_vFocalPlanes: near edge, far edge, near plane, far plane
  float blurCoC[4] = {};      // g_vFocalBlurCoC
  float planeRatios[4] = {};  // g_vFocalPlaneRatios
  float motionBlurFilterScale = 0.0f;
  float motionBlurCameraVelocityScale = 0.0f;
};

// The constants of the lens values and the settings' offsets; the blur is 0
// unless depth of field is on. Non-finite inputs count as their defaults (each
// named once on the "Render" channel), so the constants stay finite.
DepthOfFieldConstants ComputeDepthOfFieldConstants(const LensSettings& lens,
                                                   const PostSettings& post, bool depthOfField);
// The screen fraction each letterbox bar covers so that a 16:9 picture remains;
// 0 unless width / height is below 1.76.
float LetterboxBarFraction(uint32_t width, uint32_t height);
// The opacity an overlay of this strength draws with: clamp(strength, 0, 1)^1.3.
float OverlayOpacity(float strength);

// Whether the targets bound on the context's device can be drawn into; otherwise
// false, with one "Render" error for each target name (a static string) naming the
// pass and the device's status.
bool RenderTargetsComplete(RenderContext& rc, const char* pass, const char* target);

// False, with one error a technique for the process naming it and `file`, when no
// loaded effect file has the technique: the caller skips its step.
bool TechniqueLoaded(RenderContext& rc, const char* technique, const char* file);

// The render thread's own generator for the post noise: the shared ones belong to
// the main thread.
Random& RenderThreadPostNoise();

// What the post chain asks of the passes around it.
struct PostProcessHooks {
  // Draws the frame's glow list into the bound half-size targets; null: none.
  void (*drawGlowPass)(RenderContext& rc, SceneFrame& frame, void* user) = nullptr;
  void* user = nullptr;
};

// The chain's working state over one frame's post-processing.
class PostProcessor {
 public:
  PostProcessor(RenderContext& rc, SceneFrame& frame, RenderTargetSet& targets,
                const PostProcessHooks& hooks = {});

  // Draws the current image into `target` (null: the back buffer) over the current
  // sub-rectangle; the target becomes current and the rectangle the whole image.
  // Skipped, with a "Render" error naming target and status, when the device
  // finds the target incomplete.
  bool PostStep(const char* technique, Texture* target);
  // The same with a second input.
  bool PostCombine(const char* technique, Texture* second, Texture* target);
  // The scene image copied into the copy target, bound as the screen image.
  void BindScreenCopy();
  void BindScreenDepth();
  void BindScreenVelocity();

  void Run(const LensSettings& lens, const PostSettings& post, const FeatureSwitches& switches);
  Texture* Current() const { return m_current; }
  // Steps skipped for an incomplete target.
  uint32_t SkippedSteps() const { return m_skipped; }

 private:
  void MainChain(const FeatureSwitches& switches);
  void Bloom(const FeatureSwitches& switches);
  void Overlay();
  void Letterbox();
  // The target's name in messages.
  const char* TargetName(const Texture* target) const;
  bool TargetComplete(const char* technique, Texture* target);

  RenderContext& m_rc;
  SceneFrame& m_frame;
  RenderTargetSet& m_targets;
  PostProcessHooks m_hooks;
  Texture* m_current = nullptr;
  float m_rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  uint32_t m_skipped = 0;
};

// After the scene passes: the whole chain for the frame.
void RenderPostProcess(RenderContext& rc, SceneFrame& frame, RenderTargetSet& targets,
                       const LensSettings& lens, const PostSettings& post,
                       const FeatureSwitches& switches, const PostProcessHooks& hooks = {});
