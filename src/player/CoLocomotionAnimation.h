#pragma once
// CoLocomotionAnimation: the locomotion of every animated character whose look
// comes from stances. On top of the movement base it keeps the current stance and
// the nodes that stance puts on the skeleton's blend stack (breathing, an overlay,
// head tracking toward the look focus), the stance's effect, occasional idles and
// eye blinks. Abstract: the character and the simple animated locomotion are the
// concrete kinds. Simulation thread only; every draw comes from the world's
// generator.
#include <cstdint>

#include "anim/AnimResource.h"
#include "anim/BlendNode.h"
#include "anim/BlendNode_Control.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Range.h"
#include "core/math/Vec.h"
#include "player/Stance.h"
#include "resources/RsRef.h"
#include "world/CoLocomotion.h"
#include "world/EntityRef.h"
#include "effects/EffectManager.h"

class BlendNode_LookAt;
class BlendStack;
class CoSkeleton;

class CoLocomotionAnimation : public CoLocomotion,
                              public BlendNode::DeleteListener,
                              public BlendNode_Control::LoopListener {
  RTTI_DECLARE_CLASS(CoLocomotionAnimation)

 public:
  explicit CoLocomotionAnimation(float maxAngularVelocity);
  ~CoLocomotionAnimation() override;

  void OnDetach() override;
  void Tick(float dt) override;
  void OnComponentRemoved(Component* other) override;
  void OnComponentsReady() override;

  // Makes `stance` current with its nodes; the current stance again changes nothing.
  virtual void SetStance(Stance* stance, float blendTime);
  // "BaseStance" when it is set; otherwise nothing.
  virtual void SetDefaultStance(float blendTime);
  // Takes the stance's nodes, effect and simulation override away; the current
  // stance pointer stays.
  virtual void ClearStance();

  // The override when set, else the default stance.
  void RefreshStance(float blendTime);
  // Stores the override and applies it (0.1 s) unless the stance is suspended.
  void SetOverrideStance(Stance* stance, float blendTime = 0.1f);
  Stance* GetOverrideStance() const { return m_overrideStance; }
  Stance* GetCurrentStance() const { return m_currentStance; }
  bool IsStanceSuspended() const { return m_stanceSuspended; }

  // Plays any animation as the idle on `entity`'s skeleton; nothing while an
  // idle plays.
  void PlayIdleAnim(const AnimRef& anim, int32_t loops, Entity* entity, float rate, float blendIn,
                    float blendOut, bool updateNow);
  void StopIdle();
  void PlayIdleByIndex(uint32_t index, int32_t loops);
  void SetLinkedEntity(Entity* entity) { m_linkedEntity = EntityRef(entity); }

  bool OnDelete(BlendNode* node) override;
  bool OnLoop(BlendNode_Control* node, float overshoot, bool loopWindow) override;

  // For tests and tools.
  BlendNode_Control* GetBreatheNode() const { return m_breatheNode; }
  BlendNode_Control* GetOverlayNode() const { return m_overlayNode; }
  BlendNode_Control* GetIdleNode() const { return m_idleNode; }
  BlendNode_LookAt* GetLookAtNode() const { return m_lookAtNode; }
  float GetNextIdleTime() const { return m_nextIdleTime; }
  float GetNextBlinkTime() const { return m_nextBlinkTime; }
  int32_t GetIdleLoopsLeft() const { return m_idleLoopsLeft; }
  bool IsIdleHeadTracking() const { return m_idleHeadTracking; }
  const EffectHandle& GetStanceEffect() const { return m_stanceEffect; }

  // The attributes, writable by prototypes and tests.
  Array<Name> m_eyeBlinkJoints{kMem_Entity};
  AnimRef m_eyeBlinkAnim;
  RsRef<Stance> m_baseStance;
  Name m_headJoint;
  vec3 m_headForwardAxis{0.f, 1.f, 0.f};
  vec3 m_headUpAxis{1.f, 0.f, 0.f};
  float m_headAngleLimit = 65.f;
  float m_headAngleBlendDuration = 0.3f;
  bool m_headYawOnly = false;
  float m_minTimeBetweenIdles = 4.f;
  float m_minInitialIdleTime = 5.f;
  float m_idleBlendInTime = 0.25f;
  float m_idleBlendOutTime = 0.25f;
  Range<float> m_idleSpeedRange{0.9f, 1.0f};
  AnimationPriority m_idleAnimationPriority = kAP_Idle;

 protected:
  CoSkeleton* Skeleton() const;
  // The blend stack that drives the skeleton, or null.
  BlendStack* DrivingStack() const;
  float Now() const;
  // a + (b - a) × the next draw × 2^-32.
  float Uniform(float a, float b);
  // Removes a node this component made: its listener first, then the fade.
  static void TakeAway(BlendStack* stack, BlendNode* node, float blendOut);
  static void TakeAway(BlendStack* stack, BlendNode* node);
  // A node of ours went with someone else's removal: leave the entity once the
  // blend stack's pass is over.
  void LeaveEntityLater();

  Stance* m_currentStance = nullptr;
  Stance* m_overrideStance = nullptr;
  BlendNode_Control* m_turnNode = nullptr;
  bool m_stanceSuspended = true;

 private:
  friend class CoLocomotionAnimationAttributes;
  void PlayIdle(uint32_t index, int32_t loops, const AnimRef& anim, Entity* entity);
  void SendIdleTrigger(uint32_t index);
  void StartBlink(BlendStack* stack);

  BlendNode_Control* m_breatheNode = nullptr;
  BlendNode_Control* m_overlayNode = nullptr;
  BlendNode_Control* m_idleNode = nullptr;
  BlendNode_LookAt* m_lookAtNode = nullptr;
  float m_nextBlinkTime = 0.f;
  EffectHandle m_stanceEffect;
  float m_nextIdleTime = 0.f;
  bool m_idleHeadTracking = false;
  bool m_idleInterrupted = true;
  bool m_leavePending = false;
  int32_t m_idleLoopsLeft = 0;
  EntityRef m_linkedEntity;
  bool m_reportedSettings = false;
};

// The entity's locomotion when it is a CoLocomotionAnimation, else null.
CoLocomotionAnimation* GetLocomotionAnimation(const Entity* entity);

// The squared distance between the two entities' world positions (0 without
// transforms).
float EntityDistanceSq(Entity* a, Entity* b);
// {length, yaw, pitch} in degrees: yaw = atan2(x, z); pitch -90 straight up.
vec3 ToSphericalDegrees(vec3 v);

// The "game" library's "SetOverrideStance"; start-up.
void BindStanceScriptFunctions();
bool RegisterLocomotionClasses();
