#pragma once
// The ocean of a level: wave, foam, normal-map and colour values and three
// textures, a resource ("Ocean") in the text form of reflected data. The scene
// graph holds the level's and copies it into each frame. A new object has no
// textures and every value zero. Main thread.
#include "core/math/Vec.h"
#include "reflect/RTTIType.h"
#include "resources/RsRef.h"
#include "world/level/LevelPlaceholders.h"

class OceanData : public RTTIObject {
  RTTI_DECLARE_CLASS(OceanData)

 public:
  // As a new object: the start of a weighted sum.
  void Clear();
  // Every field but Height.
  void CopyFrom(const OceanData& other);

  float m_height = 0.0f;
  float m_waveHeight = 0.0f;
  float m_waveNormalIntensity = 0.0f;
  // Each: direction x and z, weight, speed.
  vec4 m_waveData0{0.0f, 0.0f, 0.0f, 0.0f};
  vec4 m_waveData1{0.0f, 0.0f, 0.0f, 0.0f};
  vec4 m_waveData2{0.0f, 0.0f, 0.0f, 0.0f};
  vec4 m_waveData3{0.0f, 0.0f, 0.0f, 0.0f};
  vec3 m_waveCenter{0.0f, 0.0f, 0.0f};
  float m_environmentMapIntensity = 0.0f;
  float m_refractionIntensity = 0.0f;
  float m_specularIntensity = 0.0f;
  float m_fresnel = 0.0f;
  float m_softScale = 0.0f;
  RsRef<Texture> m_normalMapTexture;
  vec2 m_normalMapIntensity{0.0f, 0.0f};
  vec2 m_normalMapTile{0.0f, 0.0f};
  vec2 m_normalMapScroll{0.0f, 0.0f};
  vec2 m_normalMapTurbulenceRate{0.0f, 0.0f};
  vec2 m_normalMapTurbulenceIntensity{0.0f, 0.0f};
  RsRef<Texture> m_foamTexture;
  vec3 m_foamIntensity{0.0f, 0.0f, 0.0f};
  vec3 m_foamTile{0.0f, 0.0f, 0.0f};
  vec3 m_foamScroll{0.0f, 0.0f, 0.0f};
  vec3 m_foamTurbulenceRate{0.0f, 0.0f, 0.0f};
  vec3 m_foamTurbulenceIntensity{0.0f, 0.0f, 0.0f};
  RsRef<Texture> m_depthTexture;
  float m_parallaxIntensity = 0.0f;
  vec2 m_attenuationDistance{0.0f, 0.0f};
  vec2 m_attenuationAngle{0.0f, 0.0f};
  float m_shoreFoamSoftMult = 0.0f;
  float m_leadingEdgeFoamSoftMult = 0.0f;
  float m_transparencySoftMult = 0.0f;
  float m_refractionSoftMult = 0.0f;
  float m_waveHeightModPower = 0.0f;
  float m_waveHeightBoost = 0.0f;
  float m_shoreFoamIntensity = 0.0f;
  float m_macroFoamIntensity = 0.0f;
  vec3 m_deepColor{0.0f, 0.0f, 0.0f};
  vec3 m_shallowColor{0.0f, 0.0f, 0.0f};
};

// The class and its resource type (start-up, once; repeating is harmless).
void RegisterOceanDataType();
