#include "camera/CameraManager.h"

#include "camera/CoCamera.h"
#include "camera/CoCameraController.h"
#include "core/Log.h"
#include "world/Entity.h"

namespace {

Component* FirstOfClass(const Entity* entity, const RTTIType* type) {
  if (!entity) return nullptr;
  for (uint32_t i = 0; i < entity->GetComponentCount(); ++i) {
    Component* component = entity->GetComponentAt(i);
    if (component && component->GetType()->IsA(type)) return component;
  }
  return nullptr;
}

}  // namespace

CameraManager& CameraManager::Instance() {
  static CameraManager manager;
  return manager;
}

void CameraManager::SetActiveCamera(int player, Entity* camera) {
  if (player < 0 || player >= kMaxPlayers) {
    LOG_ERROR(kLogCh_Camera, "CameraManager: no player %d for an active camera", player);
    return;
  }
  m_active[player].Set(camera);
}

Entity* CameraManager::GetActiveCamera(int player) {
  if (player < 0 || player >= kMaxPlayers) return nullptr;
  return m_active[player].Get();
}

int CameraManager::FindPlayerOfCamera(const Entity* entity) {
  if (!entity) return -1;
  for (int p = 0; p < kMaxPlayers; ++p)
    if (m_active[p].Get() == entity) return p;
  return -1;
}

void CameraManager::Clear() {
  for (EntityRef& ref : m_active) ref.Release();
}

CoCameraController* CameraManager::ShakenController(int player) {
  Entity* camera = m_active[player].Get();
  // A camera shared by several players shakes once.
  if (!camera || FindPlayerOfCamera(camera) != player) return nullptr;
  return FindController(camera);
}

void CameraManager::ShakeCameras(const CameraShakeData& data) {
  for (int p = 0; p < kMaxPlayers; ++p)
    if (CoCameraController* controller = ShakenController(p)) controller->StartShake(data);
}

void CameraManager::ShakeCamerasAt(vec3 position, const CameraShakeData& data) {
  for (int p = 0; p < kMaxPlayers; ++p)
    if (CoCameraController* controller = ShakenController(p))
      controller->StartShakeAt(data, position);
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
