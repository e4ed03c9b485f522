#include "world/Entity.h"

#include <cstring>
#include <utility>

#include "core/Log.h"
#include "core/NameRelease.h"
#include "core/String.h"
#include "reflect/Attribute.h"
#include "reflect/DataStream.h"
#include "reflect/EnumRegistry.h"
#include "reflect/Message.h"
#include "reflect/ObjectIO.h"
#include "world/Component.h"
#include "world/Domain.h"
#include "world/EntityHandleTable.h"
#include "world/EntityOrder.h"
#include "world/PlacementGeneration.h"
#include "world/SimWorld.h"
#include "world/SimWorldInternal.h"
#include "world/SimulationManager.h"

RTTI_DEFINE_CLASS(Entity, RTTIObject, kMem_Entity)
RTTI_NO_ATTRIBUTES(Entity)

namespace {

// The well-known kinds by class name, in KnownComponent order; looked up once,
// after start-up has registered every class.
const RTTIType* const* KnownTypes() {
  static const RTTIType* types[kKnownComponentCount];
  static const bool looked = [] {
    static const char* const names[kKnownComponentCount] = {
        "CoPhysics",    "CoTransform",  "CoDamageableBase", "CoSkeleton",  "CoController",
        "CoLocomotion", "CoNavigation", "CoTeam",           "CoRenderMesh"};
    for (int i = 0; i < kKnownComponentCount; ++i)
      types[i] = RTTITypeRegistry::FindByName(names[i]);
    return true;
  }();
  (void)looked;
  return types;
}

// The first kind the type is, or -1.
[[gnu::noinline]] int FindKnownKind(const RTTIType* type) {
  const RTTIType* const* known = KnownTypes();
  for (int i = 0; i < kKnownComponentCount; ++i)
    if (known[i] && type->IsA(known[i])) return i;
  return -1;
}

// What an addition asks of a component's class, kept with the type record: the
// known kind plus one, and whether the class derives from Component directly.
// A pure function of the type, so keeping it changes no answer. The common
// class answers one value, which the quick addition compares at once.
constexpr int kFactsKindMask = 15;
constexpr int kFactsDirect = 16;
constexpr int kFactsPlain = kFactsDirect;
static_assert(kKnownComponentCount < kFactsKindMask, "a kind fits the facts' field");
static_assert(RTTIType::kNoCachedFacts < 0, "unset facts never look like a class's");

[[gnu::noinline]] int FindFacts(const RTTIType* type) {
  const int facts =
      (FindKnownKind(type) + 1) | (type->Parent() == ComponentClassType() ? kFactsDirect : 0);
  type->SetCachedFacts(int8_t(facts));
  return facts;
}

// FindKnownKind through the record's facts. Simulation thread.
int KnownKindOf(const RTTIType* type) {
  int facts = type->CachedFacts();
  if (facts == RTTIType::kNoCachedFacts) [[unlikely]]
    facts = FindFacts(type);
  return (facts & kFactsKindMask) - 1;
}

void (*g_transformListener)(Entity*, Component*) = nullptr;

// Queues parts[to - 1] down to parts[from] for deletion: the order they left
// their entity's list. Marked ones are the entity's own to queue.
void QueueLeft(Component* const* parts, uint32_t from, uint32_t to, uint32_t marked) {
  for (uint32_t i = to; i-- > from;) {
    if (marked) component_detail::g_deletionQueue.list.Add(parts[i]);
    else parts[i]->QueueDestroy();
  }
}

// Leaves the component's current state and drops the state's actions.
void ExitCurrentState(Component* component) {
  // Components keep their machine in one field: no virtual call needed.
  if (StateMachine* machine = component->Component::GetStateMachine()) machine->ExitCurrent();
}

}  // namespace

