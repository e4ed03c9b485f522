/*
 * Turns the inputs of a material into the masks, flags and selectors the renderer reads, and loads
 * and saves materials as text. Setters store an input, and those that feed derived state generally
 * end in Recompute, which rebuilds that state from the current inputs. On a load, LoadObject
 * constructs a default material, ReadText fills it through the attributes that DeclareAttributes
 * lists, and a final Recompute covers the setters that skip that step. The texture-use mask then
 * decides which slots are requested or listed, while high-mip marking goes by the stored mip
 * constants and ignores that mask.
 */
#include "gfx/Material.h"

#include <atomic>

#include <cmath>
#include <cstring>
#include <cfloat>

#include "core/Log.h"
#include "gfx/GraphicsManager.h"
#include "gfx/ShaderNames.h"
#include "gfx/Texture.h"
#include "reflect/EnumRegistry.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "resources/File.h"
#include "resources/MemFile.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/RsManager.h"
#include "resources/Rs_InstanceMgr.h"

namespace {

// The threshold at which a strength or the transparency counts as present, and the floor that
// keeps roughness and tiling from being divided by zero.
constexpr float kTiny = 0.00001f;

// Shader ids that SetShader tests for. The mesh id also serves as the index of the default record
// in g_builtInShaders, so that record has to stay at that position.
constexpr uint32_t kShaderMesh = 0, kShaderVolumeFog = 8, kShaderHair = 14, kShaderFur = 15;
// The state flags that belong to the shader. SetShader clears exactly these, so flags set by other
// inputs, such as double-sided, survive a change of shader.
constexpr uint16_t kShaderFlags = kMatState_MeshShader | kMatState_HairShader |
                                  kMatState_VolumeFogShader | kMatState_HairOrFurShader |
                                  kMatState_MeshOrHairShader;

// Copying the bytes avoids the undefined behaviour of reading a float through an integer pointer.
// Callers keep the upper 16 bits: sign, exponent and the top 7 mantissa bits, so 1.0f (0x3F800000)
// becomes 0x3F80.
uint32_t FloatBits(float f) {
  uint32_t bits;
  memcpy(&bits, &f, 4);
  return bits;
}

float LargestAbs(vec3 v) {
  return std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
}

// The built-in record of a name even before the shader table holds them, so a
// material's shader id never depends on start-up order.
const ShaderNameRecord* ShaderRecordOf(const char* text) {
  // Compares text, not pointers, so a name read from a file finds the built-in record, and
  // SetShader's pointer comparison then recognises an unchanged shader.
  for (const ShaderNameRecord& r : g_builtInShaders)
    if (!strcmp(r.name, text)) return &r;
  return InternShaderName(text, false);
}

// The category steers pass selection in Recompute: 1 is handled as light, 2 as translucent, 3 and
// 4 have a pass bit each, and 0 leaves the choice to blend mode and transparency. Ids not listed,
// among them mesh, hair and fur, get 0.
uint16_t CategoryOf(uint32_t id) {
  switch (id) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 8:
    case 12:
      return 1;
    case 4:
    case 9:
      return 4;
    case 10:
      return 3;
    case 11:
    case 17:
      return 2;
    default:
      return 0;
  }
}

// The tiling each slot's mip constant follows; null for the slots without one.
const float* TilingOf(const Material& m, uint32_t slot) {
  // Translucence and incandescence have no tiling of their own and follow the diffuse one. The
  // environment map and the ramps fall to the null case.
  switch (slot) {
    case kMatTex_Diffuse:
    case kMatTex_Translucence:
    case kMatTex_Incandescence:
      return &m.m_diffuseTiling;
    case kMatTex_Gloss:
      return &m.m_glossTiling;
    case kMatTex_Normal1:
      return &m.m_normal1Tiling;
    case kMatTex_Normal2:
      return &m.m_normal2Tiling;
    case kMatTex_Detail:
      return &m.m_detailTiling;
    case kMatTex_Layer1:
      return &m.m_layer1Tiling;
    case kMatTex_Layer2:
      return &m.m_layer2Tiling;
    default:
      return nullptr;
  }
}

// Indexed by MaterialTextureSlot and used as attribute names in the text form, so the order must
// match the enum and a changed spelling would no longer match existing files.
const char* const kSlotNames[kMatTex_Count] = {
    "DiffuseTexture", "GlossTexture",          "TranslucenceTexture", "IncandescenceTexture",
    "Normal1Texture", "Normal2Texture",        "DetailTexture",       "Layer1Texture",
    "Layer2Texture",  "EnvironmentMapTexture", "Ramp1Texture",        "Ramp2Texture"};

