#pragma once
// Component state machines: a StateMachine owned by a component holds its state
// objects (subclasses of KQ::State), at most one current, and a root Action whose
// queued children are the actions of the current state. Transitions go by class
// name or by a periodic selection by score. Simulation thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "reflect/RTTIType.h"
#include "world/Action.h"

class Component;
class StateMachine;

namespace KQ {
class State;
}

// The state-machine side of a component: its machine, created on demand, and the
// helpers that add states and make transitions.
class StateMachineOwner {
 public:
  virtual ~StateMachineOwner() = default;
  // The machine, or null before the first state was added.
  virtual StateMachine* GetStateMachine() const = 0;

  // Explicit transition to the machine's state of that class; answers it. A
  // class the machine lacks (or no machine) changes nothing and answers null,
  // as does an owner refusing state changes.
  KQ::State* GotoState(const Name& className);
  // Creates the machine when needed, then adds the state (owned from now on).
  void AddState(KQ::State* state);
  // Adds a new T unless one is present; false when present or not creatable.
  template <class T>
  bool AddState();

 protected:
  // The machine, made first when there is none; null when that failed.
  virtual StateMachine* EnsureStateMachine() = 0;
  // True (and logged) while no state may be entered, e.g. while being deleted.
  virtual bool RefusesStateChanges() const { return false; }

 private:
  bool AddStateByName(const Name& className);
};

namespace KQ {

// The base of every state. Registered as "State" with a factory, so a bare state
// can be made; its hooks do nothing.
class State : public RTTIObject {
  RTTI_DECLARE_CLASS(State)

 public:
  // Called when the state becomes current.
  virtual void Enter() {}
  // Before another state replaces it, when the states are cleared and when its
  // component or entity is destroyed.
  virtual void Exit() {}
  // Once per machine update while current.
  virtual void Update(float dt) { (void)dt; }
  // While current and no queued action is running.
  virtual void UpdateIdle(float dt) { (void)dt; }
  // The claim in an automatic selection; -1 or less never wins.
  virtual float GetSelectionScore() { return 0.f; }
  // Asked before an automatic selection replaces the state.
  virtual bool CanExit() { return true; }

  StateMachineOwner* GetOwner() const { return m_owner; }
  StateMachine* GetMachine() const { return m_machine; }

 private:
  friend class ::StateMachine;
  StateMachineOwner* m_owner = nullptr;
  StateMachine* m_machine = nullptr;
};

}  // namespace KQ

// The base of every component's states (not a reflected class of its own).
class ComponentState : public KQ::State {
 public:
  // The component whose machine holds the state, or null.
  Component* GetComponent() const;
  // Appends the action to the machine's root queue (bound to the component).
  void AddAction(Action* action);
  // The first queued action not cancelled, or null.
  Action* FirstActiveAction() const;
};

class StateMachine {
 public:
  explicit StateMachine(StateMachineOwner* owner);
  // Deletes the states and the queued actions.
  ~StateMachine();
  StateMachine(const StateMachine&) = delete;
  StateMachine& operator=(const StateMachine&) = delete;

  // Takes ownership; never checks for duplicates.
  void AddState(KQ::State* state);
  // Deletes the first state of that class; false when none. Not the current one.
  bool RemoveState(const Name& className);
  // Exits the current state, clears the actions, deletes every state.
  void Clear();
  // The current state's Exit, its actions cleared; no current state afterwards.
  void ExitCurrent();
  // Leaves the machine with exactly these states (null and repeated entries
  // skipped) and no current state. States it already holds and is given again
  // are kept; the others are exited and deleted. Takes ownership of the rest.
  void ReplaceStates(const Array<KQ::State*>& states);
  KQ::State* FindState(const Name& className) const;
  KQ::State* FindStateIsA(const Name& className) const;
  // Explicit transition; null (nothing changed) when no state has that class.
  KQ::State* GotoState(const Name& className);
  template <class T>
  KQ::State* GotoState() {
    return GotoState((T::CachedType ? T::CachedType : T::StaticType())->GetName());
  }
  // Automatic selection by score.
  void SelectState();
  // Once per world step, right after the owning component's Tick.
  void Update(float dt);

  KQ::State* GetCurrent() const { return m_current; }
  StateMachineOwner* GetOwner() const { return m_owner; }
  Action& GetRootAction() { return m_root; }
  const Array<KQ::State*>& GetStates() const { return m_states; }
  // Periodic selection every `interval` seconds, the first at the next update.
  void SetPeriodicSelection(float interval);
  void SetLocked(bool locked) { m_locked = locked; }
  bool IsLocked() const { return m_locked; }
  bool IsSelectionPending() const { return m_selectionPending; }
  float GetCurrentScore() const { return m_currentScore; }

 private:
  void Transition(KQ::State* target);

  StateMachineOwner* m_owner;
  KQ::State* m_current = nullptr;
  float m_selectionInterval = 0.f;
  float m_selectionTimer = 0.f;
  float m_currentScore = -1.f;
  bool m_selectionPending = false;
  bool m_periodicSelection = false;
  bool m_locked = false;
  Action m_root;
  InlineArray<KQ::State*, 18> m_states{kMem_Entity};
};

// A new state of the class, not yet added anywhere; null when the class is
// unknown, abstract or not a KQ::State (or the registry is not up).
KQ::State* CreateStateByType(const Name& className);

template <class T>
bool StateMachineOwner::AddState() {
  return AddStateByName((T::CachedType ? T::CachedType : T::StaticType())->GetName());
}
