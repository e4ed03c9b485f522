// The world's registration list: the movement layer's classes are known by their
// names, under their parents, made by a factory or abstract as data expects.
#include <gtest/gtest.h>

#include <string>

#include "WorldTestClasses.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"

namespace {

using WorldRegistrationTest = WorldTest;

// Looks up each class by its registered name, then compares its parent's name and its abstract
// flag. CoControllerAgent, for example, must be abstract under CoController, while
// CoControllerPlayer beneath it can be made.
TEST_F(WorldRegistrationTest, MovementClassesAreKnownByName) {
  struct Case {
    const char* name;
    const char* parent;
    bool abstract;
  };
  const Case cases[] = {
      {"CoLocomotion", "Component", true},
      {"CoControllerAgent", "CoController", true},
      {"CoControllerPlayer", "CoControllerAgent", false},
      {"CoActionQueue", "Component", false},
      {"CoActionQueue::BaseState", "State", true},
      {"CoActionQueue::Default", "CoActionQueue::BaseState", false},
      {"AttachAction", "Action", false},
      {"DetachAction", "Action", false},
      {"SleepAction", "Action", false},
      {"TurnToAction", "Action", false},
      {"OrientWithAction", "Action", false},
      {"UpdateFormationMessage", "Message", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RTTIType* type = RTTITypeRegistry::FindByName(c.name);
    // A fatal check, because the lines below dereference the type; an unknown name therefore ends
    // the test and the later rows are not reached. The EXPECT checks let the loop go on.
    ASSERT_NE(type, nullptr);
    ASSERT_NE(type->Parent(), nullptr);
    // Building a string makes this a comparison of characters; two plain char pointers would be
    // compared by address.
    EXPECT_EQ(std::string(type->Parent()->GetName().CStr()), c.parent);
    EXPECT_EQ(type->IsAbstract(), c.abstract);
  }
}

// Names the attributes that data relies on and whether each may be written, so renaming one or
// changing its access fails here.
TEST_F(WorldRegistrationTest, MovementAttributesAndTheirAccess) {
  struct Case {
    const char* type;
    const char* attribute;
    bool readOnly;
  };
  const Case cases[] = {
      {"CoLocomotion", "MaxAngularVelocity", false},
      {"CoLocomotion", "DecelerationMultiplier", false},
      {"CoLocomotion", "CurveDecelerationMultiplier", false},
      {"CoLocomotion", "SpeedScaler", true},
      {"CoControllerAgent", "SkipZTargetingRaycast", false},
      {"CoControllerAgent", "PostCutsceneState", false},
      {"CoActionQueue", "HasActions", true},
      {"SleepAction", "Time", false},
      {"SleepAction", "Frames", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "." + c.attribute);
    const RTTIType* type = RTTITypeRegistry::FindByName(c.type);
    ASSERT_NE(type, nullptr);
    const Attribute* a = type->FindAttributeByName(Name(c.attribute));
    ASSERT_NE(a, nullptr);
    // Masking out the one bit keeps other flags from mattering: SpeedScaler must have it set,
    // MaxAngularVelocity must not.
    EXPECT_EQ((a->GetFlags() & kAF_ReadOnly) != 0, c.readOnly);
  }
}

}  // namespace
