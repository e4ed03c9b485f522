#pragma once
// Replaced by: the player character's controller.
// A player controller that walks its entity by the left stick: stick x along
// world x, stick y along world z, at kSpeed units a second, facing the motion.
// Enough for the demo level's player to move. Simulation thread.
#include "core/math/Vec.h"
#include "world/CoControllerAgent.h"

class DemoPlayerController : public CoControllerPlayer {
  RTTI_DECLARE_CLASS(DemoPlayerController)

 public:
  static constexpr float kSpeed = 5.0f;

  void OnPadInput(const InputState& state) override;
  void Tick(float dt) override;

  // The stick of the last pad, each axis -1 to 1.
  float m_stick[2] = {0.f, 0.f};
};
