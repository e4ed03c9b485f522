#pragma once
// The per-entity animation runtime as far as joints go: the rig, the current pose
// (the bind pose until something evaluates one), the float channel values and
// the owner transform, with the queries that place joints in the world. A
// skeleton belongs to its entity: one thread at a time.
#include <cstdint>

#include "anim/Rig.h"
#include "anim/SkeletonPose.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Quat.h"

class CoTransform;

class Skeleton {
 public:
  // The rig must outlive the skeleton.
  explicit Skeleton(const Rig* rig);
  ~Skeleton() = default;
  Skeleton(const Skeleton&) = delete;
  Skeleton& operator=(const Skeleton&) = delete;

  const Rig* GetRig() const { return m_rig; }
  SkeletonPose& Pose() { return m_pose; }
  Array<float>& ChannelValues() { return m_channels; }
  void SetOwnerTransform(CoTransform* owner) { m_owner = owner; }
  CoTransform* GetOwnerTransform() const { return m_owner; }
  // Joints below the current level's joint count are evaluated.
  uint32_t CurrentLevelJointCount() const { return m_rig->LevelCount(m_currentLevel); }

  // The owner's world transform (brought up to date first), or the identity.
  void GetOwnerTransform(Transform& out) const;
  // Position and rotation of the joint in model space, made valid first.
  void GetJointModelTransform(uint8_t joint, Transform& out);
  void GetJointWorldTransform(uint8_t joint, Transform& out);
  void GetJointWorldTransformAndScale(uint8_t joint, Transform& out, vec3& scale);
  // False when the rig has no such joint or it is not evaluated at the current
  // level.
  bool GetJointWorldTransformByName(const Name& name, Transform& out);
  // The coarsest level's joint nearest to a world point (the lower index of
  // equals); kNoJoint for a rig without joints.
  uint8_t FindNearestJoint(vec3 point);
  // The nearest of the named joints (each the first rig joint of that name);
  // kNoJoint, and `squaredDistance` untouched, when none is found.
  uint8_t FindNearestNamedJoint(vec3 point, const Array<Name>& names,
                                float* squaredDistance = nullptr);

  Transform m_rootDelta = {{0, 0, 0}, {0, 0, 0, 1}};
  Transform m_rootPose = {{0, 0, 0}, {0, 0, 0, 1}};
  bool m_postEvents = true;
  uint8_t m_requestedLevel = 0;
  uint8_t m_currentLevel = 0;

 private:
  const Rig* m_rig;
  CoTransform* m_owner = nullptr;
  SkeletonPose m_pose;
  Array<float> m_channels{kMem_Container};
};
