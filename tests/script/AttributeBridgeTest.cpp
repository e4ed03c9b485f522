/*
 * Drives rtti.GetAttribute, rtti.SetAttribute and plain field access from Lua against reflected
 * C++ objects, then compares both sides. The fixture exposes its objects as Lua globals; chunks
 * read or write them by attribute name, and the C++ members are checked directly. Further classes
 * add colours, counted prototype references and arrays of object pointers. Tests holding prototype
 * references compare the prototype's count with one taken beforehand, so writes must add and
 * release exactly what the owner holds. Objects local to a test have their script side released
 * before they go out of scope.
 */
#include "script/AttributeBridge.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstring>
#include <string>

#include "ScriptTestObjects.h"
#include "core/math/Color.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIPrototype.h"
#include "script/RTTIObjectGlue.h"
#include "support/LogCapture.h"
#include "world/Component.h"

namespace {

// Holds its objects by value, so they stay at one address for the whole test while scripts refer
// to them. Most writes go to obj; other and speaker mainly serve as values for its Target.
class AttributeBridgeTest : public ScriptObjectTest {
 protected:
  // The base goes first because Expose puts the objects into the script state that it provides.
  void SetUp() override {
    ScriptObjectTest::SetUp();
    Expose("obj", &m_thing);
    Expose("other", &m_other);
    Expose("speaker", &m_speaker);
  }
  // Runs each check, a chunk that must answer true.
  void ExpectAll(std::initializer_list<const char*> checks) {
    for (const char* check : checks) {
      // Exactly one result is required before the top of the stack is read; a chunk that returned
      // nothing would leave lua_toboolean looking at an unrelated slot. ASSERT leaves this helper
      // only, so the calling test carries on with its next statement.
      ASSERT_EQ(Results(check), 1) << check;
      // Lua counts everything except nil and false as true, even 0, so chunks should end in a
      // comparison rather than return a raw value.
      EXPECT_TRUE(lua_toboolean(L, -1)) << check;
    }
  }

