#pragma once
// Replaced by: the game's own rules, TrelRules.
// Rules enough for the demo: each player gets an entity of the configured
// override prototype, else "Player", in the player domain. Main thread.
#include "core/String.h"
#include "rules/GameRules.h"

class DemoRules : public GameRules {
 public:
  static constexpr const char* kDefaultPrototype = "Player";

  // The configuration's playerSetup.playerOverridePrototype (empty: "Player").
  static void SetPlayerPrototype(const char* name);
  static SessionRules* Create();

  // The player also gets its camera set, with its camera options.
  Entity* SpawnPlayer(int teamKey, vec3 position, quat rotation, const PlayerSetupData* player,
                      int indexInTeam, int32_t value, int playerIndex, int32_t flags) override;
  // The shared script camera comes with the level; the players' cameras go
  // before it unloads.
  void OnLevelLoaded() override;
  void OnLevelUnloading() override;
};
