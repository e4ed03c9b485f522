/*
 * Turns hide and unhide messages into one hidden flag and records each of them with the names of
 * the owner and the sender; other messages change neither the flag nor the log.
 */
#include "world/stubs/CoDrawingStandIn.h"

#include "reflect/Attribute.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/stubs/StubLog.h"

RTTI_DEFINE_CLASS(CoDrawingStandIn, Component, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoDrawingStandIn)

void CoDrawingStandIn::OnMessage(Message* message) {
  const bool hide = message && message->GetType()->IsA(HideMessage::StaticType());
  const bool unhide = message && message->GetType()->IsA(UnhideMessage::StaticType());
  if (!hide && !unhide) return;
  // Just one of the two tests can lead here usefully, so hide alone gives the new state: an unhide
  // message stores false.
  m_hidden = hide;
  const Entity* owner = GetOwner();
  const RTTIObject* source = message->GetSource();
  // The cast is valid only after the type check; a null source, or one that is not an Entity, is
  // logged as "none".
  const Entity* sender = source && source->GetType()->IsA(Entity::StaticType())
                             ? static_cast<const Entity*>(source)
                             : nullptr;
  StubLog::Record("CoDrawingStandIn (until mesh drawing)", "%s %s from %s",
                  hide ? "HideMessage" : "UnhideMessage",
                  owner ? owner->GetName().CStr() : "(no entity)",
                  sender ? sender->GetName().CStr() : "none");
}
