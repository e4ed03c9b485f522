/*
 * Flattens a prototype's text, with that of its parents and applied prototypes, into one record of
 * components and overrides, and replays that record at each spawn without reading text.
 * CompileBody walks the texts recursively, BuildSpawnPlan then pairs the overrides with the
 * components they change, and ApplyToEntity follows that plan, falling back to class tests made on
 * the spot when a component does not come out as planned. GetCompiledPrototype is the way in: it
 * compiles on first request and caches the outcome by class record name. A failed compile is
 * cached as null, which tells callers to build from text instead.
 */
#include "world/PrototypeCompiler.h"

#include <cstring>

#include "core/HashTable.h"
#include "core/Log.h"
#include "reflect/Any.h"
#include "reflect/Attribute.h"
#include "reflect/EnumRegistry.h"
#include "reflect/RTTIPrototype.h"
#include "reflect/TextInputDataStream.h"
#include "world/CoTransform.h"
#include "world/Component.h"
#include "world/Domain.h"
#include "world/Entity.h"
#include "world/Prototype.h"
#include "world/RenderMeshQuestions.h"
#include "world/SimWorld.h"
#include "world/SimulationManager.h"

namespace {

// Starting capacities for the lists of a record being compiled; they are trimmed to the real
// counts once filled.
constexpr uint32_t kReserveComponents = 20;
constexpr uint32_t kReserveOverrides = 200;
constexpr uint32_t kReserveWords = 100;
constexpr uint32_t kReserveBytes = 1024;
// Applied prototypes that apply one another would recurse without end.
constexpr int kMaxApplyDepth = 32;

// Off until SetCompiledPrototypesEnabled turns it on; meanwhile GetCompiledPrototype returns null
// and spawns go through the text.
bool g_enabled = false;

// Made on first use and dropped whole, so that a run that never compiles keeps
// no storage for it.
struct Cache {
  // Also holds null values, for prototypes that did not compile, so it can have more entries than
  // the records list.
  HashTable<Name, CompiledPrototype*> byName{kMem_Prototype, 1};
  Array<CompiledPrototype*> records{kMem_Prototype};  // to free, in making order
};
Cache* g_cache = nullptr;
Cache& TheCache() {
  if (!g_cache) g_cache = new (kMem_Prototype) Cache;
  return *g_cache;
}

// Both depths are 0 only in the body of the prototype being compiled itself. A false compile flag
// means that body switched compiling off, which ends the work without an error message.
struct CompileState {
  int parentDepth = 0;
  int applyDepth = 0;
  bool compile = true;
  String error;
};

// Keeps the first message, so the innermost cause survives when outer callers fail in turn. The
// constant false lets callers fail and return in one statement.
bool Fail(CompileState& state, const String& message) {
  if (state.error.IsEmpty()) state.error = message;
  return false;
}

// The last match wins, so a later attribute hides an earlier one of the same name. FindNamed must
// keep to the same rule, or a spawn could pick another attribute than the compile did.
Attribute* FindIn(const AttributeList& list, const char* name) {
  Attribute* found = nullptr;
  for (Attribute* attribute : list)
    if (std::strcmp(attribute->GetName().CStr(), name) == 0) found = attribute;
  return found;
}

// By interned name: spawning looks every override's path up again.
Attribute* FindNamed(const AttributeList& list, const Name& name) {
  Attribute* found = nullptr;
  for (Attribute* attribute : list)
    if (attribute->GetName() == name) found = attribute;
  return found;
}

// The attributes below an attribute's value: its object's class or its structure.
const AttributeList* InnerList(const Attribute* attribute) {
  // Gives the attributes of the declared class. The object found at spawn may be of a derived
  // class, so ApplyPath uses the object's own list instead.
  if (attribute->GetFlags() & kAF_Pointer) {
    const RTTIType* type = attribute->GetValueClass();
    return type ? &type->Attributes() : nullptr;
  }
  if (!(attribute->GetFlags() & kAF_Composite)) return nullptr;
  const AttributeListRegistry::Entry* entry =
      AttributeListRegistry::Find(attribute->GetValueType());
  return entry ? entry->list : nullptr;
}

const RTTIType* ComponentType() {
  return Component::CachedType ? Component::CachedType : Component::StaticType();
}

// The stream's own errors (an early end, a bad token) end the compile.
bool StreamFailed(TextInputDataStream& stream, CompileState& state) {
  // True means failure here, the reverse of the compile functions, hence the negated Fail.
  if (!stream.HasError()) return false;
  return !Fail(state, String("the prototype text does not read"));
}

bool CompileBody(CompiledPrototype* record, RTTIPrototype* prototype, CompileState& state);

bool CompileAdd(CompiledPrototype* record, TextInputDataStream& stream, CompileState& state) {
  auto* component = new (kMem_Prototype) CompiledAttributes();
  // Handed to the record before it is read, so on any failure below the record's destructor frees
  // it.
  record->components.Add(component);
  if (!component->Read(stream, TypeIdOf<Component*>(), ComponentType()) || component->Failed())
    return Fail(state, String("failed to compile component, aborting"));
  const RTTIType* type = component->Class();
  if (!type) return Fail(state, String("unknown component type"));
  // Text refuses it; a record that skipped it would spawn what text never makes.
  if (type->IsAbstract())
    return Fail(state,
                String::Formatted("cannot add '%s', class is abstract", type->GetName().CStr()));
  if (!GetComponentFamily(type) && type != ComponentType())
    return Fail(state, String::Formatted("invalid component class '%s'", type->GetName().CStr()));
  // The new component is the last entry, so any other index means an earlier one shares its family
  // or type. With the new one at index 3, a result of 1 is a duplicate.
  if (record->FindComponent(type) != int(record->components.Count()) - 1)
    return Fail(state, String::Formatted("cannot add '%s', component already exists",
                                         type->GetName().CStr()));
  return true;
}

bool CompileOverridePath(CompiledPrototype* record, const String& key, TextInputDataStream& stream,
                         CompileState& state) {
  // Takes a null value off the stream at once. With a bare component name null means removal; with
  // an attribute path it means back to the default.
  const bool empty = stream.ReadNull();
  const char* text = key.CStr();
  // The prefix is optional: "Entity:A:B" and "A:B" both give the pieces A and B.
  if (std::strncmp(text, "Entity:", 7) == 0) text += 7;
  String rest(text);
  InlineArray<const char*, 8> pieces(kMem_Temp1);
  if (!rest.IsEmpty()) {
    // Splits in place by writing zeros over the colons. The pieces point into this string, which
    // must outlive them. Empty segments are skipped, so "A::B" also gives two pieces.
    char* k = rest.Data();
    for (char* colon; (colon = std::strchr(k, ':')) != nullptr; k = colon + 1) {
      *colon = 0;
      if (colon != k) pieces.Add(k);
    }
    if (*k) pieces.Add(k);
  }
  if (!pieces.Count())
    return Fail(state, String::Formatted("override path '%s' has no component", key.CStr()));
  const RTTIType* target = RTTITypeRegistry::FindByName(pieces[0]);
  if (!target || !target->IsA(ComponentType()))
    return Fail(state, String::Formatted("unknown component class '%s'", pieces[0]));

  if (pieces.Count() == 1) {
    if (!empty)
      return Fail(state,
                  String::Formatted("override of component '%s' had non-empty value", pieces[0]));
    int found = -1;
    // Stops at the first component of the named class or one derived from it; further matches stay
    // in the record.
    for (uint32_t i = 0; i < record->components.Count() && found < 0; ++i) {
      const RTTIType* type = record->components[i]->Class();
      if (type && type->IsA(target)) found = int(i);
    }
    if (found < 0)
      return Fail(state, String::Formatted("cannot remove component '%s', not added by this "
                                           "prototype",
                                           pieces[0]));
    // Read before the delete, because the type is still needed to find the overrides that go with
    // the component.
    const RTTIType* removed = record->components[uint32_t(found)]->Class();
    const RTTIType* family = GetComponentFamily(removed);
    delete record->components[uint32_t(found)];
    record->components.RemoveAt(uint32_t(found));
    // Overrides meant for the removed component go too; otherwise they could land on one of the
    // same family added later. The index advances only when nothing was removed, since a removal
    // puts another entry in its place.
    for (uint32_t i = 0; i < record->overrides.Count();) {
      CompiledOverride* over = record->overrides[i];
      const RTTIType* overFamily = GetComponentFamily(over->type);
      if (over->type->IsA(removed) || (family && overFamily == family)) {
        delete over;
        record->overrides.RemoveAt(i);
      } else {
        ++i;
      }
    }
    return true;
  }

  auto* over = new (kMem_Prototype) CompiledOverride;
  // Added before the path is checked, so the record owns it and frees it on each failure below.
  record->overrides.Add(over);
  over->type = target;
  over->empty = empty;
  const AttributeList* list = &target->Attributes();
  Attribute* attribute = nullptr;
  // Starts at 1 because piece 0 is the component class. With at least two pieces the loop runs, so
  // the attribute is set when the value is compiled.
  for (uint32_t i = 1; i < pieces.Count(); ++i) {
    attribute = list ? FindIn(*list, pieces[i]) : nullptr;
    if (!attribute)
      return Fail(state, String::Formatted("bad override path '%s': attribute '%s' not found",
                                           key.CStr(), pieces[i]));
    if (attribute->GetFlags() & kAF_ReadOnly)
      return Fail(state, String::Formatted("bad override path '%s': attribute '%s' is read-only",
                                           key.CStr(), pieces[i]));
    over->path.Add(attribute);
    // Null for an attribute with nothing below it; a further piece then fails as not found.
    list = InnerList(attribute);
  }
  if (!empty) {
    over->words.SetCapacityExact(kReserveWords);
    over->bytes.SetCapacityExact(kReserveBytes);
    if (!attribute->Compile(over->words, over->bytes, stream) || stream.HasError())
      return Fail(state, String("failed to compile override value, aborting"));
    over->words.SetCapacityExact(over->words.Count());
    over->bytes.SetCapacityExact(over->bytes.Count());
  }
  // Text applies an override to a component already added, at the point it is
  // read; one added later (or never) makes text refuse the prototype.
  for (const CompiledAttributes* component : record->components)
    if (component->Class() && component->Class()->IsA(target)) return true;
  return Fail(state,
              String::Formatted("override '%s' names no component added before it", key.CStr()));
}

// Reads the key and value pairs between braces; a null in place of the block counts as an empty
// one. Each key is either a class setting, handled here, or a path for CompileOverridePath.
bool CompileOverrideBlock(CompiledPrototype* record, TextInputDataStream& stream,
                          CompileState& state) {
  if (stream.ReadNull()) return true;
  Name ignored;
  if (stream.AtEnd() || !stream.PeekOpenBrace() || !stream.BeginObject(ignored))
    return Fail(state, String("the prototype text does not read"));
  String key;
  while (true) {
    if (stream.AtEnd()) {
      stream.EndObject();
      return Fail(state, String("the prototype text does not read"));
    }
    if (stream.AtObjectEnd()) break;
    // Compared after the entry is read: one that consumed nothing fails the compile instead of
    // looping for ever.
    const uint32_t before = stream.GetPosition();
    stream.ReadString(key);
    stream.ExpectToken(kToken_Equals);
    if (StreamFailed(stream, state)) return false;
    const bool ownBody = state.parentDepth == 0 && state.applyDepth == 0;
    // Applied bodies write class settings where text writes them: into the leaf,
    // or into a copy of the applied prototype that registers the entity too.
    // Only text knows that order; such a chain spawns through it.
    if (state.applyDepth > 0 && (key == "World" || key == "RegisterForDebug"))
      return Fail(state,
                  String::Formatted("class setting '%s' in an applied prototype", key.CStr()));
    if (key == "World") {
      String value;
      stream.ReadString(value);
      int world = 0;
      if (!EnumRegistry::TryValueOf(EnumRegistry::KeyOf<WorldType>(), value.CStr(), &world))
        return Fail(state, String("failed to compile override value, aborting"));
      // Parent bodies are compiled first, so the body nearest the leaf has the last word on the
      // world.
      if (state.applyDepth == 0) record->world = WorldType(world);
    } else if (key == "RegisterForDebug" || key == "Concrete" || key == "NoOptimize" ||
               key == "Compile") {
      bool value = false;
      if (!stream.ReadNull()) {
        if (!stream.ReadBool(value))
          return Fail(state, String("failed to compile override value, aborting"));
      } else {
        // A null stands for the setting's default: true for Concrete and Compile, false for the
        // other two.
        value = key != "RegisterForDebug" && key != "NoOptimize";
      }
      if (key == "RegisterForDebug" && state.applyDepth == 0) record->registerForDebug = value;
      // Counts only in the prototype's own body; in a parent or applied one it is read and
      // ignored. Returning false without an error lets the caller tell a switch from a failure and
      // log nothing.
      if (key == "Compile" && ownBody && !value) {
        state.compile = false;
        return false;
      }
    } else if (!CompileOverridePath(record, key, stream, state)) {
      return false;
    }
    if (StreamFailed(stream, state)) return false;
    if (stream.GetPosition() == before)
      return Fail(state, String("the prototype text does not read"));
  }
  stream.EndObject();
  return !StreamFailed(stream, state);
}

// Compiles the applied prototype, parents included, into the same record at the point where it is
// named. An override block after the name is then read against the result, with the depth still
// raised.
bool CompileApply(CompiledPrototype* record, TextInputDataStream& stream, CompileState& state) {
  String name;
  stream.ReadTokenString(name);
  RTTIPrototype* applied = RTTIPrototype::Find(name.CStr());
  if (!applied)
    return Fail(state,
                String::Formatted("cannot apply '%s', prototype does not exist", name.CStr()));
  // Two prototypes that apply each other end here after 32 levels, and the failed compile sends
  // the spawn back to the text.
  if (state.applyDepth >= kMaxApplyDepth)
    return Fail(state,
                String::Formatted("cannot apply '%s', prototype does not exist", name.CStr()));
  ++state.applyDepth;
  bool ok = CompileBody(record, applied, state);
  if (ok && !stream.ReadNull()) {
    Name ignored;
    if (stream.AtEnd() || !stream.PeekOpenBrace() || !stream.BeginObject(ignored)) {
      ok = Fail(state, String("expected 'Override'"));
    } else if (!stream.AtObjectEnd()) {
      String word;
      stream.ReadTokenString(word);
      ok = word == "Override" ? CompileOverrideBlock(record, stream, state)
                              : Fail(state, String("expected 'Override'"));
      if (ok && !stream.AtObjectEnd()) ok = Fail(state, String("expected 'Override'"));
    }
    if (ok) stream.EndObject();
  }
  // Reached on success and failure alike, so the depth stays balanced.
  --state.applyDepth;
  return ok;
}

bool CompileBody(CompiledPrototype* record, RTTIPrototype* prototype, CompileState& state) {
  // Set before going up to the parent, so the leaf's own class record wins and a parent's is used
  // only when nothing below it had one.
  if (!record->classRecord && prototype->ClassRecord())
    record->classRecord = prototype->ClassRecord();
  // Parents come first, because an override in this body may only name components already in the
  // record.
  if (RTTIPrototype* parent = prototype->Parent()) {
    ++state.parentDepth;
    const bool ok = CompileBody(record, parent, state);
    --state.parentDepth;
    if (!ok) return false;
  }
  // A prototype without a body is complete with what its parents gave.
  if (!prototype->HasBody()) return true;
  String text;
  if (!prototype->GetBodyTextForReading(text))
    return Fail(state, String("the prototype text does not read"));
  TextInputDataStream stream(text.CStr(), text.Length());
  Name ignored;
  if (stream.AtEnd() || !stream.PeekOpenBrace() || !stream.BeginObject(ignored))
    return Fail(state, String("the prototype text does not read"));
  bool first = true;
  String word;
  while (true) {
    if (stream.AtEnd()) return Fail(state, String("the prototype text does not read"));
    if (stream.AtObjectEnd()) break;
    const uint32_t before = stream.GetPosition();
    stream.ReadTokenString(word);
    bool ok;
    if (word == "Override") {
      // Accepted only as the first statement of a body; after any other statement, or a second
      // Override, the compile fails.
      ok = first ? CompileOverrideBlock(record, stream, state)
                 : Fail(state, String("Override block for base-class attributes must come first"));
    } else if (word == "Add") {
      ok = CompileAdd(record, stream, state);
    } else if (word == "Apply") {
      ok = CompileApply(record, stream, state);
    } else {
      ok = Fail(state, String::Formatted("prototype compiler got '%s', wanted Add/Apply/Override",
                                         word.CStr()));
    }
    if (!ok || StreamFailed(stream, state)) return false;
    if (stream.GetPosition() == before)
      return Fail(state, String("the prototype text does not read"));
    first = false;
  }
  stream.EndObject();
  return !StreamFailed(stream, state);
}

// Descends one attribute of the path at `data`; the last one takes the value.
bool ApplyPath(const CompiledOverride& over, Object* data, const AttributeList& list,
               uint32_t index) {
  const Attribute* compiled = over.path[index];
  // Looked up again by name because the real object may be of a class derived from the compiled
  // one. The value type must still match, since the stored words and bytes were compiled for it.
  Attribute* attribute = FindNamed(list, compiled->GetName());
  if (!attribute || attribute->GetValueType() != compiled->GetValueType()) return false;
  if (index + 1 == over.path.Count()) {
    // Puts back the default. An attribute without one is left as it is, and the override still
    // counts as applied.
    if (over.empty) {
      if (!attribute->GetDefault().IsEmpty()) attribute->SetValue(data, attribute->GetDefault());
    } else {
      attribute->ApplyCompiled(data, over.words.Data(), over.bytes.Data());
    }
    return true;
  }
  if (attribute->GetFlags() & kAF_Pointer) {
    Any value;
    attribute->GetValue(value, data);
    auto* inner = value.IsEmpty() ? nullptr : static_cast<RTTIObject*>(value.GetValuePointer());
    // A null object ends the descent with false, as there is nothing to hold the value.
    return inner && ApplyPath(over, inner, inner->GetType()->Attributes(), index + 1);
  }
  const AttributeList* inner = InnerList(attribute);
  if (!inner) return false;
  // A structure stored as a member is changed in place, so nothing has to be written back.
  if (attribute->GetFlags() & kAF_Member) {
    auto* member = static_cast<Object*>(attribute->GetMemberAddress(data, false));
    return member && ApplyPath(over, member, *inner, index + 1);
  }
  // A structure behind an accessor is fetched into a temporary, changed there and set again;
  // without the final SetValue the change would be lost with the temporary.
  Any value;
  attribute->GetValue(value, data);
  if (value.IsEmpty()) return false;
  if (!ApplyPath(over, static_cast<Object*>(value.GetValuePointer()), *inner, index + 1))
    return false;
  return attribute->SetValue(data, value);
}

bool IsOfNamedClass(const RTTIType* type, const char* className) {
  const RTTIType* named = RTTITypeRegistry::FindByName(className);
  return named && type->IsA(named);
}

// Rigid bodies and render meshes take the scale through their "Scale" attribute.
void ApplyCompiledScale(Component* component, float scale) {
  if (RenderMeshQuestions::Is(component)) {
    RenderMeshQuestions::Scale(component, scale);
    return;
  }
  // A class without this attribute is left alone.
  if (Attribute* attribute = component->GetType()->FindAttributeByName(Name::Find("Scale")))
    attribute->SetValue(component, Any(scale));
}

// The override's path looked up in `type` as a spawn would: false when it leads
// through an object or an accessor (known only at spawn) or does not resolve
// (the spawn then walks it by name, and reports it).
bool ResolveInClass(const CompiledOverride& over, const RTTIType* type, Attribute** target,
                    int32_t* offset) {
  const AttributeList* list = &type->Attributes();
  int32_t at = 0;
  // Only a plain in-place structure may be stepped through: both the member and composite flags
  // set, pointer and array both clear.
  constexpr uint32_t kDescend = kAF_Member | kAF_Composite | kAF_Pointer | kAF_Array;
  for (uint32_t i = 0; i < over.path.Count(); ++i) {
    const Attribute* compiled = over.path[i];
    Attribute* attribute = FindNamed(*list, compiled->GetName());
    if (!attribute || attribute->GetValueType() != compiled->GetValueType()) return false;
    if (i + 1 == over.path.Count()) {
      *target = attribute;
      *offset = at;
      return true;
    }
    // A structure held in place lies at a fixed distance from its owner.
    if ((attribute->GetFlags() & kDescend) != (kAF_Member | kAF_Composite)) return false;
    list = InnerList(attribute);
    if (!list) return false;
    // Adds up the structures stepped through but not the final attribute's own offset. A structure
    // at 64 holding another at 16 gives 80, the address the last attribute is then applied to.
    at += attribute->GetMemberOffset();
  }
  return false;
}

void ApplySpawnOverride(const CompiledSpawnOverride& planned, Component* component) {
  // No target means the path could not be settled in advance, so it is walked by name now.
  if (!planned.target) {
    planned.over->Apply(component);
    return;
  }
  auto* data = reinterpret_cast<Object*>(reinterpret_cast<char*>(component) + planned.offset);
  if (planned.over->empty) {
    const Any& initial = planned.target->GetDefault();
    if (!initial.IsEmpty()) planned.target->SetValue(data, initial);
    return;
  }
  planned.target->ApplyCompiled(data, planned.over->words.Data(), planned.over->bytes.Data());
}

// One spawn's placing: the first new transform takes the position (and a rigid
// body the scale), the first new render mesh the scale.
struct Placing {
  Transform world;
  float scale;
  // Cleared with the first new transform. If it is still set after the last planned step,
  // ApplyToEntity places the transform the entity already has.
  bool place;
  bool transformScale;
  bool meshScale;

