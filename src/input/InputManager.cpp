/*
 * Turns keyboards, mice and gamepads into one virtual pad per player, following bindings that a
 * Lua script supplies. The host has to be set before LoadBindings, and the bindings state made
 * before Update adds players, since Bind_Gamepad is called once, as a player is created. Each
 * Update rebuilds the pads from the devices, merges them and advances the derived states. The
 * script functions reach the same instance through BindButton and BindAxis, which check button,
 * stick, axis and player numbers before these become array indices.
 */
#include "input/InputManager.h"

#include <lua.hpp>

#include <cmath>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "input/InputCodes.h"
#include "input/InputDeviceManager.h"

namespace {

InputScriptHost g_host{nullptr, nullptr, nullptr};

// Reads the top of the stack without popping it. The text belongs to Lua, so callers log it before
// lua_settop drops the value.
const char* ErrorText(lua_State* L) {
  const char* text = lua_isstring(L, -1) ? lua_tostring(L, -1) : nullptr;
  return text ? text : "(error without a message)";
}

int Call(lua_State* L, int nargs, int nresults, const char* what) {
  return g_host.call ? g_host.call(L, nargs, nresults, what) : lua_pcall(L, nargs, nresults, 0);
}

int8_t ClampAxis(int value) { return int8_t(value < -127 ? -127 : (value > 127 ? 127 : value)); }

// Drops the fraction toward zero, so 15.9 becomes 15 and -0.5 becomes 0. The range is tested on
// the double because converting one too large for int is undefined. With no players the range is 0
// to -1 and refuses everything.
bool WholeIn(double value, int lo, int hi, int* out) {
  if (!std::isfinite(value)) return false;
  const double whole = std::trunc(value);
  if (whole < lo || whole > hi) return false;
  *out = int(whole);
  return true;
}

}  // namespace

InputManager& InputManager::Instance() {
  static InputManager manager;
  return manager;
}

InputManager::~InputManager() { Shutdown(); }

void InputManager::SetScriptHost(const InputScriptHost& host) { g_host = host; }

bool InputManager::LoadBindings() {
  if (m_bindingsState) return true;
  if (!g_host.newState || !g_host.openLibraries || !g_host.loadChunk) {
    LOG_ERROR(kLogCh_Lua, "input bindings not loaded: no script host");
    return false;
  }
  lua_State* L = g_host.newState();
  if (!L) return false;
  // Stored before the script runs, so a script that fails is not run again by a later call.
  m_bindingsState = L;
  g_host.openLibraries(L);
  RegisterInputConstants(L);
  // Registered ahead of the chunk so that its top-level code finds them. Binding calls made there
  // are refused while no player exists; Bind_Gamepad runs after its player is added.
  lua_register(L, "BindButton", &LuaInputBindButton);
  lua_register(L, "BindAxis", &LuaInputBindAxis);
  if (g_host.loadChunk(kBindingsScript, L) != 0) {
    LOG_ERROR(kLogCh_Lua, "input bindings not loaded: %s", ErrorText(L));
  } else if (Call(L, 0, 0, kBindingsScript) != 0) {
    LOG_ERROR(kLogCh_Lua, "input bindings failed: %s", ErrorText(L));
  }
  lua_settop(L, 0);
  m_neutral.Reset();
  m_neutral.Update(0.f);
  return true;
}

// Leaves null and empty members behind, so the destructor can run it again. An Update after this
// adds players anew, but without bindings until LoadBindings has made another state.
void InputManager::Shutdown() {
  for (PlayerInput* player : m_players) delete player;
  m_players.Free();
  m_primary = -1;
  m_keyboardCapture = 0;
  m_combined.Reset();
  if (m_bindingsState) lua_close(m_bindingsState);
  m_bindingsState = nullptr;
}

PlayerInput* InputManager::Player(int player) const {
  return player >= 0 && player < PlayerCount() ? m_players[uint32_t(player)] : nullptr;
}

