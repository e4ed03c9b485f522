// Drawing meshes through a render context: model matrices and palettes, materials
// turned into shader parameters, cull, blend, stencil and depth states per sub-mesh.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/Log.h"
#include "core/math/Frustum.h"
#include "gfx/GpuBuffer.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/Mesh.h"
#include "gfx/RenderContext.h"
#include "gfx/Texture.h"
#include "gfx/VertexFormat.h"

using pgpu::Device;
using pgpu::kCmp_Equal;
using pgpu::kCmp_GreaterEqual;
using pgpu::kCmp_LessEqual;
using pgpu::kCull_CCW;
using pgpu::kCull_CW;
using pgpu::kCull_None;
using pgpu::kRS_ColorWriteEnable1;
using pgpu::PrimitiveType;

namespace {

// The descriptor of a name spelt here, found while compiling: a misspelt name does
// not compile, and the look-up costs nothing when drawing.
consteval const ShaderParameterDescriptor& Named(std::string_view name) {
  uint32_t i = 0;
  while (i < kShaderParameterCount && name != kShaderParameters[i].name) ++i;
  return kShaderParameters[i];  // past the table for an unknown name: no constant
}
#define PARAM(name) (Named(name))

// Bytes of a parameter's cached room (up to the next room, at most a row); 0 for none.
consteval uint16_t CachedRoom(std::string_view name) {
  const uint32_t at = Named(name).cachedOffset;
  if (at == kNoCachedValue) return 0;
  // The room ends at the nearest cached offset above this one. A parameter at 32 with the next at
  // 40 has 8 bytes; with the next at 96 it is cut to one row of 16.
  uint32_t end = kCachedValuesSize;
  for (const ShaderParameterDescriptor& o : kShaderParameters)
    if (o.cachedOffset != kNoCachedValue && o.cachedOffset > at && o.cachedOffset < end)
      end = o.cachedOffset;
  // A width that is not a multiple of four indexes past the table, which is no constant
  // expression, so it stops the build instead of giving a wrong width.
  const uint32_t width = end - at < 16 ? end - at : 16;
  // Rooms are whole words, which the stores below compare word by word.
  return uint16_t(width % 4 == 0 ? width : kShaderParameters[kShaderParameterCount].index);
}

inline uint32_t Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// A bool as SetShaderBoolCached sets it, for the flags each sub-mesh draw sets; true
// when its cached copy changed.
inline bool StoreBoolCached(ShaderParameterTable& t, uint8_t* cachedValues,
                            const ShaderParameterDescriptor& d, bool value) {
  // The slot and the cached room are compared separately, since either may already hold the value.
  // Only the room decides the result, because variant selection reads the room.
  ShaderParameterSlot& s = t.slots.Data()[d.index];
  const uint32_t v = value ? 1u : 0u;
  if (s.type == kEffectParam_Bool) {
    const uint32_t x = v - uint32_t(s.boolValue);
    if (x) {
      // Folds the 32-bit difference into the 16-bit dirty marks without losing it. Going from 0 to
      // 1.0f differs by 0x3F800000, whose low half is zero; or-ing in the high half gives 0x3F80,
      // so the mark is not zero.
      const uint16_t change = uint16_t(x | x >> 16);
      s.boolValue = int32_t(v);
      s.vertexDirty |= change;
      s.pixelDirty |= change;
      ++t.changes;
    }
  } else if (s.type == kEffectParam_Float && s.values) {
    const float f = value ? 1.f : 0.f;
    uint32_t w;
    memcpy(&w, &f, 4);
    const uint32_t x = w - s.values[0];
    if (x) {
      const uint16_t change = uint16_t(x | x >> 16);
      s.values[0] = w;
      s.vertexDirty |= change;
      s.pixelDirty |= change;
      ++t.changes;
    }
  }
  // The room holds the integer 0 or 1 even when the slot holds a float. Parameters with no room,
  // or one that would run past the block, report no change.
  if (d.cachedOffset == kNoCachedValue || d.cachedOffset + 4 > kCachedValuesSize) return false;
  uint32_t old;
  memcpy(&old, cachedValues + d.cachedOffset, 4);
  if (old == v) return false;
  memcpy(cachedValues + d.cachedOffset, &v, 4);
  return true;
}

// Row-major product for row vectors: the left matrix applies first, so model times worldToCamWorld
// takes a model point to camera space. The output must not be one of the inputs, as it is written
// while they are still read.
void Multiply(const float a[16], const float b[16], float out[16]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[r * 4 + k] * b[k * 4 + c];
      out[r * 4 + c] = sum;
    }
}

// The texture of a slot when it is loaded; never waits for a load.
Texture* Loaded(const RsRef<Texture>& ref) {
  if (ref.IsNull() || !ref.IsLoaded()) return nullptr;
  return ref.Get();
}

// True only for a texture that is named but not there yet. A null reference is not pending, and
// its slot gets a default instead.
bool PendingLoad(const RsRef<Texture>& ref) { return !ref.IsNull() && !ref.IsLoaded(); }

uint32_t CullState(uint32_t code) {
  return code == kCullCode_None ? kCull_None : code == kCullCode_Reversed ? kCull_CCW : kCull_CW;
}

bool IsDecal(const SubMesh& sub) { return sub.flags[kSubFlag_DecalLayer] != 0; }

// The box moved by the model matrix, as the box of its eight corners.
Box3 CornersBox(const Box3& box, const float m[16]) {
  vec3 corners[8];
  // Bits 0, 1 and 2 of i choose the maximum on x, y and z: corner 5 is max x, min y, max z.
  for (int i = 0; i < 8; ++i) {
    const float p[3] = {i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y,
                        i & 4 ? box.max.z : box.min.z};
    corners[i] = vec3{p[0] * m[0] + p[1] * m[4] + p[2] * m[8] + m[12],
                      p[0] * m[1] + p[1] * m[5] + p[2] * m[9] + m[13],
                      p[0] * m[2] + p[1] * m[6] + p[2] * m[10] + m[14]};
  }
  Box3 out;
  Box3::FromCorners(corners, out);
  return out;
}

// The same box without visiting the corners: a corner's coordinate is a sum of one
// product per input axis, summed in the same order, and rounded sums grow with their
// terms, so the least (greatest) corner sums the least (greatest) products. Only a
// NaN, which orders nothing, takes the corners' way.
Box3 TransformedBox(const Box3& box, const float m[16]) {
  Box3 out;
  for (int k = 0; k < 3; ++k) {
    // Each axis adds its smaller product to lo and its larger to hi. With x from -1 to 1 and a
    // factor of -2 the products are 2 and -2, so a negative factor swaps the ends without a
    // special case.
    const float a0 = box.min.x * m[k], a1 = box.max.x * m[k];
    const float b0 = box.min.y * m[4 + k], b1 = box.max.y * m[4 + k];
    const float c0 = box.min.z * m[8 + k], c1 = box.max.z * m[8 + k];
    const float lo = std::min(a0, a1) + std::min(b0, b1) + std::min(c0, c1) + m[12 + k];
    const float hi = std::max(a0, a1) + std::max(b0, b1) + std::max(c0, c1) + m[12 + k];
    if (std::isnan(lo) || std::isnan(hi)) return CornersBox(box, m);
    out.min[k] = lo;
    out.max[k] = hi;
  }
  return out;
}

// The sub-mesh's device handles, read again when its records or any device buffer or
// layout changed; null without a vertex or index record.
[[gnu::noinline]] const SubMeshDeviceHandles* ReadHandles(const SubMesh& sub, uint32_t now,
                                                          const VertexBuffer* vertices) {
  SubMeshDeviceHandles& h = sub.handles;
  // The keys are filled in before the early return. A sub-mesh without buffers is thus remembered
  // as such, and HandlesOf answers null for it until one of the keys changes.
  h = SubMeshDeviceHandles{};
  h.generation = now;
  h.vertices = vertices;
  h.indexRecord = sub.indices;
  h.layout = sub.declaration;
  if (!vertices || !sub.indices) return nullptr;
  h.declaration = sub.declaration ? sub.declaration->Declaration() : nullptr;
  h.stream = vertices->gpu ? vertices->gpu->buffer : nullptr;
  h.stride = vertices->Stride();
  const GpuIndexBuffer* gpu = sub.indices->gpu;
  // An index buffer that is not device-owned gives a null handle, the same rule DrawInstanced
  // follows.
  h.indices = gpu && gpu->deviceOwned ? gpu->buffer : nullptr;
  h.primitiveType = DevicePrimitiveOf(sub.indices->primitive);
  h.primitiveCount = PrimitiveCountOf(sub.indices->primitive, sub.indices->count);
  h.extra = sub.declaration && sub.declaration->Extra();
  h.valid = true;
  return &h;
}

// Four compares decide whether the stored handles still stand: the global buffer generation, the
// first stream, the index record and the declaration. Code that replaces a device buffer must
// raise the generation, or draws go on using the old handle.
inline const SubMeshDeviceHandles* HandlesOf(const SubMesh& sub) {
  const SubMeshDeviceHandles& h = sub.handles;
  const uint32_t now = g_deviceBufferGeneration.load(std::memory_order_relaxed);
  const VertexBuffer* vertices = sub.streams.IsEmpty() ? nullptr : sub.streams[0];
  if (h.generation == now && h.vertices == vertices && h.indexRecord == sub.indices &&
      h.layout == sub.declaration) [[likely]]
    return h.valid ? &h : nullptr;
  return ReadHandles(sub, now, vertices);
}

// Null means the mesh's own stream is drawn. With several entries for one sub-mesh the first one
// counts.
const uint32_t* ReplacementOf(const MeshDrawParams& p, uint32_t subIndex) {
  for (const ReplacementOffset& r : p.replacementOffsets)
    if (r.subMesh == subIndex) return &r.firstVertex;
  return nullptr;
}

