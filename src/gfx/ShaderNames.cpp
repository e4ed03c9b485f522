#include "gfx/ShaderNames.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "gfx/Effect.h"

const ShaderNameRecord g_builtInShaders[kBuiltInShaderCount] = {
    {"RenderMesh", 0},
    {"RenderLight", 1},
    {"RenderLightFalloff", 2},
    {"RenderLightFalloffBillboard", 3},
    {"RenderStream", 4},
    {"RenderLightning", 5},
    {"RenderLava", 6},
    {"RenderLavaNew", 7},
    {"RenderSimpleVolumeFog", 8},
    {"RenderIce", 9},
    {"RenderDistort", 10},
    {"RenderGhost", 11},
    {"RenderWind", 12},
    {"RenderWorkspace", 13},
    {"RenderHair", 14},
    {"RenderFur", 15},
    {"RenderFurNormals", 16},
    {"RenderCloak", 17},
    {"RenderMultiScroll", 18},
    {"RenderVideoScreen", 19},
    {"RenderOcean", 20},
    {"RenderOceanWireframe", 21},
    {"RenderOceanSimple", 22},
    {"RenderOceanDepth", 23},
    {"RenderOceanDepthSimple", 24},
    {"RenderOceanColor", 25},
    {"RenderOceanColorSimple", 26},
    {"RenderDeferredPointLight", 27},
    {"RenderDeferredProjectedLight", 28},
    {"RenderDeferredLightStencil", 29},
    {"RenderDeferredLightStencilStaticOnly", 30},
    {"RenderDeferredLightHiStencilStaticOnly", 31},
    {"RenderDebugTangents", 32},
    {"RenderDebugBitangents", 33},
    {"RenderDebugTris", 34},
    {"RenderDebugTrisTransparent", 35},
    {"RenderDebugLines", 36},
    {"RenderDebugLinesTransparent", 37},
    {"RenderDebugLinesScreen", 38},
    {"RenderDebugMesh", 39},
    {"RenderDebugWidget", 40},
    {"RenderAmbMesh", 41},
    {"RenderDecal", 42},
    {"RenderDecalSoft", 43},
    {"RenderDecalWet", 44},
    {"ImageCopy", 45},
    {"ImageCopyTransform", 46},
    {"ImageSpriteCopy", 47},
    {"ImageSpriteCopyRotated", 48},
    {"ImageDebugFontCopy", 49},
    {"ImageDownsampleDepth", 50},
    {"ImageReloadDepth", 51},
    {"ImageReloadDepthAndColor", 52},
    {"ImageReloadZCull", 53},
    {"ImageAdd", 54},
    {"ImageMin", 55},
    {"ImageMax", 56},
    {"ImageClear", 57},
    {"ImageBlend", 58},
    {"ImageCubeMapBlend", 59},
    {"ImageBoxFilter4", 60},
    {"ImageDiamondFilter4", 61},
    {"ImageSuperGaussFilter", 62},
    {"ImageMaxToLinear", 63},
    {"ImageBoxFilter4ToGamma", 64},
    {"ImageMotionBlur", 65},
    {"ImageMotionBlurDebug", 66},
    {"ImageDOFDebug", 67},
    {"ImageBloomFilterLDR", 68},
    {"ImageAddToneMapLDR", 69},
    {"ImageAddToneMapLDRColor", 70},
    {"ImageDOFCombineLDR", 71},
    {"ImageDOFCombineLDRColor", 72},
    {"ImageDOFCombineLDRLuminance", 73},
    {"ImageDOFCombineLDRColorLuminance", 74},
    {"ImageDOFCombineLDRColorNoiseLuminance", 75},
    {"ImageFXAAFilter", 76},
    {"ImageShadowGenerateStencil", 77},
    {"ImageShadowOverlay", 78},
    {"ImageShadowOverlayExp", 79},
    {"ImageShadowOverlayLo", 80},
    {"ImageShadowOverlayLoExp", 81},
    {"ImageShadowOverlayWide", 82},
    {"ImageShadowOverlayExpWide", 83},
    {"RenderSSAO", 84},
    {"RenderSSAODepth", 85},
    {"ImageBilateralFilter", 86},
    {"ImageBilateralFilterWide", 87},
    {"ImageBilateralUpscale", 88},
    {"RenderOcclusionQuery", 89},
    {"RenderParticleAdditive", 90},
    {"RenderParticleAlpha", 91},
    {"RenderParticleAdvanced", 92},
    {"RenderParticleNormalAdvanced", 93},
    {"RenderRibbonAdvanced", 94},
    {"RenderQuadTerrainDynamic", 95},
    {"RenderQuadTerrainStatic", 96},
    {"RenderQuadTerrainStaticMesh", 97},
    {"RenderQuadTerrainDynamicDepth", 98},
    {"RenderQuadTerrainStaticDepth", 99},
    {"RenderQuadTerrainStaticDepthFade", 100},
    {"RenderQuadTerrainStaticMeshDepth", 101},
    {"RenderQuadTerrainStaticMeshDepthFade", 102},
    {"RenderQuadTerrainDebugDataVis", 103},
    {"RenderSkyBox", 104},
    {"ImageReloadSky", 105},
    {"Bink", 106},
    {"BinkAlpha", 107},
    {"BinkDegamma", 108},
    {"BinkAlphaDegamma", 109},
};

