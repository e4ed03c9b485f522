#pragma once
// Objects that watch the physics world from outside the component system
// (regions). Every listener sits in one process-wide registry from its
// construction to its destruction; the lockstep world's tick serves them, the
// last registered first: Update before the physics step, DispatchEvents after.
// Simulation thread only; a listener's event-receiver list has a lock of its own.
#include <cstdint>
#include <mutex>

#include "core/Array.h"

class btCollisionObject;

namespace physics {

class PhysicsWorld;

// What gameplay objects (buffs) receive from regions and contacts.
class IPhysicsEventListener {
 public:
  virtual ~IPhysicsEventListener() = default;
  // Handles of the entities that entered and left.
  virtual void OnRegionEvents(const Array<int32_t>& entered, const Array<int32_t>& left) {
    (void)entered;
    (void)left;
  }
  virtual void OnContactEvents(const Array<int32_t>& events, int32_t extra) {
    (void)events;
    (void)extra;
  }
};

class PhysicsListener {
 public:
  // Registers the listener; its word is layer | team mode << 15 | team << 17.
  PhysicsListener(PhysicsWorld* world, uint32_t layer, uint32_t teamMode, uint32_t team);
  virtual ~PhysicsListener();
  PhysicsListener(const PhysicsListener&) = delete;
  PhysicsListener& operator=(const PhysicsListener&) = delete;

  virtual btCollisionObject* GetCollisionObject() = 0;
  virtual void Update() {}
  virtual void DispatchEvents() {}
  virtual void SetActive(bool active) = 0;
  virtual void RequestRefresh() = 0;
  // The terrain parked the listener's object (took it out of the world).
  virtual void OnParked() {}

  PhysicsWorld* GetPhysicsWorld() const { return m_physicsWorld; }
  uint32_t GetListenerFilter() const { return m_filter; }
  bool AreEventsSuppressed() const { return m_eventsSuppressed; }
  void SetEventsSuppressed(bool suppressed) { m_eventsSuppressed = suppressed; }
  void AddEventListener(IPhysicsEventListener* listener);
  void RemoveEventListener(IPhysicsEventListener* listener);
  // A copy, taken under the lock.
  void GetEventListeners(Array<IPhysicsEventListener*>& out) const;
  bool HasEventListeners() const;

  // Serve every registered listener once, last registered first. A listener
  // that a pass destroys is skipped; one that it creates waits for the next.
  static void UpdateAll();
  static void DispatchAll();
  // Tells the listener whose object it is that the terrain parked it; nothing
  // when no listener owns the object.
  static void NotifyParked(const btCollisionObject* object);
  // The registry in registration order (removal moves the last into the gap).
  static const Array<PhysicsListener*>& Registry();

 protected:
  uint32_t m_filter;

 private:
  PhysicsWorld* m_physicsWorld;
  bool m_eventsSuppressed = false;
  Array<IPhysicsEventListener*> m_eventListeners;
  mutable std::mutex m_lock;
};

}  // namespace physics
