#pragma once
// One prebuilt macro tile of a coarse terrain level ("qtd"): its baked albedo and
// a ready mesh of 65 × 65 vertices and their skirts, which the index list every
// macro tile shares draws. Read where the resource system constructs resources,
// its buffers made through the graphics manager; immutable afterwards.
#include <cstddef>
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "core/String.h"
#include "reflect/RTTIType.h"
#include "resources/RsAssetFile.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"
#include "resources/TextureType.h"
#include "world/level/LevelPlaceholders.h"

class GraphicsManager;
class IndexBuffer;
class RsCacheHelper;
class VertexBuffer;
class VertexDeclaration;

class QuadTileData {
 public:
  static constexpr uint32_t kMeshTag = 0x65646779;  // "ygde"
  // The grid and the four skirt edges of 65 vertex pairs.
  static constexpr uint32_t kMinVertices = 65 * 65 + 4 * 65 * 2;

  QuadTileData() = default;
  ~QuadTileData();
  QuadTileData(const QuadTileData&) = delete;
  QuadTileData& operator=(const QuadTileData&) = delete;

  bool HasMesh() const { return m_vertices != nullptr && m_indices != nullptr; }
  // Null (one "Rsrc" line naming the file and the value) for a wrong tag, a cut
  // file, fewer vertices than the grid and its skirts or an index past them. A
  // nonzero word after the tag gives a tile without a mesh.
  static QuadTileData* Read(const uint8_t* bytes, size_t size, const char* name,
                            RsCacheHelper* references = nullptr);
  static bool Write(const QuadTileData& data, Array<uint8_t>& out,
                    RsCacheHelper* references = nullptr);
  uint32_t ObjectMemory() const;

  RsRef<Texture> m_bakedTexture;
  VertexDeclaration* m_declaration = nullptr;
  VertexBuffer* m_vertices = nullptr;
  IndexBuffer* m_indices = nullptr;
  uint32_t m_header = 0;
  vec3 m_cornerA{0.0f, 0.0f, 0.0f};
  vec3 m_cornerB{0.0f, 0.0f, 0.0f};
};

namespace QuadTileIndexList {
// The list every macro tile shares: the 65 × 65 grid unstitched, then its skirts,
// 26112 16-bit indices. Null without a device.
IndexBuffer* Create(GraphicsManager* graphics);
}  // namespace QuadTileIndexList

class QuadTileRsManager : public RsManager {
 public:
  struct MungeParams;
  class QuadTileTxtData;

  static QuadTileRsManager& Get();
  void* CreateObject(const Rs_Descriptor* descriptor) override;
  void DeleteObject(const Rs_Descriptor* descriptor, void* object) override;
  void* LoadObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor, const uint32_t* readInfo,
                   uint32_t* outValue, MemFile* data, RsFile* source) override;
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;
  uint32_t GetObjectMemory(const Rs_Descriptor* descriptor, const void* object) override;
};

// How a macro tile is munged.
struct QuadTileRsManager::MungeParams : public RsMungeParams {
  RTTI_DECLARE_CLASS(MungeParams)

 public:
  bool m_useEdge = true;
  bool m_reduce = true;
  bool m_simplify = true;
};

// The source of a macro tile: the streamed tiles it covers and its coarse level.
class QuadTileRsManager::QuadTileTxtData : public RTTIObject {
  RTTI_DECLARE_CLASS(QuadTileTxtData)

 public:
  Array<String> m_tiles{kMem_Terrain};
  int32_t m_level = 0;
};

// The macro tile's and the tile render data's source and munge classes, the terrain
// material, and their attribute lists (once).
void RegisterTerrainRenderClasses();

// Hands the type its real manager (start-up, once); the type keeps its place.
Rs_Descriptor* InstallQuadTileDataType();
