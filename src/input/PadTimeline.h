#pragma once
// A timeline of pad and key changes for automatic runs: one change a line,
//   FRAME pad N button A|B|X|Y|LB|RB|Back|Start|LS|RS|DUp|DDown|DLeft|DRight down|up
//   FRAME pad N axis leftx|lefty|rightx|righty|lefttrigger|righttrigger VALUE
//   FRAME key NAME down|up [shift] [ctrl] [alt]
//   FRAME mouse N down|up            (buttons 0 to 4: left, right, middle, side)
// with "#" comments. Each frame's lines apply, in file order, before that frame's
// poll: pads through virtual controllers, keys into the keyboards' rings. Main thread.
#include <cstddef>
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"

namespace platform::input {
struct VirtualPad;
}

class PadTimeline {
 public:
  static constexpr int kMaxPads = 8;
  static constexpr uint32_t kMaxLines = 100000;
  static constexpr uint32_t kMaxFrame = 10000000;

  struct Change {
    enum Kind : uint8_t { kButton, kAxis, kKey, kMouse };
    uint32_t frame;
    Kind kind;
    uint8_t pad;
    uint8_t down;
    uint8_t modifiers;  // bit 0 shift, 1 ctrl, 2 alt
    int32_t control;    // pad button or axis, or the key's code
    float value;
  };

  // Reads the whole text; on any bad line the timeline stays empty and `error`
  // says "FILE:LINE: reason".
  bool Parse(const char* text, size_t length, const char* file, String* error);
  // Pads the timeline names (the highest pad + 1).
  int PadCount() const { return m_pads; }
  uint32_t LastFrame() const { return m_lastFrame; }
  const Array<Change>& Changes() const { return m_changes; }

  // Virtual controllers for the named pads; false (and none) when they cannot be made.
  using RumbleCallback = void (*)(void* user, int pad, uint16_t low, uint16_t high);
  bool AttachPads(RumbleCallback onRumble, void* user);
  void DetachPads();
  // This frame's changes to the pads and the keyboards.
  void Apply(uint32_t frame);

  ~PadTimeline() { DetachPads(); }

 private:
  struct Target {
    PadTimeline* timeline;
    int pad;
  };
  static void OnRumble(void* user, uint16_t low, uint16_t high);

  Array<Change> m_changes{kMem_Input};
  int m_pads = 0;
  uint32_t m_lastFrame = 0;
  uint32_t m_next = 0;
  int m_attached = 0;
  bool m_started = false;
  int m_indices[kMaxPads] = {};
  platform::input::VirtualPad* m_handles[kMaxPads] = {};
  Target m_targets[kMaxPads] = {};
  RumbleCallback m_onRumble = nullptr;
  void* m_user = nullptr;
};
