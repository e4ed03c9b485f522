#include "world/WorldRegistration.h"

#include "reflect/ReflectRegistration.h"
#include "world/Action.h"
#include "world/CoAnnotation.h"
#include "world/CoTransform.h"
#include "world/Component.h"
#include "world/Domain.h"
#include "world/Entity.h"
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
    RTTI_CLASS_ENTRY(Prototype),
};

}  // namespace

bool RegisterWorldClasses() { return RegisterClasses("world", kWorldClasses); }
