// The render thread's passes over one frame: preparation, shadows, the depth and
// velocity pass, the sky, the opaque G-buffer pass, deferred lights, decals, ocean,
// translucent and glow passes, and the overlay. Each list draws under a pass mask;
// a snapshot draws only the parts of its materials whose pass set meets it.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/TaskDispatcher.h"
#include "gfx/GraphicsManager.h"
#include "gfx/RenderContext.h"
#include "gfx/ShaderNames.h"
#include "gfx/ShaderParameters.h"
#include "gfx/Texture.h"
#include "platform/gpu/Gpu.h"
#include "resources/RsRef.h"
#include "scene/AmbMeshPatches.h"
#include "scene/FrameLights.h"
#include "scene/MeshSnapshot.h"
#include "scene/OceanSurface.h"
#include "scene/PostProcess.h"
#include "scene/RenderTargetSet.h"
#include "scene/SceneFrame.h"
#include "scene/SceneObjectCache.h"
#include "scene/SceneResources.h"
#include "scene/ShadowCascades.h"
#include "scene/SnapshotDraw.h"
#include "scene/TerrainRenderer.h"
#include "world/stubs/VideoManager.h"
#include "ui/FlashRenderSnapshot.h"
#include "world/stubs/TerrainShadowTiles.h"
#include "core/math/Scalar.h"

