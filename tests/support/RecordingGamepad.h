#pragma once
// A gamepad whose state a test sets and whose rumble it reads back, for code that
// reaches pads through the device manager.
#include <cstring>

#include "core/MemoryManager.h"
#include "input/InputDeviceManager.h"

class RecordingGamepad : public Gamepad {
 public:
  // Added to the device manager, which owns it.
  static RecordingGamepad* Add(const char* name = "StandardPad") {
    InputDeviceManager& manager = InputDeviceManager::Instance();
    auto* pad = new RecordingGamepad(manager.NextIndex(kInputDevice_Gamepad), name);
    manager.Adopt(pad);
    return pad;
  }
  RecordingGamepad(int index, const char* name) : Gamepad(index, nullptr), m_fixedName(name) {}
  void Poll() override {
    m_previous = m_current;
    m_current = next;
    ApplyDeadZone();
  }
  const char* GetName() override {
    if (!m_name) {
      const size_t length = strlen(m_fixedName) + 1;
      m_name = static_cast<char*>(MemoryManager::Instance().Alloc(length, 1, kMem_Input));
      memcpy(m_name, m_fixedName, length);
    }
    return m_name;
  }
  bool IsConnected() const override { return connected; }
  bool ApplyRumble() override {
    ScaledMotors(&low, &high);
    ++applied;
    return true;
  }

  Record next{};
  bool connected = true;
  uint16_t low = 0;
  uint16_t high = 0;
  int applied = 0;

 private:
  const char* m_fixedName;
};
