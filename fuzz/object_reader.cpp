// Any bytes as the text of reflected objects: read into new and existing objects,
// compiled and applied to the named class and across classes, written back. Must
// end, stay inside its buffers and leak nothing.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/math/Vec.h"
#include "gfx/GraphicsManager.h"
#include "gfx/Material.h"
#include "gfx/MeshSet.h"
#include "gfx/SHEnvironment.h"
#include "gfx/TextureMungeParams.h"
#include "reflect/Attribute.h"
#include "reflect/CompiledAttributes.h"
#include "reflect/EnumRegistry.h"
#include "reflect/ObjectIO.h"
#include "reflect/ReflectRegistration.h"
#include "reflect/TextInputDataStream.h"
#include "reflect/TextOutputDataStream.h"
#include "scene/RenderDemo.h"
#include "scene/RenderSettings.h"
#include "combat/CoDamageable.h"
#include "world/CoInteraction.h"
#include "world/CoTeam.h"
#include "world/Component.h"
#include "world/Entity.h"
#include "world/EntityHandleTable.h"
#include "world/EntityMessages.h"
#include "world/SimulationManager.h"
#include "cutscene/CoCutsceneTrigger.h"
#include "world/components/CoEnvironmentTrigger.h"
#include "world/components/CoScopeTrigger.h"
#include "world/WorldRegistration.h"
#include "world/components/CoPhysicsTrigger.h"
#include "world/components/CoSoundData.h"
#include "world/components/CoSoundEmitter.h"
#include "world/level/OceanData.h"
#include "world/level/RSALight.h"

namespace {

// Reads the text into a plain reflected record, compiles it against the record's
// type and writes the record back.
template <class T>
void IntoValueRecord(const std::vector<char>& text, size_t length) {
  T record;
  {
    TextInputDataStream in(text.data(), length);
    ReadAttributes(reinterpret_cast<Object*>(&record), T::GetAttributes(), in);
  }
  TextInputDataStream in(text.data(), length);
  CompiledAttributes compiled;
  compiled.Read(in, TypeIdOf<T>(), nullptr);
  compiled.Apply(reinterpret_cast<Object*>(&record), nullptr);
  TextOutputDataStream out;
  WriteValueObject(out, reinterpret_cast<const Object*>(&record), TypeIdOf<T>(),
                   T::GetAttributes());
}

enum FuzzSlot : int { kSlot_A = 0, kSlot_B = 1, kSlot_C = 3 };

struct FuzzKey {
  REFLECT_DECLARE_STRUCT(FuzzKey)
  float time = 0.f;
  vec4 value = {};
};

class FuzzBase : public RTTIObject {
  RTTI_DECLARE_CLASS(FuzzBase)

 public:
  ~FuzzBase() override {
    MemoryManager::Instance().Free(m_text);
    delete m_next;
  }
  // Text and object members leave the old value to their owner: this one frees
  // it in its setters.
  FuzzBase* Next() const { return m_next; }
  void SetNext(FuzzBase* next) {
    if (next != m_next) delete m_next;
    m_next = next;
  }
  char* Text() const { return m_text; }
  void SetText(char* text) {
    if (text != m_text) MemoryManager::Instance().Free(m_text);
    m_text = text;
  }
  int m_count = 0;
  String m_label;
  char* m_text = nullptr;
  FuzzBase* m_next = nullptr;
};

class FuzzLeaf : public FuzzBase {
  RTTI_DECLARE_CLASS(FuzzLeaf)

 public:
  const Array<FuzzKey>& Keys() const { return m_keys; }
  void SetKeys(const Array<FuzzKey>& keys) { m_keys = keys; }
  FuzzSlot m_slot = kSlot_A;
  float m_bySlot[4] = {};
  unsigned short m_values[3] = {};
  Array<Name> m_names{kMem_Object};
  WString m_wide;
  FuzzKey m_key;
  Array<FuzzKey> m_keys{kMem_Object};
  // Lists of plain values are compiled and applied as one block of bytes.
  Array<float> m_weights{kMem_Object};
  Array<vec3> m_points{kMem_Object};
};

// Shares names with FuzzLeaf under other value types.
class FuzzOther : public FuzzBase {
  RTTI_DECLARE_CLASS(FuzzOther)

 public:
  float m_slot = 0.f;
  int m_values = 0;
  Array<int> m_weights{kMem_Object};
};

}  // namespace

REFLECT_DEFINE_STRUCT(FuzzKey, "struct FuzzKey")
void FuzzKey::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FuzzKey, time, "Time");
  REFLECT_MEMBER(list, FuzzKey, value, "Value");
}

