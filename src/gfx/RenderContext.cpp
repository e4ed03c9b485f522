#include "gfx/RenderContext.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "core/Log.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Texture.h"

using namespace pgpu;

// clang-format off
const uint32_t kDefaultRenderStates[kRenderStateBlockSize] = {
    kFill_Solid, kCull_CCW, 0, 0, kCmp_Always, 0, kBlend_One, kBlend_Zero, kBlendOp_Add, 15,
    1, 1, kCmp_LessEqual, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, kCmp_Always,
    kStencilOp_Keep, kStencilOp_Keep, kStencilOp_Keep,
    0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu,
    kCmp_Always, kStencilOp_Keep, kStencilOp_Keep, kStencilOp_Keep, 0xFFFFFFFFu,
};

const RenderState kRenderStateOfIndex[kRenderStateBlockSize] = {
    kRS_FillMode, kRS_CullMode, kRS_AlphaTestEnable, kRS_AlphaBlendEnable, kRS_AlphaFunc,
    kRS_AlphaRef, kRS_SrcBlend, kRS_DestBlend, kRS_BlendOp, kRS_ColorWriteEnable,
    kRS_ZEnable, kRS_ZWriteEnable, kRS_ZFunc, kRS_StencilEnable, kRS_StencilRef,
    kRS_StencilMask, kRS_StencilWriteMask, kRS_StencilFunc, kRS_StencilPass, kRS_StencilFail,
    kRS_StencilZFail, RenderState(0), RenderState(0), RenderState(0), RenderState(0),
    RenderState(0), kRS_TwoSidedStencilMode, RenderState(0), RenderState(0), RenderState(0),
    kRS_CcwStencilFunc, kRS_CcwStencilPass, kRS_CcwStencilFail, kRS_CcwStencilZFail,
    RenderState(0),
};

const uint32_t kRenderStateDirtyBit[kRenderStateBlockSize] = {
    0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200,
    0x400, 0x800, 0x1000, 0x2000, 0x4000, 0x8000, 0x10000, 0x20000,
    0x40000, 0x40000, 0x40000,
    0, 0, 0, 0, 0, 0x1000000, 0, 0, 0,
    0x10000000, 0x20000000, 0x20000000, 0x20000000, 0,
};
// clang-format on

namespace {

// The change of one word folded into 16 bits: non-zero exactly when it changed.
inline uint16_t Fold(uint32_t next, uint32_t old) {
  const uint32_t d = next - old;
  return uint16_t(d | d >> 16);
}

inline uint32_t FloatBits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

inline void Mark(ShaderParameterSlot* slot, uint16_t change) {
  slot->vertexDirty |= change;
  slot->pixelDirty |= change;
  if (change && slot->table) slot->table->MarkMaybeDirty(slot->index);
}

// One word of the caller's, read alone: callers often write a component just before,
// and a load wider than that store would wait for it to retire. The empty asm keeps the
// vectoriser from merging the loads.
inline uint32_t LoadWord(const unsigned char* p) {
  uint32_t w;
  memcpy(&w, p, 4);
  __asm__("" : "+r"(w));
  return w;
}

// Stores words into the slot's first row from `first` on, marking what changed.
void StoreWords(ShaderParameterSlot* slot, uint32_t first, const void* words, uint32_t n) {
  if (!slot->values || (slot->type != kEffectParam_Float && slot->type != kEffectParam_Int)) return;
  const auto* in = static_cast<const unsigned char*>(words);
  uint32_t* out = slot->values + first;
  uint16_t change = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t w = LoadWord(in + i * 4);
    change |= Fold(w, out[i]);
    out[i] = w;
  }
  Mark(slot, change);
}

// Offset matrix applied after the view-projection: z gains bias * w (vectors as rows).
void ApplyDepthBias(const float in[16], float bias, float out[16]) {
  memcpy(out, in, 64);
  for (int row = 0; row < 4; ++row) out[row * 4 + 2] += in[row * 4 + 3] * bias;
}

pgpu::Texture* DeviceTexture(TextureInternal* internal) {
  if (!internal || !internal->object) return nullptr;
  const ResourceType t = internal->object->Type();
  if (t != kRType_Texture && t != kRType_CubeTexture && t != kRType_VolumeTexture) return nullptr;
  return static_cast<pgpu::Texture*>(internal->object);
}

uint32_t SrgbValue(TextureInternal* texture, const EffectSamplerStateRecord* state) {
  return texture && state && texture->srgb && state->srgbRead ? 1 : 0;
}

}  // namespace

void ShaderParameter::SetVec4(const uint32_t words[4], ShaderParameterSlot* slot) {
  StoreWords(slot, 0, words, 4);
}

// --- RenderStateCache

RenderStateCache::RenderStateCache() { Reset(); }

void RenderStateCache::Reset() {
  memcpy(applied, kDefaultRenderStates, sizeof applied);
  memcpy(pending, kDefaultRenderStates, sizeof pending);
  forcedDirty = 0xFFFFFFFFu;
  currentBlock = nullptr;
}

