#pragma once
// One surface the terrain blends: albedo and normal textures, colours, lighting
// terms and the physical material, a text resource ("TMtrl"). The roughness and
// the environment-map intensity go through setters that keep the values the
// terrain shader wants ready. Read on the resource thread, then immutable.
#include <cstdint>

#include "core/math/Vec.h"
#include "physics/PhysicalSurfaceMap.h"
#include "reflect/Attribute.h"
#include "resources/RsManager.h"
#include "resources/RsRef.h"
#include "resources/TextureType.h"

struct TerrainMaterial : Object {
  REFLECT_DECLARE_STRUCT(TerrainMaterial)

 public:
  static constexpr float kDefaultRoughness = 0.03f;

  TerrainMaterial();

  // A NaN keeps the default (its power could not become an integer), with a warning.
  void SetRoughness(float roughness);
  float GetRoughness() const { return m_roughness; }
  void SetEnvironmentMapIntensity(float intensity);
  float GetEnvironmentMapIntensity() const { return m_environmentMapIntensity; }

  RsRef<Texture> m_diffuseTexture;
  RsRef<Texture> m_normalTexture;
  vec3 m_diffuseColor{1.0f, 1.0f, 1.0f};
  vec3 m_specularColor{0.0f, 0.0f, 0.0f};
  vec3 m_glossMask{0.3f, 0.59f, 0.11f};
  float m_specularIntensity = 1.0f;
  float m_roughness = kDefaultRoughness;
  float m_environmentMapIntensity = 0.0f;
  float m_aoStrength = 1.0f;
  float m_normalScale = 1.0f;
  float m_normalLodScale = 1.0f;
  PhysicalMaterialType m_physicsMaterial = kPMT_Dirt;
  // Derived by the setters.
  float m_specularPower = 0.0f;
  float m_specularIndexEighths = 0.0f;
  int32_t m_specularIndex = 0;
  bool m_usesEnvironmentMap = false;
};
DECLARE_CLASS_SPELLING(TerrainMaterial, "class TerrainMaterial");

// The type "TerrainMaterial" ("TMtrl").
Rs_Descriptor* TerrainMaterialDescriptor();
RS_DESCRIPTOR_OF(TerrainMaterial, TerrainMaterialDescriptor());
// Registers the type (nothing when it is registered).
void RegisterTerrainMaterialType();
