/*
 * Checks the class records behind reflection: their tree, lookup by name and by C++ type, object
 * creation and the memory bookkeeping that goes with it. The test classes are registered before
 * each test through a call that can be repeated, while the first test uses no fixture and sees
 * only what was registered before main. Several tests add records of their own at run time. Those
 * that stay registered after the test are static, because lookups hand out their addresses.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ReflectTestClasses.h"
#include "reflect/Attribute.h"
#include "reflect/Message.h"
#include "reflect/RTTIType.h"
#include "support/LogCapture.h"

namespace {

// No fixture: the library's start-up list must have run before main.
TEST(ReflectStartupTest, ClassesAreRegisteredBeforeMain) {
  // These checks need the start-up list to have run already, so nothing in this test may register
  // classes first.
  EXPECT_TRUE(ReflectGlobalsReady());
  EXPECT_EQ(RTTIObject::CachedType, RTTIObject::StaticType());
  EXPECT_EQ(Message::CachedType, Message::StaticType());
  EXPECT_EQ(RTTITypeRegistry::FindByName("Message"), Message::StaticType());
  EXPECT_NE(AttributeBuilderListHead(), nullptr);
}

class RTTITypeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterTestClasses()); }
};

TEST_F(RTTITypeTest, RecordsFormATreeWithDepths) {
  // The depth counts steps from the root: RTTIObject is 0, TestShape 1, TestCircle 2 and TestRing
  // 3. A null parent marks the root.
  struct Case {
    const char* name;
    const char* parent;
    int depth;
    bool abstract;
  } cases[] = {
      {"RTTIObject", nullptr, 0, true},     {"Message", "RTTIObject", 1, true},
      {"TestShape", "RTTIObject", 1, true}, {"TestCircle", "TestShape", 2, false},
      {"TestRing", "TestCircle", 3, false}, {"TestBox", "TestShape", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RTTIType* t = RTTITypeRegistry::FindByName(c.name);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->GetName().CStr(), c.name);
    EXPECT_EQ(t->Depth(), c.depth);
    EXPECT_EQ(t->IsAbstract(), c.abstract);
    if (c.parent) {
      ASSERT_NE(t->Parent(), nullptr);
      EXPECT_STREQ(t->Parent()->GetName().CStr(), c.parent);
      EXPECT_EQ(t->Depth(), t->Parent()->Depth() + 1);
    } else {
      EXPECT_EQ(t->Parent(), nullptr);
    }
  }
}

TEST_F(RTTITypeTest, CachedTypesAndIdentitiesLeadToTheRecord) {
  EXPECT_EQ(TestCircle::CachedType, TestCircle::StaticType());
  EXPECT_EQ(Message::CachedType, Message::StaticType());
  EXPECT_EQ(RTTITypeRegistry::FindByTypeInfo(typeid(TestCircle)), TestCircle::StaticType());
  // A pointer type leads to the same record as the class itself, while a plain struct without a
  // class record gives null.
  EXPECT_EQ(RTTITypeRegistry::FindByTypeInfo(typeid(TestCircle*)), TestCircle::StaticType());
  EXPECT_EQ(RTTITypeRegistry::FindByTypeInfo(typeid(TestPlain)), nullptr);
  EXPECT_STREQ(type_spelling::Find(typeid(TestCircle)), "class TestCircle");
  EXPECT_STREQ(type_spelling::Find(typeid(TestCircle*)), "class TestCircle *");
  EXPECT_EQ(TestBox::StaticType()->Category(), kMem_Entity);
  EXPECT_EQ(TestBox::StaticType()->Size(), sizeof(TestBox));
}

TEST_F(RTTITypeTest, SpellingsAreGivenOnceAndAnsweredForValues) {
  LogCapture log;
  // The first spelling stays. A differing one is logged and ignored, so pointers handed out by
  // Find keep their meaning.
  type_spelling::Register(typeid(TestCircle), "struct TestCircle");
  EXPECT_TRUE(log.Contains("type 'struct TestCircle' was already spelled 'class TestCircle'"));
  EXPECT_STREQ(type_spelling::Find(typeid(TestCircle)), "class TestCircle");
  EXPECT_EQ(type_spelling::Find(typeid(RTTITypeTest)), nullptr);
  struct Case {
    const char* field;
    const char* spelling;
  } cases[] = {
      {"Radius", "float"}, {"Filled", "bool"}, {"Next", "class TestShape *"}, {"Layer", "int"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const Attribute* a = FindAttribute(c.field, TestCircle::GetAttributes());
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->GetValueTypeSpelling(), c.spelling);
  }
}

TEST_F(RTTITypeTest, IsAFollowsTheChainOnly) {
  const RTTIType* obj = RTTIObject::StaticType();
  const RTTIType* shape = TestShape::StaticType();
  const RTTIType* circle = TestCircle::StaticType();
  const RTTIType* ring = TestRing::StaticType();
  const RTTIType* box = TestBox::StaticType();
  // Covers the edges of the relation: a class is its own base, a parent is not its child, siblings
  // are unrelated and a null base is false instead of an error.
  struct Case {
    const RTTIType* type;
    const RTTIType* base;
    bool expected;
  } cases[] = {
      {ring, ring, true},
      {ring, circle, true},
      {ring, shape, true},
      {ring, obj, true},
      {circle, ring, false},
      {box, circle, false},
      {circle, box, false},
      {obj, shape, false},
      {box, shape, true},
      {shape, shape, true},
      {ring, Message::StaticType(), false},
      {ring, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type->GetName().CStr());
    EXPECT_EQ(c.type->IsA(c.base), c.expected);
  }
}

TEST_F(RTTITypeTest, CreateByNameMakesTheClassAndRefusesAbstractOnes) {
  for (const char* name : {"TestCircle", "TestRing", "TestBox"}) {
    SCOPED_TRACE(name);
    const RTTIType* t = RTTITypeRegistry::FindByName(name);
    ASSERT_NE(t, nullptr);
    RTTIObject* o = t->Create();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetType(), t);
    // An object made through a record carries that record, and its memory is counted under the
    // record's category.
    EXPECT_EQ(o->m_typeOverride, t);
    EXPECT_EQ(o->m_scriptRef, -2);
    EXPECT_EQ(MemoryManager::BlockCategory(o), t->Category());
    delete o;
  }
  for (const char* name : {"TestShape", "Message", "RTTIObject"}) {
    // Abstract classes are found by name like others; only creating them is refused.
    SCOPED_TRACE(name);
    EXPECT_EQ(RTTITypeRegistry::FindByName(name)->Create(), nullptr);
  }
  // Abstract under a concrete-less parent keeps no factory; the ring's factory is its own.
  EXPECT_EQ(TestShape::StaticType()->Factory(), nullptr);
  EXPECT_NE(TestRing::StaticType()->Factory(), TestCircle::StaticType()->Factory());
}

// Objects a record makes come from the pools (under AddressSanitizer only while
// asked): made in a row they lie side by side, and deleting them gives back
// exactly what their category counted.
TEST_F(RTTITypeTest, CreatedObjectsComeFromThePoolsSideBySide) {
  MemoryManager::SetPoolsUnderAddressSanitizer(true);
  const RTTIType* t = TestRing::StaticType();
  const MemoryCategoryStats before = MemoryManager::Instance().Stats(t->Category());
  // Rounds the size up to a multiple of 16, the distance between neighbouring slots. A size of 40
  // would give (40 + 15) / 16 * 16 = 48.
  const uintptr_t slot = (t->Size() + 15) / 16 * 16;
  std::vector<RTTIObject*> made;
  int neighbours = 0;
  for (int i = 0; i < 40; ++i) {
    RTTIObject* o = t->Create();
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(MemoryManager::IsPooledBlock(o));
    EXPECT_EQ(MemoryManager::BlockSize(o), t->Size());
    EXPECT_EQ(MemoryManager::BlockCategory(o), t->Category());
    // Compares addresses as integers, because the objects are separate allocations and pointer
    // arithmetic between them is not defined. The first object has no predecessor, so 40 objects
    // give at most 39 neighbours and the limit of 30 leaves room for nine breaks.
    if (!made.empty() &&
        reinterpret_cast<uintptr_t>(o) == reinterpret_cast<uintptr_t>(made.back()) + slot)
      ++neighbours;
    made.push_back(o);
  }
  // Only slots freed earlier or a run's end break the row.
  EXPECT_GE(neighbours, 30);
  for (RTTIObject* o : made) delete o;
  // Count, bytes and overhead are compared separately, since a delete that used the wrong size
  // could restore the count and still leave the bytes off.
  const MemoryCategoryStats after = MemoryManager::Instance().Stats(t->Category());
  EXPECT_EQ(after.count, before.count);
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.overhead, before.overhead);
  MemoryManager::SetPoolsUnderAddressSanitizer(false);
}

// However a reflected object was made, deleting it gives back exactly what its
// category counted: pooled by its record (also a record made at run time over a
// built-in factory, in a category of its own), a heap block from a new-expression,
// and a pooled slot of another size than its class.
TEST_F(RTTITypeTest, DeletingAnObjectGivesBackWhatItTook) {
  MemoryManager& mm = MemoryManager::Instance();
  MemoryManager::SetPoolsUnderAddressSanitizer(true);
  // Static for two reasons: the lambda below must use it without a capture to become a plain
  // function pointer, and the record stays registered after the test.
  static const RTTIType runtime(
      kMem_Temp1, Name("TestCircleMadeAtRunTime"), TestCircle::StaticType(), NoTypeId(), NoTypeId(),
      &rtti_detail::Construct<TestCircle>, nullptr, nullptr, TestCircle::StaticType()->Size());
  // Each row names the category to watch, a way to make the object, and the block size and kind
  // expected from it.
  struct Case {
    const char* how;
    MemoryCategory category;
    RTTIObject* (*make)();
    size_t size;
    bool pooled;
  } cases[] = {
      {"record", TestRing::StaticType()->Category(),
       [] { return TestRing::StaticType()->Create(); }, sizeof(TestRing), true},
      {"run-time record", kMem_Temp1, [] { return runtime.Create(); }, sizeof(TestCircle), true},
      {"category new", kMem_Level, []() -> RTTIObject* { return new (kMem_Level) TestBox; },
       sizeof(TestBox), false},
      {"plain new", kMem_TitleMisc, []() -> RTTIObject* { return new TestRing; }, sizeof(TestRing),
       false},
      {"larger slot", kMem_Temp1,
       []() -> RTTIObject* {
         // The block is 48 bytes larger than the class placed in it. Deleting must go by the
         // block's recorded size, as using sizeof(TestBox) would give back too little.
         return ::new (MemoryManager::Instance().AllocPooled(sizeof(TestBox) + 48, kMem_Temp1))
             TestBox;
       },
       sizeof(TestBox) + 48, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const MemoryCategoryStats before = mm.Stats(c.category);
    // Several, so a freed one is taken again by the next and lists are exercised.
    RTTIObject* made[3];
    for (RTTIObject*& o : made) {
      o = c.make();
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(MemoryManager::BlockCategory(o), c.category);
      EXPECT_EQ(MemoryManager::BlockSize(o), c.size);
      EXPECT_EQ(MemoryManager::IsPooledBlock(o), c.pooled);
    }
    EXPECT_EQ(mm.Stats(c.category).count, before.count + 3);
    for (RTTIObject* o : made) delete o;
    // Made after the deletes, so it can take a block that was just freed. The totals must balance
    // after that reuse too.
    RTTIObject* again = c.make();
    delete again;
    const MemoryCategoryStats after = mm.Stats(c.category);
    EXPECT_EQ(after.count, before.count);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.overhead, before.overhead);
  }
  MemoryManager::SetPoolsUnderAddressSanitizer(false);
}

TEST_F(RTTITypeTest, UnknownNamesAnswerNullWithoutInterning) {
  // Looking up an unknown name must not add it to the name table, or failed lookups would make the
  // table grow. The count before and after shows it.
  const uint32_t namesBefore = NameTable::Instance().Count();
  EXPECT_EQ(RTTITypeRegistry::FindByName("NoSuchClassAnywhere"), nullptr);
  EXPECT_EQ(NameTable::Instance().Count(), namesBefore);
  EXPECT_TRUE(Name::Find("NoSuchClassAnywhere").IsEmpty());
  EXPECT_EQ(RTTITypeRegistry::FindByName(""), nullptr);
  EXPECT_EQ(RTTITypeRegistry::FindByName(Name()), nullptr);
}

TEST_F(RTTITypeTest, ObjectsAnswerTheirClassRecord) {
  TestRing ring;
  TestBox box;
  EXPECT_EQ(ring.GetType(), TestRing::StaticType());
  EXPECT_EQ(box.GetType(), TestBox::StaticType());
  EXPECT_TRUE(ring.GetType()->IsA(TestShape::StaticType()));
  // The override stored in the object wins over its C++ class, which is how an object can answer
  // with a record made at run time.
  box.m_typeOverride = TestRing::StaticType();
  EXPECT_EQ(box.GetType(), TestRing::StaticType());
  // The Object part starts the object, which member offsets rely on.
  EXPECT_EQ(static_cast<void*>(static_cast<Object*>(&ring)), static_cast<void*>(&ring));
}

// A class registered without identity or factory, under a concrete parent: a
// prototype-like record.
TEST_F(RTTITypeTest, InheritedIdentityAndFactoryStayWithTheParent) {
  // Passing no identity and no factory makes the record take both from TestCircle. It still counts
  // as abstract, so Create gives null although Factory does not. Lookup by C++ type keeps
  // answering with the parent, and the new record is reached by name only.
  static const RTTIType derived(kMem_Prototype, Name("TestCircleVariant"), TestCircle::StaticType(),
                                NoTypeId(), NoTypeId(), nullptr, &TestCircle::GetAttributes,
                                nullptr, sizeof(TestCircle));
  EXPECT_TRUE(derived.TypeInfoInherited());
  EXPECT_TRUE(derived.IsAbstract());
  EXPECT_EQ(derived.TypeInfo(), std::type_index(typeid(TestCircle)));
  EXPECT_EQ(derived.Factory(), TestCircle::StaticType()->Factory());
  EXPECT_EQ(derived.Create(), nullptr);
  EXPECT_EQ(RTTITypeRegistry::FindByTypeInfo(typeid(TestCircle)), TestCircle::StaticType());
  EXPECT_EQ(RTTITypeRegistry::FindByName("TestCircleVariant"), &derived);
  EXPECT_TRUE(derived.IsA(TestShape::StaticType()));
  EXPECT_NE(derived.FindAttributeByName(Name("Radius")), nullptr);
}

TEST_F(RTTITypeTest, LaterRecordUnderTheSameNameWinsAndIsLogged) {
  LogCapture log;
  // Takes a name that is already in use. The newer record answers by name from then on, and the
  // clash is logged but not refused.
  static const RTTIType shadow(kMem_Prototype, Name("TestBox"), TestShape::StaticType(), NoTypeId(),
                               NoTypeId(), nullptr, nullptr, nullptr, 0);
  EXPECT_TRUE(log.Contains("class 'TestBox' registered again"));
  EXPECT_EQ(RTTITypeRegistry::FindByName("TestBox"), &shadow);
  // The older record stays reachable by identity.
  EXPECT_EQ(RTTITypeRegistry::FindByTypeInfo(typeid(TestBox)), TestBox::StaticType());
  // Clearing the name removes the newer record without bringing the older one back, so the lookup
  // gives null.
  RTTITypeRegistry::ClearName(Name("TestBox"));
  EXPECT_EQ(RTTITypeRegistry::FindByName("TestBox"), nullptr);
}

// Many records by name, withdrawn in several patterns while the index grows and
// its runs of neighbouring slots close up: every record still registered is found,
// every withdrawn one is not, and a reinstated one answers again.
TEST_F(RTTITypeTest, WithdrawingNamesKeepsEveryOtherRecordFound) {
  constexpr int kRecords = 600;
  struct Case {
    const char* name;
    int stride;  // every stride-th record is withdrawn
  };
  // The strides leave different gaps: 2 withdraws 300 of the 600 records, 3 withdraws 200, and 1
  // withdraws them all.
  const Case cases[] = {{"every other", 2}, {"every third", 3}, {"all", 1}};
  for (const Case& c : cases) {
    // Held by pointer so that a record keeps its address while the vector grows. The registry
    // answers with that address and the checks compare it.
    std::vector<std::unique_ptr<RTTIType>> records;
    std::vector<Name> names;
    for (int i = 0; i < kRecords; ++i) {
      names.emplace_back(("TestIndexed" + std::to_string(i)).c_str());
      records.push_back(std::make_unique<RTTIType>(kMem_Prototype, names.back(),
                                                   TestShape::StaticType(), NoTypeId(), NoTypeId(),
                                                   nullptr, nullptr, nullptr, 0));
    }
    for (int i = 0; i < kRecords; i += c.stride) RTTITypeRegistry::ClearName(names[size_t(i)]);
    for (int i = 0; i < kRecords; ++i) {
      // With a stride of 3, indexes 0, 3, 6 and so on expect null, while 1 and 2 expect their own
      // record.
      const RTTIType* expected = i % c.stride == 0 ? nullptr : records[size_t(i)].get();
      ASSERT_EQ(RTTITypeRegistry::FindByName(names[size_t(i)]), expected) << c.name << " " << i;
    }
    // Index 0 is a multiple of any stride, so this record has been withdrawn in each case and can
    // show that Reinstate works.
    RTTITypeRegistry::Reinstate(records[0].get());
    EXPECT_EQ(RTTITypeRegistry::FindByName(names[0]), records[0].get()) << c.name;
    // Withdraws the rest before the records are destroyed at the end of the round, so no name
    // still leads to them. Most of the names may be gone already, so clearing a withdrawn name
    // must do no harm. The next case registers the same names again.
    for (const Name& name : names) RTTITypeRegistry::ClearName(name);
    for (const Name& name : names) EXPECT_EQ(RTTITypeRegistry::FindByName(name), nullptr);
  }
  EXPECT_EQ(RTTITypeRegistry::FindByName(Name()), nullptr);
  // A built-in class must still be found after the index has grown and closed up around it.
  EXPECT_EQ(RTTITypeRegistry::FindByName("TestCircle"), TestCircle::StaticType());
}

TEST_F(RTTITypeTest, RegistryEnumeratesEveryRegisteredClass) {
  std::set<std::string> names;
  // The callback captures nothing, so the set travels through the user pointer and is cast back
  // inside. It also checks that each record lies one level below its parent.
  RTTITypeRegistry::ForEach(
      [](const RTTIType* t, void* user) {
        static_cast<std::set<std::string>*>(user)->insert(t->GetName().CStr());
        if (t->Parent()) {
          EXPECT_EQ(t->Depth(), t->Parent()->Depth() + 1);
        }
      },
      &names);
  for (const char* n : {"RTTIObject", "Message", "TestShape", "TestCircle", "TestRing"})
    EXPECT_TRUE(names.count(n)) << n;
}

TEST_F(RTTITypeTest, RunningAListTwiceIsRefusedAndLogged) {
  LogCapture log;
  // The list already ran before main, so this call is the second one and must fail without
  // registering anything again.
  EXPECT_FALSE(RegisterReflectClasses());
  EXPECT_TRUE(log.Contains("class list 'reflect' registered twice"));
}

TEST_F(RTTITypeTest, AnEntryWhoseNameDisagreesIsReported) {
  LogCapture log;
  // The entry says 'Box' while the class's record is called 'TestBox'. Registration compares the
  // two and reports the mismatch by returning false and logging both names.
  static const RTTIClassEntry wrong[] = {
      RTTI_CLASS_ENTRY_NAMED(TestBox, "Box"),
  };
  EXPECT_FALSE(RegisterClasses("mismatch", wrong));
  EXPECT_TRUE(log.Contains("class entry 'Box' registers a record named 'TestBox'"));
  // The failed list must not leave the list of attribute builders empty.
  EXPECT_NE(AttributeBuilderListHead(), nullptr);
}

}  // namespace
