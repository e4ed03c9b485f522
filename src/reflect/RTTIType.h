#pragma once
// The run-time class registry: one RTTIType record per reflected class, found by
// class name or by type identity, with the class tree, factories and attribute
// lists. Built-in records are made on first use of <Class>::StaticType (start-up
// runs them all, see ReflectRegistration.h); after start-up the registry only
// changes through prototype classes, which must not overlap lookups.
#include <cstdint>
#include <typeindex>

#include "core/Array.h"
#include "core/HashTable.h"
#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/Name.h"
#include "reflect/TypeSpelling.h"

class Attribute;
class RTTIObject;
class RTTIType;
class Message;
class OutputDataStream;
class InputDataStream;
struct lua_State;

using AttributeList = Array<Attribute*>;
using AttributeListGetter = const AttributeList& (*)();
// Creates an instance of the record's class; null on failure.
using RTTIFactory = RTTIObject* (*)(const RTTIType& type);
struct ScriptMethod {
  const char* name;
  int (*function)(lua_State*);
};
using ScriptMethodAdder = void (*)(Array<ScriptMethod>& methods);

// The root of all reflected data: no fields, no virtual operations. Attribute
// offsets count from this part, which every reflected class keeps at its start.
class Object {
 public:
  // The empty root attribute list.
  static const AttributeList& GetAttributes();
};

class RTTIType {
 public:
  // Fills the record and registers it under its name and, when given, under both
  // identities. A missing typeInfo (NoTypeId()) inherits the parent's identities;
  // a null factory makes the class abstract (it then keeps the parent's factory,
  // but Create still refuses it). Builds the class's attribute list when a getter
  // is given. The spellings, when given, are recorded for both identities.
  // Start-up or prototype loading only.
  RTTIType(MemoryCategory category, const Name& name, const RTTIType* parent,
           std::type_index typeInfo, std::type_index pointerTypeInfo, RTTIFactory factory,
           AttributeListGetter getAttributes, ScriptMethodAdder addScriptMethods, uint32_t size,
           const char* typeSpelling = nullptr, const char* pointerSpelling = nullptr);
  ~RTTIType();
  RTTIType(const RTTIType&) = delete;
  RTTIType& operator=(const RTTIType&) = delete;

  // A new instance, or null for an abstract class or a failed allocation.
  RTTIObject* Create() const { return m_abstract || !m_factory ? nullptr : m_factory(*this); }
  // True when this record is `base` or descends from it; walks the depth difference.
  bool IsA(const RTTIType* base) const;

  const RTTIType* Parent() const { return m_parent; }
  const Name& GetName() const { return m_name; }
  bool TypeInfoInherited() const { return m_typeInfoInherited; }
  bool IsAbstract() const { return m_abstract; }
  uint8_t Depth() const { return m_depth; }
  std::type_index TypeInfo() const { return m_typeInfo; }
  std::type_index PointerTypeInfo() const { return m_pointerTypeInfo; }
  AttributeListGetter AttributesGetter() const { return m_getAttributes; }
  ScriptMethodAdder ScriptMethodsAdder() const { return m_addScriptMethods; }
  RTTIFactory Factory() const { return m_factory; }
  uint32_t Size() const { return m_size; }
  MemoryCategory Category() const { return m_memoryCategory; }
  // The class's attribute of that name (the later one in list order), or null.
  Attribute* FindAttributeByName(const Name& name) const;
  // The class's attribute list; the empty root list when it has none.
  const AttributeList& Attributes() const;
  // A byte a higher layer keeps with the record (a pure function of the class
  // it works out once), kNoCachedFacts until set. The record's own, so a record
  // made again at a freed one's address starts without it. Main thread.
  static constexpr int8_t kNoCachedFacts = -128;
  int8_t CachedFacts() const { return m_cachedFacts; }
  void SetCachedFacts(int8_t facts) const { m_cachedFacts = facts; }

 private:
  const RTTIType* m_parent;
  Name m_name;
  bool m_typeInfoInherited;
  bool m_abstract;
  uint8_t m_depth;
  mutable int8_t m_cachedFacts = kNoCachedFacts;
  std::type_index m_typeInfo;
  std::type_index m_pointerTypeInfo;
  AttributeListGetter m_getAttributes;
  ScriptMethodAdder m_addScriptMethods;
  RTTIFactory m_factory;
  HashTable<Name, Attribute*> m_attributesByName;
  uint32_t m_size;
  MemoryCategory m_memoryCategory;
};

