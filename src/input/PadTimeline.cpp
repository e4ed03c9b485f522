/*
 * Replays a text script of pad, key and mouse changes against frame numbers. Parse turns the text
 * into a list sorted by frame, AttachPads creates virtual pads up to the highest number the script
 * names, and Apply walks the list forward with m_next, so frames have to be passed in rising
 * order. Pad changes go through the virtual handles, mouse changes to the platform layer and keys
 * to the InputDeviceManager queue. DetachPads undoes AttachPads, both after a run and when
 * attaching fails halfway.
 */
#include "input/PadTimeline.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/InputHook.h"
#include "input/InputCodes.h"
#include "input/InputDeviceManager.h"
#include "platform/Input.h"

namespace {

using platform::input::StandardAxis;
using platform::input::StandardButton;

struct Named {
  const char* name;
  int value;
};
constexpr Named kButtons[] = {
    {"A", platform::input::kPad_A},
    {"B", platform::input::kPad_B},
    {"X", platform::input::kPad_X},
    {"Y", platform::input::kPad_Y},
    {"LB", platform::input::kPad_LeftShoulder},
    {"RB", platform::input::kPad_RightShoulder},
    {"Back", platform::input::kPad_Back},
    {"Start", platform::input::kPad_Start},
    {"LS", platform::input::kPad_LeftStick},
    {"RS", platform::input::kPad_RightStick},
    {"DUp", platform::input::kPad_DPadUp},
    {"DDown", platform::input::kPad_DPadDown},
    {"DLeft", platform::input::kPad_DPadLeft},
    {"DRight", platform::input::kPad_DPadRight},
};
constexpr Named kAxes[] = {
    {"leftx", platform::input::kPad_LeftX},
    {"lefty", platform::input::kPad_LeftY},
    {"rightx", platform::input::kPad_RightX},
    {"righty", platform::input::kPad_RightY},
    {"lefttrigger", platform::input::kPad_LeftTrigger},
    {"righttrigger", platform::input::kPad_RightTrigger},
};
// Bits that Parse combines with OR, so repeating a modifier changes nothing; Apply takes them
// apart again.
constexpr Named kModifiers[] = {{"shift", 1}, {"ctrl", 2}, {"alt", 4}};

template <size_t N>
bool Find(const Named (&table)[N], const String& word, int* out) {
  for (const Named& entry : table)
    if (word == entry.name) {
      *out = entry.value;
      return true;
    }
  return false;
}

// A whole number 0..max, digits only.
bool ParseCount(const String& word, uint32_t max, uint32_t* out) {
  // Nine digits at most, so the largest value, 999999999, fits uint32_t and the sum cannot wrap.
  if (word.IsEmpty() || word.Length() > 9) return false;
  uint32_t value = 0;
  for (const char* c = word.CStr(); *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + uint32_t(*c - '0');
  }
  if (value > max) return false;
  *out = value;
  return true;
}

}  // namespace

