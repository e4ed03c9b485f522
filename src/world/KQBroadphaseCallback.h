#pragma once
// What becomes of a body that left its physics world's box: a non-persistent
// entity is destroyed (queued once), a persistent one is parked with the tile
// manager until its area is active again, and a body parked on its own (or
// without an entity) is parked bare. Without a tile manager nothing is parked.
// Called by the physics world after its step. Simulation thread only.
#include "physics/PhysicsWorld.h"

class SimWorld;

class KQBroadphaseCallback : public physics::BoundsHandler {
 public:
  explicit KQBroadphaseCallback(SimWorld* world) : m_world(world) {}
  void OnObjectLeftBounds(physics::PhysicsWorld& world, btRigidBody* body) override;

 private:
  SimWorld* m_world;
};
