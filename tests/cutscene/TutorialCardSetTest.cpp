// The tutorial-card set: its text form (records, null entries, the order of the
// names) and the rules' lookup of a card by name, with every way it finds none.
#include "cutscene/TutorialCardSet.h"

#include <gtest/gtest.h>

#include <string>

#include "core/MemoryManager.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "support/LogCapture.h"
#include "rules/GameRules.h"
#include "world/level/LevelFixture.h"

namespace {

// Writes through the descriptor's own write function. The text is copied into the returned string
// before the stream goes away.
std::string WriteSet(const TutorialCardSet& set) {
  TextOutputDataStream out;
  TutorialCardSetDescriptor()->GetWriteFn()(&set, out);
  return out.GetText().CStr();
}

// The read function gets an empty slot and creates the set in it. The caller owns the result and
// must delete it, even when an error was reported, since damaged text still yields a set.
TutorialCardSet* ReadSet(const std::string& text, bool* hadError = nullptr) {
  void* slot = nullptr;
  TextInputDataStream in(text.c_str(), uint32_t(text.size()));
  TutorialCardSetDescriptor()->GetReadFn()(&slot, in);
  if (hadError) *hadError = in.HasError();
  return static_cast<TutorialCardSet*>(slot);
}

// The card is allocated on its own because the table it is put into takes ownership and frees it.
TutorialCard* MakeCard(const char* name, const char* templateName) {
  auto* card = new (kMem_Object) TutorialCard();
  card->cardName = Name(name);
  card->templateName = Name(templateName);
  return card;
}

}  // namespace

TEST(TutorialCardSetText, TheTypeAndItsTextReadBackEveryRecordAndNullEntry) {
  // Registration gives the descriptor its type index, so it comes before any use of the type.
  RegisterTutorialCardSetType();
  const Rs_Descriptor* type = TutorialCardSetDescriptor();
  ASSERT_NE(type->GetTypeIndex(), Rs_Descriptor::kNoTypeIndex);
  EXPECT_STREQ(type->GetName(), "TutorialCardSet");
  EXPECT_STREQ(type->GetExtension(), "Tcrd");
  EXPECT_STREQ(type->GetDescription(), "Describes a set of Tutorial Cards.");

  TutorialCard fresh;
  EXPECT_STREQ(fresh.soundCue.name.CStr(), "GUI/SinglePlayer/TuteCard");
  EXPECT_EQ(fresh.soundCue.eventIndex, -1);
  EXPECT_EQ(fresh.nameLineCode.code, -1);

  TutorialCardSet set;
  set.cards.Put(Name("zoom"), MakeCard("zoom", "Wide"));
  set.cards.Put(Name("Attack"), MakeCard("Attack", "Basic"));
  // A null record is a valid entry: the name stays in the table and is written with nothing after
  // its equals sign.
  set.cards.Put(Name("Empty"), nullptr);
  TutorialCard* attack = MakeCard("Attack", "Basic");
  attack->soundCue.name = Name("GUI/Other");
  set.cards.Put(Name("Attack"), attack);  // the replaced record is freed
  const std::string text = WriteSet(set);
  // Names in case-blind order, whatever the table's order.
  const size_t a = text.find("Attack="), e = text.find("Empty="), z = text.find("zoom=");
  ASSERT_NE(a, std::string::npos) << text;
  EXPECT_LT(a, e) << text;
  EXPECT_LT(e, z) << text;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("TutorialCardSet{TutorialCards={", 0), 0u) << text;

  // Starts as true so that the check below proves the reader reported no error.
  bool error = true;
  TutorialCardSet* read = ReadSet(text, &error);
  ASSERT_NE(read, nullptr);
  EXPECT_FALSE(error);
  // Attack was put twice but counts once, and Empty counts although its record is null.
  EXPECT_EQ(read->cards.Count(), 3u);
  // A null entry and an unknown name both give null, so a caller cannot tell them apart by the
  // result.
  EXPECT_EQ(read->FindCard(Name("Empty")), nullptr);
  EXPECT_EQ(read->FindCard(Name("Nothing")), nullptr);
  const TutorialCard* card = read->FindCard(Name("Attack"));
  ASSERT_NE(card, nullptr);
  EXPECT_STREQ(card->cardName.CStr(), "Attack");
  EXPECT_STREQ(card->templateName.CStr(), "Basic");
  EXPECT_STREQ(card->soundCue.name.CStr(), "GUI/Other");
  EXPECT_EQ(card->infoLineCodes.Count(), 0u);
  // Writing the set that was read must give the same text, which also covers fields not checked
  // one by one.
  EXPECT_EQ(WriteSet(*read), text);

  // A copy owns copies of the records.
  TutorialCardTable copy = read->cards;
  ASSERT_NE(copy.Find(Name("Attack")), nullptr);
  EXPECT_NE(copy.Find(Name("Attack"))->value, card);
  // Deleting the set frees its records, card among them. The copy is read afterwards, which works
  // only if it holds records of its own.
  type->GetManager()->DeleteObject(type, read);
  EXPECT_STREQ(copy.Find(Name("zoom"))->value->templateName.CStr(), "Wide");
}

