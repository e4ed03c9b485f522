/*
 * Keeps the process-wide list of listeners and serves it in passes. Construction adds an object
 * and destruction takes it out, while a pass works on a copy and checks each entry against the
 * live list before calling it. Each listener also holds its own list of event receivers, which is
 * handed out as a copy made under the lock, so a caller can walk it with the lock released.
 */
#include "physics/PhysicsListener.h"

#include "physics/CollisionFilter.h"

namespace physics {
namespace {

// Built on first use, so a listener constructed during static initialisation still finds it ready.
Array<PhysicsListener*>& ListenerRegistry() {
  static Array<PhysicsListener*> registry{kMem_PhysicsRuntime};
  return registry;
}

// Serves a snapshot: the live registry may shrink, grow or reorder under the
// pass, and swap-removal would otherwise visit a listener twice.
template <class Serve>
void ServeAll(Serve serve) {
  const Array<PhysicsListener*>& live = ListenerRegistry();
  InlineArray<PhysicsListener*, 32> snapshot(kMem_PhysicsRuntime);
  snapshot.Append(live.Data(), live.Count());
  for (uint32_t i = snapshot.Count(); i-- > 0;)
    if (live.Find(snapshot[i]) >= 0) serve(snapshot[i]);
}

}  // namespace

PhysicsListener::PhysicsListener(PhysicsWorld* world, uint32_t layer, uint32_t teamMode,
                                 uint32_t team)
    : m_filter(MakeRegionFilter(layer, teamMode, team)),
      m_physicsWorld(world),
      m_eventListeners(kMem_PhysicsRuntime) {
  ListenerRegistry().Add(this);
}

PhysicsListener::~PhysicsListener() {
  Array<PhysicsListener*>& registry = ListenerRegistry();
  const int at = registry.Find(this);
  if (at < 0) return;
  const uint32_t last = registry.Count() - 1;
  // Only the last entry changes place: removing A from A, B, C leaves C, B.
  if (uint32_t(at) != last) registry[uint32_t(at)] = registry[last];
  registry.RemoveAt(last);
  // The last listener gone (a game ending) leaves no block behind.
  if (registry.Count() == 0) registry.Free();
}

void PhysicsListener::AddEventListener(IPhysicsEventListener* listener) {
  std::lock_guard<std::mutex> lock(m_lock);
  // A receiver added twice is held once, so one removal is enough.
  if (listener && m_eventListeners.Find(listener) < 0) m_eventListeners.Add(listener);
}

void PhysicsListener::RemoveEventListener(IPhysicsEventListener* listener) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_eventListeners.Remove(listener);
}

void PhysicsListener::GetEventListeners(Array<IPhysicsEventListener*>& out) const {
  std::lock_guard<std::mutex> lock(m_lock);
  out.Clear();
  out.Append(m_eventListeners.Data(), m_eventListeners.Count());
}

bool PhysicsListener::HasEventListeners() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return !m_eventListeners.IsEmpty();
}

void PhysicsListener::UpdateAll() {
  ServeAll([](PhysicsListener* l) { l->Update(); });
}

void PhysicsListener::DispatchAll() {
  ServeAll([](PhysicsListener* l) { l->DispatchEvents(); });
}

void PhysicsListener::NotifyParked(const btCollisionObject* object) {
  if (!object) return;
  for (PhysicsListener* listener : ListenerRegistry())
    if (listener->GetCollisionObject() == object) {
      // The return right after this call matters: OnParked may change the registry that the loop
      // is walking.
      listener->OnParked();
      return;
    }
}

const Array<PhysicsListener*>& PhysicsListener::Registry() { return ListenerRegistry(); }

}  // namespace physics