namespace {

// Each use expands to its own lambda with its own static, so the lookup runs once, the first time
// that spot is reached, and later frames reuse the reference. The name must therefore be fixed for
// the spot: a name that varied would keep the first descriptor. The lambda captures nothing, so a
// local variable cannot be passed either.
#define PASS_PARAM(name)                                                    \
  ([]() -> const ShaderParameterDescriptor& {                               \
    static const ShaderParameterDescriptor& descriptor = ShaderParam(name); \
    return descriptor;                                                      \
  }())

// Indices into the frame's feature switches, read through features.Get.
constexpr int kBlendShapeSwitch = 6;
constexpr int kOceanDepthSwitch = 13;
constexpr int kOceanSwitch = 81;
// Every bit set, so any non-empty pass set meets it. It is also the value the context's mask goes
// back to between lists.
constexpr uint32_t kNoMask = 0xFFFFFFFFu;

// The depth a bound depth target clears to: a reversed (floating) depth to 0.
float ClearDepth(const Texture* depth) {
  // No depth target counts as an ordinary depth and gives 1.
  return depth && depth->format == kTEXFMT_D24FS8 ? 0.0f : 1.0f;
}

// Takes red, green, blue, alpha and packs them with alpha in the top byte, then red, green and
// blue. Each channel is clamped and rounded to nearest: {1, 0.5, 0, 1} gives bytes 255, 128, 0 and
// 255, packed as 0xFFFF8000.
uint32_t PackColor(const float c[4]) {
  auto byte = [](float v) { return uint32_t(Clamp01(v) * 255.0f + 0.5f); };
  return byte(c[3]) << 24 | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
}

// Null unless the handle is valid, its resource is loaded and the texture has its device object.
// DrawSky relies on the null to tell a real sun texture from the fallback it puts in its place.
Texture* Resident(uint32_t handle) {
  if (!RsHandleIsValid(handle)) return nullptr;
  auto* texture = static_cast<Texture*>(rs_ref::Loaded(handle));
  return texture && texture->internal ? texture : nullptr;
}

// The draw description back at its defaults, keeping its arrays' storage: one
// description serves a whole list.
void DefaultDraw(SnapshotDraw& draw, const Frustum* cull, const Mesh* decalMesh) {
  // The lists call this before each snapshot, so a field that is set for one snapshot and not
  // reset here would carry over into the next one's draw.
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  MeshDrawParams& p = draw.params;
  std::memcpy(p.model, kIdentity, sizeof kIdentity);
  std::memcpy(p.previousModel, kIdentity, sizeof kIdentity);
  p.materialFade = 1.0f;
  p.palette = p.previousPalette = nullptr;
  p.paletteSize = 0;
  p.replacement = nullptr;
  p.replacementOffsets.Clear();
  p.cullingVolume = cull;
  p.materials.Clear();
  p.modifier = nullptr;
  p.lighting = nullptr;
  p.lightingOffset = 0;
  p.firstIndex = p.indexCount = 0;
  p.depthPassFilter = 0;
  p.backFaceLevel = 0;
  p.useMaterials = 1;
  p.mirrored = p.reversedDepth = 0;
  p.stencilEnable = p.stencilSalt = p.forceDepthWrite = 0;
  draw.sizeScale = 1.0f;
  draw.opaqueOnly = false;
  draw.decalMesh = decalMesh;
  draw.depthOnly = false;
  draw.lightIndex = -1;
  draw.shaderLODFactor = 1.0f;
  draw.windBlock = nullptr;
  draw.inDepthList = draw.cameraFade = draw.fullMaterialList = false;
  draw.constants = nullptr;
  draw.fadeMask = 0;
}

// The text may sit in one static buffer that the next call overwrites, so it has to be used at
// once, as SetMask does.
const char* MaskName(uint32_t mask) {
  static char text[16];
  if (mask == kNoMask) return "-1";
  std::snprintf(text, sizeof text, "%u", mask);
  return text;
}

// Sorts ascending by key: a selection sort for short lists, otherwise four runs sorted recursively
// and merged. The scratch needs room for count entries, and selectionBelow must be at least 2, or
// the recursion on runs of one or none would not end. The order depends on the input alone, which
// SortOpaqueLists uses to sort two equal lists once.
template <class T, class Key>
void SortByKey(T** list, uint32_t count, T** scratch, uint32_t selectionBelow, Key key) {
  // The swaps can reorder equal keys: 2a, 2b, 1 becomes 1, 2b, 2a. Callers cannot count on ties
  // keeping their order.
  if (count < selectionBelow) {
    for (uint32_t i = 0; i + 1 < count; ++i) {
      uint32_t least = i;
      for (uint32_t j = i + 1; j < count; ++j)
        if (key(list[j]) < key(list[least])) least = j;
      if (least != i) {
        T* held = list[i];
        list[i] = list[least];
        list[least] = held;
      }
    }
    return;
  }
  // The list is halved and each half halved again. With 10 entries h is 5, q is 2 and third is 7,
  // so the runs hold 2, 3, 2 and 3 entries.
  const uint32_t h = count / 2, q = h / 2;
  const uint32_t third = h + (count - h) / 2;
  SortByKey(list, q, scratch, selectionBelow, key);
  SortByKey(list + q, h - q, scratch, selectionBelow, key);
  SortByKey(list + h, third - h, scratch, selectionBelow, key);
  SortByKey(list + third, count - third, scratch, selectionBelow, key);
  // On a tie the left run's entry goes first. The output must not overlap either input, which is
  // why the merges alternate between list and scratch.
  auto merge = [&key](T** a, uint32_t na, T** b, uint32_t nb, T** out) {
    uint32_t i = 0, j = 0, k = 0;
    while (i < na && j < nb) out[k++] = key(a[i]) <= key(b[j]) ? a[i++] : b[j++];
    while (i < na) out[k++] = a[i++];
    while (j < nb) out[k++] = b[j++];
  };
  // Two merges fill the halves of the scratch and the third brings them back, so the result ends
  // up in the list without a separate copy. The recursive calls share this scratch from its start,
  // which works because they are finished by now.
  merge(list, q, list + q, h - q, scratch);
  merge(list + h, third - h, list + third, count - third, scratch + h);
  merge(scratch, h, scratch + h, count - h, list);
}

// Setting a mask is traced; putting -1 back after a list is not.
void SetMask(RenderContext& context, SceneFrame& frame, uint32_t mask, bool traced = true) {
  context.passMask = mask;
  if (traced) frame.TracePass("mask %s", MaskName(mask));
}

// The mode lives in the context's cache; without a cache this does nothing and Mode reads 0.
void SetMode(RenderContext& context, uint32_t mode) {
  if (context.cache) context.cache->mode = mode;
}

uint32_t Mode(const RenderContext& context) { return context.cache ? context.cache->mode : 0; }

pgpu::Device* DeviceOf(RenderContext& context) {
  return context.cache ? context.cache->device : nullptr;
}

// Clears what is bound: colour when a colour target is, depth (and stencil when
// asked) when a depth target is.
void ClearBound(RenderContext& context, SceneFrame& frame, uint32_t color, bool stencil,
                const Texture* skipDepth = nullptr) {
  // Only what is bound gets a flag, so a pass with colour alone never asks for a depth clear. With
  // nothing bound, or only the skipped depth, neither the device nor the trace is touched.
  uint32_t flags = 0;
  if (context.targets[0]) flags |= pgpu::kClear_Target;
  // DrawSky passes the scene depth as skipDepth: should the sky be bound with that same texture,
  // the depth pass's result is kept.
  const bool depth = context.depthTarget && context.depthTarget != skipDepth;
  if (depth) flags |= pgpu::kClear_ZBuffer | (stencil ? pgpu::kClear_Stencil : 0u);
  if (!flags) return;
  const float z = ClearDepth(context.depthTarget);
  // The clear goes straight to the device and not through the context, so the flush has to come
  // before it.
  context.Flush();
  if (pgpu::Device* device = DeviceOf(context)) device->Clear(0, nullptr, flags, color, z, 0);
  frame.TracePass("clear%s%s%s depth %g", flags & pgpu::kClear_Target ? " colour" : "",
                  flags & pgpu::kClear_ZBuffer ? " depth" : "",
                  flags & pgpu::kClear_Stencil ? " stencil" : "", double(z));
}

// Puts the local light constants and shadow receiving back to the frame's own after a list, so
// that what its snapshots set does not reach the next draws. Without shadow inputs only the
// receiving flag is set here.
void DrawShadowBindings(RenderContext& context, SceneFrame& frame) {
  frame.ResetLocalLightConstants(context);
  const RenderPassInputs* in = frame.passInputs;
  if (in && in->shadows) {
    SetShadowReceiving(context, true, *in->shadows, in->targets);
  } else {
    context.SetShaderBoolCached(true, PASS_PARAM("g_bShadowRec"));
  }
}

}  // namespace

// The scratch must hold at least count entries. It is used only from 7 entries up, as shorter
// lists are selection sorted in place.
void SortSnapshotsByKey(RenderSnapshot** list, uint32_t count, RenderSnapshot** scratch) {
  if (count < 2) return;
  SortByKey(list, count, scratch, 7, [](const RenderSnapshot* s) { return s->sortKey; });
}

