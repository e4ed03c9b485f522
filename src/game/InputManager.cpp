#include "game/InputManager.h"

#include <cstring>

#include <lua.hpp>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "script/LuaLoadResourceChunk.h"
#include "script/LuaScriptState.h"
#include "script/ScriptCatalogue.h"

bool KeyboardDevice::PushKeyEvent(const KeyEvent& event) {
  if (m_count >= kRingSize) return false;
  m_ring[(m_head + m_count) % kRingSize] = event;
  ++m_count;
  return true;
}

bool KeyboardDevice::PopKeyEvent(KeyEvent* out) {
  if (m_count == 0) return false;
  *out = m_ring[m_head];
  m_head = (m_head + 1) % kRingSize;
  --m_count;
  return true;
}

void GamepadDevice::StopRumble() {
  m_rumbleSuspended = false;
  if (m_effectFinished) {
    m_motors[0] = m_motors[1] = 0.0f;
    m_scale = 1.0f;
    m_effectFinished = false;
  }
  ++m_applyCount;
}

InputManager& InputManager::Instance() {
  static InputManager instance;
  return instance;
}

InputManager::~InputManager() {
  RemoveHook();
  RemoveAllDevices();
  CloseBindings();
}

namespace {
void HookKeyEvent(const KeyEvent& event) { InputManager::Instance().ForwardKeyEvent(event); }
void HookStopAllRumble() { InputManager::Instance().StopAllRumble(); }

// The bindings script sees these "input" functions as plain globals.
constexpr const char* kBindingGlobals[] = {"BindButton", "BindAxis"};

void SetBindingGlobals(lua_State* L) {
  const LuaMethodTable* input = FindScriptLibrary("input");
  if (!input) return;
  for (const char* name : kBindingGlobals)
    for (int i = 0; i < input->Stored(); ++i) {
      const LuaMethodEntry& entry = input->Entry(i);
      if (strcmp(entry.name, name) != 0) continue;
      lua_register(L, name, entry.func);
      break;
    }
}

const char* ErrorText(lua_State* L) {
  const char* text = lua_isstring(L, -1) ? lua_tostring(L, -1) : nullptr;
  return text ? text : "(error without a message)";
}
}  // namespace

void InputManager::InstallHook() {
  const InputHook hook{&HookKeyEvent, &HookStopAllRumble};
  SetInputHook(&hook);
}

void InputManager::RemoveHook() {
  if (GetInputHook().keyEvent == &HookKeyEvent) SetInputHook(nullptr);
}

KeyboardDevice* InputManager::AddKeyboard() {
  KeyboardDevice* device = new (kMem_Input) KeyboardDevice();
  m_devices.Add(device);
  ++m_keyboardCount;
  return device;
}

GamepadDevice* InputManager::AddGamepad() {
  GamepadDevice* device = new (kMem_Input) GamepadDevice();
  m_devices.Add(device);
  return device;
}

void InputManager::RemoveAllDevices() {
  for (InputDevice* device : m_devices) delete device;
  m_devices.Free();
  m_keyboardCount = 0;
}

InputDevice* InputManager::Device(int index) const {
  return index >= 0 && index < DeviceCount() ? m_devices[uint32_t(index)] : nullptr;
}

void InputManager::ForwardKeyEvent(const KeyEvent& event) {
  for (InputDevice* device : m_devices)
    if (device->Type() == kInputDevice_Keyboard)
      static_cast<KeyboardDevice*>(device)->PushKeyEvent(event);
}

void InputManager::StopAllRumble() {
  for (InputDevice* device : m_devices)
    if (device->Type() == kInputDevice_Gamepad) static_cast<GamepadDevice*>(device)->StopRumble();
}

bool InputManager::LoadBindings() {
  if (m_bindingsState) return true;
  lua_State* L = LuaNewEngineState();
  if (!L) return false;
  m_bindingsState = L;
  LuaOpenStandardLibraries(L);
  lua_pushcfunction(L, &LuaOpenHostGlobals);
  lua_pushstring(L, "");
  lua_call(L, 1, 0);
  SetBindingGlobals(L);
  if (LuaLoadResourceChunk(kBindingsScript, L) != 0) {
    LOG_ERROR(kLogCh_Lua, "input bindings not loaded: %s", ErrorText(L));
  } else if (lua_pcall(L, 0, 0, 0) != 0) {
    LOG_ERROR(kLogCh_Lua, "input bindings failed: %s", ErrorText(L));
  }
  lua_settop(L, 0);
  return true;
}

void InputManager::CloseBindings() {
  if (!m_bindingsState) return;
  lua_close(m_bindingsState);
  m_bindingsState = nullptr;
}
