/*
 * Keeps the gameplay records of a session: team membership with counts per kind, timed hints, and
 * the rules object that owns both. AddMember and RemoveMember update the count and the list before
 * they call back into the rules, so an override sees the finished change. The rules' Update drives
 * the hints and stamps them with the game world's time. Rules also enter a process-wide list while
 * they exist, which lets a kept pointer be tested.
 */
#include "world/GameRules.h"

#include "core/Log.h"
#include "world/CutsceneManager.h"
#include "world/Entity.h"
#include "world/GameSession.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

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

Team::Team(GameRules* rules, TeamType team)
    : m_rules(rules), m_team(team), m_colour(ColourOf(team)) {}

void Team::AddMember(Entity* entity) {
  if (!entity) return;
  // A new kind enters at 0 and rises to 1. An entity added twice is listed and counted twice, and
  // each RemoveMember takes one back.
  ++*m_counts.FindOrInsert(KindOf(entity), 0);
  m_members.Add(entity);
  if (m_rules) m_rules->OnEntityJoinedTeam(entity, m_team);
}

void Team::RemoveMember(Entity* entity) {
  const int at = entity ? m_members.Find(entity) : -1;
  // A stranger's kind count is not ours to lower.
  if (at < 0) return;
  m_members.RemoveAtSwap(uint32_t(at));
  if (auto* entry = m_counts.Find(KindOf(entity))) {
    // The last of a kind takes its entry along, so GetKindTotal counts only kinds present: 2 falls
    // to 1, then the entry goes.
    if (entry->value <= 1) m_counts.Remove(KindOf(entity));
    else --entry->value;
  }
  if (m_rules) m_rules->OnEntityLeftTeam(entity, m_team);
}

bool Team::HasMember(const Entity* entity) const {
  return m_members.Find(const_cast<Entity*>(entity)) >= 0;
}

int Team::GetKindCount(const Name& kind) const {
  const auto* entry = m_counts.Find(kind);
  return entry ? entry->value : 0;
}

// Walks the members rather than the count table to get list order. Names already in `out` stay and
// are not added again.
void Team::GetKinds(Array<Name>& out) const {
  for (Entity* member : m_members) {
    const Name& kind = KindOf(member);
    if (out.Find(kind) < 0) out.Add(kind);
  }
}

// ---- Hints ----

Hint::Hint(const Name& name, float onInterval, float offInterval)
    : m_name(name), m_onInterval(onInterval), m_offInterval(offInterval) {}

void Hint::Update(float dt) {
  // An inactive hint that does not poll stops here, its timer untouched. Otherwise, with an on
  // interval of 5 and steps of 0.5, an active hint is tested again on the tenth step.
  if (!m_active && !m_polling) return;
  m_timer -= dt;
  if (m_timer > 0.f) return;
  m_active = TestCondition();
  m_timer = m_active ? m_onInterval : m_offInterval;
}

HintSystem::~HintSystem() {
  for (Hint* hint : m_hints) delete hint;
}

bool HintSystem::AddHint(Hint* hint) {
  if (!hint) return false;
  if (m_byName.Contains(hint->m_name)) {
    LOG_ERROR(kLogCh_Game, "hint '%s' added twice; the second is dropped", hint->m_name.CStr());
    // Ownership has already passed, so the caller's pointer is dead after this.
    delete hint;
    return false;
  }
  m_hints.Add(hint);
  m_byName.Insert(hint->m_name, hint);
  return true;
}

Hint* HintSystem::FindHint(const Name& name) const {
  const auto* entry = m_byName.Find(name);
  return entry ? entry->value : nullptr;
}