namespace {

// The live entities of each world (the last list: of none) in joining order; the
// key is the list's index in its top bits above a count that only grows. Each
// place keeps its key, so an entity leaving empties its place (found by a binary
// search) and the list is closed up, in order, once enough places are empty or
// before it is read: deleting many entities is one pass, not a shift each.
constexpr int kOrderLists = 5;
constexpr int kOrderShift = 48;
// A list is closed up at once when at least this many places and half of it are empty.
constexpr uint32_t kPackAtHoles = 64;
uint64_t g_joinCount = 0;

// A place holds its entity, or once the entity has left, its key shifted up by
// one with the low bit set (entities are aligned, so their addresses never have
// it): eight bytes a place, as a plain list of entities would take.
using OrderPlace = uintptr_t;
static_assert(sizeof(OrderPlace) == 8, "a key fits a place");
struct OrderList {
  Array<OrderPlace> places{kMem_Entity};
  uint32_t holes = 0;
};

// The lists once made: a plain load for the paths that go around making them.
OrderList* g_madeOrderLists = nullptr;

[[gnu::noinline]] OrderList* MakeOrderLists() {
  static OrderList made[kOrderLists];
  g_madeOrderLists = made;
  return made;
}

inline OrderList& OrderListAt(int list) {
  OrderList* const lists = g_madeOrderLists;
  return lists ? lists[list] : MakeOrderLists()[list];
}

constexpr int kNoWorldList = kOrderLists - 1;
// The newest entity made, while it is in no world: it holds the last place of
// the list of none without having written it, since most are given a world
// straight away (or die) and would leave it again at once.
Entity* g_unplaced = nullptr;

[[gnu::noinline]] void PlaceUnplacedNow() {
  OrderListAt(kNoWorldList).places.Add(reinterpret_cast<OrderPlace>(g_unplaced));
  g_unplaced = nullptr;
}

// Writes the unplaced entity's place; before anything else reads or adds to the
// list of none. Mostly there is none (the newest went to a world): the test
// stays inline, so its caller saves no registers for a call that does nothing.
inline void PlaceUnplaced() {
  if (g_unplaced) [[unlikely]]
    PlaceUnplacedNow();
}

int OrderListOf(const SimWorld* world) {
  const int number = world ? int(world->GetNumber()) : kNoWorldList;
  return number >= 0 && number < kNoWorldList ? number : kNoWorldList;
}

Entity* EntityAt(OrderPlace place) {
  return place & 1 ? nullptr : reinterpret_cast<Entity*>(place);
}

uint64_t KeyAt(OrderPlace place) {
  return place & 1 ? uint64_t(place >> 1) : reinterpret_cast<Entity*>(place)->GetScriptOrderKey();
}

// The index of the first place of the list whose key is above `key`.
uint32_t FirstAbove(const Array<OrderPlace>& places, uint64_t key) {
  uint32_t low = 0, high = places.Count();
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    if (KeyAt(places[mid]) <= key) low = mid + 1;
    else high = mid;
  }
  return low;
}

void PackOrder(OrderList& list) {
  if (list.holes == 0) return;
  OrderPlace* const places = list.places.Data();
  const uint32_t count = list.places.Count();
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (!(places[i] & 1)) places[kept++] = places[i];
  list.places.Resize(kept);
  list.holes = 0;
}

// Anything but the newest place leaving with no empty place before it: by
// search, leaving a hole, or with the holes before it.
[[gnu::noinline]] void LeaveOrderSearched(OrderList& list, Entity* entity, uint64_t key) {
  Array<OrderPlace>& places = list.places;
  uint32_t count = places.Count();
  if (count && places[count - 1] == reinterpret_cast<OrderPlace>(entity)) {
    --count;
    while (count && (places[count - 1] & 1)) {
      --count;
      --list.holes;
    }
    places.Resize(count);  // keeps the storage
    return;
  }
  const uint32_t at = FirstAbove(places, key - 1);
  if (at < places.Count() && EntityAt(places[at]) == entity) {
    places[at] = OrderPlace(key << 1 | 1);
    ++list.holes;
  }
  // An emptied list keeps its storage, so a world whose last entity comes and
  // goes over and over does not grow it anew each time; the storage goes back
  // when the entity layer shuts down.
  if (list.holes == places.Count()) {
    places.Clear();
    list.holes = 0;
  } else if (list.holes >= kPackAtHoles && list.holes * 2 >= places.Count()) {
    PackOrder(list);
  }
}

inline void LeaveOrder(Entity* entity) {
  if (entity == g_unplaced) {
    g_unplaced = nullptr;
    return;
  }
  const uint64_t key = entity->GetScriptOrderKey();
  OrderList& list = OrderListAt(int(key >> kOrderShift));
  Array<OrderPlace>& places = list.places;
  // The newest place is the common one to leave (an entity given its world
  // straight after it was made, a short-lived one going): it goes with no
  // search through the list, whose entities are mostly cold.
  const uint32_t count = places.Count();
  if (count && places[count - 1] == reinterpret_cast<OrderPlace>(entity) &&
      (count == 1 || !(places[count - 2] & 1))) [[likely]] {
    places.Resize(count - 1);  // keeps the storage
    return;
  }
  LeaveOrderSearched(list, entity, key);
}

inline uint64_t JoinOrder(Entity* entity, const SimWorld* world) {
  const int index = OrderListOf(world);
  const uint64_t key = (uint64_t(index) << kOrderShift) | ++g_joinCount;
  if (index == kNoWorldList) PlaceUnplaced();
  OrderListAt(index).places.Add(reinterpret_cast<OrderPlace>(entity));
  return key;
}

// JoinOrder for a new entity, in no world.
inline uint64_t JoinOrderUnplaced(Entity* entity) {
  PlaceUnplaced();
  g_unplaced = entity;
  return (uint64_t(kNoWorldList) << kOrderShift) | ++g_joinCount;
}

}  // namespace

