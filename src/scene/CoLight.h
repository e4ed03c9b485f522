#pragma once
// Dynamic lights as components: CoPointLight falls off between two radii around a
// point, CoProjectedLight projects a texture along a direction, in parallel or in
// perspective. A light sits in the scene graph's light list while attached, is
// updated once a frame (flicker, world position, projection) and answers whether
// the frame shows it. Presentation only: the flicker draws from the scene's own
// generator, never the simulation's. Main thread.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"
#include "core/math/Box3.h"
#include "core/math/Frustum.h"
#include "core/math/Mat4.h"
#include "core/math/Vec.h"
#include "resources/RsRef.h"
#include "world/Component.h"
#include "world/level/LevelPlaceholders.h"

class CoTransform;
class SceneFrame;
struct LightRecord;
struct ShaderNameRecord;

class CoLight : public Component {
  RTTI_DECLARE_CLASS(CoLight)

 public:
  void OnAttach() override;
  void OnDetach() override;
  void OnComponentRemoved(Component* other) override;
  void OnComponentsReady() override;
  // Flicker and world position.
  virtual void Update(float dt);
  virtual bool IsVisible(const SceneFrame&) const { return false; }

  // The shared parameters of a level's light record.
  void CopyParameters(const LightRecord& record);
  // (brightness + flicker) x intensity scale; its size unless subtractive.
  float EffectiveBrightness() const;

  // The parameter block.
  vec3 m_position{0.0f, 0.0f, 0.0f};
  vec3 m_color{1.0f, 1.0f, 1.0f};
  vec3 m_tint{1.0f, 1.0f, 1.0f};
  float m_brightness = 1.0f;
  float m_flickerRate = 0.0f;
  float m_flickerScale = 0.0f;
  float m_specularIntensity = 0.0f;
  float m_shadowAttenuation = 0.0f;
  float m_lodScale = 1.0f;
  bool m_allowSubtractiveBlend = false;
  bool m_affectStaticOnly = false;
  // Run time.
  CoTransform* m_transform = nullptr;
  uint8_t m_enabled = 1;
  float m_intensityScale = 1.0f;
  float m_flickerOffset = 0.0f;
  float m_flickerPhase = 0.0f;
  float m_flickerValue = 0.0f;
  vec3 m_worldPosition{0.0f, 0.0f, 0.0f};

 protected:
  void WarnRefused(const char* attribute, float value) const;
};

class CoPointLight : public CoLight {
  RTTI_DECLARE_CLASS(CoPointLight)

 public:
  void Update(float dt) override;
  bool IsVisible(const SceneFrame& frame) const override;
  void CopyPointParameters(const LightRecord& record);

  vec3 m_innerColor{1.0f, 1.0f, 1.0f};
  float m_innerBrightness = 1.0f;
  float m_innerRadius = 0.0f;
  float m_outerRadius = 1.0f;
  float m_fresnel = 0.0f;
  mat4 m_volumeMatrix = mat4::kIdentity;
};

class CoProjectedLight : public CoLight {
  RTTI_DECLARE_CLASS(CoProjectedLight)

 public:
  // The projection is rebuilt at or beyond this field of view; below it, parallel.
  static constexpr float kParallelBelow = 0.00001f;
  static constexpr float kMaxFieldOfView = 179.0f;
  static constexpr float kVisibleDistance = 220.0f;

  ~CoProjectedLight() override;
  void OnMessage(Message* message) override;
  void OnComponentRemoved(Component* other) override;
  void OnComponentsReady() override;
  void Update(float dt) override;
  bool IsVisible(const SceneFrame& frame) const override;
  void CopyProjectedParameters(const LightRecord& record);
  // Holds one use of the texture; the previous uses are released.
  void SetTexture(const RsRef<Texture>& texture);

  // Accessors: each setter marks the projection for a rebuild.
  vec3 GetProjectionVector() const { return m_projectionVector; }
  void SetProjectionVector(vec3 v);
  vec3 GetUpVector() const { return m_upVector; }
  void SetUpVector(vec3 v);
  float GetDiameter() const { return m_diameter; }
  void SetDiameter(float d);
  float GetFarDistance() const { return m_farDistance; }
  void SetFarDistance(float d);
  float GetNearDistance() const { return m_nearDistance; }
  void SetNearDistance(float d);
  float GetFieldOfView() const { return m_fieldOfView; }
  void SetFieldOfView(float degrees);
  String GetShaderName() const;
  void SetShaderName(const String& name);

  RsRef<Texture> m_texture;
  vec3 m_projectionVector{0.0f, -1.0f, 0.0f};
  vec3 m_upVector{0.0f, 0.0f, -1.0f};
  float m_diameter = 1.0f;
  float m_farDistance = 1000.0f;
  float m_nearDistance = 1000.0f;
  float m_fadeInDistance = 1.0f;
  float m_fieldOfView = 0.0f;
  const ShaderNameRecord* m_shader = nullptr;
  Array<RsHandle> m_textureUses{kMem_SceneGraph};
  uint64_t m_transformStamp = 0;
  uint8_t m_dirty = 1;
  vec3 m_worldUp{0.0f, 0.0f, -1.0f};
  vec3 m_worldDirection{0.0f, -1.0f, 0.0f};
  float m_backOff = 0.0f;
  mat4 m_viewProjection = mat4::kIdentity;
  mat4 m_volumeMatrix = mat4::kIdentity;
  vec3 m_volumeCentre{0.0f, 0.0f, 0.0f};
  mat4 m_textureMatrix = mat4::kIdentity;
  Box3 m_frustumBounds{};
  Frustum m_frustum{};

 private:
  void Rebuild();
  // An up vector (nearly) along the projection is replaced by another axis.
  vec3 UsableUp(vec3 projection, vec3 up) const;
};

// Registers the light classes (once).
void RegisterLightComponents();
