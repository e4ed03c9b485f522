/*
 * Turns the frame's scene colour into the back buffer picture by a chain of blits, each running
 * one shader technique. The chain hands one image along: m_current is what the next step reads,
 * and a step that draws makes its target current. Run uploads the blur constants, then MainChain
 * applies motion blur, builds the bloom image and combines the two. The overlay and then the
 * letterbox bars go straight onto the back buffer, so they must come last. A step whose technique
 * or target cannot be used leaves m_current alone, and the next step reads the earlier image.
 */
#include "scene/PostProcess.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/Log.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderParameters.h"
#include "gfx/Texture.h"
#include "resources/RsRef.h"
#include "scene/RenderSettings.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneFrame.h"

namespace {

// Names each non-finite attribute once for the process: a record that is broken
// stays broken every frame.
void WarnNonFinite(const char* record, const char* attribute, std::atomic<bool>& warned) {
  // The exchange sets the flag and returns its old value in one operation, so two threads meeting
  // the same bad value still log it once.
  if (warned.exchange(true)) return;
  LOG_WARN(kLogCh_Render, "%s \"%s\" is not finite: its default is used", record, attribute);
}

float Finite(float value, float fallback, const char* record, const char* attribute,
             std::atomic<bool>& warned) {
  if (std::isfinite(value)) return value;
  WarnNonFinite(record, attribute, warned);
  return fallback;
}

// Shares its index with LensSettings::values and g_lensWarned, so a change of order here puts the
// wrong name in the warnings.
constexpr const char* kLensNames[13] = {"DOFNearPlane",
                                        "DOFFarPlane",
                                        "DOFFocusPlane",
                                        "DOFBlurScale",
                                        "DOFFocusedRange",
                                        "Lens5",
                                        "Lens6",
                                        "Lens7",
                                        "Lens8",
                                        "Lens9",
                                        "Lens10",
                                        "MotionBlurFilterScale",
                                        "MotionBlurCameraVelocityScale"};
std::atomic<bool> g_lensWarned[13];
std::atomic<bool> g_postWarned[5];
std::atomic<bool> g_motionBlurSkipped;

// Target names already reported: a target that stays incomplete is named once.
constexpr int kReportedTargets = 32;
// Holds the callers' pointers, not copies of the text, so each name must stay valid for the life
// of the process, as a string literal does.
std::atomic<const char*> g_reportedTargets[kReportedTargets];

// Slots fill from the front and are never emptied, so the first null slot ends the search. Names
// compare by address, not by text.
bool FirstReport(const char* target) {
  for (std::atomic<const char*>& slot : g_reportedTargets) {
    const char* seen = slot.load();
    if (seen == target) return false;
    if (!seen) {
      const char* empty = nullptr;
      // A failed exchange leaves the other thread's pointer in `empty`: the same name is already
      // reported, while a different one sends the search on to the next slot.
      if (slot.compare_exchange_strong(empty, target)) return true;
      if (empty == target) return false;
    }
  }
  // With all 32 slots taken, a further target goes unreported; RenderTargetsComplete still returns
  // false for it.
  return false;
}

}  // namespace

bool TechniqueLoaded(RenderContext& rc, const char* technique, const char* file) {
  // A loaded technique returns before the lock, so only a missing one pays for the mutex and the
  // search.
  if (rc.HasTechnique(technique)) return true;
  static std::mutex lock;
  static std::vector<std::string> named;
  std::lock_guard<std::mutex> hold(lock);
  if (std::find(named.begin(), named.end(), technique) == named.end()) {
    // The list keeps its own copy and compares by text, so the caller's string may be temporary.
    named.emplace_back(technique);
    LOG_ERROR(kLogCh_Render, "\"%s\" has no technique \"%s\": its step is skipped", file,
              technique);
  }
  return false;
}