  // Called for a new component before its overrides are applied and before it is attached, so an
  // override of the same value has the last word over the placing.
  void New(Component* component, bool transform, bool rigidBody, bool renderMesh) {
    if (place && transform) {
      static_cast<CoTransform*>(component)->SetWorldTransform(world);
      if (transformScale && rigidBody) ApplyCompiledScale(component, scale);
      place = false;
    }
    if (meshScale && renderMesh) {
      ApplyCompiledScale(component, scale);
      meshScale = false;
    }
  }
};

// The record applied step by step with the class tests made at spawn: what a
// spawn falls back to from step `first` on when a component could not be made.
void ApplyRemaining(const CompiledPrototype* record, Entity* entity, Placing& placing,
                    uint32_t first, Array<bool>& applied) {
  // The flags are indexed like the record's override list and make each override act on a single
  // component. A step that fails again is skipped, and its overrides stay open for the loop at the
  // end.
  for (uint32_t k = first; k < record->spawnSteps.Count(); ++k) {
    const CompiledSpawnStep& step = record->spawnSteps[k];
    RTTIObject* object = step.type->Create();
    if (!object) continue;
    if (!step.values->Apply(object, step.type)) {
      delete object;
      continue;
    }
    auto* component = static_cast<Component*>(object);
    // The type actually made, which may differ from the planned one; hence the class tests here
    // instead of the step's stored flags.
    const RTTIType* type = component->GetType();
    placing.New(component, type->IsA(CoTransform::StaticType()),
                IsOfNamedClass(type, "CoPhysicsRigidBody"), IsOfNamedClass(type, "CoRenderMesh"));
    for (uint32_t i = 0; i < record->overrides.Count(); ++i) {
      const CompiledOverride* over = record->overrides[i];
      if (applied[i] || !type->IsA(over->type)) continue;
      over->Apply(component);
      applied[i] = true;
    }
    entity->AddComponent(component);
  }
  // What matched no new component goes to whichever component of that class the entity has, if
  // any.
  for (uint32_t i = 0; i < record->overrides.Count(); ++i) {
    if (applied[i]) continue;
    const CompiledOverride* over = record->overrides[i];
    if (Component* component = entity->GetComponent(over->type)) over->Apply(component);
  }
}

}  // namespace

