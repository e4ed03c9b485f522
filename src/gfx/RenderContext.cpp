/*
 * Turns targets, shader parameters and blend and stencil modes into device calls, sending little
 * that the device already holds. Setters fill parameter slots and a mirror of the values that
 * choose a shader; SelectShader picks an entry from that mirror and loads its render states into
 * the pending block, CommitShader uploads shaders, constants and samplers, and
 * RenderStateCache::Flush sends the states that differ. Blend and stencil modes edit the pending
 * block, so they must follow SelectShader, which overwrites it. Switch counts and a shared change
 * counter tell a commit what is stale; InvalidateShaderState makes all of it stale.
 */
#include "gfx/RenderContext.h"

#include "gfx/Mesh.h"

#include <cmath>
#include <cstring>

#include "core/Log.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Texture.h"
#include "gfx/VertexFormat.h"

using namespace pgpu;

// clang-format off
const uint32_t kDefaultRenderStates[kRenderStateBlockSize] = {
    kFill_Solid, kCull_CCW, 0, 0, kCmp_Always, 0, kBlend_One, kBlend_Zero, kBlendOp_Add, 15,
    1, 1, kCmp_LessEqual, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, kCmp_Always,
    kStencilOp_Keep, kStencilOp_Keep, kStencilOp_Keep,
    0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu,
    kCmp_Always, kStencilOp_Keep, kStencilOp_Keep, kStencilOp_Keep, 0xFFFFFFFFu,
};

// RenderState(0) fills the indices that have no device state. Their entries in the dirty-bit table
// below are 0, which keeps Flush from sending them; the two tables must stay in step.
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

// The three stencil operations share bit 0x40000, and the three counter-clockwise ones 0x20000000,
// so a change to one of a group sends the whole group.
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
  // A difference of 0x30000 has an empty low half, which a plain cast to 16 bits would turn into
  // 0; or-ing in the high half keeps the 3.
  const uint32_t d = next - old;
  return uint16_t(d | d >> 16);
}

// Bytes of a descriptor's cached room: up to the next room, at most a row.
struct CachedWidths {
  uint8_t width[kShaderParameterCount] = {};
  constexpr CachedWidths() {
    for (const ShaderParameterDescriptor& d : kShaderParameters) {
      if (d.cachedOffset == kNoCachedValue) continue;
      uint32_t end = kCachedValuesSize;
      for (const ShaderParameterDescriptor& o : kShaderParameters)
        if (o.cachedOffset != kNoCachedValue && o.cachedOffset > d.cachedOffset &&
            o.cachedOffset < end)
          end = o.cachedOffset;
      // With rooms at offsets 32, 36 and 60, the first is 4 bytes wide and the second 16, since
      // its 24 bytes are cut to one row. The last room runs to the end of the cached values.
      width[d.index] = uint8_t(end - d.cachedOffset < 16 ? end - d.cachedOffset : 16);
    }
  }
};
constexpr CachedWidths kCachedWidths;

uint32_t CachedWidth(const ShaderParameterDescriptor& d) { return kCachedWidths.width[d.index]; }

inline uint32_t FloatBits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// Both stages are marked because either may bind the slot, and each clears only its own mark on
// upload. Raising the shared counter keeps CommitShader from taking its early return.
inline void Mark(ShaderParameterSlot* slot, uint16_t change) {
  slot->vertexDirty |= change;
  slot->pixelDirty |= change;
  if (change && slot->changes) ++*slot->changes;
}

// Stores words into the slot's first row from `first` on, marking what changed.
void StoreWords(ShaderParameterSlot* slot, uint32_t first, const uint32_t* words, uint32_t n) {
  // Slots that no loaded effect gave storage, and bool and sampler slots, ignore the write. A slot
  // with storage has at least one register of four words, so first + n may reach 4 and no more.
  // Values are compared as bits, which lets floats and integers share this path.
  if (!slot->values || (slot->type != kEffectParam_Float && slot->type != kEffectParam_Int)) return;
  uint16_t change = 0;
  for (uint32_t i = 0; i < n; ++i) {
    change |= Fold(words[i], slot->values[first + i]);
    slot->values[first + i] = words[i];
  }
  Mark(slot, change);
}

// Offset matrix applied after the view-projection: z gains bias * w (vectors as rows).
void ApplyDepthBias(const float in[16], float bias, float out[16]) {
  // After the divide by w this shifts depth by the same amount at every distance: z = 5, w = 10
  // and a bias of 0.01 give z = 5.1, so the depth goes from 0.5 to 0.51.
  memcpy(out, in, 64);
  for (int row = 0; row < 4; ++row) out[row * 4 + 2] += in[row * 4 + 3] * bias;
}

