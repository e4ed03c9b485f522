/*
 * Holds the camera library's hooks and link factory in file-local variables and forwards the
 * rules' calls to them. Each hook is tested separately, so a partial set works, and Install
 * replaces the whole set.
 */
#include "world/PlayerCameraLink.h"

#include "world/sync/SetupData.h"

namespace {
PlayerCameraLink::Factory g_factory = nullptr;
PlayerCameraHooks g_hooks;
}  // namespace

void PlayerCameraHooks::Install(const PlayerCameraHooks& hooks) { g_hooks = hooks; }

void PlayerCameraHooks::LevelBegan() {
  if (g_hooks.levelBegan) g_hooks.levelBegan();
}

void PlayerCameraHooks::PlayerSpawned(Entity* player, const PlayerOptions* options) {
  // A null player is dropped here, so the installed hook never receives one.
  if (!g_hooks.playerSpawned || !player) return;
  if (options)
    g_hooks.playerSpawned(player, options->invertCameraX != 0, options->invertCameraY != 0,
                          options->cameraRotationSensitivity, options->cameraMoveSensitivity);
  else g_hooks.playerSpawned(player, false, false, 1.0f, 1.0f);
}

void PlayerCameraHooks::LevelEnding() {
  if (g_hooks.levelEnding) g_hooks.levelEnding();
}

void PlayerCameraLink::SetFactory(Factory factory) { g_factory = factory; }

PlayerCameraLink* PlayerCameraLink::Create() { return g_factory ? g_factory() : nullptr; }

PlayerCameraLink::Factory PlayerCameraLink::GetFactory() { return g_factory; }
