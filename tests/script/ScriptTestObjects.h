#pragma once
// Reflected classes and a script state with the object glue for the script tests:
// RTTIObject <- ScriptedThing (an attribute of every kind scripts convert)
//                <- ScriptedSpeaker (native script methods of its own)
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

#include "core/Array.h"
#include "core/Name.h"
#include "core/String.h"
#include "core/math/Box3.h"
#include "core/math/Euler.h"
#include "core/math/OrientedBox3.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"

enum TestMood : int { kMood_Calm = 0, kMood_Angry = 3, kMood_Sleepy = 9 };

class ScriptedThing : public RTTIObject {
  RTTI_DECLARE_CLASS(ScriptedThing)

 public:
  bool m_alive = false;
  int m_count = 0;
  unsigned m_mask = 0;
  short m_small = 0;
  unsigned char m_byte = 0;
  float m_speed = 0.f;
  double m_precise = 0.0;
  String m_title;
  WString m_label;
  Name m_tag;
  vec2 m_size{0.f, 0.f};
  vec3 m_position{0.f, 0.f, 0.f};
  vec4 m_tint{0.f, 0.f, 0.f, 0.f};
  quat m_rotation = quat::kIdentity;
  Euler m_angles{0.f, 0.f, 0.f};
  Box3 m_bounds{{0.f, 0.f, 0.f}, {0.f, 0.f, 0.f}};
  OrientedBox3 m_box{mat4::kIdentity, {1.f, 1.f, 1.f}};
  TestMood m_mood = kMood_Calm;
  ScriptedThing* m_target = nullptr;
  Array<float> m_weights;
  Array<unsigned> m_ids;
  Array<bool> m_flags;
  Array<vec3> m_points;
  Array<Name> m_tags;
  float Weight() const { return m_weight; }
  void SetWeight(float w) { m_weight = w; }

 private:
  float m_weight = 0.f;
};

class ScriptedSpeaker : public ScriptedThing {
  RTTI_DECLARE_CLASS(ScriptedSpeaker)

 public:
  int m_spoken = 0;
};

// Registers the classes and the TestMood names once.
bool RegisterScriptTestClasses();

// What the glue loader finds: the real glue from the data folder, or `text`.
void ServeRealGlue();
void ServeGlueText(const std::string& text);
void ServeNoGlue();
// The entity glue served as `text` until the next ServeRealGlue.
void ServeEntityGlueText(const std::string& text);

// A fresh script state with the script libraries, the glue set up from the real
// data file, and helpers to run code in it.
class ScriptObjectTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Sets the global `name` to the object's table (nil for null).
  void Expose(const char* name, RTTIObject* object);
  // Runs `code`; an error fails the test with the script's message.
  void Run(const std::string& code);
  // Runs `code`, a chunk that returns values; gives how many it returned.
  int Results(const std::string& code);

  lua_State* L = nullptr;
};