  ScriptedThing m_thing;
  ScriptedThing m_other;
  ScriptedSpeaker m_speaker;
};

// Goes through field assignment for all but Size, which passes its two components as separate
// arguments to SetAttribute. The members are checked in C++ first, so a wrong write can't be
// hidden by a read that errs the same way.
TEST_F(AttributeBridgeTest, ScriptWritesLandInTheObject) {
  Run(R"(
    obj.Alive = true
    obj.Count = 12
    obj.Speed = 2.5
    obj.Title = "north gate"
    obj.Label = "caf\195\169"
    obj.Tag = "wolf"
    obj.Position = {1, 2, 3}
    obj.Target = other
    obj.Mood = "Angry"
    obj.Weight = 7
    obj.Weights = {0.5, 1.5}
    assert(rtti.SetAttribute(obj, "Size", 4, 5) == true)
  )");
  EXPECT_TRUE(m_thing.m_alive);
  EXPECT_EQ(m_thing.m_count, 12);
  EXPECT_EQ(m_thing.m_speed, 2.5f);
  EXPECT_STREQ(m_thing.m_title.CStr(), "north gate");
  String label;
  m_thing.m_label.ToString(label);
  // Lua's decimal escapes \195\169 are the bytes 0xC3 0xA9, one accented letter in UTF-8. The text
  // has to survive the conversion into the label's own string type and back.
  EXPECT_STREQ(label.CStr(), "caf\xc3\xa9");
  EXPECT_EQ(m_thing.m_tag, Name("wolf"));
  EXPECT_EQ(m_thing.m_position, (vec3{1.f, 2.f, 3.f}));
  EXPECT_EQ(m_thing.m_size, (vec2{4.f, 5.f}));
  EXPECT_EQ(m_thing.m_target, &m_other);
  EXPECT_EQ(m_thing.m_mood, kMood_Angry);
  EXPECT_EQ(m_thing.Weight(), 7.f);
  // Stops the test if the count is wrong, since the next line indexes the second element.
  ASSERT_EQ(m_thing.m_weights.Count(), 2u);
  EXPECT_EQ(m_thing.m_weights[1], 1.5f);
  // And they read back as scripts wrote them.
  ExpectAll({
      "return obj.Alive == true and obj.Count == 12 and obj.Speed == 2.5",
      "return obj.Title == 'north gate' and obj.Label == 'caf\\195\\169' and obj.Tag == 'wolf'",
      "local p = obj.Position; return p[1] == 1 and p[2] == 2 and p[3] == 3 and #p == 3",
      "return obj.Target == other and obj.Target[2] == other[2]",
      "return obj:Get('Weight') == 7 and obj.Weights[2] == 1.5",
  });
}

// Fills the members from C++ so that the reads are tested without relying on any script write.
TEST_F(AttributeBridgeTest, ReadsConvertByValueType) {
  // The top bit is set on purpose: 0x80000005 is 2147483653 unsigned, and minus 2^32 it reads as
  // -2147483643.
  m_thing.m_mask = 0x80000005u;
  m_thing.m_byte = 200;
  m_thing.m_small = -3;
  m_thing.m_precise = 0.125;
  m_thing.m_angles = Euler{10.f, 20.f, 30.f};
  m_thing.m_bounds = Box3{{1.f, 2.f, 3.f}, {4.f, 5.f, 6.f}};
  // This row comes first among the nine numbers a Box unpacks to, so 7 and 9 are expected at
  // positions 1 and 3.
  m_thing.m_box.frame.SetRow3(3, vec3{7.f, 8.f, 9.f});
  m_thing.m_mood = kMood_Sleepy;
  m_thing.m_ids.Add(1u);
  // Array elements follow the same signed rule as single integers, so this one reads as -1.
  m_thing.m_ids.Add(0xFFFFFFFFu);
  m_thing.m_flags.Add(true);
  m_thing.m_points.Add(vec3{1.f, 2.f, 3.f});
  m_thing.m_points.Add(vec3{4.f, 5.f, 6.f});
  m_thing.m_tags.Add(Name("a"));
  m_thing.m_tags.Add(Name("b"));
  // The optional third argument of GetAttribute asks for separate values instead of a table, and
  // goes by Lua truth: true and 1 unpack, nil and false don't. Unpacking flattens nested values,
  // so two points give 2 * 3 = 6 results. An empty array unpacks to no results at all, while a
  // null Target still gives one nil.
  ExpectAll({
      // 32-bit integers read as signed.
      "return obj.Mask == -2147483643",
      "return obj.Byte == 200 and obj.Small == -3 and obj.Precise == 0.125",
      "return select('#', rtti.GetAttribute(obj, 'Position', true)) == 3",
      "return select('#', rtti.GetAttribute(obj, 'Position', nil)) == 1",
      "return type(rtti.GetAttribute(obj, 'Position', false)) == 'table'",
      "local x, y, z = rtti.GetAttribute(obj, 'Angles', 1); return x == 10 and y == 20 and z == 30",
      "local b = obj.Bounds; return #b == 6 and b[1] == 1 and b[6] == 6",
      "local b = {rtti.GetAttribute(obj, 'Box', true)}; return #b == 9 and b[1] == 7 and b[3] == 9 "
      "and b[4] == 1 and b[7] == 0",
      "return type(obj.Mood) == 'userdata' and obj.Mood == rtti.GetAttribute(obj, 'Mood')",
      "return obj.Target == nil and select('#', rtti.GetAttribute(obj, 'Target')) == 1",
      "local ids = obj.Ids; return #ids == 2 and ids[1] == 1 and ids[2] == -1",
      "return obj.Flags[1] == true and select('#', rtti.GetAttribute(obj, 'Weights', true)) == 0",
      "local p = obj.Points; return #p == 2 and p[2][3] == 6",
      "return select('#', rtti.GetAttribute(obj, 'Points', true)) == 6",
      // Values without a script form of their own come as their text form.
      "return type(obj.Rotation) == 'string' and obj.Rotation:find('<') == 1",
      "return obj.Tags == '[a,b]'",
  });
  // Light userdata compare equal when their pointers do, so this pins down that an enum reads as
  // its value stored in the pointer itself. Going through uintptr_t widens the value to pointer
  // size before the cast.
  lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(kMood_Sleepy)));
  lua_setglobal(L, "sleepy");
  ExpectAll({"return obj.Mood == sleepy"});
}

