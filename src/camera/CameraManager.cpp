/*
 * Spawns and tracks the players' camera entities and decides which one the view, the shakes and
 * the trace line use. AddPlayer fills a set and reports its cameras to the player's controller;
 * kinds are then switched on or off, and active lookups walk a set from the highest kind down. The
 * override sends active lookups to the shared script camera instead, and in GetViewCamera a forced
 * view comes before both. Entities are held through handles that can turn up empty, so callers
 * must expect null, while the manager owns and deletes the sets.
 */
#include "camera/CameraManager.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "camera/CameraShakeData.h"
#include "camera/CoCamera.h"
#include "camera/CoCameraController.h"
#include "camera/CoGameCameraController.h"
#include "core/Log.h"
#include "world/CoControllerAgent.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/SessionRules.h"
#include "world/GameSession.h"
#include "world/Prototype.h"

namespace {

Component* FirstOfClass(const Entity* entity, const RTTIType* type) {
  if (!entity) return nullptr;
  for (uint32_t i = 0; i < entity->GetComponentCount(); ++i) {
    Component* component = entity->GetComponentAt(i);
    // IsA, rather than a plain comparison, also accepts classes derived from the one asked for;
    // this test is what makes the static_casts in FindCamera and FindController valid.
    if (component && component->GetType()->IsA(type)) return component;
  }
  return nullptr;
}

Entity* LocalPlayer() {
  SessionRules* rules = SessionManager::Instance().GetActiveRules();
  return rules ? rules->GetLocalPlayerEntity() : nullptr;
}

bool SessionActive() { return SessionManager::Instance().GetActiveSession() != nullptr; }

std::atomic<CameraManager::EntitySphereQuery> g_sphereQuery{nullptr};

}  // namespace

// ---- PlayerCameraSet --------------------------------------------------------

Entity* PlayerCameraSet::GetCamera(int kind) {
  return ValidKind(kind) ? m_cameras[kind].camera.Get() : nullptr;
}

// An enabled kind whose camera is gone is passed over: with chase and kill-shot both enabled and
// the kill-shot entity destroyed, the chase camera is returned.
Entity* PlayerCameraSet::GetActiveCamera() {
  for (int kind = kCAMERA_Count - 1; kind >= 0; --kind)
    if (m_cameras[kind].enabled)
      if (Entity* camera = m_cameras[kind].camera.Get()) return camera;
  return nullptr;
}

// Walks the same way as GetActiveCamera, so the two agree. The answer for none is 4, which
// ValidKind rejects, so handing it to GetCamera gives null.
int PlayerCameraSet::GetActiveKind() {
  for (int kind = kCAMERA_Count - 1; kind >= 0; --kind)
    if (m_cameras[kind].enabled && m_cameras[kind].camera.Get()) return kind;
  return kCAMERA_None;
}

bool PlayerCameraSet::Holds(const Entity* camera) {
  // Kinds without a camera also read as null, so a null argument would otherwise match an empty
  // entry.
  if (!camera) return false;
  for (Entry& entry : m_cameras)
    if (entry.camera.Get() == camera) return true;
  return false;
}

void PlayerCameraSet::SpawnCamera(int kind, RTTIPrototype* prototype) {
  if (!ValidKind(kind)) return;
  Entity* camera = CameraManager::SpawnCameraEntity(
      prototype, kind == kCAMERA_Chase ? kGameCameraPrototype : kScriptCameraPrototype);
  if (camera) m_cameras[kind].camera.Set(camera);
}