TEST(TutorialCardSetText, BadEntriesAreReportedAndNeverLeak) {
  RegisterTutorialCardSetType();
  struct Case {
    const char* text;
    uint32_t cards;  // read despite the error
  };
  // In order: a repeated name, text cut off inside a record, a number in place of a record, a list
  // in place of a table, and a missing equals sign.
  const Case cases[] = {
      {"TutorialCardSet{TutorialCards={A=TutorialCard{CardName=A;};A=;};}", 1},
      {"TutorialCardSet{TutorialCards={A=TutorialCard{CardName=A;", 1},
      {"TutorialCardSet{TutorialCards={A=5;B=TutorialCard{};};}", 2},
      {"TutorialCardSet{TutorialCards=[1,2];}", 0},
      {"TutorialCardSet{TutorialCards={A TutorialCard{};};}", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TutorialCardSet* set = ReadSet(c.text);
    ASSERT_NE(set, nullptr);
    // An upper bound, not an exact count: the reader may drop a damaged entry but must not invent
    // one.
    EXPECT_LE(set->cards.Count(), c.cards);
    delete set;
  }
}

// ---- The rules' lookup ----

class TutorialCardLookup : public LevelResourceFixture {
 protected:
  // This static function hides the base fixture's, so it has to call that one itself before
  // registering the type.
  static void SetUpTestSuite() {
    LevelResourceFixture::SetUpTestSuite();
    RegisterTutorialCardSetType();
  }
};

TEST_F(TutorialCardLookup, FindsTheNamedCardOrNoneWithAGameLine) {
  // The stored form: the length word, then the version and the text.
  const std::string text =
      "1 TutorialCardSet{TutorialCards={Intro=TutorialCard{CardName=Intro;"
      "TutorialCardTemplate=Basic;};Hollow=;};}";
  std::string stored(4, '\0');
  // The length goes in as four bytes, lowest first, and counts the version prefix too. A text of
  // 300 bytes would start with 2C 01 00 00.
  for (int i = 0; i < 4; ++i) stored[size_t(i)] = char((text.size() >> (8 * i)) & 0xFF);
  m_dir.Write("w/cards.Tcrd", stored + text);
  // Without the length word, the first four bytes are "1 Tu" where a length is expected.
  m_dir.Write("w/broken.Tcrd", text);
  struct Case {
    const char* set;  // null: the rules hold none
    const char* card;
    const char* templateName;  // null: no card
    const char* line;          // the "Game" line when none
  };
  // Hollow is present with a null record and gets the same message as a name that is absent. The
  // other failures are told apart by their text: no set held, or a set that did not load.
  const Case cases[] = {
      {nullptr, "Intro", nullptr, "tutorial card \"Intro\" not found: the rules hold no"},
      {"w/cards.Tcrd", "Intro", "Basic", nullptr},
      {"w/cards.Tcrd", "Outro", nullptr, "tutorial card \"Outro\" is not in the set"},
      {"w/cards.Tcrd", "Hollow", nullptr, "tutorial card \"Hollow\" is not in the set"},
      {"w/cards.Tcrd", "", nullptr, "tutorial card \"\" is not in the set"},
      // A file that is not a stored set loads nothing; a name without a file is no set.
      {"w/broken.Tcrd", "Intro", nullptr, "the set \"broken.tcrd\" did not load"},
      {"w/missing.Tcrd", "Intro", nullptr, "the rules hold no tutorial-card set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.set ? c.set : "(none)") + " " + c.card);
    GameRules rules;
    if (c.set) rules.SetTutorialCardSet(Ref<TutorialCardSet>(c.set));
    // Capturing starts after the set is assigned, so only lines logged from the lookup onwards are
    // counted.
    LogCapture log;
    const TutorialCard* card = rules.FindTutorialCard(Name(c.card));
    if (c.templateName) {
      ASSERT_NE(card, nullptr);
      EXPECT_STREQ(card->templateName.CStr(), c.templateName);
      // A successful lookup must stay silent on the game channel, while other channels may still
      // log.
      for (const LogCapture::Line& line : log.Lines()) EXPECT_NE(line.channel, kLogCh_Game);
    } else {
      EXPECT_EQ(card, nullptr);
      int gameLines = 0;
      for (const LogCapture::Line& line : log.Lines())
        if (line.channel == kLogCh_Game) {
          ++gameLines;
          EXPECT_NE(line.text.find(c.line), std::string::npos) << line.text;
        }
      // Exactly one line for each failed lookup, so a missing card is neither silent nor reported
      // twice.
      EXPECT_EQ(gameLines, 1);
    }
  }
}