RTTI_DEFINE_CLASS(FuzzBase, RTTIObject, kMem_Object)
void FuzzBase::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FuzzBase, m_count, "Count");
  REFLECT_MEMBER(list, FuzzBase, m_label, "Label");
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<char*, FuzzBase>(
                         "Text", &FuzzBase::Text, &FuzzBase::SetText));
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<FuzzBase*, FuzzBase>(
                         "Next", &FuzzBase::Next, &FuzzBase::SetNext));
}

RTTI_DEFINE_CLASS(FuzzLeaf, FuzzBase, kMem_Object)
void FuzzLeaf::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FuzzLeaf, m_slot, "Slot");
  AddAttribute(
      list, new (kMem_Attribute) ArrayAttribute<float>("BySlot", REFLECT_OFFSET(FuzzLeaf, m_bySlot),
                                                       4, EnumRegistry::KeyOf<FuzzSlot>()));
  AddAttribute(list, new (kMem_Attribute) ArrayAttribute<unsigned short>(
                         "Values", REFLECT_OFFSET(FuzzLeaf, m_values), 3));
  REFLECT_MEMBER(list, FuzzLeaf, m_names, "Names");
  REFLECT_MEMBER(list, FuzzLeaf, m_wide, "Wide");
  REFLECT_MEMBER(list, FuzzLeaf, m_key, "Key");
  AddAttribute(list, new (kMem_Attribute) AccessorAttribute<Array<FuzzKey>, FuzzLeaf>(
                         "Keys", &FuzzLeaf::Keys, &FuzzLeaf::SetKeys));
  REFLECT_MEMBER(list, FuzzLeaf, m_weights, "Weights");
  REFLECT_MEMBER(list, FuzzLeaf, m_points, "Points");
}

RTTI_DEFINE_CLASS(FuzzOther, FuzzBase, kMem_Object)
void FuzzOther::DeclareAttributes(AttributeList& list) {
  REFLECT_MEMBER(list, FuzzOther, m_slot, "Slot");
  REFLECT_MEMBER(list, FuzzOther, m_values, "Values");
  REFLECT_MEMBER(list, FuzzOther, m_weights, "Weights");
}