void ReleaseScriptOrderStorage() {
  PlaceUnplaced();
  for (int index = 0; index < kOrderLists; ++index) {
    OrderList& list = OrderListAt(index);
    PackOrder(list);
    if (list.places.IsEmpty()) list.places.Free();
  }
}

Entity* Entity::NextInScriptOrder(uint64_t after) {
  PlaceUnplaced();
  const int first = after == kBeforeFirstKey ? 0 : int(after >> kOrderShift);
  for (int index = first; index < kOrderLists; ++index) {
    OrderList& list = OrderListAt(index);
    PackOrder(list);
    const Array<OrderPlace>& places = list.places;
    const uint32_t at = after == kBeforeFirstKey || index > first ? 0 : FirstAbove(places, after);
    if (at < places.Count()) return EntityAt(places[at]);
  }
  return nullptr;
}

const Name& Entity::DefaultBaseName() {
  static const Name name = Name::Static("Entity");
  return name;
}

Entity::Entity() {
  m_componentEpoch = NextComponentEpoch();
  m_components.SetKeepCapacity(true);
  m_handle = EntityHandleTable::Instance().AllocSlot(this);
  m_orderKey = JoinOrderUnplaced(this);
}

Entity::~Entity() {
  m_attachFacts |= kDeleting;
  // Its parts go now: nothing found before stays good.
  m_componentEpoch = NextComponentEpoch();
  // Leaving a state runs script handlers, which may reach this entity and change
  // the list: by index, over the components there were when deleting began.
  // Most components have no machine: those before the first that has one are
  // passed over without a call.
  const uint32_t count = m_components.Count();
  uint32_t first = 0;
  for (Component* const* components = m_components.Data();
       first < count && !components[first]->Component::GetStateMachine();)
    ++first;
  for (uint32_t i = first; i < count && i < m_components.Count(); ++i)
    ExitCurrentState(m_components[i]);
  // When nothing watches them leave one by one (no removal handler, no detach
  // hook, the class's own registration), each goes from the end with what
  // anybody outside the entity sees of a detach, and the index empties once.
  // The world's own lists, which nobody watches, let them go in the same pass.
  // Until code outside the entity may run (a transform listener, a world's own
  // list hooks) the ones that left wait to be queued, in the order they left.
  uint32_t deleteAtEnd = 0;
  Component* const* parts = m_components.Data();
  if (!(m_attachFacts &
        (kOwnRegistration | Component::kHandlesRemoved | Component::kHooksDetach))) {
    const uint32_t total = m_components.Count();
    // A lone entity of a flush, with nothing queued and no script table to
    // release, deletes its parts itself at the end, in the order the queue
    // would have: marked now, as queued ones are, so none is queued again.
    uint32_t mark = s_deletingAlone == this && m_scriptRef == -2 &&
                            component_detail::g_deletionQueue.list.IsEmpty()
                        ? Component::kPendingBit
                        : 0;
    SimWorld* world = m_world;
    uint32_t i = total;
    if (world && world->HasPlainLists()) {
      // Without a well-known part the loop below would only let go of each:
      // the world's pass does it on the way.
      if (m_attachFacts & kHoldsKnown) {
        world->RemoveComponentsPlain(parts, total);
      } else {
        // Each leaves its list as SimWorld::RemoveComponent has it, then its
        // entity: no code outside the world runs.
        world->LeaveParts(parts, total, mark);
        i = 0;
      }
      world = nullptr;
    }
    uint32_t unqueued = total;
    while (i-- > 0) {
      Component* last = parts[i];
      if (last->KnownKind() >= 0 || world) [[unlikely]] {
        m_components.Resize(i);
        if (world || g_transformListener) {
          // Outside code may look, or change the list: the ones that left
          // before are queued first, and the loop goes on from the list's end
          // as it then stands.
          QueueLeft(parts, i + 1, unqueued, mark);
          mark = 0;
          if (last->KnownKind() >= 0) CacheKnown(last, false);
          if (world) world->RemoveComponentDirect(last);
          last->m_owner = nullptr;
          last->QueueDestroy();
          parts = m_components.Data();
          i = unqueued = m_components.Count();
          continue;
        }
        CacheKnown(last, false);
      }
      last->m_owner = nullptr;
      last->m_word |= mark;
    }
    m_components.Resize(0);
    m_index.Clear();
    m_attachFacts &= kEntityFacts;
    if (mark) deleteAtEnd = total;
    else QueueLeft(parts, 0, unqueued, 0);
  }
  while (!m_components.IsEmpty()) {
    Component* last = m_components.Last();
    DetachComponent(last);
    last->QueueDestroy();
  }
  if (m_domain) m_domain->RemoveEntity(this);
  if (m_world) {
    if (MayHoldName()) m_world->UnregisterEntityName(this);
    m_world = nullptr;
  }
  LeaveOrder(this);
  EntityHandleTable::Instance().OnEntityDestroyed(m_handle, this);
  // A spelled automatic name is usually this entity's alone: it leaves the name
  // table now rather than at a purge, so a run that spawns many never fills it.
  if (m_numbered) ReleaseNameNow(&m_name);
  // Their storage outlives the body: nothing can add a part once deleting began.
  for (uint32_t i = deleteAtEnd; i-- > 0;) delete parts[i];
}