void HintSystem::Update(float dt, double gameTime) {
  if (!m_enabled) return;
  // Runs before the cutscene test, so a shown hint still expires during a cutscene. At steps of
  // 0.5 the 4 seconds reach 0 on the eighth step and the hint clears on the ninth, when the timer
  // is below zero.
  if (m_current) {
    m_displayTimer -= dt;
    if (m_displayTimer < 0.f) m_current = nullptr;
  }
  if (CutsceneManager::Instance().IsCutscenePlaying()) return;
  Hint* candidate = nullptr;
  for (Hint* hint : m_hints) {
    if (!hint->m_enabled) continue;
    hint->Update(dt);
    // While a hint is shown the others keep polling and keep their show-once requests. Otherwise
    // the first fit in list order wins.
    if (m_current) continue;
    if (!candidate && (hint->m_active || hint->m_showOnce)) candidate = hint;
    hint->m_showOnce = false;
  }
  if (!candidate) return;
  // No player profile or HUD exists yet: every chosen hint is shown.
  m_current = candidate;
  m_displayTimer = kDisplaySeconds;
  // Back to inactive with the off interval running, the hint is not chosen again at once; if it
  // polls, its condition is tested when that interval ends.
  candidate->m_active = false;
  candidate->m_showOnce = false;
  candidate->m_timer = candidate->m_offInterval;
  candidate->m_lastShown = gameTime;
}

void HintSystem::EnableHint(const Name& name) {
  if (Hint* hint = FindHint(name)) hint->m_enabled = true;
}

void HintSystem::DisableHint(const Name& name) {
  if (Hint* hint = FindHint(name)) {
    hint->m_enabled = false;
    hint->m_showOnce = false;
  }
}

void HintSystem::DisableAllHints() {
  for (Hint* hint : m_hints) {
    hint->m_enabled = false;
    hint->m_showOnce = false;
  }
}

void HintSystem::ActivateHintOnce(const Name& name) {
  Hint* hint = FindHint(name);
  if (hint && hint->m_enabled) hint->m_showOnce = true;
}

// ---- GameRules ----

namespace {
Array<GameRules*>& LiveRules() {
  // Built on first use, so it is ready however early the first rules are constructed.
  static Array<GameRules*> live{kMem_Gameplay};
  return live;
}
}  // namespace

GameRules::GameRules() {
  for (int team = 0; team < kTeamCount; ++team)
    m_teams[team] = new (kMem_Gameplay) Team(this, TeamType(team));
  LiveRules().Add(this);
}

bool GameRules::IsMissionComplete(const Name& mission) const {
  return m_completedPrimary.Find(mission) >= 0 || m_completedSecondary.Find(mission) >= 0;
}

// Compares addresses and never reads through the pointer, so one to deleted rules may be passed.
// New rules at the same address would count as live.
bool GameRules::IsLive(const GameRules* rules) {
  return rules && LiveRules().Find(const_cast<GameRules*>(rules)) >= 0;
}

GameRules::~GameRules() {
  const int at = LiveRules().Find(this);
  if (at >= 0) LiveRules().RemoveAtSwap(uint32_t(at));
  for (Team*& team : m_teams) {
    delete team;
    team = nullptr;
  }
}

Team* GameRules::GetTeam(int team) {
  if (!IsTeamWithRecord(team)) {
    LOG_WARN(kLogCh_Game, "team %d has no record", team);
    return nullptr;
  }
  return m_teams[team];
}

Entity* GameRules::GetPlayerEntity(int slot) {
  if (slot < 0 || uint32_t(slot) >= m_players.Count()) return nullptr;
  // Get can change the list: a handle whose entity is gone becomes -1 here.
  return m_players[uint32_t(slot)].Get();
}

Entity* GameRules::GetLocalPlayerEntity() {
  return GetPlayerEntity(SessionManager::Instance().GetLocalPlayerIndex());
}

void GameRules::Update(float dt) {
  // Without a game world the hints still run, stamped 0.
  const SimWorld* world = SimulationManager::Instance().GetWorld(WORLD_Game);
  m_hints.Update(dt, world ? world->GetSimulationTime() : 0.0);
}
