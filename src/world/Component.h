#pragma once
// Component: the base of every Co* class. Owned by one entity, ticked by that
// entity's world, told as its siblings come and go, optionally the owner of a
// state machine, and deleted only through the global deletion list (QueueDestroy,
// then DeleteQueued between world steps). Simulation thread only, except that
// components may be constructed on any thread.
#include <cstdint>
#include <type_traits>

#include "reflect/RTTIType.h"
#include "world/StateMachine.h"

class Entity;
class Random;

namespace component_detail {
// Serials only order one entity's components by age: each thread takes them a
// block at a time, so the common construction touches no shared counter.
constexpr uint32_t kSerialBlock = 1024;
struct SerialBlock {
  uint32_t next;
  uint32_t end;
};
extern constinit thread_local SerialBlock t_serials;
// Takes the thread's next block and answers its first serial.
uint32_t NextSerialBlock();
// Components waiting for deletion, in the order queued; simulation thread.
// Passes delete them by place, so nothing is copied out: `taken` is where the
// running passes have claimed up to, and the list empties when the outermost
// pass ends.
struct DeletionQueue {
  Array<Component*> list{kMem_Entity};
  uint32_t taken = 0;
  uint32_t passes = 0;
};
extern DeletionQueue g_deletionQueue;
inline uint32_t NextSerial() {
  SerialBlock& b = t_serials;
  if (__builtin_expect(b.next == b.end, 0)) return NextSerialBlock();
  return b.next++;
}
}  // namespace component_detail

class Component : public RTTIObject, public StateMachineOwner {
  RTTI_DECLARE_CLASS(Component)

 public:
  // Inline, as is the destructor: components are made and deleted by the
  // thousand, most of them without a machine.
  Component() : m_serial(component_detail::NextSerial()) {}
  // Deletes the state machine.
  ~Component() override {
    if (m_stateMachine) DeleteStateMachine();
  }
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  // After the owner is set, in Entity::AddComponent.
  virtual void OnAttach() {}
  // In Entity::DetachComponent, before the owner is cleared.
  virtual void OnDetach() {}
  // Once per world step while attached and registered.
  virtual void Tick(float dt) { (void)dt; }
  // Both ways for every sibling when one arrives or leaves.
  virtual void OnComponentAdded(Component* other) { (void)other; }
  virtual void OnComponentRemoved(Component* other) { (void)other; }
  // When the entity's assembly is complete (after each addition unless suspended).
  virtual void OnComponentsReady() {}

  StateMachine* GetStateMachine() const override { return m_stateMachine; }

  // The sibling notifications a class handles. The others are Component's own,
  // which do nothing, so an entity calls only these: most classes handle none,
  // and an entity's assembly would otherwise make a call for every pair.
  enum : uint8_t {
    kHandlesAdded = 1,
    kHandlesRemoved = 2,
    kHandlesReady = 4,
    kHandlesAll = 7,
    // Likewise the attach and detach hooks: an entity skips the empty ones.
    kHooksAttach = 8,
    kHooksDetach = 16,
    kHooksAll = 31,
  };
  template <class C>
  static constexpr uint8_t HandledBy() {
    using Added = void (Component::*)(Component*);
    using Ready = void (Component::*)();
    return uint8_t((std::is_same_v<decltype(&C::OnComponentAdded), Added> ? 0 : kHandlesAdded) |
                   (std::is_same_v<decltype(&C::OnComponentRemoved), Added> ? 0 : kHandlesRemoved) |
                   (std::is_same_v<decltype(&C::OnComponentsReady), Ready> ? 0 : kHandlesReady) |
                   (std::is_same_v<decltype(&C::OnAttach), Ready> ? 0 : kHooksAttach) |
                   (std::is_same_v<decltype(&C::OnDetach), Ready> ? 0 : kHooksDetach));
  }
  // Called by the class factory with the class it made; a component made any
  // other way is told everything.
  template <class C>
  void TakeClassFacts() {
    m_word = (m_word & ~kCallsMask) | uint32_t(HandledBy<C>() & kHooksAll) << kCallsShift;
  }
  uint8_t HandledNotifications() const { return HandledCalls() & kHandlesAll; }
  // The notifications and hooks (kHooks*) its class handles.
  uint8_t HandledCalls() const { return uint8_t(m_word >> kCallsShift); }

