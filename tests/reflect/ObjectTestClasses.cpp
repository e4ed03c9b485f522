/*
 * Builds the attribute lists through which the reflection tests reach the fields of their sample
 * classes, and registers those classes together with the TestColor names. Each DeclareAttributes
 * ties a text name to a field, either by its offset or by a getter and setter.
 * RegisterObjectTestClasses comes before use: it registers the classes, builds the lists of the
 * three plain structures, then adds the enum names. The destructors and SetHeld free the raw
 * pointers that the classes own.
 */
#include "ObjectTestClasses.h"

#include "reflect/EnumRegistry.h"
#include "reflect/ReflectRegistration.h"

REFLECT_DEFINE_STRUCT(TestPoint, "struct TestPoint")
void TestPoint::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, TestPoint, x, "X");
  REFLECT_MEMBER(list, TestPoint, y, "Y");
}

REFLECT_DEFINE_STRUCT(TestKeyframe, "struct TestKeyframe")
void TestKeyframe::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, TestKeyframe, time, "Time");
  REFLECT_MEMBER(list, TestKeyframe, kind, "Kind");
}

REFLECT_DEFINE_STRUCT(TestCurve, "struct TestCurve")
void TestCurve::DeclareAttributes(AttributeList& list) {
  // Raw arrays carry their element count by hand: 5 rows for c and 16 values for v. The counts
  // must follow the declared lengths, or the attribute would reach past the field.
  AddAttribute(list,
               new (kMem_Attribute) ArrayAttribute<vec4>("_C", REFLECT_OFFSET(TestCurve, c), 5));
  AddAttribute(list, new (kMem_Attribute)
                         ArrayAttribute<unsigned short>("_V", REFLECT_OFFSET(TestCurve, v), 16));
  // Timeline passes its array by const reference and Rows passes it by value, so the two
  // attributes put both accessor signatures through the same template.
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Array<TestKeyframe>, TestCurve>(
                         "Timeline", &TestCurve::Timeline, &TestCurve::SetTimeline));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Array<vec4>, TestCurve>(
                         "C", &TestCurve::Rows, &TestCurve::SetRows));
}

TestKinds::~TestKinds() {
  // Text stored in m_text must come from the MemoryManager, because it is handed back there and
  // not to delete.
  MemoryManager::Instance().Free(m_text);
  delete m_shape;
}

