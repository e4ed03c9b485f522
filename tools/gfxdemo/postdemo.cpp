// gfxdemo post STEP: each screen pass over pictures made here, so its figures depend on
// the pass alone. The screen depth and velocity target holds the view distance in red,
// the velocity about 0.5 in green and blue and 1 in alpha where a surface is.
#include "postdemo.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ToolCli.h"
#include "core/math/Frustum.h"
#include "core/math/Box3.h"
#include "core/math/Mat4.h"
#include "core/math/Sphere.h"
#include "gfx/GpuBuffer.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/ShaderNames.h"
#include "gfx/VertexFormat.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderParameters.h"
#include "gfx/Texture.h"
#include "platform/gpu/Gpu.h"
#include "scene/PostProcess.h"
#include "scene/RenderSettings.h"
#include "scene/Decals.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneFrame.h"
#include "scene/SceneResources.h"
#include "scene/ShadowCascades.h"

namespace postdemo {

// Printed by DrawStep when a name matches none of its comparisons. The list is plain text apart
// from those comparisons, so a new step has to be added in both places.
const char kStepNames[] =
    "ssao, ssao-off, bilateral, stencil, motionblur, motionblur-still, bloom, dof-debug, "
    "motion-debug, decals, dof";

namespace {

constexpr float kPi = 3.14159265358979f;

// The lookup result is dereferenced at once, so the name must be one that FindShaderParameter
// knows.
const ShaderParameterDescriptor& Param(const char* name) { return *FindShaderParameter(name); }

// A picture read back: A8R8G8B8 a pixel, row 0 the top.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  // Row and column are not checked against the size. The row is widened to size_t before the
  // multiplication, so the index is not limited to 32 bits.
  uint32_t At(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
  // The shift picks the byte: 16 red, 8 green, 0 blue. For the pixel 0xFF8040C0, a shift of 16
  // gives 0x80, which is 128.
  int Channel(uint32_t x, uint32_t y, int shift) const { return int((At(x, y) >> shift) & 0xFF); }
  int Red(uint32_t x, uint32_t y) const { return Channel(x, y, 16); }
  int Green(uint32_t x, uint32_t y) const { return Channel(x, y, 8); }
  int Blue(uint32_t x, uint32_t y) const { return Channel(x, y, 0); }
};

// Copies the top level of a texture into memory. It expects four bytes a pixel, so a float target
// has to be blitted to a 32-bit one first. On a null texture or a failed lock it returns false and
// leaves the picture as it was.
bool Read(Texture* texture, Picture* out) {
  void* bits = nullptr;
  int32_t pitch = 0;
  if (!texture || pgpu::Failed(texture->Lock(0, &bits, &pitch, 0x8)) || !bits) return false;
  out->width = texture->width;
  out->height = texture->height;
  out->pixels.resize(size_t(out->width) * out->height);
  // Rows are copied one by one because the pitch, the byte distance between locked rows, may be
  // larger than width * 4. The copy in memory has no gaps.
  for (uint32_t y = 0; y < out->height; ++y)
    memcpy(&out->pixels[size_t(y) * out->width], static_cast<const char*>(bits) + y * pitch,
           out->width * 4);
  texture->Unlock(0);
  return true;
}

// The mean and standard deviation of one channel over a rectangle.
void Spread(const Picture& p, int shift, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
            double* mean, double* deviation) {
  // The rectangle is half open: x1 and y1 are outside it. The deviation is the root of the mean
  // square less the squared mean. That difference is held at 0 or above, since rounding on a flat
  // area could make it slightly negative and the root NaN. An empty rectangle gives 0 for both
  // results.
  double sum = 0, squares = 0;
  uint32_t n = 0;
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x) {
      const double v = p.Channel(x, y, shift);
      sum += v;
      squares += v * v;
      ++n;
    }
  *mean = n ? sum / n : 0;
  *deviation = n ? std::sqrt(std::max(squares / n - *mean * *mean, 0.0)) : 0;
}

// The view distance packed as the occlusion targets keep it: 24 bits over 1024 units
// in green, blue and alpha.
uint32_t PackedDepth(float distance, uint32_t occlusion) {
  // Distances of 1024 or more share the largest value. For distance 5, v is 81919, or 0x013FFF:
  // the low byte FF goes to alpha, the high byte 01 to green and the middle byte 3F to blue. With
  // occlusion 255 in red the pixel is 0xFFFF013F. Occlusion must stay within 0 to 255, or its
  // upper bits run into alpha.
  const uint32_t v = uint32_t(std::floor(std::min(distance / 1024.0f, 1.0f) * 16777215.0f));
  return (v & 0xFF) << 24 | occlusion << 16 | (v >> 16) << 8 | ((v >> 8) & 0xFF);
}

// Holds what the steps share. A step paints its input with Colour, Screen or Fill, runs the pass
// under test, reads the result back into a Picture, prints figures from it and ends with Save.
// Start comes before this and Stop after it. The context keeps shader constants and bound targets
// between calls, so the order of calls inside a step matters.
struct Demo {
  GraphicsManager* manager;
  RenderContext* context = nullptr;
  RenderTargetSet* targets = nullptr;
  ShadowResources shadows;
  // Textures made by Colour and Screen. They are kept until Stop, so a step can use one as a
  // source or read it again at any point.
  std::vector<Texture*> made;
  // Taken from the target set. Input textures get this same size, so one texel of an input stands
  // for one pixel of the screen targets.
  uint32_t width = 0, height = 0;