// Stamps the texture of a handle as drawn at its top levels this frame.
bool StampHighMip(RsHandle handle) {
  if (!RsHandleIsValid(handle)) return false;
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  Texture* texture = static_cast<Texture*>(rs_ref::Loaded(handle));
  // When no loaded object is at hand, the instance registry is asked for the object or its proxy.
  // The index check and the lookup share one lock, so the entry cannot change between them by way
  // of code that takes the same lock.
  if (!texture && instances) {
    const uint32_t index = RsHandleIndex(handle);
    platform::thread::LockGuard lock(instances->RegistryLock());
    if (instances->IsValidIndex(index))
      texture =
          static_cast<Texture*>(instances->GetObjectOrProxy(TextureDescriptor(), false, index));
  }
  // A valid handle reports true even when there is no texture object to stamp, so the totals of
  // the marking methods count valid handles.
  if (!texture) return true;
  // Relaxed order is enough because the frame number stands alone; no other data is published
  // through it.
  texture->usage[1].stamp = FrameNumber.load(std::memory_order_relaxed);
  return true;
}

}  // namespace

void RegisterMaterialEnums() {
  EnumRegistry::Register("kLBM_AlphaDecal", kLBM_AlphaDecal);
  EnumRegistry::Register("kLBM_LinearLightDecal", kLBM_LinearLightDecal);
  EnumRegistry::Register("kBLEND_Default", kBLEND_Default);
  EnumRegistry::Register("kBLEND_Opaque", kBLEND_Opaque);
  EnumRegistry::Register("kBLEND_BinaryAlpha", kBLEND_BinaryAlpha);
  EnumRegistry::Register("kBLEND_Alpha", kBLEND_Alpha);
  EnumRegistry::Register("kBLEND_Additive", kBLEND_Additive);
  EnumRegistry::Register("kBLEND_Multiply", kBLEND_Multiply);
  EnumRegistry::Register("kBLEND_Subtractive", kBLEND_Subtractive);
  EnumRegistry::Register("kBLEND_Min", kBLEND_Min);
}

REFLECT_DEFINE_STRUCT(Material, "class Material")

Material::Material() {
  // Shared by all materials and atomic, so constructors on different threads get different
  // numbers. The number follows construction order, so it repeats between runs only if materials
  // are created in the same order.
  static std::atomic<uint32_t> created{0};
  m_creationNumber = created.fetch_add(1, std::memory_order_relaxed);
  // 0xFFFF lies above the upper half of every non-negative float, infinity included (0x7F80), so
  // until real constants are stored MarkHighMipTextures selects each filled slot.
  for (uint16_t& c : m_mipConstants) c = 0xFFFF;
  // m_shader is still null here, so this gets past the early return in SetShader and runs the
  // first Recompute.
  SetShader(&g_builtInShaders[kShaderMesh]);
  // Called although the field already holds 0.03, because the specular power and its level start
  // at zero and are derived here.
  SetRoughness(0.03f);
  m_fresnel = 0.5f;
}

void Material::SetShader(const ShaderNameRecord* shader) {
  // A null record is ignored, so a failed lookup leaves the previous shader in place.
  if (!shader || shader == m_shader) return;
  m_shader = shader;
  const uint32_t id = shader->id;
  m_shaderCategory = CategoryOf(id);
  // Starts from the flags without the shader group, so nothing of the previous shader remains.
  // Hair, for example, then adds 0x100, 0x800 and 0x2000, while mesh adds 0x80 and 0x2000.
  uint16_t flags = uint16_t(m_stateFlags & ~kShaderFlags);
  if (id == kShaderMesh) flags |= kMatState_MeshShader | kMatState_MeshOrHairShader;
  if (id == kShaderHair)
    flags |= kMatState_HairShader | kMatState_HairOrFurShader | kMatState_MeshOrHairShader;
  if (id == kShaderFur) flags |= kMatState_HairOrFurShader;
  // Volume fog is also category 1, so with a scene image it gets both the light bit 0x4 and the
  // fog bit 0x400.
  if (id == kShaderVolumeFog) flags |= kMatState_VolumeFogShader;
  m_stateFlags = flags;
  // Has to come last, since it reads the category and the flags stored above.
  Recompute();
}

