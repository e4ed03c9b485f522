#pragma once
// Entity: a named container of components living in one simulation world. It
// owns its components, finds them by class through a sorted index, caches the
// well-known kinds, fans messages out to its listeners, components, current
// states and running actions, and is deleted only by its world between steps
// (Destroy queues it). Main (simulation) thread only.
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "core/Array.h"
#include "core/Name.h"
#include "reflect/RTTIType.h"

class Component;
class Domain;
class CoController;
class InputDataStream;
class SimWorld;

// The components an entity keeps a direct pointer to, in the order a new
// component is tested against them (the first match fills its field).
enum KnownComponent : int {
  kKC_Physics = 0,
  kKC_Transform,
  kKC_Damageable,
  kKC_Skeleton,
  kKC_Controller,
  kKC_Locomotion,
  kKC_Navigation,
  kKC_Team,
  kKC_RenderMesh,
  kKnownComponentCount,
};

// A reflected class's type, from its cache once the cache is filled.
template <class T>
const RTTIType* CachedTypeOf() {
  return T::CachedType ? T::CachedType : T::StaticType();
}

class Entity : public RTTIObject {
  RTTI_DECLARE_CLASS(Entity)

 public:
  Entity();
  ~Entity() override;
  Entity(const Entity&) = delete;
  Entity& operator=(const Entity&) = delete;

  // A new entity through the Entity class, automatically named from baseName,
  // in `world` (none for null), joined to `domain` (none for null). Null when
  // the allocation failed.
  static Entity* Create(const Name& baseName, SimWorld* world, Domain* domain = nullptr);

  // The newest component indexed under the class or prototype, or null.
  Component* GetComponent(const RTTIType* type) const;
  template <class T>
  T* GetComponent() const {
    return static_cast<T*>(GetComponent(CachedTypeOf<T>()));
  }
  // Takes ownership: caches, lists, indexes and attaches it, registers it with
  // the world and announces it to its siblings. An entity being deleted refuses
  // it (logged) and queues it for deletion.
  void AddComponent(Component* component);
  // Undoes AddComponent without deleting the component.
  void DetachComponent(Component* component);
  // Exits its current state, detaches it and queues it for deletion; null is ignored.
  void DestroyComponent(Component* component);
  bool DestroyComponentOfClass(const RTTIType* type);
  bool DestroyComponentByName(const Name& className);
  // True when no component of the type's family is held.
  virtual bool CanAddComponent(const RTTIType* type) const;
  // While set, AddComponent does not announce OnComponentsReady; clearing it
  // announces it once on every component.
  void SetAssemblySuspended(bool suspended);

  // An empty name switches to an automatic one; no effect without a world.
  void SetName(const Name& name);
  void SetWorld(SimWorld* world);
  void AddComponentsToWorld();
  void RemoveComponentsFromWorld();
  // Register with the world unless suspended from simulation; unregister always.
  virtual void RegisterComponent(Component* component);
  virtual void UnregisterComponent(Component* component);
  // Called by the class factory with the class it made: whether the class keeps
  // the registration above, so attaching and detaching need not ask through the
  // virtual calls. An entity made any other way always asks.
  template <class C>
  void TakeClassFacts() {
    using Register = void (Entity::*)(Component*);
    constexpr bool plain = std::is_same_v<decltype(&C::RegisterComponent), Register> &&
                           std::is_same_v<decltype(&C::UnregisterComponent), Register>;
    m_attachFacts = plain ? m_attachFacts & ~kOwnRegistration : m_attachFacts | kOwnRegistration;
  }
  void SetSuspendedFromSimulation(bool suspended) { m_suspendedFromSimulation = suspended; }
  // An entity made on this peer alone (a local view, a sound of the local camera):
  // the lockstep checks leave it out whole.
  void SetLocalOnly(bool localOnly) { m_localOnly = localOnly; }
  bool IsLocalOnly() const { return m_localOnly; }
  // Queues the entity on its world for deletion (once); marks it in any case.
  void Destroy();

  void AddMessageListener(RTTIObject* listener);
  void RemoveMessageListener(RTTIObject* listener);
  void OnMessage(Message* message) override;
  // Entities get their script tables from the entity glue, once it is installed.
  void CreateScriptObject(const char* text) override;
  // Installed by the script layer; null removes it.
  static void SetScriptObjectMaker(void (*maker)(Entity* entity));
  // Told whenever the known transform changes (null once none is left), so a cache
  // of it kept elsewhere never outlives it. Installed by the script layer; null
  // removes it.
  static void SetTransformListener(void (*listener)(Entity* entity, Component* transform));
  // "World" and "Components" inside the object body.
  void OnWrite(OutputDataStream& stream) override;

