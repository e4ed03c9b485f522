#pragma once
// Physical material types, the packed quadtree that maps a terrain tile's
// cells to them, and the surface map resource that holds one. The reader takes
// outside data: every count and index is checked before use.
// Reading and lookups: any one thread at a time per map.
#include <cstddef>
#include <cstdint>

#include "core/Array.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"
#include "reflect/TypeSpelling.h"

enum PhysicalMaterialType : int {
  kPMT_None = 0,
  kPMT_Rubber = 1,
  kPMT_Dirt = 2,
  kPMT_Flesh = 3,
  kPMT_Metal = 4,
  kPMT_Rock = 5,
  kPMT_MetalGrate = 6,
  kPMT_Ice = 7,
  kPMT_Composite = 8,
  kPMT_Wood = 9,
  kPMT_MetalThick = 10,
  kPMT_Carpet = 11,
  kPMT_Concrete = 12,
  kPMT_Grass = 13,
  kPMT_Mud = 14,
  kPMT_Snow = 15,
  kPMT_Cloth = 16,
  kPMT_Water = 17,
  kPMT_Ocean = 18,
  kPMT_Ink = 19,
  kPMT_Glass = 20,
  kPMT_Sand = 21,
  kPMT_Web = 22,
  kPMT_BeachSand = 23,
  kPMT_NoFX = 24,
  kPMT_Sweat = 25,
  kPMT_Num = 26,
};
DECLARE_TYPE_SPELLING(PhysicalMaterialType, "enum PhysicalMaterialType");

// Registers the kPMT_ names. Start-up, main thread.
void RegisterPhysicalMaterialEnums();

// The number of nodes of a complete quadtree of `levels` levels.
uint32_t QuadTreeNodeCount(uint32_t levels);

// A quadtree of 8-byte nodes: four 16-bit entries in the quadrant order
// (low x, low y), (high x, low y), (low x, high y), (high x, high y). An entry up
// to 0x3FFF is a child's index, above it a leaf holding its value in the low
// byte. Node 0 is the root.
template <class T, int kVersion>
class PackedQuadTree;

template <>
class PackedQuadTree<uint8_t, 1> {
 public:
  static constexpr uint32_t kMaxNodes = 16384;
  static constexpr uint16_t kLeafBit = 0x4000;
  static constexpr uint8_t kNoMap = 254;

  struct Node {
    uint16_t entries[4];
  };

  // The value of the cell; 254 without nodes, 0 when no leaf is reached.
  uint8_t Lookup(uint32_t x, uint32_t y) const;

  Array<Node> m_nodes{kMem_PhysicsData};
  uint32_t m_width = 0;
  uint32_t m_height = 0;
};

namespace physics {

// One terrain tile's cells mapped to material types; the "PhysicalSurfaceMap"
// resource ("PhySf"), unloaded once nothing refers to it.
class PhysicalSurfaceMap {
 public:
  // Reads the binary form (little-endian width, height, node count, nodes).
  // False, with one "Phys" line naming the resource and the bad value, for a
  // truncated body, more than 16384 nodes, a child entry past the node count or
  // a size of 2^31 or more; the map is then left empty.
  bool Read(const uint8_t* data, size_t size, const char* resourceName);
  // Appends the binary form.
  void Write(Array<uint8_t>& out) const;

  // The material type under the cell: a stored type below kPMT_Num; anything
  // else (no data, no map) counts as kPMT_None.
  int GetSurfaceType(uint32_t x, uint32_t y) const;

  PackedQuadTree<uint8_t, 1> m_coverage;
};

// Builds surface maps from their binary form and writes it. A body that fails
// to read gives no object (the tile then answers kPMT_Dirt).
class PhysicalSurfaceMap_RsManager : public RsManager {
 public:
  void* CreateObject(const Rs_Descriptor* descriptor) override;
  void DeleteObject(const Rs_Descriptor* descriptor, void* object) override;
  void* LoadObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor, const uint32_t* readInfo,
                   uint32_t* outValue, MemFile* data, RsFile* source) override;
  void SaveObject(RsCacheHelper* cache, const Rs_Descriptor* descriptor,
                  const RsMungeParams* params, void* object, uint32_t* outReadInfo, File* secondary,
                  File* main) override;
  uint32_t GetObjectMemory(const Rs_Descriptor* descriptor, const void* object) override;
};

// The "PhysicalSurfaceMap" type's descriptor; registered by
// RegisterPhysicsMaterialTypes.
Rs_Descriptor* PhysicalSurfaceMapDescriptor();

}  // namespace physics

DECLARE_TYPE_SPELLING(physics::PhysicalSurfaceMap, "class PhysicalSurfaceMap");
RS_DESCRIPTOR_OF(physics::PhysicalSurfaceMap, physics::PhysicalSurfaceMapDescriptor());
