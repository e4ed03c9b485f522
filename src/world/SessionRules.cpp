/*
 * Keeps the team records, the player lookups and a list of the rules objects now alive. Each rules
 * object makes its teams as it is constructed, and every team points back at it to report members
 * joining and leaving. A team holds plain entity pointers beside a count per kind, and the two
 * change together. IsLive only compares addresses with the live list, so it can be asked about
 * rules already destroyed.
 */
#include "world/SessionRules.h"

#include "core/Log.h"
#include "world/Entity.h"
#include "world/GameSession.h"

// ---- Team ----

REFLECT_DEFINE_STRUCT(Team, "class Team")
void Team::DeclareAttributes(AttributeList& list) { REFLECT_MEMBER(list, Team, m_team, "Team"); }

namespace {

vec4 ColourOf(TeamType team) {
  switch (team) {
    case kTEAM_Neutral:
      return {0.5f, 0.5f, 0.5f, 0.4f};
    case kTEAM_Player0:
      return {1.f, 1.f, 1.f, 0.4f};
    case kTEAM_Player1:
      return {1.f, 0.f, 0.f, 0.4f};
    default:
      return {0.f, 0.f, 0.f, 0.4f};
  }
}

const Name& KindOf(const Entity* entity) { return entity->GetType()->GetName(); }

}  // namespace

Team::Team(SessionRules* rules, TeamType team)
    : m_rules(rules), m_team(team), m_colour(ColourOf(team)) {}

void Team::AddMember(Entity* entity) {
  if (!entity) return;
  // A new kind starts at 0 and becomes 1. Nothing looks for duplicates: an entity added twice is
  // listed and counted twice, and takes two removals to leave.
  ++*m_counts.FindOrInsert(KindOf(entity), 0);
  m_members.Add(entity);
  if (m_rules) m_rules->OnEntityJoinedTeam(entity, m_team);
}

void Team::RemoveMember(Entity* entity) {
  const int at = entity ? m_members.Find(entity) : -1;
  // A stranger's kind count is not ours to lower.
  if (at < 0) return;
  // The order changes here: removing A from A, B, C leaves C, B.
  m_members.RemoveAtSwap(uint32_t(at));
  if (auto* entry = m_counts.Find(KindOf(entity))) {
    // A count of 3 falls to 2, while a count of 1 removes the entry, so GetKindTotal counts only
    // kinds that are present.
    if (entry->value <= 1) m_counts.Remove(KindOf(entity));
    else --entry->value;
  }
  // Told last, so the rules see the team as it is after the removal.
  if (m_rules) m_rules->OnEntityLeftTeam(entity, m_team);
}

bool Team::HasMember(const Entity* entity) const {
  return m_members.Find(const_cast<Entity*>(entity)) >= 0;
}

int Team::GetKindCount(const Name& kind) const {
  const auto* entry = m_counts.Find(kind);
  return entry ? entry->value : 0;
}

void Team::GetKinds(Array<Name>& out) const {
  for (Entity* member : m_members) {
    const Name& kind = KindOf(member);
    if (out.Find(kind) < 0) out.Add(kind);
  }
}

// ---- SessionRules ----

namespace {
// Built on first use, so it exists whenever the first rules object is constructed.
Array<SessionRules*>& LiveRules() {
  static Array<SessionRules*> live{kMem_Gameplay};
  return live;
}
}  // namespace

SessionRules::SessionRules() {
  for (int team = 0; team < kTeamCount; ++team)
    m_teams[team] = new (kMem_Gameplay) Team(this, TeamType(team));
  LiveRules().Add(this);
}

SessionRules::~SessionRules() { EndTeams(); }

// May run twice, once from derived rules and again from the destructor: the second time the rules
// are not in the list and the team pointers are null, so nothing happens.
void SessionRules::EndTeams() {
  const int at = LiveRules().Find(this);
  if (at >= 0) LiveRules().RemoveAtSwap(uint32_t(at));
  for (Team*& team : m_teams) {
    delete team;
    team = nullptr;
  }
}

bool SessionRules::IsLive(const SessionRules* rules) {
  return rules && LiveRules().Find(const_cast<SessionRules*>(rules)) >= 0;
}

Team* SessionRules::GetTeam(int team) {
  if (!IsTeamWithRecord(team)) {
    LOG_WARN(kLogCh_Game, "team %d has no record", team);
    return nullptr;
  }
  // After EndTeams this is null for a valid team as well, with no warning logged.
  return m_teams[team];
}

Entity* SessionRules::GetPlayerEntity(int slot) {
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (slot < 0 || uint32_t(slot) >= m_players.Count()) return nullptr;
  return m_players[uint32_t(slot)].Get();
}

Entity* SessionRules::GetLocalPlayerEntity() {
  return GetPlayerEntity(SessionManager::Instance().GetLocalPlayerIndex());
}

// The index pointer may be null when only the yes or no matters. A null entity is never matched,
// so empty player slots are not reported as its slot.
bool SessionRules::FindPlayerIndex(int* index, const Entity* entity) {
  if (entity)
    for (uint32_t i = 0; i < m_players.Count(); ++i)
      if (m_players[i].Get() == entity) {
        if (index) *index = int(i);
        return true;
      }
  if (index) *index = -1;
  return false;
}