// Rebuilds the derived state from inputs alone; the results it writes are not read back, so
// repeated calls give the same answer. It uses the plain SetStateFlag, as the recomputing variant
// would call back into this method without end. A new input read here needs a recomputing setter
// or an explicit call afterwards.
void Material::Recompute() {
  const uint32_t c = m_shaderCategory;
  const uint32_t b = m_blendMode;
  const bool s = m_sceneImageStrength > kTiny;
  // Cleared first, so a material with transparency at or below kTiny ends up in no pass at all,
  // bloom and blocker bits included.
  m_passMask = m_alternatePassMask = 0;
  if (m_transparency > kTiny) {
    // Category 0 is split by blend mode and transparency. At transparency 0.5 with a mode below
    // kBLEND_Alpha it is translucent; at 1.0 the same material is opaque; from kBLEND_Alpha
    // upwards it is blended whatever the transparency.
    const bool translucent =
        c == 2 || (c == 0 && b < kBLEND_Alpha && (m_stateFlags & kMatState_Transparent));
    const bool light = c == 1;
    const bool blended = c == 0 && b >= kBLEND_Alpha;
    // The remainder of the other classes, so a material falls into exactly one class and gets at
    // most one of the bits 0x1 to 0x20.
    const bool opaque = !translucent && !light && !blended && c != 3 && c != 4;
    uint32_t mask = 0;
    if (opaque && s) mask |= 0x1;
    if (blended && s) mask |= 0x2;
    if (light && s) mask |= 0x4;
    if (translucent && s) mask |= 0x8;
    if (c == 3 && s) mask |= 0x10;
    if (c == 4 && s) mask |= 0x20;
    // The bloom and blocker bits do not depend on the scene image, so a material with zero scene
    // image strength can still have a pass.
    if (m_lightBloomStrength > kTiny) mask |= 0x40;
    if (m_inkBloomStrength > kTiny) mask |= 0x80;
    if (m_stateFlags & kMatState_ImageProcessBlocker) mask |= 0x100;
    if (s && (opaque || (blended && !(m_stateFlags & kMatState_HairShader)))) mask |= 0x200;
    if (s && (m_stateFlags & kMatState_VolumeFogShader)) mask |= 0x400;
    m_passMask = mask;
    // The alternate mask moves an opaque material to the translucent pass and keeps its other
    // bits: 0x201 becomes 0x208. Masks without the opaque bit are copied unchanged.
    m_alternatePassMask = (mask & 0x1) ? (mask & ~0x1u) | 0x8 : mask;
  }
  // Mesh and hair shaders treat each mode below kBLEND_Additive as the default. SetBlendMode
  // repeats this rule, so the two have to change together.
  m_effectiveBlendMode =
      b < kBLEND_Additive && (m_stateFlags & (kMatState_MeshShader | kMatState_HairShader))
          ? uint8_t(kBLEND_Default)
          : uint8_t(b);
  // Specular and translucence strength are judged by the strongest colour channel: colour (0.5,
  // 0.2, 0) at intensity 2 gives 1.0, which passes the 0.6 limits below.
  const float g = LargestAbs(m_specularColor) * m_specularIntensity;
  const float t = LargestAbs(m_translucenceColor) * m_translucenceIntensity;
  // Bit numbers are MaterialTextureSlot values; diffuse, incandescence and both ramps are in use
  // regardless of inputs. A freshly constructed mesh material passes none of the tests below and
  // ends with 0xC09.
  uint32_t use = (1u << 0) | (1u << 3) | (1u << 10) | (1u << 11);
  // Gloss counts as used for a strong environment map too, even when the specular itself is weak.
  if (g >= 0.6f || m_environmentMapIntensity >= 0.6f) use |= 1u << 1;
  if (t >= 0.6f || !(m_stateFlags & kMatState_MeshShader)) use |= 1u << 2;
  // Mesh and hair leave both normal maps out, while the detail map below is left out for mesh
  // alone.
  if (!(m_stateFlags & kMatState_MeshOrHairShader)) use |= (1u << 4) | (1u << 5);
  if (!(m_stateFlags & kMatState_MeshShader)) use |= 1u << 6;
  // A layer's texture counts as used when it is an alpha decal, both its strengths exceed 0.75 and
  // its specular intensity differs from the base by at least 0.6. With a base of 0.2, an intensity
  // of 1.0 passes and 0.7 does not.
  if (m_layer1Blend == kLBM_AlphaDecal && m_layer1Strength > 0.75f &&
      m_layer1SpecularStrength > 0.75f && std::fabs(m_layer1SpecularIntensity - g) >= 0.6f)
    use |= 1u << 7;
  if (m_layer2Blend == kLBM_AlphaDecal && m_layer2Strength > 0.75f &&
      m_layer2SpecularStrength > 0.75f && std::fabs(m_layer2SpecularIntensity - g) >= 0.6f)
    use |= 1u << 8;
  if (m_environmentMapIntensity >= 0.6f) use |= 1u << 9;
  m_textureUseMask = use;
  SetStateFlag<kMatState_StrongSpecular>(g >= 0.6f);
  // Translucence and incandescence share one selector, so the translucent flag picks whose
  // second-UV bit feeds it. With only bit 3 set, the selector is 1 while translucence is off and 0
  // once it is on.
  const uint32_t bit = (m_stateFlags & kMatState_Translucent) ? 2 : 3;
  m_selectors[kSel_TranslucenceOrIncandescence] = (m_secondUVBits >> bit) & 1u ? 1.0f : 0.0f;
  // Categories 3 and 4 never carry this flag, although the scene image strength still decides
  // their pass bits.
  SetStateFlag<kMatState_SceneImage>(c != 3 && c != 4 && s);
}

