/*
 * Exercises the attribute layer of the reflection system: lists built per class, the flag and
 * member words packed into each attribute, typed and type-erased access to fields, and lookup by
 * name. The fixture registers the test classes, so a test body can take a class's list, find an
 * attribute in it and apply that attribute to an object of the class. Attributes built inside a
 * test stand alone and are not added to the class lists, so tests do not change the shared ones.
 * The last test leaves the class lists aside and races the first build of lists held in its own
 * slots.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ReflectTestClasses.h"
#include "reflect/Attribute.h"
#include "support/LogCapture.h"

namespace {

class AttributeTest : public ::testing::Test {
 protected:
  // Runs before each test, so RegisterTestClasses has to return true on repeated calls in one
  // process as well. ASSERT_TRUE makes a failure fatal, and gtest then skips the test body.
  void SetUp() override { ASSERT_TRUE(RegisterTestClasses()); }
};

std::vector<std::string> Names(const AttributeList& list) {
  std::vector<std::string> out;
  for (const Attribute* a : list) out.push_back(a->GetName().CStr());
  return out;
}

TEST_F(AttributeTest, ListsHoldParentAndOwnAttributesInNameHashOrder) {
  const AttributeList& list = TestRing::GetAttributes();
  // TestShape's two, TestCircle's four, TestRing's two (one repeating "Layer").
  ASSERT_EQ(list.Count(), 8u);
  for (uint32_t i = 1; i < list.Count(); ++i) {
    SCOPED_TRACE(i);
    // Equal hashes must be allowed, because the two "Layer" entries share a name and so a hash.
    EXPECT_LE(list[i - 1]->GetName().Hash(), list[i]->GetName().Hash());
    // Asks that the later entry is not less than the earlier one, which also holds for entries
    // that compare equal.
    EXPECT_FALSE(AttributeLess(list[i], list[i - 1]));
  }
  int layers = 0;
  // The comparison yields a bool, so each match adds 1 to the count.
  for (const Attribute* a : list) layers += std::strcmp(a->GetName().CStr(), "Layer") == 0;
  EXPECT_EQ(layers, 2);
  // Both roots are empty, so the eight attributes above all come from the three shape classes.
  EXPECT_TRUE(Object::GetAttributes().IsEmpty());
  EXPECT_EQ(RTTIObject::StaticType()->Attributes().Count(), 0u);
}

TEST_F(AttributeTest, FlagWordsOfEachFamily) {
  struct Case {
    const char* name;
    uint32_t flags;
  } cases[] = {
      {"Radius", 0x1E | 0x810000},  // plain member
      {"Filled", 0x1E | 0x810000},
      {"Next", 0x1E | 0x610000},    // object pointer member
      {"Weight", 0x1E | 0x820000},  // plain accessor
  };
  const AttributeList& list = TestCircle::GetAttributes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Attribute* a = FindAttribute(c.name, list);
    ASSERT_NE(a, nullptr);
    // The whole word is compared, so an unexpected extra bit fails as surely as a missing one. In
    // the expected words 0x10000 marks a member and 0x20000 an accessor; the bits above these tell
    // the kinds of value apart.
    EXPECT_EQ(a->GetFlags(), c.flags);
  }
  // Composite values and handles, and a read-only attribute.
  auto& composite = *new (kMem_Attribute) ReferenceAttribute<TestPlain>("TestComposite", 0);
  // Read-only shows in the lowest bit: the usual 0x1E becomes 0x1F in the expected word.
  auto& handle = *new (kMem_Attribute) ReferenceAttribute<Name>("TestHandle", 0, /*readOnly=*/true);
  // The null getter and setter are never called: the test reads just the flags and the value
  // class. Calling Get or Set on this attribute would go through a null member pointer.
  auto& pointerAccessor = *new (kMem_Attribute) AccessorAttribute<TestShape*, TestCircle>(
      "TestPointerAccessor", static_cast<TestShape* (TestCircle::*)() const>(nullptr),
      static_cast<void (TestCircle::*)(TestShape*)>(nullptr));
  // Value kinds without a kind bit of their own, and enums as plain values.
  using namespace attribute_detail;
  struct Kind {
    const char* what;
    uint32_t member, accessor, expectedMember, expectedAccessor;
  } kinds[] = {
      {"String", kReferenceFlags<String>, kAccessorFlags<String>, 0x10000, 0x20000},
      {"Array", kReferenceFlags<Array<int>>, kAccessorFlags<Array<int>>, 0x10000, 0x20000},
      {"HashTable", kReferenceFlags<HashTable<int, int>>, kAccessorFlags<HashTable<int, int>>,
       0x10000, 0x20000},
      {"enum", kReferenceFlags<LogChannel>, kAccessorFlags<LogChannel>, 0x810000, 0x820000},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.member, k.expectedMember);
    EXPECT_EQ(k.accessor, k.expectedAccessor);
  }
  EXPECT_EQ(composite.GetFlags(), 0x1Eu | 0x210000u);
  EXPECT_EQ(handle.GetFlags(), 0x1Fu | 0x1010000u);
  EXPECT_EQ(pointerAccessor.GetFlags(), 0x1Eu | 0x220000u);
  // An embedded structure reports its C++ type but no reflected class. The pointer attribute below
  // reports the class it points to, TestShape, and not a pointer type.
  EXPECT_EQ(composite.GetValueClassInfo(), std::type_index(typeid(TestPlain)));
  EXPECT_EQ(composite.GetValueClass(), nullptr);
  EXPECT_EQ(pointerAccessor.GetValueClass(), TestShape::StaticType());
}

