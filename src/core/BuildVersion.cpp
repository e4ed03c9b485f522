/*
 * Holds the one mutable build number, zero-initialised before any code runs.
 */
#include "core/BuildVersion.h"

uint32_t DataBuildVersion = 0;
