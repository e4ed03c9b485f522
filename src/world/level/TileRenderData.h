#pragma once
// The render data of one streamed terrain tile ("rtd"): a quadtree that says which
// terrain materials each part of the tile blends, the tile's blend, occlusion and
// macro textures, the edge samples of the neighbouring tiles the chunk builder
// stitches with, and the blend layers. Read on the resource thread, then immutable.
#include <cstddef>
#include <cstdint>

#include "core/Array.h"
#include "core/math/Mat4.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"
#include "resources/TextureType.h"
#include "reflect/RTTIType.h"
#include "resources/RsAssetFile.h"
#include "world/level/ObjectData.h"
#include "world/level/TerrainMaterial.h"
#include "world/level/TileData.h"

class BinaryStreamReader;
class BinaryStreamWriter;
class RsCacheHelper;

// One terrain blend layer.
struct TerrainBlendData : Object {
  REFLECT_DECLARE_STRUCT(TerrainBlendData)

 public:
  // The projection from the Rotation (degrees).
  void BuildProjection();

  RsRef<Texture> m_blendTexture;
  uint32_t m_materialId = 0;
  RsRef<TerrainMaterial> m_material;
  float m_diffuseExtent = 1.0f;
  bool m_autoProject = false;
  vec3 m_rotation{0.0f, 0.0f, 0.0f};
  mat4 m_projection = mat4::kIdentity;
};
DECLARE_CLASS_SPELLING(TerrainBlendData, "struct TerrainBlendData");

// A quadtree node: how many layers it blends (at most four), their indices into
// the blend layers, and how many of them are auto-projected.
struct RndTileNode {
  uint32_t words[6];
  uint32_t MaterialCount() const { return words[0] & 0xFF; }
  uint32_t Material(uint32_t i) const { return words[1 + i]; }
  uint32_t AutoProjectedCount() const { return words[5] & 0xFF; }
};

class RndTileData {
 public:
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kEdgeTag = 0x62303564;  // "d50b"
  static constexpr uint32_t kMaxLevels = 8;

  // Nodes of a quadtree `levels` deep: 1 + 4 + … + 4^(levels − 1).
  static constexpr uint32_t NodeCount(uint32_t levels) {
    return levels == 0 ? 0 : (((1u << (2 * levels)) - 1) / 3);
  }
  // Where the node of depth d and Morton code c sits.
  static constexpr uint32_t NodeIndex(uint32_t depth, uint32_t code) {
    return ((1u << (2 * depth)) - 1) / 3 + code;
  }

  bool HasNodeTable() const { return !m_nodes.IsEmpty(); }
  // The node over the tile's cell of depth d, or null past the table.
  const RndTileNode* Node(uint32_t depth, uint32_t code) const;
  // Lays the strips over the 6m + 9 edge samples.
  void SetEdgeSamples(const uint16_t* samples, uint32_t m);
  const uint16_t* const* Strips() const { return m_strips; }

  // Reads the file form. Null (one "Rsrc" line naming the file and the value) for
  // a wrong tag, a cut file or values that do not hold.
  static RndTileData* Read(const uint8_t* bytes, size_t size, const char* name,
                           RsCacheHelper* references = nullptr);
  static RndTileData* Read(BinaryStreamReader& stream, const char* name,
                           RsCacheHelper* references = nullptr);
  // False (nothing written) without a node table.
  static bool Write(const RndTileData& data, BinaryStreamWriter& stream,
                    RsCacheHelper* references = nullptr);
  static bool Write(const RndTileData& data, Array<uint8_t>& out);
  uint32_t ObjectMemory() const;

  Array<RndTileNode> m_nodes{kMem_Terrain};
  uint32_t m_levels = 0;
  RsRef<Texture> m_blendTexture;
  RsRef<Texture> m_occlusionTexture;
  RsRef<Texture> m_macroTexture;
  float m_blendTexelRatio = 0.0f;
  Array<uint16_t> m_edgeSamples{kMem_Terrain};
  uint32_t m_stripLength = 0;
  const uint16_t* m_strips[8] = {};
  Array<TerrainBlendData> m_blendLayers{kMem_Terrain};
};

// The source of a tile's render data, for the munging step: read and written as
// text only.
class RndTileDataTxt : public RTTIObject {
  RTTI_DECLARE_CLASS(RndTileDataTxt)

 public:
  RsRef<TileData> m_tile;
  RsRef<Heightfield> m_heightfield;
  RsRef<RndTileData> m_eastRndTileData;
  RsRef<RndTileData> m_southRndTileData;
  RsRef<Heightfield> m_neighbours[8];  // N, S, E, W, NW, NE, SW, SE
  RsRef<Texture> m_combinedBlend;
  RsRef<Texture> m_occlusion;
  RsRef<Texture> m_macro;
  Array<TerrainBlendData> m_terrainBlends{kMem_Terrain};
};

// The type "RndTileData" ("rtd").
class RndRsManager : public RsManager {
 public:
  struct MungeParams;
  struct OccMungeParams;
  struct OccData;

  static RndRsManager& Get();
  void* CreateObject(const Rs_Descriptor* descriptor) override;
  void DeleteObject(const Rs_Descriptor* descriptor, void* object) override;
  void* LoadObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor, const uint32_t* readInfo,
                   uint32_t* outValue, MemFile* data, RsFile* source) override;
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;
  uint32_t GetObjectMemory(const Rs_Descriptor* descriptor, const void* object) override;
};

struct RndRsManager::MungeParams : public RsMungeParams {
  RTTI_DECLARE_CLASS(MungeParams)
};

// How a tile's occlusion texture is baked.
struct RndRsManager::OccMungeParams : public RsMungeParams {
  RTTI_DECLARE_CLASS(OccMungeParams)

 public:
  uint32_t m_resolution = 512;
  uint32_t m_rays = 8;
  bool m_useTerrainOccluders = false;
  bool m_occludeAllCollision = false;
  RsRef<ObjectData> m_objects[8];  // N, E, S, W, NW, NE, SW, SE
};

struct RndRsManager::OccData : public RndRsManager::OccMungeParams {
  RTTI_DECLARE_CLASS(OccData)

 public:
  RsRef<TileData> m_tileData;
};

// The render data's source and munge classes, for their text form (once).
void RegisterTileRenderDataClasses();