bool RenderTargetsComplete(RenderContext& rc, const char* pass, const char* target) {
  pgpu::Device* device = rc.cache->device;
  const char* status = nullptr;
  // Having no device counts as complete, so callers carry on as if the target could be drawn into.
  if (!device || device->CheckRenderTargets(&status) == pgpu::kOk) return true;
  // The limit goes by target alone: a second pass that fails on the same target gets false without
  // a log line.
  if (FirstReport(target))
    LOG_ERROR(kLogCh_Render, "%s skipped: target \"%s\" is incomplete (%s)", pass, target,
              status ? status : "unknown status");
  return false;
}

DepthOfFieldConstants ComputeDepthOfFieldConstants(const LensSettings& lens,
                                                   const PostSettings& post, bool depthOfField) {
  static const LensSettings kLensDefaults;
  static const PostSettings kPostDefaults;
  float L[13];
  for (int i = 0; i < 13; ++i)
    L[i] = Finite(lens.values[i], kLensDefaults.values[i], "LensSettings", kLensNames[i],
                  g_lensWarned[i]);
  const float multiplier = Finite(post.m_dofBlurMultiplier, kPostDefaults.m_dofBlurMultiplier,
                                  "PostSettings", "DOFBlurMultiplier", g_postWarned[0]);
  const float offsetX = Finite(post.m_dofPlaneOffsets.x, kPostDefaults.m_dofPlaneOffsets.x,
                               "PostSettings", "DOFPlaneOffsets", g_postWarned[1]);
  // Shares its flag with the x offset, so when both are non-finite only one warning appears.
  const float offsetY = Finite(post.m_dofPlaneOffsets.y, kPostDefaults.m_dofPlaneOffsets.y,
                               "PostSettings", "DOFPlaneOffsets", g_postWarned[1]);
  const float rangeOffset = Finite(post.m_dofFocusRangeOffset, kPostDefaults.m_dofFocusRangeOffset,
                                   "PostSettings", "DOFFocusRangeOffset", g_postWarned[2]);

  DepthOfFieldConstants c;
  // B scales every blend ratio and blur circle, so 0 turns the blur off while the planes and their
  // ratios are still computed. Run relies on this when only motion blur is on.
  const float B = depthOfField ? multiplier * L[3] : 0.0f;
  c.blendRatios[0] = 1.2f * B;
  c.blendRatios[1] = B;
  const float R = L[4] + rangeOffset;
  const float Y = L[1] + offsetY;
  // The bounds keep 0.3 between N and D and between G and Y. With L[0] = 1, L[1] = 100, L[2] = 10,
  // L[4] = 2 and no offsets: R = 2, D = 8, G = 12, N = 1, Y = 100, and the ratios are 1/7, 1/88
  // and 1/99.
  const float D = std::max(L[2] - R, 0.3f);
  const float G = std::min(L[2] + R, Y - 0.3f);
  const float N = std::min(D - 0.3f, std::max(L[0] + offsetX, 0.1f));
  c.planes[0] = D;
  c.planes[1] = G;
  c.planes[2] = N;
  c.planes[3] = Y;
  c.blurCoC[0] = B * L[5];
  c.blurCoC[1] = B * L[6];
  c.blurCoC[2] = B * std::max(L[5], L[6]);
  c.blurCoC[3] = B;
  // A far plane offset can bring the planes together: the ratios then stay finite.
  auto inverse = [](float span) { return span > 1e-6f ? 1.0f / span : 1e6f; };
  c.planeRatios[0] = inverse(D - N);
  c.planeRatios[1] = inverse(Y - G);
  // Nothing above keeps Y clear of N: Y = 1 with N = 1 gives 1e6, and so does a negative span.
  c.planeRatios[2] = inverse(Y - N);
  c.motionBlurFilterScale = L[11];
  c.motionBlurCameraVelocityScale = L[12];
  return c;
}

float LetterboxBarFraction(uint32_t width, uint32_t height) {
  if (!width || !height) return 0.0f;
  const float aspect = float(width) / float(height);
  // 16:9 is about 1.778, so a screen just short of it, such as 1.77, gets no hairline bars.
  if (aspect >= 1.76f) return 0.0f;
  // 0.5625 is 9/16, which makes the product the share of the height that a 16:9 picture fills. For
  // 1024 x 768 it is 0.75, and each bar takes half of the rest, 0.125.
  return (1.0f - 0.5625f * aspect) * 0.5f;
}

