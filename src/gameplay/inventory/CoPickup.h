#pragma once
// CoPickup: an entity a character can carry: picked up by a holder, attached to
// it (at the joint "AttachJoint" names, else to its transform), drawn or
// holstered, dropped. Weapons are pickups and answer the three hooks.
// Simulation thread.
#include "core/Name.h"
#include "physics/ShapeSerialization.h"
#include "resources/RsRef.h"
#include "world/Component.h"
#include "world/EntityRef.h"

class CoPickup : public Component {
  RTTI_DECLARE_CLASS(CoPickup)

 public:
  // Takes the holder and attaches to it; then OnPickedUp. A second pick-up by
  // another holder drops the first.
  void PickUp(Entity* holder);
  // OnDropped, then the pickup leaves its holder where it is. `keepPersistent`
  // is handed to the hook.
  void Drop(bool keepPersistent);
  // Nothing when unchanged; else the flag, then OnDrawnChanged.
  void SetDrawn(bool drawn);
  // The entity's transform follows the holder's joint AttachJoint names, else
  // the holder's own transform.
  void AttachToHolder();

  virtual void OnPickedUp(Entity* holder) { (void)holder; }
  virtual void OnDropped(bool keepPersistent) { (void)keepPersistent; }
  virtual void OnDrawnChanged(bool drawn) { (void)drawn; }

  Entity* GetHolder() { return m_holder.Get(); }
  bool IsDrawn() const { return m_drawn; }

  Name m_attachJoint;
  // The body whose shape a weapon sweeps.
  RsRef<PhysicsRigidBody> m_rigidBody;

 private:
  EntityRef m_holder;
  bool m_drawn = false;
};

// The entity's pickup, or null.
CoPickup* GetPickup(const Entity* entity);
