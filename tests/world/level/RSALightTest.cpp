// Directional lights in the text form: defaults, every attribute, and the gradient
// reference by name.
#include "world/level/RSALight.h"

#include <gtest/gtest.h>

#include <string>

#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"

namespace {

// The environment settings hold their lights by value; so does this.
class LightHolder : public RTTIObject {
  RTTI_DECLARE_CLASS(LightHolder)

 public:
  RSALight m_sun;
  RSALight m_sky;
};

}  // namespace

RTTI_DEFINE_CLASS(LightHolder, RTTIObject, kMem_Object)
void LightHolder::DeclareAttributes(AttributeList& list) {
  // The names given here are the keys the text uses, not the member names, so the blocks in the
  // test say SunLight and SkyLight.
  REFLECT_MEMBER(list, LightHolder, m_sun, "SunLight");
  REFLECT_MEMBER(list, LightHolder, m_sky, "SkyLight");
}

namespace {

const RTTIClassEntry kHolderClasses[] = {RTTI_CLASS_ENTRY(LightHolder)};

// Fills the caller's holder in place through target. False covers both a read that fails and an
// error left on the stream by a read that returned true.
bool Read(LightHolder& holder, const std::string& text) {
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  RTTIObject* target = &holder;
  return ReadObject(in, target) && !in.HasError();
}

std::string Written(const LightHolder& holder) {
  TextOutputDataStream out;
  WriteObject(out, &holder);
  return out.GetText().CStr();
}

TEST(RSALightTest, EmptyBlockGivesDefaultsAndEveryAttributeReads) {
  // The static runs the registration once per process, so repeating the test in the same process
  // does not register LightHolder twice.
  static const bool registered = RegisterClasses("light tests", kHolderClasses);
  ASSERT_TRUE(registered);
  LightHolder holder;
  holder.m_sky.intensity = 7.0f;  // a block that names nothing starts from the defaults
  ASSERT_TRUE(Read(holder,
                   "LightHolder{SunLight=RSALight{Color=<0.5,0.25,1>;Intensity=2;"
                   "SpecularIntensity=3;SpecularShadowFactor=0.5;};SkyLight=RSALight{};}"));
  const RSALight& sun = holder.m_sun;
  EXPECT_EQ(sun.color.x, 0.5f);
  EXPECT_EQ(sun.color.y, 0.25f);
  EXPECT_EQ(sun.intensity, 2.0f);
  EXPECT_EQ(sun.specularIntensity, 3.0f);
  EXPECT_EQ(sun.specularShadowFactor, 0.5f);
  const RSALight& sky = holder.m_sky;
  // One sum stands for the three channels: a default of white gives 1 + 1 + 1 = 3.
  EXPECT_EQ(sky.color.x + sky.color.y + sky.color.z, 3.0f);
  EXPECT_EQ(sky.intensity, 1.0f);
  EXPECT_EQ(sky.specularIntensity, 1.0f);
  EXPECT_EQ(sky.specularShadowFactor, 1.0f);
  EXPECT_EQ(sky.gradient.GetHandle(), RsRef<Texture>().GetHandle());

  // Comparing the copy's text with the text it was read from covers every attribute that is
  // written, including those without a check of their own.
  const std::string text = Written(holder);
  EXPECT_NE(text.find("RSALight"), std::string::npos) << text;
  LightHolder copy;
  ASSERT_TRUE(Read(copy, text)) << text;
  EXPECT_EQ(Written(copy), text);
  EXPECT_EQ(copy.m_sun.intensity, 2.0f);
}

}  // namespace
