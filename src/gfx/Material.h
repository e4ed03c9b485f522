#pragma once
// A material: the shader that draws a surface (by interned name), twelve texture
// slots, colours, intensities and tilings, and the derived values the renderer
// reads directly (shader category, state flags, texture-use mask, pass masks,
// second-UV selectors, 16-bit mip constants). Materials are "Material" resources
// stored as text; the renderer also builds them in code and registers them.
// Filled on the constructing thread, then read by the game and render threads.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"
#include "core/math/Vec.h"
#include "gfx/RenderContext.h"
#include "reflect/Attribute.h"
#include "resources/RenderResourceTypes.h"
#include "resources/RsRef.h"
#include "resources/TextureType.h"

struct ShaderNameRecord;

enum LayerBlendMode : uint8_t { kLBM_AlphaDecal = 0, kLBM_LinearLightDecal = 1 };
DECLARE_TYPE_SPELLING(LayerBlendMode, "enum LayerBlendMode");

DECLARE_TYPE_SPELLING(BlendModes, "enum BlendModes");

// Registers the kLBM_ and kBLEND_ names. Start-up, main thread.
void RegisterMaterialEnums();

enum MaterialTextureSlot : uint32_t {
  kMatTex_Diffuse = 0,
  kMatTex_Gloss,
  kMatTex_Translucence,
  kMatTex_Incandescence,
  kMatTex_Normal1,
  kMatTex_Normal2,
  kMatTex_Detail,
  kMatTex_Layer1,
  kMatTex_Layer2,
  kMatTex_EnvironmentMap,
  kMatTex_Ramp1,
  kMatTex_Ramp2,
  kMatTex_Count
};

enum MaterialStateFlag : uint16_t {
  kMatState_ImageProcessBlocker = 0x1,
  kMatState_Normal1UseLayerAlpha = 0x2,
  kMatState_Normal2UseLayerAlpha = 0x4,
  kMatState_DoubleSided = 0x8,
  kMatState_AdditiveUseSpec = 0x10,
  kMatState_Transparent = 0x20,
  kMatState_Translucent = 0x40,
  kMatState_MeshShader = 0x80,
  kMatState_HairShader = 0x100,
  kMatState_VolumeFogShader = 0x200,
  kMatState_SceneImage = 0x400,
  kMatState_HairOrFurShader = 0x800,
  kMatState_DepthPrepass = 0x1000,
  kMatState_MeshOrHairShader = 0x2000,
  kMatState_StrongSpecular = 0x4000,
};

// The value the mip constants are the upper halves of, over a tiling.
constexpr float kMipConstantNumerator = 4.8656852e-07f;

class Material {
  REFLECT_DECLARE_STRUCT(Material)

 public:
  // The selectors' order: normal 1, normal 2, gloss, detail, translucence or
  // incandescence, layer 1, layer 2.
  enum Selector : uint32_t {
    kSel_Normal1 = 0,
    kSel_Normal2,
    kSel_Gloss,
    kSel_Detail,
    kSel_TranslucenceOrIncandescence,
    kSel_Layer1,
    kSel_Layer2,
    kSel_Count
  };

  Material();

  // Keeps everything when the record is already the material's; otherwise sets the
  // category and the shader flags and recomputes.
  void SetShader(const ShaderNameRecord* shader);
  void Recompute();

  // Appends, in slot order, the handles of filled slots whose texture-use bit is
  // set (GetTextureRefs) or clear (GetUnusedTextureRefs).
  void GetTextureRefs(Array<RsHandle>* out) const;
  void GetUnusedTextureRefs(Array<RsHandle>* out) const;
  // Without the flag nothing; otherwise asks for every used texture at priority 100,
  // unless it is requested already in the foreground. Any thread.
  void RequestTextures(bool request) const;
  // Loads the diffuse texture when it is not loaded, waiting.
  void EnsureDiffuseLoaded() const;
  // Stamps the second usage record of every filled slot whose mip constant is above
  // the metric of its UV set (both non-negative); returns how many it stamped.
  uint32_t MarkHighMipTextures(float metricUV0, float metricUV1) const;
  uint32_t MarkAllTexturesHighMip() const;

