/*
 * Feeds physics components values outside their bounds through reflected attributes, text or
 * direct fields, and checks that each refusal leaves a usable value and one log line naming the
 * entity. The time of the refusal depends on the component: values written before it has an entity
 * are judged when AddComponent attaches it, while a setter on an attached component refuses at
 * once. LogCapture is therefore opened before the attach or the set whose lines are counted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "WorldTestClasses.h"
#include "reflect/Attribute.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "support/LogCapture.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoPhysicsKinematic.h"
#include "world/CoPhysicsRigidBody.h"

namespace physics_bounds_test {

using PhysicsAttributeBoundsTest = WorldTest;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Goes through the object's runtime type, so a value is written by attribute name, the way loaded
// data reaches the component, and not through a C++ setter.
Attribute* AttributeOf(const RTTIObject* object, const char* name) {
  return object->GetType()->FindAttributeByName(Name::Find(name));
}

// A value as the loader leaves it: written before the component has an entity.
TEST_F(PhysicsAttributeBoundsTest, UnsoundValuesAreRefusedOnceAtAttachByEntityAttributeAndValue) {
  // One bad value and its outcome. A scalar case uses just the x of value and kept; vector selects
  // whether a vec3 or a float is put into the Any. valueText is the value as the log must print
  // it.
  struct Case {
    const char* type;
    const char* attribute;
    vec3 value;
    bool vector;
    const char* valueText;
    // What the attribute must read after the attach. It depends on the component as well as the
    // attribute: a refused Mass of 1e38 reads 0 on the rigid body and 100 on the character.
    vec3 kept;
  };
  const Case cases[] = {
      {"CoPhysicsRigidBody", "Mass", {1e38f, 0, 0}, false, "1e+38", {0, 0, 0}},
      {"CoPhysicsRigidBody", "Mass", {-5.f, 0, 0}, false, "-5", {0, 0, 0}},
      {"CoPhysicsRigidBody", "Mass", {kNan, 0, 0}, false, "nan", {0, 0, 0}},
      {"CoPhysicsRigidBody", "_UniformScale", {1e38f, 0, 0}, false, "1e+38", {1, 0, 0}},
      {"CoPhysicsRigidBody", "_UniformScale", {1e-5f, 0, 0}, false, "1e-05", {1, 0, 0}},
      {"CoPhysicsRigidBody", "Friction", {-1.f, 0, 0}, false, "-1", {0, 0, 0}},
      {"CoPhysicsRigidBody", "Restitution", {-1.f, 0, 0}, false, "-1", {0, 0, 0}},
      {"CoPhysicsRigidBody", "MaxLinearVelocity", {kInf, 0, 0}, false, "inf", {FLT_MAX, 0, 0}},
      {"CoPhysicsRigidBody", "Velocity", {1e30f, 0, 0}, true, "(1e+30, 0, 0)", {0, 0, 0}},
      {"CoPhysicsCharacter", "MaxGroundSpeed", {kNan, 0, 0}, false, "nan", {5, 0, 0}},
      {"CoPhysicsCharacter", "MaxAirSpeed", {kInf, 0, 0}, false, "inf", {100, 0, 0}},
      {"CoPhysicsCharacter", "PushStrength", {kNan, 0, 0}, false, "nan", {0, 0, 0}},
      {"CoPhysicsCharacter", "Mass", {1e38f, 0, 0}, false, "1e+38", {100, 0, 0}},
      {"CoPhysicsCharacter", "CapsuleRadius", {0.f, 0, 0}, false, "0", {0.35f, 0, 0}},
      {"CoPhysicsCharacter", "CapsuleHeight", {1e30f, 0, 0}, false, "1e+30", {1.5f, 0, 0}},
      {"CoPhysicsCharacter", "Mass", {kNan, 0, 0}, false, "nan", {100, 0, 0}},
      {"CoPhysicsCharacter", "Strength", {kInf, 0, 0}, false, "inf", {1000, 0, 0}},
      {"CoPhysicsCharacter", "Strength", {kNan, 0, 0}, false, "nan", {1000, 0, 0}},
      {"CoPhysicsCharacter", "ResistStrength", {kNan, 0, 0}, false, "nan", {1000, 0, 0}},
      {"CoPhysicsCharacter", "MaxSlope", {4.f, 0, 0}, false, "4", {0.7853982f, 0, 0}},
      {"CoPhysicsCharacter", "ExtraGravity", {0, kNan, 0}, true, "(0, nan, 0)", {0, 0, 0}},
      {"CoPhysicsCharacter",
       "ExtraFallingGravity",
       {0, -1e9f, 0},
       true,
       "(0, -1e+09, 0)",
       {0, -5, 0}},
      {"CoPhysicsKinematic", "Mass", {kInf, 0, 0}, false, "inf", {100, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.attribute + " " + c.valueText);
    const RTTIType* type = RTTITypeRegistry::FindByName(c.type);
    ASSERT_NE(type, nullptr);
    auto* component = static_cast<Component*>(type->Create());
    Attribute* attribute = AttributeOf(component, c.attribute);
    ASSERT_NE(attribute, nullptr);
    // Opened before the write, so a line logged too early by SetValue would be seen as well as the
    // one from the attach.
    LogCapture log;
    if (c.vector) attribute->SetValue(component, Any(c.value));
    else attribute->SetValue(component, Any(c.value.x));
    EXPECT_EQ(log.Count(), 0u);  // no entity to name yet
    MakeEntity("Loaded")->AddComponent(component);
    ASSERT_EQ(log.Count(), 1u);
    const std::string line = log.Lines()[0].text;
    EXPECT_EQ(log.Lines()[0].channel, kLogCh_Phys);
    // The search text has no closing quote, so the entity's full name may go on after "Loaded".
    EXPECT_NE(line.find("'Loaded"), std::string::npos) << line;
    EXPECT_NE(line.find(std::string(c.attribute) + " " + c.valueText), std::string::npos) << line;
    Any now;
    attribute->GetValue(now, component);
    if (c.vector) {
      ExpectVec3Eq(*static_cast<const vec3*>(now.GetValuePointer()), c.kept);
    } else {
      EXPECT_FLOAT_EQ(*static_cast<const float*>(now.GetValuePointer()), c.kept.x);
    }
    // Refused once: the steps that follow say nothing more.
    for (int i = 0; i < 30; ++i) World()->Step();
    EXPECT_EQ(log.Count(), 1u) << log.Lines().back().text;
  }
}

TEST_F(PhysicsAttributeBoundsTest, AHeavyCrateReadFromTextFallsWithItsOwnMass) {
  const char text[] = "CoPhysicsRigidBody{Mass=1e38;_UniformScale=2000;Friction=-1;}";
  // sizeof counts the terminating zero of the array; taking one off hands the stream just the
  // characters.
  TextInputDataStream in(text, uint32_t(sizeof text - 1));
  RTTIObject* object = nullptr;
  ASSERT_TRUE(ReadObject(in, object));
  auto* body = static_cast<CoPhysicsRigidBody*>(object);
  body->SetLocalPosition({0.f, 10.f, 0.f});
  LogCapture log;
  MakeEntity("Crate")->AddComponent(body);
  // Mass, _UniformScale and Friction are each out of bounds, which makes three lines. They come at
  // the attach, since ReadObject filled the body before it had an entity to name.
  EXPECT_EQ(log.Count(), 3u);
  for (const LogCapture::Line& l : log.Lines())
    EXPECT_NE(l.text.find("'Crate"), std::string::npos) << l.text;
  EXPECT_FLOAT_EQ(body->GetMass(), 100.f);  // the stand-in box's own
  for (int i = 0; i < 10; ++i) World()->Step();
  const vec3 at = body->GetLocalPosition();
  // A finite height below the starting 10 shows that the body takes part in the simulation and
  // that neither the 1e38 mass nor the scale of 2000 got into it.
  EXPECT_TRUE(std::isfinite(at.y));
  EXPECT_LT(at.y, 10.f);
  EXPECT_EQ(log.Count(), 3u);
}

TEST_F(PhysicsAttributeBoundsTest, SettersOfAnAttachedComponentRefuseByNameAndKeepTheOldValue) {
  auto* character = new (kMem_Entity) CoPhysicsCharacter();
  MakeEntity("Runner")->AddComponent(character);
  struct Case {
    const char* attribute;
    float value;
  };
  const Case cases[] = {{"MaxGroundSpeed", kNan}, {"MaxAirSpeed", -1.f},   {"Mass", kInf},
                        {"CapsuleRadius", 0.f},   {"CapsuleHeight", kNan}, {"Strength", 1e30f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    Attribute* attribute = AttributeOf(character, c.attribute);
    Any before;
    // Read before the bad set, because a refusal on an attached component keeps whatever was
    // there; the test compares with this rather than with a fixed default.
    attribute->GetValue(before, character);
    LogCapture log;
    attribute->SetValue(character, Any(c.value));
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_NE(log.Lines()[0].text.find("'Runner"), std::string::npos);
    EXPECT_NE(log.Lines()[0].text.find(c.attribute), std::string::npos);
    Any after;
    attribute->GetValue(after, character);
    // Exact comparison is right here: a refused set must leave the stored float untouched, so no
    // rounding comes in.
    EXPECT_EQ(*static_cast<const float*>(after.GetValuePointer()),
              *static_cast<const float*>(before.GetValuePointer()));
  }
}

TEST_F(PhysicsAttributeBoundsTest, ADataPhantomOutsideTheBoundsIsSetBackByName) {
  auto* character = new (kMem_Entity) CoPhysicsCharacter();
  // Three phantoms with different faults: sound has none, huge has two (capsule and offset) and
  // flat has one (rotation). That gives the three lines expected below, numbered by position in
  // the array from 0.
  CoPhysicsCharacter::ExtraPhantom sound, huge, flat;
  sound.m_capsule = Capsule{{0, 0, 0}, {0, 1, 0}, 0.1f};
  huge.m_capsule = Capsule{{0, 0, 0}, {0, 1e30f, 0}, 0.1f};
  huge.m_attachOffset = vec3{kNan, 0, 0};
  // A quaternion of four zeros has no length, so it cannot be normalised into a rotation. It must
  // come back as the identity, with w equal to 1.
  flat.m_attachRotation = quat{0, 0, 0, 0};
  character->m_extraPhantoms.Add(sound);
  character->m_extraPhantoms.Add(huge);
  character->m_extraPhantoms.Add(flat);
  LogCapture log;
  MakeEntity("Phantoms")->AddComponent(character);
  ASSERT_EQ(log.Count(), 3u);
  EXPECT_NE(log.Lines()[0].text.find("ExtraPhantoms[1] Capsule"), std::string::npos);
  EXPECT_NE(log.Lines()[1].text.find("ExtraPhantoms[1] AttachOffset"), std::string::npos);
  EXPECT_NE(log.Lines()[2].text.find("ExtraPhantoms[2] AttachRotation"), std::string::npos);
  const auto& phantoms = character->GetExtraPhantoms();
  // The good phantom keeps its capsule although its neighbours in the same array are set back.
  EXPECT_EQ(phantoms[0].m_capsule.radius, 0.1f);
  EXPECT_EQ(phantoms[1].m_capsule.b.y, 0.f);
  EXPECT_EQ(phantoms[1].m_attachOffset.x, 0.f);
  EXPECT_EQ(phantoms[2].m_attachRotation.w, 1.f);
}

}  // namespace physics_bounds_test