// The entries must be TerrainShadowTile pointers, since the key is read through an unchecked cast.
void SortTilesByKey(void** list, uint32_t count) {
  if (count < 2) return;
  const size_t bytes = sizeof(void*) * (count + 1);
  void* stack[128];
  // Short lists use the stack. With 8-byte pointers 126 tiles need 1016 bytes and fit, while 127
  // need 1024 and go to the heap.
  void** scratch =
      bytes < 1024 ? stack : static_cast<void**>(AllocOrDie(bytes, 16, kMem_Container));
  // Without scratch memory the list simply stays in the order it had.
  if (!scratch) return;
  SortByKey(list, count, scratch, 16,
            [](const void* t) { return static_cast<const TerrainShadowTile*>(t)->nearKey; });
  if (scratch != stack) MemoryManager::Instance().Free(scratch);
}

// Returns before any formatting when nobody traces, though callers still evaluate their arguments.
// A line is cut at 255 characters, and the callback gets a stack buffer that is gone once it
// returns, so it must copy what it wants to keep.
void SceneFrame::TracePass(const char* format, ...) {
  if (!passInputs || !passInputs->trace) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  passInputs->trace(passInputs->traceUser, this, line);
}

// True also when there is no table of effect names or it is empty: absence cannot be told then,
// and the draws go ahead. On false the caller skips its draws and adds them to skippedDraws.
bool SceneFrame::TechniqueLoaded(const char* technique, const char* pass) {
  GraphicsManager* graphics = passInputs ? passInputs->graphics : nullptr;
  const EffectNameTable* names = graphics ? graphics->EffectNames() : nullptr;
  if (!names || names->empty()) return true;
  // Names are interned, so the table and the list of names told compare record pointers rather
  // than text.
  const ShaderNameRecord* name = InternShaderName(technique, false);
  if (names->find(name) != names->end()) return true;
  // Names told already; the render thread's alone.
  static const ShaderNameRecord* told[32];
  static uint32_t toldCount = 0;
  bool known = false;
  // The check is by technique and not by pass: a second pass that misses the same technique is
  // skipped without another message.
  for (uint32_t i = 0; i < toldCount; ++i) known = known || told[i] == name;
  if (!known) {
    if (toldCount < 32) told[toldCount++] = name;
    LOG_ERROR(kLogCh_Render,
              "Technique \"%s\" is missing from the loaded effects: the %s pass skips its draws",
              technique, pass);
  }
  return false;
}

// Starts the jobs and returns without waiting; whoever needs their results waits on the render
// dispatcher. The list is emptied so that a second call does not run the same jobs again.
void SceneFrame::RunJobs(Array<RenderSnapshot*>& jobs) {
  for (RenderSnapshot* s : jobs) s->RunFrameJob(*this, renderDispatcher);
  if (renderDispatcher) renderDispatcher->SubmitBatch();
  jobs.Clear();
}

// Comes first of the frame's steps: PrepareLighting buckets the visible list in the order sorted
// here and waits for the work submitted to the third dispatcher here.
void SceneFrame::PrepareRender(RenderContext& context) {
  context.subPixelOffsets[0] = context.subPixelOffsets[1] = 0.0f;
  context.subPixelOffset = false;
  RenderPassInputs* in = passInputs;
  // The ring stays the graph's: a frame without blend shapes places none and hands
  // back neither ring nor offset.
  const bool shapes =
      features.Get(kBlendShapeSwitch) && in && in->blendShapeBuffer && in->blendShapeOffset;
  // Cleared first so that a frame without shapes does not keep an earlier ring. With a stored
  // offset of 5, the previous offset becomes 5 and this frame's starts at 6; the value reached by
  // the end of preparation is written back on the last line.
  blendShapeBuffer = nullptr;
  if (shapes) {
    blendShapeBuffer = *in->blendShapeBuffer;
    previousBlendShapeOffset = *in->blendShapeOffset;
    blendShapeOffset = *in->blendShapeOffset + 1;
  }
  GatherObjectCaches(*this);
  RunJobs(earlyJobs);
  VideoManager::Get().RenderUpdate();
  // Terrain: the renderer's focus follows the view unless told to stay.
  if (terrainRenderer && viewOptions.drawTerrain) {
    auto* terrain = static_cast<TerrainRenderer*>(terrainRenderer);
    // The option says the focus follows, the call says it is locked, hence the negation.
    terrain->LockFocus(!viewOptions.terrainFocusFollowsView);
    terrain->UpdateFocus(*this);
    terrain->EmitTiles(&context, *this, arena);
    if (thirdDispatcher) thirdDispatcher->SubmitBatch();
  }
  for (RenderSnapshot* s : dynamicTiles) s->Submit(*this, cullView, prepareDispatcher, arena);
  if (terrainPatches && viewOptions.drawAmbientMeshes && (layerMask & 1u)) {
    auto* patches = static_cast<TerrainPatchPool*>(terrainPatches);
    patches->MoveTo(cullView.eye);
    patches->PrepareFrame(*this, context);
  }
  SortTileLists();
  // The early jobs must be finished before the late ones start, so the dispatcher is drained
  // between the two lists.
  if (renderDispatcher && renderDispatcher->TaskCount() > 0) renderDispatcher->Wait(true);
  RunJobs(lateJobs);
  // Static snapshots are submitted here, while dynamic ones only get their view depth. Both loops
  // come before SortOpaqueLists, which orders by the keys as they stand then. The cast below needs
  // every entry of the dynamic list to be a MeshSnapshot.
  for (RenderSnapshot* s : staticMeshSnapshots)
    s->Submit(*this, cullView, prepareDispatcher, arena);
  for (RenderSnapshot* s : dynamicMeshSnapshots)
    static_cast<MeshSnapshot*>(s)->ComputeViewDepth(cullView);
  SortOpaqueLists();
  if (viewOptions.worldRendering) {
    BuildPointLightGrid();
    // The wait covers the local light work and whatever late jobs still run, so the frame
    // constants are set with the render dispatcher idle.
    DispatchLocalLights();
    if (renderDispatcher && renderDispatcher->TaskCount() > 0) renderDispatcher->Wait(true);
    SetFrameConstants(&context);
    TracePass("frame constants");
  }
  if (shapes) *in->blendShapeOffset = blendShapeOffset;
}