String Material::GetShaderName() const { return m_shader ? String(m_shader->name) : String(); }

void Material::SetShaderName(const String& name) {
  SetShader(name.Length() == 0 ? &g_builtInShaders[kShaderMesh] : ShaderRecordOf(name.CStr()));
}

void Material::SetSpecularColor(vec3 v) {
  m_specularColor = v;
  // The specular colour feeds the gloss, layer and strong-specular tests; the diffuse colour feeds
  // nothing derived, which is why its setter does not recompute.
  Recompute();
}

void Material::SetRoughness(float roughness) {
  m_roughness = roughness;
  // Power is the inverse of roughness. The floor limits it to about 100000 when roughness is zero
  // or negative.
  m_specularPower = 1.0f / std::fmax(roughness, kTiny);
  // Truncated, rounded up to a power of two within 1..128; the level is its log2 / 8.
  const double truncated = std::trunc(double(m_specularPower));
  // Roughness 0.03 gives a power of 33.3, truncated to 33 and rounded up to 64; log2 is 6 and the
  // level 0.75. Powers below 2 give level 0, and the cap of 128 makes 0.875 the highest level.
  uint32_t p = 1;
  while (p < 128 && double(p) < truncated) p <<= 1;
  uint32_t log = 0;
  while ((1u << log) < p) ++log;
  m_specularPowerLevel = float(log) * 0.125f;
}

void Material::SetTransparency(float value) {
  m_transparency = value;
  // The flag must be set before Recompute, which uses it to tell translucent from opaque.
  SetStateFlag<kMatState_Transparent>(value < 1.0f);
  Recompute();
}

void Material::SetTranslucenceIntensity(float value) {
  m_translucenceIntensity = value;
  // Compares with exact zero, so even a tiny or negative intensity sets the flag and hands the
  // shared selector to the translucence UV bit.
  SetStateFlag<kMatState_Translucent>(value != 0.0f);
  Recompute();
}

void Material::SetBlendMode(BlendModes mode) {
  m_blendMode = uint8_t(mode);
  // Refreshes the effective mode alone. The pass masks depend on the blend mode too and follow at
  // the next Recompute, so code that sets the mode directly has to call it.
  m_effectiveBlendMode = m_blendMode < kBLEND_Additive &&
                                 (m_stateFlags & (kMatState_MeshShader | kMatState_HairShader))
                             ? uint8_t(kBLEND_Default)
                             : m_blendMode;
}

// Calculates the constants from the current tilings instead of returning the stored 16-bit halves,
// which could not restore full floats.
Array<float> Material::GetMipConstants() const {
  Array<float> out(kMem_Container);
  for (uint32_t i = 0; i < kMatTex_Count; ++i) {
    const float* tiling = TilingOf(*this, i);
    float value = 0.0f;
    // Tiling 2 gives half the numerator. A tiling below kTiny, negative ones included, gives
    // FLT_MAX, which keeps the slot above practically any metric. Slots without a tiling get 0 and
    // are never selected by metric.
    if (tiling) value = *tiling - kTiny >= 0.0f ? kMipConstantNumerator / *tiling : FLT_MAX;
    out.Add(value);
  }
  return out;
}

void Material::SetMipConstants(const Array<float>& values) {
  // A shorter list keeps the earlier constants of the slots it does not reach.
  for (uint32_t i = 0; i < values.Count() && i < kMatTex_Count; ++i)
    m_mipConstants[i] = uint16_t(FloatBits(values[i]) >> 16);
}

