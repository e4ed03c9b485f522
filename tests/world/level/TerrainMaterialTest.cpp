/*
 * Checks the values a terrain material works out when its setters run, so that they cannot drift
 * from the inputs. Setting the roughness yields the specular power, an index from 0 to 7 and that
 * index in eighths; setting the environment map intensity yields the flag that says whether the
 * map is used. The last test loads materials from text and expects the same derived values, which
 * shows that reading calls the setters instead of filling the fields directly.
 */
#include "world/level/TerrainMaterial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"
#include "support/LogCapture.h"

namespace {

TEST(TerrainMaterialTest, RoughnessKeepsThePowerAndIndex) {
  // The power is 1 / roughness, or 100000 when the roughness is zero or below. The indices agree
  // with the base-two logarithm of the power rounded up and held to 0..7: 0.1 gives power 10,
  // logarithm 3.32, index 4, while 2.0 gives power 0.5 and index 0.
  const struct {
    float roughness, power;
    int32_t index;
  } cases[] = {{0.0f, 100000.0f, 7}, {0.1f, 10.0f, 4},      {1.0f, 1.0f, 0},
               {2.0f, 0.5f, 0},      {0.03f, 1 / 0.03f, 6}, {-1.0f, 100000.0f, 7},
               {0.02f, 50.0f, 6},    {0.5f, 2.0f, 1},       {INFINITY, 0.0f, 0}};
  for (const auto& c : cases) {
    TerrainMaterial m;
    m.SetRoughness(c.roughness);
    EXPECT_EQ(m.GetRoughness(), c.roughness);
    EXPECT_FLOAT_EQ(m.m_specularPower, c.power) << c.roughness;
    EXPECT_EQ(m.m_specularIndex, c.index) << c.roughness;
    EXPECT_EQ(m.m_specularIndexEighths, float(c.index) / 8.0f) << c.roughness;
  }
  const TerrainMaterial fresh;
  EXPECT_FLOAT_EQ(fresh.m_specularPower, 33.333333f);
  EXPECT_EQ(fresh.m_specularIndex, 6);
  EXPECT_EQ(fresh.m_specularIndexEighths, 0.75f);
}

TEST(TerrainMaterialTest, ANaNRoughnessKeepsTheDefaultWithOneWarning) {
  LogCapture log;
  TerrainMaterial m;
  m.SetRoughness(NAN);
  EXPECT_EQ(m.GetRoughness(), TerrainMaterial::kDefaultRoughness);
  EXPECT_EQ(m.m_specularIndex, 6);
  EXPECT_EQ(log.Count("Roughness is not a number"), 1);
}

TEST(TerrainMaterialTest, TheEnvironmentMapIsUsedWhenItsIntensityIsNotZero) {
  TerrainMaterial m;
  EXPECT_FALSE(m.m_usesEnvironmentMap);
  // A negative intensity and NaN both turn the map on, since each compares as different from zero.
  for (float e : {0.5f, -1.0f, NAN}) {
    m.SetEnvironmentMapIntensity(e);
    EXPECT_TRUE(m.m_usesEnvironmentMap) << e;
  }
  m.SetEnvironmentMapIntensity(0.0f);
  EXPECT_FALSE(m.m_usesEnvironmentMap);
  EXPECT_EQ(m.GetEnvironmentMapIntensity(), 0.0f);
}

TEST(TerrainMaterialTest, TheTextFormGoesThroughTheSetters) {
  RegisterTerrainMaterialType();
  const Rs_Descriptor* type = TerrainMaterialDescriptor();
  EXPECT_STREQ(type->GetExtension(), "TMtrl");
  EXPECT_STREQ(type->GetDescription(), "TerrainMaterial");
  const struct {
    const char* text;
    float power;
    int32_t index;
    bool environment;
  } cases[] = {
      {"TerrainMaterial{Roughness=0.1;EnvironmentMapIntensity=0.5;}", 10.0f, 4, true},
      {"TerrainMaterial{SpecularIntensity=2;}", 1 / 0.03f, 6, false},
  };
  for (const auto& c : cases) {
    auto* m =
        static_cast<TerrainMaterial*>(Rs_LoadTextResource(c.text, uint32_t(strlen(c.text)), type));
    ASSERT_NE(m, nullptr) << c.text;
    EXPECT_FLOAT_EQ(m->m_specularPower, c.power) << c.text;
    EXPECT_EQ(m->m_specularIndex, c.index) << c.text;
    EXPECT_EQ(m->m_usesEnvironmentMap, c.environment) << c.text;
    // The texts name neither of these two fields, so they must keep their defaults.
    EXPECT_EQ(m->m_physicsMaterial, kPMT_Dirt);
    EXPECT_EQ(m->m_glossMask, (vec3{0.3f, 0.59f, 0.11f}));
    TextOutputDataStream* out = TextOutputDataStream::Create();
    type->GetWriteFn()(m, *out);
    const std::string written = out->GetText().CStr();
    delete out;
    EXPECT_NE(written.find("Roughness="), std::string::npos) << written;
    // The loaded object goes back through its type's manager, not through a plain delete.
    type->GetManager()->DeleteObject(type, m);
  }
}

}  // namespace
