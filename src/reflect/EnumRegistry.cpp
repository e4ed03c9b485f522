/*
 * Keeps a pair of lookup tables per enumeration inside one Registry, which the EnumRegistry calls
 * reach through Get. The first name registered for a key creates its tables and enters the key in
 * byKey, byType and order together; later calls look the key up again. No lock is taken, so
 * Register, SetAccess and Clear must not overlap any reader.
 */
#include "reflect/EnumRegistry.h"

#include "core/HashTable.h"
#include "core/Log.h"
#include "reflect/ReflectInternal.h"

namespace {

// One enumeration's two directions.
struct EnumTables {
  HashTable<int, const char*> names{kMem_Attribute, 1};
  HashTable<const char*, int> values{kMem_Attribute, 1};
  // Each name once, in the order it was first registered.
  Array<const char*> order{kMem_Attribute};
  const EnumValueAccess* access = nullptr;
};

struct Registry {
  HashTable<EnumKey, EnumTables*> byKey{kMem_Attribute, 1};
  HashTable<TypeKey, EnumKey> byType{kMem_Attribute, 1};
  // Registration order, so listings do not follow type-record addresses.
  Array<EnumKey> order{kMem_Attribute};

  ~Registry() { Clear(); }
  // byKey holds owning raw pointers, so the tables are deleted by way of order before the map
  // forgets them. Emptying order as well lets the destructor run this again after an explicit
  // Clear.
  void Clear() {
    for (EnumKey key : order) delete byKey.Find(key)->value;
    byKey.Clear();
    byType.Clear();
    order.Free();
  }
  EnumTables* Find(EnumKey key) {
    auto* e = byKey.Find(key);
    return e ? e->value : nullptr;
  }
};

Registry& Get() {
  static Registry registry;
  return registry;
}

}  // namespace

// The key must not be null, since it is dereferenced to file it by type. Registering "A" as 1 and
// then as 2 makes TryValueOf give 2, while NameOf gives "A" for both values; the second call
// returns false.
bool EnumRegistry::Register(EnumKey key, const char* name, int value) {
  Registry& r = Get();
  EnumTables* tables = r.Find(key);
  if (!tables) {
    tables = new (kMem_Attribute) EnumTables;
    r.byKey.Insert(key, tables);
    r.byType.Insert(TypeKey{std::type_index(*key)}, key);
    r.order.Add(key);
  }
  tables->names.Insert(value, name);
  const bool added = tables->values.Insert(name, value);
  if (added) tables->order.Add(name);
  return added;
}

// Does nothing for an unregistered key, which is why Register<E> adds the name first.
void EnumRegistry::SetAccess(EnumKey key, const EnumValueAccess* access) {
  if (EnumTables* tables = Get().Find(key)) tables->access = access;
}

bool EnumRegistry::FindByType(std::type_index type, EnumKey* key, const EnumValueAccess** access) {
  Registry& r = Get();
  auto* e = r.byType.Find(TypeKey{type});
  // byType and byKey gain and lose entries together, so a hit here means the table lookup below
  // finds its tables.
  if (!e) return false;
  *key = e->value;
  *access = r.Find(e->value)->access;
  return true;
}

const char* EnumRegistry::NameOf(EnumKey key, int value) {
  EnumTables* tables = Get().Find(key);
  if (!tables) return nullptr;
  auto* e = tables->names.Find(value);
  return e ? e->value : nullptr;
}

bool EnumRegistry::TryValueOf(EnumKey key, const char* name, int* out) {
  EnumTables* tables = Get().Find(key);
  if (!tables || !name) return false;
  auto* e = tables->values.Find(name);
  if (!e) return false;
  *out = e->value;
  return true;
}

int EnumRegistry::ValueOf(EnumKey key, const char* name) {
  // 0 can also be a real value, as kLANG_enUS is, so a caller that must tell a miss apart needs
  // TryValueOf.
  int value = 0;
  if (!TryValueOf(key, name, &value))
    LOG_ERROR(kLogCh_Default, "EnumRegistry: \"%s\" is no name of enumeration %s",
              name ? name : "(null)", key ? key->name() : "(null)");
  return value;
}

bool EnumRegistry::IsRegistered(EnumKey key) {
  EnumTables* tables = Get().Find(key);
  return tables && tables->names.Count() > 0;
}

uint32_t EnumRegistry::CountOf(EnumKey key) {
  EnumTables* tables = Get().Find(key);
  return tables ? uint32_t(tables->order.Count()) : 0u;
}

void EnumRegistry::GetNames(EnumKey key, Array<String>& names) {
  EnumTables* tables = Get().Find(key);
  if (!tables) return;
  for (int32_t i = tables->names.NextIndex(-1); i >= 0; i = tables->names.NextIndex(i))
    names.Add(String(tables->names.EntryAt(uint32_t(i)).value));
}

void EnumRegistry::GetAll(Array<const char*>& names, Array<int>& values) {
  Registry& r = Get();
  for (EnumKey key : r.order) {
    const EnumTables* tables = r.Find(key);
    for (const char* name : tables->order) {
      names.Add(name);
      // Looked up at listing time, so a name registered again shows its latest value.
      values.Add(tables->values.Find(name)->value);
    }
  }
}

void EnumRegistry::Clear() { Get().Clear(); }