// Sorts four lists through one scratch block sized for the largest. If the block cannot be had,
// all four stay unsorted.
void SceneFrame::SortOpaqueLists() {
  uint32_t largest = 0;
  for (const Array<RenderSnapshot*>* list : {&visibleList, &depthList, &ambientMeshes, &skyList})
    if (list->Count() > largest) largest = list->Count();
  if (largest < 2) return;
  auto** scratch =
      static_cast<RenderSnapshot**>(AllocOrDie(sizeof(void*) * (largest + 1), 16, kMem_SceneGraph));
  if (!scratch) return;
  // Every visible mesh that is not a far depth-only receiver is in the depth list too,
  // in the same order, so the lists are mostly one: then the sort is the same too.
  const uint32_t n = visibleList.Count();
  // Must be compared before the visible list is sorted, because the sort reorders it in place.
  // Equal input sorts to equal output, ties included, so the copy below gives what a second sort
  // would.
  const bool sameLists = depthList.Count() == n && n > 1 &&
                         !memcmp(depthList.Data(), visibleList.Data(), sizeof(void*) * n);
  SortSnapshotsByKey(visibleList.Data(), n, scratch);
  if (sameLists) memcpy(depthList.Data(), visibleList.Data(), sizeof(void*) * n);
  else SortSnapshotsByKey(depthList.Data(), depthList.Count(), scratch);
  for (Array<RenderSnapshot*>* list : {&ambientMeshes, &skyList})
    SortSnapshotsByKey(list->Data(), list->Count(), scratch);
  MemoryManager::Instance().Free(scratch);
}

// As for the opaque lists, one scratch block of the largest size serves all three, and with fewer
// than two tiles in each nothing is allocated.
void SceneFrame::SortTileLists() {
  Array<RenderSnapshot*>* lists[3] = {&dynamicTiles,
                                      static_cast<Array<RenderSnapshot*>*>(&nearStaticTiles),
                                      static_cast<Array<RenderSnapshot*>*>(&farStaticTiles)};
  uint32_t largest = 0;
  for (Array<RenderSnapshot*>* list : lists)
    if (list->Count() > largest) largest = list->Count();
  if (largest < 2) return;
  auto** scratch =
      static_cast<RenderSnapshot**>(AllocOrDie(sizeof(void*) * (largest + 1), 16, kMem_SceneGraph));
  if (!scratch) return;
  for (Array<RenderSnapshot*>* list : lists)
    SortSnapshotsByKey(list->Data(), list->Count(), scratch);
  MemoryManager::Instance().Free(scratch);
}

// Splits the sorted visible list into the lists the main passes draw. Nothing is cleared here, so
// a second call in the same frame would add every snapshot twice.
void SceneFrame::BucketSnapshots() {
  // Only a guess at the room needed, to save regrowing. The capacity asked for is never below the
  // current count, so entries already present are kept.
  const uint32_t half = dynamicMeshSnapshots.Count() / 2;
  dynamicOpaque.SetCapacityExact(half > dynamicOpaque.Count() ? half : dynamicOpaque.Count());
  pass14.SetCapacityExact(half > pass14.Count() ? half : pass14.Count());
  decalDraws.SetCapacityExact(decalDraws.Count() > 64 ? decalDraws.Count() : 64);
  pass16.SetCapacityExact(pass16.Count() > 128 ? pass16.Count() : 128);
  for (RenderSnapshot* s : visibleList) {
    // Opaque must be set and fading clear. A mesh with both flags is left out here and, unless it
    // is a decal, lands in pass14 below.
    if ((s->flags & (kRSF_Fading | kRSF_Opaque)) != kRSF_Opaque) continue;
    (s->flags & kRSF_StaticMesh ? staticOpaque : dynamicOpaque).Add(s);
  }
  // Walked from the end, so the decal and later pass lists get descending keys where the opaque
  // lists have ascending ones. The decrement inside the test lets the unsigned index stop at 0 and
  // handles an empty list.
  for (uint32_t i = visibleList.Count(); i-- > 0;) {
    RenderSnapshot* s = visibleList[i];
    // A decal goes to its own list and to none of the three below.
    if (s->flags & kRSF_Decal) {
      decalDraws.Add(s);
      continue;
    }
    // These three tests are independent: one snapshot may be in several lists and is then drawn in
    // each of those passes.
    if (s->flags & (kRSF_Fading | kRSF_ExtraPass | kRSF_DepthFirst)) pass14.Add(s);
    if (s->flags & kRSF_Pass16) pass16.Add(s);
    if (s->flags & kRSF_Pass32) pass32.Add(s);
  }
}

void SceneFrame::PrepareLighting(RenderContext& context) {
  if (!viewOptions.worldRendering) return;
  BlendEnvironmentLights(&context);
  BucketSnapshots();
  // Work given to the third dispatcher while preparing, the terrain's among it, has to be done
  // before shadow casters are assigned.
  if (thirdDispatcher && thirdDispatcher->TaskCount() > 0) thirdDispatcher->Wait(true);
  AssignShadowCasters(cullView, *this);
  SortTilesByKey(shadowTiles.Data(), shadowTiles.Count());
  if (features.Get(shadow_switch::kShadows) && passInputs && passInputs->shadows) {
    RenderShadowMaps(*this, context, *passInputs->shadows);
    TracePass("shadow maps");
  }
  // Set whether or not shadow maps were drawn, so no offset from their drawing is left for the
  // passes that follow.
  context.SetShaderVec2(0.0f, 0.0f, PASS_PARAM("g_vShadowTexCoordOffset"));
}