  // Nothing is undone here on failure: DrawStep calls Stop whether this returns true or false. The
  // frame is begun last, after the targets exist and the rotation texture is filled.
  bool Start(GraphicsManager* m) {
    FrameArenaPool::Create();
    manager = m;
    context = manager->CreateRenderContext();
    targets = new RenderTargetSet(nullptr, manager);
    width = targets->Width();
    height = targets->Height();
    TextureList* list = manager->GetTextureList();
    shadows.rotation = list->Create(kTEXFMT_8888, 4, 4, 1, 0);
    if (!context || !targets->GetTargets().sceneColor || !shadows.rotation ||
        !CreateShadowAtlas(list, shadows) || !CreateOcclusionTargets(list, width, height, shadows))
      return false;
    void* bits = nullptr;
    int32_t pitch = 0;
    if (pgpu::Failed(shadows.rotation->Lock(0, &bits, &pitch, 0))) return false;
    scene_resources::FillRotationTexels(static_cast<uint8_t*>(bits), pitch);
    shadows.rotation->Unlock(0);
    return manager->BeginFrame(context);
  }
  // Ends the frame before releasing what its draws used. The deferred releases are flushed after
  // the last release above them, and the arena pool, which Start creates first, is destroyed last.
  void Stop() {
    manager->EndFrame();
    ReleaseShadowAtlas(manager, shadows);
    ReleaseOcclusionTargets(manager, shadows);
    manager->ReleaseTexture(shadows.rotation);
    for (Texture* t : made) manager->ReleaseTexture(t);
    delete targets;
    manager->DestroyRenderContext(context);
    manager->FlushDeferredReleases();
    FrameArenaPool::Destroy();
  }

