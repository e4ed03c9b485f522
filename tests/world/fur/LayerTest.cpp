// A fur layer's defaults: what a grown list and a layer read from text start from.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "world/fur/Layer.h"

namespace {

std::string Text(const Layer& layer) {
  TextOutputDataStream out;
  ValueCodec<Layer>::Write(out, layer);
  return out.GetText().CStr();
}

TEST(LayerTest, NewLayersStartFromTheDefaults) {
  Array<Layer> layers(kMem_Gameplay);
  Layer* grown = layers.AddDefault();
  // Every reflected member at its default, in the list's order.
  EXPECT_EQ(Text(*grown),
            "Layer{FurVelocityScale=<6,6,0.31>;BaseLength=0.17;DepthScale=2.5;DensityTexture=;"
            "RandomPuff=0;Density=10;LODFadeRange=<50,15>;CurvatureLimits=<-1000,1000>;"
            "BaseOffset=0.02;BaseWidth=0.029999999;SecondaryDirection=<0,1,0>;Rotation=0.60000002;"
            "DoubleSided=0;CurvatureScale=0.85000002;ForceScale=<6.5,6.5,0.31>;BasePuff=0;"
            "RandomSeed=1;LODStrandRate=<30,10>;RandomScale=0.5;PrimaryDirection=<0,0,1>;"
            "Material=;}");
  EXPECT_EQ(grown->furValue, 3u);
  for (uint32_t word : grown->furWords) EXPECT_EQ(word, 0u);

  // Read from text: what the text names changes, the rest keeps its default.
  Layer read;
  const char* text = "Layer{Density=5;RandomSeed=9;LODFadeRange=<1,2>;}";
  TextInputDataStream in(text, uint32_t(strlen(text)));
  ValueCodec<Layer>::Read(in, read);
  EXPECT_FALSE(in.HasError());
  EXPECT_EQ(read.density, 5.0f);
  EXPECT_EQ(read.randomSeed, 9u);
  EXPECT_EQ(read.lodFadeRange.x, 1.0f);
  EXPECT_EQ(read.lodFadeRange.y, 2.0f);
  EXPECT_EQ(read.baseLength, 0.17f);
  EXPECT_EQ(read.forceScale.z, 0.31f);
  EXPECT_EQ(read.curvatureLimits.x, -1000.0f);
}

}  // namespace