pgpu::Texture* DeviceTexture(TextureInternal* internal) {
  if (!internal || !internal->object) return nullptr;
  const ResourceType t = internal->object->Type();
  // The cast below holds for the three texture types only; another kind of resource is treated as
  // no texture.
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

// Applied and pending start equal, so a comparison would find nothing to send. The forced bits
// make the first Flush send each state whatever the comparison says, and the null block keeps
// Flush idle until SelectShader has chosen one.
void RenderStateCache::Reset() {
  memcpy(applied, kDefaultRenderStates, sizeof applied);
  memcpy(pending, kDefaultRenderStates, sizeof pending);
  forcedDirty = 0xFFFFFFFFu;
  currentBlock = nullptr;
}

namespace {

constexpr uint8_t kNoIndex = 0xFF;

// Block values by dirty bit, up to three a bit, in the order they are sent.
struct IndicesOfBit {
  uint8_t v[32][3];
  IndicesOfBit() : v() {
    for (auto& bit : v)
      for (uint8_t& i : bit) i = kNoIndex;
    for (uint32_t i = 0; i < kRenderStateBlockSize; ++i) {
      const uint32_t b = kRenderStateDirtyBit[i];
      if (!b) continue;
      // The bit's position names the row: 0x40000 is bit 18, whose row collects indices 18, 19 and
      // 20.
      const int n = __builtin_ctz(b);
      // Takes the first free place. The dirty-bit table may give one bit to at most three values,
      // or this search would run past the row.
      int k = 0;
      while (v[n][k] != kNoIndex) ++k;
      v[n][k] = uint8_t(i);
    }
  }
  const uint8_t (&operator[](int bit) const)[3] { return v[bit]; }
};
const IndicesOfBit kIndicesOfBit;

}  // namespace

void RenderStateCache::Flush() {
  if (!currentBlock) return;
  uint32_t dirty = forcedDirty;
  // The comparison result, 0 or 1, is negated into a mask of no bits or all bits, which adds the
  // dirty bit without a branch. When everything is forced there is nothing left to find out.
  if (dirty != 0xFFFFFFFFu)
    for (uint32_t i = 0; i < kRenderStateBlockSize; ++i)
      dirty |= kRenderStateDirtyBit[i] & (0u - uint32_t(pending[i] != applied[i]));
  auto send = [&](uint32_t index) {
    // Recorded together with the device call, so the next Flush compares against what the device
    // really holds.
    applied[index] = pending[index];
    device->SetRenderState(kRenderStateOfIndex[index], pending[index]);
  };
  // The three that change most between draws come first; the rest only when needed.
  if (dirty & 0x4000) send(kRSI_StencilRef);
  if (dirty & 0x2) send(kRSI_CullMode);
  if (dirty & 0x4) send(kRSI_AlphaTestEnable);
  // The rest go in order of their bits, visiting only the bits that are set.
  for (uint32_t rest = dirty & ~0x4006u; rest; rest &= rest - 1) {
    // Clearing the lowest set bit each round walks the set bits upwards: 0x9000 visits bit 12,
    // then bit 15. The mask 0x4006 has removed the three already sent.
    for (const uint8_t index : kIndicesOfBit[__builtin_ctz(rest)]) {
      // A forced flush also visits bits that no value uses; their rows start with kNoIndex and end
      // here at once.
      if (index == kNoIndex) break;
      send(index);
      if (index == kRSI_ColorWriteEnable) colorWriteMasks[0] = pending[index];
    }
  }
  forcedDirty = 0;
}

// --- RenderContext

RenderContext::RenderContext(GraphicsManager* manager, Device* device, EffectRegistry* registry,
                             const EffectNameTable* names, const RenderContext* variantsFrom)
    : m_manager(manager), m_names(names) {
  cache = new (kMem_Graphics) RenderStateCache();
  cache->device = device;
  cache->parameters = new (kMem_Graphics) ShaderParameterTable();
  InitShaderState(registry, device);
  CreateUtilityGeometry();
  BuildBuiltInUberShaders(builtInShaders);
  UberShader::CloseBranchSets(builtInShaders, manager ? manager->Flags() : 0);
  // Enumerating is the costly part; later contexts take the first one's tables.
  if (variantsFrom) CopyBuiltInVariants(builtInShaders, variantsFrom->builtInShaders);
  else EnumerateBuiltInVariants(builtInShaders, names);
  ForgetSelections();
  CopyManagerDefaults();
}

void RenderContext::RebuildUberVariants(const EffectNameTable* names,
                                        const RenderContext* variantsFrom) {
  m_names = names;
  ClearBuiltInVariants(builtInShaders);
  // The tables were just cleared, so copying from this same context would copy nothing; it
  // enumerates afresh instead.
  if (variantsFrom && variantsFrom != this)
    CopyBuiltInVariants(builtInShaders, variantsFrom->builtInShaders);
  else EnumerateBuiltInVariants(builtInShaders, names);
  // Remembered selections hold entries picked from the old variants.
  ForgetSelections();
}

void RenderContext::ForgetSelections() {
  m_selection.valid = false;
  if (m_selections)
    for (uint32_t i = 0; i < kSelectionRecords; ++i) m_selections[i].memo.valid = false;
  m_stateKeyValid = false;
  // The last variant found is kept after the parameter mirror; no shader has this id.
  const UberSelectionCache none{0xFFFFFFFFu, 0, 0, 0};
  memcpy(cachedValues + kCachedValuesSize, &none, sizeof none);
}

void RenderContext::CopyManagerDefaults() {
  if (!m_manager) return;
  for (uint32_t i = 0; i < kDefaultTextureCount; ++i)
    defaultTextures[i] = m_manager->DefaultTexture(DefaultTexture(i));
  defaultCubeMap = m_manager->DefaultCubeMap();
  // The model, its first sub-mesh or its first stream may be absent; each gap leaves the matching
  // box pointers null.
  const Mesh* box = m_manager->DefaultModel(0);
  const SubMesh* first = box && !box->subMeshes.IsEmpty() ? box->subMeshes[0] : nullptr;
  boxDeclaration = first ? first->declaration : nullptr;
  boxVertices = first && !first->streams.IsEmpty() ? first->streams[0] : nullptr;
  boxIndices = first ? first->indices : nullptr;
}

RenderContext::~RenderContext() {
  ReleaseMaterialRows();
  delete[] m_selections;
  ClearBuiltInVariants(builtInShaders);
  DestroyBuiltInUberShaders(builtInShaders);
  ReleaseUtilityGeometry();
  ReleaseShaderState();
  // The table is reached through the cache, so it goes first, and both outlive ReleaseShaderState,
  // which still empties the table.
  delete cache->parameters;
  delete cache;
}

void RenderContext::CreateUtilityGeometry() {
  if (!m_manager || !m_manager->GetDevice()) return;
  // Image passes read the position as the 0..1 coordinate over the target.
  static const float kTriangle[9] = {0, 0, 0, 0, 2, 0, 2, 0, 0};
  // The triangle's long side is x + y = 2, which touches (1, 1), so that single triangle covers
  // the whole 0..1 square. The quad is exactly that square, its corners ordered for a two-triangle
  // strip.
  static const float kQuad[12] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0};
  static const uint16_t kStrip[4] = {0, 1, 2, 3};
  triangleVertices = m_manager->CreateVertexBufferFromData(
      BufferDescription{kTriangle, 3, 0, kVERTTYPE_Position}, kVBKind_Static, kMem_Mesh);
  quadVertices = m_manager->CreateVertexBufferFromData(
      BufferDescription{kQuad, 4, 0, kVERTTYPE_Position}, kVBKind_Static, kMem_Mesh);
  quadIndices =
      m_manager->CreateIndexBufferFromData(BufferDescription{kStrip, 4, 0, kPRIM_TriangleStrip});
  triangleDeclaration = m_manager->GetVertexDeclaration(kVERTTYPE_Position);
  quadDeclaration = triangleDeclaration;
}

