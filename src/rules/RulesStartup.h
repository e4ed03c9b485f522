#pragma once
// Start-up registration of the rules library: its reflected classes, its
// enumerations and the session manager classes.

// Builds the rules library's globals (the cutscene and world libraries' first)
// once; a static initialiser calls it before the entry function. Thread-safe.
void InitRulesGlobals();
// True once InitRulesGlobals has finished.
bool RulesGlobalsReady();
