#pragma once
// Action: a unit of queued behaviour with a status and a queue of children of
// which only the first runs. A plain Action is a sequence: it runs its children
// one after another and succeeds in the update in which none is left. An action
// owns its children. Simulation thread only; no locks.
#include <cstdint>

#include "reflect/RTTIType.h"

class Component;
class Entity;
class StateMachineOwner;

enum class ActionStatus : int32_t {
  Inactive = 0,    // created or queued, not started
  InProgress = 1,  // started and running
  Succeeded = 2,
  Failed = 3,
  Destroyed = 4,  // cancelled by ClearChildren; its parent removes it next pass
};

// "Inactive", "InProgress", "Succeeded", "Failed", "Destroyed"; "?" for others.
const char* ActionStatusText(ActionStatus status);

class Action : public RTTIObject {
  RTTI_DECLARE_CLASS(Action)

 public:
  Action() = default;
  // Clears the queue and deletes what is left of it.
  ~Action() override;
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;

  // Called once when the action starts (its status is already InProgress).
  virtual void OnActivated() {}
  // Called once when a started action is removed or cancelled.
  virtual void OnDeactivated() {}
  // Every update while running, before the children's pass.
  virtual ActionStatus OnTick(float dt);
  // In an update in which no child is running.
  virtual ActionStatus OnThink(float dt);
  // True: the child's failure makes this action fail.
  virtual bool OnChildFailed(Action* child);
  virtual void OnChildSucceeded(Action* child) { (void)child; }
  // Asked of a child before it runs: a blocking child that ends lets the next one
  // start only in the next update (when it failed without failing its parent).
  virtual bool IsBlocking() const { return true; }
  virtual void Succeed() { m_status = ActionStatus::Succeeded; }
  virtual void Fail() { m_status = ActionStatus::Failed; }

  // Takes ownership of a fresh child (in no other queue) and appends it; the
  // child works for this action's owner.
  void AddChild(Action* child);
  // Cancels the queue: a started first child is deactivated and marked
  // Destroyed (removed at the next pass), every later child is deleted.
  void ClearChildren();
  // One update of the action and its running chain; stored and answered.
  ActionStatus Update(float dt);
  // The first child not Destroyed, or null.
  Action* GetFirstLiveChild() const;

  ActionStatus GetStatus() const { return m_status; }
  void SetStatus(ActionStatus status) { m_status = status; }
  Action* GetFirstChild() const { return m_firstChild; }
  Action* GetNextSibling() const { return m_nextSibling; }
  bool HasChildren() const { return m_firstChild != nullptr; }
  StateMachineOwner* GetOwner() const { return m_owner; }
  void SetOwner(StateMachineOwner* owner) { m_owner = owner; }

 private:
  enum ChildPass { kChildRunning = 1, kNoChildRunning = 2, kChildFailed = 3 };
  ChildPass UpdateChildren(float dt);
  void RemoveFirstChild();

  ActionStatus m_status = ActionStatus::Inactive;
  Action* m_firstChild = nullptr;
  Action* m_lastChild = nullptr;
  Action* m_nextSibling = nullptr;
  Action* m_prevSibling = nullptr;
  StateMachineOwner* m_owner = nullptr;
};

// An action bound to a component (through its owner).
class ComponentAction : public Action {
 public:
  // The owning component, or null while unbound.
  Component* GetComponent() const;
  // The owning component's entity, or null.
  Entity* GetEntity() const;
};
