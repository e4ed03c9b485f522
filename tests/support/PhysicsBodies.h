#pragma once
// Rigid bodies for tests: a component built from a record that lives until the
// test program ends (no resource system needed).
#include <memory>
#include <vector>

#include "physics/BulletHeaders.h"
#include "physics/ShapeSerialization.h"
#include "world/CoPhysicsRigidBody.h"

namespace test_bodies {

struct OwnedRecord {
  PhysicsRigidBody record;
  std::unique_ptr<btCollisionShape> shape;
};

inline std::vector<std::unique_ptr<OwnedRecord>>& Records() {
  static std::vector<std::unique_ptr<OwnedRecord>> records;
  return records;
}

// Takes the shape. Mass 0 makes a fixed body; the inertia is the shape's own.
inline const PhysicsRigidBody* Record(btCollisionShape* shape, float mass,
                                      vec3 centreOfMass = vec3{0.f, 0.f, 0.f}) {
  auto owned = std::make_unique<OwnedRecord>();
  owned->shape.reset(shape);
  owned->record.m_pBtShape = shape;
  owned->record.m_params.fMass = mass;
  owned->record.m_params.fFriction = 0.5f;
  owned->record.m_params.vCenterOfMass = centreOfMass;
  btVector3 inertia(0, 0, 0);
  if (mass > 0.f) shape->calculateLocalInertia(mass, inertia);
  owned->record.m_params.vInertiaTensor = vec3{inertia.x(), inertia.y(), inertia.z()};
  Records().push_back(std::move(owned));
  return &Records().back()->record;
}

// An unattached rigid body of that record at `at`.
inline CoPhysicsRigidBody* Body(const PhysicsRigidBody* record, vec3 at, float mass) {
  auto* body = new (kMem_Entity) CoPhysicsRigidBody();
  body->UseRecord(record);
  if (!(mass > 0.f)) body->SetFixed(true);
  body->SetLocalPosition(at);
  return body;
}

inline CoPhysicsRigidBody* Box(vec3 half, float mass, vec3 at) {
  return Body(Record(new btBoxShape(btVector3(half.x, half.y, half.z)), mass), at, mass);
}

inline CoPhysicsRigidBody* Sphere(float radius, float mass, vec3 at) {
  return Body(Record(new btSphereShape(radius), mass), at, mass);
}

}  // namespace test_bodies
