#pragma once
// Releasing a name that dies with its holder.
#include "core/Name.h"

// Empties the name and, when that was the last reference, takes its entry out of
// the table at once instead of at the purge: for names made in great numbers that
// die with their holder (automatic entity names). Any thread.
void ReleaseNameNow(Name* name);
