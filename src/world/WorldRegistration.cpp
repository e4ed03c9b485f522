#include "world/WorldRegistration.h"

#include "reflect/ReflectRegistration.h"
#include "world/Action.h"
#include "world/CoControllerAgent.h"
#include "world/CoDamageable.h"
#include "world/CoInteraction.h"
#include "world/CoPhysics.h"
#include "world/CoTeam.h"
#include "world/CoAnnotation.h"
#include "world/CoTransform.h"
#include "world/Component.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/Prototype.h"
#include "world/StateMachine.h"

namespace {

// Parents before children.
const RTTIClassEntry kWorldClasses[] = {
    RTTI_CLASS_ENTRY(Entity),
    RTTI_CLASS_ENTRY(Domain),
    RTTI_CLASS_ENTRY(Component),
    RTTI_CLASS_ENTRY(CoController),
    RTTI_CLASS_ENTRY(CoVoiceBase),
    RTTI_CLASS_ENTRY(CoTransform),
    RTTI_CLASS_ENTRY(CoAnnotation),
    RTTI_CLASS_ENTRY_NAMED(KQ::State, "State"),
    RTTI_CLASS_ENTRY_NAMED(CoController::BaseState, "CoController::BaseState"),
    RTTI_CLASS_ENTRY(Action),
    RTTI_CLASS_ENTRY(CoPhysics),
    RTTI_CLASS_ENTRY(CoPhysicsVehicleBase),
    RTTI_CLASS_ENTRY(CoPhysicsCharacter),
    RTTI_CLASS_ENTRY_NAMED(CoPhysicsCharacter::BaseState, "CoPhysicsCharacter::BaseState"),
    RTTI_CLASS_ENTRY_NAMED(CoPhysicsCharacter::PhysFalling, "CoPhysicsCharacter::PhysFalling"),
    RTTI_CLASS_ENTRY(CoControllerAgent),
    RTTI_CLASS_ENTRY(CoControllerPlayer),
    RTTI_CLASS_ENTRY(CoDamageableBase),
    RTTI_CLASS_ENTRY(CoDamageable),
    RTTI_CLASS_ENTRY(CoTeam),
    RTTI_CLASS_ENTRY(CoInteraction),
    RTTI_CLASS_ENTRY_NAMED(CoInteraction::BaseState, "CoInteraction::BaseState"),
    RTTI_CLASS_ENTRY(SimulationStatusMessage),
    RTTI_CLASS_ENTRY(KilledMessage),
    RTTI_CLASS_ENTRY(TeamChangedMessage),
    RTTI_CLASS_ENTRY(TeamMateAddedMessage),
    RTTI_CLASS_ENTRY(TeamMateRemovedMessage),
    RTTI_CLASS_ENTRY(PhysicsStateChanged),
    RTTI_CLASS_ENTRY(PhysicsStopRootMotion),
    RTTI_CLASS_ENTRY(HideMessage),
    RTTI_CLASS_ENTRY(UnhideMessage),
    RTTI_CLASS_ENTRY(ResourceChangedMessage),
    RTTI_CLASS_ENTRY(InteractionMessage),
    RTTI_CLASS_ENTRY(BeginImpactReflexMessage),
    RTTI_CLASS_ENTRY(EndImpactReflexMessage),
    RTTI_CLASS_ENTRY(Prototype),
};

}  // namespace

bool RegisterWorldClasses() { return RegisterClasses("world", kWorldClasses); }
