// Saved state records: their text round trip, the fix-up list's bad text, and
// loading one as a resource.
#include <gtest/gtest.h>

#include <string>

#include "LevelFixture.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "support/LogCapture.h"
#include "world/level/SaveData.h"

namespace {

std::string Written(const SaveData& data) {
  TextOutputDataStream out;
  WriteSaveDataText(out, data);
  return out.GetText().CStr();
}

// Gives back no result: the tests judge a read by the log and by what out holds afterwards.
void Read(const std::string& text, SaveData& out) {
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  ReadSaveDataText(in, out);
}

// Each test here has a prototype named SavedCrate registered, because the text stores a fix-up's
// prototype by name and reading has to find it again.
class SaveDataTest : public LevelResourceFixture {
 protected:
  void SetUp() override {
    LevelResourceFixture::SetUp();
    auto* prototype = new RTTIPrototype;
    ASSERT_TRUE(RTTIPrototype::RegisterClass("SavedCrate", prototype));
    // The creating reference is given up once the class is registered, and the tests go on with
    // the pointer that Find returns. They only borrow it, until TearDown unregisters it.
    prototype->Release();
    m_prototype = RTTIPrototype::Find("SavedCrate");
  }
  void TearDown() override {
    RTTIPrototype::Unregister(m_prototype);
    LevelResourceFixture::TearDown();
  }
  RTTIPrototype* m_prototype = nullptr;
};

TEST_F(SaveDataTest, TextRoundTripsWithItsFixups) {
  SaveData data;
  data.m_gameState = Name("Night");
  SaveData::Fixup* gate = data.m_fixups.AddDefault();
  gate->m_entity = Name("Gate");
  gate->m_prototype = m_prototype;
  // Assigning the pointer does not count a reference, so one is added by hand for the record to
  // hold, as the reader does for itself.
  m_prototype->AddRef();
  data.m_fixups.AddDefault()->m_entity = Name("Loose");
  // Taken after the AddRef, so it already includes the reference held for data; reading into back
  // should add exactly one.
  const int32_t refs = m_prototype->RefCount();
  const std::string text = Written(data);
  EXPECT_EQ(text.rfind("SaveData{", 0), 0u) << text;
  EXPECT_NE(text.find("GameState=Night;"), std::string::npos) << text;
  EXPECT_NE(text.find("Fixups=[SaveData::Fixup{Prototype=SavedCrate;Entity=Gate;},"
                      "SaveData::Fixup{Prototype=;Entity=Loose;}]"),
            std::string::npos)
      << text;

  SaveData back;
  Read(text, back);
  EXPECT_EQ(back.m_gameState, Name("Night"));
  ASSERT_EQ(back.m_fixups.Count(), 2u);
  EXPECT_EQ(back.m_fixups[0].m_entity, Name("Gate"));
  EXPECT_EQ(back.m_fixups[0].m_prototype, m_prototype);
  EXPECT_EQ(back.m_fixups[1].m_prototype, nullptr);
  EXPECT_EQ(m_prototype->RefCount(), refs + 1);
  EXPECT_EQ(Written(back), text);
  // Reading again replaces the list rather than adding to it.
  Read(text, back);
  EXPECT_EQ(back.m_fixups.Count(), 2u);
  // Still only one more: the second read let go of the reference in the first list as well as
  // taking its own.
  EXPECT_EQ(m_prototype->RefCount(), refs + 1);
}

TEST_F(SaveDataTest, BadTextIsReportedAndReadingGoesOn) {
  struct Case {
    const char* text;
    const char* message;
    uint32_t fixups;
  };
  // In each row GameState=X follows the bad part and must still arrive. An unknown attribute
  // inside a fix-up costs only that attribute, so the entry still counts as 1. A list without its
  // opening bracket gives 0 entries, and a wrong type name is reported while the body is read all
  // the same.
  const Case cases[] = {
      {"SaveData{Fixups=[SaveData::Fixup{Colour=1;Entity=A;}];GameState=X;}",
       "unknown attribute 'Colour' for type 'SaveData::Fixup'", 1},
      {"SaveData{Fixups=SaveData::Fixup{Entity=A;};GameState=X;}", "Expected token '['", 0},
      {"SaveData{Shine=2;GameState=X;}", "unknown attribute 'Shine' for type 'SaveData'", 0},
      {"TileData{GameState=X;}", "does not match expected type 'SaveData'", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    SaveData data;
    Read(c.text, data);
    EXPECT_TRUE(log.Contains(c.message));
    EXPECT_EQ(data.m_gameState, Name("X"));
    EXPECT_EQ(data.m_fixups.Count(), c.fixups);
  }
}

TEST_F(SaveDataTest, LoadsAsAResource) {
  m_dir.Write(
      "s/game.SavDt",
      "SaveData{GameState=Base;Fixups=[SaveData::Fixup{Entity=Gate;Prototype=SavedCrate;}];}");
  m_dir.Write("s/empty.SavDt", "");
  RsRef<SaveData> saved = Ref<SaveData>("s/game.SavDt");
  ASSERT_NE(saved.Get(), nullptr);
  EXPECT_EQ(saved.Get()->m_gameState, Name("Base"));
  ASSERT_EQ(saved.Get()->m_fixups.Count(), 1u);
  EXPECT_EQ(saved.Get()->m_fixups[0].m_prototype, m_prototype);
  EXPECT_EQ(Ref<SaveData>("s/empty.SavDt").Get(), nullptr);
}

}  // namespace