  // A texture filled by `fill` (x, y) -> A8R8G8B8.
  template <typename Fill>
  Texture* Colour(Fill fill) {
    Texture* t = manager->GetTextureList()->Create(kTEXFMT_8888, width, height, 1, 0);
    if (!t) return nullptr;
    // Registered before the lock, so Stop releases the texture even if the lock fails. The caller
    // gets null only when the texture could not be created.
    made.push_back(t);
    void* bits = nullptr;
    int32_t pitch = 0;
    if (pgpu::Failed(t->Lock(0, &bits, &pitch, 0))) return t;
    for (uint32_t y = 0; y < height; ++y) {
      // The offset is worked out in ptrdiff_t, since a uint32_t row times an int32_t pitch would
      // otherwise be unsigned 32-bit arithmetic.
      auto* row = reinterpret_cast<uint32_t*>(static_cast<char*>(bits) + ptrdiff_t(y) * pitch);
      for (uint32_t x = 0; x < width; ++x) row[x] = fill(x, y);
    }
    t->Unlock(0);
    return t;
  }
  // The screen depth and velocity target from `fill` (x, y, out rgba), through a float
  // texture copied in as the depth pass would have drawn it.
  template <typename Fill>
  void Screen(Fill fill) {
    // A float format holds view distances such as 200 or 400 and small velocity offsets without
    // the rounding of 8-bit channels. If the texture cannot be made or locked, the copy is not
    // reached and gbuffer keeps its contents.
    Texture* t = manager->GetTextureList()->Create(kTEXFMT_A32B32G32R32F, width, height, 1, 0);
    if (!t) return;
    made.push_back(t);
    void* bits = nullptr;
    int32_t pitch = 0;
    if (pgpu::Failed(t->Lock(0, &bits, &pitch, 0))) return;
    for (uint32_t y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<float*>(static_cast<char*>(bits) + ptrdiff_t(y) * pitch);
      // The callback gets a pointer to the four floats of one pixel and has to write each of them,
      // as nothing is filled in beforehand.
      for (uint32_t x = 0; x < width; ++x) fill(x, y, row + 4 * x);
    }
    t->Unlock(0);
    context->Blit(t, targets->GetTargets().gbuffer, "ImageCopy", nullptr, nullptr, nullptr);
  }
  void Fill(Texture* target, uint32_t colour) {
    // Clear acts on the bound target, so the texture is bound first. It stays bound afterwards,
    // and a caller that goes on to draw elsewhere must set its own targets.
    context->SetRenderTargets(target, nullptr, nullptr, nullptr, nullptr, false);
    manager->GetDevice()->Clear(0, nullptr, pgpu::kClear_Target, colour, 1.0f, 0);
  }
  // Filmic parameters that make the tone curve x, exposure 1, neutral grading, and a
  // white bloom added whole above `cutoff`.
  void IdentityCurve(float cutoff) {
    // These constants go to the context, so they must be set before Post runs the passes. They let
    // the back buffer be compared with the input directly, as MotionBlur does when it subtracts
    // one from the other.
    const float one[4] = {1, 1, 1, 1}, zero[4] = {0, 0, 0, 0};
    const float p1[4] = {0, 1, 0, 0}, p2[4] = {0, 0, 1, 0}, p3[4] = {1, 0, 0, 0};
    context->SetShaderVec4(p1, Param("g_vFilmicParams1"));
    context->SetShaderVec4(p2, Param("g_vFilmicParams2"));
    context->SetShaderVec4(p3, Param("g_vFilmicParams3"));
    context->SetShaderFloat(Param("g_fExpOverWhitePoint"), 1.0f);
    context->SetShaderVec4(one, Param("g_vColorScale"));
    context->SetShaderVec4(zero, Param("g_vColorBalance"));
    context->SetShaderVec4(zero, Param("g_vColorControls"));
    context->SetShaderFloat(Param("g_fBloomCutoff"), cutoff);
    context->SetShaderFloat(Param("g_fBloomStrength"), 1.0f);
    context->SetShaderVec4(one, Param("g_vBloomColor"));
  }
  static FeatureSwitches Switches(std::initializer_list<int> on) {
    FeatureSwitches s;
    // Switches 0 to 119 are turned off except 36 to 39, which keep their default values. The
    // listed ones are set afterwards, so they win: Switches({80}) leaves 80 on and the rest off,
    // apart from those four.
    for (int n = 0; n < 120; ++n)
      if (n < 36 || n > 39) s.Set(n, 0);
    for (int n : on) s.Set(n, 1);
    return s;
  }
  void Post(const FeatureSwitches& switches) {
    // The frame, lens and post settings are default ones, so steps differ only in their switches,
    // the target contents and the constants already set on the context. Callers read the result
    // from the back buffer.
    SceneFrame frame;
    RenderPostProcess(*context, frame, *targets, LensSettings{}, PostSettings{}, switches);
  }
  // A camera at 1.6 units looking level, 60 degrees high, for the shadow and occlusion
  // passes.
  void View(SceneFrame& frame) {
    // The matrices build on each other: the projection is inverted, the view frustum comes from
    // that inverse, and the world frustum comes from the view frustum and viewToWorld. Only the
    // translation row of viewToWorld is written, so its rotation stays at the default.
    SceneView& view = frame.renderView;
    view.eye = {0.0f, 1.6f, 0.0f};
    view.nearPlane = 0.1f;
    view.farPlane = 500.0f;
    const float aspect = float(width) / float(height);
    view.SetUnitScreen(60.0f, aspect, width, height);
    view.viewToWorld.SetRow3(3, view.eye);
    mat4::MakePerspective(view.viewToProject, 60.0f, aspect, 0.1f, 500.0f);
    mat4::InverseOrIdentity(view.viewToProject, view.projectToView);
    Frustum::FromMatrix(view.projectToView, view.viewFrustum);
    Frustum::Transform(view.viewToWorld, view.viewFrustum, view.worldFrustum);
    const float unitScreen[4] = {view.unitScreenWidth * 0.5f, view.unitScreenHeight * -0.5f, 0, 0};
    context->SetShaderVec4(unitScreen, Param("g_vCameraUnitScreen"));
  }
  bool Save(Texture* result, const char* out) {
    // The result is copied to the back buffer even when no file is wanted, and a null path then
    // counts as success. Decals relies on that copy to read its picture.
    Texture* back = manager->BackBufferTexture();
    if (result != back) context->Blit(result, back, "ImageCopy", nullptr, nullptr, nullptr);
    return !out || manager->SaveBackBufferPng(out);
  }
};

// A level floor 1.6 units below the eye meeting a wall 6 units ahead: the crease is
// the row where the two distances are equal.
int Occlusion(Demo& d, bool on, const char* out) {
  // Half of the 60 degree view height set up in View, so the painted distances agree with the
  // camera.
  const float tanY = std::tan(30.0f * kPi / 180.0f);
  d.Screen([&](uint32_t, uint32_t y, float* rgba) {
    const float ndcY = 1.0f - 2.0f * (float(y) + 0.5f) / float(d.height);
    float distance = 6.0f;
    // Only rows below the horizon can meet the floor, and the test also keeps the divisor above
    // zero. At the bottom edge the floor is 1.6 / 0.577, about 2.8 units away. Further up it
    // recedes until the wall at 6 is nearer.
    if (ndcY < 0.0f) distance = std::min(distance, 1.6f / (-ndcY * tanY));
    rgba[0] = distance;
    rgba[1] = rgba[2] = 0.5f;
    rgba[3] = 1.0f;
  });
  SceneFrame frame;
  d.View(frame);
  frame.features = on ? Demo::Switches({80}) : Demo::Switches({});
  const RenderTargetSet::Targets& t = d.targets->GetTargets();
  Picture overlay;
  for (int n = 1; n <= 2; ++n) {
    // Read before the pass runs, so the number printed is the turn the pass started with. The
    // overlay is measured once, after the second run.
    const uint32_t writes = d.shadows.occlusionTurn;
    RenderShadowOverlay(*d.context, frame, d.shadows, *d.targets);
    if (on)
      printf("frame %d occlusion into target %u, depth into target %u\n", n, writes, writes ^ 1);
  }
  if (!Read(t.shadowOverlay, &overlay)) return tool::Fail("the overlay cannot be read");
  // Setting the floor distance to 6 gives -ndcY = 1.6 / (6 * 0.577), about 0.462. The row is then
  // 0.731 of the height, or 526 on a target 720 high.
  const uint32_t crease = uint32_t((1.0f + 1.6f / 6.0f / tanY) * 0.5f * float(d.height));
  if (!on) {
    uint32_t white = 0;
    for (uint32_t p : overlay.pixels) white += p == 0xFFFFFFFFu;
    printf("overlay white %u of %zu\n", white, overlay.pixels.size());
  } else {
    double creaseMean, floorMean, floorDeviation, wallMean, deviation;
    // Five rows centred on the crease are compared with the bottom 40 rows of floor and with the
    // wall down to 60 rows above the crease. The subtractions are unsigned, so the target must be
    // tall enough for the crease row to exceed 60.
    Spread(overlay, 8, 0, crease - 2, d.width, crease + 3, &creaseMean, &deviation);
    Spread(overlay, 8, 0, d.height - 40, d.width, d.height, &floorMean, &floorDeviation);
    Spread(overlay, 8, 0, 0, d.width, crease - 60, &wallMean, &deviation);
    // The lowest floor value is kept beside the mean because a few dark pixels would hardly move
    // an average over 40 full rows.
    int floorLowest = 255;
    for (uint32_t y = d.height - 40; y < d.height; ++y)
      for (uint32_t x = 0; x < d.width; ++x)
        floorLowest = std::min(floorLowest, overlay.Green(x, y));
    printf("crease row %u green %.1f\nfloor green %.1f lowest %d\nwall green %.1f\n", crease,
           creaseMean, floorMean, floorLowest, wallMean);
  }
  return d.Save(t.shadowOverlay, out) ? 0 : tool::Fail("cannot write \"%s\"", out);
}

// Occlusion at two distances 10 units apart, open on the left and 64 on the right, over
// noise about 128 on a flat strip at the bottom, blurred along rows and down columns.
int Bilateral(Demo& d, const char* out) {
  const uint32_t strip = d.height * 2 / 3;
  uint32_t seed = 12345;
  // The fixed seed and row order give the same picture on each run. The top byte less 128 ranges
  // from -128 to 127. Scaled by 40 / 128 it becomes -40 to 39, so the strip's occlusion lies
  // between 88 and 167.
  auto noise = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return int(seed >> 24) - 128;
  };
  Texture* input = d.Colour([&](uint32_t x, uint32_t y) {
    if (y >= strip) return PackedDepth(8.0f, uint32_t(128 + noise() * 40 / 128));
    return x < d.width / 2 ? PackedDepth(5.0f, 255) : PackedDepth(15.0f, 64);
  });
  Picture before, after;
  if (!Read(input, &before)) return tool::Fail("the input cannot be read");
  const RenderTargetSet::Targets& t = d.targets->GetTargets();
  // An occlusion target serves as the intermediate picture: the first blit writes it and the
  // second reads it, so the two directions are filtered in turn.
  Texture* across = d.shadows.occlusion[1];
  d.context->Blit(input, across, "ImageBilateralFilterWide", nullptr, nullptr, nullptr);
  d.context->Blit(across, t.shadowOverlay, "ImageBilateralUpscale", nullptr, nullptr, nullptr);
  if (!Read(t.shadowOverlay, &after)) return tool::Fail("the overlay cannot be read");
  // The row is midway down the two-distance area, well away from the noisy strip, and edge is the
  // first far column. Values near 255 255 64 64 mean that occlusion did not leak across the jump
  // in distance.
  const uint32_t row = strip / 2, edge = d.width / 2;
  printf("near side %d %d far side %d %d\n", after.Green(edge - 2, row), after.Green(edge - 1, row),
         after.Green(edge, row), after.Green(edge + 1, row));
  double mean, deviationBefore, deviationAfter;
  // Leaves out pixels near the strip's borders, where the filter can reach the picture above or
  // the edge of the target.
  const uint32_t inset = 16;
  // Occlusion is in red in the packed input and is read from green in the overlay, hence the
  // shifts 16 and 8. Both calls write the same mean, so the one printed belongs to the filtered
  // picture.
  Spread(before, 16, inset, strip + inset, d.width - inset, d.height - inset, &mean,
         &deviationBefore);
  Spread(after, 8, inset, strip + inset, d.width - inset, d.height - inset, &mean, &deviationAfter);
  printf("noise deviation before %.2f after %.2f mean %.1f\n", deviationBefore, deviationAfter,
         mean);
  return d.Save(t.shadowOverlay, out) ? 0 : tool::Fail("cannot write \"%s\"", out);
}

