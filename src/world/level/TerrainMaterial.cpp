/*
 * Keeps a terrain material's shading values in step with its text attributes and registers the
 * material as a resource type. Roughness and environment-map intensity are bound through setters,
 * so reading them from text also refreshes the specular power, its index and the environment-map
 * flag. The other attributes write their members directly and have nothing derived from them here.
 */
#include "world/level/TerrainMaterial.h"

#include "core/Log.h"
#include "reflect/MathText.h"
#include "resources/Rs_Descriptor.h"

REFLECT_DEFINE_STRUCT(TerrainMaterial, "class TerrainMaterial")

TerrainMaterial::TerrainMaterial() { SetRoughness(kDefaultRoughness); }

void TerrainMaterial::SetRoughness(float roughness) {
  // Only a NaN differs from itself.
  if (roughness != roughness) {
    LOG_WARN(kLogCh_Rsrc, "terrain material: Roughness is not a number; %g kept",
             double(kDefaultRoughness));
    roughness = kDefaultRoughness;
  }
  m_roughness = roughness;
  // The floor covers zero and negative roughness, giving a power of about 100000 instead of a
  // division by zero or a negative power.
  const float power = 1.0f / (roughness > 0.00001f ? roughness : 0.00001f);
  m_specularPower = power;
  // The power is at most 100000 here, so the truncation is defined.
  const int32_t whole = int32_t(power);
  // Finds the smallest index whose power of two reaches the truncated power, capped at 7. The
  // default roughness 0.03 gives a power of 33.3, truncated to 33; 32 is too small and 64 is
  // enough, so the index is 6 and its eighths 0.75. A roughness of 1 or more gives index 0.
  int32_t index = 0;
  if (whole > 1)
    while (index < 7 && (1 << index) < whole) ++index;
  m_specularIndex = index;
  m_specularIndexEighths = float(index) / 8.0f;
}

void TerrainMaterial::SetEnvironmentMapIntensity(float intensity) {
  m_environmentMapIntensity = intensity;
  // Recomputed on each call, so setting the intensity back to zero clears the flag.
  m_usesEnvironmentMap = intensity != 0.0f;  // a NaN counts as set
}

void TerrainMaterial::DeclareAttributes(AttributeList& list) {
  using M = TerrainMaterial;
  REFLECT_MEMBER(list, M, m_diffuseTexture, "DiffuseTexture");
  REFLECT_MEMBER(list, M, m_normalTexture, "NormalTexture");
  REFLECT_MEMBER(list, M, m_diffuseColor, "DiffuseColor");
  REFLECT_MEMBER(list, M, m_specularColor, "SpecularColor");
  REFLECT_MEMBER(list, M, m_glossMask, "GlossMask");
  REFLECT_MEMBER(list, M, m_specularIntensity, "SpecularIntensity");
  // Binding m_roughness directly would leave the specular values of the previous roughness in
  // place.
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, M>("Roughness", &M::GetRoughness,
                                                                      &M::SetRoughness));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, M>(
                         "EnvironmentMapIntensity", &M::GetEnvironmentMapIntensity,
                         &M::SetEnvironmentMapIntensity));
  REFLECT_MEMBER(list, M, m_aoStrength, "AOStrength");
  REFLECT_MEMBER(list, M, m_normalScale, "NormalScale");
  REFLECT_MEMBER(list, M, m_normalLodScale, "NormalLODScale");
  REFLECT_MEMBER(list, M, m_physicsMaterial, "PhysicsMaterial");
}

namespace {

RsObjectManager<TerrainMaterial> g_terrainMaterialManager(kMem_Terrain);
Rs_Descriptor g_terrainMaterialDescriptor("TerrainMaterial", "TMtrl", "TerrainMaterial",
                                          uint32_t(sizeof(TerrainMaterial)), kRsCat_Render, 0x0, 1,
                                          0, &g_terrainMaterialManager);

}  // namespace

Rs_Descriptor* TerrainMaterialDescriptor() { return &g_terrainMaterialDescriptor; }

void RegisterTerrainMaterialType() {
  if (g_terrainMaterialDescriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Rs_Descriptor::Register(&g_terrainMaterialDescriptor, &TerrainMaterial::GetAttributes,
                          &RsClassTextFunctions<TerrainMaterial>::Write,
                          &RsClassTextFunctions<TerrainMaterial>::Read);
}