void RenderContext::ReleaseUtilityGeometry() {
  if (!m_manager) return;
  m_manager->ReleaseVertexBuffer(triangleVertices);
  m_manager->ReleaseVertexBuffer(quadVertices);
  m_manager->ReleaseIndexBuffer(quadIndices);
  // Declarations are only forgotten here, unlike the buffers, which are released through the
  // manager.
  triangleDeclaration = quadDeclaration = currentDeclaration = nullptr;
}

// A null argument unbinds its input. An index buffer is bound only if its GPU buffer is marked
// deviceOwned; otherwise the device gets none.
void RenderContext::SetMeshBuffers(::VertexBuffer* vertices, ::VertexDeclaration* declaration,
                                   ::IndexBuffer* indices) {
  Device* device = cache->device;
  if (!device) return;
  currentDeclaration = declaration;
  device->SetVertexDeclaration(declaration ? declaration->Declaration() : nullptr);
  pgpu::VertexBuffer* stream = vertices && vertices->gpu ? vertices->gpu->buffer : nullptr;
  device->SetStreamSource(0, stream, 0, vertices ? vertices->Stride() : 0);
  device->SetIndices(indices && indices->gpu && indices->gpu->deviceOwned ? indices->gpu->buffer
                                                                          : nullptr);
}

bool RenderContext::HasTechnique(const char* name) const {
  // Without a name table nothing can be ruled out, so the answer is yes for any name.
  if (!m_names || m_names->empty()) return true;
  const ShaderNameRecord* record = InternShaderNameRemembered(name);
  return record && m_names->count(record) != 0;
}

