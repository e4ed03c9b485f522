// The rules' save states: the text that puts a game back (world state, player
// place, completed missions, the mission tree, the checkpoint text), recorded
// while the game runs and handed to the profile's save queue, and the restore
// that rebuilds the player and the missions from such a text.
#include <mutex>

#include "core/Log.h"
#include "reflect/ObjectIO.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "world/CoControllerAgent.h"
#include "world/CoTeam.h"
#include "world/CoTransform.h"
#include "cutscene/CutsceneManager.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "rules/GameProfile.h"
#include "rules/GameRules.h"
#include "world/GameSession.h"
#include "rules/Mission.h"
#include "world/PlayerGamepads.h"
#include "rules/SaveFile.h"
#include "rules/SaveGameData.h"
#include "world/SimWorld.h"
#include "world/TerrainServices.h"
#include "world/SimulationManager.h"
#include "world/level/Level.h"
#include "world/sync/DeterministicGateway.h"
#include "world/sync/SetupData.h"

namespace {

// The services a restore would also reset that this program does not have yet;
// each is named once a process.
void SkippedOnce(bool& said, const char* what) {
  // The flag belongs to the caller, a static per service, so each service has its own single
  // message.
  if (said) return;
  said = true;
  LOG_INFO(kLogCh_Game, "restore: %s skipped (not built)", what);
}

bool GatewayEnding() {
  GameSession* session = SessionManager::Instance().GetActiveSession();
  DeterministicGateway* gateway = session ? session->GetGateway() : nullptr;
  return gateway && gateway->GetEndState() == DeterministicGateway::kEnding;
}

// The local player's entity; slot 0 outside a session (tools and tests).
Entity* LocalPlayer(GameRules& rules) {
  const int local = SessionManager::Instance().GetLocalPlayerIndex();
  return rules.GetPlayerEntity(local >= 0 ? local : 0);
}

void WriteCheckpointObject(OutputDataStream& stream, const String& text) {
  Checkpoint checkpoint;
  checkpoint.m_serialized = text;
  WriteObject(stream, &checkpoint);
}

}  // namespace

void GameRules::SaveProgress(int kind, bool toCheckpoint, const vec3* position,
                             const quat* orientation) {
  if (!AutoSaveEnabled()) return;
  // Kinds 1 to 3 take the place from the live player and may save during a child mission. Other
  // kinds, such as the 0 from UpdateRespawn, reuse the last save's place and are refused while a
  // child mission runs.
  const bool fromPlayer = kind >= 1 && kind <= 3;
  if (!fromPlayer && m_rootMission && m_rootMission->HasRunningChild()) return;
  if (GatewayEnding() || IsRestoring()) return;
  // Only kind 1 with toCheckpoint writes the checkpoint text; kind 2 with the same flag still goes
  // to the auto save.
  String& target = kind == 1 && toCheckpoint ? m_checkpointText : m_autoSaveText;
  // Emptied before the build because WriteSaveState puts m_checkpointText into every save.
  // Otherwise a second checkpoint would contain the first, a third would contain both, and the
  // text would keep growing.
  target.Assign("");
  SaveGameData data;
  FillSaveGameData(data, fromPlayer);
  // Overrides the place only when both are given; one alone is ignored.
  if (position && orientation) {
    data.m_playerPosition = *position;
    data.m_playerOrientation = *orientation;
  }
  StoreSaveText(target, data);
  m_autoSaveCountdown = kAutoSaveSeconds;
}

