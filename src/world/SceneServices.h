#pragma once
// What world code asks of the scene graph: the includer and occluder lists that
// components register in, the weighted render modifier sets that triggers push,
// the level's drawing switches and sea level, the level's terrain and whether the
// render thread waits for a frame. The scene graph installs itself at creation;
// until then (and in tools without one) the recording stand-in answers. Main thread.
#include <cstdint>

#include "core/Array.h"
#include "core/SlotArray.h"
#include "core/math/Vec.h"
#include "resources/RsRef.h"
#include "world/TerrainTileRecords.h"

class AttributeModifier;
class CoIncluder;
class CoOccluder;
class Component;
class FlashMovie;
class Material;
class TextureAttributeModifier;

// One weighted set of render modifiers. The stand-in points at its pusher's
// modifiers; the scene graph holds bound copies of them, which it owns.
struct RenderModifierSet {
  RenderModifierSet() = default;
  RenderModifierSet(const RenderModifierSet&) = delete;
  RenderModifierSet& operator=(const RenderModifierSet&) = delete;
  ~RenderModifierSet();

  Array<AttributeModifier*> post{kMem_SceneGraph};
  Array<AttributeModifier*> fog{kMem_SceneGraph};
  Array<AttributeModifier*> perf{kMem_SceneGraph};
  // The pusher changes the weight through its handle between pushes.
  float weight = 1.0f;
  // Sets of a higher priority are blended before (over) lower ones.
  int32_t priority = 0;
  // Post modifiers stay in force while the override camera is in use.
  bool keepUnderOverride = false;
  bool ownsModifiers = false;
};
using ModifierHandle = SlotHandle<RenderModifierSet>;

// A graph's pushed sets: the slots their handles name and the sets, oldest first.
// Adopt takes the set (with its weight, priority and override flag) and writes
// its new handle; Remove deletes the handle's set (nothing for an empty, stale or
// another graph's handle) and empties the handle.
void AdoptModifierSet(SlotArray<RenderModifierSet>& slots, Array<RenderModifierSet*>& pushed,
                      RenderModifierSet* set, ModifierHandle& handle, float weight,
                      int32_t priority, bool keepUnderOverride);
void RemoveModifierSet(SlotArray<RenderModifierSet>& slots, Array<RenderModifierSet*>& pushed,
                       ModifierHandle& handle);

// What a level tells the scene graph of its terrain: its centre on x and z and
// the length of its square's side.
struct TerrainDescription {
  float centreX = 0.0f;
  float centreZ = 0.0f;
  float size = 0.0f;
  // The streaming tile size T (a power of two from 512 to 4096), 0 without
  // streamed tiles; with it the centre is that of tile (0, 0).
  int32_t tileSize = 0;
};

class SceneServices {
 public:
  virtual ~SceneServices() = default;

  // The installed services, else the recording stand-in.
  static SceneServices& Get();
  // Null puts the stand-in back.
  static void Install(SceneServices* services);
  static bool IsInstalled();
  static RenderModifierSet* Resolve(const ModifierHandle& handle) {
    return SlotArray<RenderModifierSet>::Get(handle);
  }

  virtual Array<CoIncluder*>& Includers() = 0;
  virtual Array<CoOccluder*>& Occluders() = 0;

  // Replaces the handle's set by a new one of the three lists; three empty lists
  // only remove the handle's set. The handle is written back (empty when no set).
  virtual void AddRenderModifiers(const Array<AttributeModifier*>& post,
                                  const Array<AttributeModifier*>& fog,
                                  const Array<AttributeModifier*>& perf, ModifierHandle& handle,
                                  float weight, int32_t priority,
                                  bool keepUnderOverride = false) = 0;
  // Removes the set (nothing for an empty or stale handle) and empties the handle.
  virtual void RemoveRenderModifiers(ModifierHandle& handle) = 0;

  // The level's streamed tiles as the tile manager posts them: every tile of the
  // level at its start, the four nearest the focus as they change, all gone at
  // unload. The render thread finds a tile's record by its key (0: the tile's own).
  void AddTerrainTile(int32_t x, int32_t z, vec3 centre, vec3 size, const TileData& data) {
    m_terrainTiles.Add(x, z, centre, size, data);
  }
  const TerrainTileRenderRecord* FindTerrainTile(int32_t x, int32_t z, int32_t key = 0) const {
    return key == 0 ? m_terrainTiles.Find(x, z) : nullptr;
  }
  void SetNearTerrainTiles(const Pair<int32_t>* four) { m_terrainTiles.SetNear(four); }
  void GetNearTerrainTiles(Pair<int32_t>* four) const { m_terrainTiles.GetNear(four); }
  uint32_t TerrainTileCount() const { return m_terrainTiles.Count(); }
  void SetFarTileScenery(uint32_t visualHandle) { m_terrainTiles.SetFarScenery(visualHandle); }
  uint32_t GetFarTileScenery() const { return m_terrainTiles.FarScenery(); }
  void ClearTerrainTiles() { m_terrainTiles.Clear(); }

  // A level switches its drawing layers on as it loads.
  virtual void EnableWorldDrawing() = 0;
  virtual void SetWaterPlaneHeight(float height) = 0;
  // The level's ocean resource (a handle; 0 for none).
  virtual void SetOceanData(uint32_t oceanHandle) = 0;
  // The level's terrain renderer and ambient-mesh patches, made as it loads and
  // destroyed as it unloads.
  virtual void CreateTerrain(const TerrainDescription& terrain) = 0;
  virtual void DestroyTerrain() = 0;
  virtual void ResetRenderMeshCache() = 0;
  // Whether the render thread is idle, waiting for a frame.
  virtual bool IsRenderIdle() const = 0;

  // Static world content drawn by the scene graph itself: an object scope's
  // placements under its key (the data's meshes and foliage at the origin), their
  // removal, and a level's global objects as the shared set (handle 0xFFFFFFF0
  // removes it). Nothing without a scene graph.
  virtual void AddSceneObject(const int32_t key[2], uint32_t dataHandle, vec3 origin) {
    (void)key, (void)dataHandle, (void)origin;
  }
  virtual void RemoveSceneObject(const int32_t key[2]) { (void)key; }
  virtual void SetSharedSceneObjects(uint32_t dataHandle) { (void)dataHandle; }
  virtual void ClearSceneObjects() {}

  // A Flash movie's texture modifier on a mesh the render-mesh answers do not
  // take (at most one a mesh): true when the services took the modifier, false
  // (the caller keeps it) otherwise. The scene graph binds Flash textures through
  // its render meshes only and refuses the rest.
  virtual bool RegisterMaterialModifier(Component* renderMesh, FlashMovie* movie,
                                        const RsRef<Material>& material,
                                        TextureAttributeModifier* modifier) {
    (void)renderMesh, (void)movie, (void)material, (void)modifier;
    return false;
  }
  // The mesh's modifiers are dropped (its component is going away).
  virtual void ClearMaterialModifiers(Component* renderMesh) { (void)renderMesh; }

 private:
  TerrainTileRecords m_terrainTiles;
};