// Together with GetUnusedTextureRefs this splits the filled slots without overlap. A texture held
// by two slots is appended once for each.
void Material::GetTextureRefs(Array<RsHandle>* out) const {
  for (uint32_t i = 0; i < kMatTex_Count; ++i)
    if (!m_textures[i].IsNull() && (m_textureUseMask >> i & 1u))
      out->Add(m_textures[i].GetHandle());
}

void Material::GetUnusedTextureRefs(Array<RsHandle>* out) const {
  for (uint32_t i = 0; i < kMatTex_Count; ++i)
    if (!m_textures[i].IsNull() && !(m_textureUseMask >> i & 1u))
      out->Add(m_textures[i].GetHandle());
}

void Material::RequestTextures(bool request) const {
  if (!request) return;
  Rs_InstanceMgr* instances = Rs_InstanceMgr::Get();
  for (uint32_t i = 0; i < kMatTex_Count; ++i) {
    if (m_textures[i].IsNull() || !(m_textureUseMask >> i & 1u)) continue;
    const RsHandle handle = m_textures[i].GetHandle();
    if (instances && instances->IsValidIndex(RsHandleIndex(handle))) {
      const uint32_t state =
          instances->GetEntry(RsHandleIndex(handle))->state.load(std::memory_order_acquire);
      // Skips textures already requested in the foreground. One requested in the background is
      // asked for again, so that it does not stay a background request.
      if ((state & Rs_InstanceEntry::kRequested) && !(state & Rs_InstanceEntry::kBackground))
        continue;
    }
    rs_ref::Request(handle, TextureDescriptor(), 1);
  }
}

void Material::EnsureDiffuseLoaded() const {
  const RsRef<Texture>& diffuse = m_textures[kMatTex_Diffuse];
  // The returned pointer is dropped; Get is called for its blocking load, and the IsLoaded test
  // avoids the call when there is nothing to wait for.
  if (!diffuse.IsNull() && !diffuse.IsLoaded()) (void)diffuse.Get();
}

uint32_t Material::MarkHighMipTextures(float metricUV0, float metricUV1) const {
  // Bit patterns of non-negative floats sort like their values, so the halves can be compared as
  // integers. A negative metric would have the sign bit set and compare above all positive
  // constants.
  const uint16_t m0 = uint16_t(FloatBits(metricUV0) >> 16);
  const uint16_t m1 = uint16_t(FloatBits(metricUV1) >> 16);
  uint32_t count = 0;
  for (uint32_t i = 0; i < kMatTex_Count; ++i) {
    if (m_textures[i].IsNull()) continue;
    const uint16_t m = (m_secondUVBits >> i & 1u) ? m1 : m0;
    // The comparison is strict, so a metric whose upper half equals the constant does not select
    // the slot, and a constant of 0 never does. The stamp is made only once the comparison has
    // passed.
    if (m < m_mipConstants[i] && StampHighMip(m_textures[i].GetHandle())) ++count;
  }
  return count;
}

// Marks each filled slot whatever its mip constant or texture-use bit.
uint32_t Material::MarkAllTexturesHighMip() const {
  uint32_t count = 0;
  for (const RsRef<Texture>& t : m_textures)
    if (!t.IsNull() && StampHighMip(t.GetHandle())) ++count;
  return count;
}

RsHandle Material::RegisterInstance(Material* material) {
  RsHandle handle = kRsNullHandle;
  rs_ref::SetObject(&handle, MaterialDescriptor(), material);
  return handle;
}

Material* Material::Resolve(RsHandle handle) { return RsRef<Material>::Get(handle); }

void Material::WriteText(const void* object, TextOutputDataStream& stream) {
  RsClassTextFunctions<Material>::Write(object, stream);
}

void Material::ReadText(void** slot, InputDataStream& stream) {
  RsClassTextFunctions<Material>::Read(slot, stream);
  // The inputs that do not recompute (the blend modes, the translucence colour) may
  // have come after every recomputing one.
  if (*slot) static_cast<Material*>(*slot)->Recompute();
}

