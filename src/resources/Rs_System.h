#pragma once
// The optical-disc query and the one-time start-up (and shut-down) of the
// resource system.
#include <cstdint>

#include "resources/Rs_DataFolders.h"  // the folders themselves

// Always false: every plain file is read on the hard-disk thread.
bool Rs_IsOnOpticalDisc(const char* path);

// Creates the instance manager, readies the type registry and mounts the packs
// (after the switches are set, before the IO threads start). Later calls do
// nothing until Rs_ShutdownResourceSystem.
void Rs_InitResourceSystem();
bool Rs_IsResourceSystemInitialized();
// Stops the threads, destroys every file and the instance manager.
void Rs_ShutdownResourceSystem();
