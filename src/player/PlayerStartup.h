#pragma once
// The player library's start-up: the libraries below, the enumerations, the
// stance type and the locomotion classes. Runs once; later calls return at once.
void InitPlayerGlobals();