// The left half 5 units away, the right half 200 (beyond the last cascade's 126), the
// atlas all in shadow, the overlay cleared to 64: the right half stays 64.
int Stencil(Demo& d, const char* out) {
  SceneFrame frame;
  d.View(frame);
  frame.features = Demo::Switches({73});
  frame.environment.shadowDirection = {0.3f, -1.0f, 0.2f};
  // The cascades are set up from the camera and the shadow direction, so both must be in the frame
  // by now.
  SetupShadowCascades(frame, frame.renderView);
  if (!frame.shadows.valid) return tool::Fail("no cascades");
  RenderShadowMaps(frame, *d.context, d.shadows);
  // Comes after RenderShadowMaps, so that the zeros replace whatever it drew into the atlas.
  d.Fill(d.shadows.atlas, 0);
  d.Screen([&](uint32_t x, uint32_t, float* rgba) {
    rgba[0] = x < d.width / 2 ? 5.0f : 200.0f;
    rgba[1] = rgba[2] = 0.5f;
    rgba[3] = 1.0f;
  });
  const RenderTargetSet::Targets& t = d.targets->GetTargets();
  // Fill has bound another target, so the overlay is bound again here. The depth target goes with
  // it for its stencil, which is cleared while its depth is left alone.
  d.context->SetRenderTargets(t.shadowOverlay, nullptr, nullptr, nullptr, t.sceneDepth, false);
  d.manager->GetDevice()->Clear(0, nullptr, pgpu::kClear_Target | pgpu::kClear_Stencil, 0x40404040u,
                                1.0f, 0);
  DrawShadowOverlay(*d.context, frame, d.shadows, *d.targets);
  Picture overlay;
  if (!Read(t.shadowOverlay, &overlay)) return tool::Fail("the overlay cannot be read");
  uint32_t untouched = 0, beyond = 0;
  // Each byte of the clear colour is 0x40, or 64, so one whole-pixel comparison shows a change in
  // any channel. The count beyond covers the full right half, and the two counts agree when
  // nothing was drawn there.
  for (uint32_t y = 0; y < d.height; ++y)
    for (uint32_t x = d.width / 2; x < d.width; ++x, ++beyond)
      untouched += overlay.At(x, y) == 0x40404040u;
  printf("cleared 64 near red %d beyond red %d untouched %u of %u\n",
         overlay.Red(d.width / 4, d.height / 2), overlay.Red(d.width * 3 / 4, d.height / 2),
         untouched, beyond);
  return d.Save(t.shadowOverlay, out) ? 0 : tool::Fail("cannot write \"%s\"", out);
}

