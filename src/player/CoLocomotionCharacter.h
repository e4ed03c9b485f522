#pragma once
// CoLocomotionCharacter: the locomotion of the hero and of every walking
// character. It keeps one core stance per way of moving and picks among them by
// the physics state, puts the movement, stop and turn animations on the blend
// stack and drives them from the move input so that root motion carries the
// body, keeps the ground speeds, plants the feet, tilts the body to the ground
// and plays footsteps and the throttle sound. Simulation thread only; the world
// generator is its only source of randomness.
#include <cstdint>

#include "anim/BlendNode_FootIK.h"
#include "audio/SoundManager.h"
#include "core/Array.h"
#include "core/Name.h"
#include "core/math/Vec.h"
#include "physics/PhysicalSurfaceMap.h"
#include "player/CoLocomotionAnimation.h"
#include "player/Directions.h"
#include "player/Stance.h"
#include "reflect/Attribute.h"
#include "resources/RsRef.h"
#include "world/level/LevelPlaceholders.h"

class BlendNode_Adjust;
class BlendNode_CrossFade;
class BlendNode_Motion;
class CoPhysics;

// One core stance per way of moving; the weapon component carries one as well.
struct CoreStanceSet {
  REFLECT_DECLARE_STRUCT(CoreStanceSet)

 public:
  RsRef<Stance> m_groundStance;
  RsRef<Stance> m_boostStance;
  RsRef<Stance> m_fallingStance;
  RsRef<Stance> m_slidingStance;
  RsRef<Stance> m_flyingStance;
  RsRef<Stance> m_underGroundStance;
  RsRef<Stance> m_blockStance;
  RsRef<Stance> m_megaBlockStance;
  RsRef<Stance> m_runningStance;
  RsRef<Stance> m_evadingStance;
  RsRef<Stance> m_tiredStance;
  RsRef<Stance> m_drunkStance;
};
DECLARE_CLASS_SPELLING(CoreStanceSet, "struct CoreStanceSet");

// The joints the get-up code reads.
struct GetUpSetup {
  REFLECT_DECLARE_STRUCT(GetUpSetup)

 public:
  Name m_rootJoint{"Root"};
  Name m_shoulderJoint{"Rt_Shoulder"};
  Name m_spineTopJoint{"SpineTop"};
};
DECLARE_CLASS_SPELLING(GetUpSetup, "struct GetUpSetup");

// One effect per physical material: footsteps and impacts look their effect up
// by the ground's material. A resource in the text form of reflected data.
struct EffectTable {
  REFLECT_DECLARE_STRUCT(EffectTable)

 public:
  static constexpr uint32_t kSlots = uint32_t(kPMT_Num) + 1;
  // The effect of the material; none outside 0-26.
  const RsRef<Effect>* Find(int32_t material) const;

  RsRef<Effect> m_effects[kSlots];
};
DECLARE_CLASS_SPELLING(EffectTable, "class EffectTable");
Rs_Descriptor* EffectTableDescriptor();
RS_DESCRIPTOR_OF(EffectTable, EffectTableDescriptor());
// Start-up: the "EffectTable" resource type.
Rs_Descriptor* RegisterEffectTableResourceType();

class CoLocomotionCharacter : public CoLocomotionAnimation {
  RTTI_DECLARE_CLASS(CoLocomotionCharacter)

 public:
  CoLocomotionCharacter();
  ~CoLocomotionCharacter() override;

  void OnMessage(Message* message) override;
  void OnAttach() override;
  void OnDetach() override;
  void Tick(float dt) override;

  // The speed scaler × the top speed × `factor`.
  float GetMaxSpeed(float factor) override;
  // The body faces the movement; everything else looks ahead.
  FocusKind GetDefaultFocusKind(uint32_t channel) const override;
  void OnFootstep(vec3 position, bool playFX, bool playSound) override;

  void SetStance(Stance* stance, float blendTime) override;
  // Blocking, then the physics state, picks a core stance; nothing while an
  // override or the suspension holds.
  void SetDefaultStance(float blendTime) override;
  void ClearStance() override;
  bool OnDelete(BlendNode* node) override;

