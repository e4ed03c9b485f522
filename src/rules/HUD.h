#pragma once
// HUD: the base of the local player's heads-up display. Four line-code slots,
// one a priority, a timed text, and notices (a line's text with a player's
// name) shown one after another. The game's own display derives from it and
// draws. Nothing advances while the screen fade holds. Main thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/String.h"
#include "world/CoControllerAgent.h"
#include "world/EntityRef.h"

class Entity;

// Display priorities; a slot each.
enum LineCodePriority : int32_t { kLCP_Hint = 0, kLCP_Default = 1, kLCP_Script = 2, kLCP_High = 3 };

class HUD : public PlayerDisplay {
 public:
  static constexpr int kSlotCount = 4;
  static constexpr float kUntilCleared = -1.f;
  // A notice's hold: the last one queued, one with more waiting, one shown at once.
  static constexpr float kLastNoticeSeconds = 4.0f;
  static constexpr float kQueuedNoticeSeconds = 2.0f;
  static constexpr float kImmediateNoticeSeconds = 0.5f;
  static constexpr const char* kUnknownLineCode = "<unknown linecode>";

  struct Line {
    String text;
    int32_t value = 0;
  };
  struct Slot {
    bool active = false;
    Array<Line> lines{kMem_Gameplay};
    float elapsed = 0.f;
    float duration = 0.f;
  };

  explicit HUD(Entity* owner = nullptr);
  virtual ~HUD() = default;
  HUD(const HUD&) = delete;
  HUD& operator=(const HUD&) = delete;

  void SetHidden(bool hidden, bool flag) override {
    (void)hidden;
    (void)flag;
  }
  virtual void SetUIMode(int mode) { m_uiMode = mode; }
  virtual void PushSuppression(int value) { (void)value; }
  void Update(float dt) override;
  // Unless the fade holds: the two drawing operations, the last first.
  virtual void Draw();
  // The notice now shown ("" when it goes).
  virtual void ShowNotice(const String& text) { (void)text; }
  virtual void DrawNotices() {}
  virtual void DrawSlots() {}

  // The line's text followed by the argument: queued, or shown at once for
  // kImmediateNoticeSeconds.
  void PostNotice(int lineCode, const WString& argument, bool immediate);
  // Clears the slot of the priority (0 to 3; refused, false, for another).
  bool DisplayLineCode(int priority, int lineCode, bool playVoice);
  // Refused, false, for a slot outside 0 to 3.
  bool ClearSlot(int slot);
  void ClearAllSlots();

  // Whether the screen fade holds (the scene graph answers; null: never).
  static void SetFadeHoldQuery(bool (*query)());

  Entity* GetOwner() { return m_owner.Get(); }
  // The entity the display shows (none for null).
  void SetOwner(Entity* entity) override { m_owner.Set(entity); }
  const Slot& GetSlot(int slot) const { return m_slots[slot]; }
  Slot& GetSlot(int slot) { return m_slots[slot]; }
  const String& GetCurrentNotice() const { return m_notice; }
  float GetNoticeHold() const { return m_noticeHold; }
  uint32_t GetQueuedNotices() const { return m_queue.Count(); }
  const String& GetDisplayText() const { return m_text; }
  void SetDisplayText(const char* text, float seconds) {
    m_text.Assign(text);
    m_textTimer = seconds;
  }
  int GetUIMode() const { return m_uiMode; }
  // The game's pause: the display's elements follow it.
  void SetPaused(bool paused) { m_paused = paused; }
  bool IsPaused() const { return m_paused; }

 private:
  EntityRef m_owner;
  Slot m_slots[kSlotCount];
  String m_text;
  float m_textTimer = 0.f;
  Array<String> m_queue{kMem_Gameplay};
  String m_notice;
  float m_noticeHold = 0.f;
  int m_uiMode = 0;
  bool m_paused = false;
};

// The local player's display while a game is active, else null.
HUD* GetLocalPlayerHUD();
