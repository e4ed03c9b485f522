// The rules' mission tree and respawners: completed missions, the root mission
// of a level, entities that come back after death at a matching respawn point,
// or that send the game back to the auto save.
#include <cfloat>
#include <cmath>

#include "core/Log.h"
#include "reflect/RTTIPrototype.h"
#include "ui/SystemDialogQueue.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/EntityMessages.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "rules/Mission.h"
#include "world/Prototype.h"
#include "rules/StatTable.h"
#include "world/components/CoTriggerVolume.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/SetupData.h"

// Listens to one registered entity for its death, for its respawner.
class RespawnListener : public RTTIObject {
 public:
  RespawnListener(GameRules* rules, Entity* entity) : m_rules(rules), m_entity(entity) {}
  void OnMessage(Message* message) override;

  // A raw pointer with no hold on the rules, which is why OnMessage asks GameRules::IsLive before
  // it follows it.
  GameRules* m_rules;
  // Not fixed for life: ReplaceRespawnEntity points it at the new entity and keeps the same
  // listener object.
  EntityRef m_entity;
};

namespace {

GameRules::FadeHook g_fadeHook = nullptr;
GameRules::MissionNameLookup g_missionNameLookup = nullptr;

// The mission tree's name for a level: the level list's script, else "GameMission".
const char* const kDefaultRootMission = "GameMission";

// Pops one pause when the dialog closes, but only while a game is active and its session has a
// gateway, so a dialog that outlives the game changes nothing.
void OnSaveReadErrorClosed(void*, int) {
  SessionManager& sessions = SessionManager::Instance();
  if (!sessions.IsGameActive()) return;
  GameSession* session = sessions.GetActiveSession();
  if (session && session->GetGateway()) session->PopPause(true);
}

// Gives -1 for a null entity or one without CoTeam; FindRespawnPoint takes a requested team of -1
// as matching every point.
int TeamOf(const Entity* entity) {
  const CoTeam* team = entity ? entity->GetComponent<CoTeam>() : nullptr;
  return team ? int(team->GetTeam()) : -1;
}

// The walk starts at the type itself, so a point named for a base type also serves the types
// derived from it. A null type gives false.
bool TypeOrAncestorNamed(const RTTIType* type, const Name& name) {
  for (; type; type = type->Parent())
    if (type->GetName() == name) return true;
  return false;
}

}  // namespace

void RespawnListener::OnMessage(Message* message) {
  if (!message || !message->GetType()->IsA(KilledMessage::StaticType())) return;
  Entity* entity = m_entity.Get();
  if (!entity || !GameRules::IsLive(m_rules)) return;
  // Entries move in the array as others are removed, so the listener finds its respawner by
  // comparing its own address at message time instead of keeping an index.
  for (uint32_t i = 0; i < m_rules->GetRespawnerCount(); ++i)
    if (m_rules->GetRespawner(i).listener == this) {
      m_rules->OnRespawnerMessage(const_cast<Respawner&>(m_rules->GetRespawner(i)), message);
      return;
    }
}

void GameRules::SetFadeHook(FadeHook hook) { g_fadeHook = hook; }
void GameRules::SetMissionNameLookup(MissionNameLookup lookup) { g_missionNameLookup = lookup; }

// ---- Completed missions ----

void GameRules::SetMissionCompleted(const Name& mission, bool secondary) {
  // Must come before both the stat and the list change, so that a mission already complete adds
  // nothing to either.
  if (IsMissionComplete(mission)) return;
  Array<Name>& list = secondary ? m_completedSecondary : m_completedPrimary;
  // The value is the list's length before the Add below: the first completed mission records 0,
  // the third records 2. Swapping the two steps would shift every recorded value by one.
  StatTable::Global().Append(
      Name(secondary ? "SecondaryMissionsCompleted" : "PrimaryMissionsCompleted"),
      StatValue::Int(int64_t(list.Count())));
  list.Add(mission);
}

void GameRules::ClearCompletedMissions() {
  m_completedPrimary.Clear();
  m_completedSecondary.Clear();
}

// ---- The mission tree ----

void GameRules::SetRootMission(Mission* mission) {
  // The rules own the root and delete the one they replace. Setting the current root again has to
  // return here, or it would be deleted and then kept. Null is valid and leaves no tree.
  if (m_rootMission == mission) return;
  delete m_rootMission;
  m_rootMission = mission;
}

void GameRules::CreateRootMissionNamed(const char* name) {
  // The root is the level's own mission: it runs with or without mission data.
  if (!Mission::HasData(name))
    LOG_WARN(kLogCh_Game, "root mission \"%s\" has no data at %s%s.lua", name, Mission::kDataFolder,
             name);
  auto* root = new (kMem_Gameplay) Mission(nullptr, Name(name));
  root->SetRunning(true);
  SetRootMission(root);
}

