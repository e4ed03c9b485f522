// The level's ocean record: a new one is all zero, a copy keeps its own height,
// and the text form reads every attribute by name.
#include <gtest/gtest.h>

#include "reflect/Attribute.h"
#include "world/level/OceanData.h"

TEST(OceanDataTest, CopyKeepsTheHeightAndClearEmpties) {
  OceanData a, b;
  EXPECT_EQ(a.m_waveHeight, 0.0f);
  EXPECT_TRUE(a.m_foamTexture.IsNull());
  b.m_height = 3.0f;
  b.m_waveHeight = 1.5f;
  b.m_waveData2 = {1.0f, 0.0f, 0.5f, 2.0f};
  b.m_shallowColor = {0.1f, 0.2f, 0.3f};
  a.m_height = -5.0f;
  a.CopyFrom(b);
  EXPECT_EQ(a.m_height, -5.0f);
  EXPECT_EQ(a.m_waveHeight, 1.5f);
  EXPECT_EQ(a.m_waveData2.w, 2.0f);
  EXPECT_EQ(a.m_shallowColor.z, 0.3f);
  a.Clear();
  EXPECT_EQ(a.m_height, 0.0f);
  EXPECT_EQ(a.m_waveHeight, 0.0f);
  EXPECT_EQ(a.m_shallowColor.z, 0.0f);
}

TEST(OceanDataTest, EveryAttributeIsNamed) {
  const AttributeList& list = OceanData::GetAttributes();
  EXPECT_EQ(list.Count(), 39u);
  for (const char* name : {"Height", "WaveData0", "WaveData3", "NormalMapTexture", "FoamTexture",
                           "DepthTexture", "MacroFoamIntensity", "DeepColor", "ShallowColor"})
    EXPECT_NE(FindAttribute(name, list), nullptr) << name;
}