// Settles once, after compiling, what each spawn would otherwise test again: which override
// belongs to which component, and which components are transforms, rigid bodies or render meshes.
// Clearing the lists first allows it to run again.
void CompiledPrototype::BuildSpawnPlan() {
  spawnSteps.Clear();
  spawnOverrides.Clear();
  leftoverOverrides.Clear();
  // Null while the class is not registered; the flag then stays false in the plan even if the
  // class appears later.
  const RTTIType* rigidBody = RTTITypeRegistry::FindByName("CoPhysicsRigidBody");
  const RTTIType* renderMesh = RTTITypeRegistry::FindByName("CoRenderMesh");
  InlineArray<bool, 64> taken(kMem_Temp1);
  taken.Resize(overrides.Count());
  for (uint32_t i = 0; i < taken.Count(); ++i) taken[i] = false;
  for (const CompiledAttributes* compiled : components) {
    const RTTIType* type = compiled->Class();
    if (!type || type->IsAbstract()) continue;
    CompiledSpawnStep step;
    step.type = type;
    step.values = compiled;
    step.transform = type->IsA(CoTransform::StaticType());
    step.rigidBody = rigidBody && type->IsA(rigidBody);
    step.renderMesh = renderMesh && type->IsA(renderMesh);
    // Each step's overrides lie side by side in one shared list. If step 0 has two and step 1 has
    // three, they start at 0 and 2, with counts 2 and 3.
    step.firstOverride = spawnOverrides.Count();
    for (uint32_t i = 0; i < overrides.Count(); ++i) {
      // An override goes to the first matching component in record order, and the mark keeps later
      // ones from taking it as well.
      if (taken[i] || !type->IsA(overrides[i]->type)) continue;
      taken[i] = true;
      CompiledSpawnOverride planned;
      planned.over = overrides[i];
      // Kept so that a spawn leaving the plan midway can tell which of the record's overrides are
      // already done.
      planned.index = i;
      if (!ResolveInClass(*overrides[i], type, &planned.target, &planned.offset))
        planned.target = nullptr;
      spawnOverrides.Add(planned);
    }
    step.overrideCount = spawnOverrides.Count() - step.firstOverride;
    spawnSteps.Add(step);
  }
  // ApplyToEntity tries these on whatever components the entity ends up with.
  for (uint32_t i = 0; i < overrides.Count(); ++i)
    if (!taken[i]) leftoverOverrides.Add(i);
  spawnSteps.SetCapacityExact(spawnSteps.Count());
  spawnOverrides.SetCapacityExact(spawnOverrides.Count());
  leftoverOverrides.SetCapacityExact(leftoverOverrides.Count());
}

