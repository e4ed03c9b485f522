/*
 * Fills the enum registry with names paired with their values, then asks the type registry for a
 * fixed list of engine classes. RegisterGameEnumerations drives it all: the base entity class goes
 * first, the tables owned by other modules and the single enumerators follow, and TouchEngineTypes
 * runs last. Nothing is kept here between calls; the results live in the registries.
 */
#include "game/GameEnumerations.h"

#include "camera/CameraManager.h"
#include "combat/CombatEnums.h"
#include "input/InputCodes.h"
#include "nav/NavigationSystemGraph.h"
#include "physics/PhysicalSurfaceMap.h"
#include "reflect/EnumRegistry.h"
#include "reflect/RTTIType.h"
#include "world/CoPhysicsCharacter.h"
#include "rules/GameProfile.h"
#include "world/Prototype.h"
#include "cutscene/TutorialCardSet.h"
#include "world/WorldEnums.h"
#include "world/WorldType.h"
#include "world/components/CoDebugRender.h"
#include "world/level/LevelData.h"
#include "world/level/TileData.h"

// The enumerator is written once and gives both arguments, so name and value cannot drift apart:
// GAME_ENUM(STICK_Invalid) registers "STICK_Invalid" with -1. Renaming an enumerator therefore
// also changes the name that data and scripts must use.
#define GAME_ENUM(name) EnumRegistry::Register(#name, name)

// Spellings must match the registered type names, since a mismatch only lowers the count from
// TouchEngineTypes.
const char* const kTouchedEngineTypes[] = {
    "CoAnnotation",
    "CoCustomSimulation",
    "CoCutsceneTrigger",
    "CoEnvironmentTrigger",
    "CoNavWaypoint",
    "CoOccluder",
    "CoLocator",
    "CoPhysicsKinematic",
    "CoPhysicsTrigger",
    "CoPlayerStart",
    "CoScopeTrigger",
    "CoTriggerVolume",
    "CoFur",
    "CoIncluder",
    "CoFlashTexture",
    "CoMetaEnvironment",
    "CoObstacle",
    "CoPathObstruction",
    "CoSimulation_D23_Tall",
    "CoSoundData",
    "CoSoundEmitter",
    "EffectEvent",
    "CameraShakeEvent",
    "DecalEvent",
    "LightEvent",
    "MaterialEvent",
    "MeshEvent",
    "MetaparticleEvent",
    "ParticleEvent",
    "PostEvent",
    "ProjectedLightEvent",
    "RigidBodyEvent",
    "SoundEvent",
    "TimeEvent",
    "LuaAction",
    "AnimEvent_Footstep",
    "AnimEvent_GoRagdoll",
    "AnimEvent_HideAttachment",
    "AnimEvent_PlaySound",
    "AnimEvent_RemoveEntity",
    "AnimEvent_SpawnEntity",
    "AnimEvent_SpawnParticles",
    "AnimEvent_UnhideAttachment",
    "Domain",
    "TerrainTile",
};
// Derived from the array, so adding or removing a name needs no second edit.
const int kTouchedEngineTypeCount = int(sizeof kTouchedEngineTypes / sizeof kTouchedEngineTypes[0]);

int TouchEngineTypes() {
  int known = 0;
  // Each comparison adds 1 or 0, so an unknown class is skipped without stopping the loop. The
  // GetAttributes calls below do not affect the count.
  for (const char* name : kTouchedEngineTypes)
    known += RTTITypeRegistry::FindByName(name) != nullptr;
  (void)LevelData::GetAttributes();
  (void)TileData::GetAttributes();
  // A level's waypoint graph reads its rows through these, first during a game.
  (void)NavWaypoint::GetAttributes();
  (void)NavPolyline::GetAttributes();
  // A character's extra phantoms, read with its data.
  (void)CoPhysicsCharacter::ExtraPhantom::GetAttributes();
  // A tutorial-card set reads its records through this, first during a game.
  (void)TutorialCard::GetAttributes();
  return known;
}

void RegisterGameEnumerations() {
  // Data names plain entities' prototype as a class.
  Prototype::RegisterBaseEntity();

  RegisterButtonIDs();
  RegisterDirections();
  RegisterWorldEnums();  // factions, teams, mission outcomes, known domains, slot states
  RegisterPhysicalMaterialEnums();
  GAME_ENUM(kCAMERA_Chase);
  GAME_ENUM(kCAMERA_KillShot);
  GAME_ENUM(kCAMERA_Scripted);
  GAME_ENUM(kCAMERA_Custom);
  RegisterRenderTypeEnum();
  RegisterAvatarOrders();
  RegisterDamageTypes();
  RegisterArmorTypes();
  RegisterBuffSlots();
  RegisterInventorySlots();
  RegisterPlayerAbilities();
  RegisterOrderAbilities();

  // Values repeat across enumerations, as STICKAXIS_X and STICK_Left are both 0, so a value alone
  // does not identify a name.
  GAME_ENUM(STICKAXIS_X);
  GAME_ENUM(STICKAXIS_Y);
  GAME_ENUM(STICK_Left);
  GAME_ENUM(STICK_Right);
  GAME_ENUM(STICK_Invalid);
  GAME_ENUM(kTTT_None);
  GAME_ENUM(kTTT_RecenterOrigin);
  GAME_ENUM(kMT_Roving);
  GAME_ENUM(kMT_Fixed);

  GAME_ENUM(kULC_None);
  GAME_ENUM(kULE_None);
  GAME_ENUM(kULR_UnlockedByDefault);

  RegisterWorldTypeEnum();

  // The count is dropped here, so unknown classes do not stop start-up.
  TouchEngineTypes();
}