Entity* Entity::Create(const Name& baseName, SimWorld* world, Domain* domain) {
  const RTTIType* type = Entity::CachedType ? Entity::CachedType : Entity::StaticType();
  Entity* entity = static_cast<Entity*>(type->Create());
  if (!entity) return nullptr;
  entity->SetBaseName(baseName);
  entity->m_automaticName = true;
  entity->SetWorld(world);
  if (domain) domain->AddEntity(entity);
  return entity;
}

CoController* Entity::GetController() const {
  return static_cast<CoController*>(m_known[kKC_Controller]);
}

Component* Entity::GetComponent(const RTTIType* type) const {
  const uint32_t count = m_index.Count();
  if (count <= kScannedIndex) {
    // Newest last: the first match from the end.
    const IndexPair* pairs = m_index.Data();
    for (uint32_t i = count; i-- > 0;)
      if (pairs[i].type == type) return pairs[i].component;
    return nullptr;
  }
  if (!type) return nullptr;
  const uintptr_t key = uintptr_t(type);
  int32_t low = 0, high = int32_t(count) - 1;
  while (low <= high) {
    const int32_t mid = low + (high - low) / 2;
    const uintptr_t at = uintptr_t(m_index[uint32_t(mid)].type);
    if (key < at) {
      high = mid - 1;
    } else if (key > at) {
      low = mid + 1;
    } else {
      // Equal keys sit newest first: answer the first of the run, so the answer
      // never depends on where the search happened to land.
      int32_t first = mid;
      while (first > 0 && m_index[uint32_t(first - 1)].type == type) --first;
      return m_index[uint32_t(first)].component;
    }
  }
  return nullptr;
}

inline void Entity::IndexComponent(Component* component, const RTTIType* componentType) {
  // Most classes derive from Component directly, and most entities stay small.
  if (componentType->Parent() == ComponentClassType() && m_index.Count() < kScannedIndex)
      [[likely]] {
    m_index.Add(IndexPair{componentType, component});
    return;
  }
  IndexChain(component, componentType);
}

void Entity::IndexChain(Component* component, const RTTIType* componentType) {
  const RTTIType* base = ComponentClassType();
  const RTTIType* type = componentType;
  while (type && type != base && m_index.Count() < kScannedIndex) {
    m_index.Add(IndexPair{type, component});
    type = type->Parent();
  }
  if (!type || type == base) return;
  if (m_index.Count() == kScannedIndex) SortIndex();
  for (; type && type != base; type = type->Parent()) {
    uint32_t at = 0;
    while (at < m_index.Count() && uintptr_t(m_index[at].type) < uintptr_t(type)) ++at;
    m_index.InsertAt(at, IndexPair{type, component});
  }
}

void Entity::SortIndex() {
  IndexPair* pairs = m_index.Data();
  const uint32_t count = m_index.Count();
  // Newest first, then a stable sort by type keeps equal types newest first.
  for (uint32_t i = 0, j = count; i + 1 < j; ++i, --j) std::swap(pairs[i], pairs[j - 1]);
  for (uint32_t i = 1; i < count; ++i) {
    const IndexPair pair = pairs[i];
    uint32_t at = i;
    for (; at > 0 && uintptr_t(pairs[at - 1].type) > uintptr_t(pair.type); --at)
      pairs[at] = pairs[at - 1];
    pairs[at] = pair;
  }
}

void Entity::UnsortIndex() {
  // Equal types were newest first: reversed, they are newest last.
  IndexPair* pairs = m_index.Data();
  for (uint32_t i = 0, j = m_index.Count(); i + 1 < j; ++i, --j) std::swap(pairs[i], pairs[j - 1]);
}

void Entity::SetTransformListener(void (*listener)(Entity* entity, Component* transform)) {
  g_transformListener = listener;
}

void Entity::CacheKnown(Component* component, bool adding) {
  const int kind = component->KnownKind();
  Component* const transform = m_known[kKC_Transform];
  // A physics component is also the transform.
  const int last = kind == kKC_Physics ? kKC_Transform : kind;
  for (int k = kind; k <= last; ++k) {
    if (adding) {
      m_known[k] = component;
      continue;
    }
    if (m_known[k] != component) continue;
    // Falls back to the newest remaining component of the kind, so a second
    // controller is not forgotten when the first one leaves.
    Component* next = nullptr;
    for (Component* other : m_components) {
      if (other == component || other->KnownKind() != kind) continue;
      if (!next || other->GetSerial() > next->GetSerial()) next = other;
    }
    m_known[k] = next;
  }
  if (m_known[kKC_Transform] == transform) return;
  PlacementGeneration::Bump();
  if (g_transformListener) g_transformListener(this, m_known[kKC_Transform]);
}