bool CompiledOverride::Apply(Component* component) const {
  if (!component || !path.Count()) return false;
  if (ApplyPath(*this, component, component->GetType()->Attributes(), 0)) return true;
  // Warns once per override and not at each spawn, which could otherwise fill the log with the
  // same line.
  if (!reported) {
    reported = true;
    LOG_WARN(kLogCh_Rsrc, "compiled override of %s.%s abandoned: the path does not resolve",
             component->GetType()->GetName().CStr(), path[path.Count() - 1]->GetName().CStr());
  }
  return false;
}

CompiledPrototype::CompiledPrototype() = default;

// Only these two lists own their entries; the spawn plan merely points into them and must not be
// used after the record is gone.
CompiledPrototype::~CompiledPrototype() {
  for (CompiledAttributes* component : components) delete component;
  for (CompiledOverride* over : overrides) delete over;
}

// Compares by family when the type has one, so two different classes of one family count as the
// same component; otherwise only the exact type matches. Gives -1 when there is none.
int CompiledPrototype::FindComponent(const RTTIType* type) const {
  const RTTIType* family = GetComponentFamily(type);
  for (uint32_t i = 0; i < components.Count(); ++i) {
    const RTTIType* other = components[i]->Class();
    if (!other) continue;
    if (family ? GetComponentFamily(other) == family : other == type) return int(i);
  }
  return -1;
}

