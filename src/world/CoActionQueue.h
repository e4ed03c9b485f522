#pragma once
// CoActionQueue: runs the actions queued on an entity that has no stateful
// component of its own. Its machine has one state, Default, which does nothing;
// the machine's root action is the queue, run one action after another by the
// machine's update each step. Simulation thread only.
#include "world/Component.h"

class CoActionQueue : public Component {
  RTTI_DECLARE_CLASS(CoActionQueue)

 public:
  class BaseState : public ComponentState {
    RTTI_DECLARE_CLASS(BaseState)
  };
  class Default : public BaseState {
    RTTI_DECLARE_CLASS(Default)
  };

  // Makes the machine and its Default state when missing, and enters Default.
  void OnAttach() override;
  // Reflected "HasActions": the current state's queue holds an action that was
  // not cancelled.
  bool HasActions() const;
};
