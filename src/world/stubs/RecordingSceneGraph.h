#pragma once
// Replaced by: none (the program uses src/scene); kept to record for tests and scene-less tools.
// The scene graph's side that world code talks to, as a recorder where no scene
// graph is installed (tests, tools that draw nothing): the per-world drawing
// switches and water height a level sets, the
// lists of includers and occluders components register in, the frame gather of
// the includers' bounds and the Flash-texture binding registry. Main thread.
#include <cstdint>

#include "core/Array.h"
#include "core/SlotArray.h"
#include "core/math/Box3.h"
#include "resources/RsRef.h"
#include "world/SceneServices.h"
#include "world/level/LevelPlaceholders.h"

class AttributeModifier;
class Component;
class CoIncluder;
class CoOccluder;
class Entity;
class FlashMovie;
class TextureAttributeModifier;

class RecordingSceneGraph final : public SceneServices {
 public:
  static constexpr int kWorldCount = 4;

  static RecordingSceneGraph& Get();

  // The includers' world bounds, as the frame gather takes them (every
  // registered includer, active or not).
  void GatherIncluderBounds(Array<Box3>& out) const;

  // At most one binding a render mesh. False (the caller keeps the modifier)
  // when the mesh has one already; true and the registry owns it otherwise.
  bool RegisterMaterialModifier(Component* renderMesh, FlashMovie* movie,
                                const RsRef<Material>& material,
                                TextureAttributeModifier* modifier) override;
  // Removes the mesh's binding and deletes its modifier; nothing when absent.
  void UnregisterMaterialModifier(Component* renderMesh);
  bool HasMaterialModifier(Component* renderMesh) const;
  // The mesh instance's modifiers are dropped (its component is going away).
  void ClearMaterialModifiers(Component* renderMesh) override;

  // Replaces the handle's set by a new one of the three lists (nothing is added
  // when all three are empty); the handle is written back.
  void AddRenderModifiers(const Array<AttributeModifier*>& post,
                          const Array<AttributeModifier*>& fog,
                          const Array<AttributeModifier*>& perf, ModifierHandle& handle,
                          float weight, int32_t priority, bool keepUnderOverride = false) override;
  // Removes the set (nothing for an empty or stale handle) and empties the handle.
  void RemoveRenderModifiers(ModifierHandle& handle) override;
  // The sets pushed, oldest first.
  const Array<RenderModifierSet*>& GetModifierSets() const { return m_modifierSets; }

  // Every world's drawing switch on (world 0's draws the terrain too).
  void EnableWorldDrawing() override;
  void SetWaterPlaneHeight(float height) override;
  // Kept, not recorded.
  void SetOceanData(uint32_t oceanHandle) override { m_oceanHandle = oceanHandle; }
  void CreateTerrain(const TerrainDescription& terrain) override;
  void DestroyTerrain() override;
  void ResetRenderMeshCache() override;
  Array<CoIncluder*>& Includers() override { return m_includers; }
  Array<CoOccluder*>& Occluders() override { return m_occluders; }

  // Whether the render thread is idle, waiting for a frame; false until the
  // scene graph exists (tools set it to show the simulation yielding).
  bool IsRenderIdle() const override { return m_renderIdle; }
  void SetRenderIdle(bool idle) { m_renderIdle = idle; }

  // Forgets everything (tests).
  void Reset();

  Array<CoIncluder*> m_includers{kMem_SceneGraph};
  Array<CoOccluder*> m_occluders{kMem_SceneGraph};
  bool m_worldDrawing[kWorldCount] = {};
  float m_waterPlaneHeight = 0.0f;
  uint32_t m_oceanHandle = 0;
  bool m_terrainGrid = false;
  bool m_renderIdle = false;

 private:
  struct Binding {
    Component* mesh;
    FlashMovie* movie;
    TextureAttributeModifier* modifier;
  };
  Array<Binding> m_bindings{kMem_SceneGraph};
  Array<RenderModifierSet*> m_modifierSets{kMem_SceneGraph};
  SlotArray<RenderModifierSet> m_modifierSlots{kMem_SceneGraph};
};
