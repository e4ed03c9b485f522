/*
 * Covers where input messages come from and what acts on pads. A LuaInputStream builds pads from a
 * script function, and a RealtimeInputStream plays the primary local player; both hand out
 * heartbeats through Produce, which Decode unpacks for checking. The remaining tests drive a
 * player controller directly and route rumble from an entity through its slot and stream to a
 * device. Players, devices and streams live in process-wide managers, so the tests that fill them
 * clear them again before they end.
 */
#include "world/InputStreams.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include "WorldTestClasses.h"
#include "input/InputManager.h"
#include "support/LocalSlots.h"
#include "support/LogCapture.h"
#include "support/RecordingGamepad.h"
#include "world/CoControllerAgent.h"
#include "world/CoInteraction.h"
#include "world/InputMessage.h"
#include "world/PlayerGamepads.h"

namespace {

// The cast is unchecked, so the message must be a heartbeat.
PadState Decode(const InputMessage* message) {
  PadState pad;
  UnpackPadState(pad, static_cast<const InputMessage_Heartbeat*>(message)->m_pad);
  return pad;
}

// Each test gets its own Lua state. Streams work on that state, so a test deletes its streams
// before TearDown closes it.
struct ScriptPadTest : ::testing::Test {
  void SetUp() override { L = luaL_newstate(); }
  void TearDown() override { lua_close(L); }
  // A stream over the function the chunk returns.
  LuaInputStream* Stream(const char* chunk, bool all = false) {
    EXPECT_EQ(luaL_dostring(L, chunk), 0) << lua_tostring(L, -1);
    // On success luaL_dostring leaves the chunk's result on top of the stack, which is the
    // function at index -1. The stack is emptied afterwards and the stream can still call the
    // function, so it does not depend on that stack slot.
    auto* stream = new LuaInputStream(L, -1, all);
    lua_settop(L, 0);
    return stream;
  }
  lua_State* L = nullptr;
};

TEST_F(ScriptPadTest, TheFunctionsTableBecomesThePad) {
  struct Case {
    const char* what;
    const char* chunk;
    int pressed;  // the one button pressed, or -1
    int8_t lx;    // left stick x
    int8_t ry;    // right stick y
    int luaLines;
  } cases[] = {
      {"keys from 0",
       "return function(p) return {buttons = {[2] = true}, joysticks = {[0] = {[0] = 0.5}}} end",
       BUTTON_A, 63, 0, 0},
      {"keys 1 to 16 shift by one",
       "return function(p) local b = {} b[3] = 1 return {buttons = b, joysticks = {[1] = {[1] = "
       "'-1'}}} end",
       BUTTON_B, 0, -127, 0},
      {"false and nil read released", "return function(p) return {buttons = {[0] = false}} end", -1,
       0, 0, 0},
      {"clamped", "return function(p) return {joysticks = {[0] = {[0] = 9}}} end", -1, 127, 0, 0},
      {"rounded down", "return function(p) return {joysticks = {[0] = {[0] = -0.5}}} end", -1, -64,
       0, 0},
      {"not a table", "return function(p) return 7 end", -1, 0, 0, 0},
      {"raises", "return function(p) error('no pad') end", -1, 0, 0, 1},
      {"not finite",
       "return function(p) return {buttons = {[2] = true}, joysticks = {[0] = {[0] = 0/0}}} end",
       -1, 0, 0, 1},
      {"infinite", "return function(p) return {joysticks = {[1] = {[0] = math.huge}}} end", -1, 0,
       0, 1},
  };
  // Stick values are clamped to -1..1, scaled by 127 and rounded down: 0.5 gives 63.5 and so 63,
  // -0.5 gives -63.5 and so -64, and 9 gives 127. The string '-1' is taken as a number. The first
  // joystick key picks the stick and the second its axis, so [1][1] lands in axes[3].
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LuaInputStream* stream = Stream(c.chunk);
    LogCapture capture;
    PadState pad;
    stream->MakeScriptPad(0, &pad);
    // Every button is checked, not just the expected one. In the "not finite" row the button is
    // valid but must still read as released, because one bad axis empties the whole pad.
    for (int b = 0; b < BUTTON_Count; ++b) EXPECT_EQ(pad.buttons[b], b == c.pressed ? 255 : 0) << b;
    EXPECT_EQ(pad.axes[0], c.lx);
    EXPECT_EQ(pad.axes[3], c.ry);
    int lines = 0;
    // Only lines on the Lua channel count; other log output does not affect the result.
    for (const LogCapture::Line& line : capture.Lines()) lines += line.channel == kLogCh_Lua;
    EXPECT_EQ(lines, c.luaLines);
    // The stack must be level again even after the function raised an error or returned something
    // other than a table.
    EXPECT_EQ(lua_gettop(L), 0);
    delete stream;
  }
}

