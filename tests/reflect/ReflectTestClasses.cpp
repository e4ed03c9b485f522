/*
 * Gives the reflected test classes their attribute lists and registers the four RTTI classes. Each
 * DeclareAttributes adds just the members its own class declares. TestPlain is a plain struct, not
 * an RTTIObject, so it stays out of kTestClasses.
 */
#include "ReflectTestClasses.h"

RTTI_DEFINE_ABSTRACT_CLASS(TestShape, RTTIObject, kMem_Object)
void TestShape::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, TestShape, m_area, "Area");
  REFLECT_MEMBER(list, TestShape, m_layer, "Layer");
}

RTTI_DEFINE_CLASS(TestCircle, TestShape, kMem_Object)
void TestCircle::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, TestCircle, m_radius, "Radius")->SetDefault(Any(1.f));
  REFLECT_MEMBER(list, TestCircle, m_filled, "Filled");
  REFLECT_MEMBER(list, TestCircle, m_next, "Next");
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<float, TestCircle>(
                         "Weight", &TestCircle::Weight, &TestCircle::SetWeight));
}

RTTI_DEFINE_CLASS(TestRing, TestCircle, kMem_Object)
void TestRing::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, TestRing, m_inner, "Inner");
  // TestRing's own m_layer, 7 by default, goes in under the name "Layer" that TestShape already
  // uses, so two fields share one name along the chain.
  REFLECT_MEMBER(list, TestRing, m_layer, "Layer");
}

RTTI_DEFINE_CLASS(TestBox, TestShape, kMem_Entity)
void TestBox::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, TestBox, m_width, "Width");
}

REFLECT_DEFINE_STRUCT(TestPlain, "struct TestPlain")
void TestPlain::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, TestPlain, a, "A");
  REFLECT_MEMBER(list, TestPlain, b, "B");
  REFLECT_MEMBER(list, TestPlain, c, "C");
}

namespace {
const RTTIClassEntry kTestClasses[] = {
    RTTI_CLASS_ENTRY(TestShape),
    RTTI_CLASS_ENTRY(TestCircle),
    RTTI_CLASS_ENTRY(TestRing),
    RTTI_CLASS_ENTRY(TestBox),
};
}  // namespace

bool RegisterTestClasses() {
  // The comma operator finishes InitReflectGlobals before RegisterClasses; the static keeps the
  // result for later calls.
  static const bool ok = (InitReflectGlobals(), RegisterClasses("reflect tests", kTestClasses));
  return ok;
}
