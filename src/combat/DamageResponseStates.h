#pragma once
// The states of CoDamageable's machine that answer hits: the common base, the two
// bookkeeping states (Temp between responses, Idle at rest) and the reactions
// that play one animation of the owner's stance. A table holds prototypes read
// from data that never run; a hit clones one with its result. Simulation thread.
#include <cstdint>

#include "combat/CoDamageable.h"
#include "combat/DamageRecords.h"
#include "combat/Explosion.h"
#include "core/MemoryManager.h"
#include "player/Stance.h"
#include "world/StateMachine.h"

class CoLocomotionAnimation;

class CoDamageable::BaseState : public ComponentState {
  RTTI_DECLARE_CLASS(BaseState)

 public:
  void Enter() override;
  void UpdateIdle(float dt) override;

  // A new running state of this class with this one's settings and `result`;
  // null when the class cannot be made.
  virtual BaseState* Clone(const DamageResult& result) const = 0;
  virtual bool CanRespond(CoDamageable* damageable, const DamageResult* result) = 0;
  // Takes a new hit into the running state; false lets a fresh clone replace it.
  virtual bool Refresh(const DamageResult* result) {
    (void)result;
    return false;
  }
  virtual bool IsFinished() const { return true; }
  virtual bool IsKnockedDown() const { return false; }
  virtual bool KeepsBlocking() const { return false; }
  virtual bool IsInteractionEnder() const { return false; }

  CoDamageable* Owner() const;
  const DamageResult& Result() const { return m_result; }

  DamageResult m_result;
  int32_t m_maxJointsToDismember = 0;
  uint32_t m_priority = 0;

  // The settings of `proto` into this fresh state (each class adds its own).
  virtual void CopySettings(const BaseState& proto);

 protected:
  template <class T>
  BaseState* CloneAs(const DamageResult& result) const;
};

class CoDamageable::Temp : public CoDamageable::BaseState {
  RTTI_DECLARE_CLASS(Temp)

 public:
  void Enter() override {}
  void UpdateIdle(float) override {}
  BaseState* Clone(const DamageResult& result) const override;
  bool CanRespond(CoDamageable*, const DamageResult*) override { return false; }
};

class CoDamageable::Idle : public CoDamageable::BaseState {
  RTTI_DECLARE_CLASS(Idle)

 public:
  void Enter() override;
  void Exit() override;
  void Update(float dt) override;
  void UpdateIdle(float) override {}
  BaseState* Clone(const DamageResult& result) const override;
  bool CanRespond(CoDamageable*, const DamageResult*) override { return false; }
  bool KeepsBlocking() const override { return true; }
};

class CoDamageable::AnimResponse : public CoDamageable::BaseState {
  RTTI_DECLARE_CLASS(AnimResponse)

 public:
  bool CanRespond(CoDamageable* damageable, const DamageResult* result) override;
  bool IsInteractionEnder() const override { return m_interactionEnder; }
  virtual bool HasAnimation(CoLocomotionAnimation* locomotion) = 0;

  // Queues `anim` as the machine's action, turning the owner towards the hit for
  // a direction code other than kDIRECTION_None; time > 0 loops it that long.
  void PlayResponseAnim(int32_t code, const AnimRef& anim, float time);
  // The entry opposite the hit's direction, else the one opposite the second.
  void PlayDirectionalAnim(const AnimRef (&anims)[kDIRECTION_Num]);

  float m_blendInTime = 0.f;
  float m_blendOutTime = 0.1f;
  bool m_ignoreResponseTime = false;
  bool m_interactionEnder = false;

  void CopySettings(const BaseState& proto) override;

 protected:
  // The owner's locomotion when it has a current stance, else null.
  CoLocomotionAnimation* Locomotion() const;
  const Stance* CurrentStance() const;
  // Stops the owner's movement (the concrete Enters but AirBrace).
  void StopMoving();
};

// The facing of a response: rotates the owner's transform so its forward axis
// lies along the horizontal part of `facing`, and holds it through locomotion.
void FaceResponseDirection(CoDamageable* damageable, vec3 facing);

class CoDamageable::Flinch : public CoDamageable::AnimResponse {
  RTTI_DECLARE_CLASS(Flinch)

