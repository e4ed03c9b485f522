/*
 * Gives the entity message classes their reflection definitions through one local macro, each with
 * Message as its base and no attributes.
 */
#include "world/EntityMessages.h"

#include "reflect/Attribute.h"

// Fits only classes that derive straight from Message, as the base is fixed here.
#define ENTITY_MESSAGE(Class)                    \
  RTTI_DEFINE_CLASS(Class, Message, kMem_Entity) \
  RTTI_NO_ATTRIBUTES(Class)

ENTITY_MESSAGE(DummyMessage)
ENTITY_MESSAGE(SimulationStatusMessage)
ENTITY_MESSAGE(KilledMessage)
ENTITY_MESSAGE(TeamChangedMessage)
ENTITY_MESSAGE(TeamMateAddedMessage)
ENTITY_MESSAGE(TeamMateRemovedMessage)
ENTITY_MESSAGE(PhysicsStateChanged)
ENTITY_MESSAGE(PhysicsStopRootMotion)
ENTITY_MESSAGE(HideMessage)
ENTITY_MESSAGE(UnhideMessage)
ENTITY_MESSAGE(ResourceChangedMessage)
ENTITY_MESSAGE(InteractionMessage)
ENTITY_MESSAGE(BeginImpactReflexMessage)
ENTITY_MESSAGE(EndImpactReflexMessage)
