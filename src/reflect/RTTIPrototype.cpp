#include "reflect/RTTIPrototype.h"

#include <atomic>
#include <zlib.h>

#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "reflect/DataStream.h"
#include "reflect/PrototypeParser.h"
#include "reflect/TextInputDataStream.h"

const RTTIType* PrototypeClassOverride = nullptr;

namespace {

// Named prototypes. Entries are removed (not nulled) on unregister so a process
// that loads and drops many names does not keep them all.
HashTable<Name, RTTIPrototype*>& Registry() {
  static HashTable<Name, RTTIPrototype*> registry(kMem_Prototype, 1);
  return registry;
}

// The factory of prototype classes that may be named but not created directly.
RTTIObject* CreateNothing(const RTTIType&) { return nullptr; }

// A stored body applies through the engine's text reader, which wants a ";" after
// every object that ends inside another, while bodies are written without one
// ("Apply A { Override { ... } } Add B { ... }"). The ";" goes after each "}" that
// a word, a quote or another "}" follows; "," "]" ">" ";" are left alone.
bool NeedsSeparator(const char* closer, const char* end) {
  const char* n = closer + 1;
  while (n < end && uint8_t(*n) <= ' ') ++n;
  if (n >= end) return false;
  return !(*n == ';' || *n == ',' || *n == ']' || *n == '>' || *n == '=' || *n == '{' ||
           *n == '[' || *n == '<');
}

// Steps over a quoted string starting at `q`; gives the character after it.
const char* SkipQuoted(const char* q, const char* end) {
  for (++q; q < end && *q != '"'; ++q)
    if (*q == '\\' && q + 1 < end) ++q;
  return q < end ? q + 1 : end;
}

void SeparateClosedObjects(String& text) {
  const char* p = text.CStr();
  const char* end = p + text.Length();
  uint32_t missing = 0;
  for (const char* q = p; q < end;) {
    if (*q == '"') {
      q = SkipQuoted(q, end);
      continue;
    }
    if (*q == '}' && NeedsSeparator(q, end)) ++missing;
    ++q;
  }
  if (!missing) return;
  const uint32_t length = text.Length() + missing;
  char* out = static_cast<char*>(AllocOrDie(length, 1, kMem_Prototype));
  char* o = out;
  const char* run = p;
  for (const char* q = p; q < end;) {
    if (*q == '"') {
      q = SkipQuoted(q, end);
      continue;
    }
    if (*q++ == '}' && NeedsSeparator(q - 1, end)) {
      std::memcpy(o, run, size_t(q - run));
      o += q - run;
      *o++ = ';';
      run = q;
    }
  }
  std::memcpy(o, run, size_t(end - run));
  text.Assign(out, int(length));
  MemoryManager::Instance().Free(out);
}

// A body that is one Override block setting members of the instance's class,
// each key the member's name after a class name of the instance's chain, with
// its values compiled: it applies without reading any text. Made after the text
// applied cleanly once, for the class of that instance; immutable once kept.
struct CompiledBody {
  const RTTIType* type = nullptr;
  const RTTIType* parent = nullptr;
  const AttributeList* list = nullptr;
  Name name;
  Array<Attribute*> attributes{kMem_Prototype};
  CompiledWords words{kMem_Prototype};
  Array<uint8_t> bytes{kMem_Prototype};