void PlayerCameraSet::CreateCameras(bool invertX, bool invertY, float rotationSensitivity,
                                    float movementSensitivity) {
  // Looked up once each, so a missing script prototype is logged once although two kinds use it.
  // The custom kind gets no camera here.
  RTTIPrototype* game = CameraManager::FindCameraPrototype(kGameCameraPrototype);
  RTTIPrototype* script = CameraManager::FindCameraPrototype(kScriptCameraPrototype);
  const struct {
    int kind;
    RTTIPrototype* prototype;
  } kSpawns[] = {{kCAMERA_Chase, game}, {kCAMERA_KillShot, script}, {kCAMERA_Scripted, script}};
  for (const auto& spawn : kSpawns) {
    SpawnCamera(spawn.kind, spawn.prototype);
    Entity* camera = GetCamera(spawn.kind);
    if (!camera) continue;
    if (CoControllerPlayer* controller = GetControllerPlayer(GetPlayer()))
      controller->OnCameraAdded(camera, spawn.kind);
  }
  if (CoCameraController* chase = CameraManager::FindController(GetCamera(kCAMERA_Chase))) {
    chase->m_rotationSensitivity = rotationSensitivity;
    chase->m_movementSensitivity = movementSensitivity;
    chase->m_invertX = invertX;
    chase->m_invertY = invertY;
    // The snap comes last so that it runs with the player's options already set.
    chase->SnapToIdeal();
  }
  m_cameras[kCAMERA_Chase].enabled = true;
}

void PlayerCameraSet::DestroyCameras() {
  for (int kind = 0; kind < kCAMERA_Count; ++kind) {
    Entity* camera = m_cameras[kind].camera.Get();
    if (!camera) continue;
    // The controller hears of the removal before Destroy is called on the camera.
    if (CoControllerPlayer* controller = GetControllerPlayer(GetPlayer()))
      controller->OnCameraRemoved(camera, kind);
    camera->Destroy();
  }
}

// ---- CameraManager ----------------------------------------------------------

CameraManager& CameraManager::Instance() {
  static CameraManager manager;
  return manager;
}

RTTIPrototype* CameraManager::FindCameraPrototype(const char* name) {
  RTTIPrototype* prototype = RTTIPrototype::Find(name);
  if (!prototype) LOG_ERROR(kLogCh_Camera, "Camera prototype \"%s\" not found", name);
  return prototype;
}

Entity* CameraManager::SpawnCameraEntity(RTTIPrototype* prototype, const char* name) {
  if (!prototype) return nullptr;
  Entity* entity = Prototype::SpawnEntity(prototype, Domain::GetKnown(kKD_Player), true,
                                          vec3::kZero, quat::kIdentity, 1.0f);
  if (!entity) {
    LOG_ERROR(kLogCh_Camera, "Camera prototype \"%s\" did not spawn", name);
    return nullptr;
  }
  // Each machine has its own cameras (window size, debug camera): none of them
  // may feed the world's checks.
  entity->SetLocalOnly(true);
  const uint32_t width = CoCamera::GetBackBufferWidth(), height = CoCamera::GetBackBufferHeight();
  if (CoCamera* camera = FindCamera(entity))
    if (width && height) camera->SetViewportSize(width, height);
  return entity;
}

void CameraManager::CreateScriptCamera() {
  Entity* camera =
      SpawnCameraEntity(FindCameraPrototype(kScriptCameraPrototype), kScriptCameraPrototype);
  m_scriptCamera.Set(camera);
}

PlayerCameraSet* CameraManager::AddPlayer(Entity* player, bool invertX, bool invertY,
                                          float rotationSensitivity, float movementSensitivity) {
  auto* set = new (kMem_Gameplay) PlayerCameraSet(player);
  // The set is listed before its cameras spawn, so a controller that looks the player up from
  // OnCameraAdded can find it. The manager owns the set until ClearPlayerCameras or Clear deletes
  // it.
  m_sets.Add(set);
  set->CreateCameras(invertX, invertY, rotationSensitivity, movementSensitivity);
  return set;
}

PlayerCameraSet* CameraManager::AppendSet(Entity* player) {
  auto* set = new (kMem_Gameplay) PlayerCameraSet(player);
  m_sets.Add(set);
  return set;
}