bool Entity::RefusedWhileDeleted(const char* what) const {
  if (!IsBeingDeleted()) return false;
  LOG_ERROR(kLogCh_Game, "entity '%s' is being deleted: %s refused", GetName().CStr(), what);
  return true;
}

void Entity::RefuseComponent(Component* component) {
  // Owned twice, it would be deleted twice.
  FAIL_IF(component->m_owner, kLogCh_Sim, "component '%s' is already attached to an entity",
          component->GetType()->GetName().CStr());
  if (RefusedWhileDeleted("adding a component")) component->QueueDestroy();
}

void Entity::AnnounceAdded(Component* component) {
  const bool hears = component->HandledCalls() & Component::kHandlesAdded;
  for (uint32_t i = 0; i < m_components.Count(); ++i) {
    Component* other = m_components[i];
    if (other == component) continue;
    if (other->HandledCalls() & Component::kHandlesAdded) other->OnComponentAdded(component);
    if (hears) component->OnComponentAdded(other);
  }
}

void Entity::AddComponent(Component* component) {
  if (!component) return;
  // The common case with nothing to call on the way: a factory-made component
  // of no well-known kind, no hook or notification anybody handles, room in
  // the lists and the index unsorted. Everything is read before anything is
  // written, so it takes no registers to save; the rest is AddComponentInFull.
  const RTTIType* const type = component->m_typeOverride;
  // The word is read once and written once, with the kind and the world's slot.
  uint32_t word = component->m_word;
  const uint8_t calls = uint8_t(word >> Component::kCallsShift);
  constexpr uint8_t kHandled = Component::kHandlesAdded | Component::kHandlesReady;
  static_assert(!(Component::kHooksAll & kEntityFacts), "the entity's facts are its own bits");
  if (component->m_owner || !type || type->CachedFacts() != kFactsPlain ||
      ((m_attachFacts | calls) & (kHandled | kEntityFacts)) || (calls & Component::kHooksAttach) ||
      m_components.Count() >= kInlineComponents || m_index.Count() >= kScannedIndex) [[unlikely]] {
    AddComponentInFull(component);
    return;
  }
  // Neither list gives its inline storage up, which is more than either takes
  // here. Said, so their growth paths (calls) are dropped.
  if (m_components.Count() >= m_components.Capacity()) __builtin_unreachable();
  m_components.Add(component);
  m_componentEpoch = NextComponentEpoch();
  if (m_index.Count() >= m_index.Capacity()) __builtin_unreachable();
  m_index.Add(IndexPair{type, component});
  word &= ~Component::kKindMask;  // of no known kind
  component->m_owner = this;
  m_attachFacts |= calls;
  SimWorld* const world = m_world;
  if (world && !m_suspendedFromSimulation) {
    const uint32_t slot = world->TakeNewestPlace(component, type);
    if (slot != Component::kNotListed) [[likely]] {
      component->m_word = (word & ~Component::kSlotMask) | slot;
      return;
    }
    component->m_word = word;
    world->AddComponentDirect(component);
    return;
  }
  component->m_word = word;
}

void Entity::AddComponentInFull(Component* component) {
  if (component->m_owner || IsBeingDeleted()) [[unlikely]] {
    RefuseComponent(component);
    return;
  }
  const RTTIType* const componentType = component->GetTypeFast();
  static_assert(kKnownComponentCount <= 15, "a known kind must fit the component's field");
  static_assert(!(Component::kHooksAll & (kHoldsKnown | kEntityFacts)),
                "the calls leave the entity's bits free");
  const int kind = KnownKindOf(componentType);
  // Read with the kind's update of the same word, not reloaded after the stores
  // below (which the compiler cannot tell from it).
  const uint8_t calls = component->HandledCalls();
  component->SetKnownKind(kind);
  uint8_t held = calls;
  if (kind >= 0) {
    CacheKnown(component, true);
    held |= kHoldsKnown;
  }
  m_components.Add(component);
  m_componentEpoch = NextComponentEpoch();
  IndexComponent(component, componentType);
  component->m_owner = this;
  m_attachFacts |= held;
  if (calls & Component::kHooksAttach) component->OnAttach();
  Register(component);
  if (m_attachFacts & Component::kHandlesAdded) AnnounceAdded(component);
  if (!m_assemblySuspended && (m_attachFacts & Component::kHandlesReady)) AnnounceReady();
}

void Entity::AnnounceReady() {
  if (!(m_attachFacts & Component::kHandlesReady)) return;
  // The count is read again for each: a handler may add or remove components.
  for (uint32_t i = 0; i < m_components.Count(); ++i) {
    Component* component = m_components[i];
    if (component->HandledCalls() & Component::kHandlesReady) component->OnComponentsReady();
  }
}