namespace {

// Block values by dirty bit, as masks of value indices.
struct ValuesOfBit {
  uint64_t v[32];
  ValuesOfBit() : v() {
    for (uint32_t i = 0; i < kRenderStateBlockSize; ++i)
      if (const uint32_t b = kRenderStateDirtyBit[i]) v[__builtin_ctz(b)] |= uint64_t(1) << i;
  }
  uint64_t Of(uint32_t bits) const {
    uint64_t values = 0;
    for (; bits; bits &= bits - 1) values |= v[__builtin_ctz(bits)];
    return values;
  }
};
const ValuesOfBit kValuesOfBit;

// Values that share a dirty bit go together.
constexpr uint64_t kStencilOps = uint64_t(7) << kRSI_StencilPass;
constexpr uint64_t kCcwStencilOps = uint64_t(7) << kRSI_CcwStencilPass;
constexpr uint64_t kSentValues = 0x1FFFFFu | uint64_t(1) << kRSI_TwoSidedStencil |
                                 uint64_t(1) << kRSI_CcwStencilFunc | kCcwStencilOps;
// Sent first: they change most between draws.
constexpr uint64_t kFirstValues = uint64_t(1) << kRSI_StencilRef | uint64_t(1) << kRSI_CullMode |
                                  uint64_t(1) << kRSI_AlphaTestEnable;

// The values to send because they differ, four compared at a time, widened to whole
// groups of a dirty bit.
uint64_t ChangedValues(const uint32_t* pending, const uint32_t* applied) {
  static_assert(kRenderStateBlockSize == 35, "the compare below covers 35 values");
  uint64_t changed = 0;
  for (uint32_t i = 0; i < 32; i += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pending + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(applied + i));
    const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b)));
    changed |= uint64_t(~same & 0xF) << i;
  }
  for (uint32_t i = 32; i < kRenderStateBlockSize; ++i)
    changed |= uint64_t(pending[i] != applied[i]) << i;
  changed &= kSentValues;
  if (changed & kStencilOps) changed |= kStencilOps;
  if (changed & kCcwStencilOps) changed |= kCcwStencilOps;
  return changed;
}

}  // namespace

void RenderStateCache::Flush() {
  if (!currentBlock) return;
  uint64_t values = forcedDirty ? kValuesOfBit.Of(forcedDirty) : 0;
  if (forcedDirty != 0xFFFFFFFFu) values |= ChangedValues(pending, applied);
  forcedDirty = 0;
  if (!values) return;
  auto send = [&](uint32_t index) {
    applied[index] = pending[index];
    device->SetRenderState(kRenderStateOfIndex[index], pending[index]);
  };
  if (values & uint64_t(1) << kRSI_StencilRef) send(kRSI_StencilRef);
  if (values & uint64_t(1) << kRSI_CullMode) send(kRSI_CullMode);
  if (values & uint64_t(1) << kRSI_AlphaTestEnable) send(kRSI_AlphaTestEnable);
  // The rest in the order of their dirty bits, which is the order of the values.
  for (uint64_t rest = values & ~kFirstValues; rest; rest &= rest - 1) {
    const uint32_t index = uint32_t(__builtin_ctzll(rest));
    send(index);
    if (index == kRSI_ColorWriteEnable) colorWriteMasks[0] = pending[index];
  }
}

// --- RenderContext

RenderContext::RenderContext(GraphicsManager* manager, Device* device, EffectRegistry* registry,
                             const EffectNameTable* names)
    : m_manager(manager), m_names(names) {
  cache = new (kMem_Graphics) RenderStateCache();
  cache->device = device;
  cache->parameters = new (kMem_Graphics) ShaderParameterTable();
  InitShaderState(registry, device);
}

RenderContext::~RenderContext() {
  ReleaseShaderState();
  delete cache->parameters;
  delete cache;
}

void RenderContext::SelectShader() {
  ShaderParameterTable& t = table();
  uint32_t entry = 0;
  if (shaderName) {
    // No built-in uber shaders exist yet, so every name goes through the pass names,
    // looked up once a name and then found by its id.
    const uint32_t id = shaderName->id;
    if (id < t.entryOfName.Count() && t.entryOfName[id]) {
      entry = t.entryOfName[id] - 1;
    } else if (m_names) {
      auto it = m_names->find(shaderName);
      if (it != m_names->end()) entry = it->second;
      if (id >= t.entryOfName.Count()) t.entryOfName.Resize(id + 1);
      t.entryOfName[id] = entry + 1;
    }
  }
  if (!t.registry || entry >= t.registry->Entries().size()) entry = 0;
  selectedShader = entry;
  if (!t.hasCurrent || t.currentEntry != entry) {
    t.hasCurrent = true;
    t.currentEntry = entry;
    t.shadersSet = 0;
  }
  const EffectPassRecord* pass = t.registry ? t.registry->Entries()[entry].pass : nullptr;
  cache->currentBlock = pass ? pass->renderStates : kDefaultRenderStates;
  memcpy(cache->pending, cache->currentBlock, sizeof cache->pending);
  shaderStateChanged = 1;
}

void RenderContext::FindShader(const ShaderNameRecord* name) {
  shaderName = nullptr;
  uint32_t entry = 0;
  if (name && m_names) {
    auto it = m_names->find(name);
    if (it != m_names->end()) entry = it->second;
  }
  selectedShader = entry;
}

