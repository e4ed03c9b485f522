/*
 * Checks camera shake data as reflected data and as a time envelope. A small holder object is
 * registered with the reflection system, filled from text and written back, so nested structs,
 * partial input and round trips go through the real streams. The envelope and the attribute help
 * texts are checked directly on the data, with no camera or world.
 */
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

// Fills the holder in place, so a field the text leaves out keeps the value it had. A stream error
// counts as failure even when ReadObject itself reports success.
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
  // A function-local static registers the class once per process, so repeating the test in the
  // same run does not register it twice.
  static const bool registered = RegisterClasses("shake data tests", kHolderClasses);
  ASSERT_TRUE(registered);
  ShakeHolder holder;
  // A reference into the holder, so the checks after Read see the new values without fetching the
  // data again.
  const CameraShakeData& d = holder.m_shake;
  EXPECT_FLOAT_EQ(d.m_strength, -1.0f);
  EXPECT_FLOAT_EQ(d.m_frequency, 15.0f);
  EXPECT_FLOAT_EQ(d.m_duration, 0.25f);
  EXPECT_FLOAT_EQ(d.m_fadeOutTime, 1.0f);

  ASSERT_TRUE(
      Read(holder,
           "ShakeHolder{Shake={Strength=2;Duration=1;FadeInTime=0.25;FadeOutTime=0.5;"
           "InnerOuterRange=<10,20>;Movement=<1,2,3>;Rotation=<4,5,6>;"
           "ControllerRumble={Duration=0.5;LowFrequencyStrength=1;HighFrequencyStrength=0.25;"
           "Priority=0.5;};};}"));
  EXPECT_FLOAT_EQ(d.m_strength, 2.0f);
  EXPECT_FLOAT_EQ(d.m_frequency, 15.0f);  // not given: kept
  EXPECT_FLOAT_EQ(d.m_innerOuterRange.max, 20.0f);
  EXPECT_FLOAT_EQ(d.m_rotation.z, 6.0f);
  EXPECT_FLOAT_EQ(d.m_controllerRumble.m_highFrequencyStrength, 0.25f);

  // Comparing the two written texts covers every field that is written, including those the checks
  // above do not name.
  const std::string text = Written(holder);
  ShakeHolder copy;
  ASSERT_TRUE(Read(copy, text)) << text;
  EXPECT_EQ(Written(copy), text);
}

TEST(CameraShakeDataTest, TheEnvelopeFadesInHoldsAndFadesOut) {
  CameraShakeData data;
  data.m_strength = 1.0f;
  data.m_duration = 1.0f;
  data.m_fadeInTime = 0.2f;
  data.m_fadeOutTime = 0.3f;
  const struct {
    float t, strength;
  } cases[] = {{0.0f, 0.0f}, {0.1f, 0.5f}, {0.5f, 1.0f}, {0.85f, 0.5f}, {1.0f, 0.0f}, {3.0f, 0.0f}};
  // The fade-in is t / 0.2, so 0.1 gives 0.5. The fade-out is the time left over 0.3, so 0.85
  // gives 0.15 / 0.3 = 0.5. Past the end the strength stays 0.
  for (const auto& c : cases) EXPECT_NEAR(CameraShakeStrength(data, c.t), c.strength, 1e-5f) << c.t;
  // The defaults overlap their fades: the fade-out wins, from a quarter down.
  CameraShakeData defaults;
  defaults.m_strength = 4.0f;
  // The default duration is 0.25 and the default fade-out 1, so the factor is the time left over
  // 1: 4 * 0.25 = 1 at the start and 4 * 0.125 = 0.5 halfway.
  EXPECT_NEAR(CameraShakeStrength(defaults, 0.0f), 1.0f, 1e-5f);
  EXPECT_NEAR(CameraShakeStrength(defaults, 0.125f), 0.5f, 1e-5f);
  EXPECT_EQ(CameraShakeStrength(defaults, 0.25f), 0.0f);
}

TEST(CameraShakeDataTest, DefaultsNamesAndHelpTextsAreTheDataFormats) {
  const CameraShakeData data;
  EXPECT_FLOAT_EQ(data.m_strength, -1.0f);
  EXPECT_FLOAT_EQ(data.m_movement.x, 0.5f);
  EXPECT_FLOAT_EQ(data.m_movement.y, 1.0f);
  EXPECT_FLOAT_EQ(data.m_rotation.x, 5.0f);
  EXPECT_FLOAT_EQ(data.m_rotation.z, 2.0f);
  EXPECT_FLOAT_EQ(data.m_controllerRumble.m_duration, 0.0f);
  EXPECT_FLOAT_EQ(data.m_controllerRumble.m_lowFrequencyStrength, 1.0f);
  EXPECT_FLOAT_EQ(data.m_controllerRumble.m_highFrequencyStrength, 1.0f);
  EXPECT_FLOAT_EQ(data.m_controllerRumble.m_priority, 0.5f);
  const struct {
    const AttributeList* list;
    const char* name;
    const char* help;
  } cases[] = {
      {&CameraShakeData::GetAttributes(), "Strength", "Scales both movement and rotation"},
      {&CameraShakeData::GetAttributes(), "Frequency", "Number of shakes per second"},
      {&CameraShakeData::GetAttributes(), "Movement",
       "Maximum movement of the camera in decimeters."},
      {&RumbleData::GetAttributes(), "LowFrequencyStrength", "Strength of the burly shake. (0-1)"},
      {&RumbleData::GetAttributes(), "Duration", "How long does the rumble last?"},
  };
  for (const auto& c : cases) {
    // Stops the test on a missing attribute, because the next lines dereference it.
    const Attribute* attribute = FindAttribute(c.name, *c.list);
    ASSERT_NE(attribute, nullptr) << c.name;
    ASSERT_NE(attribute->GetDescription(), nullptr) << c.name;
    EXPECT_STREQ(attribute->GetDescription(), c.help);
  }
}

}  // namespace
