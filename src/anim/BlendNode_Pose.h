#pragma once
// A leaf that freezes the skeleton's pose at the moment it is added and replays
// it like a clip, hiding the events of everything below it. Made on the
// simulation thread; Advance and BuildSampleJob run in the step's task.
#include <cstdint>

#include "anim/BlendNode.h"
#include "anim/Skeleton.h"

class PoseAnimation;

class BlendNode_Pose : public BlendNode {
 public:
  BlendNode_Pose() : BlendNode(kBNK_Pose) {}
  ~BlendNode_Pose() override;

  BlendNode* CloneRemapped(const AnimMap*) const override { return nullptr; }
  bool CopyStateTo(const AnimMap*, BlendNode*) const override { return false; }
  // Never finishes. Refused (logged) for a weight that is not finite.
  bool Advance(float weight, float dt) override;
  bool PostEvents(uint8_t* claims) override;
  void ReleaseEvents() override {}
  // Captures the joints of the skeleton's current level.
  void Bind(Skeleton* skeleton) override;
  void Unbind() override;

  static void BuildSampleJob(BlendNode_Pose* node, float weightScale, uint32_t levelJoints,
                             float* remaining, Array<SampleJob>& jobs);

  uint32_t CapturedCount() const { return m_captured; }
  float Weight() const { return m_weight; }

 private:
  PoseAnimation* m_pose = nullptr;  // owned
  uint8_t* m_pairs = nullptr;
  float* m_trackWeights = nullptr;
  float m_weight = 0.0f;
  uint16_t m_captured = 0;
  uint16_t m_coarsestJoints = 0;
};
