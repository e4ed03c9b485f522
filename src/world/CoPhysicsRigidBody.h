#pragma once
// CoPhysicsRigidBody: a simulated rigid body built from a PhysicsRigidBody
// resource (shape, mass, inertia, centre of mass, friction, restitution). The
// body is dynamic, fixed (static) or keyframed (moved by its transform); data
// may override mass, friction and restitution, scale the shape uniformly and
// move the centre of mass to the entity's origin. The body reaches the entity
// through a motion state whose centre-of-mass offset carries the resource's
// centre of mass. CoPhysicsFixedRigidBody is the same, made fixed.
// Simulation thread only.
#include "physics/ShapeSerialization.h"
#include "resources/RsRef.h"
#include "world/CoPhysics.h"

class btRigidBody;
struct btDefaultMotionState;
class btCollisionShape;

class CoPhysicsRigidBody : public CoPhysics {
  RTTI_DECLARE_CLASS(CoPhysicsRigidBody)

 public:
  // The default layer kLAYER_Dressing, no resource.
  CoPhysicsRigidBody();
  // Takes a reference on the resource.
  CoPhysicsRigidBody(const RsRef<PhysicsRigidBody>& resource, uint32_t filterWord);
  ~CoPhysicsRigidBody() override;

  void OnAttach() override;
  void OnDetach() override;
  // A fixed body is never read back.
  void Tick(float dt) override;

  // Refused (a "Phys" line naming entity and attribute) when not finite;
  // nothing within 0.00001 of the current mass.
  void SetMass(float mass) override;
  float GetMass() const override;
  bool IsFixed() const override;
  bool ProscribesPathNodes() const { return m_proscribePathNodes; }
  bool IsOnGround() const override { return IsFixed(); }
  void AddToWorld(physics::PhysicsWorld* world, Array<btCollisionObject*>* deferred) override;
  void RemoveFromWorld(Array<btCollisionObject*>* removed) override;
  void SetKeyframed(bool keyframed) override;
  void ReadBodyTransform() override;
  void WriteBodyTransform(uint32_t mask, vec3 position, const quat& rotation) override;
  void SetBodyLinearVelocity(vec3 velocity) override;
  void SetBodyAngularVelocity(vec3 velocity) override;
  void ApplyBodyImpulse(vec3 impulse) override;
  void ApplyBodyAngularImpulse(vec3 impulse) override;
  void RefreshCollisionFilter() override;
  void FollowParent() override;
  Box3 GetLocalBounds() const override;

  // Builds the body once and places it at the transform.
  void CreateBody();
  // The resource or the scale changed while a body exists.
  void RebuildBody();
  // Static when fixed (or concave), kinematic when keyframed, else dynamic.
  void UpdateBodyFlags();
  void ApplyMass();
  void ApplyCenterOfMassAtOrigin();
  // `position` in physics coordinates; the body's centre of mass lands where
  // the resource puts it relative to the entity's origin.
  void SetBodyWorldTransform(const quat& rotation, vec3 position);

  // The resource's record, loaded at once when it is not yet; null without one.
  const PhysicsRigidBody* GetRigidBody() const;
  const RsRef<PhysicsRigidBody>& GetRigidBodyRef() const { return m_resource; }
  void SetRigidBody(const RsRef<PhysicsRigidBody>& resource);
  // A record its owner keeps alive beyond the component, used instead of the
  // resource (tools and tests build bodies without the resource system).
  void UseRecord(const PhysicsRigidBody* record);

  bool GetFixed() const { return m_fixed; }
  void SetFixed(bool fixed);
  bool GetKeyframed() const { return m_keyframed; }
  bool GetCenterOfMassAtOrigin() const { return m_centerOfMassAtOrigin; }
  void SetCenterOfMassAtOrigin(bool on);
  float GetUniformScale() const { return m_uniformScale; }
  // Refused (logged) at 0 or below or not finite.
  void SetUniformScale(float scale);
  float GetFriction() const { return m_frictionOverride; }
  void SetFriction(float friction);
  float GetRestitution() const { return m_restitutionOverride; }
  void SetRestitution(float restitution);
  float GetMaxLinearVelocity() const { return m_maxLinearVelocity; }
  void SetMaxLinearVelocity(float velocity);
  float GetMassOverride() const { return m_massOverride; }

  btRigidBody* GetRigidBodyObject() const { return m_rigidBody; }
  btDefaultMotionState* GetMotionState() const { return m_motionState; }
  btCollisionShape* GetShape() const { return m_shape; }
  // Whether the shape is this component's own scaled copy.
  bool OwnsScaledShape() const { return m_scaledCopy; }

  bool m_proscribePathNodes = true;
  bool m_hasNavMesh = false;
  float m_requiredPathClearance = -1.f;
  ImpactEffectsData m_impactEffects;

 protected:
  bool m_fixed = false;

 private:
  friend class CoPhysicsRigidBodyAttributes;
  // The shape, inertia, mass, friction, restitution and centre-of-mass offset
  // of the resource (or the default box); returns the new body.
  btRigidBody* BuildFromResource(bool reuseMotionState, const btTransform* placeAt);
  void ReleaseShape();
  void Wake();
  bool IsConcaveShape() const;

  btRigidBody* m_rigidBody = nullptr;
  btDefaultMotionState* m_motionState = nullptr;
  btCollisionShape* m_shape = nullptr;
  bool m_scaledCopy = false;
  bool m_defaultBox = false;
  RsRef<PhysicsRigidBody> m_resource;
  const PhysicsRigidBody* m_borrowed = nullptr;
  float m_uniformScale = 1.f;
  bool m_keyframed = false;
  bool m_centerOfMassAtOrigin = false;
  bool m_centerOfMassSaved = false;
  vec3 m_savedCenterOfMass{0.f, 0.f, 0.f};
  float m_massOverride = 0.f;
  float m_frictionOverride = 0.f;
  float m_restitutionOverride = 0.f;
  float m_maxLinearVelocity = 3.4028235e38f;
};

class CoPhysicsFixedRigidBody : public CoPhysicsRigidBody {
  RTTI_DECLARE_CLASS(CoPhysicsFixedRigidBody)

 public:
  CoPhysicsFixedRigidBody() { m_fixed = true; }
};
