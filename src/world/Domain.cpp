#include "world/Domain.h"

#include <lua.hpp>

#include "core/HashTable.h"
#include "core/Log.h"
#include "reflect/Attribute.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"

namespace {

struct DomainState {
  HashTable<Name, Domain*> table{kMem_Entity};
  Array<Domain*> deleted{kMem_Entity};
  Array<Domain*> handedOver{kMem_Entity};
  Domain* known[kKnownDomainCount] = {};
  bool running = false;
};

DomainState& State() {
  static DomainState state;
  return state;
}

const Name& DefaultName() {
  static const Name name = Name::Static("DefaultDomain");
  return name;
}

// Removes the first occurrence, the last element moving into its place.
template <class T>
bool SwapRemove(Array<T>& list, const T& value) {
  const int at = list.Find(value);
  if (at < 0) return false;
  list.RemoveAtSwap(uint32_t(at));
  return true;
}

// Installed by the script layer, which sits above this library.
Domain::ScriptObjectReader g_scriptObjectReader = nullptr;

// domain:Destroy(): 1 to 99 arguments, only the domain is read; no results.
int ScriptDestroy(lua_State* L) {
  const int count = lua_gettop(L);
  if (count < 1 || count > 99 || !g_scriptObjectReader) return 0;
  const RTTIType* type = Domain::CachedType ? Domain::CachedType : Domain::StaticType();
  if (auto* domain = static_cast<Domain*>(g_scriptObjectReader(L, 1, type)))
    domain->RequestDestroy();
  return 0;
}

void DomainMethods(Array<ScriptMethod>& methods) {
  methods.Add(ScriptMethod{"Destroy", &ScriptDestroy});
}

}  // namespace

class DomainAttributes {
 public:
  static void Declare(AttributeList& list) {
    REFLECT_MEMBER(list, Domain, m_name, "DomainName");
    REFLECT_MEMBER(list, Domain, m_persistent, "ContainsPersistentEntities");
  }
};

RTTI_DEFINE_CLASS_WITH_METHODS(Domain, RTTIObject, kMem_Entity, &DomainMethods)
void Domain::DeclareAttributes(AttributeList& list) { DomainAttributes::Declare(list); }

void Domain::SetScriptObjectReader(ScriptObjectReader reader) { g_scriptObjectReader = reader; }

// Members come and go all the time; a domain that empties keeps its storage for
// the next ones.
Domain::Domain() : m_name(DefaultName()) { m_entities.SetKeepCapacity(true); }

Domain::Domain(const Name& name) : m_name(name) {
  m_entities.SetKeepCapacity(true);
  Register();
}

Domain::~Domain() {
  // A cutscene manager would be told here; none exists yet.
  DestroyAllEntities();
  // Members left behind (the domain system stopped) must not keep a pointer to
  // this domain: deleting them later would reach freed memory.
  for (EntityRef& ref : m_entities) {
    Entity* entity = ref.Get();
    if (entity && entity->GetDomain() == this) entity->SetDomain(nullptr);
  }
  Array<Domain*> children(m_children);
  for (Domain* child : children) {
    RemoveChild(child);
    child->m_parent = nullptr;
  }
  if (m_parent) {
    m_parent->RemoveChild(this);
    m_parent = nullptr;
  }
  Unregister();
  // A domain deleted while it waited must not be deleted again by the cleanup.
  SwapRemove(State().deleted, this);
  SwapRemove(State().handedOver, this);
  for (Domain*& slot : State().known)
    if (slot == this) slot = nullptr;
}

void Domain::Register() {
  DomainState& s = State();
  if (!s.table.Contains(m_name)) s.table.Insert(m_name, this);
}

void Domain::Unregister() {
  DomainState& s = State();
  const auto* entry = s.table.Find(m_name);
  if (entry && entry->value == this) s.table.Remove(m_name);
  if (m_destroyed && s.deleted.Find(this) < 0) s.deleted.Add(this);
}