void RenderContext::SetBlendMode(uint32_t mode) {
  uint32_t* p = cache->pending;
  auto shared = [p] {
    p[kRSI_Blended] = 1;
    p[kRSI_AlphaBlendEnable] = 1;
    p[kRSI_AlphaTestEnable] = 0;
    p[kRSI_ZWriteEnable] = 0;
  };
  auto blend = [p](uint32_t src, uint32_t op, uint32_t dest) {
    p[kRSI_SrcBlend] = src;
    p[kRSI_BlendOp] = op;
    p[kRSI_DestBlend] = dest;
  };
  switch (mode) {
    case kBLEND_Opaque:
      blend(kBlend_One, kBlendOp_Add, kBlend_Zero);
      p[kRSI_AlphaBlendEnable] = 0;
      p[kRSI_Blended] = 0;
      p[kRSI_AlphaTestEnable] = 0;
      p[kRSI_ZWriteEnable] = 1;
      break;
    case kBLEND_BinaryAlpha:
      p[kRSI_Blended] = 0;
      p[kRSI_AlphaBlendEnable] = 0;
      p[kRSI_AlphaTestEnable] = 1;
      p[kRSI_AlphaFunc] = kCmp_Greater;
      p[kRSI_AlphaRef] = 0;
      p[kRSI_ZEnable] = 1;
      p[kRSI_ZWriteEnable] = 1;
      break;
    case kBLEND_Alpha:
      blend(kBlend_SrcAlpha, kBlendOp_Add, kBlend_InvSrcAlpha);
      shared();
      break;
    case kBLEND_Additive:
      blend(kBlend_SrcAlpha, kBlendOp_Add, kBlend_One);
      shared();
      break;
    case kBLEND_Multiply:
      blend(kBlend_Zero, kBlendOp_Add, kBlend_SrcColor);
      shared();
      break;
    case kBLEND_Subtractive:
      blend(kBlend_SrcAlpha, kBlendOp_RevSubtract, kBlend_One);
      shared();
      break;
    case kBLEND_PremultipliedAlpha:
      blend(kBlend_One, kBlendOp_Add, kBlend_InvSrcAlpha);
      shared();
      break;
    case kBLEND_Min:
      blend(kBlend_One, kBlendOp_Min, kBlend_One);
      p[kRSI_Blended] = 0;
      p[kRSI_AlphaTestEnable] = 0;
      p[kRSI_ZWriteEnable] = 0;
      p[kRSI_AlphaBlendEnable] = 1;
      break;
    default:
      break;
  }
}

void RenderContext::SetStencilMode(uint32_t mode, uint32_t reference, uint32_t mask) {
  if (!depthTarget) mode = kStencil_Off;
  uint32_t* p = cache->pending;
  auto set = [p](uint32_t enable, uint32_t ref, uint32_t read, uint32_t write, uint32_t func,
                 uint32_t pass) {
    p[kRSI_StencilEnable] = enable;
    p[kRSI_StencilRef] = ref;
    p[kRSI_StencilMask] = read;
    p[kRSI_StencilWriteMask] = write;
    p[kRSI_StencilFunc] = func;
    p[kRSI_StencilPass] = pass;
    p[kRSI_StencilFail] = kStencilOp_Keep;
    p[kRSI_StencilZFail] = kStencilOp_Keep;
  };
  switch (mode) {
    case kStencil_Off:
      set(0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, kCmp_Always, kStencilOp_Keep);
      break;
    case kStencil_Write:
      set(1, reference & 0xFF, 0xFFFFFFFFu, mask & 0xFF, kCmp_Always, kStencilOp_Replace);
      break;
    case kStencil_Test:
      set(1, reference & 0xFF, mask & 0xFF, 0, kCmp_Equal, kStencilOp_Keep);
      break;
    default:
      break;
  }
}

namespace {

// The surface a target record draws into; the caller releases it.
Surface* TargetSurface(::Texture* t) {
  if (!t) return nullptr;
  if (Surface* s = t->D3DSurface()) {
    s->AddRef();
    return s;
  }
  pgpu::Texture* texture = t->D3DTexture();
  Surface* s = nullptr;
  if (texture) texture->GetSurfaceLevel(0, 0, &s);
  return s;
}

// (w, h, 1/w, 1/h) of a target; an alias of a multisampled target counts resolved pixels.
void ScreenSize(const ::Texture* t, float out[4]) {
  float w = t->width, h = t->height;
  if (t->flags & kTEXFLAG_Alias) {
    if (t->flags & kTEXFLAG_Multisample2) {
      w *= 0.5f;
    } else if (t->flags & kTEXFLAG_Multisample4) {
      w *= 0.5f;
      h *= 0.5f;
    }
  }
  out[0] = w;
  out[1] = h;
  out[2] = w > 0 ? 1.f / w : 0.f;
  out[3] = h > 0 ? 1.f / h : 0.f;
}

const ShaderParameterDescriptor& Descriptor(const char* name) { return *FindShaderParameter(name); }

}  // namespace

void RenderContext::SetRenderTargets(::Texture* t0, ::Texture* t1, ::Texture* t2, ::Texture* t3,
                                     ::Texture* depth, bool force) {
  Device* device = cache->device;
  ::Texture* const next[4] = {t0, t1, t2, t3};
  bool changed = false;
  for (uint32_t i = 0; i < 4; ++i) {
    if (next[i] == targets[i] && !force) continue;
    changed |= next[i] != targets[i];
    if (next[i]) {
      Surface* s = TargetSurface(next[i]);
      device->SetRenderTarget(i, s);
      if (s) s->Release();
    } else if (i != 0) {
      device->SetRenderTarget(i, nullptr);
    }
  }
  if (depth != depthTarget || force) {
    changed |= depth != depthTarget;
    Surface* s = TargetSurface(depth);
    device->SetDepthStencilSurface(s);
    if (s) s->Release();
  }
  if (!changed && !force) return;

  InvalidateShaderState();
  targetCount = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    targets[i] = next[i];
    targetCount += next[i] != nullptr;
  }
  depthTarget = depth;

  const ::Texture* reference = depth;
  for (uint32_t i = 0; i < 4 && !reference; ++i) reference = next[i];
  if (reference) {
    const bool reversed = depth && depth->format == kTEXFMT_D24FS8;
    device->SetViewport(Viewport{0, 0, reference->width, reference->height, reversed ? 1.f : 0.f,
                                 reversed ? 0.f : 1.f});
    device->SetScissorRect(Rect{0, 0, int32_t(reference->width), int32_t(reference->height)});
  }

  float screen[4] = {}, window[4] = {};
  if (const ::Texture* sized = t0 ? t0 : depth) ScreenSize(sized, screen);
  if (reference && m_manager && m_manager->BackBufferTexture())
    ScreenSize(m_manager->BackBufferTexture(), window);
  SetShaderVec4(screen, Descriptor("g_vScreenSize"));
  SetShaderVec4(window, Descriptor("g_vWindowSize"));

  device->SetRenderState(kRS_SrgbWriteEnable, t0 && (t0->flags & kTEXFLAG_SRGB) ? 1 : 0);
}

