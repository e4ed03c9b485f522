#pragma once
// Leaves that change the sampled pose instead of giving a clip: they claim a
// share of some joints during the gather, then, after sampling, move those
// joints toward their own result so that each keeps exactly its claimed share.
// Owners set their values on the simulation thread between steps; claims run in
// the step's task, Apply on the simulation thread after the post-step pass.
#include <cstdint>

#include "anim/BlendNode.h"
#include "anim/JointTransform.h"
#include "core/Name.h"

class BlendNode_Procedural : public BlendNode {
 public:
  ~BlendNode_Procedural() override;

  BlendNode* CloneRemapped(const AnimMap*) const override { return nullptr; }
  bool CopyStateTo(const AnimMap*, BlendNode*) const override { return false; }
  // Never finishes. Refused (logged) for a weight that is not finite.
  bool Advance(float weight, float dt) override;
  bool PostEvents(uint8_t*) override { return false; }
  void ReleaseEvents() override {}
  void Unbind() override;
  // Changes the sampled pose; `totals` are the procedural weights of the step.
  virtual void Apply(float* totals, Skeleton& skeleton) = 0;

  // Copies the joint list (255 for a joint the rig lacks); the order key is the
  // lowest joint.
  void SetJoints(const uint8_t* joints, uint32_t count);
  // Claims of the level's listed joints; true when any listed joint is in the
  // level.
  static bool ClaimWeights(BlendNode_Procedural* node, float* totals, float weightScale,
                           uint32_t levelJoints, const float* remaining);
  // The lerp factor that leaves this node its claimed share of listed joint
  // `index`; takes the claim back out of the totals. Call in application order.
  float BlendFactor(float* totals, uint32_t index) const;

  uint8_t OrderKey() const { return m_orderKey; }
  uint32_t JointCount() const { return m_jointCount; }
  uint8_t JointAt(uint32_t i) const { return m_joints[i]; }
  float ClaimAt(uint32_t i) const { return m_claims[i]; }
  float Weight() const { return m_weight; }

 protected:
  explicit BlendNode_Procedural(BlendNodeKind kind = kBNK_Procedural) : BlendNode(kind) {}
  void FreeJoints();

  uint8_t* m_joints = nullptr;
  float* m_claims = nullptr;
  uint32_t m_jointCount = 0;
  uint8_t m_orderKey = 254;
  float m_weight = 0.0f;
};

// A procedural leaf on one named joint; its kinds decide what Apply does.
class BlendNode_OneJointProc : public BlendNode_Procedural {
 public:
  explicit BlendNode_OneJointProc(const Name& joint) : m_jointName(joint) {}
  void Bind(Skeleton* skeleton) override;

 protected:
  Name m_jointName;
};

// Sets two named joints to given transforms, replacing what was sampled.
class BlendNode_Manual : public BlendNode_Procedural {
 public:
  struct Record {
    vec4 translation = {0, 0, 0, 0};
    quat rotation = {0, 0, 0, 1};
    vec3 scale = {1, 1, 1};
    Name joint;
    bool localSpace = false;
    bool childrenFollow = false;
    uint8_t index = 255;
  };

  // The first two names; fewer names give fewer records.
  BlendNode_Manual(const Name* names, uint32_t count);
  // The record of that name takes the transform, in model space with its
  // children following. No effect for a name no record has.
  void SetJointTransform(const Transform& transform, const Name& joint);
  void Bind(Skeleton* skeleton) override;
  void Apply(float* totals, Skeleton& skeleton) override;
  uint32_t RecordCount() const { return m_records.Count(); }
  const Record& RecordAt(uint32_t i) const { return m_records[i]; }

 private:
  InlineArray<Record, 2> m_records{kMem_AnimRuntime};
};

// Adds translation and rotation offsets to named joints.
class BlendNode_Adjust : public BlendNode_Procedural {
 public:
  struct Record {
    Name joint;
    vec3 translation = {0, 0, 0};
    quat rotation = {0, 0, 0, 1};
    uint8_t index = 255;
    bool set = false;
  };

  BlendNode_Adjust(uint32_t maxCount, const Name* names, uint32_t count);
  // The first record of that name takes the offsets. No effect without one.
  void SetAdjustment(const Transform& offset, const Name& joint);
  void Bind(Skeleton* skeleton) override;
  void Apply(float* totals, Skeleton& skeleton) override;

 private:
  Array<Record> m_records{kMem_AnimRuntime};
};