namespace rtti_detail {
// The records by name: open addressing with linear probing over the names'
// entries (a name is its entry), kept at most half full, so a lookup hashes the
// pointer it already holds and, most often, reads one slot.
struct NameSlot {
  const NameEntry* key;  // null: free
  const RTTIType* type;
};
struct NameIndex {
  NameSlot* slots;
  uint32_t mask;   // slot count - 1
  uint32_t shift;  // 64 - log2(slot count)
};
extern constinit NameIndex g_nameIndex;
inline uint32_t NameSlotOf(const NameEntry* entry, uint32_t shift) {
  return uint32_t((uint64_t(reinterpret_cast<uintptr_t>(entry)) * 0x9E3779B97F4A7C15ull) >> shift);
}
}  // namespace rtti_detail

// The two global tables of records. Later registrations under the same key
// replace earlier ones. No lock: lookups must not overlap registrations.
class RTTITypeRegistry {
 public:
  // The record registered under the name, or null.
  static const RTTIType* FindByName(const Name& name) {
    const rtti_detail::NameIndex index = rtti_detail::g_nameIndex;
    const NameEntry* entry = name.Entry();
    for (uint32_t i = rtti_detail::NameSlotOf(entry, index.shift);; i = (i + 1) & index.mask) {
      const rtti_detail::NameSlot& slot = index.slots[i];
      if (slot.key == entry) [[likely]]
        return slot.type;
      if (!slot.key) return nullptr;
    }
  }
  // Looks the text up without adding it to the name table.
  static const RTTIType* FindByName(const char* text);
  static const RTTIType* FindByTypeInfo(std::type_index type);
  // Withdraws the name (lookups answer null), for prototype classes.
  static void ClearName(const Name& name);
  // Enters a record by name again after a prototype class that hid it is withdrawn.
  static void Reinstate(const RTTIType* type);
  // Calls `visit` for every non-null record by name, in no useful order (never
  // feed the order to the simulation).
  static void ForEach(void (*visit)(const RTTIType* type, void* user), void* user);

 private:
  friend class RTTIType;
  static void Register(const RTTIType* type);
};

// The base of every reflected object.
class RTTIObject : public Object {
 public:
  RTTIObject() = default;
  // A copy has no script table of its own yet; assignment keeps the target's.
  RTTIObject(const RTTIObject& other) : Object(other), m_typeOverride(other.m_typeOverride) {}
  RTTIObject& operator=(const RTTIObject& other) {
    m_typeOverride = other.m_typeOverride;
    return *this;
  }
  // Inline: most objects never had a script table.
  virtual ~RTTIObject() {
    if (m_scriptRef != -2) ReleaseScriptTable();
  }
  // Reflected objects mostly come from the pools, and are deleted by the thousand:
  // a delete frees a pooled one without a call, its class known from the size.
  static void operator delete(void* block, size_t size) { MemoryManager::FreeObject(block, size); }
  // The object's record: the override when set, else its class's record.
  virtual const RTTIType* GetType() const;
  // Receives a delivered message; does nothing here.
  virtual void OnMessage(Message* message);
  // Hooks for class-specific data around the attribute writer and reader.
  virtual void OnWrite(OutputDataStream& stream);
  virtual void OnRead(InputDataStream& stream);
  // Makes the object's script table from the script glue (`text` passed along, may
  // be null); classes with a glue of their own override it. Does nothing until the
  // script layer has installed its hooks. Thread of the glue's script state.
  virtual void CreateScriptObject(const char* text);

  // The root record, named "RTTIObject"; abstract.
  static const RTTIType* StaticType();
  static const RTTIType* CachedType;
  static const AttributeList& GetAttributes() { return Object::GetAttributes(); }

  // Set by a record's factory (or a prototype) to answer GetType instead of the class.
  const RTTIType* m_typeOverride = nullptr;
  // Script registry reference of the object's script table; -2 for none.
  int32_t m_scriptRef = -2;

 private:
  // The release hook, for an object that has a script table.
  void ReleaseScriptTable();
};

// The shared script-method adder of classes without native script methods.
void NoScriptMethods(Array<ScriptMethod>& methods);

// What the script layer does for reflected objects, installed by it once its glue
// is set up; null members do nothing. An object whose m_scriptRef is -2 never calls
// them, so objects without script tables die on any thread without touching these.
struct ScriptObjectHooks {
  void (*create)(RTTIObject* object, const char* text) = nullptr;  // default CreateScriptObject
  void (*release)(RTTIObject* object) = nullptr;                   // from the destructor
};
// Installs the hooks; main thread, before objects get script tables.
void SetScriptObjectHooks(const ScriptObjectHooks& hooks);
const ScriptObjectHooks& GetScriptObjectHooks();