// The clamp has to come first, since pow of a negative base with the exponent 1.3 is NaN. A
// strength of 0.5 gives about 0.41.
float OverlayOpacity(float strength) { return std::pow(std::clamp(strength, 0.0f, 1.0f), 1.3f); }

Random& RenderThreadPostNoise() {
  // Each calling thread gets its own generator, started from the same seed, so no lock is needed
  // as long as the reference stays on the thread that asked for it.
  static thread_local Random generator(0x9E3779B9u);
  return generator;
}

// Keeps references to the context, frame and targets, which must outlive the processor; the hooks
// are copied. Until Run sets m_current, PostStep and PostCombine return false.
PostProcessor::PostProcessor(RenderContext& rc, SceneFrame& frame, RenderTargetSet& targets,
                             const PostProcessHooks& hooks)
    : m_rc(rc), m_frame(frame), m_targets(targets), m_hooks(hooks) {}

// Both textures of a reduced pair give the same name, so a failing level is logged once. Each
// result is a string literal because FirstReport keeps the pointer.
const char* PostProcessor::TargetName(const Texture* target) const {
  const RenderTargetSet::Targets& t = m_targets.GetTargets();
  if (!target) return "back buffer";
  struct Named {
    const Texture* texture;
    const char* name;
  };
  const Named named[] = {{t.sceneColor, "scene colour"},
                         {t.screenCopy, "screen copy"},
                         {t.normal, "normal"},
                         {t.halfColor, "half-size colour"},
                         {t.halfDepth, "half-size depth"},
                         {t.gbuffer, "screen depth"}};
  for (const Named& n : named)
    if (n.texture == target) return n.name;
  for (int level = 0; level < RenderTargetSet::kReducedLevels; ++level)
    for (const Texture* pair : t.reduced[level])
      if (pair == target) {
        static const char* const kLevels[] = {"reduced level 1", "reduced level 2",
                                              "reduced level 3", "reduced level 4",
                                              "reduced level 5"};
        return kLevels[level];
      }
  return "target";
}

bool PostProcessor::TargetComplete(const char* technique, Texture* target) {
  if (!m_rc.cache->device) return true;
  Texture* bound = target ? target : m_rc.Manager()->BackBufferTexture();
  if (!bound) return false;
  // The device checks whatever is bound, so the target must be bound before the question is asked;
  // it stays bound afterwards.
  m_rc.SetRenderTargets(bound, nullptr, nullptr, nullptr, nullptr, false);
  // The step's name is formatted only for the report.
  if (m_rc.cache->device->CheckRenderTargets(nullptr) == pgpu::kOk) return true;
  char pass[96];
  snprintf(pass, sizeof pass, "post step \"%s\"", technique);
  // Asks the device again, this time for the status text, and logs it if this target is new.
  if (RenderTargetsComplete(m_rc, pass, TargetName(target))) return true;
  ++m_skipped;
  return false;
}

namespace {
constexpr const char* kWorkspaceFile = "Win/Shaders/Workspace.fxo";
}  // namespace

bool PostProcessor::PostStep(const char* technique, Texture* target) {
  // The technique is checked before the target, so a missing one neither changes the bound targets
  // nor counts in m_skipped.
  if (!m_current || !TechniqueLoaded(m_rc, technique, kWorkspaceFile)) return false;
  m_frame.TracePass("post %s into %s", technique, TargetName(target));
  if (!TargetComplete(technique, target)) return false;
  Texture* destination = target ? target : m_rc.Manager()->BackBufferTexture();
  const bool drawn = m_rc.Blit(m_current, destination, technique, m_rect, nullptr, nullptr);
  m_current = destination;
  // The sub-rectangle applied to the image just read; the new current image is used whole.
  m_rect[0] = m_rect[1] = 0.0f;
  m_rect[2] = m_rect[3] = 1.0f;
  return drawn;
}