// Runs the depth pass between two clears and ends with scene colour, normal and albedo bound over
// the scene depth. Without a target set the default Targets is used, so the lines below need no
// check for a null set.
void SceneFrame::ClearTargets(RenderContext& context) {
  if (!viewOptions.worldRendering) return;
  SetCameraConstants(&context);
  RenderTargetSet* set = passInputs ? passInputs->targets : nullptr;
  RenderTargetSet::Targets none;
  const RenderTargetSet::Targets& t = set ? set->GetTargets() : none;
  context.SetRenderTargets(t.gbuffer, nullptr, nullptr, nullptr, t.sceneDepth, false);
  TracePass("targets velocity");
  // With incomplete targets nothing is cleared and the depth pass is left out, but the scene
  // targets are still bound as on the normal path.
  if (!RenderTargetsComplete(context, "depth pass", "velocity")) {
    context.SetRenderTargets(t.sceneColor, t.normal, t.albedo, nullptr, t.sceneDepth, false);
    return;
  }
  ClearBound(context, *this, 0, true);
  // The plain clear above wrote 0 to this target; the fill replaces it with four separate channel
  // values. If the technique is missing the 0 stays and the fill counts as one skipped draw.
  if (t.gbuffer) {
    const float clear[4] = {1.0f, 0.5f, 0.5f, 0.5f};
    context.SetShaderVec4(clear, PASS_PARAM("g_vImageClearColor"));
    Texture* source =
        context.defaultTextures[kDefTex_White] ? context.defaultTextures[kDefTex_White] : t.gbuffer;
    if (TechniqueLoaded("ImageClear", "G-buffer clear")) {
      context.Blit(source, t.gbuffer, "ImageClear", nullptr, nullptr, clear);
    } else if (passInputs) {
      ++passInputs->skippedDraws;
    }
    // The fill binds its target alone; the depth pass tests and writes the scene depth.
    context.SetRenderTargets(t.gbuffer, nullptr, nullptr, nullptr, t.sceneDepth, false);
  }
  DrawDepthPass(context);
  // Bound only now, after the depth pass has finished writing these targets, so that later shaders
  // can read them.
  if (set && passInputs) {
    PostProcessor post(context, *this, *set);
    post.BindScreenDepth();
    post.BindScreenVelocity();
  }
  // The albedo target rides along with the scene colour and normal targets. It starts
  // black, so the lights find no colour where the opaque pass drew nothing; the sky's
  // copy later covers the scene colour whole (not traced: no pass of its own).
  context.SetRenderTargets(t.sceneColor, t.normal, t.albedo, nullptr, t.sceneDepth, false);
  if (t.albedo) {
    context.Flush();
    // Only the colour flag is given, so the depth just drawn is kept.
    if (pgpu::Device* device = DeviceOf(context))
      device->Clear(0, nullptr, pgpu::kClear_Target, 0, ClearDepth(context.depthTarget), 0);
  }
}

// Draws every list with one override shader under mask 1, then puts mask, depth flag and override
// back; leaving any of them set would change the passes after it. The far static tiles are not in
// this pass and first draw in RenderMainPasses.
void SceneFrame::DrawDepthPass(RenderContext& context) {
  SetMode(context, 1);
  static const ShaderNameRecord* const mesh = InternShaderName("RenderMesh", true);
  context.overrideShader = mesh;
  TracePass("override RenderMesh");
  context.SetShaderBoolCached(true, PASS_PARAM("g_bDepth"));
  ResetLocalLightConstants(context);
  SetMask(context, *this, 1);
  DrawDepthList(depthList.Count(), context, depthList.Data());
  DrawDepthList(dynamicTiles.Count(), context, dynamicTiles.Data());
  DrawDepthList(nearStaticTiles.Count(), context, nearStaticTiles.Data());
  if (features.Get(kOceanDepthSwitch) && features.Get(kOceanSwitch) && (layerMask & 1u)) {
    static uint32_t counter = 0;  // the render thread's alone
    constexpr uint32_t kLimit = 0x7FFFFFFFu;
    // Runs from 1 to 0x7FFFFFFE and then starts at 1 again, so the signed index is never 0 or
    // negative once set here. It advances only in frames where both ocean switches and layer 0 are
    // on.
    counter = counter + 1 >= kLimit ? 1 : counter + 1;
    oceanFrameIndex = int32_t(counter);
  }
  DrawDepthList(ambientMeshes.Count(), context, ambientMeshes.Data());
  SetMask(context, *this, kNoMask, false);
  context.SetShaderBoolCached(false, PASS_PARAM("g_bDepth"));
  context.overrideShader = nullptr;
}

void SceneFrame::DrawDepthList(uint32_t count, RenderContext& context,
                               RenderSnapshot* const* list) {
  if (count == 0) return;
  TracePass("depth list %u", count);
  if (!TechniqueLoaded("RenderMesh", "depth")) {
    // The whole list counts as skipped, one for each snapshot.
    if (passInputs) passInputs->skippedDraws += count;
    return;
  }
  const Mesh* decal =
      passInputs && passInputs->resources ? passInputs->resources->decalMesh : nullptr;
  SnapshotDraw draw;
  for (uint32_t i = 0; i < count; ++i) {
    // The cull view's frustum goes along as culling volume here, while DrawList passes none.
    DefaultDraw(draw, &cullView.worldFrustum, decal);
    list[i]->DrawDepth(context, *this, draw);
  }
}

