/*
 * Answers a dialogue request by searching the disabled list, which DeclareAttributes exposes to
 * reflection.
 */
#include "combat/stubs/CoVoice.h"

#include "reflect/Attribute.h"
#include "world/Entity.h"
#include "world/stubs/StubLog.h"

RTTI_DEFINE_CLASS(CoVoice, CoVoiceBase, kMem_Entity)

void CoVoice::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, CoVoice, m_disabled, "DisabledDialogTypes")
      ->SetDescription("Dialogue triggers this voice never plays");
}

bool CoVoice::TriggerDialog(const Name& trigger) {
  // Added before the check, so disabled and repeated triggers are kept too.
  m_triggered.Add(trigger);
  // Find gives -1 when absent, so an empty list disables nothing.
  const bool played = m_disabled.Find(trigger) < 0;
  Entity* owner = GetOwner();
  StubLog::Record("CoVoice", "TriggerDialog %s %s: %s", owner ? owner->GetName().CStr() : "-",
                  trigger.CStr(), played ? "played" : "disabled");
  return played;
}