void CameraManager::SetPlayerEntity(Entity* oldPlayer, Entity* newPlayer) {
  // The order matters: the old controller gives up the cameras, the set changes hands, then the
  // new controller receives them. A null old player matches no set, so nothing happens.
  PlayerCameraSet* set = FindPlayerCameras(oldPlayer);
  if (!set) return;
  if (CoControllerPlayer* controller = GetControllerPlayer(oldPlayer))
    for (int kind = 0; kind < kCAMERA_Count; ++kind)
      if (Entity* camera = set->GetCamera(kind)) controller->OnCameraRemoved(camera, kind);
  set->SetPlayer(newPlayer);
  if (CoControllerPlayer* controller = GetControllerPlayer(newPlayer))
    for (int kind = 0; kind < kCAMERA_Count; ++kind)
      if (Entity* camera = set->GetCamera(kind)) controller->OnCameraAdded(camera, kind);
}

void CameraManager::ClearPlayerCameras() {
  if (Entity* script = m_scriptCamera.Get()) script->Destroy();
  m_override = false;
  for (PlayerCameraSet* set : m_sets) {
    // Deleting a set doesn't destroy its camera entities, so DestroyCameras must come first.
    set->DestroyCameras();
    delete set;
  }
  m_sets.Free();
}

void CameraManager::Destroy() {
  ClearPlayerCameras();
  m_scriptCamera.Release();
  m_forcedView.Release();
}

void CameraManager::Clear() {
  for (PlayerCameraSet* set : m_sets) delete set;
  m_sets.Free();
  m_scriptCamera.Release();
  m_forcedView.Release();
  m_override = false;
}

Entity* CameraManager::EnableKillShotCamera(Entity* player) {
  PlayerCameraSet* set = FindPlayerCameras(player);
  if (!set) return nullptr;
  // Read before the switch, because the controller is told only when the view really moves from
  // chase to kill-shot. If a scripted or custom camera is active, or kill-shot already was, the
  // flag is set without a call.
  const int before = set->GetActiveKind();
  set->SetEnabled(kCAMERA_KillShot, true);
  Entity* killShot = set->GetCamera(kCAMERA_KillShot);
  if (before == kCAMERA_Chase && killShot)
    if (CoControllerPlayer* controller = GetControllerPlayer(player))
      controller->OnActiveCameraChanged(killShot, kCAMERA_KillShot);
  return killShot;
}

void CameraManager::DisableKillShotCamera(Entity* player) {
  PlayerCameraSet* set = FindPlayerCameras(player);
  if (!set) return;
  const int before = set->GetActiveKind();
  set->SetEnabled(kCAMERA_KillShot, false);
  // If kill-shot wasn't the active kind, the view doesn't move. If it was, only the chase camera
  // can take over, and when that isn't available no call is made.
  if (before != kCAMERA_KillShot) return;
  Entity* active = set->GetActiveCamera();
  if (!active) return;
  if (CoControllerPlayer* controller = GetControllerPlayer(player))
    controller->OnActiveCameraChanged(active, set->GetActiveKind());
}

// Unlike the kill-shot pair, this tells the controller nothing about a change of view.
void CameraManager::EnableCamera(Entity* player, int kind, bool enabled) {
  if (PlayerCameraSet* set = FindPlayerCameras(player)) set->SetEnabled(kind, enabled);
}

PlayerCameraSet* CameraManager::FindPlayerCameras(const Entity* player) {
  // A set whose player entity is gone reads as null, so a null player would match it by accident.
  if (!player) return nullptr;
  for (PlayerCameraSet* set : m_sets)
    if (set->GetPlayer() == player) return set;
  return nullptr;
}

Entity* CameraManager::GetPlayerCamera(const Entity* player, int kind) {
  PlayerCameraSet* set = FindPlayerCameras(player);
  return set ? set->GetCamera(kind) : nullptr;
}

Entity* CameraManager::GetActiveCamera(const Entity* player) {
  // The override doesn't fall back: with no live script camera the answer is null, even if the
  // player has an active one.
  if (m_override) return m_scriptCamera.Get();
  PlayerCameraSet* set = FindPlayerCameras(player);
  return set ? set->GetActiveCamera() : nullptr;
}

CoCamera* CameraManager::GetActiveCameraComponent(const Entity* player) {
  return FindCamera(GetActiveCamera(player));
}

