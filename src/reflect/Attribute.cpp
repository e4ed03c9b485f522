/*
 * Handles the type-independent part of attributes: their ownership, texts and packed member place,
 * and the building and searching of class lists. Constructors enter the attribute in one global
 * list, which deletes it at exit. The first AttributeListSlot::Get reaches Build, which gathers
 * inherited and own attributes, records the list under its type identities and sorts it. The
 * FindAttribute overloads then search by that same order without locking, while one mutex covers
 * registration, building and registry access.
 */
#include "reflect/Attribute.h"

#include <atomic>
#include <algorithm>
#include <cstring>

#include "core/StringHash.h"
#include "reflect/ReflectInternal.h"

namespace {

// Owns every attribute ever made; frees them at exit.
struct AllAttributes {
  Array<Attribute*> list{kMem_Object};
  // Class lists repeat inherited pointers, so deletion goes by this list instead, where a
  // constructor run adds one entry.
  ~AllAttributes() {
    for (Attribute* a : list) delete a;
    list.Free();
  }
};

AllAttributes& GetAllAttributes() {
  static AllAttributes all;
  return all;
}

// Lists by identity; written and read under the attribute-list lock, so a lookup
// may run while another thread builds a list.
struct ListRegistry {
  HashTable<TypeKey, AttributeListRegistry::Entry> byType{kMem_Object, 1};
};

ListRegistry& GetListRegistry() {
  static ListRegistry registry;
  return registry;
}

// A null `a` counts as empty, but `b` must not be null. Joining "ab" and "c" allocates 4 bytes,
// the last for the terminator copied along with `b`.
char* ConcatTexts(const char* a, const char* b, MemoryCategory category) {
  const size_t la = a ? std::strlen(a) : 0;
  const size_t lb = std::strlen(b);
  char* out = static_cast<char*>(AllocOrDie(la + lb + 1, 1, category));
  if (la) std::memcpy(out, a, la);
  std::memcpy(out + la, b, lb + 1);
  return out;
}

// Key against an element: hash, then identity, then text bytes.
int CompareName(const Name& key, const Attribute* element) {
  const Name& other = element->GetName();
  if (key.Hash() != other.Hash()) return key.Hash() < other.Hash() ? -1 : 1;
  if (key == other) return 0;
  // Reached only when hashes collide or the same text has another identity; the bytes then settle
  // the order.
  return std::strcmp(key.CStr(), other.CStr());
}

}  // namespace

platform::thread::Mutex& AttributeListLock() {
  static platform::thread::Mutex lock;
  return lock;
}

Attribute::Attribute(const char* name, bool readOnly)
    : m_name(Name::Static(name)), m_flags(kAF_Defaults | (readOnly ? uint32_t(kAF_ReadOnly) : 0u)) {
  // From here the global list owns the object, so an attribute must come from new; one on the
  // stack would be deleted again at exit.
  RegisterInstance(this);
}

// Texts are duplicated because each destructor frees its own. The copied member word lets a clone
// made by CloneWithDefault address the same member.
Attribute::Attribute(const Attribute& other)
    : m_name(other.m_name),
      m_flags(other.m_flags),
      m_description(StrDup(other.m_description, kMem_Attribute)),
      m_hint(StrDup(other.m_hint, kMem_Attribute)),
      m_defaultValue(other.m_defaultValue),
      m_minValue(other.m_minValue),
      m_maxValue(other.m_maxValue),
      m_memberWord(other.m_memberWord) {
  RegisterInstance(this);
}

Attribute::~Attribute() {
  MemoryManager::Instance().Free(m_description);
  MemoryManager::Instance().Free(m_hint);
}

void* Attribute::GetMemberAddress(Object*, bool) const { return nullptr; }
std::type_index Attribute::GetValueClassInfo() const { return NoTypeId(); }
const RTTIType* Attribute::GetValueClass() const { return nullptr; }
bool Attribute::GetObjectElements(const Object*, Array<RTTIObject*>&) const { return false; }

void Attribute::SetDescription(const char* text) {
  // The old text goes before the copy is made, so `text` must not point into the current
  // description.
  MemoryManager::Instance().Free(m_description);
  m_description = StrDup(text, kMem_DebugUI);
}

void Attribute::AppendMetadata(const char* text) {
  if (!text) return;
  // Joined before the old hint is freed, so `text` may even be the current hint.
  char* joined = ConcatTexts(m_hint, text, kMem_Attribute);
  MemoryManager::Instance().Free(m_hint);
  m_hint = joined;
}

void Attribute::SetMember(ptrdiff_t offset, size_t size) {
  // ArrayAttribute passes the size of its whole run, so 4096 elements of 4 bytes (16384) already
  // exceed the limit of 16383.
  if (offset < kMinMemberOffset || offset > kMaxMemberOffset || size > kMaxMemberSize)
    FatalError("attribute '%s': member offset %td or size %zu does not fit the member word",
               m_name.CStr(), offset, size);
  // Offset -8 with size 4 gives 0x3FFF8 | 0x100000 = 0x13FFF8. GetMemberOffset shifts the size out
  // at the top and sign-extends back to -8; GetMemberSize shifts right by 18 to get 4.
  m_memberWord = (uint32_t(offset) & 0x3FFFFu) | (uint32_t(size) << 18);
}