// Compact positions are stored about the mesh's centre, scaled into its range: every
// draw of a mesh, depth and shadow draws too, places them with its own.
void SetPositionRange(RenderContext& rc, const Mesh* mesh) {
  // Sends the centre and half the extent of the range. A range from 0 to 10 gives 5 and 5; the
  // default from -1 to 1 gives 0 and 1, which leaves positions as they are.
  const Box3& range = mesh->positionRange;
  rc.SetShaderVec3((range.min.x + range.max.x) * 0.5f, (range.min.y + range.max.y) * 0.5f,
                   (range.min.z + range.max.z) * 0.5f, PARAM("g_vSubsetCenter"));
  rc.SetShaderVec3((range.max.x - range.min.x) * 0.5f, (range.max.y - range.min.y) * 0.5f,
                   (range.max.z - range.min.z) * 0.5f, PARAM("g_vSubsetRange"));
}

}  // namespace

uint8_t MaterialStencilReference(const Material* material, uint8_t salt) {
  // The remainder is 0 to 30, so the result is 1 to 31 without salt and 33 to 63 with it; it is
  // never 0 and fits in six bits. Creation number 40 leaves 9 and gives 10 or 42. A null material
  // counts as remainder 0.
  const uint32_t id = material ? material->m_creationNumber % 31 : 0;
  return uint8_t(id + (salt ? 33 : 1));
}

void RenderContext::RefuseDraw(const void* key, const Mesh* m, const char* what, uint32_t subIndex,
                               uint32_t value) {
  // Every refusal is counted, but each key is logged once, so a bad mesh drawn every frame does
  // not flood the log. The key is the mesh, or the instance buffer for instanced draws.
  ++m_refusedDraws;
  if (m_refusedMeshes.Contains(key)) return;
  m_refusedMeshes.Insert(key, 1);
  const char* name = m && m->handle != Mesh::kNoHandle ? RsRef<Mesh>::GetShortName(m->handle)
                     : m                               ? nullptr
                                                       : "(instanced)";
  LOG_WARN(kLogCh_Render, "mesh %s: draw of sub-mesh %u refused, %s %u lies outside its buffer",
           name ? name : "(unnamed)", subIndex, what, value);
}

// Checks that a draw stays inside its buffers before anything is bound; callers skip the sub-mesh
// when it returns false.
bool RenderContext::CheckDrawRanges(const Mesh* mesh, uint32_t subIndex, const MeshDrawParams& p,
                                    const uint32_t* replacementOffset, uint32_t lightingOffset) {
  const SubMesh& sub = *mesh->subMeshes[subIndex];
  if (!sub.indices || sub.streams.IsEmpty() || !sub.streams[0]) {
    RefuseDraw(mesh, mesh, "a missing buffer at index", subIndex, 0);
    return false;
  }
  if (p.indexCount && uint32_t(p.firstIndex) + p.indexCount > sub.indices->count) {
    RefuseDraw(mesh, mesh, "the index range ending at", subIndex,
               uint32_t(p.firstIndex) + p.indexCount);
    return false;
  }
  // The sum is taken in 64 bits so that a huge offset cannot wrap past the test. With 1000
  // lighting vertices, an offset of 900 suits a sub-mesh of 100 vertices and refuses one of 101.
  if (p.lighting && uint64_t(lightingOffset) + sub.vertexCount > p.lighting->count) {
    RefuseDraw(mesh, mesh, "the lighting offset", subIndex, lightingOffset);
    return false;
  }
  if (replacementOffset && p.replacement &&
      uint64_t(*replacementOffset) + sub.vertexCount > p.replacement->count) {
    RefuseDraw(mesh, mesh, "the replacement offset", subIndex, *replacementOffset);
    return false;
  }
  return true;
}

namespace {

// Whether the current pass's shaders, constants and samplers are on the device as
// they stand: most draws inside a mesh find them so, and skip the commit.
bool ShaderCommitted(const ShaderParameterTable& t) {
  // Without a current pass or a registry there is nothing to commit, so that counts as committed.
  // Otherwise the entry, the change count, both shader switch counts and the bound sampler stages
  // must all be as the last commit left them.
  return !t.hasCurrent || !t.registry ||
         (t.shadersSet && t.cleanEntry == t.currentEntry && t.cleanChanges == t.changes &&
          t.cleanVertexSwitches == t.vertexShaderSwitches &&
          t.cleanPixelSwitches == t.pixelShaderSwitches &&
          t.boundStages == t.registry->Entries()[t.currentEntry].samplerStageMask);
}

}  // namespace

void RenderContext::DrawIndexed(const SubMesh& sub, const MeshDrawParams* p, bool flush) {
  Device* device = cache->device;
  // Parameters first, then pending states, then the draw. A caller passes flush as false only when
  // it knows that no state is pending; both steps run even without a device.
  if (!ShaderCommitted(table())) CommitShader();
  if (flush) Flush();
  if (!device) return;
  // A zero indexCount, or no parameters at all, draws the whole index buffer from its start.
  const uint32_t first = p && p->indexCount ? p->firstIndex : 0;
  const uint32_t count = p && p->indexCount ? p->indexCount : sub.indices->count;
  // A range draws the primitives its type makes of it, strips included.
  device->DrawIndexedPrimitive(PrimitiveType(DevicePrimitiveOf(sub.indices->primitive)), 0, 0,
                               sub.vertexCount, first,
                               PrimitiveCountOf(sub.indices->primitive, count));
}

// --- materials

namespace {

// The rows ApplyMaterial sets, each with its parameter and, for the rows variant
// selection reads, the cached room it keeps them in.
enum MaterialRow : uint32_t {
  kRow_MapTilingVertex,
  kRow_MapTilingPixel,
  kRow_MapScaleFloats,
  kRow_SecondUVVertex,
  kRow_SecondUVPixel,
  kRow_BufferStrengths,
  kRow_DiffuseColor,
  kRow_SpecularColor,
  kRow_SpecularConstants,
  kRow_EnvironmentMapColor,
  kRow_RimLightColor,
  kRow_RimLightConstants,
  kRow_GlowColor,
  kRow_TransparencyFloats,
  kRow_LayerFloats,
  kRow_LayerBlendFloats,
  kRow_LayerSpecularFloats,
  kRow_SunLightDiffuseColor,
  kRow_SunLightSpecularColor,
  kRow_SkyLightDiffuseColor,
  kRow_FogColor,
  kRow_CustomVector1,
  kRow_CustomVector2,
  kRowCount
};

// Where a row goes: its slot in the parameter table and, for cached rows, its place in the cached
// values. A zero cachedWidth is the mark of an uncached row, as offset 0 is also a real offset.
struct MaterialRowPlace {
  uint16_t index;
  uint16_t cachedOffset;
  uint16_t cachedWidth;  // 0: not cached
};

consteval MaterialRowPlace RowPlace(std::string_view name, bool cached) {
  return {uint16_t(Named(name).index), uint16_t(cached ? Named(name).cachedOffset : 0),
          cached ? CachedRoom(name) : uint16_t(0)};
}

// ApplyMaterial keeps a mask with one bit a row and builds the full mask as (1 << kRowCount) - 1.
// The 23 rows give 0x7FFFFF; at exactly 32 rows that shift would be undefined for a 32-bit word.
static_assert(kRowCount <= 32, "rows are named by the bits of a word");

// Indexed by MaterialRow, so the entries must stand in the order of the enum. Nothing compares the
// two lists: a row inserted in one has to be inserted at the same place in the other.
constexpr MaterialRowPlace kMaterialRows[kRowCount] = {
    RowPlace("g_vMapTilingVertex", false),
    RowPlace("g_vMapTilingPixel", false),
    RowPlace("g_vMapScaleFloats", true),
    RowPlace("g_vSecondUVVertex", false),
    RowPlace("g_vSecondUVPixel", false),
    RowPlace("g_vBufferStrengths", false),
    RowPlace("g_vDiffuseColor", false),
    RowPlace("g_vSpecularColor", true),
    RowPlace("g_vSpecularConstants", false),
    RowPlace("g_vEnvironmentMapColor", true),
    RowPlace("g_vRimLightColor", true),
    RowPlace("g_vRimLightConstants", false),
    RowPlace("g_vGlowColor", true),
    RowPlace("g_vTransparencyFloats", true),
    RowPlace("g_vLayerFloats", true),
    RowPlace("g_vLayerBlendFloats", true),
    RowPlace("g_vLayerSpecularFloats", false),
    RowPlace("g_vSunLightDiffuseColor", false),
    RowPlace("g_vSunLightSpecularColor", false),
    RowPlace("g_vSkyLightDiffuseColor", false),
    RowPlace("g_vFogColor", false),
    RowPlace("g_vCustomVector1", false),
    RowPlace("g_vCustomVector2", false),
};

// The samplers ApplyMaterial binds; the ramps only for hair and fur.
enum MaterialSampler : uint32_t {
  // The two ramps must stay last: ApplyMaterial binds every sampler below kSam_Ramp1 for each
  // material and the ramps separately.
  kSam_Albedo,
  kSam_Gloss,
  kSam_Glow,
  kSam_Normal1,
  kSam_Normal2,
  kSam_Detail,
  kSam_Environment,
  kSam_Layer1,
  kSam_Layer2,
  kSam_Ramp1,
  kSam_Ramp2,
  kSamCount
};

// In the order of MaterialSampler, which indexes it.
constexpr const ShaderParameterDescriptor* kMaterialSamplers[kSamCount] = {
    &PARAM("g_samAlbedo"),
    &PARAM("g_samGloss"),
    &PARAM("g_samGlow"),
    &PARAM("g_samNormal1"),
    &PARAM("g_samNormal2"),
    &PARAM("g_samDetail"),
    &PARAM("g_samEnvironmentCubemap"),
    &PARAM("g_samLayer1"),
    &PARAM("g_samLayer2"),
    &PARAM("g_samRamp1"),
    &PARAM("g_samRamp2"),
};

}  // namespace