// Sets the mask, draws the list in its given order, then restores the mask and the light and
// shadow bindings. An empty list returns before any state is touched.
void SceneFrame::DrawList(uint32_t mask, RenderContext& context, RenderSnapshot* const* list,
                          uint32_t count) {
  if (count == 0) return;
  SetMask(context, *this, mask);
  TracePass("list %u", count);
  const Mesh* decal =
      passInputs && passInputs->resources ? passInputs->resources->decalMesh : nullptr;
  SnapshotDraw draw;
  for (uint32_t i = 0; i < count; ++i) {
    DefaultDraw(draw, nullptr, decal);
    list[i]->Draw(context, *this, draw);
  }
  SetMask(context, *this, kNoMask, false);
  DrawShadowBindings(context, *this);
}

// Draws each captured movie into its own texture, then rebinds the targets that were current, so
// it can run between passes without disturbing them.
void SceneFrame::RenderTextureRequests(RenderContext& context) {
  if (!viewOptions.worldRendering || !flashCaptures.captured) return;
  Texture* saved[4] = {context.targets[0], context.targets[1], context.targets[2],
                       context.targets[3]};
  Texture* savedDepth = context.depthTarget;
  for (uint32_t i = 0; i < FlashCaptures::kSlots; ++i) {
    FlashRenderSnapshot* snapshot = nullptr;
    Texture* texture = nullptr;
    const char* name = nullptr;
    // A slot lacking its snapshot or texture is not drawn, yet a snapshot it does hold is still
    // released in the loop at the end.
    if (!flashCaptures.GetSlot(i, &snapshot, &texture, &name) || !snapshot || !texture) continue;
    context.SetRenderTargets(texture, nullptr, nullptr, nullptr, nullptr, false);
    ClearBound(context, *this, 0, false);
    snapshot->Render(&context);
  }
  context.SetRenderTargets(saved[0], saved[1], saved[2], saved[3], savedDepth, false);
  // The movies drew; their textures stay held until the frame's reset.
  for (FlashCaptures::Slot& slot : flashCaptures.slots)
    if (slot.snapshot) {
      slot.snapshot->Release();
      // Cleared along with the release, so the same reference cannot be let go twice.
      slot.snapshot = nullptr;
    }
}

// Needs ClearTargets before it, since the depth the opaque lists draw over was laid down there.
// The sky is drawn to its own half targets first and then copied into the scene colour.
void SceneFrame::RenderScene(RenderContext& context) {
  if (!viewOptions.worldRendering) return;
  if (renderDispatcher && renderDispatcher->TaskCount() > 0) renderDispatcher->Wait(true);
  RunJobs(postSceneJobs);
  DrawSky(context);
  RenderTargetSet* set = passInputs ? passInputs->targets : nullptr;
  RenderTargetSet::Targets none;
  const RenderTargetSet::Targets& t = set ? set->GetTargets() : none;
  context.SetRenderTargets(t.sceneColor, nullptr, nullptr, nullptr, t.sceneDepth, false);
  // Without both textures there is nothing to copy; with them but no technique the copy counts as
  // one skipped draw.
  if (t.halfColor && t.sceneColor) {
    if (TechniqueLoaded("ImageReloadSky", "sky")) {
      context.Blit(t.halfColor, t.sceneColor, "ImageReloadSky", nullptr, nullptr, nullptr);
    } else if (passInputs) {
      ++passInputs->skippedDraws;
    }
  }
  context.SetRenderTargets(t.sceneColor, t.normal, t.albedo, nullptr, t.sceneDepth, false);
  if (!RenderTargetsComplete(context, "opaque pass", "scene colour")) return;
  RenderMainPasses(context);
}

