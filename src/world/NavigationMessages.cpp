/*
 * Registers the movement messages with the reflection system; only NavigationEndMessage exposes a
 * value, its m_result, while the other two declare no attributes.
 */
#include "world/NavigationMessages.h"

#include "reflect/Attribute.h"

RTTI_DEFINE_CLASS(UpdateFormationMessage, Message, kMem_Entity)
RTTI_NO_ATTRIBUTES(UpdateFormationMessage)

RTTI_DEFINE_CLASS(NavigationEndMessage, Message, kMem_Entity)
void NavigationEndMessage::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, NavigationEndMessage, m_result, "Result");
}

RTTI_DEFINE_CLASS(StuckEntityMessage, Message, kMem_Entity)
RTTI_NO_ATTRIBUTES(StuckEntityMessage)