  // A new resource instance without a file holding `material`, marked requested.
  static RsHandle RegisterInstance(Material* material);
  // The loaded material, or a blocking load at priority 1000; null for none.
  static Material* Resolve(RsHandle handle);

  // The text form: the type name, then the attributes; a read recomputes once at
  // its end, so inputs that do not recompute may come in any order.
  static void WriteText(const void* object, TextOutputDataStream& stream);
  static void ReadText(void** slot, InputDataStream& stream);

  // --- derived and stored values, read by the renderer
  const ShaderNameRecord* Shader() const { return m_shader; }
  uint16_t StateFlags() const { return m_stateFlags; }
  uint16_t ShaderCategory() const { return m_shaderCategory; }
  uint32_t TextureUseMask() const { return m_textureUseMask; }
  uint32_t PassMask() const { return m_passMask; }
  uint32_t AlternatePassMask() const { return m_alternatePassMask; }
  uint8_t EffectiveBlendMode() const { return m_effectiveBlendMode; }
  uint16_t MipConstant(uint32_t slot) const { return m_mipConstants[slot]; }
  float SelectorValue(uint32_t selector) const { return m_selectors[selector]; }
  float SpecularPower() const { return m_specularPower; }
  float SpecularPowerLevel() const { return m_specularPowerLevel; }
  uint32_t SecondUVBits() const { return m_secondUVBits; }
  RsHandle TextureHandle(uint32_t slot) const { return m_textures[slot].GetHandle(); }
  void SetTexture(uint32_t slot, RsHandle handle) { m_textures[slot].SetHandle(handle); }

  // --- attribute accessors
  String GetShaderName() const;
  void SetShaderName(const String& name);
  vec3 GetDiffuseColor() const { return m_diffuseColor; }
  void SetDiffuseColor(vec3 v) { m_diffuseColor = v; }
  vec3 GetSpecularColor() const { return m_specularColor; }
  void SetSpecularColor(vec3 v);
  float GetRoughness() const { return m_roughness; }
  void SetRoughness(float roughness);
  float GetTransparency() const { return m_transparency; }
  void SetTransparency(float value);
  float GetTranslucenceIntensity() const { return m_translucenceIntensity; }
  void SetTranslucenceIntensity(float value);
  BlendModes GetBlendMode() const { return BlendModes(m_blendMode); }
  void SetBlendMode(BlendModes mode);
  LayerBlendMode GetLayer1Blend() const { return LayerBlendMode(m_layer1Blend); }
  void SetLayer1Blend(LayerBlendMode mode) { m_layer1Blend = mode; }
  LayerBlendMode GetLayer2Blend() const { return LayerBlendMode(m_layer2Blend); }
  void SetLayer2Blend(LayerBlendMode mode) { m_layer2Blend = mode; }
  Array<float> GetMipConstants() const;
  void SetMipConstants(const Array<float>& values);

  // A float field at a byte offset: plain, or recomputing after the store.
  template <uint32_t Offset>
  float GetFloat() const {
    return *reinterpret_cast<const float*>(reinterpret_cast<const char*>(this) + Offset);
  }
  template <uint32_t Offset>
  void SetFloat(float value) {
    *reinterpret_cast<float*>(reinterpret_cast<char*>(this) + Offset) = value;
  }
  template <uint32_t Offset>
  void SetFloatRecompute(float value) {
    SetFloat<Offset>(value);
    Recompute();
  }
  template <uint16_t Bit>
  bool GetStateFlag() const {
    return (m_stateFlags & Bit) != 0;
  }
  template <uint16_t Bit>
  void SetStateFlag(bool on) {
    m_stateFlags = uint16_t(on ? m_stateFlags | Bit : m_stateFlags & ~Bit);
  }
  template <uint16_t Bit>
  void SetStateFlagRecompute(bool on) {
    SetStateFlag<Bit>(on);
    Recompute();
  }
  template <uint32_t Slot>
  bool GetSecondUV() const {
    return (m_secondUVBits >> Slot) & 1u;
  }
  // Second-UV bits with a selector of their own; none recomputes.
  template <uint32_t Slot, uint32_t Selector>
  void SetSecondUVSelector(bool on) {
    m_secondUVBits = on ? m_secondUVBits | (1u << Slot) : m_secondUVBits & ~(1u << Slot);
    m_selectors[Selector] = on ? 1.0f : 0.0f;
  }
  template <uint32_t Slot>
  void SetSecondUVRecompute(bool on) {
    m_secondUVBits = on ? m_secondUVBits | (1u << Slot) : m_secondUVBits & ~(1u << Slot);
    Recompute();
  }

