#pragma once
// What the application frame needs of the input devices, without knowing them: the
// game's input manager fills the hook at start-up. Main thread only.
#include <cstdint>

// One key press or release, as the keyboard devices keep it.
struct KeyEvent {
  uint32_t scanCode;  // keyboard scan code; extended keys have 0x80 added
  uint8_t down;
  uint8_t system;  // arrived as a system key (Alt held)
  uint8_t shift;
  uint8_t ctrl;
};
static_assert(sizeof(KeyEvent) == 8, "key rings hold 8-byte events");

struct InputHook {
  void (*keyEvent)(const KeyEvent& event);  // hand to every keyboard device
  void (*stopAllRumble)();
};

// Installs the hook (copied); null removes it. Missing entries are skipped.
void SetInputHook(const InputHook* hook);
const InputHook& GetInputHook();
