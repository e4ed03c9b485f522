/*
 * Spawns player entities from a configurable prototype and passes level and spawn events on to the
 * camera hooks. SetPlayerPrototype stores a name shared by all instances, and SpawnPlayer reads it
 * at each spawn, so a change affects later spawns only. A spawn that fails logs an error and
 * returns null before the camera hook is reached.
 */
#include "rules/stubs/DemoRules.h"

#include "core/Log.h"
#include "reflect/RTTIPrototype.h"
#include "world/Domain.h"
#include "world/PlayerCameraLink.h"
#include "world/Prototype.h"
#include "world/stubs/StubLog.h"
#include "world/sync/SetupData.h"

namespace {
String g_prototype;
}  // namespace

void DemoRules::SetPlayerPrototype(const char* name) { g_prototype = name ? name : ""; }

SessionRules* DemoRules::Create() { return new (kMem_Gameplay) DemoRules; }

Entity* DemoRules::SpawnPlayer(int teamKey, vec3 position, quat rotation,
                               const PlayerSetupData* player, int, int32_t, int playerIndex,
                               int32_t) {
  const char* name = g_prototype.Length() > 0 ? g_prototype.CStr() : kDefaultPrototype;
  StubLog::Record("Game rules", "DemoRules spawns player %d as \"%s\" team %d", playerIndex, name,
                  teamKey);
  RTTIPrototype* prototype = RTTIPrototype::Find(name);
  if (!prototype) {
    LOG_ERROR(kLogCh_Game, "no prototype \"%s\" for player %d", name, playerIndex);
    return nullptr;
  }
  Entity* entity = Prototype::SpawnEntity(prototype, Domain::GetKnown(kKD_Player), true, position,
                                          rotation, 1.f);
  if (!entity) {
    LOG_ERROR(kLogCh_Game, "prototype \"%s\" made no player entity", name);
    return nullptr;
  }
  // The hook needs a finished entity, so it comes last. A spawn without setup data passes null
  // options.
  PlayerCameraHooks::PlayerSpawned(entity, player ? player->options : nullptr);
  return entity;
}

void DemoRules::OnLevelLoaded() { PlayerCameraHooks::LevelBegan(); }

void DemoRules::OnLevelUnloading() { PlayerCameraHooks::LevelEnding(); }