// Tries three sources in turn: the last selection, a record hashed from material and shader name,
// then the full search, which refills both. The full search asks the uber shader first, then looks
// the plain name up, and falls back to entry 0.
void RenderContext::SelectShader() {
  ShaderParameterTable& t = table();
  const UberShader* uber =
      shaderName && shaderName->id < kBuiltInShaderCount ? builtInShaders[shaderName->id] : nullptr;
  const UberDefaultTextures defaults = UberDefaults();
  const void* entries = t.registry ? t.registry->Entries().data() : nullptr;
  const size_t entryCount = t.registry ? t.registry->Entries().size() : 0;
  SelectionMemo& memo = m_selection;
  uint32_t entry = 0;
  // The address and length of the entry table are part of the match, so a registry whose table
  // moved or grew makes older memos miss.
  auto same = [&](const SelectionMemo& m) {
    return m.valid && m.name == shaderName && m.uber == uber &&
           m.defaults.white == defaults.white && m.defaults.black == defaults.black &&
           m.defaults.defaultNorm == defaults.defaultNorm && m.entries == entries &&
           m.entryCount == entryCount;
  };
  // No cached values are compared here because WriteCached clears this memo whenever one changes.
  // The hashed records outlive such writes, so they match only if their saved copy of the values
  // is identical.
  if (same(memo)) {
    entry = memo.entry;
  } else if (SelectionRecord* slot = SelectionSlot();
             slot && same(slot->memo) && !memcmp(slot->values, cachedValues, kCachedValuesSize)) {
    memo = slot->memo;
    entry = memo.entry;
  } else {
    if (uber) entry = SelectUberShaderVariant(shaderName, *uber, cachedValues, defaults);
    // Entry 0 doubles as "nothing found", so an uber search that returns 0 still gets the lookup
    // by name.
    if (shaderName && !entry && m_names) {
      auto it = m_names->find(shaderName);
      if (it != m_names->end()) entry = it->second;
    }
    if (!t.registry || entry >= entryCount) entry = 0;
    memo = SelectionMemo{true, shaderName, uber, defaults, entries, entryCount, entry};
    if (slot) {
      slot->memo = memo;
      memcpy(slot->values, cachedValues, kCachedValuesSize);
    }
  }
  selectedShader = entry;
  // Clearing shadersSet makes the next CommitShader compare the entry's shaders with the bound
  // ones. Two entries may share a shader, and then no device call follows.
  if (!t.hasCurrent || t.currentEntry != entry) {
    t.hasCurrent = true;
    t.currentEntry = entry;
    t.shadersSet = 0;
  }
  const EffectPassRecord* pass = t.registry ? t.registry->Entries()[entry].pass : nullptr;
  cache->currentBlock = pass ? pass->renderStates : kDefaultRenderStates;
  // Any blend or stencil mode set earlier is lost here and has to be set again. The applied values
  // stay, so Flush still sends only differences.
  memcpy(cache->pending, cache->currentBlock, sizeof cache->pending);
  shaderStateChanged = 1;
}

RenderContext::SelectionRecord* RenderContext::SelectionSlot() {
  if (!m_selections) {
    m_selections = new (kMem_Graphics) SelectionRecord[kSelectionRecords];
    // Without records, SelectShader still works from its last memo and the full search.
    if (!m_selections) return nullptr;
  }
  // Materials are numbered as they are made, so those of one scene, met in turn under
  // one name, fall in different records.
  if (lastMaterial && lastMaterial == m_numberedMaterial) {
    // The name contributes 0 to 31 and the material number is added to it: a name hash of 5 with
    // materials 7 and 8 gives 12 and 13.
    const uint64_t name = (uint64_t(uintptr_t(shaderName)) * 0x9E3779B97F4A7C15ull) >> 59;
    return &m_selections[(name + m_materialNumber) % kSelectionRecords];
  }
  const uint64_t key = uint64_t(uintptr_t(lastMaterial)) ^ uint64_t(uintptr_t(shaderName)) << 1;
  // A shift by 59 leaves the top five bits, 0 to 31, so kSelectionRecords must be at least 32.
  return &m_selections[(key * 0x9E3779B97F4A7C15ull) >> 59];
}

// Records an entry only: the table's current entry and the pending states are left alone, so this
// does not replace SelectShader before a draw. An unknown name gives 0.
void RenderContext::FindShader(const ShaderNameRecord* name) {
  shaderName = nullptr;
  uint32_t entry = 0;
  if (name && m_names) {
    auto it = m_names->find(name);
    if (it != m_names->end()) entry = it->second;
  }
  selectedShader = entry;
}

// Edits pending values only; the device sees them at the next Flush. An unknown mode leaves the
// states that the selected pass asked for.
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
    // Blending is off, so the blend factors are left as they were. The alpha test alone decides,
    // dropping pixels whose alpha is 0.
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
    // Reverse subtraction takes the scaled source away from the target: 0.8 in the target, 0.5
    // drawn with alpha 0.4, leaves 0.8 - 0.2 = 0.6.
    case kBLEND_Subtractive:
      blend(kBlend_SrcAlpha, kBlendOp_RevSubtract, kBlend_One);
      shared();
      break;
    // The colour already contains its alpha, so the source factor is one; multiplying by alpha
    // again would darken soft edges.
    case kBLEND_PremultipliedAlpha:
      blend(kBlend_One, kBlendOp_Add, kBlend_InvSrcAlpha);
      shared();
      break;
    // Taking the minimum needs the device's blend unit, so blending is enabled, yet the block is
    // not marked Blended. This is why the shared settings are not used.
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
  // With no depth target there is no stencil to work on, so each request becomes Off.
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
    // The stencil test always passes here; where the depth test passes too, the reference replaces
    // the stored value within the mask. Pixels that fail the depth test keep their value.
    case kStencil_Write:
      set(1, reference & 0xFF, 0xFFFFFFFFu, mask & 0xFF, kCmp_Always, kStencilOp_Replace);
      break;
    // Writes are masked out. Only the masked bits count: with mask 0x0F, a reference of 0x13
    // matches a stored 0x23, as both leave 3.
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
    // The added reference matches the one that GetSurfaceLevel hands out below, so the caller
    // releases once in either case.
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
  // A 2560 x 1440 alias gives 1280 x 720 when flagged Multisample4 and 1280 x 1440 when flagged
  // Multisample2, which halves the width only.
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
  // A zero size gives a zero reciprocal instead of infinity, which the shaders would otherwise
  // receive.
  out[2] = w > 0 ? 1.f / w : 0.f;
  out[3] = h > 0 ? 1.f / h : 0.f;
}

}  // namespace