TEST_F(AttributeTest, MemberWordKeepsOffsetAndSize) {
  const AttributeList& list = TestCircle::GetAttributes();
  const Attribute* radius = FindAttribute("Radius", list);
  const Attribute* filled = FindAttribute("Filled", list);
  ASSERT_TRUE(radius && filled);
  EXPECT_EQ(radius->GetMemberOffset(), int32_t(offsetof(TestCircle, m_radius)));
  EXPECT_EQ(radius->GetMemberSize(), 4u);
  EXPECT_EQ(filled->GetMemberSize(), 1u);
  // The 18-bit field is sign-extended: an offset of -8 comes back as -8.
  auto& negative = *new (kMem_Attribute) ReferenceAttribute<float>("TestNegative", -8);
  // In 18 bits -8 is stored as 0x3FFF8, which would read back as 262136 without the sign
  // extension.
  EXPECT_EQ(negative.GetMemberOffset(), -8);
  auto& edge =
      *new (kMem_Attribute) ReferenceAttribute<float>("TestEdge", Attribute::kMaxMemberOffset);
  // Both limits are inclusive and must survive the round trip. One more than the upper limit is
  // fatal, as the next test shows.
  EXPECT_EQ(edge.GetMemberOffset(), Attribute::kMaxMemberOffset);
  auto& low =
      *new (kMem_Attribute) ReferenceAttribute<float>("TestLow", Attribute::kMinMemberOffset);
  EXPECT_EQ(low.GetMemberOffset(), Attribute::kMinMemberOffset);
}

TEST_F(AttributeTest, OffsetBeyondTheMemberWordIsFatal) {
  // EXPECT_DEATH runs the statement in a child process and matches the text against its error
  // output, so the fatal exit does not end the test run. The constructor makes the check, so a bad
  // offset is caught before any object is touched.
  EXPECT_DEATH({ ReferenceAttribute<float> far("TestFar", Attribute::kMaxMemberOffset + 1); },
               "does not fit the member word");
}

