#pragma once
// The physics side of a placed entity: the collision filter word (layer, team
// mode, team), the cached horizontal radius, the linear velocity and, when a
// shape is given and its world has physics, a rigid body. The body takes the
// transform's placement when it changes and writes its simulated placement back
// quietly after every physics step. Simulation thread only.
#include <cstdint>

#include "core/math/Vec.h"
#include "physics/CollisionFilter.h"
#include "physics/PhysicsWorld.h"
#include "world/CoTransform.h"

// Layer or query in bits 0-4, team collision mode in bits 15-16, team in 17-20.
struct CollisionFilter {
  uint32_t word = 0;

  uint32_t Layer() const { return word & 0x1fu; }
  uint32_t TeamMode() const { return (word >> 15) & 0x3u; }
  uint32_t Team() const { return (word >> 17) & 0xfu; }
  void SetLayer(uint32_t layer) { word = (word & ~0x1fu) | (layer & 0x1fu); }
  void SetTeamMode(uint32_t mode) { word = (word & ~(0x3u << 15)) | ((mode & 0x3u) << 15); }
  void SetTeam(uint32_t team) { word = (word & ~(0xfu << 17)) | ((team & 0xfu) << 17); }
};

class CoPhysics : public CoTransform {
  RTTI_DECLARE_CLASS(CoPhysics)

 public:
  enum class ShapeKind { kNone, kBox, kSphere };

  ~CoPhysics() override;
  void OnAttach() override;
  void OnDetach() override;
  void OnTransformChanged(bool positionChanged, bool rotationChanged) override;

  // The body's shape and mass (0: static), used when the body is made; refused
  // (logged on "Phys", nothing changed) when not finite or not positive.
  bool SetBoxShape(vec3 halfExtents);
  bool SetSphereShape(float radius);
  bool SetMass(float mass);
  physics::PhysicsBody* GetBody() const { return m_body; }
  // Pushes the changes queued since the last physics step to the body; the world
  // calls it for every physics component, roots first, before it steps physics.
  void ApplyPendingChanges() {}

  // Impulses reach the body at once and show from the next physics step;
  // non-finite ones are refused with a "Phys" line.
  void AddImpulse(vec3 impulse);
  void AddImpulseAtPoint(vec3 impulse, vec3 point);
  void AddAngularImpulse(vec3 impulse);
  void SetPendingAngularVelocity(vec3 velocity);

  // The team goes into the filter word; teams without a record (kTEAM_Default)
  // leave it unchanged, logged.
  void SetTeam(int team);
  int GetTeam() const { return int(m_filter.Team()); }
  // Marks the filter refresh pending.
  void SetCollisionLayer(uint32_t layer);
  uint32_t GetCollisionLayer() const { return m_filter.Layer(); }
  const CollisionFilter& GetCollisionFilter() const { return m_filter; }
  bool IsFilterRefreshPending() const { return m_filterRefreshPending; }

  void GetVelocity(vec3& out) const { out = m_velocity; }
  void SetVelocity(vec3 velocity) { m_velocity = velocity; }
  float GetHorizontalRadius() const { return m_horizontalRadius; }
  void SetHorizontalRadius(float radius) { m_horizontalRadius = radius; }

 private:
  struct StepListener : physics::PhysicsStepObserver {
    void OnPhysicsStep() override;
    CoPhysics* owner = nullptr;
  };
  void CreateBody();
  void DestroyBody();
  void WriteBack();

  physics::PhysicsBody* m_body = nullptr;
  physics::PhysicsWorld* m_bodyWorld = nullptr;
  StepListener m_stepListener;
  ShapeKind m_shapeKind = ShapeKind::kNone;
  vec3 m_halfExtents{0.5f, 0.5f, 0.5f};
  float m_radius = 0.5f;
  float m_mass = 0.f;
  bool m_writingBack = false;
  CollisionFilter m_filter;
  bool m_filterRefreshPending = false;
  float m_horizontalRadius = 0.f;
  vec3 m_velocity{0.f, 0.f, 0.f};
};

// Vehicles: known by their class record.
class CoPhysicsVehicleBase : public CoPhysics {
  RTTI_DECLARE_CLASS(CoPhysicsVehicleBase)
};

// A walking character's body; its states say whether it stands or falls.
class CoPhysicsCharacter : public CoPhysics {
  RTTI_DECLARE_CLASS(CoPhysicsCharacter)

 public:
  class BaseState : public ComponentState {
    RTTI_DECLARE_CLASS(BaseState)
  };
  // In the air: an actor in this state (or one derived from it) cannot interact.
  class PhysFalling : public BaseState {
    RTTI_DECLARE_CLASS(PhysFalling)
  };
  bool IsFalling() const;
};

// The entity's physics component when it is a character, else null.
CoPhysicsCharacter* GetPhysicsCharacter(const Entity* entity);