  // The core stances, from the weapon's set while one is equipped; null for an
  // empty entry. Sliding falls back to falling.
  Stance* GetGroundStance() { return Core(&CoreStanceSet::m_groundStance); }
  Stance* GetBoostStance() { return Core(&CoreStanceSet::m_boostStance); }
  Stance* GetFallingStance() { return Core(&CoreStanceSet::m_fallingStance); }
  Stance* GetSlidingStance();
  Stance* GetBlockStance() { return Core(&CoreStanceSet::m_blockStance); }
  Stance* GetMegaBlockStance() { return Core(&CoreStanceSet::m_megaBlockStance); }
  Stance* GetTiredStance() { return Core(&CoreStanceSet::m_tiredStance); }
  Stance* GetDrunkStance() { return Core(&CoreStanceSet::m_drunkStance); }

  // The override's forward speed while it is on, else the forward ground speed.
  float GetTopSpeed() const;
  // One speed for all four directions; off writes -1 into all four.
  void EnableTopSpeedOverride(float speed);
  void DisableTopSpeedOverride();
  // Takes a look focus slot on the entity (dropping the one held before).
  void LookAtEntity(Entity* entity, vec3 offset);
  void SetAttachedToParent(bool attached);
  void UpdateGroundSpeeds();

  // Puts the stance's movement nodes on the blend stack.
  void BuildMovementNodes(Stance* stance, float blendTime);
  // One step of the movement; true when the character stands still.
  bool UpdateMovement(float dt, BlendStack* stack);

  // The accessor attributes.
  float GetAirSpeed() const { return m_airSpeed; }
  void SetAirSpeed(float speed) { m_airSpeed = speed; }
  float GetMaxMovingTurnAngle() const;
  void SetMaxMovingTurnAngle(float degrees);
  float GetMaxMovementAngle() const;
  void SetMaxMovementAngle(float degrees);
  bool IsMovingTurnLimitOn() const { return m_movingTurnLimitOn; }

  // The state, for tests and tools.
  BlendNode_Motion* GetForwardMotionNode() const { return m_forwardMotion; }
  BlendNode_Motion* GetStrafeMotionNode() const { return m_strafeMotion; }
  BlendNode_CrossFade* GetMovementNode() const { return m_movementNode; }
  BlendNode_Control* GetStopNode() const { return m_stopNode; }
  BlendNode_Control* GetTurnNode() const { return m_turnNode; }
  BlendNode_CrossFade* GetTurnCrossFade() const { return m_turnCrossFade; }
  BlendNode_FootIK* GetFootIKNode() const { return m_footIKNode; }
  BlendNode_Adjust* GetAlignmentNode() const { return m_alignmentNode; }
  const float* GetCurrentSpeeds() const { return m_currentSpeeds; }
  float GetLastForwardSpeed() const { return m_lastForwardSpeed; }
  Directions GetLastTurnDirection() const { return m_lastTurnDirection; }
  bool IsTurnAnimActive() const { return m_turnAnimActive; }
  bool IsActive() const { return m_active; }
  // Off while something else carries the body: the character does not drive itself.
  void SetActive(bool active) { m_active = active; }
  bool IsVisible() const { return m_visible; }
  bool IsAttachedToParent() const { return m_attachedToParent; }
  int32_t GetLodCountdown() const { return m_lodCountdown; }
  int32_t GetLookFocusSlot() const { return m_lookFocusSlot; }
  vec3 GetGroundNormal() const { return m_groundNormal; }
  const SoundHandle& GetThrottleSound() const { return m_throttleSound; }
  // How many times each cue was asked for (played or not: a cue may name no
  // sound), for tools and tests.
  uint32_t GetStartCueCount() const { return m_startCueCount; }
  uint32_t GetHardTurnCueCount() const { return m_hardTurnCueCount; }
  uint32_t GetFootstepCount() const { return m_footstepCount; }

  // Written by their users: the equipped weapon, the damage and attack code,
  // the ground states.
  CoreStanceSet* m_coreStanceOverride = nullptr;
  bool m_followsRootMovement = true;
  bool m_blocking = false;
  bool m_turnAnimsDisabled = false;
  bool m_topSpeedOverrideOn = false;
  float m_topSpeedOverride[4] = {-1.f, -1.f, -1.f, -1.f};