TEST_F(ScriptPadTest, WithoutAGatewayTheCallerOwnsOneHeartbeatOrOneAPlayer) {
  // The function receives the player index, so p + 2 tells players apart: player 0 sets key 2,
  // BUTTON_A, and player 1 sets key 3, BUTTON_B.
  LuaInputStream* one = Stream("return function(p) return {buttons = {[p + 2] = true}} end");
  Array<InputMessage*> out{kMem_Input};
  EXPECT_TRUE(one->Produce(out));
  ASSERT_EQ(out.Count(), 1u);
  EXPECT_EQ(Decode(out[0]).buttons[BUTTON_A], 255);
  int local = -1;
  EXPECT_FALSE(one->GetDeviceForPlayer(&local, 0));
  // The array holds plain pointers, so the messages are deleted before Clear drops them. Clearing
  // matters because the same array is filled again below, where exactly 2 entries are expected.
  for (InputMessage* m : out) delete m;
  out.Clear();
  delete one;

  InputManager::Instance().AddPlayer();
  InputManager::Instance().AddPlayer();
  LuaInputStream* all = Stream("return function(p) return {buttons = {[p + 2] = true}} end", true);
  EXPECT_TRUE(all->Produce(out));
  ASSERT_EQ(out.Count(), 2u);
  EXPECT_EQ(Decode(out[1]).buttons[BUTTON_B], 255);
  for (InputMessage* m : out) delete m;
  delete all;
  InputManager::Instance().Shutdown();
}

TEST(RealtimeInputStream, PlaysSlotZeroOnTheLocalPlayer) {
  RealtimeInputStream stream;
  int local = -1;
  // Slot 1 is refused even before there are players, while slot 0 already maps to local player 0.
  EXPECT_FALSE(stream.GetDeviceForPlayer(&local, 1));
  ASSERT_TRUE(stream.GetDeviceForPlayer(&local, 0));
  EXPECT_EQ(local, 0);
  InputManager& input = InputManager::Instance();
  input.AddPlayer();
  input.AddPlayer();
  // Slot 0 follows the primary player: once player 1 is primary, the same query answers 1.
  ASSERT_TRUE(input.SetPrimaryPlayer(1));
  ASSERT_TRUE(stream.GetDeviceForPlayer(&local, 0));
  EXPECT_EQ(local, 1);
  Array<InputMessage*> out{kMem_Input};
  EXPECT_TRUE(stream.Produce(out));
  ASSERT_EQ(out.Count(), 1u);
  EXPECT_EQ(out[0]->GetType(), kInputMessage_Heartbeat);
  EXPECT_TRUE(Decode(out[0]) == PadState::Empty());
  for (InputMessage* m : out) delete m;
  input.Shutdown();
}

using PlayerControllerTest = WorldTest;

// Global so that the captureless query lambda can read it while the test changes it.
bool g_cardShown = false;

