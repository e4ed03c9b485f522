/*
 * Describes the ocean settings of a level to the reflection system, copies and resets them, and
 * registers them as a resource type. DeclareAttributes names the fields, and RegisterOceanDataType
 * passes that attribute list to the resource system along with the text read and write functions,
 * so there is no hand-written file format as ObjectData has. CopyFrom carries over everything
 * named there except the height, which stays with the target, and Clear builds on it. A new
 * setting therefore needs an entry in DeclareAttributes and a line in CopyFrom.
 */
#include "world/level/OceanData.h"

#include "reflect/Attribute.h"
#include "reflect/MathText.h"
#include "reflect/ReflectRegistration.h"
#include "resources/RsManager.h"

RTTI_DEFINE_CLASS(OceanData, RTTIObject, kMem_Level)

void OceanData::DeclareAttributes(AttributeList& list) {
  using D = OceanData;
  // The string is the attribute's name and is independent of the member's, so a member can be
  // renamed in C++ while its attribute name stays the same. The height is listed here although
  // CopyFrom leaves it out.
  REFLECT_MEMBER(list, D, m_height, "Height");
  REFLECT_MEMBER(list, D, m_waveHeight, "WaveHeight");
  REFLECT_MEMBER(list, D, m_waveNormalIntensity, "WaveNormalIntensity");
  REFLECT_MEMBER(list, D, m_waveData0, "WaveData0");
  REFLECT_MEMBER(list, D, m_waveData1, "WaveData1");
  REFLECT_MEMBER(list, D, m_waveData2, "WaveData2");
  REFLECT_MEMBER(list, D, m_waveData3, "WaveData3");
  REFLECT_MEMBER(list, D, m_waveCenter, "WaveCenter");
  REFLECT_MEMBER(list, D, m_environmentMapIntensity, "EnvironmentMapIntensity");
  REFLECT_MEMBER(list, D, m_refractionIntensity, "RefractionIntensity");
  REFLECT_MEMBER(list, D, m_specularIntensity, "SpecularIntensity");
  REFLECT_MEMBER(list, D, m_fresnel, "Fresnel");
  REFLECT_MEMBER(list, D, m_softScale, "SoftScale");
  REFLECT_MEMBER(list, D, m_normalMapTexture, "NormalMapTexture");
  REFLECT_MEMBER(list, D, m_normalMapIntensity, "NormalMapIntensity");
  REFLECT_MEMBER(list, D, m_normalMapTile, "NormalMapTile");
  REFLECT_MEMBER(list, D, m_normalMapScroll, "NormalMapScroll");
  REFLECT_MEMBER(list, D, m_normalMapTurbulenceRate, "NormalMapTurbulenceRate");
  REFLECT_MEMBER(list, D, m_normalMapTurbulenceIntensity, "NormalMapTurbulenceIntensity");
  REFLECT_MEMBER(list, D, m_foamTexture, "FoamTexture");
  REFLECT_MEMBER(list, D, m_foamIntensity, "FoamIntensity");
  REFLECT_MEMBER(list, D, m_foamTile, "FoamTile");
  REFLECT_MEMBER(list, D, m_foamScroll, "FoamScroll");
  REFLECT_MEMBER(list, D, m_foamTurbulenceRate, "FoamTurbulenceRate");
  REFLECT_MEMBER(list, D, m_foamTurbulenceIntensity, "FoamTurbulenceIntensity");
  REFLECT_MEMBER(list, D, m_depthTexture, "DepthTexture");
  REFLECT_MEMBER(list, D, m_parallaxIntensity, "ParallaxIntensity");
  REFLECT_MEMBER(list, D, m_attenuationDistance, "AttenuationDistance");
  REFLECT_MEMBER(list, D, m_attenuationAngle, "AttenuationAngle");
  REFLECT_MEMBER(list, D, m_shoreFoamSoftMult, "ShoreFoamSoftMult");
  REFLECT_MEMBER(list, D, m_leadingEdgeFoamSoftMult, "LeadingEdgeFoamSoftMult");
  REFLECT_MEMBER(list, D, m_transparencySoftMult, "TransparencySoftMult");
  REFLECT_MEMBER(list, D, m_refractionSoftMult, "RefractionSoftMult");
  REFLECT_MEMBER(list, D, m_waveHeightModPower, "WaveHeightModPower");
  REFLECT_MEMBER(list, D, m_waveHeightBoost, "WaveHeightBoost");
  REFLECT_MEMBER(list, D, m_shoreFoamIntensity, "ShoreFoamIntensity");
  REFLECT_MEMBER(list, D, m_macroFoamIntensity, "MacroFoamIntensity");
  REFLECT_MEMBER(list, D, m_deepColor, "DeepColor");
  REFLECT_MEMBER(list, D, m_shallowColor, "ShallowColor");
}