 public:
  void Enter() override;
  BaseState* Clone(const DamageResult& result) const override;
  bool HasAnimation(CoLocomotionAnimation* locomotion) override;
};

class CoDamageable::BlockFlinch : public CoDamageable::Flinch {
  RTTI_DECLARE_CLASS(BlockFlinch)

 public:
  BaseState* Clone(const DamageResult& result) const override;
  bool KeepsBlocking() const override { return true; }
};

class CoDamageable::Stagger : public CoDamageable::AnimResponse {
  RTTI_DECLARE_CLASS(Stagger)

 public:
  void Enter() override;
  BaseState* Clone(const DamageResult& result) const override;
  bool HasAnimation(CoLocomotionAnimation* locomotion) override;
};

class CoDamageable::BlockStagger : public CoDamageable::Stagger {
  RTTI_DECLARE_CLASS(BlockStagger)

 public:
  BaseState* Clone(const DamageResult& result) const override;
  bool KeepsBlocking() const override { return true; }
};

// Loops its animation for a time; a repeated hit restarts the time.
class CoDamageable::Stun : public CoDamageable::AnimResponse {
  RTTI_DECLARE_CLASS(Stun)

 public:
  void Enter() override;
  BaseState* Clone(const DamageResult& result) const override;
  bool CanRespond(CoDamageable* damageable, const DamageResult* result) override;
  bool Refresh(const DamageResult* result) override;
  bool HasAnimation(CoLocomotionAnimation* locomotion) override;

  void CopySettings(const BaseState& proto) override;

  float m_defaultStunTime = 3.f;
  float m_stunTimeScale = 1.f;
};

// As Stun, over its own two attributes and the electrocuted animation.
class CoDamageable::Shock : public CoDamageable::AnimResponse {
  RTTI_DECLARE_CLASS(Shock)

 public:
  void Enter() override;
  BaseState* Clone(const DamageResult& result) const override;
  bool CanRespond(CoDamageable* damageable, const DamageResult* result) override;
  bool Refresh(const DamageResult* result) override;
  bool HasAnimation(CoLocomotionAnimation* locomotion) override;

  void CopySettings(const BaseState& proto) override;

  float m_defaultShockTime = 3.f;
  float m_shockTimeScale = 1.f;
};

class CoDamageable::FriendlyResponse : public CoDamageable::AnimResponse {
  RTTI_DECLARE_CLASS(FriendlyResponse)

 public:
  void Enter() override;
  void Exit() override;
  BaseState* Clone(const DamageResult& result) const override;
  bool CanRespond(CoDamageable*, const DamageResult*) override { return true; }
  bool HasAnimation(CoLocomotionAnimation*) override { return true; }
  static constexpr float kHoldSeconds = 1.f;
};

class CoDamageable::Frenzy : public CoDamageable::AnimResponse {
  RTTI_DECLARE_CLASS(Frenzy)

 public:
  void Enter() override;
  BaseState* Clone(const DamageResult& result) const override;
  bool HasAnimation(CoLocomotionAnimation* locomotion) override;
};

class CoDamageable::AirBrace : public CoDamageable::AnimResponse {
  RTTI_DECLARE_CLASS(AirBrace)

 public:
  void Enter() override;
  BaseState* Clone(const DamageResult& result) const override;
  bool Refresh(const DamageResult* result) override;
  bool HasAnimation(CoLocomotionAnimation* locomotion) override;
};

// Dies where it stands: stops, plays the death effect and stays.
class CoDamageable::DeathIdle : public CoDamageable::BaseState {
  RTTI_DECLARE_CLASS(DeathIdle)

 public:
  void Enter() override;
  BaseState* Clone(const DamageResult& result) const override;
  bool CanRespond(CoDamageable*, const DamageResult*) override { return true; }
};

// Plays a death animation from the stance and stays; with
// DestroyWhenAnimCompletes the body is hidden after it and goes 3 s later.
class CoDamageable::DeathAnim : public CoDamageable::BaseState {
  RTTI_DECLARE_CLASS(DeathAnim)

 public:
  static constexpr float kDestroyWait = 3.f;

  void Enter() override;
  void UpdateIdle(float dt) override;
  BaseState* Clone(const DamageResult& result) const override;
  bool CanRespond(CoDamageable* damageable, const DamageResult* result) override;
  bool IsFinished() const override;
  void CopySettings(const BaseState& proto) override;

