#pragma once
// What world code asks of the running game's rules: the players' entities, one
// Team record per team value 0 to 12 (who belongs to which team, and how many of
// each kind), whether a mission is done, and the notices as entities join and
// leave teams. The game's rules derive from it; a game session points at them.
// Main (simulation) thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/Name.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "world/EntityRef.h"
#include "world/WorldEnums.h"

class Entity;
class NavigationTracker;
class GameSettings;
class SessionRules;

// One team's members, in the order they joined, with a count per kind (the name
// of the member's type record: its prototype's or its class's).
class Team : public Object {
  REFLECT_DECLARE_STRUCT(Team)

 public:
  Team(SessionRules* rules, TeamType team);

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
  SessionRules* m_rules;
  TeamType m_team;
  vec4 m_colour;
  HashTable<Name, int> m_counts{kMem_Container};
  Array<Entity*> m_members{kMem_Container};
};

class SessionRules {
 public:
  SessionRules();
  virtual ~SessionRules();
  SessionRules(const SessionRules&) = delete;
  SessionRules& operator=(const SessionRules&) = delete;

  // The record of a team 0 to 12; null (logged) for any other value.
  Team* GetTeam(int team);
  // Indexed by player slot.
  Array<EntityRef>& GetPlayers() { return m_players; }
  // The entity of the slot, or null.
  Entity* GetPlayerEntity(int slot);
  // The entity of the local player's slot, or null.
  Entity* GetLocalPlayerEntity();
  // The first player slot whose handle resolves to the entity; -1 when none.
  bool FindPlayerIndex(int* index, const Entity* entity);

  // Told by the team records.
  virtual void OnEntityJoinedTeam(Entity* entity, int team) {
    (void)entity;
    (void)team;
  }
  virtual void OnEntityLeftTeam(Entity* entity, int team) {
    (void)entity;
    (void)team;
  }
  // True when the mission is one the players completed; no mission is without
  // the game's rules.
  virtual bool IsMissionComplete(const Name& mission) const {
    (void)mission;
    return false;
  }
  // After a list of placed objects became entities.
  virtual void OnLevelObjectsSpawned() {}
  // The level's navigation tracker; null while the level names no graph.
  virtual NavigationTracker* GetNavigationTracker() const { return nullptr; }
  // The game's tuning, which only the game's own rules hold; null in others.
  virtual const GameSettings* GetGameSettings() const { return nullptr; }

  // True while the rules exist (constructed and not yet destroyed).
  static bool IsLive(const SessionRules* rules);

 protected:
  // The rules are no longer live and their team records go (the game's rules
  // do so first as they end, before their own state).
  void EndTeams();

  Array<EntityRef> m_players{kMem_Gameplay};

 private:
  Team* m_teams[kTeamCount] = {};
};

// What world code asks of the running player's profile: the progress of its
// unlock events. The game's profile derives from it; the session manager points
// at it while a game runs.
class SessionProfile {
 public:
  virtual ~SessionProfile() = default;
  virtual void AddUnlockEventProgress(UnlockableEventType event, float amount) = 0;
};