// RestoreSaveState calls this near its end, once the tree is read and the player is spawned;
// without a root it does nothing.
void GameRules::StartMissions() {
  if (m_rootMission) m_rootMission->SetRunning(true);
}

void GameRules::StartLevelMissions(const SetupData& setup, bool loaded, bool loadFailed) {
  if (loaded) {
    RestoreSaveState(String(m_autoSaveText));
    // The restored text may hold no mission tree. Control then falls through to the code below,
    // and the level still gets a fresh root.
    if (m_rootMission) {
      OnRootMissionCreated(m_rootMission, setup);
      return;
    }
  } else if (loadFailed) {
    SystemDialogQueue::Instance().Push(SystemLineCodes::GetText(kLC_TitleWarning),
                                       SystemLineCodes::GetText(kLC_ErrorSaveDataRead), 1, nullptr,
                                       &OnSaveReadErrorClosed);
  }
  const char* name = kDefaultRootMission;
  String script;
  // The looked-up script wins only if a lookup is set, it returns true and the string is not
  // empty. The name then points into script's own buffer, so script has to outlive the
  // CreateRootMissionNamed call.
  if (g_missionNameLookup && g_missionNameLookup(setup, script) && script.Length() > 0)
    name = script.CStr();
  CreateRootMissionNamed(name);
  OnRootMissionCreated(m_rootMission, setup);
}

bool GameRules::IsSkirmishMissionActive() {
  if (!m_rootMission) return false;
  Mission* leaf = m_rootMission->FindRunningLeaf();
  // With no running leaf there is no chain to climb, so the root alone decides.
  if (!leaf) return m_rootMission->IsSkirmishMission();
  // The nearest ancestor of either kind decides, starting with the leaf itself. A plain leaf under
  // a skirmish mission gives true even if a primary mission lies above that; a primary mission
  // inside a skirmish one gives false.
  for (Mission* m = leaf; m; m = m->GetParent()) {
    if (m->IsSkirmishMission()) return true;
    if (m->IsPrimaryMission()) return false;
  }
  return false;
}

bool GameRules::CanAbortCurrentMission() {
  Mission* leaf = m_rootMission ? m_rootMission->FindRunningLeaf() : nullptr;
  // The leaf needs two ancestors: in root, mission, step, a running step can be aborted, but a
  // running mission directly under the root cannot. There must also be a checkpoint text.
  return leaf && leaf->GetParent() && leaf->GetParent()->GetParent() &&
         m_checkpointText.Length() > 0;
}

// ---- Respawners ----

void GameRules::RegisterForRespawn(Entity* entity, int player, float delay, bool reload) {
  if (!entity) return;
  // An entity has at most one respawner through this path. Registering it again changes delay and
  // reload only; the player, the listener and a running countdown stay as they were.
  for (Respawner& r : m_respawners)
    if (r.entity.Get() == entity) {
      r.delay = delay;
      r.reload = reload;
      return;
    }
  // Type name, team and domain name are copied now, so that SpawnAgain can work later without the
  // entity, which may be gone by then.
  Respawner r;
  r.prototypeName = entity->GetType()->GetName();
  r.team = TeamOf(entity);
  r.player = player;
  r.entity.Set(entity);
  if (Domain* domain = entity->GetDomain()) r.domainName = domain->GetDomainName();
  r.delay = delay;
  r.reload = reload;
  // Owned by the respawner and freed in RemoveRespawner. Copies of the Respawner struct share this
  // pointer, so only the array's entry may delete it.
  r.listener = new (kMem_Gameplay) RespawnListener(this, entity);
  entity->AddMessageListener(r.listener);
  m_respawners.Add(r);
}

void GameRules::RemoveRespawner(uint32_t index, bool leaveListeners) {
  Respawner& r = m_respawners[index];
  // Pass true while the entity may still hold the listener, or it would keep a pointer to a freed
  // object. False fits after a death, since OnRespawnerMessage has already detached it.
  if (leaveListeners)
    if (Entity* entity = r.entity.Get()) entity->RemoveMessageListener(r.listener);
  delete r.listener;
  m_respawners.RemoveAt(index);
}

void GameRules::DeregisterForRespawn(Entity* entity) {
  for (uint32_t i = 0; i < m_respawners.Count(); ++i)
    if (m_respawners[i].entity.Get() == entity) {
      // The listener was left at death; an alive entity still has it.
      RemoveRespawner(i, true);
      return;
    }
}