// Two kinds of failure are kept apart. An unknown attribute makes SetAttribute answer false, one
// value; a call with a wrong argument count, a first argument that is no exposed object, or a name
// that isn't a string answers no values. The number 12 is refused as a name although Lua would
// readily convert it to a string.
TEST_F(AttributeBridgeTest, MisusedCallsAnswerNothingOrFalse) {
  ExpectAll({
      "return select('#', rtti.GetAttribute(obj, 'NoSuchAttribute')) == 0",
      "return rtti.SetAttribute(obj, 'NoSuchAttribute', 1) == false",
      "return select('#', rtti.GetAttribute(obj)) == 0",
      "return select('#', rtti.GetAttribute(obj, 'Count', true, 4)) == 0",
      "return select('#', rtti.GetAttribute(nil, 'Count')) == 0",
      "return select('#', rtti.GetAttribute({}, 'Count')) == 0",
      "return select('#', rtti.SetAttribute('obj', 'Count', 1)) == 0",
      "return select('#', rtti.GetAttribute(obj, 12)) == 0",
      "return select('#', rtti.GetClassName(5)) == 0 and rtti.GetClassName(speaker) == "
      "'ScriptedSpeaker'",
  });
}

// Each case sets up the object in C++, runs one SetAttribute and checks the object.
TEST_F(AttributeBridgeTest, WritesFollowTheirTypesRules) {
  // Numbers are cut towards zero for integers, so -2.7 gives -2, and -1 fills all 32 bits of Mask.
  // A value of the wrong type has one of two effects, depending on the attribute: Count keeps its
  // 9 when given '5', while Title and Tag are emptied when given 5.
  struct Case {
    const char* script;  // answers what SetAttribute answered
    // True doesn't mean that the value changed: Count given '5' answers true and stays 9. Among
    // these rows false comes only from Rotation, when the value is a table or the text doesn't
    // parse completely.
    bool answer;
    // A plain function pointer, so the lambdas can't capture the fixture. That is why the row
    // writing speaker to Target checks for neither null nor the object itself instead of naming
    // m_speaker.
    bool (*check)(const ScriptedThing& t);
  } cases[] = {
      {"return rtti.SetAttribute(obj, 'Count', -2.7)", true,
       [](const ScriptedThing& t) { return t.m_count == -2; }},
      {"return rtti.SetAttribute(obj, 'Mask', -1)", true,
       [](const ScriptedThing& t) { return t.m_mask == 0xFFFFFFFFu; }},
      {"return rtti.SetAttribute(obj, 'Count', 1e300)", true,
       [](const ScriptedThing& t) { return t.m_count == -1; }},
      {"return rtti.SetAttribute(obj, 'Count', 0/0)", true,
       [](const ScriptedThing& t) { return t.m_count == 0; }},
      {"return rtti.SetAttribute(obj, 'Count', '5')", true,
       [](const ScriptedThing& t) { return t.m_count == 9; }},
      {"return rtti.SetAttribute(obj, 'Alive', 1)", true,
       [](const ScriptedThing& t) { return !t.m_alive; }},
      {"return rtti.SetAttribute(obj, 'Tag', 5)", true,
       [](const ScriptedThing& t) { return t.m_tag.IsEmpty(); }},
      {"return rtti.SetAttribute(obj, 'Title', 5)", true,
       [](const ScriptedThing& t) { return t.m_title.IsEmpty(); }},
      {"return rtti.SetAttribute(obj, 'Title')", true,
       [](const ScriptedThing& t) { return t.m_title.IsEmpty(); }},
      {"return rtti.SetAttribute(obj, 'Position', {1, 2, 3})", true,
       [](const ScriptedThing& t) {
         return t.m_position == vec3{1.f, 2.f, 3.f};
       }},
      {"return rtti.SetAttribute(obj, 'Position', {1, 2})", true,
       [](const ScriptedThing& t) {
         // Two numbers can't fill three components, so the preset 9, 9, 9 stays whole; x and y are
         // not written on their own.
         return t.m_position == vec3{9.f, 9.f, 9.f};
       }},
      {"return rtti.SetAttribute(obj, 'Position', 1, 2)", true,
       [](const ScriptedThing& t) {
         // Loose arguments obey the same rule as a table: too few leave the old value.
         return t.m_position == vec3{9.f, 9.f, 9.f};
       }},
      {"return rtti.SetAttribute(obj, 'Angles', 4, 5, 6)", true,
       [](const ScriptedThing& t) {
         // Three loose numbers are as good as a table of three.
         return t.m_angles == Euler{4.f, 5.f, 6.f};
       }},
      {"return rtti.SetAttribute(obj, 'Mood', 3)", true,
       [](const ScriptedThing& t) { return t.m_mood == kMood_Sleepy; }},
      {"return rtti.SetAttribute(obj, 'Mood', 'Calm')", true,
       [](const ScriptedThing& t) { return t.m_mood == kMood_Calm; }},
      {"return rtti.SetAttribute(obj, 'Mood', 'Furious')", true,
       [](const ScriptedThing& t) { return t.m_mood == kMood_Sleepy; }},
      {"return rtti.SetAttribute(obj, 'Mood', other.Mood)", true,
       [](const ScriptedThing& t) { return t.m_mood == kMood_Angry; }},
      {"return rtti.SetAttribute(obj, 'Weights', {})", true,
       [](const ScriptedThing& t) { return t.m_weights.Count() == 0; }},
      {"return rtti.SetAttribute(obj, 'Weights', 1, 2, 3)", true,
       [](const ScriptedThing& t) { return t.m_weights.Count() == 3 && t.m_weights[2] == 3.f; }},
      {"return rtti.SetAttribute(obj, 'Weights', {1, 'x'})", true,
       [](const ScriptedThing& t) { return t.m_weights.Count() == 1; }},
      {"return rtti.SetAttribute(obj, 'Tags', {'x', 'y'})", true,
       [](const ScriptedThing& t) { return t.m_tags.Count() == 2 && t.m_tags[1] == Name("y"); }},
      {"return rtti.SetAttribute(obj, 'Points', {{1, 2, 3}, {4, 5, 6}})", true,
       [](const ScriptedThing& t) { return t.m_points.Count() == 2 && t.m_points[1].z == 6.f; }},
      {"return rtti.SetAttribute(obj, 'Points', {{1, 2, 3}, {4, 5}})", true,
       [](const ScriptedThing& t) { return t.m_points.Count() == 0; }},
      {"return rtti.SetAttribute(obj, 'Target', speaker)", true,
       [](const ScriptedThing& t) { return t.m_target != nullptr && t.m_target != &t; }},
      {"return rtti.SetAttribute(obj, 'Target', nil)", true,
       [](const ScriptedThing& t) { return t.m_target == nullptr; }},
      {"return rtti.SetAttribute(obj, 'Target', 'other')", true,
       [](const ScriptedThing& t) { return t.m_target == &t; }},
      // Text forms: a string or a number as text; anything else answers false.
      {"return rtti.SetAttribute(obj, 'Rotation', '<0, 0, 1, 0>')", true,
       [](const ScriptedThing& t) {
         // The text lists the components in the order of the quat initializer, so the 1 lands in
         // the third.
         return t.m_rotation == quat{0.f, 0.f, 1.f, 0.f};
       }},
      {"return rtti.SetAttribute(obj, 'Rotation', {0, 0, 1, 0})", false,
       [](const ScriptedThing& t) { return t.m_rotation == quat::kIdentity; }},
      {"return rtti.SetAttribute(obj, 'Rotation', '<0, 0, 1, 0> and more')", false,
       [](const ScriptedThing& t) { return t.m_rotation == quat::kIdentity; }},
      {"return rtti.SetAttribute(obj, 'Rotation', 'not a tuple')", false,
       [](const ScriptedThing& t) { return t.m_rotation == quat::kIdentity; }},
      {"return rtti.SetAttribute(obj, 'Tint', '<1, 2, 3, 4>')", true,
       [](const ScriptedThing& t) {
         return t.m_tint == vec4{1.f, 2.f, 3.f, 4.f};
       }},
      {"return rtti.SetAttribute(obj, 'Bounds', '<<1,2,3>,<4,5,6>>')", true,
       [](const ScriptedThing& t) { return t.m_bounds.max.y == 5.f; }},
  };
  for (const Case& c : cases) {
    // Assigning over the object clears what the previous row left behind while keeping its
    // address, which is the one exposed as obj.
    m_thing = ScriptedThing();
    // The presets differ from what a successful write gives, so an untouched member can be told
    // from a written or emptied one: "old" must become empty where a row expects clearing, and 9
    // must survive where it expects no change.
    m_thing.m_count = 9;
    m_thing.m_title = "old";
    m_thing.m_tag = Name("old");
    m_thing.m_position = vec3{9.f, 9.f, 9.f};
    m_thing.m_mood = kMood_Sleepy;
    m_thing.m_weights.Add(4.f);
    m_thing.m_points.Clear();
    // Pointing at itself separates three outcomes: nil gives null, a refused string leaves the
    // object's own address, and speaker gives some other address.
    m_thing.m_target = &m_thing;
    // One row copies other.Mood into obj. Angry differs from the Sleepy preset, so the copy is
    // visible.
    m_other.m_mood = kMood_Angry;
    ASSERT_EQ(Results(c.script), 1) << c.script;
    EXPECT_EQ(lua_toboolean(L, -1) != 0, c.answer) << c.script;
    EXPECT_TRUE(c.check(m_thing)) << c.script;
  }
}

