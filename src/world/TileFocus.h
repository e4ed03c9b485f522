#pragma once
// The entity the terrain streams around: in a network game player slot 0 of
// the active session's rules on every peer (so all peers share one physics
// origin), else the local player. Simulation thread.
#include "core/math/Vec.h"

// The focus entity's world position; false without an active session or a
// focus entity.
bool FindTileFocus(vec3* position);
