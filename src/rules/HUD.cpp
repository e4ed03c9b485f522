/*
 * Runs the timers behind the player's display: Update ages the slots, the text and the current
 * notice, and takes the next waiting notice once the shown one has gone. PostNotice either feeds
 * that queue or replaces the shown notice, and a derived display learns of each change through
 * ShowNotice. One fade query, shared by all displays, freezes both Update and Draw.
 */
#include "rules/HUD.h"

#include "core/LineCode.h"
#include "core/Log.h"
#include "world/CoControllerAgent.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"

namespace {

bool (*g_fadeHolds)() = nullptr;

bool FadeHolds() { return g_fadeHolds && g_fadeHolds(); }

// The line's text; none adds nothing, a code past the table the unknown mark.
void AppendLineText(String& out, int lineCode) {
  if (lineCode == -1) return;
  if (lineCode < -1 || uint32_t(lineCode) >= LineCode::Count()) {
    out.Append(HUD::kUnknownLineCode);
    return;
  }
  out.Append(LineCode::GetName(lineCode));
}

}  // namespace

HUD::HUD(Entity* owner) : m_owner(owner) {}

void HUD::SetFadeHoldQuery(bool (*query)()) { g_fadeHolds = query; }

void HUD::Update(float dt) {
  if (FadeHolds()) return;
  for (int i = 0; i < kSlotCount; ++i) {
    Slot& slot = m_slots[i];
    if (!slot.active || slot.duration == kUntilCleared) continue;
    // Expiry is tested before the time is added, so a slot goes on the update after its time is
    // up: with a duration of 1 and steps of 0.5, the third update clears it.
    if (slot.elapsed >= slot.duration) ClearSlot(i);
    else slot.elapsed += dt;
  }
  m_textTimer -= dt;
  if (m_textTimer < 0.f) {
    m_textTimer = 0.f;
    m_text.Assign("");
  }
  if (m_noticeHold > 0.f) {
    m_noticeHold -= dt;
    return;
  }
  if (m_notice.Length() > 0) {
    m_notice.Assign("");
    m_noticeHold = 0.f;
    ShowNotice(m_notice);
  }
  if (!m_queue.IsEmpty() && m_notice.Length() == 0) {
    m_notice = m_queue[0];
    m_queue.RemoveAt(0);
    // The queue is tested after the removal: three waiting notices hold 2, 2 and 4 seconds. A
    // notice queued later does not shorten a hold already set.
    m_noticeHold = m_queue.IsEmpty() ? kLastNoticeSeconds : kQueuedNoticeSeconds;
    ShowNotice(m_notice);
  }
}

void HUD::Draw() {
  if (FadeHolds()) return;
  DrawSlots();
  DrawNotices();
}

void HUD::PostNotice(int lineCode, const WString& argument, bool immediate) {
  String text;
  AppendLineText(text, lineCode);
  // Names travel as wide text; the display shows what a byte can hold.
  for (uint32_t i = 0; i < argument.Length(); ++i) {
    const char16_t c = argument.CStr()[i];
    // One mark per 16-bit unit, so a character stored as a surrogate pair gives two.
    const char narrow[2] = {char(c < 0x80 ? c : '?'), 0};
    text.Append(narrow);
  }
  if (immediate) {
    // The notice it replaces is dropped, not queued again; the waiting ones keep their places.
    m_notice = text;
    m_noticeHold = kImmediateNoticeSeconds;
    ShowNotice(m_notice);
    return;
  }
  m_queue.Add(text);
}

bool HUD::ClearSlot(int slot) {
  if (slot < 0 || slot >= kSlotCount) {
    LOG_WARN(kLogCh_Game, "no display slot %d (slots 0 to 3)", slot);
    return false;
  }
  Slot& s = m_slots[slot];
  s.active = false;
  s.lines.Clear();
  s.elapsed = 0.f;
  s.duration = 0.f;
  return true;
}

void HUD::ClearAllSlots() {
  for (int i = 0; i < kSlotCount; ++i) ClearSlot(i);
}

bool HUD::DisplayLineCode(int priority, int lineCode, bool playVoice) {
  if (!ClearSlot(priority)) return false;
  // The base shows no lines; voices come with the line-code sound tables.
  (void)lineCode;
  (void)playVoice;
  return true;
}

HUD* GetLocalPlayerHUD() {
  SessionManager& sessions = SessionManager::Instance();
  if (!sessions.IsGameActive()) return nullptr;
  SessionRules* rules = sessions.GetActiveRules();
  CoControllerPlayer* controller =
      rules ? GetControllerPlayer(rules->GetLocalPlayerEntity()) : nullptr;
  // Every display a controller holds is made by the rules' maker.
  return controller ? static_cast<HUD*>(controller->GetHUD()) : nullptr;
}
