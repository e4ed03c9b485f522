/*
 * Lists entity-layer classes in one constant table and hands it to the reflection system as a
 * group called "world". The table spans entities, components, states, messages and actions, and
 * its order is part of its meaning: Action, for instance, stands ahead of TurnToAction, which
 * names it as parent. Nested and namespaced classes are entered with an explicit name. A new class
 * needs its header included here and an entry placed after its parent's.
 */
#include "world/WorldRegistration.h"

#include "world/stubs/DemoPlayerController.h"

#include "reflect/ReflectRegistration.h"
#include "world/Action.h"
#include "world/AttachAction.h"
#include "world/CoActionQueue.h"
#include "world/CoLocomotion.h"
#include "world/DetachAction.h"
#include "world/NavigationMessages.h"
#include "world/OrientWithAction.h"
#include "world/SleepAction.h"
#include "world/TurnToAction.h"
#include "world/CoControllerAgent.h"
#include "world/CoDamageable.h"
#include "world/CoInteraction.h"
#include "world/CoPhysics.h"
#include "world/CoPhysicsCharacter.h"
#include "world/CoPhysicsKinematic.h"
#include "world/CoPhysicsRigidBody.h"
#include "world/CoTeam.h"
#include "world/CoAnnotation.h"
#include "world/nav/CoNavigation.h"
#include "world/nav/CoObstacleAvoidance.h"
#include "world/nav/CoPathObstruction.h"
#include "world/nav/CoLocator.h"
#include "world/nav/MovementAction.h"
#include "world/nav/NavCoreActions.h"
#include "world/CoTransform.h"
#include "world/Component.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "world/Prototype.h"
#include "world/StateMachine.h"
#include "world/components/CoEnvironmentTrigger.h"
#include "world/components/CoScopeTrigger.h"
#include "world/level/ObjectScope.h"
#include "world/components/CoDebugRender.h"
#include "world/components/CoSpline.h"
#include "world/components/CoDummyPhysics.h"
#include "world/components/CoPhysicsTrigger.h"
#include "world/components/CoSoundData.h"
#include "world/components/CoSoundEmitter.h"
#include "world/components/CoTriggerVolume.h"