// The same array reads well as a table, whose elements live on the heap, but as separate values it
// would need 200000 stack slots. The read then answers nothing and logs it, rather than returning
// a part of the array.
TEST_F(AttributeBridgeTest, UnpackedArraysTooLongForTheStackAreRefused) {
  for (int i = 0; i < 200000; ++i) m_thing.m_weights.Add(float(i));
  ExpectAll({"return #obj.Weights == 200000"});
  // Starts after the table read, so the message found must come from the unpacked one.
  LogCapture log;
  ExpectAll({"return select('#', rtti.GetAttribute(obj, 'Weights', true)) == 0"});
  EXPECT_TRUE(log.Contains("do not fit on the script stack"));
}

}  // namespace

namespace {

// Colours and a counted prototype reference, as components and prototypes carry them.
class PaintedThing : public RTTIObject {
  RTTI_DECLARE_CLASS(PaintedThing)

 public:
  // Releases the one reference that a script write to Prototype leaves with this object.
  ~PaintedThing() override {
    if (m_prototype) m_prototype->Release();
  }
  Color m_color{0.f, 0.f, 0.f, 1.f};
  Array<Color> m_palette;
  // A raw pointer with a counted reference behind it: whoever replaces or clears it has to release
  // the old prototype.
  RTTIPrototype* m_prototype = nullptr;
};

}  // namespace

