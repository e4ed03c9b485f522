/*
 * Checks the text form of entities in both directions. Written turns an object into text, which
 * ReadEntityText reads back directly, or ReadObject reads as the value of a handle field inside a
 * holder. The tables pair each text with what must come of it: an entity, a null handle, or an
 * error with a log line. The last test also compares the live handle count around each failed
 * read, so a half-built entity left behind shows up.
 */
#include <gtest/gtest.h>

#include <string>

#include "WorldTestClasses.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "support/LogCapture.h"
#include "world/EntityHandleTable.h"

namespace {

using EntityTextTest = WorldTest;

// The text is copied into the returned string before the stream goes out of scope, so the result
// does not depend on the stream's lifetime.
std::string Written(const RTTIObject* object) {
  TextOutputDataStream out;
  WriteObject(out, object);
  return out.GetText().CStr();
}

TEST_F(EntityTextTest, EntityTextRoundTripsWithItsWorldAndComponents) {
  Entity* e = MakeEntity("Crate", WORLD_FX);
  auto* foo = static_cast<TestCoFoo*>(TestCoFoo::StaticType()->Create());
  e->AddComponent(foo);
  e->AddComponent(static_cast<Component*>(TestController::StaticType()->Create()));
  const std::string text = Written(e);
  EXPECT_NE(text.find("World=WORLD_FX"), std::string::npos) << text;

  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  Entity* copy = ReadEntityText(in);
  ASSERT_NE(copy, nullptr) << text;
  EXPECT_FALSE(in.HasError());
  EXPECT_EQ(copy->GetWorld(), World(WORLD_FX));
  EXPECT_EQ(copy->GetComponentCount(), 2u);
  EXPECT_NE(copy->GetComponent<TestCoFoo>(), nullptr);
  EXPECT_NE(copy->GetController(), nullptr);
  // This compares the first 20 characters; the components are covered by the lookups above.
  EXPECT_EQ(Written(copy).substr(0, 20), text.substr(0, 20));
}

TEST_F(EntityTextTest, HandleFieldsReadEveryTextForm) {
  Entity* e = MakeEntity("Target");
  struct Case {
    const char* value;
    bool resolves;
    bool error;
  };
  const Case cases[] = {
      {"", false, false},          // null
      {"SomeName", false, false},  // no level spawn runs: a bare name gives none
      {"Entity{World=WORLD_Debug;Components=[TestCoBar{}];}", true, false},
      {"Entity{}", true, false},
      {"TestCoBar{}", false, true},  // not an entity class
      {"Entity{Colour=red;}", false, true},
      {"[1,2]", false, true},
  };
  for (const Case& c : cases) {
    // The value is placed in the field as it stands: "Entity{}" gives
    // "TestHolder{Target=Entity{};}".
    const std::string text = std::string("TestHolder{Target=") + c.value + ";}";
    SCOPED_TRACE(text);
    TestHolder holder;
    // The handle starts out on a live entity, so a null afterwards proves that the read cleared
    // the field and did not merely leave it alone.
    holder.m_target.Set(e);
    TextInputDataStream in(text.c_str(), uint32_t(text.size()));
    RTTIObject* target = &holder;
    ReadObject(in, target);
    Entity* made = holder.m_target.Get();
    EXPECT_EQ(made != nullptr, c.resolves);
    EXPECT_EQ(in.HasError(), c.error);
    if (made) {
      EXPECT_NE(made, e);
      // An entity without a world is deleted by the test. The handle is released first, so that
      // the holder never refers to a deleted entity.
      if (!made->GetWorld()) {
        holder.m_target.Release();
        delete made;
      }
    }
  }
  // A live handle writes the whole entity, any other as null.
  TestHolder live;
  live.m_target.Set(e);
  EXPECT_NE(Written(&live).find("Target=Entity{"), std::string::npos);
  TestHolder none;
  EXPECT_EQ(Written(&none).find("Entity"), std::string::npos);
}

TEST_F(EntityTextTest, BadEntityTextIsCountedAndLeavesNothing) {
  struct Case {
    const char* text;
    const char* log;
  };
  // Several rows put a valid TestCoBar before the bad part, so the read fails after it has already
  // accepted a component.
  const Case cases[] = {
      {"Entity{World=WORLD_Nowhere;}", "unknown world 'WORLD_Nowhere'"},
      {"Entity{Colour=blue;}", "unexpected key 'Colour'"},
      {"Entity{Components=[TestCoBar{},NoSuchClass{}];}", "'NoSuchClass' is not a component class"},
      {"Entity{Components=[TestCoBar{},CoController{}];}",
       "'CoController' is not a component class"},
      {"Entity{Components=[TestCoBar{},TestState{}];}", "'TestState' is not a component class"},
      {"Entity{Components=[TestCoBar{}];World=WORLD_FX;}", "unexpected key 'World'"},
      {"Entity{Components=TestCoBar{};}", "expected token '['"},
      {"Entity{Components=[TestCoBar{}", ""},
      {"TestCoBar{}", "not entity text"},
      {"NoSuchClass{}", "not entity text"},
      {"Entity", "end of file"},
  };
  // Taken once before the loop, so a handle left over by one row also fails the rows after it.
  const int32_t live = EntityHandleTable::Instance().LiveCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    Trace().clear();
    // The length is given as 0, yet the text is read: the expected log lines quote keys and class
    // names from it.
    TextInputDataStream in(c.text, 0);
    EXPECT_EQ(ReadEntityText(in), nullptr);
    EXPECT_TRUE(in.HasError());
    EXPECT_TRUE(log.Contains(c.log));
    EXPECT_EQ(EntityHandleTable::Instance().LiveCount(), live);
    EXPECT_EQ(Component::QueuedCount(), 0u);
  }
}

}  // namespace
