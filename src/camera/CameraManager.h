#pragma once
// CameraManager: which camera entity each local player looks through, and the
// shakes that reach every active camera at once. Presentation only. Main thread.
#include "core/Array.h"
#include "core/math/Vec.h"
#include "world/EntityRef.h"

class CoCamera;
class CoCameraController;
class Entity;
struct CameraShakeData;

class CameraManager {
 public:
  static constexpr int kMaxPlayers = 8;

  static CameraManager& Instance();

  // Makes the entity the player's active camera (null clears it); refused with
  // a log line for a player outside 0 to kMaxPlayers - 1.
  void SetActiveCamera(int player, Entity* camera);
  // The player's live active camera entity, or null.
  Entity* GetActiveCamera(int player);
  // The lowest player whose active camera the entity is, or -1.
  int FindPlayerOfCamera(const Entity* entity);
  // Forgets every active camera.
  void Clear();

  // Starts the shake on the controller of every active camera, in player order.
  void ShakeCameras(const CameraShakeData& data);
  // The same, attenuated by each camera's distance from `position`.
  void ShakeCamerasAt(vec3 position, const CameraShakeData& data);

  // The entity's first component that is a CoCamera or a CoCameraController (in
  // the entity's component order), or null.
  static CoCamera* FindCamera(const Entity* entity);
  static CoCameraController* FindController(const Entity* entity);

 private:
  // The controller of the player's camera, unless a lower player shares it.
  CoCameraController* ShakenController(int player);

  EntityRef m_active[kMaxPlayers];
};
