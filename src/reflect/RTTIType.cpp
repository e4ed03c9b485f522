#include "reflect/RTTIType.h"

#include "core/Log.h"
#include "reflect/Attribute.h"
#include "reflect/ReflectInternal.h"

namespace {

struct TypeRegistry {
  HashTable<Name, const RTTIType*> byName{kMem_Object, 1};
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

}  // namespace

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
  if (parent && parent->m_depth == 255) FatalError("class '%s' is nested too deep", name.CStr());
  if (!m_typeInfoInherited) {
    type_spelling::Register(typeInfo, typeSpelling);
    type_spelling::Register(pointerTypeInfo, pointerSpelling);
  }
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
  auto* previous = r.byName.Find(type->GetName());
  if (previous && previous->value && previous->value != type)
    LOG_WARN(kLogCh_Default, "class '%s' registered again; the newer record answers by name",
             type->GetName().CStr());
  if (!previous) r.order.Add(type->GetName());
  r.byName.Insert(type->GetName(), type);
  if (!type->TypeInfoInherited()) {
    r.byTypeInfo.Insert(TypeKey{type->TypeInfo()}, type);
    r.byTypeInfo.Insert(TypeKey{type->PointerTypeInfo()}, type);
  }
}

const RTTIType* RTTITypeRegistry::FindByName(const Name& name) {
  if (!g_registry) return nullptr;
  auto* found = g_registry->byName.Find(name);
  return found ? found->value : nullptr;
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
  if (g_registry->byName.Remove(name)) g_registry->order.Remove(name);
}

void RTTITypeRegistry::Reinstate(const RTTIType* type) {
  if (type && !FindByName(type->GetName())) Register(type);
}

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

RTTIObject::~RTTIObject() {
  if (m_scriptRef != -2 && g_scriptHooks.release) g_scriptHooks.release(this);
}

void RTTIObject::CreateScriptObject(const char* text) {
  if (g_scriptHooks.create) g_scriptHooks.create(this, text);
}

const RTTIType* RTTIObject::GetType() const { return m_typeOverride; }
void RTTIObject::OnMessage(Message*) {}
void RTTIObject::OnWrite(OutputDataStream&) {}
void RTTIObject::OnRead(InputDataStream&) {}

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
