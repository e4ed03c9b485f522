#include "game/InputManager.h"

#include "core/MemoryManager.h"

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
}

namespace {
void HookKeyEvent(const KeyEvent& event) { InputManager::Instance().ForwardKeyEvent(event); }
void HookStopAllRumble() { InputManager::Instance().StopAllRumble(); }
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