void GameRules::FillSaveGameData(SaveGameData& data, bool fromPlayer) {
  if (fromPlayer) {
    const Level* level = SimulationManager::Instance().GetLevel();
    data.m_gameState = level ? level->GetGameState() : Name();
    Entity* player = LocalPlayer(*this);
    const CoTransform* transform = player ? player->GetComponent<CoTransform>() : nullptr;
    // Without a player or a transform the save still goes ahead, with SaveGameData's default place
    // and a warning.
    if (transform) {
      data.m_playerPosition = transform->GetWorldPosition();
      data.m_playerOrientation = transform->GetWorldRotation();
    } else {
      LOG_WARN(kLogCh_Game, "save: no local player to take the place from");
    }
    data.m_cameraPosition = vec3{0.f, 0.f, 0.f};
    data.m_cameraOrientation = quat::kIdentity;
  } else {
    // World state and place come from m_lastSave, which StoreSaveText and RestoreSaveState keep
    // current.
    data.CopyFrom(*m_lastSave);
  }
  // Set on both paths, after the copy above, so that the rules' current lists replace those of the
  // last save.
  data.m_completedPrimary = m_completedPrimary;
  data.m_completedSecondary = m_completedSecondary;
}

// The order is the format: save data, mission tree, checkpoint text, extra state. RestoreSaveState
// reads in the same order, so the two have to change together.
void GameRules::BuildSaveText(String& out, const SaveGameData& data) {
  TextOutputDataStream stream;
  WriteObject(stream, &data);
  WriteSaveState(stream);
  WriteExtraSaveState(stream);
  // Assigned last because out may be m_checkpointText itself, which WriteSaveState reads while the
  // text is being built.
  out = stream.GetText();
}

void GameRules::StoreSaveText(String& target, const SaveGameData& data) {
  BuildSaveText(target, data);
  // Done before the profile check, so the text and the last save stay in step even when there is
  // no profile to queue to.
  m_lastSave->CopyFrom(data);
  GameProfile* profile = GameProfile::Active();
  if (!profile) return;
  if (AutoSaveEnabled()) {
    // This lock ends with the block, before the one below is taken. A std::mutex cannot be locked
    // twice by one thread, so the first must not be widened to cover both.
    std::lock_guard<std::mutex> hold(profile->Lock());
    if (profile->IsStorageReady() && QueueAutoSave(target, profile->GetSaveQueue()))
      profile->SetChanged(true);
    m_autoSaveCountdown = kAutoSaveSeconds;
  }
  std::lock_guard<std::mutex> hold(profile->Lock());
  // Unlocks are queued even when auto save is off.
  QueueUnlocksSave(profile->GetSaveQueue(), profile->GetUnlockProgress());
}

bool GameRules::SerializeSave(const SaveGameData& data, const char* fileName) {
  // Built into a local text, so a named save leaves m_autoSaveText and m_lastSave alone.
  String text;
  BuildSaveText(text, data);
  GameProfile* profile = GameProfile::Active();
  if (!profile || !AutoSaveEnabled()) return false;
  std::lock_guard<std::mutex> hold(profile->Lock());
  return profile->IsStorageReady() && QueueNamedSave(fileName, profile->GetSaveQueue(), text);
}

bool GameRules::WriteNamedSave(const vec3* position, int slot, const char* fileName,
                               const char* description, const quat* orientation) {
  GameProfile* profile = GameProfile::Active();
  if (!profile || !description || GatewayEnding() || IsRestoring()) return false;
  SaveGameData data;
  FillSaveGameData(data, true);
  if (position && orientation) {
    data.m_playerPosition = *position;
    data.m_playerOrientation = *orientation;
  }
  // The profile records the slot only after the queue has accepted the text, so a refused save
  // leaves no entry behind.
  if (!SerializeSave(data, fileName)) return false;
  profile->RecordNamedSave(slot, String(fileName), String(description), GetNamedSaveValue());
  return true;
}

void GameRules::WriteSaveState(OutputDataStream& stream) {
  // A null is written in place of a missing tree so that the checkpoint object keeps its position
  // in the stream.
  if (m_rootMission) WriteObject(stream, m_rootMission);
  else stream.WriteNull();
  WriteCheckpointObject(stream, m_checkpointText);
}

