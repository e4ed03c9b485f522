/*
 * Keeps class records findable by name, through an open-addressed slot index, and by type
 * identity, through a hash table. Constructing a record registers it, and a class's StaticType
 * asks for its parent's record first, so a tree fills in from the root. Name lookups read the
 * global index alone, which starts on a shared pair of empty slots; the other tables sit in a
 * registry made by the first registration.
 */
#include "reflect/RTTIType.h"

#include <cstring>

#include "core/Log.h"
#include "reflect/Attribute.h"
#include "reflect/ReflectInternal.h"

namespace {

// Two free slots: lookups before the first registration find nothing.
rtti_detail::NameSlot g_noSlots[2] = {};

struct TypeRegistry {
  ~TypeRegistry() {
    // The index goes back to the empty pair before its slots are freed, so a name lookup later in
    // shutdown finds nothing instead of reading freed memory.
    const rtti_detail::NameIndex index = rtti_detail::g_nameIndex;
    rtti_detail::g_nameIndex = {g_noSlots, 1, 63};
    if (index.slots == g_noSlots) return;
    for (uint32_t i = 0; i <= index.mask; ++i)
      if (index.slots[i].key) Name::ReleaseRefs(const_cast<NameEntry*>(index.slots[i].key), 1);
    MemoryManager::Instance().Free(index.slots);
  }
  // The records by name are in rtti_detail::g_nameIndex, each slot holding a
  // reference to its name, so that its entry never comes to mean another text.
  uint32_t named = 0;
  HashTable<TypeKey, const RTTIType*> byTypeInfo{kMem_Object, 1};
  // Names in registration order, so enumeration does not depend on hashing.
  Array<Name> order{kMem_Object};
};

// Created by the first registration; lookups before it answer null.
TypeRegistry* g_registry = nullptr;

TypeRegistry& GetRegistry() {
  static TypeRegistry registry;
  g_registry = &registry;
  return registry;
}

// Ends because a free slot always remains: the index is at most half full, and the starting pair
// is never written.
rtti_detail::NameSlot* FindSlot(const NameEntry* entry) {
  const rtti_detail::NameIndex& index = rtti_detail::g_nameIndex;
  for (uint32_t i = rtti_detail::NameSlotOf(entry, index.shift);; i = (i + 1) & index.mask) {
    rtti_detail::NameSlot& slot = index.slots[i];
    if (slot.key == entry) return &slot;
    if (!slot.key) return nullptr;
  }
}

// The free slot the entry (absent) goes into.
rtti_detail::NameSlot* FreeSlotFor(const NameEntry* entry) {
  const rtti_detail::NameIndex& index = rtti_detail::g_nameIndex;
  uint32_t i = rtti_detail::NameSlotOf(entry, index.shift);
  while (index.slots[i].key) i = (i + 1) & index.mask;
  return &index.slots[i];
}

// Doubles the slots, with 64 as the least: the starting pair would give 4, so it becomes 64 slots
// with shift 58; the next growth gives 128 with shift 57.
void GrowNameIndex() {
  const rtti_detail::NameIndex old = rtti_detail::g_nameIndex;
  const uint32_t count = (old.mask + 1) * 2 < 64 ? 64 : (old.mask + 1) * 2;
  auto* slots = static_cast<rtti_detail::NameSlot*>(
      AllocOrDie(sizeof(rtti_detail::NameSlot) * count, 16, kMem_Object));
  memset(static_cast<void*>(slots), 0, sizeof(rtti_detail::NameSlot) * count);
  // Set before the copying, as FreeSlotFor probes the current index. Keys are placed anew because
  // their home depends on the shift; the name references move with them, so no count changes.
  rtti_detail::g_nameIndex = {slots, count - 1, uint32_t(64 - __builtin_ctz(count))};
  for (uint32_t i = 0; i <= old.mask; ++i)
    if (old.slots[i].key) *FreeSlotFor(old.slots[i].key) = old.slots[i];
  if (old.slots != g_noSlots) MemoryManager::Instance().Free(old.slots);
}

// Takes the entry out, moving later members of its run back so that no lookup
// meets a free slot before its key.
void RemoveSlot(rtti_detail::NameSlot* slot) {
  const rtti_detail::NameIndex& index = rtti_detail::g_nameIndex;
  uint32_t hole = uint32_t(slot - index.slots);
  for (uint32_t i = (hole + 1) & index.mask; index.slots[i].key; i = (i + 1) & index.mask) {
    // With the hole at 3 and an entry at 5, home 4 gives 0 < 2, so the entry is still reachable
    // and stays; home 3 gives -1, which wraps to the mask, so it must move into the hole.
    const uint32_t home = rtti_detail::NameSlotOf(index.slots[i].key, index.shift);
    // Movable when its home does not lie cyclically within (hole, i].
    const bool homeAfterHole = ((home - hole - 1) & index.mask) < ((i - hole) & index.mask);
    if (homeAfterHole) continue;
    index.slots[hole] = index.slots[i];
    hole = i;
  }
  index.slots[hole] = {nullptr, nullptr};
}

}  // namespace

