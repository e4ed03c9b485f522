/*
 * Supplies the reflected classes and the fixture that the prototype tests share. During a build
 * the hooks move parts from the thing into a list and back, and record what happened in plain
 * fields that tests can compare. The fixture registers the classes once, notes the name of each
 * prototype it loads and unregisters them in reverse order at the end.
 */
#include "PrototypeTestClasses.h"

#include <algorithm>

// Parts and the child are owned outright and deleted; prototypes are shared, so only this thing's
// references are released. Entries of m_refs may be null.
ProtoThing::~ProtoThing() {
  for (RTTIObject* part : m_parts) delete part;
  m_parts.Free();
  delete m_child;
  if (m_ref) m_ref->Release();
  for (RTTIPrototype* p : m_refs)
    if (p) p->Release();
}

RTTI_DEFINE_CLASS(ProtoThing, RTTIObject, kMem_Object)
void ProtoThing::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, ProtoThing, m_size, "Size")->SetDefault(Any(1.f));
  REFLECT_MEMBER(list, ProtoThing, m_count, "Count");
  Attribute* serial = REFLECT_MEMBER(list, ProtoThing, m_serial, "Serial");
  // Adds to the existing flags, since assigning the one flag would drop those the declaration set.
  serial->SetFlags(serial->GetFlags() | kAF_ReadOnly);
  REFLECT_MEMBER(list, ProtoThing, m_label, "Label");
  REFLECT_MEMBER(list, ProtoThing, m_plain, "Plain");
  REFLECT_MEMBER(list, ProtoThing, m_child, "Child");
  REFLECT_MEMBER(list, ProtoThing, m_ref, "Ref");
  REFLECT_MEMBER(list, ProtoThing, m_refs, "Refs");
}

RTTI_DEFINE_CLASS(TestHookPrototype, RTTIPrototype, kMem_Prototype)
void TestHookPrototype::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, TestHookPrototype, m_weight, "Weight");
  Attribute* locked = REFLECT_MEMBER(list, TestHookPrototype, m_locked, "Locked");
  locked->SetFlags(locked->GetFlags() | kAF_ReadOnly);
}

// Only copies the pointers. The thing lists the same parts until AddComponents replaces its array.
void TestHookPrototype::CollectComponents(RTTIObject* instance, PrototypePartList& parts) {
  auto* thing = static_cast<ProtoThing*>(instance);
  for (RTTIObject* part : thing->m_parts) parts.Add(part);
}

void TestHookPrototype::FinishInstance(RTTIObject* instance) {
  ++static_cast<ProtoThing*>(instance)->m_finished;
}

// Clearing m_parts deletes nothing, as the collected parts are still in the list. Emptying the
// list at the end marks them as taken over by the thing.
void TestHookPrototype::AddComponents(RTTIObject* instance, PrototypePartList& parts) {
  auto* thing = static_cast<ProtoThing*>(instance);
  thing->m_parts.Clear();
  for (RTTIObject* part : parts)
    if (part) thing->m_parts.Add(part);
  parts.Clear();
}

void TestHookPrototype::PlaceInstance(RTTIObject* instance, PrototypePartList&,
                                      const vec3& position, const quat&, float) {
  auto* thing = static_cast<ProtoThing*>(instance);
  thing->m_placed = true;
  thing->m_position = position;
}

void TestHookPrototype::OnOverrideApplied(Object*, const Attribute* attribute) {
  m_applied.push_back(attribute->GetName().CStr());
}

namespace {
const RTTIClassEntry kPrototypeTestClasses[] = {
    RTTI_CLASS_ENTRY(ProtoThing),
    RTTI_CLASS_ENTRY(TestHookPrototype),
};
}  // namespace

bool RegisterPrototypeTestClasses() {
  // The static keeps the first result, because a class list may be run only once.
  static const bool ok =
      RegisterTestClasses() && RegisterClasses("prototype tests", kPrototypeTestClasses);
  return ok;
}

void PrototypeFixture::SetUp() {
  ASSERT_TRUE(RegisterPrototypeTestClasses());
  TestPlain::GetAttributes();  // path overrides walk into it by identity
  PrototypeClassOverride = TestHookPrototype::StaticType();
}

void PrototypeFixture::TearDown() {
  PrototypeClassOverride = nullptr;
  UnloadAll();
  EXPECT_EQ(PrototypeRegistry::Count(), 0u);
}

void PrototypeFixture::UnloadAll() {
  // Children first, so each parent goes when the registry lets it go.
  std::reverse(m_loaded.begin(), m_loaded.end());
  // Looks each name up again, since a test may have unregistered it already.
  for (const std::string& name : m_loaded)
    if (RTTIPrototype* p = RTTIPrototype::Find(name.c_str())) RTTIPrototype::Unregister(p);
  m_loaded.clear();
  m_last.Free();
}

bool PrototypeFixture::Load(const std::string& text, bool redefine, PrototypeRequireCheck check) {
  m_last.Clear();
  const bool ok = ParsePrototypeFile(uint32_t(text.size()), m_last, text.c_str(), redefine,
                                     "test.proto", check);
  for (RTTIPrototype* p : m_last) {
    const std::string name = p->GetClassName().CStr();
    // Names are noted even when parsing fails, and a redefined one keeps its first position.
    if (std::find(m_loaded.begin(), m_loaded.end(), name) == m_loaded.end())
      m_loaded.push_back(name);
  }
  return ok;
}

// The caller owns the result. An unknown name and a failed build both give null.
ProtoThing* PrototypeFixture::Build(const char* name) {
  RTTIPrototype* p = RTTIPrototype::Find(name);
  if (!p) return nullptr;
  auto* thing = static_cast<ProtoThing*>(ProtoThing::StaticType()->Create());
  if (p->Instantiate(thing)) return thing;
  delete thing;
  return nullptr;
}

std::string PrototypeFixture::Body(const char* name) {
  RTTIPrototype* p = RTTIPrototype::Find(name);
  // Keeps a missing prototype distinct from one with an empty body.
  if (!p) return "<none>";
  String text;
  p->GetBodyText(text);
  return text.CStr();
}