TEST_F(AttributeTest, GetAndSetThroughMembersAndAccessors) {
  TestRing ring;
  const AttributeList& list = TestRing::GetAttributes();
  // FindAttribute returns the untyped base and static_cast checks nothing at run time, so the
  // template argument must be the field's real value type. Both fields are also in TestCircle's
  // list, so finding them here depends on the ring's list including its parent's.
  auto* radius = static_cast<const TypedAttribute<float>*>(FindAttribute("Radius", list));
  auto* weight = static_cast<const TypedAttribute<float>*>(FindAttribute("Weight", list));
  ASSERT_TRUE(radius && weight);
  // The values used here are exact in binary floating point, which lets the checks use plain
  // equality.
  radius->Set(&ring, 4.5f);
  weight->Set(&ring, 2.25f);
  EXPECT_EQ(ring.m_radius, 4.5f);
  EXPECT_EQ(ring.Weight(), 2.25f);
  EXPECT_EQ(radius->Get(&ring), 4.5f);
  EXPECT_EQ(weight->Get(&ring), 2.25f);
  EXPECT_EQ(radius->GetMemberAddress(&ring, false), &ring.m_radius);
  // An accessor has no storage to point at, so the address is null and callers have to go through
  // Get and Set.
  EXPECT_EQ(weight->GetMemberAddress(&ring, false), nullptr);

  Any value;
  // The untyped route: GetValue fills an Any with the field's exact type, and SetValue takes one
  // back and reports whether it was accepted.
  radius->GetValue(value, &ring);
  EXPECT_TRUE(value.Is<float>());
  EXPECT_EQ(value.GetAs<float>(), 4.5f);
  EXPECT_TRUE(weight->SetValue(&ring, Any(8.f)));
  EXPECT_EQ(ring.Weight(), 8.f);
}

TEST_F(AttributeTest, SetValueAcceptsOnlyTheExactType) {
  TestCircle circle;
  TestRing ring;
  const AttributeList& list = TestCircle::GetAttributes();
  const Attribute* radius = FindAttribute("Radius", list);
  const Attribute* next = FindAttribute("Next", list);
  ASSERT_TRUE(radius && next);
  struct Case {
    const char* what;
    const Attribute* attribute;
    Any value;
    bool accepted;
  } cases[] = {
      {"empty", radius, Any(), false},
      {"int for float", radius, Any(3), false},
      {"double for float", radius, Any(3.0), false},
      {"float", radius, Any(3.f), true},
      {"derived pointer", next, Any(&ring), false},
      {"exact pointer", next, Any(static_cast<TestShape*>(&ring)), true},
  };
  // Has to be in place before the loop, since the messages checked afterwards are logged by the
  // refused rows.
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows act on one circle, in order. The four refused rows log one message each, which
    // gives the count of 4, and the two accepted ones leave 3 in m_radius and the ring in m_next.
    EXPECT_EQ(c.attribute->SetValue(&circle, c.value), c.accepted);
  }
  EXPECT_TRUE(log.Contains("attribute 'Radius' was given no value"));
  EXPECT_TRUE(log.Contains("attribute 'Radius' takes 'float', not 'int'"));
  // A TestRing pointer converts to TestShape* in C++, but the Any remembers the type it was built
  // from and no conversion is tried. The last row passes the same ring, cast first, and is
  // accepted.
  EXPECT_TRUE(log.Contains("attribute 'Next' takes 'class TestShape *', not 'class TestRing *'"));
  EXPECT_EQ(log.Count(), 4u);
  EXPECT_EQ(circle.m_radius, 3.f);
  EXPECT_EQ(circle.m_next, &ring);
}

TEST_F(AttributeTest, IsDefaultComparesWithTheHeldDefault) {
  TestCircle circle;
  const AttributeList& list = TestCircle::GetAttributes();
  const Attribute* radius = FindAttribute("Radius", list);
  const Attribute* filled = FindAttribute("Filled", list);
  // A freshly built circle holds the default radius, so this must come before the assignment.
  EXPECT_TRUE(radius->IsDefault(&circle));
  circle.m_radius = 2.f;
  EXPECT_FALSE(radius->IsDefault(&circle));
  EXPECT_FALSE(filled->IsDefault(&circle));  // no default at all

  auto* typed = static_cast<const TypedAttribute<float>*>(radius);
  Attribute* clone = typed->CloneWithDefault(2.f);
  ASSERT_NE(clone, nullptr);
  // The circle still holds 2, which the original attribute has just called changed. The clone
  // differs in its default alone, so it calls the same object default.
  EXPECT_TRUE(clone->IsDefault(&circle));
  EXPECT_EQ(clone->GetName(), radius->GetName());
  EXPECT_EQ(clone->GetFlags(), radius->GetFlags());
  EXPECT_EQ(clone->GetMemberOffset(), radius->GetMemberOffset());
  // CloneWithDefault picks the memory category itself: clones are found in kMem_TitleMisc, unlike
  // the kMem_Attribute blocks the tests allocate.
  EXPECT_EQ(MemoryManager::BlockCategory(clone), kMem_TitleMisc);
}