void Entity::DetachComponent(Component* component) {
  if (!component) return;
  // The newest is the common one to go (an entity being deleted detaches from
  // the last).
  const uint32_t total = m_components.Count();
  const int at =
      total && m_components[total - 1] == component ? int(total - 1) : m_components.Find(component);
  if (at < 0) return;
  if (m_attachFacts & Component::kHandlesRemoved) {
    const bool hears = component->HandledCalls() & Component::kHandlesRemoved;
    for (uint32_t i = 0; i < m_components.Count(); ++i) {
      Component* other = m_components[i];
      if (other == component) continue;
      if (other->HandledCalls() & Component::kHandlesRemoved) other->OnComponentRemoved(component);
      if (hears) component->OnComponentRemoved(other);
    }
  }
  // The callbacks above rarely move it.
  const int now = uint32_t(at) < m_components.Count() && m_components[uint32_t(at)] == component
                      ? at
                      : m_components.Find(component);
  if (now >= 0) m_components.RemoveAtSwap(uint32_t(now));
  m_componentEpoch = NextComponentEpoch();
  if (component->KnownKind() >= 0) CacheKnown(component, false);
  // One pass: the component's pairs go, the rest keep their order.
  IndexPair* pairs = m_index.Data();
  const uint32_t count = m_index.Count();
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (pairs[i].component != component) pairs[kept++] = pairs[i];
  m_index.Resize(kept);
  if (count > kScannedIndex && kept <= kScannedIndex) UnsortIndex();
  if (component->HandledCalls() & Component::kHooksDetach) component->OnDetach();
  Unregister(component);
  component->m_owner = nullptr;
  if (m_components.IsEmpty()) m_attachFacts &= kEntityFacts;
}

void Entity::DestroyComponent(Component* component) {
  if (!component || component->GetOwner() != this) return;
  ExitCurrentState(component);
  DetachComponent(component);
  component->QueueDestroy();
}

bool Entity::DestroyComponentOfClass(const RTTIType* type) {
  Component* component = GetComponent(type);
  if (!component) return false;
  DestroyComponent(component);
  return true;
}

bool Entity::DestroyComponentByName(const Name& className) {
  return DestroyComponentOfClass(className.IsEmpty() ? nullptr
                                                     : RTTITypeRegistry::FindByName(className));
}

bool Entity::CanAddComponent(const RTTIType* type) const {
  const RTTIType* family = GetComponentFamily(type);
  if (!family) return true;
  for (Component* component : m_components)
    if (GetComponentFamily(component->GetType()) == family) return false;
  return true;
}

void Entity::SetAssemblySuspended(bool suspended) {
  if (suspended) {
    m_assemblySuspended = true;
    return;
  }
  if (!m_assemblySuspended) return;
  AnnounceReady();
  m_assemblySuspended = false;
}

void Entity::SetName(const Name& name) {
  if (name.IsEmpty() && m_automaticName) return;
  if (!m_world) return;
  m_world->UnregisterEntityName(this);
  m_automaticName = name.IsEmpty();
  if (!name.IsEmpty()) {
    m_name = name;
    ClearNameNumber();
  }
  m_world->RegisterEntityName(this);
}

void Entity::SetNameNumber(uint32_t number) {
  ReleaseNameNow(&m_name);
  m_nameNumber = number;
  m_numbered = true;
  m_numberedOwnBase = m_hasBaseName && !m_baseName.IsEmpty();
  m_numberedBase = m_numberedOwnBase ? Name() : DefaultBaseName();
}

void Entity::SpellAutomaticName() const {
  m_name = SpellAutomaticEntityName(NumberedBase(), m_nameNumber);
}

Name SpellAutomaticEntityName(const Name& base, uint32_t number) {
  char digits[8];
  uint32_t count = 0;
  do {
    digits[count++] = "0123456789ABCDEF"[number & 15];
    number >>= 4;
  } while (number);
  while (count < 4) digits[count++] = '0';
  const size_t baseLength = strlen(base.CStr());
  InlineArray<char, 128> text(kMem_Temp1);
  text.Resize(uint32_t(baseLength + 1 + count));
  memcpy(text.Data(), base.CStr(), baseLength);
  text[uint32_t(baseLength)] = '_';
  for (uint32_t i = 0; i < count; ++i) text[uint32_t(baseLength + 1 + i)] = digits[count - 1 - i];
  return Name(text.Data(), text.Count());
}

bool SplitAutomaticEntityName(const char* text, size_t length, size_t* baseLength,
                              uint32_t* number) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  size_t digits = 0;
  while (digits < 9 && digits < length && hex(text[length - 1 - digits]) >= 0) ++digits;
  if (digits < 4 || digits > 8 || digits == length || text[length - 1 - digits] != '_')
    return false;
  const char* first = text + length - digits;
  // "%04X" pads to four digits only: a longer number never starts with a zero.
  if (digits > 4 && first[0] == '0') return false;
  uint32_t value = 0;
  for (size_t i = 0; i < digits; ++i) value = value << 4 | uint32_t(hex(first[i]));
  *baseLength = length - digits - 1;
  *number = value;
  return true;
}