constinit rtti_detail::NameIndex rtti_detail::g_nameIndex = {g_noSlots, 1, 63};

const RTTIType* RTTIObject::CachedType = nullptr;

RTTIType::RTTIType(MemoryCategory category, const Name& name, const RTTIType* parent,
                   std::type_index typeInfo, std::type_index pointerTypeInfo, RTTIFactory factory,
                   AttributeListGetter getAttributes, ScriptMethodAdder addScriptMethods,
                   uint32_t size, const char* typeSpelling, const char* pointerSpelling)
    : m_parent(parent),
      m_name(name),
      m_typeInfoInherited(typeInfo == NoTypeId()),
      m_abstract(factory == nullptr),
      m_depth(parent ? uint8_t(parent->m_depth + 1) : 0),
      m_typeInfo(typeInfo),
      m_pointerTypeInfo(pointerTypeInfo),
      m_getAttributes(getAttributes),
      m_addScriptMethods(addScriptMethods),
      m_factory(factory),
      m_attributesByName(category, 1),
      m_size(size),
      m_memoryCategory(category) {
  // A parent at depth 255 would wrap the child's 8-bit depth to 0, and IsA relies on a depth being
  // the parent's plus one.
  if (parent && parent->m_depth == 255) FatalError("class '%s' is nested too deep", name.CStr());
  if (!m_typeInfoInherited) {
    type_spelling::Register(typeInfo, typeSpelling);
    type_spelling::Register(pointerTypeInfo, pointerSpelling);
  }
  // Register goes by m_typeInfoInherited, so identities taken from the parent below are not
  // entered for this record, and FindByTypeInfo keeps answering with the class that owns them.
  RTTITypeRegistry::Register(this);
  if (m_typeInfoInherited && parent) {
    m_typeInfo = parent->m_typeInfo;
    m_pointerTypeInfo = parent->m_pointerTypeInfo;
  }
  if (m_abstract && parent) m_factory = parent->m_factory;
  if (m_getAttributes)
    for (Attribute* a : m_getAttributes()) m_attributesByName.Insert(a->GetName(), a);
}

RTTIType::~RTTIType() { m_attributesByName.Clear(); }

// Climbs to base's depth and compares once: from depth 5 to a base at depth 2 takes three steps. A
// deeper base skips the loop and fails the comparison.
bool RTTIType::IsA(const RTTIType* base) const {
  if (!base) return false;
  const RTTIType* t = this;
  while (t && t->m_depth > base->m_depth) t = t->m_parent;
  return t == base;
}

Attribute* RTTIType::FindAttributeByName(const Name& name) const {
  const auto* found = m_attributesByName.Find(name);
  return found ? found->value : nullptr;
}

const AttributeList& RTTIType::Attributes() const {
  return m_getAttributes ? m_getAttributes() : Object::GetAttributes();
}

