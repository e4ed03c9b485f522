#pragma once
// The script layer's own script functions and its start-up list.
#include "script/ScriptCatalogue.h"

// Binds this layer's functions: "app" GetCodeBuildVersion and GetDataBuildVersion,
// "rtti" RegisterLuaMethods, GetClassName, GetAttribute and SetAttribute. Run once,
// by InitScriptGlobals.
void BindScriptLayerFunctions();

// Binds the resource log's "debug" StartRsLog and StopRsLog. Run once, by
// InitScriptGlobals.
void BindResourceLogFunctions();
// Binds the "debug" resource functions (SaveResource, UnloadAssets, PreloadAsset,
// PreloadAllAssets, the texture functions) and "rs" RegisterPackfile and
// SetLocalizedPackFile. Run once, by InitScriptGlobals.
void BindResourceScriptFunctions();

// The script layer's globals, after the core's and the reflection library's. Runs
// once; thread-safe.
void InitScriptGlobals();
bool ScriptGlobalsReady();

// Binds the "game" library's SetNavigationGoal, ClearNavigationGoal,
// SetDynamicPathObstructionActive, the path queries (IsOnPath, GetPathHeightAt,
// IsNavigationMoving, GetNearestInvalid, CheckDirectPath, UpdatePathRegion,
// UpdatePathRegionsUnder) and the movement orders (SetIgnorePathfinding,
// StopMoving, MoveToPosition, PathToPosition, MoveToEntity, PathToEntity,
// FollowEntity). Run once, by the script start-up.
void BindNavigationScriptFunctions();
// Binds the "game" library's SetFocus, ReleaseFocus, GetLocomotionSpeedScaler,
// AdjustLocomotionSpeedScaler, LookAt, CreateAttachAction, CreateTurnToAction and
// CreateTurnToActionDirection. Run once, by the script start-up.
void BindLocomotionScriptFunctions();
// Binds the "game" library's SetToPhysStatic and SetTeammateCollisionDisabled.
void BindCharacterScriptFunctions();
// Binds the "game" library's SetLanguage, GetCurrentLanguage and GetLanguages
// and the "debug" library's AddStory, ResetToBaseStory and IsLeetEnabled.
void BindLanguageScriptFunctions();
// Binds the sound emitters' script methods and the "sound" library's MuteEmitter.
void BindSoundScriptFunctions();
// The "sound" library's mute, duck and occlusion functions and the "music"
// library; run by BindSoundScriptFunctions. The one-line note and the answer
// for questions about the local device asked inside a world's tick.
void BindSoundMixScriptFunctions();
bool SoundScriptAsksInLockstep(const char* function);
// Binds the "game" library's EnableIncluder. Run once, by the script start-up.
void BindLevelScriptFunctions();
void BindTriggerScriptFunctions();
// Binds the "debug" library's CreateDebugLine, CreateDebugSphere and
// ClearDebugEntities. Run once, by the script start-up.
void BindDebugRenderScriptFunctions();
// The "debug" switches of the lockstep sync checks.
void BindSyncScriptFunctions();
// Binds the "input" library (BindButton, BindAxis, SetDeadzone, ClearAnyAssignedVG,
// SetEntityForVG), "test" SetInputStreamType, SetZelwinRunning and IsZelwinRunning,
// "game" GetInteractor and "app"
// ToggleConsoleSpam and IsConsoleSpamEnabled, registers the ButtonID names and gives the input
// manager the script host its bindings state needs. Run once, by the script start-up.
void BindInputScriptFunctions();
// Gives the simulation this machine's pads and their rumble, read from the input
// devices. Run once, by the script start-up.
void InstallLocalPads();
