#pragma once
// Binds the 19 functions of the "sg" library. Run once, by the scene start-up.
void BindSceneScriptFunctions();
// The scene library's start-up list; runs once.
void InitSceneGlobals();