void RTTITypeRegistry::Register(const RTTIType* type) {
  TypeRegistry& r = GetRegistry();
  const NameEntry* key = type->GetName().Entry();
  rtti_detail::NameSlot* previous = FindSlot(key);
  if (previous && previous->type && previous->type != type)
    LOG_WARN(kLogCh_Default, "class '%s' registered again; the newer record answers by name",
             type->GetName().CStr());
  // A name already present keeps its slot, its reference and its place in the order; just the
  // record pointer is replaced.
  if (!previous) {
    r.order.Add(type->GetName());
    // The starting pair needs its own test: for the first name 2 > 2 is false, and the shared pair
    // would be written. With 64 slots the 33rd name gives 66 > 64 and the index grows.
    if (rtti_detail::g_nameIndex.slots == g_noSlots ||
        (r.named + 1) * 2 > rtti_detail::g_nameIndex.mask + 1)
      GrowNameIndex();
    previous = FreeSlotFor(key);
    previous->key = key;
    Name::AddRefs(const_cast<NameEntry*>(key), 1);
    ++r.named;
  }
  previous->type = type;
  if (!type->TypeInfoInherited()) {
    r.byTypeInfo.Insert(TypeKey{type->TypeInfo()}, type);
    r.byTypeInfo.Insert(TypeKey{type->PointerTypeInfo()}, type);
  }
}

const RTTIType* RTTITypeRegistry::FindByName(const char* text) {
  const Name name = Name::Find(text);
  if (name.IsEmpty()) return nullptr;
  return FindByName(name);
}

const RTTIType* RTTITypeRegistry::FindByTypeInfo(std::type_index type) {
  if (!g_registry) return nullptr;
  auto* found = g_registry->byTypeInfo.Find(TypeKey{type});
  return found ? found->value : nullptr;
}

void RTTITypeRegistry::ClearName(const Name& name) {
  if (!g_registry) return;
  // Removed rather than nulled, so names of withdrawn prototypes are not kept forever.
  rtti_detail::NameSlot* slot = FindSlot(name.Entry());
  if (!slot) return;
  // Taken out before the reference is dropped, so no slot holds a key without a reference behind
  // it.
  RemoveSlot(slot);
  Name::ReleaseRefs(name.Entry(), 1);
  --g_registry->named;
  g_registry->order.Remove(name);
}

// A name in use is left alone, so the record now answering is not displaced. Otherwise the name
// joins the end of the order, ClearName having removed it.
void RTTITypeRegistry::Reinstate(const RTTIType* type) {
  if (type && !FindByName(type->GetName())) Register(type);
}

// Walks the order array itself, so visit must not register or withdraw classes. A name registered
// twice is visited once, with its newer record.
void RTTITypeRegistry::ForEach(void (*visit)(const RTTIType* type, void* user), void* user) {
  if (!g_registry) return;
  for (const Name& name : g_registry->order)
    if (const RTTIType* t = FindByName(name)) visit(t, user);
}

namespace {
ScriptObjectHooks g_scriptHooks;
}  // namespace

void SetScriptObjectHooks(const ScriptObjectHooks& hooks) { g_scriptHooks = hooks; }
const ScriptObjectHooks& GetScriptObjectHooks() { return g_scriptHooks; }

void RTTIObject::ReleaseScriptTable() {
  if (g_scriptHooks.release) g_scriptHooks.release(this);
}

void RTTIObject::CreateScriptObject(const char* text) {
  if (g_scriptHooks.create) g_scriptHooks.create(this, text);
}

const RTTIType* RTTIObject::GetType() const { return m_typeOverride; }
void RTTIObject::OnMessage(Message*) {}
void RTTIObject::OnWrite(OutputDataStream&) {}
void RTTIObject::OnRead(InputDataStream&) {}

// The null parent gives depth 0 and ends the climb in IsA; the null factory makes Create answer
// null.
const RTTIType* RTTIObject::StaticType() {
  static const RTTIType type(kMem_Object, Name::Static("RTTIObject"), nullptr,
                             TypeIdOf<RTTIObject>(), TypeIdOf<RTTIObject*>(), nullptr,
                             &Object::GetAttributes, &NoScriptMethods, uint32_t(sizeof(RTTIObject)),
                             "class RTTIObject", "class RTTIObject *");
  return &type;
}

void NoScriptMethods(Array<ScriptMethod>&) {}

void rtti_detail::InstanceAllocFailed() {
  if (OutOfMemoryHandler) OutOfMemoryHandler();
}