void RenderContext::SetRenderTargets(::Texture* t0, ::Texture* t1, ::Texture* t2, ::Texture* t3,
                                     ::Texture* depth, bool force) {
  Device* device = cache->device;
  ::Texture* const next[4] = {t0, t1, t2, t3};
  // Stays false when a forced call repeats the current targets; `force` then still sends them and
  // runs the rest of the method.
  bool changed = false;
  for (uint32_t i = 0; i < 4; ++i) {
    if (next[i] == targets[i] && !force) continue;
    changed |= next[i] != targets[i];
    if (next[i]) {
      Surface* s = TargetSurface(next[i]);
      device->SetRenderTarget(i, s);
      if (s) s->Release();
    } else if (i != 0) {
      // Slot 0 is left out: a null first target is recorded but not sent to the device.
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

  // Every shader, constant and sampler is sent again by the commits that follow a change of
  // targets.
  InvalidateShaderState();
  targetCount = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    targets[i] = next[i];
    targetCount += next[i] != nullptr;
  }
  depthTarget = depth;

  // The viewport and scissor take the depth target's size when there is one, otherwise that of the
  // first colour target present. With no target at all both stay as they are.
  const ::Texture* reference = depth;
  for (uint32_t i = 0; i < 4 && !reference; ++i) reference = next[i];
  if (reference) {
    // Depth runs from 1 down to 0 for this one format, so the viewport's near and far ends are
    // swapped.
    const bool reversed = depth && depth->format == kTEXFMT_D24FS8;
    device->SetViewport(Viewport{0, 0, reference->width, reference->height, reversed ? 1.f : 0.f,
                                 reversed ? 0.f : 1.f});
    device->SetScissorRect(Rect{0, 0, int32_t(reference->width), int32_t(reference->height)});
  }

  float screen[4] = {}, window[4] = {};
  if (const ::Texture* sized = t0 ? t0 : depth) ScreenSize(sized, screen);
  if (reference && m_manager && m_manager->BackBufferTexture())
    ScreenSize(m_manager->BackBufferTexture(), window);
  SetShaderVec4(screen, SHADER_PARAMETER("g_vScreenSize"));
  SetShaderVec4(window, SHADER_PARAMETER("g_vWindowSize"));

  // Sent directly, since this state has no place in the render state block and Flush would not
  // carry it.
  device->SetRenderState(kRS_SrgbWriteEnable, t0 && (t0->flags & kTEXFLAG_SRGB) ? 1 : 0);
}

void RenderContext::SetDepthBias(float bias) {
  if (bias == depthBias) return;
  float biased[16];
  // Starts from the unbiased matrix that SetShaderMatrix kept, so a new bias replaces the last
  // one: 0.01 followed by 0.02 gives 0.02, not 0.03.
  ApplyDepthBias(viewProjection, bias, biased);
  SetShaderRows(SHADER_PARAMETER("g_mCamWorldToProject"), biased, 4);
  depthBias = bias;
}

// --- parameter setters

void RenderContext::WriteCached(const ShaderParameterDescriptor& d, const void* value,
                                uint32_t size) {
  // The end of the mirror is a hard limit: the last variant found is stored right behind it, and a
  // longer write would damage it.
  if (d.cachedOffset == kNoCachedValue || d.cachedOffset + size > kCachedValuesSize) return;
  uint8_t* at = cachedValues + d.cachedOffset;
  // Most writes repeat what is there; whole words compare without a call.
  bool same;
  if ((size & 3) == 0 && size <= 16) {
    uint32_t diff = 0;
    for (uint32_t i = 0; i < size; i += 4) {
      uint32_t a, b;
      memcpy(&a, at + i, 4);
      memcpy(&b, static_cast<const uint8_t*>(value) + i, 4);
      diff |= a ^ b;
    }
    same = diff == 0;
  } else {
    same = memcmp(at, value, size) == 0;
  }
  if (same) return;
  memcpy(at, value, size);
  // The choice of shader depends on these values, so SelectShader may no longer reuse its last
  // answer.
  m_selection.valid = false;
  ++m_cachedWrites;
}

void RenderContext::SetShaderBool(bool value, const ShaderParameterDescriptor& d) {
  ShaderParameterSlot& s = Slot(d);
  // The effect file decides the slot's type. A bool slot takes 0 or 1, a float slot 0.0 or 1.0,
  // and other types ignore the call.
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
  // The mirror holds the plain integer even if the slot took a float, so selection reads one form
  // whatever the effect declares.
  WriteCached(d, &value, 4);
}

void RenderContext::SetShaderFloat(const ShaderParameterDescriptor& d, float value) {
  const uint32_t w = FloatBits(value);
  StoreWords(&Slot(d), 0, &w, 1);
}

void RenderContext::SetShaderFloatCached(const ShaderParameterDescriptor& d, float value) {
  SetShaderFloat(d, value);
  // Only the mirror is snapped. A value of 0.0004 is uploaded unchanged but counts as 0 when a
  // variant is chosen, so tiny values do not switch shaders.
  const float snapped = std::fabs(value) < 0.001f ? 0.f : value;
  WriteCached(d, &snapped, 4);
}

void RenderContext::SetShaderBoolCached(bool value, const ShaderParameterDescriptor& d) {
  SetShaderBool(value, d);
  const int32_t v = value ? 1 : 0;
  WriteCached(d, &v, 4);
}

void RenderContext::SetShaderVec4Cached(const float v[4], const ShaderParameterDescriptor& d) {
  SetShaderVec4(v, d);
  float snapped[4];
  for (int i = 0; i < 4; ++i) snapped[i] = std::fabs(v[i]) < 0.001f ? 0.f : v[i];
  // Writes no more than the descriptor's own room, because a full row could overwrite the value
  // that follows it in the mirror.
  WriteCached(d, snapped, CachedWidth(d));
}

void RenderContext::SetShaderVec2(float x, float y, const ShaderParameterDescriptor& d) {
  const uint32_t w[2] = {FloatBits(x), FloatBits(y)};
  // The row's last two words keep their earlier values.
  StoreWords(&Slot(d), 0, w, 2);
}

void RenderContext::SetShaderVec3(float x, float y, float z, const ShaderParameterDescriptor& d) {
  const uint32_t w[3] = {FloatBits(x), FloatBits(y), FloatBits(z)};
  StoreWords(&Slot(d), 0, w, 3);
}

void RenderContext::SetShaderVec4(const float v[4], const ShaderParameterDescriptor& d) {
  uint32_t w[4];
  memcpy(w, v, 16);
  ShaderParameter::SetVec4(w, &Slot(d));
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
    // Copying each word through memcpy lets the caller pass any type of data at any alignment.
    memcpy(&w, words + i * 4, 4);
    change |= Fold(w, s.values[i]);
    s.values[i] = w;
  }
  Mark(&s, change);
}

