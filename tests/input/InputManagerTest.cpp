/*
 * Drives the InputManager singleton with virtual pads, queued keys and mouse buttons, and checks
 * the pad state that each player ends up with. The fixture serves a Lua script from memory and
 * loads it before a test starts; the manager then calls the script's Bind_Gamepad as it adds
 * players. Devices come from a VirtualPadRig made inside the test body, so they are gone before
 * TearDown shuts the manager down. Most tests change a device, run Frame, which polls and then
 * updates, and read the result afterwards. The managers are singletons, so a test relies on the
 * shutdown that ended the one before it.
 */
#include "input/InputManager.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstring>
#include <string>

#include "core/MemoryManager.h"
#include "input/InputCodes.h"
#include "input/VirtualPadRig.h"
#include "script/LuaLoadResourceChunk.h"
#include "support/LogCapture.h"

namespace {

using namespace platform::input;

// `calls` is a global that the chunk sets anew on each load, so after a reload it lists only the
// players added since. Keys and the mouse button are bound for player 0 alone, which lets the
// tests tell keyboard input from pad input by player. KeyA is inverted and KeyD is not, so the two
// pull the same axis in opposite directions.
constexpr char kScript[] = R"(
calls = {}
function Bind_Gamepad(player, name)
  calls[#calls + 1] = player .. ':' .. name
  BindButton(kINPUT_GamepadButton1, BUTTON_A, player)
  BindButton(kINPUT_DPadUp, BUTTON_DPadUp, player)
  BindButton(kINPUT_DPadRight, BUTTON_DPadRight, player)
  BindAxis(kINPUT_GamepadLeftStickX, STICK_Left, STICKAXIS_X, false, player)
  BindAxis(kINPUT_GamepadLeftStickY, STICK_Left, STICKAXIS_Y, true, player)
  if player == 0 then
    BindAxis(kINPUT_KeyA, STICK_Right, STICKAXIS_X, true, player)
    BindAxis(kINPUT_KeyD, STICK_Right, STICKAXIS_X, false, player)
    BindButton(kINPUT_KeyE, BUTTON_B, player)
    BindButton(kINPUT_MouseButton0, BUTTON_X, player)
  end
end
)";

// Stands in for the resource reader. It answers for the bindings script only and leaves the
// outputs untouched for any other path.
bool ServeScript(const char* path, char** bytes, size_t* size) {
  if (strcmp(path, InputManager::kBindingsScript) != 0) return false;
  // sizeof counts the literal's closing zero. The length handed back leaves it out, but the
  // allocation and the copy keep it, so the buffer also works as a C string.
  const size_t length = sizeof kScript - 1;
  *bytes = static_cast<char*>(MemoryManager::Instance().Alloc(length + 1, 16, kMem_Lua));
  memcpy(*bytes, kScript, length + 1);
  *size = length;
  return true;
}

// LoadBindings asks the reader for the script, so the reader has to be set first. A failed load
// stops the test before its body runs.
struct InputManagerTest : ::testing::Test {
  void SetUp() override {
    SetScriptResourceReader(&ServeScript);
    ASSERT_TRUE(InputManager::Instance().LoadBindings());
  }
  // The manager goes down while the reader is still set; clearing the reader last keeps
  // ServeScript from serving tests outside this fixture.
  void TearDown() override {
    InputManager::Instance().Shutdown();
    SetScriptResourceReader(nullptr);
  }
  // Joins the recorded "player:name" entries with spaces, in the order the players were bound.
  static std::string Calls() {
    lua_State* L = InputManager::Instance().BindingsState();
    luaL_dostring(L, "return table.concat(calls, ' ')");
    // Lua owns the characters behind lua_tostring, so they are copied before lua_settop drops the
    // value and leaves it open to collection.
    std::string text = lua_tostring(L, -1);
    lua_settop(L, 0);
    return text;
  }
  // Has to return void because ASSERT_EQ returns from the function it stands in. A failure
  // therefore ends Run but not the test that called it. On an error Lua leaves its message on top
  // of the stack, which is what gets printed.
  static void Run(const char* code) {
    lua_State* L = InputManager::Instance().BindingsState();
    ASSERT_EQ(luaL_dostring(L, code), 0) << lua_tostring(L, -1);
  }
  // The message is only queued here, so tests run Frame before they look at the pad.
  static void Key(uint32_t code, bool down) {
    InputDeviceManager::Instance().QueueKeyMessage(KeyEvent{code, uint8_t(down), 0, 0, 0});
  }
  // The poll comes first so that Update works on this frame's device state and not on the last
  // one's. Both get the same step of 1/30 s.
  static void Frame(VirtualPadRig& rig) {
    rig.Frame();
    InputManager::Instance().Update(1.f / 30.f);
  }
  // Gives the live state, not a snapshot, so its values change with the next Frame. The player
  // must already have been added by an update, as the pointer is used unchecked.
  static const PadState& Pad(int player) {
    return InputManager::Instance().Player(player)->state.pad;
  }
};

// Runs three device sets one after another. Two pads with a keyboard give two players, so the
// keyboard adds no third; a keyboard with no pads gives one.
TEST_F(InputManagerTest, PlayersFollowThePadsAndAKeyboardAlone) {
  {
    VirtualPadRig rig(2, {true, false, true});
    InputManager::Instance().Update(0.f);
    EXPECT_EQ(InputManager::Instance().PlayerCount(), 2);
    EXPECT_EQ(Calls(), "0:StandardPad 1:StandardPad");
    InputManager::Instance().Update(0.f);  // players are added once
    EXPECT_EQ(InputManager::Instance().PlayerCount(), 2);
  }
  // A shutdown and a fresh load drop the old players and empty `calls`, so the next block counts
  // from nothing. The rig of the block above is already destroyed here.
  InputManager::Instance().Shutdown();
  ASSERT_TRUE(InputManager::Instance().LoadBindings());
  {
    VirtualPadRig rig(0, {true, false, false});
    InputManager::Instance().Update(0.f);
    EXPECT_EQ(InputManager::Instance().PlayerCount(), 1);
    // The keyboard's player is bound with an empty pad name, hence nothing after the colon.
    EXPECT_EQ(Calls(), "0:");
  }
  InputManager::Instance().Shutdown();
  ASSERT_TRUE(InputManager::Instance().LoadBindings());
  {
    VirtualPadRig rig(0, {false, true, false});  // a mouse makes no player
    InputManager::Instance().Update(0.f);
    EXPECT_EQ(InputManager::Instance().PlayerCount(), 0);
  }
}

// Follows sticks, keys, buttons and the mouse through the script's bindings, and checks each time
// that the other player's pad stays still.
TEST_F(InputManagerTest, BindingsBuildEachPlayersPad) {
  VirtualPadRig rig(2, {true, true, true});
  InputManager& input = InputManager::Instance();
  Frame(rig);
  struct Case {
    const char* what;
    float stick;
    int8_t lx;
  } sticks[] = {
      {"inside the dead zone", 0.2f, 0}, {"half way out", 0.65f, 63}, {"full left", -1.f, -127}};
  // The expected values fit a dead zone of 0.3, the one the script argument test reads back. At
  // 0.65 the stick is (0.65 - 0.3) / (1 - 0.3) = 0.5 of the way through the live range, and half
  // of 127 gives 63. At 0.2 it is still inside the zone and gives 0.
  for (const Case& c : sticks) {
    SCOPED_TRACE(c.what);
    rig.Axis(1, kPad_LeftX, c.stick);
    Frame(rig);
    EXPECT_EQ(Pad(1).axes[0], c.lx);
    EXPECT_EQ(Pad(0).axes[0], 0);
  }
  rig.Axis(1, kPad_LeftY, -1.f);  // pushed up; the binding inverts it
  Frame(rig);
  EXPECT_EQ(Pad(1).axes[1], 127);

  // Opposite keys on one axis cancel; one alone gives its full side.
  struct Keys {
    bool a, d;
    int8_t rx;
  } keys[] = {{true, false, -127}, {true, true, 0}, {false, true, 127}, {false, false, 0}};
  // The rows build on each other, since a key stays down until a later row releases it. From the
  // first row to the second only KeyD changes, and the axis goes from -127 to 0.
  for (const Keys& k : keys) {
    Key(30, k.a);
    Key(32, k.d);
    Frame(rig);
    EXPECT_EQ(Pad(0).axes[2], k.rx) << k.a << k.d;
    EXPECT_EQ(Pad(1).axes[2], 0);
  }
  Key(18, true);
  rig.Button(1, kPad_A, true);
  SetMouseButton(0, true);
  Frame(rig);
  EXPECT_EQ(Pad(0).buttons[BUTTON_B], 255);
  EXPECT_EQ(Pad(0).buttons[BUTTON_X], 255);
  EXPECT_EQ(Pad(0).mouseButtons[0], 1);
  // BUTTON_A is held on pad 1 only, so player 0 must not show it, while the combined state below
  // holds A from player 1 and B from player 0.
  EXPECT_EQ(Pad(0).buttons[BUTTON_A], 0);
  EXPECT_EQ(Pad(1).buttons[BUTTON_A], 255);
  EXPECT_EQ(input.CombinedState().pad.buttons[BUTTON_A], 255);
  EXPECT_EQ(input.CombinedState().pad.buttons[BUTTON_B], 255);
  // The keyboard capture keeps every key from every player.
  input.RaiseKeyboardCapture();
  Frame(rig);
  // The capture hides the key but not the mouse button, although both are still held and belong to
  // the same player.
  EXPECT_EQ(Pad(0).buttons[BUTTON_B], 0);
  EXPECT_EQ(Pad(0).buttons[BUTTON_X], 255);
  input.LowerKeyboardCapture();
  // No new key message is sent, so 255 has to come from the key still being down: the capture
  // masks the keys without forgetting them.
  Frame(rig);
  EXPECT_EQ(Pad(0).buttons[BUTTON_B], 255);
  Key(18, false);
  SetMouseButton(0, false);
  Frame(rig);
}

// While one direction of the pad is held, a second one leaves no trace, neither as a press nor as
// held in the previous state.
TEST_F(InputManagerTest, ASecondPadDirectionIsIgnoredUntilPressedAlone) {
  VirtualPadRig rig(1);
  InputManager& input = InputManager::Instance();
  Frame(rig);
  rig.Button(0, kPad_DPadRight, true);
  Frame(rig);
  EXPECT_EQ(input.Player(0)->state.justPressed[BUTTON_DPadRight], 1);
  rig.Button(0, kPad_DPadUp, true);
  Frame(rig);
  EXPECT_EQ(input.Player(0)->state.justPressed[BUTTON_DPadUp], 0);
  EXPECT_EQ(input.Player(0)->state.previousDown[BUTTON_DPadUp], 0);
  // Both directions are released and a frame is run, so the next DPadUp arrives alone and counts
  // as a new press.
  rig.Button(0, kPad_DPadRight, false);
  rig.Button(0, kPad_DPadUp, false);
  Frame(rig);
  rig.Button(0, kPad_DPadUp, true);
  Frame(rig);
  EXPECT_EQ(input.Player(0)->state.justPressed[BUTTON_DPadUp], 1);
}

// Takes the device away while its button is held, to show that the press does not stay stuck in
// the player's state.
TEST_F(InputManagerTest, APadThatWentAwayReadsEmpty) {
  VirtualPadRig rig(1);
  rig.Button(0, kPad_A, true);
  Frame(rig);
  EXPECT_EQ(Pad(0).buttons[BUTTON_A], 255);
  platform::input::CloseVirtual(rig.handles[0]);
  // The handle is nulled and the index list emptied so that the rig's destructor does not close or
  // detach the same pad a second time.
  rig.handles[0] = nullptr;
  ASSERT_TRUE(platform::input::DetachVirtualPad(rig.indices[0]));
  rig.indices.clear();
  Frame(rig);
  EXPECT_EQ(Pad(0).buttons[BUTTON_A], 0);
}

// An axis already in the combined pad keeps its value once it is far enough from the centre;
// otherwise the player's value replaces it. The rows place the limit at 10 either way: 5 and -9
// give way, 10 and -80 stay, even where the player's 50 is the larger.
TEST_F(InputManagerTest, MergingKeepsAMovedAxisAndTheLargerButton) {
  struct Case {
    int8_t combined;
    int8_t player;
    int8_t merged;
  } cases[] = {{-80, 50, -80}, {5, 50, 50}, {-9, -50, -50}, {10, 50, 10}, {0, 0, 0}};
  for (const Case& c : cases) {
    PadState combined = PadState::Empty();
    PadState player = PadState::Empty();
    combined.axes[0] = c.combined;
    player.axes[0] = c.player;
    // Button 3 is larger in the combined pad and button 4 in the player's, so the two checks cover
    // both sides of the comparison.
    combined.buttons[3] = 200;
    player.buttons[3] = 100;
    player.buttons[4] = 7;
    player.mouseX = 5.f;
    player.mouseButtons[2] = 1;
    InputManager::MergePad(&combined, player);
    EXPECT_EQ(combined.axes[0], c.merged) << int(c.combined) << " " << int(c.player);
    EXPECT_EQ(combined.buttons[3], 200);
    EXPECT_EQ(combined.buttons[4], 7);
    EXPECT_EQ(combined.mouseX, 5.f);
    EXPECT_EQ(combined.mouseButtons[2], 1);
  }
}

// A block set on player 0 while no primary is chosen moves to the player who becomes primary, and
// returns to player 0 when the primary is cleared. The UI state switches in the same way between
// the combined state and the primary's own.
TEST_F(InputManagerTest, BlocksMoveWithThePrimaryPlayerAndBack) {
  VirtualPadRig rig(3);
  InputManager& input = InputManager::Instance();
  rig.Button(2, kPad_A, true);
  Frame(rig);
  ASSERT_EQ(input.PlayerCount(), 3);
  EXPECT_EQ(&input.GetUIState(), &input.CombinedState());
  ASSERT_TRUE(input.AddBlock(0, 1));
  ASSERT_TRUE(input.SetPrimaryPlayer(2));
  EXPECT_EQ(input.Player(0)->blocks, 0);
  EXPECT_EQ(input.Player(2)->blocks, 1);
  EXPECT_EQ(&input.GetUIState(), &input.Player(2)->state);
  // A blocked player sends empty pads while its own state follows the pad.
  PadState pad;
  input.ReadPlayerPad(2, &pad);
  EXPECT_EQ(pad, PadState::Empty());
  EXPECT_EQ(input.Player(2)->state.pad.buttons[BUTTON_A], 255);
  input.ReadPlayerPad(7, &pad);
  EXPECT_EQ(pad, PadState::Empty());
  input.ClearPrimaryPlayer();
  EXPECT_EQ(input.Player(0)->blocks, 1);
  EXPECT_EQ(input.Player(2)->blocks, 0);
  input.ReadPlayerPad(2, &pad);
  EXPECT_EQ(pad.buttons[BUTTON_A], 255);
  // Three players have the numbers 0 to 2, so 3 is refused and the primary stays at -1, meaning
  // none.
  EXPECT_FALSE(input.SetPrimaryPlayer(3));
  EXPECT_EQ(input.PrimaryPlayer(), -1);
  ASSERT_TRUE(input.SetPrimaryPlayer(1));
  // The function is registered on the bindings state by hand so that Run can call it by name.
  lua_register(input.BindingsState(), "ClearAnyAssignedVG", &LuaInputClearAnyAssignedVG);
  Run("ClearAnyAssignedVG()");
  EXPECT_EQ(input.PrimaryPlayer(), -1);
}

// Bad values must change nothing, and the table also fixes how loudly each is refused: one line on
// the Lua channel or none.
TEST_F(InputManagerTest, ScriptArgumentsOutsideTheirRangesAreRefused) {
  VirtualPadRig rig(1);
  InputManager& input = InputManager::Instance();
  Frame(rig);
  lua_State* L = input.BindingsState();
  lua_register(L, "SetDeadzone", &LuaInputSetDeadzone);
  lua_register(L, "ClearAnyAssignedVG", &LuaInputClearAnyAssignedVG);
  // These counts are taken after the first frame, when the script's own bindings exist, so any
  // later growth comes from the calls in the table.
  const uint32_t keysBefore = input.Player(0)->keyButtons.Count();
  const uint32_t axesBefore = input.Player(0)->keyAxes.Count();
  struct Case {
    const char* call;
    int luaLines;
  } cases[] = {
      {"BindButton(kINPUT_KeyQ, 16, 0)", 1},
      {"BindButton(kINPUT_KeyQ, -1, 0)", 1},
      {"BindButton(kINPUT_KeyQ, 0/0, 0)", 1},
      {"BindButton(kINPUT_KeyQ, BUTTON_A, 1)", 1},
      {"BindButton(kINPUT_KeyQ, BUTTON_A, -1)", 1},
      {"BindAxis(kINPUT_KeyQ, 2, 0, false, 0)", 1},
      {"BindAxis(kINPUT_KeyQ, 0, 2, false, 0)", 1},
      {"BindAxis(kINPUT_KeyQ, 0, 0, false, 4)", 1},
      {"SetDeadzone(1)", 1},
      {"SetDeadzone(-0.1)", 1},
      {"SetDeadzone(0/0)", 1},
      {"SetDeadzone(math.huge)", 1},
      {"SetDeadzone('x')", 1},
      // Wrong counts and codes outside every range do nothing, silently.
      {"BindButton(kINPUT_KeyQ, BUTTON_A)", 0},
      {"BindAxis(kINPUT_KeyQ, 0, 0, false)", 0},
      {"SetDeadzone()", 0},
      {"ClearAnyAssignedVG(1)", 0},
      {"BindButton(kINPUT_None, BUTTON_A, 0)", 0},
      {"BindButton(299, BUTTON_A, 0)", 0},
      {"BindButton('x', BUTTON_A, 0)", 0},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    Run(c.call);
    int lines = 0;
    // Lines on other channels are left out, so unrelated logging cannot upset the count.
    for (const LogCapture::Line& line : capture.Lines()) lines += line.channel == kLogCh_Lua;
    EXPECT_EQ(lines, c.luaLines) << c.call;
  }
  EXPECT_EQ(input.Player(0)->keyButtons.Count(), keysBefore);
  EXPECT_EQ(input.Player(0)->keyAxes.Count(), axesBefore);
  // None of the refused calls may have touched the pad's dead zone. Zero is accepted just below,
  // while 1 was refused above, so the upper end is outside the range and the lower end inside.
  EXPECT_FLOAT_EQ(rig.Pad(0)->m_deadZone, 0.3f);
  Run("SetDeadzone(0)");
  EXPECT_FLOAT_EQ(rig.Pad(0)->m_deadZone, 0.f);
  // Two bindings are asked for, but the key list grows by one: code 241 does not go into it.
  Run("BindButton(kINPUT_KeyQ, BUTTON_Y, 0) BindButton(241, BUTTON_Y, 0)");
  EXPECT_EQ(input.Player(0)->keyButtons.Count(), keysBefore + 1);
}

}  // namespace
