#pragma once
// What the path system needs of the entities: the boxes, in the horizontal
// plane, of the fixed static bodies that keep paths off their ground, for the
// region updates the game rules and the navigation script functions queue.
// Main thread.
#include <cstdint>

#include "core/Array.h"
#include "physics/PathObstruction.h"

// For each handle of an entity whose rigid body is fixed, proscribes path
// nodes and meets static queries: its world box {min x, min z, max x, max z}.
// The number of boxes appended.
uint32_t CollectObstacleRegions(const Array<int32_t>& entities, Array<physics::Box2>* boxes);