namespace {

// Moves on each time the table is emptied, so remembered records from before are
// never read again.
std::atomic<uint32_t> g_shaderNameGeneration{0};

struct Table {
  std::mutex mutex;
  std::unordered_map<std::string_view, const ShaderNameRecord*> byName;
  std::vector<std::unique_ptr<ShaderNameRecord>> records;
  std::vector<std::unique_ptr<char[]>> copies;
  bool builtInsEntered = false;

  // The built-in records go in before the first name is looked up, so no name can be
  // interned ahead of them under another id. Entering them on first use, not at a
  // library's registration, keeps the table empty until something names a shader:
  // the program counts its blocks after registration and the graphics take-down
  // empties the table.
  void EnterBuiltInsLocked() {
    if (builtInsEntered) return;
    builtInsEntered = true;
    // Names interned earlier stay: materials and effects hold their records, and a
    // later name must never be given an id one of them has.
    for (const ShaderNameRecord& r : g_builtInShaders) byName.emplace(r.name, &r);
  }

  // Gives the storage back too: the program counts its blocks at exit.
  void ClearLocked() {
    decltype(byName)().swap(byName);
    decltype(records)().swap(records);
    decltype(copies)().swap(copies);
    builtInsEntered = false;
    g_shaderNameGeneration.fetch_add(1, std::memory_order_relaxed);
  }
};

Table& TheTable() {
  static Table table;
  return table;
}

}  // namespace

void ShaderNameTable::Init() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.EnterBuiltInsLocked();
}

void ShaderNameTable::Destroy() {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.ClearLocked();
}

const ShaderNameRecord* InternShaderName(const char* text, bool noCopy) {
  if (!text || !*text) return nullptr;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.EnterBuiltInsLocked();
  auto it = t.byName.find(text);
  if (it != t.byName.end()) return it->second;
  // The table keeps its own copy even when asked not to: records outlive Init,
  // and the text a caller lent (an effect file's strings) goes with its file.
  (void)noCopy;
  const size_t length = strlen(text);
  t.copies.emplace_back(new char[length + 1]);
  memcpy(t.copies.back().get(), text, length + 1);
  const char* name = t.copies.back().get();
  t.records.push_back(std::make_unique<ShaderNameRecord>(
      ShaderNameRecord{name, kBuiltInShaderCount + uint32_t(t.byName.size())}));
  const ShaderNameRecord* record = t.records.back().get();
  t.byName.emplace(name, record);
  return record;
}

const ShaderNameRecord* InternShaderNameRemembered(const char* text) {
  if (!text || !*text) return nullptr;
  struct Slot {
    const char* text;
    const ShaderNameRecord* record;
    uint32_t generation;
  };
  // A slot holds until the table is emptied (the graphics take-down).
  thread_local Slot slots[16] = {};
  Slot& slot = slots[(reinterpret_cast<uintptr_t>(text) >> 3) & 15u];
  const uint32_t generation = g_shaderNameGeneration.load(std::memory_order_relaxed);
  if (slot.text == text && slot.generation == generation &&
      std::strcmp(slot.record->name, text) == 0)
    return slot.record;
  const ShaderNameRecord* record = InternShaderName(text, false);
  if (record) slot = {text, record, generation};
  return record;
}

const ShaderNameRecord* FindShaderName(const char* text) {
  if (!text || !*text) return nullptr;
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.EnterBuiltInsLocked();
  auto it = t.byName.find(text);
  return it == t.byName.end() ? nullptr : it->second;
}

void BuildEffectNameTable(EffectNameTable* table, const EffectRegistry& registry) {
  const auto& entries = registry.Entries();
  for (uint32_t i = 1; i < entries.size(); ++i)
    if (const ShaderNameRecord* r = InternShaderName(entries[i].name, true)) (*table)[r] = i;
}