// What ApplyMaterial computed for one material, with everything it computed it from:
// the material's bytes, its textures as they resolved, the modifier's values, the fade
// and the context's lighting, fog and defaults. Materials' fields are written directly,
// so the inputs are compared, not counted.
struct MaterialRows {
  const Material* material = nullptr;
  uint32_t environment = 0;
  // The bits of the fade value, so the match is exact and costs one integer compare.
  uint32_t fade = 0;
  bool modified = false;
  MaterialModifier modifier;
  Texture* resolved[kMatTex_Count] = {};
  // A raw copy of the material as it was when the rows were computed. A direct write to any of its
  // fields shows up as a difference and forces a new computation.
  alignas(16) uint8_t fields[sizeof(Material)] = {};

  alignas(16) uint32_t rows[kRowCount][4] = {};
  // The cached rows as variant selection keeps them: components below 0.001 as zero.
  alignas(16) uint32_t snapped[kRowCount][4] = {};
  Texture* samplers[kSamCount] = {};
  bool textureAlpha = false;
  bool binaryAlpha = false;
  bool hair = false;
  bool additiveUseSpec = false;
  // Raised whenever the rows are computed again.
  uint32_t version = 0;
  // Which rows differ (a bit a row) from those of the material applied before this one,
  // `previous` at `previousVersion`: materials mostly come in the same order each frame.
  const MaterialRows* previous = nullptr;
  // A room can be filled again at the same address, so the pointer alone does not prove that
  // `previous` still holds the rows it was compared with.
  uint32_t previousVersion = 0;
  uint32_t differing = 0;
};

// A context's computed materials, one room a creation number (modulo the rooms), and
// the lighting, fog and defaults they were computed under.
struct MaterialRowsCache {
  // Materials whose creation numbers are equal modulo 128, such as 5 and 133, share a room and
  // displace each other. That costs a new computation, not a wrong result, because the material
  // pointer is part of the match.
  static constexpr uint32_t kRooms = 128;
  uint32_t environment = 0;
  LightingEnvironment lighting;
  float fog[3] = {};
  Texture* defaults[4] = {};
  Texture* cube = nullptr;
  uint32_t versions = 0;
  // The rows the table holds: those of `held` at `heldVersion`, while the table's change
  // count and the context's cached writes stand where that material's store left them.
  const MaterialRows* held = nullptr;
  uint32_t heldVersion = 0;
  uint32_t heldChanges = 0;
  uint32_t heldCachedWrites = 0;
  MaterialRows rooms[kRooms];
};

namespace {

// The rows and samplers of a material, from its resolved textures.
void ComputeMaterialRows(MaterialRows& out, const RenderContext& rc, const MaterialModifier* mod,
                         const Material* m, float x, Texture* const textures[kMatTex_Count]) {
  const uint32_t s = m->StateFlags();
  const uint32_t u = m->TextureUseMask();
  // The fade weakens the effects below only for mesh and hair shaders; others get 1 here. The raw
  // fade still goes into the diffuse row for all of them.
  const float f = (s & kMatState_MeshOrHairShader) ? x : 1.f;
  const bool meshShader = s & kMatState_MeshShader;
  const LightingEnvironment& lighting = rc.lighting;
  Texture* white = rc.defaultTextures[kDefTex_White];
  Texture* black = rc.defaultTextures[kDefTex_Black];
  Texture* gray = rc.defaultTextures[kDefTex_Gray];
  Texture* norm = rc.defaultTextures[kDefTex_DefaultNorm];
  auto tex = [&](uint32_t slot) { return textures[slot]; };
  auto orElse = [](Texture* t, Texture* fallback) { return t ? t : fallback; };
  // Writes the exact values for the table and, for cached rows, a second copy in which components
  // nearer to zero than 0.001 become zero. A strength of 0.0005 therefore draws with its value but
  // selects a variant as if it were off.
  auto row = [&](uint32_t k, float a, float b, float c, float d) {
    const float v[4] = {a, b, c, d};
    memcpy(out.rows[k], v, 16);
    if (!kMaterialRows[k].cachedWidth) return;
    for (uint32_t i = 0; i < 4; ++i) out.snapped[k][i] = std::fabs(v[i]) < 0.001f ? 0u : Bits(v[i]);
  };

  out.samplers[kSam_Albedo] = orElse(tex(kMatTex_Diffuse), white);
  out.samplers[kSam_Gloss] = orElse(tex(kMatTex_Gloss), white);
  const bool translucent = s & kMatState_Translucent;
  // A translucent material glows through its translucence map and falls back to black; the others
  // use the incandescence map and fall back to white.
  Texture* glow = tex(translucent ? kMatTex_Translucence : kMatTex_Incandescence);
  out.samplers[kSam_Glow] = orElse(glow, translucent ? black : white);
  out.samplers[kSam_Normal1] = orElse(tex(kMatTex_Normal1), norm);
  out.samplers[kSam_Normal2] = orElse(tex(kMatTex_Normal2), norm);
  out.samplers[kSam_Detail] = orElse(tex(kMatTex_Detail), gray);

  row(kRow_MapTilingVertex, m->m_diffuseTiling, m->m_glossTiling, m->m_normal1Tiling,
      m->m_normal2Tiling);
  // For mesh shaders the layer and detail tilings are given relative to the diffuse tiling: a
  // layer tiling of 8 over a diffuse tiling of 2 becomes 4. A zero diffuse tiling divides by 1
  // instead.
  const float byDiffuse = meshShader && m->m_diffuseTiling != 0.f ? m->m_diffuseTiling : 1.f;
  row(kRow_MapTilingPixel, m->m_layer1Tiling / byDiffuse, m->m_layer2Tiling / byDiffuse,
      m->m_detailTiling / byDiffuse, 0.f);
  // For mesh shaders a map that did not resolve gets scale 0, which turns its effect off in the
  // cached row too. Other shaders keep the material's scale whatever the texture.
  auto present = [&](uint32_t slot) { return !meshShader || tex(slot) != nullptr; };
  row(kRow_MapScaleFloats, present(kMatTex_Normal1) ? m->m_normal1Scale * f : 0.f,
      present(kMatTex_Normal2) ? m->m_normal2Scale * f : 0.f,
      present(kMatTex_Detail) ? m->m_detailScale * (meshShader ? f : 1.f) : 0.f, 0.f);
  row(kRow_SecondUVVertex, m->SelectorValue(0), m->SelectorValue(1), m->SelectorValue(2), 0.f);
  row(kRow_SecondUVPixel, m->SelectorValue(3), m->SelectorValue(4), m->SelectorValue(5),
      m->SelectorValue(6));
  row(kRow_BufferStrengths, m->m_sceneImageStrength, m->m_lightBloomStrength, m->m_inkBloomStrength,
      0.f);

  const float* dm = mod ? mod->diffuse : nullptr;
  // The draw's fade rides in w, for the decal techniques' alpha.
  row(kRow_DiffuseColor, m->m_diffuseColor.x * (dm ? dm[0] : 1.f),
      m->m_diffuseColor.y * (dm ? dm[1] : 1.f), m->m_diffuseColor.z * (dm ? dm[2] : 1.f), x);
  const float* sm = mod ? mod->specular : nullptr;
  // Strong specular keeps its full intensity while the material fades. An intensity of 2 at fade
  // 0.5 is 2 with the flag and 1 without it on a mesh shader.
  const float sk = m->m_specularIntensity * ((s & kMatState_StrongSpecular) ? 1.f : f);
  row(kRow_SpecularColor, m->m_specularColor.x * sk * (sm ? sm[0] : 1.f),
      m->m_specularColor.y * sk * (sm ? sm[1] : 1.f),
      m->m_specularColor.z * sk * (sm ? sm[2] : 1.f), 0.f);
  row(kRow_SpecularConstants, m->SpecularPower(), m->SpecularPowerLevel(), m->m_fresnel,
      m->m_roughness);

  Texture* environment = tex(kMatTex_EnvironmentMap);
  // The tint depends on whose cube map is bound: the material's own, or the context's default one,
  // which is also what the sampler falls back to below.
  const float* envTint = environment ? lighting.materialCubeMapColor : lighting.defaultCubeMapColor;
  const float ek = m->m_environmentMapIntensity * ((u & 0x200) ? 1.f : f);
  row(kRow_EnvironmentMapColor, m->m_environmentMapColor.x * ek * envTint[0],
      m->m_environmentMapColor.y * ek * envTint[1], m->m_environmentMapColor.z * ek * envTint[2],
      0.f);
  out.samplers[kSam_Environment] = environment ? environment : rc.defaultCubeMap;

  const float rk = m->m_rimLightIntensity * f;
  row(kRow_RimLightColor, m->m_rimLightColor.x * lighting.rimLight[0] * rk,
      m->m_rimLightColor.y * lighting.rimLight[1] * rk,
      m->m_rimLightColor.z * lighting.rimLight[2] * rk, 0.f);
  const float w = m->m_rimLightWidth * lighting.rimWidthScale;
  // With a scaled width of 0.25 the row is -3, 4, 0.25. Taken as offset and scale, the first two
  // map 0.75 to 0 and 1 to 1. Widths under 0.00001 use 1 to avoid dividing by nearly zero.
  const float r = w >= 0.00001f ? 1.f / w : 1.f;
  row(kRow_RimLightConstants, -(1.f - w) * r, r, w, 0.f);

  const float gk = m->m_translucenceIntensity * ((u & 0x4) ? 1.f : f);
  // The first three components fade unless the use mask exempts them; the incandescence in the
  // fourth does not fade and takes the modifier's addend.
  row(kRow_GlowColor, m->m_translucenceColor.x * gk, m->m_translucenceColor.y * gk,
      m->m_translucenceColor.z * gk, m->m_incandescence + (mod ? mod->incandescenceAddend : 0.f));
  const uint32_t passMask = m->PassMask();
  // The modifier scales the transparency. The second component and textureAlpha come from the same
  // pass bit and are opposites, so they have to change together.
  row(kRow_TransparencyFloats, m->m_transparency * (mod ? mod->transparency : 1.f),
      (passMask & 0x2) ? 0.f : 1.f, 0.5f, 0.f);
  out.textureAlpha = (passMask & 0x2) != 0;
  const uint32_t blend = m->GetBlendMode();
  out.binaryAlpha = blend == kBLEND_BinaryAlpha;

  out.samplers[kSam_Layer1] = orElse(tex(kMatTex_Layer1), gray);
  out.samplers[kSam_Layer2] = orElse(tex(kMatTex_Layer2), gray);
  float l1 = m->m_layer1Strength * ((u & 0x80) ? 1.f : f) * (mod ? mod->layer1Strength : 1.f);
  float l2 = m->m_layer2Strength * ((u & 0x100) ? 1.f : f) * (mod ? mod->layer2Strength : 1.f);
  // A mesh shader without the layer's texture drops the layer. This comes before the lift to 0.001
  // below, so a material that needs the layer's alpha keeps a trace of it even then.
  if (meshShader && !tex(kMatTex_Layer1)) l1 = 0;
  if (meshShader && !tex(kMatTex_Layer2)) l2 = 0;
  // 0.001 is the smallest strength that the snapping in `row` does not turn to zero, so variant
  // selection still sees the layer as present.
  if (s & kMatState_Normal1UseLayerAlpha) l1 = std::max(l1, 0.001f);
  if (s & kMatState_Normal2UseLayerAlpha) l2 = std::max(l2, 0.001f);
  row(kRow_LayerFloats, l1, l2, (s & 0x2) ? 1.f : 0.f, (s & 0x4) ? 1.f : 0.f);
  // The strength capped at 1 for a linear light decal layer: 0.6 stays 0.6 and 1.5 becomes 1. For
  // the other blends the cap is 0.
  row(kRow_LayerBlendFloats, std::min(l1, m->m_layer1Blend == kLBM_LinearLightDecal ? 1.f : 0.f),
      std::min(l2, m->m_layer2Blend == kLBM_LinearLightDecal ? 1.f : 0.f), 0.f, 0.f);
  row(kRow_LayerSpecularFloats, m->m_layer1SpecularStrength, m->m_layer1SpecularIntensity,
      m->m_layer2SpecularStrength, m->m_layer2SpecularIntensity);
  out.hair = (s & kMatState_HairOrFurShader) != 0;
  // For other materials the ramps and additiveUseSpec keep whatever the room held before, so they
  // may be read only when `hair` is set.
  if (out.hair) {
    out.samplers[kSam_Ramp1] = orElse(tex(kMatTex_Ramp1), white);
    out.samplers[kSam_Ramp2] = orElse(tex(kMatTex_Ramp2), white);
    out.additiveUseSpec = (s & kMatState_AdditiveUseSpec) != 0;
  }
  const float sun = m->m_sunlightStrength;
  row(kRow_SunLightDiffuseColor, lighting.sunDiffuse[0] * sun, lighting.sunDiffuse[1] * sun,
      lighting.sunDiffuse[2] * sun, 0.f);
  row(kRow_SunLightSpecularColor, lighting.sunSpecular[0] * sun, lighting.sunSpecular[1] * sun,
      lighting.sunSpecular[2] * sun, 0.f);
  row(kRow_SkyLightDiffuseColor, lighting.sky[0] * lighting.skyIntensity,
      lighting.sky[1] * lighting.skyIntensity, lighting.sky[2] * lighting.skyIntensity, 0.f);
  float fog = 2;  // 2: the frame's fog colour
  // Black adds or subtracts nothing and white multiplies by one, so with these colours fog does
  // not tint what lies behind such a surface.
  if (blend == kBLEND_Additive || blend == kBLEND_Subtractive) fog = 0;
  if (blend == kBLEND_Multiply) fog = 1;
  row(kRow_FogColor, fog == 2 ? rc.fogColor[0] : fog, fog == 2 ? rc.fogColor[1] : fog,
      fog == 2 ? rc.fogColor[2] : fog, 0.f);
  // The modifier carries eight addends: 0 to 3 go to the first custom vector, 4 to 7 to the
  // second.
  const float* add = mod ? mod->customAddends : nullptr;
  row(kRow_CustomVector1, m->m_customVector1.x + (add ? add[0] : 0.f),
      m->m_customVector1.y + (add ? add[1] : 0.f), m->m_customVector1.z + (add ? add[2] : 0.f),
      m->m_customVector1.w + (add ? add[3] : 0.f));
  row(kRow_CustomVector2, m->m_customVector2.x + (add ? add[4] : 0.f),
      m->m_customVector2.y + (add ? add[5] : 0.f), m->m_customVector2.z + (add ? add[6] : 0.f),
      m->m_customVector2.w + (add ? add[7] : 0.f));
}

}  // namespace

