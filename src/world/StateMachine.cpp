/*
 * Creates states by class name, holds them in a machine and switches between them. A change calls
 * Exit, clears the root action's children, then calls Enter, so queued actions do not outlive
 * their state. Update first makes any selection by score that is due, then drives the current
 * state, its queued actions and its idle hook. The machine owns its states, and AddState gives
 * them the pointers through which ComponentState reaches the component and the queue.
 */
#include "world/StateMachine.h"

#include "core/Log.h"
#include "reflect/Attribute.h"
#include "world/Component.h"

RTTI_DEFINE_CLASS_EX(KQ::State, RTTIObject, "State", "class KQ::State", kMem_Entity,
                     &rtti_detail::Construct<KQ::State>)
RTTI_NO_ATTRIBUTES(KQ::State)

namespace {

const RTTIType* StateType() {
  return KQ::State::CachedType ? KQ::State::CachedType : KQ::State::StaticType();
}

// The ancestor at depth 1 of the class tree (directly below the root).
const RTTIType* TopClass(const RTTIType* type) {
  while (type && type->Depth() > 1) type = type->Parent();
  return type;
}

}  // namespace

KQ::State* CreateStateByType(const Name& className) {
  if (className.IsEmpty()) return nullptr;
  const RTTIType* type = RTTITypeRegistry::FindByName(className);
  // State sits directly below the root, so a class derives from it exactly when its depth 1
  // ancestor is State; the cast below relies on this.
  if (!type || TopClass(type) != StateType() || type->IsAbstract()) return nullptr;
  return static_cast<KQ::State*>(type->Create());
}

// ---- StateMachineOwner ----

KQ::State* StateMachineOwner::GotoState(const Name& className) {
  StateMachine* machine = GetStateMachine();
  if (!machine || RefusesStateChanges()) return nullptr;
  return machine->GotoState(className);
}

void StateMachineOwner::AddState(KQ::State* state) {
  if (!state) return;
  StateMachine* machine = EnsureStateMachine();
  // Ownership passed with the call, so a state that no machine can take is deleted here.
  if (!machine) {
    delete state;
    return;
  }
  machine->AddState(state);
}

bool StateMachineOwner::AddStateByName(const Name& className) {
  StateMachine* machine = EnsureStateMachine();
  if (!machine || machine->FindState(className)) return false;
  KQ::State* state = CreateStateByType(className);
  if (!state) return false;
  machine->AddState(state);
  return true;
}

// ---- ComponentState ----

Component* ComponentState::GetComponent() const {
  return GetOwner() ? static_cast<Component*>(GetOwner()) : nullptr;
}

void ComponentState::AddAction(Action* action) {
  if (!action) return;
  if (!GetMachine()) {
    delete action;
    return;
  }
  GetMachine()->GetRootAction().AddChild(action);
}

Action* ComponentState::FirstActiveAction() const {
  return GetMachine() ? GetMachine()->GetRootAction().GetFirstLiveChild() : nullptr;
}

// ---- StateMachine ----

StateMachine::StateMachine(StateMachineOwner* owner) : m_owner(owner) { m_root.SetOwner(owner); }

StateMachine::~StateMachine() {
  for (KQ::State* state : m_states) delete state;
  m_states.Free();
  m_current = nullptr;
  m_root.ClearChildren();
}

void StateMachine::AddState(KQ::State* state) {
  state->m_machine = this;
  state->m_owner = m_owner;
  m_states.Add(state);
}

bool StateMachine::RemoveState(const Name& className) {
  for (uint32_t i = 0; i < m_states.Count(); ++i) {
    if (m_states[i]->GetType()->GetName() != className) continue;
    KQ::State* state = m_states[i];
    if (state == m_current) m_current = nullptr;  // the caller broke the rule: never dangle
    m_states.RemoveAtSwap(i);
    delete state;
    return true;
  }
  return false;
}

