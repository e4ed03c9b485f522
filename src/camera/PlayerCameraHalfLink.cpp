// The player controllers' link to their chase camera: a PlayerCameraHalf behind
// the world layer's PlayerCameraLink seam.
#include "camera/CameraManager.h"
#include "camera/CoCameraController.h"
#include "camera/CoGameCameraController.h"
#include "camera/PlayerCameraHalf.h"
#include "core/MemoryManager.h"
#include "input/PadState.h"
#include "world/PlayerCameraLink.h"

namespace {

class PlayerCameraHalfLink : public PlayerCameraLink {
 public:
  void OnCameraAdded(Entity* camera, Entity* player, const char* settings) override {
    // The name goes in first because the add below resolves the settings through this reference.
    m_half.m_explorationCamera.SetName(settings ? settings : "");
    m_half.OnCameraAdded(CameraManager::FindController(camera), player);
  }
  void OnCameraRemoved(Entity* camera) override {
    m_half.OnCameraRemoved(CameraManager::FindController(camera));
  }
  void Tick(const PadState& pad) override {
    CameraPlayerInput input;
    // A raw 127 becomes 1, 0 stays 0 and -64 becomes about -0.504; nothing is clamped here.
    input.leftX = float(pad.axes[0]) / 127.f;
    input.leftY = float(pad.axes[1]) / 127.f;
    input.rightX = float(pad.axes[2]) / 127.f;
    input.rightY = float(pad.axes[3]) / 127.f;
    m_half.Tick(input);
  }
  void ResetView() override {
    // With no live camera there is nothing to snap and the call does nothing.
    if (CoGameCameraController* camera = m_half.GetCamera()) camera->SnapToIdeal();
  }

 private:
  PlayerCameraHalf m_half;
};

}  // namespace

void InstallPlayerCameraLink() {
  // Each call of the factory allocates a new link, so every link has its own camera handle and
  // profile id.
  PlayerCameraLink::SetFactory(
      []() -> PlayerCameraLink* { return new (kMem_Entity) PlayerCameraHalfLink; });
}