namespace {

// Whole words compared in registers, for the small inputs of a material's rows.
template <size_t N>
inline bool SameBytes(const void* a, const void* b) {
  // Sizes are whole words. For 12 bytes the loop takes the first 8 and the tail below the last 4.
  // Bits are compared, not floats: 0 and -0 differ, while a NaN equals its own copy.
  static_assert(N % 4 == 0);
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  uint64_t differs = 0;
  for (size_t i = 0; i + 8 <= N; i += 8) {
    uint64_t u, v;
    memcpy(&u, x + i, 8);
    memcpy(&v, y + i, 8);
    differs |= u ^ v;
  }
  if constexpr (N % 8 != 0) {
    uint32_t u, v;
    memcpy(&u, x + N - 4, 4);
    memcpy(&v, y + N - 4, 4);
    differs |= u ^ v;
  }
  return differs == 0;
}

// Stores a material's rows and samplers into the table, each compared with what its
// slot (and cached room) holds, as SetShaderVec4, the cached setters and
// SetShaderTexture would. Unrolled: every parameter and room is known here.
struct MaterialStores {
  ShaderParameterSlot* slots;
  uint8_t* cachedValues;
  uint32_t changed = 0;
  bool cachedChanged = false;

  template <uint32_t K>
  void Row(const MaterialRows& r) {
    constexpr MaterialRowPlace place = kMaterialRows[K];
    ShaderParameterSlot& s = slots[place.index];
    // A slot without storage, or of another type, is left alone: the current shaders may not have
    // the parameter in that form.
    if (uint32_t* values = s.values;
        values && (s.type == kEffectParam_Float || s.type == kEffectParam_Int)) {
      uint64_t next[2], old[2];
      memcpy(next, r.rows[K], 16);
      memcpy(old, values, 16);
      if ((next[0] ^ old[0]) | (next[1] ^ old[1])) {
        memcpy(values, next, 16);
        s.vertexDirty |= 1;
        s.pixelDirty |= 1;
        ++changed;
      }
    }
    // The room gets the snapped copy, and only as many bytes as belong to it, so a narrow room
    // does not overwrite its neighbour.
    if constexpr (place.cachedWidth != 0) {
      uint8_t* at = cachedValues + place.cachedOffset;
      uint32_t differs = 0;
      for (uint32_t i = 0; i < place.cachedWidth / 4u; ++i) {
        uint32_t old;
        memcpy(&old, at + i * 4, 4);
        differs |= old ^ r.snapped[K][i];
      }
      if (differs) {
        memcpy(at, r.snapped[K], place.cachedWidth);
        cachedChanged = true;
      }
    }
  }
  template <size_t... K>
  void Rows(const MaterialRows& r, uint32_t which, std::index_sequence<K...>) {
    ((which & (1u << K) ? Row<K>(r) : void()), ...);
  }

  // The record in the cached room (when the parameter has one), the device side in
  // the slot.
  template <uint32_t K>
  void Sampler(const MaterialRows& r) {
    constexpr const ShaderParameterDescriptor& d = *kMaterialSamplers[K];
    Texture* texture = r.samplers[K];
    if constexpr (d.cachedOffset != kNoCachedValue &&
                  d.cachedOffset + sizeof texture <= kCachedValuesSize) {
      uint8_t* at = cachedValues + d.cachedOffset;
      Texture* old;
      memcpy(&old, at, sizeof old);
      // The room records the Texture while the slot below holds its device side. They are compared
      // separately, so a texture whose internal object was replaced is bound again although the
      // Texture pointer is the same.
      if (old != texture) {
        memcpy(at, &texture, sizeof texture);
        cachedChanged = true;
      }
    }
    ShaderParameterSlot& s = slots[d.index];
    if (s.type != kEffectParam_Sampler) return;
    TextureInternal* internal = texture ? texture->internal : nullptr;
    if (internal == s.texture) return;
    s.texture = internal;
    s.vertexDirty = s.pixelDirty = 1;
    ++changed;
  }
  template <size_t... K>
  void Samplers(const MaterialRows& r, std::index_sequence<K...>) {
    (Sampler<K>(r), ...);
  }
};

}  // namespace

