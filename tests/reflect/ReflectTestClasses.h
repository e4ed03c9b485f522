#pragma once
// A small tree of reflected classes shared by the reflection tests:
// RTTIObject <- TestShape (abstract) <- TestCircle <- TestRing
//                                   <- TestBox
// plus TestPlain, a plain structure whose list is built on first use.
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"
#include "reflect/ReflectRegistration.h"

class TestShape : public RTTIObject {
  RTTI_DECLARE_CLASS(TestShape)

 public:
  float m_area = 0.f;
  int m_layer = 0;
};

class TestCircle : public TestShape {
  RTTI_DECLARE_CLASS(TestCircle)

 public:
  float m_radius = 1.f;
  bool m_filled = false;
  TestShape* m_next = nullptr;
  float Weight() const { return m_weight; }
  void SetWeight(float w) { m_weight = w; }

 private:
  float m_weight = 0.f;
};

class TestRing : public TestCircle {
  RTTI_DECLARE_CLASS(TestRing)

 public:
  float m_inner = 0.5f;
  int m_layer = 7;  // hides TestShape's field of the same name
};

class TestBox : public TestShape {
  RTTI_DECLARE_CLASS(TestBox)

 public:
  float m_width = 2.f;
};

struct TestPlain {
  REFLECT_DECLARE_STRUCT(TestPlain)
  int a = 1;
  float b = 2.f;
  unsigned short c = 3;
};

// The test library's class list, run once by the tests' registration fixture.
bool RegisterTestClasses();