  // The attributes.
  float m_minSpeed = 0.f;
  GetUpSetup m_getUpSetup;
  CoreStanceSet m_coreStances;
  RsRef<EffectTable> m_footstepEffects;
  SoundCue m_footstepSound;
  bool m_alignToGround = false;
  float m_alignmentScale = 0.8f;
  float m_groundSpeeds[kDIRECTION_Num] = {-1.f, -1.f, -1.f, -1.f, -1.f};
  float m_minMovingStopSpeed = 0.5f;
  bool m_mustCompleteTurns = false;
  float m_movementBlendInTime = 0.1f;
  float m_movementBlendOutTime = 0.1f;
  float m_turnBlendInTime = 0.1f;
  float m_turnBlendOutTime = 0.1f;
  float m_movementStartFraction = 0.25f;
  float m_maxMovingTurnFrequency = 1.0f;
  float m_loopingTurnAngle = 0.f;
  float m_minMovingTurnSpeed = 0.f;
  SoundCue m_throttleSoundCue;
  SoundCue m_hardTurnSoundCue;
  SoundCue m_startingMovementSoundCue;
  Array<LegSetup> m_legIKs{kMem_Entity};
  bool m_disableFootIK = true;
  bool m_useCheapFootIK = true;
  bool m_footIKFootSteps = true;
  bool m_footIKFootStepsOnly = false;
  bool m_alignAnkles = true;
  bool m_lockPlantedFoot = false;
  float m_footIKLODScale = 1.0f;
  bool m_debugFootSteps = false;
  bool m_alwaysUpdateFX = false;
  // Set while the player's boost runs on its stance.
  bool m_boosting = false;

 private:
  friend class CoLocomotionCharacterAttributes;
  Stance* Core(RsRef<Stance> CoreStanceSet::*entry);
  CoPhysics* Physics() const;
  int32_t FocusMode(uint32_t channel) const;
  void UpdateFootIKNode(Stance* stance);
  void UpdateAlignmentNode();
  void UpdateProcedurals(BlendStack* stack);
  void PlayFootIKFootsteps();
  void UpdateThrottleSound();
  void PlayLandAnim(const AnimRef& anim);
  void EndTurnNode(BlendStack* stack);
  // Tells the foot IK whether the body travels, when planted feet are locked.
  void LockPlantedFeet(bool locomoting);
  // The ratio of a direction's "GroundSpeeds" entry to the forward one, or 1.
  float RootMotionScale(Directions direction) const;
  BlendNode* BuildMotionPart(const AnimRefList& positive, const AnimRefList& negative,
                             bool eitherEmptyFallsBack, Directions positiveDir,
                             Directions negativeDir, Stance* stance, BlendNode_Motion** motion);
  void StartTurn(BlendStack* stack, float dt, float c, bool stationary, Directions dir);
  void TurnBody(float dt);
  void ReportBadFocus(vec3 direction);

  float m_airSpeed = 0.f;
  float m_maxMovingTurnCos;  // set from 60 degrees
  float m_maxMovementCos;

  bool m_active = true;
  BlendNode_Motion* m_forwardMotion = nullptr;
  BlendNode_Motion* m_strafeMotion = nullptr;
  BlendNode_CrossFade* m_movementNode = nullptr;
  BlendNode_Control* m_stopNode = nullptr;
  BlendNode_FootIK* m_footIKNode = nullptr;
  BlendNode_Adjust* m_alignmentNode = nullptr;
  BlendNode_CrossFade* m_turnCrossFade = nullptr;
  Directions m_lastTurnDirection = kDIRECTION_None;
  uint32_t m_lastMovingTick = 0;
  int32_t m_lodCountdown = 0;
  bool m_visible = true;
  vec3 m_groundNormal{0.f, 1.f, 0.f};
  float m_currentSpeeds[4] = {0.f, 0.f, 0.f, 0.f};
  float m_lastMovingTurnTime = 0.f;
  float m_lastForwardSpeed = 0.f;
  int32_t m_playerParameter = -1;
  SoundHandle m_throttleSound;
  bool m_hasTurnAnims = false;
  bool m_hasMovingTurnAnims = false;
  bool m_hasStopAnims = false;
  bool m_movingTurnLimitOn = true;
  bool m_attachedToParent = false;
  bool m_turnAnimActive = false;
  bool m_groundSpeedOverridesOn = false;
  bool m_wasFalling = false;
  bool m_reportedBadFocus = false;
  int32_t m_lookFocusSlot = -1;
  uint32_t m_startCueCount = 0;
  uint32_t m_hardTurnCueCount = 0;
  uint32_t m_footstepCount = 0;
};

// The entity's locomotion when it is a CoLocomotionCharacter, else null.
CoLocomotionCharacter* GetLocomotionCharacter(const Entity* entity);

// Start-up: the class and the "game" library's top speed functions.
bool RegisterLocomotionCharacterClass();
void BindLocomotionCharacterScriptFunctions();
