#pragma once
// The game's saves as the program runs them: the signed-in profile (one, made at
// start-up, its options read from "prefs.sav"), its save queue advanced once a
// frame, the rules' reload fade on the scene, and the "game" script functions of
// missions, respawn and save states. Main thread.
class RenderTargetSet;

// Makes the profile and gives it to the session manager; `targets` (may be null)
// takes the fade of a reload on death.
void InstallGameSaves(RenderTargetSet* targets);
// Writes what waits and lets the profile go (after the session manager ended its game).
void RemoveGameSaves();
// One record of the profile's queue.
void UpdateGameSaves();
// The "game" and "debug" functions of missions, respawn and saves; before any
// script state.
void BindGameSaveScriptFunctions();
