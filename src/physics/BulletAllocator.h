#pragma once
// Bullet's allocations go through the engine allocator, counted under "Bullet".
// Installed once at start-up (the physics library's start-up list), before any
// Bullet object exists, and never changed afterwards: a block Bullet took from
// one allocator must go back to the same one.

namespace physics {

// Installs the hooks the first time; later calls do nothing. Thread-safe.
void InstallBulletAllocator();
// True once the hooks are in.
bool IsBulletAllocatorInstalled();

}  // namespace physics

// The physics library's globals: core's, then the Bullet allocator.
void InitPhysicsGlobals();
