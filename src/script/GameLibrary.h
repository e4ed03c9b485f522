#pragma once
// The "game" library's functions over entities, transforms, teams, domains and
// random numbers, with their companions in "input", "anim", "domain", "session",
// "app" and "profile". Each checks its own arguments (ScriptArgs.h).
#include <cstdint>

#include "core/Array.h"
#include "core/math/Vec.h"
#include "world/EntityRef.h"

class SimWorld;

// The entities whose collision objects overlap a sphere in the world, each once;
// answers how many it appended. Region searches and radial pushes go through it;
// by default it asks the world's physics, and null puts that back (tests stand in
// their own).
using EntityRegionQuery = uint32_t (*)(SimWorld* world, vec3 centre, float radius, uint32_t mask,
                                       Array<EntityRef>& out);
void SetEntityRegionQuery(EntityRegionQuery query);

// World 0's ground under the point: the terrain, or (unless terrain only) a
// static object standing higher on it. False, `height` untouched or the point's
// own height, where world 0 has no physics or there is no terrain.
bool World0GroundHeight(vec3 point, bool terrainOnly, float* height);

// Binds the functions. Run once, by the script start-up.
void BindGameLibraryFunctions();
