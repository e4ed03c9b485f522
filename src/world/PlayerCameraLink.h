#pragma once
// What a player's controller holds of its chase camera. The camera library makes
// it (this layer cannot see cameras) and installs its factory at start-up;
// without a factory a controller has no link and its camera calls do nothing.
// Simulation thread.
#include <cstdint>

class Entity;
struct PadState;
struct PlayerOptions;

// What the rules tell the cameras: a level began (the shared script camera), a
// player was spawned (its camera set, with the player's camera options), the
// level is ending (every player's cameras go). The camera library installs
// them at start-up; without them the rules' calls do nothing.
struct PlayerCameraHooks {
  void (*levelBegan)() = nullptr;
  void (*playerSpawned)(Entity* player, bool invertX, bool invertY, float rotationSensitivity,
                        float movementSensitivity) = nullptr;
  void (*levelEnding)() = nullptr;

  static void Install(const PlayerCameraHooks& hooks);
  static void LevelBegan();
  // Missing options give sensitivities 1 and 1, no inversion.
  static void PlayerSpawned(Entity* player, const PlayerOptions* options);
  static void LevelEnding();
};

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