bool PostProcessor::PostCombine(const char* technique, Texture* second, Texture* target) {
  if (!m_current || !second || !TechniqueLoaded(m_rc, technique, kWorkspaceFile)) return false;
  m_frame.TracePass("post %s with %s into %s", technique, TargetName(second), TargetName(target));
  if (!TargetComplete(technique, target)) return false;
  const bool drawn = m_rc.Blit2(m_current, second, target, technique, m_rect);
  m_current = target ? target : m_rc.Manager()->BackBufferTexture();
  m_rect[0] = m_rect[1] = 0.0f;
  m_rect[2] = m_rect[3] = 1.0f;
  return drawn;
}

void PostProcessor::BindScreenCopy() {
  const RenderTargetSet::Targets& t = m_targets.GetTargets();
  // Blits directly instead of through PostStep, so the chain's current image does not change.
  if (t.sceneColor && t.screenCopy)
    m_rc.Blit(t.sceneColor, t.screenCopy, "ImageCopy", nullptr, nullptr, nullptr);
  m_rc.SetShaderTexture(t.screenCopy, SHADER_PARAMETER("g_samScreenImage"));
  m_rc.SetShaderTexture(t.screenCopy, SHADER_PARAMETER("g_samScreenImagePoint"));
}

// The gbuffer texture serves as both depth and velocity: BindScreenVelocity binds the same one to
// another sampler.
void PostProcessor::BindScreenDepth() {
  m_rc.SetShaderTexture(m_targets.GetTargets().gbuffer, SHADER_PARAMETER("g_samScreenDepth"));
  m_rc.SetShaderTexture(nullptr, SHADER_PARAMETER("g_samScreenDepthColor"));
}

void PostProcessor::BindScreenVelocity() {
  m_rc.SetShaderTexture(m_targets.GetTargets().gbuffer, SHADER_PARAMETER("g_samScreenVelocity"));
}

void PostProcessor::Run(const LensSettings& lens, const PostSettings& post,
                        const FeatureSwitches& sw) {
  m_current = m_targets.GetTargets().sceneColor;
  m_rect[0] = m_rect[1] = 0.0f;
  m_rect[2] = m_rect[3] = 1.0f;
  // Without a scene image nothing is drawn, not even the overlay or the bars. With kPost off the
  // scene is copied and those two are skipped as well.
  if (!m_current) return;
  if (!sw.Get(post_switch::kPost)) {
    PostStep("ImageCopy", nullptr);
    return;
  }
  const bool dof = sw.Get(post_switch::kDepthOfField) != 0;
  if (dof || sw.Get(post_switch::kMotionBlur)) {
    const DepthOfFieldConstants c = ComputeDepthOfFieldConstants(lens, post, dof);
    m_rc.SetShaderVec4(c.blendRatios, SHADER_PARAMETER("g_vFocalBlendRatios"));
    m_rc.SetShaderVec4(c.planes, SHADER_PARAMETER("g_vFocalPlanes"));
    m_rc.SetShaderVec4(c.blurCoC, SHADER_PARAMETER("g_vFocalBlurCoC"));
    m_rc.SetShaderVec4(c.planeRatios, SHADER_PARAMETER("g_vFocalPlaneRatios"));
    m_rc.SetShaderFloat(SHADER_PARAMETER("g_fMotionBlurFilterScale"), c.motionBlurFilterScale);
    m_rc.SetShaderFloat(SHADER_PARAMETER("g_fMotionBlurCameraVelocityScale"),
                        c.motionBlurCameraVelocityScale);
  }
  MainChain(sw);
  Overlay();
  // Follows the overlay so that the bars cover it.
  Letterbox();
}

