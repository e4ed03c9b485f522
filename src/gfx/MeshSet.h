#pragma once
// Mesh sets: what a renderable refers to. Up to five levels of detail, each a mesh
// with its materials, and what the renderer needs of the whole set without the
// meshes (bounds, texel-density mip constants, foliage and blend-shape levels).
// Authoring text lists the levels' meshes ("LODs") and the set is built from their
// munging sources; written sets carry the built values instead. Filled on the
// constructing thread, then read by the game and render threads.
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/math/Box3.h"
#include "core/math/Sphere.h"
#include "core/math/Vec.h"
#include "gfx/Mesh.h"
#include "gfx/Texture.h"
#include "reflect/Attribute.h"
#include "resources/RenderResourceTypes.h"
#include "resources/RsRef.h"

class Material;

struct LODData {
  REFLECT_DECLARE_STRUCT(LODData)

 public:
  LODData();
  // Back to the defaults: no mesh, no materials, a fresh usage record.
  void Reset();

  RsRef<Mesh> mesh;
  Array<RsRef<Material>> materials{kMem_Mesh};
  TextureUsageRecord usage;
  uint16_t flags = 0;
  int16_t maxJoint = -1;
};

enum LevelMaterialFlag : uint16_t {
  kLODMat_Blended = 0x1,
  kLODMat_Distort = 0x2,
  kLODMat_Stream = 0x4,
  kLODMat_Translucent = 0x8,
  kLODMat_SceneImage = 0x10,
  kLODMat_LightBloom = 0x20,
  kLODMat_InkBloom = 0x40,
  kLODMat_ImageProcessBlocker = 0x80,
  kLODMat_Hair = 0x100,
  kLODMat_VolumeFog = 0x200,
  kLODMat_BinaryAlpha = 0x400,
};

class MeshSet {
  REFLECT_DECLARE_STRUCT(MeshSet)

 public:
  static constexpr uint32_t kMaxLevels = 5;

  MeshSet() = default;

  // The level flags one material contributes; 0 for none.
  static uint16_t GetMaterialFlags(const Material* material);

  // The text form: the type name, then the attributes. A read applies a bounding
  // box scale once, whatever its place among the attributes.
  static void WriteText(const void* object, TextOutputDataStream& stream);
  static void ReadText(void** slot, InputDataStream& stream);

  // --- attribute accessors
  uint8_t GetVisualType() const { return m_visualType; }
  void SetVisualType(uint8_t type) { m_visualType = type; }
  vec3 GetBoundingBoxScale() const { return m_boundingBoxScale; }
  // Scales the box about its centre and the radius by the largest component; while
  // a text is read, the scale is only stored (applied once at the end).
  void SetBoundingBoxScale(vec3 scale);
  Box3 GetCameraAlphaBoundingBox() const;
  void SetCameraAlphaBoundingBox(const Box3& box);
  Array<RsRef<Mesh>> GetLODs() const;
  // Builds every level from the listed meshes' munging sources.
  void SetLODs(const Array<RsRef<Mesh>>& meshes);
  uint8_t GetLevelCount() const { return m_levelCount; }
  // Counts above five are refused (logged, the count stays).
  void SetLevelCount(uint8_t count);

  uint8_t m_visualType = 0;
  uint8_t m_levelCount = 0;
  uint8_t m_blendShapeLevel = 0;
  uint8_t m_maxVisibleLevel = 4;
  bool m_hasFoliagePieces = false;
  bool m_hasCameraAlphaBox = false;
  float m_mipConstantUV0 = 3.4028235e38f;
  float m_mipConstantUV1 = 3.4028235e38f;
  Sphere m_boundingSphere{};
  Box3 m_boundingBox{};
  vec3 m_boundingBoxScale{1, 1, 1};
  LODData m_levels[kMaxLevels];
  Box3 m_cameraAlphaBox{};
  float m_highMipForceDistance = 0.0f;

  // Bit n: level n's mesh is loaded and requested. Written by the usage tracker on
  // the render thread, read by level selection on any thread.
  uint8_t GetResidentMask() const {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(m_residentMask))
        .load(std::memory_order_relaxed);
  }
  void SetResidentMask(uint8_t mask) {
    std::atomic_ref<uint8_t>(m_residentMask).store(mask, std::memory_order_relaxed);
  }

 private:
  uint8_t m_residentMask = 0;
  void ApplyScale(vec3 scale);
  // While a text is read: whether levels were built, and a scale read after them.
  bool m_reading = false;
  bool m_builtInRead = false;
  bool m_scaleAfterBuild = false;
};

// Gives the "MeshSet" type (registering it when needed) its real manager and text
// form. Start-up, once, before any mesh set name is looked up.
Rs_Descriptor* InstallMeshSetResourceType();