void GameRules::ReadSaveState(InputDataStream& stream) {
  RTTIObject* object = nullptr;
  // A null tree leaves the root as it is; during a restore that is null, since RestoreSaveState
  // has already cleared it. The object read belongs to this method: it either becomes the root or
  // is deleted.
  if (ReadObject(stream, object) && object) {
    if (object->GetType()->IsA(Mission::StaticType())) {
      auto* root = static_cast<Mission*>(object);
      root->LinkChildren();
      SetRootMission(root);
    } else {
      LOG_WARN(kLogCh_Game, "save: a %s where the mission tree belongs",
               object->GetType()->GetName().CStr());
      delete object;
    }
  }
  // Read whatever became of the tree, because the checkpoint follows it in the stream.
  String* text = &m_checkpointText;
  if (!ReadCheckpointObject(text, stream))
    LOG_WARN(kLogCh_Game, "save: no checkpoint text after the mission tree");
}

void GameRules::RestoreSaveState(const String& text) {
  // An empty text leaves the running game, its player and its missions untouched.
  if (text.Length() == 0) return;
  // Stays set until the last statement of this method; an early return added in between would
  // leave it set and keep SaveProgress from saving.
  m_restoring = true;
  static bool loadingSaid = false, interactionSaid = false;
  static bool cameraSaid = false, effectsSaid = false, scopeSaid = false;
  SkippedOnce(loadingSaid, "the loading screen");
  // The text may be the rules' own: the stream reads a copy.
  const String copy = text;
  TextInputDataStream stream(copy.CStr(), copy.Length());

  // The new player's setup: the old one's display name, default options.
  Entity* old = LocalPlayer(*this);
  PlayerSetupData playerSetup;
  PlayerOptions options;
  options.Reset();
  const int local = SessionManager::Instance().GetLocalPlayerIndex();
  GameSession* session = SessionManager::Instance().GetActiveSession();
  if (const SetupData* setup = session ? session->GetSetupData() : nullptr)
    if (const PlayerSetupData* entry = setup->GetPlayer(local >= 0 ? local : 0))
      playerSetup.name = entry->name;
  const int32_t controllerValue = 0;

  // OnRestoreBegin runs on both branches; with a controller it comes before the state change.
  if (CoControllerPlayer* controller = GetControllerPlayer(old)) {
    if (controller->HasInteractor()) SkippedOnce(interactionSaid, "ending the interaction");
    OnRestoreBegin();
    // Back to the controller's first state.
    if (StateMachine* machine = controller->GetStateMachine())
      if (machine->GetStates().Count() > 0)
        controller->GotoState(machine->GetStates()[0]->GetType()->GetName());
  } else {
    OnRestoreBegin();
  }

  // Clears the tree before anything is read, so after a text without one the root is null, which
  // StartLevelMissions takes as the sign to create a fresh root.
  SetRootMission(nullptr);
  CutsceneManager::Instance().Reset();
  SimWorld* world0 = SimulationManager::Instance().GetWorld(WORLD_Game);
  if (world0) world0->FlushDeletedEntities();

  // The first object must be the save's data; otherwise its defaults stand.
  SaveGameData* data = new (kMem_Gameplay) SaveGameData;
  // The reader is handed data to fill in place. If it returns another pointer, the text started
  // with some other object, and that one must be freed as well.
  RTTIObject* object = data;
  const bool read = ReadObject(stream, object);
  if (!read || object != data || stream.HasError()) {
    // The reader has named its own fault (what and where) on its channel.
    if (read && object == data)
      LOG_ERROR(kLogCh_Game,
                "restore: the save's SaveGameData did not read whole, stopping at line %d; "
                "its defaults stand",
                stream.GetLine());
    else
      LOG_ERROR(kLogCh_Game, "restore: the save text does not start with SaveGameData (line %d)",
                stream.GetLine());
    if (object && object != data) delete object;
    // A partly read object may mix saved and default values, so it is replaced by a new one that
    // holds defaults only.
    delete data;
    data = new (kMem_Gameplay) SaveGameData;
  }
  // Later saves that are not taken from the player start from this restored place and world state.
  m_lastSave->CopyFrom(*data);

  // The live tiles take the saved world state, and their placed objects come
  // again once the saved entities are back.
  LevelTerrain* tiles = world0 ? world0->GetTileManager() : nullptr;
  if (tiles) tiles->FlagTilesForReload();
  if (Level* level = SimulationManager::Instance().GetLevel())
    level->SetGameState(data->m_gameState);
  if (tiles) tiles->SetGameState(data->m_gameState);

  // Team 1 is used when there is no old player or it has no CoTeam.
  int team = 1;
  int slot = -1, playerIndex = -1;
  if (old) {
    if (const CoTeam* coTeam = old->GetComponent<CoTeam>()) team = int(coTeam->GetTeam());
    const int oldWorld = old->GetWorld() ? int(old->GetWorld()->GetNumber()) : 0;
    // Gamepad slot and player index are looked up before the references are cleared below, since
    // the new player takes over both. Either stays -1 if not found.
    PlayerGamepads::FindEntity(&slot, oldWorld, old);
    FindPlayerIndex(&playerIndex, old);
    PlayerGamepads::ReplaceEntity(old, nullptr);
    // Has to happen before the player domain is destroyed, while the respawner can still be found
    // through the entity and its listener detached.
    DeregisterForRespawn(old);
    if (playerIndex >= 0) m_players[uint32_t(playerIndex)].Set(nullptr);
  }
  SkippedOnce(scopeSaid, "scope trigger refresh");
  if (Domain* players = Domain::GetKnown(kKD_Player)) players->DestroyAllEntities();
  if (world0) world0->FlushDeletedEntities();
  SkippedOnce(cameraSaid, "camera reset");
  SkippedOnce(effectsSaid, "effects, particles and weather");

  m_completedPrimary = data->m_completedPrimary;
  m_completedSecondary = data->m_completedSecondary;
  ReadSaveState(stream);
  if (tiles) tiles->ReloadFlaggedTiles();

  // Sets time dilation back to normal, so a slowdown from before the restore does not carry over.
  for (int w : {int(WORLD_Game), 1, 3})
    if (SimWorld* world = SimulationManager::Instance().GetWorld(w))
      world->SetTimeScale(SimWorld::kTimeDilation, 1.f);
  if (world0) world0->FlushDeletedEntities();

  playerSetup.options = new (kMem_Gameplay) PlayerOptions(options);
  Entity* fresh = nullptr;
  // With no old player and an empty player list, none is spawned; the missions are restored all
  // the same.
  if (old || m_players.Count() > 0) {
    fresh = SpawnPlayer(team, data->m_playerPosition, quat::kIdentity, &playerSetup, 0,
                        controllerValue, 0, 0);
    if (fresh) {
      if (slot >= 0) PlayerGamepads::SetEntity(slot, fresh);
      if (playerIndex >= 0) m_players[uint32_t(playerIndex)].Set(fresh);
      vec3 position = data->m_playerPosition;
      float ground = 0.f;
      // The ground height replaces the saved one when it is found: saved at y 12 over ground at
      // 10, the player stands at 10. Otherwise the saved height stays.
      if (GroundHeightAt(position, &ground)) position.y = ground;
      if (auto* transform = fresh->GetComponent<CoTransform>()) {
        transform->SetWorldPosition(position);
        transform->SetWorldRotation(quat::kIdentity);
      }
      Log::Get().Printf(kLogCh_All, kLogLevel_Info, "player %d restored at %g %g %g", playerIndex,
                        double(position.x), double(position.y), double(position.z));
    }
  }
  // Comes right after the checkpoint text in the stream, though the player is spawned in between;
  // nothing may read from the stream during that time.
  ReadExtraSaveState(stream);
  // Only the local player gets a HUD; outside a session the local index counts as 0, as in
  // LocalPlayer.
  if (fresh && playerIndex == (local >= 0 ? local : 0))
    if (CoControllerPlayer* controller = GetControllerPlayer(fresh)) controller->CreateHUD();
  StartMissions();
  delete data;
  // Gives the restored game a full interval before the next timed auto save.
  m_autoSaveCountdown = kAutoSaveSeconds;
  m_restoring = false;
}
