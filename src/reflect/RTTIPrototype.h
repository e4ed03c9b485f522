#pragma once
// Prototypes: named, reflected templates from which objects are built. A prototype
// names a parent, the class of the objects it makes and whether it may make any;
// it keeps the text of its own body, which PrototypeParser interprets when an
// object is built. Named prototypes live in PrototypeRegistry and each gets a class
// record of its own. Reference counts are atomic (prototypes may be referenced from
// any thread); registering, unregistering and building objects are unlocked and
// must not overlap lookups (the loader's thread only).
#include "core/Atomic.h"
#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "core/Name.h"
#include "core/String.h"
#include "core/math/Quat.h"
#include "core/math/Vec.h"
#include "reflect/Attribute.h"
#include "reflect/RTTIType.h"
#include "reflect/ValueCodec.h"

class InputDataStream;
class OutputDataStream;

// The parts (components) an object collects while bodies are applied; null
// entries are allowed.
using PrototypePartList = Array<RTTIObject*>;
// The list Instantiate builds: 20 entries inline, category Container.
using PrototypeParts = InlineArray<RTTIObject*, 20>;

class RTTIPrototype : public RTTIObject {
  RTTI_DECLARE_CLASS(RTTIPrototype)

 public:
  // Bodies of named prototypes this long or longer are tried compressed.
  static constexpr uint32_t kCompressMinLength = 64;
  // A compressed body is kept only when it saves at least this many bytes.
  static constexpr uint32_t kCompressMinSaving = 8;

  // Count 1, concrete, no parent, no body, no class.
  RTTIPrototype();
  // Releases the parent, destroys the class record and frees the body.
  ~RTTIPrototype() override;
  RTTIPrototype(const RTTIPrototype&) = delete;
  RTTIPrototype& operator=(const RTTIPrototype&) = delete;

  // Takes the other's parent, concrete class and concrete flag; the body too (as
  // stored) with `copyBody`, else this one ends without a body.
  virtual void CopyFrom(const RTTIPrototype& other, bool copyBody);
  // Applies the bodies of the chain up to this prototype, the root's first. Only
  // the target's own body decides whether the target is concrete; false when the
  // target ends abstract or a body failed.
  virtual bool ApplyChain(RTTIObject* instance, RTTIPrototype* target, PrototypePartList& parts);
  // Builds `instance` from this prototype: collects its parts, applies the chain,
  // then places it (when `placed`), adds the parts and finishes it. On failure
  // the parts the bodies added are destroyed and the instance's own are kept.
  virtual bool Instantiate(RTTIObject* instance, bool placed, const vec3& position,
                           const quat& orientation, float scale);
  // Interprets this prototype's own body against the instance; true without a body.
  virtual bool ApplyOverrides(RTTIObject* instance, RTTIPrototype* target,
                              PrototypePartList& parts);
  // Puts the instance's existing parts in the list; nothing here.
  virtual void CollectComponents(RTTIObject* instance, PrototypePartList& parts);
  // Last step of a successful build; nothing here.
  virtual void FinishInstance(RTTIObject* instance);
  // Deletes `object` (when given) and every non-null part, then frees the list.
  virtual void DestroyPartial(RTTIObject* object, PrototypePartList& parts);
  // Called after a path override set `attribute` of the value at `data`; nothing here.
  virtual void OnOverrideApplied(Object* data, const Attribute* attribute);
  // Hands the collected parts to the instance. Here, with no instance type to
  // take them, the parts are deleted: a class that collects parts must take them.
  virtual void AddComponents(RTTIObject* instance, PrototypePartList& parts);
  // Places the instance and its parts; nothing here.
  virtual void PlaceInstance(RTTIObject* instance, PrototypePartList& parts, const vec3& position,
                             const quat& orientation, float scale);
  // A yes/no question derived classes may answer; false here.
  virtual bool Query() const;
  // A path override removes `part` from the build's list: here it is deleted; a
  // class whose instances may already hold the part takes it apart instead.
  virtual void RemovePart(RTTIObject* instance, RTTIObject* part);

  // Instantiate unplaced, identity orientation, scale 1.
  bool Instantiate(RTTIObject* instance);

  // Reference counting; Release deletes at 0. A release with no reference left is
  // logged and ignored. Any thread.
  void AddRef() { m_refCount.fetch_add(1, core::MemoryOrder::kRelaxed); }
  void Release();
  int32_t RefCount() const { return m_refCount.load(core::MemoryOrder::kRelaxed); }

  RTTIPrototype* Parent() const { return m_parent; }
  // Releases the old parent, clears the concrete class, references the new parent.
  void SetParent(RTTIPrototype* parent);
  const RTTIType* ConcreteClass() const { return m_concreteClass; }
  void SetConcreteClass(const RTTIType* type) { m_concreteClass = type; }
  // The first concrete class on the way up from this prototype, or null.
  const RTTIType* FindConcreteClass() const;
  bool IsConcrete() const { return m_concrete; }
  void SetConcrete(bool concrete) { m_concrete = concrete; }
  // The record RegisterClass made; null for an anonymous prototype.
  const RTTIType* ClassRecord() const { return m_classRecord; }
  // The registered name, or the empty name.
  Name GetClassName() const;
  // True when this prototype holds `other` alive, through its parents or the
  // prototypes its class record derives from (itself included).
  bool DependsOn(const RTTIPrototype* other) const;