bool PadTimeline::Parse(const char* text, size_t length, const char* file, String* error) {
  // The old timeline goes first and the new one is stored only at the end, so a failed parse
  // leaves an empty timeline, not half a script.
  m_changes.Clear();
  m_pads = 0;
  m_lastFrame = 0;
  m_next = 0;
  Array<Change> changes(kMem_Input);
  int pads = 0;
  uint32_t lastFrame = 0;
  uint32_t lineNumber = 0;
  size_t start = 0;
  auto fail = [&](const char* reason) {
    error->Format("%s:%u: %s", file, lineNumber, reason);
    return false;
  };
  while (start < length) {
    ++lineNumber;
    size_t end = start;
    while (end < length && text[end] != '\n') ++end;
    // Everything from # on is ignored. Blank and comment lines still raise lineNumber, which keeps
    // the messages true to the file.
    size_t stop = start;
    while (stop < end && text[stop] != '#') ++stop;
    // A key line with all three modifiers takes seven words; a ninth word on any line is refused.
    String words[8];
    int count = 0;
    for (size_t i = start; i < stop;) {
      while (i < stop && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
      if (i >= stop) break;
      const size_t word = i;
      while (i < stop && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') ++i;
      if (count == 8) return fail("too many words");
      if (i - word > 64) return fail("a word longer than 64 characters");
      words[count++].Assign(text + word, int(i - word));
    }
    start = end + 1;
    if (count == 0) continue;
    if (changes.Count() >= kMaxLines) return fail("too many lines");
    Change change{};
    if (!ParseCount(words[0], kMaxFrame, &change.frame)) return fail("a frame number expected");
    if (count < 2) return fail("a change expected after the frame");
    if (words[1] == "pad") {
      uint32_t pad = 0;
      if (count < 5)
        return fail("pad lines are: FRAME pad N button NAME down|up, or axis NAME VALUE");
      // The wide limit lets a number such as 8 or 20 get past here and reach the more exact
      // message of the next check.
      if (!ParseCount(words[2], 1000000, &pad)) return fail("a pad number expected");
      if (pad >= uint32_t(kMaxPads)) return fail("a pad above 7");
      change.pad = uint8_t(pad);
      if (words[3] == "button") {
        change.kind = Change::kButton;
        if (!Find(kButtons, words[4], &change.control)) return fail("an unknown button");
        if (count != 6) return fail("button lines end in down or up");
        if (words[5] == "down") change.down = 1;
        else if (!(words[5] == "up")) return fail("down or up expected");
      } else if (words[3] == "axis") {
        change.kind = Change::kAxis;
        if (!Find(kAxes, words[4], &change.control)) return fail("an unknown axis");
        if (count != 6) return fail("axis lines end in a value");
        char* endPointer = nullptr;
        const double value = strtod(words[5].CStr(), &endPointer);
        // strtod stops at the first character it cannot use, so 0.5x is refused for the leftover
        // x, and a word with no number for nothing having been read.
        if (*endPointer || endPointer == words[5].CStr()) return fail("a value expected");
        // strtod also accepts nan, which would slip through the range test because both of its
        // comparisons are false.
        if (!std::isfinite(value)) return fail("a value that is not finite");
        if (value < -1.0 || value > 1.0) return fail("a value outside -1 to 1");
        change.value = float(value);
      } else {
        return fail("button or axis expected");
      }
      // The highest number decides the count: naming only pad 2 still asks for three pads, 0 to 2.
      if (int(pad) + 1 > pads) pads = int(pad) + 1;
    } else if (words[1] == "key") {
      change.kind = Change::kKey;
      if (count < 4) return fail("key lines are: FRAME key NAME down|up [shift] [ctrl] [alt]");
      if (!FindKeyByName(words[2].CStr(), &change.control) || change.control > kInputCode_LastKey)
        return fail("an unknown key");
      if (words[3] == "down") change.down = 1;
      else if (!(words[3] == "up")) return fail("down or up expected");
      for (int w = 4; w < count; ++w) {
        int bit = 0;
        if (!Find(kModifiers, words[w], &bit)) return fail("shift, ctrl or alt expected");
        change.modifiers |= uint8_t(bit);
      }
    } else if (words[1] == "mouse") {
      change.kind = Change::kMouse;
      uint32_t button = 0;
      if (count != 4) return fail("mouse lines are: FRAME mouse N down|up");
      if (!ParseCount(words[2], 4, &button)) return fail("a mouse button 0 to 4 expected");
      change.control = int32_t(button);
      if (words[3] == "down") change.down = 1;
      else if (!(words[3] == "up")) return fail("down or up expected");
    } else {
      return fail("pad, key or mouse expected");
    }
    if (change.frame > lastFrame) lastFrame = change.frame;
    changes.Add(change);
  }
  // Stable by frame: a frame's lines keep their file order.
  for (uint32_t i = 1; i < changes.Count(); ++i)
    for (uint32_t j = i; j > 0 && changes[j - 1].frame > changes[j].frame; --j) {
      // Swapping only on a strictly greater frame is what keeps the order stable: frames 5, 3, 3
      // become 3, 3, 5 with both 3s in file order.
      const Change swap = changes[j];
      changes[j] = changes[j - 1];
      changes[j - 1] = swap;
    }
  m_changes = changes;
  m_pads = pads;
  m_lastFrame = lastFrame;
  return true;
}

void PadTimeline::OnRumble(void* user, uint16_t low, uint16_t high) {
  const Target* target = static_cast<const Target*>(user);
  PadTimeline* timeline = target->timeline;
  if (timeline->m_onRumble) timeline->m_onRumble(timeline->m_user, target->pad, low, high);
}

bool PadTimeline::AttachPads(RumbleCallback onRumble, void* user) {
  if (!platform::input::Startup()) return false;
  m_started = true;
  m_onRumble = onRumble;
  m_user = user;
  for (int pad = 0; pad < m_pads; ++pad) {
    // Its address goes to AttachVirtualPad and comes back as `user` in OnRumble, so the timeline
    // must not move while pads are attached.
    m_targets[pad] = Target{this, pad};
    const int index = platform::input::AttachVirtualPad("Virtual Pad", &OnRumble, &m_targets[pad]);
    platform::input::VirtualPad* handle =
        index >= 0 ? platform::input::OpenVirtual(index) : nullptr;
    if (!handle) {
      // This pad is not yet counted in m_attached, so DetachPads would miss it; the earlier pads
      // and Startup are undone there.
      if (index >= 0) platform::input::DetachVirtualPad(index);
      DetachPads();
      return false;
    }
    m_indices[pad] = index;
    m_handles[pad] = handle;
    m_attached = pad + 1;
  }
  // Held until DetachPads.
  return true;
}

void PadTimeline::DetachPads() {
  // m_started pairs a successful Startup with one Shutdown and turns a repeated call into nothing.
  if (!m_started) return;
  for (int pad = m_attached; pad-- > 0;) {
    platform::input::CloseVirtual(m_handles[pad]);
    m_handles[pad] = nullptr;
  }
  for (int pad = m_attached; pad-- > 0;) platform::input::DetachVirtualPad(m_indices[pad]);
  m_attached = 0;
  m_onRumble = nullptr;
  m_started = false;
  platform::input::Shutdown();
}

// Changes of frames that were passed over are dropped, not caught up: with changes at 3, 5 and 5,
// Apply(4) discards the first and Apply(5) sends the other two. Repeating a frame sends nothing
// more.
void PadTimeline::Apply(uint32_t frame) {
  while (m_next < m_changes.Count() && m_changes[m_next].frame < frame) ++m_next;
  for (; m_next < m_changes.Count() && m_changes[m_next].frame == frame; ++m_next) {
    const Change& c = m_changes[m_next];
    switch (c.kind) {
      case Change::kButton:
        if (c.pad < m_attached)
          platform::input::SetVirtualButton(m_handles[c.pad], StandardButton(c.control), c.down);
        break;
      case Change::kAxis:
        if (c.pad < m_attached) {
          float v = c.value;
          // Triggers take no negative value here, so -0.5 becomes 0. After scaling, 1 gives 32767
          // and 0.5 rounds to 16384.
          if (c.control == platform::input::kPad_LeftTrigger ||
              c.control == platform::input::kPad_RightTrigger)
            v = v < 0.f ? 0.f : v;
          platform::input::SetVirtualAxis(m_handles[c.pad], StandardAxis(c.control),
                                          int16_t(std::lround(v * 32767.f)));
        }
        break;
      case Change::kMouse:
        platform::input::SetMouseButton(c.control, c.down);
        break;
      case Change::kKey:
        // The bits become separate flags in the order alt, shift, ctrl: shift with alt is 5,
        // giving 1, 1, 0.
        InputDeviceManager::Instance().QueueKeyMessage(
            KeyEvent{uint32_t(c.control), c.down, uint8_t((c.modifiers >> 2) & 1),
                     uint8_t(c.modifiers & 1), uint8_t((c.modifiers >> 1) & 1)});
        break;
    }
  }
}