void RenderContext::SetShaderMatrix(const ShaderParameterDescriptor& d, const float matrix[16]) {
  // Descriptor 0 is the matrix that carries the depth bias. The unbiased copy is kept so that
  // SetDepthBias can rebuild it later.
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
  // A bone takes three registers, 12 floats or 48 bytes. A slot of 226 registers therefore holds
  // 75 bones, with one register left over.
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
  // Marked only where a row changed: the sub-meshes of one mesh mostly send the same
  // bones, and an unchanged palette leaves the commit nothing to walk.
  uint64_t differs = 0;
  for (uint32_t i = 0; i < boneCount; ++i) {
    // A bone index outside the palette gets the identity matrix instead of reading past the
    // palette's end.
    const float* m = bones[i] < paletteSize ? palette + size_t(bones[i]) * 12 : kIdentity;
    uint32_t* row = s.values + i * 12;
    for (uint32_t k = 0; k < 48; k += 8) {
      uint64_t next, old;
      memcpy(&next, reinterpret_cast<const uint8_t*>(m) + k, 8);
      memcpy(&old, reinterpret_cast<const uint8_t*>(row) + k, 8);
      differs |= next ^ old;
    }
    memcpy(row, m, 48);
  }
  // Passes 1 rather than `differs`, whose set bits may all lie above the 16 that Mark keeps.
  if (differs) Mark(&s, 1);
}

UberDefaultTextures RenderContext::UberDefaults() const {
  return UberDefaultTextures{defaultTextures[kDefTex_White], defaultTextures[kDefTex_Black],
                             defaultTextures[kDefTex_DefaultNorm]};
}

void RenderContext::SetShaderTexture(::Texture* texture, const ShaderParameterDescriptor& d) {
  // The selection rules compare records, so the cached room holds the record.
  if (d.cachedOffset != kNoCachedValue) WriteCached(d, &texture, sizeof texture);
  ShaderParameterSlot& s = Slot(d);
  if (s.type != kEffectParam_Sampler) return;
  TextureInternal* internal = texture ? texture->internal : nullptr;
  // Two records may share one internal texture. The mirror then changes, which can affect
  // selection, but the binding stays.
  if (internal == s.texture) return;
  s.texture = internal;
  s.vertexDirty = s.pixelDirty = 1;
  ++table().changes;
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
  // The slots are about to be rebuilt from the registry, so selections made against the old tables
  // must not survive.
  ForgetSelections();
  t.values.Free();
  t.slots.Free();
  t.slots.Resize(kShaderParameterCount);
  for (uint32_t i = 0; i < kShaderParameterCount; ++i) {
    t.slots[i].name = kShaderParameters[i].name;
    t.slots[i].changes = &t.changes;
  }
  ++t.changes;
  if (!t.registry) return;

  uint32_t words = 0;
  for (const auto& p : t.registry->Parameters())
    if (p.record->type == kEffectParam_Float || p.record->type == kEffectParam_Int)
      words += p.record->registerCount * 4u;
  // All storage is sized in one step before any slot points into it; resizing it later would leave
  // those pointers dangling. Names without a descriptor were counted too, so some words may remain
  // unused.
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
  // Copies the indices found above into each binding, so a commit reaches its slot without a name
  // lookup. This has to follow the loop over the parameters, which fills those indices in.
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
}

void RenderContext::ReleaseShaderState() {
  table().values.Free();
  table().slots.Free();
}

