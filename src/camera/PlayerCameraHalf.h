#pragma once
// The camera half of a player (the player character, or its stand-in until the
// character exists): pushes the player's exploration settings on its chase
// camera with the player as the target when the camera joins the player's set
// (snapping there), pops them when the camera leaves, and hands the pad's right
// stick to the camera each tick. The player's component embeds one and
// reflects m_explorationCamera as "ExplorationCamera". Main thread.
#include "camera/CameraSettings.h"
#include "resources/RsRef.h"
#include "world/EntityRef.h"

class CoCameraController;
class CoGameCameraController;
class Entity;
struct CameraPlayerInput;

class PlayerCameraHalf {
 public:
  // The resource a new half starts with.
  static constexpr const char* kDefaultExploration = "Camera/Explore.CamSt";

  PlayerCameraHalf() = default;
  PlayerCameraHalf(const PlayerCameraHalf&) = delete;
  PlayerCameraHalf& operator=(const PlayerCameraHalf&) = delete;
  ~PlayerCameraHalf();

  // Nothing for a camera that is not a game camera. A missing settings
  // resource pushes nothing (the controller says so on "Camera").
  void OnCameraAdded(CoCameraController* camera, Entity* player);
  // The same with the settings given (the resource already resolved).
  void OnCameraAdded(CoCameraController* camera, Entity* player, const CameraSettings* settings);
  void OnCameraRemoved(CoCameraController* camera);
  // The right stick (and the rest of the record) to the camera.
  void Tick(const CameraPlayerInput& pad);

  // The camera while its entity lives, else null.
  CoGameCameraController* GetCamera();
  int GetProfile() const { return m_profile; }

  RsRef<CameraSettings> m_explorationCamera;

 private:
  EntityRef m_cameraEntity;  // a handle: the camera may go without telling
  int m_profile = -1;
};

// Player controllers reach their chase camera through a PlayerCameraHalf from
// here on (the camera library's start-up installs it).
void InstallPlayerCameraLink();