void Entity::SetWorld(SimWorld* world) {
  // The common case with nothing to call on the way: the newest entity made,
  // nameless and empty, joining a world whose list has room. Everything is read
  // before anything is written; the rest is SetWorldInFull.
  OrderList* const lists = g_madeOrderLists;
  if (world && !m_world && this == g_unplaced && lists && !MayHoldName() &&
      m_components.IsEmpty()) {
    const int index = OrderListOf(world);
    Array<OrderPlace>& places = lists[index].places;
    if (index != kNoWorldList && places.Count() < places.Capacity()) {
      places.Add(reinterpret_cast<OrderPlace>(this));
      g_unplaced = nullptr;
      m_world = world;
      m_orderKey = (uint64_t(index) << kOrderShift) | ++g_joinCount;
      m_joinTick = world->GetTotalTicks();
      return;
    }
  }
  SetWorldInFull(world);
}

void Entity::SetWorldInFull(SimWorld* world) {
  if (world == m_world) return;
  if (m_world) {
    RemoveComponentsFromWorld();
    if (MayHoldName()) m_world->UnregisterEntityName(this);
  }
  m_world = world;
  LeaveOrder(this);
  m_orderKey = JoinOrder(this, world);
  if (!world) {
    m_joinTick = 0;
    return;
  }
  m_joinTick = world->GetTotalTicks();
  if (MayHoldName()) world->RegisterEntityName(this);
  if (!m_components.IsEmpty()) AddComponentsToWorld();
}

void Entity::AddComponentsToWorld() {
  if (!m_world) return;
  for (Component* component : m_components) m_world->AddComponent(component);
}

void Entity::RemoveComponentsFromWorld() {
  if (!m_world) return;
  for (Component* component : m_components) m_world->RemoveComponent(component);
}

void Entity::RegisterComponent(Component* component) {
  if (m_world && !m_suspendedFromSimulation) m_world->AddComponent(component);
}

void Entity::UnregisterComponent(Component* component) {
  if (m_world) m_world->RemoveComponent(component);
}

inline void Entity::Register(Component* component) {
  if (m_attachFacts & kOwnRegistration) RegisterComponent(component);
  else if (m_world && !m_suspendedFromSimulation &&
           !(m_world->HasPlainLists() && m_world->AddNewest(component)))
    m_world->AddComponentDirect(component);
}

inline void Entity::Unregister(Component* component) {
  if (m_attachFacts & kOwnRegistration) UnregisterComponent(component);
  else if (m_world) m_world->RemoveComponentDirect(component);
}

void Entity::Destroy() {
  if (m_pendingDestruction) return;
  m_pendingDestruction = true;
  if (m_world) m_world->QueueDeletion(this);
}

void Entity::AddMessageListener(RTTIObject* listener) {
  if (listener && m_listeners.Find(listener) < 0) m_listeners.Add(listener);
}

void Entity::RemoveMessageListener(RTTIObject* listener) {
  const int at = m_listeners.Find(listener);
  if (at >= 0) m_listeners.RemoveAtSwap(uint32_t(at));
}

void Entity::OnMessage(Message* message) {
  InlineArray<RTTIObject*, 16> listeners(kMem_Entity);
  listeners.Append(m_listeners.Data(), m_listeners.Count());
  for (RTTIObject* listener : listeners) listener->OnMessage(message);
  for (uint32_t i = 0; i < m_components.Count(); ++i) {
    Component* component = m_components[i];
    component->OnMessage(message);
    StateMachine* machine = component->GetStateMachine();
    if (!machine || !machine->GetCurrent()) continue;
    machine->GetCurrent()->OnMessage(message);
    Action& root = machine->GetRootAction();
    root.OnMessage(message);
    for (Action* a = root.GetFirstChild(); a && a->GetStatus() == ActionStatus::InProgress;
         a = a->GetFirstChild())
      a->OnMessage(message);
  }
}

void Entity::OnWrite(OutputDataStream& stream) {
  if (m_world) {
    stream.WriteName(Name::Static("World"));
    stream.WriteToken(kToken_Equals);
    stream.WriteCString(
        EnumRegistry::NameOf(EnumRegistry::KeyOf<WorldType>(), m_world->GetNumber()));
  }
  stream.WriteName(Name::Static("Components"));
  stream.WriteToken(kToken_Equals);
  stream.WriteToken(kToken_OpenBracket);
  InlineArray<Component*, 16> copy(kMem_Entity);
  copy.Append(m_components.Data(), m_components.Count());
  for (Component* component : copy) WriteObject(stream, component);
  stream.WriteToken(kToken_CloseBracket);
}

// ---- entity text ----

