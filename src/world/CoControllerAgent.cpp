#include "world/CoControllerAgent.h"

#include "reflect/Attribute.h"
#include "world/Entity.h"

RTTI_DEFINE_CLASS(CoControllerAgent, CoController, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoControllerAgent)
RTTI_DEFINE_CLASS(CoControllerPlayer, CoControllerAgent, kMem_Entity)
RTTI_NO_ATTRIBUTES(CoControllerPlayer)

CoControllerAgent* GetControllerAgent(const Entity* entity) {
  CoController* controller = entity ? entity->GetController() : nullptr;
  const RTTIType* agent = CoControllerAgent::CachedType ? CoControllerAgent::CachedType
                                                        : CoControllerAgent::StaticType();
  if (!controller || !controller->GetType()->IsA(agent)) return nullptr;
  return static_cast<CoControllerAgent*>(controller);
}