  // Queues the component for deletion once; DeleteQueued deletes it.
  void QueueDestroy() {
    if (m_word & kPendingBit) return;
    m_word |= kPendingBit;
    component_detail::g_deletionQueue.list.Add(this);
  }
  // Deletes every queued component, again while deletions queue more.
  static void DeleteQueued();
  static uint32_t QueuedCount() {
    const component_detail::DeletionQueue& queue = component_detail::g_deletionQueue;
    return queue.list.Count() - queue.taken;
  }
  // The generator of the owner's world, else the process-wide one. Deterministic
  // randomness comes only from here.
  Random* GetRandom() const;

  // GetType without the virtual call: every class's GetType answers the record
  // its factory set, when one is set.
  const RTTIType* GetTypeFast() const { return m_typeOverride ? m_typeOverride : GetType(); }

  Entity* GetOwner() const { return m_owner; }
  uint32_t GetSerial() const { return m_serial; }
  bool IsPendingDeletion() const { return m_word & kPendingBit; }

  // Reflected "States": a copy of the machine's states; setting replaces them
  // (the old ones that are not given again are exited and deleted).
  Array<KQ::State*> GetStates() const;
  void SetStates(const Array<KQ::State*>& states);
  // Reflected "CurrentState" (read only).
  KQ::State* GetCurrentState() const;

 protected:
  StateMachine* EnsureStateMachine() override;
  // While the owner is being deleted.
  bool RefusesStateChanges() const override;

 private:
  friend class Entity;
  friend class SimWorld;
  void DeleteStateMachine();
  // The list-slot values that are not a place: not listed, and listed at a
  // place past what the field holds (found by search).
  static constexpr uint32_t kNotListed = (1u << 21) - 1;
  static constexpr uint32_t kSlotUnknown = kNotListed - 1;
  // The word's parts: the list slot, the deletion mark, the known kind plus
  // one (0: none) and the calls its class handles.
  static constexpr uint32_t kSlotMask = kNotListed;
  static constexpr uint32_t kPendingBit = 1u << 21;
  static constexpr uint32_t kKindShift = 22;
  static constexpr uint32_t kKindMask = 31u << kKindShift;
  static constexpr uint32_t kCallsShift = 27;
  static constexpr uint32_t kCallsMask = 31u << kCallsShift;
  uint32_t ListSlot() const { return m_word & kSlotMask; }
  void SetListSlotBits(uint32_t slot) { m_word = (m_word & ~kSlotMask) | slot; }
  int KnownKind() const { return int((m_word & kKindMask) >> kKindShift) - 1; }
  void SetKnownKind(int kind) { m_word = (m_word & ~kKindMask) | uint32_t(kind + 1) << kKindShift; }
  Entity* m_owner = nullptr;
  uint32_t m_serial;
  // One word, so the component stays within its 64 bytes: its place in its
  // world's tick list (leaving the list then needs no search), the deletion mark,
  // which well-known kind the owner caches it as (-1: none; set when attached)
  // and which sibling notifications and hooks its class handles. Written on
  // the simulation thread only once constructed. Read and written whole, not
  // as bitfields: a bitfield's write of a byte followed by a read of the
  // word waits for the byte to reach the cache instead of being forwarded.
  uint32_t m_word = kNotListed | uint32_t(kHooksAll) << kCallsShift;
  StateMachine* m_stateMachine = nullptr;
};

// The Component class record: the cached one once classes are registered.
inline const RTTIType* ComponentClassType() {
  return Component::CachedType ? Component::CachedType : Component::StaticType();
}

// The class directly below Component on the type's chain, or null.
const RTTIType* GetComponentFamily(const RTTIType* type);
// A new, unattached component of the class; null when the class is unknown,
// abstract or not a Component (or the registry is not up).
Component* CreateComponentByType(const Name& className);

// Controllers of characters; one of the kinds an entity caches.
struct InputState;

class CoController : public Component {
  RTTI_DECLARE_CLASS(CoController)

 public:
  // The base of the controller's states.
  class BaseState : public ComponentState {
    RTTI_DECLARE_CLASS(BaseState)

   public:
    // The player's pad of this step, while this is the controller's current state.
    virtual void OnPadInput(const InputState& state) { (void)state; }
  };
  // The player's pad of this step, after the current state had it.
  virtual void OnPadInput(const InputState& state) { (void)state; }
};

// Components that speak.
class CoVoiceBase : public Component {
  RTTI_DECLARE_CLASS(CoVoiceBase)

 public:
  // Asks the voice to say a line of the dialogue trigger; nothing until voices speak.
  virtual void PlayTrigger(const Name& trigger) { (void)trigger; }
};