void RenderContext::SetDepthBias(float bias) {
  if (bias == depthBias) return;
  float biased[16];
  ApplyDepthBias(viewProjection, bias, biased);
  SetShaderRows(Descriptor("g_mCamWorldToProject"), biased, 4);
  depthBias = bias;
}

// --- parameter setters

void RenderContext::WriteCached(const ShaderParameterDescriptor& d, const void* value,
                                uint32_t size) {
  if (d.cachedOffset == kNoCachedValue || d.cachedOffset + size > kCachedValuesSize) return;
  memcpy(cachedValues + d.cachedOffset, value, size);
}

void RenderContext::SetShaderBool(bool value, const ShaderParameterDescriptor& d) {
  ShaderParameterSlot& s = Slot(d);
  if (s.type == kEffectParam_Bool) {
    const int32_t v = value ? 1 : 0;
    Mark(&s, Fold(uint32_t(v), uint32_t(s.boolValue)));
    s.boolValue = v;
  } else if (s.type == kEffectParam_Float) {
    const uint32_t w = FloatBits(value ? 1.f : 0.f);
    StoreWords(&s, 0, &w, 1);
  }
}

void RenderContext::SetShaderInt(const ShaderParameterDescriptor& d, int32_t value) {
  ShaderParameterSlot& s = Slot(d);
  // An int slot keeps the integer, which is what its upload sends.
  const uint32_t w = s.type == kEffectParam_Int ? uint32_t(value) : FloatBits(float(value));
  StoreWords(&s, 0, &w, 1);
  WriteCached(d, &value, 4);
}

void RenderContext::SetShaderFloat(const ShaderParameterDescriptor& d, float value) {
  const uint32_t w = FloatBits(value);
  StoreWords(&Slot(d), 0, &w, 1);
}

void RenderContext::SetShaderFloatCached(const ShaderParameterDescriptor& d, float value) {
  SetShaderFloat(d, value);
  const float snapped = std::fabs(value) < 0.001f ? 0.f : value;
  WriteCached(d, &snapped, 4);
}

void RenderContext::SetShaderVec2(float x, float y, const ShaderParameterDescriptor& d) {
  const uint32_t w[2] = {FloatBits(x), FloatBits(y)};
  StoreWords(&Slot(d), 0, w, 2);
}

void RenderContext::SetShaderVec3(float x, float y, float z, const ShaderParameterDescriptor& d) {
  const uint32_t w[3] = {FloatBits(x), FloatBits(y), FloatBits(z)};
  StoreWords(&Slot(d), 0, w, 3);
}

void RenderContext::SetShaderVec4(const float v[4], const ShaderParameterDescriptor& d) {
  StoreWords(&Slot(d), 0, v, 4);
}

void RenderContext::SetShaderRows(const ShaderParameterDescriptor& d, const void* data,
                                  uint32_t rows) {
  ShaderParameterSlot& s = Slot(d);
  if (!s.values) return;
  // The register count comes from the effect file: never read past the caller's rows.
  const uint32_t n = (s.registerCount < rows ? s.registerCount : rows) * 4u;
  uint16_t change = 0;
  const auto* words = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t w;
    memcpy(&w, words + i * 4, 4);
    change |= Fold(w, s.values[i]);
    s.values[i] = w;
  }
  Mark(&s, change);
}

void RenderContext::SetShaderMatrix(const ShaderParameterDescriptor& d, const float matrix[16]) {
  if (d.index != 0) {
    SetShaderRows(d, matrix, 4);
    return;
  }
  memcpy(viewProjection, matrix, sizeof viewProjection);
  float biased[16];
  ApplyDepthBias(matrix, depthBias, biased);
  SetShaderRows(d, biased, 4);
}

void RenderContext::SetSkinningMatrices(const ShaderParameterDescriptor& d, const float* palette,
                                        uint32_t paletteSize, const uint16_t* bones,
                                        uint32_t boneCount) {
  ShaderParameterSlot& s = Slot(d);
  if (!s.values) return;
  Mark(&s, 1);
  const uint32_t room = s.registerCount / 3u;
  if (boneCount > room) {
    if (!m_skinningOverflowLogged)
      LOG_WARN(kLogCh_Render,
               "%s holds %u bones; %u were given, the rest are left out (logged once)", s.name,
               room, boneCount);
    m_skinningOverflowLogged = true;
    boneCount = room;
  }
  static const float kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  for (uint32_t i = 0; i < boneCount; ++i) {
    const float* m = bones[i] < paletteSize ? palette + size_t(bones[i]) * 12 : kIdentity;
    memcpy(s.values + i * 12, m, 48);
  }
}