void Domain::AddEntity(Entity* entity) {
  if (!entity) return;
  if (Domain* old = entity->GetDomain()) old->RemoveEntity(entity);
  m_entities.Add(EntityRef(entity));
  entity->SetPersistent(m_persistent);
  entity->SetDomain(this);
}

void Domain::RemoveEntity(Entity* entity) {
  const int32_t index = entity ? entity->GetHandleIndex() : -1;
  for (uint32_t i = 0; i < m_entities.Count(); ++i) {
    if (m_entities[i].Index() != index) continue;
    m_entities[i].Release();
    m_entities.RemoveAtSwap(i);
    return;
  }
}

void Domain::DestroyAllEntities() {
  if (!State().running) return;
  for (EntityRef& ref : m_entities) {
    if (Entity* entity = ref.Get()) {
      entity->SetDomain(nullptr);
      entity->Destroy();
    }
  }
  for (EntityRef& ref : m_entities) ref.Release();
  m_entities.Clear();
}

void Domain::RemoveChild(Domain* child) { SwapRemove(m_children, child); }

void Domain::SetParent(Domain* parent) {
  if (m_parent) m_parent->RemoveChild(this);
  m_parent = parent;
  if (parent) parent->m_children.Add(this);
}

bool Domain::RequestDestroy() {
  if (m_deletedByOwner) {
    // Its owner deletes it directly; a second deletion would follow.
    LOG_ERROR(kLogCh_Game, "Destroy: domain '%s' belongs to its owner and is not destroyed",
              m_name.CStr());
    return false;
  }
  if (m_destroyed) return true;
  m_destroyed = true;
  Unregister();
  return true;
}

bool Domain::CleanupDeletedDomains() {
  DomainState& s = State();
  bool any = false;
  // A destructor may put more domains on the list (none today), so take from the front.
  while (!s.deleted.IsEmpty()) {
    Domain* domain = s.deleted[0];
    s.deleted.RemoveAt(0);
    delete domain;
    any = true;
  }
  return any;
}

void Domain::CreateStandardDomains() {
  DomainState& s = State();
  // Made once until shutdown: making them again would orphan the first set.
  if (s.running) return;
  s.running = true;
  static const char* const names[kKnownDomainCount] = {"Player", "Terrain", "WorldState", nullptr,
                                                       "Debug"};
  for (int i = 0; i < kKnownDomainCount; ++i) {
    s.known[i] = nullptr;
    if (!names[i]) continue;
    Domain* domain = new (kMem_Entity) Domain(Name(names[i]));
    domain->SetDeletedByOwner(true);
    s.known[i] = domain;
  }
  EntityHandleTable::Instance().Init();
}

void Domain::HandToDomainSystem() {
  DomainState& s = State();
  if (s.handedOver.Find(this) < 0) s.handedOver.Add(this);
}

void Domain::ShutdownDomains() {
  DomainState& s = State();
  CleanupDeletedDomains();
  // Each destructor takes its domain off the list.
  while (!s.handedOver.IsEmpty()) delete s.handedOver.Last();
  for (int i = 0; i < kKnownDomainCount; ++i) {
    if (i == kKD_GameMission) continue;  // the game rules delete it
    Domain* domain = s.known[i];
    s.known[i] = nullptr;
    delete domain;
  }
  // The storage goes too: a program counts its blocks after the domains stop.
  s.table = HashTable<Name, Domain*>(kMem_Entity);
  s.deleted.Free();
  s.handedOver.Free();
  s.running = false;
}

Domain* Domain::Find(const Name& name) {
  const auto* entry = State().table.Find(name);
  return entry ? entry->value : nullptr;
}
Domain* Domain::GetKnown(KnownDomain slot) {
  return slot >= 0 && slot < kKnownDomainCount ? State().known[slot] : nullptr;
}
void Domain::SetKnown(KnownDomain slot, Domain* domain) {
  if (slot >= 0 && slot < kKnownDomainCount) State().known[slot] = domain;
}
bool Domain::IsSystemRunning() { return State().running; }
uint32_t Domain::DeletedCount() { return State().deleted.Count(); }