  bool Fits(const RTTIType* t) const {
    // A class record freed and another made at its address must not reuse it.
    return t == type && t->Parent() == parent && &t->Attributes() == list && t->GetName() == name;
  }
};

// Kept for a body that does not compile: the text reader applies it.
CompiledBody g_notCompiled;

// The kept reading text sits behind a slot for the body's compiled form, so
// both go together when the body changes.
struct PreparedSlot {
  std::atomic<CompiledBody*> compiled{nullptr};
};
constexpr uint32_t kSlotBytes = 16;
static_assert(sizeof(PreparedSlot) <= kSlotBytes, "the slot fits before the text");

PreparedSlot* SlotOf(const void* readingText) {
  return reinterpret_cast<PreparedSlot*>(
      const_cast<char*>(static_cast<const char*>(readingText) - kSlotBytes));
}

void FreePrepared(void* readingText) {
  if (!readingText) return;
  PreparedSlot* slot = SlotOf(readingText);
  CompiledBody* compiled = slot->compiled.load(std::memory_order_acquire);
  if (compiled != &g_notCompiled) delete compiled;
  slot->~PreparedSlot();
  MemoryManager::Instance().Free(slot);
}

// Compiles the body text for instances of `type`; null when it is anything but
// the plain form above (the text reader then applies it). Only called on text
// that has just applied without an error, so it reports nothing new.
CompiledBody* CompileBody(const char* text, uint32_t length, const RTTIType* type) {
  TextInputDataStream stream(text, length);
  Name ignored;
  if (stream.AtEnd() || !stream.PeekOpenBrace() || !stream.BeginObject(ignored)) return nullptr;
  auto* body = new (kMem_Prototype) CompiledBody;
  body->type = type;
  body->parent = type->Parent();
  body->list = &type->Attributes();
  body->name = type->GetName();
  auto fail = [&] {
    delete body;
    return nullptr;
  };
  if (!stream.AtObjectEnd()) {
    String word;
    stream.ReadTokenString(word);
    if (word != "Override" || stream.AtEnd() || !stream.PeekOpenBrace()) return fail();
    stream.BeginObject(ignored);
    String key;
    while (true) {
      if (stream.AtEnd()) return fail();
      if (stream.AtObjectEnd()) {
        stream.EndObject();
        break;
      }
      stream.ReadString(key);
      stream.ExpectToken(kToken_Equals);
      // "Class:Member" with the class on the instance's chain, nothing else.
      const char* colon = std::strchr(key.CStr(), ':');
      if (!colon || colon == key.CStr() || std::strchr(colon + 1, ':') || !colon[1]) return fail();
      const String className(key.CStr(), int(colon - key.CStr()));
      bool onChain = false;
      for (const RTTIType* t = type; t && !onChain; t = t->Parent())
        onChain = className == t->GetName().CStr();
      Attribute* attribute = onChain ? FindAttribute(colon + 1, *body->list) : nullptr;
      // Structures and objects are walked or made by the reader.
      if (!attribute || (attribute->GetFlags() & (kAF_ReadOnly | kAF_Composite))) return fail();
      if (stream.ReadNull()) return fail();  // the default: left to the reader
      body->attributes.Add(attribute);
      if (!attribute->Compile(body->words, body->bytes, stream) || stream.HasError()) return fail();
    }
    if (stream.AtEnd() || !stream.AtObjectEnd()) return fail();
  }
  stream.EndObject();
  if (stream.HasError()) return fail();
  return body;
}

}  // namespace

RTTI_DEFINE_CLASS(RTTIPrototype, RTTIObject, kMem_Object)
void RTTIPrototype::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, RTTIPrototype, m_concrete, "Concrete")->SetDefault(Any(true));
}

RTTI_DEFINE_ABSTRACT_CLASS(AbstractPrototypeBase, RTTIObject, kMem_Object)
RTTI_NO_ATTRIBUTES(AbstractPrototypeBase)

RTTIPrototype::RTTIPrototype() = default;

RTTIPrototype::~RTTIPrototype() {
  if (m_parent) m_parent->Release();
  m_parent = nullptr;
  delete m_classRecord;
  m_classRecord = nullptr;
  if (m_recordParentOwner) m_recordParentOwner->Release();
  m_recordParentOwner = nullptr;
  FreeBody();
}