TEST_F(AttributeTest, FixedArraysTradeAsArrays) {
  struct Curve {
    // The two -1 fields guard the array on either side, so a write outside its four elements shows
    // up in them.
    int before = -1;
    unsigned short values[4] = {1, 2, 3, 4};
    int after = -1;
  } curve;
  auto& attr = *new (kMem_Attribute)
                   ArrayAttribute<unsigned short>("TestValues", offsetof(Curve, values), 4);
  // Curve does not derive from Object, so this pointer can serve only as the base address for the
  // member offset. Using it as a real Object would be undefined.
  Object* object = reinterpret_cast<Object*>(&curve);
  EXPECT_EQ(attr.GetFlags(), 0x1Eu | 0x40000u);
  // The size covers the whole array: four elements of 2 bytes each.
  EXPECT_EQ(attr.GetMemberSize(), 8u);
  // No address is handed out even though the storage exists. Values travel as Array copies
  // instead, which is the value type checked next.
  EXPECT_EQ(attr.GetMemberAddress(object, false), nullptr);
  EXPECT_EQ(attr.GetValueType(), std::type_index(typeid(Array<unsigned short>)));

  Array<unsigned short> got = attr.Get(object);
  ASSERT_EQ(got.Count(), 4u);
  EXPECT_EQ(got[3], 4);
  EXPECT_EQ(got.Category(), kMem_Container);
  // The default is the very content just read, so the false below cannot come from a difference in
  // values.
  attr.SetDefault(Any(got));
  EXPECT_FALSE(attr.IsDefault(object));  // arrays are always written

  // Extra elements land in the last slot; shorter input leaves the tail alone.
  const unsigned short longer[] = {10, 20, 30, 40, 50, 60};
  Array<unsigned short> in(kMem_Object);
  in.Append(longer, 6);
  // Six values go into four slots: 10, 20 and 30 fill the first three, then 40, 50 and 60 are
  // written to the last one in turn, leaving 60.
  attr.Set(object, in);
  EXPECT_EQ(curve.values[2], 30);
  EXPECT_EQ(curve.values[3], 60);
  EXPECT_EQ(curve.after, -1);
  Array<unsigned short> shorter(kMem_Object);
  shorter.Add(7);
  EXPECT_TRUE(attr.SetValue(object, Any(shorter)));
  EXPECT_EQ(curve.values[0], 7);
  // Left over from the longer input, since the one-element array replaced slot 0 alone.
  EXPECT_EQ(curve.values[1], 20);
  EXPECT_EQ(curve.before, -1);
  // A single number is not wrapped into an array; the exact type rule applies here too.
  EXPECT_FALSE(attr.SetValue(object, Any(7)));
}

TEST_F(AttributeTest, DescriptionAndHintTexts) {
  auto& a = *new (kMem_Attribute) ReferenceAttribute<float>("TestTexts", 0);
  EXPECT_EQ(a.GetHint(), nullptr);
  a.AppendMetadata("Numeric");
  // A null piece is skipped without losing what came before. Pieces join with no separator, so the
  // colon has to be part of the text.
  a.AppendMetadata(nullptr);
  a.AppendMetadata(":float:0.1f");
  EXPECT_STREQ(a.GetHint(), "Numeric:float:0.1f");
  a.SetDescription("How far it reaches.");
  EXPECT_STREQ(a.GetDescription(), "How far it reaches.");
  auto& copy = *new (kMem_Attribute) ReferenceAttribute<float>(a);
  EXPECT_STREQ(copy.GetHint(), "Numeric:float:0.1f");
  // Compares pointers, not text: the copy owns its own buffer. That is why clearing the original's
  // description below leaves the copy's intact.
  EXPECT_NE(copy.GetHint(), a.GetHint());
  a.SetDescription(nullptr);
  EXPECT_EQ(a.GetDescription(), nullptr);
  EXPECT_STREQ(copy.GetDescription(), "How far it reaches.");
}