// Black on the left, white on the right; the camera still, or turned 1 degree about
// the vertical since the last frame (60 degrees high).
int MotionBlur(Demo& d, bool turning, const char* out) {
  const RenderTargetSet::Targets& t = d.targets->GetTargets();
  Texture* input =
      d.Colour([&](uint32_t x, uint32_t) { return x < d.width / 2 ? 0xFF000000u : 0xFFFFFFFFu; });
  d.context->Blit(input, t.sceneColor, "ImageCopy", nullptr, nullptr, nullptr);
  const float tanX = std::tan(30.0f * kPi / 180.0f) * float(d.width) / float(d.height);
  const float turn = turning ? kPi / 180.0f : 0.0f;
  d.Screen([&](uint32_t x, uint32_t, float* rgba) {
    const float ndcX = 2.0f * (float(x) + 0.5f) / float(d.width) - 1.0f;
    // Finds where this column was last frame: coordinate to view angle, less the turn, and back.
    // In the middle of a 16:9 picture tanX is 1.026 and the point was at -0.017. Halving the
    // difference, because NDC spans 2, stores 0.5085, a move of about 11 pixels at width 1280.
    // With no turn the difference is about 0.
    const float before = std::tan(std::atan(ndcX * tanX) - turn) / tanX;
    rgba[0] = 10.0f;
    rgba[1] = 0.5f + (ndcX - before) * 0.5f;
    rgba[2] = 0.5f;
    rgba[3] = 1.0f;
  });
  d.IdentityCurve(0.0f);
  d.Post(Demo::Switches({84, 91}));
  Picture picture, source;
  // The comparison uses the input texture instead of sceneColor, which may be a float target that
  // Read cannot take.
  if (!Read(d.manager->BackBufferTexture(), &picture) || !Read(input, &source))
    return tool::Fail("the picture cannot be read");
  const uint32_t row = d.height / 2;
  uint32_t smeared = 0;
  for (uint32_t x = 0; x < d.width; ++x) {
    const int v = picture.Red(x, row);
    // The margin of 8 at each end ignores small rounding near black and white. One row is enough,
    // as the picture and the velocity are the same in each row.
    smeared += v > 8 && v < 247;
  }
  // Compares the three colour channels over the whole picture. With the camera still, this shows
  // how far the passes alter a picture that should not be smeared.
  int largest = 0;
  for (uint32_t y = 0; y < d.height; ++y)
    for (uint32_t x = 0; x < d.width; ++x)
      for (int shift : {0, 8, 16})
        largest =
            std::max(largest, std::abs(picture.Channel(x, y, shift) - source.Channel(x, y, shift)));
  printf("edge smeared over %u pixels largest change %d\n", smeared, largest);
  return d.Save(d.manager->BackBufferTexture(), out) ? 0 : tool::Fail("cannot write \"%s\"", out);
}