void GameRules::DeregisterPrototypeForRespawn(const Name& prototype) {
  // Removes one respawner at most: the last in the array with this prototype, not all of them.
  for (uint32_t i = m_respawners.Count(); i-- > 0;)
    if (m_respawners[i].prototypeName == prototype) {
      RemoveRespawner(i, true);
      return;
    }
}

void GameRules::RemoveAllRespawners() {
  while (m_respawners.Count() > 0) RemoveRespawner(0, true);
}

// Moves the respawner with its delay, reload and listener to another entity and cancels a
// countdown in progress. The new entity may be null, which leaves the entry without one.
void GameRules::ReplaceRespawnEntity(Entity* oldEntity, Entity* newEntity) {
  for (Respawner& r : m_respawners)
    if (r.entity.Get() == oldEntity) {
      if (oldEntity) oldEntity->RemoveMessageListener(r.listener);
      r.entity.Set(newEntity);
      r.listener->m_entity.Set(newEntity);
      r.countdown = Respawner::kAlive;
      if (newEntity) newEntity->AddMessageListener(r.listener);
      return;
    }
}

bool GameRules::IsRegisteredForRespawn(const Entity* entity) {
  for (Respawner& r : m_respawners)
    if (entity && r.entity.Get() == entity) return true;
  return false;
}

bool GameRules::IsAwaitingRespawn(const Entity* entity) {
  // A reload respawner gives false even while it counts down, because it ends in the auto save and
  // not in a new entity.
  for (Respawner& r : m_respawners)
    if (entity && r.entity.Get() == entity) return !r.reload && r.countdown != Respawner::kAlive;
  return false;
}

// A registered entity keeps its delay and player; an unregistered one gets a respawner with zero
// delay. A null entity matches nothing here and is turned away by RegisterForRespawn.
void GameRules::SetLoadCheckpointOnDeath(Entity* entity, int player, bool reload) {
  for (Respawner& r : m_respawners)
    if (entity && r.entity.Get() == entity) {
      r.reload = reload;
      return;
    }
  RegisterForRespawn(entity, player, 0.f, reload);
}

void GameRules::OnRespawnerMessage(Respawner& respawner, Message* message) {
  (void)message;
  // Detached at the first death message, so a second one cannot restart the countdown, and so
  // UpdateRespawn can delete the listener without touching the entity.
  if (Entity* entity = respawner.entity.Get()) entity->RemoveMessageListener(respawner.listener);
  const float delay = respawner.delay;
  respawner.countdown = delay;
  if (respawner.reload && g_fadeHook) {
    // Dark when the countdown ends: hold half the delay, then fade over the rest.
    const float rate = std::fabs(1.f / std::max(delay - delay / 2.f - 0.00001f, 0.00001f));
    // With a delay of 4 the hold is 2 and the rate about 0.5, a fade of some 2 seconds. With a
    // delay of 0 the lower bound of 0.00001 avoids a division by zero and gives a rate of about
    // 100000.
    g_fadeHook(delay / 2.f, rate);
  }
}

void GameRules::UpdateRespawners(float dt) {
  // Runs backwards because UpdateRespawn removes the entry at i and may add a new one at the end;
  // entries still to be visited keep their index. The extra bound check covers a list that shrank
  // by more than one during a call.
  for (uint32_t i = m_respawners.Count(); i-- > 0;)
    if (i < m_respawners.Count() && m_respawners[i].countdown != Respawner::kAlive)
      UpdateRespawn(i, dt);
}

namespace {

// Spawns the respawner's prototype at its point; null when anything is missing.
Entity* SpawnAgain(GameRules& rules, const Respawner& r) {
  // Prototype, point and domain are all resolved before the spawn, so a failed lookup leaves
  // nothing behind to undo.
  RTTIPrototype* prototype = RTTIPrototype::Find(r.prototypeName);
  if (!prototype) {
    LOG_WARN(kLogCh_Game, "respawn: no prototype \"%s\"", r.prototypeName.CStr());
    return nullptr;
  }
  RespawnPoint point;
  if (!rules.FindRespawnPoint(&point, r.team, prototype->ClassRecord(), r.player)) {
    LOG_WARN(kLogCh_Game, "respawn: no point for \"%s\"", r.prototypeName.CStr());
    return nullptr;
  }
  Domain* domain = Domain::Find(r.domainName);
  if (!domain) {
    LOG_WARN(kLogCh_Game, "respawn: no domain \"%s\"", r.domainName.CStr());
    return nullptr;
  }
  return Prototype::SpawnEntity(prototype, domain, true, point.position, point.rotation, 1.f);
}

}  // namespace

