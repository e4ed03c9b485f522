#pragma once
// A queued behaviour that plays one animation on its entity's skeleton: on
// activation it adds a playing node to the blend stack and listens to it; it
// succeeds after the requested plays, when the node completes or is deleted, or
// when its time limit runs out; deactivated, it fades the node out. Loop and
// delete notices only record what happened: the action's own step (on the
// simulation thread) is where it succeeds.
#include <cstdint>

#include "anim/AnimResource.h"
#include "anim/BlendNode.h"
#include "anim/BlendNode_Control.h"
#include "core/Name.h"
#include "core/math/Vec.h"
#include "resources/RsRef.h"
#include "world/Action.h"

class BlendStack;
class CoSkeleton;

class PlayAnimAction : public ComponentAction,
                       public BlendNode::DeleteListener,
                       public BlendNode::CompleteListener,
                       public BlendNode_Control::LoopListener {
  RTTI_DECLARE_CLASS(PlayAnimAction)

 public:
  static constexpr int32_t kDefaultPriority = 7;  // kAP_AIAnim

  // Made by name: no animation, no mask.
  PlayAnimAction();
  PlayAnimAction(const RsRef<AnimResource>& anim, const Name& mask, int32_t priority);
  PlayAnimAction(const RsRef<AnimResource>& anim, int32_t loopCount);
  PlayAnimAction(const RsRef<AnimResource>& anim, float timeLimit);
  // A record the caller keeps alive (tools, tests), mask "Root", priority 7.
  PlayAnimAction(const AnimResource* record, int32_t loopCount);
  ~PlayAnimAction() override;

  void OnActivated() override;
  void OnDeactivated() override;
  ActionStatus OnTick(float dt) override;
  ActionStatus OnThink(float dt) override;

  bool OnDelete(BlendNode* node) override;
  void OnComplete(BlendNode* node) override;
  bool OnLoop(BlendNode_Control* node, float overshoot, bool loopWindow) override;

  void SetRate(float rate);
  // Loops `count` more times from now (the running node loops again).
  void LoopAgain(int32_t count);
  void ApplyTranslationScale();
  // The node's position (fraction of the duration); 0 without a node.
  float GetTime() const;
  bool HasLoopWindow() const;
  bool GetLoopWindow(float& start, float& end) const;
  void EnableLoopWindow();
  bool IsPastLoopWindow() const;

  BlendNode_Control* GetNode() const { return m_node; }
  int32_t GetLoopCount() const { return m_loopCount; }
  float GetRate() const { return m_rate; }
  const RsRef<AnimResource>& GetAnim() const { return m_anim; }
  bool IsDone() const { return m_done; }

  Name m_mask;
  int32_t m_priority = kDefaultPriority;
  float m_timeLimit = -1.0f;
  float m_blendIn = 0.1f;
  float m_blendOut = 0.1f;
  float m_startPosition = 0.0f;
  uint32_t m_rootFlags = 3;
  vec3 m_translationScale = {1, 1, 1};
  bool m_holdAtEnd = false;
  bool m_forceUpdate = false;

 private:
  const AnimResource* Resource() const;
  BlendStack* Stack() const;
  CoSkeleton* SkeletonComponent() const;
  void Unhook();

  RsRef<AnimResource> m_anim;
  const AnimResource* m_record = nullptr;  // not owned
  int32_t m_loopCount = 1;
  float m_rate = 1.0f;
  BlendNode_Control* m_node = nullptr;  // owned by the stack
  bool m_done = false;
};

bool RegisterPlayAnimActionClasses();
