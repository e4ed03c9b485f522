// The frame's ocean record copied out for the draw; kept apart from the files that
// name textures by the graphics class.
#include "scene/OceanSurface.h"
#include "scene/SceneFrame.h"
#include "world/level/OceanData.h"

// Copies the values unchecked. OceanSurface::Draw repairs non-finite ones in its own copy, so the
// frame's record stays as it was.
OceanInputs ReadOceanInputs(const SceneFrame& frame) {
  OceanInputs in;
  const OceanData* o = frame.ocean;
  // Without a record the defaults go back with enabled false, which PlanSurface answers with no
  // draw.
  if (!o) return in;
  in.enabled = true;
  in.height = o->m_height;
  in.waveHeight = o->m_waveHeight;
  in.waveNormalIntensity = o->m_waveNormalIntensity;
  // In each wave vector the draw reads x and y as the direction, z as the weight and w as the
  // speed.
  in.waveData[0] = o->m_waveData0;
  in.waveData[1] = o->m_waveData1;
  in.waveData[2] = o->m_waveData2;
  in.waveData[3] = o->m_waveData3;
  in.waveCenter = o->m_waveCenter;
  in.environmentMapIntensity = o->m_environmentMapIntensity;
  in.refractionIntensity = o->m_refractionIntensity;
  in.specularIntensity = o->m_specularIntensity;
  in.fresnel = o->m_fresnel;
  in.softScale = o->m_softScale;
  // The three textures travel as plain handle numbers, so readers of OceanInputs need no texture
  // type.
  in.normalMapTexture = o->m_normalMapTexture.GetHandle();
  in.foamTexture = o->m_foamTexture.GetHandle();
  in.depthTexture = o->m_depthTexture.GetHandle();
  in.normalMapIntensity = o->m_normalMapIntensity;
  in.normalMapTile = o->m_normalMapTile;
  in.normalMapScroll = o->m_normalMapScroll;
  in.normalMapTurbulenceRate = o->m_normalMapTurbulenceRate;
  in.normalMapTurbulenceIntensity = o->m_normalMapTurbulenceIntensity;
  in.foamIntensity = o->m_foamIntensity;
  in.foamTile = o->m_foamTile;
  in.foamScroll = o->m_foamScroll;
  in.foamTurbulenceRate = o->m_foamTurbulenceRate;
  in.foamTurbulenceIntensity = o->m_foamTurbulenceIntensity;
  in.parallaxIntensity = o->m_parallaxIntensity;
  // The y distance also decides where PlanSurface splits the grid between the two techniques.
  in.attenuationDistance = o->m_attenuationDistance;
  // In degrees; the draw hands the shader their cosines.
  in.attenuationAngle = o->m_attenuationAngle;
  in.shoreFoamSoftMult = o->m_shoreFoamSoftMult;
  in.leadingEdgeFoamSoftMult = o->m_leadingEdgeFoamSoftMult;
  in.transparencySoftMult = o->m_transparencySoftMult;
  in.refractionSoftMult = o->m_refractionSoftMult;
  in.waveHeightModPower = o->m_waveHeightModPower;
  in.waveHeightBoost = o->m_waveHeightBoost;
  in.shoreFoamIntensity = o->m_shoreFoamIntensity;
  in.macroFoamIntensity = o->m_macroFoamIntensity;
  in.deepColor = o->m_deepColor;
  in.shallowColor = o->m_shallowColor;
  return in;
}
