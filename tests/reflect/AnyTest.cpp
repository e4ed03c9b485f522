/*
 * Checks how Any, a shared holder for one value of any type, answers type questions and when it
 * frees its value. Plain values match only their exact type, while reflected classes, held by
 * pointer or by value, also answer to their bases. The fixture registers the reflected test
 * classes before each test. Counted keeps a count of its living objects, which the sharing and
 * threading tests read to see that a value is destroyed once, with its last holder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ReflectTestClasses.h"
#include "reflect/Any.h"

namespace {

class AnyTest : public ::testing::Test {
 protected:
  // Runs before each test, so registration has to succeed when it is repeated in one process.
  void SetUp() override { ASSERT_TRUE(RegisterTestClasses()); }
};

// The copy constructor counts too, and because declaring it leaves the type without a move
// constructor, moves are counted as copies. The counter is atomic for the threaded test.
struct Counted {
  static inline std::atomic<int> live{0};
  int value;
  explicit Counted(int v = 0) : value(v) { ++live; }
  Counted(const Counted& o) : value(o.value) { ++live; }
  ~Counted() { --live; }
};

TEST_F(AnyTest, EmptyAnyIsNothing) {
  Any empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(empty.Is<float>());
  EXPECT_FALSE(empty.Is<int>());
  EXPECT_FALSE(empty.Is<TestShape*>());
  EXPECT_EQ(empty.GetValueType(), NoTypeId());
  // An empty Any hands back the fallback passed to GetAs.
  EXPECT_EQ(empty.GetAs<float>(7.f), 7.f);
}

TEST_F(AnyTest, ValuesAnswerOnlyTheirExactType) {
  Any f(2.5f);
  struct Case {
    const char* what;
    bool is;
    bool expected;
  } cases[] = {
      {"float", f.Is<float>(), true},
      {"int", f.Is<int>(), false},
      {"double", f.Is<double>(), false},
      {"const float*", f.Is<const float*>(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.is, c.expected) << c.what;
  EXPECT_EQ(f.GetAs<float>(), 2.5f);
  // No number conversion takes place: asking a float of 2.5 for an int gives the fallback -1, not
  // 2.
  EXPECT_EQ(f.GetAs<int>(-1), -1);
  EXPECT_EQ(*static_cast<float*>(f.GetValuePointer()), 2.5f);
  EXPECT_EQ(f.GetValueClass(), nullptr);
  EXPECT_EQ(MemoryManager::BlockCategory(f.GetHolder()), kMem_Object);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(f.GetValuePointer()) % 16, 0u);
}

TEST_F(AnyTest, ObjectPointersConvertAlongTheClassTree) {
  TestRing ring;
  Any p(&ring);
  struct Case {
    const char* what;
    bool is;
    bool expected;
  } cases[] = {
      {"TestRing*", p.Is<TestRing*>(), true},
      {"const TestRing*", p.Is<const TestRing*>(), true},
      {"TestCircle*", p.Is<TestCircle*>(), true},
      {"TestShape*", p.Is<TestShape*>(), true},
      {"RTTIObject*", p.Is<RTTIObject*>(), true},
      {"TestCircle", p.Is<TestCircle>(), true},
      {"TestBox*", p.Is<TestBox*>(), false},
      {"Message*", p.Is<Message*>(), false},
      {"int", p.Is<int>(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.is, c.expected) << c.what;
  EXPECT_EQ(p.GetValueClass(), TestRing::StaticType());
  EXPECT_EQ(p.GetValueType(), std::type_index(typeid(TestRing*)));
  // For a held object pointer this is the object's own address as an RTTIObject, not the address
  // of the stored pointer, as the float case might suggest.
  EXPECT_EQ(p.GetValuePointer(), static_cast<void*>(static_cast<RTTIObject*>(&ring)));
  EXPECT_EQ(p.GetAs<TestShape*>(), static_cast<TestShape*>(&ring));
  EXPECT_EQ(p.GetAs<TestBox*>(), nullptr);
  // A holder made from a const pointer holds the same non-const identity.
  Any c(static_cast<const TestCircle*>(&ring));
  // The recorded type follows the pointer's declared class, TestCircle, although the object is a
  // TestRing.
  EXPECT_EQ(c.GetValueType(), std::type_index(typeid(TestCircle*)));
  EXPECT_TRUE(c.Is<const TestCircle*>());
}

TEST_F(AnyTest, CopiesShareOneHolderAndTheLastReleaseDestroysIt) {
  ASSERT_EQ(Counted::live, 0);
  {
    Any a(Counted(5));
    EXPECT_EQ(Counted::live, 1);
    Any b(a);
    Any c;
    Any::Assign(c, b);
    EXPECT_EQ(a.GetHolder(), c.GetHolder());
    EXPECT_EQ(a.RefCount(), 3);
    // Assigning an empty Any drops one reference, taking the count from 3 to 2. The move further
    // down hands over b's reference, so the count stays at 2.
    Any::Assign(c, Any());
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_EQ(a.RefCount(), 2);
    Any::Assign(b, b);  // self-assignment keeps the value
    EXPECT_EQ(b.GetAs<Counted>().value, 5);
    Any moved(std::move(b));
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(a.RefCount(), 2);
    EXPECT_EQ(Counted::live, 1);
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST_F(AnyTest, CreateGivesADefaultValueToFill) {
  Any a(1.f);
  // Replaces the float that a held with a new int holder and returns the address of its value, so
  // writing through slot changes what a reads.
  int* slot = Any::Create<int>(a);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, 0);
  *slot = 42;
  EXPECT_TRUE(a.Is<int>());
  EXPECT_FALSE(a.Is<float>());
  EXPECT_EQ(a.GetAs<int>(), 42);
  EXPECT_EQ(a.RefCount(), 1);
}

TEST_F(AnyTest, ReflectedValuesConvertToTheirBases) {
  Any v(TestRing{});
  EXPECT_TRUE(v.Is<TestRing>());
  EXPECT_TRUE(v.Is<TestShape>());
  EXPECT_TRUE(v.Is<TestShape*>());  // the class tree answers both identities
  EXPECT_FALSE(v.Is<TestBox>());
  // Reading out as a base class is refused: only exact values copy out.
  EXPECT_EQ(v.GetAs<TestCircle>().m_radius, TestCircle().m_radius);
  Any plain(TestPlain{});
  EXPECT_TRUE(plain.Is<TestPlain>());
  EXPECT_EQ(plain.GetValueClass(), nullptr);
  EXPECT_FALSE(plain.Is<TestShape>());
}

TEST_F(AnyTest, HoldersSharedAcrossThreadsDieOnce) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 10; ++round) {
    std::vector<std::thread> threads;
    {
      // Each thread's lambda takes its own copy here. The inner scope then drops shared while
      // threads may still run, so the last release can happen on any of them.
      Any shared{Counted(round)};
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([copy = shared, round]() mutable {
          for (int i = 0; i < 20; ++i) {
            Any local(copy);
            Any other;
            Any::Assign(other, local);
            EXPECT_EQ(static_cast<const Counted*>(other.GetValuePointer())->value, round);
          }
          copy = Any();
        });
    }
    for (std::thread& th : threads) th.join();
    // Read only after all threads are joined, when each copy has been given up.
    ASSERT_EQ(Counted::live, 0);
  }
}

}  // namespace