MaterialRows* RenderContext::MaterialRowsOf(const MaterialModifier* mod, const Material* m, float x,
                                            Texture* const* textures) {
  // Made on first use, so a context that applies no material does not pay for the rooms.
  if (!m_materialRows) m_materialRows = new (kMem_Graphics) MaterialRowsCache();
  MaterialRowsCache& c = *m_materialRows;
  Texture* const defaults[4] = {defaultTextures[kDefTex_White], defaultTextures[kDefTex_Black],
                                defaultTextures[kDefTex_Gray],
                                defaultTextures[kDefTex_DefaultNorm]};
  // Any change of lighting, fog or default textures gives the environment a new number. Rooms
  // computed under an older number stop matching without being visited, and are filled again when
  // next asked for.
  if (!SameBytes<sizeof lighting>(&c.lighting, &lighting) || !SameBytes<12>(c.fog, fogColor) ||
      !SameBytes<sizeof defaults>(c.defaults, defaults) || c.cube != defaultCubeMap ||
      !c.environment) {
    memcpy(&c.lighting, &lighting, sizeof lighting);
    memcpy(c.fog, fogColor, 12);
    memcpy(c.defaults, defaults, sizeof defaults);
    c.cube = defaultCubeMap;
    // Zero is never an environment, so a room never filled never matches.
    if (++c.environment == 0) ++c.environment;
  }
  MaterialRows& e = c.rooms[m->m_creationNumber % MaterialRowsCache::kRooms];
  const uint32_t fade = Bits(x);
  // The cheap compares come first and the whole material last, so most mismatches end early.
  // Everything ComputeMaterialRows reads has to be covered here, or a room would be reused with
  // stale rows.
  if (e.material == m && e.environment == c.environment && e.fade == fade &&
      e.modified == (mod != nullptr) && (!mod || SameBytes<sizeof *mod>(&e.modifier, mod)) &&
      SameBytes<sizeof e.resolved>(e.resolved, textures) &&
      memcmp(e.fields, static_cast<const void*>(m), sizeof e.fields) == 0)
    return &e;
  e.material = m;
  e.environment = c.environment;
  e.fade = fade;
  e.modified = mod != nullptr;
  if (mod) e.modifier = *mod;
  memcpy(e.resolved, textures, sizeof e.resolved);
  memcpy(e.fields, static_cast<const void*>(m), sizeof e.fields);
  ComputeMaterialRows(e, *this, mod, m, x, textures);
  // Versions are shared by all rooms, so a refilled room gets a number different from its last
  // one. Zero is skipped when the count wraps.
  if (++c.versions == 0) ++c.versions;
  e.version = c.versions;
  // The mask of differing rows described the old contents of this room.
  e.previous = nullptr;
  return &e;
}

void RenderContext::ReleaseMaterialRows() {
  // Also drops the record of what the table holds, so the next material after this stores all of
  // its rows.
  delete m_materialRows;
  m_materialRows = nullptr;
}

bool RenderContext::ApplyMaterial(const MaterialModifier* mod, const Material* m, float x) {
  if (!m) return false;
  // Only a diffuse texture that is still loading puts the material off. The other maps draw with
  // their defaults until they arrive.
  if (PendingLoad(m->m_textures[kMatTex_Diffuse])) return false;
  // Each slot's texture resolved once; the ramps only for the shaders that read them.
  Texture* textures[kMatTex_Count] = {};
  for (uint32_t i = 0; i < kMatTex_Ramp1; ++i) textures[i] = Loaded(m->m_textures[i]);
  if (m->StateFlags() & kMatState_HairOrFurShader) {
    textures[kMatTex_Ramp1] = Loaded(m->m_textures[kMatTex_Ramp1]);
    textures[kMatTex_Ramp2] = Loaded(m->m_textures[kMatTex_Ramp2]);
  }
  MaterialRows* rows = MaterialRowsOf(mod, m, x, textures);

  // While the table holds the rows of the material applied before, only the rows this
  // one has different need storing; the others would compare equal.
  ShaderParameterTable& t = table();
  MaterialRowsCache& c = *m_materialRows;
  uint32_t which = (1u << kRowCount) - 1;
  // The shortcut holds only if nothing wrote the table or the cached values since the last
  // material, and the held room was not refilled. When this call refilled that same room the
  // versions differ, and all rows are stored.
  if (c.held && c.held->version == c.heldVersion && c.heldChanges == t.changes &&
      c.heldCachedWrites == m_cachedWrites) {
    const MaterialRows& before = *c.held;
    if (&before == rows) {
      which = 0;
    } else {
      // The mask is kept with the rows: if the same two materials follow each other again next
      // frame, the 23 compares are not repeated.
      if (rows->previous != &before || rows->previousVersion != before.version) {
        rows->differing = 0;
        for (uint32_t k = 0; k < kRowCount; ++k)
          if (!SameBytes<16>(rows->rows[k], before.rows[k])) rows->differing |= 1u << k;
        rows->previous = &before;
        rows->previousVersion = before.version;
      }
      which = rows->differing;
    }
  }
  MaterialStores stores{t.slots.Data(), cachedValues};
  stores.Rows(*rows, which, std::make_index_sequence<kRowCount>());
  // Samplers are not covered by the mask and are compared each time, because a texture's device
  // side can change while the rows stay equal.
  stores.Samplers(*rows, std::make_index_sequence<kSam_Ramp1>());
  if (rows->hair) {
    stores.Sampler<kSam_Ramp1>(*rows);
    stores.Sampler<kSam_Ramp2>(*rows);
  }
  uint32_t changed = stores.changed;
  bool cachedChanged = stores.cachedChanged;
  cachedChanged |= StoreBoolCached(t, cachedValues, PARAM("g_bTextureAlpha"), rows->textureAlpha);
  cachedChanged |= StoreBoolCached(t, cachedValues, PARAM("g_bBinaryAlpha"), rows->binaryAlpha);
  if (rows->hair) SetShaderBool(rows->additiveUseSpec, PARAM("g_bAdditiveUseSpec"));
  t.changes += changed;
  // The cached values take part in choosing the shader variant, so the remembered choice no longer
  // stands.
  if (cachedChanged) m_selection.valid = false;
  c.held = rows;
  c.heldVersion = rows->version;
  // Read after every store above has been counted; taken earlier, it would make the next material
  // see a foreign change and store all rows.
  c.heldChanges = t.changes;
  c.heldCachedWrites = m_cachedWrites;

  lastMaterial = m;
  m_numberedMaterial = m;
  m_materialNumber = m->m_creationNumber;
  // While shaderStateChanged is set the caller has chosen the shader, and the material must not
  // replace it. Otherwise the override goes before the material's own.
  if (!shaderStateChanged) SetShaderName(overrideShader ? overrideShader : m->Shader());
  return true;
}

bool RenderContext::ApplyDepthMaterial(const Material* m, bool alpha) {
  if (!m || PendingLoad(m->m_textures[kMatTex_Diffuse])) return false;
  SetShaderBoolCached(alpha, PARAM("g_bBinaryAlpha"));
  SetShaderBoolCached(false, PARAM("g_bTextureAlpha"));
  // The row ComputeMaterialRows builds, but with full transparency: a depth draw does not fade
  // with the material.
  const float transparency[4] = {1.f, (m->PassMask() & 0x2) ? 0.f : 1.f, 0.5f, 0};
  SetShaderVec4Cached(transparency, PARAM("g_vTransparencyFloats"));
  // Depth draws leave no material recorded, so a draw observer sees null for them.
  lastMaterial = nullptr;
  // The texture and its tiling matter only for an alpha test, so opaque materials leave the
  // samplers as they were. A material with no diffuse map tests against white.
  if (alpha) {
    Texture* diffuse = Loaded(m->m_textures[kMatTex_Diffuse]);
    if (!diffuse) diffuse = defaultTextures[kDefTex_White];
    SetShaderTexture(diffuse, PARAM("g_samAlbedo"));
    SetShaderTexture(diffuse, PARAM("g_samAlbedoDepth"));
    const float tiling[4] = {m->m_diffuseTiling, m->m_glossTiling, m->m_normal1Tiling,
                             m->m_normal2Tiling};
    SetShaderVec4(tiling, PARAM("g_vMapTilingVertex"));
  }
  return true;
}

static bool AlphaFlagOf(const Material* m) {
  // Only these two modes count as alpha in depth draws; additive, multiply and the others are
  // treated as opaque.
  const uint32_t b = m->GetBlendMode();
  return b == kBLEND_BinaryAlpha || b == kBLEND_Alpha;
}

bool RenderContext::BindMaterial(const MeshDrawParams& p, const Material* m, bool depth) {
  if (!m) return false;
  // The full material is bound only when the draw may use the material's own shader. With a chosen
  // or overriding shader the few depth parameters are enough.
  if (!depth && !shaderStateChanged && !overrideShader)
    return ApplyMaterial(p.modifier, m, p.materialFade);
  const bool ok = ApplyDepthMaterial(m, AlphaFlagOf(m));
  if (!shaderStateChanged) SetShaderName(overrideShader);
  return ok;
}

// --- sub-meshes