namespace rtti_detail {
// Calls the out-of-memory hook after a failed instance allocation.
void InstanceAllocFailed();
// Allocates `size` bytes (aligned to 16, in the record's category) from the pools,
// so objects made together lie together; null on failure after the out-of-memory
// hook. Inline: making an object by class name should cost little more than a new.
inline void* AllocInstance(const RTTIType& type, size_t size) {
  void* block = MemoryManager::Instance().AllocPooled(size, type.Category());
  if (__builtin_expect(!block, 0)) InstanceAllocFailed();
  return block;
}

template <class C>
RTTIObject* Construct(const RTTIType& type) {
  // The class's own size, known here, so the size class folds away; a record made
  // at run time over a built-in factory has that class's size too.
  void* block = AllocInstance(type, sizeof(C));
  if (!block) return nullptr;
  C* object = ::new (block) C();
  // Member offsets count from the Object part; a class that moves it breaks them.
  if (static_cast<Object*>(object) != block)
    FatalError("class '%s' does not start with its Object part", type.GetName().CStr());
  object->m_typeOverride = &type;
  // Facts a class keeps of the class actually made (known here only).
  if constexpr (requires { object->template TakeClassFacts<C>(); })
    object->template TakeClassFacts<C>();
  return object;
}
}  // namespace rtti_detail

// Inside a reflected class's body: the record, its cached pointer, the attribute
// list and the class's own attribute declarations (defined by the class; see
// RTTI_NO_ATTRIBUTES).
#define RTTI_DECLARE_CLASS(Class)                     \
 public:                                              \
  static const RTTIType* StaticType();                \
  static const RTTIType* CachedType;                  \
  static const AttributeList& GetAttributes();        \
  static void DeclareAttributes(AttributeList& list); \
  const RTTIType* GetType() const override {          \
    if (m_typeOverride) return m_typeOverride;        \
    return CachedType ? CachedType : StaticType();    \
  }

// In the class's .cpp: the record's definition. `name` is the registered class
// name, `spelling` the readable identity ("class Foo", "struct Bar"), `factory`
// rtti_detail::Construct<Class> or nullptr for an abstract class, `methods` the
// class's ScriptMethodAdder.
#define RTTI_DEFINE_CLASS_EX(Class, Parent, name, spelling, category, factory) \
  RTTI_DEFINE_CLASS_FULL(Class, Parent, name, spelling, category, factory, &NoScriptMethods)

#define RTTI_DEFINE_CLASS_FULL(Class, Parent, name, spelling, category, factory, methods)         \
  const RTTIType* Class::CachedType = nullptr;                                                    \
  const AttributeList& Class::GetAttributes() {                                                   \
    static AttributeListSlot slot;                                                                \
    return slot.Get(&Parent::GetAttributes, &Class::DeclareAttributes, TypeIdOf<Class>(),         \
                    TypeIdOf<Class*>(), TypeIdOf<Parent>());                                      \
  }                                                                                               \
  const RTTIType* Class::StaticType() {                                                           \
    static const RTTIType type(category, Name::Static(name), Parent::StaticType(),                \
                               TypeIdOf<Class>(), TypeIdOf<Class*>(), factory,                    \
                               &Class::GetAttributes, methods, uint32_t(sizeof(Class)), spelling, \
                               spelling " *");                                                    \
    return &type;                                                                                 \
  }

#define RTTI_DEFINE_CLASS(Class, Parent, category)                       \
  RTTI_DEFINE_CLASS_EX(Class, Parent, #Class, "class " #Class, category, \
                       &rtti_detail::Construct<Class>)
#define RTTI_DEFINE_ABSTRACT_CLASS(Class, Parent, category) \
  RTTI_DEFINE_CLASS_EX(Class, Parent, #Class, "class " #Class, category, nullptr)
// A class with native script methods of its own, appended by `adder`.
#define RTTI_DEFINE_CLASS_WITH_METHODS(Class, Parent, category, adder)     \
  RTTI_DEFINE_CLASS_FULL(Class, Parent, #Class, "class " #Class, category, \
                         &rtti_detail::Construct<Class>, adder)
// A class that adds no attributes of its own.
#define RTTI_NO_ATTRIBUTES(Class) \
  void Class::DeclareAttributes(AttributeList&) {}
