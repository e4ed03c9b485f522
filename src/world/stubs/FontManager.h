#pragma once
// Replaced by: the font manager of text rendering.
// The font manager as a stand-in until text is drawn: the fonts asked for, each
// in its slot with its height, are only recorded on the stub log. Main thread.
#include <cstdint>

class FontManager {
 public:
  static FontManager& Get();
  // Records "CreateFont SLOT NAME HEIGHT"; a slot outside 0-7 is refused.
  bool CreateFont(int slot, const char* name, int height);
  // Records "ReleaseAll" and forgets every font.
  void ReleaseAll();
  // The height asked for in the slot; 0 for an empty one.
  int Height(int slot) const { return slot >= 0 && slot < kSlots ? m_heights[slot] : 0; }

  static constexpr int kSlots = 8;

 private:
  int m_heights[kSlots] = {};
};
