#pragma once
// The animation library's globals: its resource types, classes and enumerations.
// Runs once, before the entry function; safe to call again from any thread.
void InitAnimGlobals();
bool AnimGlobalsReady();