void PostProcessor::MainChain(const FeatureSwitches& sw) {
  using namespace post_switch;
  const RenderTargetSet::Targets& t = m_targets.GetTargets();
  const bool grading = sw.Get(kColorGrading) != 0;
  const char* toneMap = grading ? "ImageAddToneMapLDRColor" : "ImageAddToneMapLDR";
  const char* combine = grading ? "ImageDOFCombineLDRColor" : "ImageDOFCombineLDR";
  if (sw.Get(kMotionBlur)) {
    if (t.gbuffer && t.screenCopy) {
      BindScreenDepth();
      BindScreenVelocity();
      PostStep("ImageMotionBlur", t.screenCopy);
    } else if (!g_motionBlurSkipped.exchange(true)) {
      LOG_WARN(kLogCh_Render, "motion blur skipped: no velocity target");
    }
  }
  // Taken after motion blur, so the combine reads the blurred image when that step ran. Bloom
  // replaces m_current, and this pointer is the way back to the picture.
  Texture* base = m_current;
  if (sw.Get(kDepthOfField) || sw.Get(kAntiAliasing)) {
    if (sw.Get(kDebugDepth) || sw.Get(kDebugFocus) || sw.Get(kDebugMotion)) {
      BindScreenDepth();
      m_rc.SetShaderTexture(t.normal, SHADER_PARAMETER("g_samScreenNormal"));
      // Depth wins over the motion view when both are on. These views are reached only with depth
      // of field or anti-aliasing on.
      if (sw.Get(kDebugDepth) || (sw.Get(kDebugFocus) && !sw.Get(kDepthOfFieldNoDebug))) {
        PostStep("ImageDOFDebug", nullptr);
      } else if (sw.Get(kDebugMotion)) {
        BindScreenDepth();
        BindScreenVelocity();
        PostStep("ImageMotionBlurDebug", nullptr);
      }
      return;
    }
    Bloom(sw);
    if (sw.Get(kBloomOnly)) {
      PostStep("ImageCopy", nullptr);
      return;
    }
    if (!sw.Get(kCopyTransform)) {
      Texture* bloom = m_current;
      m_current = base;
      // The combine blurs by the screen depth; without depth of field (anti-aliasing
      // alone) its blur circle is none, whatever an earlier frame left.
      BindScreenDepth();
      if (!sw.Get(kDepthOfField)) {
        static const float kNone[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        m_rc.SetShaderVec4(kNone, SHADER_PARAMETER("g_vFocalBlurCoC"));
      }
      if (sw.Get(kAntiAliasing)) {
        // The normal target serves as scratch here: the filter must read the combined image while
        // it writes the back buffer. The normals are lost, so nothing later in the frame may read
        // them.
        PostCombine(combine, bloom, t.normal);
        PostStep("ImageFXAAFilter", nullptr);
      } else {
        PostCombine(combine, bloom, nullptr);
      }
      return;
    }
  } else {
    Bloom(sw);
    if (sw.Get(kBloomOnly)) {
      PostStep("ImageCopy", nullptr);
      return;
    }
    if (!sw.Get(kCopyTransform)) {
      Texture* bloom = m_current;
      m_current = base;
      PostCombine(toneMap, bloom, nullptr);
      return;
    }
  }
  // Reached only with kCopyTransform on, as the other paths have returned; the current image is
  // the one Bloom left.
  m_rc.SetShaderMatrix(SHADER_PARAMETER("g_mImageCopyTransform"), &mat4::kIdentity.m[0][0]);
  PostStep("ImageCopyTransform", nullptr);
}

// Leaves its result in m_current for the caller, which must have saved the picture beforehand.
// Filters the scene to half size, shrinks it through levels 1 to 4, then merges back up to half
// size.
void PostProcessor::Bloom(const FeatureSwitches& sw) {
  const RenderTargetSet::Targets& t = m_targets.GetTargets();
  if (!sw.Get(post_switch::kBloom)) {
    // No bloom: a black level-4 image adds nothing.
    m_current =
        m_rc.defaultTextures[kDefTex_Black] ? m_rc.defaultTextures[kDefTex_Black] : m_current;
    PostStep("ImageCopy", m_targets.NextReduced(4));
    return;
  }
  if (!t.halfColor || !t.halfDepth) return;
  if (t.gbuffer && TechniqueLoaded(m_rc, "ImageDownsampleDepth", kWorkspaceFile)) {
    m_frame.TracePass("post ImageDownsampleDepth into half-size depth");
    // The source is the gbuffer and not the current image, so this bypasses PostStep and has to
    // check the technique and trace the pass itself.
    m_rc.Blit(t.gbuffer, t.halfDepth, "ImageDownsampleDepth", nullptr, nullptr, nullptr);
  }
  PostStep("ImageBloomFilterLDR", t.halfColor);
  // Runs after the bloom filter, which would overwrite the glow, and before the first reduction,
  // so that the glow is blurred with the rest.
  if (m_hooks.drawGlowPass) {
    m_rc.SetRenderTargets(t.halfColor, nullptr, nullptr, nullptr, t.halfDepth, false);
    m_hooks.drawGlowPass(m_rc, m_frame, m_hooks.user);
  }
  m_current = t.halfColor;

  // Indexed by level number; entry 0 stays null.
  Texture* levels[5] = {};
  m_rc.SetShaderFloat(SHADER_PARAMETER("g_fBoxFilterWidth"), 1.0f);
  PostStep("ImageBoxFilter4ToGamma", m_targets.NextReduced(1));
  levels[1] = m_current;
  m_rc.SetShaderFloat(SHADER_PARAMETER("g_fBoxFilterWidth"), 2.0f);
  for (int level = 2; level <= 4; ++level) {
    PostStep("ImageBoxFilter4", m_targets.NextReduced(level));
    // Reads what the box filter has just written at this level, so the two NextReduced calls must
    // give different textures.
    PostStep("ImageDiamondFilter4", m_targets.NextReduced(level));
    levels[level] = m_current;
  }
  m_current = levels[4];
  // Merges 4 with 3, that result with 2, then with 1. The last merge can overwrite halfColor
  // because only level 1 was read from it.
  PostCombine("ImageMax", levels[3], m_targets.NextReduced(3));
  PostCombine("ImageMax", levels[2], m_targets.NextReduced(2));
  PostCombine("ImageMaxToLinear", levels[1], t.halfColor);
}

void PostProcessor::Overlay() {
  // Written as a negated comparison so that a NaN strength is rejected too.
  if (!m_frame.overlayTexture || !(m_frame.overlayStrength > 0.0f)) return;
  Texture* overlay = RsRef<Texture>::Get(m_frame.overlayTexture);
  Texture* back = m_rc.Manager()->BackBufferTexture();
  if (!overlay || !back) return;
  const float colour[4] = {1.0f, 1.0f, 1.0f, OverlayOpacity(m_frame.overlayStrength)};
  m_rc.Blit(overlay, back, "ImageSpriteCopy", nullptr, nullptr, colour);
}

void PostProcessor::Letterbox() {
  const float amount = std::min(m_frame.letterboxAmount, 1.0f);
  Texture* back = m_rc.Manager()->BackBufferTexture();
  Texture* black = m_rc.defaultTextures[kDefTex_Black];
  // The amount is the bars' opacity, not their size; a NaN passes through std::min and is rejected
  // here.
  if (!(amount > 0.0f) || !back || !black) return;
  const float bar = LetterboxBarFraction(back->width, back->height);
  if (bar <= 0.0f) return;
  const float colour[4] = {0.0f, 0.0f, 0.0f, amount};
  const float top[4] = {0.0f, 0.0f, 1.0f, bar};
  // Rectangles are left, top, right, bottom as fractions of the screen. With bar = 0.125 the bars
  // cover 0 to 0.125 and 0.875 to 1, leaving 576 of 768 rows.
  const float bottom[4] = {0.0f, 1.0f - bar, 1.0f, 1.0f};
  m_rc.Blit(black, back, "ImageSpriteCopy", nullptr, top, colour);
  m_rc.Blit(black, back, "ImageSpriteCopy", nullptr, bottom, colour);
}

void RenderPostProcess(RenderContext& rc, SceneFrame& frame, RenderTargetSet& targets,
                       const LensSettings& lens, const PostSettings& post,
                       const FeatureSwitches& switches, const PostProcessHooks& hooks) {
  // Lives for one call, so the current image and skip count start afresh each time, while the
  // report limits last for the process.
  PostProcessor processor(rc, frame, targets, hooks);
  processor.Run(lens, post, switches);
}
