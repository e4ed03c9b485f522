/*
 * Checks the record of a game's setup: its player and team queries, its byte form and the text
 * form of a player's options. MakeSetup builds a setup with its records, and Write turns one into
 * bytes. The transfer tests read those bytes into a second setup, or first damage, extend or cut
 * them to see the reader refuse or skip the right parts. An InputTransfer built on an array
 * writes, while one built on a pointer and a count reads.
 */
#include "world/sync/SetupData.h"

#include <gtest/gtest.h>

#include "core/Array.h"
#include "ui/SystemDialogQueue.h"
#include "world/InputMessage.h"
#include "world/NetProfile.h"

namespace {

// The slot counts are set before EnsureRecords, so that the records can match them. The caller
// deletes the result.
SetupData* MakeSetup(int players, int teams) {
  auto* setup = new SetupData;
  setup->playerSlots = players;
  setup->teamSlots = teams;
  setup->EnsureRecords();
  return setup;
}

Array<uint8_t> Write(SetupData& setup) {
  Array<uint8_t> bytes(kMem_Network);
  InputTransfer out(bytes);
  setup.WriteBody(out);
  return bytes;
}

TEST(SetupDataTest, PlayersPerTeamDividesAndGuardsZeroTeams) {
  SetupData setup;
  setup.EnsureRecords();
  setup.game->maxPlayers = 4;
  setup.game->maxTeams = 2;
  EXPECT_EQ(setup.GetPlayersPerTeam(), 2);
  // Four players in two teams gave 2; with no teams the result is 0 instead of a division by zero.
  setup.game->maxTeams = 0;
  EXPECT_EQ(setup.GetPlayersPerTeam(), 0);
}

TEST(SetupDataTest, EmptyNameTakesTheLineCodeAndTheSlotNumber) {
  SetupData* setup = MakeSetup(4, 2);
  setup->SetPlayerName(WString(), 2);
  WString expected;
  // Slots count from 0 but names from 1, so slot 2 is shown as 3.
  String text = String::Formatted("%s 3", SystemLineCodes::GetText(SetupData::kNamelessPlayerCode));
  Array<char16_t> wide;
  for (uint32_t i = 0; i < text.Length(); ++i) wide.Add(char16_t(text.CStr()[i]));
  expected.Assign(wide.Data(), int(wide.Count()));
  EXPECT_EQ(setup->GetPlayer(2)->name.Length(), expected.Length());
  // The suffix " 3" alone is two characters, so a longer name proves that the line code added some
  // text. The comparison counts bytes, two for each char16_t.
  EXPECT_TRUE(setup->GetPlayer(2)->name.Length() > 2 &&
              memcmp(setup->GetPlayer(2)->name.CStr(), expected.CStr(), expected.Length() * 2) ==
                  0);
  const char16_t given[] = u"Ann";
  setup->SetPlayerName(WString(given), 1);
  EXPECT_EQ(setup->GetPlayer(1)->name.Length(), 3u);
  delete setup;
}

TEST(SetupDataTest, PlayerWithoutOptionsOrProfilesWritesTwoZeroPresenceBytes) {
  PlayerSetupData player;
  player.slot = 1;
  player.state = PlayerSetupData::kInGame;
  Array<uint8_t> bytes(kMem_Network);
  InputTransfer out(bytes);
  player.TransferBody(out);
  // slot, state, empty name count, second 64-bit value: 4 + 4 + 4 + 8 bytes.
  ASSERT_GE(bytes.Count(), 22u);
  EXPECT_EQ(bytes[20], 0);
  EXPECT_EQ(bytes[21], 0);
  // Then requested team -1, team -1, ready, an empty values array, the first value.
  EXPECT_EQ(bytes.Count(), 22u + 4 + 4 + 1 + 4 + 8);
}

TEST(SetupDataTest, AreAllReadyFailsOnceAPlayerLeft) {
  SetupData* setup = MakeSetup(3, 1);
  for (int i = 0; i < 3; ++i) {
    setup->GetPlayer(i)->state = PlayerSetupData::kInGame;
    setup->GetPlayer(i)->ready = 1;
  }
  EXPECT_TRUE(setup->AreAllReady());
  // The player's ready flag stays 1, so it is the state alone that makes AreAllReady fail. The
  // player moves from the count of players to the count of those who left.
  setup->GetPlayer(1)->state = PlayerSetupData::kLeft;
  EXPECT_FALSE(setup->AreAllReady());
  EXPECT_EQ(setup->GetNumPlayers(), 2);
  EXPECT_EQ(setup->GetNumLeft(), 1);
  delete setup;
}

TEST(SetupDataTest, TeamQueries) {
  SetupData* setup = MakeSetup(4, 2);
  setup->SetTeam(0, 1);
  setup->SetTeam(1, 0);
  setup->SetTeam(2, 1);
  setup->SetTeam(3, 5);  // outside the teams: ignored
  setup->SetRequestedTeam(1, 1);
  EXPECT_EQ(setup->GetPlayerTeam(3), -1);
  EXPECT_EQ(setup->GetNumOnTeam(1), 2);
  // Players 0 and 2 are on team 1, so player 2 comes second there, at index 1.
  EXPECT_EQ(setup->GetIndexInTeam(2), 1);
  EXPECT_EQ(setup->FindMover(1), 1);
  EXPECT_EQ(setup->FindRequest(1, 0), 1);
  // Slots outside the setup give a neutral answer: state 0 for slot 9 and team -1 for slot -1.
  EXPECT_EQ(setup->GetPlayerState(9), 0);
  EXPECT_EQ(setup->GetPlayerTeam(-1), -1);
  delete setup;
}

TEST(SetupDataTest, BodyRoundTripsWithOptionsProfilesAndValues) {
  SetupData* setup = MakeSetup(2, 2);
  setup->game->maxPlayers = 2;
  setup->game->levelId = 7;
  setup->game->saveName.Assign("slot1");
  PlayerSetupData* p = setup->GetPlayer(1);
  p->state = PlayerSetupData::kInGame;
  // Every byte of this value differs, so a lost half or a swapped byte would show after the trip.
  p->firstValue = 0x1122334455667788ull;
  p->options = new PlayerOptions;
  p->options->invertCameraY = 1;
  p->options->cameraMoveSensitivity = 2.5f;
  p->profiles = new ProfileRecordList;
  auto* record = new ProfileRecord;
  record->playerId = 99;
  record->name.Assign("rec");
  p->profiles->Add(record);
  // A null entry has to survive as an entry: the list must come back with two elements, the second
  // one null.
  p->profiles->Add(nullptr);
  p->values.Add(5);
  p->values.Add(6);
  setup->SetPlayerName(WString(u"Bo"), 1);
  Array<uint8_t> bytes = Write(*setup);

  SetupData* back = MakeSetup(2, 2);
  InputTransfer in(bytes.Data(), bytes.Count());
  ASSERT_TRUE(back->ReadBody(in));
  // Nothing left over means the reader took exactly as many bytes as the writer produced.
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_EQ(back->game->levelId, 7);
  EXPECT_STREQ(back->game->saveName.CStr(), "slot1");
  PlayerSetupData* q = back->GetPlayer(1);
  EXPECT_EQ(q->state, PlayerSetupData::kInGame);
  EXPECT_EQ(q->firstValue, 0x1122334455667788ull);
  ASSERT_TRUE(q->options);
  EXPECT_EQ(q->options->invertCameraY, 1);
  EXPECT_EQ(q->options->cameraMoveSensitivity, 2.5f);
  ASSERT_TRUE(q->profiles);
  ASSERT_EQ(q->profiles->Count(), 2u);
  EXPECT_EQ(q->profiles->At(0)->playerId, 99u);
  EXPECT_EQ(q->profiles->At(1), nullptr);
  ASSERT_EQ(q->values.Count(), 2u);
  EXPECT_EQ(q->values[1], 6u);
  EXPECT_EQ(q->name.Length(), 2u);
  EXPECT_EQ(Write(*back).Count(), bytes.Count());

  // A copy is deep: the original's options may go.
  SetupData* copy = MakeSetup(2, 2);
  copy->CopyFrom(*setup);
  // The source goes before the copy is read. Had CopyFrom shared the options pointer, the next
  // line would read freed memory.
  delete setup;
  EXPECT_EQ(copy->GetPlayer(1)->options->invertCameraY, 1);
  copy->CopyAsSetAside(*back);
  EXPECT_EQ(copy->GetPlayer(1)->state, PlayerSetupData::kSetAside);
  delete copy;
  delete back;
}

TEST(SetupDataTest, ReaderDiscardsSurplusSlotsAndRefusesHugeCounts) {
  SetupData* wide = MakeSetup(4, 3);
  for (int i = 0; i < 4; ++i) wide->GetPlayer(i)->state = PlayerSetupData::kInGame;
  Array<uint8_t> bytes = Write(*wide);
  bytes.Add(0xAB);  // something after the setup stays unread

  SetupData* narrow = MakeSetup(2, 1);
  InputTransfer in(bytes.Data(), bytes.Count());
  ASSERT_TRUE(narrow->ReadBody(in));
  // Only the added byte is left, so the records of the two surplus players and two surplus teams
  // were read through and dropped, not left in the stream.
  EXPECT_EQ(in.Remaining(), 1u);
  EXPECT_EQ(narrow->GetNumPlayers(), 2);

  // Counts above 64 are malformed.
  bytes[0] = 65;
  InputTransfer bad(bytes.Data(), bytes.Count());
  EXPECT_FALSE(narrow->ReadBody(bad));
  delete narrow;
  delete wide;
}

TEST(SetupDataTest, BadPresenceBytesAndShortBodiesFail) {
  SetupData* setup = MakeSetup(1, 0);
  Array<uint8_t> bytes = Write(*setup);
  // The game body is 4 * 4 + 1 + 4 + 4 + 4 + 1 = 30 bytes after the two counts;
  // the player's profile presence byte sits 20 bytes into its body.
  const uint32_t presence = 8 + 30 + 20;
  ASSERT_GT(bytes.Count(), presence);
  // A presence byte is 0 or 1; the nearest value above and the largest one must both be refused.
  for (uint8_t value : {uint8_t(2), uint8_t(255)}) {
    Array<uint8_t> bad = bytes;
    bad[presence] = value;
    InputTransfer in(bad.Data(), bad.Count());
    EXPECT_FALSE(setup->ReadBody(in)) << int(value);
  }
  // Tries every proper prefix, from no bytes at all to one byte short of the full body.
  for (uint32_t cut = 0; cut < bytes.Count(); ++cut) {
    InputTransfer in(bytes.Data(), cut);
    EXPECT_FALSE(setup->ReadBody(in)) << cut;
  }
  delete setup;
}

TEST(SetupDataTest, OptionsTextRoundTripsAndRefusesOtherText) {
  PlayerOptions options;
  options.brightness = 0.25f;
  options.selectedLanguage = 3;
  options.gore = 0;
  String text;
  options.WriteText(text);
  PlayerOptions back;
  ASSERT_TRUE(back.ReadText(text.CStr(), text.Length()));
  EXPECT_EQ(back.brightness, 0.25f);
  EXPECT_EQ(back.selectedLanguage, 3);
  EXPECT_EQ(back.gore, 0);
  // In turn: no text, no closing brace, another name, a value that is no number, and an entry
  // without a value.
  for (const char* bad :
       {"", "GameOptions{", "Other{Gore=1;}", "GameOptions{Gore=x;}", "GameOptions{Gore;}"})
    EXPECT_FALSE(back.ReadText(bad, uint32_t(strlen(bad)))) << bad;
  // An unknown entry is skipped without failing the text. Gore was read as 0 above, so the 1 below
  // shows that reading went on behind it.
  const char* unknown = "GameOptions{Nothing=4;Gore=1;}";
  EXPECT_TRUE(back.ReadText(unknown, uint32_t(strlen(unknown))));
  EXPECT_EQ(back.gore, 1);
}

}  // namespace
