#pragma once
// Start-up registration of the cutscene library: its reflected classes.

// Builds the cutscene library's globals (the world library's first) once; a
// static initialiser calls it before the entry function. Thread-safe.
void InitCutsceneGlobals();
// True once InitCutsceneGlobals has finished.
bool CutsceneGlobalsReady();