void RenderContext::SetShaderTexture(::Texture* texture, const ShaderParameterDescriptor& d) {
  ShaderParameterSlot& s = Slot(d);
  if (s.type != kEffectParam_Sampler) return;
  TextureInternal* internal = texture ? texture->internal : nullptr;
  if (internal == s.texture) return;
  s.texture = internal;
  s.vertexDirty = s.pixelDirty = 1;
  table().MarkMaybeDirty(s.index);
}

// --- shader state

void RenderContext::InitShaderState(EffectRegistry* registry, Device* device) {
  ShaderParameterTable& t = table();
  t.registry = registry;
  t.device = device;
  t.hasCurrent = false;
  t.currentEntry = 0;
  t.shadersSet = 0;
  t.vertexShaderKnown = t.pixelShaderKnown = false;
  t.vertexShader = t.pixelShader = nullptr;
  t.pixelShaderSwitches = t.vertexShaderSwitches = 1;
  for (SamplerStageCache& c : t.stages) c = SamplerStageCache();
  t.boundStages = 0;
  t.maxAnisotropy = 2;
  BuildParameterTable();
}

void RenderContext::BuildParameterTable() {
  ShaderParameterTable& t = table();
  t.values.Free();
  t.slots.Free();
  t.slots.Resize(kShaderParameterCount);
  m_slots = t.slots.Data();
  for (uint32_t i = 0; i < kShaderParameterCount; ++i) {
    t.slots[i].name = kShaderParameters[i].name;
    t.slots[i].index = uint16_t(i);
    t.slots[i].table = &t;
  }
  memset(t.vertexMaybeDirty, 0, sizeof t.vertexMaybeDirty);
  memset(t.pixelMaybeDirty, 0, sizeof t.pixelMaybeDirty);
  memset(t.samplerMaybeDirty, 0, sizeof t.samplerMaybeDirty);
  for (ConstantRegisterOwners* owners : {&t.vertexOwners, &t.pixelOwners})
    memset(owners, 0xFF, sizeof *owners);
  t.residentVertexSet = t.residentPixelSet = t.residentSamplerSet = kNoBindingSet;
  t.bindingSets.Free();
  t.entrySets.Free();
  t.entryOfName.Free();
  if (!t.registry) return;

  uint32_t words = 0;
  for (const auto& p : t.registry->Parameters())
    if (p.record->type == kEffectParam_Float || p.record->type == kEffectParam_Int)
      words += p.record->registerCount * 4u;
  t.values.Resize(words);
  if (words) memset(t.values.Data(), 0, words * 4u);

  uint32_t next = 0;
  for (const auto& p : t.registry->Parameters()) {
    const ShaderParameterDescriptor* d = FindShaderParameter(p.name);
    // An unknown name has no slot: its bindings upload nothing.
    p.record->descriptorIndex = d ? uint16_t(d->index) : kNoDescriptor;
    if (!d) continue;
    ShaderParameterSlot& s = t.slots[d->index];
    s.type = p.record->type;
    s.registerCount = p.record->registerCount;
    if ((s.type == kEffectParam_Float || s.type == kEffectParam_Int) && s.registerCount) {
      s.values = t.values.Data() + next;
      next += s.registerCount * 4u;
    }
  }
  for (const auto& file : t.registry->Files()) {
    const EffectFileHeader& h = file->header;
    const struct {
      EffectBinding* bindings;
      uint32_t count;
    } sections[] = {{file->vertexConstantBindings, h.vertexConstantBindingCount},
                    {file->pixelConstantBindings, h.pixelConstantBindingCount},
                    {file->samplerBindings, h.samplerBindingCount}};
    for (const auto& section : sections)
      for (uint32_t i = 0; i < section.count; ++i) {
        EffectBinding& b = section.bindings[i];
        const EffectParameterRecord* p = t.registry->Parameters()[b.parameterIndex].record;
        b.descriptorIndex = p->descriptorIndex;
        b.samplerStateIndex = p->samplerStateIndex;
      }
  }
  BuildBindingSets();
}

void RenderContext::BuildBindingSets() {
  ShaderParameterTable& t = table();
  const auto& entries = t.registry->Entries();
  t.entrySets.Resize(uint32_t(entries.size()));
  // Passes of one shader, or of shaders read alike, share a set.
  std::map<std::vector<uint32_t>, uint16_t> known;
  auto setOf = [&](const EffectBinding* bindings, uint32_t count, bool samplers) -> uint16_t {
    std::vector<uint32_t> key;
    key.reserve(count * 2u + 1u);
    key.push_back(samplers);
    for (uint32_t i = 0; i < count; ++i) {
      key.push_back(uint32_t(bindings[i].descriptorIndex) << 16 | bindings[i].registerOrStage);
      if (samplers) key.push_back(bindings[i].samplerStateIndex);
    }
    auto it = known.find(key);
    if (it != known.end()) return it->second;
    if (t.bindingSets.Count() >= kNoBindingSet) return kNoBindingSet;
    const uint16_t id = uint16_t(t.bindingSets.Count());
    t.bindingSets.Resize(id + 1u);
    ConstantBindingSet& set = t.bindingSets[id];
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t d = bindings[i].descriptorIndex;
      if (d >= kShaderParameterCount) continue;
      const uint64_t bit = uint64_t(1) << (d & 63);
      if (set.slots[d >> 6] & bit) set.fast = false;
      set.slots[d >> 6] |= bit;
      set.words |= uint8_t(1u << (d >> 6));
      set.registerOf[d] = uint8_t(bindings[i].registerOrStage);
    }
    known.emplace(std::move(key), id);
    return id;
  };
  for (uint32_t e = 0; e < entries.size(); ++e) {
    const ShaderEntry& entry = entries[e];
    EntryBindingSets& sets = t.entrySets[e];
    sets.vertex = setOf(entry.vertexConstantBindings, entry.vertexConstantBindingCount, false);
    sets.pixel = setOf(entry.pixelConstantBindings, entry.pixelConstantBindingCount, false);
    sets.samplers = setOf(entry.samplerBindings, entry.samplerBindingCount, true);
  }
}