RTTI_DEFINE_CLASS(TestKinds, RTTIObject, kMem_Object)
void TestKinds::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, TestKinds, m_bool, "Bool");
  REFLECT_MEMBER(list, TestKinds, m_char, "Char");
  REFLECT_MEMBER(list, TestKinds, m_i8, "I8");
  REFLECT_MEMBER(list, TestKinds, m_u8, "U8");
  REFLECT_MEMBER(list, TestKinds, m_i16, "I16");
  REFLECT_MEMBER(list, TestKinds, m_u16, "U16");
  REFLECT_MEMBER(list, TestKinds, m_i32, "I32");
  REFLECT_MEMBER(list, TestKinds, m_u32, "U32");
  REFLECT_MEMBER(list, TestKinds, m_i64, "I64");
  REFLECT_MEMBER(list, TestKinds, m_u64, "U64");
  REFLECT_MEMBER(list, TestKinds, m_float, "Float");
  REFLECT_MEMBER(list, TestKinds, m_double, "Double");
  REFLECT_MEMBER(list, TestKinds, m_vec2, "Vec2");
  REFLECT_MEMBER(list, TestKinds, m_vec3, "Vec3");
  REFLECT_MEMBER(list, TestKinds, m_vec4, "Vec4");
  REFLECT_MEMBER(list, TestKinds, m_quat, "Quat");
  REFLECT_MEMBER(list, TestKinds, m_euler, "Euler");
  REFLECT_MEMBER(list, TestKinds, m_mat4, "Mat4");
  REFLECT_MEMBER(list, TestKinds, m_string, "String");
  REFLECT_MEMBER(list, TestKinds, m_wstring, "WString");
  REFLECT_MEMBER(list, TestKinds, m_text, "Text");
  REFLECT_MEMBER(list, TestKinds, m_name, "Name");
  REFLECT_MEMBER(list, TestKinds, m_color, "Color");
  REFLECT_MEMBER(list, TestKinds, m_point, "Point");
  REFLECT_MEMBER(list, TestKinds, m_curve, "Curve");
  REFLECT_MEMBER(list, TestKinds, m_shape, "Shape");
  REFLECT_MEMBER(list, TestKinds, m_box, "Box");
  REFLECT_MEMBER(list, TestKinds, m_ints, "Ints");
  REFLECT_MEMBER(list, TestKinds, m_points, "Points");
  REFLECT_MEMBER(list, TestKinds, m_strings, "Strings");
  // The elements are indexed by TestColor, whose values are 0, 1, 2 and 4. Gold at 4 needs five
  // floats, and index 3 has no enumerator.
  AddAttribute(list, new (kMem_Attribute)
                         ArrayAttribute<float>("ByColor", REFLECT_OFFSET(TestKinds, m_byColor), 5,
                                               EnumRegistry::KeyOf<TestColor>()));
  AddAttribute(list, new (kMem_Attribute) ArrayAttribute<TestColor>(
                         "Colors", REFLECT_OFFSET(TestKinds, m_colors), 3));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Array<Name>, TestKinds>(
                         "Names", &TestKinds::Names, &TestKinds::SetNames));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<int, TestKinds>(
                         "Accessed", &TestKinds::Accessed, &TestKinds::SetAccessed));
}

RTTI_DEFINE_CLASS(TestOtherKinds, RTTIObject, kMem_Object)
void TestOtherKinds::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, TestOtherKinds, m_float, "Float");
}

// Nothing in this file sets the count back, so a test has to zero it or compare it with an earlier
// reading.
int TestOwner::s_destroyed = 0;

TestOwner::~TestOwner() {
  ++s_destroyed;
  // Deleting the held owner runs this destructor again, so destroying a chain of three adds 3 to
  // s_destroyed.
  delete m_held;
}

void TestOwner::SetHeld(TestOwner* held) {
  // Setting the same pointer again must not free it, or m_held would dangle. Setting null frees
  // the old owner and leaves the slot empty.
  if (held != m_held) delete m_held;
  m_held = held;
}

RTTI_DEFINE_CLASS(TestOwner, RTTIObject, kMem_Object)
void TestOwner::DeclareAttributes(AttributeList& list) {
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<TestOwner*, TestOwner>(
                         "Held", &TestOwner::Held, &TestOwner::SetHeld));
}

namespace {
const RTTIClassEntry kObjectTestClasses[] = {
    RTTI_CLASS_ENTRY(TestKinds),
    RTTI_CLASS_ENTRY(TestOtherKinds),
    RTTI_CLASS_ENTRY(TestOwner),
};
}  // namespace

bool RegisterObjectTestClasses() {
  // The static runs the class registration once, and later calls return the first result. Because
  // of the &&, the classes above are registered only when RegisterTestClasses succeeded.
  static const bool ok =
      RegisterTestClasses() && RegisterClasses("object tests", kObjectTestClasses);
  // Plain structures spell their names when their lists are first built.
  TestPoint::GetAttributes();
  TestKeyframe::GetAttributes();
  TestCurve::GetAttributes();
  // These run on every call, unlike the class registration, and repeat the same name with the same
  // value.
  EnumRegistry::Register("kColor_Red", kColor_Red);
  EnumRegistry::Register("kColor_Green", kColor_Green);
  EnumRegistry::Register("kColor_Blue", kColor_Blue);
  EnumRegistry::Register("kColor_Gold", kColor_Gold);
  return ok;
}
