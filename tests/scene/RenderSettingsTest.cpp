// The settings records: defaults, the reciprocal depth control, the switch
// table at construction and the zero forms.
#include <gtest/gtest.h>

#include "reflect/Attribute.h"
#include "scene/RenderSettings.h"

TEST(RenderSettingsTest, PostDepthControlIsStoredAsItsReciprocal) {
  struct Case {
    float written, stored, read;
  };
  const Case cases[] = {
      {0.0f, 1e9f, 1e-9f},  // zero stores 1e9; reading the stored 1e9 gives its reciprocal
      {2.0f, 0.5f, 2.0f},
      {-4.0f, -0.25f, -4.0f},
  };
  for (const Case& c : cases) {
    PostSettings post;
    post.SetPostDepthControl(c.written);
    EXPECT_FLOAT_EQ(post.m_postDepthControlInverse, c.stored) << c.written;
    EXPECT_FLOAT_EQ(post.GetPostDepthControl(), c.read) << c.written;
  }
  // Through the attribute, as modifiers and data reach it.
  PostSettings post;
  const Attribute* attribute =
      FindAttribute(Name("PostDepthControl"), PostSettings::GetAttributes());
  ASSERT_NE(attribute, nullptr);
  auto* typed = dynamic_cast<const TypedAttribute<float>*>(attribute);
  ASSERT_NE(typed, nullptr);
  post.m_postDepthControlInverse = 0.0f;
  EXPECT_EQ(typed->Get(reinterpret_cast<Object*>(&post)), 1e9f);
}

TEST(RenderSettingsTest, FogDefaultsAndAttributeOrder) {
  FogSettings fog;
  EXPECT_EQ(fog.m_fogRange.min, 500.0f);
  EXPECT_EQ(fog.m_fogRange.max, 1000.0f);
  EXPECT_EQ(fog.m_fogHeightFade.min, 500.0f);
  EXPECT_EQ(fog.m_fogHeightFade.max, 600.0f);
  EXPECT_EQ(fog.m_fogBrightness, 1.0f);
  const AttributeList& list = FogSettings::GetAttributes();
  ASSERT_EQ(list.Count(), 6u);
  EXPECT_EQ(PostSettings::GetAttributes().Count(), 32u);
  EXPECT_EQ(PerfSettings::GetAttributes().Count(), 4u);
}

// The textures are attributes too, so the record's holder and modifiers reach them
// by name; none until set.
TEST(RenderSettingsTest, PostTexturesAreAttributes) {
  struct Case {
    const char* name;
    RsRef<Texture> PostSettings::*member;
  };
  const Case cases[] = {
      {"PostVignetteTexture", &PostSettings::m_postVignetteTexture},
      {"PostNoiseTexture", &PostSettings::m_postNoiseTexture},
  };
  for (const Case& c : cases) {
    const Attribute* attribute = FindAttribute(Name(c.name), PostSettings::GetAttributes());
    ASSERT_NE(attribute, nullptr) << c.name;
    auto* typed = dynamic_cast<const TypedAttribute<RsRef<Texture>>*>(attribute);
    ASSERT_NE(typed, nullptr) << c.name;
    PostSettings post;
    EXPECT_TRUE((post.*c.member).IsNull()) << c.name;
    // A handle's bits pass through; without a resource system nothing is counted.
    typed->Set(reinterpret_cast<Object*>(&post), RsRef<Texture>(RsHandleOf(7)));
    EXPECT_EQ((post.*c.member).GetHandle(), RsHandleOf(7)) << c.name;
  }
}

TEST(RenderSettingsTest, FeatureSwitchesAtConstruction) {
  FeatureSwitches f;
  const int on[] = {0,  1,  2,  3,  4,  5,  6,  9,  10, 11, 14, 15, 17, 32, 33, 56, 58,
                    64, 66, 67, 68, 72, 73, 80, 81, 83, 84, 85, 89, 90, 91, 92, 93, 113};
  int expected[FeatureSwitches::kCount] = {};
  for (int n : on) expected[n] = 1;
  expected[28] = 2;
  for (int n = 0; n < FeatureSwitches::kCount; ++n) {
    if (n >= 36 && n <= 39) continue;
    EXPECT_EQ(f.Get(n), expected[n]) << "switch " << n;
  }
  EXPECT_EQ(f.ForcedLOD(), -1);
}

TEST(RenderSettingsTest, ZeroFormsClearEveryValue) {
  PostSettings post;
  post.Clear();
  EXPECT_EQ(post.m_exposure, 0.0f);
  EXPECT_EQ(post.m_contrast, 0.0f);
  EXPECT_EQ(post.m_postNoiseTiling.x, 0.0f);
  EnvironmentBlock env;
  EXPECT_EQ(env.sunDeclination, 30.0f);
  EXPECT_EQ(env.sets[2].weights[0], 1.0f);
  env.Clear();
  EXPECT_EQ(env.sunDeclination, 0.0f);
  EXPECT_EQ(env.sets[2].weights[0], 0.0f);
  EXPECT_EQ(env.shadowColor.w, 0.0f);
}