namespace {

// Parents before children.
const RTTIClassEntry kWorldClasses[] = {
    RTTI_CLASS_ENTRY(Entity),
    RTTI_CLASS_ENTRY(Domain),
    RTTI_CLASS_ENTRY(Component),
    RTTI_CLASS_ENTRY(CoController),
    RTTI_CLASS_ENTRY(CoVoiceBase),
    RTTI_CLASS_ENTRY(CoTransform),
    RTTI_CLASS_ENTRY(CoLocator),
    RTTI_CLASS_ENTRY(CoNavWaypoint),
    RTTI_CLASS_ENTRY(CoAnnotation),
    RTTI_CLASS_ENTRY(CoPathObstruction),
    RTTI_CLASS_ENTRY_NAMED(KQ::State, "State"),
    RTTI_CLASS_ENTRY_NAMED(CoController::BaseState, "CoController::BaseState"),
    RTTI_CLASS_ENTRY(Action),
    RTTI_CLASS_ENTRY(CoPhysics),
    RTTI_CLASS_ENTRY(CoPhysicsVehicleBase),
    RTTI_CLASS_ENTRY(CoPhysicsCharacter),
    RTTI_CLASS_ENTRY(CoPhysicsRigidBody),
    RTTI_CLASS_ENTRY(CoPhysicsFixedRigidBody),
    RTTI_CLASS_ENTRY(CoPhysicsKinematic),
    RTTI_CLASS_ENTRY_NAMED(CoPhysicsCharacter::BaseState, "CoPhysicsCharacter::BaseState"),
    RTTI_CLASS_ENTRY_NAMED(CoPhysicsCharacter::PhysOnGround, "CoPhysicsCharacter::PhysOnGround"),
    RTTI_CLASS_ENTRY_NAMED(CoPhysicsCharacter::PhysSliding, "CoPhysicsCharacter::PhysSliding"),
    RTTI_CLASS_ENTRY_NAMED(CoPhysicsCharacter::PhysFalling, "CoPhysicsCharacter::PhysFalling"),
    RTTI_CLASS_ENTRY_NAMED(CoPhysicsCharacter::PhysKnockedDown,
                           "CoPhysicsCharacter::PhysKnockedDown"),
    RTTI_CLASS_ENTRY_NAMED(CoPhysicsCharacter::PhysInAir, "CoPhysicsCharacter::PhysInAir"),
    RTTI_CLASS_ENTRY_NAMED(CoPhysicsCharacter::PhysStatic, "CoPhysicsCharacter::PhysStatic"),
    RTTI_CLASS_ENTRY_NAMED(CoPhysicsCharacter::PhysRootOnly, "CoPhysicsCharacter::PhysRootOnly"),
    RTTI_CLASS_ENTRY(CoControllerAgent),
    RTTI_CLASS_ENTRY(CoControllerPlayer),
    RTTI_CLASS_ENTRY(CoDamageableBase),
    RTTI_CLASS_ENTRY(CoTeam),
    RTTI_CLASS_ENTRY(CoInteraction),
    RTTI_CLASS_ENTRY(CoTriggerVolume),
    RTTI_CLASS_ENTRY(CoPhysicsTrigger),
    RTTI_CLASS_ENTRY(CoDummyPhysics),
    RTTI_CLASS_ENTRY(CoSoundData),
    RTTI_CLASS_ENTRY(CoSoundEmitter),
    RTTI_CLASS_ENTRY_NAMED(CoInteraction::BaseState, "CoInteraction::BaseState"),
    RTTI_CLASS_ENTRY(DummyMessage),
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
    RTTI_CLASS_ENTRY(UpdateFormationMessage),
    RTTI_CLASS_ENTRY(NavigationEndMessage),
    RTTI_CLASS_ENTRY(StuckEntityMessage),
    RTTI_CLASS_ENTRY(AttachAction),
    RTTI_CLASS_ENTRY(DetachAction),
    RTTI_CLASS_ENTRY(SleepAction),
    RTTI_CLASS_ENTRY(TurnToAction),
    RTTI_CLASS_ENTRY(OrientWithAction),
    RTTI_CLASS_ENTRY(CoActionQueue),
    RTTI_CLASS_ENTRY_NAMED(CoActionQueue::BaseState, "CoActionQueue::BaseState"),
    RTTI_CLASS_ENTRY_NAMED(CoActionQueue::Default, "CoActionQueue::Default"),
    RTTI_CLASS_ENTRY(Prototype),
    RTTI_CLASS_ENTRY(CoTriggerVolume),
    RTTI_CLASS_ENTRY(CoPlayerTrigger),
    RTTI_CLASS_ENTRY(CoEnvironmentTrigger),
    RTTI_CLASS_ENTRY(CoMetaEnvironment),
    RTTI_CLASS_ENTRY(CoScopeTrigger),
    RTTI_CLASS_ENTRY(ObjectScope),
    RTTI_CLASS_ENTRY(CoDebugRender),
    RTTI_CLASS_ENTRY(CoSpline),
    RTTI_CLASS_ENTRY(CoLocomotion),
    RTTI_CLASS_ENTRY(CoNavigation),
    RTTI_CLASS_ENTRY(CoObstacleAvoidance),
    RTTI_CLASS_ENTRY(CoObstacle),
    RTTI_CLASS_ENTRY_NAMED(CoNavigation::BaseState, "CoNavigation::BaseState"),
    RTTI_CLASS_ENTRY_NAMED(CoNavigation::Idle, "CoNavigation::Idle"),
    RTTI_CLASS_ENTRY_NAMED(CoNavigation::GetBackOnPath, "CoNavigation::GetBackOnPath"),
    RTTI_CLASS_ENTRY_NAMED(CoNavigation::MoveToPointState, "CoNavigation::MoveToPointState"),
    RTTI_CLASS_ENTRY_NAMED(CoNavigation::MoveToEntityState, "CoNavigation::MoveToEntityState"),
    RTTI_CLASS_ENTRY_NAMED(CoNavigation::PathToPointState, "CoNavigation::PathToPointState"),
    RTTI_CLASS_ENTRY_NAMED(CoNavigation::FollowSpecificPathState,
                           "CoNavigation::FollowSpecificPathState"),
    RTTI_CLASS_ENTRY_NAMED(CoNavigation::PathToEntityState, "CoNavigation::PathToEntityState"),
    RTTI_CLASS_ENTRY_NAMED(CoNavigation::FollowInFormationState,
                           "CoNavigation::FollowInFormationState"),
    RTTI_CLASS_ENTRY_NAMED(NavCore::MovementAction, "NavCore::MovementAction"),
    RTTI_CLASS_ENTRY_NAMED(NavCore::MoveToPointAction, "NavCore::MoveToPointAction"),
    RTTI_CLASS_ENTRY_NAMED(NavCore::MoveToEntityAction, "NavCore::MoveToEntityAction"),
    RTTI_CLASS_ENTRY_NAMED(NavCore::GetBackOnPathAction, "NavCore::GetBackOnPathAction"),
    RTTI_CLASS_ENTRY_NAMED(NavCore::FollowPathAction, "NavCore::FollowPathAction"),
    RTTI_CLASS_ENTRY_NAMED(NavCore::PathToPointAction, "NavCore::PathToPointAction"),
    RTTI_CLASS_ENTRY_NAMED(NavCore::PathToEntityAction, "NavCore::PathToEntityAction"),
    RTTI_CLASS_ENTRY(MovementAction),
    RTTI_CLASS_ENTRY(MoveToPointAction),
    RTTI_CLASS_ENTRY(MoveToEntityAction),
    RTTI_CLASS_ENTRY(PathToPointAction),
    RTTI_CLASS_ENTRY(PathToEntityAction),
    RTTI_CLASS_ENTRY(FollowEntityAction),
    RTTI_CLASS_ENTRY(DemoPlayerController),
};

}  // namespace

// Passes the result of RegisterClasses straight on, so a caller has to check it to notice a
// failure. The table has static storage and stays valid for the whole run. Explicit names are
// separate from the C++ spelling: KQ::State is entered as plain "State", while
// NavCore::MovementAction keeps its prefix, which sets it apart from the global MovementAction in
// the same table. Renaming such a class in C++ leaves its quoted name as it was, so the two have
// to be changed together if they are meant to match.
bool RegisterWorldClasses() { return RegisterClasses("world", kWorldClasses); }