TEST_F(AttributeTest, ObjectPointerMemberCreatesWhenAsked) {
  struct Holder : RTTIObject {
    TestCircle* target = nullptr;
  } holder;
  auto& attr =
      *new (kMem_Attribute) ReferenceAttribute<TestCircle*>("TestTarget", offsetof(Holder, target));
  // The address is that of the object pointed to, not of the pointer member, so a null pointer
  // gives null unless creation is asked for.
  EXPECT_EQ(attr.GetMemberAddress(&holder, false), nullptr);
  void* made = attr.GetMemberAddress(&holder, true);
  ASSERT_NE(made, nullptr);
  // The result is a void pointer to the RTTIObject part, so the comparison converts to that base
  // first.
  EXPECT_EQ(made, static_cast<RTTIObject*>(holder.target));
  EXPECT_EQ(holder.target->GetType(), TestCircle::StaticType());
  // Creation happens only while the pointer is null; a second call returns the existing object.
  EXPECT_EQ(attr.GetMemberAddress(&holder, true), made);
  // Holder has no destructor that frees its target, so the test deletes the object that the
  // attribute created.
  delete holder.target;
}

TEST_F(AttributeTest, FindAttributeWithHints) {
  const AttributeList& list = TestRing::GetAttributes();
  const uint32_t count = list.Count();
  // Every attribute is found at its own place; the hint then points past it.
  for (uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(list[i]->GetName().CStr());
    uint32_t hint = 0;
    const Attribute* found = FindAttribute(list[i]->GetName(), list, &hint);
    ASSERT_NE(found, nullptr);
    // Names are compared rather than pointers, because a search for "Layer" may stop at either of
    // two entries.
    EXPECT_EQ(found->GetName(), list[i]->GetName());
    uint32_t at = 0;
    while (list[at] != found) ++at;
    // The hint stays a valid index: with eight entries, a find at 2 leaves 3, while a find at 7
    // leaves 7 and not 8.
    EXPECT_EQ(hint, std::min(at + 1, count - 1));
  }
  // Fields in list order ride the hint.
  uint32_t hint = 0;
  for (uint32_t i = 0; i < count; ++i)
    EXPECT_EQ(FindAttribute(list[i]->GetName(), list, &hint)->GetName(), list[i]->GetName());
  EXPECT_EQ(hint, count - 1);

  // A failed search must not move the hint, whether the list is empty or the name is absent. The
  // odd start value would reveal a write.
  uint32_t untouched = 5;
  EXPECT_EQ(FindAttribute("Radius", Object::GetAttributes(), &untouched), nullptr);
  EXPECT_EQ(untouched, 5u);
  EXPECT_EQ(FindAttribute("NoSuchField", list, &untouched), nullptr);
  EXPECT_EQ(untouched, 5u);
  EXPECT_EQ(FindAttribute(Name("Width"), list), nullptr);  // a sibling's field
}

TEST_F(AttributeTest, RecordsMapNamesToTheLaterAttribute) {
  const RTTIType* ring = TestRing::StaticType();
  const AttributeList& list = TestRing::GetAttributes();
  const Attribute* last = nullptr;
  for (const Attribute* a : list)
    if (std::strcmp(a->GetName().CStr(), "Layer") == 0) last = a;
  EXPECT_EQ(ring->FindAttributeByName(Name("Layer")), last);
  EXPECT_EQ(ring->FindAttributeByName(Name("Nope")), nullptr);
}

