#pragma once
// CoRenderMesh: the component that makes an entity visible. It is a mesh instance
// too, showing its mesh set at the entity's transform, and sits in the scene
// graph's render-mesh list while attached so that every frame updates its
// transform and shadow reach. CoRenderFoliage sways in the wind.
//
// The ground under a shadow caster is remembered per 3 x 3 unit cell in a cache
// shared by every mesh; it is presentation only and never feeds the simulation.
// Main thread, except that the frame's workers read the fields between updates.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "resources/RsRef.h"
#include "scene/MeshInstance.h"
#include "scene/VisualTypes.h"
#include "world/Component.h"
#include "world/level/LevelPlaceholders.h"

class CoTransform;
class SceneFrame;
struct SceneView;

// One material and the modifiers that act on it, as data gives them.
struct MaterialModifierSpec {
  REFLECT_DECLARE_STRUCT(MaterialModifierSpec)
  RsRef<Material> material;
  Array<AttributeModifier*> modifiers{kMem_SceneGraph};
};
DECLARE_TYPE_SPELLING(MaterialModifierSpec, "struct MaterialModifierSpec");

// One material and the one drawn in its place.
struct MaterialRemapSpec {
  REFLECT_DECLARE_STRUCT(MaterialRemapSpec)
  RsRef<Material> material;
  RsRef<Material> replacement;
};
DECLARE_TYPE_SPELLING(MaterialRemapSpec, "struct MaterialRemapSpec");

class CoRenderMesh : public Component, public MeshInstance {
  RTTI_DECLARE_CLASS(CoRenderMesh)

 public:
  // Shadows reach this far past the shadow distance (126 + 350).
  static constexpr float kShadowMargin = 476.0f;
  static constexpr uint8_t kMaxLODLimit = 4;
  static constexpr uint8_t kWorldLayer = 4;

  CoRenderMesh();
  ~CoRenderMesh() override;

  void OnMessage(Message* message) override;
  void OnAttach() override;
  void OnDetach() override;
  void OnComponentAdded(Component* other) override;
  void OnComponentRemoved(Component* other) override;

  // How the mesh reaches its entity's effect component, which lives above the
  // scene: the effects library installs these at start-up.
  struct EffectHooks {
    // The mesh's scale changed: the effect restarts when it scales with the mesh.
    void (*scaleChanged)(Entity* entity) = nullptr;
    // The effect's alpha may not exceed the mesh's; false when the entity has
    // no effect (the mesh asks again only once the entity's components change).
    bool (*setMaxAlpha)(Entity* entity, float alpha) = nullptr;
  };
  static void SetEffectHooks(const EffectHooks& hooks);
  float GetAlpha() const { return m_alpha; }
  float GetUniformScale() const { return scale; }

  // Refused (one warning) when not finite or not above 0.
  bool SetScale(float scale);
  // The frame's fade; the entity's effect follows while below 1, and gets 1 once.
  void SetAlpha(float alpha);
  // False when inactive or without a transform; recomputes only when the chain moved.
  bool UpdateTransform();
  // Whether the mesh casts a shadow this frame; finds the ground under it.
  bool UpdateShadowReach(const SceneView& view, const SceneFrame& frame);
  // Whether UpdateShadowReach from this eye reads and writes the mesh alone (the
  // ground under it known, or no reach asked for): any thread may call it then.
  bool ShadowReachIsLocal(vec3 eye) const;
  // Whether UpdateTransform touches the mesh alone: its transform's cache is clean.
  bool TransformIsLocal() const;
  // The render mesh of the topmost ancestor entity that has one, or null.
  CoRenderMesh* FindRootRenderMesh() const;
  // The creature weather, loaded now when needed; null when it cannot be.
  Weather* GetWeather();