// On failure the record stays partly filled and without a plan, so the caller has to discard it.
// The error text is empty when the prototype itself switched compiling off.
bool PrototypeCompiler::Compile(CompiledPrototype* record, RTTIPrototype* prototype,
                                String* error) {
  record->name = prototype->GetClassName();
  record->components.SetCapacityExact(kReserveComponents);
  record->overrides.SetCapacityExact(kReserveOverrides);
  CompileState state;
  const bool ok = CompileBody(record, prototype, state);
  if (ok) {
    record->components.SetCapacityExact(record->components.Count());
    record->overrides.SetCapacityExact(record->overrides.Count());
    // Built last because the plan stores pointers to overrides and their indexes, which a later
    // removal would make stale.
    record->BuildSpawnPlan();
  }
  if (error) *error = state.compile ? state.error : String();
  return ok;
}

Entity* CompiledPrototype::SpawnEntity(Domain* domain, const CompiledPrototype* record, bool place,
                                       const vec3& position, const quat& rotation, float scale) {
  if (!domain || !record) return nullptr;
  // The world comes from the record, not from the domain.
  Entity* entity =
      Entity::Create(record->name, SimulationManager::Instance().GetWorld(record->world), domain);
  if (!entity) return nullptr;
  ApplyToEntity(record, entity, place, position, rotation, scale);
  return entity;
}

