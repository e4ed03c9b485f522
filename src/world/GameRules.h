#pragma once
// The game rules as far as the world layer needs them: the per-player entity
// list, one Team record per team value 0 to 12 (who belongs to which team, and
// how many of each kind), the gameplay hints, and the notifications as entities
// join and leave teams. The rules belong to a game session (GameSession.h).
// Main (simulation) thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/Name.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "world/EntityRef.h"
#include "world/SoundHandle.h"
#include "world/WorldEnums.h"

class Entity;
class GameRules;

// One team's members, in the order they joined, with a count per kind (the name
// of the member's type record: its prototype's or its class's).
class Team : public Object {
  REFLECT_DECLARE_STRUCT(Team)

 public:
  Team(GameRules* rules, TeamType team);

  // The kind's count rises, the entity is appended, the rules are told.
  void AddMember(Entity* entity);
  // The entity's first occurrence leaves (the last member takes its place), its
  // kind's count falls (the kind goes at zero), the rules are told. An entity
  // that is not a member changes nothing.
  void RemoveMember(Entity* entity);

  TeamType GetTeam() const { return m_team; }
  const vec4& GetColour() const { return m_colour; }
  uint32_t GetMemberCount() const { return m_members.Count(); }
  Entity* GetMember(uint32_t index) const { return m_members[index]; }
  bool HasMember(const Entity* entity) const;
  // The count of one kind, 0 when absent.
  int GetKindCount(const Name& kind) const;
  uint32_t GetKindTotal() const { return m_counts.Count(); }
  // The kinds present, in the order their first member appears in the list.
  void GetKinds(Array<Name>& out) const;

 private:
  GameRules* m_rules;
  TeamType m_team;
  vec4 m_colour;
  HashTable<Name, int> m_counts{kMem_Container};
  Array<Entity*> m_members{kMem_Container};
};

// A short help text that switches itself on while its condition holds. The
// game's rules give the conditions; the base one never holds.
class Hint {
 public:
  Hint(const Name& name, float onInterval, float offInterval);
  virtual ~Hint() = default;
  virtual bool TestCondition() { return false; }
  // Polls the condition when it is active or polling and its timer ran out.
  void Update(float dt);

  Name m_name;
  LineCodeValue m_line;
  float m_onInterval;
  float m_offInterval;
  float m_timer = 0.f;
  double m_lastShown = -1.0;
  bool m_enabled = true;
  bool m_active = false;
  bool m_showOnce = false;
  bool m_polling = false;
};

class HintSystem {
 public:
  static constexpr float kDisplaySeconds = 4.0f;

  HintSystem() = default;
  // Deletes every hint, in list order.
  ~HintSystem();
  HintSystem(const HintSystem&) = delete;
  HintSystem& operator=(const HintSystem&) = delete;

  // Takes ownership; false (the hint deleted, logged) for a name already used.
  bool AddHint(Hint* hint);
  Hint* FindHint(const Name& name) const;
  // Shows at most one hint at a time, for kDisplaySeconds; no new one during a
  // cutscene that takes over the view. `gameTime` stamps the shown hint.
  void Update(float dt, double gameTime);

  void EnableHint(const Name& name);
  // Also drops its show-once request.
  void DisableHint(const Name& name);
  void DisableAllHints();
  // Only an enabled hint takes the request.
  void ActivateHintOnce(const Name& name);

  Hint* GetCurrent() const { return m_current; }
  float GetDisplayTimer() const { return m_displayTimer; }
  bool IsEnabled() const { return m_enabled; }
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  uint32_t GetHintCount() const { return m_hints.Count(); }

 private:
  Array<Hint*> m_hints{kMem_Gameplay};
  HashTable<Name, Hint*> m_byName{kMem_Gameplay};
  Hint* m_current = nullptr;
  float m_displayTimer = 0.f;
  bool m_enabled = true;
};

class GameRules {
 public:
  GameRules();
  virtual ~GameRules();
  GameRules(const GameRules&) = delete;
  GameRules& operator=(const GameRules&) = delete;

  // The record of a team 0 to 12; null (logged) for any other value.
  Team* GetTeam(int team);
  HintSystem& GetHints() { return m_hints; }
  // Indexed by player slot.
  Array<EntityRef>& GetPlayers() { return m_players; }
  // The entity of the slot, or null.
  Entity* GetPlayerEntity(int slot);
  // The entity of the local player's slot, or null.
  Entity* GetLocalPlayerEntity();

  // Told by the team records.
  virtual void OnEntityJoinedTeam(Entity* entity, int team) {
    (void)entity;
    (void)team;
  }
  virtual void OnEntityLeftTeam(Entity* entity, int team) {
    (void)entity;
    (void)team;
  }
  // True when the mission is in the completed primary or secondary list.
  bool IsMissionComplete(const Name& mission) const;
  Array<Name>& GetCompletedPrimaryMissions() { return m_completedPrimary; }
  Array<Name>& GetCompletedSecondaryMissions() { return m_completedSecondary; }

  // After a list of placed objects became entities.
  virtual void OnLevelObjectsSpawned() {}
  // Every step: the hints.
  virtual void Update(float dt);
  // True while the rules exist (constructed and not yet destroyed).
  static bool IsLive(const GameRules* rules);

 private:
  Team* m_teams[kTeamCount] = {};
  Array<EntityRef> m_players{kMem_Gameplay};
  Array<Name> m_completedPrimary{kMem_Gameplay};
  Array<Name> m_completedSecondary{kMem_Gameplay};
  HintSystem m_hints;
};