// A 4 x 4 white spot on black through the whole bloom chain and the tone map.
int Bloom(Demo& d, const char* out) {
  const uint32_t cx = d.width / 2, cy = d.height / 2;
  auto inSpot = [&](uint32_t x, uint32_t y) {
    // The upper bounds are exclusive, so the spot covers cx - 2 to cx + 1 and the same span in y.
    // That is 16 pixels, and the total red before is 16 * 255 = 4080.
    return x >= cx - 2 && x < cx + 2 && y >= cy - 2 && y < cy + 2;
  };
  Texture* input =
      d.Colour([&](uint32_t x, uint32_t y) { return inSpot(x, y) ? 0xFFFFFFFFu : 0xFF000000u; });
  const RenderTargetSet::Targets& t = d.targets->GetTargets();
  d.context->Blit(input, t.sceneColor, "ImageCopy", nullptr, nullptr, nullptr);
  d.Screen([](uint32_t, uint32_t, float* rgba) {
    rgba[0] = 10.0f;
    rgba[1] = rgba[2] = 0.5f;
    rgba[3] = 1.0f;
  });
  d.IdentityCurve(0.0f);
  d.Post(Demo::Switches({84, 85}));
  Picture picture;
  if (!Read(d.manager->BackBufferTexture(), &picture)) return tool::Fail("cannot read");
  uint64_t total = 0;
  for (uint32_t y = 0; y < d.height; ++y)
    for (uint32_t x = 0; x < d.width; ++x) total += uint64_t(picture.Red(x, y));
  uint32_t reach = 0;
  // Walks right from the first pixel outside the spot, which counts as 1, and stops at the first
  // one with no red. Light beyond a black gap is not counted.
  for (uint32_t x = cx + 2; x < d.width && picture.Red(x, cy) > 0; ++x) reach = x - (cx + 1);
  printf("spot centre %d light %u pixels beyond the spot total red %llu before %u\n",
         picture.Red(cx, cy), reach, static_cast<unsigned long long>(total), 16u * 255u);
  return d.Save(d.manager->BackBufferTexture(), out) ? 0 : tool::Fail("cannot write \"%s\"", out);
}

// Three bands: 2 units (before the near focus edge), 8 (in focus), 400 (towards the far
// plane), at the lens defaults; the velocity view's right half moving 0.02 a frame.
int DebugView(Demo& d, bool motion, const char* out) {
  const RenderTargetSet::Targets& t = d.targets->GetTargets();
  // One flat colour over the normal target, so leftover contents cannot affect the figures.
  d.Fill(t.normal, 0xFF8080FFu);
  d.Screen([&](uint32_t x, uint32_t, float* rgba) {
    rgba[0] = x < d.width / 3 ? 2.0f : x < d.width * 2 / 3 ? 8.0f : 400.0f;
    // The && binds before the conditional, so the offset needs both the motion view and the right
    // half.
    rgba[1] = 0.5f + (motion && x >= d.width / 2 ? 0.02f : 0.0f);
    rgba[2] = 0.5f;
    rgba[3] = 1.0f;
  });
  d.Post(motion ? Demo::Switches({84, 89, 96}) : Demo::Switches({84, 89, 94}));
  Picture picture;
  if (!Read(d.manager->BackBufferTexture(), &picture)) return tool::Fail("cannot read");
  const uint32_t y = d.height / 2;
  for (uint32_t band = 0; band < 3; ++band) {
    // Samples each band at its middle: columns 213, 640 and 1066 at width 1280. The moving half
    // starts at the middle column, so in the motion view bands 1 and 2 are read where the velocity
    // is set and band 0 where it is still.
    const uint32_t x = d.width * (2 * band + 1) / 6;
    printf("band %u: %d %d %d\n", band, picture.Red(x, y), picture.Green(x, y), picture.Blue(x, y));
  }
  return d.Save(d.manager->BackBufferTexture(), out) ? 0 : tool::Fail("cannot write \"%s\"", out);
}