void CompiledPrototype::ApplyToEntity(const CompiledPrototype* record, Entity* entity, bool place,
                                      const vec3& position, const quat& rotation, float scale) {
  // With place set, scale 2 turns on placing and both scalings, while scale 1 turns on placing
  // only. Without place all three are off, whatever the scale. NaN counts as a scale other than 1.
  Placing placing{Transform{position, rotation}, scale, place, place && !(scale == 1.f), false};
  placing.meshScale = placing.transformScale;
  if (entity->GetType() == Entity::StaticType() && record->classRecord) {
    entity->m_typeOverride = record->classRecord;
    if (entity->GetBaseName() != record->classRecord->GetName())
      entity->SetBaseName(record->classRecord->GetName());
  }
  if (!entity->GetWorld()) entity->SetWorld(SimulationManager::Instance().GetWorld(record->world));
  entity->SetAssemblySuspended(true);

  // Advances one entry per applied override. It stays in step with the loop because the plan
  // stores the overrides in step order.
  const CompiledSpawnOverride* planned = record->spawnOverrides.Data();
  for (uint32_t k = 0; k < record->spawnSteps.Count(); ++k) {
    const CompiledSpawnStep& step = record->spawnSteps[k];
    RTTIObject* object = step.type->Create();
    // Made by the class's factory and applied as compiled, so normally exactly
    // as planned; otherwise the rest is worked out as it goes.
    if (!object || object->GetType() != step.type || !step.values->Apply(object, step.type)) {
      delete object;
      InlineArray<bool, 64> applied(kMem_Temp1);
      applied.Resize(record->overrides.Count());
      for (uint32_t i = 0; i < applied.Count(); ++i) applied[i] = false;
      // Marks what the earlier steps applied. If the failing step starts at 5, plan entries 0 to 4
      // are done; each is translated to its index in the record's list. The failing step itself is
      // then tried again.
      for (uint32_t i = 0; i < step.firstOverride; ++i)
        applied[record->spawnOverrides[i].index] = true;
      ApplyRemaining(record, entity, placing, k, applied);
      entity->SetAssemblySuspended(false);
      return;
    }
    auto* component = static_cast<Component*>(object);
    placing.New(component, step.transform, step.rigidBody, step.renderMesh);
    for (uint32_t i = 0; i < step.overrideCount; ++i) ApplySpawnOverride(*planned++, component);
    entity->AddComponent(component);
  }
  for (const uint32_t index : record->leftoverOverrides) {
    const CompiledOverride* over = record->overrides[index];
    if (Component* component = entity->GetComponent(over->type)) over->Apply(component);
  }
  // No new transform took the position, so the entity's existing one does, and an existing rigid
  // body takes the scale.
  if (placing.place) {
    if (auto* transform = static_cast<CoTransform*>(entity->GetKnownComponent(kKC_Transform))) {
      transform->SetWorldTransform(placing.world);
      Component* physics = entity->GetKnownComponent(kKC_Physics);
      if (placing.transformScale && physics &&
          IsOfNamedClass(physics->GetType(), "CoPhysicsRigidBody"))
        ApplyCompiledScale(physics, scale);
    }
  }
  // Likewise for the scale of a render mesh the entity already had.
  if (placing.meshScale) {
    if (Component* mesh = entity->GetKnownComponent(kKC_RenderMesh))
      ApplyCompiledScale(mesh, scale);
  }
  entity->SetAssemblySuspended(false);
}

