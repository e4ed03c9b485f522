#pragma once
// CameraManager: every player's set of camera entities, one per kind of view,
// and the one shared script camera that a cutscene takes the view with. The
// active camera of a player is the enabled camera of the highest kind; while
// the override is on it is the script camera for everyone. Cameras are
// presentation: their entities are local-only and nothing of the lockstep
// simulation asks the manager anything. Main thread.
#include <cstddef>
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "world/EntityRef.h"

class CoCamera;
class CoCameraController;
class Entity;
class RTTIPrototype;
struct CameraShakeData;
struct Sphere;

enum PlayerCameras : int {
  kCAMERA_Chase = 0,
  kCAMERA_KillShot = 1,
  kCAMERA_Scripted = 2,
  kCAMERA_Custom = 3,
};
constexpr int kCAMERA_Count = 4;
// GetActiveKind's answer when no camera is active.
constexpr int kCAMERA_None = 4;

// The prototypes the sets and the script camera are spawned from.
inline constexpr const char kGameCameraPrototype[] = "GameCamera";
inline constexpr const char kScriptCameraPrototype[] = "ScriptCamera";

class PlayerCameraSet {
 public:
  struct Entry {
    EntityRef camera;
    bool enabled = false;
  };

  explicit PlayerCameraSet(Entity* player) : m_player(player) {}

  // Spawns chase, kill-shot and scripted cameras (telling the player's
  // controller of each), hands the chase camera's controller the player's
  // options and snaps it, and enables the chase kind.
  void CreateCameras(bool invertX, bool invertY, float rotationSensitivity,
                     float movementSensitivity);
  // Tells the player's controller of every live camera, then marks each for
  // destruction.
  void DestroyCameras();
  // Spawns the prototype into the kind's entry; a missing prototype leaves it
  // empty.
  void SpawnCamera(int kind, RTTIPrototype* prototype);
  void SetCamera(int kind, Entity* camera) {
    if (ValidKind(kind)) m_cameras[kind].camera.Set(camera);
  }

  // From the custom kind down, the first enabled one whose camera lives.
  Entity* GetActiveCamera();
  int GetActiveKind();
  Entity* GetCamera(int kind);
  bool IsEnabled(int kind) const { return ValidKind(kind) && m_cameras[kind].enabled; }
  void SetEnabled(int kind, bool enabled) {
    if (ValidKind(kind)) m_cameras[kind].enabled = enabled;
  }
  Entity* GetPlayer() { return m_player.Get(); }
  void SetPlayer(Entity* player) { m_player.Set(player); }
  // Whether the camera is held under any kind.
  bool Holds(const Entity* camera);

  static bool ValidKind(int kind) { return kind >= 0 && kind < kCAMERA_Count; }

 private:
  Entry m_cameras[kCAMERA_Count];
  EntityRef m_player;
};

class CameraManager {
 public:
  static CameraManager& Instance();

  // Level begin: spawns the shared script camera (replacing the last handle).
  void CreateScriptCamera();
  // A player spawn: a new set for the entity with the player's camera options.
  PlayerCameraSet* AddPlayer(Entity* player, bool invertX, bool invertY, float rotationSensitivity,
                             float movementSensitivity);
  // A set without cameras, for tools that place cameras of their own.
  PlayerCameraSet* AppendSet(Entity* player);
  // The player's entity was replaced (new may be null).
  void SetPlayerEntity(Entity* oldPlayer, Entity* newPlayer);
  // Level end: every camera entity marked for destruction, override off, sets
  // gone.
  void ClearPlayerCameras();
  // Application shutdown: ClearPlayerCameras, then the script camera forgotten.
  void Destroy();
  // Forgets every handle without destroying anything: the entities are going
  // away with their worlds.
  void Clear();

  // Kill-shot switches the player character's controller calls; they tell the
  // player's controller when the view moves from or to the kill-shot camera.
  Entity* EnableKillShotCamera(Entity* player);
  void DisableKillShotCamera(Entity* player);
  // Flips a kind of the player's set; nothing for no set or a kind outside 0-3.
  void EnableCamera(Entity* player, int kind, bool enabled);

