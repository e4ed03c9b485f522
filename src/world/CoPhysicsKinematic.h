#pragma once
// CoPhysicsKinematic: an animated character's extra collision object that
// follows its skeleton: a kinematic ghost holding one capsule per joint named
// in RagdollImportJoints, taken from the rig's joint capsules. It simulates
// nothing and is never pushed; rays, sweeps and regions see it, so hits land
// on limbs. Teammates' ghosts can be made to ignore each other. It lives on the
// character's entity, or on one of its own parented to the character
// (AttachToParent). Simulation thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "world/CoPhysics.h"

class btPairCachingGhostObject;
class btCompoundShape;
class SkeletonJoints;

class CoPhysicsKinematic : public CoPhysics {
  RTTI_DECLARE_CLASS(CoPhysicsKinematic)

 public:
  // One capsule of the compound, in its joint's frame.
  struct RagdollPart {
    vec3 position{0.f, 0.f, 0.f};
    quat rotation{0.f, 0.f, 0.f, 1.f};
    uint16_t joint = 0;
  };

  // Layer kLAYER_ExtraCharacterPhantoms, flesh.
  CoPhysicsKinematic();
  ~CoPhysicsKinematic() override;

  void OnMessage(Message* message) override;
  void OnAttach() override;
  void OnDetach() override;
  // Follows the transform, reads back, then moves the capsules to the joints.
  void Tick(float dt) override;
  void OnComponentAdded(Component* component) override;
  void OnParentChanged(CoTransform* newParent, const Transform* local) override;

  void SetMass(float mass) override;
  float GetMass() const override { return m_mass; }
  // Records the world only: the ghost enters it when its compound is built.
  void AddToWorld(physics::PhysicsWorld* world, Array<btCollisionObject*>* deferred) override;
  void RemoveFromWorld(Array<btCollisionObject*>* removed) override;
  void ReadBodyTransform() override;
  void WriteBodyTransform(uint32_t mask, vec3 position, const quat& rotation) override;
  void SetBodyLinearVelocity(vec3) override {}
  void SetBodyAngularVelocity(vec3) override {}
  void ApplyBodyImpulse(vec3) override {}
  void ApplyBodyAngularImpulse(vec3) override {}
  void RefreshCollisionFilter() override;
  // A constant unit box, whatever the capsules.
  Box3 GetLocalBounds() const override { return Box3{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}}; }

  // Rebuilds the compound from the skeleton's rig; replaces any earlier one.
  void BuildRagdollShape(SkeletonJoints* skeleton);
  // Moves the compound's children to the skeleton's current joint poses.
  void UpdateRagdollShape();
  void SetTeammateCollisionDisabled(bool disabled);
  bool GetTeammateCollisionDisabled() const { return m_teammateCollisionDisabled; }
  uint32_t AddRagdollPart();

  const Array<RagdollPart>& GetRagdollParts() const { return m_parts; }
  btPairCachingGhostObject* GetGhost() const { return m_ghost; }
  btCompoundShape* GetCompound() const { return m_compound; }
  bool IsGhostInWorld() const { return m_ghostInWorld; }

  bool m_attachToParent = false;
  Array<Name> m_ragdollImportJoints{kMem_Entity};

 private:
  friend class CoPhysicsKinematicAttributes;
  SkeletonJoints* FindSkeleton() const;
  void ReleaseCompound();

  bool m_teammateCollisionDisabled = false;
  float m_mass = 100.f;
  Array<RagdollPart> m_parts{kMem_Entity};
  btPairCachingGhostObject* m_ghost = nullptr;
  btCompoundShape* m_compound = nullptr;
  bool m_ghostInWorld = false;
};