  // --- fields, in this order
  float m_transparency = 1.0f;
  float m_incandescence = 0.0f;
  float m_layer1Strength = 0.0f;
  float m_layer2Strength = 0.0f;
  vec4 m_customVector1{0, 0, 0, 0};
  vec4 m_customVector2{0, 0, 0, 0};
  vec3 m_diffuseColor{1, 1, 1};
  vec3 m_specularColor{0, 0, 0};
  float m_specularIntensity = 1.0f;
  const ShaderNameRecord* m_shader = nullptr;
  uint16_t m_stateFlags = kMatState_SceneImage;
  uint16_t m_shaderCategory = 0;
  RsRef<Texture> m_textures[kMatTex_Count];
  float m_specularPower = 0.0f;
  float m_specularPowerLevel = 0.0f;
  float m_fresnel = 0.5f;
  float m_roughness = 0.03f;
  float m_sunlightStrength = 1.0f;
  vec3 m_environmentMapColor{1, 1, 1};
  float m_environmentMapIntensity = 0.0f;
  vec3 m_rimLightColor{1, 1, 1};
  float m_rimLightIntensity = 0.0f;
  float m_rimLightWidth = 1.0f;
  vec3 m_translucenceColor{1, 1, 1};
  float m_translucenceIntensity = 0.0f;
  float m_layer1SpecularStrength = 0.0f;
  float m_layer1SpecularIntensity = 1.0f;
  float m_layer2SpecularStrength = 0.0f;
  float m_layer2SpecularIntensity = 1.0f;
  uint8_t m_layer1Blend = kLBM_AlphaDecal;
  uint8_t m_layer2Blend = kLBM_AlphaDecal;
  uint8_t m_blendMode = 0;
  uint8_t m_effectiveBlendMode = 0;
  // diffuse, gloss, normal 1, normal 2, layer 1, layer 2, detail
  float m_diffuseTiling = 1.0f;
  float m_glossTiling = 1.0f;
  float m_normal1Tiling = 1.0f;
  float m_normal2Tiling = 1.0f;
  float m_layer1Tiling = 1.0f;
  float m_layer2Tiling = 1.0f;
  float m_detailTiling = 1.0f;
  float m_normal1Scale = 1.0f;
  float m_normal2Scale = 1.0f;
  float m_detailScale = 1.0f;
  float m_sceneImageStrength = 1.0f;
  float m_lightBloomStrength = 0.0f;
  float m_inkBloomStrength = 0.0f;
  uint16_t m_mipConstants[kMatTex_Count];
  uint32_t m_secondUVBits = 0;
  float m_selectors[kSel_Count] = {};
  float m_depthPrepassThreshold = 0.8f;
  uint32_t m_textureUseMask = 0;
  uint32_t m_passMask = 0;
  uint32_t m_alternatePassMask = 0;
  // A number given at creation, for stencil ids that are the same from run to run.
  uint32_t m_creationNumber = 0;
};

// Gives the "Material" type (registering it when needed) its real manager and text
// form. Start-up, once, before any material name is looked up.
Rs_Descriptor* InstallMaterialResourceType();
