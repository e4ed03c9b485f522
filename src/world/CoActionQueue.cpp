/*
 * Builds the state machine that hosts the queue and reports whether live actions are in it.
 * OnAttach creates the Default state by its registered type name, so it depends on the class
 * registrations here.
 */
#include "world/CoActionQueue.h"

#include "world/Entity.h"
#include "world/ReadOnlyAttribute.h"

class CoActionQueueAttributes {
 public:
  static void Declare(AttributeList& list) {
    AddAttribute(list, new (kMem_Attribute) ReadOnlyAttribute<bool, CoActionQueue>(
                           "HasActions", &CoActionQueue::HasActions));
  }
};

RTTI_DEFINE_CLASS(CoActionQueue, Component, kMem_Object)
void CoActionQueue::DeclareAttributes(AttributeList& list) {
  CoActionQueueAttributes::Declare(list);
}
// Null stands where Default passes its Construct function: only Default is registered with a way
// to make it.
RTTI_DEFINE_CLASS_EX(CoActionQueue::BaseState, KQ::State, "CoActionQueue::BaseState",
                     "class CoActionQueue::BaseState", kMem_Entity, nullptr)
RTTI_NO_ATTRIBUTES(CoActionQueue::BaseState)
RTTI_DEFINE_CLASS_EX(CoActionQueue::Default, CoActionQueue::BaseState, "CoActionQueue::Default",
                     "class CoActionQueue::Default", kMem_Entity,
                     &rtti_detail::Construct<CoActionQueue::Default>)
RTTI_NO_ATTRIBUTES(CoActionQueue::Default)

void CoActionQueue::OnAttach() {
  StateMachine* machine = EnsureStateMachine();
  if (!machine) return;
  const Name& name = CachedTypeOf<Default>()->GetName();
  // A second attach finds the existing state and enters it again without adding another.
  if (!machine->FindState(name)) {
    KQ::State* state = CreateStateByType(name);
    if (!state) return;
    machine->AddState(state);
  }
  machine->GotoState(name);
}

bool CoActionQueue::HasActions() const {
  StateMachine* machine = GetStateMachine();
  // The root action is asked only when a state is current.
  return machine && machine->GetCurrent() && machine->GetRootAction().GetFirstLiveChild();
}
