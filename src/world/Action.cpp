/*
 * Drives a tree of actions by polling: Update ticks an action, runs the front of its child queue,
 * and asks OnThink once no child is running. The children form a doubly linked list owned by the
 * parent, and the child at the front is deleted through RemoveFirstChild. ClearChildren deletes
 * the later children at once but leaves the first one linked and marked Destroyed, since that
 * child's own Update may be the caller; the next UpdateChildren pass deletes it.
 */
#include "world/Action.h"

#include "reflect/Attribute.h"
#include "world/Component.h"

RTTI_DEFINE_CLASS(Action, RTTIObject, kMem_Entity)
RTTI_NO_ATTRIBUTES(Action)

const char* ActionStatusText(ActionStatus status) {
  switch (status) {
    case ActionStatus::Inactive:
      return "Inactive";
    case ActionStatus::InProgress:
      return "InProgress";
    case ActionStatus::Succeeded:
      return "Succeeded";
    case ActionStatus::Failed:
      return "Failed";
    case ActionStatus::Destroyed:
      return "Destroyed";
  }
  return "?";
}

// With A, B and C queued, ClearChildren deletes B and C and keeps A linked, so A is left to delete
// here.
Action::~Action() {
  ClearChildren();
  if (m_firstChild) delete m_firstChild;
}

ActionStatus Action::OnTick(float) { return ActionStatus::InProgress; }
ActionStatus Action::OnThink(float) { return ActionStatus::Succeeded; }
bool Action::OnChildFailed(Action*) { return true; }

// Only the child's own owner is set. Actions already queued below the child keep the owner they
// had, so give an action its owner before filling its queue.
void Action::AddChild(Action* child) {
  child->m_owner = m_owner;
  child->m_nextSibling = nullptr;
  child->m_prevSibling = m_lastChild;
  if (m_lastChild) m_lastChild->m_nextSibling = child;
  else m_firstChild = child;
  m_lastChild = child;
}

void Action::ClearChildren() {
  Action* first = m_firstChild;
  if (!first) return;
  switch (first->m_status) {
    case ActionStatus::Inactive:
      // A child that never started had no OnActivated, so it gets no OnDeactivated either.
      first->m_status = ActionStatus::Destroyed;
      break;
    case ActionStatus::InProgress:
    case ActionStatus::Succeeded:
    case ActionStatus::Failed:
      // The child is told before its own queue is cleared, so its OnDeactivated can still look at
      // its children.
      first->OnDeactivated();
      first->ClearChildren();
      first->m_status = ActionStatus::Inactive;
      first->m_status = ActionStatus::Destroyed;
      break;
    case ActionStatus::Destroyed:
      break;
  }
  // Detached from the queue before deletion, so a destructor that reaches back
  // into this queue finds only the first child.
  Action* later = first->m_nextSibling;
  first->m_nextSibling = nullptr;
  m_lastChild = first;
  while (later) {
    // The link is read before the delete frees the node that holds it.
    Action* next = later->m_nextSibling;
    delete later;
    later = next;
  }
}

// The queue must not be empty. A Destroyed child skips the deactivation, because ClearChildren has
// already done it or the child never started.
void Action::RemoveFirstChild() {
  Action* first = m_firstChild;
  const ActionStatus s = first->m_status;
  if (s == ActionStatus::InProgress || s == ActionStatus::Succeeded || s == ActionStatus::Failed) {
    first->OnDeactivated();
    first->ClearChildren();
    first->m_status = ActionStatus::Inactive;
  }
  m_firstChild = first->m_nextSibling;
  if (m_firstChild) m_firstChild->m_prevSibling = nullptr;
  else m_lastChild = nullptr;
  first->m_nextSibling = nullptr;
  delete first;
}

// Loops so that several children can finish in one pass: if A succeeds at once and B keeps
// running, A is deleted, B is started and the answer is kChildRunning.
Action::ChildPass Action::UpdateChildren(float dt) {
  if (!m_firstChild) return kNoChildRunning;
  for (;;) {
    Action* child = m_firstChild;
    // Asked before the child runs, because the answer can change while it runs (AttachAction's
    // follows its countdown) and the child may be deleted below.
    bool blocking = child->IsBlocking();
    if (child->m_status == ActionStatus::Inactive) {
      child->m_status = ActionStatus::InProgress;
      child->OnActivated();
    }
    // Read again after OnActivated, which may already have ended the action; Update is then
    // skipped and the result handled in this pass.
    ActionStatus s = child->m_status;
    if (s == ActionStatus::InProgress) s = child->Update(dt);
    switch (s) {
      case ActionStatus::InProgress:
        return kChildRunning;
      case ActionStatus::Succeeded:
        OnChildSucceeded(child);
        RemoveFirstChild();
        blocking = false;
        break;
      case ActionStatus::Failed: {
        // The hook gets the child while it still exists; the answer is kept because the child is
        // gone when it is used.
        const bool fails = OnChildFailed(child);
        RemoveFirstChild();
        if (fails) {
          Fail();
          return kChildFailed;
        }
        break;
      }
      case ActionStatus::Destroyed:
        RemoveFirstChild();
        blocking = false;
        break;
      case ActionStatus::Inactive:
        break;
    }
    if (!m_firstChild || blocking) return kNoChildRunning;
    // An Inactive answer that changed nothing would spin here forever.
    if (s == ActionStatus::Inactive && m_firstChild == child) return kNoChildRunning;
  }
}

ActionStatus Action::Update(float dt) {
  m_status = OnTick(dt);
  if (m_status != ActionStatus::InProgress) return m_status;
  const ChildPass r = UpdateChildren(dt);
  // The status is tested again because the children's pass can change it, for example through
  // Fail. A plain action whose last child succeeds gets here with an empty queue and succeeds in
  // the same update.
  if (m_status == ActionStatus::InProgress && r == kNoChildRunning) {
    m_status = OnThink(dt);
    if (m_status != ActionStatus::InProgress) return m_status;
    // Starts a child that OnThink has just queued without waiting for the next update. The answer
    // can be dropped, since a failing child has already called Fail.
    UpdateChildren(dt);
  }
  return m_status;
}

// Actions added after ClearChildren stand behind the cancelled first child, so the search has to
// go past it.
Action* Action::GetFirstLiveChild() const {
  for (Action* a = m_firstChild; a; a = a->m_nextSibling)
    if (a->m_status != ActionStatus::Destroyed) return a;
  return nullptr;
}

// The cast is unchecked: the owner of a ComponentAction must be a Component.
Component* ComponentAction::GetComponent() const {
  return GetOwner() ? static_cast<Component*>(GetOwner()) : nullptr;
}

Entity* ComponentAction::GetEntity() const {
  Component* component = GetComponent();
  return component ? component->GetOwner() : nullptr;
}
