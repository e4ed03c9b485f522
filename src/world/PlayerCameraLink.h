#pragma once
// What a player's controller holds of its chase camera. The camera library makes
// it (this layer cannot see cameras) and installs its factory at start-up;
// without a factory a controller has no link and its camera calls do nothing.
// Simulation thread.
#include <cstdint>

class Entity;
struct PadState;

class PlayerCameraLink {
 public:
  using Factory = PlayerCameraLink* (*)();

  virtual ~PlayerCameraLink() = default;
  // The camera entity was added to the player's set; `settings` names the
  // exploration settings resource. Nothing for a camera that is not a chase camera.
  virtual void OnCameraAdded(Entity* camera, Entity* player, const char* settings) = 0;
  // Nothing for a camera the link does not hold.
  virtual void OnCameraRemoved(Entity* camera) = 0;
  // The pad's right stick steers the camera.
  virtual void Tick(const PadState& pad) = 0;
  // The camera jumps to where it wants to be.
  virtual void ResetView() = 0;

  static void SetFactory(Factory factory);
  static Factory GetFactory();
  // A new link, or null without a factory.
  static PlayerCameraLink* Create();
};