void RTTIPrototype::Release() {
  int32_t count = m_refCount.load(std::memory_order_relaxed);
  do {
    if (count <= 0) {
      LOG_ERROR(kLogCh_Rsrc, "prototype '%s' released with no reference left",
                GetClassName().CStr());
      return;
    }
  } while (!m_refCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
  if (count == 1) delete this;
}

void RTTIPrototype::SetParent(RTTIPrototype* parent) {
  if (parent) parent->AddRef();
  if (m_parent) m_parent->Release();
  m_parent = parent;
  m_concreteClass = nullptr;
}

const RTTIType* RTTIPrototype::FindConcreteClass() const {
  for (const RTTIPrototype* p = this; p; p = p->m_parent)
    if (p->m_concreteClass) return p->m_concreteClass;
  return nullptr;
}

Name RTTIPrototype::GetClassName() const {
  return m_classRecord ? m_classRecord->GetName() : Name();
}

bool RTTIPrototype::DependsOn(const RTTIPrototype* other) const {
  InlineArray<const RTTIPrototype*, 32> pending(kMem_Prototype);
  InlineArray<const RTTIPrototype*, 32> seen(kMem_Prototype);
  pending.Add(this);
  while (pending.Count()) {
    const RTTIPrototype* p = pending.Last();
    pending.Resize(pending.Count() - 1);
    if (p == other) return true;
    if (seen.Find(p) >= 0) continue;
    seen.Add(p);
    if (p->m_parent) pending.Add(p->m_parent);
    if (p->m_recordParentOwner) pending.Add(p->m_recordParentOwner);
  }
  return false;
}

void RTTIPrototype::FreeBody() {
  FreePrepared(m_readingText.exchange(nullptr, std::memory_order_acq_rel));
  MemoryManager::Instance().Free(m_body);
  m_body = nullptr;
  m_storedSize = m_textSize = 0;
}

void RTTIPrototype::SetBody(const char* text, uint32_t length, bool keepPlain) {
  FreeBody();
  if (!length) return;
  if (!keepPlain && length >= kCompressMinLength) {
    // The bound zlib 1.2.3 gave for level 2; a newer zlib that needs more simply
    // fails, and such a text could not have shrunk enough anyway.
    uLongf packedSize = length + length / 4096 + length / 16384 + 11;
    auto* packed = static_cast<Bytef*>(AllocOrDie(packedSize, 1, kMem_Prototype));
    const int status =
        compress2(packed, &packedSize, reinterpret_cast<const Bytef*>(text), length, 2);
    if (status == Z_OK && packedSize + kCompressMinSaving <= length) {
      m_body = static_cast<char*>(AllocOrDie(packedSize, 1, kMem_Prototype));
      std::memcpy(m_body, packed, packedSize);
      MemoryManager::Instance().Free(packed);
      m_storedSize = int32_t(packedSize);
      m_textSize = int32_t(length);
      return;
    }
    MemoryManager::Instance().Free(packed);
  }
  m_body = static_cast<char*>(AllocOrDie(length, 1, kMem_Prototype));
  std::memcpy(m_body, text, length);
  m_storedSize = m_textSize = int32_t(length);
}

bool RTTIPrototype::GetBodyText(String& out) const {
  out.Free();
  if (!m_textSize) return true;
  if (!IsBodyCompressed()) {
    out.Assign(m_body, m_textSize);
    return true;
  }
  char* text = static_cast<char*>(AllocOrDie(uint32_t(m_textSize) + 1, 1, kMem_Prototype));
  uLongf size = uLongf(m_textSize);
  const int status = uncompress(reinterpret_cast<Bytef*>(text), &size,
                                reinterpret_cast<const Bytef*>(m_body), uLong(m_storedSize));
  const bool ok = status == Z_OK && size == uLongf(m_textSize);
  if (ok) out.Assign(text, m_textSize);
  else
    LOG_ERROR(kLogCh_Rsrc, "prototype '%s': stored body is corrupt (%d bytes do not inflate to %d)",
              GetClassName().CStr(), m_storedSize, m_textSize);
  MemoryManager::Instance().Free(text);
  return ok;
}

bool RTTIPrototype::GetBodyTextForReading(String& out) const {
  if (!GetBodyText(out)) return false;
  SeparateClosedObjects(out);
  return true;
}

const RTTIPrototype::ReadingText* RTTIPrototype::GetReadingText() const {
  if (const ReadingText* kept = m_readingText.load(std::memory_order_acquire)) return kept;
  String text;
  if (!GetBodyTextForReading(text)) return nullptr;  // said why; tried again next time
  const uint32_t length = uint32_t(text.Length());
  char* block = static_cast<char*>(
      AllocOrDie(kSlotBytes + uint32_t(sizeof(ReadingText)) + length, 16, kMem_Prototype));
  ::new (block) PreparedSlot;
  auto* fresh = reinterpret_cast<ReadingText*>(block + kSlotBytes);
  fresh->length = length;
  std::memcpy(fresh->text, text.CStr(), length);
  fresh->text[length] = 0;
  // Two threads may build it at once: the first one kept is everybody's.
  ReadingText* expected = nullptr;
  if (m_readingText.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel))
    return fresh;
  FreePrepared(fresh);
  return expected;
}

