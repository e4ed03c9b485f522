#pragma once
// A locomotion and a body for tests and demos, never registered in the game:
// CoLocomotionTest picks its focus, turns by the body channel and moves its
// entity by move input × "TopSpeed" × scaler each step; CoKinematicCapsuleTest is
// a physics component without a physics body, placed only by whoever moves it,
// with a braking acceleration from data. Its velocity is what its mover last
// reported, since no body measures one. Simulation thread only.
#include "core/math/Box3.h"
#include "world/CoLocomotion.h"
#include "world/CoPhysics.h"

class CoLocomotionTest : public CoLocomotion {
  RTTI_DECLARE_CLASS(CoLocomotionTest)

 public:
  CoLocomotionTest() : CoLocomotion(180.f) {}

  float GetMaxSpeed(float factor) override { return m_topSpeed * GetSpeedScale() * factor; }
  void Tick(float dt) override;

  float m_topSpeed = 2.f;
};

class CoKinematicCapsuleTest : public CoPhysics {
  RTTI_DECLARE_CLASS(CoKinematicCapsuleTest)

 public:
  float GetBrakingAcceleration(float factor) const override { return m_braking * factor; }
  void SetMass(float) override {}
  float GetMass() const override { return 0.f; }
  void AddToWorld(physics::PhysicsWorld*, Array<btCollisionObject*>*) override {}
  void RemoveFromWorld(Array<btCollisionObject*>*) override {}
  void ReadBodyTransform() override {}
  void WriteBodyTransform(uint32_t, vec3, const quat&) override {}
  void SetBodyLinearVelocity(vec3 velocity) override { m_movedVelocity = velocity; }
  void SetBodyAngularVelocity(vec3) override {}
  void ApplyBodyImpulse(vec3) override {}
  void ApplyBodyAngularImpulse(vec3) override {}
  void RefreshCollisionFilter() override {}
  vec3 GetVelocity() const override { return m_movedVelocity; }
  void SetVelocity(vec3 velocity) override {
    CoPhysics::SetVelocity(velocity);
    m_movedVelocity = CoPhysics::GetVelocity();
  }
  float GetCollisionRadius() const override { return m_radius; }
  Box3 GetLocalBounds() const override {
    return Box3{{-m_radius, 0.f, -m_radius}, {m_radius, m_height, m_radius}};
  }

  float m_radius = 0.35f;
  float m_height = 1.8f;
  float m_braking = 0.f;
  vec3 m_movedVelocity{0.f, 0.f, 0.f};
};

// Registers both classes once (after the world's own); false when that failed.
bool RegisterLocomotionTestClasses();
