#pragma once
// Replaced by: the audio, dialogue and video subsystem.
// The speaking component as a stand-in until characters speak: every dialogue
// trigger it is asked to play is recorded on the stand-in log, and it answers
// that a line started unless the trigger is among its disabled ones. Simulation
// thread only.
#include "core/Array.h"
#include "core/Name.h"
#include "world/Component.h"

class CoVoice : public CoVoiceBase {
  RTTI_DECLARE_CLASS(CoVoice)

 public:
  // False for a disabled trigger, else true (a line would start).
  // The voice settings' broadcast distance (added to a body's radius for a death).
  static constexpr float kSeeEventDistance = 30.f;

  bool TriggerDialog(const Name& trigger);
  void PlayTrigger(const Name& trigger) override { (void)TriggerDialog(trigger); }

  const Array<Name>& GetTriggered() const { return m_triggered; }

  // "DisabledDialogTypes": the triggers this voice never plays.
  Array<Name> m_disabled{kMem_Entity};

 private:
  // What it was asked, in order, for tools and tests.
  Array<Name> m_triggered{kMem_Entity};
};