namespace {

void DeleteAll(Array<Component*>& components) {
  for (Component* c : components) delete c;
  components.Clear();
}

// "[" component objects "]"; false (reported, everything made deleted) on a
// class that is unknown, abstract or not a component, or a broken list.
bool ReadComponentList(InputDataStream& stream, Array<Component*>& out) {
  if (!stream.PeekOpenBracket()) {
    stream.ReportError(String::Literal("expected token '[', got something else"));
    stream.SkipValue();
    return false;
  }
  stream.ExpectOpenBracket();
  while (!stream.ExpectToken(kToken_CloseBracket, true)) {
    if (stream.AtEnd()) {
      stream.ExpectToken(kToken_CloseBracket);
      return false;
    }
    const uint32_t before = stream.GetPosition();
    Name className;
    stream.ReadTokenName(className);
    const RTTIType* type = className.IsEmpty() ? nullptr : RTTITypeRegistry::FindByName(className);
    if (!type || !type->IsA(ComponentClassType()) || type->IsAbstract()) {
      stream.ReportError(String::Formatted("'%s' is not a component class", className.CStr()));
      return false;
    }
    RTTIObject* object = type->Create();
    if (!object) return false;
    out.Add(static_cast<Component*>(object));
    if (!stream.AtEnd() && stream.PeekOpenBrace()) {
      ReadAttributes(object, type->Attributes(), stream);
      object->OnRead(stream);
    }
    if (stream.GetPosition() == before) {
      stream.ReportError(String::Literal("list element could not be read; the list stops here"));
      return false;
    }
    stream.ExpectToken(kToken_Comma, true);
  }
  return true;
}

}  // namespace

Entity* ReadEntityBody(const RTTIType* type, InputDataStream& stream) {
  Name typeName;
  if (!stream.BeginObject(typeName)) return nullptr;
  bool ok = true;
  bool haveWorld = false, haveComponents = false;
  int worldNumber = -1;
  InlineArray<Component*, 16> components(kMem_Entity);
  String key;
  while (ok && !stream.AtObjectEnd()) {
    if (stream.AtEnd()) {
      ok = false;
      break;
    }
    const uint32_t before = stream.GetPosition();
    stream.ReadString(key);
    if (!stream.ExpectToken(kToken_Equals)) {
      ok = false;
      break;
    }
    if (key == "World" && !haveWorld && !haveComponents) {
      haveWorld = true;
      String world;
      stream.ReadString(world);
      if (!EnumRegistry::TryValueOf(EnumRegistry::KeyOf<WorldType>(), world.CStr(), &worldNumber) ||
          !SimulationManager::Instance().GetWorld(worldNumber)) {
        stream.ReportError(String::Formatted("unknown world '%s' in entity text", world.CStr()));
        ok = false;
      }
    } else if (key == "Components" && !haveComponents) {
      haveComponents = true;
      ok = ReadComponentList(stream, components);
    } else {
      stream.ReportError(String::Formatted("unexpected key '%s' in entity text", key.CStr()));
      ok = false;
    }
    if (ok && stream.GetPosition() == before) ok = false;
    if (ok) stream.ExpectToken(kToken_Semicolon, true);
  }
  if (!ok) {
    // Keeps the enclosing text in step: the rest of the body is skipped.
    while (!stream.AtEnd() && !stream.AtObjectEnd()) {
      const uint32_t before = stream.GetPosition();
      stream.SkipValue();
      if (stream.GetPosition() == before) break;
    }
  }
  stream.EndObject();
  if (!ok) {
    DeleteAll(components);
    return nullptr;
  }
  Entity* entity = static_cast<Entity*>(type->Create());
  if (!entity) {
    DeleteAll(components);
    return nullptr;
  }
  for (Component* component : components) entity->AddComponent(component);
  if (worldNumber >= 0) entity->SetWorld(SimulationManager::Instance().GetWorld(worldNumber));
  return entity;
}

Entity* ReadEntityText(InputDataStream& stream) {
  Name className;
  stream.ReadTokenName(className);
  const RTTIType* type = className.IsEmpty() ? nullptr : RTTITypeRegistry::FindByName(className);
  const RTTIType* entityType = Entity::CachedType ? Entity::CachedType : Entity::StaticType();
  if (!type || !type->IsA(entityType) || type->IsAbstract() || !stream.PeekOpenBrace()) {
    stream.ReportError(String::Formatted("'%s' is not entity text", className.CStr()));
    stream.SkipValue();
    return nullptr;
  }
  Entity* entity = ReadEntityBody(type, stream);
  if (!stream.AtEnd()) stream.ReadNull();
  return entity;
}

namespace {
void (*g_scriptObjectMaker)(Entity*) = nullptr;
}  // namespace

void Entity::CreateScriptObject(const char* text) {
  (void)text;
  if (g_scriptObjectMaker) g_scriptObjectMaker(this);
}

void Entity::SetScriptObjectMaker(void (*maker)(Entity* entity)) { g_scriptObjectMaker = maker; }
