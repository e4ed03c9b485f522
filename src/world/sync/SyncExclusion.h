#pragma once
// What the lockstep checks leave out. Presentation (cameras, camera controllers,
// sound, debug render, includers, annotations, Flash textures, what derives from
// them, and classes added at start-up) may exist on one peer only or change with
// the local view; so may an entity made of nothing else, or one flagged local
// only. Anything that hashes or compares the simulation across peers asks here.
// Main thread only.
#include <cstdint>

class Component;
class Entity;
class RTTIType;

// Leaves a class (and its descendants) out of the checks. Start-up only; the name
// may be of a class registered later.
void AddSyncExcludedClass(const char* className);
// True when the type is or derives from an excluded class.
bool IsSyncExcluded(const RTTIType* type);
// Changes whenever a class is added, so answers kept elsewhere can be refreshed.
uint32_t GetSyncExclusionGeneration();
// True when the whole entity stays out of the checks: flagged local only, or
// holding at least one presentation component and otherwise nothing but a plain
// CoTransform (which only places the presentation). Null counts as left out.
bool IsEntityLeftOutOfSync(const Entity* entity);
// True when the component feeds the checks: its class is not presentation and its
// entity is not left out.
bool IsComponentSyncChecked(const Component* component);