void CameraManager::GetAllActiveCameras(Array<Entity*>& out) {
  if (m_override) {
    if (Entity* script = m_scriptCamera.Get()) out.Add(script);
    return;
  }
  for (PlayerCameraSet* set : m_sets)
    if (Entity* camera = set->GetActiveCamera()) out.Add(camera);
}

void CameraManager::GetAllActiveCameraComponents(Array<CoCamera*>& out) {
  if (m_override) {
    if (CoCamera* camera = FindCamera(m_scriptCamera.Get())) out.Add(camera);
    return;
  }
  // Adds one element per set in set order, null where a set has no active camera component, so a
  // reader must test for it.
  for (PlayerCameraSet* set : m_sets) out.Add(FindCamera(set->GetActiveCamera()));
}

Entity* CameraManager::FindPlayerOfCamera(const Entity* camera) {
  if (!camera) return nullptr;
  for (PlayerCameraSet* set : m_sets)
    if (set->Holds(camera)) return set->GetPlayer();
  return nullptr;
}

Entity* CameraManager::GetViewCamera() {
  // The forced camera is tested ahead of the session, so tools can draw with no session running.
  if (Entity* forced = m_forcedView.Get()) return forced;
  if (!SessionActive()) return nullptr;
  if (m_override) return m_scriptCamera.Get();
  Entity* player = LocalPlayer();
  return player ? GetActiveCamera(player) : nullptr;
}

Entity* CameraManager::GetViewChaseCamera() {
  Entity* player = SessionActive() ? LocalPlayer() : nullptr;
  return player ? GetPlayerCamera(player, kCAMERA_Chase) : nullptr;
}

Entity* CameraManager::GetDebugCamera() {
  if (!SessionActive()) return nullptr;
  if (m_override) return m_scriptCamera.Get();
  Entity* player = LocalPlayer();
  return player ? GetActiveCamera(player) : nullptr;
}

bool CameraManager::FormatViewTrace(uint32_t frame, Entity* debugCamera, char* out, size_t size) {
  Entity* entity = debugCamera ? debugCamera : GetViewCamera();
  CoCamera* camera = FindCamera(entity);
  // A size of 0 has to stop here: snprintf would write no terminator, and the strlen below needs
  // one.
  if (!camera || size == 0) return false;
  char kind[16];
  if (debugCamera) snprintf(kind, sizeof kind, "debug");
  else if (entity == m_forcedView.Get()) snprintf(kind, sizeof kind, "forced");
  else if (m_override) snprintf(kind, sizeof kind, "script");
  else {
    PlayerCameraSet* set = FindPlayerCameras(LocalPlayer());
    snprintf(kind, sizeof kind, "%d", set ? set->GetActiveKind() : kCAMERA_None);
  }
  // Zero rather than "-0.000": the trace is compared as text.
  auto clean = [](float v) { return double(std::fabs(v) < 0.0005f ? 0.0f : v); };
  const vec3 p = camera->GetWorldPosition(), f = camera->GetWorldForward();
  snprintf(out, size,
           "camera frame %u view %s kind %s pos %.3f %.3f %.3f fwd %.3f %.3f %.3f fov %.3f", frame,
           entity->GetBaseName().CStr(), kind, clean(p.x), clean(p.y), clean(p.z), clean(f.x),
           clean(f.y), clean(f.z), double(camera->GetEffectiveFieldOfView()));
  // A game camera also tells the point it frames.
  auto* game = debugCamera ? nullptr : entity->GetComponent<CoGameCameraController>();
  // When the first part was cut to fit, used is size - 1, so the append has room for its
  // terminator and nothing else; the result is still true.
  const size_t used = strlen(out);
  if (game && used < size) {
    const vec3 t = game->ActiveFramer().GetFramedPoint();
    snprintf(out + used, size - used, " target %.3f %.3f %.3f", clean(t.x), clean(t.y), clean(t.z));
  }
  return true;
}