TEST_F(PlayerControllerTest, InputCountdownWaitsForATutorialCard) {
  Entity* player = MakeEntity("Player");
  auto* controller = new CoControllerPlayer;
  player->AddComponent(controller);
  CoControllerPlayer::SetCardShownQuery([] { return g_cardShown; });
  InputState state;
  // The countdown stays at -1 until a pad input arrives while a card is shown, which moves it to
  // 0.
  controller->OnPadInput(state);
  EXPECT_EQ(controller->GetInputCountdown(), -1);
  g_cardShown = true;
  controller->OnPadInput(state);
  EXPECT_EQ(controller->GetInputCountdown(), 0);
  g_cardShown = false;
  controller->SetInputCountdown(2);
  controller->OnPadInput(state);
  controller->OnPadInput(state);
  // One input more than the count of 2, to check that the countdown rests at 0 and neither goes
  // negative nor returns to -1.
  controller->OnPadInput(state);
  EXPECT_EQ(controller->GetInputCountdown(), 0);
  CoControllerPlayer::SetCardShownQuery(nullptr);

  // Tick clears the last flag byte and leaves the first one set.
  controller->m_flags[CoControllerPlayer::kFlagBytes - 1] = 1;
  controller->m_flags[0] = 1;
  controller->Tick(0.1f);
  EXPECT_EQ(controller->m_flags[CoControllerPlayer::kFlagBytes - 1], 0);
  EXPECT_EQ(controller->m_flags[0], 1);
  EXPECT_EQ(GetControllerPlayer(player), controller);
  EXPECT_EQ(controller->GetRegionRadius(), 10.f);
}

TEST_F(PlayerControllerTest, TheInteractorMustBeInteractable) {
  Entity* player = MakeEntity("Player");
  auto* controller = new CoControllerPlayer;
  player->AddComponent(controller);
  Entity* plain = MakeEntity("Plain");
  Entity* lever = MakeEntity("Lever");
  lever->AddComponent(new CoInteraction);
  // An entity without a CoInteraction is not accepted, so the controller still has no interactor.
  controller->SetInteractor(plain);
  EXPECT_FALSE(controller->HasInteractor());
  controller->SetInteractor(lever);
  EXPECT_TRUE(controller->HasInteractor());
  EXPECT_EQ(controller->GetInteractor(), lever);
  controller->ClearInteractor();
  EXPECT_FALSE(controller->HasInteractor());
}

TEST_F(PlayerControllerTest, RumbleForAnEntityReachesItsPlayersPad) {
  // Two pads, so that rumble sent to the wrong one is noticed: the player is in slot 1, and
  // pads[0] must stay untouched.
  RecordingGamepad* pads[2] = {RecordingGamepad::Add(), RecordingGamepad::Add()};
  Entity* player = MakeEntity("Player");
  ASSERT_TRUE(PlayerGamepads::SetEntity(1, player));
  EXPECT_FALSE(PlayerGamepads::RumbleEntity(player, 1.f, 1.f, 1.f, 1.f));  // no stream
  PlayerGamepads::SetStream(0, new (kMem_Input) LocalSlotsStream());
  EXPECT_TRUE(PlayerGamepads::RumbleEntity(player, 1.f, 0.f, 1.f, 1.f));
  EXPECT_EQ(pads[0]->applied, 0);
  EXPECT_EQ(pads[1]->low, 65535);
  // Suspending silences the motor but keeps the strength, so resuming brings back 65535 without
  // another RumbleEntity call.
  EXPECT_TRUE(PlayerGamepads::SuspendRumble(player, true));
  EXPECT_EQ(pads[1]->low, 0);
  EXPECT_TRUE(PlayerGamepads::SuspendRumble(player, false));
  EXPECT_EQ(pads[1]->low, 65535);
  Entity* stranger = MakeEntity("Stranger");
  EXPECT_FALSE(PlayerGamepads::RumbleEntity(stranger, 1.f, 1.f, 1.f, 1.f));
  // This stream maps only slot 0 to a local device, so the player in slot 1 can no longer be
  // reached.
  PlayerGamepads::SetStream(0, new (kMem_Input) RealtimeInputStream());
  EXPECT_FALSE(PlayerGamepads::RumbleEntity(player, 1.f, 1.f, 1.f, 1.f));  // slot 1 not local
  PlayerGamepads::SetStream(0, nullptr);
  InputDeviceManager::Instance().Shutdown();
}

}  // namespace
