#pragma once
// Uber shaders: a built-in shader with up to 25 optional branches, each named by a
// short tag. Every admissible set of branches is its own compiled pass, named by the
// base name and the branches' tags in branch order. A render context picks the pass
// from its cached material values. The records are reflected so their definitions
// can be written out and read back as text.
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/String.h"
#include "gfx/ShaderNames.h"
#include "reflect/Attribute.h"
#include "reflect/EnumRegistry.h"

class RenderContext;

struct ShaderBranchTag {
  const char* text;
  uint32_t bit;
};

constexpr uint32_t kShaderBranchTagCount = 44;
extern const ShaderBranchTag g_shaderBranchTags[kShaderBranchTagCount];

// Bit numbers of the tags.
enum ShaderBranchBit : uint32_t {
  kTag_Bin = 0,
  kTag_Blm,
  kTag_Dbg,
  kTag_Dec,
  kTag_Det,
  kTag_Dep,
  kTag_Vel,
  kTag_Edg,
  kTag_Env,
  kTag_Flg,
  kTag_Fld,
  kTag_Glw,
  kTag_La1,
  kTag_La2,
  kTag_Lat,
  kTag_Nm1,
  kTag_Nm2,
  kTag_Pnt,
  kTag_Prj,
  kTag_Rgd,
  kTag_Shc,
  kTag_Shr,
  kTag_Skn,
  kTag_Spc,
  kTag_Trn,
  kTag_Mac,
  kTag_Mt1,
  kTag_Mt2,
  kTag_Mt3,
  kTag_Au1,
  kTag_Au2,
  kTag_Anm,
  kTag_Bil,
  kTag_Lit,
  kTag_Lta,
  kTag_Sft,
  kTag_Uvd,
  kTag_Fad,
  kTag_Msh,
  kTag_Wnd,
  kTag_Sho,
  kTag_Lrp,
  kTag_Hi,
  kTag_DVtx,
};

constexpr uint64_t TagMaskOf(uint32_t bit) { return uint64_t(1) << bit; }

// Exact-name lookups; null for a text in no table.
const ShaderBranchTag* FindShaderBranchTag(const char* text);
const ShaderNameRecord* FindBuiltInShader(const char* text);

// n = x truncated; 1 when n <= 1, else the smallest power of two not below n, at most 128.
uint32_t RoundUpToPowerOfTwo(float x);

// The engine's 64-bit integer hash, for the variant tables.
struct TagMaskHash {
  static uint32_t Get(uint64_t mask) {
    uint64_t x = mask * 8193u;
    x ^= x >> 7;
    x *= 9;
    x ^= x >> 17;
    x *= 33;
    return uint32_t(x);
  }
};
using UberVariantTable = HashTable<uint64_t, uint32_t, TagMaskHash>;

struct UberShaderBranch {
  REFLECT_DECLARE_STRUCT(UberShaderBranch)

 public:
  void Init(bool performance, const ShaderBranchTag* branchTag);

  String GetBranch() const;
  // An unknown text leaves the branch without a tag and is kept for the reader's error.
  void SetBranch(const String& text);
  Array<String> GetNoTags() const { return Array<String>(kMem_Container); }
  void SetPixelShaderRequirements(const Array<String>& tags) { AddTags(tags, &psRequirements); }
  void SetVertexShaderExclusions(const Array<String>& tags) { AddTags(tags, &vsExclusions); }
  void SetPixelShaderExclusions(const Array<String>& tags) { AddTags(tags, &psExclusions); }

  const ShaderBranchTag* tag = nullptr;
  String vertexShader{kMem_Graphics};
  String pixelShader{kMem_Graphics};
  String stateBlock{kMem_Graphics};
  String modifier{kMem_Graphics};
  String vertexFormat{kMem_Graphics};
  bool performanceBranch = false;
  uint64_t activations = 0;
  uint64_t exclusions = 0;
  uint64_t vsRequirements = 0;
  uint64_t psRequirements = 0;
  uint64_t vsExclusions = 0;
  uint64_t psExclusions = 0;
  uint64_t ownBit = 0;
  // The first tag text read that names no tag; empty when all were known.
  String unknownTag{kMem_Graphics};