// A plain, a soft and a wet decal in three bands across a grey scene, their left
// halves over a surface at their own distance (1 unit) and their right halves over
// one 4 units further. Camera space is clip space here: identity matrices.
int Decals(Demo& d, const char* out) {
  const RenderTargetSet::Targets& t = d.targets->GetTargets();
  d.Fill(t.sceneColor, 0xFF808080u);
  d.Screen([&](uint32_t x, uint32_t, float* rgba) {
    rgba[0] = x < d.width / 2 ? 1.0f : 5.0f;
    rgba[1] = rgba[2] = 0.5f;
    rgba[3] = 1.0f;
  });
  static const float kSquare[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}};
  // Both triangles wind the same way round and share the edge from 1 to 2. The winding matters for
  // the one-sided decal drawn later from this mesh.
  static const uint16_t kIndices[6] = {0, 2, 1, 1, 2, 3};
  Mesh* square = d.manager->CreateProceduralMesh();
  const Box3 box{{0, 0, 0}, {1, 1, 0}};
  Sphere sphere;
  Box3::GetBoundingSphere(box, sphere);
  if (!square ||
      !d.manager->AddProceduralSubMesh(square, box, sphere, kRsNullHandle,
                                       BufferDescription{kSquare, 4, 0, kVERTTYPE_DeferredLight},
                                       BufferDescription{kIndices, 6, 0, kPRIM_TriangleList})) {
    d.manager->DestroyProceduralMesh(square);
    return tool::Fail("no decal square");
  }
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  memcpy(d.context->worldToCamWorld, identity, sizeof identity);
  d.context->SetShaderMatrix(Param("g_mCamWorldToProject"), identity);
  const float sky[4] = {0.5f, 0.5f, 0.5f, 0}, none[4] = {0, 0, 0, 0}, up[4] = {0, 1, 0, 0};
  d.context->SetShaderVec4(sky, Param("g_vSkyLightDiffuseColor"));
  d.context->SetShaderVec4(none, Param("g_vSunLightDiffuseColor"));
  d.context->SetShaderVec4(up, Param("g_vSunLightDir"));
  d.context->SetShaderTexture(t.gbuffer, Param("g_samScreenDepth"));
  d.context->SetRenderTargets(t.sceneColor, nullptr, nullptr, nullptr, t.sceneDepth, false);
  // Depth is cleared to the far value 1, so nothing already in the depth target lies in front of
  // the squares at 0.5.
  d.manager->GetDevice()->Clear(0, nullptr, pgpu::kClear_ZBuffer, 0, 1.0f, 0);
  static const char* const kNames[3] = {"plain", "soft", "wet"};
  // Indices into the built-in shader table, in the same order as kNames.
  static const uint32_t kIds[3] = {42, 43, 44};
  Material materials[3];
  int status = 0;
  for (int i = 0; i < 3; ++i) {
    materials[i].SetShader(&g_builtInShaders[kIds[i]]);
    materials[i].SetStateFlag<kMatState_DoubleSided>(true);
    materials[i].m_diffuseColor = {1.0f, 0.2f, 0.2f};  // the plain and soft ones show red
    // Called once the shader, flag and colour are in place, the same order as for oneSided below.
    materials[i].Recompute();
    // The square across x -0.8 to 0.8 and a fifth of the height, at depth 0.5.
    MeshDrawParams p;
    // The last row moves the unit square. The bands span y 0.5 to 0.9, -0.1 to 0.3 and -0.7 to
    // -0.3, which leaves gaps of 0.2 so they do not overlap. With both matrices identity, w stays
    // 1, matching the 1 unit surface on the left.
    const float model[16] = {
        1.6f, 0, 0, 0, 0, 0.4f, 0, 0, 0, 0, 1, 0, -0.8f, 0.5f - 0.6f * float(i), 0.5f, 1};
    memcpy(p.model, model, sizeof model);
    memcpy(p.previousModel, model, sizeof model);
    p.materials.Add(&materials[i]);
    d.context->passMask = 0xFFFFFFFFu;
    d.context->DrawMesh(square, p);
  }
  // A decal laid as the game lays them (on a floor facing up, 2 units square), its
  // material one-sided, seen from 5 units above: it faces the camera, so it shows.
  DecalRecord laid;
  DecalRecord::Build(kRsNullHandle, vec3{0, 0, 0}, &laid, vec3{0, 1, 0}, 10, 0, 0, vec2{2, 2}, 0,
                     1);
  Material oneSided;
  oneSided.SetShader(&g_builtInShaders[42]);
  oneSided.m_diffuseColor = {1.0f, 0.2f, 0.2f};
  oneSided.Recompute();
  mat4 look, perspective;
  // The eye is at the origin because the 5 units of height are taken off in toCamWorld, which puts
  // the floor at y -5. Up is -z, since an up vector along the downward view direction would define
  // no orientation.
  mat4::MakeLookAt(vec3{0, 0, 0}, vec3{0, -1, 0}, vec3{0, 0, -1}, look);
  mat4::MakePerspective(perspective, 60.0f, float(d.width) / float(d.height), 0.1f, 100.0f);
  const mat4 toProject = look * perspective;
  const float toCamWorld[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -5, 0, 1};
  memcpy(d.context->worldToCamWorld, toCamWorld, sizeof toCamWorld);
  d.context->SetShaderMatrix(Param("g_mCamWorldToProject"), &toProject.m[0][0]);
  d.context->SetRenderTargets(t.sceneColor, nullptr, nullptr, nullptr, t.sceneDepth, false);
  // Cleared again so that any depth left by the three squares cannot hide the decal on the floor.
  d.manager->GetDevice()->Clear(0, nullptr, pgpu::kClear_ZBuffer, 0, 1.0f, 0);
  {
    MeshDrawParams p;
    memcpy(p.model, laid.matrix.m, sizeof p.model);
    memcpy(p.previousModel, laid.matrix.m, sizeof p.previousModel);
    p.materials.Add(&oneSided);
    d.context->passMask = 0xFFFFFFFFu;
    d.context->DrawMesh(square, p);
  }
  // The scene colour may be a float target: its picture is read from the back buffer.
  Picture picture;
  // Save has to run before the read, because its blit is what puts the scene colour into the back
  // buffer.
  if (!d.Save(t.sceneColor, out)) status = tool::Fail("cannot write \"%s\"", out);
  else if (!Read(d.manager->BackBufferTexture(), &picture)) status = tool::Fail("cannot read");
  // The status test also protects the reads, as the picture is empty when saving or reading
  // failed.
  for (int i = 0; status == 0 && i < 3; ++i) {
    // Rows run down from the top: NDC y 0.7 - 0.6 i is the band's middle.
    const uint32_t y = uint32_t((1.0f - (0.7f - 0.6f * float(i))) * 0.5f * float(d.height));
    // One column over the surface at the decals' own distance and one over the surface behind. The
    // scene's green is about 128 and the red decals' colour has little green, so a lower figure
    // means the decal shows more strongly.
    const uint32_t over = d.width / 4, off = d.width * 3 / 4;
    const uint32_t edge = uint32_t(0.1f * float(d.width)) + 2;  // just inside x -0.8
    printf("%s green over %d off %d edge %d\n", kNames[i], picture.Green(over, y),
           picture.Green(off, y), picture.Green(edge, y));
  }
  // The middle column belongs to the half painted 5 units away, which equals the camera's height
  // above this decal.
  if (status == 0) printf("laid decal red %d\n", picture.Red(d.width / 2, d.height / 2));
  d.manager->DestroyProceduralMesh(square);
  return status;
}