void RTTIPrototype::CopyFrom(const RTTIPrototype& other, bool copyBody) {
  RTTIPrototype* parent = other.m_parent;
  if (parent) parent->AddRef();
  if (m_parent) m_parent->Release();
  m_parent = parent;
  m_concreteClass = other.m_concreteClass;
  m_concrete = other.m_concrete;
  if (&other == this) return;
  FreeBody();
  if (!copyBody || !other.m_storedSize) return;
  m_body = static_cast<char*>(AllocOrDie(uint32_t(other.m_storedSize), 1, kMem_Prototype));
  std::memcpy(m_body, other.m_body, size_t(other.m_storedSize));
  m_storedSize = other.m_storedSize;
  m_textSize = other.m_textSize;
}

bool RTTIPrototype::ApplyChain(RTTIObject* instance, RTTIPrototype* target,
                               PrototypePartList& parts) {
  PrototypeBuildScope build;
  const bool concrete = target->m_concrete;
  bool ok = true;
  if (m_parent) ok = m_parent->ApplyChain(instance, target, parts);
  ok = ApplyOverrides(instance, target, parts) && ok;
  if (this != target) {
    target->m_concrete = concrete;
  } else if (!m_concrete) {
    return false;
  }
  return ok;
}

bool RTTIPrototype::Instantiate(RTTIObject* instance, bool placed, const vec3& position,
                                const quat& orientation, float scale) {
  PrototypeParts parts;
  CollectComponents(instance, parts);
  // The instance owns the parts it came with; on failure only the added ones go.
  // Kept by identity: a body may remove one of the instance's parts.
  PrototypeParts collected;
  collected.Append(parts.Data(), parts.Count());
  if (ApplyChain(instance, this, parts)) {
    if (placed) PlaceInstance(instance, parts, position, orientation, scale);
    AddComponents(instance, parts);
    FinishInstance(instance);
    return true;
  }
  for (uint32_t i = 0; i < parts.Count();) {
    if (parts[i] && collected.Find(parts[i]) >= 0) parts.RemoveAt(i);
    else ++i;
  }
  DestroyPartial(nullptr, parts);
  return false;
}

bool RTTIPrototype::Instantiate(RTTIObject* instance) {
  return Instantiate(instance, false, vec3{0, 0, 0}, quat{0, 0, 0, 1}, 1.f);
}