// Takes the defaults from a newly constructed object, so they are not repeated here and cannot
// drift from the member initial values.
void OceanData::Clear() {
  const OceanData fresh;
  CopyFrom(fresh);
  // Needed because CopyFrom keeps the target's height: with a height of 12, the call above leaves
  // 12, and only this line brings back the default.
  m_height = fresh.m_height;
}

// Copies the look of another ocean while this one stays at its own level. With a height of 5 here
// and 20 in the other, the result has the other's waves, colours and textures at height 5. Copying
// an object onto itself changes nothing.
void OceanData::CopyFrom(const OceanData& other) {
  const float height = m_height;
  m_waveHeight = other.m_waveHeight;
  m_waveNormalIntensity = other.m_waveNormalIntensity;
  m_waveData0 = other.m_waveData0;
  m_waveData1 = other.m_waveData1;
  m_waveData2 = other.m_waveData2;
  m_waveData3 = other.m_waveData3;
  m_waveCenter = other.m_waveCenter;
  m_environmentMapIntensity = other.m_environmentMapIntensity;
  m_refractionIntensity = other.m_refractionIntensity;
  m_specularIntensity = other.m_specularIntensity;
  m_fresnel = other.m_fresnel;
  m_softScale = other.m_softScale;
  m_normalMapTexture = other.m_normalMapTexture;
  m_normalMapIntensity = other.m_normalMapIntensity;
  m_normalMapTile = other.m_normalMapTile;
  m_normalMapScroll = other.m_normalMapScroll;
  m_normalMapTurbulenceRate = other.m_normalMapTurbulenceRate;
  m_normalMapTurbulenceIntensity = other.m_normalMapTurbulenceIntensity;
  m_foamTexture = other.m_foamTexture;
  m_foamIntensity = other.m_foamIntensity;
  m_foamTile = other.m_foamTile;
  m_foamScroll = other.m_foamScroll;
  m_foamTurbulenceRate = other.m_foamTurbulenceRate;
  m_foamTurbulenceIntensity = other.m_foamTurbulenceIntensity;
  m_depthTexture = other.m_depthTexture;
  m_parallaxIntensity = other.m_parallaxIntensity;
  m_attenuationDistance = other.m_attenuationDistance;
  m_attenuationAngle = other.m_attenuationAngle;
  m_shoreFoamSoftMult = other.m_shoreFoamSoftMult;
  m_leadingEdgeFoamSoftMult = other.m_leadingEdgeFoamSoftMult;
  m_transparencySoftMult = other.m_transparencySoftMult;
  m_refractionSoftMult = other.m_refractionSoftMult;
  m_waveHeightModPower = other.m_waveHeightModPower;
  m_waveHeightBoost = other.m_waveHeightBoost;
  m_shoreFoamIntensity = other.m_shoreFoamIntensity;
  m_macroFoamIntensity = other.m_macroFoamIntensity;
  m_deepColor = other.m_deepColor;
  m_shallowColor = other.m_shallowColor;
  m_height = height;
}

namespace {

RsObjectManager<OceanData> g_oceanManager(kMem_Level);
// Points at the manager above, so both are file-scope objects that last as long as the program.
// Unlike ObjectData's, this descriptor is registered itself and needs no settings taken from
// another.
Rs_Descriptor g_oceanDescriptor("OceanData", "Ocean", "Ocean surface of a level",
                                uint32_t(sizeof(OceanData)), kRsCat_World, kRsFlag_KeepExtension, 0,
                                1, &g_oceanManager);
const RTTIClassEntry kOceanClasses[] = {RTTI_CLASS_ENTRY(OceanData)};

}  // namespace

Rs_Descriptor* OceanDataDescriptor() { return &g_oceanDescriptor; }

// The work sits in the initializer of a function-local static, which C++ runs once; a second
// thread calling meanwhile waits until it is finished. Further calls cost only the check.
void RegisterOceanDataType() {
  static const bool done = [] {
    // The class is entered before the resource type whose attribute and text functions depend on
    // it.
    RegisterClasses("ocean", kOceanClasses);
    // Skips a descriptor that already has a type index, so it is not registered a second time. The
    // result of Register is not examined, and done becomes true either way, so a failed
    // registration is not tried again.
    if (g_oceanDescriptor.GetTypeIndex() == Rs_Descriptor::kNoTypeIndex)
      Rs_Descriptor::Register(&g_oceanDescriptor, &OceanData::GetAttributes,
                              &RsTextFunctions<OceanData>::Write,
                              &RsTextFunctions<OceanData>::Read);
    return true;
  }();
  (void)done;
}