// Attribute names are the keys of the text form, so renaming one breaks existing files unless the
// old name stays as an alias. The kind of accessor decides whether a change refreshes derived
// state: inputs of Recompute use recomputing setters, except those that rely on the final pass in
// ReadText.
void Material::DeclareAttributes(AttributeList& list) {
  using M = Material;
  // Hands the attribute back so that alias can change its flags after it was added.
  auto add = [&list](auto* attribute) { return AddAttribute(list, attribute); };
  auto floatPlain = [&add](const char* name, auto getter, auto setter) {
    add(new (kMem_Attribute) AccessorAttribute<float, M>(name, getter, setter));
  };
  auto boolAccessor = [&add](const char* name, auto getter, auto setter) {
    return add(new (kMem_Attribute) AccessorAttribute<bool, M>(name, getter, setter));
  };
// The offset is a template argument and so must be a compile-time constant, which is why these
// helpers are macros and not lambdas taking a member.
#define MAT_OFFSET(member) uint32_t(REFLECT_OFFSET(Material, member))
#define MAT_FLOAT(name, member) \
  floatPlain(name, &M::GetFloat<MAT_OFFSET(member)>, &M::SetFloat<MAT_OFFSET(member)>)
#define MAT_FLOAT_RECOMPUTE(name, member) \
  floatPlain(name, &M::GetFloat<MAT_OFFSET(member)>, &M::SetFloatRecompute<MAT_OFFSET(member)>)

  add(new (kMem_Attribute)
          AccessorAttribute<String, M>("ShaderName", &M::GetShaderName, &M::SetShaderName));
  // Each attribute points straight at its element of m_textures: slot i lies i times the reference
  // size past the start of the array.
  for (uint32_t i = 0; i < kMatTex_Count; ++i)
    add(new (kMem_Attribute) ReferenceAttribute<RsRef<Texture>>(
        kSlotNames[i],
        REFLECT_OFFSET(Material, m_textures) + ptrdiff_t(i * sizeof(RsRef<Texture>))));
  add(new (kMem_Attribute)
          AccessorAttribute<vec3, M>("DiffuseColor", &M::GetDiffuseColor, &M::SetDiffuseColor));
  MAT_FLOAT("DiffuseTiling", m_diffuseTiling);
  add(new (kMem_Attribute)
          AccessorAttribute<vec3, M>("SpecularColor", &M::GetSpecularColor, &M::SetSpecularColor));
  MAT_FLOAT_RECOMPUTE("SpecularIntensity", m_specularIntensity);
  // Uses the full setter because the specular power and its level derive from roughness.
  floatPlain("Roughness", &M::GetRoughness, &M::SetRoughness);
  MAT_FLOAT("Fresnel", m_fresnel);
  REFLECT_MEMBER(list, M, m_sunlightStrength, "SunlightStrength");
  REFLECT_MEMBER(list, M, m_environmentMapColor, "EnvironmentMapColor");
  MAT_FLOAT_RECOMPUTE("EnvironmentMapIntensity", m_environmentMapIntensity);
  REFLECT_MEMBER(list, M, m_rimLightColor, "RimLightColor");
  REFLECT_MEMBER(list, M, m_rimLightIntensity, "RimLightIntensity");
  REFLECT_MEMBER(list, M, m_rimLightWidth, "RimLightWidth");
  floatPlain("Transparency", &M::GetTransparency, &M::SetTransparency);
  // Written directly without a Recompute, although the translucence slot's use depends on it. Text
  // loading is covered by ReadText; other writers must recompute themselves.
  REFLECT_MEMBER(list, M, m_translucenceColor, "TranslucenceColor");
  floatPlain("TranslucenceIntensity", &M::GetTranslucenceIntensity, &M::SetTranslucenceIntensity);
  // These two bits share a selector that Recompute chooses between, hence the recomputing setter.
  boolAccessor("TranslucenceSecondUV", &M::GetSecondUV<2>, &M::SetSecondUVRecompute<2>);
  boolAccessor("IncandescenceSeconduV", &M::GetSecondUV<3>, &M::SetSecondUVRecompute<3>);
  REFLECT_MEMBER(list, M, m_incandescence, "Incandescence");
  MAT_FLOAT("GlossTiling", m_glossTiling);
  MAT_FLOAT("Normal1Tiling", m_normal1Tiling);
  MAT_FLOAT("Normal2Tiling", m_normal2Tiling);
  MAT_FLOAT("Normal1Scale", m_normal1Scale);
  MAT_FLOAT("Normal2Scale", m_normal2Scale);
  MAT_FLOAT("DetailTiling", m_detailTiling);
  MAT_FLOAT("DetailScale", m_detailScale);
  MAT_FLOAT("Layer1Tiling", m_layer1Tiling);
  MAT_FLOAT("Layer2Tiling", m_layer2Tiling);
  // These slots own a selector each, so setting the bit and the selector together is enough. The
  // two numberings differ: gloss is slot 1 but selector 2.
  boolAccessor("GlossSecondUV", &M::GetSecondUV<1>, &M::SetSecondUVSelector<1, kSel_Gloss>);
  boolAccessor("Normal1SecondUV", &M::GetSecondUV<4>, &M::SetSecondUVSelector<4, kSel_Normal1>);
  boolAccessor("Normal2SecondUV", &M::GetSecondUV<5>, &M::SetSecondUVSelector<5, kSel_Normal2>);
  boolAccessor("DetailSecondUV", &M::GetSecondUV<6>, &M::SetSecondUVSelector<6, kSel_Detail>);
  boolAccessor("Layer1SecondUV", &M::GetSecondUV<7>, &M::SetSecondUVSelector<7, kSel_Layer1>);
  boolAccessor("Layer2SecondUV", &M::GetSecondUV<8>, &M::SetSecondUVSelector<8, kSel_Layer2>);
  boolAccessor("Normal1UseLayerAlpha", &M::GetStateFlag<kMatState_Normal1UseLayerAlpha>,
               &M::SetStateFlag<kMatState_Normal1UseLayerAlpha>);
  boolAccessor("Normal2UseLayerAlpha", &M::GetStateFlag<kMatState_Normal2UseLayerAlpha>,
               &M::SetStateFlag<kMatState_Normal2UseLayerAlpha>);
  add(new (kMem_Attribute) AccessorAttribute<LayerBlendMode, M>("Layer1Blend", &M::GetLayer1Blend,
                                                                &M::SetLayer1Blend));
  add(new (kMem_Attribute) AccessorAttribute<LayerBlendMode, M>("Layer2Blend", &M::GetLayer2Blend,
                                                                &M::SetLayer2Blend));
  MAT_FLOAT_RECOMPUTE("Layer1Strength", m_layer1Strength);
  MAT_FLOAT_RECOMPUTE("Layer1SpecularStrength", m_layer1SpecularStrength);
  MAT_FLOAT_RECOMPUTE("Layer1SpecularIntensity", m_layer1SpecularIntensity);
  MAT_FLOAT_RECOMPUTE("Layer2Strength", m_layer2Strength);
  MAT_FLOAT_RECOMPUTE("Layer2SpecularStrength", m_layer2SpecularStrength);
  MAT_FLOAT_RECOMPUTE("Layer2SpecularIntensity", m_layer2SpecularIntensity);
  add(new (kMem_Attribute)
          AccessorAttribute<BlendModes, M>("BlendMode", &M::GetBlendMode, &M::SetBlendMode));
  REFLECT_MEMBER(list, M, m_customVector1, "CustomVector1");
  REFLECT_MEMBER(list, M, m_customVector2, "CustomVector2");
  boolAccessor("DoubleSided", &M::GetStateFlag<kMatState_DoubleSided>,
               &M::SetStateFlag<kMatState_DoubleSided>);
  boolAccessor("AdditiveUseSpec", &M::GetStateFlag<kMatState_AdditiveUseSpec>,
               &M::SetStateFlag<kMatState_AdditiveUseSpec>);
  boolAccessor("DepthPrepass", &M::GetStateFlag<kMatState_DepthPrepass>,
               &M::SetStateFlag<kMatState_DepthPrepass>);
  boolAccessor("ImageProcessBlocker", &M::GetStateFlag<kMatState_ImageProcessBlocker>,
               &M::SetStateFlagRecompute<kMatState_ImageProcessBlocker>);
  MAT_FLOAT_RECOMPUTE("SceneImageStrength", m_sceneImageStrength);
  MAT_FLOAT_RECOMPUTE("LightBloomStrength", m_lightBloomStrength);
  MAT_FLOAT_RECOMPUTE("InkBloomStrength", m_inkBloomStrength);
  MAT_FLOAT("DepthPrepassThreshold", m_depthPrepassThreshold);
  // Reading this attribute gives values from the current tilings, while writing it stores what
  // MarkHighMipTextures compares against. Changing a tiling in code therefore leaves the stored
  // constants as they were.
  add(new (kMem_Attribute) AccessorAttribute<Array<float>, M>("_MipConstants", &M::GetMipConstants,
                                                              &M::SetMipConstants));

  // Names older material files use: read, never written.
  auto alias = [](Attribute* a) {
    a->SetFlags(a->GetFlags() & ~uint32_t(kAF_Persistent | kAF_Reserved02));
  };
  alias(add(new (kMem_Attribute) ReferenceAttribute<RsRef<Texture>>(
      "NormalTexture",
      REFLECT_OFFSET(Material, m_textures) + ptrdiff_t(kMatTex_Normal1 * sizeof(RsRef<Texture>)))));
  // The old detail-normal names lead to the second normal slot, not to the detail slot.
  alias(add(new (kMem_Attribute) ReferenceAttribute<RsRef<Texture>>(
      "DetailNormalTexture",
      REFLECT_OFFSET(Material, m_textures) + ptrdiff_t(kMatTex_Normal2 * sizeof(RsRef<Texture>)))));
  alias(REFLECT_MEMBER(list, M, m_normal1Tiling, "NormalTiling"));
  alias(REFLECT_MEMBER(list, M, m_normal2Tiling, "DetailNormalTiling"));
  alias(REFLECT_MEMBER(list, M, m_normal1Scale, "NormalScale"));
  alias(REFLECT_MEMBER(list, M, m_normal2Scale, "DetailNormalScale"));
  alias(boolAccessor("NormalMaskLayer1", &M::GetStateFlag<kMatState_Normal1UseLayerAlpha>,
                     &M::SetStateFlag<kMatState_Normal1UseLayerAlpha>));
  alias(boolAccessor("DetailNormalMaskLayer2", &M::GetStateFlag<kMatState_Normal2UseLayerAlpha>,
                     &M::SetStateFlag<kMatState_Normal2UseLayerAlpha>));
  alias(
      boolAccessor("NormalSecondUV", &M::GetSecondUV<4>, &M::SetSecondUVSelector<4, kSel_Normal1>));
  alias(boolAccessor("DetailNormalSecondUV", &M::GetSecondUV<5>,
                     &M::SetSecondUVSelector<5, kSel_Normal2>));
#undef MAT_FLOAT_RECOMPUTE
#undef MAT_FLOAT
#undef MAT_OFFSET
}