// Stands at file scope between two unnamed namespaces. PaintedThing can still be named here,
// because the names of an unnamed namespace are visible in the scope around it.
RTTI_DEFINE_CLASS(PaintedThing, RTTIObject, kMem_Object)
void PaintedThing::DeclareAttributes(AttributeList& list) {
  // The string is the name scripts use, independent of the member's own name.
  REFLECT_MEMBER(list, PaintedThing, m_color, "Color");
  REFLECT_MEMBER(list, PaintedThing, m_palette, "Palette");
  REFLECT_MEMBER(list, PaintedThing, m_prototype, "Prototype");
}

namespace {

TEST_F(AttributeBridgeTest, ColoursAndPrototypeReferences) {
  PaintedThing painted;
  painted.m_palette.Add(Color{1.f, 0.f, 0.f, 1.f});
  painted.m_palette.Add(Color{0.f, 0.f, 1.f, 0.5f});
  Expose("painted", &painted);
  RTTIPrototype* base = RTTIPrototype::Find("BaseEntity");
  // Without this prototype the test can't go on, as the next line dereferences it.
  ASSERT_NE(base, nullptr);
  // Counts are compared relative to this value because others may hold references to the shared
  // prototype.
  const int32_t refs = base->RefCount();
  // These chunks depend on their order, each seeing the writes before it. Color becomes 0.5, 0.25,
  // 1, 1; the table of three leaves that alone; the table of four then sets alpha to 0. The
  // palette unpacks to 2 * 4 = 8 numbers. Prototype reads as a string even while it is null.
  ExpectAll({
      "local r, g, b, a = rtti.GetAttribute(painted, 'Color', true) return a == 1 and r == 0",
      "local c = rtti.GetAttribute(painted, 'Color') return #c == 4 and c[4] == 1",
      "local p = rtti.GetAttribute(painted, 'Palette') return #p == 2 and p[2][4] == 0.5",
      "return select('#', rtti.GetAttribute(painted, 'Palette', true)) == 8",
      "return rtti.SetAttribute(painted, 'Color', 0.5, 0.25, 1, 1)",
      "local c = rtti.GetAttribute(painted, 'Color') return c[1] == 0.5 and c[2] == 0.25",
      // Three numbers are not a colour: nothing changes.
      "rtti.SetAttribute(painted, 'Color', {1, 1, 1}) return rtti.GetAttribute(painted, "
      "'Color')[1] == 0.5",
      "rtti.SetAttribute(painted, 'Color', {1, 1, 1, 0}) return rtti.GetAttribute(painted, "
      "'Color')[4] == 0",
      "return type(rtti.GetAttribute(painted, 'Prototype')) == 'string'",
      "return rtti.SetAttribute(painted, 'Prototype', {'Proto', 'BaseEntity'})",
      "return rtti.GetAttribute(painted, 'Prototype') == 'BaseEntity'",
  });
  EXPECT_EQ(painted.m_prototype, base);
  // The write must take exactly one reference, which the object now owns.
  EXPECT_EQ(base->RefCount(), refs + 1);
  // A plain name is not a prototype reference: the reference is cleared and released.
  ExpectAll({"return rtti.SetAttribute(painted, 'Prototype', 'BaseEntity')"});
  EXPECT_EQ(painted.m_prototype, nullptr);
  EXPECT_EQ(base->RefCount(), refs);
  // An unknown prototype name also answers true, and the pointer stays null.
  ExpectAll({"return rtti.SetAttribute(painted, 'Prototype', {'Proto', 'NoSuchPrototype'})"});
  EXPECT_EQ(painted.m_prototype, nullptr);
  // painted lives on this test's stack while the script state belongs to the fixture and outlives
  // it, so the script side has to let go first.
  RTTIObjectGlue::ReleaseScriptObject(&painted);
}

}  // namespace