void SceneFrame::DrawSky(RenderContext& context) {
  SetMode(context, 2);
  RenderTargetSet* set = passInputs ? passInputs->targets : nullptr;
  RenderTargetSet::Targets none;
  const RenderTargetSet::Targets& t = set ? set->GetTargets() : none;
  context.SetRenderTargets(t.halfColor, nullptr, nullptr, nullptr, t.halfDepth, false);
  TracePass("targets sky");
  if (!RenderTargetsComplete(context, "sky pass", "sky colour")) return;
  float clear[4] = {viewOptions.clearColor[0], viewOptions.clearColor[1], viewOptions.clearColor[2],
                    viewOptions.clearColor[3]};
  // With a sky to draw, the background is the fog colour with full alpha. Otherwise the view's
  // clear colour is used and the pass ends after the clear.
  if (viewOptions.drawSky) {
    for (int i = 0; i < 3; ++i) clear[i] = Clamp01(context.fogColor[i]);
    clear[3] = 1.0f;
  }
  ClearBound(context, *this, PackColor(clear), false, t.sceneDepth);
  if (!viewOptions.drawSky) return;
  GraphicsManager* graphics = passInputs ? passInputs->graphics : nullptr;
  Texture* fallback = graphics ? graphics->DefaultTexture(kDefTex_White) : nullptr;
  const EnvironmentBlock::TextureSet& sun = environment.sets[3];
  Texture* textures[4];
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    textures[i] = Resident(sun.textures[i]);
    // Noted before the fallback goes in: when no real sun texture is resident, the sun colour
    // below becomes black, so the white fallback does not show as a sun.
    any = any || textures[i];
    if (!textures[i]) textures[i] = fallback;
  }
  // The first weight of practically 1 picks its texture alone. Weights {0, 1, 0, 0} bind texture 1
  // to the first sampler with blending off; {0.5, 0.5, 0, 0} bind all four with their weights.
  int single = -1;
  for (int i = 0; i < 4 && single < 0; ++i)
    if (sun.weights[i] > 0.99999f) single = i;
  static const ShaderParameterDescriptor* const kSun[4] = {
      &ShaderParam("g_samSunTextureA"), &ShaderParam("g_samSunTextureB"),
      &ShaderParam("g_samSunTextureC"), &ShaderParam("g_samSunTextureD")};
  if (single >= 0) {
    context.SetShaderTexture(textures[single], *kSun[0]);
    context.SetShaderBoolCached(false, PASS_PARAM("g_bLerpSkies"));
    TracePass("sky texture %d", single);
  } else {
    for (int i = 0; i < 4; ++i) context.SetShaderTexture(textures[i], *kSun[i]);
    context.SetShaderVec4(sun.weights, PASS_PARAM("g_vSunTextureWeights"));
    context.SetShaderBoolCached(true, PASS_PARAM("g_bLerpSkies"));
    TracePass("sky textures blended");
  }
  const float rotation = environment.sunRotation;
  // A direction in the horizontal plane: rotation 0 gives (0, 0, 1) and a quarter turn gives (1,
  // 0, 0).
  context.SetShaderVec3(std::sin(rotation), 0.0f, std::cos(rotation),
                        PASS_PARAM("g_vSunVisualsDir"));
  const vec3 sunColor = any ? environment.sunColor * environment.sunIntensity : vec3{0, 0, 0};
  context.SetShaderVec3(sunColor.x, sunColor.y, sunColor.z, PASS_PARAM("g_vSunColor"));
  const vec3 zenith = environment.skyColorZenith * environment.skyColorZenithIntensity;
  context.SetShaderVec3(zenith.x, zenith.y, zenith.z, PASS_PARAM("g_vSkyColorZenith"));
  const vec3 horizon = environment.skyColorHorizon * environment.skyColorHorizonIntensity;
  context.SetShaderVec3(horizon.x, horizon.y, horizon.z, PASS_PARAM("g_vSkyColorHorizon"));
  if (graphics)
    context.SetShaderTexture(graphics->DefaultTexture(kDefTex_Noise), PASS_PARAM("g_samSkyNoise"));
  // The shader gets the reciprocal: a range of 500 becomes 0.002. A range of zero or less takes a
  // huge factor instead of a division by zero.
  const float fadeDistance = fog.m_fogRange.max;
  const float vertex[4] = {environment.skyBoxFogAmount, environment.horizonFogAngle,
                           fadeDistance > 0.0f ? 1.0f / fadeDistance : 1e6f,
                           environment.skyDitherScale};
  context.SetShaderVec4(vertex, PASS_PARAM("g_vSkyVertexConstants"));
  const float pixel[4] = {environment.skyDitherStrength, 1.0f,
                          environment.skyDitherStrength * 0.003921569f, 0.0f};
  context.SetShaderVec4(pixel, PASS_PARAM("g_vSkyPixelConstants"));
  if (graphics && graphics->SkyDome()) {
    SnapshotDraw draw;
    DefaultDraw(draw, nullptr, nullptr);
    // The dome's own material names no sky technique yet: the sky box's shades it.
    if (Material* sky = graphics->CubeMaterial()) {
      draw.params.useMaterials = 1;
      draw.params.materials.Add(sky);
    }
    context.DrawMesh(graphics->SkyDome(), draw.params);
  }
  DrawList(1, context, skyList.Data(), skyList.Count());
}

// The order matters: opaque lists first, then the lights that read their normals and albedo, then
// decals, ocean and the blended lists on top of the lit picture.
void SceneFrame::RenderMainPasses(RenderContext& context) {
  ResetLocalLightConstants(context);
  SetMode(context, 0);
  DrawList(1, context, dynamicTiles.Data(), dynamicTiles.Count());
  DrawList(1, context, nearStaticTiles.Data(), nearStaticTiles.Count());
  DrawList(1, context, staticOpaque.Data(), staticOpaque.Count());
  DrawList(1, context, dynamicOpaque.Data(), dynamicOpaque.Count());
  DrawList(1, context, ambientMeshes.Data(), ambientMeshes.Count());
  RenderTargetSet* set = passInputs ? passInputs->targets : nullptr;
  // Taken again before each group that uses it, so that the copy holds everything drawn up to
  // then. The trace line is written even when there is no target set to copy from.
  auto screenCopy = [&] {
    TracePass("screen copy");
    if (!set) return;
    PostProcessor post(context, *this, *set);
    post.BindScreenCopy();
  };
  if (viewOptions.drawTerrain || viewOptions.drawAmbientMeshes) {
    screenCopy();
    // The ambient meshes' second draw: their parts in mask 1 went with the opaque lists, and those
    // in mask 8 wait for the screen copy.
    if (viewOptions.drawAmbientMeshes)
      DrawList(8, context, ambientMeshes.Data(), ambientMeshes.Count());
  }
  if (viewOptions.drawTerrain) DrawList(1, context, farStaticTiles.Data(), farStaticTiles.Count());
  RenderTargetSet::Targets none;
  const RenderTargetSet::Targets& t = set ? set->GetTargets() : none;
  if (set) {
    PostProcessor post(context, *this, *set);
    post.BindScreenDepth();
  }
  // This first bind drops the albedo and normal from the extra target slots before the lights, and
  // leaves the scene depth as the context's depth target, which the next call passes on.
  context.SetRenderTargets(t.sceneColor, nullptr, nullptr, nullptr, t.sceneDepth, false);
  context.SetRenderTargets(t.sceneLight ? t.sceneLight : t.normal, nullptr, nullptr, nullptr,
                           context.depthTarget, true);
  DrawDeferredLights(context);
  context.SetRenderTargets(t.sceneColor, nullptr, nullptr, nullptr, context.depthTarget, false);
  // With every mask bit set, no part of a decal is held back by its pass set.
  DrawList(kNoMask, context, decalDraws.Data(), decalDraws.Count());
  if (features.Get(kOceanSwitch) && (layerMask & 1u) && ocean) OceanSurface::Draw(*this, &context);
  if (!pass32.IsEmpty()) {
    screenCopy();
    DrawList(32, context, pass32.Data(), pass32.Count());
  }
  // 14 is 2 + 4 + 8, so a part in any of these three passes draws. The list was filled from the
  // end of the sorted one, so it draws in descending key order.
  DrawList(14, context, pass14.Data(), pass14.Count());
  if (!pass16.IsEmpty()) {
    screenCopy();
    DrawList(16, context, pass16.Data(), pass16.Count());
  }
}