TEST_F(AttributeTest, PlainStructuresFindTheirListByIdentity) {
  const AttributeList& list = TestPlain::GetAttributes();
  EXPECT_EQ(Names(list).size(), 3u);
  const AttributeListRegistry::Entry* byType = AttributeListRegistry::Find(typeid(TestPlain));
  // The structure type and its pointer type lead to the same list, so either identity can be used
  // for the lookup.
  const AttributeListRegistry::Entry* byPointer = AttributeListRegistry::Find(typeid(TestPlain*));
  ASSERT_TRUE(byType && byPointer);
  EXPECT_EQ(byType->list, &list);
  EXPECT_EQ(byPointer->list, &list);
  EXPECT_EQ(byType->parentType, std::type_index(typeid(Object)));
  const AttributeListRegistry::Entry* ring = AttributeListRegistry::Find(typeid(TestRing));
  ASSERT_NE(ring, nullptr);
  // The recorded parent is the immediate one, TestCircle, and not TestShape further up.
  EXPECT_EQ(ring->parentType, std::type_index(typeid(TestCircle)));
  EXPECT_EQ(AttributeListRegistry::Find(typeid(int)), nullptr);

  TestPlain plain;
  auto* c = static_cast<const TypedAttribute<unsigned short>*>(FindAttribute("C", list));
  ASSERT_NE(c, nullptr);
  c->Set(reinterpret_cast<Object*>(&plain), 9);
  EXPECT_EQ(plain.c, 9);
  EXPECT_STREQ(c->GetValueTypeSpelling(), "unsigned short");
  EXPECT_STREQ(type_spelling::Find(typeid(TestPlain)), "struct TestPlain");
}

// Eight threads asking for lists nobody has built yet, repeated on fresh slots:
// odd threads ask for a child list (which builds its parent's under the same
// lock), even threads for the parent list itself.
void DeclareParentFields(AttributeList& list) {
  // Offsets are 0 to 12 here and 16 to 28 for the child. RaceParent and RaceChild are empty, so
  // these attributes exist to be listed and must not be used on an object.
  static const char* const kNames[] = {"P0", "P1", "P2", "P3"};
  for (int i = 0; i < 4; ++i)
    AddAttribute(list, new (kMem_Attribute) ReferenceAttribute<float>(kNames[i], i * 4));
}
void DeclareChildFields(AttributeList& list) {
  static const char* const kNames[] = {"C0", "C1", "C2", "C3"};
  for (int i = 0; i < 4; ++i)
    AddAttribute(list, new (kMem_Attribute) ReferenceAttribute<float>(kNames[i], 16 + i * 4));
}
struct RaceParent {};
struct RaceChild {};
// RaceParentList takes no arguments because it is itself passed to Get as the parent's getter, so
// it reaches the current slot through this global. The pointer is changed only while no worker
// thread is running.
AttributeListSlot* g_raceParent = nullptr;
const AttributeList& RaceParentList() {
  return g_raceParent->Get(&Object::GetAttributes, &DeclareParentFields, typeid(RaceParent),
                           typeid(RaceParent*), typeid(Object));
}

TEST_F(AttributeTest, EightThreadsFirstAskingGetOneList) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    // A list is built on the first request to its slot, so each round needs fresh slots to repeat
    // the race.
    AttributeListSlot parent;
    AttributeListSlot child;
    g_raceParent = &parent;
    std::atomic<int> ready{0};
    // Each thread writes only the elements at its own index, and the main thread reads them after
    // the joins, so no lock is needed.
    const AttributeList* seen[kThreads] = {};
    uint32_t counts[kThreads] = {};
    uint32_t sortedPairs[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is copied because the loop goes on changing it. Everything else is
      // captured by reference and outlives the threads, which are joined within the round.
      threads.emplace_back([&, t] {
        // Each thread reports in and then spins until all eight have done so, which makes the
        // first requests overlap instead of following thread creation.
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        const AttributeList& list =
            t % 2 ? child.Get(&RaceParentList, &DeclareChildFields, typeid(RaceChild),
                              typeid(RaceChild*), typeid(RaceParent))
                  : RaceParentList();
        seen[t] = &list;
        counts[t] = list.Count();
        for (uint32_t i = 1; i < list.Count(); ++i)
          sortedPairs[t] += !AttributeLess(list[i], list[i - 1]);
      });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
      SCOPED_TRACE(t);
      // Even threads are compared with thread 0 and odd ones with thread 1, so each group must
      // share one list. A child list has its parent's four entries and its own four, giving 8 and
      // therefore 7 ordered pairs.
      ASSERT_EQ(seen[t], seen[t % 2]);
      ASSERT_EQ(counts[t], t % 2 ? 8u : 4u);
      ASSERT_EQ(sortedPairs[t], counts[t] - 1);
    }
  }
  g_raceParent = nullptr;
}

}  // namespace