bool RTTIPrototype::ApplyOverrides(RTTIObject* instance, RTTIPrototype* target,
                                   PrototypePartList& parts) {
  if (!m_textSize) return true;
  if (!PrototypeBuildScope::TakeBody(target)) return false;
  const ReadingText* text = GetReadingText();
  if (!text) return false;
  PreparedSlot* slot = SlotOf(text);
  const RTTIType* type = instance->GetType();
  const CompiledBody* compiled = slot->compiled.load(std::memory_order_acquire);
  if (compiled && compiled != &g_notCompiled && compiled->Fits(type)) {
    const CompiledWord* words = compiled->words.Data();
    const uint8_t* bytes = compiled->bytes.Data();
    for (Attribute* attribute : compiled->attributes) {
      const CompiledUse use = attribute->ApplyCompiled(instance, words, bytes);
      words += use.words;
      bytes += use.bytes;
      target->OnOverrideApplied(instance, attribute);
    }
    return true;
  }
  TextInputDataStream stream(text->text, text->length);
  PrototypeParser parser(nullptr, this, stream, false, nullptr);
  const bool ok = parser.ApplyBody(instance, target, parts);
  // A body that applied cleanly is compiled once, for this instance class.
  if (ok && !compiled && !stream.HasError()) {
    CompiledBody* made = CompileBody(text->text, text->length, type);
    CompiledBody* expected = nullptr;
    if (!slot->compiled.compare_exchange_strong(expected, made ? made : &g_notCompiled,
                                                std::memory_order_acq_rel))
      delete made;
  }
  return ok;
}

void RTTIPrototype::CollectComponents(RTTIObject*, PrototypePartList&) {}
void RTTIPrototype::FinishInstance(RTTIObject*) {}

void RTTIPrototype::DestroyPartial(RTTIObject* object, PrototypePartList& parts) {
  delete object;
  for (RTTIObject* part : parts) delete part;
  parts.Free();
}

void RTTIPrototype::OnOverrideApplied(Object*, const Attribute*) {}
// A plain prototype has nowhere to put parts: the ones the bodies added are
// dropped rather than lost.
void RTTIPrototype::AddComponents(RTTIObject*, PrototypePartList& parts) {
  for (RTTIObject* part : parts) delete part;
  parts.Clear();
}
void RTTIPrototype::PlaceInstance(RTTIObject*, PrototypePartList&, const vec3&, const quat&,
                                  float) {}
bool RTTIPrototype::Query() const { return false; }
void RTTIPrototype::RemovePart(RTTIObject*, RTTIObject* part) { delete part; }

void RTTIPrototype::Write(OutputDataStream& stream, const RTTIPrototype* prototype) {
  if (!prototype) {
    stream.WriteNull();
    return;
  }
  if (prototype->m_classRecord) {
    stream.WriteName(prototype->m_classRecord->GetName());
    return;
  }
  stream.WriteRaw("Prototype");
  if (prototype->m_parent) {
    stream.WriteRaw(" : ");
    stream.WriteRaw(prototype->m_parent->GetClassName().CStr());
  }
  String body;
  prototype->GetBodyText(body);
  stream.WriteRaw(body.CStr(), int(body.Length()));
}

RTTIPrototype* RTTIPrototype::Read(InputDataStream& stream) {
  Name word;
  stream.ReadTokenName(word);
  if (word == Name::Static("Prototype")) {
    PrototypeParser parser(nullptr, nullptr, stream, false, nullptr);
    return parser.ParseAnonymous();
  }
  if (!stream.AtEnd()) stream.ReadNull();
  RTTIPrototype* found = Find(word);
  if (found) found->AddRef();
  return found;
}

void RTTIPrototype::ReadPointer(InputDataStream& stream, RTTIPrototype*& ref) {
  if (ref) ref->Release();
  ref = nullptr;
  if (stream.ReadNull()) return;
  ref = Read(stream);
}