 private:
  void AddTags(const Array<String>& tags, uint64_t* mask);
};

class UberShader : public RTTIObject {
  RTTI_DECLARE_CLASS(UberShader)

 public:
  static constexpr uint32_t kMaxBranches = 25;
  static constexpr uint8_t kNoBranch = 255;
  // Closing flag: performance branches are not added to every branch's activations.
  static constexpr uint32_t kClose_NoPerformanceBranches = 0x10;

  void Init(const ShaderNameRecord* record, const char* defaultVS, const char* defaultPS,
            const char* defaultStateBlock, const char* defaultVertexFormat,
            const char* defaultModifiers);
  // The new branch, or null when the room is full (logged).
  UberShaderBranch* AddBranch(uint32_t tagBit, bool performance);
  // The branch of the tag, or null.
  const UberShaderBranch* BranchOfTag(uint32_t tagBit) const {
    const uint8_t i = branchIndex[tagBit & 63];
    return i == kNoBranch ? nullptr : &branches[i];
  }

  static void CloseBranchSets(UberShader* const* table, uint32_t flags);
  void CloseBranchSets(uint32_t flags);
  bool IsValidMask(uint64_t mask) const;
  // Branch sets are bit sets of branch indices.
  uint64_t GetTagMask(uint32_t branchSet) const;
  void AppendTagNames(String& text, uint32_t branchSet) const;
  // Fills `variants` with every valid mask reachable from branch `first` on.
  void EnumerateVariants(uint32_t first, uint32_t allowed, uint32_t chosen,
                         const EffectNameTable* names, UberVariantTable* variants) const;
  static const uint32_t* FindVariant(const UberVariantTable& table, uint64_t mask);
  static void AddVariant(UberVariantTable& table, uint64_t mask, uint32_t entry);

  // Reflected accessors.
  String GetShader() const { return String(shader ? shader->name : ""); }
  void SetShader(const String& text);
  Array<UberShaderBranch> GetBranches() const;
  // More than 25 branches, a branch without a known tag or a tag twice leaves the
  // branches as they were and records the error.
  void SetBranches(const Array<UberShaderBranch>& list);

  const ShaderNameRecord* shader = nullptr;
  String defaultVertexShader{kMem_Graphics};
  String defaultPixelShader{kMem_Graphics};
  String defaultStateBlock{kMem_Graphics};
  String defaultModifiers{kMem_Graphics};
  String defaultVertexFormat{kMem_Graphics};
  uint32_t branchCount = 0;
  uint8_t branchIndex[64];
  UberShaderBranch branches[kMaxBranches];
  UberVariantTable variants{kMem_Graphics};
  // The first fault met while reading from text; empty when none.
  String readError{kMem_Graphics};

  UberShader();
};

// The render context's table of uber shaders, by built-in id; null where none.
using UberShaderTable = UberShader* [kBuiltInShaderCount];

void BuildBuiltInUberShaders(UberShaderTable& table);
UberShader* CreateBuiltInUberShader(const ShaderNameRecord* record, UberShaderTable& table,
                                    const char* defaultVS, const char* defaultPS,
                                    const char* defaultStateBlock, const char* defaultVertexFormat,
                                    const char* defaultModifiers);
void EnumerateBuiltInVariants(UberShaderTable& table, const EffectNameTable* names);
void CopyBuiltInVariants(UberShaderTable& to, const UberShaderTable& from);
void ClearBuiltInVariants(UberShaderTable& table);
void DestroyBuiltInUberShaders(UberShaderTable& table);

// Offsets of the selection cache after the parameter mirror of the cached values.
struct UberSelectionCache {
  uint32_t shaderId;
  uint32_t maskLow;
  uint32_t maskHigh;
  uint32_t result;
};