int InputManager::AddPlayer() {
  PlayerInput* input = new (kMem_Input) PlayerInput();
  const int number = PlayerCount();
  // Added before the script call because BindButton and BindAxis test the player number against
  // PlayerCount.
  m_players.Add(input);
  input->gamepad = number;
  CallBindGamepad(number);
  return number;
}

void InputManager::CallBindGamepad(int player) {
  lua_State* L = m_bindingsState;
  if (!L) return;
  const Gamepad* pad = InputDeviceManager::Instance().FindGamepad(player);
  // Raw: a metatable the script put on its globals is never run outside a call.
  lua_pushliteral(L, "Bind_Gamepad");
  lua_rawget(L, LUA_GLOBALSINDEX);
  lua_pushnumber(L, player);
  lua_pushstring(L, pad && pad->Name() ? pad->Name() : "");
  // A script that binds nothing leaves the player reading an empty pad.
  if (Call(L, 2, 0, "Bind_Gamepad") != 0)
    LOG_WARN(kLogCh_Lua, "Bind_Gamepad(%d) failed: %s", player, ErrorText(L));
  lua_settop(L, 0);
}

void InputManager::Update(float frameTime) {
  const InputDeviceManager& devices = InputDeviceManager::Instance();
  const int pads = devices.CountDevices(kInputDevice_Gamepad);
  // Two gamepads ask for two players, a keyboard alone for one. Players are added here but not
  // removed, so unplugging a gamepad leaves its player with whatever keys and mouse controls are
  // bound.
  int wanted = pads;
  if (pads == 0 && devices.CountDevices(kInputDevice_Keyboard) > 0) wanted = 1;
  while (PlayerCount() < wanted) AddPlayer();

  PadState combined = PadState::Empty();
  for (int i = 0; i < PlayerCount(); ++i) {
    PlayerInput* player = m_players[uint32_t(i)];
    PadState pad = PadState::Empty();
    // Block counts are not consulted here: a blocked player still drives its own state and the
    // combined one, and ReadPlayerPad is where the block takes effect.
    BuildPadState(&pad, i, m_keyboardCapture > 0);
    MergePad(&combined, pad);
    player->state.pad = pad;
    player->state.Update(frameTime);
  }
  m_combined.pad = combined;
  m_combined.Update(frameTime);
}

// Adds to what `out` already holds, so callers pass an empty pad; a missing player leaves it
// untouched.
void InputManager::BuildPadState(PadState* out, int player, bool skipKeyboards) const {
  const PlayerInput* input = Player(player);
  if (!input) return;
  const InputDeviceManager& devices = InputDeviceManager::Instance();
  int axes[kPadAxisCount];
  for (int a = 0; a < kPadAxisCount; ++a) axes[a] = out->axes[a];
  auto addAxis = [&axes](const AxisBinding& b, int amount) {
    const int index = b.stick * 2 + b.axis;
    // Clamped after every addition, which makes order matter: two keys at 127 each stay at 127,
    // and a gamepad at -127 then brings the axis to 0.
    axes[index] = ClampAxis(axes[index] + amount);
  };
  if (!skipKeyboards)
    for (int k = 0; k < devices.CountDevices(kInputDevice_Keyboard); ++k) {
      const PhysicalInputDevice* keyboard = devices.FindDevice(kInputDevice_Keyboard, k);
      for (const ButtonBinding& b : input->keyButtons)
        out->buttons[b.button] |= keyboard->GetValue(b.code);
      for (const AxisBinding& b : input->keyAxes) {
        const int amount = keyboard->GetValue(b.code) * 127 / 255;
        addAxis(b, b.invert ? -amount : amount);
      }
    }
  for (int m = 0; m < devices.CountDevices(kInputDevice_Mouse); ++m) {
    const Mouse* mouse = static_cast<const Mouse*>(devices.FindDevice(kInputDevice_Mouse, m));
    mouse->GetPosition(&out->mouseX, &out->mouseY);
    for (int b = 0; b < kMouseButtonCount; ++b)
      if (mouse->GetValue(kINPUT_MouseButton0 + b)) out->mouseButtons[b] = 1;
    for (const ButtonBinding& b : input->mouseButtons)
      out->buttons[b.button] |= mouse->GetValue(b.code);
    for (const AxisBinding& b : input->mouseAxes)
      if (mouse->GetValue(b.code)) addAxis(b, b.invert ? -127 : 127);
  }
  const Gamepad* pad = devices.FindGamepad(input->gamepad);
  if (pad && pad->IsConnected()) {
    for (const ButtonBinding& b : input->padButtons)
      out->buttons[b.button] |= pad->GetValue(b.code);
    for (const AxisBinding& b : input->padAxes) {
      // Centres 0..255 on 128. A value of 0 becomes -128, which addAxis limits to -127, or 127
      // when inverted.
      int v = int(pad->GetValue(b.code)) - 128;
      if (b.invert) v = v == -128 ? 127 : -v;
      addAxis(b, v);
    }
  }
  for (int a = 0; a < kPadAxisCount; ++a) out->axes[a] = int8_t(axes[a]);
}