void RenderContext::ReleaseShaderState() {
  ShaderParameterTable& t = table();
  t.values.Free();
  t.slots.Free();
  m_slots = nullptr;
  t.bindingSets.Free();
  t.entrySets.Free();
  t.entryOfName.Free();
}

namespace {

// A slot is uploaded when its value changed, when it is wanted in another register,
// when another slot has written over its registers, or when its stage's shader changed
// since its last upload (a new shader reads every register it binds afresh).
template <bool Pixel>
struct Stage {
  static uint16_t& Dirty(ShaderParameterSlot& s) { return Pixel ? s.pixelDirty : s.vertexDirty; }
  static uint8_t& LastRegister(ShaderParameterSlot& s) {
    return Pixel ? s.lastPixelRegister : s.lastVertexRegister;
  }
  static uint32_t& LastSwitch(ShaderParameterSlot& s) {
    return Pixel ? s.lastPixelSwitch : s.lastVertexSwitch;
  }
  static uint64_t* MaybeDirty(ShaderParameterTable& t) {
    return Pixel ? t.pixelMaybeDirty : t.vertexMaybeDirty;
  }
  static uint16_t& Resident(ShaderParameterTable& t) {
    return Pixel ? t.residentPixelSet : t.residentVertexSet;
  }
  static uint32_t Switches(const ShaderParameterTable& t) {
    return Pixel ? t.pixelShaderSwitches : t.vertexShaderSwitches;
  }
  static bool Stale(const ShaderParameterTable& t, ShaderParameterSlot& s, uint32_t r) {
    return Dirty(s) || LastRegister(s) != r || LastSwitch(s) != Switches(t);
  }

  // Marks the slots whose registers [first, first + rows) of a file now hold another's.
  static void Claim(ShaderParameterTable& t, uint16_t* file, uint32_t fileSize, uint32_t first,
                    uint32_t rows, uint16_t slot) {
    const uint32_t end = first + rows < fileSize ? first + rows : fileSize;
    for (uint32_t row = first; row < end; ++row) {
      const uint16_t before = file[row];
      file[row] = slot;
      if (before == slot || before >= kShaderParameterCount) continue;
      ShaderParameterSlot& o = t.slots[before];
      const uint32_t at = LastRegister(o);
      const uint32_t count = o.type == kEffectParam_Bool ? 1u : o.registerCount;
      if (row < at || row >= at + count) continue;
      Dirty(o) |= 1;
      MaybeDirty(t)[before >> 6] |= uint64_t(1) << (before & 63);
    }
  }

  __attribute__((noinline)) static void Upload(ShaderParameterTable& t, uint32_t index,
                                               uint32_t r) {
    ShaderParameterSlot& s = t.slots[index];
    ConstantRegisterOwners& owners = Pixel ? t.pixelOwners : t.vertexOwners;
    Device* device = t.device;
    switch (s.type) {
      case kEffectParam_Bool:
        Pixel ? device->SetPixelShaderConstantB(r, &s.boolValue, 1)
              : device->SetVertexShaderConstantB(r, &s.boolValue, 1);
        Claim(t, owners.bools, 16, r, 1, uint16_t(index));
        break;
      case kEffectParam_Float:
        if (s.values) {
          const auto* f = reinterpret_cast<const float*>(s.values);
          Pixel ? device->SetPixelShaderConstantF(r, f, s.registerCount)
                : device->SetVertexShaderConstantF(r, f, s.registerCount);
          Claim(t, owners.floats, 256, r, s.registerCount, uint16_t(index));
        }
        break;
      case kEffectParam_Int:
        if (s.values) {
          const auto* n = reinterpret_cast<const int32_t*>(s.values);
          Pixel ? device->SetPixelShaderConstantI(r, n, s.registerCount)
                : device->SetVertexShaderConstantI(r, n, s.registerCount);
          Claim(t, owners.ints, 16, r, s.registerCount, uint16_t(index));
        }
        break;
      default:
        break;
    }
    LastRegister(s) = uint8_t(r);
    LastSwitch(s) = Switches(t);
    Dirty(s) = 0;
  }

  static inline void Commit(ShaderParameterTable& t, const EffectBinding* bindings, uint32_t count,
                            uint16_t setId) {
    uint64_t* maybe = MaybeDirty(t);
    if (setId != kNoBindingSet && setId == Resident(t)) {
      // The registers still hold this set's slots: only slots changed since matter.
      const ConstantBindingSet& set = t.bindingSets[setId];
      for (uint32_t words = set.words; words; words &= words - 1) {
        const uint32_t w = uint32_t(__builtin_ctz(words));
        uint64_t bits = maybe[w] & set.slots[w];
        maybe[w] &= ~bits;
        for (; bits; bits &= bits - 1) {
          const uint32_t index = w * 64 + uint32_t(__builtin_ctzll(bits));
          ShaderParameterSlot& s = t.slots[index];
          const uint32_t r = set.registerOf[index];
          if (Stale(t, s, r)) Upload(t, index, r);
        }
      }
      return;
    }
    CommitAll(t, bindings, count, setId);
  }