void RenderContext::DrawSubMesh(VertexDeclaration* declaration, const Mesh* mesh, uint32_t subIndex,
                                const MeshDrawParams& p, const uint32_t* replacementOffset,
                                uint32_t cullCode, uint32_t blendMode, uint32_t stencilMode,
                                uint32_t stencilReference, uint32_t stencilMask) {
  const SubMesh& sub = *mesh->subMeshes[subIndex];
  if (!sub.indices || sub.streams.IsEmpty()) return;
  VertexDeclaration* decl = declaration ? declaration : sub.declaration;
  VertexBuffer* stream = sub.streams[0];
  uint32_t streamOffset = 0;
  // A replacement stream counts only for a sub-mesh with morph targets; the others draw their own
  // vertices even when an offset is passed.
  const bool replaced = replacementOffset && p.replacement && !sub.morphTargets.IsEmpty();
  if (replaced) {
    stream = p.replacement;
    streamOffset = *replacementOffset;
    if (m_manager) decl = m_manager->GetVertexDeclaration(p.replacement->type);
  }
  // Skipped when DrawMesh found the same flags already stored for the sub-mesh before. Outside its
  // loop the flag is stored on each draw.
  if (!(m_inMeshLoop && m_subFlagsStored) &&
      StoreBoolCached(table(), cachedValues, PARAM("g_bRigidSkinning"),
                      sub.flags[kSubFlag_RigidSkinning] != 0))
    m_selection.valid = false;
  if (p.palette) SetSubMeshPalette(sub, p);
  // Its own buffers and layout send what SetMeshBuffers would, from the handles.
  const SubMeshDeviceHandles* handles =
      !replaced && decl == sub.declaration && cache->device ? HandlesOf(sub) : nullptr;
  if (handles) {
    currentDeclaration = decl;
    cache->device->SetVertexDeclaration(handles->declaration);
    cache->device->SetStreamSource(0, handles->stream, 0, handles->stride);
    cache->device->SetIndices(handles->indices);
  } else {
    SetMeshBuffers(stream, decl, sub.indices);
  }
  // Binds stream 0 again, now with the offset in bytes: 300 vertices at a stride of 32 start at
  // byte 9600. It must follow SetMeshBuffers, which is given no offset.
  if (replaced && cache->device && stream->gpu)
    cache->device->SetStreamSource(0, stream->gpu->buffer, streamOffset * stream->Stride(),
                                   stream->Stride());
  Device* device = cache->device;
  const uint32_t layer = sub.flags[kSubFlag_DecalLayer];
  bool wroteMask = false;
  const float previousBias = depthBias;
  if (layer) {
    if (cache->secondTargetWritten && cache->colorWriteMasks[1] != 7 && device) {
      device->SetRenderState(kRS_ColorWriteEnable1, 7);
      cache->colorWriteMasks[1] = 7;
      wroteMask = true;
    }
    // Each decal layer is biased one step further, so stacked decals do not fight over depth:
    // layer 3 adds 0.00003. The previous bias returns after the draw.
    SetDepthBias(depthBias + float(layer) * 0.00001f);
  }
  // The shader and states were set by the caller, so nothing is selected here. The state key is
  // dropped, since these states did not come from a key.
  if (shaderStateChanged) {
    DrawIndexed(sub, &p);
    m_stateKeyValid = false;
  } else {
    const bool stencilSet = p.stencilEnable && stencilMode;
    // Everything that decides the pass and states of this draw. Stencil values are zeroed when
    // stencil is off, so two such draws compare equal whatever they were passed.
    const SubMeshStateKey key{shaderName,
                              depthTarget,
                              blendMode,
                              stencilSet ? stencilMode : 0u,
                              stencilSet ? stencilReference : 0u,
                              stencilSet ? stencilMask : 0u,
                              CullState(cullCode),
                              uint8_t(p.forceDepthWrite && !layer),
                              uint8_t(p.reversedDepth == reversedDepthTarget)};
    // Within one mesh's loop nothing else touches the pending states between draws;
    // the selection memo still standing for the same name gives the same pass.
    if (m_inMeshLoop && m_stateKeyValid && !layer && key == m_stateKey && m_selection.valid &&
        m_selection.name == shaderName && cache->currentBlock && cache->forcedDirty == 0) {
      DrawIndexed(sub, &p, false);
    } else {
      // Selection comes first, and the draw's own blend, depth and stencil states are laid over
      // it. The depth compare is looked at afterwards, because a pass that asks for equality keeps
      // it.
      SelectShader();
      if (blendMode) SetBlendMode(blendMode);
      if (p.forceDepthWrite && !layer) cache->pending[kRSI_ZWriteEnable] = 1;
      if (stencilSet) SetStencilMode(stencilMode, stencilReference, stencilMask);
      // Less-or-equal when the draw and the target agree about reversed depth, greater-or-equal
      // when only one of them is reversed.
      if (cache->pending[kRSI_ZFunc] != kCmp_Equal)
        cache->pending[kRSI_ZFunc] =
            p.reversedDepth == reversedDepthTarget ? kCmp_LessEqual : kCmp_GreaterEqual;
      cache->pending[kRSI_CullMode] = CullState(cullCode);
      DrawIndexed(sub, &p);
      m_stateKey = key;
      // Draws with a layer leave no key, since their depth bias is undone below and the next draw
      // could not reuse the states.
      m_stateKeyValid = m_inMeshLoop && !layer;
    }
    ClearShaderStateChanged();
  }
  if (layer) {
    if (wroteMask && device) {
      device->SetRenderState(kRS_ColorWriteEnable1, 15);
      cache->colorWriteMasks[1] = 15;
    }
    SetDepthBias(previousBias);
  }
  // A declaration with the extra stream may leave stream 0 with a frequency of its own; later
  // draws expect 1.
  if (decl && decl->Extra() && device) device->SetStreamSourceFreq(0, 1);
  if (m_drawObserver) {
    m_stateKeyValid = false;  // the observer may change anything
    m_subFlagsKey = kNoSubFlagsKey;
    m_paletteKey = PaletteKey{};
    const uint32_t count = p.indexCount ? p.indexCount : sub.indices->count;
    m_drawObserver(m_drawObserverUser,
                   SubMeshDrawInfo{mesh, subIndex, lastMaterial, selectedShader, blendMode,
                                   cullCode, stencilReference, stencilMask,
                                   PrimitiveCountOf(sub.indices->primitive, count)});
  }
}

inline bool RenderContext::PaletteStored(const SubMesh& sub, const MeshDrawParams& p) const {
  // Inside one mesh's loop only the palette stores touch the skinning rows: the same
  // bones of the same palette as the sub-mesh before would store the rows they hold.
  const PaletteKey& k = m_paletteKey;
  // SetSubMeshPalette sends at most 256 bones, so only that many are compared.
  const uint32_t n = std::min<uint32_t>(sub.palette.Count(), 256);
  if (!m_inMeshLoop || !k.palette || p.palette != k.palette || p.paletteSize != k.paletteSize ||
      n != k.count)
    return false;
  const uint8_t* bones = sub.palette.Data();
  if (bones == k.bones) return true;
  // Short palettes are compared in place, to spare the call to memcmp in the most repeated path.
  if (n > 8) return memcmp(bones, k.bones, n) == 0;
  uint32_t differs = 0;
  for (uint32_t i = 0; i < n; ++i) differs |= uint32_t(bones[i] ^ k.bones[i]);
  return differs == 0;
}

void RenderContext::SetSubMeshPalette(const SubMesh& sub, const MeshDrawParams& p) {
  if (PaletteStored(sub, p)) return;
  const uint32_t n = std::min<uint32_t>(sub.palette.Count(), 256);
  // The key points into the sub-mesh's palette instead of copying it, which is sound only while
  // the mesh's loop runs. Outside the loop an empty key is stored, which matches nothing.
  m_paletteKey =
      m_inMeshLoop ? PaletteKey{p.palette, p.paletteSize, sub.palette.Data(), n} : PaletteKey{};
  uint16_t bones[256];
  // Palette bytes are widened to the 16-bit indices that the matrix upload takes. Each one picks a
  // matrix of p.palette, so the shader sees only the bones of this sub-mesh.
  for (uint32_t i = 0; i < n; ++i) bones[i] = sub.palette[i];
  SetSkinningMatrices(PARAM("g_avSkinningMatrices"), p.palette, p.paletteSize, bones, n);
}

inline void RenderContext::RedrawSubMesh(const SubMesh& sub, const SubMeshDeviceHandles& h,
                                         const MeshDrawParams& p, uint32_t committedChanges) {
  ShaderParameterTable& t = table();
  // The palette goes first, as storing it changes the table and the commit test below has to see
  // that.
  if (p.palette && !PaletteStored(sub, p)) SetSubMeshPalette(sub, p);
  Device* device = cache->device;
  // What SetMeshBuffers sends, from the handles read at an earlier draw.
  if (device) {
    currentDeclaration = sub.declaration;
    device->SetVertexDeclaration(h.declaration);
    device->SetStreamSource(0, h.stream, 0, h.stride);
    device->SetIndices(h.indices);
  }
  // committedChanges is the table's count at a point known to be committed. While it is unchanged
  // the longer test is skipped; a caller who does not know passes a value that cannot match.
  if (t.changes != committedChanges && !ShaderCommitted(t)) CommitShader();
  if (!device) return;
  const uint32_t first = p.indexCount ? p.firstIndex : 0;
  const uint32_t primitives =
      p.indexCount ? PrimitiveCountOf(sub.indices->primitive, p.indexCount) : h.primitiveCount;
  device->DrawIndexedPrimitive(PrimitiveType(h.primitiveType), 0, 0, sub.vertexCount, first,
                               primitives);
  if (h.extra) device->SetStreamSourceFreq(0, 1);
}

// Has to run before the frame's meshes: DrawMesh multiplies by worldToCamWorld and tests passMask,
// and the material rows are computed from the lighting and fog copied here.
void RenderContext::SetFrameValues(const SceneFrameValues& v) {
  memcpy(worldToCamWorld, v.worldToCamWorld, sizeof worldToCamWorld);
  lighting = v.lighting;
  memcpy(fogColor, v.fogColor, sizeof fogColor);
  passMask = v.passMask;
  SetShaderMatrix(PARAM("g_mCamWorldToProject"), v.camWorldToProject);
  // The fourth component is 0 for the direction and 1 for the position, so a matrix would
  // translate only the position.
  const float sun[4] = {v.sunDirection[0], v.sunDirection[1], v.sunDirection[2], 0};
  SetShaderVec4(sun, PARAM("g_vSunLightDir"));
  const float eye[4] = {v.cameraPosition[0], v.cameraPosition[1], v.cameraPosition[2], 1};
  SetShaderVec4(eye, PARAM("g_vCameraPosition"));
}

// --- meshes

