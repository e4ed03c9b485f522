/*
 * Describes the MeshEventData resource to the reflection and resource systems. The constructor
 * gives each curve a neutral constant, and DeclareAttributes ties members to the names used in the
 * text data. RegisterMeshEventDataType then hands the descriptor, the attribute list and the text
 * reader and writer to the resource system, which has to happen before such data can be read by
 * type.
 */
#include "scene/MeshEventData.h"

#include "resources/Rs_Descriptor.h"

REFLECT_DEFINE_STRUCT(MeshEventData, "class MeshEventData")

namespace {

// A curve without keys that holds `value`, its breaks and range as given.
AttributeCurve Constant(float value, const vec4& timesMinMax) {
  // Both end values are the same and the second pair is zero, so the curve yields `value` over its
  // whole length.
  AttributeCurve curve = AttributeCurve::MakeLinear(vec2{value, value}, vec2{0.f, 0.f});
  curve.SetTimesMinMax(timesMinMax);
  return curve;
}

}  // namespace

// The defaults leave a mesh as it is: offsets add 0, while scale, colour and transparency multiply
// by 1. The last two numbers of each vec4 are the range and match the constant held.
MeshEventData::MeshEventData() {
  const AttributeCurve zero = Constant(0.f, vec4{1.f, 1.f, 0.f, 0.f});
  const AttributeCurve one = Constant(1.f, vec4{1.f, 1.f, 1.f, 1.f});
  offsetX = offsetY = offsetZ = zero;
  for (AttributeCurve* c : {&customScalar0, &customScalar1, &customScalar2, &customScalar3,
                            &customScalar4, &customScalar5, &customScalar6, &customScalar7})
    *c = zero;
  scale = colorR = colorG = colorB = transparency = one;
}

// The quoted names are what the text data is matched by. Changing one cuts existing data off from
// its member, whereas the member itself can be renamed freely.
void MeshEventData::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, MeshEventData, mesh, "Mesh");
  REFLECT_MEMBER(list, MeshEventData, offsetX, "OffsetX");
  REFLECT_MEMBER(list, MeshEventData, offsetY, "OffsetY");
  REFLECT_MEMBER(list, MeshEventData, offsetZ, "OffsetZ");
  REFLECT_MEMBER(list, MeshEventData, scale, "Scale");
  REFLECT_MEMBER(list, MeshEventData, colorR, "ColorR");
  REFLECT_MEMBER(list, MeshEventData, colorG, "ColorG");
  REFLECT_MEMBER(list, MeshEventData, colorB, "ColorB");
  REFLECT_MEMBER(list, MeshEventData, transparency, "Transparency");
  REFLECT_MEMBER(list, MeshEventData, customScalar0, "CustomScalar0");
  REFLECT_MEMBER(list, MeshEventData, customScalar1, "CustomScalar1");
  REFLECT_MEMBER(list, MeshEventData, customScalar2, "CustomScalar2");
  REFLECT_MEMBER(list, MeshEventData, customScalar3, "CustomScalar3");
  REFLECT_MEMBER(list, MeshEventData, customScalar4, "CustomScalar4");
  REFLECT_MEMBER(list, MeshEventData, customScalar5, "CustomScalar5");
  REFLECT_MEMBER(list, MeshEventData, customScalar6, "CustomScalar6");
  REFLECT_MEMBER(list, MeshEventData, customScalar7, "CustomScalar7");
  REFLECT_MEMBER(list, MeshEventData, lifetime, "Lifetime");
  REFLECT_MEMBER(list, MeshEventData, eventLifetime, "EventLifetime");
  REFLECT_MEMBER(list, MeshEventData, fadeInTime, "FadeInTime");
  REFLECT_MEMBER(list, MeshEventData, fadeOutTime, "FadeOutTime");
}

namespace {

// Stands before the descriptor so that it is constructed first, because statics of one source are
// built in order.
RsObjectManager<MeshEventData> g_manager(kMem_GameRsrc);
Rs_Descriptor g_descriptor("MeshEventData", "MshEv", "Mesh event data",
                           uint32_t(sizeof(MeshEventData)), kRsCat_Render, 0x0, 1, 0, &g_manager);

}  // namespace

Rs_Descriptor* MeshEventDataDescriptor() { return &g_descriptor; }

void RegisterMeshEventDataType() {
  // A type index is present once the type has been registered, which makes a second call harmless.
  if (g_descriptor.GetTypeIndex() != Rs_Descriptor::kNoTypeIndex) return;
  Rs_Descriptor::Register(&g_descriptor, &MeshEventData::GetAttributes,
                          &RsClassTextFunctions<MeshEventData>::Write,
                          &RsClassTextFunctions<MeshEventData>::Read);
}