void StateMachine::ExitCurrent() {
  if (!m_current) return;
  KQ::State* leaving = m_current;
  // Cleared before Exit, so a nested ExitCurrent returns at once and the state is not exited
  // twice.
  m_current = nullptr;
  leaving->Exit();
  m_root.ClearChildren();
}

void StateMachine::Clear() {
  ExitCurrent();
  for (KQ::State* state : m_states) delete state;
  m_states.Free();
}

void StateMachine::ReplaceStates(const Array<KQ::State*>& states) {
  ExitCurrent();
  for (KQ::State* old : m_states)
    if (states.Find(old) < 0) delete old;
  m_states.Clear();
  for (uint32_t i = 0; i < states.Count(); ++i) {
    KQ::State* state = states[i];
    // A repeated entry would be listed twice and later deleted twice.
    if (!state || m_states.Find(state) >= 0) continue;
    AddState(state);
  }
}

KQ::State* StateMachine::FindState(const Name& className) const {
  for (KQ::State* state : m_states)
    if (state->GetType()->GetName() == className) return state;
  return nullptr;
}

KQ::State* StateMachine::FindStateIsA(const Name& className) const {
  for (KQ::State* state : m_states)
    for (const RTTIType* t = state->GetType(); t; t = t->Parent())
      if (t->GetName() == className) return state;
  return nullptr;
}

void StateMachine::Transition(KQ::State* target) {
  if (m_current) {
    m_current->Exit();
    m_root.ClearChildren();
  }
  // Set before Enter, which thus sees itself as current; actions it queues come after the clearing
  // and survive.
  m_current = target;
  target->Enter();
}

KQ::State* StateMachine::GotoState(const Name& className) {
  // Ends periodic and pending selection on every call, even when the class is not found or the
  // machine is locked.
  m_selectionInterval = 0.f;
  m_periodicSelection = false;
  KQ::State* target = FindState(className);
  m_selectionPending = false;
  if (!target) return nullptr;
  // A locked machine still answers the target without entering it.
  if (target == m_current || m_locked) return target;
  Transition(target);
  return target;
}

void StateMachine::SetPeriodicSelection(float interval) {
  m_selectionInterval = interval;
  m_selectionTimer = 0.f;
  m_periodicSelection = true;
}

void StateMachine::SelectState() {
  KQ::State* best = nullptr;
  // With the strict comparison a score of -1 never wins, and of two equal scores the earlier state
  // in the list does.
  float bestScore = -1.f;
  for (KQ::State* state : m_states) {
    const float score = state->GetSelectionScore();
    if (score > bestScore) {
      bestScore = score;
      best = state;
    }
  }
  if (!best || best == m_current) return;
  if (m_current && !m_current->CanExit()) {
    // Lets Update retry once CanExit allows it, without waiting out the interval.
    m_selectionPending = true;
    return;
  }
  m_currentScore = bestScore;
  m_selectionPending = false;
  if (!m_locked) Transition(best);
}

void StateMachine::Update(float dt) {
  if (!m_locked) {
    bool select = false;
    if (m_periodicSelection && m_selectionTimer <= 0.f) select = true;
    else if (m_selectionPending && (!m_current || m_current->CanExit())) select = true;
    if (select) {
      SelectState();
      // The countdown below already takes this update's dt: interval 1 with dt 0.25 leaves 0.75,
      // so selection recurs every fourth update.
      m_selectionTimer = m_selectionInterval;
    }
  }
  m_selectionTimer -= dt;
  KQ::State* state = m_current;
  if (!state) return;
  state->Update(dt);
  if (m_root.HasChildren()) {
    // Running actions hold back the idle hook; if one changed the state, the old state's idle hook
    // must not run.
    if (m_root.Update(dt) == ActionStatus::InProgress || m_current != state) return;
  }
  if (m_current != state) return;
  state->UpdateIdle(dt);
  // Actions queued by the idle hook start in this same update.
  if (m_root.HasChildren()) m_root.Update(dt);
}