void GameRules::UpdateRespawn(uint32_t index, float dt) {
  Respawner& r = m_respawners[index];
  r.countdown -= dt;
  if (r.countdown > 0.f) return;
  if (r.reload) {
    // Kind 0 keeps the place of the last save but takes the current completed missions, so these
    // survive the reload. With a child mission running, the older auto save stays as it is.
    if (AutoSaveEnabled() && !(m_rootMission && m_rootMission->HasRunningChild()))
      SaveProgress(0, false, nullptr, nullptr);
    RemoveRespawner(index, false);
    // Only a request. A restore deregisters the old player's respawner, and this code runs inside
    // the loop over that same array.
    m_restoreAutoSave = true;
    return;
  }
  // The reference r points into m_respawners, which the removal and the new registration below
  // both change, so the values needed later are copied first.
  Respawner copy = r;
  Entity* fresh = SpawnAgain(*this, copy);
  // The copy's listener goes with the old respawner.
  RemoveRespawner(index, false);
  // The old respawner is already removed here, so a failed spawn is not tried again. RespawnNow
  // differs: it keeps the respawner when the spawn fails.
  if (!fresh) return;
  Entity* old = copy.entity.Get();
  OnEntityRespawned(old, fresh, copy.team, copy.spare != 0);
  RegisterForRespawn(fresh, copy.player, copy.delay, copy.reload);
}

// Returns the entity to use from now on: the new one, or the one passed in if it has no respawner
// or the spawn failed.
Entity* GameRules::RespawnNow(Entity* entity) {
  for (uint32_t i = 0; i < m_respawners.Count(); ++i) {
    if (m_respawners[i].entity.Get() != entity) continue;
    Respawner copy = m_respawners[i];
    Entity* fresh = SpawnAgain(*this, copy);
    if (!fresh) return entity;
    // The entity may still be alive and holding its listener, hence true.
    RemoveRespawner(i, true);
    OnEntityRespawned(entity, fresh, copy.team, copy.spare != 0);
    RegisterForRespawn(fresh, copy.player, copy.delay, copy.reload);
    return fresh;
  }
  return entity;
}

// ---- Respawn points ----

bool GameRules::FindRespawnPoint(RespawnPoint* out, int team, const RTTIType* prototype,
                                 int player) {
  // The first match in array order wins, not the closest. For the team, -1 on either side matches;
  // for the player, only a request of -1 does, so a point stored with player -1 is not found for
  // player 0.
  for (const RespawnPoint& point : m_respawnPoints) {
    if (!(team == -1 || point.team == -1 || point.team == team)) continue;
    if (!(point.name.IsEmpty() || TypeOrAncestorNamed(prototype, point.name))) continue;
    if (!(player == -1 || player == point.player)) continue;
    if (out) *out = point;
    return true;
  }
  return false;
}

void GameRules::SetRespawnPoint(vec3 position, quat rotation, const Name& name, int team,
                                int player) {
  // Here a team of -1 is compared as a plain value, unlike in FindRespawnPoint. A player of -1
  // moves the first point with this team and name, whichever player it belongs to.
  for (RespawnPoint& point : m_respawnPoints)
    if (point.team == team && point.name == name && (player == -1 || point.player == player)) {
      point.position = position;
      point.rotation = rotation;
      return;
    }
  RespawnPoint point;
  point.position = position;
  point.rotation = rotation;
  point.name = name;
  point.team = team;
  point.player = player;
  m_respawnPoints.Add(point);
}

void GameRules::SetPlayerRespawnPosition(int player, vec3 position) {
  const Name kPlayer("Player");
  Entity* entity = GetPlayerEntity(player);
  if (!entity) return;
  const int team = TeamOf(entity);
  for (RespawnPoint& point : m_respawnPoints)
    if (point.name == kPlayer && point.team == team && point.player == player) {
      // Only the position changes, so the point keeps the rotation it had; a newly made point gets
      // the identity rotation.
      point.position = position;
      return;
    }
  SetRespawnPoint(position, quat::kIdentity, kPlayer, team, player);
}

void GameRules::SetPlayerRespawnPositionAtEntity(Entity* entity, int player) {
  const CoTransform* transform = entity ? entity->GetComponent<CoTransform>() : nullptr;
  if (transform) SetPlayerRespawnPosition(player, transform->GetWorldPosition());
}

// Without an active volume, or with one that has no CoTriggerVolume, every position counts as
// inside.
bool GameRules::IsPositionWithinActiveVolume(vec3 position) {
  Entity* volume = m_activeVolume.Get();
  if (!volume) return true;
  auto* trigger = volume->GetComponent<CoTriggerVolume>();
  return !trigger || trigger->ContainsPoint(position);
}
