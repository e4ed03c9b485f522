// Any bytes as a prototype file, redefinitions allowed: every prototype it
// registers is built into a fresh object, then all are unregistered. Loading,
// building and unloading must end, stay inside the buffer and leak nothing.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/Name.h"
#include "reflect/Attribute.h"
#include "reflect/PrototypeParser.h"
#include "reflect/RTTIPrototype.h"
#include "reflect/ReflectRegistration.h"

namespace {

// A plain reflected struct, held by value in FuzzThing, so nested struct values are covered beside
// scalars, strings and pointers.
struct FuzzPair {
  REFLECT_DECLARE_STRUCT(FuzzPair)
  int first = 0;
  float second = 0.f;
};

class FuzzPart : public RTTIObject {
  RTTI_DECLARE_CLASS(FuzzPart)

 public:
  float m_value = 0.f;
  String m_text;
};

// Derives from FuzzPart so that a FuzzPart pointer, such as FuzzThing's child, can also hold a
// more derived object with an attribute of its own.
class FuzzWheel : public FuzzPart {
  RTTI_DECLARE_CLASS(FuzzWheel)

 public:
  int m_spokes = 0;
};

class FuzzThing : public RTTIObject {
  RTTI_DECLARE_CLASS(FuzzThing)

 public:
  // The thing owns its parts and its child and deletes them. The prototype reference is counted,
  // so it is released instead, since others may still hold that prototype.
  ~FuzzThing() override {
    for (RTTIObject* part : m_parts) delete part;
    m_parts.Free();
    delete m_child;
    if (m_ref) m_ref->Release();
  }
  Array<RTTIObject*> m_parts{kMem_Container};
  float m_size = 1.f;
  int m_count = 0;
  bool m_flag = false;
  String m_label;
  FuzzPair m_pair;
  FuzzPart* m_child = nullptr;
  RTTIPrototype* m_ref = nullptr;
};

// Takes the parts the bodies add, as an entity prototype would.
class FuzzPrototype : public RTTIPrototype {
  RTTI_DECLARE_CLASS(FuzzPrototype)

 public:
  // Only the pointers are copied here; the thing keeps its own list until AddComponents replaces
  // it.
  void CollectComponents(RTTIObject* instance, PrototypePartList& parts) override {
    for (RTTIObject* part : static_cast<FuzzThing*>(instance)->m_parts) parts.Add(part);
  }
  void AddComponents(RTTIObject* instance, PrototypePartList& parts) override {
    auto* thing = static_cast<FuzzThing*>(instance);
    // The incoming list may hold the same pointers that were collected from here. Without clearing
    // first, such a part would be listed twice and deleted twice by the destructor.
    thing->m_parts.Clear();
    // Null entries are dropped, so the thing's list holds real objects only.
    for (RTTIObject* part : parts)
      if (part) thing->m_parts.Add(part);
    // The parts now belong to the thing, so the list must not go on holding them.
    parts.Clear();
  }
  float m_weight = 0.f;
};

REFLECT_DEFINE_STRUCT(FuzzPair, "struct FuzzPair")
void FuzzPair::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FuzzPair, first, "First");
  REFLECT_MEMBER(list, FuzzPair, second, "Second");
}

RTTI_DEFINE_CLASS(FuzzPart, RTTIObject, kMem_Object)
void FuzzPart::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FuzzPart, m_value, "Value");
  REFLECT_MEMBER(list, FuzzPart, m_text, "Text");
}

RTTI_DEFINE_CLASS(FuzzWheel, FuzzPart, kMem_Object)
void FuzzWheel::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FuzzWheel, m_spokes, "Spokes");
}

RTTI_DEFINE_CLASS(FuzzThing, RTTIObject, kMem_Object)
void FuzzThing::DeclareAttributes(AttributeList& list) {
  // The declared default repeats the member's initial value of 1; change both together.
  REFLECT_MEMBER(list, FuzzThing, m_size, "Size")->SetDefault(Any(1.f));
  REFLECT_MEMBER(list, FuzzThing, m_count, "Count");
  REFLECT_MEMBER(list, FuzzThing, m_flag, "Flag");
  REFLECT_MEMBER(list, FuzzThing, m_label, "Label");
  REFLECT_MEMBER(list, FuzzThing, m_pair, "Pair");
  REFLECT_MEMBER(list, FuzzThing, m_child, "Child");
  REFLECT_MEMBER(list, FuzzThing, m_ref, "Ref");
}

RTTI_DEFINE_CLASS(FuzzPrototype, RTTIPrototype, kMem_Prototype)
void FuzzPrototype::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FuzzPrototype, m_weight, "Weight");
}

const RTTIClassEntry kFuzzClasses[] = {
    RTTI_CLASS_ENTRY(FuzzPart),
    RTTI_CLASS_ENTRY(FuzzWheel),
    RTTI_CLASS_ENTRY(FuzzThing),
    RTTI_CLASS_ENTRY(FuzzPrototype),
};

bool Setup() {
  InitReflectGlobals();
  RegisterClasses("prototype fuzz", kFuzzClasses);
  // The struct is not in the class table above, so its attribute list is asked for here, before
  // any text is parsed.
  FuzzPair::GetAttributes();
  // Puts FuzzPrototype in as the prototype class, so that its two part hooks come into play.
  PrototypeClassOverride = FuzzPrototype::StaticType();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  // The shift binds tighter than the comparison, so the limit is 65536 bytes: that size is still
  // read, 65537 is not.
  if (size > 1 << 16) return 0;
  // Through a copy of exactly the input's size, so reads past it are caught.
  std::vector<char> text(data, data + size);
  Array<RTTIPrototype*> loaded(kMem_Container);
  ParsePrototypeFile(uint32_t(size), loaded, text.data(), true, "fuzz.proto");

  // Redefinitions can load one name several times. Names are kept once each, in the order first
  // seen, so A, B, A gives A, B. They are copied as strings so that they stay valid while
  // prototypes are unregistered.
  std::vector<std::string> names;
  for (RTTIPrototype* p : loaded) {
    const std::string name = p->GetClassName().CStr();
    bool seen = false;
    for (const std::string& n : names) seen = seen || n == name;
    if (!seen) names.push_back(name);
  }
  for (const std::string& name : names) {
    // Looked up by name instead of using the loaded pointer, so what gets built is the definition
    // registered now; a name with none is skipped.
    RTTIPrototype* p = RTTIPrototype::Find(name.c_str());
    if (!p) continue;
    auto* thing = static_cast<FuzzThing*>(FuzzThing::StaticType()->Create());
    p->Instantiate(thing);
    // Goes before the unregistering below, so its parts and any prototype reference it holds are
    // gone by then.
    delete thing;
  }
  // Children first, so parents go as the last reference drops.
  for (size_t i = names.size(); i-- > 0;)
    if (RTTIPrototype* p = RTTIPrototype::Find(names[i].c_str())) RTTIPrototype::Unregister(p);
  // Frees only the array's storage; the prototypes were dealt with by name above.
  loaded.Free();
  // Comes after the objects and prototypes have been let go, so that names made by one input do
  // not pile up over the run.
  NameTable::Instance().Purge();
  return 0;
}