// Black on the left, white on the right; the top half 2 units away (before the near
// focus edge of the default lens), the bottom half 8 (in focus): the combine blurs
// only the top half's edge.
int DepthOfField(Demo& d, const char* out) {
  const RenderTargetSet::Targets& t = d.targets->GetTargets();
  Texture* input =
      d.Colour([&](uint32_t x, uint32_t) { return x < d.width / 2 ? 0xFF000000u : 0xFFFFFFFFu; });
  d.context->Blit(input, t.sceneColor, "ImageCopy", nullptr, nullptr, nullptr);
  d.Screen([&](uint32_t, uint32_t y, float* rgba) {
    rgba[0] = y < d.height / 2 ? 2.0f : 8.0f;
    rgba[1] = rgba[2] = 0.5f;
    rgba[3] = 1.0f;
  });
  d.IdentityCurve(0.0f);
  d.Post(Demo::Switches({84, 89}));
  Picture picture;
  if (!Read(d.manager->BackBufferTexture(), &picture)) return tool::Fail("cannot read");
  // Counts the pixels of one row that are neither nearly black nor nearly white. A sharp edge
  // gives about 0, while a blurred one counts its whole ramp. The rows used below are the middles
  // of the near and focused halves.
  auto smeared = [&](uint32_t y) {
    uint32_t n = 0;
    for (uint32_t x = 0; x < d.width; ++x) n += picture.Red(x, y) > 8 && picture.Red(x, y) < 247;
    return n;
  };
  printf("near edge smeared over %u pixels, focused edge over %u\n", smeared(d.height / 4),
         smeared(d.height * 3 / 4));
  return d.Save(d.manager->BackBufferTexture(), out) ? 0 : tool::Fail("cannot write \"%s\"", out);
}

}  // namespace

// Runs one step by its exact name and returns its status, 0 on success. A null path skips the file
// but still prints the figures. Stop runs on each path, including a failed Start and an unknown
// name.
int DrawStep(GraphicsManager* manager, const char* step, const char* out) {
  Demo d;
  int status = 0;
  if (!d.Start(manager)) {
    status = tool::Fail("the screen targets were not made");
  } else if (!strcmp(step, "ssao") || !strcmp(step, "ssao-off")) {
    // Index 4 is the terminator in "ssao" and a hyphen in "ssao-off", so this is true only for the
    // first.
    status = Occlusion(d, step[4] == 0, out);
  } else if (!strcmp(step, "bilateral")) {
    status = Bilateral(d, out);
  } else if (!strcmp(step, "stencil")) {
    status = Stencil(d, out);
  } else if (!strcmp(step, "motionblur") || !strcmp(step, "motionblur-still")) {
    // "motionblur" has ten letters, so index 10 is its terminator, and the camera turns only for
    // that name.
    status = MotionBlur(d, step[10] == 0, out);
  } else if (!strcmp(step, "bloom")) {
    status = Bloom(d, out);
  } else if (!strcmp(step, "dof-debug") || !strcmp(step, "motion-debug")) {
    status = DebugView(d, step[0] == 'm', out);
  } else if (!strcmp(step, "dof")) {
    status = DepthOfField(d, out);
  } else if (!strcmp(step, "decals")) {
    status = Decals(d, out);
  } else {
    status = tool::Fail("unknown step \"%s\" (%s)", step, kStepNames);
  }
  d.Stop();
  return status;
}

}  // namespace postdemo
