#pragma once
// The textures and meshes the render passes share that belong to no resource: the
// shadow atlas and its depth buffer, the environment-light blend targets, the
// ambient-occlusion rotation texture, the light-volume meshes, the decal mesh, the
// ocean grid, and per level the terrain renderer with its patch pool. The scene
// graph makes them on the device thread (its constructor, or under the device
// lock); the render thread reads them. Slots the device refused stay null.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "resources/RsHandle.h"

class Material;
class Rs_InstanceMgr;
class Mesh;
class TerrainRenderer;
class Texture;
struct TerrainPatchPool;  // scene/AmbMeshPatches.h

struct SceneResources {
  static constexpr uint32_t kAtlasWidth = 1024;
  static constexpr uint32_t kAtlasHeight = 3072;
  static constexpr uint32_t kOceanSide = 80;
  static constexpr uint32_t kOceanIndices = 79 * 79 * 6;
  // The ocean's row table is filled even where no device makes the grid.
  SceneResources();

  Texture* shadowAtlas = nullptr;
  Texture* shadowDepth = nullptr;
  Texture* environmentLights = nullptr;  // 256 x 16, two levels
  Texture* environmentCube = nullptr;    // 128, five levels
  // The cube's resource instance, so that materials can name it: requested and held
  // by the scene graph, which owns the cube and frees it. Null without a resource
  // system, with the instance table it was entered in.
  RsHandle environmentCubeHandle = kRsNullHandle;
  Rs_InstanceMgr* environmentCubeTable = nullptr;
  Texture* rotation = nullptr;  // 4 x 4
  Mesh* cubeVolume = nullptr;
  Mesh* sphereVolume = nullptr;
  Mesh* decalMesh = nullptr;
  Mesh* oceanGrid = nullptr;
  Material* oceanMaterial = nullptr;
  float oceanRows[kOceanSide] = {};
  TerrainRenderer* terrain = nullptr;
  TerrainPatchPool* patches = nullptr;
};

namespace scene_resources {
constexpr float kPi = 3.14159265358979f;
// 0.5 / cos^2(pi/16): the 16-sided rings reach the unit sphere of radius 0.5.
float SphereRadius();
// The rotation texels: 16 angles of pi/8 placed by the order table, two bytes a
// texel, the rest of each row zero. `bits` holds 4 rows of `pitch` bytes.
void FillRotationTexels(uint8_t* bits, int32_t pitch);
// 121 vertices (x, y, z, 0): the poles and seven rings of 17 (the seam repeated);
// 672 indices. Returns the vertex count.
uint32_t BuildSphere(float (*vertices)[4], uint16_t* indices);
// The 80 row positions of the ocean grid: denser near its start, 0 to 1.
void OceanRowPositions(float rows[80]);
}  // namespace scene_resources