  // Attribute accessors.
  bool GetActive() const { return m_active != 0; }
  void SetActive(bool on) { m_active = on ? 1 : 0; }
  RsRef<MeshSet> GetMeshSet() const { return meshSet; }
  void SetMeshSet(const RsRef<MeshSet>& set);
  bool GetShadowCaster() const { return (flags & kMIF_ShadowCaster) != 0; }
  void SetShadowCaster(bool on);
  VisualType GetVisualTypeOverride() const { return VisualType(m_visualTypeOverride); }
  void SetVisualTypeOverride(VisualType type);
  Array<MaterialModifierSpec> GetMaterialModifiers() const;
  void SetMaterialModifiers(const Array<MaterialModifierSpec>& list);
  float GetMaterialModifierAlpha() const { return modifiers ? modifiers->alpha : 1.0f; }
  void SetMaterialModifierAlpha(float alpha);
  Array<MaterialRemapSpec> GetMaterialRemapSet() const;
  void SetMaterialRemapSet(const Array<MaterialRemapSpec>& list);
  uint8_t GetMaxLOD() const { return m_maxLOD; }
  void SetMaxLOD(uint8_t lod);
  float GetShadowScale() const { return shadowScale; }
  void SetShadowScale(float value);

  // True while both the caster and the bounds bits are set and the point lies
  // within the shadow margin of the bounding sphere.
  bool BoundsContainPoint(vec3 point) const {
    constexpr uint32_t kBoth = kMIF_BoundsValid | kMIF_ShadowCaster;
    if ((flags & kBoth) != kBoth) return false;
    const vec3 d{point.x - worldCentre.x, point.y - worldCentre.y, point.z - worldCentre.z};
    const float reach = worldRadius + kShadowMargin;
    return d.x * d.x + d.y * d.y + d.z * d.z < reach * reach;
  }
  // The materials of the drawn level, else of the finest one.
  void GetMaterials(Array<RsRef<Material>>& out) const;

  // Per frame, in a run with the instance's per-frame fields just before them.
  Component* m_skeleton = nullptr;  // the entity's skeleton component
  RsRef<Weather> m_creatureWeather;
  uint8_t m_cutsceneUses = 0;
  bool m_cameraAlpha = false;
  bool m_litByStaticOnlyLights = false;
  bool m_swaysInWind = false;  // a CoRenderFoliage
  // The link, its stamp and the switches share a line with the fields above: a
  // still mesh's check and its coding read them and nothing else of the
  // component's own.
  CoTransform* m_transform = nullptr;
  uint64_t m_transformStamp = 0;
  uint8_t m_layer = kWorldLayer;
  uint8_t m_active = 1;
  uint8_t m_maxLOD = 0;
  uint8_t m_alphaForwarded = 0;
  // A fade asked the entity for its effect at this component epoch and found none.
  bool m_noEffectKnown = false;
  uint64_t m_noEffectEpoch = 0;
  // The previous transform holds the current one already: a still mesh copies it once.
  bool m_previousIsCurrent = false;
  float m_instanceShaderFloat = 0.0f;
  float m_instanceShaderFloats[2] = {1.0f, 1.0f};
  vec4 m_tintColour{1, 1, 1, 1};
  vec4 m_tintIntensity{1, 1, 1, 1};
  vec4 m_instanceShaderVectors[2] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  int32_t m_visualTypeOverride = -1;
  // Place in the scene graph's render-mesh list, -1 when not in it.
  int32_t m_listIndex = -1;
  float m_alpha = 1.0f;
  float m_effectScale = 1.0f;
  float m_groundHeight = 0.0f;
  int32_t m_groundCell[2] = {2147483647, 2147483647};
  int32_t m_cell[2] = {0, 0};
  bool m_terrainOccluder = false;

 protected:
  // One warning naming entity, attribute and value.
  void WarnRefused(const char* attribute, const char* value) const;
};

// A render mesh that sways in the wind.
class CoRenderFoliage : public CoRenderMesh {
  RTTI_DECLARE_CLASS(CoRenderFoliage)

 public:
  CoRenderFoliage() { m_swaysInWind = true; }

  FoliageInstance::SimParams m_params;
};

// The ground heights under shadow casters, per cell. Main thread.
namespace ground_height_cache {
constexpr uint32_t kCapacity = 8190;
// Evicts a random run once full; first in every render-mesh pass.
void Maintain();
// Empties the cache (level loading, game reset).
void Reset();
uint32_t Count();
bool Find(int32_t x, int32_t z, float* height);
// False when full.
bool Insert(int32_t x, int32_t z, float height);
}  // namespace ground_height_cache

// Registers the render component classes (once).
void RegisterRenderComponents();
// The scene library's answers to the world's render-mesh questions.
void InstallRenderMeshAnswers();
