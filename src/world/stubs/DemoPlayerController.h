#pragma once
// Replaced by: the player character's controller.
// A player controller that walks its entity by the left stick: stick x along
// world x, stick y along world z, at kSpeed units a second, facing the motion.
// Its chase camera takes the "ExplorationCamera" settings and the right stick.
// Enough for the demo level's player to move and be followed. Simulation thread.
#include "core/String.h"
#include "core/math/Vec.h"
#include "input/PadState.h"
#include "world/CoControllerAgent.h"

class PlayerCameraLink;

class DemoPlayerController : public CoControllerPlayer {
  RTTI_DECLARE_CLASS(DemoPlayerController)

 public:
  static constexpr float kSpeed = 5.0f;
  static constexpr const char* kDefaultExploration = "Camera/Explore.CamSt";

  ~DemoPlayerController() override;

  void OnPadInput(const InputState& state) override;
  void Tick(float dt) override;
  // The chase camera (kind 0) takes the exploration settings; other kinds are
  // not this controller's.
  void OnCameraAdded(Entity* camera, int kind) override;
  void OnCameraRemoved(Entity* camera, int kind) override;
  // The chase camera snaps to its ideal place.
  void ResetView();
  PlayerCameraLink* GetCameraLink() const { return m_camera; }

  // The stick of the last pad, each axis -1 to 1.
  float m_stick[2] = {0.f, 0.f};
  // The chase camera's settings resource.
  String m_explorationCamera{kDefaultExploration};

 private:
  PadState m_pad;
  PlayerCameraLink* m_camera = nullptr;
};