namespace {

// Arrays of object pointers, of counted prototype references, and a fixed run of
// those; the owner holds one reference per prototype element.
class CrewedThing : public RTTIObject {
  RTTI_DECLARE_CLASS(CrewedThing)

 public:
  // Mirrors the ownership of the members: prototypes in the array and in the slots are released
  // once per element, nulls skipped, while crew and parts are left alone because this class
  // doesn't own them.
  ~CrewedThing() override {
    for (RTTIPrototype* p : m_prototypes)
      if (p) p->Release();
    for (RTTIPrototype* p : m_slots)
      if (p) p->Release();
  }
  Array<ScriptedThing*> m_crew;
  Array<Component*> m_parts;
  Array<RTTIPrototype*> m_prototypes;
  // Starts as nulls so that the destructor can skip slots that were not filled.
  RTTIPrototype* m_slots[2] = {nullptr, nullptr};
};

}  // namespace

RTTI_DEFINE_CLASS(CrewedThing, RTTIObject, kMem_Object)
void CrewedThing::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CrewedThing, m_crew, "Crew");
  REFLECT_MEMBER(list, CrewedThing, m_parts, "Parts");
  REFLECT_MEMBER(list, CrewedThing, m_prototypes, "Prototypes");
  // A C array is registered by hand with its offset and length. The 2 has to match the size of
  // m_slots, or elements would be missed or memory past them touched.
  AddAttribute(list, new (kMem_Attribute) ArrayAttribute<RTTIPrototype*>(
                         "Slots", REFLECT_OFFSET(CrewedThing, m_slots), 2));
}