namespace {

// Materials are loose text files, read and written as their plain text.
class MaterialRsMgr : public RsObjectManager<Material> {
 public:
  MaterialRsMgr() : RsObjectManager<Material>(kMem_GameRsrc) {}
  void* LoadObject(RsCacheHelper*, const Rs_Descriptor*, const uint32_t*, uint32_t*, MemFile* data,
                   RsFile*) override {
    // Missing data or a position outside the file yields no material, unlike an empty text, which
    // yields one.
    if (!data) return nullptr;
    const int64_t position = data->Tell();
    const int64_t size = data->GetSize();
    if (position < 0 || position > size) return nullptr;
    // An empty file is a material of defaults.
    static const char kEmpty[1] = {0};
    const char* text =
        size > position ? reinterpret_cast<const char*>(data->Data() + position) : kEmpty;
    // The length is passed explicitly because the text begins at the current position and the file
    // data need not end in a terminator.
    TextInputDataStream stream(text, uint32_t(size - position));
    // Held as a void pointer because ReadText takes the slot's address; the result is read back
    // from the slot afterwards.
    void* slot = new (kMem_GameRsrc) Material();
    Material::ReadText(&slot, stream);
    return slot;
  }
  void SaveObject(RsCacheHelper*, const Rs_Descriptor*, const RsMungeParams*, void* object,
                  uint32_t* outReadInfo, File*, File* main) override {
    // Cleared before the argument checks, so the caller gets a defined value even when nothing is
    // written.
    if (outReadInfo) outReadInfo[0] = 0;
    if (!object || !main) return;
    TextOutputDataStream* stream = TextOutputDataStream::Create();
    Material::WriteText(object, *stream);
    // A reference into the stream, so the stream may be deleted only after the write below.
    const String& text = stream->GetText();
    // A short write is logged and not reported to the caller, since the method returns nothing.
    if (main->Write(text.CStr(), text.Length()) != int32_t(text.Length()))
      LOG_ERROR(kLogCh_Render, "Material: writing the text failed");
    delete stream;
  }
};

MaterialRsMgr g_materialManager;
// Serves as the source of settings: InstallMaterialResourceType passes it to the registered type,
// which is the descriptor callers receive.
Rs_Descriptor g_realMaterial("Material", "Material", "Material", uint32_t(sizeof(Material)),
                             kRsCat_Render, kRsFlag_KeepExtension, 0, 1, &g_materialManager);

}  // namespace

Rs_Descriptor* InstallMaterialResourceType() {
  // A function-local static runs its initialiser once, even with concurrent first calls. The
  // outcome is kept, so a failed installation returns null on later calls too and is not retried.
  static Rs_Descriptor* const type = [] {
    Rs_Descriptor* d = RegisterMaterialResourceType();
    return d && d->TakeSettingsFrom(g_realMaterial, &Material::GetAttributes, &Material::WriteText,
                                    &Material::ReadText)
               ? d
               : nullptr;
  }();
  return type;
}