// The default textures the selection rules compare against, or null.
struct UberDefaultTextures {
  const void* white = nullptr;
  const void* black = nullptr;
  const void* defaultNorm = nullptr;
};

// The tag mask the rules give for built-in shader `id` from the cached values.
uint64_t UberShaderTagMask(uint32_t id, const UberShader& uber, const uint8_t* cachedValues,
                           const UberDefaultTextures& defaults);
// The registry entry of the variant, 0 when none; the last result is kept after the
// parameter mirror of `cachedValues`.
uint32_t SelectUberShaderVariant(const ShaderNameRecord* record, const UberShader& uber,
                                 uint8_t* cachedValues, const UberDefaultTextures& defaults);

// Reads one uber shader from its text form (terminated after `length`). Null with
// `error` naming the bad value when the text is refused.
UberShader* ReadUberShaderText(const char* text, uint32_t length, String* error);
// The table as reflected text, one uber shader after another, in id order.
String WriteUberShaderTable(const UberShaderTable& table);

namespace ShaderVars {
enum MaterialDebugType : int32_t {
  kMDT_None = 0,
  kMDT_Wireframe = 1,
  kMDT_NoAlbedo = 2,
  kMDT_NoGloss = 3,
  kMDT_NoLayers = 4,
  kMDT_NoNormal1Tex = 5,
  kMDT_NoNormal2Tex = 6,
  kMDT_NoDetail = 7,
  kMDT_NoOcclusion = 8,
  kMDT_NoDiffuse = 11,
  kMDT_NoSpecular = 12,
  kMDT_NoEnvMap = 13,
  kMDT_NoRimLight = 14,
  kMDT_NoFresnel = 15,
  kMDT_Grid = 16,
  kMDT_Mip = 17,
  kMDT_MipUsage = 18,
  kMDT_SubsetColor = 50,
  kMDT_LODColor = 51,
  kMDT_VShaderCycles = 52,
  kMDT_PShaderCycles = 53,
  kMDT_ShadowCaster = 54,
  kMDT_ShaderLOD = 55,
  kMDT_TerrainMtrlCount = 56,
  kMDT_AmbmeshFadeDebug = 57,
  kMDT_TintDecal = 58,
  kMDT_TintDetail = 59,
  kMDT_TintEnvMap = 60,
  kMDT_TintGlow = 61,
  kMDT_TintLayer1 = 62,
  kMDT_TintLayer2 = 63,
  kMDT_TintNormal1 = 64,
  kMDT_TintNormal2 = 65,
  kMDT_TintSpecular = 66,
  kMDT_DebugColor = 100,
  kMDT_Xray = 101,
  kMDT_Normals = 102,
  kMDT_BumpedNormals = 103,
  kMDT_Tangents = 104,
  kMDT_FrameMirroring = 105,
  kMDT_VertexColor1 = 106,
  kMDT_VertexColor2 = 107,
  kMDT_Albedo = 108,
  kMDT_Gloss = 109,
  kMDT_Translucence = 110,
  kMDT_Incandescence = 111,
  kMDT_Normal1Tex = 112,
  kMDT_Normal2Tex = 113,
  kMDT_Detail = 114,
  kMDT_Transparency = 115,
  kMDT_Layer1 = 116,
  kMDT_Layer2 = 117,
  kMDT_DepthTexture = 118,
  kMDT_AmbOcc = 119,
  kMDT_ShadowMap = 121,
  kMDT_SSAO = 122,
  kMDT_TexCoords1 = 123,
  kMDT_TexCoords2 = 124,
};
}  // namespace ShaderVars
DECLARE_TYPE_SPELLING(ShaderVars::MaterialDebugType, "enum ShaderVars::MaterialDebugType");

// Registers the kMDT_ names and the uber shader classes. Start-up, main thread.
void RegisterUberShaderTypes();
