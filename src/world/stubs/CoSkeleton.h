#pragma once
// Replaced by: animation (the skeleton component, its rig resource and its animated pose).
// The skeleton of an entity as far as physics reaches it: a rig with joint
// names and joint capsules, and a pose whose model-space joint transforms the
// owner (a tool or a test) sets. Nothing animates it. Simulation thread only.
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "world/Component.h"
#include "world/EntityRef.h"

class CoSkeleton : public Component {
  RTTI_DECLARE_CLASS(CoSkeleton)

 public:
  static constexpr uint8_t kNoJoint = 255;

  // One joint capsule: 32 bytes, in the joint's frame.
  struct JointCapsule {
    uint32_t joint = 0;
    vec3 a{0.f, 0.f, 0.f};
    vec3 b{0.f, 0.f, 0.f};
    float radius = 0.f;
  };
  static_assert(sizeof(JointCapsule) == 32, "capsule records are 32 bytes");

  class Rig {
   public:
    // The joint's index; kNoJoint when no joint has the name. At most 255 joints.
    uint8_t FindJoint(const Name& name) const;
    // False (logged) past 255 joints.
    bool AddJoint(const Name& name);
    uint32_t JointCount() const { return m_names.Count(); }
    const Name& JointName(uint8_t joint) const { return m_names[joint]; }
    Array<JointCapsule>& Capsules() { return m_capsules; }
    const Array<JointCapsule>& Capsules() const { return m_capsules; }
    // Whether the rig lists capsules at all.
    bool m_hasCapsules = false;

   private:
    Array<Name> m_names{kMem_Entity};
    Array<JointCapsule> m_capsules{kMem_Entity};
  };

  struct Pose {
    // Model-space joint transforms, by joint index; identity for joints not set.
    Array<Transform> model{kMem_Entity};
    const Transform& GetModelTransform(uint8_t joint) const;
  };

  CoSkeleton();
  Rig& GetRig() { return m_rig; }
  const Rig& GetRig() const { return m_rig; }
  Pose& GetPose() { return m_pose; }
  const Pose& GetPose() const { return m_pose; }
  // Sets joint's model-space transform (the pose grows to hold it).
  void SetModelTransform(uint8_t joint, const Transform& transform);
  // The skeleton followed when this one copies another's animation.
  void SetMaster(Entity* master) { m_master.Set(master); }
  // The skeleton at the root of the master chain; itself without a master.
  CoSkeleton* GetMasterSkeleton();

 private:
  Rig m_rig;
  Pose m_pose;
  EntityRef m_master;
};
