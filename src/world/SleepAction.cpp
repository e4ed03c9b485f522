/*
 * Counts a time and a frame budget down by one update at a time and reports success as soon as
 * either drops below zero.
 */
#include "world/SleepAction.h"

#include <cmath>

#include "core/Log.h"
#include "reflect/Attribute.h"
#include "reflect/DataStream.h"

namespace {

// "Time": text the reader cannot take as a number (it has reported it) leaves the
// time as it was instead of zero, which would end the sleep at once.
class SleepTimeAttribute : public AccessorAttribute<float, SleepAction> {
 public:
  SleepTimeAttribute() : AccessorAttribute("Time", &SleepAction::GetTime, &SleepAction::SetTime) {}
  void Read(Object* object, InputDataStream& stream) const override {
    float value = 0.f;
    if (stream.ReadFloat(value)) Set(object, value);
  }
};

}  // namespace

class SleepActionAttributes {
 public:
  static void Declare(AttributeList& list) {
    AddAttribute(list, new (kMem_Attribute) SleepTimeAttribute())->SetDefault(Any(-1.0f));
    list.Last()->SetDescription("Amount of time to sleep, in seconds.  -1 for infinite");
    REFLECT_MEMBER(list, SleepAction, m_frames, "Frames")->SetDefault(Any(int32_t(-1)));
    list.Last()->SetDescription("Amount of time to sleep, in frames.  -1 for infinite");
  }
};

RTTI_DEFINE_CLASS(SleepAction, Action, kMem_Entity)
void SleepAction::DeclareAttributes(AttributeList& list) { SleepActionAttributes::Declare(list); }

void SleepAction::SetTime(float seconds) {
  // NaN would fail the test for 0 or more in OnThink and infinity would never run down, so either
  // would silently wait for ever.
  if (!std::isfinite(seconds)) {
    LOG_ERROR(kLogCh_Sim, "SleepAction: \"Time\" %g is not finite; %g kept", double(seconds),
              double(m_time));
    return;
  }
  m_time = seconds;
}

ActionStatus SleepAction::OnThink(float dt) {
  // A budget ends below zero, not at it: 0.5 s with steps of 0.25 goes 0.25, 0, -0.25 and succeeds
  // on the third update. Likewise 2 frames end on the third, and 0 on the first.
  if (m_time >= 0.f) {
    m_time -= dt;
    if (m_time < 0.f) return ActionStatus::Succeeded;
  }
  if (m_frames >= 0) {
    --m_frames;
    if (m_frames < 0) return ActionStatus::Succeeded;
  }
  return ActionStatus::InProgress;
}