  // An automatic name is only numbered when the entity joins its world; its text
  // is made the first time anybody asks, since most spawned entities are never
  // asked (effects, projectiles).
  const Name& GetName() const {
    if (m_numbered && m_name.IsEmpty()) SpellAutomaticName();
    return m_name;
  }
  // The base and number of the automatic name the entity holds (whether or not
  // its text has been made); false for an explicit name or none.
  bool GetAutomaticNameParts(Name* base, uint32_t* number) const {
    if (!m_numbered) return false;
    *base = NumberedBase();
    *number = m_nameNumber;
    return true;
  }
  // Whether the automatic name's text has not been made yet.
  bool IsNameUnspelled() const { return m_numbered && m_name.IsEmpty(); }
  // Until one is set, the class name "Entity".
  const Name& GetBaseName() const { return m_hasBaseName ? m_baseName : DefaultBaseName(); }
  void SetBaseName(const Name& name) {
    if (m_hasBaseName && name == m_baseName) return;
    // A numbered name keeps the base it was numbered with.
    if (m_numberedOwnBase) {
      m_numberedBase = m_baseName;
      m_numberedOwnBase = false;
    }
    m_baseName = name;
    m_hasBaseName = true;
  }
  static const Name& DefaultBaseName();
  bool HasAutomaticName() const { return m_automaticName; }
  // Before joining a world: an entity nobody looks up by name (a crowd member, an
  // effect) can go without one, so it takes no entry of the process-wide name table.
  void SetAutomaticName(bool automatic) { m_automaticName = automatic; }
  SimWorld* GetWorld() const { return m_world; }
  Domain* GetDomain() const { return m_domain; }
  // The domain's own field; Domain::AddEntity is the way to join one.
  void SetDomain(Domain* domain) { m_domain = domain; }
  int32_t GetHandleIndex() const { return m_handle; }
  // Scripts walk entities in an order only each world's own history decides: by
  // world number, then by when each joined its world; entities in no world come
  // last. The key grows along that order and is never reused.
  uint64_t GetScriptOrderKey() const { return m_orderKey; }
  // The first live entity whose key is above `after` (from the first for
  // kBeforeFirstKey), or null.
  static constexpr uint64_t kBeforeFirstKey = ~uint64_t(0);
  static Entity* NextInScriptOrder(uint64_t after);
  bool IsPendingDestruction() const { return m_pendingDestruction; }
  // True from the start of the destructor: its state exits run script handlers.
  bool IsBeingDeleted() const { return m_attachFacts & kDeleting; }
  // While being deleted: logs one "Game" line naming what was refused and answers
  // true; otherwise false.
  bool RefusedWhileDeleted(const char* what) const;
  bool IsPersistent() const { return m_persistent; }
  void SetPersistent(bool persistent) { m_persistent = persistent; }
  uint32_t GetJoinTick() const { return m_joinTick; }
  int32_t GetLevelObjectId() const { return m_levelObjectId; }
  void SetLevelObjectId(int32_t id) { m_levelObjectId = id; }
  uint32_t GetComponentCount() const { return m_components.Count(); }
  Component* GetComponentAt(uint32_t index) const { return m_components[index]; }
  Component* GetKnownComponent(KnownComponent kind) const { return m_known[kind]; }
  // Changes whenever a component joins or leaves, and no two entities ever share
  // one (an entity made where a deleted one was starts with a value of its own):
  // a pointer to a component found here stays good while entity and epoch match.
  uint64_t GetComponentEpoch() const { return m_componentEpoch; }
  CoController* GetController() const;

