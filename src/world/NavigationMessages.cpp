#include "world/NavigationMessages.h"

#include "reflect/Attribute.h"

RTTI_DEFINE_CLASS(UpdateFormationMessage, Message, kMem_Entity)
RTTI_NO_ATTRIBUTES(UpdateFormationMessage)