void InputManager::ReadPlayerPad(int player, PadState* out) const {
  *out = PadState::Empty();
  const PlayerInput* input = Player(player);
  if (input && input->blocks == 0) BuildPadState(out, player, m_keyboardCapture > 0);
}

// Buttons keep the larger value. An axis stays with the first player who pushes it to 10 or more:
// 5 then -60 gives -60, while 40 then -60 stays 40. Mouse fields come from the last player merged,
// which in Update matches the others because every player reads the same mice.
void InputManager::MergePad(PadState* combined, const PadState& player) {
  for (int b = 0; b < BUTTON_Count; ++b)
    if (player.buttons[b] > combined->buttons[b]) combined->buttons[b] = player.buttons[b];
  for (int a = 0; a < kPadAxisCount; ++a)
    if (std::abs(int(combined->axes[a])) < 10) combined->axes[a] = player.axes[a];
  combined->mouseX = player.mouseX;
  combined->mouseY = player.mouseY;
  for (int b = 0; b < kMouseButtonCount; ++b) combined->mouseButtons[b] = player.mouseButtons[b];
  combined->mouseValid = player.mouseValid;
}

bool InputManager::SetPrimaryPlayer(int player) {
  if (player != -1 && !Player(player)) {
    LOG_WARN(kLogCh_Input, "primary player %d refused: no such player", player);
    return false;
  }
  // No primary (-1) counts as player 0, and the block counts are swapped so a block follows the
  // role: with player 0 at 1 and player 2 at 0, choosing 2 leaves them at 0 and 1.
  PlayerInput* from = Player(m_primary < 0 ? 0 : m_primary);
  PlayerInput* to = Player(player < 0 ? 0 : player);
  if (from && to && from->blocks != to->blocks) {
    const int32_t blocks = from->blocks;
    from->blocks = to->blocks;
    to->blocks = blocks;
  }
  m_primary = player;
  return true;
}

void InputManager::ClearPrimaryPlayer() {
  const int old = m_primary;
  m_primary = -1;
  PlayerInput* first = Player(0);
  PlayerInput* previous = Player(old);
  // With -1 or 0 as the old primary the count is already on player 0, so there is nothing to swap
  // back.
  if (old > 0 && first && previous) {
    const int32_t blocks = first->blocks;
    first->blocks = previous->blocks;
    previous->blocks = blocks;
  }
}

bool InputManager::AddBlock(int player, int delta) {
  PlayerInput* input = Player(player);
  if (!input) return false;
  input->blocks += delta;
  // Surplus releases are lost: lowering from 0 stays at 0, and the next raise by 1 blocks again.
  if (input->blocks < 0) input->blocks = 0;
  return true;
}

const InputState& InputManager::GetUIState() const {
  if (m_primary == -1) return m_combined;
  if (const PlayerInput* input = Player(m_primary)) return input->state;
  return m_neutral;
}