  bool m_loop = false;
  bool m_destroyWhenAnimCompletes = false;
  bool m_mustBeSupported = false;
  Range<float> m_animPlaybackRange{0.8f, 1.2f};
  bool m_destroyWaitQueued = false;  // not reflected
};

// Bursts apart: cuts parts, plays the death effect and the death blast, then
// keeps the body as debris or destroys it.
class CoDamageable::DeathExplosion : public CoDamageable::BaseState {
  RTTI_DECLARE_CLASS(DeathExplosion)

 public:
  void Enter() override;
  BaseState* Clone(const DamageResult& result) const override;
  bool CanRespond(CoDamageable* damageable, const DamageResult*) override {
    return damageable && damageable->m_explodeOnDeath;
  }
  void CopySettings(const BaseState& proto) override;

  bool m_destroyOnTotalDismember = false;
  ExplosionData m_deathExplosionData;
};

// Thrown along the hit's impulse: flails in the air on the ghost layer, lands,
// restores its layer, plays the transition and gets up; the dead stay down with
// their pose frozen.
class CoDamageable::Ragdoll : public CoDamageable::BaseState {
  RTTI_DECLARE_CLASS(Ragdoll)

 public:
  void Enter() override;
  void Exit() override;
  void UpdateIdle(float dt) override;
  BaseState* Clone(const DamageResult& result) const override;
  bool CanRespond(CoDamageable* damageable, const DamageResult* result) override;
  bool Refresh(const DamageResult* result) override;
  bool IsFinished() const override;
  bool IsKnockedDown() const override { return true; }
  bool IsInteractionEnder() const override { return true; }
  void CopySettings(const BaseState& proto) override;

  // Cuts the death's parts and holds a dead body's base pose: a death clip's
  // last frame, else a snapshot of the current pose.
  static void FreezeDeadPose(BaseState& state, CoLocomotionAnimation* locomotion);

  bool m_fakeRagdollOnly = false;
  AnimRef m_getUpAnim;       // not reflected
  bool m_gettingUp = false;  // not reflected

 protected:
  // The launch, shared with an impaled body let go alive.
  void Launch();
};

// Flattened by a vehicle: slumps where it is, spins the vehicle, and gets up
// unless dead.
class CoDamageable::RunOver : public CoDamageable::Ragdoll {
  RTTI_DECLARE_CLASS(RunOver)

 public:
  void Enter() override;
  BaseState* Clone(const DamageResult& result) const override;
  bool CanRespond(CoDamageable* damageable, const DamageResult* result) override;
  void CopySettings(const BaseState& proto) override;

  float m_impulseScale = 1.f;
};

// Carried on a projectile: waits while held, then falls as a ragdoll (alive) or
// in a held death fall (dead) when the release message comes.
class CoDamageable::Impale : public CoDamageable::Ragdoll {
  RTTI_DECLARE_CLASS(Impale)

 public:
  void Enter() override;
  void Exit() override {}
  void UpdateIdle(float dt) override;
  void OnMessage(Message* message) override;
  BaseState* Clone(const DamageResult& result) const override;
  bool CanRespond(CoDamageable*, const DamageResult*) override { return true; }
  bool Refresh(const DamageResult*) override { return false; }
  bool IsFinished() const override { return true; }
  bool IsKnockedDown() const override { return false; }
  bool IsInteractionEnder() const override { return m_interactionEnder; }
  void CopySettings(const BaseState& proto) override;

  bool m_interactionEnder = false;
  bool m_held = false;
  bool m_released = false;
  AnimRef m_deathPoseAnim;
  AnimRef m_flailAnim;
  AnimRef m_landingAnim;
};

// The owner's death effect at its transform, raised by `offset` in its frame,
// attached to it and started; nothing without an effect or a transform.
void PlayDeathEffect(CoDamageable* damageable, vec3 offset);

template <class T>
CoDamageable::BaseState* CoDamageable::BaseState::CloneAs(const DamageResult& result) const {
  auto* state = new (kMem_Entity) T();
  state->m_result = result;
  state->CopySettings(*this);
  return state;
}

// Registers the state classes; start-up.
bool RegisterDamageResponseStates();