bool RTTIPrototype::RegisterClass(const char* name, RTTIPrototype* prototype) {
  const Name key(name);
  const RTTIType* parentClass = nullptr;
  RTTIPrototype* recordOwner = nullptr;
  for (RTTIPrototype* p = prototype->m_parent; p && !parentClass; p = p->m_parent) {
    parentClass = p->m_classRecord;
    recordOwner = parentClass ? p : nullptr;
  }
  if (!parentClass) parentClass = prototype->m_concreteClass;
  if (!parentClass && prototype->m_parent) parentClass = prototype->m_parent->FindConcreteClass();
  if (!parentClass) parentClass = AbstractPrototypeBase::StaticType();
  if (parentClass->Depth() == 255) {
    LOG_ERROR(kLogCh_Rsrc, "prototype '%s': derives through too many prototypes", name);
    return false;
  }

  // The record a built-in class had under this name comes back on Unregister.
  const RTTIType* hidden = RTTITypeRegistry::FindByName(key);
  if (hidden && hidden->Category() == kMem_Prototype) hidden = nullptr;
  const bool creates = prototype->m_concrete && !parentClass->IsAbstract();
  auto* record = new (kMem_Prototype) RTTIType(
      kMem_Prototype, key, parentClass, NoTypeId(), NoTypeId(), creates ? &CreateNothing : nullptr,
      parentClass->AttributesGetter(), nullptr, parentClass->Size());

  prototype->AddRef();
  RTTIPrototype** slot = Registry().FindOrInsert(key, prototype);
  if (*slot != prototype) {
    // A second registration under one name replaces the first, which loses the
    // registry's reference (its record is no longer the one found by name).
    RTTIPrototype* previous = *slot;
    *slot = prototype;
    if (previous) {
      previous->m_hiddenRecord = nullptr;
      previous->Release();
    }
  }
  if (const RTTIType* old = prototype->m_classRecord) {
    if (RTTITypeRegistry::FindByName(old->GetName()) == old)
      RTTITypeRegistry::ClearName(old->GetName());
    delete old;
  }
  prototype->m_classRecord = record;
  prototype->m_hiddenRecord = hidden;
  // The parent record lives as long as its prototype: keep that one alive while
  // this record points at it, whatever becomes of the prototype chain.
  if (recordOwner) recordOwner->AddRef();
  if (prototype->m_recordParentOwner) prototype->m_recordParentOwner->Release();
  prototype->m_recordParentOwner = recordOwner;
  return record != nullptr;
}

void RTTIPrototype::Unregister(RTTIPrototype* prototype) {
  if (!prototype) return;
  const Name name = prototype->GetClassName();
  auto* entry = Registry().Find(name);
  if (!entry || entry->value != prototype) {
    LOG_ERROR(kLogCh_Rsrc, "prototype '%s' is not registered", name.CStr());
    return;
  }
  Registry().Remove(name);
  if (RTTITypeRegistry::FindByName(name) == prototype->m_classRecord) {
    RTTITypeRegistry::ClearName(name);
    if (prototype->m_hiddenRecord) RTTITypeRegistry::Reinstate(prototype->m_hiddenRecord);
  }
  prototype->m_hiddenRecord = nullptr;
  prototype->Release();
}

RTTIPrototype* RTTIPrototype::Find(const Name& name) {
  if (name.IsEmpty()) return nullptr;
  auto* entry = Registry().Find(name);
  return entry ? entry->value : nullptr;
}

RTTIPrototype* RTTIPrototype::Find(const char* name) { return Find(Name::Find(name)); }

const RTTIType* RTTIPrototype::GetPrototypeClass() {
  if (PrototypeClassOverride) return PrototypeClassOverride;
  return CachedType ? CachedType : StaticType();
}

CompiledUse RTTIPrototype::FindByName(RTTIPrototype*& ref, const CompiledWord* words) {
  if (ref) ref->Release();
  ref = Find(words[0].GetAs<Name>());
  if (ref) ref->AddRef();
  return {1, 0};
}

bool CompilePrototypeName(CompiledWords& words, InputDataStream& stream) {
  Name name;
  stream.ReadTokenName(name);
  words.Add(Any(name));
  if (name == Name::Static("Prototype")) {
    stream.ReportError(String("anonymous inline prototype is not allowed here"));
    return false;
  }
  if (!stream.AtEnd()) stream.ReadNull();
  return true;
}

RTTIPrototype* PrototypeRegistry::Find(const Name& name) { return RTTIPrototype::Find(name); }
uint32_t PrototypeRegistry::Count() { return Registry().Count(); }