bool InputManager::BindButton(const char* function, int32_t code, double button, double player) {
  int b = 0;
  int p = 0;
  if (!WholeIn(button, 0, BUTTON_Count - 1, &b)) {
    LOG_WARN(kLogCh_Lua, "%s: button %g outside 0-15 refused", function, button);
    return false;
  }
  if (!WholeIn(player, 0, PlayerCount() - 1, &p)) {
    LOG_WARN(kLogCh_Lua, "%s: no player %g", function, player);
    return false;
  }
  PlayerInput* input = m_players[uint32_t(p)];
  const ButtonBinding binding{code, b};
  if (code >= kInputCode_FirstKey && code <= kInputCode_LastKey) input->keyButtons.Add(binding);
  else if (code >= kInputCode_FirstMouse && code <= kInputCode_LastMouse)
    input->mouseButtons.Add(binding);
  else if (code >= kInputCode_FirstGamepad && code <= kInputCode_LastGamepad)
    input->padButtons.Add(binding);
  return true;
}

bool InputManager::BindAxis(const char* function, int32_t code, double stick, double axis,
                            bool invert, double player) {
  int s = 0;
  int a = 0;
  int p = 0;
  if (!WholeIn(stick, 0, 1, &s) || !WholeIn(axis, 0, 1, &a)) {
    LOG_WARN(kLogCh_Lua, "%s: stick %g axis %g outside 0-1 refused", function, stick, axis);
    return false;
  }
  if (!WholeIn(player, 0, PlayerCount() - 1, &p)) {
    LOG_WARN(kLogCh_Lua, "%s: no player %g", function, player);
    return false;
  }
  PlayerInput* input = m_players[uint32_t(p)];
  // Bindings are appended, never replaced, so one gamepad axis bound twice and standing at 50 adds
  // up to 100.
  const AxisBinding binding{code, s, a, uint8_t(invert ? 1 : 0)};
  if (code >= kInputCode_FirstKey && code <= kInputCode_LastKey) input->keyAxes.Add(binding);
  else if (code >= kInputCode_FirstMouse && code <= kInputCode_LastMouse)
    input->mouseAxes.Add(binding);
  else if (code >= kInputCode_FirstGamepad && code <= kInputCode_LastGamepad)
    input->padAxes.Add(binding);
  return true;
}

// Script functions

namespace {

// A number argument, or NaN for anything else (refused by the range checks).
double NumberArg(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TNUMBER ? double(lua_tonumber(L, index)) : NAN;
}

}  // namespace

int LuaInputBindButton(lua_State* L) {
  if (lua_gettop(L) != 3) return 0;
  int32_t code = 0;
  if (!LuaGetInputCode(L, 1, &code)) return 0;
  InputManager::Instance().BindButton("BindButton", code, NumberArg(L, 2), NumberArg(L, 3));
  return 0;
}

int LuaInputBindAxis(lua_State* L) {
  if (lua_gettop(L) != 5) return 0;
  int32_t code = 0;
  if (!LuaGetInputCode(L, 1, &code)) return 0;
  // Lua counts 0 as true, so an invert argument of 0 inverts; only false and nil do not.
  InputManager::Instance().BindAxis("BindAxis", code, NumberArg(L, 2), NumberArg(L, 3),
                                    lua_toboolean(L, 4) != 0, NumberArg(L, 5));
  return 0;
}

// NumberArg turns a non-number into NaN, and the negated test refuses NaN too. The value goes to
// the gamepads counted at this moment.
int LuaInputSetDeadzone(lua_State* L) {
  if (lua_gettop(L) != 1) return 0;
  const double value = NumberArg(L, 1);
  // A dead zone of 1 would divide by zero.
  if (!(value >= 0.0 && value < 1.0)) {
    LOG_WARN(kLogCh_Lua, "SetDeadzone: %g outside 0 <= d < 1 refused", value);
    return 0;
  }
  const InputDeviceManager& devices = InputDeviceManager::Instance();
  for (int i = 0; i < devices.CountDevices(kInputDevice_Gamepad); ++i)
    if (Gamepad* pad = devices.FindGamepad(i)) pad->m_deadZone = float(value);
  return 0;
}

int LuaInputClearAnyAssignedVG(lua_State* L) {
  if (lua_gettop(L) != 0) return 0;
  InputManager::Instance().ClearPrimaryPlayer();
  return 0;
}