namespace {

// A component as an array element: its RTTIObject part is what scripts name.
class CrewPart : public Component {
  RTTI_DECLARE_CLASS(CrewPart)
};

}  // namespace

RTTI_DEFINE_CLASS(CrewPart, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(CrewPart)

namespace {

// Elements must read as the very tables already exposed for the objects, which is why the chunks
// compare with == against obj, speaker and part.
TEST_F(AttributeBridgeTest, ArraysOfObjectsReadAsTheirTables) {
  CrewedThing crewed;
  CrewPart part;
  crewed.m_crew.Add(&m_thing);
  // A null in the middle must keep its place: the table has a hole at 2 with speaker still at 3,
  // and the unpacked form returns three values, the second nil.
  crewed.m_crew.Add(nullptr);
  crewed.m_crew.Add(&m_speaker);
  // Stored as a Component pointer but exposed as an object, so the read has to arrive at the same
  // object identity from either type.
  crewed.m_parts.Add(&part);
  Expose("crewed", &crewed);
  Expose("part", &part);
  ExpectAll({
      "local c = rtti.GetAttribute(crewed, 'Crew') return type(c) == 'table' and c[1] == obj "
      "and c[2] == nil and c[3] == speaker",
      "local n = select('#', rtti.GetAttribute(crewed, 'Crew', true)) return n == 3",
      "local a, b, c = rtti.GetAttribute(crewed, 'Crew', true) return a == obj and b == nil and "
      "c == speaker",
      "return rtti.GetAttribute(crewed, 'Parts')[1] == part",
      "return rtti.GetClassName(rtti.GetAttribute(crewed, 'Parts')[1]) == 'CrewPart'",
  });
  // An empty array must give an empty table rather than nil, and no values when unpacked.
  crewed.m_crew.Clear();
  ExpectAll({
      "local c = rtti.GetAttribute(crewed, 'Crew') return type(c) == 'table' and next(c) == nil",
      "return select('#', rtti.GetAttribute(crewed, 'Crew', true)) == 0",
      // Prototype references are objects too, but read as their text form.
      "return type(rtti.GetAttribute(crewed, 'Prototypes')) == 'string'",
  });
  // Both objects are locals, so their script sides are released before the destructors run.
  RTTIObjectGlue::ReleaseScriptObject(&part);
  RTTIObjectGlue::ReleaseScriptObject(&crewed);
}

TEST_F(AttributeBridgeTest, ArraysOfPrototypeReferencesTakeProtoTablesOnly) {
  RTTIPrototype* base = RTTIPrototype::Find("BaseEntity");
  ASSERT_NE(base, nullptr);
  struct Case {
    const char* script;  // its SetAttribute answers true in every case
    // The array starts with one element, so 1 means untouched and 0, 2 or 3 mean replaced.
    uint32_t count;      // elements afterwards, each the base prototype
  } cases[] = {
      {"rtti.SetAttribute(crewed, 'Prototypes', {{'Proto', 'BaseEntity'}, {'Proto', "
       "'BaseEntity'}})",
       2},
      {"rtti.SetAttribute(crewed, 'Prototypes', {'Proto', 'BaseEntity'}, {'Proto', "
       "'BaseEntity'}, {'Proto', 'BaseEntity'})",
       3},
      {"rtti.SetAttribute(crewed, 'Prototypes', {})", 0},
      // Anything but {"Proto", known name} leaves the array as it was: a plain name,
      // an unknown prototype, one table that is the table form of two strings.
      {"rtti.SetAttribute(crewed, 'Prototypes', {{'Proto', 'BaseEntity'}, 'BaseEntity'})", 1},
      {"rtti.SetAttribute(crewed, 'Prototypes', {{'Proto', 'NoSuchPrototype'}})", 1},
      {"rtti.SetAttribute(crewed, 'Prototypes', {'Proto', 'BaseEntity'})", 1},
      {"rtti.SetAttribute(crewed, 'Prototypes', 'BaseEntity')", 1},
  };
  for (const Case& c : cases) {
    // Taken anew for every row, before the inner scope, so the check after that scope covers the
    // whole life of crewed.
    const int32_t refs = base->RefCount();
    {
      CrewedThing crewed;
      crewed.m_prototypes.Add(base);
      // Adding a raw pointer to the array counts nothing, so the reference that the destructor
      // will release has to be taken by hand.
      base->AddRef();
      Expose("crewed", &crewed);
      // The temporary string lives until the end of this full expression, which keeps the pointer
      // valid for the whole call.
      ExpectAll({(std::string("return ") + c.script).c_str()});
      ASSERT_EQ(crewed.m_prototypes.Count(), c.count) << c.script;
      for (RTTIPrototype* p : crewed.m_prototypes) EXPECT_EQ(p, base) << c.script;
      // One reference a held element, no more and no less.
      EXPECT_EQ(base->RefCount(), refs + int32_t(c.count)) << c.script;
      RTTIObjectGlue::ReleaseScriptObject(&crewed);
    }
    // With crewed destroyed its references must be gone. In the row that ends with three elements
    // the count goes from refs + 3 back to refs.
    EXPECT_EQ(base->RefCount(), refs) << c.script;
  }
}

TEST_F(AttributeBridgeTest, AFixedRunOfPrototypeReferencesKeepsItsUnwrittenSlots) {
  RTTIPrototype* base = RTTIPrototype::Find("BaseEntity");
  ASSERT_NE(base, nullptr);
  const int32_t refs = base->RefCount();
  {
    CrewedThing crewed;
    // Filled before the write, so that a write shorter than the run has something to preserve.
    crewed.m_slots[1] = base;
    base->AddRef();
    Expose("crewed", &crewed);
    // One element lands in slot 0; slot 1 keeps its reference.
    ExpectAll({"return rtti.SetAttribute(crewed, 'Slots', {{'Proto', 'BaseEntity'}})"});
    EXPECT_EQ(crewed.m_slots[0], base);
    EXPECT_EQ(crewed.m_slots[1], base);
    // One reference was taken by hand for slot 1 and one by the write for slot 0.
    EXPECT_EQ(base->RefCount(), refs + 2);
    RTTIObjectGlue::ReleaseScriptObject(&crewed);
  }
  EXPECT_EQ(base->RefCount(), refs);
}

}  // namespace
