/*
 * Reads PhysicsMaterial objects from text and writes one back, checking values and log lines. A
 * bad attribute must cost no more than itself: the object is still made, and the attributes after
 * it are still read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "physics/PhysicsMaterial.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "resources/Rs_Descriptor.h"
#include "support/LogCapture.h"

namespace physics_material_test {

TEST(PhysicsMaterialTest, TextReadsEveryAttributeAndGoesOnPastBadOnes) {
  Rs_Descriptor* descriptor = RegisterPhysicsMaterialTypes();
  EXPECT_STREQ(descriptor->GetName(), "PhysicsMaterial");
  struct Case {
    const char* text;
    // The unknown type name kPMT_Lava logs one line and leaves kPMT_None, while the friction after
    // it is still read as 0.75.
    int lines;  // the reader's messages
    float friction;
    PhysicalMaterialType type;
  };
  const Case cases[] = {
      {"PhysicsMaterial{Density=2;Friction=0.5;Restitution=0.1;MaterialType=kPMT_Wood;}", 0, 0.5f,
       kPMT_Wood},
      // The reader skips attributes it does not know without a word.
      {"PhysicsMaterial{Stickiness=3;Friction=0.25;MaterialType=kPMT_Ice;}", 0, 0.25f, kPMT_Ice},
      {"PhysicsMaterial{MaterialType=kPMT_Lava;Friction=0.75;}", 1, 0.75f, kPMT_None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    TextInputDataStream in(c.text, uint32_t(strlen(c.text)));
    RTTIObject* made = nullptr;
    ReadObject(in, made);
    ASSERT_NE(made, nullptr);
    auto* material = static_cast<PhysicsMaterial*>(made);
    EXPECT_EQ(material->m_friction, c.friction) << "reading went on";
    EXPECT_EQ(material->m_materialType, c.type);
    EXPECT_EQ(int(log.Count()), c.lines) << (log.Count() ? log.Lines()[0].text : "");
    // The reader hands over an object it allocated, and the caller has to delete it.
    delete made;
  }
  PhysicsMaterial rock;
  rock.m_materialType = kPMT_Rock;
  rock.m_density = 3.f;
  TextOutputDataStream out;
  WriteObject(out, &rock);
  const std::string text = out.GetText().CStr();
  EXPECT_NE(text.find("kPMT_Rock"), std::string::npos) << text;
  // Searching backwards from position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(text.rfind("PhysicsMaterial", 0), 0u) << text;
}

}  // namespace physics_material_test
