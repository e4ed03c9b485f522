#pragma once
// The peers' plain Bullet world: stock parts, the engine's gravity, and none of
// the per-step work our world leaves out, so both sides step the same thing.

#include "physics/BulletHeaders.h"

struct BulletPeerWorld {
  // Shapes made per body belong to the world; shared ones (`ownsShapes` false)
  // outlive it.
  explicit BulletPeerWorld(bool ownsShapes)
      : dispatcher(&configuration),
        world(&dispatcher, &broadphase, &solver, &configuration),
        ownsShapes(ownsShapes) {
    world.setGravity(btVector3(0, -10, 0));
    world.setForceUpdateAllAabbs(false);
    world.setLatencyMotionStateInterpolation(false);
  }
  ~BulletPeerWorld() {
    for (int i = world.getNumCollisionObjects(); i-- > 0;) {
      btCollisionObject* o = world.getCollisionObjectArray()[i];
      world.removeCollisionObject(o);
      if (ownsShapes) delete o->getCollisionShape();
      if (btRigidBody* body = btRigidBody::upcast(o)) delete body->getMotionState();
      delete o;
    }
  }
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher;
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world;
  const bool ownsShapes;
};