void RenderContext::DrawMesh(const Mesh* mesh, const MeshDrawParams& p) {
  if (!mesh) return;
  float modelToCam[16];
  Multiply(p.model, worldToCamWorld, modelToCam);
  SetShaderMatrix(PARAM("g_mModelToCamWorld"), modelToCam);
  SetPositionRange(*this, mesh);
  // Skinning needs both a mesh made for it, with a value of 0 or more here, and a palette from the
  // caller; otherwise the mesh draws rigid.
  SetShaderBoolCached(mesh->endValues[1] >= 0 && p.palette, PARAM("g_bSkinning"));
  VertexDeclaration* lightingDeclaration = m_manager ? m_manager->LightingDeclaration() : nullptr;
  Device* device = cache->device;
  const uint32_t selector = p.modifier ? p.modifier->passSelector : 0;
  const bool stencil = (passMask & 0x3F) != 0;

  struct Deferred {
    uint32_t subIndex;
    const Material* material;
  };
  // Hair is put aside here and drawn after the other sub-meshes; the list has room for 256 of
  // them.
  Deferred deferred[256];
  uint32_t deferredCount = 0;
  const Material* material = nullptr;
  int32_t previousIndex = -1;
  bool previousDecal = false;
  uint32_t lightingOffset = p.lightingOffset;
  // From here to the end of the loop the draws may trust the state, flag and palette keys, because
  // only the loop itself writes what those describe. All three are cleared first so nothing from
  // an earlier mesh matches.
  m_inMeshLoop = true;
  m_stateKeyValid = false;
  m_subFlagsKey = kNoSubFlagsKey;
  m_paletteKey = PaletteKey{};
  bool boundSinceDraw = true;
  SubMesh* const* subs = mesh->subMeshes.Data();
  const uint32_t subCount = mesh->subMeshes.Count();
  for (uint32_t i = 0; i < subCount; ++i) {
    const SubMesh& sub = *subs[i];
    const uint32_t offset = lightingOffset;
    // Advanced before any test can skip the sub-mesh, since the lighting buffer has vertices for
    // all of them. Sub-meshes of 100, 50 and 80 vertices start at 0, 100 and 150 even if the
    // second is not drawn.
    lightingOffset += sub.vertexCount;
    if (sub.flags[kSubFlag_NoColourDraw]) continue;
    const bool decal = IsDecal(sub);
    // A null material means the last one was refused or put aside, so it is looked up again even
    // for the same index. The decal flag counts too, as it changes both the pass test and the
    // second target.
    if (int32_t(sub.materialIndex) != previousIndex || decal != previousDecal || !material) {
      boundSinceDraw = true;
      material = sub.materialIndex < p.materials.Count() ? p.materials[sub.materialIndex] : nullptr;
      previousIndex = sub.materialIndex;
      previousDecal = decal;
      if (!material) continue;
      const uint32_t own =
          decal && (material->StateFlags() & kMatState_SceneImage) ? 1u : material->PassMask();
      // Bits set in the selector are taken from the alternate mask, the rest from the own mask.
      // Own 0011, alternate 0100 and selector 0110 give 0101; the sub-mesh is drawn if that meets
      // the context's pass mask.
      if ((((selector & material->AlternatePassMask()) | (own & ~selector)) & passMask) == 0) {
        material = nullptr;
        continue;
      }
      // DrawSubMesh reads this to limit writes to the second target while a decal layer draws.
      cache->secondTargetWritten = decal && material->GetBlendMode() > kBLEND_BinaryAlpha;
      if (material->StateFlags() & kMatState_HairShader) {
        if (deferredCount < 256) deferred[deferredCount++] = {i, material};
        material = nullptr;  // each hair sub-mesh is looked at again
        previousIndex = -1;
        continue;
      }
      // With a shader already chosen or overridden only the depth parameters are set. The comma
      // expression sets the override's name and then yields true, so the result still tells
      // whether the material was bound.
      const bool bound = shaderStateChanged || overrideShader
                             ? (ApplyDepthMaterial(material, AlphaFlagOf(material)) &&
                                (shaderStateChanged || (SetShaderName(overrideShader), true)))
                             : ApplyMaterial(p.modifier, material, p.materialFade);
      if (!bound) {
        material = nullptr;
        previousIndex = -1;
        continue;
      }
    }
    const uint32_t* replacement = sub.morphTargets.IsEmpty() ? nullptr : ReplacementOf(p, i);
    // Whole buffers with nothing offset into others need only be there.
    const SubMeshDeviceHandles* handles = HandlesOf(sub);
    const bool plain = handles && !p.indexCount && !p.lighting && !replacement;
    if (!plain && !CheckDrawRanges(mesh, i, p, replacement, offset)) continue;
    uint32_t cull =
        (material->StateFlags() & kMatState_DoubleSided) ? kCullCode_None : kCullCode_Normal;
    // Inside the loop only these stores touch the sub-mesh flags' parameters, so the
    // flags of the sub-mesh before, stored already, need not be stored again.
    const uint32_t flagsKey = uint32_t(sub.flags[kSubFlag_Foliage] != 0) |
                              uint32_t(sub.flags[kSubFlag_FoliageDetail] != 0) << 1 |
                              uint32_t(sub.flags[kSubFlag_DecalTranslucency] != 0) << 2 |
                              uint32_t(sub.flags[kSubFlag_RigidSkinning] != 0) << 3;
    m_subFlagsStored = flagsKey == m_subFlagsKey;
    if (!m_subFlagsStored) {
      ShaderParameterTable& t = table();
      bool cachedChanged = StoreBoolCached(t, cachedValues, PARAM("g_bFoliage"), flagsKey & 1);
      cachedChanged |= StoreBoolCached(t, cachedValues, PARAM("g_bFoliageDetail"), flagsKey & 2);
      cachedChanged |= StoreBoolCached(t, cachedValues, PARAM("g_bDecalTrans"), flagsKey & 4);
      if (cachedChanged) m_selection.valid = false;
      // The rigid flag is stored by the draw itself.
      m_subFlagsKey = m_drawObserver ? kNoSubFlagsKey : flagsKey;
    }
    // The same material, flags and parameters as the draw before, which left its states
    // keyed: the same pass and states again, so only the buffers and the draw remain.
    if (m_stateKeyValid && m_subFlagsStored && !boundSinceDraw && !p.lighting && !replacement &&
        !sub.flags[kSubFlag_DecalLayer] && !shaderStateChanged && m_selection.valid &&
        m_selection.name == shaderName && cache->currentBlock && cache->forcedDirty == 0 &&
        handles) {
      // The inverted count can never equal the current one, so RedrawSubMesh makes the full commit
      // test: a commit since the last change is not proved on this path.
      RedrawSubMesh(sub, *handles, p, ~table().changes);
      continue;
    }
    // A mirroring matrix turns the winding round, so the culled side is swapped. A double-sided
    // material culls nothing and stays as it is.
    if (p.mirrored && cull != kCullCode_None)
      cull = cull == kCullCode_Normal ? kCullCode_Reversed : kCullCode_Normal;
    VertexDeclaration* declaration = nullptr;
    // Baked lighting is a second stream with one vertex for each mesh vertex, starting at this
    // sub-mesh's share. Stream 1 needs the lighting declaration to be read at all.
    if (p.lighting && device && p.lighting->gpu) {
      device->SetStreamSource(1, p.lighting->gpu->buffer, offset * p.lighting->Stride(),
                              p.lighting->Stride());
      declaration = lightingDeclaration;
    }
    DrawSubMesh(declaration, mesh, i, p, replacement, cull, material->EffectiveBlendMode(),
                stencil ? kStencil_Write : kStencil_Off,
                stencil ? MaterialStencilReference(material, p.stencilSalt) : 0,
                stencil ? 0x80 : 0);
    // The next sub-mesh may take the short path only if no material is bound in between; any new
    // binding sets this again.
    boundSinceDraw = false;
    // The sub-meshes right after it with the same material and flag bytes, and whole
    // buffers of their own, find the material, pass, states and flag parameters this
    // draw left: only their palettes, buffers and draws remain. Redrawing touches none
    // of what is checked here, so it is checked once for the run.
    if (!m_stateKeyValid || !m_subFlagsStored || p.lighting || p.indexCount || replacement ||
        sub.flags[kSubFlag_DecalLayer] || shaderStateChanged || !m_selection.valid ||
        m_selection.name != shaderName || !cache->currentBlock || cache->forcedDirty != 0)
      continue;
    // The draw left its pass committed, and between redraws only palette stores change
    // the table: while its change count stands, the commit would find nothing to do.
    const ShaderParameterTable& t = table();
    uint32_t committedChanges = t.changes;
    if (!device) continue;
    while (i + 1 < subCount) {
      const SubMesh& next = *subs[i + 1];
      // Equal flag bytes also mean that none of the run is hidden from colour or a decal layer,
      // since the first was neither. A morphing sub-mesh ends the run because it may need a
      // replacement stream.
      if (next.materialIndex != sub.materialIndex || !next.morphTargets.IsEmpty() ||
          memcmp(next.flags, sub.flags, sizeof sub.flags) != 0)
        break;
      const SubMeshDeviceHandles* h = HandlesOf(next);
      if (!h) break;
      // Moves the outer loop along with the run, so these sub-meshes are not drawn twice.
      ++i;
      lightingOffset += next.vertexCount;
      // What RedrawSubMesh sends, for whole index buffers.
      if (p.palette && !PaletteStored(next, p)) SetSubMeshPalette(next, p);
      currentDeclaration = next.declaration;
      device->SetVertexDeclaration(h->declaration);
      device->SetStreamSource(0, h->stream, 0, h->stride);
      device->SetIndices(h->indices);
      // Only a new palette can have changed the table here. After the commit the new count becomes
      // the mark for the rest of the run.
      if (t.changes != committedChanges) {
        if (!ShaderCommitted(t)) CommitShader();
        committedChanges = t.changes;
      }
      device->DrawIndexedPrimitive(PrimitiveType(h->primitiveType), 0, 0, next.vertexCount, 0,
                                   h->primitiveCount);
      if (h->extra) device->SetStreamSourceFreq(0, 1);
    }
  }
  // The keys end with the loop: the hair draws below and later callers may change states and
  // parameters that the keys say nothing about.
  m_inMeshLoop = false;
  m_stateKeyValid = false;
  m_subFlagsStored = false;
  m_paletteKey = PaletteKey{};
  if (p.lighting && lightingDeclaration && lightingDeclaration->Extra() && device)
    device->SetStreamSourceFreq(1, 1);
  // The cull state of the last sub-mesh and the decal mark would otherwise carry over into the
  // next draw.
  cache->pending[kRSI_CullMode] = kCull_CW;
  cache->secondTargetWritten = 0;

  // Hair: back faces of the double-sided ones first, last to first, then all in order.
  const Material* bound = nullptr;
  auto drawHair = [&](const Deferred& d, uint32_t cull) {
    // Neighbouring entries with the same material share one binding. A failed binding leaves
    // `bound` as it was, so the next entry with that material tries again.
    if (d.material != bound) {
      if (!BindMaterial(p, d.material, false)) return;
      bound = d.material;
    }
    const uint32_t* replacement = mesh->subMeshes[d.subIndex]->morphTargets.IsEmpty()
                                      ? nullptr
                                      : ReplacementOf(p, d.subIndex);
    if (!CheckDrawRanges(mesh, d.subIndex, p, replacement, p.lightingOffset)) return;
    DrawSubMesh(nullptr, mesh, d.subIndex, p, replacement, cull, d.material->EffectiveBlendMode(),
                kStencil_Off, 0, 0);
  };
  // Counts down without going below zero: the test reads k before the decrement, so the body sees
  // deferredCount - 1 down to 0, and an empty list does nothing.
  for (uint32_t k = deferredCount; k-- > 0;) {
    const Material* m = deferred[k].material;
    // Blended hair gets the extra back-face draw only below level 2; hair with a blend mode under
    // kBLEND_Alpha gets it at every level.
    if ((m->StateFlags() & kMatState_DoubleSided) &&
        (p.backFaceLevel < 2 || m->GetBlendMode() < kBLEND_Alpha))
      drawHair(deferred[k], kCullCode_Reversed);
  }
  for (uint32_t k = 0; k < deferredCount; ++k) drawHair(deferred[k], kCullCode_Normal);
}

