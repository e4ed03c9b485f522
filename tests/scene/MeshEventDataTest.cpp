/*
 * Checks the values a new mesh event starts with, a round trip through its text form, and the
 * lookup of a null mesh handle. The round trip uses one descriptor both ways: its write function
 * fills a text stream, and the loader parses that text into a new object. The type has to be
 * registered before the descriptor is used for this. The loaded object goes back to the
 * descriptor's manager, while the others live on the stack.
 */
#include "scene/MeshEventData.h"

#include <gtest/gtest.h>

#include <string>

#include "reflect/TextOutputDataStream.h"
#include "resources/RsManager.h"
#include "resources/Rs_Descriptor.h"

namespace {

std::string WriteText(const MeshEventData& data) {
  TextOutputDataStream* stream = TextOutputDataStream::Create();
  MeshEventDataDescriptor()->GetWriteFn()(&data, *stream);
  // Copied into a string of its own, so the result outlives the stream deleted next.
  std::string text = stream->GetText().CStr();
  delete stream;
  return text;
}

TEST(MeshEventDataTest, DefaultsHoldStillAtFullSizeAndColourWithoutAMesh) {
  MeshEventData data;
  EXPECT_EQ(data.mesh.GetHandle(), kRsNullHandle);
  const struct {
    const char* name;
    const AttributeCurve* curve;
    float value;
  } rows[] = {
      {"OffsetX", &data.offsetX, 0.f},
      {"OffsetY", &data.offsetY, 0.f},
      {"OffsetZ", &data.offsetZ, 0.f},
      {"CustomScalar0", &data.customScalar0, 0.f},
      {"CustomScalar7", &data.customScalar7, 0.f},
      {"Scale", &data.scale, 1.f},
      {"ColorR", &data.colorR, 1.f},
      {"ColorG", &data.colorG, 1.f},
      {"ColorB", &data.colorB, 1.f},
      {"Transparency", &data.transparency, 1.f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (float t : {0.f, 0.5f, 1.f}) EXPECT_EQ(row.curve->Evaluate(t), row.value);
    // A constant curve has no timeline; x and y are 1 even for the rows whose value is 0, and only
    // z and w carry the value.
    const vec4 times = row.curve->GetTimesMinMax();
    EXPECT_EQ(times.x, 1.f);
    EXPECT_EQ(times.y, 1.f);
    EXPECT_EQ(times.z, row.value);
    EXPECT_EQ(times.w, row.value);
    EXPECT_TRUE(row.curve->GetTimeline().IsEmpty());
  }
  EXPECT_EQ(data.lifetime, 0.f);
  EXPECT_EQ(data.eventLifetime, 0.f);
  EXPECT_EQ(data.fadeInTime, 0.f);
  EXPECT_EQ(data.fadeOutTime, 0.f);
}

TEST(MeshEventDataTest, TheTextFormReadsBackAlike) {
  RegisterMeshEventDataType();
  const Rs_Descriptor* type = MeshEventDataDescriptor();
  EXPECT_STREQ(type->GetExtension(), "MshEv");
  MeshEventData data;
  data.lifetime = 2.5f;
  data.fadeOutTime = 0.25f;
  data.scale = AttributeCurve::MakeLinear(vec2{1.f, 3.f}, vec2{0.f, 0.f});
  const std::string text = WriteText(data);
  // CustomScalar7 and Mesh were left at their defaults, so finding them shows that unchanged
  // fields are written too. 2.5 and 0.25 are exact in binary, which lets the values read back be
  // compared with plain equality.
  for (const char* name : {"Lifetime=2.5", "CustomScalar7=", "FadeOutTime=0.25", "Mesh="})
    EXPECT_NE(text.find(name), std::string::npos) << name;
  auto* read =
      static_cast<MeshEventData*>(Rs_LoadTextResource(text.c_str(), uint32_t(text.size()), type));
  ASSERT_NE(read, nullptr) << text;
  EXPECT_EQ(read->lifetime, 2.5f);
  EXPECT_EQ(read->fadeOutTime, 0.25f);
  EXPECT_FLOAT_EQ(read->scale.Evaluate(1.f), 3.f);
  EXPECT_EQ(read->colorR.Evaluate(0.5f), 1.f);
  // Writing the loaded object again compares every written field at once, including those without
  // a check of their own.
  EXPECT_EQ(WriteText(*read), text);
  type->GetManager()->DeleteObject(type, read);
}

// The null handle is answered at once: nothing is loaded, and no resource
// system needs to be there.
TEST(MeshEventDataTest, GettingTheNullHandleAnswersNull) {
  EXPECT_EQ(RsRef<MeshEventData>::Get(kRsNullHandle), nullptr);
  EXPECT_EQ(RsRef<MeshEventData>().Get(), nullptr);
}

}  // namespace
