#pragma once
// The player controller library's start-up: the libraries below, the controller,
// its states and the controls type. Runs once; later calls return at once.
void InitPlayerControlGlobals();
