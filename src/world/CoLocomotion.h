#pragma once
// CoLocomotion: the abstract base of every component that moves and turns an
// entity's body. Deciders (movement actions, controllers, scripts) write the move
// input and take focus slots; the concrete class turns them into motion with its
// own top speed. The base answers the shared questions: braking speed, the focus
// direction of a channel, the look target and one turn step. Simulation thread.
#include <cstdint>

#include "core/Array.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "world/Component.h"
#include "world/EntityRef.h"

class CoTransform;

// A sum moved by additive deltas whose value is the sum clamped to [min, max]:
// +20 then -20 returns to the start although the value stopped at the maximum.
struct ClampedAccumulator {
  float minimum;
  float maximum;
  float sum;
  float value;

  void Add(float delta) {
    sum += delta;
    const float low = sum > minimum ? sum : minimum;
    value = low < maximum ? low : maximum;
  }
};

// What a focus slot points at.
enum FocusKind : int32_t {
  kFocus_None = 0,       // the current forward direction
  kFocus_Self = 1,       // the move input's direction (forward while it is about zero)
  kFocus_Point = 2,      // towards a world point
  kFocus_Direction = 3,  // a stored unit direction
  kFocus_Entity = 4,     // towards an entity plus an offset in its frame
};

// The channels a slot serves: bit values, and the only channels with a selection.
enum FocusChannel : uint32_t {
  kFocusChannel_Look = 1,
  kFocusChannel_Aim = 2,
  kFocusChannel_Body = 4,
};

// One client's request of where to look or face. Slots are reused, never removed:
// a holder keeps the index and clears `active` to let it go.
struct FocusSlot {
  int32_t kind = kFocus_None;
  EntityRef target;            // kind 4 only
  vec3 vector{0.f, 0.f, 0.f};  // offset (4), point (2) or unit direction (3)
  int32_t priority = 0;        // larger wins; below 0 never selected
  uint32_t channels = 0;       // FocusChannel bits
  bool active = false;
};

class CoLocomotion : public Component {
  RTTI_DECLARE_CLASS(CoLocomotion)

 public:
  // Past this many slots an allocation fails: a client that takes a new slot at
  // every call would otherwise grow the table without bound.
  static constexpr uint32_t kMaxFocusSlots = 64;

  explicit CoLocomotion(float maxAngularVelocity);
  // Lets go of the slots' targets.
  ~CoLocomotion() override;

  // Top speed times the speed scaler times `factor`.
  virtual float GetMaxSpeed(float factor) = 0;
  // The speed for a turn of that cosine; the top speed whatever the turn.
  virtual float GetTurnSpeed(float cosine) {
    (void)cosine;
    return GetMaxSpeed(1.0f);
  }
  // The kind a channel without a selected slot uses.
  virtual FocusKind GetDefaultFocusKind(uint32_t channel) const {
    (void)channel;
    return kFocus_None;
  }
  // A footstep reported by an animation; the character locomotions play its
  // effect and sound.
  virtual void OnFootstep(vec3 position, bool playFX, bool playSound);

  // Stored; a vector of length 1 or more is scaled to length 1. A non-finite one
  // becomes zero (reported once per locomotion on "Sim").
  void SetMoveInput(vec3 input);
  // direction normalised times speed / top speed (0 when the top speed is below
  // 0.00001); not capped at length 1.
  void SetMoveVelocity(vec3 direction, float speed);
  vec3 GetMoveInput() const { return m_moveInput; }
  float GetSpeedScale() const { return m_speedScaler.value; }
  ClampedAccumulator& GetSpeedScaler() { return m_speedScaler; }
  // The highest speed from which the entity still slows to `endSpeed` within
  // `distance`, braking with its physics' acceleration times the smaller of
  // `factor` and the deceleration multiplier.
  float GetBrakingSpeed(float distance, float endSpeed, float factor) const;

  // The first inactive slot, else a new one; -1 when the table is full.
  int32_t AllocateFocus();
  // Slot `slot` (allocated first when -1) faces `target`: kind 0 for null, kind 1
  // for the own entity, else kind 4 with the offset. Nothing when no slot is free.
  void FocusOnEntity(int32_t& slot, Entity* target, uint32_t channels, int32_t priority,
                     vec3 offset);
  // Slot `slot` (allocated first when -1) faces a point, or a direction (stored
  // normalised; a zero one gives kind 0); body channel only.
  void FocusOnPoint(int32_t& slot, int32_t priority, bool isDirection, vec3 vector);
  // Clears the slot's active flag; nothing for an index outside the table.
  void ReleaseFocus(int32_t slot);
  // Per channel, the active slot of the highest priority (0 or more); ties keep
  // the lower index.
  void SelectFocusSlots();
  // The unit direction the channel's focus gives; channel 4 is horizontal.
  vec3 GetFocusDirection(uint32_t channel);
  // The point the look channel aims at (10 units ahead without one).
  vec3 GetLookTarget();
  // Turns `orientation` about world up towards the body channel's direction by
  // at most MaxAngularVelocity × dt degrees; false (unchanged) for no turn.
  bool ComputeTurn(float dt, quat& orientation, float& angle);

  int32_t GetSelectedSlot(uint32_t channel) const;
  uint32_t GetFocusSlotCount() const { return m_focusSlots.Count(); }
  FocusSlot& GetFocusSlot(uint32_t index) { return m_focusSlots[index]; }
  // Set by the player's guard and aim: the body keeps the facing they give it.
  bool m_turningDisabled = false;
  float GetMaxAngularVelocity() const { return m_maxAngularVelocity; }
  void SetMaxAngularVelocity(float degreesPerSecond) { m_maxAngularVelocity = degreesPerSecond; }
  float GetDecelerationMultiplier() const { return m_decelerationMultiplier; }
  // For subclasses whose bodies brake differently.
  void SetDecelerationMultiplier(float multiplier) { m_decelerationMultiplier = multiplier; }
  float GetCurveDecelerationMultiplier() const { return m_curveDecelerationMultiplier; }

 protected:
  // The owner's transform (its physics when it has one), or null.
  CoTransform* OwnerTransform() const;

 private:
  friend class CoLocomotionAttributes;
  FocusKind KindOf(uint32_t channel, FocusSlot** slot);
  vec3 DirectionOf(FocusKind kind, FocusSlot* slot);
  vec3 OwnerForward() const;
  vec3 OwnerPosition() const;

  vec3 m_moveInput{0.f, 0.f, 0.f};
  float m_maxAngularVelocity;
  ClampedAccumulator m_speedScaler{0.1f, 10.0f, 1.0f, 1.0f};
  float m_decelerationMultiplier = 1.0f;
  float m_curveDecelerationMultiplier = 1.0f;
  int32_t m_selectedLook = -1;
  int32_t m_selectedAim = -1;
  int32_t m_selectedBody = -1;
  Array<FocusSlot> m_focusSlots{kMem_Entity};
  bool m_reportedBadInput = false;
  // The last turn step in degrees, its cosine, and its half angle's sine and cosine.
  float m_turnStep = -1.f;
  float m_turnStepCos = 1.f;
  float m_turnHalfSin = 0.f;
  float m_turnHalfCos = 1.f;
};

// The entity's locomotion, or null.
CoLocomotion* GetLocomotion(const Entity* entity);