  // Another set than the resident one: every binding is looked at.
  __attribute__((noinline)) static void CommitAll(ShaderParameterTable& t,
                                                  const EffectBinding* bindings, uint32_t count,
                                                  uint16_t setId) {
    uint64_t* maybe = MaybeDirty(t);
    for (uint32_t i = 0; i < count; ++i) {
      const EffectBinding& b = bindings[i];
      if (b.descriptorIndex >= kShaderParameterCount) continue;
      if (Stale(t, t.slots[b.descriptorIndex], b.registerOrStage))
        Upload(t, b.descriptorIndex, b.registerOrStage);
    }
    if (setId == kNoBindingSet || !t.bindingSets[setId].fast) {
      Resident(t) = kNoBindingSet;
      return;
    }
    // Every slot of the set is clean for this stage now.
    const ConstantBindingSet& set = t.bindingSets[setId];
    for (uint32_t w = 0; w < kSlotWords; ++w) maybe[w] &= ~set.slots[w];
    Resident(t) = setId;
  }
};

EntryBindingSets SetsOfEntry(const ShaderParameterTable& t, const ShaderEntry& e) {
  const auto& entries = t.registry->Entries();
  if (entries.empty() || &e < entries.data() || &e >= entries.data() + entries.size()) return {};
  const size_t index = size_t(&e - entries.data());
  return index < t.entrySets.Count() ? t.entrySets[uint32_t(index)] : EntryBindingSets{};
}

}  // namespace

namespace {

// True when the stages still hold the set's textures and states and none of its slots
// changed since: the commit has nothing to do.
inline bool SamplersInPlace(const ShaderParameterTable& t, const ShaderEntry& e, uint16_t setId) {
  if (setId == kNoBindingSet || setId != t.residentSamplerSet ||
      e.samplerStageMask != t.boundStages)
    return false;
  const ConstantBindingSet& set = t.bindingSets[setId];
  uint64_t changed = 0;
  for (uint32_t words = set.words; words; words &= words - 1) {
    const uint32_t w = uint32_t(__builtin_ctz(words));
    changed |= t.samplerMaybeDirty[w] & set.slots[w];
  }
  return !changed;
}

}  // namespace

void RenderContext::CommitShader() {
  ShaderParameterTable& t = table();
  if (!t.hasCurrent || !t.registry) return;
  const ShaderEntry& e = t.registry->Entries()[t.currentEntry];
  if (!t.shadersSet) {
    if (!t.vertexShaderKnown || e.vertexShader != t.vertexShader) {
      ++t.vertexShaderSwitches;
      t.residentVertexSet = kNoBindingSet;
      t.vertexShader = e.vertexShader;
      t.vertexShaderKnown = true;
      t.device->SetVertexShader(e.vertexShader);
    }
    if (!t.pixelShaderKnown || e.pixelShader != t.pixelShader) {
      ++t.pixelShaderSwitches;
      t.residentPixelSet = kNoBindingSet;
      t.pixelShader = e.pixelShader;
      t.pixelShaderKnown = true;
      t.device->SetPixelShader(e.pixelShader);
    }
    t.shadersSet = 1;
  }
  const EntryBindingSets sets =
      t.currentEntry < t.entrySets.Count() ? t.entrySets[t.currentEntry] : EntryBindingSets{};
  Stage<false>::Commit(t, e.vertexConstantBindings, e.vertexConstantBindingCount, sets.vertex);
  Stage<true>::Commit(t, e.pixelConstantBindings, e.pixelConstantBindingCount, sets.pixel);
  if (!SamplersInPlace(t, e, sets.samplers)) CommitSamplers(e, sets.samplers);
}

void RenderContext::UploadVertexConstants(const ShaderEntry& e) {
  ShaderParameterTable& t = table();
  Stage<false>::Commit(t, e.vertexConstantBindings, e.vertexConstantBindingCount,
                       SetsOfEntry(t, e).vertex);
}

void RenderContext::UploadPixelConstants(const ShaderEntry& e) {
  ShaderParameterTable& t = table();
  Stage<true>::Commit(t, e.pixelConstantBindings, e.pixelConstantBindingCount,
                      SetsOfEntry(t, e).pixel);
}

void RenderContext::CommitSamplers(const ShaderEntry& e) {
  CommitSamplers(e, SetsOfEntry(table(), e).samplers);
}