namespace {

// `Switched`: the stage's shader switched in this commit, so no binding was uploaded
// under its switch count yet and each uploads.
template <bool Pixel, bool Switched = false>
void UploadConstants(ShaderParameterTable& t, const EffectBinding* bindings, uint32_t count) {
  const uint32_t switches = Pixel ? t.pixelShaderSwitches : t.vertexShaderSwitches;
  for (uint32_t i = 0; i < count; ++i) {
    const EffectBinding& b = bindings[i];
    if (b.descriptorIndex >= kShaderParameterCount) continue;
    ShaderParameterSlot& s = t.slots[b.descriptorIndex];
    uint32_t& lastSwitch = Pixel ? s.lastPixelSwitch : s.lastVertexSwitch;
    uint8_t& lastRegister = Pixel ? s.lastPixelRegister : s.lastVertexRegister;
    uint16_t& dirty = Pixel ? s.pixelDirty : s.vertexDirty;
    // A binding is skipped only if it was uploaded under the current switch count, to the same
    // register, and has not changed since. When the count goes from 7 to 8, a slot last sent under
    // 7 uploads again even if its value is the same.
    if (!Switched && lastSwitch == switches && lastRegister == b.registerOrStage && !dirty)
      continue;
    const uint32_t r = b.registerOrStage;
    switch (s.type) {
      case kEffectParam_Bool:
        Pixel ? t.device->SetPixelShaderConstantB(r, &s.boolValue, 1)
              : t.device->SetVertexShaderConstantB(r, &s.boolValue, 1);
        break;
      case kEffectParam_Float:
        if (s.values) {
          const auto* f = reinterpret_cast<const float*>(s.values);
          Pixel ? t.device->SetPixelShaderConstantF(r, f, s.registerCount)
                : t.device->SetVertexShaderConstantF(r, f, s.registerCount);
        }
        break;
      case kEffectParam_Int:
        if (s.values) {
          const auto* n = reinterpret_cast<const int32_t*>(s.values);
          Pixel ? t.device->SetPixelShaderConstantI(r, n, s.registerCount)
                : t.device->SetVertexShaderConstantI(r, n, s.registerCount);
        }
        break;
      default:
        break;
    }
    lastRegister = uint8_t(r);
    lastSwitch = switches;
    // Clears this stage's mark only; the other stage still has to see the change.
    dirty = 0;
  }
}

}  // namespace

void RenderContext::CommitShader() {
  ShaderParameterTable& t = table();
  if (!t.hasCurrent || !t.registry) return;
  const ShaderEntry& e = t.registry->Entries()[t.currentEntry];
  bool vertexSwitched = false, pixelSwitched = false;
  // Set once the current entry's shaders are bound, so repeated draws with one entry skip both
  // comparisons.
  if (!t.shadersSet) {
    if (!t.vertexShaderKnown || e.vertexShader != t.vertexShader) {
      vertexSwitched = true;
      // A new count makes every slot's last upload for this stage out of date at once, with no
      // walk over the slots.
      ++t.vertexShaderSwitches;
      t.vertexShader = e.vertexShader;
      t.vertexShaderKnown = true;
      t.device->SetVertexShader(e.vertexShader);
    }
    if (!t.pixelShaderKnown || e.pixelShader != t.pixelShader) {
      pixelSwitched = true;
      ++t.pixelShaderSwitches;
      t.pixelShader = e.pixelShader;
      t.pixelShaderKnown = true;
      t.device->SetPixelShader(e.pixelShader);
    }
    t.shadersSet = 1;
  }
  // Nothing is left to do if the last full commit was for this entry and neither a value, a shader
  // nor the set of bound stages has changed since. Each setter that alters a slot must therefore
  // raise the change counter.
  if (t.cleanEntry == t.currentEntry && t.cleanChanges == t.changes &&
      t.cleanVertexSwitches == t.vertexShaderSwitches &&
      t.cleanPixelSwitches == t.pixelShaderSwitches && t.boundStages == e.samplerStageMask)
    return;
  if (vertexSwitched)
    UploadConstants<false, true>(t, e.vertexConstantBindings, e.vertexConstantBindingCount);
  else UploadVertexConstants(e);
  if (pixelSwitched)
    UploadConstants<true, true>(t, e.pixelConstantBindings, e.pixelConstantBindingCount);
  else UploadPixelConstants(e);
  CommitSamplers(e);
  t.cleanEntry = t.currentEntry;
  t.cleanChanges = t.changes;
  t.cleanVertexSwitches = t.vertexShaderSwitches;
  t.cleanPixelSwitches = t.pixelShaderSwitches;
}

void RenderContext::UploadVertexConstants(const ShaderEntry& e) {
  UploadConstants<false>(table(), e.vertexConstantBindings, e.vertexConstantBindingCount);
}

void RenderContext::UploadPixelConstants(const ShaderEntry& e) {
  UploadConstants<true>(table(), e.pixelConstantBindings, e.pixelConstantBindingCount);
}

