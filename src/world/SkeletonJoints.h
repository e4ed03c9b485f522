#pragma once
// What world-side components (joint phantoms, attach actions) reach of an
// entity's animated skeleton: joints by name, the capsules its rig lists for
// them, where the current pose puts them in model space, and attaching a
// transform to one. The animation library's skeleton
// component answers it and installs the finder at start-up; the world cannot
// see that library. Simulation thread only.
#include <cstdint>

#include "core/Name.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"

class Component;
class CoTransform;
class Entity;

class SkeletonJoints {
 public:
  static constexpr uint8_t kNoJoint = 255;

  // One joint capsule: 32 bytes, in the joint's frame (a rig record as it lies).
  struct JointCapsule {
    uint32_t joint = 0;
    vec3 a{0.f, 0.f, 0.f};
    vec3 b{0.f, 0.f, 0.f};
    float radius = 0.f;
  };
  static_assert(sizeof(JointCapsule) == 32, "capsule records are 32 bytes");

  // The joints of a skeleton component, or null when the component is none.
  using Finder = SkeletonJoints* (*)(Component* component);
  static void SetFinder(Finder finder);
  static SkeletonJoints* Of(Component* component);
  // The joints of the entity's skeleton component, or null.
  static SkeletonJoints* OfEntity(const Entity* entity);

  // The joints of the skeleton this one stands for (itself without a master).
  virtual SkeletonJoints* GetMasterJoints() = 0;
  // The joint's index; kNoJoint without a rig or such a joint.
  virtual uint8_t FindJoint(const Name& name) const = 0;
  // Whether the rig lists capsules at all.
  virtual bool HasCapsules() const = 0;
  // The first capsule of the joint; false when it has none.
  virtual bool FindCapsule(uint8_t joint, JointCapsule& out) const = 0;
  // The joint's model-space transform; the identity for a joint outside the pose.
  virtual Transform GetJointModelTransform(uint8_t joint) = 0;
  // Parents the transform to the joint at `local` from it; false (nothing
  // changed) for a joint the skeleton lacks.
  virtual bool AttachTransformToJoint(CoTransform* transform, uint8_t joint,
                                      const Transform& local) {
    (void)transform, (void)joint, (void)local;
    return false;
  }

 protected:
  ~SkeletonJoints() = default;
};
