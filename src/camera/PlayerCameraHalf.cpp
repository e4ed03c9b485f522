/*
 * Ties one game camera to a player by keeping the profile id that PushSettings returned, so the
 * same entry can be popped on removal or destruction. Every use looks the camera up again through
 * its entity handle, and a null lookup turns the call into a no-op.
 */
#include "camera/PlayerCameraHalf.h"

#include "camera/CoGameCameraController.h"
#include "reflect/RTTIType.h"
#include "world/Entity.h"

PlayerCameraHalf::~PlayerCameraHalf() {
  if (CoGameCameraController* camera = GetCamera()) camera->PopSettings(m_profile);
}

CoGameCameraController* PlayerCameraHalf::GetCamera() {
  Entity* entity = m_cameraEntity.Get();
  return entity ? entity->GetComponent<CoGameCameraController>() : nullptr;
}

void PlayerCameraHalf::OnCameraAdded(CoCameraController* camera, Entity* player) {
  OnCameraAdded(camera, player, m_explorationCamera.IsNull() ? nullptr : m_explorationCamera.Get());
}

void PlayerCameraHalf::OnCameraAdded(CoCameraController* camera, Entity* player,
                                     const CameraSettings* settings) {
  if (!camera || !camera->GetType()->IsA(CoGameCameraController::StaticType())) return;
  // A different camera still held gives its profile back first, as m_profile has room for one id.
  if (CoGameCameraController* old = GetCamera(); old && old != camera) OnCameraRemoved(old);
  auto* game = static_cast<CoGameCameraController*>(camera);
  m_cameraEntity.Set(game->GetOwner());
  m_profile = game->PushSettings(settings, kCP_Exploration, player, true);
  if (m_profile >= 0) game->SnapToIdeal();
}

void PlayerCameraHalf::OnCameraRemoved(CoCameraController* camera) {
  CoGameCameraController* own = GetCamera();
  // The late removal of a camera already replaced leaves the current one's settings alone.
  if (!own || camera != own) return;
  own->PopSettings(m_profile);
  m_cameraEntity.Release();
}

void PlayerCameraHalf::Tick(const CameraPlayerInput& pad) {
  if (CoGameCameraController* camera = GetCamera()) camera->ApplyPlayerInput(pad);
}