void RenderContext::CommitSamplers(const ShaderEntry& e) {
  ShaderParameterTable& t = table();
  const auto& states = t.registry->SamplerStates();
  for (uint32_t i = 0; i < e.samplerBindingCount; ++i) {
    const EffectBinding& b = e.samplerBindings[i];
    if (b.descriptorIndex >= kShaderParameterCount) continue;
    ShaderParameterSlot& s = t.slots[b.descriptorIndex];
    // Samplers follow the pixel shader's switch count, so a new pixel shader has each of its
    // samplers looked at again.
    if (s.lastPixelSwitch == t.pixelShaderSwitches && s.lastPixelRegister == b.registerOrStage &&
        !s.pixelDirty)
      continue;
    const EffectSamplerStateRecord* state =
        b.samplerStateIndex < states.size() ? states[b.samplerStateIndex].record : nullptr;
    // A stage holding this texture and state already is left as it is.
    const SamplerStageCache* c =
        b.registerOrStage < pgpu::kMaxPixelSamplers ? &t.stages[b.registerOrStage] : nullptr;
    if (!c || !c->valid || c->internal != s.texture || c->state != state)
      BindSampler(b.registerOrStage, state, s.texture);
    s.lastPixelRegister = uint8_t(b.registerOrStage);
    s.lastPixelSwitch = t.pixelShaderSwitches;
    s.pixelDirty = 0;
  }
  // Stages left over from the previous shader are emptied: with stages 0, 1 and 3 bound and a mask
  // of 0x3, only stage 3 is cleared. One already known to be empty needs no device call.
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
}

void RenderContext::BindSampler(uint32_t stage, const EffectSamplerStateRecord* state,
                                TextureInternal* texture) {
  ShaderParameterTable& t = table();
  if (stage >= pgpu::kMaxPixelSamplers) return;
  SamplerStageCache& c = t.stages[stage];
  if (c.valid && c.internal == texture && c.state == state) return;
  if (!texture) {
    t.device->SetTexture(stage, nullptr);
    // A valid entry without texture or state means "known to be empty", which differs from an
    // invalid entry, where the device's contents are unknown.
    c = SamplerStageCache();
    c.valid = 1;
    t.boundStages &= ~(1u << stage);
    return;
  }
  pgpu::Texture* object = DeviceTexture(texture);
  // Compares device textures, not records, so two records over one object do not bind it twice.
  if (!c.valid || object != c.texture) t.device->SetTexture(stage, object);
  const uint32_t srgb = SrgbValue(texture, state);
  // The sRGB value depends on texture and state together, so a new texture can change it while the
  // state stays the same. The old pair is still in the cache at this point, which is why the cache
  // is updated last.
  if (state && (!c.valid || state != c.state || srgb != SrgbValue(c.internal, c.state))) {
    t.device->SetSamplerState(stage, kSamp_AddressU, state->addressU);
    t.device->SetSamplerState(stage, kSamp_AddressV, state->addressV);
    t.device->SetSamplerState(stage, kSamp_AddressW, state->addressW);
    t.device->SetSamplerState(stage, kSamp_BorderColor, state->borderColor);
    t.device->SetSamplerState(stage, kSamp_MagFilter, state->magFilter);
    t.device->SetSamplerState(stage, kSamp_MinFilter, state->minFilter);
    t.device->SetSamplerState(stage, kSamp_MipFilter, state->mipFilter);
    // The table's limit caps the state's own wish: 16 asked for under a limit of 2 sends 2.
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
  // Treats the first sixteen stages as possibly occupied, so the next CommitSamplers clears those
  // that its shader does not use.
  t.boundStages = 0xFFFF;
  for (SamplerStageCache& c : t.stages) c = SamplerStageCache();
  // No slot was uploaded under the new switch counts, so every binding uploads again
  // at its next commit without marking each slot.
  ++t.changes;
}

// The slots are emptied as well as the device stages; otherwise the next commit would bind the
// same textures again. Only the pixel mark is needed, since samplers are committed with the pixel
// stage.
void RenderContext::UnbindAllTextures() {
  ShaderParameterTable& t = table();
  for (ShaderParameterSlot& s : t.slots)
    if (s.type == kEffectParam_Sampler) {
      s.texture = nullptr;
      s.pixelDirty |= 1;
    }
  ++t.changes;
  t.boundStages = 0xFFFF;
  for (SamplerStageCache& c : t.stages) c = SamplerStageCache();
  for (uint32_t stage = 0; stage < pgpu::kMaxPixelSamplers; ++stage)
    t.device->SetTexture(stage, nullptr);
}

void RenderContext::UnbindTexture(::Texture* texture) {
  if (!texture || !texture->internal) return;
  ShaderParameterTable& t = table();
  TextureInternal* internal = texture->internal;
  // Matches the internal texture, so other records that share it are covered too.
  for (ShaderParameterSlot& s : t.slots)
    if (s.type == kEffectParam_Sampler && s.texture == internal) {
      s.texture = nullptr;
      s.pixelDirty |= 1;
    }
  ++t.changes;
  // The slots alone are not enough: a stage may still hold the texture after its slot has moved on
  // to another and before a commit has replaced it.
  for (uint32_t stage = 0; stage < pgpu::kMaxPixelSamplers; ++stage) {
    SamplerStageCache& c = t.stages[stage];
    if (c.internal != internal) continue;
    t.device->SetTexture(stage, nullptr);
    c = SamplerStageCache();
    c.valid = 1;
    t.boundStages &= ~(1u << stage);
  }
}
