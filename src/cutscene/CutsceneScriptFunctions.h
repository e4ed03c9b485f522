#pragma once
// The cutscenes' script functions.

// Binds the "game" library's BindEntityToCutsceneTrigger. Run once, by the
// cutscene library's start-up.
void BindCutsceneScriptFunctions();