CoCamera* CameraManager::SetViewportSize(uint32_t width, uint32_t height) {
  CoCamera* script = FindCamera(m_scriptCamera.Get());
  if (width == 0 || height == 0) return script;
  // Disabled kinds are resized too, so a camera switched on later already fits the window.
  for (PlayerCameraSet* set : m_sets)
    for (int kind = 0; kind < kCAMERA_Count; ++kind)
      if (CoCamera* camera = FindCamera(set->GetCamera(kind)))
        camera->SetViewportSize(width, height);
  if (script) script->SetViewportSize(width, height);
  return script;
}

void CameraManager::ShakeCameras(const CameraShakeData& data) {
  // Written as a negated test so that a NaN strength is refused along with zero and negatives.
  if (!(data.m_strength > 0.0f)) return;
  Array<Entity*> cameras(kMem_Container);
  GetAllActiveCameras(cameras);
  for (uint32_t i = 0; i < cameras.Count(); ++i) {
    // Two players looking through one camera shake it once.
    if (cameras.Find(cameras[i]) != int(i)) continue;
    if (CoCameraController* controller = FindController(cameras[i])) controller->StartShake(data);
  }
}

void CameraManager::ShakeCamerasAt(vec3 position, const CameraShakeData& data) {
  if (!(data.m_strength > 0.0f)) return;
  Array<Entity*> cameras(kMem_Container);
  GetAllActiveCameras(cameras);
  for (uint32_t i = 0; i < cameras.Count(); ++i) {
    // Find gives the first match: in the list A, B, A the third has index 2 but is found at 0, so
    // A is shaken once.
    if (cameras.Find(cameras[i]) != int(i)) continue;
    if (CoCameraController* controller = FindController(cameras[i]))
      controller->StartShakeAt(data, position);
  }
}

// Goes straight to the given camera, active or not, and passes the strength on untested. The rest
// of the kick is fixed: duration 0.08 with no fade at either end, and a rumble of 0.1 on the low
// frequency.
void CameraManager::ShakeCameraImpulse(Entity* camera, float strength) {
  CoCameraController* controller = FindController(camera);
  if (!controller) return;
  CameraShakeData data;
  data.m_strength = strength;
  data.m_frequency = 10.0f;
  data.m_duration = 0.08f;
  data.m_fadeInTime = 0.0f;
  data.m_fadeOutTime = 0.0f;
  data.m_innerOuterRange = {0.0f, 0.0f};
  data.m_movement = {0.5f, 1.0f, 0.5f};
  data.m_rotation = {5.0f, 3.0f, 2.0f};
  data.m_controllerRumble.m_duration = 0.1f;
  data.m_controllerRumble.m_lowFrequencyStrength = 1.0f;
  data.m_controllerRumble.m_highFrequencyStrength = 0.0f;
  data.m_controllerRumble.m_priority = 0.5f;
  controller->StartShake(data);
}

CoCamera* CameraManager::FindCamera(const Entity* entity) {
  const RTTIType* type = CoCamera::CachedType ? CoCamera::CachedType : CoCamera::StaticType();
  return static_cast<CoCamera*>(FirstOfClass(entity, type));
}

CoCameraController* CameraManager::FindController(const Entity* entity) {
  const RTTIType* type = CoCameraController::CachedType ? CoCameraController::CachedType
                                                        : CoCameraController::StaticType();
  return static_cast<CoCameraController*>(FirstOfClass(entity, type));
}

void CameraManager::SetEntitySphereQuery(EntitySphereQuery query) { g_sphereQuery.store(query); }

bool CameraManager::GetEntitySphere(const Entity* entity, Sphere* out) {
  // Loaded once into a local, so the null test and the call use the same pointer even if
  // SetEntitySphereQuery swaps it in between. Without an entity or a query the result is false and
  // out is untouched.
  const EntitySphereQuery query = g_sphereQuery.load();
  return entity && query && query(entity, out);
}

void ShakeCameraOnHit(Entity* camera, float strength) {
  CameraManager::Instance().ShakeCameraImpulse(camera, strength);
}