void RenderContext::CommitSamplers(const ShaderEntry& e, uint16_t setId) {
  ShaderParameterTable& t = table();
  if (SamplersInPlace(t, e, setId)) return;
  const auto& states = t.registry->SamplerStates();
  for (uint32_t i = 0; i < e.samplerBindingCount; ++i) {
    const EffectBinding& b = e.samplerBindings[i];
    if (b.descriptorIndex >= kShaderParameterCount) continue;
    ShaderParameterSlot& s = t.slots[b.descriptorIndex];
    if (s.lastPixelSwitch == t.pixelShaderSwitches && s.lastPixelRegister == b.registerOrStage &&
        !s.pixelDirty)
      continue;
    const EffectSamplerStateRecord* state =
        b.samplerStateIndex < states.size() ? states[b.samplerStateIndex].record : nullptr;
    BindSampler(b.registerOrStage, state, s.texture);
    s.lastPixelRegister = uint8_t(b.registerOrStage);
    s.lastPixelSwitch = t.pixelShaderSwitches;
    s.pixelDirty = 0;
  }
  if (e.samplerStageMask != t.boundStages) {
    for (uint32_t stage = 0; stage < pgpu::kMaxPixelSamplers; ++stage) {
      const uint32_t bit = 1u << stage;
      if (!(t.boundStages & bit) || (e.samplerStageMask & bit)) continue;
      SamplerStageCache& c = t.stages[stage];
      if (!(c.valid && !c.internal && !c.state)) {
        t.device->SetTexture(stage, nullptr);
        c = SamplerStageCache();
        c.valid = 1;
      }
      t.boundStages &= ~bit;
    }
  }
  if (setId == kNoBindingSet || !t.bindingSets[setId].fast) {
    t.residentSamplerSet = kNoBindingSet;
    return;
  }
  const ConstantBindingSet& set = t.bindingSets[setId];
  for (uint32_t w = 0; w < kSlotWords; ++w) t.samplerMaybeDirty[w] &= ~set.slots[w];
  t.residentSamplerSet = setId;
}

void RenderContext::BindSampler(uint32_t stage, const EffectSamplerStateRecord* state,
                                TextureInternal* texture) {
  ShaderParameterTable& t = table();
  if (stage >= pgpu::kMaxPixelSamplers) return;
  SamplerStageCache& c = t.stages[stage];
  if (c.valid && c.internal == texture && c.state == state) return;
  t.residentSamplerSet = kNoBindingSet;
  if (!texture) {
    t.device->SetTexture(stage, nullptr);
    c = SamplerStageCache();
    c.valid = 1;
    t.boundStages &= ~(1u << stage);
    return;
  }
  pgpu::Texture* object = DeviceTexture(texture);
  if (!c.valid || object != c.texture) t.device->SetTexture(stage, object);
  const uint32_t srgb = SrgbValue(texture, state);
  if (state && (!c.valid || state != c.state || srgb != SrgbValue(c.internal, c.state))) {
    t.device->SetSamplerState(stage, kSamp_AddressU, state->addressU);
    t.device->SetSamplerState(stage, kSamp_AddressV, state->addressV);
    t.device->SetSamplerState(stage, kSamp_AddressW, state->addressW);
    t.device->SetSamplerState(stage, kSamp_BorderColor, state->borderColor);
    t.device->SetSamplerState(stage, kSamp_MagFilter, state->magFilter);
    t.device->SetSamplerState(stage, kSamp_MinFilter, state->minFilter);
    t.device->SetSamplerState(stage, kSamp_MipFilter, state->mipFilter);
    t.device->SetSamplerState(
        stage, kSamp_MaxAnisotropy,
        state->maxAnisotropy < t.maxAnisotropy ? state->maxAnisotropy : t.maxAnisotropy);
    t.device->SetSamplerState(stage, kSamp_SrgbTexture, srgb);
  }
  c.internal = texture;
  c.texture = object;
  c.state = state;
  c.valid = 1;
  t.boundStages |= 1u << stage;
}

void RenderContext::InvalidateShaderState() {
  ShaderParameterTable& t = table();
  t.vertexShaderKnown = t.pixelShaderKnown = false;
  ++t.vertexShaderSwitches;
  ++t.pixelShaderSwitches;
  t.shadersSet = 0;
  t.boundStages = 0xFFFF;
  for (SamplerStageCache& c : t.stages) c = SamplerStageCache();
  for (ShaderParameterSlot& s : t.slots) {
    s.vertexDirty |= 1;
    s.pixelDirty |= 1;
  }
  memset(t.vertexMaybeDirty, 0xFF, sizeof t.vertexMaybeDirty);
  memset(t.pixelMaybeDirty, 0xFF, sizeof t.pixelMaybeDirty);
  memset(t.samplerMaybeDirty, 0xFF, sizeof t.samplerMaybeDirty);
  t.residentVertexSet = t.residentPixelSet = t.residentSamplerSet = kNoBindingSet;
}

void RenderContext::UnbindAllTextures() {
  ShaderParameterTable& t = table();
  for (ShaderParameterSlot& s : t.slots)
    if (s.type == kEffectParam_Sampler) {
      s.texture = nullptr;
      s.pixelDirty |= 1;
      t.MarkMaybeDirty(s.index);
    }
  t.boundStages = 0xFFFF;
  t.residentSamplerSet = kNoBindingSet;
  for (SamplerStageCache& c : t.stages) c = SamplerStageCache();
  for (uint32_t stage = 0; stage < pgpu::kMaxPixelSamplers; ++stage)
    t.device->SetTexture(stage, nullptr);
}

void RenderContext::UnbindTexture(::Texture* texture) {
  if (!texture || !texture->internal) return;
  ShaderParameterTable& t = table();
  TextureInternal* internal = texture->internal;
  for (ShaderParameterSlot& s : t.slots)
    if (s.type == kEffectParam_Sampler && s.texture == internal) {
      s.texture = nullptr;
      s.pixelDirty |= 1;
      t.MarkMaybeDirty(s.index);
    }
  for (uint32_t stage = 0; stage < pgpu::kMaxPixelSamplers; ++stage) {
    SamplerStageCache& c = t.stages[stage];
    if (c.internal != internal) continue;
    t.device->SetTexture(stage, nullptr);
    c = SamplerStageCache();
    c.valid = 1;
    t.boundStages &= ~(1u << stage);
    t.residentSamplerSet = kNoBindingSet;
  }
}
