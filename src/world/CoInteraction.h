#pragma once
// CoInteraction: lets one entity (usually the player's character) use another
// (an object to grab, a weapon to pick up) within a distance, for a friendly
// team unless enemies are allowed, never while the actor falls. Beginning sends
// an InteractionMessage to the interaction's own entity; a receiver that wants
// the actor kept sets the keep-actor flag, else the use was momentary.
// Simulation thread only.
#include <cstdint>

#include "core/Name.h"
#include "world/Component.h"
#include "world/EntityRef.h"
#include "world/SoundHandle.h"

class CoInteraction : public Component {
  RTTI_DECLARE_CLASS(CoInteraction)

 public:
  static constexpr float kDefaultDistance = 7.0f;

  // The base of the interaction's states: the hooks it calls on the current one.
  class BaseState : public ComponentState {
    RTTI_DECLARE_CLASS(BaseState)

   public:
    virtual void OnInteractionEvent(const char* event) { (void)event; }
    virtual void OnInteractionBegun() {}
    virtual void OnInteractionEnded() {}
  };

  CoInteraction();

  void OnMessage(Message* message) override;
  void Tick(float dt) override;

  // The entity whose controller drives this interaction from outside (null: none).
  virtual void SetOuterOwner(Entity* owner);
  virtual bool CanInteract(Entity* actor, float squaredDistance);
  // "AllowZTargeting": whether the actor may lock on while it interacts.
  bool AllowsZTargeting() const { return m_allowZTargeting; }
  // True while the actor handle resolves.
  virtual bool IsInUse();
  virtual bool IsBusy() { return IsInUse(); }
  virtual Entity* GetActor();
  virtual void OnEvent(const char* event) { (void)event; }
  virtual void OnBegin() {}
  virtual void ReleaseActor() { m_actor.Release(); }
  virtual void OnEnd(int32_t reason) { (void)reason; }

  void BeginInteraction(Entity* actor);
  // Nothing unless in use.
  void EndInteraction(int32_t reason);
  void ForwardEvent(const char* event);

  // A receiver of the InteractionMessage keeps the actor by setting this.
  void SetKeepActor(bool keep) { m_keepActor = keep; }
  float GetInteractionDistance() const { return m_distance; }
  // Keeps the squared limit with it; negative and non-finite values are refused.
  void SetInteractionDistance(float distance);
  float GetInteractionDistanceSquared() const { return m_distanceSquared; }
  SoundHandle& GetLoopingSound() { return m_loopingSound; }
  bool m_allowEnemy = false;
  bool m_disableInteraction = false;
  bool m_nestedInteraction = false;

 private:
  friend class CoInteractionAttributes;
  BaseState* CurrentInteractionState() const;

  EntityRef m_actor;
  EntityRef m_outerOwner;
  LineCodeValue m_hintLine;
  Name m_hudAnimationName;
  SoundCue m_soundCue;
  bool m_loopSound = false;
  SoundHandle m_loopingSound;
  float m_distance = kDefaultDistance;
  float m_distanceSquared = kDefaultDistance * kDefaultDistance;
  bool m_allowZTargeting = false;
  bool m_keepActor = false;
  bool m_kickOutDuringCutscene = true;
};