namespace {

const RTTIClassEntry kFuzzClasses[] = {
    RTTI_CLASS_ENTRY(FuzzBase),
    RTTI_CLASS_ENTRY(FuzzLeaf),
    RTTI_CLASS_ENTRY(FuzzOther),
};

bool Setup() {
  InitReflectGlobals();
  InitWorldGlobals();
  RegisterClasses("object reader fuzzer", kFuzzClasses);
  FuzzKey::GetAttributes();
  EnumRegistry::Register("kSlot_A", kSlot_A);
  EnumRegistry::Register("kSlot_B", kSlot_B);
  EnumRegistry::Register("kSlot_C", kSlot_C);
  RegisterGraphicsTypes();
  RegisterRenderDemoTypes();
  // The worlds and the handle table live for the process: made per input they
  // cost more than the input itself. They go before the leak check.
  SimulationManager::Instance().Init();
  SimulationManager::Instance().CreateWorlds();
  atexit([] { SimulationManager::Instance().Shutdown(); });
  return true;
}

void WriteBack(const RTTIObject* object) {
  TextOutputDataStream out;
  WriteObject(out, object);
}

// Reads the text into an existing object of the class, compiles it for the class
// and applies it, writing the object back after each.
template <class T>
void IntoWorldObject(const std::vector<char>& text, uint32_t length) {
  T object;
  {
    TextInputDataStream in(text.data(), length);
    RTTIObject* target = &object;
    ReadObject(in, target);
    WriteBack(&object);
  }
  TextInputDataStream in(text.data(), length);
  CompiledAttributes record;
  record.Read(in, TypeIdOf<T>(), T::StaticType());
  record.Apply(&object, object.GetType());
  WriteBack(&object);
}

// Entities the text made in place inside handle fields: those in a world go with
// the worlds, the others only through their handle, so they are deleted here.
void DeleteWorldlessEntities() {
  EntityHandleTable& table = EntityHandleTable::Instance();
  for (int32_t i = 0; i <= table.HighWaterMark(); ++i) {
    Entity* entity = table.Resolve(i);
    if (entity && !entity->GetWorld()) delete entity;
  }
}

// Reads the text as a resource of a type with its own text functions, then writes it.
template <class T>
void IntoTextResource(const std::vector<char>& text, uint32_t length) {
  TextInputDataStream in(text.data(), length);
  void* slot = nullptr;
  T::ReadText(&slot, in);
  if (!slot) return;
  TextOutputDataStream* out = TextOutputDataStream::Create();
  T::WriteText(slot, *out);
  delete out;
  delete static_cast<T*>(slot);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  const uint32_t length = uint32_t(size);

  {
    // The demo picture's settings, with their checks of what was read.
    RenderDemo demo;
    demo.ReadSettings("fuzz input", std::string_view(text.data(), length));
    demo.Release();
  }

  {
    TextInputDataStream in(text.data(), length);
    RTTIObject* made = nullptr;
    if (ReadObject(in, made)) WriteBack(made);
    delete made;
  }
  {
    FuzzLeaf leaf;
    TextInputDataStream in(text.data(), length);
    RTTIObject* target = &leaf;
    ReadObject(in, target);
    WriteBack(&leaf);
  }
  {
    TextInputDataStream in(text.data(), length);
    CompiledAttributes record;
    record.Read(in, TypeIdOf<FuzzBase>(), FuzzBase::StaticType());
    FuzzLeaf leaf;
    FuzzOther other;
    record.Apply(&leaf, leaf.GetType());
    record.Apply(&other, other.GetType());
    WriteBack(&leaf);
  }
  {
    SHEnvironment sh;
    TextInputDataStream in(text.data(), length);
    RTTIObject* target = &sh;
    ReadObject(in, target);
    WriteBack(&sh);
  }
  // The world's components and messages, unattached: team, interaction,
  // damageable (enumerations, line codes, sound cues, a guarded setter).
  IntoWorldObject<CoTeam>(text, length);
  IntoWorldObject<CoInteraction>(text, length);
  IntoWorldObject<CoDamageable>(text, length);
  // Sound groups and emitters (cue names, the stopping "Enable" setter) and the
  // physics trigger's filter setters.
  IntoWorldObject<CoSoundData>(text, length);
  IntoWorldObject<CoSoundEmitter>(text, length);
  IntoWorldObject<CoPhysicsTrigger>(text, length);
  IntoWorldObject<BeginImpactReflexMessage>(text, length);
  // The trigger volumes: shapes through their accessors ("AABB" read only),
  // resource lists, entity handles, owned modifiers, edge widths. Their handle
  // fields may make entities, so worlds stand by.
  IntoWorldObject<CoPlayerTrigger>(text, length);
  IntoWorldObject<CoCutsceneTrigger>(text, length);
  IntoWorldObject<CoEnvironmentTrigger>(text, length);
  IntoWorldObject<CoMetaEnvironment>(text, length);
  IntoWorldObject<CoScopeTrigger>(text, length);
  DeleteWorldlessEntities();
  // What this input made in the worlds goes before the next.
  EntityHandleTable::Instance().DestroyAllEntities();
  SimulationManager::Instance().FlushDeletedEntities();
  Component::DeleteQueued();
  {
    TextInputDataStream in(text.data(), length);
    CompiledAttributes record;
    record.Read(in, TypeIdOf<FuzzKey>(), nullptr);
    FuzzKey key;
    record.Apply(reinterpret_cast<Object*>(&key), nullptr);
  }
  // The render settings records (the depth control through its accessor).
  IntoValueRecord<FogSettings>(text, length);
  IntoValueRecord<PostSettings>(text, length);
  IntoValueRecord<PerfSettings>(text, length);
  // The level's ocean resource, with its three texture references.
  IntoWorldObject<OceanData>(text, length);
  // Texture munge parameters (flat settings, the whole default block, the tweak
  // list) and a directional light (a value with a texture reference).
  IntoWorldObject<TextureRsMgr::MungeParams>(text, length);
  {
    RSALight light;
    {
      TextInputDataStream in(text.data(), length);
      ReadAttributes(reinterpret_cast<Object*>(&light), RSALight::GetAttributes(), in);
    }
    TextInputDataStream in(text.data(), length);
    CompiledAttributes record;
    record.Read(in, TypeIdOf<RSALight>(), nullptr);
    record.Apply(reinterpret_cast<Object*>(&light), nullptr);
    TextOutputDataStream out;
    WriteValueObject(out, reinterpret_cast<const Object*>(&light), TypeIdOf<RSALight>(),
                     RSALight::GetAttributes());
  }
  // A material (recomputed after its attributes) and a mesh set (fixed level list,
  // refused level counts, the scale kept beside built bounds), each written back.
  IntoTextResource<Material>(text, length);
  IntoTextResource<MeshSet>(text, length);
  return 0;
}
