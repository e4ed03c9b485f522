#pragma once
// Classes carrying one attribute of every value kind, for the object reader,
// writer and compiler tests:
//   TestKinds (reflected) holds numbers, math values, texts, a name, an enum, a
//   plain structure, a curve-shaped structure, an object pointer, an object value,
//   growable and fixed arrays (one indexed by TestColor).
#include "ReflectTestClasses.h"
#include "core/math/Euler.h"
#include "core/math/Mat4.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"

enum TestColor : int { kColor_Red = 0, kColor_Green = 1, kColor_Blue = 2, kColor_Gold = 4 };

struct TestPoint {
  REFLECT_DECLARE_STRUCT(TestPoint)
  float x = 0.f;
  float y = 0.f;
};

struct TestKeyframe {
  REFLECT_DECLARE_STRUCT(TestKeyframe)
  float time = 0.f;
  int kind = 0;
};

// The shape of an animated curve: fixed rows, fixed values and two arrays behind
// accessors.
struct TestCurve {
  REFLECT_DECLARE_STRUCT(TestCurve)
  vec4 c[5] = {};
  unsigned short v[16] = {};
  const Array<TestKeyframe>& Timeline() const { return m_timeline; }
  void SetTimeline(const Array<TestKeyframe>& value) { m_timeline = value; }
  Array<vec4> Rows() const { return m_rows; }
  void SetRows(Array<vec4> value) { m_rows = value; }

  Array<TestKeyframe> m_timeline{kMem_Object};
  Array<vec4> m_rows{kMem_Object};
};

class TestKinds : public RTTIObject {
  RTTI_DECLARE_CLASS(TestKinds)

 public:
  ~TestKinds() override;

  bool m_bool = false;
  char m_char = 'a';
  int8_t m_i8 = 0;
  uint8_t m_u8 = 0;
  int16_t m_i16 = 0;
  uint16_t m_u16 = 0;
  int32_t m_i32 = 0;
  uint32_t m_u32 = 0;
  int64_t m_i64 = 0;
  uint64_t m_u64 = 0;
  float m_float = 0.f;
  double m_double = 0.0;
  vec2 m_vec2 = {};
  vec3 m_vec3 = {};
  vec4 m_vec4 = {};
  quat m_quat = {};
  Euler m_euler = {};
  mat4 m_mat4 = {};
  String m_string;
  WString m_wstring;
  char* m_text = nullptr;  // owned
  Name m_name;
  TestColor m_color = kColor_Red;
  TestPoint m_point;
  TestCurve m_curve;
  TestShape* m_shape = nullptr;  // owned
  TestBox m_box;
  Array<int> m_ints{kMem_Object};
  Array<TestPoint> m_points{kMem_Object};
  Array<String> m_strings{kMem_Object};
  float m_byColor[5] = {};
  TestColor m_colors[3] = {};
  Array<Name> Names() const { return m_names; }
  void SetNames(Array<Name> value) { m_names = value; }
  int Accessed() const { return m_accessed; }
  void SetAccessed(int value) { m_accessed = value; }

  Array<Name> m_names{kMem_Object};
  int m_accessed = 0;
};

// A smaller class whose "Float" holds an int, for applying records across classes.
class TestOtherKinds : public RTTIObject {
  RTTI_DECLARE_CLASS(TestOtherKinds)

 public:
  int m_float = 0;
};

// Holds another through a setter that frees the one it replaces, as owners whose
// pointers are reached only through accessors do.
class TestOwner : public RTTIObject {
  RTTI_DECLARE_CLASS(TestOwner)

 public:
  ~TestOwner() override;
  TestOwner* Held() const { return m_held; }
  void SetHeld(TestOwner* held);

  static int s_destroyed;
  TestOwner* m_held = nullptr;  // owned
};

// Registers the classes and the TestColor names; returns success. Repeatable.
bool RegisterObjectTestClasses();