  // Replaces the body by `length` characters of text, compressed when long enough
  // and worth it unless `keepPlain`.
  void SetBody(const char* text, uint32_t length, bool keepPlain);
  // The body text (empty without one). A stored body that does not inflate to its
  // size is logged and gives false and the empty text.
  bool GetBodyText(String& out) const;
  // The body text as the text reader takes it (a ";" after each object closed
  // inside another).
  bool GetBodyTextForReading(String& out) const;
  bool HasBody() const { return m_textSize != 0; }
  bool IsBodyCompressed() const { return m_storedSize != m_textSize; }
  int32_t StoredSize() const { return m_storedSize; }
  int32_t TextSize() const { return m_textSize; }
  // The stored bytes (plain or deflated), for diagnostics.
  const char* StoredBody() const { return m_body; }

  // A named prototype as its name; an anonymous one as "Prototype", " : " and its
  // parent's name when it has one, then its body. Null writes a null value.
  static void Write(OutputDataStream& stream, const RTTIPrototype* prototype);
  // A name gives that registered prototype, an inline "Prototype : Parent {...}" a
  // new anonymous one; either with one reference for the caller, or null.
  static RTTIPrototype* Read(InputDataStream& stream);
  // Releases `ref`, then reads: null for a null value, else as Read.
  static void ReadPointer(InputDataStream& stream, RTTIPrototype*& ref);
  // Applies a compiled prototype name: releases `ref` and stores the registered
  // prototype of that name (with a reference) or null. One word, no bytes.
  static CompiledUse FindByName(RTTIPrototype*& ref, const CompiledWord* words);

  // Registers `prototype` under `name` (with a reference) and gives it a class
  // record under the same name. False when the record cannot be made.
  static bool RegisterClass(const char* name, RTTIPrototype* prototype);
  // Withdraws the prototype and its class name and drops the registry's reference.
  static void Unregister(RTTIPrototype* prototype);
  // The registered prototype of that name, or null; no reference added.
  static RTTIPrototype* Find(const char* name);
  static RTTIPrototype* Find(const Name& name);
  // The class that makes new prototypes: PrototypeClassOverride, else RTTIPrototype.
  static const RTTIType* GetPrototypeClass();

 protected:
  core::Atomic<int32_t> m_refCount{1};

 private:
  // The body as the reader takes it, inflated and separated once and kept until
  // the body changes: every instance of a prototype reads the same text.
  struct ReadingText {
    uint32_t length;
    char text[1];
  };
  const ReadingText* GetReadingText() const;
  void FreeBody();

  char* m_body = nullptr;
  mutable std::atomic<ReadingText*> m_readingText{nullptr};
  int32_t m_storedSize = 0;
  int32_t m_textSize = 0;
  bool m_concrete = true;
  RTTIPrototype* m_parent = nullptr;
  const RTTIType* m_concreteClass = nullptr;
  RTTIType* m_classRecord = nullptr;
  // A record the class name hid when registered, given its name back on Unregister.
  const RTTIType* m_hiddenRecord = nullptr;
  // The ancestor whose record is the parent of m_classRecord, with a reference.
  RTTIPrototype* m_recordParentOwner = nullptr;
};

// The last-resort parent class of prototype class records; abstract, no attributes.
class AbstractPrototypeBase : public RTTIObject {
  RTTI_DECLARE_CLASS(AbstractPrototypeBase)
};

// The registered prototypes by name. Same threading as RTTIPrototype's registry.
class PrototypeRegistry {
 public:
  static RTTIPrototype* Find(const Name& name);
  // Registered prototypes.
  static uint32_t Count();
};

// The class new prototypes are made of, when the application sets one (its
// entity prototype class); null by default. Set at start-up.
extern const RTTIType* PrototypeClassOverride;

// Compiles a prototype name into one word (a Name in an Any); an inline
// anonymous prototype is refused with a report on the stream.
bool CompilePrototypeName(CompiledWords& words, InputDataStream& stream);

// Prototype references are texts: a name or an inline anonymous prototype. A
// class with an RTTIPrototype* member must see these before declaring it; the
// member holds a counted reference its owner releases.
template <>
struct AttributeValueKindOf<RTTIPrototype*> {
  static constexpr AttributeValueKind kKind = kAVK_Text;
};

template <>
struct ArrayElementRelease<RTTIPrototype*> {
  static void Release(Array<RTTIPrototype*>& value) {
    for (RTTIPrototype* p : value)
      if (p) p->Release();
  }
};

template <>
struct ValueCodec<RTTIPrototype*> {
  static void Write(OutputDataStream& stream, RTTIPrototype* const& value) {
    RTTIPrototype::Write(stream, value);
  }
  static void Read(InputDataStream& stream, RTTIPrototype*& value) {
    RTTIPrototype::ReadPointer(stream, value);
  }
  static bool Compile(CompiledWords& words, Array<uint8_t>&, InputDataStream& stream) {
    return CompilePrototypeName(words, stream);
  }
  static CompiledUse Apply(RTTIPrototype*& value, const CompiledWord* words, const uint8_t*) {
    return RTTIPrototype::FindByName(value, words);
  }
};