// Applies the matching parts of a record to one existing component: first the values of each
// recorded component whose class it is or derives from, then the overrides. True means something
// matched. If a set of values fails, the call returns false at once and what was applied before
// stays.
bool CompiledPrototype::ApplyToComponent(Component* component, const CompiledPrototype* record) {
  if (!component || !record) return false;
  bool any = false;
  for (const CompiledAttributes* compiled : record->components) {
    const RTTIType* type = compiled->Class();
    if (!type || !component->GetType()->IsA(type)) continue;
    if (!compiled->Apply(component, component->GetType())) return false;
    any = true;
  }
  for (const CompiledOverride* over : record->overrides) {
    if (!component->GetType()->IsA(over->type)) continue;
    over->Apply(component);
    any = true;
  }
  return any;
}

void SetCompiledPrototypesEnabled(bool enabled) { g_enabled = enabled; }
bool CompiledPrototypesEnabled() { return g_enabled; }

// The returned record belongs to the cache. Since outcomes are kept, a failure is logged once and
// not tried again, and later changes to a prototype go unnoticed until the cache is destroyed.
const CompiledPrototype* GetCompiledPrototype(RTTIPrototype* prototype) {
  if (!g_enabled || !prototype || !prototype->ClassRecord()) return nullptr;
  Cache& cache = TheCache();
  // Every spawn asks: the lookup takes no reference on the name.
  if (auto* entry = cache.byName.Find(prototype->ClassRecord()->GetName())) return entry->value;
  const Name name = prototype->ClassRecord()->GetName();
  auto* record = new (kMem_Prototype) CompiledPrototype;
  String error;
  if (!PrototypeCompiler::Compile(record, prototype, &error)) {
    // An empty error means compiling was switched off on purpose, so nothing is logged.
    if (!error.IsEmpty())
      LOG_WARN(kLogCh_Rsrc, "prototype '%s' not compiled, spawned from its text: %s", name.CStr(),
               error.CStr());
    delete record;
    record = nullptr;
  } else {
    cache.records.Add(record);
  }
  // Null is stored as well; the lookup above then returns it as a known answer.
  cache.byName.Insert(name, record);
  return record;
}

// Records handed out earlier are dangling afterwards. The next request starts a fresh cache and
// compiles again.
void DestroyCompiledPrototypeCache() {
  if (!g_cache) return;
  for (CompiledPrototype* record : g_cache->records) delete record;
  delete g_cache;
  g_cache = nullptr;
}

// Counts prototypes that failed to compile too, and does not create the cache just to answer.
uint32_t CompiledPrototypeCacheCount() { return g_cache ? g_cache->byName.Count() : 0; }