  PlayerCameraSet* FindPlayerCameras(const Entity* player);
  Entity* GetPlayerCamera(const Entity* player, int kind);
  // The script camera while the override is on, else the player's active one.
  Entity* GetActiveCamera(const Entity* player);
  CoCamera* GetActiveCameraComponent(const Entity* player);
  void GetAllActiveCameras(Array<Entity*>& out);
  void GetAllActiveCameraComponents(Array<CoCamera*>& out);
  // The player entity of the first set holding the camera, or null.
  Entity* FindPlayerOfCamera(const Entity* camera);

  // The camera to draw from: the forced view camera when a tool set one, else
  // the local player's active camera (the script camera under the override);
  // null without an active session or local player.
  Entity* GetViewCamera();
  // The local player's chase camera whatever the override.
  Entity* GetViewChaseCamera();
  // The local player's active camera, the script camera under the override.
  Entity* GetDebugCamera();
  // A camera that GetViewCamera answers before anything else (null ends it):
  // the program's debug camera and tools that draw from their own camera.
  void SetForcedViewCamera(Entity* camera) { m_forcedView.Set(camera); }
  Entity* GetForcedViewCamera() { return m_forcedView.Get(); }

  // The program's "-camtrace" line for a frame, "camera frame F view NAME kind K
  // pos X Y Z fwd X Y Z fov V" (K a camera kind 0-3, "script", "forced" or
  // "debug"): of `debugCamera` when the program draws through its own debug
  // camera, else of GetViewCamera; a game camera adds " target X Y Z", the point
  // it frames. False (nothing written) without a camera.
  bool FormatViewTrace(uint32_t frame, Entity* debugCamera, char* out, size_t size);

  // A window resize: every camera takes the size when both sides are non-zero.
  // The script camera's CoCamera, or null.
  CoCamera* SetViewportSize(uint32_t width, uint32_t height);

  Entity* GetScriptCamera() { return m_scriptCamera.Get(); }
  // The cutscene system (and tests) may put their own camera there.
  void SetScriptCamera(Entity* camera) { m_scriptCamera.Set(camera); }
  bool GetOverride() const { return m_override; }
  // The cutscene system takes the view with it.
  void SetOverride(bool on) { m_override = on; }
  uint32_t GetSetCount() const { return m_sets.Count(); }
  PlayerCameraSet* GetSet(uint32_t index) const { return m_sets[index]; }

  // Shakes reach the controller of every active camera (only the script camera
  // under the override); nothing for a Strength not above 0.
  void ShakeCameras(const CameraShakeData& data);
  void ShakeCamerasAt(vec3 position, const CameraShakeData& data);
  // A fixed short kick (a weapon's hit on its owner's chase camera).
  void ShakeCameraImpulse(Entity* camera, float strength);

  // The entity's first component that is a CoCamera or a CoCameraController (in
  // the entity's component order), or null.
  static CoCamera* FindCamera(const Entity* entity);
  static CoCameraController* FindController(const Entity* entity);
  // Spawns the named prototype as a local-only camera entity of the Player
  // domain at the origin, its viewport the back buffer's when that is known.
  // Null (a "Camera" line naming it) when the prototype is missing or fails.
  static Entity* SpawnCameraEntity(RTTIPrototype* prototype, const char* name);
  static RTTIPrototype* FindCameraPrototype(const char* name);

  // The world bounding sphere of an entity's render mesh, answered by whoever
  // owns render meshes (the scene); without one every entity has none.
  using EntitySphereQuery = bool (*)(const Entity* entity, Sphere* out);
  static void SetEntitySphereQuery(EntitySphereQuery query);
  static bool GetEntitySphere(const Entity* entity, Sphere* out);

 private:
  Array<PlayerCameraSet*> m_sets{kMem_Container};
  EntityRef m_scriptCamera;
  EntityRef m_forcedView;
  bool m_override = false;
};

// A weapon's hit felt on its holder's camera: a short shake of that strength on
// the camera's controller (nothing without one).
void ShakeCameraOnHit(Entity* camera, float strength);
