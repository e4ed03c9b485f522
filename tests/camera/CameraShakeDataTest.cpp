#include <gtest/gtest.h>

#include <string>

#include "camera/CameraShakeData.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"

namespace {

// Effects hold shake data by value; so does this.
class ShakeHolder : public RTTIObject {
  RTTI_DECLARE_CLASS(ShakeHolder)

 public:
  CameraShakeData m_shake;
};

}  // namespace

RTTI_DEFINE_CLASS(ShakeHolder, RTTIObject, kMem_Object)
void ShakeHolder::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, ShakeHolder, m_shake, "Shake");
}

namespace {

const RTTIClassEntry kHolderClasses[] = {RTTI_CLASS_ENTRY(ShakeHolder)};

bool Read(ShakeHolder& holder, const std::string& text) {
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  RTTIObject* target = &holder;
  return ReadObject(in, target) && !in.HasError();
}

std::string Written(const ShakeHolder& holder) {
  TextOutputDataStream out;
  WriteObject(out, &holder);
  return out.GetText().CStr();
}

TEST(CameraShakeDataTest, DataReadsByNameAndWritesBackAlike) {
  static const bool registered = RegisterClasses("shake data tests", kHolderClasses);
  ASSERT_TRUE(registered);
  ShakeHolder holder;
  const CameraShakeData& d = holder.m_shake;
  EXPECT_FLOAT_EQ(d.m_strength, -1.0f);
  EXPECT_FLOAT_EQ(d.m_frequency, 15.0f);
  EXPECT_FLOAT_EQ(d.m_duration, 0.25f);
  EXPECT_FLOAT_EQ(d.m_fadeOutTime, 1.0f);

  ASSERT_TRUE(Read(holder,
                   "ShakeHolder{Shake={Strength=2;Duration=1;FadeInTime=0.25;FadeOutTime=0.5;"
                   "InnerOuterRange=<10,20>;Movement=<1,2,3>;Rotation=<4,5,6>;"
                   "ControllerRumble={Duration=0.5;LowFrequency=1;HighFrequency=0.25;"
                   "Priority=0.5;};};}"));
  EXPECT_FLOAT_EQ(d.m_strength, 2.0f);
  EXPECT_FLOAT_EQ(d.m_frequency, 15.0f);  // not given: kept
  EXPECT_FLOAT_EQ(d.m_innerOuterRange.y, 20.0f);
  EXPECT_FLOAT_EQ(d.m_rotation.z, 6.0f);
  EXPECT_FLOAT_EQ(d.m_controllerRumble.m_highFrequency, 0.25f);

  const std::string text = Written(holder);
  ShakeHolder copy;
  ASSERT_TRUE(Read(copy, text)) << text;
  EXPECT_EQ(Written(copy), text);
}

}  // namespace