void SceneFrame::DrawDeferredLights(RenderContext& context) {
  RenderTargetSet* set = passInputs ? passInputs->targets : nullptr;
  context.SetShaderTexture(set ? set->GetTargets().normal : nullptr,
                           PASS_PARAM("g_samScreenNormal"));
  // The light shaders read the surface colour through the image sampler, which no
  // image draw touches until the lights are done; it is let go afterwards.
  context.SetShaderTexture(set ? set->GetTargets().albedo : nullptr,
                           PASS_PARAM("g_samSourceAPoint"));
  const SceneResources* own = passInputs ? passInputs->resources : nullptr;
  const Mesh* sphere = own ? own->sphereVolume : nullptr;
  const Mesh* cube = own ? own->cubeVolume : nullptr;
  bool cleared = false;
  // Static-only lights go in the first round and all others in the second, each round taking point
  // lights before projected ones.
  for (int round = 0; round < 2; ++round) {
    const bool staticOnly = round == 0;
    // The stencil is cleared once, just before the first light of the second round. A frame with
    // static-only lights, or none, never pays for it.
    auto clearOnce = [&] {
      if (staticOnly || cleared) return;
      cleared = true;
      context.Flush();
      if (context.depthTarget)
        if (pgpu::Device* device = DeviceOf(context))
          device->Clear(0, nullptr, pgpu::kClear_Stencil, 0, ClearDepth(context.depthTarget), 0);
      TracePass("clear stencil");
    };
    for (const FramePointLight& light : pointLights) {
      if ((light.staticOnly != 0) != staticOnly) continue;
      clearOnce();
      TracePass("point light%s", staticOnly ? " static" : "");
      if (!TechniqueLoaded("RenderDeferredPointLight", "deferred light")) {
        if (passInputs) ++passInputs->skippedDraws;
        continue;
      }
      DrawDeferredPointLight(light, context, *this, staticOnly, sphere);
    }
    for (const FrameProjectedLight& light : projectedLights) {
      if ((light.staticOnly != 0) != staticOnly) continue;
      clearOnce();
      TracePass("projected light%s", staticOnly ? " static" : "");
      // A projected light with its own shader does not need the standard technique, so only lights
      // without one are skipped when it is missing.
      if (!light.shader && !TechniqueLoaded("RenderDeferredProjectedLight", "deferred light")) {
        if (passInputs) ++passInputs->skippedDraws;
        continue;
      }
      DrawDeferredProjectedLight(light, context, *this, staticOnly, cube);
    }
  }
  context.SetShaderTexture(nullptr, PASS_PARAM("g_samSourceAPoint"));
}

void SceneFrame::DrawGlowPass(RenderContext& context) {
  if (glowList.IsEmpty()) return;
  // The caller's mode is kept and put back at the end, as this pass may follow one that used
  // another mode.
  const uint32_t saved = Mode(context);
  SetMode(context, 0);
  context.SetShaderBoolCached(true, PASS_PARAM("g_bBloomBranch"));
  // 192 is 64 + 128: parts in either of these passes draw.
  SetMask(context, *this, 192);
  TracePass("list %u", glowList.Count());
  SnapshotDraw draw;
  for (RenderSnapshot* s : glowList) {
    DefaultDraw(draw, nullptr, nullptr);
    s->Draw(context, *this, draw);
  }
  SetMask(context, *this, kNoMask, false);
  context.SetShaderBoolCached(false, PASS_PARAM("g_bBloomBranch"));
  DrawShadowBindings(context, *this);
  SetMode(context, saved);
}

// The back buffer is bound before the test for an overlay, so it is the current target even when
// false is returned because nothing is to be drawn. Otherwise the result is the overlay's own.
bool SceneFrame::DrawOverlay(RenderContext& context) {
  GraphicsManager* graphics = passInputs ? passInputs->graphics : nullptr;
  if (graphics)
    context.SetRenderTargets(graphics->BackBufferTexture(), nullptr, nullptr, nullptr,
                             graphics->DepthTexture(), false);
  if (!overlay || !viewOptions.drawOverlay || viewOptions.suppressOverlay) return false;
  SetMode(context, 2);
  context.Flush();
  return overlay->Render(&context);
}
