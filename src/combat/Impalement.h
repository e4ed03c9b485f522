#pragma once
// Carrying a character on a projectile: the handler a projectile embeds tests a
// victim, pins it to the projectile with an animation chosen by the side it is
// held from, turns it when the projectile sticks and drops it again; the victim
// hears of the drop through ReleaseFromImpalementMessage. The three actions the
// knock-down states queue after a fall live here too. Simulation thread only.
#include <cstdint>

#include "anim/BlendNode.h"
#include "combat/CombatEnums.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "player/Stance.h"
#include "reflect/Message.h"
#include "world/Action.h"
#include "world/EntityRef.h"

class BlendNode_Control;
class Entity;

class ReleaseFromImpalementMessage : public Message {
  RTTI_DECLARE_CLASS(ReleaseFromImpalementMessage)

 public:
  // True: the victim falls as a ragdoll; false: it simply ends the hold.
  bool m_ragdoll = true;
};

class ImpalementHandler : public RTTIObject, public BlendNode::DeleteListener {
 public:
  ImpalementHandler() = default;
  ~ImpalementHandler() override;
  ImpalementHandler(const ImpalementHandler&) = delete;
  ImpalementHandler& operator=(const ImpalementHandler&) = delete;

  // Whether a projectile may carry this entity.
  static bool CanImpale(Entity* entity);
  // Takes the entity (or none) as victim, directional, held from no side yet;
  // true when it is a living, free, animated damageable.
  bool SetVictim(Entity* entity);
  void SetImpaler(Entity* entity) { m_impaler.Set(entity); }
  // Parents the victim to the impaler at the local place (zero and identity for
  // null) and starts the impaled animation.
  void Pin(const vec3* position, const quat* rotation);
  // The projectile stuck: the opposite side's animation, when the stance has it.
  void Flip();
  // Drops the victim and tells it so.
  void Release();
  // The impaled animation and the side it answers; false when none is set.
  bool ChooseAnim(AnimRef& anim, Directions& direction);
  // The entry of `anims` for the side `d` (impaler minus victim) lies on.
  AnimRef PickDirectionalAnim(vec3 d, const AnimRef (&anims)[kDIRECTION_Num],
                              Directions& direction);

  bool OnDelete(BlendNode* node) override;

  Entity* Victim() { return m_victim.Get(); }
  Entity* Impaler() { return m_impaler.Get(); }
  BlendNode* ImpaledNode() const { return m_impaledNode; }
  Directions GetDirection() const { return m_direction; }

  const Stance* m_stance = nullptr;
  BlendNode* m_impaledNode = nullptr;
  float m_blendTime = 0.1f;
  Directions m_direction = kDIRECTION_None;
  EntityRef m_victim;
  EntityRef m_impaler;
  bool m_directional = false;

 private:
  // Fades the held node out and plays `anim` in its place on the victim.
  void PlayImpaledAnim(Entity* victim, const AnimRef& anim);
};

// Each component within 0.00001 of zero.
inline bool IsNearZeroVector(vec3 v) {
  return v.x <= 0.00001f && v.x >= -0.00001f && v.y <= 0.00001f && v.y >= -0.00001f &&
         v.z <= 0.00001f && v.z >= -0.00001f;
}

// The side of `v` seen from an entity facing `forward` with `right` its right:
// Forward for a vector near zero or within the threshold ahead, Backward behind,
// else Right or Left.
Directions ClassifyDirection(vec3 v, vec3 forward, vec3 right, float threshold);

// Waits for a fallen character to come to rest, then restores its layer.
class LandedAction : public ComponentAction {
  RTTI_DECLARE_CLASS(LandedAction)

 public:
  void OnActivated() override;
  ActionStatus OnTick(float dt) override;
  ActionStatus OnThink(float) override { return ActionStatus::InProgress; }

  bool m_waitForSupport = false;
  bool m_skipFirstUpdate = true;
  uint32_t m_savedLayer = 1;
};

// A character slumping under a vehicle: faces against the push, flails and
// plays a death clip, then gets up when asked.
class SlumpAction : public ComponentAction {
  RTTI_DECLARE_CLASS(SlumpAction)

 public:
  void OnActivated() override;
  void OnDeactivated() override;
  ActionStatus OnTick(float) override { return ActionStatus::InProgress; }
  ActionStatus OnThink(float) override { return ActionStatus::Succeeded; }

  vec3 m_impulse{0.f, 0.f, 1.f};
  bool m_getUp = true;
  uint32_t m_savedLayer = 0;
  bool m_hadCharacter = false;
};

// Gives the entity's physics component a collision layer.
class SetCollisionLayerAction : public ComponentAction {
  RTTI_DECLARE_CLASS(SetCollisionLayerAction)

 public:
  SetCollisionLayerAction() = default;
  explicit SetCollisionLayerAction(uint32_t layer) : m_layer(layer) {}
  void OnActivated() override;
  ActionStatus OnTick(float) override { return ActionStatus::InProgress; }
  ActionStatus OnThink(float) override { return ActionStatus::Succeeded; }

  uint32_t m_layer = 1;
};

// Registers the message and the three actions; start-up.
bool RegisterImpalementClasses();
