#pragma once
// ZTargeting: the hero's lock on one damageable. While it runs the camera frames
// player and target through a hint, the locomotion faces the target, a marker
// lights up under it, and a push of the switch stick jumps to the best other
// target that way. The record lives in its owner, whom it asks for everything
// through ZTargetHandler. Simulation thread.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "world/EntityRef.h"

class CoCamera;
class Component;
class CoGameCameraController;
class Entity;
struct CameraSettings;
struct ControllerConfig;
struct InputState;

// What the lock needs of its owner.
class ZTargetHandler {
 public:
  virtual bool WantsZTarget() = 0;
  virtual bool IsPlayerDriven() = 0;
  virtual void OnZTargetEngaged() = 0;
  virtual CoGameCameraController* GetGameCameraController() = 0;
  virtual CoCamera* GetCamera() = 0;
  virtual Entity* GetEntity() = 0;
  virtual int32_t GetTeam() = 0;
  virtual const CameraSettings* GetZTargetCameraSettings() = 0;
  virtual int32_t GetCameraHintKind() = 0;
  virtual Entity* GetPlayerEntity() = 0;
  virtual float GetMaxZTargetDistance() { return 100.f; }
  virtual ~ZTargetHandler() = default;
};

class CoDamageable;

// One entity a query may lock, with whether the camera sees it; the rest is
// what the choice reads of it, fetched once.
struct ZTargetCandidate {
  Entity* entity;
  bool visible;
  Entity* aim = nullptr;
  CoDamageable* damageable = nullptr;  // the aim entity's
  vec3 position{0.f, 0.f, 0.f};        // the aim entity's
};

class ZTargeting {
 public:
  static constexpr float kUnbounded = 3.4028235e38f;
  static constexpr float kNoBlend = -3.4028235e38f;

  ZTargeting() = default;
  ZTargeting(const ZTargeting&) = delete;
  ZTargeting& operator=(const ZTargeting&) = delete;

  // Binds the owner; a record bound before lets its lock go first.
  void Bind(ZTargetHandler* handler);
  // The lock let go and the marker made when it is missing.
  void Reset();

  // The button toggles, the target is kept or replaced, the stick switches and
  // the marker follows. `config` maps the pad's roles.
  void Update(const InputState& input, const ControllerConfig* config);
  void Start();
  void Release();
  void SetTarget(Entity* entity);
  // A dead target is held DeathDelay seconds, then the lock moves on.
  void UpdateDeathDelay(float dt);
  Entity* FindBestInFront(float range);
  // The lowest score of distance over range times misalignment; candidates
  // behind lose to any in front with preferFront, and once a visible one was
  // seen only visible ones compete. Ties keep the earlier candidate: the world's
  // damageables in the order they joined it.
  Entity* FindBest(vec3 direction, Entity* origin, float minAlignment, bool visibleOnly,
                   bool preferFront, float range);
  void GatherCandidates(Array<ZTargetCandidate>& out, bool visibleOnly, float range);
  void SpawnIndicator();
  void UpdateIndicator();
  void RemoveCameraHint();
  void Destroy();

  Entity* GetTarget() { return m_target.Get(); }
  Entity* GetIndicator() { return m_indicator.Get(); }
  bool IsActive() const { return m_active; }
  ZTargetHandler* GetHandler() const { return m_handler; }
  // The marker's scale when last shown (1 before), for the tools.
  float GetIndicatorScale() const { return m_indicatorScale; }
  bool IsIndicatorShown() const { return m_indicatorShown; }

  EntityRef m_target;
  int32_t m_focusSlot = -1;
  EntityRef m_indicator;
  float m_deathTimer = 0.f;
  float m_deathDelay = 0.5f;
  float m_indicatorLightIntensity = 0.f;
  bool m_active = false;
  bool m_hadTarget = false;
  bool m_showIndicator = true;
  int32_t m_cameraHint = -1;

 private:
  // The entity positions and markers use: a controlled body's controller's.
  static Entity* AimEntityOf(Entity* entity);
  void SetHintTarget(Entity* entity);
  void FaceForward();

  ZTargetHandler* m_handler = nullptr;
  Array<ZTargetCandidate> m_candidates{kMem_Gameplay};
  Array<Component*> m_scratch{kMem_Gameplay};
  float m_indicatorScale = 1.f;
  bool m_indicatorShown = false;
};
