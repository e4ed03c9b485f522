/*
 * Checks how reflected objects are written to text, read back, and compiled into records. Text
 * reaches an object in two ways: directly through a reader, or through a CompiledAttributes record
 * that is built once and can be applied many times. Many tests run both and require the same final
 * state, often by writing the objects out again and comparing the text. Refused input is checked
 * through return values, the stream's error flag and captured log messages. The fixture registers
 * the test classes first, since class names in the text have to be found by name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ObjectTestClasses.h"
#include "ObjectText.h"
#include "reflect/CompiledAttributes.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "support/LogCapture.h"

namespace {

class ObjectIOTest : public ::testing::Test {
 protected:
  // Runs before each test in the same process, so registering again must also succeed. A fatal
  // failure here makes GoogleTest skip the test body.
  void SetUp() override { ASSERT_TRUE(RegisterObjectTestClasses()); }
};

// Compiles text into record. The class pointer is null for plain structs such as TestPoint, which
// are then matched by their C++ type alone.
bool Compile(CompiledAttributes& record, const std::string& text, std::type_index expected,
             const RTTIType* expectedClass) {
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  return record.Read(in, expected, expectedClass);
}

TEST_F(ObjectIOTest, EveryValueKindSurvivesWritingReadingAndCompiling) {
  struct Case {
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"Bool", "true"},
      {"Char", "z"},
      {"I8", "-5"},
      {"U8", "200"},
      {"I16", "-300"},
      {"U16", "60000"},
      {"I32", "-70000"},
      {"U32", "4000000000"},
      {"I64", "-5000000000"},
      {"U64", "10000000000"},
      {"Float", "1.5"},
      {"Double", "2.25"},
      {"Vec2", "<1,2>"},
      {"Vec3", "<1,2,3>"},
      {"Vec4", "<1,2,3,4>"},
      {"Quat", "<0,0.5,0,1>"},
      {"Euler", "<10,20,30>"},
      {"Mat4", "<1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16>"},
      {"String", "\"hello world\""},
      {"WString", "\"wide text\""},
      {"Text", "some"},
      {"Name", "Bob"},
      {"Color", "kColor_Blue"},
      {"Point", "TestPoint{X=1;Y=2;}"},
      {"Curve",
       "TestCurve{_C=[<1,2,3,4>,<5,6,7,8>];_V=[1,2,3];"
       "Timeline=[TestKeyframe{Time=0.5;Kind=2;},TestKeyframe{Time=1;Kind=3;}];C=[<1,1,1,1>];}"},
      {"Shape", "TestCircle{Radius=3;Filled=true;}"},
      {"Shape", "TestBox{Width=5;}"},
      {"Box", "TestBox{Width=4;Layer=2;}"},
      {"Ints", "[1,2,3]"},
      {"Points", "[TestPoint{X=1;Y=1;},TestPoint{X=2;Y=3;}]"},
      {"Strings", "[a,\"b c\"]"},
      {"ByColor", "[1,2,3]"},
      {"ByColor", "{kColor_Blue=5;kColor_Gold=6;}"},
      {"Colors", "[kColor_Green,kColor_Gold]"},
      {"Names", "[x,y,z]"},
      {"Accessed", "42"},
  };
  // The text of a default object. A case must differ from it once read, which catches a key that
  // is silently skipped, so a new case needs a value that is not the member's default.
  const std::string untouched = [] {
    TestKinds fresh;
    return Written(&fresh);
  }();
  for (const Case& c : cases) {
    const std::string text = std::string("TestKinds{") + c.key + "=" + c.value + ";}";
    SCOPED_TRACE(text);
    TestKinds read;
    ASSERT_TRUE(ReadInto(text, &read));
    // Later results are compared with this text and not with the source, whose form can differ: a
    // ByColor list given by enumerator names is written back as a plain list.
    const std::string once = Written(&read);
    EXPECT_NE(once, untouched);

    TestKinds reread;
    // Reading the written text and writing it again must change nothing.
    ASSERT_TRUE(ReadInto(once, &reread)) << once;
    EXPECT_EQ(Written(&reread), once);

    CompiledAttributes record;
    ASSERT_TRUE(Compile(record, text, TypeIdOf<TestKinds>(), TestKinds::StaticType()));
    // Nested values belong to the one top-level key, so even the Curve case counts a single
    // attribute.
    EXPECT_EQ(record.Attributes().Count(), 1u);
    TestKinds applied;
    ASSERT_TRUE(record.Apply(&applied, applied.GetType()));
    EXPECT_EQ(Written(&applied), once);
    // The same record applies again to another fresh object.
    TestKinds again;
    ASSERT_TRUE(record.Apply(&again, nullptr));
    EXPECT_EQ(Written(&again), once);
  }
}

TEST_F(ObjectIOTest, CompiledPlainListsOfAnyLengthReplaceTheOldOnes) {
  // Lists of plain values are applied as one copy of their bytes; the empty one
  // has none to copy.
  struct Case {
    const char* text;
    uint32_t ints;
    uint32_t rows;
  } cases[] = {
      {"TestKinds{Ints=[];}", 0, 1},
      {"TestKinds{Ints=[4];}", 1, 1},
      {"TestKinds{Curve=TestCurve{C=[];};}", 2, 0},
      {"TestKinds{Ints=[];Curve=TestCurve{C=[<1,2,3,4>,<5,6,7,8>];};}", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CompiledAttributes record;
    ASSERT_TRUE(Compile(record, c.text, TypeIdOf<TestKinds>(), TestKinds::StaticType()));
    TestKinds k;
    // Old contents tell replacing from appending: with Ints=[4], appending would leave three
    // values instead of one. Where a text does not name a member, the old count must remain, hence
    // the 2 ints in the third case and the 1 row in the first two.
    k.m_ints.Add(7);
    k.m_ints.Add(8);
    k.m_curve.m_rows.Add(vec4{1, 1, 1, 1});
    ASSERT_TRUE(record.Apply(&k, k.GetType()));
    EXPECT_EQ(k.m_ints.Count(), c.ints);
    EXPECT_EQ(k.m_curve.m_rows.Count(), c.rows);
  }
}

TEST_F(ObjectIOTest, RecordsOfMixedFamiliesApplyTwiceLikeReading) {
  // Every member must land, and a second apply onto the same object must leave
  // it as one did: values replaced, not added to, and the name held once.
  const char* cases[] = {
      "TestKinds{Float=1.5;I32=-7;Bool=true;Vec3=<1,2,3>;Name=Pike;String=\"a b\";Ints=[4,5];}",
      "TestKinds{U8=9;I16=-300;Double=2.25;Mat4=<1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16>;"
      "Name=Pike;}",
      "TestKinds{Color=kColor_Gold;Accessed=42;Char=z;Name=Pike;Quat=<0,0.5,0,1>;U64=10000000000;}",
      "TestKinds{String=\"\";Name=Pike;Ints=[];Point=TestPoint{X=1;Y=2;};}",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    TestKinds read;
    ASSERT_TRUE(ReadInto(text, &read));
    CompiledAttributes record;
    ASSERT_TRUE(Compile(record, text, TypeIdOf<TestKinds>(), TestKinds::StaticType()));
    // Taken after reading and compiling, so the references held by read and by the record are
    // already in the count. The applied object then adds exactly one, and the second round must
    // release the old reference as it takes the new one.
    const Name pike = Name::Find("Pike");
    const int32_t before = pike.RefCount();
    TestKinds applied;
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(record.Apply(&applied, round ? nullptr : applied.GetType()));
      EXPECT_EQ(Written(&applied), Written(&read)) << "round " << round;
      EXPECT_EQ(pike.RefCount(), before + 1) << "round " << round;
    }
  }
}

// A round trip would also pass if reader and writer agreed on the wrong member, so this test looks
// at the members themselves.
TEST_F(ObjectIOTest, ValuesLandWhereTheTextSays) {
  TestKinds k;
  ASSERT_TRUE(ReadInto(
      "TestKinds{Shape=TestBox{Width=5;};Curve=TestCurve{Timeline=[TestKeyframe{Time=2;Kind=7;}];"
      "_V=[9];};Color=kColor_Gold;Text=\"a b\";ByColor={kColor_Green=4;};Names=[p,q];}",
      &k));
  ASSERT_NE(k.m_shape, nullptr);
  // The exact class must be confirmed before the static_cast below, which does no check of its
  // own.
  ASSERT_EQ(k.m_shape->GetType(), TestBox::StaticType());
  EXPECT_EQ(static_cast<TestBox*>(k.m_shape)->m_width, 5.f);
  ASSERT_EQ(k.m_curve.m_timeline.Count(), 1u);
  EXPECT_EQ(k.m_curve.m_timeline[0].kind, 7);
  EXPECT_EQ(k.m_curve.v[0], 9);
  EXPECT_EQ(k.m_color, kColor_Gold);
  EXPECT_STREQ(k.m_text, "a b");
  // kColor_Green is enumerator 1, so its value lands in slot 1.
  EXPECT_EQ(k.m_byColor[1], 4.f);
  ASSERT_EQ(k.m_names.Count(), 2u);
  EXPECT_STREQ(k.m_names[1].CStr(), "q");
}

TEST_F(ObjectIOTest, KeysInAnyOrderAndMissingKeysLeaveMembers) {
  TestKinds k;
  // Values that the text does not mention; they must still be there after the read.
  k.m_float = 9.f;
  k.m_u16 = 5;
  // The value of the unknown key has nested brackets and a comma. It must be skipped as a whole
  // for Bool and I32 after it to be found, and the read still counts as a success.
  ASSERT_TRUE(ReadInto("TestKinds{Vec3=<1,2,3>;Unknown=[1,{2}];Bool=true;I32=7;}", &k));
  EXPECT_TRUE(k.m_bool);
  EXPECT_EQ(k.m_i32, 7);
  EXPECT_EQ(k.m_vec3.z, 3.f);
  EXPECT_EQ(k.m_float, 9.f);
  EXPECT_EQ(k.m_u16, 5);
}

TEST_F(ObjectIOTest, ObjectsReadInTurnFindTheirKeysWhateverTheOrder) {
  // One reader remembers which key followed which: a later object with another
  // order, or with keys one byte off an attribute's name, must still read right.
  struct Case {
    const char* text;
    int8_t i8;
    float f;
    float vec3z;
    int accessed;
  };
  // In the fourth text I9, Floa, Vec5 and Accessex are close misses, so I8 stays 4 and not 5. The
  // fifth has Vec4 but no Vec3, so z keeps the 0 of the fresh object.
  const Case cases[] = {
      {"TestKinds{I8=1;Float=1.5;Vec3=<0,0,3>;Accessed=4;}", 1, 1.5f, 3.f, 4},
      {"TestKinds{I8=2;Float=2.5;Vec3=<0,0,5>;Accessed=6;}", 2, 2.5f, 5.f, 6},
      {"TestKinds{Accessed=7;Vec3=<0,0,8>;Float=9.5;I8=3;}", 3, 9.5f, 8.f, 7},
      {"TestKinds{I9=5;I8=4;Floa=7;Float=3.5;Vec5=<0,0,1>;Vec3=<0,0,2>;Accessex=1;Accessed=9;}", 4,
       3.5f, 2.f, 9},
      {"TestKinds{I8=5;Vec4=<0,0,7,0>;Float=4.5;Accessed=2;}", 5, 4.5f, 0.f, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestKinds k;
    ASSERT_TRUE(ReadInto(c.text, &k));
    EXPECT_EQ(k.m_i8, c.i8);
    EXPECT_EQ(k.m_float, c.f);
    EXPECT_EQ(k.m_vec3.z, c.vec3z);
    EXPECT_EQ(k.Accessed(), c.accessed);
  }
}

TEST_F(ObjectIOTest, SkipDefaultOnlyWhenTheStreamOmitsDefaults) {
  TestCircle circle;  // "Radius" holds its default of 1
  const Attribute* radius = FindAttribute("Radius", TestCircle::GetAttributes());
  // The attribute is shared by the whole class, so this flag must be cleared again at the end or
  // later tests would write circles differently. The checks in between are EXPECTs, which carry on
  // after a failure; a failing ASSERT would return with the flag still set.
  const_cast<Attribute*>(radius)->SetFlags(radius->GetFlags() | kAF_SkipDefault);
  const std::string omitted = Written(&circle);
  EXPECT_EQ(omitted.find("Radius="), std::string::npos);
  EXPECT_NE(omitted.find("Filled="), std::string::npos);  // no kAF_SkipDefault
  TextOutputDataStream out;
  // The stream's setting wins over the attribute's flag, so the default radius is written.
  out.m_writeDefaults = true;
  WriteObject(out, &circle);
  EXPECT_NE(std::string(out.GetText().CStr()).find("Radius=1"), std::string::npos);
  // The flag concerns default values alone: a radius of 2 is written even by a stream that omits
  // defaults.
  circle.m_radius = 2.f;
  EXPECT_NE(Written(&circle).find("Radius=2"), std::string::npos);
  const_cast<Attribute*>(radius)->SetFlags(radius->GetFlags() & ~kAF_SkipDefault);
}

TEST_F(ObjectIOTest, OnlyPersistentAttributesAreWritten) {
  TestCircle circle;
  TextOutputDataStream out;
  // An attribute must carry all the bits of the mask, not just one of them. With the additional
  // bit nothing qualifies and the stream stays empty, so the next call can use the same stream.
  WriteAttributes(out, &circle, TestCircle::GetAttributes(), kAF_Persistent | 0x100);
  EXPECT_STREQ(out.GetText().CStr(), "");
  WriteAttributes(out, &circle, TestCircle::GetAttributes(), kAF_Persistent);
  EXPECT_NE(std::string(out.GetText().CStr()).find("Weight="), std::string::npos);
}

TEST_F(ObjectIOTest, ReadObjectCreatesNamedClassesAndRefusesOthers) {
  struct Case {
    const char* text;
    bool ok;
    const RTTIType* type;
  };
  const Case cases[] = {
      {"TestRing{Inner=0.25;}", true, TestRing::StaticType()},
      {"TestBox", true, TestBox::StaticType()},  // a bare name: defaults
      {"NoSuchClass{A=1;}", false, nullptr},
      {"TestShape{Area=1;}", false, nullptr},  // abstract
      {"", false, nullptr},                    // null value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    TextInputDataStream in(c.text, uint32_t(strlen(c.text)));
    // Starting from null asks ReadObject to create the object that the text names. On failure the
    // pointer stays null.
    RTTIObject* made = nullptr;
    EXPECT_EQ(ReadObject(in, made), c.ok);
    EXPECT_EQ(made ? made->GetType() : nullptr, c.type);
    // ReadObject turns these texts down through its return value, without logging anything.
    EXPECT_EQ(log.Count(), 0u);
    // The created object belongs to the caller; deleting null does nothing for the refused cases.
    delete made;
  }
  TestRing ring;
  ASSERT_TRUE(ReadInto("TestRing{Inner=0.25;}", &ring));
  EXPECT_EQ(ring.m_inner, 0.25f);
}

TEST_F(ObjectIOTest, ReadingAnotherClassIntoAnObjectIsRefused) {
  // The fields of a box must never be stored into a circle.
  TestCircle circle;
  LogCapture log;
  // A length of 0 still lets the text be read up to its terminator, as the class name in the
  // expected message shows.
  TextInputDataStream in("TestBox{Width=1;}", 0);
  // A pointer that is already set names the object to fill, here one on the stack.
  RTTIObject* target = &circle;
  EXPECT_FALSE(ReadObject(in, target));
  EXPECT_TRUE(log.Contains("'TestBox' does not match expected RTTI type 'TestCircle'"));

  // A pointer member refuses an unrelated class and keeps what it held.
  TestKinds k;
  k.m_shape = new TestCircle;
  TextInputDataStream member("TestKinds{Shape=TestKinds{};}", 0);
  RTTIObject* object = &k;
  ReadObject(member, object);
  // The refusal of a member inside the object shows in the stream's error flag.
  EXPECT_TRUE(member.HasError());
  ASSERT_NE(k.m_shape, nullptr);
  EXPECT_EQ(k.m_shape->GetType(), TestCircle::StaticType());

  // So does an unknown class naming a pointer that already holds an object:
  // clearing it would lose the object held.
  TextInputDataStream unknown("TestKinds{Shape=NoSuchClass{A=1;};}", 0);
  // ReadObject takes the pointer by reference, so it is set again before the second call.
  object = &k;
  ReadObject(unknown, object);
  EXPECT_TRUE(unknown.HasError());
  EXPECT_TRUE(log.Contains("unknown class for a pointer already holding 'TestCircle'"));
  ASSERT_NE(k.m_shape, nullptr);
  EXPECT_EQ(k.m_shape->GetType(), TestCircle::StaticType());
}

TEST_F(ObjectIOTest, APointerReadAgainAsNullFreesWhatItHeldOnce) {
  // A member's old object is freed by the reader, an accessor's by its setter,
  // never by both; read and compiled alike.
  const char* ownerTexts[] = {
      "TestOwner{Held=TestOwner{};Held=;}",
      "TestOwner{Held=TestOwner;Held=}",
  };
  for (const char* text : ownerTexts) {
    SCOPED_TRACE(text);
    LogCapture log;
    TestOwner owner;
    // Reset after the owner exists and checked while it is still alive, so its own destruction is
    // not counted. A count of 0 would mean a leak and 2 a double delete.
    TestOwner::s_destroyed = 0;
    ReadInto(text, &owner);
    EXPECT_EQ(owner.m_held, nullptr);
    EXPECT_EQ(TestOwner::s_destroyed, 1);
  }
  {
    CompiledAttributes record;
    ASSERT_TRUE(
        Compile(record, "TestOwner{Held=;}", TypeIdOf<TestOwner>(), TestOwner::StaticType()));
    TestOwner owner;
    owner.m_held = new TestOwner;
    // Reset after the held object is made, so the count covers what Apply destroys.
    TestOwner::s_destroyed = 0;
    ASSERT_TRUE(record.Apply(&owner, owner.GetType()));
    EXPECT_EQ(owner.m_held, nullptr);
    EXPECT_EQ(TestOwner::s_destroyed, 1);
  }
  // The member's old shape would be left to the leak check.
  TestKinds k;
  ReadInto("TestKinds{Shape=TestCircle{};Shape=;}", &k);
  EXPECT_EQ(k.m_shape, nullptr);
  CompiledAttributes record;
  ASSERT_TRUE(
      Compile(record, "TestKinds{Shape=;}", TypeIdOf<TestKinds>(), TestKinds::StaticType()));
  k.m_shape = new TestCircle;
  ASSERT_TRUE(record.Apply(&k, k.GetType()));
  EXPECT_EQ(k.m_shape, nullptr);
}

// Some compilers put "struct" or "class" in front of a type's name. The match is made without that
// keyword and hands the plain name out through the optional last argument. Text that spells the
// keyword itself is refused, and so is a mere prefix such as "TestPoin".
TEST_F(ObjectIOTest, MatchesTypeNameDropsTheKeyword) {
  String plain;
  EXPECT_TRUE(MatchesTypeName(TypeIdOf<TestPoint>(), "TestPoint", &plain));
  EXPECT_STREQ(plain.CStr(), "TestPoint");
  EXPECT_TRUE(MatchesTypeName(TypeIdOf<TestCircle>(), "TestCircle", nullptr));
  EXPECT_FALSE(MatchesTypeName(TypeIdOf<TestCircle>(), "class TestCircle", nullptr));
  EXPECT_FALSE(MatchesTypeName(TypeIdOf<TestPoint>(), "TestPoin", nullptr));
  EXPECT_TRUE(MatchesTypeName(TypeIdOf<float>(), "float", &plain));
}

TEST_F(ObjectIOTest, CompileFailuresReportTheirMessages) {
  struct Case {
    const char* text;
    std::type_index expected;
    const RTTIType* expectedClass;
    const char* message;
  };
  // An unknown enumerator is reported as index -1, next to a limit that is the number of slots.
  // TestRing is accepted where TestCircle is expected, so its failure is about the attribute and
  // names the class in the text. "float" matches its type but has no attribute list to read with.
  const Case cases[] = {
      {"TestBox{Width=1;}", TypeIdOf<TestCircle>(), TestCircle::StaticType(),
       "'TestBox' does not match expected RTTI type 'TestCircle'"},
      {"Nothing{}", TypeIdOf<TestCircle>(), TestCircle::StaticType(),
       "'Nothing' does not match expected RTTI type 'TestCircle'"},
      {"TestKeyframe{Time=1;}", TypeIdOf<TestPoint>(), nullptr,
       "'TestKeyframe' does not match expected object type 'TestPoint'"},
      {"float{}", TypeIdOf<float>(), nullptr, "unable to find attribute list for type 'float'"},
      {"TestRing{Inner=1;Outer=2;}", TypeIdOf<TestCircle>(), TestCircle::StaticType(),
       "unknown attribute 'Outer' for type 'TestRing'"},
      {"TestPoint{Z=2;}", TypeIdOf<TestPoint>(), nullptr,
       "unknown attribute 'Z' for type 'struct TestPoint'"},
      {"TestKinds{ByColor={kColor_Gold=1;kColor_Pink=2;};}", TypeIdOf<TestKinds>(),
       TestKinds::StaticType(), "invalid enum value (kColor_Pink = -1, limit 5)"},
      {"TestKinds{Colors={kColor_Red=kColor_Red;};}", TypeIdOf<TestKinds>(),
       TestKinds::StaticType(), "expected token '[', got something else"},
      {"TestPoint{X=1;}", TypeIdOf<TestCurve>(), nullptr,
       "'TestPoint' does not match expected object type 'TestCurve'"},
      {"TestCurve{_V=1;}", TypeIdOf<TestCurve>(), nullptr,
       "expected token '[', got something else"},
      {"TestCurve{Timeline=[TestPoint{}];}", TypeIdOf<TestCurve>(), nullptr,
       "'TestPoint' does not match expected object type 'TestKeyframe'"},
      {"TestKinds{Shape=TestKinds{};}", TypeIdOf<TestKinds>(), TestKinds::StaticType(),
       "'TestKinds' does not match expected RTTI type 'TestShape'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    CompiledAttributes record;
    EXPECT_FALSE(Compile(record, c.text, c.expected, c.expectedClass));
    // The message is checked as well as the result, so a case cannot pass by failing for another
    // reason.
    EXPECT_TRUE(log.Contains(c.message));
    // A failed record never applies: its values may stop part-way.
    TestKinds k;
    EXPECT_FALSE(record.Apply(&k, nullptr));
  }
}

TEST_F(ObjectIOTest, EnumIndexBeyondTheSlotsIsRefused) {
  // kColor_Gold is 4: fine for five slots; a limit of three refuses it.
  struct Three {
    float slots[3] = {1, 2, 3};
  } three;
  auto& attr = *new (kMem_Attribute) ArrayAttribute<float>("TestThree", offsetof(Three, slots), 3,
                                                           EnumRegistry::KeyOf<TestColor>());
  // The attribute reaches its slots by adding its offset to this address, so a plain struct can
  // stand in for a reflected object.
  Object* object = reinterpret_cast<Object*>(&three);
  {
    LogCapture log;
    TextInputDataStream in("{kColor_Green=7;kColor_Gold=9;kColor_Red=8;}", 0);
    attr.Read(object, in);
    EXPECT_TRUE(log.Contains("invalid enum value (kColor_Gold = 4, limit 3)"));
    // Green is index 1 and comes before the bad key, so its value has already been stored when
    // Gold is refused. Red follows the bad key and is not read.
    EXPECT_EQ(three.slots[1], 7.f);
    EXPECT_EQ(three.slots[0], 1.f);  // reading stopped at the bad key
    EXPECT_TRUE(in.AtEnd());
  }
  {
    LogCapture log;
    TextInputDataStream in("{kColor_Gold=9;}", 0);
    CompiledWords words;
    Array<uint8_t> bytes(kMem_Object);
    // Compiling applies the same limit as reading, so a bad index is refused before it can get
    // into a record.
    EXPECT_FALSE(attr.Compile(words, bytes, in));
    EXPECT_TRUE(log.Contains("invalid enum value (kColor_Gold = 4, limit 3)"));
  }
}

TEST_F(ObjectIOTest, BareClassNameCompilesToNothing) {
  CompiledAttributes record;
  ASSERT_TRUE(Compile(record, "TestCircle", TypeIdOf<TestCircle>(), TestCircle::StaticType()));
  // The record still knows its class although it holds no attributes.
  EXPECT_EQ(record.Class(), TestCircle::StaticType());
  EXPECT_EQ(record.Attributes().Count(), 0u);
  // With nothing to store, no byte storage is allocated.
  EXPECT_EQ(record.Bytes().Capacity(), 0u);
  TestCircle circle;
  EXPECT_TRUE(record.Apply(&circle, nullptr));

  CompiledAttributes null;
  // Empty text stands for null. Compile accepts it and gives an empty record that applies
  // successfully, whereas ReadObject returns false for the same text.
  ASSERT_TRUE(Compile(null, "", TypeIdOf<TestCircle>(), TestCircle::StaticType()));
  EXPECT_TRUE(null.IsEmpty());
  EXPECT_TRUE(null.Apply(&circle, nullptr));
}

TEST_F(ObjectIOTest, CompiledRecordIsTrimmedAndLaidOutFlat) {
  CompiledAttributes record;
  ASSERT_TRUE(Compile(record, "TestKinds{Float=2;WString=\"abc\";Bool=true;Name=N;}",
                      TypeIdOf<TestKinds>(), TestKinds::StaticType()));
  // 4 float bytes, 4 + 2 * 3 for the text, 1 bool byte; the name is one word.
  EXPECT_EQ(record.Bytes().Count(), 4u + 10u + 1u);
  // Capacity equal to count means that the spare room left from growing has been given back. The
  // total of 15 bytes also leaves no space for padding, so a value may start at an unaligned
  // offset.
  EXPECT_EQ(record.Bytes().Capacity(), record.Bytes().Count());
  EXPECT_EQ(record.Words().Count(), 1u);
  EXPECT_EQ(record.Attributes().Capacity(), 4u);
  TestKinds k;
  ASSERT_TRUE(record.Apply(&k, nullptr));
  EXPECT_TRUE(k.m_wstring == u"abc");
  EXPECT_STREQ(k.m_name.CStr(), "N");
}

TEST_F(ObjectIOTest, ApplyingToAnotherClassFindsAttributesByName) {
  CompiledAttributes record;
  ASSERT_TRUE(Compile(record, "TestRing{Radius=4;Layer=2;}", TypeIdOf<TestCircle>(),
                      TestCircle::StaticType()));
  // A box has "Layer" but no "Radius": nothing applied.
  TestBox box;
  // The record does hold a Layer of 2 that the box could take. The 9 must survive because Radius
  // has no match, which shows that the attributes are matched before the first value is stored.
  box.m_layer = 9;
  EXPECT_FALSE(record.Apply(&box, box.GetType()));
  EXPECT_EQ(box.m_layer, 9);

  CompiledAttributes floats;
  ASSERT_TRUE(
      Compile(floats, "TestKinds{Float=2;}", TypeIdOf<TestKinds>(), TestKinds::StaticType()));
  TestOtherKinds other;
  // A matching name is not enough: the value type must agree too, or float bytes would be stored
  // in an int.
  EXPECT_FALSE(floats.Apply(&other, other.GetType()));  // "Float" holds an int there
  EXPECT_EQ(other.m_float, 0);

  CompiledAttributes layer;
  ASSERT_TRUE(Compile(layer, "TestRing{Layer=2;}", TypeIdOf<TestShape>(), TestShape::StaticType()));
  // Ring and box are different classes, but the single attribute in this record exists in both, so
  // it applies.
  EXPECT_TRUE(layer.Apply(&box, box.GetType()));
  EXPECT_EQ(box.m_layer, 2);
}

TEST_F(ObjectIOTest, FixedArraysClampAndKeepUnnamedSlots) {
  TestKinds k;
  // The w component holds the slot's index, so an untouched slot can be recognised later.
  for (int i = 0; i < 5; ++i) k.m_curve.c[i] = {9, 9, 9, float(i)};
  const char* six = "TestCurve{_C=[<1,1,1,1>,<2,2,2,2>,<3,3,3,3>,<4,4,4,4>,<5,5,5,5>,<6,6,6,6>];}";
  const char* three = "TestCurve{_C=[<1,1,1,1>,<2,2,2,2>,<3,3,3,3>];}";
  TestCurve curve;
  for (int i = 0; i < 5; ++i) curve.c[i] = {9, 9, 9, float(i)};
  {
    TextInputDataStream in(six, 0);
    ReadAttributes(reinterpret_cast<Object*>(&curve), TestCurve::GetAttributes(), in);
    EXPECT_FALSE(in.HasError());
    // Indices past the end are clamped to the last slot. The fifth value goes to slot 4 and the
    // sixth overwrites it, while slot 3 keeps the fourth value.
    EXPECT_EQ(curve.c[4].x, 6.f);
    EXPECT_EQ(curve.c[3].x, 4.f);
  }
  // Refilled, since the six values above have overwritten the markers.
  for (int i = 0; i < 5; ++i) curve.c[i] = {9, 9, 9, float(i)};
  {
    TextInputDataStream in(three, 0);
    ReadAttributes(reinterpret_cast<Object*>(&curve), TestCurve::GetAttributes(), in);
    EXPECT_EQ(curve.c[2].x, 3.f);
    EXPECT_EQ(curve.c[3].x, 9.f);
    // Slot 4 is not reached by three values and still has its marker, w = 4.
    EXPECT_EQ(curve.c[4].w, 4.f);
  }
  // The compiled forms do the same.
  for (const char* text : {six, three}) {
    SCOPED_TRACE(text);
    TestCurve read, applied;
    // Both objects start from the same markers, so the byte comparison below covers the untouched
    // slots as well.
    for (int i = 0; i < 5; ++i) read.c[i] = applied.c[i] = {9, 9, 9, float(i)};
    TextInputDataStream in(text, 0);
    ReadAttributes(reinterpret_cast<Object*>(&read), TestCurve::GetAttributes(), in);
    CompiledAttributes record;
    ASSERT_TRUE(Compile(record, text, TypeIdOf<TestCurve>(), nullptr));
    ASSERT_TRUE(record.Apply(reinterpret_cast<Object*>(&applied), nullptr));
    EXPECT_EQ(memcmp(read.c, applied.c, sizeof read.c), 0);
  }
}

TEST_F(ObjectIOTest, ByEnumeratorFillsNamedSlotsAndWritesDense) {
  TestKinds k;
  // A value that the text does not use marks the slots it leaves alone.
  for (float& f : k.m_byColor) f = -1.f;
  ASSERT_TRUE(ReadInto("TestKinds{ByColor={kColor_Gold=6;kColor_Green=5;};}", &k));
  EXPECT_EQ(k.m_byColor[0], -1.f);
  EXPECT_EQ(k.m_byColor[1], 5.f);
  EXPECT_EQ(k.m_byColor[4], 6.f);
  // Writing lists the slots in index order, whichever form was read. Slot 3 has no enumerator
  // name, so the plain list can carry its value where named keys could not.
  EXPECT_NE(Written(&k).find("ByColor=[-1,5,-1,-1,6];"), std::string::npos);

  // Read into a fresh Any: count slots, only named ones read.
  const Attribute* attr = FindAttribute("ByColor", TestKinds::GetAttributes());
  Any value;
  TextInputDataStream in("{kColor_Blue=3;}", 0);
  attr->ReadAny(value, in);
  // The Any holds a growable Array<float> and not the member's fixed array. The cast has to name
  // that exact type.
  const auto& array = *static_cast<const Array<float>*>(value.GetValuePointer());
  ASSERT_EQ(array.Count(), 5u);
  EXPECT_EQ(array[2], 3.f);
  Any dense;
  TextInputDataStream denseIn("[1,2,3,4,5,6,7]", 0);
  attr->ReadAny(dense, denseIn);
  // In an Any the list keeps its own length, 7 here, with no clamping to the five slots of the
  // member.
  EXPECT_EQ(static_cast<const Array<float>*>(dense.GetValuePointer())->Count(), 7u);
  TextOutputDataStream out;
  attr->WriteAny(dense, out);
  EXPECT_STREQ(out.GetText().CStr(), "[1,2,3,4,5,6,7]");
}

TEST_F(ObjectIOTest, EnumMembersWithoutANameWriteNull) {
  TestKinds k;
  // 3 lies between the named values 2 and 4. With no name to write, the value is left empty.
  k.m_color = TestColor(3);
  EXPECT_NE(Written(&k).find("Color=;"), std::string::npos);
  LogCapture log;
  ASSERT_TRUE(ReadInto("TestKinds{Color=kColor_Gold;}", &k));
  EXPECT_EQ(k.m_color, kColor_Gold);
}

TEST_F(ObjectIOTest, EmptyListLeavesAnEmptyArrayWithoutStorage) {
  TestKinds k;
  // Gives the array storage that the empty list then has to release.
  k.m_ints.Add(4);
  ASSERT_TRUE(ReadInto("TestKinds{Ints=[];}", &k));
  EXPECT_EQ(k.m_ints.Count(), 0u);
  EXPECT_EQ(k.m_ints.Capacity(), 0u);
  // The memory category outlives the storage.
  EXPECT_EQ(k.m_ints.Category(), kMem_Object);
}

TEST_F(ObjectIOTest, WStringCompilesToTwoBytesACharacter) {
  const Attribute* attr = FindAttribute("WString", TestKinds::GetAttributes());
  TextInputDataStream in("\"abcde\"", 0);
  CompiledWords words;
  Array<uint8_t> bytes(kMem_Object);
  ASSERT_TRUE(attr->Compile(words, bytes, in));
  // A 4-byte length and five characters of 2 bytes make 14, so no terminator is stored.
  EXPECT_EQ(bytes.Count(), 4u + 2u * 5u);
  TestKinds k;
  // The returned use tells how much of the record the value took up. It must equal what Compile
  // appended, or the next attribute in a longer record would start at the wrong place.
  const CompiledUse use = attr->ApplyCompiled(&k, words.Data(), bytes.Data());
  EXPECT_EQ(use.bytes, 14u);
  EXPECT_EQ(use.words, 0u);
  EXPECT_TRUE(k.m_wstring == u"abcde");
}

TEST_F(ObjectIOTest, CompiledUseOfEachFamily) {
  struct Case {
    const char* key;
    const char* value;
    CompiledUse use;
  };
  // Text "abc" takes a 4-byte length and 3 characters. Points takes one word for each element,
  // including the empty TestPoint{}, and 4 bytes for the count. Names likewise takes three words
  // and a count. Plain values such as Ints need no words: 4 bytes for the count and 2 * 4 for the
  // numbers.
  const Case cases[] = {
      {"Bool", "true", {0, 1}},
      {"Vec3", "<1,2,3>", {0, 12}},
      {"Text", "abc", {0, 7}},
      {"Ints", "[1,2]", {0, 4 + 8}},
      {"Points", "[TestPoint{X=1;},TestPoint{}]", {2, 4}},
      {"Colors", "[kColor_Blue]", {0, 1 + 4 + 4}},
      {"ByColor", "{kColor_Blue=1;}", {0, 1 + 4 + 8}},
      {"Names", "[a,b,c]", {3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Attribute* attr = FindAttribute(c.key, TestKinds::GetAttributes());
    TextInputDataStream in(c.value, 0);
    CompiledWords words;
    Array<uint8_t> bytes(kMem_Object);
    ASSERT_TRUE(attr->Compile(words, bytes, in));
    TestKinds k;
    const CompiledUse use = attr->ApplyCompiled(&k, words.Data(), bytes.Data());
    EXPECT_EQ(use.words, c.use.words);
    EXPECT_EQ(use.bytes, c.use.bytes);
    // The use reported by ApplyCompiled is held against what Compile really produced, so the two
    // sides cannot drift apart unnoticed.
    EXPECT_EQ(words.Count(), use.words);
    EXPECT_EQ(bytes.Count(), use.bytes);
  }
}

TEST_F(ObjectIOTest, HostileNestingAndCyclesEnd) {
  std::string deep;
  // Opens 500 objects and closes none, far past the limit of 64 levels.
  for (int i = 0; i < 500; ++i) deep += "TestCircle{Next=";
  deep += ";";
  {
    LogCapture log;
    TestCircle circle;
    TextInputDataStream in(deep.c_str(), uint32_t(deep.size()));
    RTTIObject* object = &circle;
    ReadObject(in, object);
    EXPECT_TRUE(in.HasError());
    EXPECT_TRUE(log.Contains("objects nested deeper than 64 levels"));
    // The circles made before the limit was hit stay linked, and the test frees them itself. The
    // next pointer is fetched before its owner is deleted, and the cast holds because the text
    // names no class but TestCircle.
    for (TestShape* next = circle.m_next; next;) {
      TestShape* after = static_cast<TestCircle*>(next)->m_next;
      delete next;
      next = after;
    }
    CompiledAttributes record;
    EXPECT_FALSE(Compile(record, deep, TypeIdOf<TestCircle>(), TestCircle::StaticType()));
  }
  // An object that points at itself is written to a bounded depth.
  TestRing ring;
  ring.m_next = &ring;
  LogCapture log;
  // The main point is that the call returns at all: following the pointer without a limit would
  // not end.
  EXPECT_FALSE(Written(&ring).empty());
  EXPECT_TRUE(log.Contains("pointer cycle"));
  ring.m_next = nullptr;
}

TEST_F(ObjectIOTest, StrayTokensNeverStallAReader) {
  // Each of these once left a reading loop at one place for ever. A bad number
  // is only a warning, but the stray token it leaves is skipped to the next
  // separator, which loses text: a counted error.
  struct Case {
    const char* text;
    bool counted;
  };
  const Case cases[] = {
      {"TestKinds{ByColor=[1,>,2];}", true},
      {"TestKinds{Ints=[>];I32=5;}", true},
      {"TestKinds{ByColor={kColor_Red=>;};}", true},
      {"TestKinds{Points=[TestPoint{X=>;}];}", true},
      {"TestKinds{>;}", true},
      {"TestKinds{Curve=TestCurve{_C=[<1,2,3,4>,>];};}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    TestKinds k;
    TextInputDataStream in(c.text, 0);
    RTTIObject* object = &k;
    // The first thing checked is that this call comes back. The error flag then tells whether text
    // was lost.
    ReadObject(in, object);
    EXPECT_EQ(in.HasError(), c.counted);
    CompiledAttributes record;
    // Compiling the same text must also end, and it fails where reading counted an error.
    EXPECT_EQ(Compile(record, c.text, TypeIdOf<TestKinds>(), TestKinds::StaticType()), !c.counted);
  }
}

TEST_F(ObjectIOTest, OneRecordAppliesOnManyThreadsAtOnce) {
  const std::string text =
      "TestKinds{Name=Shared;Points=[TestPoint{X=1;}];Shape=TestBox{Width=2;};String=\"s t\";"
      "Names=[a,b];}";
  // Compiled once, before the threads start, and shared by them without a lock. Applying must
  // therefore leave the record itself unchanged.
  CompiledAttributes record;
  ASSERT_TRUE(Compile(record, text, TypeIdOf<TestKinds>(), TestKinds::StaticType()));
  TestKinds reference;
  ASSERT_TRUE(record.Apply(&reference, nullptr));
  const std::string expected = Written(&reference);
  std::vector<std::thread> threads;
  // One element for each thread, so no two threads write to the same int and the counters need no
  // lock.
  std::vector<int> matches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // A fresh object in each round is filled and destroyed again, so the threads take and drop
        // references to the same names at the same time.
        TestKinds k;
        record.Apply(&k, nullptr);
        matches[t] += Written(&k) == expected;
      }
    });
  }
  // The counters may be read only after the joins, which order the threads' writes before the
  // checks. A count below 200 means that an object came out different from the one applied on the
  // main thread.
  for (std::thread& th : threads) th.join();
  for (int m : matches) EXPECT_EQ(m, 200);
}

}  // namespace