 private:
  friend class SimWorld;
  struct IndexPair {
    const RTTIType* type;
    Component* component;
  };
  // The class index: a pair for each class on a component's chain below
  // Component. Up to this many pairs it is in the order they came (newest
  // last) and searched from the end; past it, sorted by type with equal types
  // newest first, for a binary search. Either way a search answers the newest.
  static constexpr uint32_t kScannedIndex = 8;
  // Only InsertAt and Add grow it and nothing shrinks it: it always has room
  // for the scanned part.
  static constexpr uint32_t kInlineIndex = 28;
  static_assert(kInlineIndex > kScannedIndex, "the scanned index fits inline");
  // The list keeps its storage (set at construction), so it has room for this
  // many at least.
  static constexpr uint32_t kInlineComponents = 16;
  void IndexComponent(Component* component, const RTTIType* componentType);
  void IndexChain(Component* component, const RTTIType* componentType);
  // From the order they came to sorted, and back when it falls to the limit.
  void SortIndex();
  void UnsortIndex();
  // The base the next automatic name is numbered with.
  const Name& NextNumberedBase() const {
    return m_hasBaseName && !m_baseName.IsEmpty() ? m_baseName : DefaultBaseName();
  }
  // The world numbered the automatic name (with NextNumberedBase); its text waits
  // for GetName.
  void SetNameNumber(uint32_t number);
  // Back to an explicit name (or none).
  void ClearNameNumber() {
    m_numbered = m_numberedOwnBase = false;
    m_numberedBase = Name();
  }
  const Name& NumberedBase() const { return m_numberedOwnBase ? m_baseName : m_numberedBase; }
  void SpellAutomaticName() const;
  // False for an entity without a name that takes none on joining a world: its
  // world has nothing to map or unmap.
  bool MayHoldName() const { return m_automaticName || m_numbered || !m_name.IsEmpty(); }
  // AddComponent's every case, for a component that is not null.
  void AddComponentInFull(Component* component);
  // SetWorld's every case.
  void SetWorldInFull(SimWorld* world);
  // For a component of a well-known kind (KnownKind() set).
  void CacheKnown(Component* component, bool adding);
  // RegisterComponent and UnregisterComponent, without the virtual call when
  // the class keeps them.
  void Register(Component* component);
  void Unregister(Component* component);
  // OnComponentsReady on every component that handles it, in list order.
  void AnnounceReady();
  // OnComponentAdded both ways between the new component and each sibling.
  void AnnounceAdded(Component* component);
  // Logs why AddComponent refuses the component (queued for deletion when the
  // entity is being deleted).
  void RefuseComponent(Component* component);
  // For a world's flush deleting one entity: the entity may delete its parts
  // itself (see the destructor). Main thread.
  static void DeleteAlone(Entity* entity) {
    Entity* const outer = s_deletingAlone;
    s_deletingAlone = entity;
    delete entity;
    s_deletingAlone = outer;
  }
  static inline Entity* s_deletingAlone = nullptr;
  // The last epoch handed out. Atomic so that an entity built off the main
  // thread cannot take another's epoch.
  static uint64_t NextComponentEpoch() {
    return s_componentEpochs.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  static inline std::atomic<uint64_t> s_componentEpochs{0};

  SimWorld* m_world = nullptr;
  Domain* m_domain = nullptr;
  int32_t m_handle = -1;
  // Beside the well-known parts, which the same readers load.
  uint64_t m_componentEpoch = 0;
  Component* m_known[kKnownComponentCount] = {};
  InlineArray<IndexPair, kInlineIndex> m_index{kMem_Entity};
  InlineArray<Component*, kInlineComponents> m_components{kMem_Entity};
  Array<RTTIObject*> m_listeners{kMem_Entity};
  Name m_baseName;
  // The explicit name, or the automatic one once spelled.
  mutable Name m_name;
  // An automatic name is its base and the world's number. The base is the base
  // name itself until that changes (no reference of its own to take a spawn);
  // then it moves here.
  Name m_numberedBase;
  uint32_t m_nameNumber = 0;
  bool m_numbered = false;
  bool m_numberedOwnBase = false;
  bool m_hasBaseName = false;
  bool m_automaticName = true;
  bool m_pendingDestruction = false;
  bool m_persistent = true;
  bool m_suspendedFromSimulation = false;
  bool m_localOnly = false;
  bool m_assemblySuspended = false;
  // The sibling notifications any component attached since the entity was last
  // empty handles: when a kind is handled by none, its pass over the list is
  // skipped (it would call nobody). With them, kHoldsKnown: whether any was of
  // a well-known kind (its deletion then needs the entity's own pass). And two
  // facts of the entity that outlive its components and send every addition
  // the long way, so the quick one tests them with the notifications:
  // kDeleting, from the destructor's start, and kOwnRegistration, unless its
  // class keeps Entity's registration.
  uint8_t m_attachFacts = kOwnRegistration;
  static constexpr uint8_t kDeleting = 0x20;
  static constexpr uint8_t kOwnRegistration = 0x40;
  static constexpr uint8_t kEntityFacts = kDeleting | kOwnRegistration;
  static constexpr uint8_t kHoldsKnown = 0x80;
  uint32_t m_joinTick = 0;
  int32_t m_levelObjectId = -1;
  uint64_t m_orderKey = 0;
};

// "<base>_%04X": the text of an automatic entity name. Any length of base.
Name SpellAutomaticEntityName(const Name& base, uint32_t number);
// Splits text that could be an automatic name into the base's length and the
// number; false unless the text ends in "_" and hex digits as "%04X" writes them.
bool SplitAutomaticEntityName(const char* text, size_t length, size_t* baseLength,
                              uint32_t* number);

// Reads entity text after its class name has been read: the object body with an
// optional "World" (a WorldType name) and then "Components" (a list of component
// objects). Anything else is a counted error on the stream; on any error nothing
// is made and null is given. The entity joins its world last. Main thread.
Entity* ReadEntityBody(const RTTIType* type, InputDataStream& stream);
// Reads a class name and an entity body; null (with a counted error) for
// anything but entity text.
Entity* ReadEntityText(InputDataStream& stream);