void RenderContext::DrawMeshDepth(const Mesh* mesh, const MeshDrawParams& p) {
  if (!mesh) return;
  float modelToCam[16];
  Multiply(p.model, worldToCamWorld, modelToCam);
  SetShaderMatrix(PARAM("g_mModelToCamWorld"), modelToCam);
  float previousToCam[16];
  // The previous model matrix goes through the current camera, so the two matrices differ only by
  // the movement of the object.
  Multiply(p.previousModel, worldToCamWorld, previousToCam);
  SetShaderMatrix(PARAM("g_mPrevModelToCamWorld"), previousToCam);
  SetPositionRange(*this, mesh);
  const bool skinned = mesh->endValues[1] >= 0 && p.palette;
  SetShaderBoolCached(skinned, PARAM("g_bSkinning"));
  // Without materials every sub-mesh draws as opaque, so the alpha parameters are set once here
  // instead of in each material.
  if (!p.useMaterials) {
    SetShaderBoolCached(false, PARAM("g_bBinaryAlpha"));
    SetShaderBoolCached(false, PARAM("g_bTextureAlpha"));
    const float transparency[4] = {1, 1, 0.5f, 0};
    SetShaderVec4Cached(transparency, PARAM("g_vTransparencyFloats"));
  }
  const float baseBias = depthBias;
  // Kept because each DrawSubMesh sets the cull state; it is put back after the loop together with
  // the depth bias.
  const uint32_t savedCull = cache->pending[kRSI_CullMode];
  bool alphaTested = false;
  const Material* material = nullptr;
  int32_t previousIndex = -1;
  const SubMesh* previous = nullptr;
  for (uint32_t i = 0; i < mesh->subMeshes.Count(); ++i) {
    const SubMesh& sub = *mesh->subMeshes[i];
    if (sub.flags[kSubFlag_NoColourDraw] && !p.depthPassFilter) continue;
    // A decal belongs to pass bit 1 whatever its own bits say. The filter names what to leave out:
    // a filter of 1 drops decals, a filter of 2 drops sub-meshes that carry bit 2.
    const uint8_t pass = IsDecal(sub) ? 1 : sub.flags[kSubFlag_DepthPassBits];
    if (p.depthPassFilter & pass) continue;
    // Skinned draws are not culled here: the stored box does not follow the bones, so testing it
    // could drop a sub-mesh that is in view.
    if (p.cullingVolume && !p.palette &&
        !Frustum::TestBox(TransformedBox(sub.box, p.model), p.cullingVolume->planes))
      continue;
    if (p.useMaterials && int32_t(sub.materialIndex) != previousIndex) {
      material = sub.materialIndex < p.materials.Count() ? p.materials[sub.materialIndex] : nullptr;
      previousIndex = sub.materialIndex;
      // A refused material is forgotten along with its index, so the next sub-mesh that names it
      // is tested again.
      if (!material || (material->PassMask() & passMask) == 0 ||
          !ApplyDepthMaterial(material, AlphaFlagOf(material))) {
        material = nullptr;
        previousIndex = -1;
        continue;
      }
      alphaTested |= AlphaFlagOf(material);
    }
    if (p.useMaterials && !material) continue;
    const uint32_t* replacement = sub.morphTargets.IsEmpty() ? nullptr : ReplacementOf(p, i);
    if (!CheckDrawRanges(mesh, i, p, replacement, p.lightingOffset)) continue;
    // The same decal layer and flags keep the shader and states of the previous one.
    const bool same = previous && memcmp(previous->flags, sub.flags, sizeof sub.flags) == 0;
    // With different flags the shader may need another variant, so DrawSubMesh is made to select
    // again.
    if (!same) ClearShaderStateChanged();
    // Depth draws go through the pass's own technique; the name left by an earlier
    // blit or list would draw them with that one.
    if (overrideShader) SetShaderName(overrideShader);
    SetShaderBoolCached(sub.flags[kSubFlag_Foliage] != 0, PARAM("g_bFoliage"));
    // Double-sided materials get no special case in depth draws; only mirroring changes the culled
    // side.
    const uint32_t cull = p.mirrored ? kCullCode_Reversed : kCullCode_Normal;
    DrawSubMesh(nullptr, mesh, i, p, replacement, cull, 0, kStencil_Off, 0, 0);
    if (same || !shaderStateChanged) {
      // Kept selected for the next sub-mesh of the same flags.
    }
    previous = &sub;
  }
  ClearShaderStateChanged();
  cache->pending[kRSI_CullMode] = savedCull;
  SetDepthBias(baseBias);
  // The alpha-tested materials left their diffuse texture on this sampler, so white is put back
  // for the draws that follow.
  if (alphaTested) SetShaderTexture(defaultTextures[kDefTex_White], PARAM("g_samAlbedo"));
}

// Draws only the first sub-mesh, whole and without a material. `model` is sent as the finished
// model-to-camera matrix, so the caller has to include the camera, which DrawMesh does by itself.
void RenderContext::DrawMeshSimple(const Mesh* mesh, const ShaderNameRecord* shader,
                                   const float model[16], bool noCull, bool reverseCull,
                                   bool reversedDepth, uint32_t blendMode) {
  if (!mesh || mesh->subMeshes.IsEmpty()) return;
  const SubMesh& sub = *mesh->subMeshes[0];
  if (!sub.indices || sub.streams.IsEmpty()) return;
  SetShaderName(shader);
  SetShaderMatrix(PARAM("g_mModelToCamWorld"), model);
  SetMeshBuffers(sub.streams[0], sub.declaration, sub.indices);
  SelectShader();
  // noCull wins over reverseCull when both are set.
  const uint32_t cull = noCull        ? kCullCode_None
                        : reverseCull ? kCullCode_Reversed
                                      : kCullCode_Normal;
  if (cache->pending[kRSI_ZFunc] != kCmp_Equal)
    cache->pending[kRSI_ZFunc] =
        uint8_t(reversedDepth) == reversedDepthTarget ? kCmp_LessEqual : kCmp_GreaterEqual;
  // As in DrawSubMesh, these states follow SelectShader so that they stand over the pass's own. A
  // blend mode of 0 keeps what the pass chose.
  if (blendMode) SetBlendMode(blendMode);
  cache->pending[kRSI_CullMode] = CullState(cull);
  DrawIndexed(sub, nullptr);
  ClearShaderStateChanged();
}

void RenderContext::DrawInstanced(VertexDeclaration* declaration, VertexBuffer* const* buffers,
                                  uint32_t bufferCount, IndexBuffer* indices,
                                  VertexBuffer* instances, uint32_t firstInstance,
                                  uint32_t lastInstance) {
  Device* device = cache->device;
  if (!bufferCount || !buffers[0] || !indices || !instances) return;
  // An instance range ending before it starts, or past the instances, is refused.
  if (lastInstance < firstInstance || lastInstance >= instances->count) {
    RefuseDraw(instances, nullptr, "the instance range ending at", 0, lastInstance);
    return;
  }
  // Both ends are included: instances 10 to 19 are 10 draws. The test above has already ruled out
  // a negative range.
  const uint32_t count = lastInstance - firstInstance + 1;
  constexpr uint32_t kIndexedData = 0x40000000u, kInstanceData = 0x80000000u;
  currentDeclaration = declaration;
  if (device) {
    device->SetVertexDeclaration(declaration ? declaration->Declaration() : nullptr);
    for (uint32_t i = 0; i < bufferCount; ++i) {
      VertexBuffer* b = buffers[i];
      device->SetStreamSource(i, b && b->gpu ? b->gpu->buffer : nullptr, 0, b ? b->Stride() : 0);
      // Each geometry stream is marked as indexed data repeated `count` times, while the instance
      // stream after them moves on by one element per copy.
      device->SetStreamSourceFreq(i, kIndexedData | count);
    }
    // The instance stream takes the slot after the geometry streams. The first instance is reached
    // by a byte offset: instance 10 at a stride of 64 starts at byte 640.
    device->SetStreamSource(bufferCount, instances->gpu ? instances->gpu->buffer : nullptr,
                            firstInstance * instances->Stride(), instances->Stride());
    device->SetStreamSourceFreq(bufferCount, kInstanceData | 1);
    device->SetIndices(indices->gpu && indices->gpu->deviceOwned ? indices->gpu->buffer : nullptr);
  }
  // Nothing is selected here, so the caller must have chosen the shader and set its parameters and
  // states beforehand.
  CommitShader();
  Flush();
  if (!device) return;
  device->DrawIndexedPrimitive(PrimitiveType(DevicePrimitiveOf(indices->primitive)), 0, 0,
                               buffers[0]->count, 0, indices->PrimitiveCount());
  // Every stream back to one draw: a frequency left on stream 0 makes each later
  // indexed draw repeat that many times.
  for (uint32_t i = 0; i <= bufferCount; ++i) device->SetStreamSourceFreq(i, 1);
}