void Attribute::ReportRefusedValue(const Any& value) const {
  if (value.IsEmpty()) {
    LOG_WARN(kLogCh_Default, "attribute '%s' was given no value", m_name.CStr());
    return;
  }
  const char* given = type_spelling::Find(value.GetValueType());
  const char* wanted = GetValueTypeSpelling();
  LOG_WARN(kLogCh_Default, "attribute '%s' takes '%s', not '%s'", m_name.CStr(),
           wanted ? wanted : GetValueType().name(), given ? given : value.GetValueType().name());
}

void Attribute::RegisterInstance(Attribute* attribute) {
  platform::thread::LockGuard guard(AttributeListLock());
  GetAllAttributes().list.Add(attribute);
}

const AttributeList& Object::GetAttributes() {
  static const AttributeList root(kMem_Container);
  return root;
}

const AttributeList& AttributeListSlot::Build(AttributeListGetter parent,
                                              void (*declare)(AttributeList& list),
                                              std::type_index type, std::type_index pointerType,
                                              std::type_index parentType) {
  // The lock must be recursive: parent() may build its own list, declare constructs attributes
  // that register themselves, and Add locks again, all on this thread.
  platform::thread::LockGuard guard(AttributeListLock());
  // Another thread may have finished the list while this one waited; going on would add everything
  // twice. Relaxed is enough since the mutex orders the accesses.
  if (m_built.load(std::memory_order_relaxed)) return m_list;
  if (parent)
    for (Attribute* a : parent()) m_list.Add(a);
  if (declare) declare(m_list);
  // Recorded before sorting, yet Find on another thread waits for the lock and so cannot hand out
  // the unsorted list.
  AttributeListRegistry::Add(type, {parentType, &m_list});
  AttributeListRegistry::Add(pointerType, {parentType, &m_list});
  std::sort(m_list.begin(), m_list.end(), AttributeLess);  // unstable: equal names keep no order
  // Must come last: it pairs with the acquire load in Get, whose readers use the list without the
  // lock.
  m_built.store(true, std::memory_order_release);
  return m_list;
}

const AttributeListRegistry::Entry* AttributeListRegistry::Find(std::type_index type) {
  platform::thread::LockGuard guard(AttributeListLock());
  auto* found = GetListRegistry().byType.Find(TypeKey{type});
  return found ? &found->value : nullptr;
}

void AttributeListRegistry::Add(std::type_index type, const Entry& entry) {
  platform::thread::LockGuard guard(AttributeListLock());
  GetListRegistry().byType.Insert(TypeKey{type}, entry);
}

bool AttributeLess(const Attribute* a, const Attribute* b) {
  // An element is never less than itself, as the strict ordering of std::sort requires.
  if (a == b) return false;
  return CompareName(a->GetName(), b) < 0;
}

namespace {

// Binary search by `compare` (the key against an element, strcmp-style), the
// hint tried first.
template <class Compare>
Attribute* SearchAttributes(const AttributeList& list, uint32_t* hint, Compare compare) {
  const uint32_t count = list.Count();
  if (count == 0) return nullptr;
  uint32_t position;
  // The bound is checked first, as a hint left from a longer list may lie past this one's end. A
  // wrong hint costs one comparison.
  if (hint && *hint < count && compare(list[*hint]) == 0) {
    position = *hint;
  } else {
    uint32_t low = 0, high = count;
    for (;;) {
      // The candidates are [low, high). With 5 elements and the key at 3, middle goes 2, 4, 3. A
      // miss leaves the hint unchanged.
      if (low >= high) return nullptr;
      const uint32_t middle = (low + high) / 2;
      const int c = compare(list[middle]);
      if (c == 0) {
        position = middle;
        break;
      }
      if (c < 0) high = middle;
      else low = middle + 1;
    }
  }
  // Clamped to stay a valid index: after a match at 4 of 5 elements the hint remains 4.
  if (hint) *hint = std::min(position + 1, count - 1);
  return list[position];
}

}  // namespace

Attribute* FindAttribute(const Name& name, const AttributeList& list, uint32_t* hint) {
  return SearchAttributes(list, hint,
                          [&](const Attribute* element) { return CompareName(name, element); });
}

Attribute* FindAttribute(const char* name, const AttributeList& list, uint32_t* hint) {
  if (!name || !*name) return nullptr;
  return FindAttribute(name, NameHash(name, strlen(name)), list, hint);
}

Attribute* FindAttribute(const char* name, uint32_t hash, const AttributeList& list,
                         uint32_t* hint) {
  // By the text's hash, as the list is ordered: readers look up every key of a
  // file, and a name-table probe for each would cost more than the search.
  if (!name || !*name) return nullptr;
  // Has to order exactly as CompareName does, or the search would turn into the wrong half.
  return SearchAttributes(list, hint, [&](const Attribute* element) {
    const Name& other = element->GetName();
    if (hash != other.Hash()) return hash < other.Hash() ? -1 : 1;
    return std::strcmp(name, other.CStr());
  });
}
