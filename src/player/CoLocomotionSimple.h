#pragma once
// Two small locomotions. CoLocomotionSimple moves its entity by setting the
// physics velocity straight from the move input, with no animation, and faces the
// body focus almost at once. CoLocomotionSimpleAnimation shows a stance, idles,
// head tracking and blinks but never moves. Simulation thread only.
#include "player/CoLocomotionAnimation.h"
#include "world/CoLocomotion.h"

class CoLocomotionSimple : public CoLocomotion {
  RTTI_DECLARE_CLASS(CoLocomotionSimple)

 public:
  CoLocomotionSimple();
  void Tick(float dt) override;
  // The physics character's current state's speed at `factor` of its range; 0
  // without a physics character or state.
  float GetMaxSpeed(float factor) override;
};

class CoLocomotionSimpleAnimation : public CoLocomotionAnimation {
  RTTI_DECLARE_CLASS(CoLocomotionSimpleAnimation)

 public:
  CoLocomotionSimpleAnimation();
  // A skeleton arriving applies the default stance and shows it at once.
  void OnComponentAdded(Component* other) override;
  float GetMaxSpeed(float factor) override {
    (void)factor;
    return 0.f;
  }
};
